// One direction of a TCP connection put back in order: segments that came out of order
// wait for the ones before them, retransmitted bytes are taken once (a copy that carries
// other bytes than the first is counted), and a hole the capture never fills is given up
// after a bounded wait, so that memory stays bounded. Each run of bytes keeps the capture
// time of the segment that carried it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace plcmodbus::capture {

// Bytes put in order, with the capture time of each segment's first byte among them.
struct OrderedBytes {
    struct Mark {
        std::size_t at;  // index into bytes
        std::chrono::microseconds time;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Mark> marks;
    void append(std::span<const std::uint8_t> more, std::chrono::microseconds time);
};

class TcpReassembly {
public:
    static constexpr std::size_t kMostHeldBytes = 256 * 1024;
    static constexpr std::size_t kMostHeldSegments = 64;
    // How far back a retransmission is compared with what was taken.
    static constexpr std::size_t kComparedBytes = 2048;

    // Appends the bytes now in order to `inOrder`; returns how many bytes before them the
    // capture lost (a hole given up), 0 when none.
    std::size_t add(std::uint32_t sequence, bool syn, std::chrono::microseconds time,
                    std::span<const std::uint8_t> payload, OrderedBytes& inOrder);
    // Whether bytes wait behind a hole, and how many.
    bool holding() const { return !held_.empty(); }
    bool started() const { return started_; }
    std::size_t heldBytes() const { return heldBytes_; }
    // At the end of the capture, or when the other side shows that the bytes of a hole
    // were sent and the capture missed them: gives up every hole and appends what waited behind it.
    std::size_t finish(OrderedBytes& inOrder);
    // How many retransmitted copies carried bytes other than the first copy's since the
    // last call; the first copy is kept.
    std::size_t takeDiffering() { return std::exchange(differing_, 0); }

private:
    struct Held {
        std::uint32_t sequence;
        std::chrono::microseconds time;
        std::vector<std::uint8_t> bytes;
    };
    // Takes what fits at next_, less what was taken before.
    void take(std::uint32_t sequence, std::chrono::microseconds time,
              std::span<const std::uint8_t> bytes, OrderedBytes& inOrder);
    void drain(OrderedBytes& inOrder);
    std::size_t skipToHeld(OrderedBytes& inOrder);
    void compareWithTaken(std::uint32_t sequence, std::span<const std::uint8_t> bytes);

    bool started_ = false;
    std::uint32_t next_ = 0;  // the sequence number of the next byte in order
    std::vector<Held> held_;
    std::size_t heldBytes_ = 0;
    std::vector<std::uint8_t> recent_;  // the last bytes taken, up to kComparedBytes
    std::size_t differing_ = 0;
};

}  // namespace plcmodbus::capture
