#include "capture/tcp_reassembly.h"

#include <algorithm>

namespace plcmodbus::capture {

namespace {

// How far `sequence` lies after `from`, in the sequence space that wraps at 2^32.
std::int64_t Distance(std::uint32_t from, std::uint32_t sequence) {
    return static_cast<std::int32_t>(sequence - from);
}

}  // namespace

void TcpReassembly::take(std::uint32_t sequence, std::span<const std::uint8_t> bytes,
                         std::vector<std::uint8_t>& inOrder) {
    const std::int64_t ahead = Distance(next_, sequence);
    if (ahead > 0) return;
    const auto seen = static_cast<std::size_t>(-ahead);  // retransmitted: taken already
    if (seen >= bytes.size()) return;
    inOrder.insert(inOrder.end(), bytes.begin() + static_cast<std::ptrdiff_t>(seen), bytes.end());
    next_ += static_cast<std::uint32_t>(bytes.size() - seen);
}

void TcpReassembly::drain(std::vector<std::uint8_t>& inOrder) {
    for (bool took = true; took;) {
        took = false;
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (Distance(next_, it->sequence) > 0) continue;
            take(it->sequence, it->bytes, inOrder);
            heldBytes_ -= it->bytes.size();
            held_.erase(it);
            took = true;
            break;
        }
    }
}

std::size_t TcpReassembly::skipToHeld(std::vector<std::uint8_t>& inOrder) {
    if (held_.empty()) return 0;
    const auto nearest = std::min_element(held_.begin(), held_.end(), [&](auto& a, auto& b) {
        return Distance(next_, a.sequence) < Distance(next_, b.sequence);
    });
    const auto lost = static_cast<std::size_t>(Distance(next_, nearest->sequence));
    next_ = nearest->sequence;
    drain(inOrder);
    return lost;
}

std::size_t TcpReassembly::add(std::uint32_t sequence, bool syn,
                               std::span<const std::uint8_t> payload,
                               std::vector<std::uint8_t>& inOrder) {
    if (syn) {
        // A new connection on the same ports starts the stream again.
        started_ = true;
        next_ = sequence + 1;
        held_.clear();
        heldBytes_ = 0;
        sequence += 1;
    }
    if (payload.empty()) return 0;
    if (!started_) {  // the capture began after the handshake
        started_ = true;
        next_ = sequence;
    }
    if (Distance(next_, sequence) <= 0) {
        take(sequence, payload, inOrder);
        drain(inOrder);
        return 0;
    }
    held_.push_back({sequence, {payload.begin(), payload.end()}});
    heldBytes_ += payload.size();
    std::size_t lost = 0;
    while (heldBytes_ > kMostHeldBytes || held_.size() > kMostHeldSegments)
        lost += skipToHeld(inOrder);
    return lost;
}

std::size_t TcpReassembly::finish(std::vector<std::uint8_t>& inOrder) {
    std::size_t lost = 0;
    while (!held_.empty()) lost += skipToHeld(inOrder);
    return lost;
}

}  // namespace plcmodbus::capture
