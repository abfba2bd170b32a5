#include "capture/heard_values.h"

#include "protocol/request.h"

namespace plcmodbus::capture {

protocol::Answer CheckHeardAnswer(const Heard& heard) {
    // Framed as a line frames them, the unit first, without a check sum.
    std::vector<std::uint8_t> request{heard.unit}, answer{heard.unit};
    request.insert(request.end(), heard.request.begin(), heard.request.end());
    answer.insert(answer.end(), heard.answer->begin(), heard.answer->end());
    return protocol::CheckAnswer(request, answer, {1, 0, std::nullopt});
}

std::vector<HeardValue> ValuesHeard(std::span<const NamedTag> tags, const Heard& heard) {
    std::vector<HeardValue> values;
    if (heard.request.empty() || !heard.answer || !heard.problem.empty()) return values;
    const protocol::RequestCheck check = protocol::CheckRequest(heard.request);
    const protocol::RequestSummary& s = check.summary;
    if (check.verdict == protocol::Verdict::Drop || s.count == 0 || s.function == 22 ||
        s.function == 23)
        return values;
    const protocol::Answer a = CheckHeardAnswer(heard);
    if (!a.problem.empty() || a.exception != protocol::ExceptionCode::None) return values;
    const std::vector<std::uint16_t>& entities = s.write ? s.values : a.entities;
    if (entities.size() != s.count) return values;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const protocol::Tag& tag = tags[i].tag;
        const unsigned first = tag.address.entity.wire;
        if (tag.address.entity.table != s.table || first < s.wire ||
            first + tag.width() > s.wire + s.count)
            continue;
        const auto from = entities.begin() + (first - s.wire);
        values.push_back({i, {from, from + tag.width()}});
    }
    return values;
}

}  // namespace plcmodbus::capture
