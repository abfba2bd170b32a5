// The simulated PLC's answer to one request, whatever framing carried it: the protocol's
// Serve carries out the reads and writes the PLC has data for, the identity answers 43/14
// and 17, everything else gets its exception; every request makes a line in the log.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "protocol/request.h"
#include "wire/answerer.h"
#include "wire/plc_memory.h"
#include "wire/request_log.h"
#include "wire/server_settings.h"

namespace plcmodbus::wire {

class Responder : public Answerer {
public:
    Responder(PlcMemory& memory, const ServerSettings& settings, RequestLog& log);
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The answer's PDU (the function first) to `pdu` for `unit` from `peer`; empty for a
    // broadcast, which is carried out and never answered; nothing when the request is
    // malformed and the connection must go.
    std::optional<std::vector<std::uint8_t>> answer(std::uint8_t unit,
                                                    std::span<const std::uint8_t> pdu,
                                                    bool broadcast,
                                                    const std::string& peer) override;
    bool answersOnSocket() const override { return true; }

    // Plain Modbus TCP: `request` (MBAP header first) answered straight onto the client's
    // socket `fd`; false when the client must go.
    bool answerOnSocket(int fd, std::span<const std::uint8_t> request,
                        const std::string& peer) override;

private:
    struct Decision {
        protocol::RequestCheck check;
        std::optional<protocol::IdentityAnswer> own;  // the identity's answer
    };
    Decision decide(std::uint8_t unit, std::span<const std::uint8_t> pdu, bool broadcast) const;
    void logRequest(const std::string& peer, std::uint8_t unit, std::span<const std::uint8_t> pdu,
                    const Decision& decision, bool broadcast) const;
    // The answer's PDU to a request that `decision` lets through, or nothing when the
    // connection must go.
    std::optional<std::vector<std::uint8_t>> respond(std::span<const std::uint8_t> pdu,
                                                     const Decision& decision);

    PlcMemory& memory_;
    const ServerSettings& settings_;
    RequestLog& log_;
};

}  // namespace plcmodbus::wire
