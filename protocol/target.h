// Where a device is found: a TCP host and port, or a serial line and its settings, as
// the user writes it. Pure: the live commands and the exported configurations both take
// it from here.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "convert/result.h"

namespace plcmodbus::protocol {

struct TcpTarget {
    std::string host;  // a name, a dotted IPv4 address or an IPv6 address without brackets
    std::string port = "502";
};

struct SerialTarget {
    std::string device;
    int baud = 19200;
    char parity = 'E';  // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;
};

using Target = std::variant<TcpTarget, SerialTarget>;

// HOST, HOST:PORT, [V6]:PORT or a bare IPv6 address for TCP; a device path (any text with
// a '/') or COMn for RTU, with the serial settings given. A failure for an empty text or a
// malformed port.
Result<Target> ParseTarget(std::string_view text, const SerialTarget& serial);
std::string Describe(const Target& target);  // as the user would write it

// Bits a character takes on a serial line: start, data, parity, stop.
int CharacterBits(const SerialTarget& serial);

// The baud rates a serial line is opened at; any other is refused, never rounded.
inline constexpr int kSupportedBauds[] = {1200,  2400,  4800,   9600,   19200,
                                          38400, 57600, 115200, 230400, 460800};
bool IsSupportedBaud(int baud);
// "1200, 2400, ..., 460800", for a message.
std::string SupportedBauds();

}  // namespace plcmodbus::protocol
