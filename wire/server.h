// The simulated PLC: its memory and a server over it, on TCP (Modbus TCP, RTU or ASCII
// over TCP, Modbus/TCP Security) or on a serial line (RTU or ASCII), that answers only where
// the PLC has data and tells, in PLC addresses, what each client asked for.
#pragma once

#include "wire/control_lines.h"
#include "wire/plc_memory.h"
#include "wire/request_log.h"
#include "wire/server_settings.h"
#include "wire/stop_source.h"

namespace plcmodbus::wire {

// Serves until a stop signal, then returns 0; or returns 1 at once, after a message on
// `log`, when it cannot listen. Lines on controlFd (standard input; -1 for none) set the
// memory while it runs. Logs "listening on HOST:PORT" when ready, then a line per request
// unless quiet. Over TCP a client that leaves a request half sent for 2 s is closed, and
// when every slot is taken the client idle longest makes room for a new one (one that
// never sent a whole request before any that did).
int Serve(const ServerSettings& settings, PlcMemory& memory, RequestLog& log, int controlFd,
          const StopSource& stop);

}  // namespace plcmodbus::wire
