/*
 * Runs the steps of a scenario one after the other and gives a result for each. Steps share one
 * set of variables, so what one captures from a message or a response fills in the later ones. A
 * step fails by throwing StepFailure; the run loop turns that into a failed result and passes over
 * the steps that follow. Expectations are armed on the message watch one step early, so that the
 * answer to a quick trigger is not lost. Each result is redacted before it is stored or handed to
 * the callback.
 */
#include "core/scenario/scenario_runner.h"

#include <future>
#include <random>
#include <thread>

#include "core/common/duration.h"
#include "core/common/error.h"
#include "core/monitor/message_query.h"
#include "core/monitor/topic_filter.h"
#include "core/output/console.h"
#include "core/payload/hex_text.h"
#include "core/payload/json_number.h"
#include "core/payload/utf8.h"
#include "core/publish/reply_waiter.h"
#include "core/rest/rest_client.h"

namespace pelworth {

namespace {

using Clock = std::chrono::steady_clock;

// A failure lists no more than this many messages, each cut to the number of characters below, so
// a busy topic cannot swamp a report.
constexpr std::size_t MOST_NEAR_MISSES = 10;
constexpr std::size_t MOST_SHOWN_CHARACTERS = 500;
// Waits are cut into slices of this length, so a stop is noticed within about 50 ms.
constexpr auto CANCEL_CHECK = std::chrono::milliseconds(50);

// Its text becomes the step's failure. The run loop catches this type alone, so other errors that
// mean a failed step have to be turned into it first.
class StepFailure : public Error {
  public:
    using Error::Error;
};

// Prints nothing: a scenario's requests are not echoed.
class Silent : public Console {
  public:
    void write(std::string_view) override {}
};

long long ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

// The text is repaired and then counted in code points, so the cut never splits a character. With
// 501 characters the first 500 are kept and the ellipsis added; with 500 the text stays whole.
std::string shown(std::string_view bytes) {
    const std::string text = utf8::repaired(bytes);
    std::size_t at = 0;
    for (std::size_t n = 0; n < MOST_SHOWN_CHARACTERS && at < text.size(); ++n)
        utf8::next_code_point(text, at);
    return at < text.size() ? text.substr(0, at) + "…" : text;
}

// The number has to take up the whole value: 12 is a literal, but 12 kg is not, since the number
// ends before the text does.
bool is_literal(std::string_view value) {
    if (value == "true" || value == "false" || value == "null") return true;
    return !value.empty() && (value[0] == '-' || is_digit(value[0])) &&
           read_number(value, 0).length == value.size();
}

// Writes a shape as JSON without spaces, calling itself for items and members. Variables are
// filled in piece by piece and escaped afterwards, so a value that holds a quote or a brace cannot
// change the structure.
void append_filled(std::string& out, const PayloadShape& shape, const Variables& vars) {
    using Kind = PayloadShape::Kind;
    switch (shape.kind) {
        case Kind::null:
            out += "null";
            return;
        case Kind::text:
            append_json_string(out, vars.fill(shape.text));
            return;
        // The type is decided after filling: a plain ${n} that becomes 42 is sent as a number, and
        // one that becomes abc as a string. Text of Kind::text stays a string even if it reads 42.
        case Kind::plain_scalar: {
            const std::string value = vars.fill(shape.text);
            if (is_literal(value))
                out += value;
            else
                append_json_string(out, value);
            return;
        }
        case Kind::list:
            out += '[';
            for (std::size_t i = 0; i < shape.items.size(); ++i) {
                if (i > 0) out += ',';
                append_filled(out, shape.items[i], vars);
            }
            out += ']';
            return;
        case Kind::mapping:
            out += '{';
            for (std::size_t i = 0; i < shape.members.size(); ++i) {
                if (i > 0) out += ',';
                append_json_string(out, vars.fill(shape.members[i].key));
                out += ':';
                append_filled(out, shape.members[i].value, vars);
            }
            out += '}';
            return;
    }
}

// A scalar is sent byte for byte, a mapping or a list as compact JSON.
std::string payload_bytes(const PayloadShape& shape, const Variables& vars) {
    // A null does not take this way; it goes through append_filled and is sent as the word null.
    if (shape.kind == PayloadShape::Kind::text || shape.kind == PayloadShape::Kind::plain_scalar)
        return vars.fill(shape.text);
    std::string out;
    append_filled(out, shape, vars);
    return out;
}

// A member's value as a variable holds it: text as it is, anything else as compact JSON.
std::optional<std::string> member_text(const Value& document, const std::string& dotted) {
    // Walks the path one key at a time: items.0.id looks up items, then its first element, then
    // id. The loop ends at the first step that finds nothing, or once `from` has passed the end of
    // the path.
    const Value* value = &document;
    std::size_t from = 0;
    while (value != nullptr && from <= dotted.size()) {
        const std::size_t dot = std::min(dotted.find('.', from), dotted.size());
        const std::string key = dotted.substr(from, dot - from);
        const Value* next = value->member(key);
        // Digits count as an index, from zero, only when the value is an array and has no member
        // of that name. An index past the end finds nothing.
        if (next == nullptr && value->is<Value::Array>() && !key.empty() &&
            key.find_first_not_of("0123456789") == std::string::npos) {
            const auto& items = *value->as<Value::Array>();
            const std::size_t index = std::stoul(key);
            next = index < items.size() ? &items[index] : nullptr;
        }
        value = next;
        from = dot + 1;
    }
    if (value == nullptr) return std::nullopt;
    if (const auto* text = value->as<std::string>()) return *text;
    return compact_json(*value);
}

// Eight random bytes as hex text. Each thread has its own generator, seeded once, so calls need no
// lock. The byte order of the machine does not matter, as the text is only compared for equality.
std::string fresh_correlation_data() {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::uint64_t value = random();
    return hex_of(std::string_view(reinterpret_cast<const char*>(&value), sizeof value));
}

// Gives "a message" for 1 and "3 messages" for 3.
std::string counted(int count, const std::string& one) {
    return count == 1 ? "a " + one : std::to_string(count) + " " + one + "s";
}

// What an expectation waits for, and what it saw.
struct Expectation {
    std::string filter;
    std::optional<MessageQuery> condition;
    // A request leaves this as it is, so a single reply settles it.
    int count = 1;
    bool none = false;
    // Times in results and near misses are counted from here, not from the moment the waiting
    // began.
    Clock::time_point trigger;
    Clock::time_point deadline;
    // A request's own message, which comes back through the subscription, is not its reply.
    std::optional<Publication> request;
};

struct Verdict {
    int matched = 0;
    // The latest message that met the condition; later captures read its payload.
    std::optional<SeenMessage> last;
    std::vector<NearMiss> near_misses;  // or, for expect_none, what came
    // The arrival of the message that settled the matter, or the moment the wait was given up.
    Clock::time_point waited_until;
};

class ScenarioRun {
  public:
    // Scenario, services and the stop flag are held by reference and must outlive the run.
    // Variables of the scenario are set after those from the environment are in place.
    ScenarioRun(const Scenario& scenario, const ScenarioServices& services,
                const std::atomic<bool>& cancelled)
        : scenario_(scenario),
          services_(services),
          cancelled_(cancelled),
          vars_(services.environment),
          redact_(scenario_redactor(scenario, services)) {
        for (const auto& [name, value] : scenario.vars) vars_.set(name, value);
    }

    ScenarioResult run(const std::function<void(const StepResult&)>& on_step) {
        ScenarioResult result;
        result.name = scenario_.name;
        result.file = scenario_.file;
        // The wall clock serves only as the reported start. Durations and deadlines use the steady
        // clock, which does not jump when the system time is changed.
        result.started = std::chrono::system_clock::now();
        const Clock::time_point start = Clock::now();
        end_ = start + scenario_.timeout;
        Clock::time_point trigger = start;
        // The first step has no step before it, so its expectation is armed here and its trigger
        // is the start of the run.
        std::optional<MessageWatch::Id> armed = arm(0);
        bool failed = false;
        for (std::size_t i = 0; i < scenario_.steps.size(); ++i) {
            const ScenarioStep& step = scenario_.steps[i];
            StepResult r;
            r.number = i + 1;
            r.name = step.name;
            r.kind = kind_word(step.kind);
            if (!failed) {
                const Clock::time_point step_start = Clock::now();
                // The next step's expectation listens before this step, its trigger, begins.
                const std::optional<MessageWatch::Id> next = arm(i + 1);
                try {
                    // The test stands inside the try, so a stop between two steps shows up as a
                    // failure of the next one, and the rest are skipped.
                    if (cancelled_) throw StepFailure("the run was stopped");
                    run_step(step, r, trigger, armed);
                    r.outcome = StepResult::Outcome::passed;
                } catch (const StepFailure& e) {
                    r.outcome = StepResult::Outcome::failed;
                    r.failure = e.what();
                    // A step that has already noted its own time, as conclude does, keeps it. For
                    // others the time since the step began is taken.
                    if (r.ms == 0) r.ms = ms_between(step_start, Clock::now());
                    failed = true;
                }
                // Once a step is over, its own watch is released and the one armed for the next
                // step takes its place. After a failure that one is never used, and the disarm
                // behind the loop releases it.
                disarm(armed);
                armed = next;
                // The next expectation counts its time from the start of this step. If a publish
                // takes 200 ms and the expectation allows 1000 ms, 800 ms are left when it begins
                // to wait.
                trigger = step_start;
            }
            // Must come before the result is stored and reported, so that neither the list nor the
            // callback gets the unredacted text. Skipped steps pass through here too and keep the
            // outcome a StepResult starts with.
            redact(r);
            result.steps.push_back(r);
            if (on_step) on_step(r);
        }
        disarm(armed);
        result.ms = ms_between(start, Clock::now());
        return result;
    }

  private:
    // Gives nothing past the last step, without a watch, or for a step that is no expectation. A
    // request is not armed here, because it listens for its reply itself.
    std::optional<MessageWatch::Id> arm(std::size_t index) {
        if (index >= scenario_.steps.size() || services_.watch == nullptr) return std::nullopt;
        const ScenarioStep& step = scenario_.steps[index];
        if (step.kind != StepKind::expect && step.kind != StepKind::expect_none)
            return std::nullopt;
        // A topic that this step's capture fills in is not known yet: listen to all.
        std::string filter = "#";
        // A variable that is still missing is no failure yet: expect fills the topic again when
        // its turn comes, and the error is reported then. Until then judge sorts out the extra
        // messages by topic.
        try {
            filter = vars_.fill(step.topic);
        } catch (const VariableError&) {
        }
        return services_.watch->arm(filter);
    }

    // Clears the id, so a second call does nothing; request relies on this. An id exists only if
    // there was a watch to give it.
    void disarm(std::optional<MessageWatch::Id>& id) {
        if (id) services_.watch->disarm(*id);
        id.reset();
    }

    // Carries out one step and returns if it passed. Errors from filling in variables or parsing a
    // condition are turned into StepFailure here, so the helpers below can let them through.
    void run_step(const ScenarioStep& step, StepResult& r, Clock::time_point trigger,
                  const std::optional<MessageWatch::Id>& armed) {
        const Clock::time_point start = Clock::now();
        try {
            switch (step.kind) {
                case StepKind::publish:
                    send(publication(step, vars_.fill(step.topic)), r);
                    r.ms = ms_between(start, Clock::now());
                    return;
                case StepKind::expect:
                case StepKind::expect_none:
                    return expect(step, r, trigger, armed);
                case StepKind::request:
                    return request(step, r);
                case StepKind::http:
                    return http(step, r);
                case StepKind::wait:
                    // The pause never outlasts the scenario: a wait of 5 s with 2 s left ends
                    // after 2 s, and the check below then makes the step fail.
                    pause_until(std::min(start + step.wait, end_));
                    r.ms = ms_between(start, Clock::now());
                    if (Clock::now() < start + step.wait) throw StepFailure(stopped_or_out());
                    return;
            }
        } catch (const VariableError& e) {
            throw StepFailure(e.what());
        } catch (const QueryError& e) {
            throw StepFailure(std::string("where: ") + e.what());
        }
    }

    Publication publication(const ScenarioStep& step, const std::string& topic) const {
        // Checked on the filled topic, since a variable can bring in characters that are not
        // allowed in a topic one publishes to.
        if (const auto why = why_topic_cannot_be_published(topic))
            throw StepFailure("the topic cannot be published: " + *why);
        return Publication{.topic = topic,
                           .payload = payload_bytes(step.payload, vars_),
                           .delivery = {.qos = step.qos, .retain = step.retain},
                           .properties = {}};
    }

    // Sends the message and waits until it has left: written at QoS 0, acknowledged above.
    void send(const Publication& message, StepResult& r) {
        Publisher* publisher = services_.publisher;
        if (publisher == nullptr || !publisher->connected()) {
            r.unreachable = true;
            throw StepFailure("no broker is connected");
        }
        // The callback holds a share of the promise, so the promise is still there if the callback
        // runs after this function has given up and left.
        auto left = std::make_shared<std::promise<int>>();
        std::future<int> told = left->get_future();
        Publisher::Ticket ticket = 0;
        try {
            ticket = publisher->publish(message, [left](int reason) { left->set_value(reason); });
        } catch (const ConnectionError& e) {
            r.unreachable = true;
            throw StepFailure(std::string("the message could not be sent: ") + e.what());
        }
        // An acknowledgement that is already there is accepted even when time has run out, because
        // readiness is tested before the clock.
        while (told.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
            if (Clock::now() >= end_ || cancelled_) {
                publisher->forget(ticket);
                throw StepFailure("the broker did not acknowledge the message; " +
                                  stopped_or_out());
            }
            told.wait_until(std::min(end_, Clock::now() + CANCEL_CHECK));
        }
        const int reason = told.get();
        // In MQTT, reason codes from 128 up mean failure; lower ones, such as 16 for no matching
        // subscribers, count as sent.
        if (reason >= 128)
            throw StepFailure("the broker refused the message: " + reason_text(reason));
    }

    void expect(const ScenarioStep& step, StepResult& r, Clock::time_point trigger,
                const std::optional<MessageWatch::Id>& armed) {
        // The run loop arms every expectation if there is a watch, so a missing id means there is
        // none.
        if (!armed) {
            r.unreachable = true;
            throw StepFailure("no broker is connected");
        }
        Expectation e;
        // Filled anew, because the step before may just have captured a value that the topic
        // needs.
        e.filter = vars_.fill(step.topic);
        e.condition = condition(step);
        e.count = step.count;
        e.none = step.kind == StepKind::expect_none;
        e.trigger = trigger;
        e.deadline = trigger + step.within;
        if (!valid_topic_filter(e.filter))
            throw StepFailure("the topic filter cannot be used: " + e.filter);
        const Verdict verdict = judge(e, *armed);
        conclude(step, e, verdict, r);
    }

    void request(const ScenarioStep& step, StepResult& r) {
        const Clock::time_point start = Clock::now();
        Publication message = publication(step, vars_.fill(step.topic));
        const std::string reply_topic = vars_.fill(step.reply_topic);
        if (const auto why = why_topic_cannot_be_published(reply_topic))
            throw StepFailure("the reply topic cannot be used: " + *why);
        std::optional<std::string> correlation;
        // Only MQTT 5 messages have these properties. With other versions a reply is known by its
        // topic and condition alone.
        if (services_.publisher != nullptr && services_.publisher->version() == MqttVersion::v5) {
            correlation = fresh_correlation_data();
            message.properties.response_topic = reply_topic;
            message.properties.correlation_data = correlation;
        }
        if (services_.watch == nullptr) {
            r.unreachable = true;
            throw StepFailure("no broker is connected");
        }
        // Listening begins before the request is sent, so a reply that comes at once is still
        // seen.
        std::optional<MessageWatch::Id> id = services_.watch->arm(reply_topic);
        Expectation e;
        e.filter = reply_topic;
        e.condition = condition(step);
        e.trigger = start;
        e.deadline = start + step.within;
        e.request = message;
        try {
            send(message, r);
            Verdict verdict = judge(e, *id, correlation);
            // Capturing needs only the verdict, so the watch can go before conclude. If conclude
            // throws, the handler below calls disarm again, which then has nothing to do.
            disarm(id);
            conclude(step, e, verdict, r);
        } catch (...) {
            disarm(id);
            throw;
        }
    }

    std::optional<MessageQuery> condition(const ScenarioStep& step) const {
        if (step.where.empty()) return std::nullopt;
        return MessageQuery::parse(vars_.fill_condition(step.where));
    }

    // The payload is compared as compact JSON, so its spacing has no influence. One that is not
    // JSON can meet only a plain-text condition, which is tried on the raw payload.
    static bool meets(const std::optional<MessageQuery>& condition, const SeenMessage& message) {
        if (!condition) return true;
        try {
            return condition->matches(message.topic, compact_json_text(message.payload));
        } catch (const PayloadError&) {
            return condition->is_plain_text() && condition->matches(message.topic, message.payload);
        }
    }

    // Takes messages from the watch until the expectation is settled or time is up. Each passes
    // the same tests in order: deadline and topic, the request's own echo, correlation data, and
    // last the condition.
    Verdict judge(const Expectation& e, MessageWatch::Id id,
                  const std::optional<std::string>& correlation = std::nullopt) {
        Verdict verdict;
        bool own_message_seen = !e.request.has_value();
        const Clock::time_point until = std::min(e.deadline, end_);
        for (;;) {
            // Read before the messages are taken, so one more round follows after time is up. Read
            // afterwards, it could end the loop with messages still untaken.
            const bool last = Clock::now() >= until || cancelled_;
            for (SeenMessage& m : services_.watch->take(id, until, cancelled_)) {
                if (m.arrival > e.deadline || !topic_matches(e.filter, m.topic)) continue;
                // Matters when request and reply share a topic. The echo is passed over once; a
                // second message with the same payload may be a real reply. Correlation data would
                // not tell them apart, as the echo carries the same.
                if (!own_message_seen && m.topic == e.request->topic &&
                    m.payload == e.request->payload) {
                    own_message_seen = true;
                    continue;
                }
                if (correlation && m.correlation_data != correlation) continue;
                const bool matched = meets(e.condition, m);
                if (matched) ++verdict.matched;
                // True for a message that did not match when one is expected, and for a match when
                // none may come.
                if ((matched == e.none) && verdict.near_misses.size() < MOST_NEAR_MISSES)
                    verdict.near_misses.push_back(
                        {m.topic, ms_between(e.trigger, m.arrival), shown(m.payload)});
                // Moves the message away, so the near miss above has to be built first.
                if (matched) verdict.last = std::move(m);
                if (e.none ? verdict.matched > 0 : verdict.matched >= e.count) {
                    // The arrival is used rather than the present time, so delays in handling the
                    // message do not count.
                    verdict.waited_until = verdict.last->arrival;
                    return verdict;
                }
            }
            if (last) break;
        }
        verdict.waited_until = Clock::now();
        return verdict;
    }

    // Turns a verdict into a passed step, by returning, or into a failure text. The condition is
    // quoted as the scenario has it, before variables are filled in, but the topic is the filled
    // one.
    void conclude(const ScenarioStep& step, const Expectation& e, const Verdict& verdict,
                  StepResult& r) {
        r.ms = ms_between(e.trigger, std::min(verdict.waited_until, e.deadline));
        const std::string condition = step.where.empty() ? "" : " where " + step.where;
        const std::string within = " within " + duration_text(step.within);
        if (e.none) {
            if (verdict.matched == 0) return;
            r.near_misses = verdict.near_misses;
            throw StepFailure("expected no message on " + e.filter + condition + within +
                              "; one came after " +
                              std::to_string(ms_between(e.trigger, verdict.last->arrival)) + " ms");
        }
        if (verdict.matched >= e.count) {
            // With a count of 3 the time and the captured values come from the third match. A
            // capture can still make the step fail here.
            r.ms = ms_between(e.trigger, verdict.last->arrival);
            capture(step, verdict.last->payload, "message");
            return;
        }
        r.near_misses = verdict.near_misses;
        std::string came =
            verdict.matched == 0 ? "none came" : std::to_string(verdict.matched) + " came";
        if (!verdict.near_misses.empty())
            came += " (" + std::to_string(verdict.near_misses.size()) +
                    (verdict.near_misses.size() == 1 ? " other message" : " other messages") +
                    " on the topic did not meet the condition)";
        std::string outcome = "expected " +
                              (e.request ? std::string("a reply") : counted(e.count, "message")) +
                              " on " + e.filter + condition + within + "; " + came;
        // Before the deadline, a wait can only have been cut short by a stop or by the scenario's
        // timeout, so the text says which.
        if (Clock::now() < e.deadline) outcome += "; " + stopped_or_out();
        throw StepFailure(outcome);
    }

    void capture(const ScenarioStep& step, const std::string& body, const std::string& what) {
        // Without captures the body is not parsed, so it need not be JSON.
        if (step.captures.empty()) return;
        Value document;
        try {
            document = parse_document(body);
        } catch (const PayloadError& e) {
            throw StepFailure("the " + what +
                              " is not JSON, so nothing can be captured: " + e.what());
        }
        for (const Capture& c : step.captures) {
            const auto value = member_text(document, c.member);
            if (!value)
                throw StepFailure("the " + what + " has no member " + c.member +
                                  " to capture into " + c.variable);
            // Stored at once, so captures written before one that fails keep their values.
            vars_.set(c.variable, *value);
        }
    }

    void http(const ScenarioStep& step, StepResult& r) {
        std::string url = vars_.fill(step.url);
        if (url.find("://") == std::string::npos) {
            if (services_.base_url.empty())
                throw StepFailure("the url " + url + " is relative and no --base-url is given");
            // This client only joins the base and the relative url; the request goes out through
            // the static perform below.
            Silent silent;
            RestClient client(silent);
            client.set_base_url(services_.base_url);
            // One slash between the two, however each is written.
            if (client.get_base_url().ends_with('/') && url.starts_with('/')) url.erase(0, 1);
            url = client.build_url(url);
        }
        // The common headers come first and the step's own are added behind them.
        std::vector<HeaderRow> rows = services_.headers;
        for (const auto& [name, value] : step.headers)
            rows.push_back({vars_.fill(name), vars_.fill(value)});
        HttpRequest request;
        request.method = step.method;
        request.url = url;
        request.ca_file = services_.ca_file;
        if (step.has_body) request.json_body = payload_bytes(step.payload, vars_);
        Response response;
        try {
            // A failure here happens before anything is sent, so the step is not marked
            // unreachable.
            request.headers = headers_to_send(rows, {}, services_.environment);
        } catch (const RequestError& e) {
            throw StepFailure(e.what());
        }
        try {
            response = RestClient::perform(request, &cancelled_);
        } catch (const RequestError& e) {
            // A request broken off by a stop says nothing about the server, so only other failures
            // mark it unreachable.
            r.unreachable = !cancelled_;
            throw StepFailure(std::string("the request failed: ") + e.what());
        }
        r.ms = response.total_ms;
        // Set before the checks, so a failed step can show which status came. The body is kept
        // only if a check fails.
        r.http_status = response.status_code;
        try {
            check_response(step, response);
        } catch (const StepFailure&) {
            r.http_body = shown(response.body);
            throw;
        }
    }

    // The checks run in order and the first that fails gives the message: status, time, condition,
    // captures. Nothing is captured from a response that was not accepted.
    void check_response(const ScenarioStep& step, const Response& response) {
        if (!step.status.accepts(response.status_code))
            throw StepFailure("expected status " + step.status.text() + ", got " +
                              std::to_string(response.status_code));
        // The limit counts only if the scenario gives one, and it is inclusive: with 500 ms
        // allowed, a response in exactly 500 ms passes.
        if (step.within_given && response.total_ms > step.within.count())
            throw StepFailure("expected a response within " + duration_text(step.within) +
                              "; it took " + std::to_string(response.total_ms) + " ms");
        if (const auto where = condition(step)) {
            std::string compact;
            try {
                compact = compact_json_text(response.body);
            } catch (const PayloadError& e) {
                // Stricter than for messages: a response that is not JSON fails under any
                // condition, plain text included.
                throw StepFailure(std::string("the response is not JSON: ") + e.what());
            }
            if (!where->matches("", compact))
                throw StepFailure("the response does not meet " + step.where);
        }
        capture(step, response.body, "response");
    }

    // Until `until`, or until the run is stopped.
    void pause_until(Clock::time_point until) const {
        // The explicit type lets min compare the clock's own duration with milliseconds. If the
        // time passes between the test and the subtraction, the negative sleep returns at once.
        while (Clock::now() < until && !cancelled_)
            std::this_thread::sleep_for(
                std::min<Clock::duration>(until - Clock::now(), CANCEL_CHECK));
    }

    // To be called only when one of the two has happened, as it does not check the timeout. A stop
    // is named first if both apply.
    std::string stopped_or_out() const {
        return cancelled_
                   ? "the run was stopped"
                   : "the scenario's timeout of " + duration_text(scenario_.timeout) + " ran out";
    }

    void redact(StepResult& r) const {
        r.name = redact_(r.name);
        r.failure = redact_(r.failure);
        r.http_body = redact_(r.http_body);
        for (NearMiss& miss : r.near_misses) {
            miss.topic = redact_(miss.topic);
            miss.payload = redact_(miss.payload);
        }
    }

    const Scenario& scenario_;
    const ScenarioServices& services_;
    const std::atomic<bool>& cancelled_;
    Variables vars_;
    const Redactor redact_;
    // Set at the start of run, before any step can wait on it.
    Clock::time_point end_;
};

}  // namespace

// A class is compared with the hundreds: 404 / 100 is 4, so class 4 accepts it. With no codes and
// no classes, no status is accepted.
bool StatusExpectation::accepts(long status) const {
    for (const int code : codes)
        if (code == status) return true;
    for (const int first : classes)
        if (status / 100 == first) return true;
    return false;
}

// Codes come before classes, as in "200 or 4xx".
std::string StatusExpectation::text() const {
    std::string out;
    for (const int code : codes) out += (out.empty() ? "" : " or ") + std::to_string(code);
    for (const int first : classes)
        out += (out.empty() ? "" : " or ") + std::to_string(first) + "xx";
    return out;
}

// These words reach the reports, and failure_details compares against expect_none, so a changed
// word has to be changed there too.
std::string kind_word(StepKind kind) {
    switch (kind) {
        case StepKind::publish:
            return "publish";
        case StepKind::expect:
            return "expect";
        case StepKind::expect_none:
            return "expect_none";
        case StepKind::http:
            return "http";
        case StepKind::request:
            return "request";
        case StepKind::wait:
            return "wait";
    }
    return "";
}

// Works on a copy, so the redactor in services stays as it is. The values of the listed
// environment variables, and of those used in secret headers, are replaced by their reference,
// such as ${env:NAME}. A variable that is not set adds nothing.
Redactor scenario_redactor(const Scenario& scenario, const ScenarioServices& services) {
    Redactor redactor = services.redactor;
    const auto add = [&](const std::string& name) {
        if (const auto value = services.environment(name))
            redactor.add(*value, "${env:" + name + "}");
    };
    for (const std::string& name : scenario.secrets) add(name);
    for (const ScenarioStep& step : scenario.steps)
        for (const auto& [name, value] : step.headers)
            if (is_secret_header(name, value))
                for (const VariableReference& reference : variable_references(value))
                    if (reference.environment) add(reference.name);
    return redactor;
}

// Runs on the calling thread and returns when the last step has been reported; on_step is called
// there too and may be empty. Another thread may set cancelled to stop the run.
ScenarioResult run_scenario(const Scenario& scenario, const ScenarioServices& services,
                            const std::atomic<bool>& cancelled,
                            const std::function<void(const StepResult&)>& on_step) {
    return ScenarioRun(scenario, services, cancelled).run(on_step);
}

}  // namespace pelworth
