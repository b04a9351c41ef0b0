// The per-kind rules of the lowering, one file per group; the dispatch in
// lower.cpp picks them by recorded kind. Each has the signature of `Rule`.
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::rules {

// start_and_modulators.cpp
void start_v(const Step& s, AnonymousTraversal& level, bool top_level);
// A rule reports through level, which it changes in place. It may append a step, replace the whole
// traversal with a builder's result, or alter steps that are already there, so a caller must not
// count on exactly one new step per call. Rules have to run in script order, since some of them
// depend on what was lowered before.
void start_e(const Step& s, AnonymousTraversal& level, bool top_level);
void inject(const Step& s, AnonymousTraversal& level, bool top_level);
void by(const Step& s, AnonymousTraversal& level, bool top_level);
void as(const Step& s, AnonymousTraversal& level, bool top_level);
void from_labels(const Step& s, AnonymousTraversal& level, bool top_level);
void to_labels(const Step& s, AnonymousTraversal& level, bool top_level);
void from_traversal(const Step& s, AnonymousTraversal& level, bool top_level);
void to_traversal(const Step& s, AnonymousTraversal& level, bool top_level);
void with_option(const Step& s, AnonymousTraversal& level, bool top_level);
void source_option(const Step& s, AnonymousTraversal& level, bool top_level);

// filters.cpp
void coin(const Step& s, AnonymousTraversal& level, bool top_level);
void has_id(const Step& s, AnonymousTraversal& level, bool top_level);
void has_key(const Step& s, AnonymousTraversal& level, bool top_level);
void has_label(const Step& s, AnonymousTraversal& level, bool top_level);
void has_any_label(const Step& s, AnonymousTraversal& level, bool top_level);
void has_id_p(const Step& s, AnonymousTraversal& level, bool top_level);
void has_key_p(const Step& s, AnonymousTraversal& level, bool top_level);
void has_label_p(const Step& s, AnonymousTraversal& level, bool top_level);
void has_p(const Step& s, AnonymousTraversal& level, bool top_level);
void has_value(const Step& s, AnonymousTraversal& level, bool top_level);
void has_value_any(const Step& s, AnonymousTraversal& level, bool top_level);
void has_value_p(const Step& s, AnonymousTraversal& level, bool top_level);
void has(const Step& s, AnonymousTraversal& level, bool top_level);
void has_property(const Step& s, AnonymousTraversal& level, bool top_level);
void has_not(const Step& s, AnonymousTraversal& level, bool top_level);
void is(const Step& s, AnonymousTraversal& level, bool top_level);
void discard(const Step& s, AnonymousTraversal& level, bool top_level);
void all(const Step& s, AnonymousTraversal& level, bool top_level);
void any(const Step& s, AnonymousTraversal& level, bool top_level);
void none(const Step& s, AnonymousTraversal& level, bool top_level);
void simple_path(const Step& s, AnonymousTraversal& level, bool top_level);
void cyclic_path(const Step& s, AnonymousTraversal& level, bool top_level);
void drop(const Step& s, AnonymousTraversal& level, bool top_level);

// navigation.cpp
void out(const Step& s, AnonymousTraversal& level, bool top_level);
// In the navigation group, the rules whose names lack the _v ending hand the recorded labels to
// their step. They ignore top_level, so they behave alike at the top and inside a child traversal.
void in(const Step& s, AnonymousTraversal& level, bool top_level);
void both(const Step& s, AnonymousTraversal& level, bool top_level);
void out_e(const Step& s, AnonymousTraversal& level, bool top_level);
void in_e(const Step& s, AnonymousTraversal& level, bool top_level);
void both_e(const Step& s, AnonymousTraversal& level, bool top_level);
void out_v(const Step& s, AnonymousTraversal& level, bool top_level);
// The _v rules read nothing from s; the recorded kind alone decides the step.
void in_v(const Step& s, AnonymousTraversal& level, bool top_level);
void both_v(const Step& s, AnonymousTraversal& level, bool top_level);
void other_v(const Step& s, AnonymousTraversal& level, bool top_level);

// scoped.cpp: the global-scope forms that give the plain steps.
void count_scoped(const Step& s, AnonymousTraversal& level, bool top_level);
// With local scope the scoped rules append a local step and ignore top_level. Otherwise they build
// a plain recorded step and call its rule with the same level and top_level, so a change to the
// plain rule also changes the scoped one.
void limit_scoped(const Step& s, AnonymousTraversal& level, bool top_level);
// A count of zero or more gives the plain skip; a negative one is rewritten to a range before
// lowering.
void skip_scoped(const Step& s, AnonymousTraversal& level, bool top_level);
void tail_scoped(const Step& s, AnonymousTraversal& level, bool top_level);
// The two bounds are passed on as recorded in either scope, with no ordering or sign test at this
// stage.
void range_scoped(const Step& s, AnonymousTraversal& level, bool top_level);

}  // namespace marrowvine::script::lower::rules
