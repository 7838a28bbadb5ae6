// Parse + compact JSON + value text throughput of payload documents, next to RapidJSON's own DOM
// parse and Writer on the same input in the same run.
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"

namespace {

using Clock = std::chrono::steady_clock;

// Payload 3725 has the time 10:02:05.725, unit-05, battery 25.5, 1675 as the remaining time,
// signal strength -65 and the position 52.03725, 4.33725.
std::string small_payload(int i) {
    // The longest payload made here has about 210 characters. Longer text would be cut by snprintf
    // and no longer be whole JSON, so enlarge this along with the format.
    char text[256];
    std::snprintf(
        text, sizeof text,
        "{\"date\": \"2026-12-15 10:%02d:%02d.%03d\", \"unit\": \"unit-%02d\", \"seq\": %d, "
        "\"schedule_active\": true, \"battery\": %d.5, \"loiter_time_remaining\": %d, "
        "\"signal_strength\": -%d, \"position\": {\"lat\": 52.0%04d, \"lon\": 4.3%04d}}",
        i / 60 % 60, i % 60, i % 1000, i % 8, i, i % 100, 1800 - i % 1800, 40 + i % 50, i % 9999,
        i % 7777);
    return text;
}

// The size is checked before each sample is added, so the text ends slightly above `bytes`, by at
// most one sample and the closing brackets. Sample 3 reads t 3, v 0.750000, ok true, tag s3.
std::string large_payload(std::size_t bytes) {
    std::string text = "{\"date\": \"2026-12-15\", \"samples\": [";
    for (int i = 0; text.size() < bytes; ++i) {
        if (i > 0) text += ", ";
        text += "{\"t\": " + std::to_string(i) + ", \"v\": " + std::to_string(i * 0.25) +
                ", \"ok\": true, \"tag\": \"s" + std::to_string(i % 97) + "\"}";
    }
    return text + "]}";
}

template <typename F>
double seconds(F&& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(const char* name, const std::vector<std::string>& inputs) {
    std::size_t bytes = 0;
    for (const auto& input : inputs) bytes += input.size();
    const double mb = static_cast<double>(bytes) / 1e6;
    // Takes in something from every result, and is tested at the end, so that the compiler can't
    // drop the measured work as unused.
    std::size_t sink = 0;

    const double parse = seconds([&] {
        for (const auto& input : inputs)
            sink += pelworth::parse_document(input).is<pelworth::Value::Object>();
    });
    // Parses afresh, so this time includes the parse. To get the cost of the compact form alone,
    // subtract the times, not the rates.
    const double parse_compact = seconds([&] {
        for (const auto& input : inputs)
            sink += pelworth::compact_json(pelworth::parse_document(input)).size();
    });
    const double parse_value_text = seconds([&] {
        for (const auto& input : inputs)
            sink += pelworth::value_text(pelworth::parse_document(input)).size();
    });
    // What the intake does with every message: compact form and top-level members in one pass.
    pelworth::TopLevelMembers members;
    // Kept outside the loop so that its buffer can serve one payload after another.
    std::string compact;
    const double compact_with_members = seconds([&] {
        for (const auto& input : inputs) {
            // The generated payloads are plain ASCII, so the encoding stated here holds. Inputs
            // with other bytes would have to be valid UTF-8 too.
            pelworth::compact_json_text(compact, input, pelworth::Encoding::valid_utf8, &members);
            sink += compact.size() + members.size();
        }
    });
    const double rapidjson_round_trip = seconds([&] {
        for (const auto& input : inputs) {
            // Document, buffer and writer are made anew for each payload, so their setup and
            // release count in the time.
            rapidjson::Document document;
            document.Parse(input.data(), input.size());
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            document.Accept(writer);
            sink += buffer.GetSize();
        }
    });
    std::printf("%s: %.1f MB in %zu payloads\n", name, mb, inputs.size());
    // All rates are in megabytes of input, whatever the size of the output, which keeps the rows
    // comparable.
    std::printf("  parse                    %8.1f MB/s\n", mb / parse);
    std::printf("  parse + compact_json     %8.1f MB/s\n", mb / parse_compact);
    std::printf("  parse + value_text       %8.1f MB/s\n", mb / parse_value_text);
    std::printf("  compact + members        %8.1f MB/s\n", mb / compact_with_members);
    std::printf("  RapidJSON DOM + Writer   %8.1f MB/s\n", mb / rapidjson_round_trip);
    // A ratio of times, so lower is better: 0.3 s against 0.2 s prints 1.50x.
    std::printf("  ratio parse + compact / RapidJSON round trip: %.2fx the time\n",
                parse_compact / rapidjson_round_trip);
    if (sink == 0) std::printf("(nothing)\n");
}

}  // namespace

int main() {
    std::vector<std::string> small;
    small.reserve(100000);
    // Built before the clocks start, so making the text is not measured.
    for (int i = 0; i < 100000; ++i) small.push_back(small_payload(i));
    report("100,000 telemetry payloads", small);
    report("one 10 MB payload", {large_payload(10'000'000)});
}
