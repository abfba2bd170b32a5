// One direction of a TCP connection put back in order: segments that came out of order
// wait for the ones before them, retransmitted bytes are taken once, and a hole the
// capture never fills is given up after a bounded wait, so that memory stays bounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace plcmodbus::capture {

class TcpReassembly {
public:
    static constexpr std::size_t kMostHeldBytes = 256 * 1024;
    static constexpr std::size_t kMostHeldSegments = 64;

    // Appends the bytes now in order to `inOrder`; returns how many bytes before them the
    // capture lost (a hole given up), 0 when none.
    std::size_t add(std::uint32_t sequence, bool syn, std::span<const std::uint8_t> payload,
                    std::vector<std::uint8_t>& inOrder);
    // Whether bytes wait behind a hole.
    bool holding() const { return !held_.empty(); }
    // At the end of the capture, or when the other side shows that the bytes of a hole
    // were sent and the capture missed them: gives up every hole and appends what waited behind it.
    std::size_t finish(std::vector<std::uint8_t>& inOrder);

private:
    struct Held {
        std::uint32_t sequence;
        std::vector<std::uint8_t> bytes;
    };
    // Takes what fits at next_, less what was taken before.
    void take(std::uint32_t sequence, std::span<const std::uint8_t> bytes,
              std::vector<std::uint8_t>& inOrder);
    void drain(std::vector<std::uint8_t>& inOrder);
    std::size_t skipToHeld(std::vector<std::uint8_t>& inOrder);

    bool started_ = false;
    std::uint32_t next_ = 0;  // the sequence number of the next byte in order
    std::vector<Held> held_;
    std::size_t heldBytes_ = 0;
};

}  // namespace plcmodbus::capture
