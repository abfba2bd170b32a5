#include "protocol/target.h"

#include <algorithm>
#include <vector>

namespace plcmodbus::protocol {

namespace {

// A host name never holds a '/', a device path always does (/dev/ttyUSB0, or a link to a
// pseudo-terminal); COM3 is a serial port on Windows.
bool IsSerialDevice(std::string_view text) {
    if (text.find('/') != std::string_view::npos || text.starts_with("\\\\.\\")) return true;
    if (text.size() < 4 || !(text.starts_with("COM") || text.starts_with("com"))) return false;
    return text.substr(3).find_first_not_of("0123456789") == std::string_view::npos;
}

bool IsPort(std::string_view port) {
    if (port.empty() || port.size() > 5 ||
        port.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    return std::stoi(std::string(port)) <= 65535;
}

}  // namespace

int CharacterBits(const SerialTarget& serial) {
    return 1 + serial.dataBits + (serial.parity == 'N' ? 0 : 1) + serial.stopBits;
}

std::chrono::microseconds FrameSilence(const SerialTarget& serial) {
    if (serial.baud > 19200) return std::chrono::microseconds(1750);
    return std::chrono::microseconds(
        static_cast<long long>(3.5 * CharacterBits(serial) * 1e6 / serial.baud));
}

bool IsSupportedBaud(int baud) {
    return std::find(std::begin(kSupportedBauds), std::end(kSupportedBauds), baud) !=
           std::end(kSupportedBauds);
}

std::string SupportedBauds() {
    std::string list;
    for (const int baud : kSupportedBauds)
        list += (list.empty() ? "" : ", ") + std::to_string(baud);
    return list;
}

namespace {

constexpr LineKindInfo kLineKinds[] = {
    {LineKind::ModbusTcp, "tcp://", "Modbus TCP", "502", FrameFormat::Mbap, false, false, false},
    {LineKind::RtuOverTcp, "rtu+tcp://", "RTU over TCP", "502", FrameFormat::Rtu, false, false,
     false},
    {LineKind::AsciiOverTcp, "ascii+tcp://", "ASCII over TCP", "502", FrameFormat::Ascii, false,
     false, false},
    {LineKind::Tls, "tls://", "Modbus/TCP Security", "802", FrameFormat::Mbap, true, false, false},
    {LineKind::SerialRtu, "", "Modbus RTU", "", FrameFormat::Rtu, false, true, false},
    {LineKind::SerialAscii, "", "Modbus ASCII", "", FrameFormat::Ascii, false, true, false},
    {LineKind::Udp, "udp://", "Modbus/UDP", "502", FrameFormat::Mbap, false, false, true},
};

// "tcp://, rtu+tcp://, ascii+tcp:// or tls://": the schemes a target may start with.
std::string Schemes() {
    std::vector<std::string_view> schemes;
    for (const LineKindInfo& line : kLineKinds)
        if (!line.scheme.empty()) schemes.push_back(line.scheme);
    std::string list;
    for (std::size_t i = 0; i < schemes.size(); ++i)
        list += (i == 0 ? "" : i + 1 == schemes.size() ? " or " : ", ") + std::string(schemes[i]);
    return list;
}

}  // namespace

Result<Target> ParseTarget(std::string_view text, const SerialTarget& serial) {
    const Failure notATarget{"'" + std::string(text) +
                             "' is not a target: HOST[:PORT], [IPV6]:PORT, " + Schemes() +
                             " before one of them, or a serial device"};
    if (text.empty()) return notATarget;
    TcpTarget tcp;
    if (const auto sep = text.find("://"); sep != std::string_view::npos) {
        const auto scheme =
            std::find_if(std::begin(kLineKinds), std::end(kLineKinds), [&](auto& line) {
                return !line.scheme.empty() && text.substr(0, sep + 3) == line.scheme;
            });
        if (scheme == std::end(kLineKinds))
            return Failure{"'" + std::string(text.substr(0, sep + 3)) +
                           "' is no scheme of a target: " + Schemes()};
        tcp.framing = scheme->framing;
        tcp.tls = scheme->tls;
        tcp.udp = scheme->udp;
        tcp.port = std::string(scheme->port);
        text.remove_prefix(sep + 3);
        if (text.empty() || text.find('/') != std::string_view::npos) return notATarget;
    } else if (IsSerialDevice(text)) {
        SerialTarget target = serial;
        target.device = std::string(text);
#ifdef _WIN32
        // Windows opens COM1 to COM9 by name, COM10 and up only as \\.\COM10.
        const bool comTenUp =
            text.size() > 4 && (text.starts_with("COM") || text.starts_with("com"));
        if (comTenUp) target.device = "\\\\.\\" + target.device;
#endif
        return Target(std::move(target));
    }
    if (text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return notATarget;
        tcp.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':' || !IsPort(rest.substr(1))) return notATarget;
            tcp.port = std::string(rest.substr(1));
        }
        return Target(std::move(tcp));
    }
    const auto colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) != std::string_view::npos) {
        tcp.host = std::string(text);  // a bare IPv6 address: no port
        return Target(std::move(tcp));
    }
    tcp.host = std::string(text.substr(0, colon));
    if (tcp.host.empty()) return notATarget;
    if (colon != std::string_view::npos) {
        if (!IsPort(text.substr(colon + 1))) return notATarget;
        tcp.port = std::string(text.substr(colon + 1));
    }
    return Target(std::move(tcp));
}

std::span<const LineKindInfo> LineKinds() { return kLineKinds; }

LineKind KindOf(const Target& target) {
    const bool serial = std::holds_alternative<SerialTarget>(target);
    const bool tls = !serial && std::get<TcpTarget>(target).tls;
    const bool udp = !serial && std::get<TcpTarget>(target).udp;
    for (const LineKindInfo& line : kLineKinds)
        if (line.serial == serial && line.tls == tls && line.udp == udp &&
            line.framing == FramingOf(target))
            return line.kind;
    return serial ? LineKind::SerialRtu : LineKind::ModbusTcp;
}

const LineKindInfo& InfoOf(LineKind kind) {
    return *std::find_if(std::begin(kLineKinds), std::end(kLineKinds),
                         [&](const LineKindInfo& line) { return line.kind == kind; });
}

std::string Describe(const Target& target) {
    if (const auto* tcp = std::get_if<TcpTarget>(&target)) {
        const bool v6 = tcp->host.find(':') != std::string::npos;
        // Plain Modbus TCP is written as it always was, without its scheme.
        const LineKind kind = KindOf(target);
        const std::string_view scheme = kind == LineKind::ModbusTcp ? "" : InfoOf(kind).scheme;
        return std::string(scheme) + (v6 ? "[" + tcp->host + "]" : tcp->host) + ":" + tcp->port;
    }
    return std::get<SerialTarget>(target).device;
}

std::string_view LineName(const Target& target) { return InfoOf(KindOf(target)).name; }

FrameFormat FramingOf(const Target& target) {
    return std::visit([](const auto& t) { return t.framing; }, target);
}

}  // namespace plcmodbus::protocol
