// serve: the simulated PLC on the network.
#pragma once

#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/line_options.h"
#include "wire/server.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ServeOptions {
    std::string listen = "127.0.0.1:502";
    std::string listenUdp;  // Modbus/UDP beside --listen
    std::string rtu;
    LineOptions line;
    std::vector<std::string> identity;  // NAME=VALUE
    std::optional<int> unit;
    std::vector<std::string> sets;
    std::string load;
    std::string dump;
    int idleSeconds = 60;
    int maxClients = 32;
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
    bool quiet = false;
    std::string replay;                   // a recording played back as the memory
    double speed = 1.0;                   // ... this many times as fast
    bool loop = false;                    // ... again from its start, without end
    std::vector<std::string> replayTags;  // ... under these lists' tags, by name
    int controlFd = STDIN_FILENO;         // where ADDRESS=VALUE lines come from while serving
};

void BindServe(CLI::App& command, ServeOptions& options);
int RunServe(const ServeOptions& options, const Io& io);

}  // namespace plcmodbus::cli
