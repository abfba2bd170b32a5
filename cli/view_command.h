// view: a page on this machine that shows a plant live by its PLC names (a table of tags
// with their values, quality and last change, a trend of any of them, writes with write's
// checks), from one device or every device of a bridge's file.
#pragma once

#include <string>
#include <vector>

#include "cli/io.h"
#include "cli/live_options.h"
#include "protocol/line_settings.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct ViewOptions {
    LiveOptions live;               // TARGET and its tags, as watch takes them
    int intervalMs = 1000;          // for TARGET
    std::string bridge;             // a bridge's file: every device of it
    std::string replay;             // a recording, played back
    std::string pcap;               // a capture, played back by the values it proves of ...
    std::string interface;          // live traffic on an interface, of ...
    std::vector<std::string> tags;  // ... these lists' tags
    int port = 502;                 // the traffic's Modbus port
    double speed = 1.0;
    bool loop = false;
    std::string listen = "127.0.0.1:0";
    std::string token;        // random unless given
    protocol::TlsFiles listenTls;  // the page's own TLS: https with a certificate
    bool allowWrite = false;
};

void BindView(CLI::App& command, ViewOptions& options);
int RunView(const ViewOptions& options, const Io& io);

}  // namespace plcmodbus::cli
