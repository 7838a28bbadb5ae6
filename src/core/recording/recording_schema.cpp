/*
 * Marks a SQLite database as a recording, lays out its tables and reads back the row that
 * describes it. Writing puts the tables, both marks and the row into one transaction; checking
 * compares the id first and the version second. Reading the row tests neither mark, so on a file
 * of unknown origin check() has to come before session().
 */
#include "core/recording/recording_schema.h"

#include <string>

namespace pelworth::recording_schema {

namespace {

constexpr const char* TABLES = R"sql(
CREATE TABLE session (
  id INTEGER PRIMARY KEY,
  broker TEXT NOT NULL,
  started_at_us INTEGER NOT NULL,
  program_version TEXT NOT NULL,
  filter TEXT NOT NULL
);
CREATE TABLE messages (
  id INTEGER PRIMARY KEY,
  received_at_us INTEGER NOT NULL,
  topic TEXT NOT NULL,
  payload BLOB NOT NULL,
  qos INTEGER NOT NULL,
  retain INTEGER NOT NULL,
  properties TEXT
);
CREATE INDEX messages_by_topic_and_time ON messages (topic, received_at_us);
)sql";

}  // namespace

void create(SqliteDatabase& database, const RecordingSession& session) {
    // If a later step throws, COMMIT is not reached and SQLite rolls the transaction back when the
    // connection closes, so no half-made recording stays on disk.
    database.execute("BEGIN");
    database.execute(TABLES);
    database.execute(("PRAGMA application_id = " + std::to_string(APPLICATION_ID)).c_str());
    database.execute(("PRAGMA user_version = " + std::to_string(VERSION)).c_str());
    SqliteStatement insert(database,
                           "INSERT INTO session (broker, started_at_us, program_version, filter) "
                           "VALUES (?, ?, ?, ?)");
    insert.bind_text(1, session.broker);
    insert.bind(2, session.started_at_us);
    insert.bind_text(3, session.program_version);
    insert.bind_text(4, session.filter);
    insert.step();
    database.execute("COMMIT");
}

void check(SqliteDatabase& database) {
    const std::string name = database.path().string();
    std::int64_t application_id = 0;
    try {
        application_id = database.integer("PRAGMA application_id");
    } catch (const RecordingError&) {
        // SQLite notices that a file is no database only when it reads it; other failures, such as
        // a locked file, pass on in their own words.
        if (database.last_failure() != SQLITE_NOTADB) throw;
        throw RecordingError(name + ": not a Pelworth recording (not a SQLite database)");
    }
    // A SQLite file whose id was never set reads as 0 and is refused here.
    if (application_id != APPLICATION_ID) throw RecordingError(name + ": not a Pelworth recording");
    const std::int64_t version = database.integer("PRAGMA user_version");
    if (version > VERSION)
        throw RecordingError(name + ": a recording of a newer version (" + std::to_string(version) +
                             "); this program reads version " + std::to_string(VERSION));
}

RecordingSession session(SqliteDatabase& database) {
    SqliteStatement select(database,
                           "SELECT broker, started_at_us, program_version, filter FROM session "
                           "ORDER BY id LIMIT 1");
    RecordingSession session;
    // Without a row the caller gets a default session, not an error.
    if (!select.step()) return session;
    session.broker = select.bytes(0);
    session.started_at_us = select.integer(1);
    session.program_version = select.bytes(2);
    session.filter = select.bytes(3);
    return session;
}

}  // namespace pelworth::recording_schema
