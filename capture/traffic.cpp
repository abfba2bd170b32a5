#include "capture/traffic.h"

#include <algorithm>
#include <cmath>

#include "capture/heard_values.h"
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

Traffic::Traffic(std::vector<NamedTag> tags) : tags_(std::move(tags)), use_(tags_.size()) {
    for (std::size_t i = 0; i < tags_.size(); ++i) {
        const protocol::Tag& tag = tags_[i].tag;
        TableIndex& table = index_[static_cast<std::size_t>(tag.address.entity.table)];
        table.starts.push_back({tag.address.entity.wire, i});
        table.widest = std::max(table.widest, tag.width());
    }
    for (TableIndex& table : index_) std::sort(table.starts.begin(), table.starts.end());
}

const std::vector<std::size_t>& Traffic::touching(ModbusTable table, unsigned wire,
                                                  unsigned count) {
    touched_.clear();
    const TableIndex& index = index_[static_cast<std::size_t>(table)];
    if (count == 0 || index.starts.empty()) return touched_;
    // Only a tag that starts less than its widest's width before the range can reach into it.
    const unsigned from = wire >= index.widest ? wire - index.widest + 1 : 0;
    for (auto it = std::lower_bound(index.starts.begin(), index.starts.end(), Start{from, 0});
         it != index.starts.end() && it->wire < wire + count; ++it)
        if (Overlaps(tags_[it->tag].tag, table, wire, count)) touched_.push_back(it->tag);
    std::sort(touched_.begin(), touched_.end());
    return touched_;
}

std::string Traffic::valuesOf(const protocol::RequestSummary& s,
                              std::span<const std::uint16_t> values) {
    std::string text;
    if (values.size() == s.count) {
        // In the order of their addresses, as the registers came.
        std::vector<std::pair<unsigned, std::size_t>> inside;
        for (const std::size_t i : touching(s.table, s.wire, s.count))
            if (Inside(tags_[i].tag, s.wire, s.count))
                inside.emplace_back(tags_[i].tag.address.entity.wire, i);
        std::sort(inside.begin(), inside.end());
        for (const auto& [wire, i] : inside) {
            const protocol::Tag& tag = tags_[i].tag;
            const auto entities = values.subspan(wire - s.wire, tag.width());
            const auto value = protocol::FormatValue(tag, entities);
            if (!value) continue;
            use_[i].last.assign(entities.begin(), entities.end());
            if (!text.empty()) text += ", ";
            text += tags_[i].name.empty() ? tags_[i].listed : tags_[i].name;
            text += '=';
            text += *value;
        }
    }
    if (!text.empty()) return text;
    for (const std::uint16_t v : values) {
        if (!text.empty()) text += ' ';
        text += std::to_string(v);
    }
    return text;
}

void Traffic::findings(const protocol::RequestSummary& s, Meaning& meaning) {
    if (tags_.empty() || s.count == 0) return;
    const char* verb = s.write ? "writes" : "reads";
    const std::vector<std::size_t> touched = touching(s.table, s.wire, s.count);
    const std::string what = std::string(verb) + " " + std::string(TableName(s.table)) +
                             (s.count == 1 ? " " : "s ") + meaning.number + " (" + meaning.address +
                             ")";
    if (touched.empty()) {
        const auto input = s.write ? InputTableBeside(s.table) : std::nullopt;
        if (const auto* inputs = input ? &touching(*input, s.wire, s.count) : nullptr;
            inputs && !inputs->empty()) {
            meaning.findings.push_back(
                "write-to-input: " + what + "; at these numbers the list has " +
                Named(tags_[inputs->front()]) + ", an input, which no master can write");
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

std::string Traffic::rangeOf(ModbusTable table, unsigned wire, unsigned count,
                             std::string& address) const {
    std::string number = std::to_string(wire + 1);
    if (count > 1) number += "-" + std::to_string(wire + count);
    const std::string range = protocol::PlcRange(table, wire, count);
    address = range.substr(1, range.size() - 2);
    return number;
}

// Mask write (22): its register, its AND and OR masks, and the tag it touches.
void Traffic::maskWrite(const Heard& heard, const protocol::RequestSummary& s, Meaning& meaning) {
    const auto& pdu = heard.request;
    if (pdu.size() != 7) return;
    char masks[48];
    std::snprintf(masks, sizeof masks, "AND 0x%04X, OR 0x%04X", pdu[3] << 8 | pdu[4],
                  pdu[5] << 8 | pdu[6]);
    std::string tag;
    if (const auto& touched = touching(s.table, s.wire, 1); !touched.empty()) {
        const NamedTag& last = tags_[touched.back()];
        tag = (last.name.empty() ? last.listed : last.name) + ": ";
    }
    meaning.value = tag + masks;
}

// Read/write multiple (23): both ranges, the values written and, when answered, those read.
bool Traffic::readWrite(const Heard& heard, Meaning& meaning) {
    const auto& pdu = heard.request;
    if (pdu.size() < 10) return false;
    const auto get = [&](std::size_t at) {
        return static_cast<unsigned>(pdu[at] << 8 | pdu[at + 1]);
    };
    protocol::RequestSummary read{23, false, ModbusTable::HoldingRegisters, get(1), get(3), {}};
    protocol::RequestSummary write{23, true, ModbusTable::HoldingRegisters, get(5), get(7), {}};
    const bool wellFormed = read.count > 0 && write.count > 0 && pdu[9] == 2 * write.count &&
                            pdu.size() == 10u + pdu[9];
    for (std::size_t at = 10; at + 1 < pdu.size() && write.values.size() < write.count; at += 2)
        write.values.push_back(static_cast<std::uint16_t>(get(at)));
    std::string readAddress, writeAddress;
    const std::string readNumber =
        read.count ? rangeOf(read.table, read.wire, read.count, readAddress) : "-";
    const std::string writeNumber =
        write.count ? rangeOf(write.table, write.wire, write.count, writeAddress) : "-";
    meaning.number = "read " + readNumber + ", write " + writeNumber;
    meaning.address = "read " + (readAddress.empty() ? "-" : readAddress) + ", write " +
                      (writeAddress.empty() ? "-" : writeAddress);
    std::string readValues;
    if (wellFormed && heard.answer && heard.answer->size() >= 2 && (*heard.answer)[0] == 23 &&
        (*heard.answer)[1] == 2 * read.count && heard.answer->size() == 2u + (*heard.answer)[1]) {
        std::vector<std::uint16_t> values;
        for (std::size_t at = 2; at + 1 < heard.answer->size(); at += 2)
            values.push_back(
                static_cast<std::uint16_t>((*heard.answer)[at] << 8 | (*heard.answer)[at + 1]));
        readValues = valuesOf(read, values);
    }
    meaning.value = (readValues.empty() ? "" : "read " + readValues + "; ") + "wrote " +
                    (write.values.size() == write.count ? valuesOf(write, write.values) : "?");
    if (wellFormed) {
        // Findings for the read range as well as the written one.
        Meaning forRead;
        forRead.number = readNumber;
        forRead.address = readAddress;
        findings(read, forRead);
        meaning.findings = std::move(forRead.findings);
    }
    return wellFormed;
}

Meaning Traffic::hear(const Heard& heard) {
    Meaning meaning;
    if (!heard.problem.empty()) {
        ++problems_;
        meaning.error = heard.problem;
        return meaning;
    }
    if (heard.request.empty()) {
        ++orphans_;
        const auto& answer = heard.answer;
        const int function = answer && !answer->empty() ? (*answer)[0] & 0x7F : 0;
        meaning.function = TwoDigits(function);
        meaning.error = "an answer to no request heard";
        if (answer && answer->size() >= 2 && ((*answer)[0] & 0x80))
            meaning.error +=
                ": " + protocol::ExceptionText(static_cast<protocol::ExceptionCode>((*answer)[1]));
        return meaning;
    }
    ++requests_;
    const protocol::RequestCheck check = protocol::CheckRequest(heard.request);
    const protocol::RequestSummary& s = check.summary;
    meaning.function = TwoDigits(heard.request[0]);
    bool malformed = check.verdict == protocol::Verdict::Drop;
    if (s.function == 23) {
        malformed = !readWrite(heard, meaning);
    } else {
        if (s.count > 0) meaning.number = rangeOf(s.table, s.wire, s.count, meaning.address);
        findings(s, meaning);
    }
    if (s.function == 22) maskWrite(heard, s, meaning);
    UnitStats& unit = units_[{heard.server, heard.unit}];
    ++unit.requests;
    if (!malformed)
        for (const std::size_t i : touching(s.table, s.wire, s.count))
            ++(s.write ? use_[i].writes : use_[i].reads);

    std::optional<protocol::ExceptionCode> exception;
    std::string error;
    if (!heard.answer) {
        ++(heard.unit == 0 ? broadcasts_ : unanswered_);
        error = heard.unit == 0   ? "broadcast"
                : heard.sentAgain ? "no answer; sent again"
                                  : "no answer";
        if (!malformed && s.write && heard.unit == 0 && s.function != 22 && s.function != 23)
            meaning.value = valuesOf(s, s.values);
    } else {
        // An answer is checked against what its request asks; a request whose length
        // disagrees with its function asks nothing: only an exception is read from it.
        protocol::Answer a;
        if (check.verdict != protocol::Verdict::Drop)
            a = CheckHeardAnswer(heard);
        else if (heard.answer->size() >= 2 && ((*heard.answer)[0] & 0x80))
            a.exception = static_cast<protocol::ExceptionCode>((*heard.answer)[1]);
        ++answered_;
        ++unit.answers;
        if (heard.late) ++late_;
        if (heard.latency) unit.latency.add(*heard.latency);
        if (!a.problem.empty()) {
            error = a.problem;
        } else if (a.exception != protocol::ExceptionCode::None) {
            error = protocol::ExceptionText(a.exception);
            exception = a.exception;
        } else if (!malformed && s.count > 0 && s.function != 22 && s.function != 23) {
            meaning.value = s.write ? valuesOf(s, s.values) : valuesOf(s, a.entities);
        }
        if (malformed && error.empty()) error = "answered";
    }
    if (malformed) {
        ++malformed_;
        // What the device made of it still shows.
        error = "a malformed request" + (heard.answer ? "; the device: " + error : "");
    }
    if (heard.late)
        error = std::string(heard.afterGivingUp
                                ? "a late answer, after its request was written as unanswered"
                                : "a late answer") +
                (error.empty() ? "" : "; " + error);
    meaning.error = std::move(error);
    // The same request refused again and again is a fault of the master's configuration.
    const std::string key = heard.server + " " + std::to_string(heard.unit) + " " +
                            meaning.function + " " + meaning.number;
    if (!exception) {
        exceptionsInARow_.erase(key);
    } else if (++exceptionsInARow_[key] == kRepeatedExceptions && !tags_.empty()) {
        meaning.findings.push_back("repeated-exception: " + protocol::ExceptionText(*exception) +
                                   ", " + std::to_string(kRepeatedExceptions) + " times in a row");
    }
    return meaning;
}

std::vector<std::string> Traffic::summary() const {
    std::vector<std::string> lines;
    // Every request is answered, unanswered or a broadcast; malformed and late say more of some.
    lines.push_back(std::to_string(requests_) + " requests: " + std::to_string(answered_) +
                    " answered (" + std::to_string(late_) + " late), " +
                    std::to_string(unanswered_) + " without an answer, " +
                    std::to_string(broadcasts_) + " broadcasts, " + std::to_string(malformed_) +
                    " malformed; " + std::to_string(orphans_) + " answers to no request heard; " +
                    std::to_string(problems_) + " reports of bytes that made no exchange");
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
        lines.push_back(
            Named(tags_[i]) + ": " + (u.reads ? "read " + Times(u.reads) : "never read") + ", " +
            (u.writes ? "written " + Times(u.writes) : "never written") +
            (u.last.empty()
                 ? ""
                 : ", last " + protocol::FormatValue(tags_[i].tag, u.last).value_or("?")));
    }
    if (!untouched.empty()) lines.push_back("nobody touched: " + untouched);
    return lines;
}

}  // namespace plcmodbus::capture
