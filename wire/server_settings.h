// How the simulated PLC serves: where it listens or which line it answers on, in what
// framing, for which unit, with what identity, and how it logs.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include "convert/data_type.h"
#include "protocol/identification.h"
#include "protocol/target.h"
#include "wire/stream.h"
#include "wire/tls.h"

namespace plcmodbus::wire {

class PlcMemory;
class RequestLog;
struct ServerSettings;

// What sets the memory at times of its own while the server serves (a replay): asked when
// it is next due, and run in the server's own turn once it is.
class TimedSource {
public:
    virtual ~TimedSource() = default;
    virtual std::chrono::steady_clock::time_point due() const = 0;
    virtual void run(const ServerSettings& settings, PlcMemory& memory, RequestLog& log) = 0;
};

struct ServerSettings {
    // Its framing and TLS say how clients talk: Modbus TCP, RTU or ASCII over TCP, TLS; or
    // Modbus/UDP alone (udp://).
    protocol::TcpTarget listen{"127.0.0.1", "502"};
    std::optional<protocol::TcpTarget> listenUdp;  // Modbus/UDP here too, beside `listen`
    TlsFiles tls;                                  // tls://: the certificate, key and client CA
    std::optional<protocol::SerialTarget> rtu;     // serve on this line (RTU or ASCII) instead
    std::optional<int> unit;  // answer only this unit id (serial: 1 when not given)
    std::optional<protocol::Identity> identity;  // answer 43/14 and 17; exception 1 without
    std::chrono::milliseconds idleTimeout{60'000};
    std::size_t maxClients = 32;
    bool quiet = false;  // no line per request
    // Each frame received and sent, when set: called in the order they travel.
    std::function<void(const FrameEvent&)> trace;
    // Control lines (ADDRESS=VALUE) read while serving take these.
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
    // What gives the TCP server the socket it listens on, or why there is none (an errno
    // value in `error`): empty, one on `listen`; a test hands the server one of its own.
    std::function<int(int& error)> listener;
    std::function<int(int& error)> udpListener;  // the same for the UDP socket
    TimedSource* timed = nullptr;                // sets the memory at its own times
};

}  // namespace plcmodbus::wire
