#pragma once

#include <array>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mqtt_client.h"

namespace pelworth {

// Writes every dispatched message as one row of a tab-separated file, one file per run, whose
// columns come from the first message that is not on a Trellum topic. Class-level state only.
class Logger {
public:
    Logger() = delete;

    static int f;  // the open log file, or -1 before the first row is due
    static std::optional<std::vector<std::string>> header_list;
    static const std::array<std::string, 4> TRELLUM_HEADERS;

    static void start();
    static void message_handler(const MqttMessage& message);
    // Builds the columns from `message`; returns true, building nothing, for a Trellum message.
    static bool create_header_list(const MqttMessage& message);
    static void create_log_file();
    static void create_header_line();
    static void stop();

    // A field as written: backslash, tab, carriage return and line feed become \\, \t, \r and \n,
    // so that no value can split a row or shift its columns; the other C0 controls and DEL become
    // \xHH and the C1 controls \u0080 to \u009f, so that reading the log runs no terminal sequence.
    static std::string escape_field(std::string_view field);
    // The row for `message` under the current columns, without its line end.
    static std::string format_row(const MqttMessage& message);
    // The file name for a log started at `time`, for example trellum-2021-03-04-09h-05m-07s.tsv.
    static std::string file_name(std::time_t time);

private:
    static void write_whole_line(std::string line);

    static std::mutex mutex_;
    static bool stopped_;
    static long long file_size_;
    static std::string path_;
};

}  // namespace pelworth
