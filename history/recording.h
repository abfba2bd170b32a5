// A recording of a plant: every change a poll found, with its time, device, tag, address,
// type, engineering value, raw registers and quality, in an SQLite file anyone can read
// with sqlite3. Written by watch --record and the bridge's record, played back by serve
// --replay. The schema is the file's own documentation:
//
//   CREATE TABLE changes (
//       id       INTEGER PRIMARY KEY,  -- in the order they were recorded
//       time     TEXT,     -- 2026-12-21T14:03:07.250Z, UTC
//       micros   INTEGER,  -- the same time, µs since 1970
//       device   TEXT,     -- the device's name (watch: its target)
//       tag      TEXT,     -- the tag's name; its address when it has none
//       address  TEXT,     -- %MW10, 03:1
//       type     TEXT,     -- u16, f32:CDAB, ...
//       value    TEXT,     -- in engineering units; NULL when the read failed
//       raw      TEXT,     -- the value the registers hold, before scale and offset
//       registers TEXT,    -- the registers (or bit) in hex, as read: "0x0001 0x86A0"
//       quality  TEXT      -- good, exception, timeout, not_connected, malformed
//   );
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/result.h"
#include "history/sqlite_file.h"
#include "protocol/value.h"

namespace plcmodbus::history {

struct RecordedChange {
    std::string time;
    std::int64_t micros = 0;
    std::string device, tag, address, type;
    std::optional<std::string> value;  // none: the read failed
    std::string raw, registers, quality;
};

// A tag's reading as a recording keeps it: its value in its units and raw, and its
// registers, from the entities read; a failed read (no entities) has no value.
RecordedChange Recorded(std::string time, std::int64_t micros, std::string device, std::string name,
                        std::string address, std::string type, const protocol::Tag& tag,
                        std::span<const std::uint16_t> entities, std::string quality);

// A tag's type as a recording names it: u16, f32, f32:CDAB (the order of a wide type when
// it is not ABCD), as an item takes it after its address.
std::string RecordedType(const protocol::Tag& tag);

// Appends changes; each poll's are on disk once commit() returns. Thread-safe.
class RecordingWriter {
public:
    static Result<std::unique_ptr<RecordingWriter>> Open(const std::string& path);
    Result<void> add(const RecordedChange& change);
    Result<void> commit();

private:
    explicit RecordingWriter(std::unique_ptr<SqliteFile> file) : file_(std::move(file)) {}
    std::mutex mutex_;
    std::unique_ptr<SqliteFile> file_;
    std::optional<Statement> insert_;
    bool inTransaction_ = false;
};

// A recording read in order, a batch at a time, so that any length replays in bounded
// memory; the file is opened to read only.
class RecordingReader {
public:
    static Result<std::unique_ptr<RecordingReader>> Open(const std::string& path);
    // Every tag the recording holds, each once, in the order of its first change: what a
    // view of it shows (time, value, raw, registers and quality left empty).
    Result<std::vector<RecordedChange>> tags();
    // The next changes, at most `count`; none at the end.
    Result<std::vector<RecordedChange>> next(std::size_t count);
    void rewind() { after_ = -1; }

private:
    RecordingReader(std::unique_ptr<SqliteFile> file, Statement select)
        : file_(std::move(file)), select_(std::move(select)) {}
    std::unique_ptr<SqliteFile> file_;
    Statement select_;
    std::int64_t after_ = -1;
};

}  // namespace plcmodbus::history
