#include "wire/server.h"

#include "wire/responder.h"
#include "wire/serial_server.h"
#include "wire/serve_loop.h"
#include "wire/tcp_server.h"

namespace plcmodbus::wire {

int Serve(const ServerSettings& settings, PlcMemory& memory, RequestLog& log, int controlFd,
          const StopSource& stop) {
    ControlLines control(controlFd);
    Waiter waiter{stop, control, log, settings, memory};
    if (settings.rtu) return ServeSerial(settings, waiter);
    Responder responder(memory, settings, log);
    return ServeNetwork(settings, waiter, responder);
}

}  // namespace plcmodbus::wire
