// A serial line as a stream, for the framings and controls libmodbus's RTU client lacks
// (ASCII, an adapter that echoes, RTS driven by the program). libmodbus still opens the line
// and sets its speed, character format and RS-485 mode.
#pragma once

#include <memory>
#include <optional>

#include "convert/result.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"
#include "wire/stream.h"

struct _modbus;

namespace plcmodbus::wire {

using SerialControls = protocol::SerialControls;

// Puts a line libmodbus opened into the RS-485 mode when asked; a failure names the driver's
// refusal.
Result<void> ApplyRs485(_modbus* ctx, const protocol::SerialTarget& serial,
                        const SerialControls& controls);

// The line opened with its settings and controls.
Result<std::unique_ptr<Stream>> OpenSerialStream(const protocol::SerialTarget& serial,
                                                 const SerialControls& controls);

}  // namespace plcmodbus::wire
