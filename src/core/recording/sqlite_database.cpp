#include "core/recording/sqlite_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "core/files/whole_file.h"

namespace pelworth {

namespace {

std::string named(const std::filesystem::path& path, std::string_view what) {
    return path.string() + ": " + std::string(what);
}

// A path as a URI's path: every byte but the unreserved ones and '/' percent-encoded.
std::string uri_path(std::string_view path) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::string_view("-._~/").find(c) != std::string_view::npos) {
            out += c;
        } else {
            out += '%';
            out += HEX[byte >> 4];
            out += HEX[byte & 0xf];
        }
    }
    return out;
}

}  // namespace

SqliteDatabase::SqliteDatabase(const std::filesystem::path& path, Mode mode) : path_(path) {
    // SQLite would open a missing or unreadable file lazily and fail later in vaguer words.
    if (mode == Mode::read) {
        std::string why;
        const int file = open_regular_file(path, why);
        if (file < 0) throw RecordingError(named(path, why));
        ::close(file);
    }
    const int flags =
        mode == Mode::create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    // Debian's SQLite reads a name that begins with "file:" as a URI, which could name another
    // file or none: an absolute path is always a file name and nothing else.
    const std::string name = std::filesystem::absolute(path).string();
    open_handle(name, flags);
    if (mode == Mode::read && !readable()) {
        // A recording that did not end in order is in WAL mode, which SQLite reads only with a
        // "-shm" file beside it; on read-only storage that file cannot be made. Without a "-wal"
        // file nothing waits outside the main file, which then reads as it is.
        sqlite3_close(handle_);
        handle_ = nullptr;
        std::error_code unknown;
        if (std::filesystem::exists(name + "-wal", unknown))
            throw RecordingError(named(
                path,
                "did not end in order, and its folder is read-only: SQLite must write " +
                    path.filename().string() +
                    "-shm beside it to read its last messages; copy the file and its -wal file "
                    "to a folder that can be written"));
        open_handle("file:" + uri_path(name) + "?immutable=1", flags | SQLITE_OPEN_URI);
    }
    sqlite3_extended_result_codes(handle_, 1);
    // Another program may hold the file a moment (a query while it grows).
    sqlite3_busy_timeout(handle_, 2000);
}

SqliteDatabase::~SqliteDatabase() { sqlite3_close(handle_); }

void SqliteDatabase::open_handle(const std::string& name, int flags) {
    const int code = sqlite3_open_v2(name.c_str(), &handle_, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (code == SQLITE_OK) return;
    const std::string reason = handle_ ? sqlite3_errmsg(handle_) : sqlite3_errstr(code);
    sqlite3_close(handle_);
    handle_ = nullptr;
    throw RecordingError(named(path_, "cannot be opened: " + reason));
}

bool SqliteDatabase::readable() {
    // SQLite opens lazily: the first read is where a file that cannot be read shows. Any failure
    // but that one is left to the reader's own checks, which say it in their words.
    const int code =
        sqlite3_exec(handle_, "SELECT 1 FROM sqlite_master LIMIT 1", nullptr, nullptr, nullptr);
    return (code & 0xff) != SQLITE_CANTOPEN;
}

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
