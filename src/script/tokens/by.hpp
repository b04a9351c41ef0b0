// ArgBy: the explicit by() argument (By.Property("age"), By.Traversal(t),
// By.JsonPath("a.b"), By.Count) and the T tokens (T.id, T.label, T.key, T.value).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "traversal/step/by.hpp"
#include "value/json_path/json_path.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::tokens::by {

class ArgBy {
public:
    struct Property { std::string key; };
    // The child traversal, kept as the script value holding it; never modified.
    struct Traversal { lang::ScriptValue traversal; };
    struct Label {};
    struct Id {};
    struct Value {};
    struct Key {};
    struct Count {};
    struct JsonPath { value::json_path::JsonPath path; };
    struct Column { value::Column column; };
    struct Order { traversal::Order order; };
    struct Labels { std::vector<std::string> labels; };

    using Kind = std::variant<Property, Traversal, Label, Id, Value, Key, Count, JsonPath, Column, Order, Labels>;

    template <class K>
        requires std::constructible_from<Kind, K&&>
    ArgBy(K&& k) : kind_(std::forward<K>(k)) {}  // NOLINT: every variant converts

    const Kind& kind() const { return kind_; }
    template <class K>
    const K* as() const {
        return std::get_if<K>(&kind_);
    }
    // "Property" ... "Labels".
    std::string_view enum_type() const;
    // The DSL text: By.Property("age"), T.label, By.JsonPath("$.a.b"), ...
    std::string token_literal() const;
    // The `value` property.
    lang::ScriptValue inner_value() const;

private:
    Kind kind_;
};

// Parses the path; an invalid path is its diagnostic as a runtime error.
std::expected<ArgBy, lang::ScriptEvalError> json_path_arg(std::string_view text);

// The script text of the traversal inside By.Traversal(...).
std::string traversal_literal(const lang::ScriptValue& traversal);

}  // namespace marrowvine::script::tokens::by

namespace marrowvine::script::tokens {
using by::ArgBy;
}
