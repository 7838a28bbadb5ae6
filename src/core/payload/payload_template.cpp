/*
 * Parses a payload once into a list of text and placeholder pieces, then builds each message by
 * walking that list. Bad random bounds are therefore reported at construction, and filling has no
 * syntax left to check. Filling draws from the template's own generator and so changes the
 * template: threads that share one must take turns. The timestamp formatter works on its arguments
 * alone.
 */
#include "core/payload/payload_template.h"

#include <charconv>
#include <cstdio>
#include <ctime>

#include "core/common/error.h"

namespace pelworth {

namespace {

constexpr std::string_view OPEN = "{{";
constexpr std::string_view CLOSE = "}}";
constexpr std::string_view RANDOM = "random:";

// The number must take up the whole text: "12x" stops early and fails, as do an empty text, a
// leading plus or space, and a value beyond long long. A minus is accepted. `out` may have been
// changed even when the result is false.
bool whole_number(std::string_view text, long long& out) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && result.ec == std::errc{} && result.ptr == text.data() + text.size();
}

}  // namespace

PayloadTemplate::PayloadTemplate(std::string_view text) {
    // Joins neighbouring text into one piece, so "a{{b}}c", with its unknown name, ends up as a
    // single piece although it is added in three parts.
    const auto add_text = [this](std::string_view part) {
        if (part.empty()) return;
        if (pieces_.empty() || pieces_.back().kind != Kind::text)
            pieces_.push_back({Kind::text, {}});
        pieces_.back().text.append(part);
    };
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t open = text.find(OPEN, at);
        const std::size_t close =
            open == std::string_view::npos ? open : text.find(CLOSE, open + OPEN.size());
        // Without an opening or a closing mark the rest is plain text. `at` has not moved, so the
        // final add_text takes up everything after the last placeholder, including an unclosed
        // "{{".
        if (close == std::string_view::npos) break;
        add_text(text.substr(at, open - at));
        // Names are matched exactly, blanks included: "{{seq}}" has open 0 and close 5, which
        // gives the three characters "seq", while "{{ seq }}" stays text.
        const std::string_view name = text.substr(open + OPEN.size(), close - open - OPEN.size());
        at = close + CLOSE.size();
        if (name == "seq") {
            pieces_.push_back({Kind::seq, {}});
        } else if (name == "now") {
            pieces_.push_back({Kind::now, {}});
        } else if (name == "epoch_ms") {
            pieces_.push_back({Kind::epoch_ms, {}});
        } else if (name.starts_with(RANDOM)) {
            const std::string_view bounds = name.substr(RANDOM.size());
            // Splits at the first colon, so "1:2:3" leaves "2:3" as the upper bound, which is no
            // whole number and throws.
            const std::size_t colon = bounds.find(':');
            Piece piece{Kind::random, {}};
            if (colon == std::string_view::npos ||
                !whole_number(bounds.substr(0, colon), piece.low) ||
                !whole_number(bounds.substr(colon + 1), piece.high) || piece.low > piece.high)
                throw PayloadError("{{" + std::string(name) +
                                   "}} needs two whole numbers, the first not above the second, "
                                   "as in {{random:1:100}}");
            pieces_.push_back(std::move(piece));
        } else {
            add_text(text.substr(open, at - open));
        }
    }
    add_text(text.substr(std::min(at, text.size())));
}

std::string PayloadTemplate::fill(std::uint64_t seq, std::chrono::system_clock::time_point now) {
    std::string out;
    for (const Piece& piece : pieces_) {
        switch (piece.kind) {
            case Kind::text:
                out += piece.text;
                break;
            case Kind::seq:
                out += std::to_string(seq);
                break;
            case Kind::now:
                out += iso_utc_ms(now);
                break;
            case Kind::epoch_ms:
                out += std::to_string(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch())
                        .count());
                break;
            // Both bounds can be drawn. The distribution requires low not above high, which the
            // constructor has made sure of.
            case Kind::random:
                out += std::to_string(
                    std::uniform_int_distribution<long long>(piece.low, piece.high)(random_));
                break;
        }
    }
    return out;
}

std::string iso_utc_ms(std::chrono::system_clock::time_point moment) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(moment);
    const std::time_t seconds =
        std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(ms));
    std::tm utc{};
    // gmtime_r fills the caller's own struct, where gmtime would share one between threads. Years
    // count from 1900 and months from 0, hence the additions below.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>((ms.time_since_epoch() % std::chrono::seconds(1)).count()));
    return text;
}

}  // namespace pelworth
