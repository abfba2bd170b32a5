#include "capture/tcp_sniffer.h"

#include <algorithm>

namespace plcmodbus::capture {

namespace {

using protocol::Direction;
using protocol::FrameFormat;
using protocol::FrameState;

// The most bytes one frame over TCP takes: an MBAP header and the longest PDU.
constexpr std::size_t kLongestFrame = protocol::kMbapHeaderLength + protocol::kLongestPdu;

// Where, from `from` on, an MBAP header could start again after bytes that are none: its
// protocol id is 0, its length one a frame has, and a function code follows.
std::size_t NextPlausibleHeader(std::span<const std::uint8_t> bytes, std::size_t from) {
    for (std::size_t at = from; at + protocol::kMbapHeaderLength + 1 <= bytes.size(); ++at) {
        const unsigned length = bytes[at + 4] << 8 | bytes[at + 5];
        if (bytes[at + 2] == 0 && bytes[at + 3] == 0 && length >= 2 &&
            length <= 1 + protocol::kLongestPdu && bytes[at + 7] != 0)
            return at;
    }
    return bytes.size() < protocol::kMbapHeaderLength ? 0
                                                      : bytes.size() - protocol::kMbapHeaderLength;
}

// Where a frame of `format` could start again from `from` on.
std::size_t NextCandidate(FrameFormat format, Direction direction,
                          std::span<const std::uint8_t> bytes, std::size_t from) {
    if (format == FrameFormat::Mbap) return NextPlausibleHeader(bytes, from);
    for (std::size_t at = from; at < bytes.size(); ++at)
        if (protocol::DecodeFrame(format, direction, bytes.subspan(at)).state != FrameState::Broken)
            return at;
    return bytes.size();
}

// The capture time of the segment that carried byte `index`.
Micros TimeAt(const OrderedBytes& b, std::size_t index, Micros otherwise) {
    const auto after = std::upper_bound(b.marks.begin(), b.marks.end(), index,
                                        [](std::size_t i, const auto& m) { return i < m.at; });
    return after == b.marks.begin() ? otherwise : std::prev(after)->time;
}

// Drops the first `n` bytes; the marks keep pointing at the bytes they named.
void Consume(OrderedBytes& b, std::size_t n) {
    if (n == 0) return;
    const auto after = std::upper_bound(b.marks.begin(), b.marks.end(), n,
                                        [](std::size_t i, const auto& m) { return i < m.at; });
    auto keep = after == b.marks.begin() ? after : std::prev(after);
    b.marks.erase(b.marks.begin(), keep);
    for (auto& m : b.marks) m.at = m.at < n ? 0 : m.at - n;
    b.bytes.erase(b.bytes.begin(), b.bytes.begin() + static_cast<std::ptrdiff_t>(n));
    if (b.bytes.empty()) b.marks.clear();
    // What a hole or a burst let through at once is not kept reserved for every connection.
    if (b.bytes.capacity() > 2 * kLongestFrame && b.bytes.size() < b.bytes.capacity() / 4) {
        b.bytes.shrink_to_fit();
        b.marks.shrink_to_fit();
    }
}

void Append(OrderedBytes& to, OrderedBytes&& more) {
    for (auto& m : more.marks) to.marks.push_back({m.at + to.bytes.size(), m.time});
    to.bytes.insert(to.bytes.end(), more.bytes.begin(), more.bytes.end());
}

const char* Side(bool request) { return request ? "client" : "server"; }

}  // namespace

TcpSniffer::TcpSniffer(TcpSniffSettings settings) : settings_(settings) {}

Heard TcpSniffer::of(const Connection& c, Micros time) {
    Heard heard;
    heard.time = time;
    heard.client = c.client.text();
    heard.server = c.server.text();
    heard.order = nextOrder_++;
    return heard;
}

std::size_t TcpSniffer::footprint(const Connection& c) const {
    return c.requests.order.heldBytes() + c.requests.pending.bytes.capacity() +
           c.answers.order.heldBytes() + c.answers.pending.bytes.capacity();
}

void TcpSniffer::noteHolding(Connection& c) {
    const bool holds = c.requests.order.holding() || c.answers.order.holding();
    if (holds && c.holding) {
        holders_.splice(holders_.end(), holders_, *c.holding);
    } else if (holds) {
        c.holding = holders_.insert(holders_.end(), c.id);
    } else if (c.holding) {
        holders_.erase(*c.holding);
        c.holding.reset();
    }
}

std::optional<std::uint64_t> TcpSniffer::oldestWaiting() const {
    if (open_.empty()) return std::nullopt;
    return open_.begin()->first;
}

void TcpSniffer::unanswered(Connection& c, std::size_t index, bool remember,
                            std::vector<Heard>& out) {
    Waiting w = std::move(c.waiting[index]);
    c.waiting.erase(c.waiting.begin() + static_cast<std::ptrdiff_t>(index));
    open_.erase(w.order);
    Heard heard = of(c, w.time);
    heard.order = w.order;
    heard.unit = w.unit;
    heard.request = w.pdu;
    out.push_back(std::move(heard));
    if (!remember) return;
    c.givenUp.push_back(std::move(w));
    if (c.givenUp.size() > kMostGivenUp) c.givenUp.pop_front();
}

void TcpSniffer::giveUpOldest(std::vector<Heard>& out) {
    if (open_.empty()) return;
    const auto [order, open] = *open_.begin();
    Connection& c = connections_.at(open.connection);
    for (std::size_t i = 0; i < c.waiting.size(); ++i)
        if (c.waiting[i].order == order) return unanswered(c, i, true, out);
}

void TcpSniffer::expire(Micros now, std::vector<Heard>& out) {
    if (!settings_.maxWait) return;
    while (!open_.empty() && now - open_.begin()->second.time > *settings_.maxWait)
        giveUpOldest(out);
}

TcpSniffer::Connection* TcpSniffer::connection(const Key& key, bool create,
                                               std::vector<Heard>& out) {
    if (const auto it = ids_.find(key); it != ids_.end()) {
        Connection& c = connections_.at(it->second);
        recency_.splice(recency_.end(), recency_, c.recency);
        return &c;
    }
    if (!create) return nullptr;
    // The one heard from longest ago makes room: its waiting requests end here.
    if (connections_.size() >= kMostConnections) close(connections_.at(recency_.front()), out);
    const std::uint64_t id = nextId_++;
    ids_[key] = id;
    Connection& c = connections_[id];
    c.id = id;
    c.client = key.first;
    c.server = key.second;
    c.framing = settings_.framing;
    c.recency = recency_.insert(recency_.end(), id);
    return &c;
}

void TcpSniffer::junk(Connection& c, bool request, std::vector<Heard>& out) {
    Stream& d = request ? c.requests : c.answers;
    if (d.junk == 0) return;
    Heard heard = of(c, d.junkTime);
    heard.problem = std::to_string(d.junk) + " bytes not Modbus, from the " + Side(request) + ": " +
                    d.junkProblem;
    out.push_back(std::move(heard));
    d.junk = 0;
}

bool TcpSniffer::decideFraming(Connection& c, bool request) {
    const auto& bytes = (request ? c.requests : c.answers).pending.bytes;
    const Direction direction = request ? Direction::Request : Direction::Answer;
    // A CRC that holds is the stronger proof: an MBAP frame is almost never a valid RTU one.
    const auto rtu = protocol::DecodeFrame(FrameFormat::Rtu, direction, bytes);
    const auto mbap = protocol::DecodeFrame(FrameFormat::Mbap, direction, bytes);
    if (rtu.state == FrameState::Complete) {
        c.framing = FrameFormat::Rtu;
    } else if (mbap.state == FrameState::Complete) {
        c.framing = FrameFormat::Mbap;
    } else if ((rtu.state == FrameState::Incomplete || mbap.state == FrameState::Incomplete) &&
               bytes.size() < 2 * kLongestFrame) {
        return false;  // too few bytes to tell
    } else {
        c.framing = FrameFormat::Mbap;
    }
    if (*c.framing != lastGuess_) {
        lastGuess_ = *c.framing;
        notes_.push_back(
            c.client.text() + " to " + c.server.text() + " carries " +
            (lastGuess_ == FrameFormat::Rtu ? "RTU frames over TCP" : "Modbus TCP (MBAP) frames") +
            ", as its first frame shows; --framing mbap or rtu chooses");
    }
    return true;
}

bool TcpSniffer::pairs(const Connection& c, const Waiting& w, const protocol::Adu& a) const {
    if (w.unit != a.unit || a.pdu.empty() || w.pdu.empty()) return false;
    if (c.framing == FrameFormat::Mbap) return w.transaction == a.transaction;
    return (a.pdu[0] & 0x7F) == w.pdu[0];
}

void TcpSniffer::request(Connection& c, protocol::Adu& adu, Micros time, std::vector<Heard>& out) {
    if (c.waiting.size() >= kMostWaiting) unanswered(c, 0, true, out);
    const std::uint64_t order = nextOrder_++;
    open_[order] = {c.id, time};
    c.waiting.push_back({order, time, adu.transaction, adu.unit, std::move(adu.pdu)});
}

bool TcpSniffer::confirmTentativeRequest(Connection& c, const protocol::Adu& answer,
                                         std::vector<Heard>& out) {
    Stream& r = c.requests;
    if (!r.tentative || !c.framing) return false;
    const auto f = protocol::DecodeFrame(*c.framing, Direction::Request, r.pending.bytes);
    if (f.state != FrameState::Complete) return false;
    if (!pairs(c, {0, {}, f.adu.transaction, f.adu.unit, f.adu.pdu}, answer)) return false;
    r.synced = true;  // the server's answer confirms the request
    frames(c, true, out);
    return true;
}

void TcpSniffer::answer(Connection& c, protocol::Adu& adu, Micros time, std::vector<Heard>& out) {
    const auto match = [&]() -> std::optional<std::size_t> {
        // Of the requests with its transaction, the first of its function; else the first.
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < c.waiting.size(); ++i) {
            if (!pairs(c, c.waiting[i], adu)) continue;
            if ((adu.pdu[0] & 0x7F) == c.waiting[i].pdu[0]) return i;
            if (!first) first = i;
        }
        return first;
    };
    auto found = match();
    if (!found && c.requests.order.holding()) {
        // The server answers what it was sent: the requests behind the hole were, and the
        // capture missed the bytes before them.
        giveUpHoles(c, true, nullptr, out);
        found = match();
    }
    if (!found && confirmTentativeRequest(c, adu, out)) found = match();
    Heard heard = of(c, time);
    heard.unit = adu.unit;
    std::optional<Waiting> asked;
    if (found) {
        // The requests this answer overtook can be answered no more: for RTU, every earlier
        // one of its unit; for MBAP, the earlier ones of its transaction.
        std::size_t index = *found;
        const Waiting& chosen = c.waiting[index];
        const std::uint16_t transaction = chosen.transaction;
        for (std::size_t i = 0; i < index;) {
            const Waiting& w = c.waiting[i];
            if (w.unit == adu.unit &&
                (c.framing != FrameFormat::Mbap || w.transaction == transaction)) {
                unanswered(c, i, false, out);
                --index;
            } else {
                ++i;
            }
        }
        asked = std::move(c.waiting[index]);
        c.waiting.erase(c.waiting.begin() + static_cast<std::ptrdiff_t>(index));
        open_.erase(asked->order);
        heard.order = asked->order;
    } else {
        const auto late = std::find_if(c.givenUp.begin(), c.givenUp.end(),
                                       [&](const Waiting& w) { return pairs(c, w, adu); });
        if (late != c.givenUp.end()) {
            asked = std::move(*late);
            c.givenUp.erase(late);
            heard.afterGivingUp = true;
        }
    }
    if (asked) {
        heard.time = asked->time;
        heard.request = std::move(asked->pdu);
        heard.latency = std::max(Micros{0}, time - asked->time);
        heard.late = *heard.latency > settings_.timeout || heard.afterGivingUp;
    }
    heard.answer = std::move(adu.pdu);
    out.push_back(std::move(heard));
}

void TcpSniffer::frames(Connection& c, bool request, std::vector<Heard>& out) {
    Stream& d = request ? c.requests : c.answers;
    if (d.pending.bytes.empty()) return;
    if (!c.framing && !decideFraming(c, request)) return;
    const FrameFormat format = *c.framing;
    const Direction direction = request ? Direction::Request : Direction::Answer;
    const std::span<const std::uint8_t> bytes = d.pending.bytes;
    d.tentative = false;
    std::size_t at = 0;
    const auto skip = [&](const std::string& problem) {
        if (d.junk == 0) {
            d.junkProblem = problem;
            d.junkTime = TimeAt(d.pending, at, d.time);
        }
        const std::size_t next = std::max(NextCandidate(format, direction, bytes, at + 1), at + 1);
        d.junk += next - at;
        at = next;
        d.synced = false;
        if (d.junk >= kMostJunk) junk(c, request, out);
    };
    while (at < bytes.size()) {
        protocol::DecodedFrame f = protocol::DecodeFrame(format, direction, bytes.subspan(at));
        if (f.state == FrameState::Incomplete) break;
        if (f.state == FrameState::Broken) {
            skip(f.problem);
            continue;
        }
        if (!d.synced) {
            // After bytes that were no frame, a header may be chance: it counts once the
            // frame after it, or the other side's answer to it, confirms it.
            const std::size_t after = at + f.length;
            bool confirmed = false;
            if (after < bytes.size()) {
                const auto next = protocol::DecodeFrame(format, direction, bytes.subspan(after));
                if (next.state == FrameState::Incomplete) break;  // wait for the rest
                confirmed = next.state == FrameState::Complete;
            } else {
                confirmed =
                    !request && std::any_of(c.waiting.begin(), c.waiting.end(),
                                            [&](const Waiting& w) { return pairs(c, w, f.adu); });
                if (!confirmed) {
                    d.tentative = true;
                    break;
                }
            }
            if (!confirmed) {
                skip("no frame follows the header found after them");
                continue;
            }
            d.synced = true;
        }
        junk(c, request, out);
        const Micros first = TimeAt(d.pending, at, d.time);
        const Micros last = TimeAt(d.pending, at + f.length - 1, d.time);
        at += f.length;
        if (request)
            this->request(c, f.adu, first, out);
        else
            answer(c, f.adu, last, out);
    }
    Consume(d.pending, at);
}

void TcpSniffer::addBytes(Connection& c, bool request, OrderedBytes&& fresh, std::size_t lost,
                          const char* why, std::vector<Heard>& out) {
    Stream& d = request ? c.requests : c.answers;
    if (lost) {
        // The frame the hole cut is lost with it; the bytes after the hole start a segment.
        junk(c, request, out);
        Heard heard = of(c, d.time);
        heard.problem = std::to_string(lost) + " bytes from the " + Side(request) +
                        " are missing from the capture" + (why ? why : "");
        out.push_back(std::move(heard));
        d.pending = {};
        d.synced = true;
        d.tentative = false;
    }
    Append(d.pending, std::move(fresh));
    if (const std::size_t differing = d.order.takeDiffering()) {
        Heard heard = of(c, d.time);
        heard.problem = std::to_string(differing) + " retransmitted segment" +
                        (differing == 1 ? "" : "s") + " from the " + Side(request) +
                        " carried bytes other than the first copy, which was kept";
        out.push_back(std::move(heard));
    }
    frames(c, request, out);
}

void TcpSniffer::giveUpHoles(Connection& c, bool request, const char* why,
                             std::vector<Heard>& out) {
    Stream& d = request ? c.requests : c.answers;
    OrderedBytes fresh;
    const std::size_t lost = d.order.finish(fresh);
    addBytes(c, request, std::move(fresh), lost, why, out);
}

void TcpSniffer::close(Connection& c, std::vector<Heard>& out) {
    const std::size_t before = footprint(c);
    for (const bool request : {true, false}) {
        Stream& d = request ? c.requests : c.answers;
        giveUpHoles(c, request, nullptr, out);
        if (!d.pending.bytes.empty() && (!d.synced || d.tentative)) {
            // Unconfirmed after bytes that were no frame: not Modbus either.
            if (d.junk == 0) {
                d.junkProblem = "no frame follows the header found after them";
                d.junkTime = TimeAt(d.pending, 0, d.time);
            }
            d.junk += d.pending.bytes.size();
            d.pending = {};
        }
        junk(c, request, out);
        if (!d.pending.bytes.empty()) {
            Heard heard = of(c, d.time);
            heard.problem = "a frame from the " + std::string(Side(request)) +
                            " is cut short: " + std::to_string(d.pending.bytes.size()) +
                            " bytes at the end of its stream";
            out.push_back(std::move(heard));
            d.pending = {};
        }
    }
    while (!c.waiting.empty()) unanswered(c, 0, false, out);
    memory_ -= before;
    ids_.erase({c.client, c.server});
    recency_.erase(c.recency);
    if (c.holding) holders_.erase(*c.holding);
    connections_.erase(c.id);
}

void TcpSniffer::shed(std::vector<Heard>& out) {
    if (!memoryNoted_) {
        memoryNoted_ = true;
        notes_.push_back("the reassembly reached its bound of " +
                         std::to_string(settings_.maxMemory) +
                         " bytes (--max-memory): the held bytes of the connections heard from "
                         "longest ago are given up");
    }
    while (!holders_.empty() && memory_ > settings_.maxMemory) {
        Connection& o = connections_.at(holders_.front());
        const std::size_t before = footprint(o);
        giveUpHoles(o, true, " (given up to keep within --max-memory)", out);
        giveUpHoles(o, false, " (given up to keep within --max-memory)", out);
        memory_ = memory_ - before + footprint(o);
        noteHolding(o);
    }
}

void TcpSniffer::datagram(Micros time, const Segment& s, std::vector<Heard>& out) {
    const bool request = s.to.port == settings_.port;
    // Named apart from TCP: the same addresses and ports may carry both.
    const auto udp = [](const Endpoint& e) { return Endpoint{"udp://" + e.address, e.port}; };
    const Key key = request ? Key{udp(s.from), udp(s.to)} : Key{udp(s.to), udp(s.from)};
    Connection* c = connection(key, true, out);
    c->framing = FrameFormat::Mbap;
    (request ? c->requests : c->answers).time = time;
    protocol::DecodedFrame f = protocol::DecodeFrame(
        FrameFormat::Mbap, request ? Direction::Request : Direction::Answer, s.payload);
    if (f.state == FrameState::Complete && f.length == s.payload.size()) {
        if (!request) return answer(*c, f.adu, time, out);
        // A client that had no answer sends its request again under its transaction id:
        // the answer that comes is the repeat's, and the first copy had none.
        const auto repeated = std::find_if(c->waiting.begin(), c->waiting.end(), [&](auto& w) {
            return w.transaction == f.adu.transaction && w.unit == f.adu.unit && w.pdu == f.adu.pdu;
        });
        if (repeated != c->waiting.end()) {
            unanswered(*c, static_cast<std::size_t>(repeated - c->waiting.begin()), false, out);
            out.back().sentAgain = true;
        }
        return this->request(*c, f.adu, time, out);
    }
    // A datagram is whole or lost: one that is no single frame is not Modbus, all of it.
    Heard heard = of(*c, time);
    heard.problem = std::to_string(s.payload.size()) + " bytes not Modbus, from the " +
                    Side(request) + ": " +
                    (f.state == FrameState::Broken ? f.problem
                     : f.state == FrameState::Incomplete
                         ? std::string("a datagram that ends inside its frame")
                         : "a datagram with " + std::to_string(s.payload.size() - f.length) +
                               " bytes after its frame");
    out.push_back(std::move(heard));
}

void TcpSniffer::segment(Micros time, const Segment& s, std::vector<Heard>& out) {
    const bool request = s.to.port == settings_.port;
    if (!request && s.from.port != settings_.port) return;
    if (s.udp) return datagram(time, s, out);
    const Key key = request ? Key{s.from, s.to} : Key{s.to, s.from};
    const bool opens = s.syn || !s.payload.empty();
    Connection* c = connection(key, opens, out);
    if (!c) return;
    if (request && s.syn && c->requests.order.started()) {
        // The client opens the connection again: the old one is over.
        close(*c, out);
        c = connection(key, true, out);
    }
    Stream& d = request ? c->requests : c->answers;
    d.time = time;
    const std::size_t before = footprint(*c);
    OrderedBytes fresh;
    const std::size_t lost = d.order.add(s.sequence, s.syn, time, s.payload, fresh);
    addBytes(*c, request, std::move(fresh), lost, nullptr, out);
    memory_ = memory_ - before + footprint(*c);
    noteHolding(*c);
    if (s.fin) d.fin = true;
    // Nothing more can be answered once the server stops sending, or either side resets.
    if (s.rst || (!request && s.fin) || (c->requests.fin && c->answers.fin)) return close(*c, out);
    if (memory_ > settings_.maxMemory) shed(out);
}

void TcpSniffer::finish(std::vector<Heard>& out) {
    while (!recency_.empty()) close(connections_.at(recency_.front()), out);
}

}  // namespace plcmodbus::capture
