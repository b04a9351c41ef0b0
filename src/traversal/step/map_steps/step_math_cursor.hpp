// The walk of a math() variable along its access path: a borrowed position
// inside a traverser value or a property value, and the reason a step failed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "value/element_property.hpp"
#include "value/graph_reader.hpp"
#include "value/math_expr/math_expr.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal::step_math {

struct Cursor {
    // Exactly one of the two is set.
    const value::TraverserValue* value = nullptr;
    const value::ElementProperty* property = nullptr;

    static Cursor of(const value::TraverserValue& v) { return Cursor{&v, nullptr}; }
    static Cursor of(const value::ElementProperty& p) { return Cursor{nullptr, &p}; }

    // A computed value as its property value, a property reference as the stored
    // value it names; none when the element or the key is gone.
    static std::optional<Cursor> resolve(Cursor c, const value::GraphReader& g);
    // One segment further; none when the segment finds nothing.
    static std::optional<Cursor> step(Cursor c, const value::GraphReader& g, const value::math_expr::PathSeg& seg);
    // Why `seg` found nothing in the position before it.
    static std::string explain(Cursor before, const value::GraphReader& g, const value::math_expr::PathSeg& seg);
};

// The words math() messages use for the kind of a value.
std::string_view property_word(const value::ElementProperty& p);
std::string_view traverser_word(const value::TraverserValue& v);

}  // namespace marrowvine::traversal::step_math
