// The connection to a device, one engine for every line: Modbus TCP, RTU and ASCII over
// TCP, Modbus/TCP Security, RTU and ASCII on a serial line, lines that echo, all through a
// stream and the project's frame codecs, traced or not. The only part of the program that
// talks to a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "convert/result.h"
#include "protocol/line_settings.h"
#include "protocol/pdu.h"
#include "protocol/plan.h"
#include "protocol/target.h"
#include "wire/serial_stream.h"
#include "wire/stream.h"
#include "wire/tls.h"

namespace plcmodbus::wire {

// What became of a request, for those who act on it (a bridge's quality, a gateway's
// exception) without reading its text.
enum class Outcome {
    Good,          // answered, no exception
    Exception,     // answered with an exception
    Malformed,     // something came that is no answer to it
    Timeout,       // reached, but no whole answer by the deadline
    NotConnected,  // the device could not be reached
    Broke,         // the connection broke under it
    Stopped,       // a stop came while it was awaited
};

// True when the device sent something: an answer, an exception, or nonsense.
constexpr bool Answered(Outcome outcome) {
    return outcome == Outcome::Good || outcome == Outcome::Exception ||
           outcome == Outcome::Malformed;
}

// The outcome of one request.
struct Transaction {
    std::vector<std::uint16_t> entities;  // a read's values
    std::string error;                    // why it is not good, in words for the user
    protocol::ExceptionCode exception = protocol::ExceptionCode::None;
    Outcome outcome = Outcome::Good;
    std::vector<std::uint8_t> pdu = {};  // the answer's PDU, when it was a good one

    bool answered() const { return Answered(outcome); }
    bool stopped() const { return outcome == Outcome::Stopped; }
};

// A request that got no answer, and why.
Transaction Unanswered(Outcome outcome, std::string why);

// The outcome of `adu`, an answer as it came, to the request `pdu` (the unit first): its
// values, its exception, or what was wrong with it.
Transaction Checked(std::span<const std::uint8_t> pdu, std::span<const std::uint8_t> adu,
                    const protocol::Framing& framing);

// What carries out requests one at a time: the link to a device, or a device that a test
// holds in memory.
class Requester {
public:
    virtual ~Requester() = default;
    virtual int unit() const = 0;
    // True once the device has answered anything, an exception included.
    virtual bool answeredAny() const = 0;
    // One request's PDU (the unit first), and what became of it.
    virtual Transaction transact(std::span<const std::uint8_t> pdu) = 0;
};

// What a link does besides framing: TLS files, the serial line's controls, pauses, and the
// trace of every frame.
struct LinkOptions {
    TlsFiles tls;
    SerialControls serial;
    bool echo = false;  // the line hears what it sends: read the request back first
    std::chrono::milliseconds pause{0};         // silence before each request
    std::chrono::milliseconds connectDelay{0};  // wait after connecting
    // Modbus/UDP: a read that timed out is sent again, under its transaction id, so many
    // times; a write only with retryWrites, since a lost answer is no lost write.
    int retries = 2;
    bool retryWrites = false;
    // Every frame sent and every byte received, a bad CRC's too.
    std::function<void(const FrameEvent&)> trace;
    // What opens the stream to the device: empty, a TCP or TLS connection or the serial
    // line the target names; a test hands the link one of its own.
    std::function<Result<std::unique_ptr<Stream>>(const protocol::Target&)> open;
};

// What a link takes of a line's settings: the TLS files, the controls, echo and pauses.
LinkOptions LinkOptionsOf(const protocol::LineSettings& line);

class Link : public Requester {
public:
    // `drain` is how long an RTU line must stay silent after a timeout or a malformed answer
    // before the next request goes out; nothing (the default) means as long as `timeout`,
    // the longest an answer that was waited for could still be late; 0 means only until
    // 3.5 characters after the last byte heard, and after silence not at all (a scan, where
    // a late answer names its own unit). After an answer, the next request on a serial line
    // always waits for those 3.5 characters.
    Link(const protocol::Target& target, int unit, std::chrono::milliseconds timeout,
         std::optional<std::chrono::milliseconds> drain = std::nullopt, LinkOptions options = {});
    ~Link();
    Link(Link&& other) noexcept;
    Link& operator=(Link&&) = delete;
    Link(const Link&) = delete;

    // Connects when not connected; a failure says why it could not.
    Result<void> connect();
    bool connected() const { return connected_; }
    const protocol::Target& target() const { return target_; }
    int unit() const override { return unit_; }
    // The unit the next requests go to, over the same connection or line (a scan).
    void setUnit(int unit) { unit_ = unit; }
    bool answeredAny() const override { return answeredAny_; }
    // Requests sent on this link so far, repeats after a broken connection included.
    std::size_t requestsSent() const { return requestsSent_; }
    // A descriptor that turns readable when the command is to stop: the wait for an answer
    // ends at once then, and the request counts as stopped. The link never reads it.
    void setStopFd(int fd) { stopFd_ = fd; }
    // Connections that broke under a request, the ones a repeat got back at once included,
    // and why the last one broke.
    std::size_t connectionsLost() const { return connectionsLost_; }
    const std::string& lastLoss() const { return lastLoss_; }
    // What the way a device that never answered failed suggests, for the message that it
    // was not reached: over plain Modbus TCP, a connection taken and closed at the request
    // (another framing, or TLS), or taken and never answered (another unit). Else empty.
    std::string hint() const;

    // One request, over a new connection if the last one broke. The timeout is the deadline
    // of the whole answer, from when the request has left (a serial line's last character). Over
    // TCP every request has a transaction id of its own and only an answer with that id is taken.
    // After a timeout or a malformed answer the connection is dropped (TCP), or the line is drained
    // until it has been silent for the whole drain time (RTU), so that a late answer can never be
    // taken for the answer to the next request; while a line has not fallen silent, nothing is sent
    // on it.
    Transaction transact(std::span<const std::uint8_t> pdu) override;
    // A broadcast (`pdu` for unit 0) sent once and never answered; then the line is left
    // silent for the turnaround delay, while the devices carry it out. Good when it went out.
    Transaction broadcast(std::span<const std::uint8_t> pdu);
    static constexpr std::chrono::milliseconds kTurnaround{100};

private:
    using Clock = std::chrono::steady_clock;

    // Connects, lets a line that did not fall silent settle, and keeps the pause: the
    // result of a request that cannot go out, or nothing when it can.
    std::optional<Transaction> beforeRequest();
    Result<void> connectStream();
    struct Received {
        enum Kind { Answer, Timeout, Stopped, Broke, Malformed } kind = Answer;
        std::string why;
    };
    // Reads the answer's frame (after the request's own echo, when the line echoes) into
    // `answer`, until `deadline`.
    Received receiveFrame(std::span<const std::uint8_t> request, Clock::time_point deadline,
                          protocol::Adu& answer);
    // Waits `time` unless a stop comes first; false then.
    bool rest(std::chrono::milliseconds time) const;
    void trace(bool sent, protocol::FrameFormat format, std::span<const std::uint8_t> bytes) const;

    void drop();
    // After a timeout or a malformed answer: a new connection (TCP), or a line drained
    // until it is silent (RTU).
    void recover();
    // Discards what arrives on an RTU line until it has been silent for the drain time;
    // false when it did not fall silent within a bounded number of rounds.
    bool drainLine();

    protocol::Target target_;
    int unit_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds drain_;
    std::chrono::microseconds frameSilence_{0};  // a serial line's 3.5 characters
    Clock::time_point lastHeard_{};              // when the line's last byte came
    bool lineUnsettled_ = false;                 // RTU: the last drain did not end in silence
    LinkOptions options_;
    std::unique_ptr<Stream> stream_;
    bool connected_ = false;
    bool answeredAny_ = false;
    std::size_t requestsSent_ = 0;
    std::uint16_t transactionId_ = 0;
    int stopFd_ = -1;
    std::size_t connectionsLost_ = 0;
    std::string lastLoss_;
    bool everConnected_ = false;
    Outcome lastOutcome_ = Outcome::Good;
};

}  // namespace plcmodbus::wire
