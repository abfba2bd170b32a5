#include "capture/tcp_reassembly.h"

#include <algorithm>

namespace plcmodbus::capture {

namespace {

using Micros = std::chrono::microseconds;

// How far `sequence` lies after `from`, in the sequence space that wraps at 2^32.
std::int64_t Distance(std::uint32_t from, std::uint32_t sequence) {
    return static_cast<std::int32_t>(sequence - from);
}

}  // namespace

void OrderedBytes::append(std::span<const std::uint8_t> more, Micros time) {
    if (more.empty()) return;
    marks.push_back({bytes.size(), time});
    bytes.insert(bytes.end(), more.begin(), more.end());
}

void TcpReassembly::compareWithTaken(std::uint32_t sequence, std::span<const std::uint8_t> bytes) {
    // recent_ ends at next_; compare the part of the copy that lies within it.
    const std::int64_t back = Distance(sequence, next_);  // bytes of the copy before next_
    const auto overlap = static_cast<std::size_t>(
        std::min<std::int64_t>({back, static_cast<std::int64_t>(bytes.size())}));
    const auto behind = static_cast<std::size_t>(back);
    if (behind > recent_.size()) return;  // taken too long ago to tell
    const std::size_t from = recent_.size() - behind;
    if (!std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(overlap),
                    recent_.begin() + static_cast<std::ptrdiff_t>(from)))
        ++differing_;
}

void TcpReassembly::take(std::uint32_t sequence, Micros time, std::span<const std::uint8_t> bytes,
                         OrderedBytes& inOrder) {
    const std::int64_t ahead = Distance(next_, sequence);
    if (ahead > 0) return;
    if (ahead < 0) compareWithTaken(sequence, bytes);
    const auto seen = static_cast<std::size_t>(-ahead);  // retransmitted: taken already
    if (seen >= bytes.size()) return;
    const auto fresh = bytes.subspan(seen);
    inOrder.append(fresh, time);
    next_ += static_cast<std::uint32_t>(fresh.size());
    recent_.insert(recent_.end(), fresh.begin(), fresh.end());
    if (recent_.size() > kComparedBytes)
        recent_.erase(recent_.begin(), recent_.end() - static_cast<std::ptrdiff_t>(kComparedBytes));
}

void TcpReassembly::drain(OrderedBytes& inOrder) {
    for (bool took = true; took;) {
        took = false;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (Distance(next_, it->sequence) > 0) continue;
            take(it->sequence, it->time, it->bytes, inOrder);
            heldBytes_ -= it->bytes.size();
            held_.erase(it);
            took = true;
            break;
        }
    }
}

std::size_t TcpReassembly::skipToHeld(OrderedBytes& inOrder) {
    if (held_.empty()) return 0;
    const auto nearest = std::min_element(held_.begin(), held_.end(), [&](auto& a, auto& b) {
        return Distance(next_, a.sequence) < Distance(next_, b.sequence);
    });
    const auto lost = static_cast<std::size_t>(Distance(next_, nearest->sequence));
    next_ = nearest->sequence;
    recent_.clear();  // what lies before the hole is no longer next to next_
    drain(inOrder);
    return lost;
}

std::size_t TcpReassembly::add(std::uint32_t sequence, bool syn, Micros time,
                               std::span<const std::uint8_t> payload, OrderedBytes& inOrder) {
    if (syn) {
        // A new connection on the same ports starts the stream again.
        started_ = true;
        next_ = sequence + 1;
        held_.clear();
        heldBytes_ = 0;
        recent_.clear();
        sequence += 1;
    }
    if (payload.empty()) return 0;
    if (!started_) {  // the capture began after the handshake
        started_ = true;
        next_ = sequence;
    }
    if (Distance(next_, sequence) <= 0) {
        take(sequence, time, payload, inOrder);
        drain(inOrder);
        return 0;
    }
    for (const Held& h : held_) {
        if (h.sequence != sequence) continue;
        // A second copy of a segment still waiting: the first stays.
        const std::size_t n = std::min(h.bytes.size(), payload.size());
        if (!std::equal(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n),
                        h.bytes.begin()))
            ++differing_;
        if (payload.size() <= h.bytes.size()) return 0;
    }
    held_.push_back({sequence, time, {payload.begin(), payload.end()}});
    heldBytes_ += payload.size();
    std::size_t lost = 0;
    while (heldBytes_ > kMostHeldBytes || held_.size() > kMostHeldSegments)
        lost += skipToHeld(inOrder);
    return lost;
}

std::size_t TcpReassembly::finish(OrderedBytes& inOrder) {
    std::size_t lost = 0;
    while (!held_.empty()) lost += skipToHeld(inOrder);
    return lost;
}

}  // namespace plcmodbus::capture
