/*
 * Turns finished scenario results into report text, JUnit XML or JSON, built up in one string and
 * returned whole. Both report functions walk the scenarios and their steps in the order given and
 * pass free text through xml or json, which repair broken UTF-8 before they escape it. The plain
 * text of failure_details is not escaped where it is made; junit_report escapes it when it goes
 * into the failure element. Nothing is kept between calls.
 */
#include "core/scenario/scenario_report.h"

#include <cstdio>
#include <ctime>

#include "core/payload/payload_document.h"
#include "core/payload/utf8.h"

namespace pelworth {

namespace {

// Three decimals keep every millisecond: 1500 becomes 1.500 and 7 becomes 0.007.
std::string seconds(long long ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", static_cast<double>(ms) / 1000.0);
    return text;
}

// The time is broken down as UTC, which the closing Z states, and written to the whole second.
// gmtime_r fills a struct of the caller's, so threads do not share a buffer.
std::string iso_local_seconds(std::chrono::system_clock::time_point moment) {
    const std::time_t t = std::chrono::system_clock::to_time_t(moment);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// Characters that XML 1.0 allows, escaped for text and attributes alike; anything else (control
// characters, U+FFFE, U+FFFF, broken UTF-8) becomes U+FFFD.
std::string xml(std::string_view raw) {
    const std::string text = utf8::repaired(raw);
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        // next_code_point moves `at` past the character, so its start is kept here. An ordinary
        // character is then copied as its own bytes, be it one byte or four.
        const std::size_t from = at;
        const char32_t cp = utf8::next_code_point(text, at);
        switch (cp) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            // In an attribute a parser turns a raw line break or tab into a space, and in text it
            // turns a raw carriage return into a line feed. Written as references, all three
            // survive.
            case '\n':
                out += "&#10;";
                break;
            case '\r':
                out += "&#13;";
                break;
            case '\t':
                out += "&#9;";
                break;
            default:
                // Tab, line feed and carriage return have had their cases above, so what is left
                // below 0x20 cannot stand in XML 1.0 even as a reference.
                if (cp < 0x20 || cp == 0xFFFE || cp == 0xFFFF)
                    out += "\xEF\xBF\xBD";
                else
                    out.append(text, from, at - from);
        }
    }
    return out;
}

// The result brings its own quotation marks, so callers add none around it.
std::string json(std::string_view raw) {
    std::string out;
    append_json_string(out, utf8::repaired(raw));
    return out;
}

// json_report writes these words between quotes without escaping them, so they must stay free of
// characters that JSON escapes. The last return is reached only by a value outside the
// enumeration.
const char* outcome_word(StepResult::Outcome outcome) {
    switch (outcome) {
        case StepResult::Outcome::passed:
            return "passed";
        case StepResult::Outcome::failed:
            return "failed";
        case StepResult::Outcome::skipped:
            return "skipped";
    }
    return "";
}

}  // namespace

std::string failure_details(const StepResult& step) {
    std::string out;
    // For expect_none the list holds the message that should not have come, not one that nearly
    // matched, hence the other heading. The test relies on the word that kind_word gives.
    if (!step.near_misses.empty())
        out += step.kind == "expect_none"
                   ? "Messages that came:\n"
                   : "Near misses (on the topic, not meeting the condition):\n";
    for (const NearMiss& miss : step.near_misses)
        out += "  " + miss.topic + " after " + std::to_string(miss.after_ms) +
               " ms: " + miss.payload + "\n";
    // The status is there only once a response has arrived, so a request that failed before that
    // adds no line.
    if (step.http_status)
        out += "Response: status " + std::to_string(*step.http_status) +
               (step.http_body.empty() ? "" : ", body: " + step.http_body) + "\n";
    return out;
}

std::string junit_report(const std::vector<ScenarioResult>& results) {
    // The totals are attributes of the root element, which is written before the suites, so they
    // need a pass of their own.
    std::size_t tests = 0, failures = 0, skipped = 0;
    long long ms = 0;
    for (const ScenarioResult& r : results) {
        tests += r.steps.size();
        failures += r.count(StepResult::Outcome::failed);
        skipped += r.count(StepResult::Outcome::skipped);
        ms += r.ms;
    }
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    out += "<testsuites name=\"pelworth\" tests=\"" + std::to_string(tests) + "\" failures=\"" +
           std::to_string(failures) + "\" errors=\"0\" skipped=\"" + std::to_string(skipped) +
           "\" time=\"" + seconds(ms) + "\">\n";
    for (const ScenarioResult& r : results) {
        const std::string file = xml(r.file.string());
        out += "  <testsuite name=\"" + xml(r.name) + "\" file=\"" + file + "\" tests=\"" +
               std::to_string(r.steps.size()) + "\" failures=\"" +
               std::to_string(r.count(StepResult::Outcome::failed)) + "\" errors=\"0\" skipped=\"" +
               std::to_string(r.count(StepResult::Outcome::skipped)) + "\" time=\"" +
               seconds(r.ms) + "\" timestamp=\"" + iso_local_seconds(r.started) + "\">\n";
        for (const StepResult& step : r.steps) {
            out += "    <testcase classname=\"" + xml(r.name) + "\" name=\"" +
                   xml(std::to_string(step.number) + ". " + step.name) + "\" file=\"" + file +
                   "\" time=\"" + seconds(step.ms) + "\"";
            if (step.outcome == StepResult::Outcome::passed) {
                out += "/>\n";
                continue;
            }
            out += ">\n";
            // What has neither passed nor been skipped is written as a failure. Its one-line
            // account is the message attribute, and the element's text repeats that line with the
            // details below it.
            if (step.outcome == StepResult::Outcome::skipped)
                out += "      <skipped message=\"an earlier step failed\"/>\n";
            else
                out += "      <failure message=\"" + xml(step.failure) + "\" type=\"" + step.kind +
                       "\">" + xml(step.failure + "\n" + failure_details(step)) + "</failure>\n";
            out += "    </testcase>\n";
        }
        out += "  </testsuite>\n";
    }
    out += "</testsuites>\n";
    return out;
}

// One pass is enough here, because the totals follow the array of scenarios. In each array the
// comma goes before every element but the first, so an empty list gives a plain [].
std::string json_report(const std::vector<ScenarioResult>& results) {
    std::size_t passed = 0, failed = 0, skipped = 0;
    std::string out = "{\"scenarios\":[";
    for (std::size_t s = 0; s < results.size(); ++s) {
        const ScenarioResult& r = results[s];
        passed += r.count(StepResult::Outcome::passed);
        failed += r.count(StepResult::Outcome::failed);
        skipped += r.count(StepResult::Outcome::skipped);
        out += (s > 0 ? ",{" : "{");
        out += "\"name\":" + json(r.name) + ",\"file\":" + json(r.file.string()) +
               ",\"started\":" + json(iso_local_seconds(r.started)) +
               ",\"time_ms\":" + std::to_string(r.ms) +
               ",\"passed\":" + (r.passed() ? "true" : "false") + ",\"steps\":[";
        for (std::size_t i = 0; i < r.steps.size(); ++i) {
            const StepResult& step = r.steps[i];
            out += (i > 0 ? ",{" : "{");
            out += "\"number\":" + std::to_string(step.number) + ",\"name\":" + json(step.name) +
                   ",\"kind\":" + json(step.kind) + ",\"outcome\":\"" + outcome_word(step.outcome) +
                   "\",\"time_ms\":" + std::to_string(step.ms);
            // A failed step has a near_misses array even when it is empty, but http_status and
            // http_body only if a response came. For a passed http step the status is not written.
            if (step.outcome == StepResult::Outcome::failed) {
                out += ",\"failure\":" + json(step.failure) + ",\"near_misses\":[";
                for (std::size_t m = 0; m < step.near_misses.size(); ++m) {
                    const NearMiss& miss = step.near_misses[m];
                    out += (m > 0 ? ",{" : "{");
                    out += "\"topic\":" + json(miss.topic) +
                           ",\"after_ms\":" + std::to_string(miss.after_ms) +
                           ",\"payload\":" + json(miss.payload) + "}";
                }
                out += "]";
                if (step.http_status)
                    out += ",\"http_status\":" + std::to_string(*step.http_status) +
                           ",\"http_body\":" + json(step.http_body);
                if (step.unreachable) out += ",\"unreachable\":true";
            }
            out += "}";
        }
        out += "]}";
    }
    // These totals count steps over all scenarios, while the passed inside a scenario is true or
    // false for that scenario.
    out += "],\"passed\":" + std::to_string(passed) + ",\"failed\":" + std::to_string(failed) +
           ",\"skipped\":" + std::to_string(skipped) + "}\n";
    return out;
}

}  // namespace pelworth
