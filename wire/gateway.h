// A gateway: clients talk to it as to the simulated PLC, on every line serve listens on, and
// each request goes on to one device over its own link: side by side to a Modbus TCP
// device, one at a time and the clients in turn on any other line. A device that does not answer
// gets its client exception 11, one that cannot be reached exception 10; a request that is not well
// formed never reaches the device. What a master that left had asked and was not sent yet is
// dropped; every write is logged, with its master, even when the log is quiet.
#pragma once

#include <string>
#include <vector>

#include "convert/address_kind.h"
#include "wire/link.h"
#include "wire/mbap_pipe.h"
#include "wire/request_log.h"
#include "wire/server_settings.h"
#include "wire/stop_source.h"

namespace plcmodbus::wire {

// A variable of the tag list, by the entities it takes, for the log and for the rights of
// writes.
struct NamedEntities {
    ModbusTable table;
    unsigned wire, count;   // first entity (0-based) and how many
    std::string name;       // may be empty: then it has rights, and the log names it not
    bool readOnly = false;  // access=ro: a write that touches it gets exception 1
};

struct GatewaySettings {
    bool readOnly = false;             // writes get exception 1, and go no further
    std::vector<NamedEntities> names;  // a request's log line names those it touches
    // A write to an entity no variable of the list takes gets exception 1.
    bool onlyListed = false;
    // Unit 0 on a serial line is a broadcast that nothing answers: without this it gets
    // exception 10 and is not sent; with it a write goes out once and its echo is given.
    bool broadcast = false;
};

// Requests of one master waiting for the device; one more is answered with exception 6
// (server busy) at once, so that no master can make the gateway hold more.
inline constexpr std::size_t kMostQueuedPerMaster = 256;

// Serves until a stop (0), or 1 at once when it cannot listen. With a pipe (a Modbus TCP
// device), the requests of all clients go to the device at once over it; otherwise over
// `device`, one at a time, taking the clients in turn.
int ServeGateway(const ServerSettings& settings, const GatewaySettings& gateway, Link& device,
                 MbapPipe* pipe, RequestLog& log, const StopSource& stop);

}  // namespace plcmodbus::wire
