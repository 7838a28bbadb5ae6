#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/recording/recorded_message.h"

namespace pelworth {

class SqliteDatabase;
class SqliteStatement;

// Throws RecordingError naming `path` when something is there, or beside it where SQLite keeps a
// journal, or when its folder is missing: a recording never replaces a file.
void refuse_existing_file(const std::filesystem::path& path);

// Records messages into a new SQLite file. The network thread only queues each message; a thread
// of the recorder's own writes the queue every `BATCH_INTERVAL` in one transaction (WAL journal,
// synced at each commit), so that intake never waits for the disk and a crash or a power cut
// loses at most the last batch. The file is readable by any SQLite tool while it grows.
class Recorder {
  public:
    static constexpr std::chrono::milliseconds BATCH_INTERVAL{100};
    // Messages waiting beyond this many bytes mean that the disk cannot keep up: the recording
    // stops rather than let memory grow without end.
    static constexpr std::size_t MOST_WAITING_BYTES = 256u << 20;

    // Creates `path`, which must not exist (a recording never replaces a file), and starts
    // writing. Throws RecordingError naming the file.
    Recorder(const std::filesystem::path& path, const RecordingSession& session);
    // Writes what waits, then closes the file.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // From any thread. Dropped once the recording has stopped.
    void record(RecordedMessage message);
    // Writes what waits and closes the file; nothing is recorded afterwards.
    void stop();

    const std::filesystem::path& path() const { return path_; }
    // Messages in the file (committed).
    std::uint64_t count() const { return count_; }
    // The file's size with its journal, in bytes.
    std::uint64_t size_bytes() const { return size_bytes_; }
    // Why the recording stopped by itself (a full disk, a size limit): once, then it stays.
    std::optional<std::string> failure() const;

  private:
    void write_loop();
    void write_batch(SqliteStatement& insert, SqliteDatabase& database,
                     const std::vector<RecordedMessage>& batch);
    void fail(const std::string& reason);
    void leave_self_contained();

    const std::filesystem::path path_;
    std::unique_ptr<SqliteDatabase> database_;

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::vector<RecordedMessage> waiting_;
    std::size_t waiting_bytes_ = 0;
    bool stopping_ = false;
    bool failed_ = false;
    std::optional<std::string> failure_;

    std::atomic<std::uint64_t> count_{0};
    std::atomic<std::uint64_t> size_bytes_{0};
    std::thread writer_;
};

}  // namespace pelworth
