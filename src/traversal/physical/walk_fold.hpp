// Walk folds: a run of adjacency walks from a batch of vertices (or a start
// scan's vertices, with or without walks, perhaps past the leading ones a skip()
// right after the scan drops, or the end an in_v() or out_v() takes of each edge
// a start scan of edges finds, in the scan's order), read only by a dedup() and count(),
// by a filter and count() (walks from a scan of every vertex only where a filter
// reads a stored value and no degree fold takes the steps), by values(key) and a folding barrier
// or a count() (through is() tests of the values, one after another), or (after a walk) by a group()
// or group_count() keyed by label or a property key that counts or folds
// values(key), or keyed by a child of one walk then count() that counts, worked
// over vertex slot numbers instead of traversers. A last
// walk to edges read only by label (group_count().by(T.label), or
// dedup().by(T.label) and count()) reads each edge's label from its adjacency
// entry's tag: no edge traverser is made. A project() read by the select() of a
// key whose by() counts one walk, then a folding barrier, reads each end's count
// from its edge arrays; walks whose paths a path() of key by()s hands through
// unfold() to sum() add up each walk's integers from the keys' columns, with no
// path made; so do walks whose sacks sack(Operator.sum).by(key) steps add to (or
// minus, mult or div steps merge with), read by sack() and a sum(), mean(), min() or
// max(), with no traverser (integer sums added up by walk so far, other sacks merged
// one walk at a time and handed to the reduction in walk order), and
// walks whose labelled positions a select() of several labels by(key)s hands through
// select(Column.values) and unfold() to sum(), with no path or map made. Walks from starts
// an as() labels, read back by select(label).by(key) or by an as() on the ends and a where()
// of the two labels by(key), read each start's value once (a where()'s verdicts learnt per
// pair of values read: integers, floats, or the texts the key's column holds; by(T.label), per
// pair of one-label vertices' label numbers; with no by(), P.eq() or P.neq() of the two
// vertices, per end that is or is not the start); read by the select() of the label alone,
// dedup() and count(), each start is counted once, its ends walked only up to the first that
// passes (where(P.eq(label)) or where(P.neq(label)) included), and so are the distinct values
// of a select(label).by(key) (a start whose value is counted already is not walked where the
// longest arrays bound what it would make) and the distinct vertices an as() right before the
// last walk labels, read by the select() of that label; with no select(), the distinct ends
// such a where() keeps are counted, each end marked. A fold()
// read only by the sum(Scope.local) or count(Scope.local) after it is folded as the
// sum() or the count of the values it stands for, with no list made; so is a map() of one
// walk then fold() read only by count(Scope.local), as that walk's count. A batch's
// vertices read by values(key) and a folding barrier right after a step no stage stands
// for have their values folded in the batch's order too. A math() whose `_` alone is read
// through one by(key), then a folding barrier, folds as values(key) then that math(). A walk
// hands on the slots it reaches, a label, presence or stored-number filter keeps some of
// them (so does a where(P.within(key)) or where(P.without(key)) against a list
// side effect, by the list's index of vertices, since no step a fold runs writes
// one), dedup() marks the slots it has seen, dedup().by(__.<walk>().count()) keeps the first
// slot of each count of the walk's ends, dedup().by(key) keeps the first slot of
// each value the key's column holds (a value held in the slot alone sends the run back
// to the step-by-step path; a count() after it counts the slots kept), an existence filter
// keeps those its children's walks reach a passing end from (walks to vertices, or to edges
// and then their far ends, one after another, tried depth first up to the first end that
// passes; a last values(key) and is() tests test each end's value; several walks only while
// the longest arrays keep each walk's whole output from a start within the limits) (or, for
// a child of one walk,
// count() and is() tests of the count, those whose count passes, read from the kept degrees
// or kept label degrees where they answer; for a child of a walk to edges and tests of one
// property key each, while no edge has a property map, those whose walk crosses an edge,
// where the tests keep an edge without a map; a child of such filters alone, as in
// filter(__.or(a, __.not(b))), those each of its filters keeps), and the tail counts them, groups
// them or folds their stored values in place: no
// traverser, handle or property reference is made between the batch and the
// answer.
//
// A fold answers only where the step-by-step run would succeed, with the same
// answer (a last walk whose ends are only counted is held to no limit, as in that run,
// which makes none of them): any limit that run would hit, a filter or fold that fails or meets a
// value it cannot take in place, or an expired deadline sends the run back to
// the step-by-step path, which then meets the failure where it would have. The
// folds go with the count_pushdown rule, like the degree folds.
//
// A repeat() whose body is walks and filters and whose until() and emit() are
// filters, times(), a loops() count test or an or() of such a test and filters is
// a stage too: it runs breadth first over the slots with the loop driver's merges
// between runs, its loop counts and its tests on both sides of the body, and hands
// on what the driver would put out, in its order. Depth first, or where the driver
// would fail, the driver runs it. Where only path().count(Scope.local) and a sum()
// read the loop's paths, each slot it puts out keeps the runs it made, and the
// lengths are summed from those with no path kept.
//
// So are a three-argument choose() of one label test, or of a child the existence fold
// probes, between branches of one walk (or the traverser itself), and a local(), optional(),
// union() or coalesce() whose children are each one walk and label or stored-number tests,
// or the traverser itself and such tests of it (where a count() alone reads the step, a
// constant() too, one result a vertex), or (but for optional()) each a walk to edges and a
// limit() or range(), the step right after taking their far ends, as in
// local(__.out_e("f").limit(1)).in_v() (the pair runs as the walk to vertices): each vertex in
// turn gives what its branch or its children give, in the order the step's per-traverser runs
// give it. A coalesce() of such a
// walk then values() of one key, and a constant(), read by a folding barrier is a tail: each
// vertex's ends' stored values, or the constant where none of them holds the key, go into the
// barrier's fold in that order, with no traverser made. So is a union(), a coalesce() or such
// a choose() whose children are each values() of one key or a constant(): each vertex's values
// of every child in turn, of the first child that gives one, or of its branch's; read by a
// dedup() and count() instead, the distinct numbers and plain texts among them are counted. A
// constant() step is read as a union() of that one child.
//
// A choose(__.values(key)) whose options are keyed by values alone (literals, predicates,
// Pick.none, Pick.unproductive), each branch values() of one key or a constant(), is such a step
// too: each vertex's value picks its option once per distinct value (physical/option_picks.hpp).
// An optional() whose child only tests the traverser gives each one result, counted as such
// where no test can fail.
//
// A math() over the positions of walks (its variables `_` and labels as() steps among the walks
// set, each read through its by(key)), or over the keys of a project() of by(key)s right before
// it, read by sum(), mean(), min() or max(), runs the expression once per walk on the numbers
// read where the walk reaches them, its results folded in the plain run's order
// (physical/labelled_math.hpp).
//
// A skip(), tail(), or a limit() or range() reading past the leading few, after a stage cuts the
// slots where they stand, by bulk units, as the step cuts the batch; right after a walk to
// vertices the ends before the window are counted, not made, and the walk stops at its end
// where the walk's whole output is known to fit the limits (physical/walk_window.hpp).
//
// A last walk's ends read by label() then group_count() of the labels themselves are counted
// by label as group_count().by(T.label) counts them (an end with no label, whose label() is
// null, sends the run back).
//
// A last walk's ends read by label() then dedup(), or by values() of one key, an order() of
// the values by themselves and dedup(), are told apart as they come: the first end of each
// label, or of each distinct number or plain text, is kept (in the order first met, or sorted,
// the ties in that order), and only their references are made, as the steps would keep them.
//
// An order() of the ends by one stored key, or of their values() of one key by the values
// themselves, read only by the limit() or range() after it, keeps only the leading ends as it
// reads the key (from a scan with no walk too), ties in the order the ends come, and makes only
// their traversers (the vertices, or their values() references) for the limit() or range() to cut.
//
// What a fold does is planned once, with the level: its stages, the loops'
// bodies and conditions, its tail, each naming its step by place in the list,
// so that copies of the step records share the plan. A run makes only its own
// state (the slots, their bulks, the seen sets, the barrier's fold) and asks
// only what the run alone can tell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "traversal/executor_support.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::traversal::step::navigation {

// Where a walk fold may start, as the physical plan made it once for the level: the run of
// steps it folds, which every copy of the step records shares (walk_fold_plan.hpp).
struct WalkFoldStart;
// The existence fold's plan of a child level (walk_fold_plan.hpp).
struct WalkExistsPlan;

// The walk folds of a level, planned once after its path analysis: for each step, the fold
// that may start there, null where none may; empty when none may start anywhere. A fold
// starts at a vertex scan that yields vertices, a walk or such a loop, reaching a dedup(),
// values() or a count() after a filter or a loop; the run decides only what it alone can tell.
// `top_level`: the run's top level, where a side effect's list only a cap() reads may be folded.
std::vector<std::shared_ptr<const WalkFoldStart>> plan_walk_folds(std::span<GraphStep> steps,
                                                                  std::span<const PathRequirement> path_plan,
                                                                  bool top_level = false);

// Whether the fold planned at a step folds the sacks of the batch it is handed (a fold of sack
// steps headed by a walk): a streamed run before it ends there, so that it is handed that batch.
bool folds_handed_sacks(const WalkFoldStart& start);

// The run of steps from the call's step folded over `batch`, as the executor loop would have
// left it after them, by the fold the plan put at that step; none when no fold applies
// (`batch` is then left as it is). The run's start scan hands its vertices to the fold
// without making traversers; when the fold does not answer, the loop runs the scan again. A
// scan later in the run is run first, with the loop's checks on its output; when the fold
// then does not answer, the outcome is the scan's alone.
std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::vector<Traverser>& batch);

// The first result of the child level `child` for the one traverser `t`, where the fold the
// plan put at the level's first step takes the whole level: the executor loop's answer
// without its batch, none when the fold does not answer (the child then runs the plain way).
std::optional<std::optional<Traverser>> walk_fold_first(TraverserContext& ctx, const AnonymousTraversal& child,
                                                         const Traverser& t);
// Whether the fold planned at the first step of `child` takes the whole level from the one
// traverser it runs from, with no modulator among its steps (the plan's test for the above);
// with `steps`, whether it takes at least the level's first `steps` steps.
bool folds_whole_level(const AnonymousTraversal& child, std::size_t steps = SIZE_MAX);

// The existence fold's plan of `child`, null when the fold below may not take it over:
// made once by the physical plan.
std::shared_ptr<const WalkExistsPlan> plan_walk_exists(const AnonymousTraversal& child);

// Whether `child`, a walk from the vertex `t` and filters on the vertices it
// reaches, yields anything (where(), filter() and the like ask no more), by the plan
// made for it; none when the child has none or the fold cannot answer, and the child
// then runs the plain way. The ends are worked over as slots, as above. A walk to edges
// followed by tests of one property key each is answered while no edge has a property map.
std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t);
// Whether that child, its end tests label tests alone, reaches the vertex `to` from `t` (a
// where() whose child ends in as() asks no more), by the same plan and reading the same
// entries up to the first end in `to`'s slot that passes; none where the fold cannot answer.
std::optional<bool> walk_reaches(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t,
                                 const TraverserValue& to);

// How many results that child, its end tests label tests alone, gives `t` (a step that
// counts a child's outputs whole asks no more), by the same plan and reading the same
// entries, every one; none where the fold cannot answer.
std::optional<std::uint64_t> walk_count(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t);
// Whether walk_count() may answer for `child`: one walk and label tests, the plan made for it.
bool counted_by_tags(const AnonymousTraversal& child);

}  // namespace marrowvine::traversal::step::navigation
