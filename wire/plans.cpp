#include "wire/plans.h"

#include "protocol/pdu.h"

namespace plcmodbus::wire {

std::vector<TagResult> ReadTags(Requester& link, std::span<const protocol::Tag> tags,
                                std::span<const protocol::ReadRequest> plan) {
    std::vector<TagResult> results(tags.size());
    std::vector<protocol::ReadRequest> pending(plan.begin(), plan.end());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        const protocol::ReadRequest request = pending[i];
        const Transaction t = link.transact(protocol::ReadPdu(link.unit(), request));
        if (t.stopped()) break;
        const auto at = std::chrono::system_clock::now();
        if (!t.answered() && !link.answeredAny()) {
            for (TagResult& result : results) {
                if (!result.value && result.error.empty()) {
                    result.error = t.error;
                    result.outcome = t.outcome;
                    result.at = at;
                }
            }
            break;
        }
        if (t.exception == protocol::ExceptionCode::IllegalDataAddress && request.tags.size() > 1) {
            const auto parts = protocol::Unmerged(request, tags);
            pending.insert(pending.end(), parts.begin(), parts.end());
            continue;
        }
        for (const std::size_t index : request.tags) {
            results[index].outcome = t.outcome;
            results[index].at = at;
            if (!t.error.empty()) {
                results[index].error = t.error;
                continue;
            }
            const auto entities = protocol::EntitiesOf(tags[index], request, t.entities);
            if (auto value = protocol::DecodeValue(tags[index], entities)) {
                results[index].value = std::move(value);
                results[index].entities.assign(entities.begin(), entities.end());
            } else {
                results[index].error = "bad answer: of the wrong length";
                results[index].outcome = Outcome::Malformed;
            }
        }
    }
    return results;
}

std::vector<TagResult> WriteItems(Requester& link, std::span<const protocol::WriteRequest> plan,
                                  std::size_t itemCount) {
    std::vector<TagResult> results(itemCount);
    for (auto request = plan.begin(); request != plan.end(); ++request) {
        const Transaction t = link.transact(protocol::WritePdu(link.unit(), *request));
        if (t.stopped()) {
            // This write and those after it may not have reached the device.
            for (auto left = request; left != plan.end(); ++left)
                for (const std::size_t item : left->items) results[item].error = t.error;
            break;
        }
        if (!t.answered() && !link.answeredAny()) {
            for (TagResult& result : results) {
                if (result.error.empty()) {
                    result.error = t.error;
                    result.outcome = t.outcome;
                }
            }
            break;
        }
        for (const std::size_t item : request->items) {
            // A 32-bit value written as two single writes fails when either fails.
            if (!t.error.empty() && results[item].error.empty()) {
                results[item].error = t.error;
                results[item].outcome = t.outcome;
            } else if (t.error.empty() && results[item].error.empty()) {
                results[item].outcome = Outcome::Good;
            }
        }
    }
    return results;
}

}  // namespace plcmodbus::wire
