// What answers the requests a server frames: the simulated PLC, or a gateway that passes
// them on to a device.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace plcmodbus::wire {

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
};

}  // namespace plcmodbus::wire
