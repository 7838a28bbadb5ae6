#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pelworth {

struct PayloadMember;

// A payload or body as the file writes it: text sent byte for byte, or a mapping or list sent as
// compact JSON. Its texts may hold ${name} and are filled in when the step runs.
struct PayloadShape {
    enum class Kind { text, plain_scalar, null, list, mapping };
    Kind kind = Kind::text;
    std::string text;  // of a scalar, as written
    std::vector<PayloadShape> items;
    std::vector<PayloadMember> members;
};

struct PayloadMember {
    std::string key;
    PayloadShape value;
};

// Which HTTP statuses pass: exact codes, or classes such as "2xx" (kept as their first digit).
struct StatusExpectation {
    std::vector<int> codes;
    std::vector<int> classes;
    bool accepts(long status) const;
    std::string text() const;
};

// A variable that a step sets from a member of what it received.
struct Capture {
    std::string variable;
    std::string member;  // dotted path
};

enum class StepKind { publish, expect, expect_none, http, request, wait };

// One step, with every key of its kind; keys that its kind does not have stay at their defaults.
// Texts keep ${name} as written.
struct ScenarioStep {
    StepKind kind = StepKind::wait;
    std::string name;
    std::string topic;     // publish, request: a topic; expect, expect_none: a filter
    PayloadShape payload;  // publish, request; http's body when `has_body`
    bool has_body = false;
    int qos = 1;
    bool retain = false;
    std::string where;
    std::chrono::milliseconds within{5000};
    bool within_given = false;
    int count = 1;
    std::vector<Capture> captures;
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    StatusExpectation status{{}, {2}};
    std::string reply_topic;
    std::chrono::milliseconds wait{0};
};

// One scenario file, read and checked: nothing of it is sent until all of it reads.
struct Scenario {
    std::filesystem::path file;
    std::string name;
    std::vector<std::pair<std::string, std::string>> vars;  // values filled in, in file order
    std::vector<std::string> secrets;                       // environment variable names
    std::chrono::milliseconds timeout{std::chrono::minutes(5)};
    std::vector<ScenarioStep> steps;
};

}  // namespace pelworth
