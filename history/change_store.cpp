#include "history/change_store.h"

#include <limits>

namespace plcmodbus::history {

namespace {

constexpr std::string_view kSchema = R"(
CREATE TABLE IF NOT EXISTS changes (
    id INTEGER PRIMARY KEY,  -- rowid: one more than the greatest there is
    time TEXT NOT NULL,
    topic TEXT NOT NULL,
    payload TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS counters (name TEXT PRIMARY KEY, value INTEGER NOT NULL);
INSERT OR IGNORE INTO counters VALUES ('dropped', 0);
)";

// How many changes there are up to and with an id, and their bytes.
constexpr std::string_view kSizesThrough =
    "SELECT count(*), coalesce(sum(length(CAST(topic AS BLOB)) + "
    "length(CAST(payload AS BLOB))), 0) FROM changes WHERE id <= ?";

}  // namespace

ChangeStore::ChangeStore(std::unique_ptr<SqliteFile> file, StoreLimits limits)
    : file_(std::move(file)), limits_(limits) {}

Result<std::unique_ptr<ChangeStore>> ChangeStore::Open(const std::string& path,
                                                       StoreLimits limits) {
    auto file = SqliteFile::Open(path, kSchema, false);
    if (!file) return Failure{file.error()};
    std::unique_ptr<ChangeStore> store(new ChangeStore(std::move(*file), limits));
    auto sizes = store->file_->prepare(kSizesThrough);
    if (!sizes || !sizes->bind(std::numeric_limits<std::int64_t>::max()).step())
        return Failure{"cannot read " + path};
    store->count_ = static_cast<std::size_t>(sizes->integer(0));
    store->bytes_ = static_cast<std::size_t>(sizes->integer(1));
    auto dropped = store->file_->prepare("SELECT value FROM counters WHERE name = 'dropped'");
    if (!dropped || !dropped->step()) return Failure{"cannot read " + path};
    store->dropped_ = static_cast<std::uint64_t>(dropped->integer(0));
    // A file made under a greater bound keeps to this one from the start.
    std::lock_guard lock(store->mutex_);
    if (const Result<void> room = store->makeRoom(); !room) return Failure{room.error()};
    if (store->inTransaction_) {
        if (const Result<void> done = store->file_->execute("COMMIT"); !done)
            return Failure{done.error()};
        store->inTransaction_ = false;
    }
    return store;
}

Result<void> ChangeStore::begin() {
    if (inTransaction_) return {};
    if (const Result<void> begun = file_->execute("BEGIN IMMEDIATE"); !begun) return begun;
    inTransaction_ = true;
    return {};
}

Result<void> ChangeStore::makeRoom() {
    if (count_ <= limits_.maxChanges && bytes_ <= limits_.maxBytes) return {};
    if (const Result<void> begun = begin(); !begun) return begun;
    // The oldest go, a block at a time, until the rest fits.
    auto oldest = file_->prepare(
        "SELECT id, length(CAST(topic AS BLOB)) + length(CAST(payload AS BLOB)) FROM changes "
        "ORDER BY id LIMIT 1024");
    if (!oldest) return Failure{oldest.error()};
    while (count_ > limits_.maxChanges || bytes_ > limits_.maxBytes) {
        oldest->bind();
        std::int64_t through = -1;
        std::size_t gone = 0, goneBytes = 0;
        for (;;) {
            const Result<bool> row = oldest->step();
            if (!row) return Failure{row.error()};
            if (!*row) break;
            if (count_ - gone <= limits_.maxChanges && bytes_ - goneBytes <= limits_.maxBytes)
                break;
            through = oldest->integer(0);
            ++gone;
            goneBytes += static_cast<std::size_t>(oldest->integer(1));
        }
        if (through < 0) break;
        auto erase = file_->prepare("DELETE FROM changes WHERE id <= ?");
        if (!erase) return Failure{erase.error()};
        if (const Result<void> done = erase->bind(through).run(); !done) return done;
        count_ -= gone;
        bytes_ -= goneBytes;
        dropped_ += gone;
    }
    auto counted = file_->prepare("UPDATE counters SET value = ? WHERE name = 'dropped'");
    if (!counted) return Failure{counted.error()};
    return counted->bind(static_cast<std::int64_t>(dropped_)).run();
}

Result<void> ChangeStore::add(const std::string& time, const std::string& topic,
                              const std::string& payload) {
    std::lock_guard lock(mutex_);
    if (const Result<void> begun = begin(); !begun) return begun;
    if (!insert_) {
        auto insert = file_->prepare("INSERT INTO changes (time, topic, payload) VALUES (?, ?, ?)");
        if (!insert) return Failure{insert.error()};
        insert_.emplace(std::move(*insert));
    }
    if (const Result<void> done = insert_->bind(time, topic, payload).run(); !done) return done;
    ++count_;
    bytes_ += topic.size() + payload.size();
    return makeRoom();
}

Result<void> ChangeStore::commit() {
    std::lock_guard lock(mutex_);
    if (!inTransaction_) return {};
    inTransaction_ = false;
    return file_->execute("COMMIT");
}

Result<std::vector<StoredChange>> ChangeStore::oldest(std::size_t count) {
    std::lock_guard lock(mutex_);
    auto select =
        file_->prepare("SELECT id, time, topic, payload FROM changes ORDER BY id LIMIT ?");
    if (!select) return Failure{select.error()};
    select->bind(static_cast<std::int64_t>(count));
    std::vector<StoredChange> changes;
    for (;;) {
        const Result<bool> row = select->step();
        if (!row) return Failure{row.error()};
        if (!*row) break;
        changes.push_back({select->integer(0), select->text(1), select->text(2), select->text(3)});
    }
    return changes;
}

Result<void> ChangeStore::remove(std::int64_t throughId) {
    std::lock_guard lock(mutex_);
    if (const Result<void> begun = begin(); !begun) return begun;
    auto sizes = file_->prepare(kSizesThrough);
    if (!sizes) return Failure{sizes.error()};
    if (const Result<bool> row = sizes->bind(throughId).step(); !row) return Failure{row.error()};
    const auto gone = static_cast<std::size_t>(sizes->integer(0));
    const auto goneBytes = static_cast<std::size_t>(sizes->integer(1));
    auto erase = file_->prepare("DELETE FROM changes WHERE id <= ?");
    if (!erase) return Failure{erase.error()};
    if (const Result<void> done = erase->bind(throughId).run(); !done) return done;
    count_ -= std::min(count_, gone);
    bytes_ -= std::min(bytes_, goneBytes);
    inTransaction_ = false;
    return file_->execute("COMMIT");
}

Result<std::int64_t> ChangeStore::counter(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto select = file_->prepare("SELECT value FROM counters WHERE name = ?");
    if (!select) return Failure{select.error()};
    const Result<bool> row = select->bind(name).step();
    if (!row) return Failure{row.error()};
    return *row ? select->integer(0) : std::int64_t{0};
}

Result<void> ChangeStore::setCounter(const std::string& name, std::int64_t value) {
    std::lock_guard lock(mutex_);
    auto upsert = file_->prepare("INSERT OR REPLACE INTO counters VALUES (?, ?)");
    if (!upsert) return Failure{upsert.error()};
    return upsert->bind(name, value).run();  // in a transaction of its own, or the open one
}

std::size_t ChangeStore::waiting() const {
    std::lock_guard lock(mutex_);
    return count_;
}

std::uint64_t ChangeStore::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

}  // namespace plcmodbus::history
