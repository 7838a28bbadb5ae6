#pragma once

#include "core/recording/recorded_message.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

// The tables of a recording, as docs/recording-format.md documents them. A newer program may add
// columns and raise the version; this one refuses a version above its own.
namespace recording_schema {

// "PLWR": marks the file as a recording for `file` and for us.
constexpr std::int64_t APPLICATION_ID = 0x504C5752;
constexpr std::int64_t VERSION = 1;

// Makes the tables in a new, empty database and writes its one session row.
void create(SqliteDatabase& database, const RecordingSession& session);
// Throws RecordingError naming the file when it is not a recording or one of a newer version.
void check(SqliteDatabase& database);
RecordingSession session(SqliteDatabase& database);

}  // namespace recording_schema

}  // namespace pelworth
