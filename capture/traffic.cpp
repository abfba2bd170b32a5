#include "capture/traffic.h"

#include <algorithm>
#include <cmath>

#include "convert/canonical_address.h"
#include "protocol/pdu.h"

namespace plcmodbus::capture {

namespace {

constexpr double kBucketWidth = 1.01;

std::string TwoDigits(int function) {
    return (function < 10 ? "0" : "") + std::to_string(function);
}

// The table a master writes when it means the input table beside it.
std::optional<ModbusTable> InputTableBeside(ModbusTable written) {
    if (written == ModbusTable::Coils) return ModbusTable::DiscreteInputs;
    if (written == ModbusTable::HoldingRegisters) return ModbusTable::InputRegisters;
    return std::nullopt;
}

bool Overlaps(const protocol::Tag& tag, ModbusTable table, unsigned wire, unsigned count) {
    const unsigned first = tag.address.entity.wire;
    return tag.address.entity.table == table && first < wire + count && wire < first + tag.width();
}

bool Inside(const protocol::Tag& tag, unsigned wire, unsigned count) {
    const unsigned first = tag.address.entity.wire;
    return first >= wire && first + tag.width() <= wire + count;
}

std::string Named(const NamedTag& t) {
    return t.name.empty() ? t.listed : t.name + " (" + t.listed + ")";
}

std::string Entities(ModbusTable table, unsigned count) {
    std::string name(TableName(table));
    return std::to_string(count) + " " + name + (count == 1 ? "" : "s");
}

std::string Times(std::size_t n) { return n == 1 ? "once" : std::to_string(n) + " times"; }

}  // namespace

std::string MillisecondsText(Micros t) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(t.count()) / 1000.0);
    return text;
}

void LatencyHistogram::add(Micros latency) {
    const double us = std::max<double>(1.0, static_cast<double>(latency.count()));
    const auto bucket = static_cast<std::size_t>(std::ceil(std::log(us) / std::log(kBucketWidth)));
    ++buckets_[std::min(bucket, kBuckets - 1)];
    ++count_;
}

Micros LatencyHistogram::quantile(double share) const {
    if (count_ == 0) return Micros{0};
    const auto wanted = static_cast<std::size_t>(std::ceil(share * static_cast<double>(count_)));
    std::size_t seen = 0;
    for (std::size_t i = 0; i < kBuckets; ++i) {
        seen += buckets_[i];
        if (seen >= std::max<std::size_t>(wanted, 1))
            return Micros{static_cast<long long>(std::llround(std::pow(kBucketWidth, i)))};
    }
    return Micros{0};
}

Traffic::Traffic(std::vector<NamedTag> tags) : tags_(std::move(tags)), use_(tags_.size()) {}

std::string Traffic::valuesOf(const protocol::RequestSummary& s,
                              std::span<const std::uint16_t> values) {
    // In the order of their addresses, as the registers came.
    std::vector<std::pair<unsigned, std::string>> named;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const protocol::Tag& tag = tags_[i].tag;
        if (!Overlaps(tag, s.table, s.wire, s.count) || !Inside(tag, s.wire, s.count) ||
            values.size() != s.count)
            continue;
        const auto value = protocol::FormatValue(
            tag, values.subspan(tag.address.entity.wire - s.wire, tag.width()));
        if (!value) continue;
        use_[i].last = *value;
        named.emplace_back(
            tag.address.entity.wire,
            (tags_[i].name.empty() ? tags_[i].listed : tags_[i].name) + "=" + *value);
    }
    std::sort(named.begin(), named.end());
    std::string text;
    for (const auto& [wire, value] : named) text += (text.empty() ? "" : ", ") + value;
    if (!named.empty()) return text;
    for (const std::uint16_t v : values) text += (text.empty() ? "" : " ") + std::to_string(v);
    return text;
}

void Traffic::findings(const protocol::RequestSummary& s, Meaning& meaning) {
    if (tags_.empty() || s.count == 0) return;
    const char* verb = s.write ? "writes" : "reads";
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < tags_.size(); ++i)
        if (Overlaps(tags_[i].tag, s.table, s.wire, s.count)) touched.push_back(i);
    const std::string what = std::string(verb) + " " + std::string(TableName(s.table)) +
                             (s.count == 1 ? " " : "s ") + meaning.number + " (" + meaning.address +
                             ")";
    if (touched.empty()) {
        const auto input = s.write ? InputTableBeside(s.table) : std::nullopt;
        for (const NamedTag& t : tags_) {
            if (!input || !Overlaps(t.tag, *input, s.wire, s.count)) continue;
            meaning.findings.push_back("write-to-input: " + what +
                                       "; at these numbers the list has " + Named(t) +
                                       ", an input, which no master can write");
            return;
        }
        meaning.findings.push_back("no-tag: " + what + ", where the tag list has no variable");
    }
    for (const std::size_t i : touched) {
        const protocol::Tag& tag = tags_[i].tag;
        if (Inside(tag, s.wire, s.count)) continue;
        const unsigned first = std::max<unsigned>(tag.address.entity.wire, s.wire);
        const unsigned last =
            std::min<unsigned>(tag.address.entity.wire + tag.width(), s.wire + s.count);
        meaning.findings.push_back("cuts-tag: " + std::string(verb) + " " +
                                   std::to_string(last - first) + " of the " +
                                   Entities(s.table, tag.width()) + " of " + Named(tags_[i]));
    }
    if (touched.size() == 1) {
        const protocol::Tag& tag = tags_[touched[0]].tag;
        if (tag.address.entity.wire == s.wire && s.count > tag.width())
            meaning.findings.push_back("count-mismatch: " + what + " at " +
                                       Named(tags_[touched[0]]) + ", which takes " +
                                       Entities(s.table, tag.width()));
    }
}

Meaning Traffic::hear(const Heard& heard) {
    Meaning meaning;
    if (!heard.problem.empty()) {
        ++problems_;
        meaning.error = heard.problem;
        return meaning;
    }
    if (heard.request.empty()) {
        const int function = heard.answer && !heard.answer->empty() ? (*heard.answer)[0] & 0x7F : 0;
        meaning.function = TwoDigits(function);
        meaning.error = "an answer to no request heard";
        ++problems_;
        return meaning;
    }
    ++exchanges_;
    const protocol::RequestCheck check = protocol::CheckRequest(heard.request);
    const protocol::RequestSummary& s = check.summary;
    meaning.function = TwoDigits(heard.request[0]);
    if (s.count > 0) {
        meaning.number = std::to_string(s.wire + 1);
        if (s.count > 1) meaning.number += "-" + std::to_string(s.wire + s.count);
        const std::string range = protocol::PlcRange(s.table, s.wire, s.count);
        meaning.address = range.substr(1, range.size() - 2);
    }
    UnitStats& unit = units_[{heard.server, heard.unit}];
    ++unit.requests;
    findings(s, meaning);
    if (check.verdict != protocol::Verdict::Drop)
        for (std::size_t i = 0; i < tags_.size(); ++i)
            if (s.count > 0 && Overlaps(tags_[i].tag, s.table, s.wire, s.count))
                ++(s.write ? use_[i].writes : use_[i].reads);

    std::optional<protocol::ExceptionCode> exception;
    if (check.verdict == protocol::Verdict::Drop) {
        meaning.error = "a malformed request";
    } else if (!heard.answer) {
        ++unanswered_;
        meaning.error = heard.unit == 0 ? "broadcast" : "no answer";
        if (s.write && heard.unit == 0) meaning.value = valuesOf(s, s.values);
    } else {
        std::vector<std::uint8_t> request{heard.unit}, answer{heard.unit};
        request.insert(request.end(), heard.request.begin(), heard.request.end());
        answer.insert(answer.end(), heard.answer->begin(), heard.answer->end());
        const protocol::Answer a = protocol::CheckAnswer(request, answer, {1, 0, std::nullopt});
        ++unit.answers;
        if (heard.latency) unit.latency.add(*heard.latency);
        if (!a.problem.empty()) {
            meaning.error = a.problem;
        } else if (a.exception != protocol::ExceptionCode::None) {
            meaning.error = protocol::ExceptionText(a.exception);
            exception = a.exception;
        } else if (s.count > 0) {
            meaning.value = s.write ? valuesOf(s, s.values) : valuesOf(s, a.entities);
        }
    }
    // The same request refused again and again is a fault of the master's configuration.
    const std::string key = heard.server + " " + std::to_string(heard.unit) + " " +
                            meaning.function + " " + meaning.number;
    if (!exception) {
        exceptionsInARow_.erase(key);
    } else if (++exceptionsInARow_[key] == kRepeatedExceptions && !tags_.empty()) {
        meaning.findings.push_back("repeated-exception: " + meaning.error + ", " +
                                   std::to_string(kRepeatedExceptions) + " times in a row");
    }
    return meaning;
}

std::vector<std::string> Traffic::summary() const {
    std::vector<std::string> lines;
    lines.push_back(std::to_string(exchanges_) + " requests, " + std::to_string(unanswered_) +
                    " without an answer, " + std::to_string(problems_) +
                    " reports of bytes that made no exchange");
    for (const auto& [key, stats] : units_) {
        std::string line = "unit " + std::to_string(key.second) + " at " + key.first + ": " +
                           std::to_string(stats.answers) + " answers to " +
                           std::to_string(stats.requests) + " requests";
        if (stats.latency.count() > 0)
            line += ", latency median " + MillisecondsText(stats.latency.quantile(0.5)) +
                    " ms, 99th percentile " + MillisecondsText(stats.latency.quantile(0.99)) +
                    " ms";
        lines.push_back(line);
    }
    std::string untouched;
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const Use& u = use_[i];
        if (u.reads == 0 && u.writes == 0) {
            untouched += (untouched.empty() ? "" : ", ") + Named(tags_[i]);
            continue;
        }
        lines.push_back(Named(tags_[i]) + ": " +
                        (u.reads ? "read " + Times(u.reads) : "never read") + ", " +
                        (u.writes ? "written " + Times(u.writes) : "never written") +
                        (u.last.empty() ? "" : ", last " + u.last));
    }
    if (!untouched.empty()) lines.push_back("nobody touched: " + untouched);
    return lines;
}

}  // namespace plcmodbus::capture
