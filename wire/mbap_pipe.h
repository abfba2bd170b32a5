// Many requests at once to one Modbus TCP device (plain or inside TLS) over one connection:
// each goes out at once with a transaction id of the pipe's own, and each answer is taken
// by its id, checked against its request, and handed to the one who asked. A gateway's
// masters are thus served side by side, not one after the other, and a late answer, whose
// id no request waits on any more, is dropped. A connection (its TLS handshake included) is
// made on a thread of its own, so that a device that cannot be reached or stalls its
// handshake holds up nobody; the requests sent meanwhile wait for that one attempt.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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

    // What opens the connection to the device; a test hands the pipe one of its own.
    using Opener = std::function<Result<std::unique_ptr<Stream>>()>;

    // `trace`, when set, gets every frame sent to the device and received from it; `open`,
    // when set, makes each connection instead of TCP or TLS to `target`.
    MbapPipe(protocol::TcpTarget target, TlsFiles tls, std::chrono::milliseconds timeout,
             std::function<void(const FrameEvent&)> trace = nullptr, Opener open = nullptr);
    // At most this many requests (1 to kMostInFlight) at the device at once, for a device
    // that takes fewer transactions at a time; kMostInFlight unless told.
    void limitInFlight(std::size_t most) {
        mostInFlight_ = std::clamp<std::size_t>(most, 1, kMostInFlight);
    }
    // Whether one more request may go to the device now.
    bool hasRoom() const { return waiting_.size() < mostInFlight_; }
    ~MbapPipe();
    MbapPipe(const MbapPipe&) = delete;
    MbapPipe& operator=(const MbapPipe&) = delete;

    // `request` (the unit first) goes out with the next flush() once there is a connection
    // (one is begun when there is none); `done` gets its outcome once the answer came, the
    // timeout passed, the connection broke or could not be made.
    void send(std::span<const std::uint8_t> request, Done done);
    // Writes what was sent since the last flush, in one write.
    void flush();
    std::size_t inFlight() const { return waiting_.size(); }
    // What turn() waits for: the connection's answers, or the end of the attempt to make it.
    int fd() const;
    Clock::time_point wake() const;
    // Takes the answers there are, and gives up the requests past their timeout.
    void turn();
    bool connected() const { return stream_ != nullptr; }
    // Why the last attempt to connect failed, once, after the turn() that found it.
    std::optional<std::string> takeConnectFailure();
    bool answeredAny() const { return answeredAny_; }

private:
    struct Waiting {
        std::uint16_t transaction;
        std::vector<std::uint8_t> request;
        Clock::time_point deadline;
        Done done;
    };
    void broke(Outcome outcome, const std::string& why);
    void startConnecting();
    // After the attempt ended: the connection, or every waiting request failed.
    void finishConnecting();

    protocol::TcpTarget target_;
    TlsFiles tls_;
    std::chrono::milliseconds timeout_;
    std::function<void(const FrameEvent&)> trace_;
    Opener open_;
    std::unique_ptr<Stream> stream_;
    std::vector<std::uint8_t> bytes_;  // of answers not whole yet
    std::vector<std::uint8_t> out_;    // requests not written yet
    std::vector<Waiting> waiting_;
    std::uint16_t nextTransaction_ = 0;
    std::size_t mostInFlight_ = kMostInFlight;
    bool answeredAny_ = false;
    // The attempt to connect, while it lasts: its thread, what it made, and a pair of
    // sockets whose first turns readable when it has ended.
    std::thread connector_;
    Result<std::unique_ptr<Stream>> made_ = Failure{""};
    std::optional<std::pair<int, int>> ended_;
    std::optional<std::string> connectFailure_;
};

}  // namespace plcmodbus::wire
