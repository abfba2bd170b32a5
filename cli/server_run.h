// What serve and gateway share around their server: SIGPIPE ignored, the stop signals held,
// the log on standard error (queued where it can be waited on), the trace into it, and the
// log finished at the end.
#pragma once

#include <functional>
#include <string>

#include "convert/result.h"

#include "cli/io.h"
#include "wire/request_log.h"
#include "wire/server_settings.h"
#include "wire/stop_source.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

// --idle-timeout S and --max-clients N, the client table's rules of serve and gateway.
void AddClientOptions(CLI::App& command, int& idleSeconds, int& maxClients);

// --listen [SCHEME://]HOST:PORT, udp:// for Modbus/UDP alone, and --listen-udp HOST:PORT
// (or udp://HOST:PORT) for Modbus/UDP beside TCP (empty: none), into the settings.
Result<void> ParseListening(const std::string& listen, const std::string& listenUdp,
                            wire::ServerSettings& settings);

// Runs `body` with the log, the stop and the descriptor of standard input's control lines
// (controlFd, or -1 for none), and gives its status; kUsageError when the stop signals
// cannot be taken.
int RunServer(const Io& io, int controlFd, bool trace, wire::ServerSettings& settings,
              const std::function<int(wire::RequestLog&, const wire::StopSource&, int)>& body);

}  // namespace plcmodbus::cli
