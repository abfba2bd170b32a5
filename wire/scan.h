// What answers on a line: whether a unit is there, who it is, which PLC areas it serves,
// and which entities of them answer, each found over a requester.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/address_kind.h"
#include "convert/modbus_address.h"
#include "wire/link.h"

namespace plcmodbus::wire {

struct UnitFound {
    int unit = 0;
    bool present = false;
    double rttMs = 0;  // the first request's round trip
    std::string vendor, product, revision;
    std::vector<AddressKind> areas;   // those whose first entity was read without exception
    std::string why;                  // why it is not there, when it is not
    std::string warning;              // what was wrong with its answers, though it is there
    Outcome outcome = Outcome::Good;  // of the first request
};

// Asks the requester's unit once (read device identification, basic); any answer of its
// own, an exception included, means a device is there, except exceptions 10 and 11 (a
// gateway with nothing behind it). Then its identity (43/14, else 17) and its areas.
UnitFound ProbeUnit(Requester& link);

struct EntityFound {
    ModbusEntity entity;
    std::uint16_t value;
};
// Every entity of the areas that answers, found with the largest reads first, each read
// refused with exception 2 asked again in halves. An area whose table is refused otherwise
// ends there. An area served as words and as bits is read as words only: both name the same
// PLC memory, and a list holds each byte once.
std::vector<EntityFound> FindEntities(Requester& link, const std::vector<AddressKind>& areas);

// A device's own registers, as its map numbers them: of each table the entities 1 to
// `upTo` that answer, found as FindEntities finds them; a table refused ends there.
std::vector<EntityFound> FindPlainEntities(Requester& link, unsigned upTo);

}  // namespace plcmodbus::wire
