#include "wire/identification.h"

namespace plcmodbus::wire {

IdentificationRead ReadIdentification(Requester& link, protocol::IdentificationLevel level) {
    const auto code = static_cast<std::uint8_t>(level);
    IdentificationRead read;
    std::uint8_t first = 0;
    // A device that sends every object once needs at most one request per object.
    for (int request = 0; request < 256; ++request) {
        const Transaction t = link.transact(protocol::IdentificationPdu(link.unit(), code, first));
        read.answered = read.answered || t.answered();
        if (!t.error.empty()) {
            read.problem = t.error;
            return read;
        }
        const auto part = protocol::ParseIdentification(t.pdu, code);
        if (!part) {
            read.problem = part.error();
            return read;
        }
        read.objects.insert(read.objects.end(), part->objects.begin(), part->objects.end());
        if (!part->next) return read;
        if (*part->next <= first && request > 0) {
            read.problem = "the device's next object does not move on; stopped";
            return read;
        }
        first = *part->next;
    }
    return read;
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
