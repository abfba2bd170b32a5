// The changes a bridge could not deliver, kept in order on disk until they are: an SQLite
// file (WAL, synchronous=FULL) that anyone can open with sqlite3 to see what waits. Bounded
// by a count and by bytes; when either is passed the oldest go, and are counted. A change is
// stored when commit() has returned: it then survives a SIGKILL and a power cut.
// Thread-safe: the devices' threads add, the forwarding thread takes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "convert/result.h"
#include "history/sqlite_file.h"

namespace plcmodbus::history {

struct StoreLimits {
    static constexpr std::size_t kDefaultChanges = 100'000;
    static constexpr std::size_t kDefaultBytes = 64 * 1024 * 1024;
    std::size_t maxChanges = kDefaultChanges;
    std::size_t maxBytes = kDefaultBytes;  // of the changes' topics and payloads
};

struct StoredChange {
    std::int64_t id;  // its place: later changes have greater ids
    std::string time;
    std::string topic;
    std::string payload;
};

class ChangeStore {
public:
    static Result<std::unique_ptr<ChangeStore>> Open(const std::string& path, StoreLimits limits);

    // Kept with the next commit; the oldest make room when the bound is passed.
    Result<void> add(const std::string& time, const std::string& topic, const std::string& payload);
    // Everything added so far is on disk.
    Result<void> commit();
    // The oldest stored changes, at most `count`, in order.
    Result<std::vector<StoredChange>> oldest(std::size_t count);
    // Delivered: every change up to and with `id` goes.
    Result<void> remove(std::int64_t throughId);

    // A number kept in the file beside the changes (Sparkplug's bdSeq): 0 until set.
    Result<std::int64_t> counter(const std::string& name);
    Result<void> setCounter(const std::string& name, std::int64_t value);

    std::size_t waiting() const;
    // Changes dropped to keep within the bound, ever (kept in the file).
    std::uint64_t dropped() const;
    const StoreLimits& limits() const { return limits_; }

private:
    ChangeStore(std::unique_ptr<SqliteFile> file, StoreLimits limits);
    Result<void> begin();
    Result<void> makeRoom();

    mutable std::mutex mutex_;
    std::unique_ptr<SqliteFile> file_;
    std::optional<Statement> insert_;  // prepared once: it runs for every change
    StoreLimits limits_;
    bool inTransaction_ = false;
    std::size_t count_ = 0, bytes_ = 0;
    std::uint64_t dropped_ = 0;
};

}  // namespace plcmodbus::history
