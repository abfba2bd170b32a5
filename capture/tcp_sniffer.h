// Modbus heard from captured TCP segments: each connection's two streams put back in order
// and cut into frames (MBAP, or RTU over TCP; guessed per connection when not given). And
// Modbus/UDP: each datagram one MBAP frame, a client's datagrams to a server and back paired
// as a connection's are (shown as udp://HOST:PORT).
//
// Pairing: an answer belongs to the first waiting request of its connection with the same
// transaction id and unit (for RTU, unit and function), however late it comes. A request
// ends unanswered only when the capture shows it cannot be answered any more: an answer to
// a later request of the same unit took its place, the connection closed, or the capture
// ended; live, also when it waited `maxWait`. An answer after the timeout is marked late.
//
// Bounded: so many connections (the one heard from longest ago makes room), so many requests
// waiting on each, and so much memory for reassembly (the held bytes of the connections
// heard from longest ago are given up first). Each packet's cost is independent of the
// number of connections.
#pragma once

#include <deque>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "capture/heard.h"
#include "capture/packet.h"
#include "capture/tcp_reassembly.h"
#include "protocol/frames.h"

namespace plcmodbus::capture {

struct TcpSniffSettings {
    static constexpr std::size_t kDefaultMaxMemory = 64 * 1024 * 1024;

    std::uint16_t port = 502;
    Micros timeout = std::chrono::seconds(1);      // an answer after it is late
    std::optional<Micros> maxWait;                 // live: the longest a request waits
    std::optional<protocol::FrameFormat> framing;  // Mbap or Rtu; none: guessed
    std::size_t maxMemory = kDefaultMaxMemory;     // bytes held for reassembly
};

class TcpSniffer {
public:
    static constexpr std::size_t kMostConnections = 4096;
    static constexpr std::size_t kMostWaiting = 256;  // requests per connection
    static constexpr std::size_t kMostGivenUp = 64;   // per connection, for late answers
    static constexpr std::size_t kMostJunk = 4096;    // skipped bytes reported together

    explicit TcpSniffer(TcpSniffSettings settings);

    // One captured segment or datagram; what it completes goes to `out`.
    void segment(Micros time, const Segment& segment, std::vector<Heard>& out);
    // Live: requests that waited past maxWait at `now` are written as unanswered.
    void expire(Micros now, std::vector<Heard>& out);
    // The end of the capture: every hole given up, every waiting request unanswered.
    void finish(std::vector<Heard>& out);

    // The place of the oldest request still waiting; none when none waits.
    std::optional<std::uint64_t> oldestWaiting() const;
    // Writes the oldest waiting request as unanswered, as its wait ran out.
    void giveUpOldest(std::vector<Heard>& out);
    // What to tell the user once: a framing guessed, the memory bound reached.
    std::vector<std::string> takeNotes() { return std::exchange(notes_, {}); }
    std::size_t heldMemory() const { return memory_; }

private:
    struct Waiting {
        std::uint64_t order;
        Micros time;
        std::uint16_t transaction;
        std::uint8_t unit;
        std::vector<std::uint8_t> pdu;
    };
    struct Stream {
        TcpReassembly order;
        OrderedBytes pending;    // in order, not yet a whole frame
        Micros time{};           // when its last bytes came
        bool synced = true;      // false once framing is lost: a frame must be confirmed
        bool tentative = false;  // a frame waits at the start of pending for confirmation
        std::size_t junk = 0;    // bytes skipped as no frame, not yet reported
        std::string junkProblem;
        Micros junkTime{};
        bool fin = false;
    };
    struct Connection {
        std::uint64_t id = 0;
        Endpoint client, server;
        Stream requests, answers;
        std::deque<Waiting> waiting;
        std::deque<Waiting> givenUp;  // written as unanswered; a late answer still finds them
        std::optional<protocol::FrameFormat> framing;
        std::list<std::uint64_t>::iterator recency;
        std::optional<std::list<std::uint64_t>::iterator> holding;  // in holders_ when it holds
    };
    using Key = std::pair<Endpoint, Endpoint>;  // client, server
    struct Open {
        std::uint64_t connection;
        Micros time;
    };

    Connection* connection(const Key& key, bool create, std::vector<Heard>& out);
    void close(Connection& c, std::vector<Heard>& out);
    bool decideFraming(Connection& c, bool request);
    void frames(Connection& c, bool request, std::vector<Heard>& out);
    void datagram(Micros time, const Segment& s, std::vector<Heard>& out);
    void request(Connection& c, protocol::Adu& adu, Micros time, std::vector<Heard>& out);
    void answer(Connection& c, protocol::Adu& adu, Micros time, std::vector<Heard>& out);
    bool confirmTentativeRequest(Connection& c, const protocol::Adu& answer,
                                 std::vector<Heard>& out);
    bool pairs(const Connection& c, const Waiting& w, const protocol::Adu& answer) const;
    void giveUpHoles(Connection& c, bool request, const char* why, std::vector<Heard>& out);
    void addBytes(Connection& c, bool request, OrderedBytes&& fresh, std::size_t lost,
                  const char* why, std::vector<Heard>& out);
    void junk(Connection& c, bool request, std::vector<Heard>& out);
    void unanswered(Connection& c, std::size_t index, bool remember, std::vector<Heard>& out);
    void shed(std::vector<Heard>& out);
    std::size_t footprint(const Connection& c) const;
    void noteHolding(Connection& c);
    Heard of(const Connection& c, Micros time);

    TcpSniffSettings settings_;
    std::map<Key, std::uint64_t> ids_;
    std::unordered_map<std::uint64_t, Connection> connections_;
    std::list<std::uint64_t> recency_;    // connections, the one heard from longest ago first
    std::list<std::uint64_t> holders_;    // those that hold bytes behind a hole, likewise
    std::map<std::uint64_t, Open> open_;  // waiting requests by their place
    std::uint64_t nextId_ = 1, nextOrder_ = 0;
    std::size_t memory_ = 0;
    bool memoryNoted_ = false;
    protocol::FrameFormat lastGuess_ = protocol::FrameFormat::Mbap;
    std::vector<std::string> notes_;
};

}  // namespace plcmodbus::capture
