#include "protocol/exception.h"

namespace plcmodbus::protocol {

std::string ExceptionName(ExceptionCode code) {
    switch (code) {
        case ExceptionCode::None: break;
        case ExceptionCode::IllegalFunction: return "illegal function";
        case ExceptionCode::IllegalDataAddress: return "illegal data address";
        case ExceptionCode::IllegalDataValue: return "illegal data value";
        case ExceptionCode::ServerDeviceFailure: return "server device failure";
        case ExceptionCode::Acknowledge: return "acknowledge";
        case ExceptionCode::ServerDeviceBusy: return "server device busy";
        case ExceptionCode::MemoryParityError: return "memory parity error";
        case ExceptionCode::GatewayPathUnavailable: return "gateway path unavailable";
        case ExceptionCode::GatewayTargetFailed: return "gateway target device failed to respond";
    }
    return "unknown exception";
}

std::string ExceptionText(ExceptionCode code) {
    return "exception " + std::to_string(static_cast<int>(code)) + ": " + ExceptionName(code);
}

std::vector<std::uint8_t> ExceptionPdu(std::uint8_t function, ExceptionCode code) {
    return {static_cast<std::uint8_t>(function | 0x80), static_cast<std::uint8_t>(code)};
}

}  // namespace plcmodbus::protocol
