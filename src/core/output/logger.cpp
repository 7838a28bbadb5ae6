/*
 * Turns messages into escaped, tab-separated lines of a file that is created only once a message
 * able to set the columns arrives. Until then message_handler calls create_header_list and
 * create_log_file; later messages go straight to append_row and write_whole_line. The descriptor
 * f_ tells which stage the log is in, and file_size_ is the offset of the next line. The handler
 * and stop share one mutex, which the private methods expect to be held.
 */
#include "core/output/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/common/error.h"
#include "core/common/reused_buffer.h"
#include "core/payload/control_text.h"
#include "core/payload/top_level_members.h"

namespace pelworth {

const std::array<std::string, 4> Logger::TRELLUM_HEADERS = {
    "schedule_active", "battery", "loiter_time_remaining", "signal_strength"};

namespace {

constexpr int MAX_NAME_SUFFIX = 1000;

bool is_trellum_topic(const std::string& topic) {
    return topic.find("trellum") != std::string::npos;
}

}  // namespace

Logger::~Logger() { stop(); }

// The handler captures this logger and is not removed by stop or the destructor, so the logger
// must outlive the client's calls to it.
void Logger::start(HandlerRegistry& client) {
    client.add_handler([this](const MqttMessage& message) { message_handler(message); });
}

void Logger::message_handler(const MqttMessage& message) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    if (f_ < 0) {
        // A Trellum message that comes before the file exists gets no row. When a LogError leaves
        // here, f_ is still -1 and the next message tries again, columns included.
        if (create_header_list(message)) return;
        create_log_file();
    }
    emptied_for_reuse(row_);
    emptied_for_reuse(text_);
    append_row(row_, message);
    row_ += '\n';
    write_whole_line(row_);
}

bool Logger::create_header_list(const MqttMessage& message) {
    if (is_trellum_topic(message.topic)) return true;
    const auto* object = message.document().as<Value::Object>();
    if (object == nullptr)
        throw LogError("Cannot found the log's columns: the payload is not an object");
    std::vector<std::string> names;
    names.reserve(object->size() + 1 + TRELLUM_HEADERS.size());
    names.emplace_back("topic");
    bool has_date = false;
    for (const Member& member : *object) {
        // Only the first date is taken out of the order, to lead the row: members a, date, b give
        // the columns date, topic, a, b and then the four of TRELLUM_HEADERS.
        if (member.key == "date" && !has_date) {
            has_date = true;
            continue;
        }
        names.push_back(member.key);
    }
    if (!has_date) throw LogError("Cannot found the log's columns: the payload has no member date");
    names.insert(names.begin(), "date");
    names.insert(names.end(), TRELLUM_HEADERS.begin(), TRELLUM_HEADERS.end());
    // Must come before the names are moved away; append_row uses one index for both lists, so they
    // have to hold the same names in the same order.
    column_positions_.emplace(names);
    header_list_ = std::move(names);
    return false;
}

std::string Logger::file_name(std::time_t time) {
    std::tm local{};
    localtime_r(&time, &local);
    char name[64];
    std::strftime(name, sizeof name, "trellum-%Y-%m-%d-%Hh-%Mm-%Ss.tsv", &local);
    return name;
}

void Logger::create_log_file() {
    const std::string name = file_name(std::time(nullptr));
    const std::string stem = name.substr(0, name.size() - 4);
    // An earlier run's file of the same second is kept whole; this run's file gets a suffix.
    for (int suffix = 1; suffix <= MAX_NAME_SUFFIX; ++suffix) {
        const std::string path = suffix == 1 ? name : stem + "-" + std::to_string(suffix) + ".tsv";
        // O_EXCL makes checking for a free name and taking it one step: an existing file gives
        // EEXIST and the next suffix is tried; any other error ends the search.
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0)
            throw LogError("Cannot create the log file " + path + ": " + std::strerror(errno));
        f_ = fd;
        path_ = path;
        file_size_ = 0;
        try {
            create_header_line();
        } catch (const LogError&) {
            ::close(f_);
            ::unlink(path.c_str());
            // Back to no open file, so that the next message starts over instead of adding rows
            // below a missing header.
            f_ = -1;
            throw;
        }
        return;
    }
    throw LogError("Cannot create the log file: every name for " + name + " is taken");
}

void Logger::create_header_line() {
    std::string line;
    for (std::size_t i = 0; i < header_list_->size(); ++i) {
        if (i > 0) line += '\t';
        append_escaped_controls(line, (*header_list_)[i], ControlEscapes::log_field);
    }
    line += '\n';
    write_whole_line(line);
}

void Logger::append_row(std::string& row, const MqttMessage& message) {
    // The members the dispatch took down spare a document; a message from elsewhere has one.
    const TopLevelMembers* taken = message.members();
    const std::vector<std::size_t>* positions =
        taken != nullptr ? &column_positions_->find_in(*taken) : nullptr;
    std::optional<MemberIndex> members;
    if (taken == nullptr) members.emplace(message.document());
    const auto value_text = [&](std::size_t column) -> std::optional<std::string_view> {
        if (taken != nullptr) return taken->value_text_at((*positions)[column], text_);
        const Value* value = members->find((*header_list_)[column]);
        if (value == nullptr) return std::nullopt;
        text_.clear();
        append_value_text(text_, *value);
        return text_;
    };
    for (std::size_t i = 0; i < header_list_->size(); ++i) {
        if (i > 0) row += '\t';
        // The topic comes from the message, not from its payload. A member the payload lacks
        // leaves an empty field, but its tab is still written, so later columns keep their place.
        if ((*header_list_)[i] == "topic") {
            append_escaped_controls(row, message.topic, ControlEscapes::log_field);
        } else if (const auto text = value_text(i)) {
            append_escaped_controls(row, *text, ControlEscapes::log_field);
        }
    }
}

std::string Logger::escape_field(std::string_view field) {
    return escape_controls(field, ControlEscapes::log_field);
}

// Hands the line to the file in one piece; a line that cannot be written whole is cut off again,
// so the file never ends in a partial line.
void Logger::write_whole_line(std::string_view line) {
    std::size_t written = 0;
    while (written < line.size()) {
        const ssize_t n =
            ::pwrite(f_, line.data() + written, line.size() - written,
                     static_cast<off_t>(file_size_ + static_cast<long long>(written)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Taken before ftruncate, which may set errno anew.
            const std::string reason = n < 0 ? std::strerror(errno) : "nothing written";
            if (written > 0 && ::ftruncate(f_, static_cast<off_t>(file_size_)) != 0) {
                throw LogError("Cannot write a row to " + path_ + " (" + reason +
                               ") nor remove its partial line: " + std::strerror(errno));
            }
            throw LogError("Cannot write a row to " + path_ + ": " + reason);
        }
        written += static_cast<std::size_t>(n);
    }
    // Moves on only once the whole line is in, so after a failed line the next one starts at the
    // same offset.
    file_size_ += static_cast<long long>(written);
}

// Waits for a row in progress. A second call, such as the destructor's, finds f_ at -1 and closes
// nothing; stopped_ keeps a late message from opening a new file.
void Logger::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    if (f_ >= 0) ::close(f_);
    f_ = -1;
}

}  // namespace pelworth
