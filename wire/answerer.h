// What answers the requests a server frames: the simulated PLC, or a gateway that passes
// them on to a device.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plcmodbus::wire {

// An answer given later: its PDU; empty, none is sent.
using Reply = std::function<void(std::vector<std::uint8_t>)>;

class Answerer {
public:
    virtual ~Answerer() = default;
    // The answer's PDU (the function first) to `pdu` for `unit` from `peer`; empty for a
    // broadcast, which is carried out and never answered; nothing when the request is
    // malformed and the connection must go.
    virtual std::optional<std::vector<std::uint8_t>> answer(std::uint8_t unit,
                                                            std::span<const std::uint8_t> pdu,
                                                            bool broadcast,
                                                            const std::string& peer) = 0;
    // True when plain Modbus TCP may be answered straight onto the client's socket
    // (answerOnSocket), without the answer's PDU being taken back first.
    virtual bool answersOnSocket() const { return false; }
    // `request` (MBAP header first) answered onto the socket `fd`; false when the client
    // must go. Only where answersOnSocket().
    virtual bool answerOnSocket(int, std::span<const std::uint8_t>, const std::string&) {
        return false;
    }

    // An answerer that waits on something else (a gateway's device) takes each request with
    // a Reply, which it calls in its own turn of the server's loop once the answer is there;
    // meanwhile the server goes on with other clients. False at once when the request is
    // malformed and the connection must go.
    virtual bool answersLater() const { return false; }
    virtual bool answerLater(std::uint8_t, std::span<const std::uint8_t>, bool, const std::string&,
                             Reply) {
        return false;
    }
    // What its turn waits for: a descriptor to read (-1: none) or a moment.
    virtual int laterFd() const { return -1; }
    virtual std::chrono::steady_clock::time_point laterWake() const {
        return std::chrono::steady_clock::time_point::max();
    }
    virtual void laterTurn() {}
    // `peer` is gone: what it asked and is not carried out yet is dropped.
    virtual void forget(const std::string&) {}
};

}  // namespace plcmodbus::wire
