// The per-kind rules of the lowering, one file per group; the dispatch in
// lower.cpp picks them by recorded kind. Each has the signature of `Rule`.
#pragma once

#include "script/lower/lower.hpp"

namespace marrowvine::script::lower::rules {

// start_and_modulators.cpp
void start_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// When a top-level list is folded, the first step after any leading Source steps stays outside the
// connective. A start step in that place therefore opens the main level and does not end up in the
// first operand.
void start_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Folding goes by position, not kind: an inject that opens a top-level list is kept in front of
// the connective, while one further along moves into an operand.
void inject(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Handles one by() at a time and sees only that step and the level built so far, so the step it
// modulates must already have been appended.
void by(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// As steps directly behind the start step, or at the front of a child, stay on the level when
// infix connectives are folded. Any later one becomes part of an operand.
void as(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Serves the kind From; a from() that holds a traversal is recorded as FromTraversal and goes to
// from_traversal, as the payloads differ.
void from_labels(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_labels(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void from_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void with_option(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Serves the kind Source. Folding leaves these steps in front only in a top-level list; in a child
// they would be carried into the first operand.
void source_option(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

// filters.cpp
void coin(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_id(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_key(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_any_label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// The rules ending in _p have kinds of their own beside the plain ones. A rule reads the payload
// type of its kind, so the two cannot stand in for each other in the dispatch.
void has_id_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_key_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_label_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_value(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_value_any(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_value_p(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_property(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void has_not(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// `is`, like `in` and `as`, is an ordinary identifier in C++ and needs no trailing underscore,
// unlike and_ or not_ in the branching group.
void is(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void discard(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void all(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void any(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void none(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void simple_path(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void cyclic_path(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void drop(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

// navigation.cpp
void out(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void in(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void both(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void out_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void in_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void both_e(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void out_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void in_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void both_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void other_v(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

// scoped.cpp: the global-scope forms that give the plain steps.
void count_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// The plain counterpart, lower_limit, is declared in the enclosing namespace, so a rule in this
// one can call it without a qualifier.
void limit_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void skip_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void tail_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void range_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

// scalar_maps.cpp
void label(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void labels(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void id(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void identity(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void sack(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void key(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// This function does not get in the way of names such as value::ElementProperty inside this
// namespace: lookup of a name before :: ignores functions.
void value(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void constant(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void math(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void loops(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Inside this namespace an unqualified `map` means this function, so the standard container has to
// be written std::map.
void map(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void sack_with(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// projection.cpp
void select(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Each form of select has its own kind and rule: by labels, with a pop, by column or by traversal.
// A change meant for all of them has to be made in four places.
void select_pop(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void select_column(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void select_traversal(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void project(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void path(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Serves the kind ValueMapKeys. The similarly named Values kind goes to lower_values, outside this
// namespace.
void value_map(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void element_map(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void properties(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void element(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void unfold(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void as_string(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void as_string_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void as_bool(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void as_number(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void cast(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// repeat_order.cpp: dedup, order, barrier, sample and repeat with its modulators.
void order_global(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void order_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void dedup(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void dedup_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Serves the kind BarrierStep; barrier_norm_sack has a separate kind and is not an option passed
// to this rule.
void barrier(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void barrier_norm_sack(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void sample(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void repeat(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// times(), until() and emit() are recorded as steps of their own. Their rules receive no reference
// to the repeat they belong to, so the connection has to be made through `level`, and the recorded
// order must be kept.
void times(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void until(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void emit(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// strings.cpp
void trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// The scoped string rules and the plain ones further down are dispatched from separate kinds, so a
// change in behaviour usually concerns both halves of a pair.
void l_trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void r_trim_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_lower_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_upper_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void length_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void substring_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void trim(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void l_trim(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void r_trim(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_lower(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void to_upper(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void length(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void substring(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void split(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Unlike trim or substring, replace has no plain kind in the dispatch; this scoped rule is its
// single entry.
void replace_scoped(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void reverse(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void concat(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// The form of concat that holds traversals. These are lowered as children before the concat step
// itself joins the level.
void concat_traversals(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void conjoin(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
void format(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// lists.cpp
void index(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// One rule covers the whole family of list functions. The payload's function value selects both
// the step's name and its behaviour, so another member of the family needs no new arm in
// lower_step.
void list_function(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// Copies nothing but the recorded path into the engine step; the flag goes unused, as it does in
// the other list rules.
void json_path(const RecordedStep& s, AnonymousTraversal& level, bool top_level);
// The optional prune traversal is lowered as a child, so infix connectives inside it are folded by
// the rules for children.
void glob_path(const RecordedStep& s, AnonymousTraversal& level, bool top_level);

}  // namespace marrowvine::script::lower::rules
