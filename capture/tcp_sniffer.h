// Modbus TCP heard from captured segments: each connection's two streams put back in order
// and cut into MBAP frames, each answer paired with the request of its transaction id and
// unit. A request left without an answer for `timeout` of capture time is heard as such.
// Bounded: so many connections, so many requests waiting on each.
#pragma once

#include <map>
#include <tuple>
#include <vector>

#include "capture/heard.h"
#include "capture/packet.h"
#include "capture/tcp_reassembly.h"

namespace plcmodbus::capture {

class TcpSniffer {
public:
    static constexpr std::size_t kMostConnections = 4096;
    static constexpr std::size_t kMostWaiting = 256;  // requests per connection
    static constexpr std::size_t kMostJunk = 4096;    // skipped bytes reported together

    TcpSniffer(std::uint16_t serverPort, Micros timeout);

    // One captured segment; what it completes goes to `out`.
    void segment(Micros time, const Segment& segment, std::vector<Heard>& out);
    // Requests past their timeout at capture time `now`.
    void expire(Micros now, std::vector<Heard>& out);
    // The end of the capture: every hole given up, every waiting request unanswered.
    void finish(std::vector<Heard>& out);

private:
    struct Waiting {
        Micros time;
        std::uint16_t transaction;
        std::uint8_t unit;
        std::vector<std::uint8_t> pdu;
    };
    struct Stream {
        TcpReassembly order;
        std::vector<std::uint8_t> bytes;  // in order, not yet a whole frame
        Micros time{};                    // when its last bytes came
        std::size_t junk = 0;             // bytes skipped as no frame, not yet reported
        std::string junkProblem;          // what the first of them was
    };
    struct Connection {
        Endpoint client, server;
        Stream requests, answers;
        std::vector<Waiting> waiting;
        Micros lastSeen{};
    };
    using Key = std::pair<Endpoint, Endpoint>;  // client, server

    Connection& connection(const Key& key, Micros time, std::vector<Heard>& out);
    void frames(Connection& c, bool request, std::vector<Heard>& out);
    void giveUpHoles(Connection& c, bool request, std::vector<Heard>& out);
    void junk(Connection& c, bool request, std::vector<Heard>& out);
    void lost(Connection& c, bool request, std::size_t bytes, std::vector<Heard>& out);
    void unanswered(Connection& c, std::size_t index, std::vector<Heard>& out);
    Heard of(const Connection& c, Micros time) const;

    std::uint16_t port_;
    Micros timeout_;
    std::map<Key, Connection> connections_;
};

}  // namespace plcmodbus::capture
