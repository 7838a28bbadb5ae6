#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "core/recording/recorded_message.h"

namespace pelworth {

class SqliteDatabase;

// A recording opened for reading, never written: one that another run is still writing can be
// read while it grows.
class RecordingReader {
  public:
    // Throws RecordingError naming the file when it cannot be read, is not a recording, or is of
    // a newer version.
    explicit RecordingReader(const std::filesystem::path& path);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    const std::filesystem::path& path() const;
    const RecordingSession& session() const { return session_; }
    std::uint64_t count();
    // The arrival times of the first and the last message recorded; none when it holds none.
    std::optional<std::pair<std::int64_t, std::int64_t>> time_span();

    // Returns false to stop the visit. The visit may take the message's parts.
    using Visit = std::function<bool(RecordedMessage& message)>;
    // Visits every message in the order recorded, until `cancelled`; returns how many it visited.
    std::uint64_t for_each(const Visit& visit, const std::atomic<bool>& cancelled);
    // The id of the row that `for_each` visits, by which a message is named to the user.
    std::int64_t visiting_row() const { return visiting_row_; }

  private:
    std::unique_ptr<SqliteDatabase> database_;
    RecordingSession session_;
    std::int64_t visiting_row_ = 0;
};

}  // namespace pelworth
