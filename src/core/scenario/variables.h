#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"

namespace pelworth {

// A ${name} that has no value: the text names it.
class VariableError : public Error {
  public:
    using Error::Error;
};

// A reference in a text: ${name}, or ${env:NAME} for the environment.
struct VariableReference {
    std::string name;
    bool environment = false;
    std::size_t at = 0;  // byte of the "$"
};
std::vector<VariableReference> variable_references(std::string_view text);

// The values that a scenario's texts are filled in from: its vars, then what its steps capture;
// the environment for ${env:NAME}.
class Variables {
  public:
    using Environment = std::function<std::optional<std::string>(const std::string& name)>;
    explicit Variables(Environment environment);

    void set(const std::string& name, std::string value);
    bool has(const std::string& name) const { return values_.contains(name); }

    // Every reference replaced by its value. Throws VariableError for one without a value.
    std::string fill(std::string_view text) const;
    // For a search condition: outside quotes a value is a literal (a number, true, false and
    // null as they are, any other text quoted); inside quotes it is text, escaped.
    std::string fill_condition(std::string_view text) const;

  private:
    std::string value_of(const VariableReference& reference) const;

    Environment environment_;
    std::map<std::string, std::string> values_;
};

// Keeps secret values out of everything shown or written: each is replaced by the reference it
// came from, ${env:NAME}.
class Redactor {
  public:
    void add(const std::string& value, const std::string& reference);
    std::string operator()(std::string text) const;

  private:
    // Longest first, so that a secret that holds another is replaced whole.
    std::vector<std::pair<std::string, std::string>> secrets_;
};

}  // namespace pelworth
