/*
 * Queues messages in memory and writes them to a new database from one writer thread. `record`
 * adds to `waiting_` under `lock_`; `write_loop` swaps the queue out at each interval and passes
 * it to `write_batch`, which commits it as one transaction. `stopping_` and `failed_`, under the
 * same lock, end the loop: the first after a last batch, the second with the queue thrown away.
 * After the constructor the database belongs to the writer thread until `stop` has joined it.
 */
#include "core/recording/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/common/thread_name.h"
#include "core/recording/recording_schema.h"
#include "core/recording/sqlite_database.h"

namespace pelworth {

namespace {

namespace fs = std::filesystem;

const char* const FILE_EXISTS = ": the file exists; a recording never replaces a file";
// The empty suffix stands for the recording itself, so one loop covers it and its journals.
const char* const JOURNAL_SUFFIXES[] = {"", "-wal", "-shm", "-journal"};

// Made here rather than by SQLite, so that a file that exists is refused, never opened.
void create_new_file(const fs::path& path) {
    // `O_EXCL` makes the check and the creation one step: a file that appeared after
    // `refuse_existing_file` looked is still refused.
    const int file = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    if (file < 0) {
        if (errno == EEXIST) throw RecordingError(path.string() + FILE_EXISTS);
        throw RecordingError(path.string() + ": cannot be created: " + std::strerror(errno));
    }
    ::close(file);
}

// A file that is missing or can't be read counts as zero, as the journal does once it is gone.
std::uint64_t size_with_journal(const fs::path& path) {
    std::error_code error;
    std::uint64_t size = 0;
    for (const fs::path& file : {path, fs::path(path.string() + "-wal")}) {
        const auto bytes = fs::file_size(file, error);
        if (!error) size += bytes;
    }
    return size;
}

// An estimate for the queue's limit: the struct itself counts too, so that many tiny messages also
// add up.
std::size_t bytes_of(const RecordedMessage& message) {
    return sizeof message + message.topic.size() + message.payload.size() +
           (message.properties ? message.properties->size() : 0);
}

}  // namespace

void refuse_existing_file(const fs::path& path) {
    if (path.empty()) throw RecordingError("A recording needs a file name");
    // SQLite would take a journal that lies beside the name for its own, and delete it.
    for (const char* suffix : JOURNAL_SUFFIXES) {
        const fs::path taken(path.string() + suffix);
        std::error_code error;
        // Doesn't follow links, so a link that points nowhere still counts as something there.
        const fs::file_type type = fs::symlink_status(taken, error).type();
        // Tested before `error`, which the library may also set for a missing file.
        if (type == fs::file_type::not_found) continue;
        if (error) throw RecordingError(taken.string() + ": " + error.message());
        throw RecordingError(taken.string() + FILE_EXISTS);
    }
    std::error_code error;
    // A bare file name has no parent of its own; made absolute, it gets the current folder.
    const fs::path folder = fs::absolute(path, error).parent_path();
    if (!error && !fs::is_directory(folder, error))
        throw RecordingError(path.string() + ": cannot be created: " + folder.string() +
                             " is not a folder");
}

Recorder::Recorder(const fs::path& path, const RecordingSession& session) : path_(path) {
    refuse_existing_file(path);
    create_new_file(path);
    try {
        database_ = std::make_unique<SqliteDatabase>(path, SqliteDatabase::Mode::create);
        database_->execute("PRAGMA journal_mode = WAL");
        // Each batch's commit reaches the disk before the next batch begins.
        database_->execute("PRAGMA synchronous = FULL");
        // A negative size is in KiB, so this is 16 MiB; the checkpoint limit below counts pages.
        database_->execute("PRAGMA cache_size = -16384");
        database_->execute("PRAGMA wal_autocheckpoint = 8192");
        recording_schema::create(*database_, session);
    } catch (const RecordingError&) {
        // The database is closed before its files are removed.
        database_.reset();
        std::error_code ignored;
        // Ours: made a moment ago and holding nothing (none of them was there before).
        for (const char* suffix : JOURNAL_SUFFIXES)
            fs::remove(fs::path(path.string() + suffix), ignored);
        throw;
    }
    size_bytes_ = size_with_journal(path);
    // Started last, since the thread uses the database and its tables at once.
    writer_ = std::thread([this] { write_loop(); });
}

Recorder::~Recorder() { stop(); }

void Recorder::record(RecordedMessage message) {
    std::lock_guard lock(lock_);
    if (stopping_ || failed_) return;
    waiting_bytes_ += bytes_of(message);
    waiting_.push_back(std::move(message));
    // Tested after the message is added, so the one that passes the limit is lost with the rest of
    // the queue. An ordinary message wakes nobody: the writer comes by its timer.
    if (waiting_bytes_ > MOST_WAITING_BYTES) {
        failed_ = true;
        failure_ = "the disk did not keep up with the messages";
        wake_.notify_one();
    }
}

void Recorder::stop() {
    {
        std::lock_guard lock(lock_);
        if (stopping_) return;
        stopping_ = true;
    }
    wake_.notify_one();
    // Joined without the lock, which the writer needs to take its last batch. Only then may this
    // thread use the database and close it.
    if (writer_.joinable()) writer_.join();
    leave_self_contained();
    database_.reset();
    size_bytes_ = size_with_journal(path_);
}

void Recorder::leave_self_contained() {
    if (!database_) return;
    // Moved into the main file and back to a rollback journal, a recording that ended in order is
    // one file that opens read-only anywhere (read-only storage, a copy of the file alone). Should
    // this fail, the recording stays as it is in WAL mode, whole all the same.
    try {
        database_->execute("PRAGMA wal_checkpoint(TRUNCATE)");
        database_->execute("PRAGMA journal_mode = DELETE");
    } catch (const RecordingError&) {
    }
}

std::optional<std::string> Recorder::failure() const {
    std::lock_guard lock(lock_);
    return failure_;
}

void Recorder::fail(const std::string& reason) {
    std::lock_guard lock(lock_);
    failed_ = true;
    // The first reason stays; a later one doesn't replace it.
    if (!failure_) failure_ = reason;
    waiting_.clear();
    waiting_bytes_ = 0;
}

void Recorder::write_loop() {
    name_this_thread("recorder");
    SqliteStatement insert(*database_,
                           "INSERT INTO messages (received_at_us, topic, payload, qos, retain, "
                           "properties) VALUES (?, ?, ?, ?, ?, ?)");
    std::vector<RecordedMessage> batch;
    for (;;) {
        bool last = false;
        {
            std::unique_lock lock(lock_);
            // Returns after the interval or as soon as a flag is set, even one set while the last
            // batch was being written.
            wake_.wait_for(lock, BATCH_INTERVAL, [this] { return stopping_ || failed_; });
            if (failed_) {
                waiting_.clear();
                waiting_bytes_ = 0;
            }
            // `batch` is empty here, so the queue starts afresh, and the two vectors hand their
            // capacity back and forth. The disk work then runs without the lock.
            batch.swap(waiting_);
            waiting_bytes_ = 0;
            // Read under the same lock as the swap: once `stopping_` is seen, `record` adds
            // nothing more, so this batch holds all that waited.
            last = stopping_ || failed_;
        }
        if (!batch.empty()) {
            try {
                write_batch(insert, *database_, batch);
            } catch (const RecordingError& e) {
                fail(e.what());
                last = true;
            }
        }
        batch.clear();
        size_bytes_ = size_with_journal(path_);
        if (last) return;
    }
}

// Writes all of the batch or none of it. The parameter numbers follow the column order of the
// INSERT in `write_loop`.
void Recorder::write_batch(SqliteStatement& insert, SqliteDatabase& database,
                           const std::vector<RecordedMessage>& batch) {
    database.execute("BEGIN");
    try {
        for (const RecordedMessage& message : batch) {
            insert.bind(1, message.received_at_us);
            insert.bind_text(2, message.topic);
            insert.bind_blob(3, message.payload);
            insert.bind(4, message.delivery.qos);
            insert.bind(5, message.delivery.retain ? 1 : 0);
            if (message.properties)
                insert.bind_text(6, *message.properties);
            else
                insert.bind_null(6);
            insert.step();
            // A statement that has been stepped must be reset before it can take the next
            // message's values.
            insert.reset();
        }
        database.execute("COMMIT");
    } catch (const RecordingError&) {
        insert.reset();
        // Called directly and its result ignored: SQLite may have rolled back by itself, and the
        // first error is the one to pass on.
        sqlite3_exec(database.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    // Reached only after the commit, so `count` never includes a batch that was rolled back.
    count_ += batch.size();
}

}  // namespace pelworth
