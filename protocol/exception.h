// The exception codes of the Modbus application protocol, by name and in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plcmodbus::protocol {

// The exception codes of the Modbus application protocol.
// A device may send any other code too; None is no exception.
enum class ExceptionCode : std::uint8_t {
    None = 0,
    IllegalFunction = 1,
    IllegalDataAddress = 2,
    IllegalDataValue = 3,
    ServerDeviceFailure = 4,
    Acknowledge = 5,
    ServerDeviceBusy = 6,
    MemoryParityError = 8,
    GatewayPathUnavailable = 10,
    GatewayTargetFailed = 11,  // what a gateway answers for a unit that is not there
};

// The standard name of an exception code ("illegal data address" for 2).
std::string ExceptionName(ExceptionCode code);
// "exception 2: illegal data address", as a row or a log line says it.
std::string ExceptionText(ExceptionCode code);

// The exception answer's PDU to `function`: the function with its top bit set, the code.
std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, ExceptionCode code);

}  // namespace plcmodbus::protocol
