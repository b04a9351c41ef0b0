// Step-name spelling: the engine names steps in snake_case; queries that ask
// for camelCase output get the step calls in their texts rewritten.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "error/spelling.hpp"

namespace marrowvine::traversal {

// One spelling type for the whole engine: the error area renders with it too.
using Spelling = error::Spelling;

namespace spelling {

// "snake" or "camel", ASCII case ignored; anything else is none.
std::optional<Spelling> parse(std::string_view text);
const char* debug_name(Spelling s);

// A text that is either the caller's input, unchanged, or a new string.
class Respelled {
 public:
    explicit Respelled(std::string_view borrowed) : value_(borrowed) {}
    explicit Respelled(std::string owned) : value_(std::move(owned)) {}
    std::string_view view() const {
        if (auto* s = std::get_if<std::string>(&value_)) return *s;
        return std::get<std::string_view>(value_);
    }
    bool is_owned() const { return std::holds_alternative<std::string>(value_); }
    std::string into_string() && {
        if (auto* s = std::get_if<std::string>(&value_)) return std::move(*s);
        return std::string(std::get<std::string_view>(value_));
    }

 private:
    std::variant<std::string_view, std::string> value_;
};

std::string camel_case(std::string_view name);
Respelled camel_name(std::string_view name);
Respelled respell(std::string_view text, bool camel);

using RegisteredPairs = absl::flat_hash_map<std::string, std::string>;
// Built once per process from the names the script engine registers.
const RegisteredPairs& registered_pairs();

// The script layer sits above this one, so it hands over the way to list its
// registered function names; without a provider the table is empty (the
// conversion of a name does not depend on the table's content).
using NameProvider = std::function<std::vector<std::string>()>;
void set_registered_names_provider(NameProvider provider);

}  // namespace spelling
}  // namespace marrowvine::traversal
