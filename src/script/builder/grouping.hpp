// Step methods of group, group_count, order() and the by() modulator.
#pragma once

#include <string_view>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "traversal/step/by.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

Source group(const Source& self);
Source group_count(const Source& self);
Source group_side_effect(const Source& self, std::string_view key);
Source group_count_side_effect(const Source& self, std::string_view key);
Source order(const Source& self);
// by(): the child traversal __.identity().
Source by_empty(const Source& self);
StepResult by(const Source& self, lang::ScriptValue x);
// by(x, order): two by() steps, x's then the order's.
StepResult by_with_order(const Source& self, lang::ScriptValue x, traversal::Order order);

}  // namespace marrowvine::script::source
