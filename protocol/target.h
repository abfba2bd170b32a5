// Where a device is found: a TCP host and port with the framing carried over it, or a
// serial line, its settings and its framing, as the user writes it. Pure: the live commands
// and the exported configurations both take it from here.
#pragma once

#include <chrono>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "convert/result.h"
#include "protocol/frames.h"

namespace plcmodbus::protocol {

struct TcpTarget {
    std::string host;  // a name, a dotted IPv4 address or an IPv6 address without brackets
    std::string port = "502";
    // MBAP (Modbus TCP), or the serial framings a device server passes on unchanged.
    FrameFormat framing = FrameFormat::Mbap;
    bool tls = false;  // Modbus/TCP Security: MBAP inside TLS, port 802
    bool udp = false;  // Modbus/UDP: one MBAP frame a datagram
    bool operator==(const TcpTarget&) const = default;
};

struct SerialTarget {
    std::string device;
    int baud = 19200;
    char parity = 'E';  // 'N', 'E' or 'O'
    int dataBits = 8;
    int stopBits = 1;
    FrameFormat framing = FrameFormat::Rtu;  // Rtu or Ascii
};

using Target = std::variant<TcpTarget, SerialTarget>;

// The lines a device is found on, one row each: the scheme a target names it by (none for
// plain Modbus TCP and a serial line), its name in messages, its default port, its framing
// and what carries it.
enum class LineKind { ModbusTcp, RtuOverTcp, AsciiOverTcp, Tls, SerialRtu, SerialAscii, Udp };
struct LineKindInfo {
    LineKind kind;
    std::string_view scheme;  // "rtu+tcp://"; tcp:// for plain Modbus TCP, which needs none
    std::string_view name;    // "RTU over TCP"
    std::string_view port;    // over TCP: the default port
    FrameFormat framing;
    bool tls;
    bool serial;  // a serial line, not TCP
    bool udp;     // MBAP frames in UDP datagrams, one a datagram
};
std::span<const LineKindInfo> LineKinds();
LineKind KindOf(const Target& target);
const LineKindInfo& InfoOf(LineKind kind);

// HOST, HOST:PORT, [V6]:PORT or a bare IPv6 address for Modbus TCP, each also after
// tcp://, rtu+tcp://, ascii+tcp://, tls:// (port 802 by default) or udp://; a device path (any text
// with a '/') or COMn for a serial line, with the serial settings given. A failure for an
// empty text, an unknown scheme or a malformed port.
Result<Target> ParseTarget(std::string_view text, const SerialTarget& serial);
std::string Describe(const Target& target);  // as the user would write it
// "Modbus TCP", "RTU over TCP", "Modbus/TCP Security", "Modbus RTU", ...: for messages.
std::string_view LineName(const Target& target);
// The framing each request and answer of a target is carried in.
FrameFormat FramingOf(const Target& target);

// Bits a character takes on a serial line: start, data, parity, stop.
int CharacterBits(const SerialTarget& serial);

// The silence that ends an RTU frame: 3.5 characters, and at least 1.75 ms above 19200 baud.
std::chrono::microseconds FrameSilence(const SerialTarget& serial);

// The baud rates a serial line is opened at; any other is refused, never rounded.
inline constexpr int kSupportedBauds[] = {1200,  2400,  4800,   9600,   19200,
                                          38400, 57600, 115200, 230400, 460800};
bool IsSupportedBaud(int baud);
// "1200, 2400, ..., 460800", for a message.
std::string SupportedBauds();

}  // namespace plcmodbus::protocol
