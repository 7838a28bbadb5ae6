#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.h"

namespace pelworth {

// A recording that cannot be made, opened or read; the message names the file.
class RecordingError : public Error {
  public:
    using Error::Error;
};

// One connection to a SQLite file, closed when it goes. Every failure throws RecordingError with
// the file's name and SQLite's words.
class SqliteDatabase {
  public:
    enum class Mode { create, read };

    SqliteDatabase(const std::filesystem::path& path, Mode mode);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase&) = delete;
    SqliteDatabase& operator=(const SqliteDatabase&) = delete;

    void execute(const char* sql);
    // The first column of the first row, or `none` when there is no row.
    std::int64_t integer(const char* sql, std::int64_t none = 0);
    // Throws with the file's name and SQLite's words when `code` is not one of the successes.
    void check(int code) const;
    // SQLite's primary code for the last failure.
    int last_failure() const { return sqlite3_errcode(handle_) & 0xff; }

    sqlite3* handle() const { return handle_; }
    const std::filesystem::path& path() const { return path_; }

  private:
    void open_handle(const std::string& name, int flags);
    bool readable();

    std::filesystem::path path_;
    sqlite3* handle_ = nullptr;
};

// A prepared statement of a database, finalised when it goes.
class SqliteStatement {
  public:
    SqliteStatement(SqliteDatabase& database, const char* sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bind(int index, std::int64_t value);
    void bind_text(int index, std::string_view text);
    // Bytes as they are; an empty payload is an empty blob, never NULL.
    void bind_blob(int index, std::string_view bytes);
    void bind_null(int index);
    // True while there is a row to read; throws on a failure.
    bool step();
    void reset();

    std::int64_t integer(int column) const;
    std::string_view bytes(int column) const;
    bool is_null(int column) const;

  private:
    SqliteDatabase& database_;
    sqlite3_stmt* statement_ = nullptr;
};

}  // namespace pelworth
