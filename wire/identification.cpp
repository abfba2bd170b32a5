#include "wire/identification.h"

#include <array>

namespace plcmodbus::wire {

IdentificationRead ReadIdentification(Requester& link, protocol::IdentificationLevel level) {
    const auto code = static_cast<std::uint8_t>(level);
    IdentificationRead read;
    std::uint8_t first = 0;
    std::array<bool, 256> seen{};
    std::size_t repeated = 0;
    std::optional<std::uint8_t> firstRepeated;
    const auto stop = [&](std::string why) {
        if (repeated)
            why = "the device sent object " + std::to_string(*firstRepeated) + " again (" +
                  std::to_string(repeated) + " repeated object" + (repeated == 1 ? "" : "s") +
                  "); the first value of each is kept" + (why.empty() ? "" : "; " + why);
        read.problem = std::move(why);
        read.repeated = repeated;
        return read;
    };
    // A device that sends every object once needs at most one request per object.
    for (int request = 0; request < 256; ++request) {
        const Transaction t = link.transact(protocol::IdentificationPdu(link.unit(), code, first));
        read.answered = read.answered || t.answered();
        if (!t.error.empty()) return stop(t.error);
        const auto part = protocol::ParseIdentification(t.pdu, code);
        if (!part) return stop(part.error());
        for (const protocol::DeviceObject& object : part->objects) {
            if (!seen[object.id]) {
                seen[object.id] = true;
                read.objects.push_back(object);
            } else if (repeated++ == 0) {
                firstRepeated = object.id;
            }
        }
        if (!part->next) return stop("");
        // "More follows" from an object that came already, or from before: it never ends.
        if ((*part->next <= first && request > 0) || seen[*part->next])
            return stop("the device's next object does not move on; stopped");
        first = *part->next;
    }
    return stop("");
}

ServerIdRead ReadServerId(Requester& link) {
    const Transaction t = link.transact(protocol::ReportServerIdPdu(link.unit()));
    ServerIdRead read;
    read.answered = t.answered();
    if (!t.error.empty()) {
        read.problem = t.error;
        return read;
    }
    auto id = protocol::ParseReportServerId(t.pdu);
    if (!id) {
        read.problem = id.error();
        return read;
    }
    read.id = std::move(*id);
    return read;
}

}  // namespace plcmodbus::wire
