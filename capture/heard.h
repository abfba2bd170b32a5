// What a tap hears: one request with the answer that belongs to it, or bytes that make no
// Modbus frame. Times are microseconds since 1970, as the capture or the line gave them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plcmodbus::capture {

using Micros = std::chrono::microseconds;

struct Heard {
    Micros time{};  // the request's first packet; without one, the answer's or the bytes'
    std::string client, server;  // endpoints over TCP; on a serial line, the line
    std::uint8_t unit = 0;
    std::vector<std::uint8_t> request;                // its PDU; empty: none was heard
    std::optional<std::vector<std::uint8_t>> answer;  // its PDU; none: no answer came
    std::optional<Micros> latency;                    // from the request to its answer, never < 0
    bool late = false;                                // the answer came after the timeout
    bool afterGivingUp = false;  // ... after its request had been written as unanswered
    bool sentAgain = false;      // no answer came before the client sent it again (UDP)
    std::string problem;         // set: not a transaction, but bytes that are no frame or lost
    std::uint64_t order = 0;     // where it began among what the sniffer heard: its request's place
};

}  // namespace plcmodbus::capture
