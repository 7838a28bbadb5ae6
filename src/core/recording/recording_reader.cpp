/*
 * Opens a recording for reading, checks its schema before taking anything from it, and then
 * answers each question with a query of its own, in the order of the row ids.
 */
#include "core/recording/recording_reader.h"

#include "core/recording/recording_schema.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

RecordingReader::RecordingReader(const std::filesystem::path& path)
    : database_(std::make_unique<SqliteDatabase>(path, SqliteDatabase::Mode::read)) {
    recording_schema::check(*database_);
    session_ = recording_schema::session(*database_);
}

RecordingReader::~RecordingReader() = default;

const std::filesystem::path& RecordingReader::path() const { return database_->path(); }

std::uint64_t RecordingReader::count() {
    return static_cast<std::uint64_t>(database_->integer("SELECT count(*) FROM messages"));
}

// The times of the first and last rows by id, not the smallest and largest: if the clock was set
// back while recording, the second can be less than the first. With one message both are equal;
// with none there is no span.
std::optional<std::pair<std::int64_t, std::int64_t>> RecordingReader::time_span() {
    SqliteStatement first(*database_,
                          "SELECT received_at_us FROM messages ORDER BY id ASC LIMIT 1");
    if (!first.step()) return std::nullopt;
    SqliteStatement last(*database_,
                         "SELECT received_at_us FROM messages ORDER BY id DESC LIMIT 1");
    last.step();
    return std::pair{first.integer(0), last.integer(0)};
}

std::uint64_t RecordingReader::for_each(const Visit& visit, const std::atomic<bool>& cancelled) {
    SqliteStatement select(*database_,
                           "SELECT received_at_us, topic, payload, qos, retain, properties, id "
                           "FROM messages ORDER BY id");
    std::uint64_t visited = 0;
    // One object serves all rows. Each field is set anew, so the visitor may move from it.
    RecordedMessage message;
    while (!cancelled && select.step()) {
        message.received_at_us = select.integer(0);
        message.topic = select.bytes(1);
        message.payload = select.bytes(2);
        message.delivery = {.qos = static_cast<int>(select.integer(3)),
                            .retain = select.integer(4) != 0};
        if (select.is_null(5))
            message.properties.reset();
        else
            message.properties = std::string(select.bytes(5));
        // Set before the visit, so that it names the row being visited.
        visiting_row_ = select.integer(6);
        // Counted before the visit: the message at which the visitor stops is included.
        ++visited;
        if (!visit(message)) break;
    }
    return visited;
}

}  // namespace pelworth
