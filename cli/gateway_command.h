// gateway: many masters onto one device, on every line serve listens on and every target
// the live commands reach, logged in PLC terms.
#pragma once

#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/line_options.h"
#include "wire/mbap_pipe.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct GatewayOptions {
    std::string target;
    std::string listen = "127.0.0.1:502";
    std::string listenUdp;     // Modbus/UDP beside --listen
    wire::TlsFiles listenTls;  // the gateway's own certificate, for --listen tls://
    int timeoutMs = 1000;
    bool readOnly = false;
    bool onlyListed = false;  // writes reach only what --tags names
    bool broadcast = false;
    std::vector<std::string> tags;  // tag lists whose names the log uses
    int idleSeconds = 60;
    int maxClients = 32;
    int inFlight = static_cast<int>(wire::MbapPipe::kMostInFlight);  // at a TCP device at once
    bool quiet = false;
    LineOptions line;  // the device's side
};

void BindGateway(CLI::App& command, GatewayOptions& options);
int RunGateway(const GatewayOptions& options, const Io& io);

}  // namespace plcmodbus::cli
