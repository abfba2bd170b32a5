#include "history/recording.h"

#include <cstdio>

namespace plcmodbus::history {

namespace {

constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS changes (
    id INTEGER PRIMARY KEY,
    time TEXT NOT NULL,
    micros INTEGER NOT NULL,
    device TEXT NOT NULL,
    tag TEXT NOT NULL,
    address TEXT NOT NULL,
    type TEXT NOT NULL,
    value TEXT,
    raw TEXT NOT NULL,
    registers TEXT NOT NULL,
    quality TEXT NOT NULL
);
)";

}  // namespace

RecordedChange Recorded(std::string time, std::int64_t micros, std::string device, std::string name,
                        std::string address, std::string type, const protocol::Tag& tag,
                        std::span<const std::uint16_t> entities, std::string quality) {
    RecordedChange c{std::move(time),
                     micros,
                     std::move(device),
                     std::move(name),
                     std::move(address),
                     std::move(type),
                     std::nullopt,
                     "",
                     "",
                     std::move(quality)};
    if (entities.empty()) return c;
    c.value = protocol::FormatValue(tag, entities);
    protocol::Tag raw = tag;
    raw.engineering = {};
    c.raw = protocol::FormatValue(raw, entities).value_or("");
    char word[8];
    for (const std::uint16_t e : entities) {
        std::snprintf(word, sizeof word, "0x%04X", e);
        c.registers += (c.registers.empty() ? "" : " ") + std::string(word);
    }
    return c;
}

std::string RecordedType(const protocol::Tag& tag) {
    std::string type = TypeName(tag.type);
    if (tag.type.isWide() && tag.order != ByteOrder::ABCD)
        type += ":" + std::string(ByteOrderName(tag.order));
    return type;
}

Result<std::unique_ptr<RecordingWriter>> RecordingWriter::Open(const std::string& path) {
    auto file = SqliteFile::Open(path, kSchema, false);
    if (!file) return Failure{file.error()};
    return std::unique_ptr<RecordingWriter>(new RecordingWriter(std::move(*file)));
}

Result<void> RecordingWriter::add(const RecordedChange& c) {
    std::lock_guard lock(mutex_);
    if (!inTransaction_) {
        if (const Result<void> begun = file_->execute("BEGIN IMMEDIATE"); !begun) return begun;
        inTransaction_ = true;
    }
    if (!insert_) {
        auto insert = file_->prepare(
            "INSERT INTO changes (time, micros, device, tag, address, type, value, raw, "
            "registers, quality) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        if (!insert) return Failure{insert.error()};
        insert_.emplace(std::move(*insert));
    }
    // Bound, not copied: every text lives until the insert has run.
    const std::string value = c.value.value_or("");
    insert_->bind(c.time, c.micros, c.device, c.tag, c.address, c.type, value, c.raw, c.registers,
                  c.quality);
    if (!c.value) insert_->bindNull(7);
    return insert_->run();
}

Result<void> RecordingWriter::commit() {
    std::lock_guard lock(mutex_);
    if (!inTransaction_) return {};
    inTransaction_ = false;
    return file_->execute("COMMIT");
}

Result<std::unique_ptr<RecordingReader>> RecordingReader::Open(const std::string& path) {
    auto file = SqliteFile::Open(path, "", true);
    if (!file) return Failure{file.error()};
    auto select = (*file)->prepare(
        "SELECT id, time, micros, device, tag, address, type, value, raw, registers, quality "
        "FROM changes WHERE id > ? ORDER BY id LIMIT ?");
    if (!select) return Failure{path + " is no recording: " + select.error()};
    return std::unique_ptr<RecordingReader>(
        new RecordingReader(std::move(*file), std::move(*select)));
}

Result<std::vector<RecordedChange>> RecordingReader::tags() {
    auto select = file_->prepare(
        "SELECT device, tag, address, type, min(id) AS first FROM changes "
        "GROUP BY device, tag, address, type ORDER BY first");
    if (!select) return Failure{file_->path() + ": " + select.error()};
    std::vector<RecordedChange> tags;
    for (;;) {
        const Result<bool> row = select->step();
        if (!row) return Failure{file_->path() + ": " + row.error()};
        if (!*row) return tags;
        RecordedChange t;
        t.device = select->text(0);
        t.tag = select->text(1);
        t.address = select->text(2);
        t.type = select->text(3);
        tags.push_back(std::move(t));
    }
}

Result<std::vector<RecordedChange>> RecordingReader::next(std::size_t count) {
    select_.bind(after_, static_cast<std::int64_t>(count));
    std::vector<RecordedChange> changes;
    for (;;) {
        const Result<bool> row = select_.step();
        if (!row) return Failure{file_->path() + ": " + row.error()};
        if (!*row) break;
        after_ = select_.integer(0);
        RecordedChange c{select_.text(1), select_.integer(2), select_.text(3), select_.text(4),
                         select_.text(5), select_.text(6),    std::nullopt,    select_.text(8),
                         select_.text(9), select_.text(10)};
        if (!select_.null(7)) c.value = select_.text(7);
        changes.push_back(std::move(c));
    }
    return changes;
}

}  // namespace plcmodbus::history
