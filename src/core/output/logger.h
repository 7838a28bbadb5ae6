#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/message/mqtt_message.h"
#include "core/payload/member_positions.h"

namespace pelworth {

// Writes every dispatched message as one row of a tab-separated file, one file per run, whose
// columns come from the first message that is not on a Trellum topic. Owns the file, which it
// closes when it is stopped or destroyed.
class Logger {
  public:
    static const std::array<std::string, 4> TRELLUM_HEADERS;

    Logger() = default;
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Registers the log's handler with the broker client; before any other handler.
    void start(HandlerRegistry& client);
    // Runs on the dispatch thread.
    void message_handler(const MqttMessage& message);
    // After this no row is written.
    void stop();

    // A field as written: backslash, tab, carriage return and line feed become \\, \t, \r and \n,
    // so that no value can split a row or shift its columns; the other C0 controls and DEL become
    // \xHH and the C1 controls \u0080 to \u009f, so that reading the log runs no terminal sequence.
    static std::string escape_field(std::string_view field);
    // The file name for a log started at `time`, for example trellum-2021-03-04-09h-05m-07s.tsv.
    static std::string file_name(std::time_t time);

  private:
    // Builds the columns from `message`; returns true, building nothing, for a Trellum message.
    bool create_header_list(const MqttMessage& message);
    void create_log_file();
    void create_header_line();
    // Appends the row for `message` under the current columns, without its line end.
    void append_row(std::string& row, const MqttMessage& message);
    void write_whole_line(std::string_view line);

    std::mutex mutex_;
    bool stopped_ = false;
    int f_ = -1;  // the open log file, or -1 before the first row is due
    std::optional<std::vector<std::string>> header_list_;
    std::optional<MemberPositions> column_positions_;  // where each column's member stands
    long long file_size_ = 0;
    std::string path_;
    // Reused from row to row, so that a row costs no allocation once they have grown.
    std::string row_;
    std::string text_;
};

}  // namespace pelworth
