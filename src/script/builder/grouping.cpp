/*
 * Grouping, ordering and by() calls become recorded steps through add_step. Each by() form stores
 * a single ArgBy in a ByModulator, made from a child traversal, a converted script value or an
 * order.
 */
#include "script/builder/grouping.hpp"

#include <utility>

#include "script/builder/detail.hpp"

namespace marrowvine::script::source {

Source group(const Source& self) { return add_step(self, step::Group{}); }
Source group_count(const Source& self) { return add_step(self, step::GroupCount{}); }
Source group_side_effect(const Source& self, std::string_view key) {
    return add_step(self, step::GroupSideEffect{Text(key)});
}
Source group_count_side_effect(const Source& self, std::string_view key) {
    return add_step(self, step::GroupCountSideEffect{Text(key)});
}
Source order(const Source& self) { return add_step(self, step::OrderGlobal{}); }

Source by_empty(const Source& self) {
    // The child shares the receiver's options, access context and graph.
    Source identity_child = self;
    // Works on the copy, so self keeps its steps. Without the clear, the by() argument would
    // repeat everything recorded on the receiver before its identity step.
    identity_child.steps.clear();
    identity_child = add_step(identity_child, step::Identity{});
    ArgBy argument{ArgBy::Traversal{to_script_value(std::move(identity_child))}};
    return add_step(self, step::ByModulator{std::move(argument)});
}

StepResult by(const Source& self, lang::ScriptValue x) {
    auto argument = dynamic::try_dynamic_to_by(std::move(x));
    if (!argument) return std::unexpected(std::move(argument.error()));
    return add_step(self, step::ByModulator{std::move(*argument)});
}

StepResult by_with_order(const Source& self, lang::ScriptValue x, traversal::Order order) {
    auto keyed = by(self, std::move(x));
    if (!keyed) return keyed;
    // Added to *keyed, not to self, so that the order follows x's by() step; starting from self
    // would drop that step. If x was refused, this line is not reached.
    return add_step(*keyed, step::ByModulator{ArgBy{ArgBy::Order{order}}});
}

}  // namespace marrowvine::script::source
