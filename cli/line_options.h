// How the bytes reach a device, beside its target: the serial framing, the TLS files, the
// serial line's controls, pauses, and the frame trace. Every live command takes them; serve
// takes the framing, the TLS files and the trace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/io.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"
#include "wire/link.h"

namespace CLI {
class App;
}

namespace plcmodbus::cli {

// The line's settings, each bound from the one table a bridge's file reads them by too, and
// whether to trace.
struct LineOptions : protocol::LineSettings {
    bool trace = false;
};

// --NAME of the line settings' table into `settings`, its help as the table has it unless
// `help` is given.
void AddLineSetting(CLI::App& command, std::string_view name, protocol::LineSettings& settings,
                    std::string_view help = {});

// --timeout MS with the table's range and check, for a command whose timeout means more
// than the table's words say (a gateway's, a scan's, a sniffer's); `ms` an int or an
// optional one.
template <typename Into>
void AddTimeoutOption(CLI::App& command, Into& ms, const std::string& help);

// --unit N, 0 to 255: defined once for every command that takes it; `unit` an int or an
// optional one.
template <typename Into>
void AddUnitOption(CLI::App& command, Into& unit,
                   const std::string& help = "the unit id (default 1)");

// --baud, --parity, --data-bits and --stop-bits.
void AddSerialOptions(CLI::App& command, protocol::LineSettings& settings);
// --framing rtu|ascii.
void AddFramingOption(CLI::App& command, protocol::LineSettings& settings);

// --framing, --ca, --cert, --key and --trace; for a client also the serial controls,
// --echo, --pause and --connect-delay.
void AddLineOptions(CLI::App& command, LineOptions& options, bool server);

// protocol::CheckLineSettings.
// The target a command line names: as protocol::ParseTarget reads it, except that a name
// without a scheme or a port that is a file here (ttyB, a link to a pseudo-terminal) is the
// serial device it names, not a host.
Result<protocol::Target> ParseTargetArgument(const std::string& text,
                                             const protocol::SerialTarget& serial);

Result<void> CheckLineOptions(const LineOptions& options, const protocol::Target& target,
                              bool server);

// What the link takes; its trace writes to io.err.
wire::LinkOptions LinkOptionsFor(const LineOptions& options, const Io& io);

// One trace line: time, '>' for a frame sent or '<' for one received, the bytes and what
// they say. `request` tells which way the frame reads.
std::string TraceLine(const wire::FrameEvent& event, bool request);

}  // namespace plcmodbus::cli
