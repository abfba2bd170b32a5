#include "history/sqlite_file.h"

namespace plcmodbus::history {

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), statement_(std::exchange(other.statement_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(statement_); }

Result<bool> Statement::step() {
    const int rc = sqlite3_step(statement_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Failure{sqlite3_errmsg(db_)};
}

Result<void> Statement::run() {
    for (;;) {
        const Result<bool> row = step();
        if (!row) return Failure{row.error()};
        if (!*row) return {};
    }
}

std::string Statement::text(int column) const {
    const auto* bytes = sqlite3_column_text(statement_, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(statement_, column)))
                 : std::string();
}

Result<std::unique_ptr<SqliteFile>> SqliteFile::Open(const std::string& path,
                                                     std::string_view schema, bool readOnly) {
    sqlite3* db = nullptr;
    const int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const std::string why = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Failure{"cannot open " + path + ": " + why};
    }
    std::unique_ptr<SqliteFile> file(new SqliteFile(db, path));
    // Another process that holds the file (sqlite3 looking at it) makes a writer wait a
    // moment, not fail.
    sqlite3_busy_timeout(db, 5000);
    if (!readOnly) {
        const Result<void> mode =
            file->execute("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
        if (!mode) return Failure{"cannot use " + path + ": " + mode.error()};
        if (const Result<void> made = file->execute(schema); !made)
            return Failure{"cannot use " + path + ": " + made.error()};
    }
    return file;
}

SqliteFile::~SqliteFile() { sqlite3_close_v2(db_); }

Result<Statement> SqliteFile::prepare(std::string_view sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK)
        return Failure{sqlite3_errmsg(db_)};
    return Statement(db_, statement);
}

Result<void> SqliteFile::execute(std::string_view sql) {
    const std::string text(sql);
    char* message = nullptr;
    if (sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string why = message ? message : sqlite3_errmsg(db_);
        sqlite3_free(message);
        return Failure{why};
    }
    return {};
}

}  // namespace plcmodbus::history
