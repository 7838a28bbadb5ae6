/*
 * Parses a search over messages and tests it against one message's topic and payload. `parse`
 * trims the query and takes one of two ways: plain text is kept in `text_` and looked for in the
 * topic and the payload, while a condition is cut into lexemes and read by `Parser` into a tree of
 * `Condition` objects. The tree does not change once built. What a scan remembers from one payload
 * to the next is in the caller's `KeyFinder`, where each named member has its own number. A query
 * that cannot be read ends in a `QueryError` carrying a position in the text as given.
 */
#include "core/monitor/message_query.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <regex>
#include <vector>

#include "core/common/text_search.h"
#include "core/payload/member_value.h"
#include "core/payload/payload_document.h"

namespace pelworth {

namespace {

enum class Token { word, number, text, pattern, op, open, close, end };

// `at` is the byte offset in the trimmed query where the lexeme begins, quote or slash included;
// `parse` later shifts it for the blanks it cut off.
struct Lexeme {
    Token token = Token::end;
    std::string text;  // a word, an operator, a number's digits, a text's characters unescaped
    std::size_t at = 0;
};

// The dot keeps `a.b` one word for `path_of` to split. Bytes from 0x80 up let UTF-8 names through,
// and the cast is needed because a plain `char` may be signed and would then never reach 0x80.
bool is_word_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == '/' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// Cuts the query into lexemes, with an `end` lexeme last, so that the parser can look at the next
// one without checking for the end of the vector. The branch for /.../ has to come before the one
// for words, since a slash is also a word character: `~ /x/` gives a pattern, but a slash anywhere
// else starts a word.
std::vector<Lexeme> lexemes_of(std::string_view query) {
    std::vector<Lexeme> out;
    std::size_t i = 0;
    while (i < query.size()) {
        const char c = query[i];
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        const std::size_t at = i;
        if (c == '(' || c == ')') {
            out.push_back({c == '(' ? Token::open : Token::close, std::string(1, c), at});
            ++i;
        } else if (c == '"') {
            std::string text;
            for (++i; i < query.size() && query[i] != '"'; ++i) {
                // A backslash makes the next character stand for itself, whichever it is: `\"`
                // gives a quote and `\n` gives the letter n, not a line end.
                if (query[i] == '\\' && i + 1 < query.size()) ++i;
                text += query[i];
            }
            if (i == query.size()) throw QueryError(at, "the text has no closing \"");
            ++i;
            out.push_back({Token::text, text, at});
        } else if (c == '/' && !out.empty() && out.back().token == Token::op &&
                   out.back().text == "~") {
            // After ~, /.../ is a regular expression; \/ stands for a slash inside it.
            std::string pattern;
            for (++i; i < query.size() && query[i] != '/'; ++i) {
                // Only the backslash before a slash is dropped; one before another character stays
                // for the regular expression, so `\d` arrives as `\d`.
                if (query[i] == '\\' && i + 1 < query.size() && query[i + 1] == '/') ++i;
                pattern += query[i];
            }
            if (i == query.size()) throw QueryError(at, "the regular expression has no closing /");
            ++i;
            out.push_back({Token::pattern, pattern, at});
        } else if (std::string_view("=!<>~").find(c) != std::string_view::npos) {
            std::string op(1, c);
            // `~` never joins with a following `=`. A lone `=` or `!` is refused below, so `a = 1`
            // is an error at the sign rather than an equality.
            if (i + 1 < query.size() && query[i + 1] == '=' && c != '~') op += '=';
            if (op == "=" || op == "!") throw QueryError(at, "expected ==, !=, <, <=, >, >= or ~");
            out.push_back({Token::op, op, at});
            i += op.size();
        } else if (is_word_character(c)) {
            while (i < query.size() && is_word_character(query[i])) ++i;
            std::string word(query.substr(at, i - at));
            // The first characters alone decide: `-5` is a number, but so is `10s` or
            // `2024-05-01`, which `literal_of` then refuses because digits do not run to its end.
            // A name that starts with a digit therefore cannot stand where a member is expected.
            const bool number =
                (word[0] >= '0' && word[0] <= '9') ||
                (word[0] == '-' && word.size() > 1 && word[1] >= '0' && word[1] <= '9');
            out.push_back({number ? Token::number : Token::word, std::move(word), at});
        } else {
            throw QueryError(at, std::string("unexpected ") + c);
        }
    }
    out.push_back({Token::end, "", query.size()});
    return out;
}

// A condition is a query with an operator or exists(...) outside quotes; anything else is text.
bool is_condition(std::string_view query) {
    bool quoted = false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        // An escaped quote does not end the quoted part, just as in `lexemes_of`. Operators inside
        // quotes do not count, so `"a == b"` with its quotes is searched for as text.
        if (c == '\\' && quoted) {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (!quoted && std::string_view("=!<>~").find(c) != std::string_view::npos) {
            return true;
        }
    }
    const std::size_t exists = query.find("exists(");
    return exists != std::string_view::npos;
}

// Letters beyond A to Z are left as they are, so É and é stay different in a search that ignores
// case.
char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `text` holds `lowered` (already in lower case), letters A to Z in either case.
bool holds_caseless(std::string_view text, std::string_view lowered) {
    return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(),
                       [](char a, char b) { return lower_ascii(a) == b; }) != text.end();
}

// The result is a view into the same bytes as `text`; `parse` relies on that when it subtracts the
// two data pointers.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Splits a dotted word into its keys: `a.b` gives `a` and `b`. An empty key is refused at its own
// place, so `a..b` is reported two bytes into the word.
MemberPath path_of(const Lexeme& word) {
    MemberPath path;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = word.text.find('.', start);
        // At the last key `dot` is npos, and the length, still larger than what is left, takes the
        // rest of the word.
        std::string key = word.text.substr(start, dot - start);
        if (key.empty()) throw QueryError(word.at + start, "a member name is empty");
        path.push_back(std::move(key));
        if (dot == std::string::npos) return path;
        start = dot + 1;
    }
}

// `kind` says which of the other fields counts. The compiled pattern is held by a shared pointer,
// so copying a literal into a condition does not compile it again.
struct Literal {
    enum class Kind { number, text, truth, null, pattern } kind;
    double number = 0;
    std::string text;
    bool truth = false;
    std::shared_ptr<const std::regex> pattern;
};

// A match anywhere in the text is enough; a pattern for the whole text has to be anchored with ^
// and $.
bool found_by(const std::regex& pattern, std::string_view text) {
    return std::regex_search(text.begin(), text.end(), pattern);
}

// The operator, read once: compared as text for every message, it cost an eighth of a search.
enum class Op { equal, unequal, less, at_most, greater, at_least, holds };

Op op_of(const Lexeme& op) {
    static const std::vector<std::pair<std::string, Op>> NAMES = {
        {"==", Op::equal},  {"!=", Op::unequal},  {"<", Op::less}, {"<=", Op::at_most},
        {">", Op::greater}, {">=", Op::at_least}, {"~", Op::holds}};
    for (const auto& [name, named] : NAMES)
        if (name == op.text) return named;
    throw QueryError(op.at, "expected ==, !=, <, <=, >, >= or ~");
}

// Compares with the language's own operators, so texts are ordered byte by byte. `Op::holds` must
// not come here, as it would fall into the default and act as >=: the parser allows ~ with text or
// a pattern only, and the tests deal with both before they call this.
template <typename T>
bool ordered(const T& left, Op op, const T& right) {
    switch (op) {
        case Op::equal:
            return left == right;
        case Op::unequal:
            return left != right;
        case Op::less:
            return left < right;
        case Op::at_most:
            return left <= right;
        case Op::greater:
            return left > right;
        default:
            return left >= right;
    }
}

}  // namespace

// A node of the parsed condition. `test` is const and keeps what it learns about a slice in
// `keys`, so nodes can be shared between copies of a query.
class MessageQuery::Condition {
  public:
    virtual ~Condition() = default;
    virtual bool test(std::string_view topic, std::string_view payload, KeyFinder& keys) const = 0;
};

namespace {

using Condition = MessageQuery::Condition;
using Part = std::shared_ptr<const Condition>;

// `and` and `or` hold all their operands side by side, so that a long chain of them is as deep
// as one of them, both to test and to destroy.
template <bool All>
class Chain : public Condition {
  public:
    explicit Chain(std::vector<Part> parts) : parts_(std::move(parts)) {}
    bool test(std::string_view topic, std::string_view payload, KeyFinder& keys) const override {
        // Stops at the first operand that settles the answer: a false one for `and`, a true one
        // for `or`. The operands after it are not tested, so their members may skip payloads in
        // the `KeyFinder`, which catches up by searching on from the payload at hand.
        for (const Part& part : parts_)
            if (part->test(topic, payload, keys) != All) return !All;
        return All;
    }

  private:
    std::vector<Part> parts_;
};
using Both = Chain<true>;
using Either = Chain<false>;

class Negation : public Condition {
  public:
    explicit Negation(Part inner) : inner_(std::move(inner)) {}
    bool test(std::string_view topic, std::string_view payload, KeyFinder& keys) const override {
        return !inner_->test(topic, payload, keys);
    }

  private:
    Part inner_;
};

// A member that a condition names, numbered in the condition for its KeyFinder.
class NamedMember {
  public:
    NamedMember(std::size_t number, MemberPath path) : number_(number), member_(std::move(path)) {}
    // The search for the path's first key goes through `keys`, which may already know the answer
    // from an earlier payload; `found_from` then works from that position, or from npos when the
    // key's text is not in this payload.
    std::optional<MemberFound> find_in(std::string_view payload, KeyFinder& keys) const {
        return member_.found_from(payload, keys.first(number_, member_.key_texts.front(), payload));
    }

  private:
    std::size_t number_;
    WantedMember member_;
};

class Exists : public Condition {
  public:
    explicit Exists(NamedMember member) : member_(std::move(member)) {}
    bool test(std::string_view, std::string_view payload, KeyFinder& keys) const override {
        return member_.find_in(payload, keys).has_value();
    }

  private:
    NamedMember member_;
};

class TopicTest : public Condition {
  public:
    TopicTest(Op op, Literal literal) : op_(op), literal_(std::move(literal)) {}
    bool test(std::string_view topic, std::string_view, KeyFinder&) const override {
        // A pattern is made only after ~, so the operator need not be looked at here.
        if (literal_.pattern) return found_by(*literal_.pattern, topic);
        if (op_ == Op::holds) return topic.find(literal_.text) != std::string_view::npos;
        return ordered(topic, op_, std::string_view(literal_.text));
    }

  private:
    Op op_;
    Literal literal_;
};

class MemberTest : public Condition {
  public:
    MemberTest(NamedMember member, Op op, Literal literal)
        : member_(std::move(member)), op_(op), literal_(std::move(literal)) {}

    bool test(std::string_view, std::string_view payload, KeyFinder& keys) const override {
        const std::optional<MemberFound> found = member_.find_in(payload, keys);
        // A message without the member fails every comparison, != included. `a != 1` is thus false
        // where `a` is missing, while `not a == 1` is true there.
        if (!found) return false;
        using Kind = MemberFound::Kind;
        switch (literal_.kind) {
            case Literal::Kind::number:
                // A member of another kind than the literal is unequal to it and has no order
                // against it: for a text "5", `a != 5` is true, and `a == 5` and `a < 9` are
                // false.
                if (found->kind != Kind::number) return op_ == Op::unequal;
                // NaN equals no number and has no order, so only != is true of it.
                if (std::isnan(found->number)) return op_ == Op::unequal;
                return ordered(found->number, op_, literal_.number);
            case Literal::Kind::text:
                if (found->kind != Kind::text) return op_ == Op::unequal;
                if (op_ == Op::holds) return found->text.find(literal_.text) != std::string::npos;
                return ordered(found->text, op_, literal_.text);
            case Literal::Kind::truth:
                if (found->kind != Kind::truth) return op_ == Op::unequal;
                return (found->number != 0) == literal_.truth ? op_ == Op::equal
                                                              : op_ == Op::unequal;
            case Literal::Kind::null:
                // Both sides agree in two cases: the member is null and the operator is ==, or it
                // is something else and the operator is !=. The parser lets no other operator
                // through with null.
                return (found->kind == Kind::null) == (op_ == Op::equal);
            case Literal::Kind::pattern:
                return found->kind == Kind::text && found_by(*literal_.pattern, found->text);
        }
        return false;
    }

  private:
    NamedMember member_;
    Op op_;
    Literal literal_;
};

// or := and ("or" and)*; and := unary ("and" unary)*; unary := "not" unary | primary;
// primary := "(" or ")" | "exists" "(" member ")" | ("topic" | member) op literal
class Parser {
  public:
    explicit Parser(std::vector<Lexeme> lexemes) : lexemes_(std::move(lexemes)) {}

    // Whatever is left after a full condition is an error, so `a == 1 b == 2` is refused instead
    // of being cut short at `b`.
    Part query() {
        Part condition = either();
        if (peek().token != Token::end) throw QueryError(peek().at, "expected and, or or the end");
        return condition;
    }

  private:
    const Lexeme& peek() const { return lexemes_[next_]; }
    const Lexeme& take() { return lexemes_[next_++]; }
    // Moves on only when the next lexeme is this very word; a quoted "and" is a text lexeme and
    // never taken for the operator.
    bool take_word(std::string_view word) {
        if (peek().token != Token::word || peek().text != word) return false;
        ++next_;
        return true;
    }

    // `or` binds loosest: `a == 1 or b == 2 and c == 3` becomes an `Either` of `a == 1` and a
    // `Both` of the other two. A single operand is returned as it is, without a chain around it.
    Part either() {
        std::vector<Part> parts{both()};
        while (take_word("or")) parts.push_back(both());
        return parts.size() == 1 ? parts.front() : std::make_shared<Either>(std::move(parts));
    }
    Part both() {
        std::vector<Part> parts{unary()};
        while (take_word("and")) parts.push_back(unary());
        return parts.size() == 1 ? parts.front() : std::make_shared<Both>(std::move(parts));
    }
    // `not` covers one comparison, `exists` or parenthesis: `not a == 1 and b == 2` negates `a ==
    // 1` only.
    Part unary() {
        if (peek().token == Token::word && peek().text == "not") {
            const Nesting nested(*this, peek().at);
            take();
            return std::make_shared<Negation>(unary());
        }
        return primary();
    }
    Part primary() {
        if (peek().token == Token::open) {
            const Nesting nested(*this, peek().at);
            take();
            Part inner = either();
            if (peek().token != Token::close) throw QueryError(peek().at, "expected )");
            take();
            return inner;
        }
        // Without a parenthesis after it, `exists` is an ordinary member name. Looking one lexeme
        // further stays in range because a word is always followed by at least the `end` lexeme.
        if (peek().token == Token::word && peek().text == "exists" &&
            lexemes_[next_ + 1].token == Token::open) {
            next_ += 2;
            if (peek().token != Token::word) throw QueryError(peek().at, "expected a member name");
            MemberPath path = path_of(take());
            if (peek().token != Token::close) throw QueryError(peek().at, "expected )");
            take();
            return std::make_shared<Exists>(NamedMember(members_++, std::move(path)));
        }
        if (peek().token != Token::word || is_keyword(peek().text))
            throw QueryError(peek().at, "expected a member name, topic, exists(...), not or (");
        const Lexeme subject = take();
        if (peek().token != Token::op)
            throw QueryError(peek().at, "expected ==, !=, <, <=, >, >= or ~ after " + subject.text);
        const Lexeme op = take();
        // This may take the `end` lexeme and leave `next_` past the vector; `literal_of` throws on
        // it at once, before anything peeks again.
        const Lexeme value = take();
        const Literal literal = literal_of(value);
        if (op.text == "~" && literal.kind != Literal::Kind::text &&
            literal.kind != Literal::Kind::pattern)
            throw QueryError(value.at, "~ looks for text: write it in double quotes");
        if ((literal.kind == Literal::Kind::truth || literal.kind == Literal::Kind::null) &&
            op.text != "==" && op.text != "!=")
            throw QueryError(op.at, value.text + " is compared with == or != only");
        // A bare `topic` means the message's topic, not a payload member of that name.
        // `exists(topic)` and `topic.x` still look in the payload.
        if (subject.text == "topic") {
            if (literal.kind != Literal::Kind::text && literal.kind != Literal::Kind::pattern)
                throw QueryError(value.at, "the topic is compared with text in double quotes");
            return std::make_shared<TopicTest>(op_of(op), literal);
        }
        // Each mention of a member gets the next number, even when the same name comes twice, so a
        // number stands for one key text throughout the condition.
        return std::make_shared<MemberTest>(NamedMember(members_++, path_of(subject)), op_of(op),
                                            literal);
    }

    static bool is_keyword(const std::string& word) {
        return word == "and" || word == "or" || word == "not";
    }

    static Literal literal_of(const Lexeme& value) {
        switch (value.token) {
            case Token::text:
                return {.kind = Literal::Kind::text,
                        .number = 0,
                        .text = value.text,
                        .truth = false,
                        .pattern = {}};
            case Token::pattern:
                // Compiled once here, as the pattern may be tested on a great many messages; a
                // faulty one is reported at its place in the query.
                try {
                    return {.kind = Literal::Kind::pattern,
                            .number = 0,
                            .text = value.text,
                            .truth = false,
                            .pattern = std::make_shared<const std::regex>(
                                value.text, std::regex::ECMAScript | std::regex::optimize)};
                } catch (const std::regex_error&) {
                    throw QueryError(value.at, "not a regular expression: /" + value.text + "/");
                }
            case Token::number: {
                double number = 0;
                const char* end = value.text.data() + value.text.size();
                const auto [stop, error] = std::from_chars(value.text.data(), end, number);
                // The whole lexeme has to be the number: for `1.2.3` the reading stops after
                // `1.2`, and the query is refused rather than compared with 1.2.
                if (error != std::errc() || stop != end)
                    throw QueryError(value.at, "not a number: " + value.text);
                return {.kind = Literal::Kind::number,
                        .number = number,
                        .text = {},
                        .truth = false,
                        .pattern = {}};
            }
            case Token::word:
                if (value.text == "true" || value.text == "false")
                    return {.kind = Literal::Kind::truth,
                            .number = 0,
                            .text = {},
                            .truth = value.text == "true",
                            .pattern = {}};
                if (value.text == "null")
                    return {.kind = Literal::Kind::null,
                            .number = 0,
                            .text = {},
                            .truth = false,
                            .pattern = {}};
                throw QueryError(value.at,
                                 "text is written in double quotes: \"" + value.text + "\"");
            default:
                throw QueryError(value.at,
                                 "expected a number, text in double quotes, true, "
                                 "false or null");
        }
    }

    // Each parenthesis and `not` is one level of the parser's own recursion: the bound keeps a
    // hostile query from overflowing the stack of the thread that reads it.
    static constexpr int max_depth = 200;
    // Counts one level for as long as it lives, so it has to be a named local that outlasts the
    // recursive call. When the constructor throws, the destructor does not run and the count stays
    // raised, which no longer matters because the error ends the parse.
    class Nesting {
      public:
        Nesting(Parser& parser, std::size_t at) : parser_(parser) {
            if (++parser_.depth_ > max_depth)
                throw QueryError(at, "parentheses and not are nested more than " +
                                         std::to_string(max_depth) + " levels deep");
        }
        ~Nesting() { --parser_.depth_; }
        Nesting(const Nesting&) = delete;
        Nesting& operator=(const Nesting&) = delete;

      private:
        Parser& parser_;
    };

    std::vector<Lexeme> lexemes_;
    std::size_t next_ = 0;
    int depth_ = 0;
    std::size_t members_ = 0;  // named so far
};

}  // namespace

MessageQuery MessageQuery::parse(std::string_view text) {
    MessageQuery query;
    const std::string_view given = trimmed(text);
    if (!is_condition(given)) {
        std::string_view searched = given;
        // "unit-3 /i" finds Unit-3 and UNIT-3 too.
        if (searched.size() > 3 && searched.ends_with(" /i")) {
            query.caseless_ = true;
            // Cuts off `/i` and then the blanks before it: `unit-3 /i` leaves `unit-3`.
            searched = trimmed(searched.substr(0, searched.size() - 2));
        }
        // A text in double quotes is searched for without them.
        query.text_ = searched.size() >= 2 && searched.front() == '"' && searched.back() == '"'
                          ? std::string(searched.substr(1, searched.size() - 2))
                          : std::string(searched);
        // `holds_caseless` lowers only the message's side, so the searched text has to be lowered
        // here.
        if (query.caseless_)
            for (char& c : query.text_) c = lower_ascii(c);
        return query;
    }
    // The blanks cut from the front, added to an error's position so that it fits the text the
    // caller gave: in `  a = 1` the sign is at 2 after trimming and is reported at 4.
    const std::size_t lead = static_cast<std::size_t>(given.data() - text.data());
    try {
        query.condition_ = Parser(lexemes_of(given)).query();
    } catch (const QueryError& e) {
        throw QueryError(e.position + lead, e.reason);
    }
    return query;
}

// Begins a run of payloads that lie one after another in `bytes`, and forgets the hits of the run
// before, whose offsets mean nothing here. With empty `bytes`, `first` searches each payload by
// itself.
void KeyFinder::start_slice(std::string_view bytes) {
    slice_ = bytes;
    hits_.assign(hits_.size(), Hit{});
}

// Returns where `key_text` first stands in `payload`, or npos. Within a slice, the payload must
// point into it, payloads must come in ascending order, and the numbers must belong to one query.
// A hit is kept until the scan passes it: with payloads of 100 bytes and a key found at 250, the
// first two get npos without a second search, and the third gets 250 - 200 = 50.
std::size_t KeyFinder::first(std::size_t number, std::string_view key_text,
                             std::string_view payload) {
    if (slice_.empty()) return find_text(payload, key_text);
    if (number >= hits_.size()) hits_.resize(number + 1);
    Hit& hit = hits_[number];
    // npos is larger than any offset, so a key that the rest of the slice does not hold is never
    // searched for again.
    const auto from = static_cast<std::size_t>(payload.data() - slice_.data());
    if (!hit.searched || hit.at < from)
        hit = {.at = find_text(slice_, key_text, from), .searched = true};
    // A hit that runs on into the next payload is none: any later one in this payload would too.
    if (hit.at == std::string_view::npos || hit.at + key_text.size() > from + payload.size())
        return std::string_view::npos;
    return hit.at - from;
}

// For a single message: a new `KeyFinder` has no slice, so each key is searched for in this
// payload alone.
bool MessageQuery::matches(std::string_view topic, std::string_view payload) const {
    KeyFinder alone;
    return matches(topic, payload, alone);
}

bool MessageQuery::matches(std::string_view topic, std::string_view payload,
                           KeyFinder& keys) const {
    if (condition_) return condition_->test(topic, payload, keys);
    // An empty query leaves an empty text, which is found in any topic, so every message matches.
    return text_in(topic) || text_in(payload);
}

bool MessageQuery::text_in(std::string_view part) const {
    return caseless_ ? holds_caseless(part, text_) : part.find(text_) != std::string_view::npos;
}

}  // namespace pelworth
