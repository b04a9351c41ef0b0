// What the filter steps share: reading properties through the run's graph,
// the family's cast errors, predicate evaluation and label-list texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::filter {

using value::ElementProperty;
using value::P;
using value::PropertyMap;

inline value::predicate::EvalContext eval_context(const TraverserContext& ctx) {
    return value::predicate::EvalContext{ctx.reader(), &ctx.paths, nullptr};
}

// The five kinds the property filters read, and the refusal of every other kind.
inline constexpr std::string_view kPropertyHolders[] = {"computed", "vertexProperty", "edgeProperty", "vertex",
                                                        "edge"};
BoxedError not_a_property_holder(const TraverserValue& v);
// A traverser holding an edge that no longer exists.
BoxedError stale_edge();
// A value that should hold a property map but holds `actual`.
BoxedError not_a_map(const ElementProperty& actual);
BoxedError property_not_found(std::string_view key, bool edge);

// The property map that a vertex or edge property element holds as its value,
// or that a computed value is; the errors has() gives when there is none.
TResult<const PropertyMap*> held_map(const value::GraphReader& g, const TraverserValue& v);

// The stored value a property element names, read in place; none when its
// element is gone or lacks the key (and for every other kind of value).
const ElementProperty* stored_of_property(const value::GraphReader& g, const TraverserValue& v);

// The path requirement of a predicate: the step labels its operands may name.
PathRequirement predicate_requirement(const P& p);

// Labels, ids or keys as quoted script strings, joined and cut after 16.
std::string quoted_list(const LabelList& items);

}  // namespace marrowvine::traversal::step::filter
