/*
 * Fills `${...}` references in a scenario's texts and puts references back in place of secrets.
 * Both fill methods take the list from `variable_references`, copy the text between its entries
 * and look each value up through `value_of`, which throws when there is none. An inserted value is
 * not searched for references again. The redactor works the other way, on finished text.
 */
#include "core/scenario/variables.h"

#include <algorithm>

#include "core/payload/json_number.h"

namespace pelworth {

namespace {

bool is_literal(std::string_view value) {
    if (value == "true" || value == "false" || value == "null") return true;
    // The number must take up the whole value: `12` stays bare in a condition, `12 V` gets quotes.
    return !value.empty() && read_number(value, 0).length == value.size();
}

void append_escaped(std::string& out, std::string_view value) {
    for (const char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
}

}  // namespace

std::vector<VariableReference> variable_references(std::string_view text) {
    std::vector<VariableReference> found;
    for (std::size_t at = text.find("${"); at != std::string_view::npos;
         at = text.find("${", at + 2)) {
        const std::size_t end = text.find('}', at + 2);
        // Without a closing brace here, no later `${` has one either; the rest stays plain text.
        if (end == std::string_view::npos) break;
        std::string_view name = text.substr(at + 2, end - at - 2);
        const bool environment = name.starts_with("env:");
        if (environment) name.remove_prefix(4);
        // `${}` and `${env:}` name nothing and stay in the text as they are.
        if (name.empty()) continue;
        found.push_back({std::string(name), environment, at});
    }
    return found;
}

Variables::Variables(Environment environment) : environment_(std::move(environment)) {}

void Variables::set(const std::string& name, std::string value) {
    values_[name] = std::move(value);
}

std::string Variables::value_of(const VariableReference& reference) const {
    if (reference.environment) {
        if (auto value = environment_(reference.name)) return *value;
        throw VariableError("the environment variable " + reference.name + " is not set");
    }
    const auto found = values_.find(reference.name);
    if (found == values_.end())
        throw VariableError("the variable " + reference.name + " is used before it is set");
    return found->second;
}

std::string Variables::fill(std::string_view text) const {
    std::string out;
    std::size_t from = 0;
    for (const VariableReference& reference : variable_references(text)) {
        out.append(text.substr(from, reference.at - from));
        out += value_of(reference);
        // For `a/${id}/b` with id 7, `at` is 2 and `from` becomes 7, giving `a/7/b`.
        from = text.find('}', reference.at) + 1;
    }
    out.append(text.substr(from));
    return out;
}

std::string Variables::fill_condition(std::string_view text) const {
    std::string out;
    std::size_t from = 0;
    bool quoted = false;
    const auto copy_until = [&](std::size_t end) {
        for (; from < end; ++from) {
            // An escaped quote is copied along with its backslash, so that it does not end the
            // quoted part.
            if (quoted && text[from] == '\\' && from + 1 < end)
                out += text[from++];
            else if (text[from] == '"')
                quoted = !quoted;
            out += text[from];
        }
    };
    for (const VariableReference& reference : variable_references(text)) {
        copy_until(reference.at);
        const std::string value = value_of(reference);
        // Only the condition's own quotes count, never those in a value. With x set to `on`,
        // `${x}` becomes `"on"`, while `"${x}"` gets no second pair.
        if (quoted) {
            append_escaped(out, value);
        } else if (is_literal(value)) {
            out += value;
        } else {
            out += '"';
            append_escaped(out, value);
            out += '"';
        }
        from = text.find('}', reference.at) + 1;
    }
    copy_until(text.size());
    return out;
}

void Redactor::add(const std::string& value, const std::string& reference) {
    // An empty value would match at every position, and the replacing would never end.
    if (value.empty()) return;
    secrets_.emplace_back(value, reference);
    std::stable_sort(secrets_.begin(), secrets_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

std::string Redactor::operator()(std::string text) const {
    for (const auto& [value, reference] : secrets_) {
        // The search goes on behind the inserted reference, so a value that occurs in its own
        // reference is not replaced endlessly.
        for (std::size_t at = text.find(value); at != std::string::npos;
             at = text.find(value, at + reference.size()))
            text.replace(at, value.size(), reference);
    }
    return text;
}

}  // namespace pelworth
