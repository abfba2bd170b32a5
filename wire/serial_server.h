// The simulated PLC on a serial line: Modbus RTU, frames split where the line falls silent,
// or Modbus ASCII, frames from ':' to CR LF; it answers its own unit, and carries out
// broadcasts without an answer.
#pragma once

#include "wire/serve_loop.h"

namespace plcmodbus::wire {

// Serves until a stop; 1 at once, after a message on the log, when the line cannot be opened.
int ServeSerial(const ServerSettings& settings, Waiter& waiter);

}  // namespace plcmodbus::wire
