// Helpers the step-method families share: the value-depth bound of the running
// evaluation, bounded conversion into a graph value, and token arguments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lang/engine.hpp"
#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/dynamic.hpp"
#include "value/element_property.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::script::source::detail {

inline uint64_t bound_of(lang::ScriptCallContext& ctx) { return access::value_depth_of(ctx); }

// The value as a graph value within `bound` container levels, else the
// "script.max_value_depth" limit error of that bound.
inline std::expected<value::ElementProperty, lang::ScriptEvalError> bounded(lang::ScriptValue v, uint64_t bound) {
    auto converted = dynamic::convert_bounded(std::move(v), bound);
    if (!converted) return std::unexpected(dynamic::value_too_deep_error(bound));
    return std::move(*converted);
}

// The same within the evaluation's bound. Plain scalars convert as
// convert_bounded converts them, without looking the bound up.
inline std::expected<value::ElementProperty, lang::ScriptEvalError> bounded_in(lang::ScriptCallContext& ctx,
                                                                               lang::ScriptValue&& v) {
    switch (v.kind()) {
        case lang::ValueKind::Int: return value::ElementProperty::integer(v.as_int());
        case lang::ValueKind::Float: return dynamic::stored_float(v.as_float());
        case lang::ValueKind::Bool: return value::ElementProperty::boolean(v.as_bool());
        case lang::ValueKind::String: return value::ElementProperty::string(v.as_string());
        default: return bounded(std::move(v), bound_of(ctx));
    }
}

// A one-element argument list, for the single-value forms of list-taking steps.
inline std::vector<lang::ScriptValue> list_of(lang::ScriptValue v) {
    std::vector<lang::ScriptValue> one;
    one.push_back(std::move(v));
    return one;
}

inline bool is_traversal(const lang::ScriptValue& v) { return traversal_of(v) != nullptr; }

// An Operator token, directly or in a readable cell; else the data-type mismatch
// with `expected` and the argument's found type.
inline std::expected<value::Operator, lang::ScriptEvalError> operator_arg(const lang::ScriptValue& v,
                                                                          std::string expected) {
    if (const auto* op = readable_as<value::Operator>(v)) return *op;
    return std::unexpected(dynamic::type_mismatch(std::move(expected), v));
}

// The elements of an array (also one in a readable cell), else none.
inline const std::vector<lang::ScriptValue>* array_items(const lang::ScriptValue& v) {
    const lang::ScriptValue* r = readable(v);
    return r != nullptr && r->is_array() ? &r->as_array() : nullptr;
}

// The text of a string (also one in a readable cell), else none.
inline std::optional<std::string_view> string_of(const lang::ScriptValue& v) {
    const lang::ScriptValue* r = readable(v);
    if (r != nullptr && r->is_string()) return r->as_string();
    return std::nullopt;
}

}  // namespace marrowvine::script::source::detail
