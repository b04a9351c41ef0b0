// The physical planning stage. After the optimizer and the path analysis, one
// pass over each level chooses, once, where a shortcut operator of the
// executor loop may take over from the general executor, and marks the step
// where its run of steps would start. The loop offers a step to an operator
// only where the plan marked it; everywhere else it runs the step itself. Each
// mark is the operator's own test of the steps it would cover, and holds the
// run of steps it planned where the operator needs it (the barrier a scan sink
// runs into, a streamed run's length with and without merging lazy barriers
// and how each runs: the step's LoopMark; a walk fold's stages, which the step's record shares
// with its copies); what only the run can tell (the batch it is handed,
// the guard of operators.hpp, the limits it must reproduce) the operator
// checks when it is reached, and it gives up there by the contract of
// operators.hpp.
//
// Operators that take over a whole child level (a direct child run, the
// existence fold, the group fold) are chosen for the level the same way, once,
// and its owner asks the level for them when it runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal {
class AnonymousTraversal;
}

namespace marrowvine::traversal::physical {

// The loop operators a step may start, one bit each, and how a start scan they
// begin from runs.
enum LoopStart : std::uint32_t {
    kScanSinkAt = 1u << 0,
    kWalkFoldAt = 1u << 1,
    kStreamAt = 1u << 2,  // a streamed run
    kValueReadAt = 1u << 3,  // from the level's start or its last walk, a stored-value read
    kScanStopAt = 1u << 4,   // a start scan that may stop at the leading results read after it
    kLeadingSortAt = 1u << 5,  // a sort that may keep only the leading results read after it
    // With a scan sink or a stored-value read: the scan takes every vertex, and
    // the operator reads the store's slot array in order instead of the scan's visits.
    kSlotScanAt = 1u << 6,
    // With a scan sink into the leaders a limit() reads: the one step before the barrier is a
    // map() of one counted hop, or the barrier right after the scan sorts by one counted hop;
    // the sink answers the counts from each vertex's edge arrays.
    kCountedHopSinkAt = 1u << 7,
    // A path() with no modulator read only by the count(Scope.local) right after it: each
    // traverser's path is counted along its nodes, and no path is made (path_length).
    kPathLengthAt = 1u << 8,
    // A walk to vertices read only by one path test and the count() right after it, or a loop
    // of such a walk and test that times() leaves: each traverser's ends are counted from its
    // edge arrays, and none is made (counted_ends).
    kCountedEndsAt = 1u << 9,
    // With a path length: the count(Scope.local) is read only by a sum(), mean(), min() or max()
    // right after it, which the lengths are folded into in place.
    kReducedLengthAt = 1u << 10,
    // At a top level's start scan: every path reaching the path() whose count(Scope.local) a
    // reduction ends the level with has one length, so the level may run with no path kept
    // and the lengths be folded as that length times the count (fixed_length).
    kFixedLengthAt = 1u << 11,
    // A step applying a by(key) to what it is given (project(), path(), sack()): the key may be
    // read from the store's vertex column (column_key_read).
    kColumnKeysAt = 1u << 12,
    // A path() of by() projections read only by the unfold() after it: each traverser's
    // projections are handed on as the unfold's outputs, and no path value is made (path_unfold).
    kPathUnfoldAt = 1u << 13,
    // With a path unfold: the unfold() is read only by a sum(), mean(), min() or max() right after
    // it, which its outputs are folded into as they are made.
    kReducedUnfoldAt = 1u << 14,
    // A project() read only by the select() of one of its keys right after it: each traverser
    // takes that key's by() projection, and no record is made (project_select).
    kProjectSelectAt = 1u << 15,
    // A sack() read only by a sum(), mean(), min() or max() right after it: each traverser's sack
    // is folded into it where it lies, and no value is made (sack_fold).
    kSackFoldAt = 1u << 16,
    // A level's start scan whose tail() (through at most a values() of one key) may be read from
    // the scan's end (scan_tail).
    kScanTailAt = 1u << 17,
    // A top level's store() whose list only the cap() and count(Scope.local) after it read: the
    // traversers are counted and no list is made (stored_count).
    kStoredCountAt = 1u << 18,
    // A top level's last step, a path(), select() or project() of by() projections, whose
    // results the caller makes rows of: each traverser's projections go to the caller's rows,
    // and no path value or record is made (projected_rows).
    kProjectedRowsAt = 1u << 19,
    // A map() whose child ends in fold(), read only by the count(Scope.local) right after it: each
    // traverser's list is counted as the child's outputs, and no list is made (folded_count).
    kFoldedCountAt = 1u << 20,
    // A properties() of named keys whose references only the drop() right after it reads: each
    // key is dropped where it is found, and no reference is made (property_drop).
    kPropertyDropAt = 1u << 21,
    // The first of a top level's last walks, which lead to the path() of by() projections whose
    // rows the caller takes: the walks' rows go to the caller with no traverser made (projected_rows).
    kWalkedRowsAt = 1u << 22,
    // A walk whose ends only a property() or side_effect() of one read by a count(), or a
    // properties() read by a drop(), right after it reads: the ends are written, or their keys
    // dropped, as the walk finds them, and no traverser is made (walk_write).
    kWalkWriteAt = 1u << 23,
    // An existence filter over edges whose every child takes one end of its edge and only tests
    // that vertex: the verdicts are found from the ends, with no child run (edge_end_filter).
    kEdgeEndFilterAt = 1u << 24,
    // A map() or local() of one walk's fold read by local-scope steps (slices, dedup, a count, an
    // unfold()): each list read from the walk at the positions they keep (local_tail).
    kLocalTailAt = 1u << 26,
    // Paths read where they lie: at the first of walks to vertices and simple_path()/cyclic_path()
    // tests ending at a path() of by()s whose unfold() a reduction folds, walked depth first from
    // each start into the fold, no traverser or path made (walked_path_fold); at a tree() whose
    // tree only the count(Scope.local) after it reads, its first level alone made, or at the
    // first of such walks and tests before that tree(), walked into that level (tree_roots).
    kPathsReadAt = 1u << 29,
    // A one-to-one step whose value only the leading items a local limit() or range() right after
    // it keeps are read of: a local sort may make just those (leading_sort).
    kLeadingItemsAt = 1u << 30,
};

// How a streamed run planned at a step runs, chosen with each of its two
// lengths (lazy barriers passing traversers on, and merging) from the steps it
// covers: one bit each. A run marked with none passes chunks of traversers
// through its stages; the conditions of each bit are stated once, where
// plan_streams (streamed_run.cpp) sets it.
enum StreamOp : std::uint8_t {
    kDegreeFoldRun = 1u << 0,  // its count may be answered from the vertex degrees (degree_fold)
    kStopsEarly = 1u << 1,     // it may stop at the leading results read after it (stream_stop)
    kCountedTail = 1u << 2,    // its last stage is fused into the count() right after it
    kFeedsCount = 1u << 3,     // the walk before that stage hands it vertices without making traversers
    kCountedWalk = 1u << 4,    // a vertex scan counted through its walks vertex by vertex (counted_walk)
    // It passes on unmerged the lazy barrier right before its counted last hop,
    // where the plain run merges (set for the merging length alone).
    kPassesMerge = 1u << 5,
    // A counted walk whose scan takes every vertex: it reads the store's slot
    // array in order (edge arrays asked for ahead) instead of the scan's visits.
    kSlotScan = 1u << 6,
    // Its counted last stage is the top level's stored count right after it: the walks are
    // counted where the stored count allows it, and the store(), cap() and count(Scope.local)
    // are answered from that count.
    kStoredTail = 1u << 7,
};

// The list place of the step after `i`, past the modulators that follow it.
std::size_t step_after(std::span<const GraphStep> steps, std::size_t i);
// The leading results the slicing steps from `at` on read, or with `kept` keep (a limit()
// keeps them, a range() only reads them): those of such a step at `at`, or, for a skip() right
// before one, the skipped ones too (a page: skip(a).limit(k) takes the leading a + k). None for
// any other step, or where the sum would not fit.
std::optional<std::uint64_t> leading_slice_at(std::span<const GraphStep> steps, std::size_t at, bool kept);

// The leading items of its collection that the local limit() or range() right after list place
// `i` keeps (a range() from 0 up to a bound); none for any other step after it.
std::optional<std::uint64_t> leading_items_read(std::span<const GraphStep> steps, std::size_t i);

// The walk to vertices `step` is, one traverser at a time; null for any other step.
const step::navigation::VertexWalkStep* walk_to_vertices(const GraphStep& step);
// Whether `step` is a lazy barrier(), which passes its traversers on as they come.
bool passes_on(const GraphStep& step);
// The one label an as() step sets; empty for none or several.
std::string_view single_label(const GraphStep& step);

// Whether a child of `step` (its by() children among them), at any depth, may draw from the
// run's generator: coin(), sample(), an order() that shuffles. A shortcut that runs such a child
// and then declines would leave the plain steps other draws than they make on their own.
bool children_draw(const GraphStep& step);

// Marks every step of the level with the loop operators that may start there.
// `top_level`: the level is the run's top level, where a stored count may end a stream.
void plan_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, bool top_level = false);
// The same for a run's top level, whose paths start at its first step.
void plan_top_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan);

// The operators that may take over a whole child level, one bit each.
enum LevelRun : std::uint32_t {
    kDirectCountRun = 1u << 0,  // a count()-tailed level run straight down its steps
    kExistenceFoldRun = 1u << 1,
    kGroupFoldRun = 1u << 2,     // as group()'s value traversal, folded per key
    kDirectReduceRun = 1u << 3,  // a reduction-tailed level run straight down its steps into its fold
    // As group()'s key traversal beside a folded value traversal: it writes no
    // side effects, so its keys may be made in the fold's one pass.
    kGroupKeyRun = 1u << 4,
    // The walk fold planned at the level's first step takes the whole level from the one traverser it runs
    // from, no modulator among its steps: it runs without the executor loop's batch.
    kWholeWalkFoldRun = 1u << 5,
    // That fold ends in a reduction of one key's values after walks and label or stored-number
    // filters alone: a
    // batch of traversers is folded by one kernel (child_fold_batch).
    kBatchFoldRun = 1u << 6,
    // A level of one-to-one steps and expansions, perhaps ending in a limit(), whose outputs a
    // child step takes (union(), local(), a choose() branch, ...): run straight down its steps.
    kDirectListRun = 1u << 7,
    // The level's steps up to its first count() would make a count()-tailed level run straight
    // down (kDirectCountRun's shape), no step draws from the generator or modulates another, and
    // the steps after that count() are maps and filters needing no path: an existence test of the
    // level (where(), filter(), not(), and()/or()) makes the count so and runs those on it.
    kCountedPrefixRun = 1u << 8,
    // The level is store() and aggregate() steps with no by() child, then a cap(), with as() steps
    // anywhere (and the by() modulators the list steps took): an existence test of it (where(), filter(), not()) always
    // gets the cap()'s one answer, and its units' runs may be made as one run over a batch (effect_batch).
    kEffectBatchRun = 1u << 9,
    // The level is one property() step of a constant key and value: a side_effect() of it may
    // write its whole batch through the step's batch writer (effect_write).
    kEffectWriteRun = 1u << 10,
    // The level is one values() of one key, and kDirectListRun marks it: the value a property()
    // takes of it for a vertex may be read from the vertex's map (key_value_read).
    kKeyValueRun = 1u << 11,
    // The level is walks and label or stored-number filters, perhaps a values() of one key, then a
    // count() or a fold() of no seed: each traverser's count is made by the child fold kernel
    // (child_fold_batch), no traverser between the start and the count.
    kBatchCountRun = 1u << 12,
    // The level is values() of one key, a dedup() keyed by the value and a count() or a folding
    // barrier: group()'s value traversal folded per key, each key's distinct values kept
    // (physical/deduped_values.hpp).
    kDedupFoldRun = 1u << 13,
    // kDirectReduceRun marks the level and its reduction folds each traverser as it comes (not
    // a fold() listing its batch, where the executor's read-ahead over the batch wins): a step
    // that takes the level's results whole (local(), ...) runs it straight down into the fold.
    kDirectFoldRun = 1u << 14,
    // The level is out_v() or in_v() then values() of one key, and kDirectListRun marks it: a
    // by() reading its first result reads the end's key with no child run (end_key_read).
    kEndKeyRun = 1u << 15,
    // The level is one unfold(), and kDirectListRun marks it: a read of its first result from a
    // list in hand takes the list's first item with no child run (first_item).
    kFirstItemRun = 1u << 16,
    // The level is what the child fold kernel folds (kBatchFoldRun's shape) up to its reduction,
    // then is() tests of the reduced value alone: an existence test of it tests the kernel's
    // value for the start (reduced_test).
    kReducedTestRun = 1u << 20,
};

// The list place of the first count() of a level kCountedPrefixRun marks.
std::size_t counted_prefix_end(std::span<const GraphStep> steps);

// Plans a child level once its path analysis is done: its steps as above, and
// the operators that may take it over whole (its `level_runs`).
void plan_child(AnonymousTraversal& level);

}  // namespace marrowvine::traversal::physical
