#include "core/recording/sqlite_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelworth {

namespace {

std::string named(const std::filesystem::path& path, std::string_view what) {
    return path.string() + ": " + std::string(what);
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, Mode mode) : path_(path) {
    // SQLite would open a missing or unreadable file lazily and fail later in vaguer words.
    if (mode == Mode::read) {
        const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (file < 0) throw RecordingError(named(path, std::strerror(errno)));
        ::close(file);
    }
    const int flags =
        mode == Mode::create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // Debian's SQLite reads a name that begins with "file:" as a URI, which could name another
    // file or none: an absolute path is always a file name and nothing else.
    const std::string name = std::filesystem::absolute(path).string();
    const int code = sqlite3_open_v2(name.c_str(), &handle_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code != SQLITE_OK) {
        const std::string reason = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
        sqlite3_close(handle_);
        handle_ = nullptr;
        throw RecordingError(named(path, "cannot be opened: " + reason));
    }
    sqlite3_extended_result_codes(handle_, 1);
    // Another program may hold the file a moment (a query while it grows).
    sqlite3_busy_timeout(handle_, 2000);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(handle_); }

void SqliteDatabase::execute(const char* sql) {
    check(sqlite3_exec(handle_, sql, nullptr, nullptr, nullptr));
}

std::int64_t SqliteDatabase::integer(const char* sql, std::int64_t none) {
    SqliteStatement statement(*this, sql);
    return statement.step() ? statement.integer(0) : none;
}

void SqliteDatabase::check(int code) const {
    if (code == SQLITE_OK || code == SQLITE_ROW || code == SQLITE_DONE) return;
    throw RecordingError(named(path_, sqlite3_errmsg(handle_)));
}

SqliteStatement::SqliteStatement(SqliteDatabase& database, const char* sql) : database_(database) {
    database.check(sqlite3_prepare_v3(database.handle(), sql, -1, SQLITE_PREPARE_PERSISTENT,
                                      &statement_, nullptr));
}

SqliteStatement::~SqliteStatement() { sqlite3_finalize(statement_); }

void SqliteStatement::bind(int index, std::int64_t value) {
    database_.check(sqlite3_bind_int64(statement_, index, value));
}

void SqliteStatement::bind_text(int index, std::string_view text) {
    database_.check(sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                                        SQLITE_UTF8));
}

void SqliteStatement::bind_blob(int index, std::string_view bytes) {
    // A null pointer would bind NULL; an empty blob needs a pointer of its own.
    static const char none = 0;
    database_.check(sqlite3_bind_blob64(statement_, index, bytes.empty() ? &none : bytes.data(),
                                        bytes.size(), SQLITE_STATIC));
}

void SqliteStatement::bind_null(int index) {
    database_.check(sqlite3_bind_null(statement_, index));
}

bool SqliteStatement::step() {
    const int code = sqlite3_step(statement_);
    database_.check(code);
    return code == SQLITE_ROW;
}

void SqliteStatement::reset() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
}

std::int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(statement_, column);
}

std::string_view SqliteStatement::bytes(int column) const {
    const void* data = sqlite3_column_blob(statement_, column);
    const int size = sqlite3_column_bytes(statement_, column);
    return data ? std::string_view(static_cast<const char*>(data), static_cast<std::size_t>(size))
                : std::string_view();
}

bool SqliteStatement::is_null(int column) const {
    return sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

}  // namespace pelworth
