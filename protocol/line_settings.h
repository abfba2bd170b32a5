// How a device is reached besides its target and unit: the serial line's settings and
// controls, the TLS files, pauses and timeouts. Each has one name, which the command line
// takes as --NAME and a bridge's file as NAME = ..., from one table, so that the two cannot
// drift apart. Pure.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "convert/result.h"
#include "protocol/target.h"

namespace plcmodbus::protocol {

struct TlsFiles {
    std::string ca;    // PEM: the CA to verify the peer by; empty: the system's (client only)
    std::string cert;  // PEM: this side's certificate chain
    std::string key;   // PEM: its private key
};

struct SerialControls {
    bool rs485 = false;         // the driver's RS-485 mode (TIOCSRS485)
    std::optional<bool> rtsUp;  // RTS driven here: up (true) or down while sending
    int rtsDelayUs = 0;         // before and after sending, with RTS driven
    bool operator==(const SerialControls&) const = default;
};

struct LineSettings {
    SerialTarget serial;  // baud, parity, data and stop bits, framing; its device is the target's
    TlsFiles tls;
    SerialControls controls;
    bool echo = false;  // the line hears what it sends
    int pauseMs = 0;
    int connectDelayMs = 0;
    int timeoutMs = 1000;
    std::optional<int> drainMs;  // RTU: the silence awaited after a timeout; the timeout's
    std::optional<int> retries;  // udp://: sends of a read more after a timeout (default 2)
    bool retryWrites = false;    // udp://: writes too
};

struct LineSetting {
    std::string_view name;       // "data-bits": --data-bits, data-bits = 8
    std::string_view valueName;  // "N" in --help; empty for a flag, on or off
    std::string_view help;
    // Sets it from its text ("true" or "false" for a flag), or says why the text is none.
    Result<void> (*set)(LineSettings& settings, std::string_view text);
};

// Every setting a client takes, in the order --help lists them.
std::span<const LineSetting> LineSettingTable();
// The one of that name; nullptr when there is none.
const LineSetting* FindLineSetting(std::string_view name);

// Refuses settings that the target has no use for (TLS files on plain TCP, a framing over
// TCP, echo on a network), so that a user never believes a line is secured or controlled
Result<void> CheckLineSettings(const LineSettings& settings, const Target& target, bool server);

}  // namespace plcmodbus::protocol
