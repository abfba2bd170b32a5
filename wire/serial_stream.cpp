#include "wire/serial_stream.h"

#include <modbus.h>

#include <cerrno>
#include <string>

namespace plcmodbus::wire {

Result<void> ApplyRs485(modbus_t* ctx, const protocol::SerialTarget& serial,
                        const SerialControls& controls) {
    if (!controls.rs485) return {};
    if (modbus_rtu_set_serial_mode(ctx, MODBUS_RTU_RS485) == -1)
        return Failure{serial.device + " has no RS-485 mode in its driver (" +
                       std::string(modbus_strerror(errno)) + "); --rts drives RTS instead"};
    return {};
}

}  // namespace plcmodbus::wire
