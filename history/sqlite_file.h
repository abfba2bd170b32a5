// An SQLite file as the history keeps it: in WAL mode, every commit on disk before it
// returns (synchronous=FULL: a power cut loses nothing committed), and each statement
// prepared once. Not thread-safe: its owner holds a lock around it.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "convert/result.h"

namespace plcmodbus::history {

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* statement) : db_(db), statement_(statement) {}
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds from the first parameter on, in order; each call resets the statement first.
    // Texts are not copied: they must live until the statement has run.
    template <typename... Values>
    Statement& bind(const Values&... values) {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
        int at = 1;
        (bindOne(at++, values), ...);
        return *this;
    }
    void bindNull(int at) { sqlite3_bind_null(statement_, at); }
    // One step: true while it gives a row; false when done. An error is a Failure.
    Result<bool> step();
    // The whole statement, its rows ignored.
    Result<void> run();

    std::int64_t integer(int column) const { return sqlite3_column_int64(statement_, column); }
    double real(int column) const { return sqlite3_column_double(statement_, column); }
    std::string text(int column) const;
    bool null(int column) const { return sqlite3_column_type(statement_, column) == SQLITE_NULL; }

private:
    void bindOne(int at, std::int64_t value) { sqlite3_bind_int64(statement_, at, value); }
    void bindOne(int at, int value) { sqlite3_bind_int64(statement_, at, value); }
    void bindOne(int at, double value) { sqlite3_bind_double(statement_, at, value); }
    void bindOne(int at, std::string_view value) {
        sqlite3_bind_text(statement_, at, value.data(), static_cast<int>(value.size()),
                          SQLITE_STATIC);
    }
    void bindOne(int at, const std::string& value) { bindOne(at, std::string_view(value)); }
    void bindOne(int at, const char* value) { bindOne(at, std::string_view(value)); }

    sqlite3* db_;
    sqlite3_stmt* statement_;
};

class SqliteFile {
public:
    // Opens or makes the file; `schema` (statements separated by ';') is run at once, so it
    // must be idempotent (CREATE ... IF NOT EXISTS). readOnly: opened to read, made never.
    static Result<std::unique_ptr<SqliteFile>> Open(const std::string& path,
                                                    std::string_view schema, bool readOnly);
    ~SqliteFile();
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    Result<Statement> prepare(std::string_view sql);
    Result<void> execute(std::string_view sql);  // one or more statements, no parameters
    const std::string& path() const { return path_; }
    std::string error() const { return sqlite3_errmsg(db_); }

private:
    SqliteFile(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_;
    std::string path_;
};

}  // namespace plcmodbus::history
