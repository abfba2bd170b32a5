// The simulated PLC on the network: Modbus TCP, RTU or ASCII frames over TCP, or Modbus TCP
// inside TLS, for up to a limit of clients at once; and Modbus/UDP, beside it or alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "wire/answerer.h"
#include "wire/serve_loop.h"
#include "wire/stream.h"

namespace plcmodbus::wire {

// One client: its stream, the bytes of a request not whole yet, and the framing that tells
// where each request ends. No client can make the server wait or read past a frame: only
// whole, checked requests are answered.
class ClientSession {
public:
    // direct: plain Modbus TCP, answered by libmodbus straight onto the socket.
    ClientSession(Answerer& answerer, const Waiter* waiter, protocol::FrameFormat format,
                  std::unique_ptr<Stream> stream, std::string peer, bool direct);

    struct Outcome {
        bool keep;             // false when the connection must be dropped
        std::size_t requests;  // whole requests answered
    };
    // `bytes` came from the client: answers every whole request they complete.
    Outcome receive(std::span<const std::uint8_t> bytes);

    Stream& stream() const { return *outlet_->stream; }
    const std::string& peer() const { return peer_; }
    bool hasPartial() const { return !pending_.empty(); }
    // An answer given later could not be written.
    bool failed() const { return outlet_->failed; }

private:
    bool respond(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu);

    // Where answers go, shared with the replies still owed, which find it gone when the
    // client has gone.
    struct Outlet {
        std::unique_ptr<Stream> stream;
        bool failed = false;
    };

    Answerer& answerer_;
    const Waiter* waiter_;  // for the trace; none in the fuzz target
    protocol::FrameFormat format_;
    std::shared_ptr<Outlet> outlet_;
    std::string peer_;
    std::vector<std::uint8_t> pending_;
    bool direct_;
};

// Serves clients until a stop, each request answered by `answerer`, over TCP and over UDP
// as the settings say; 1 at once, after a message on the log, when it cannot listen.
int ServeNetwork(const ServerSettings& settings, Waiter& waiter, Answerer& answerer);

}  // namespace plcmodbus::wire
