#include "protocol/line_settings.h"

#include <algorithm>
#include <charconv>

namespace plcmodbus::protocol {

namespace {

Result<int> Whole(std::string_view text, int low, int high) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < low || value > high)
        return Failure{"'" + std::string(text) + "' is not a whole number from " +
                       std::to_string(low) + " to " + std::to_string(high)};
    return value;
}

Result<bool> Flag(std::string_view text) {
    if (text == "true") return true;
    if (text == "false") return false;
    return Failure{"'" + std::string(text) + "' is not true or false"};
}

// A setting of a whole number from low to high, into the member `into` (of the part `part`).
template <int LineSettings::*into, int low, int high>
Result<void> SetWhole(LineSettings& s, std::string_view text) {
    const auto value = Whole(text, low, high);
    if (!value) return Failure{value.error()};
    s.*into = *value;
    return {};
}
template <auto part, auto into, int low, int high>
Result<void> SetWhole(LineSettings& s, std::string_view text) {
    const auto value = Whole(text, low, high);
    if (!value) return Failure{value.error()};
    (s.*part).*into = *value;
    return {};
}
// A whole number from low to high that stays unset unless given.
template <std::optional<int> LineSettings::*into, int low, int high>
Result<void> SetOptionalWhole(LineSettings& s, std::string_view text) {
    const auto value = Whole(text, low, high);
    if (!value) return Failure{value.error()};
    s.*into = *value;
    return {};
}
// A flag: true or false.
template <bool LineSettings::*into>
Result<void> SetFlag(LineSettings& s, std::string_view text) {
    const auto on = Flag(text);
    if (!on) return Failure{on.error()};
    s.*into = *on;
    return {};
}
template <int SerialTarget::*into, int low, int high>
Result<void> SetSerialWhole(LineSettings& s, std::string_view text) {
    return SetWhole<&LineSettings::serial, into, low, high>(s, text);
}

constexpr LineSetting kTable[] = {
    {"baud", "BAUD", "RTU baud rate (default 19200)",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         int baud = 0;
         const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), baud);
         if (error != std::errc() || end != text.data() + text.size() || !IsSupportedBaud(baud))
             return Failure{"unsupported baud rate '" + std::string(text) + "' (" +
                            SupportedBauds() + ")"};
         s.serial.baud = baud;
         return {};
     }},
    {"parity", "PARITY", "RTU parity: none, even (default) or odd",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         if (text == "none" || text == "even" || text == "odd") {
             s.serial.parity = text == "none" ? 'N' : text == "even" ? 'E' : 'O';
             return {};
         }
         return Failure{"'" + std::string(text) + "' is not none, even or odd"};
     }},
    {"data-bits", "N", "RTU data bits (default 8)", SetSerialWhole<&SerialTarget::dataBits, 5, 8>},
    {"stop-bits", "N", "RTU stop bits (default 1)", SetSerialWhole<&SerialTarget::stopBits, 1, 2>},
    {"framing", "FRAMING", "a serial line's framing: rtu (the default) or ascii",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         if (text != "rtu" && text != "ascii")
             return Failure{"'" + std::string(text) + "' is not rtu or ascii"};
         s.serial.framing = text == "rtu" ? FrameFormat::Rtu : FrameFormat::Ascii;
         return {};
     }},
    {"ca", "FILE",
     "tls://: the CA the server's certificate must come from (PEM; default: the system's)",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         s.tls.ca = text;
         return {};
     }},
    {"cert", "FILE", "tls://: the client's certificate, when the server asks for one (PEM)",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         s.tls.cert = text;
         return {};
     }},
    {"key", "FILE", "tls://: the private key of --cert (PEM)",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         s.tls.key = text;
         return {};
     }},
    {"rs485", "", "serial: the driver's RS-485 mode (where the driver has one)",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         const auto on = Flag(text);
         if (!on) return Failure{on.error()};
         s.controls.rs485 = *on;
         return {};
     }},
    {"rts", "LEVEL", "serial: drive RTS while sending: up or down",
     [](LineSettings& s, std::string_view text) -> Result<void> {
         if (text != "up" && text != "down")
             return Failure{"'" + std::string(text) + "' is not up or down"};
         s.controls.rtsUp = text == "up";
         return {};
     }},
    {"rts-delay", "US", "serial, with --rts: µs between RTS and the first and after the last byte",
     SetWhole<&LineSettings::controls, &SerialControls::rtsDelayUs, 0, 1'000'000>},
    {"echo", "", "serial: the adapter hears what it sends; read each request back first",
     SetFlag<&LineSettings::echo>},
    {"pause", "MS", "silence in ms before each request (default 0)",
     SetWhole<&LineSettings::pauseMs, 0, 60'000>},
    {"connect-delay", "MS", "wait in ms after connecting before the first request (default 0)",
     SetWhole<&LineSettings::connectDelayMs, 0, 60'000>},
    {"timeout", "MS", "response timeout in ms (default 1000)",
     SetWhole<&LineSettings::timeoutMs, 1, 3'600'000>},
    {"drain", "MS",
     "RTU: after a timeout, the silence in ms awaited before the next request (default: the "
     "timeout)",
     SetOptionalWhole<&LineSettings::drainMs, 1, 3'600'000>},
    {"retries", "N", "udp://: send a read again after a timeout, up to N times (default 2)",
     SetOptionalWhole<&LineSettings::retries, 0, 10>},
    {"retry-writes", "", "udp://: send a write again after a timeout too (it may be done twice)",
     SetFlag<&LineSettings::retryWrites>},
};

}  // namespace

std::span<const LineSetting> LineSettingTable() { return kTable; }

const LineSetting* FindLineSetting(std::string_view name) {
    const auto found = std::find_if(std::begin(kTable), std::end(kTable),
                                    [&](const LineSetting& s) { return s.name == name; });
    return found == std::end(kTable) ? nullptr : found;
}

Result<void> CheckLineSettings(const LineSettings& settings, const Target& target, bool server) {
    const auto* tcp = std::get_if<TcpTarget>(&target);
    if (tcp && settings.serial.framing != FrameFormat::Rtu)
        return Failure{
            "--framing is for a serial line; over TCP the scheme says it (ascii+tcp://)"};
    const bool tls = tcp && tcp->tls;
    const TlsFiles& files = settings.tls;
    const bool anyTls = !files.ca.empty() || !files.cert.empty() || !files.key.empty();
    if (anyTls && !tls) return Failure{"--ca, --cert and --key are for tls:// only"};
    if (files.cert.empty() != files.key.empty()) return Failure{"--cert and --key go together"};
    if (tls && server && files.cert.empty())
        return Failure{"tls:// needs --cert and --key: the server's certificate"};
    if ((settings.retries || settings.retryWrites) && !(tcp && tcp->udp))
        return Failure{
            "--retries and --retry-writes are for udp://; over TCP and on a serial "
            "line a request is not sent twice"};
    const SerialControls& controls = settings.controls;
    if (tcp) {
        if (settings.echo || controls.rs485 || controls.rtsUp)
            return Failure{"--echo, --rs485 and --rts are for a serial line"};
    } else if (controls.rtsDelayUs && !controls.rtsUp) {
        return Failure{"--rts-delay goes with --rts"};
    }
    return {};
}

}  // namespace plcmodbus::protocol
