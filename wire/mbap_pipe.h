// Many requests at once to one Modbus TCP device (plain or inside TLS) over one connection:
// each goes out at once with a transaction id of the pipe's own, and each answer is taken
// by its id, checked against its request, and handed to the one who asked. A gateway's
// masters are thus served side by side, not one after the other, and a late answer, whose
// id no request waits on any more, is dropped.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "protocol/target.h"
#include "wire/link.h"
#include "wire/stream.h"
#include "wire/tls.h"

namespace plcmodbus::wire {

class MbapPipe {
public:
    using Clock = std::chrono::steady_clock;
    using Done = std::function<void(Transaction)>;
    static constexpr std::size_t kMostInFlight = 64;

    // `trace`, when set, gets every frame sent to the device and received from it.
    MbapPipe(protocol::TcpTarget target, TlsFiles tls, std::chrono::milliseconds timeout,
             std::function<void(const FrameEvent&)> trace = nullptr);

    // `request` (the unit first) goes out with the next flush(), over a new connection when
    // there is none; `done` gets its outcome once the answer came, the timeout passed or
    // the connection broke, at once when it cannot go out.
    void send(std::span<const std::uint8_t> request, Done done);
    // Writes what was sent since the last flush, in one write.
    void flush();
    std::size_t inFlight() const { return waiting_.size(); }
    int fd() const { return stream_ ? stream_->fd() : -1; }
    Clock::time_point wake() const;
    // Takes the answers there are, and gives up the requests past their timeout.
    void turn();
    bool connected() const { return stream_ != nullptr; }
    // Why the last connection could not be made.
    const std::string& lastFailure() const { return lastFailure_; }
    bool answeredAny() const { return answeredAny_; }

private:
    struct Waiting {
        std::uint16_t transaction;
        std::vector<std::uint8_t> request;
        Clock::time_point deadline;
        Done done;
    };
    void broke(const std::string& why);

    protocol::TcpTarget target_;
    TlsFiles tls_;
    std::chrono::milliseconds timeout_;
    std::function<void(const FrameEvent&)> trace_;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> bytes_;  // of answers not whole yet
    std::vector<std::uint8_t> out_;    // requests not written yet
    std::vector<Waiting> waiting_;
    std::uint16_t nextTransaction_ = 0;
    bool answeredAny_ = false;
    std::string lastFailure_;
};

}  // namespace plcmodbus::wire
