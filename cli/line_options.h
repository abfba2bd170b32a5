// How the bytes reach a device, beside its target: the serial framing, the TLS files, the
// serial line's controls, pauses, and the frame trace. Every live command takes them; serve
// takes the framing, the TLS files and the trace.
#pragma once

#include <optional>
#include <string>

#include "cli/io.h"
#include "protocol/target.h"
#include "wire/link.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

struct LineOptions {
    wire::TlsFiles tls;
    wire::SerialControls controls;
    bool echo = false;
    int pauseMs = 0;
    int connectDelayMs = 0;
    bool trace = false;
};

// --framing rtu|ascii, into serial.framing.
void AddFramingOption(CLI::App& command, protocol::SerialTarget& serial);

// --framing, --ca, --cert, --key and --trace; for a client also the
// serial controls, --echo, --pause and --connect-delay.
void AddLineOptions(CLI::App& command, LineOptions& options, protocol::SerialTarget& serial,
                    bool server);

// Refuses options that the target has no use for (--ca on plain TCP, --framing over TCP,
// --echo on a network), so that a user never believes a line is secured or controlled
// when it is not.
Result<void> CheckLineOptions(const LineOptions& options, const protocol::Target& target,
                              const protocol::SerialTarget& serial, bool server);

// What the link takes; its trace writes to io.err.
wire::LinkOptions LinkOptionsFor(const LineOptions& options, const Io& io);

// One trace line: time, '>' for a frame sent or '<' for one received, the bytes and what
// they say. `request` tells which way the frame reads.
std::string TraceLine(const wire::FrameEvent& event, bool request);

}  // namespace plcmodbus::cli
