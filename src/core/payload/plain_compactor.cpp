#include "core/payload/plain_compactor.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "core/payload/json_number.h"
#include "core/payload/json_string_bytes.h"
#include "core/payload/payload_document.h"
#include "core/payload/top_level_members.h"

namespace pelworth {

namespace {

// Deeper text is left to the reader, which also says where it goes wrong.
constexpr std::size_t DEEPEST = 64;
// An object with more keys is left to the document, whose index finds repeats faster.
constexpr std::size_t MOST_KEYS = 32;
// No number token this short is beyond a double, which the reader would refuse.
constexpr std::size_t LONGEST_NUMBER = 24;

// The blanks the reader skips between tokens.
constexpr std::array<bool, 256> BLANK = [] {
    std::array<bool, 256> blank{};
    for (const unsigned char c : {' ', '\t', '\n', '\r'}) blank[c] = true;
    return blank;
}();

// Text already in compact form is copied a run at a time: only what differs from it (blanks, a
// number written otherwise, a string with bytes to escape) ends a run and is written anew.
class PlainCompactor {
  public:
    PlainCompactor(std::string& out, std::string_view text, TopLevelMembers* members,
                   std::vector<std::string_view>& keys)
        : out_(out), text_(text), members_(members), keys_(keys) {
        keys_.clear();
    }

    bool write() {
        drop_blanks();
        if (!value(0)) return false;
        drop_blanks();
        copy_run();
        return at_ == text_.size();
    }

  private:
    enum class Kind { string, literal, container };

    // Reads the value at `at_`; sets `kind_` and, for a string or a literal, `value_` to its
    // value text.
    bool value(std::size_t depth) {
        if (at_ == text_.size()) return false;
        switch (text_[at_]) {
            case '{':
                return object(depth + 1);
            case '[':
                return array(depth + 1);
            case '"':
                kind_ = Kind::string;
                return string(value_);
            case 't':
                return literal("true", "True");
            case 'f':
                return literal("false", "False");
            case 'n':
                return literal("null", "None");
            default:
                return number();
        }
    }

    bool object(std::size_t depth) {
        if (depth > DEEPEST) return false;
        const bool top = depth == 1 && members_ != nullptr;
        const std::size_t first_key = keys_.size();
        // A bit for each key's length and ends: a repeat is only looked for on a bit set twice.
        std::uint64_t seen = 0;
        ++at_;
        drop_blanks();
        if (!take('}')) {
            do {
                if (keys_.size() > first_key && !separator(", ")) return false;
                std::string_view key;
                if (!string(key) || keys_.size() - first_key >= MOST_KEYS ||
                    (!mark_seen(seen, key) &&
                     std::find(keys_.begin() + static_cast<std::ptrdiff_t>(first_key), keys_.end(),
                               key) != keys_.end()))
                    return false;
                keys_.push_back(key);
                drop_blanks();
                if (!take(':') || !separator(": ")) return false;
                if (top ? !member(key, depth) : !value(depth)) return false;
                drop_blanks();
            } while (take(','));
            if (!take('}')) return false;
        }
        keys_.resize(first_key);
        if (top) members_->finish();
        kind_ = Kind::container;
        return true;
    }

    // Sets the key's bit in `seen`; false when it was set already, when the key may be a repeat.
    static bool mark_seen(std::uint64_t& seen, std::string_view key) {
        const std::size_t hash = key.empty() ? 0
                                             : key.size() * 7 +
                                                   static_cast<unsigned char>(key.front()) * 3 +
                                                   static_cast<unsigned char>(key.back());
        const std::uint64_t bit = std::uint64_t{1} << (hash % 64);
        const bool first = (seen & bit) == 0;
        seen |= bit;
        return first;
    }

    bool array(std::size_t depth) {
        if (depth > DEEPEST) return false;
        ++at_;
        drop_blanks();
        if (!take(']')) {
            bool first = true;
            do {
                if (!first && !separator(", ")) return false;
                first = false;
                if (!value(depth)) return false;
                drop_blanks();
            } while (take(','));
            if (!take(']')) return false;
        }
        kind_ = Kind::container;
        return true;
    }

    // A top-level member: its value is read and its value text taken down. A container's is
    // its compact form, which must then stand written in `out_`.
    bool member(std::string_view key, std::size_t depth) {
        const bool container = text_[at_] == '{' || text_[at_] == '[';
        if (container) copy_run();
        const std::size_t start = out_.size();
        if (!value(depth)) return false;
        members_->add_key(key);
        switch (kind_) {
            case Kind::string:
                members_->add_string(value_);
                break;
            case Kind::literal:
                members_->add_literal(value_);
                break;
            case Kind::container:
                copy_run();
                members_->add_container(std::string_view(out_).substr(start));
                break;
        }
        return true;
    }

    // The text of the string at `at_`, which holds no escape and no control character.
    bool string(std::string_view& text) {
        if (at_ == text_.size() || text_[at_] != '"') return false;
        const std::size_t quote = at_++;
        bool plain = true;
        for (;; ++at_) {
            at_ = skip_written_as_is(text_, at_);
            if (at_ == text_.size()) return false;
            if (static_cast<unsigned char>(text_[at_]) < 0x7F) break;
            plain = false;
        }
        if (text_[at_] != '"') return false;
        text = text_.substr(quote + 1, at_++ - quote - 1);
        if (!plain) {
            copy_run(quote);
            append_json_string(out_, text);
            run_start_ = at_;
        }
        return true;
    }

    bool literal(std::string_view json, std::string_view text) {
        if (text_.substr(at_, json.size()) != json) return false;
        at_ += json.size();
        value_ = text;
        kind_ = Kind::literal;
        return true;
    }

    bool number() {
        const NumberToken read = read_number(text_, at_);
        const std::size_t length = read.length;
        const std::string_view token = text_.substr(at_, length);
        kind_ = Kind::literal;
        if (read.as_is) {
            at_ += length;
            value_ = token;
            return true;
        }
        if (length == 0 || length > LONGEST_NUMBER || is_oversized_number(token)) return false;
        copy_run();
        const std::size_t start = out_.size();
        append_compact_json(out_, number_value(token));
        at_ += length;
        run_start_ = at_;
        value_ = std::string_view(out_).substr(start);
        return true;
    }

    // Takes a ", " or ": " whose comma or colon has just been taken, as the compact form
    // writes it; blanks otherwise around it give way to it.
    bool separator(std::string_view compact) {
        if (at_ + 1 < text_.size() && text_[at_] == ' ' &&
            !BLANK[static_cast<unsigned char>(text_[at_ + 1])]) {
            ++at_;
            return true;
        }
        copy_run(at_ - 1);
        out_ += compact;
        skip_blanks();
        run_start_ = at_;
        return at_ < text_.size();
    }

    bool take(char c) {
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }

    // Blanks that the compact form does not write.
    void drop_blanks() {
        if (at_ == text_.size() || !BLANK[static_cast<unsigned char>(text_[at_])]) return;
        copy_run();
        skip_blanks();
        run_start_ = at_;
    }

    void skip_blanks() {
        while (at_ < text_.size() && BLANK[static_cast<unsigned char>(text_[at_])]) ++at_;
    }

    // Writes the text read since the last run ended, which is already in compact form.
    void copy_run() { copy_run(at_); }
    void copy_run(std::size_t end) {
        out_.append(text_.data() + run_start_, end - run_start_);
        run_start_ = end;
    }

    std::string& out_;
    const std::string_view text_;
    TopLevelMembers* const members_;
    std::vector<std::string_view>& keys_;  // the keys of every object being read, outer first
    std::size_t at_ = 0;
    std::size_t run_start_ = 0;  // where the text not yet written begins
    Kind kind_ = Kind::literal;
    std::string_view value_;
};

}  // namespace

bool write_plain_compact_json(std::string& out, std::string_view text, TopLevelMembers* members) {
    thread_local std::vector<std::string_view> keys;
    return PlainCompactor(out, text, members, keys).write();
}

}  // namespace pelworth
