// Lowering a recorded script traversal into one engine traversal level.
//
// The driver (lower.cpp) folds infix connectives, then hands every recorded
// step to the rule of its kind. A rule reads the step's recorded arguments,
// lowers the child traversals it holds (top_level false, before its own step
// is appended) and appends its engine steps to the level, either with
// `append` or through a builder method of AnonymousTraversal. Rules never
// fail: a problem is kept in the engine step and raised when the traversal
// runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "script/builder/step.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"
#include "value/small_string.hpp"

namespace marrowvine::script::convert {

// Recorded small strings as owned texts, in order; none for an empty list.
std::optional<std::vector<std::string>> strings(const std::vector<value::SmallString>& items);

}  // namespace marrowvine::script::convert

namespace marrowvine::script::lower {

using source::RecordedStep;
using source::RecordedKind;
using traversal::AnonymousTraversal;
using traversal::GraphStep;

// The root text every engine step is appended with; the run plan renames it
// to "g" for the main traversal of a terminal.
inline constexpr std::string_view kChildRoot = "__";

// The signature every per-kind rule has: the recorded step (whose payload is
// the kind's), the level under construction (extended in place) and the
// top_level flag of the traversal being lowered.
using Rule = void (*)(const RecordedStep& step, AnonymousTraversal& level, bool top_level);

// Appends one engine step with the modulator attachment rules and root "__".
void append(AnonymousTraversal& level, GraphStep step);

// A child traversal lowered as a level of its own (top_level false).
AnonymousTraversal lower_child(const source::ScriptGraphTraversalSource& child);
// Each child lowered in order.
std::vector<AnonymousTraversal> lower_children(const std::vector<source::ScriptGraphTraversalSource>& children);

// Lowers one recorded step into `level` by the rule of its kind.
void lower_step(const RecordedStep& step, AnonymousTraversal& level, bool top_level);

// The recorded kind's script step name ("has_label", "merge_v", ...).
std::string_view script_step_name(RecordedKind kind);

// Rules in access_and_slicing.cpp; the dispatch calls them for their kinds.
// The global-scope forms of count, limit, skip, tail and range (kinds 24, 29
// to 32) are lowered by building the plain recorded step and calling these.
void lower_count(const RecordedStep& step, AnonymousTraversal& level, bool top_level);   // kind 2
void lower_cap(const RecordedStep& step, AnonymousTraversal& level, bool top_level);     // kind 10
void lower_limit(const RecordedStep& step, AnonymousTraversal& level, bool top_level);   // kind 82
void lower_skip(const RecordedStep& step, AnonymousTraversal& level, bool top_level);    // kind 83
void lower_tail(const RecordedStep& step, AnonymousTraversal& level, bool top_level);    // kind 84
void lower_range(const RecordedStep& step, AnonymousTraversal& level, bool top_level);   // kind 85
void lower_values(const RecordedStep& step, AnonymousTraversal& level, bool top_level);  // kind 158

}  // namespace marrowvine::script::lower
