// A serial line as a stream: opened at its speed and character format, raw, in the
// driver's RS-485 mode when asked, with RTS driven by the program around each frame when
// asked (TIOCMBIS/TIOCMBIC, which leave DTR as it is: some adapters take their power from it).
#pragma once

#include <memory>
#include <optional>

#include "convert/result.h"
#include "protocol/line_settings.h"
#include "protocol/target.h"
#include "wire/stream.h"

namespace plcmodbus::wire {

using SerialControls = protocol::SerialControls;

// The line opened with its settings and controls; a failure names the system's or the
// driver's refusal (a driver without an RS-485 mode, say).
Result<std::unique_ptr<Stream>> OpenSerialStream(const protocol::SerialTarget& serial,
                                                 const SerialControls& controls);

}  // namespace plcmodbus::wire
