// bridge: every variable of many PLCs published by name to an MQTT broker, each device
// polled on its own schedule, and `set` topics written as write writes. Linux only.
#pragma once

#include <string>

#include "cli/io.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct BridgeOptions {
    std::string file;
    bool print = false;  // no broker: each change as a row
    bool check = false;  // only read and check the file
};

void BindBridge(CLI::App& command, BridgeOptions& options);
int RunBridge(const BridgeOptions& options, const Io& io);

}  // namespace plcmodbus::cli
