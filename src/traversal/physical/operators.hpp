// The shortcut operators. Each stands for a run of steps where it gives the
// general executor's answer, and gives up where it cannot: declined or failed,
// the steps it would have covered run plainly from their start, so results,
// errors and their positions stay the executor's.
//
// This list names every operator once, with what it asks of the run besides
// its own conditions on the steps it covers (those are stated in its file: the
// path and label needs of each step, a step's needs on entry included, and the
// limits, merges and budget it must reproduce). The run's `shortcuts` option,
// off only for tests and benchmarks that compare the operators with the
// general executor, refuses every one of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>

#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::physical {

// What an operator may ask of the run. A profile is none of these: a profiled
// run takes the operators an unprofiled one takes.
enum Need : unsigned {
    kUnbulked = 1u << 1,       // every traverser so far has bulk 1
    kOutsideRepeat = 1u << 2,  // not inside a repeat() body
    kUncharged = 1u << 3,      // no budget charges the run's buffers
    kRoomForOne = 1u << 4,     // the limits admit a batch of one traverser
    kCountPushdown = 1u << 5,  // the optimizer's count_pushdown rule is on
    kNoStepRows = 1u << 6,     // no profile shows the steps row by row (none, or a memory profile's one row)
};

// What a streamed run asks besides its own needs where it passes on unmerged
// the traversers a lazy barrier before its counted last hop would merge. With
// every bulk 1 the merged bulks stay below the batch's length, so counting the
// traversers one by one meets no overflow the merge would have met first; and
// a profile row for the barrier would show merges that were never made.
inline constexpr unsigned kPassMergeNeeds = kUnbulked | kNoStepRows;

// X(operator, name, needs). A plan may add needs of its own where only some of
// the runs it marks have them (a walk fold whose steps dedup stays out of a
// repeat() body, where a dedup() drops what any run of the loop has seen).
// A profiled run takes the operators as an unprofiled one does and shows each
// as one row of its own (OperatorNode below); these show as follows:
// - a streamed run fills the rows of the steps it runs, with their own
//   figures; under a memory profile, whose one figure it cannot split between
//   them, it shows as one row of its own (as a degree fold when the degrees
//   answered its count, as a counted walk when that counted it); a run that
//   passes on a lazy barrier's traversers where the plain run merges them
//   (before a counted last hop) has no figures for that barrier's row, and an
//   ordinary profile takes it only up to the barrier (kPassMergeNeeds);
// - a degree fold and a counted walk (a vertex scan whose walks are counted
//   vertex by vertex, with no traverser) run inside a streamed run and fill
//   the rows it fills; declined, the streamed run passes its traversers on;
// - a scan stop (a start scan ending at the leading results a limit() after
//   it, or the caller, reads) runs where the length of the whole scan is known
//   without scanning, and its rows show the counts of the whole scan;
// - a stream stop (a streamed run ending there; where the first result alone
//   is read, one going on through the lazy barriers that would merge, the
//   first result being the same merged or not; where more is read, one going
//   on through those whose sample tells the plain run would not merge; the
//   range() after it, and outside a profile a skip() before that range, run in
//   its row over the last walk's outputs, the leading ones counted and not made,
//   and outside a profile those a tail() after the range drops) and a leading sort (order()
//   keeping only the leading results a limit() after it reads) cannot know
//   the whole output they did not make, which the rows of their steps would
//   count: each shows as one row of its own, holding what it was handed and
//   what it left, and the rows after it show what the run then did; a local
//   leading sort (an order(Scope.local) making only the leading items of its list
//   that the local limit() or range() right after it keeps) answers inside its
//   step, which shows its own row as ever;
// - a scan tail (a tail() over a start scan, through at most a values() of one
//   key, read from the scan's end: physical/scan_tail.hpp) reads only the
//   vertices its results come from, and shows as one row of its own where the
//   steps' rows would be. A sum() right after a tail of values() read from the
//   key's column is added there too, except in a profiled run.
// - a stored-value read hands values to the caller's list (with a fold() after
//   it, the items of the one list that is the result). A profile reads no
//   list and offers none, so the read does not apply there: nothing switches
//   it off, there is nothing for it to do.
// - a path length (a path() counted along its nodes by the count(Scope.local)
//   after it) and counted ends (a last walk whose ends a path test keeps for the
//   count() after it, or a repeat() of such a walk and test left by times(),
//   counted from the edge arrays) make nothing the steps they
//   cover would: each shows as one row of its own, and the count() after the
//   counted ends shows its own row (physical/path_counts.hpp).
// - a path unfold (a path() of by() projections whose positions the unfold()
//   right after it hands on, made straight into the unfold's outputs with no
//   path value) shows as one row of its own where the two steps' rows would be.
// - a project select (a project() read only by the select() of one of its
//   keys right after it, each traverser taking that key's by() projection with
//   no record made) shows as one row of its own where the two steps' rows would be.
// - a fixed length (a whole top level whose paths all have one length when its
//   path() reads them, run with no path kept and the lengths folded as that
//   length times the count) shows as one row of its own, the steps it ran
//   making none.
// - an existence fold (a where(), not(), and() or or() of child walks answered over the
//   slots, no child run per traverser) also takes a child of one walk then count() and is()
//   tests of the count, counted from the kept degrees, a child whose reduction of one key's
//   values is tested by is(), folded by the child fold kernel (physical/reduced_test.hpp), and a
//   child of existence filters alone, each tested on the start itself; it shows as the walk fold
//   it runs in.
// - a reach fold (the existence fold's plan asked whether a where() child's
//   walk reaches the object its closing as() labels) shows as one row of its
//   own where the child's rows would be; it answers once for the traverser, as
//   the child's one run does, so it takes bulked traversers too.
// - a counted child (a child of one walk and label tests whose outputs a union(),
//   coalesce(), local() or optional() before a count() takes whole, counted from the
//   entries' and the ends' tags) shows as one row of its own where the child's rows would be.
// - a child fold batch (a child's walk fold reduced to one value, worked per traverser by one
//   kernel a batch opens: physical/child_fold_batch.hpp) shows as the walk fold of the child
//   it answers for does: no row of its own, none of the child's steps.
// - a sack fold (a sack() read only by the sum(), mean(), min() or max() right
//   after it, each sack folded where it lies: physical/sack_fold.hpp) shows as
//   one row of its own where the two steps' rows would be.
// - a column key read (a by(key) of project(), path(), sack(), dedup() or
//   order(), the values() a plain dedup(), an order() by the values themselves or a
//   group_count() keyed by them is handed and which vertices hold its one key, or which vertices hold the key
//   of the values() in a scan tail, or the value a filter by one key's value,
//   streamed or run over a batch, decides by (physical/held_value_filter.hpp),
//   read from the store's vertex column:
//   physical/column_keys.hpp)
//   answers inside the step whose by() it reads, which shows its own row as
//   ever: no row of its own.
// - a stored count (a store() whose list only the cap() and count(Scope.local)
//   right after it read, counted with no list made: physical/stored_count.hpp)
//   shows as one row of its own where the three steps' rows would be. A streamed
//   run ending at it counts its last stage's outputs instead of making them, and
//   the count answers the three steps; a profiled run makes them, for the rows.
// - projected rows (a path(), select() or project() of by() projections ending a top
//   level whose results the caller makes rows of, each traverser's projections handed
//   to it with no path value or record made; where walks alone lead to such a path(),
//   from the first of them, each walk's row handed on as it is walked, with no traverser
//   made: physical/projected_rows.hpp) take a
//   caller's list, which a profile neither reads nor offers: as with the stored-value
//   read, there is nothing for them to do there.
// - unfolded lists (a fold() whose list the unfold() right after it hands back, or an aggregate() or
//   store() whose list only its cap() reads, before a reduction of that list: physical/unfolded_lists.hpp)
//   are taken by the walk fold as part of the value tails it folds, and show as that walk fold.
//   A group's value traversal ending in a fold() of no seed is folded per key by the group fold,
//   each key's list made as its values come (physical/group_list_fold.hpp).
//   A group keyed by a child that is one hop and then count(), which the child's direct count
//   would answer, is keyed by the group fold itself from the ends of each vertex's slot (the
//   kept degrees or label degrees where the store has them); a profiled run, which shows the
//   child's own row, runs the child as ever.
// - a folded count (a map() whose child ends in fold(), read only by the count(Scope.local)
//   right after it, each list counted as the child's outputs with none made:
//   physical/folded_count.hpp) shows as one row of its own where the two steps' rows would be.
//   Where the child is one walk, a walk fold in the level takes the two steps as the count
//   of that walk, and shows as that walk fold.
// - a local tail (a map() or local() whose child is one walk, perhaps values() of one key, then
//   fold(), the list read by local-scope slices, dedup(), a count(Scope.local) or an unfold()
//   inside the child or right after the step, each list read from the walk's ends at the
//   positions the slice keeps: physical/local_tail.hpp) shows as one row of its own where the
//   steps' rows would be.
// - sliced values (a map() or local() whose child is one walk, its tests and values() of one key
//   then fold(), the list cut by local-scope slices inside the child or right after the step and
//   unfolded into a folding barrier, each start's kept values read from the walk's ends at the
//   positions the slices keep: walk_fold_plan::SlicedValues) runs inside the walk fold and shows
//   as that walk fold; declined, the local tail answers the steps as ever.
// - key set values (properties() then a has_key() of plain keys then value(), folded by a
//   barrier: each element's values of those keys read in its own property order, each key
//   once, as the plain steps yield them: walk_fold_plan::StretchPlan::key_set) run inside the
//   walk fold and show as that walk fold; declined, the plain steps answer.
// - a property drop (a properties() of named keys read only by the drop() right after it, each
//   key dropped where it is found with no reference made: physical/property_drop.hpp) shows
//   as one row of its own where the two steps' rows would be.
// - an effect batch (a where(), filter() or not() of a child of list steps ending in its cap(),
//   each traverser after the first run in one run of the child over all their units:
//   physical/effect_batch.hpp) is not taken by a profiled run, whose rows of the child's steps
//   count each traverser's run: it shows the plain rows.
// - an effect write (a side_effect() whose child is one property() of a constant key and value,
//   the batch's traversers written by one batch writer of that step, as the child's runs one
//   traverser at a time write them: physical/effect_batch.hpp) is not taken by a profiled run
//   either, for the same reason: it shows the plain rows.
// - a key value read (a property() whose child is one values() of one key, the value taken for a
//   vertex read from its map as the child's direct run reads it, with the same ticks) is not
//   taken by a profiled run, whose child row the direct run fills: it shows the plain rows.
// - a bulk walk (the walk fold's walks, filters, lazy barriers and dedup() carried as a count
//   per vertex slot once its list of ends has grown large, read by a count(), a counting group()
//   or a sum() of one key's small integers: physical/bulk_walk.hpp) runs inside the walk fold
//   and shows as one row of its own where the walk fold's would be.
// - a walk write (a walk whose ends only a property() or side_effect() of one read by a count(),
//   or a properties() read by a drop(), right after it reads, the ends written as the walk finds
//   them with no traverser made: physical/walk_write.hpp) is not taken by a profiled or traced run,
//   whose rows and events show each step: it shows the plain rows.
// - an edge end filter (an existence filter over edges whose children each take one end of the
//   edge and only test that vertex, each verdict found from the end with no child run:
//   physical/edge_end_filter.hpp) is not taken by a profile that shows the steps row by row,
//   whose rows of the child's steps count each edge's run: it shows the plain rows.
// - an end key read (a by() child of out_v() or in_v() then values() of one key, its first result
//   read from the edge's end with no child run: physical/end_keys.hpp) is not taken by a profiled
//   run, whose child rows the child's run fills: it shows the plain rows.
// - a first item (a child of one unfold() whose first result is read, of a list in hand: the
//   list's first item, with no child run: physical/first_item.hpp) is not taken by a profiled
//   run, whose child rows the child's run fills: it shows the plain rows.
// - an edge scan group (a scan of the store's edges through edge end filters into a counting group
//   keyed by the edge's label or one key of one of its ends, each edge read and counted where it
//   lies with no traverser made: physical/edge_scan_group.hpp) runs inside the scan sink and shows
//   as its row; a profile that shows the steps row by row does not take it, as it does not take
//   the edge end filter.
// - a text chain (a values() of one key and the text steps right after it, each stored text
//   taken through them in one pass; where a plain dedup() read by a count() follows, its distinct
//   results counted with no value made: physical/text_chain.hpp) shows as one row of its own where
//   the steps' rows would be.
// - a walked path fold (walks to vertices and path tests with no modulator ending at a path() of
//   by()s whose unfold() a sum(), mean(), min() or max() folds, walked depth first from each start
//   into the fold: physical/walked_path_fold.hpp; or walks and as() steps ending at a select() of
//   several keys by steady by()s whose record's values the unfold() after select(Column.values)
//   hands to such a reduction: physical/walked_select_fold.hpp) shows as one row of its own where
//   the steps' rows would be.
// - tree roots (a tree() with no by() whose tree only the count(Scope.local) right after it reads,
//   made with its first level alone: physical/tree_roots.hpp; where walks and path tests alone
//   lead to it, from the first of them, walked depth first into that level with no traverser
//   made: physical/walked_path_fold.hpp) shows as one row of its own where the rows of the steps
//   it covers would be; the count shows its own row.
// The insert-row lane runs outside any
// traversal run: iterate() of a lone insert or of a lone vertex's property
// writes, and the rows of a loader's one chain per row, go through the graph's
// row inserter (script/terminal/
// single_insert.cpp states what the source must leave at its defaults); it
// asks the run's switch alone, through switched_on().
// A kept plan runs outside any traversal run too: a script call site that runs
// a read traversal from start ids (one id text, a vertex, a list of them) or from
// every vertex again and again keeps the plan of one run and runs it with each new
// argument's ids, within one run of the script
// and across runs of the same script text on the same graph (script/register/
// read_chains.hpp states what the site must be, traversal/kept_plan.hpp what the
// plan, script/eval/eval.cpp what a later run of the script must share with the
// earlier one). The run it serves
// shows as the run planned afresh does, no row of its own: a profiled run
// neither keeps nor takes one. It asks the run's switch alone, through switched_on().
#define MV_SHORTCUT_OPERATORS(X)                                                                              \
    X(WalkFold, "walk_fold", kUnbulked | kUncharged | kCountPushdown)                                         \
    X(ExistenceFold, "existence_fold", kUnbulked | kUncharged | kCountPushdown)                               \
    X(ReachFold, "reach_fold", kUncharged | kCountPushdown)                                                   \
    X(DegreeFold, "degree_fold", kUnbulked | kCountPushdown)                                                  \
    X(CountedWalk, "counted_walk", kUnbulked)                                                                 \
    X(ScanSink, "scan_sink", kUnbulked | kUncharged)                                                          \
    X(StreamedRun, "streamed_run", kUncharged)                                                                \
    X(StreamStop, "stream_stop", 0)                                                                           \
    X(ScanStop, "scan_stop", 0)                                                                               \
    X(ScanTail, "scan_tail", kUncharged)                                                                      \
    X(LeadingSort, "leading_sort", 0)                                                                         \
    X(StoredValueRead, "stored_value_read", kUnbulked | kOutsideRepeat | kUncharged)                          \
    X(DirectChildRun, "direct_child_run", kRoomForOne)                                                        \
    X(GroupFold, "group_fold", kRoomForOne)                                                                   \
    X(PathLength, "path_length", kUncharged)                                                                  \
    X(CountedEnds, "counted_ends", kUncharged)                                                                \
    X(PathUnfold, "path_unfold", kUncharged)                                                                  \
    X(ProjectSelect, "project_select", kUncharged)                                                            \
    X(FixedLength, "fixed_length", kUncharged | kOutsideRepeat)                                               \
    X(ChildFoldBatch, "child_fold_batch", kUnbulked | kUncharged | kCountPushdown | kRoomForOne)              \
    X(ColumnKeyRead, "column_key_read", kUncharged)                                                           \
    X(CountedChild, "counted_child", kUncharged | kCountPushdown)                                             \
    X(SackFold, "sack_fold", kUncharged)                                                                      \
    X(StoredCount, "stored_count", kUnbulked | kUncharged)                                                    \
    X(ProjectedRows, "projected_rows", kUnbulked | kUncharged)                                                \
    X(InsertRowLane, "insert_row_lane", 0)                                                                    \
    X(KeptPlan, "kept_plan", 0)                                                                               \
    X(FoldedCount, "folded_count", kUncharged | kRoomForOne)                                                  \
    X(PropertyDrop, "property_drop", kUncharged)                                                              \
    X(EffectBatch, "effect_batch", kUncharged)                                                               \
    X(EffectWrite, "effect_write", kUnbulked | kUncharged | kRoomForOne)                                      \
    X(KeyValueRead, "key_value_read", kRoomForOne)                                                            \
    X(BulkWalk, "bulk_walk", kUnbulked | kUncharged | kCountPushdown)                                         \
    X(WalkWrite, "walk_write", kUnbulked | kUncharged)                                                        \
    X(EdgeEndFilter, "edge_end_filter", kUncharged | kNoStepRows)                                             \
    X(EndKeyRead, "end_key_read", kRoomForOne)                                                                \
    X(LocalTail, "local_tail", kUncharged | kRoomForOne)                                                      \
    X(EdgeScanGroup, "edge_scan_group", kUncharged | kNoStepRows)                                             \
    X(TextChain, "text_chain", kUncharged)                                                                    \
    X(WalkedPathFold, "walked_path_fold", kUncharged)                                                         \
    X(TreeRoots, "tree_roots", 0)                                                                             \
    X(SlicedValues, "sliced_values", 0)                                                                       \
    X(FirstItem, "first_item", kRoomForOne)                                                                   \
    X(KeySetValues, "key_set_values", 0)

enum class Operator : std::uint8_t {
#define MV_SHORTCUT_ENUM(op, name, needs) op,
    MV_SHORTCUT_OPERATORS(MV_SHORTCUT_ENUM)
#undef MV_SHORTCUT_ENUM
};

std::string_view name(Operator op);
unsigned needs(Operator op);

// Whether `op` may stand for steps in this run: the one guard every operator
// asks first, with the needs its plan added for the steps at hand.
bool allowed(const TraverserContext& ctx, Operator op, unsigned planned = 0);
// The part of that guard a run without a traversal context asks: the run's
// `shortcuts` switch (off only for tests and benchmarks) lets `op` run.
bool switched_on(bool shortcuts, Operator op);

// Gives back, unless kept, the deadline's ticks counted since it was made: a
// shortcut that declines part way leaves the counter as it found it, so the
// plain rerun counts each step once, as a run without the shortcut does.
class TicksBack {
 public:
    explicit TicksBack(TraverserContext& ctx) : ctx_(&ctx), ticks_(ctx.deadline ? ctx.deadline->ticks() : 0) {}
    TicksBack(const TicksBack&) = delete;
    TicksBack& operator=(const TicksBack&) = delete;
    ~TicksBack() {
        if (ctx_ && ctx_->deadline) ctx_->deadline->rewind(ticks_);
    }
    // The shortcut answered (or what it ran stands): its ticks are the run's.
    void keep() { ctx_ = nullptr; }

 private:
    TraverserContext* ctx_;
    std::uint32_t ticks_;
};

// The profile node of an operator that replaces the steps it covers by work
// of its own: one node at the key of the first covered step, labelled with
// the operator's name, holding the traversers handed to the operator, those
// it left, its time and (when asked) its memory figures. The covered steps
// make no nodes of their own; the next row's step index tells where the
// operator's run ended. Opened before the operator works, so that child
// traversals it runs for the covered steps nest under it; an operator that
// gives up before close() takes the node back, and the steps that run plainly
// make their own. An operator whose child runs belong to a step outside it
// (a group's key traversal beside the value traversal it folds) makes its
// node only when it closes, so those runs keep their place. A node left
// neither closed nor taken back is a declined run: its ticks go back.
class OperatorNode {
 public:
    enum class Opens : std::uint8_t { Now, AtClose };
    // Opens the node when the run is profiled; otherwise does nothing.
    OperatorNode(TraverserContext& ctx, Operator op, ProfileKey key, Opens opens = Opens::Now);
    OperatorNode(const OperatorNode&) = delete;
    OperatorNode& operator=(const OperatorNode&) = delete;
    ~OperatorNode();

    void close(std::uint64_t in, std::uint64_t out, std::uint64_t extra_bulk = 0);
    // Gives up without closing, keeping what the operator ran: the node is taken back.
    void take_back();
    // The operator that did the work in the end, when the one the node was made
    // for handed it on (a streamed run whose count the vertex degrees answered, a
    // walk fold whose counts per slot answered).
    void name_as(Operator op);

 private:
    TraverserContext* ctx_ = nullptr;  // null when not profiled, or once closed
    TicksBack ticks_;
    Operator op_;
    ProfileKey key_;
    bool open_ = false;
    bool made_ = false;
    std::chrono::steady_clock::time_point started_{};
    std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> memory_base_;
};

}  // namespace marrowvine::traversal::physical
