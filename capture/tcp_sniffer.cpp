#include "capture/tcp_sniffer.h"

#include <algorithm>

#include "protocol/frames.h"

namespace plcmodbus::capture {

namespace {

using protocol::Direction;
using protocol::FrameFormat;
using protocol::FrameState;

// Where, from `from` on, an MBAP header could start again after bytes that are none: its
// protocol id is 0, its length one a frame has, and a function code follows.
std::size_t NextPlausibleHeader(const std::vector<std::uint8_t>& bytes, std::size_t from) {
    for (std::size_t at = from; at + protocol::kMbapHeaderLength + 1 <= bytes.size(); ++at) {
        const unsigned length = bytes[at + 4] << 8 | bytes[at + 5];
        if (bytes[at + 2] == 0 && bytes[at + 3] == 0 && length >= 2 &&
            length <= 1 + protocol::kLongestPdu && bytes[at + 7] != 0)
            return at;
    }
    return bytes.size() < protocol::kMbapHeaderLength ? 0
                                                      : bytes.size() - protocol::kMbapHeaderLength;
}

}  // namespace

TcpSniffer::TcpSniffer(std::uint16_t serverPort, Micros timeout)
    : port_(serverPort), timeout_(timeout) {}

Heard TcpSniffer::of(const Connection& c, Micros time) const {
    Heard heard;
    heard.time = time;
    heard.client = c.client.text();
    heard.server = c.server.text();
    return heard;
}

void TcpSniffer::unanswered(Connection& c, std::size_t index, std::vector<Heard>& out) {
    Waiting& w = c.waiting[index];
    Heard heard = of(c, w.time);
    heard.unit = w.unit;
    heard.request = std::move(w.pdu);
    out.push_back(std::move(heard));
    c.waiting.erase(c.waiting.begin() + static_cast<std::ptrdiff_t>(index));
}

TcpSniffer::Connection& TcpSniffer::connection(const Key& key, Micros time,
                                               std::vector<Heard>& out) {
    auto it = connections_.find(key);
    if (it == connections_.end()) {
        if (connections_.size() >= kMostConnections) {
            // The one heard from longest ago makes room: its waiting requests end here.
            auto oldest = std::min_element(
                connections_.begin(), connections_.end(),
                [](auto& a, auto& b) { return a.second.lastSeen < b.second.lastSeen; });
            while (!oldest->second.waiting.empty()) unanswered(oldest->second, 0, out);
            connections_.erase(oldest);
        }
        it = connections_.emplace(key, Connection{}).first;
        it->second.client = key.first;
        it->second.server = key.second;
    }
    it->second.lastSeen = time;
    return it->second;
}

void TcpSniffer::lost(Connection& c, bool request, std::size_t bytes, std::vector<Heard>& out) {
    Heard heard = of(c, (request ? c.requests : c.answers).time);
    heard.problem = std::to_string(bytes) + " bytes from the " + (request ? "client" : "server") +
                    " are missing from the capture";
    out.push_back(std::move(heard));
}

void TcpSniffer::junk(Connection& c, bool request, std::vector<Heard>& out) {
    TcpSniffer::Stream& d = request ? c.requests : c.answers;
    if (d.junk == 0) return;
    Heard heard = of(c, d.time);
    heard.problem = std::to_string(d.junk) + " bytes from the " + (request ? "client" : "server") +
                    " are not Modbus TCP: " + d.junkProblem;
    out.push_back(std::move(heard));
    d.junk = 0;
}

void TcpSniffer::frames(Connection& c, bool request, std::vector<Heard>& out) {
    TcpSniffer::Stream& d = request ? c.requests : c.answers;
    std::size_t at = 0;
    while (at < d.bytes.size()) {
        const std::span<const std::uint8_t> rest(d.bytes.data() + at, d.bytes.size() - at);
        protocol::DecodedFrame frame = protocol::DecodeFrame(
            FrameFormat::Mbap, request ? Direction::Request : Direction::Answer, rest);
        if (frame.state == FrameState::Incomplete) break;
        if (frame.state == FrameState::Broken) {
            const std::size_t next = std::max(NextPlausibleHeader(d.bytes, at + 1), at + 1);
            if (d.junk == 0) d.junkProblem = frame.problem;
            d.junk += next - at;
            at = next;
            if (d.junk >= kMostJunk) junk(c, request, out);
            continue;
        }
        junk(c, request, out);
        at += frame.length;
        protocol::Adu& adu = frame.adu;
        if (request) {
            // A transaction id used again: the request that had it went unanswered.
            for (std::size_t i = c.waiting.size(); i-- > 0;)
                if (c.waiting[i].transaction == adu.transaction) unanswered(c, i, out);
            if (c.waiting.size() >= kMostWaiting) unanswered(c, 0, out);
            c.waiting.push_back({d.time, adu.transaction, adu.unit, std::move(adu.pdu)});
            continue;
        }
        const auto matching = [&] {
            return std::find_if(c.waiting.begin(), c.waiting.end(), [&](const Waiting& w) {
                return w.transaction == adu.transaction && w.unit == adu.unit;
            });
        };
        auto match = matching();
        if (match == c.waiting.end() && c.requests.order.holding()) {
            // The server answers what it was sent: the requests behind the hole were, and
            // the capture missed the bytes before them.
            giveUpHoles(c, true, out);
            match = matching();
        }
        Heard heard = of(c, d.time);
        heard.unit = adu.unit;
        heard.answer = std::move(adu.pdu);
        if (match != c.waiting.end()) {
            heard.time = match->time;
            heard.request = std::move(match->pdu);
            heard.latency = d.time - match->time;
            c.waiting.erase(match);
        }
        out.push_back(std::move(heard));
    }
    d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

void TcpSniffer::giveUpHoles(Connection& c, bool request, std::vector<Heard>& out) {
    TcpSniffer::Stream& d = request ? c.requests : c.answers;
    std::vector<std::uint8_t> fresh;
    if (const std::size_t missing = d.order.finish(fresh)) {
        d.bytes.clear();
        lost(c, request, missing, out);
    }
    d.bytes.insert(d.bytes.end(), fresh.begin(), fresh.end());
    frames(c, request, out);
}

void TcpSniffer::segment(Micros time, const Segment& s, std::vector<Heard>& out) {
    const bool request = s.to.port == port_;
    if (!request && s.from.port != port_) return;
    const Key key = request ? Key{s.from, s.to} : Key{s.to, s.from};
    Connection& c = connection(key, time, out);
    if (request && s.syn) {
        // The client opens the connection again: what waited on the old one is over.
        while (!c.waiting.empty()) unanswered(c, 0, out);
        c.requests.bytes.clear();
        c.answers.bytes.clear();
    }
    TcpSniffer::Stream& d = request ? c.requests : c.answers;
    d.time = time;
    const std::size_t before = d.bytes.size();
    std::vector<std::uint8_t> fresh;
    if (const std::size_t missing = d.order.add(s.sequence, s.syn, s.payload, fresh)) {
        // The frame the hole cut is lost with it.
        d.bytes.erase(d.bytes.begin(), d.bytes.begin() + static_cast<std::ptrdiff_t>(before));
        lost(c, request, missing, out);
    }
    d.bytes.insert(d.bytes.end(), fresh.begin(), fresh.end());
    frames(c, request, out);
}

void TcpSniffer::expire(Micros now, std::vector<Heard>& out) {
    for (auto& [key, c] : connections_)
        for (std::size_t i = 0; i < c.waiting.size();)
            if (now - c.waiting[i].time > timeout_)
                unanswered(c, i, out);
            else
                ++i;
}

void TcpSniffer::finish(std::vector<Heard>& out) {
    for (auto& [key, c] : connections_) {
        for (const bool request : {true, false}) {
            TcpSniffer::Stream& d = request ? c.requests : c.answers;
            giveUpHoles(c, request, out);
            junk(c, request, out);
            if (!d.bytes.empty()) {
                Heard heard = of(c, d.time);
                heard.problem = "a frame from the " + std::string(request ? "client" : "server") +
                                " is cut short: " + std::to_string(d.bytes.size()) +
                                " bytes at the end of the capture";
                out.push_back(std::move(heard));
                d.bytes.clear();
            }
        }
        while (!c.waiting.empty()) unanswered(c, 0, out);
    }
    connections_.clear();
}

}  // namespace plcmodbus::capture
