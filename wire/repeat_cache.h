// What a server over UDP remembers of the requests it took: a client that lost an answer
// sends its request again under the same transaction id, and the server must answer it
// again without carrying it out twice (a write done twice may be a pulse counted twice).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace plcmodbus::wire {

class RepeatCache {
public:
    using Clock = std::chrono::steady_clock;
    // Requests held at once, waiting or answered; an answer is held this long after it was
    // given. A client retries within its timeout, and one that starts again sends from
    // another port, so a short while is enough and keeps stale answers out.
    static constexpr std::size_t kMostHeld = 1024;
    static constexpr Clock::duration kHeldFor = std::chrono::seconds(5);

    enum class Seen {
        New,       // carry it out; it is held as waiting until answered()
        Waiting,   // the same request is being carried out: its answer will come once
        Answered,  // give `answer` again (empty: it had none, as a broadcast)
        Full,      // kMostHeld requests wait: refuse it as busy, it is not held
    };
    struct Lookup {
        Seen seen;
        std::vector<std::uint8_t> answer;
    };

    // `request` is the whole datagram, its transaction id in its first two bytes. The same
    // id with other bytes is a new request: the client has moved on.
    Lookup take(const std::string& peer, std::span<const std::uint8_t> request,
                Clock::time_point now);
    // The answer to a request take() found New (the whole datagram sent back).
    void answered(const std::string& peer, std::span<const std::uint8_t> request,
                  std::vector<std::uint8_t> answer, Clock::time_point now);

    std::size_t size() const { return entries_.size(); }

private:
    using Key = std::pair<std::string, std::uint16_t>;  // the peer and the transaction id
    struct Entry {
        std::vector<std::uint8_t> request;
        bool answered = false;
        std::vector<std::uint8_t> answer;
        Clock::time_point since;  // when it came, or when it was answered
    };
    void prune(Clock::time_point now);
    static Key KeyOf(const std::string& peer, std::span<const std::uint8_t> request);

    std::map<Key, Entry> entries_;
    // Answered entries by the time they were answered, oldest first; a record whose entry
    // has been answered again later, or replaced, is skipped.
    std::deque<std::pair<Clock::time_point, Key>> byAge_;
};

}  // namespace plcmodbus::wire
