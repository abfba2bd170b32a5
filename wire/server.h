// The simulated PLC: its memory laid out as the address table defines it, and a Modbus
// TCP or RTU server over it that answers only where the PLC has data and tells, in PLC
// addresses, what each client asked for.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "protocol/request.h"
#include "protocol/target.h"
#include "protocol/value.h"
#include "wire/request_log.h"
#include "wire/stop_source.h"

struct _modbus;
struct _modbus_mapping_t;

namespace plcmodbus::wire {

// Coils and holding registers from 2049 (the output area to 16384, the memory area from
// 16385) to 65536; discrete inputs and input registers from 1 to 65536. All start at 0.
class PlcMemory {
public:
    PlcMemory();
    ~PlcMemory();
    PlcMemory(const PlcMemory&) = delete;
    PlcMemory& operator=(const PlcMemory&) = delete;

    // A canonical tag always lies in the memory.
    void set(const protocol::Tag& tag, std::span<const std::uint16_t> entities);
    std::uint16_t get(ModbusTable table, unsigned wire) const;
    // Every entity that is not 0, as lines that set it again: ADDRESS=VALUE for bits,
    // ADDRESS:u16=VALUE for registers.
    std::vector<std::string> nonZero() const;

    _modbus_mapping_t* mapping() const { return mapping_; }

private:
    _modbus_mapping_t* mapping_;
};

struct ServerSettings {
    protocol::TcpTarget listen{"127.0.0.1", "502"};
    std::optional<protocol::SerialTarget> rtu;  // serve Modbus RTU on this line instead
    std::optional<int> unit;                    // answer only this unit id (RTU: 1 when not given)
    std::chrono::milliseconds idleTimeout{60'000};
    std::size_t maxClients = 32;
    bool quiet = false;  // no line per request
    // Control lines (ADDRESS=VALUE) read while serving take these.
    DataType type;
    ByteOrder order = ByteOrder::ABCD;
};

// Answers the requests of TCP clients: buffers each client's bytes, frames whole requests
// by their MBAP header and hands libmodbus only requests it has checked, so that no
// client can make it wait or read past a frame. One libmodbus context answers them all,
// pointed at each client's socket in turn.
class TcpResponder {
public:
    TcpResponder(PlcMemory& memory, const ServerSettings& settings, RequestLog& log);
    ~TcpResponder();
    TcpResponder(const TcpResponder&) = delete;
    TcpResponder& operator=(const TcpResponder&) = delete;

    struct Outcome {
        bool keep;             // false when the connection must be dropped
        std::size_t requests;  // whole requests answered
    };
    // `bytes` came from the client on `fd`, whose unanswered bytes `pending` holds. Answers
    // every whole request on fd.
    Outcome receive(int fd, std::vector<std::uint8_t>& pending, std::span<const std::uint8_t> bytes,
                    const std::string& peer);

private:
    PlcMemory& memory_;
    const ServerSettings& settings_;
    RequestLog& log_;
    struct _modbus* ctx_;
};

// Serves until a stop signal, then returns 0; or returns 1 at once, after a message on
// `log`, when it cannot listen. Lines on controlFd (standard input; -1 for none) set the
// memory while it runs. Logs "listening on HOST:PORT" when ready, then a line per request
// unless quiet. Over TCP a client that leaves a request half sent for 2 s is closed, and
// when every slot is taken the client idle longest makes room for a new one (one that
// never sent a whole request before any that did).
int Serve(const ServerSettings& settings, PlcMemory& memory, RequestLog& log, int controlFd,
          const StopSource& stop);

// Applies one control line; empty, or why it changed nothing.
Result<void> ApplyControlLine(std::string_view line, const ServerSettings& settings,
                              PlcMemory& memory);

}  // namespace plcmodbus::wire
