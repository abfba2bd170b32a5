#include "wire/gateway.h"

#include <algorithm>
#include <optional>

#include <deque>
#include <map>
#include <memory>

#include "protocol/request.h"
#include "protocol/trace.h"
#include "wire/answerer.h"
#include "wire/plc_memory.h"
#include "wire/serve_loop.h"
#include "wire/tcp_server.h"

namespace plcmodbus::wire {

namespace {

// The names of the variables a request touches, after a space; empty when none.
std::string NamesTouched(const std::vector<NamedEntities>& names,
                         const protocol::RequestCheck& check) {
    const protocol::RequestSummary& s = check.summary;
    std::string touched;
    if (s.count == 0) return touched;
    for (const NamedEntities& n : names) {
        if (n.table != s.table || n.wire >= s.wire + s.count || n.wire + n.count <= s.wire)
            continue;
        touched += (touched.empty() ? " " : ", ") + n.name;
    }
    return touched;
}

// Why the list's rights refuse a write, or nothing: a variable it touches is read-only, or
// with onlyListed an entity it writes is no variable's. Every write function counts:
// 5, 6, 15, 16, 22 and the written range of 23.
std::optional<std::string> WriteRefusal(const GatewaySettings& gateway,
                                        const protocol::RequestCheck& check) {
    const protocol::RequestSummary& s = check.summary;
    if (!s.write || s.count == 0) return std::nullopt;
    std::vector<bool> covered(gateway.onlyListed ? s.count : 0, false);
    for (const NamedEntities& n : gateway.names) {
        if (n.table != s.table || n.wire >= s.wire + s.count || n.wire + n.count <= s.wire)
            continue;
        if (n.readOnly)
            return "refused: it writes " + (n.name.empty() ? std::string("a variable") : n.name) +
                   ", which the list makes read-only";
        for (unsigned e = std::max(n.wire, s.wire);
             e < std::min(n.wire + n.count, s.wire + s.count); ++e)
            if (gateway.onlyListed) covered[e - s.wire] = true;
    }
    if (gateway.onlyListed && std::find(covered.begin(), covered.end(), false) != covered.end())
        return std::string("refused: it writes where the list names no variable (--only-listed)");
    return std::nullopt;
}

// A line whose unit 0 is a broadcast: a serial one, on a wire or over TCP; on Modbus/TCP
// unit 0 is an address like any other.
bool IsBroadcastLine(const protocol::Target& target) {
    return protocol::FramingOf(target) != protocol::FrameFormat::Mbap;
}

// The writes a broadcast may carry.
bool IsBroadcastWrite(std::uint8_t function) {
    return function == 5 || function == 6 || function == 15 || function == 16 || function == 22;
}

// What a device answers to a write (the unit first in `request`): the request itself for 5,
// 6 and 22, its function, start and quantity for 15 and 16.
std::vector<std::uint8_t> BroadcastEcho(const std::vector<std::uint8_t>& request) {
    const std::size_t length = request[1] == 15 || request[1] == 16 ? 5 : request.size() - 1;
    return {request.begin() + 1, request.begin() + 1 + static_cast<std::ptrdiff_t>(length)};
}

class Forwarder : public Answerer {
public:
    Forwarder(Link& device, MbapPipe* pipe, const GatewaySettings& gateway,
              const ServerSettings& settings, RequestLog& log)
        : device_(device), pipe_(pipe), gateway_(gateway), settings_(settings), log_(log) {}

    // Every answer comes later, from the device's turn.
    bool answersLater() const override { return true; }
    std::optional<std::vector<std::uint8_t>> answer(std::uint8_t, std::span<const std::uint8_t>,
                                                    bool, const std::string&) override {
        return std::nullopt;
    }

    bool answerLater(std::uint8_t unit, std::span<const std::uint8_t> pdu, bool broadcast,
                     const std::string& peer, Reply reply) override {
        const protocol::RequestCheck check = protocol::CheckRequest(pdu);
        if (check.verdict == protocol::Verdict::Drop) return false;
        const std::uint8_t function = pdu[0];
        // The device's memory is its own: an address outside the PLC's goes on. A function
        // whose answer cannot be framed on every line, or a malformed quantity, does not.
        const bool identification = (function == 43 && pdu.size() == 4 && pdu[1] == 14) ||
                                    (function == 17 && pdu.size() == 1);
        const bool passes = check.verdict == protocol::Verdict::Serve ||
                            check.exception == protocol::ExceptionCode::IllegalDataAddress ||
                            identification;
        // The log line, begun here and ended with the outcome; none when the log is quiet.
        // A write's line is its audit, written even when the log is quiet.
        const bool write = check.summary.write;
        std::string line;
        if (!settings_.quiet || write)
            line = peer + " " + protocol::RequestMeaning({0, unit, {pdu.begin(), pdu.end()}}) +
                   NamesTouched(gateway_.names, check);
        Queued q{{}, function, broadcast, write, std::move(line), std::move(reply)};
        const bool serialBroadcast = unit == 0 && IsBroadcastLine(device_.target());
        if (!passes) {
            q.line += " -> " + protocol::ExceptionText(check.exception);
            give(q, protocol::ExceptionPdu(function, check.exception));
        } else if (gateway_.readOnly && check.summary.write) {
            q.line += " -> refused: the gateway is read-only";
            give(q, protocol::ExceptionPdu(function, protocol::ExceptionCode::IllegalFunction));
        } else if (const auto refused = WriteRefusal(gateway_, check)) {
            q.line += " -> " + *refused;
            give(q, protocol::ExceptionPdu(function, protocol::ExceptionCode::IllegalFunction));
        } else if (serialBroadcast && !(gateway_.broadcast && IsBroadcastWrite(function))) {
            q.line += " -> " +
                      protocol::ExceptionText(protocol::ExceptionCode::GatewayPathUnavailable) +
                      (gateway_.broadcast ? " (only writes are broadcast)"
                                          : " (unit 0 is a broadcast on the device's line; not "
                                            "sent without --broadcast)");
            give(q,
                 protocol::ExceptionPdu(function, protocol::ExceptionCode::GatewayPathUnavailable));
        } else if (const auto it = queued_.find(peer);
                   it != queued_.end() && it->second.size() >= kMostQueuedPerMaster) {
            q.line += " -> " + protocol::ExceptionText(protocol::ExceptionCode::ServerDeviceBusy) +
                      " (" + std::to_string(kMostQueuedPerMaster) + " requests wait already)";
            give(q, protocol::ExceptionPdu(function, protocol::ExceptionCode::ServerDeviceBusy));
        } else {
            q.request.reserve(1 + pdu.size());
            q.request.push_back(unit);
            q.request.insert(q.request.end(), pdu.begin(), pdu.end());
            queued_[peer].push_back(std::move(q));
        }
        return true;
    }

    void forget(const std::string& peer) override {
        const auto it = queued_.find(peer);
        if (it == queued_.end()) return;
        std::size_t writes = 0;
        for (const Queued& q : it->second) writes += q.write;
        log_.line(peer + " left: " + std::to_string(it->second.size()) +
                  " of its requests not sent and dropped, " + std::to_string(writes) +
                  " of them writes");
        queued_.erase(it);
    }

    int laterFd() const override { return pipe_ ? pipe_->fd() : -1; }

    std::chrono::steady_clock::time_point laterWake() const override {
        const bool canSend = !queued_.empty() && (!pipe_ || pipe_->hasRoom());
        if (canSend) return std::chrono::steady_clock::now();
        return pipe_ ? pipe_->wake() : std::chrono::steady_clock::time_point::max();
    }

    void laterTurn() override {
        if (!pipe_) {
            // One request on the line at a time, and one per turn of the server's loop, so
            // that every client's next request is in the queue before the next goes out.
            if (auto q = next()) {
                if (q->request[0] == 0 && IsBroadcastLine(device_.target())) {
                    // Sent once, never answered: the master gets the echo it waits for.
                    const Transaction t = device_.broadcast(q->request);
                    if (t.outcome != Outcome::Good) return done(*q, t);
                    q->line += " -> broadcast; nothing confirms it";
                    return give(*q, BroadcastEcho(q->request));
                }
                const Transaction t = device_.transact(q->request);
                done(*q, t);
                // One attempt to connect serves every request waiting for it.
                if (t.outcome == Outcome::NotConnected)
                    while (auto w = next()) done(*w, t);
            }
            return;
        }
        // After every client's requests of this turn of the loop: one write for all of them.
        pipe_->turn();
        // One attempt to connect serves every request waiting for it, queued ones too.
        if (const auto failure = pipe_->takeConnectFailure()) {
            const Transaction unreached =
                Unanswered(Outcome::NotConnected, "not connected: " + *failure);
            while (auto w = next()) done(*w, unreached);
        }
        sendQueued();
        pipe_->flush();
    }

private:
    struct Queued {
        std::vector<std::uint8_t> request;  // the unit first
        std::uint8_t function;
        bool broadcast;
        bool write;
        std::string line;
        Reply reply;
    };

    void sendQueued() {
        while (pipe_->hasRoom()) {
            auto q = next();
            if (!q) break;
            const std::vector<std::uint8_t> request = q->request;
            pipe_->send(request, [this, q = std::make_shared<Queued>(std::move(*q))](
                                     Transaction t) { done(*q, t); });
        }
    }

    void give(Queued& q, std::vector<std::uint8_t> answer) {
        if (!settings_.quiet || q.write) log_.line(q.line);
        if (q.broadcast) answer.clear();
        q.reply(std::move(answer));
    }

    void done(Queued& q, const Transaction& t) {
        if (t.outcome == Outcome::Good || t.outcome == Outcome::Exception) {
            q.line += t.error.empty() ? " -> answered" : " -> " + t.error;
            return give(q,
                        t.error.empty() ? t.pdu : protocol::ExceptionPdu(q.function, t.exception));
        }
        // Not reached: the path to the device is not there. Reached, and silent or broken
        // off mid-answer, or nonsense: the device failed to answer this request.
        const auto code = t.outcome == Outcome::NotConnected
                              ? protocol::ExceptionCode::GatewayPathUnavailable
                              : protocol::ExceptionCode::GatewayTargetFailed;
        q.line += " -> " + protocol::ExceptionText(code) + " (" + t.error + ")";
        give(q, protocol::ExceptionPdu(q.function, code));
    }

    // The next request in turn: the clients one after the other, each client's in order.
    std::optional<Queued> next() {
        if (queued_.empty()) return std::nullopt;
        auto it = queued_.upper_bound(lastPeer_);
        if (it == queued_.end()) it = queued_.begin();
        lastPeer_ = it->first;
        Queued q = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) queued_.erase(it);
        return q;
    }

    Link& device_;
    MbapPipe* pipe_;
    const GatewaySettings& gateway_;
    const ServerSettings& settings_;
    RequestLog& log_;
    std::map<std::string, std::deque<Queued>> queued_;  // by client
    std::string lastPeer_;
};

}  // namespace

int ServeGateway(const ServerSettings& settings, const GatewaySettings& gateway, Link& device,
                 MbapPipe* pipe, RequestLog& log, const StopSource& stop) {
    PlcMemory unused;  // the waiter's control lines set none: there is no standard input
    ControlLines control(-1);
    Waiter waiter{stop, control, log, settings, unused};
    Forwarder forwarder(device, pipe, gateway, settings, log);
    return ServeNetwork(settings, waiter, forwarder);
}

}  // namespace plcmodbus::wire
