/*
 * Reads a YAML scenario into a Scenario and refuses it at the first thing that does not fit.
 * read_scenario loads and parses the file, then ScenarioReader walks the tree: vars first, then
 * the steps in file order. Along the way known_ collects the names set so far, so each ${name} is
 * checked against what comes before it. Values of vars are filled in at once, while the texts of
 * steps keep their references for the run. scenario_files turns command paths into the list of
 * files to read.
 */
#include "core/scenario/scenario_file.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/files/whole_file.h"
#include "core/files/yaml_fields.h"
#include "core/message/publication.h"
#include "core/monitor/message_query.h"
#include "core/publish/reply_waiter.h"

namespace pelworth {

namespace {

// Used to recognise a step's key and to list the choices in messages. A name added here also needs
// a branch in read_body, whose last branch takes whatever is left as a request.
constexpr const char* STEP_KINDS[] = {"publish", "expect",  "expect_none",
                                      "http",    "request", "wait"};
constexpr const char* METHODS[] = {"GET", "POST", "PUT", "DELETE"};

class ScenarioReader : public YamlFields<ScenarioFileError> {
  public:
    // The base is built before the members, so `file` is still whole when the base gets it and is
    // moved from only afterwards. `environment` is held by reference and must outlive the reader.
    ScenarioReader(std::filesystem::path file, const Variables::Environment& environment)
        : YamlFields(file), file_(std::move(file)), environment_(environment) {}

    // The order here is fixed and does not follow the file. The name is read while known_ is still
    // empty, so it can use ${env:NAME} but no variable, even if vars stands above it. The steps
    // come last because they may use every var.
    Scenario read(const YAML::Node& root) {
        Scenario scenario;
        scenario.file = file_;
        const auto keys = mapping(
            root, "a scenario", {"name", "vars", "secrets", "timeout", "steps"}, {"name", "steps"});
        scenario.name = text(keys.at("name"), "name");
        if (keys.contains("vars")) read_vars(keys.at("vars"), scenario);
        if (keys.contains("secrets")) {
            const YAML::Node& list = keys.at("secrets");
            if (!list.IsSequence()) fail(list, "secrets is a list of environment variable names");
            for (const YAML::Node& item : list) scenario.secrets.push_back(text(item, "a secret"));
        }
        if (keys.contains("timeout")) scenario.timeout = duration(keys.at("timeout"), "timeout");
        const YAML::Node& steps = keys.at("steps");
        if (!steps.IsSequence() || steps.size() == 0)
            fail(steps, "steps is a list of at least one step");
        for (const YAML::Node& step : steps) scenario.steps.push_back(read_step(step));
        return scenario;
    }

  private:
    // A scalar's text; its ${name} must be set by now.
    std::string text(const YAML::Node& node, const std::string& what) const {
        const std::string value = scalar(node, what);
        check_references(node, value);
        return value;
    }

    // Only asks whether each reference can be resolved; the value is not filled in. Environment
    // references go to the lookup, all others must already be in known_.
    void check_references(const YAML::Node& node, const std::string& value) const {
        for (const VariableReference& reference : variable_references(value)) {
            if (reference.environment) {
                if (!environment_(reference.name))
                    fail(node, "the environment variable " + reference.name + " is not set");
            } else if (!known_.contains(reference.name)) {
                fail(node, "the variable " + reference.name + " is used before it is set");
            }
        }
    }

    // Each value may use the vars above it. With base: plant followed by topic: ${base}/line1,
    // topic becomes plant/line1; in the opposite order it is refused, because base is not known
    // yet.
    void read_vars(const YAML::Node& node, Scenario& scenario) {
        if (!node.IsMap()) fail(node, "vars is a mapping of names to values");
        Variables values(environment_);
        for (const auto& [name, value] : scenario.vars) values.set(name, value);
        for (const auto& entry : node) {
            const std::string name = entry.first.Scalar();
            // Only vars are in known_ at this point, as no step has been read, so a hit means a
            // repeated key.
            if (known_.contains(name)) fail(entry.first, "the key \"" + name + "\" is given twice");
            std::string value = text(entry.second, "a variable's value");
            try {
                value = values.fill(value);
            } catch (const VariableError& e) {
                fail(entry.second, e.what());
            }
            // Stored only after the value was checked and filled, so a variable cannot refer to
            // itself. Later vars read it from `values`, the run from scenario.vars, default names
            // from vars_ and the reference check from known_.
            values.set(name, value);
            scenario.vars.emplace_back(name, value);
            vars_.emplace_back(name, value);
            known_.insert(name);
        }
    }

    // The name may stand before or after the body. When it comes later, it replaces the default
    // that read_body has already set.
    ScenarioStep read_step(const YAML::Node& node) {
        if (!node.IsMap()) fail(node, "a step is a mapping with one of " + kinds());
        ScenarioStep step;
        const YAML::Node* body = nullptr;
        std::string kind;
        for (const auto& entry : node) {
            // A key that is not a scalar becomes "", which matches no step kind and is refused as
            // unknown below.
            const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
            if (key == "name") {
                step.name = text(entry.second, "name");
                continue;
            }
            if (std::find(std::begin(STEP_KINDS), std::end(STEP_KINDS), key) ==
                std::end(STEP_KINDS))
                fail(entry.first, "unknown key \"" + key +
                                      "\" in a step (expected name or one of " + kinds() + ")");
            if (body != nullptr)
                fail(entry.first, "a step does one thing: both " + kind + " and " + key + " given");
            kind = key;
            body = &entry.second;
            read_body(key, entry.second, step);
        }
        if (body == nullptr) fail(node, "a step needs one of " + kinds());
        return step;
    }

    static std::string kinds() { return joined({std::begin(STEP_KINDS), std::end(STEP_KINDS)}); }

    // Each branch gives mapping the keys its kind may have and those it must have. default_name
    // comes last, since it is built from fields read before it.
    void read_body(const std::string& kind, const YAML::Node& node, ScenarioStep& step) {
        if (kind == "wait") {
            step.kind = StepKind::wait;
            step.wait = duration(node, "wait");
            default_name(step, "wait " + node.Scalar());
            return;
        }
        if (kind == "publish") {
            step.kind = StepKind::publish;
            const auto keys =
                mapping(node, "publish", {"topic", "payload", "qos", "retain"}, {"topic"});
            step.topic = topic(keys.at("topic"));
            if (keys.contains("payload")) step.payload = top_payload(keys.at("payload"));
            read_delivery(keys, step);
            default_name(step, "publish " + step.topic);
        } else if (kind == "expect" || kind == "expect_none") {
            const bool none = kind == "expect_none";
            step.kind = none ? StepKind::expect_none : StepKind::expect;
            // expect_none takes neither count nor capture, having no message to count or to read
            // from.
            std::vector<std::string> allowed = {"topic", "where", "within"};
            if (!none) allowed.insert(allowed.end(), {"count", "capture"});
            const auto keys = mapping(node, kind, allowed, {"topic"});
            step.topic = topic_filter(keys.at("topic"));
            read_check(keys, step);
            // The upper bound also keeps the cast to int from losing anything.
            if (keys.contains("count"))
                step.count = static_cast<int>(integer(keys.at("count"), "count", 1, 1000000));
            default_name(step, (none ? "expect none on " : "expect ") + step.topic);
        } else if (kind == "http") {
            step.kind = StepKind::http;
            const auto keys = mapping(
                node, "http",
                {"method", "url", "headers", "body", "status", "where", "within", "capture"},
                {"url"});
            if (keys.contains("method")) step.method = method(keys.at("method"));
            step.url = text(keys.at("url"), "url");
            if (keys.contains("headers")) read_headers(keys.at("headers"), step);
            if (keys.contains("body")) {
                step.payload = top_payload(keys.at("body"));
                // Tells an empty body from no body: `body:` with nothing after it gives an empty
                // payload and still sets this.
                step.has_body = true;
            }
            if (keys.contains("status")) step.status = status(keys.at("status"));
            // Must follow the url, headers and body. read_check makes the captured names known,
            // and if it ran earlier, these texts could use a value that the step has yet to
            // receive.
            read_check(keys, step);
            default_name(step, step.method + " " + step.url);
        } else {
            step.kind = StepKind::request;
            const auto keys =
                mapping(node, "request",
                        {"topic", "payload", "reply_topic", "qos", "where", "within", "capture"},
                        {"topic", "reply_topic"});
            step.topic = topic(keys.at("topic"));
            if (keys.contains("payload")) step.payload = top_payload(keys.at("payload"));
            // retain is not among the keys listed for a request, so only qos can be changed here.
            read_delivery(keys, step);
            step.reply_topic = topic(keys.at("reply_topic"));
            read_check(keys, step);
            default_name(step, "request " + step.topic);
        }
    }

    // Keys that are not given leave the step's defaults, qos 1 and no retain.
    void read_delivery(const Keys& keys, ScenarioStep& step) const {
        if (keys.contains("qos")) step.qos = static_cast<int>(integer(keys.at("qos"), "qos", 0, 2));
        if (keys.contains("retain")) step.retain = truth(keys.at("retain"), "retain");
    }

    // where, within and capture, which every check shares; the captured names are set after it.
    void read_check(const Keys& keys, ScenarioStep& step) {
        // Read before the captures below are known, so a condition cannot use a name that its own
        // step captures.
        if (keys.contains("where")) step.where = condition(keys.at("where"));
        if (keys.contains("within")) {
            step.within = duration(keys.at("within"), "within");
            // Lets a given time of 5000 ms be told from the default of the same length.
            step.within_given = true;
        }
        if (!keys.contains("capture")) return;
        const YAML::Node& capture = keys.at("capture");
        if (!capture.IsMap()) fail(capture, "capture is a mapping of variable names to members");
        for (const auto& entry : capture) {
            const std::string member = text(entry.second, "a captured member");
            if (member.empty()) fail(entry.second, "a captured member is a dotted path (unit.id)");
            step.captures.push_back({entry.first.Scalar(), member});
        }
        // Added only after the loop, so one captured member cannot refer to another from the same
        // mapping. A name that is already known may be captured again, as a set takes it without
        // complaint.
        for (const Capture& c : step.captures) known_.insert(c.variable);
    }

    // A trial parse that checks the syntax only. Captured values do not exist yet, so every known
    // variable stands in as "0"; the parsed query is dropped and the text is returned with its
    // references unfilled.
    std::string condition(const YAML::Node& node) const {
        const std::string value = text(node, "where");
        Variables probe(environment_);
        for (const std::string& name : known_) probe.set(name, "0");
        try {
            MessageQuery::parse(probe.fill_condition(value));
        } catch (const QueryError& e) {
            // The position counts from 0 and the message from 1: position 4 is reported as
            // character 5.
            fail(node, "where cannot be read at character " + std::to_string(e.position + 1) +
                           ": " + e.reason);
        }
        return value;
    }

    std::string topic(const YAML::Node& node) const {
        const std::string value = text(node, "topic");
        // A topic with a reference, such as plant/${line}, is not whole until the step runs, so
        // only a topic without any can be judged here.
        if (variable_references(value).empty())
            if (const auto why = why_topic_cannot_be_published(value)) fail(node, *why);
        return value;
    }

    std::string topic_filter(const YAML::Node& node) const {
        const std::string value = text(node, "topic");
        if (variable_references(value).empty() && !valid_topic_filter(value))
            fail(node, "topic is a topic filter: + for one level, # last for the rest");
        return value;
    }

    // Compared exactly, without filling in references: "get" and "${verb}" are both refused.
    std::string method(const YAML::Node& node) const {
        const std::string value = node.IsScalar() ? node.Scalar() : "";
        if (std::find(std::begin(METHODS), std::end(METHODS), value) == std::end(METHODS))
            fail(node, "method is GET, POST, PUT or DELETE");
        return value;
    }

    // Names and values may both hold references. Rows keep the file's order, and a repeated name
    // is kept as a further row.
    void read_headers(const YAML::Node& node, ScenarioStep& step) const {
        if (!node.IsMap()) fail(node, "headers is a mapping of names to values");
        for (const auto& entry : node)
            step.headers.emplace_back(text(entry.first, "a header name"),
                                      text(entry.second, "a header value"));
    }

    // Starts out empty, so a given status replaces the default of any 2xx instead of adding to it.
    // The list [200, "4xx"] gives codes {200} and classes {4}.
    StatusExpectation status(const YAML::Node& node) const {
        StatusExpectation expected;
        const auto add = [&](const YAML::Node& item) {
            const std::string value = item.IsScalar() ? item.Scalar() : "";
            if (value.size() == 3 && value[0] >= '1' && value[0] <= '5' &&
                value.substr(1) == "xx") {
                expected.classes.push_back(value[0] - '0');
                return;
            }
            long code = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), code);
            // from_chars stops at the first character that is not part of a number, so the check
            // on `end` is what refuses "200 OK".
            if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
                code < 100 || code > 599)
                fail(
                    item,
                    "status is a code from 100 to 599, a class such as \"2xx\", or a list of them");
            expected.codes.push_back(static_cast<int>(code));
        };
        // An empty list goes to `add` as a whole, where it is no scalar, reads as "" and is
        // refused.
        if (node.IsSequence() && node.size() > 0)
            for (const YAML::Node& item : node) add(item);
        else
            add(node);
        return expected;
    }

    // A payload or body: a scalar is sent as its text; a mapping or a list as JSON.
    PayloadShape top_payload(const YAML::Node& node) const {
        // An empty payload is sent as empty text, whereas a null inside a mapping or list is kept
        // as a null by shape.
        if (node.IsNull() && node.Tag() != "!") return {};
        PayloadShape scalar;
        // The kind stays text whether or not the scalar is quoted: a payload of 42 is the two
        // characters 42.
        if (node.IsScalar()) scalar.text = text(node, "payload");
        if (node.IsScalar()) return scalar;
        return shape(node, 1);
    }

    // Calls itself for every item and member. The payload itself is level 1, so a value at level
    // 101 is refused, which bounds the recursion.
    PayloadShape shape(const YAML::Node& node, std::size_t depth) const {
        if (depth > 100) fail(node, "the payload is nested more than 100 levels deep");
        PayloadShape out;
        if (node.IsNull()) {
            out.kind = PayloadShape::Kind::null;
        } else if (node.IsScalar()) {
            // yaml-cpp tags a quoted scalar "!". This keeps "42" in quotes as text, while a bare
            // 42 becomes a plain_scalar, a difference that the text alone would no longer show.
            out.kind =
                node.Tag() == "!" ? PayloadShape::Kind::text : PayloadShape::Kind::plain_scalar;
            out.text = text(node, "a value");
        } else if (node.IsSequence()) {
            out.kind = PayloadShape::Kind::list;
            for (const YAML::Node& item : node) out.items.push_back(shape(item, depth + 1));
        } else {
            out.kind = PayloadShape::Kind::mapping;
            for (const auto& entry : node)
                out.members.push_back(
                    PayloadMember{text(entry.first, "a key"), shape(entry.second, depth + 1)});
        }
        return out;
    }

    // Its kind and target, with the scenario's vars filled in where they are all it uses.
    void default_name(ScenarioStep& step, const std::string& name) const {
        if (!step.name.empty()) return;
        // Set before the attempt to fill it, so a name that cannot be filled stays as written.
        // With line: 7 in vars, "publish plant/${line}" becomes "publish plant/7"; if line is
        // captured by a step instead, the reference stays in the name.
        step.name = name;
        // This lookup finds nothing, so a name that uses ${env:NAME} directly also stays as
        // written.
        Variables vars([](const std::string&) { return std::nullopt; });
        for (const auto& [key, value] : vars_) vars.set(key, value);
        try {
            step.name = vars.fill(name);
        } catch (const VariableError&) {
        }
    }

    std::filesystem::path file_;
    const Variables::Environment& environment_;
    // Names of the vars and of the captures in the steps read so far. It only grows, which makes
    // the order of reading matter.
    std::set<std::string> known_;
    std::vector<std::pair<std::string, std::string>> vars_;
};

}  // namespace

// Failures to read the file and to parse it both come out as ScenarioFileError, so a caller has
// one type to catch. The reader is made before parsing because it also reports syntax errors, at
// the place yaml-cpp gives. An empty file parses to a null root and is refused as not being a
// mapping.
Scenario read_scenario(const std::filesystem::path& file,
                       const Variables::Environment& environment) {
    std::string content;
    try {
        content = read_whole_file(file);
    } catch (const ConfigError& e) {
        throw ScenarioFileError(e.what());
    }
    ScenarioReader reader(file, environment);
    YAML::Node root;
    try {
        root = YAML::Load(content);
    } catch (const YAML::Exception& e) {
        reader.fail_at(e.mark, e.msg);
    }
    if (!root.IsMap())
        reader.fail(root, "a scenario is a mapping of name, vars, secrets, timeout and steps");
    return reader.read(root);
}

// The paths keep the order they were given in; sorting applies within one folder only. Subfolders
// are not entered, extensions must be in lower case, and a file named twice is listed twice.
std::vector<std::filesystem::path> scenario_files(const std::vector<std::string>& paths) {
    std::vector<std::filesystem::path> files;
    for (const std::string& path : paths) {
        std::error_code error;
        if (!std::filesystem::is_directory(path, error)) {
            files.emplace_back(path);
            continue;
        }
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
            const std::string extension = entry.path().extension().string();
            if ((extension == ".yaml" || extension == ".yml") && !entry.is_directory())
                found.push_back(entry.path());
        }
        // Checked before `found`, so that a folder that cannot be opened is not reported as one
        // without scenarios.
        if (error) throw ScenarioFileError(path + ": " + error.message());
        if (found.empty())
            throw ScenarioFileError(path + ": the folder holds no *.yaml or *.yml file");
        // A directory iterator gives entries in no set order, so without this the order of the
        // files could differ between machines.
        std::sort(found.begin(), found.end());
        files.insert(files.end(), found.begin(), found.end());
    }
    return files;
}

}  // namespace pelworth
