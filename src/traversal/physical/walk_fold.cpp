#include "traversal/physical/walk_fold.hpp"

#include <algorithm>
#include <functional>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <deque>
#include <numeric>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/container/inlined_vector.h"
#include <tsl/ordered_map.h>

#include "base/prefetch.hpp"
#include "base/saturating.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/bulk_walk.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/end_order.hpp"
#include "traversal/physical/exist_verdicts.hpp"
#include "traversal/physical/labelled_math.hpp"
#include "traversal/physical/option_picks.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/physical/sack_fold.hpp"
#include "traversal/physical/unrolled_repeat.hpp"
#include "traversal/physical/walk_window.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/value_predicates.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "traversal/step/support/column_held.hpp"
#include "value/compare.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"
#include "value/key_table.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step::navigation {
namespace {

using graph::AdjRange;
using graph::TraversalGraph;

// How far ahead of the slot it works on a pass fetches a slot, and what the
// slot points to (edge arrays, property maps) once the slot has arrived.
constexpr std::size_t kSlotAhead = 16;
constexpr std::size_t kArrayAhead = 8;
// How many floats a fold that takes them in blocks is handed at a time.
constexpr std::size_t kFloatBlock = 256;
// How far ahead of the start a fold counts straight from its arrays that start's ends' values
// are asked for: once its arrays (asked kArrayAhead ahead) have come in.
constexpr std::size_t kEndsAhead = 4;
// How many entries ahead of the one it tests an existence test asks for an end's tag.
constexpr std::size_t kTagAhead = 8;
// An existence pass over at least this share of the vertex slots reads edge label presence.
constexpr std::uint32_t kPresenceShare = 16;
// A pass over at least this share of a key's column may read the whole column once first.
constexpr std::uint32_t kColumnShare = 16;
// How many slots a pass works on between two deadline samples.
constexpr std::size_t kSampleEvery = 4096;
// How many ends a walk whose ends its tail takes as it goes gathers before handing them on:
// few enough to stay in the nearest caches between the walk and the tail.
constexpr std::size_t kEndsAtOnce = 4096;

}  // namespace

// The plan's types, in a namespace of their own so that the planned starts, which the step
// records hold, may point to them.
namespace walk_fold_plan {

// LoopDedup: a dedup() in a loop's body, which drops what any run of the loop has seen.
// Exists: a filter that keeps a vertex by whether its child walks reach anything, each child
// under the existence fold's plan. Choose: a three-argument choose() that branch_choice() takes.
// Child: a local(), optional(), union() or coalesce() that child_walks() takes. Order and
// Limit stand only in such a child's stages: an order() by one stored key, and a limit() or
// a range() of bounds it accepts, each over the ends of one start. Window: a skip(), limit(),
// range() or tail() over the slots as they stand, after another stage (physical/walk_window.hpp).
enum class StageKind : std::uint8_t {
    Walk, Pass, Labels, Number, Filter, Exists, Dedup, Repeat, LoopDedup, Choose, Child, Order, Limit, Merge, Window
};

struct RepeatPlan;

// A stage names the step it runs by its place in its level's list (in a level's own run, from
// the first step of the stretch it was planned in), so that a plan holds nothing of the step
// objects and every copy of the step records reads the same plan.
struct Stage {
    StageKind kind;
    std::uint32_t step = 0;
    const RepeatPlan* repeat = nullptr;  // Repeat: its plan, kept by the same plan as the stage
    std::uint32_t seen = 0;              // LoopDedup: which of the body's dedup() steps
};

// The steps a run of stages names, found from where the fold runs: `shift` turns a stage's
// index into a place in `list`.
struct StepsAt {
    std::span<const GraphStep> list;
    std::ptrdiff_t shift = 0;

    const GraphStep& operator[](std::uint32_t i) const { return list[std::size_t(std::ptrdiff_t(i) + shift)]; }
    const VertexWalkStep& walk(const Stage& s) const { return *(*this)[s.step].flat_map().as_vertex_walk(); }
    const GraphStepFilter& filter(const Stage& s) const { return (*this)[s.step].filter(); }
    // The step right after the one `s` names, null at the end of the list.
    const GraphStep* after(const Stage& s) const {
        const auto i = std::size_t(std::ptrdiff_t(s.step) + shift) + 1;
        return i < list.size() ? &list[i] : nullptr;
    }
};

// An until() or emit() slot of a repeat() the fold runs, tested before or after each body run.
struct LoopTest {
    // Count: loops() of this loop then is(P) on it, one verdict per loop count, the filter
    // stage naming the is() step. Either: an or() of such a count and a child of filters, the
    // condition holding where either does: `filters` and `count` name steps of the children
    // `filter_child` and the other.
    enum class Form : std::uint8_t { Absent, Times, Always, Filters, Count, Either };
    Form form = Form::Absent;
    std::uint32_t times = 0;
    bool prefix = false;
    // Form::Filters: the condition's steps, each a filter stage; the condition holds for the
    // vertices that pass them all.
    std::vector<Stage> filters;
    Stage count{StageKind::Filter};
    std::uint32_t filter_child = 0;

    bool tested(bool before) const { return form != Form::Absent && prefix == before; }
};

// A repeat() run breadth first over slots: a body of walks, filters and lazy barriers, and
// conditions of filters alone.
struct RepeatPlan {
    std::vector<Stage> body;
    std::uint32_t dedups = 0;  // LoopDedup stages in the body
    LoopTest until;
    LoopTest emit;
};

// Group: a group() or group_count() keyed by label or a property key that counts, or folds
// values(key) by label, each vertex read from its slot or the key's column. EdgeLabels: a walk
// to edges then group_count().by(T.label), or dedup().by(T.label) and count(), each edge's
// label read from its entry's tag: no edge traverser is made. Leading: an order() by one key
// (a property key of the vertices, or the label of the edges a last walk to edges reaches) and
// the limit() or range() after it: the keys are read in place and only the leading traversers
// that step reads are made, which it then cuts as ever. SelectedCounts: a project() read by the
// select() of one key whose by() counts one walk's ends, then a folding barrier: each end's
// count read from its edge arrays, no child run and no traverser made. CoalescedValues: a
// coalesce() that coalesced_values() takes, then a folding barrier: each start's ends' values
// of the key, or the constant, folded in place with no traverser made. ChildValues: a step that
// child_values() takes, then a folding barrier: each start's values of its children's keys,
// folded in place in the step's order with no traverser made.
// LocalValues: a local() that local_values() takes and the local reduction after it, then a
// folding barrier: each start's values reduced as that step reduces its list, and the result
// folded, in the starts' order with no list or traverser made.
enum class Tail : std::uint8_t {
    Count, ValuesCount, ValuesFold, Group, EdgeLabels, Leading, VertexLabels, SelectedCounts, CoalescedValues,
    ChildValues, SortedDistinct, DistinctLabels, LocalValues
};

// The stages of one stretch of a level up to the tail that ends it, planned once with the
// level and shared by every start within the stretch; each start folds the stages from its own.
struct StretchPlan {
    std::vector<Stage> stages;
    std::vector<std::unique_ptr<RepeatPlan>> repeats;  // the repeat() stages' plans
    Tail tail = Tail::Count;
    std::uint32_t values = 0;   // the values() step of a values tail, the project() of SelectedCounts,
                                // the coalesce() of CoalescedValues
    // Tail::ValuesFold: the values come from properties(keys) and value() after it, read as
    // values(keys) reads them (no property object is kept); and one past a math() on each
    // value before the barrier, 0 for none.
    bool property_values = false;
    std::uint32_t math = 0;
    // ... or the values come from the key the math() (at `values`) reads its `_` through, by(key).
    bool math_by_key = false;
    // Tail::ValuesCount and ValuesFold: one past the first of the is() steps that test the
    // values (or a child's counts) before the tail reads them, 0 for none; and how many follow
    // one another from there.
    std::uint32_t tested = 0;
    std::uint32_t tests = 0;
    // Tail::ValuesCount and SelectedCounts: the values are the counts of a local() or map() of
    // one walk then count() (at `values`), one a vertex, rather than a key's or a by()'s.
    bool counted_child = false;
    // ... or of a map() of one walk then fold() read by the count(Scope.local) after it
    // (folded_child_walk): each count is held to the limits the list meets.
    bool folded_child = false;
    // Tail::Count right after a child stage: each start's children's ends are counted, not made.
    bool counted_children = false;
    // Tail::Count whose ends the plain run holds (held_count): read by a constant() (at `values`)
    // and the sum() or mean() (at `barrier`) after it, the count folded as that many of the
    // constant; or (local_count) by a fold() and the count(Scope.local) after it, the count
    // the list's length.
    bool held_count = false;
    // Tail::ChildValues read by a dedup() and the count() after it, not by a barrier: the
    // distinct values are counted.
    bool distinct = false;
    // Tail::Group: a label() (at `values`) read by a group_count() of the labels themselves:
    // each vertex's label counted as group_count().by(T.label) counts it.
    bool labels_grouped = false;
    // Tail::SortedDistinct: values(key) (at `values`), an order() of the values by themselves
    // (at `barrier`) and a plain dedup(), whose traversers the fold makes. Tail::DistinctLabels:
    // label() (at `values`) and a plain dedup(), likewise.
    std::uint32_t barrier = 0;  // the folding barrier of Tail::ValuesFold, SelectedCounts and
                                // CoalescedValues, the group of Tail::Group
    bool sums = false;          // that barrier is a sum()
    // That sum must not hang on the order the fold meets the values in (the plain run keeps
    // paths, so its order is not the fold's): it takes small integers alone, whose total is
    // the same in every order, and declines on any other value.
    bool integer_sum = false;
    // Tail::ValuesFold: the barrier is a fold() read by nothing but the sum(Scope.local) right
    // after it, which a sum() stands for with no list made; fold()'s checks on the bulks it
    // would copy out are made as it makes them. Tail::ValuesCount: likewise a fold() read by
    // nothing but the count(Scope.local) after it, its list's length the count of the values.
    bool local_sum = false;
    bool local_count = false;
    // Tail::EdgeLabels: the walk to edges, and whether the labels are only told apart
    // (dedup() then count()) rather than counted by label.
    std::uint32_t edge_walk = 0;
    bool distinct_labels = false;
    // Tail::Leading: the order() (at `barrier`) and its limit() or range() (at `slice`), and
    // whether it sorts the edges of the walk at `edge_walk` rather than the slots, or the values
    // of the values() at `values` by themselves.
    std::uint32_t slice = 0;
    bool edge_ends = false;
    bool sorted_values = false;
    // The last walk stage where only filters of one vertex at a time lie between it and a
    // tail that reads the ends in order: its ends go through them to the tail a share at a
    // time, as the walk makes them. kNoWalk where there is none.
    static constexpr std::uint32_t kNoWalk = UINT32_MAX;
    std::uint32_t walk_into_tail = kNoWalk;
    // The first stage from which every stage, and the tail, may be carried as counts per slot
    // (physical/bulk_walk.hpp): walks to vertices, filters of one vertex, lazy barriers and
    // plain dedup(), read by a count(), a counting group(), or a sum() of one key's values.
    // kNoWalk where none may.
    std::uint32_t bulk_from = kNoWalk;
    std::vector<WalkFoldStart> starts;
};

// A fold headed by an as() on the walk's start whose tail reads that label back: select() of
// it by(key) then count() or sum(), or an as() on the ends and a where() of the label against
// them by(key) then count(). The stages between keep no label of their own, so every end's
// path holds the labels the start's holds, and what the tail reads of the start is read once
// per start.
// Or (Form::Exists) the select() of the label alone, no by(), then dedup() and count(), perhaps
// after a where(P.eq(label)) or where(P.neq(label)) on the ends: each start that has an end
// (one equal to it, or not) is counted once, and a start's ends are walked only up to the
// first that answers. So are the start's values of a select(label).by(key) (Counts::Values:
// a start whose value is counted already is not walked), and the vertices an as() right before
// the last walk labels, read by the select() of that label (Counts::Middles: the where() then
// tests the ends against the start or against them). With no select(), after such a where(),
// the distinct ends that pass are counted (Counts::Ends): every end is walked.
struct StartRead {
    enum class Form : std::uint8_t { Select, Where, Exists };
    // What Form::Exists counts the distinct ones of.
    enum class Counts : std::uint8_t { Starts, Values, Middles, Ends };
    Counts counts = Counts::Starts;
    std::string_view select_key;  // Counts::Values: the select()'s by() key
    std::string_view middle;      // Counts::Middles: the label of the as() before the last walk
    bool tests_middle = false;    // Counts::Middles: the where() tests the ends against them
    Form form = Form::Select;
    std::uint32_t read = 0;    // the select() or where() step
    std::uint32_t end_as = 0;  // Form::Where: the as() on the ends
    std::uint32_t closer = 0;  // the count() or sum() after it
    bool sums = false;
    // Form::Exists: the where() on the ends, if any (its place, and whether it keeps the ends
    // equal to the start), and the select() and dedup() in `read` and `read + 1` (the dedup()
    // alone in `read`, for the ends).
    std::uint32_t end_test = 0;
    bool keep_equal = false;
    // Form::Where: the where() compares the start's label with the ends' by one comparison,
    // reading nothing else, so its verdict hangs on the two values the by(key) reads alone.
    bool pairwise = false;
    // Form::Where with no by(): P.eq() or P.neq() of the two vertices, whose verdict hangs on
    // whether the end is the start alone.
    bool identity = false;
    // Form::Where by(T.label) alone: the verdict hangs on the two vertices' labels, which a
    // one-label vertex's label number stands for.
    bool by_label = false;
    std::string_view label;      // the head's label
    std::string_view end_label;  // the ends' label
    // The path modes the plain run gives the head's as(), the ends' as() and the reading step.
    PathRequirement head_mode = PathRequirement::none();
    PathRequirement end_mode = PathRequirement::none();
    PathRequirement read_mode = PathRequirement::none();
};

struct StartReadPlan {
    StretchPlan stretch;
    StartRead read;
};

// A fold of walks to vertices whose paths a path() projects by property keys, read only by
// the unfold() and sum() after it: each walk adds up the values its positions hold under
// their by() keys (the positions before the walks as the path() projects them), read from
// the keys' columns with no traverser or path made. Integers only: their total is the same
// whatever the order of adding, where a float sum's is not.
struct PathSum {
    std::uint32_t path = 0;    // the path() step, counted from the first walk
    std::uint32_t reduce = 0;  // the sum() after its unfold()
    // The walks from the head on, counted from it; lazy barriers between them only merge
    // walks of the same path, which the total takes with their bulks.
    std::vector<std::uint32_t> walks;
};

// A fold of walks to vertices between whose hops sack(Operator.sum).by(key) steps add each
// end's value under the key to the sack (or sum, minus, mult or div steps merge it), read only
// by sack() and the sum(), mean(), min() or max() after it: each walk's sack is worked out from
// what its positions hold under their keys, read from the keys' columns with no traverser
// made. Integer sums within bounds that give every order of adding the same integer, as for
// PathSum, are added up by walk so far; any other sacks are merged one walk at a time and
// handed to the reduction in the plain run's order.
struct SackSum {
    std::vector<std::uint32_t> walks;  // counted from the head, as PathSum's
    // The keys the sack steps after walk k merge, in their order: keys[reads[k]] up to
    // keys[reads[k + 1]], each step's operator at the same place of ops.
    std::vector<std::string> keys;
    std::vector<value::Operator> ops;
    std::vector<std::uint32_t> reads;
    std::uint32_t reduce = 0;  // the reduction after the sack()
    // The lazy barriers among the steps: each merges walks of equal sacks into one of their
    // bulks, which no order of adding integers minds but a float total does. Each one's step
    // (counted from the head), the walk it follows (counted among the walks) and whether a
    // sack step of the fold lies before it.
    struct Merge {
        std::uint32_t step;
        std::uint32_t after;
        bool sacks_before;
    };
    std::vector<Merge> merges;
    bool sums_only() const {
        return std::all_of(ops.begin(), ops.end(), [](value::Operator op) { return op == value::Operator::sum; });
    }
};

// A fold of walks to vertices whose positions as() labels, read only by a select() of several
// of those labels by(key)s, then select(Column.values), unfold() and sum(): each walk adds up
// what its labelled positions hold under their keys, read from the keys' columns with no path,
// map or traverser made. A walk whose labelled position holds nothing is one the select()
// drops. Integers only, as for PathSum.
struct SelectSum {
    std::vector<std::uint32_t> walks;  // counted from the head, as PathSum's
    // The keys each place reads (place 0 the start, place k the end of walk k):
    // keys[reads[p]] up to keys[reads[p + 1]].
    std::vector<std::string> keys;
    std::vector<std::uint32_t> reads;
    std::vector<std::string> labels;  // the select()'s, each set by one as() of the fold
    std::uint32_t select = 0;         // the select() of the labels, counted from the head
    std::uint32_t reduce = 0;         // the sum() after the unfold()
};

// A fold of a repeat() whose paths only a path() read by count(Scope.local) and sum() after
// it (and filters before it) reads: each path's length is its start's, plus the objects the
// body's walks add per run times the runs it made, so the loop runs over slots with no path
// and each slot it puts out keeps its run count. The body's walks each add one object.
struct PathLengths {
    std::unique_ptr<RepeatPlan> repeat;
    std::vector<Stage> filters;  // after the loop, counted from it
    std::uint32_t per_run = 0;   // the objects one run of the body adds to a path
    std::uint32_t path = 0;      // the path(), counted from the loop
    std::uint32_t reduce = 0;    // the sum()
};

}  // namespace walk_fold_plan

// Where one fold starts in a stretch: what the loop hands it and which stages are its own.
struct WalkFoldStart {
    const walk_fold_plan::StretchPlan* stretch = nullptr;
    std::uint32_t from = 0;      // its first stage
    std::int32_t head = 0;       // the head step's place counted from the stretch's first step
    std::uint32_t covered = 0;   // the steps it stands for, the head included
    bool scan = false;           // the head is a vertex scan
    bool whole_scan = false;     // one of every vertex
    // The head is an edge scan whose next step takes one end of each edge (in_v() or out_v()):
    // the ends, one per edge in the scan's order, are the stages' slots.
    std::optional<End> edge_ends;
    // A skip() right after the scan: the scanned vertices it drops and how many after those it
    // keeps (all: UINT64_MAX). Each scanned vertex is one traverser, so its window is one of places.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> window;
    bool dedups = false;         // a dedup() stage: inside a loop's body it remembers across runs
    // Taken for the counts per slot (a count the stream would walk end by end): a short list
    // is left to the stream.
    bool bulk_only = false;
    // A count of the ends of one walk from every vertex, through filters of one vertex at a
    // time: each vertex is reached once per entry of its own arrays the walk would cross
    // back, so the vertices stand in slot order, each with that number as its bulk.
    bool counts_back = false;
    // Set where the tail reads back the label the head set on the walk's start.
    const walk_fold_plan::StartRead* reads = nullptr;
    // Set where the walks' paths are projected and summed.
    const walk_fold_plan::PathSum* path_sums = nullptr;
    // Set where the walks' sacks are summed by key and read by a reduction.
    const walk_fold_plan::SackSum* sack_sums = nullptr;
    // Set where the walks' labelled positions are selected by key and summed.
    const walk_fold_plan::SelectSum* select_sums = nullptr;
    // Set where a loop's paths are read for their lengths alone.
    const walk_fold_plan::PathLengths* path_lengths = nullptr;
    // Set where a math() reads the walks' labelled positions for a folding barrier.
    const physical::LabelledMath* labelled_math = nullptr;
    // The walks a loop right after the scan stands for, where the degree folds count them
    // written out (physical/unrolled_repeat.hpp); 0 for none.
    std::uint32_t unrolled = 0;
};

// The existence fold's stages over a child level: its walk, then a filter stage per step.
struct WalkExistsPlan {
    std::vector<walk_fold_plan::Stage> stages;
    bool labels_only = false;  // every filter tests labels
    // Set where the walk is to edges and every filter tests one property key: the filters'
    // joint verdict on an edge without a property map. Only walk_exists() answers such a plan.
    std::optional<bool> edge_verdict;
    // Set where a later walk follows the first: only the probes over a batch answer it.
    bool deep = false;
    // values(key) on the last walk's ends and is() tests of each value (the steps after it):
    // the values() step's place. Only the probes answer it too.
    std::optional<std::uint32_t> values;
    bool probes_only() const { return deep || values; }
};

namespace {

using namespace walk_fold_plan;

const step_dedup::StepDedup* plain_dedup(const GraphStep& step) {
    const auto* d = step.flat_barrier().as_dedup();
    return d && d->keys_by_value() ? d : nullptr;
}

const VertexWalkStep* counted_walk_of(const By* by);

// A dedup() by one by() alone: a key, whose keys the fold reads from the key's column, or a
// child of one walk then count(), whose keys are the walk's counts.
const step_dedup::StepDedup* keyed_dedup(const GraphStep& step) {
    const auto* d = step.flat_barrier().as_dedup();
    if (!d || !d->labels().empty() || d->bys().size() != 1) return nullptr;
    const By& by = d->bys().front();
    return by.as<By::Property>() || counted_walk_of(&by) ? d : nullptr;
}

// A walk to edges followed by the step to their far ends (out_e() then in_v(), in_e() then
// out_v(), and with `other` any of the three then other_v()): its ends are the entries' other
// ends, in the order the walk to vertices gives them, so it runs as that walk; the walk, else
// null. other_v() right after the walk compares against the vertex the walk read, so a
// self-loop's entry (listed once per array both_e() reads) ends at that vertex, as the walk
// to vertices has it. steps[i] is a flat map.
const VertexWalkStep* edge_walk_to_ends(std::span<const GraphStep> steps, std::size_t i, bool other = false) {
    if (i + 1 >= steps.size() || !steps[i + 1].is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* w = steps[i].flat_map().as_vertex_walk();
    if (!w || w->yields_vertices()) return nullptr;
    const auto* end = dynamic_cast<const EdgeEndStep*>(&steps[i + 1].flat_map());
    if (!end) return nullptr;
    if (end->end() == End::Other) return other ? w : nullptr;
    if (w->walk() == Walk::Both) return nullptr;
    return end->end() == (w->walk() == Walk::Out ? End::In : End::Out) ? w : nullptr;
}

// Per step of a level, whether what the steps after it read of the path is read only by an
// other_v() right after a walk to edges: folded with its walk, that pair reads no path, so a
// stretch that takes the pair and ends where no path is read keeps none. From the last step
// back: a step of its own path need, or with a child that reads the path on entry, ends it.
std::vector<bool> read_only_by_other_ends(std::span<GraphStep> steps, std::span<const PathRequirement> reqs) {
    const std::size_t n = std::min(steps.size(), reqs.size());
    std::vector<bool> out(reqs.size(), false);
    if (n == 0) return out;
    bool lean = reqs[n - 1].is_none();
    for (std::size_t j = n; j-- > 0;) {
        out[j] = lean;
        GraphStep& step = steps[j];
        if (step.is(StepKind::Modulator)) continue;
        if (j > 0 && steps[j - 1].is(StepKind::FlatMap) && edge_walk_to_ends(steps, j - 1, true)) continue;
        if (step.is(StepKind::Barrier) || step.is(StepKind::Count)) lean = true;
        if (!step.object().path_requirement().is_none()) lean = false;
        for (AnonymousTraversal* child : step.object().child_traversals_mut()) {
            if (!child || !child->entry_requirement.is_none()) lean = false;
        }
    }
    return out;
}

// The walk of a by() child that is one walk then count(): its count for a vertex is the
// entries of the vertex's arrays the walk crosses, to vertices or to edges alike. Null for
// any other by().
const VertexWalkStep* counted_walk_in(const AnonymousTraversal& level) {
    if (level.has_side_effects || level.steps.size() != 2) return nullptr;
    const auto& steps = level.steps;
    if (!steps[0].is(StepKind::FlatMap) || steps[0].flat_map().is_batch() || !steps[1].is(StepKind::Count)) {
        return nullptr;
    }
    return steps[0].flat_map().as_vertex_walk();
}

const VertexWalkStep* counted_walk_of(const By* by) {
    const auto* k = by ? by->as<By::Traversal>() : nullptr;
    return k ? counted_walk_in(k->level) : nullptr;
}

// The walk of a local() or map() whose child is one walk then count(): each vertex becomes
// one integer, the entries of its arrays the walk crosses (the child counts for one unit of
// the bulk, which the result keeps). Null for any other step.
const VertexWalkStep* counted_child_walk(const GraphStep& step) {
    if (step.has_effects()) return nullptr;
    if (step.is(StepKind::FlatMap)) {
        const auto* run = dynamic_cast<const StepChildRun*>(&step.flat_map());
        return run && run->form() == ChildRun::Local ? counted_walk_in(run->child()) : nullptr;
    }
    if (step.is(StepKind::Map)) {
        const auto* map = step.map().as_map();
        return map ? counted_walk_in(map->traversal()) : nullptr;
    }
    return nullptr;
}

// The walk of a map() whose child is one walk then fold() with no seed: where only the
// count(Scope.local) right after it reads the list, each vertex becomes the list's length,
// the count that walk then count() makes, held to the limits the fold's batch meets. Null for
// any other step.
const VertexWalkStep* folded_child_walk(const GraphStep& step) {
    const auto* map = !step.has_effects() && step.is(StepKind::Map) ? step.map().as_map() : nullptr;
    if (!map) return nullptr;
    const AnonymousTraversal& level = map->traversal();
    if (level.has_side_effects || level.mutates || level.steps.size() != 2) return nullptr;
    const auto& steps = level.steps;
    if (!steps[0].is(StepKind::FlatMap) || steps[0].flat_map().is_batch() || !steps[1].is(StepKind::Barrier) ||
        steps[1].has_effects()) {
        return nullptr;
    }
    const auto* fold = dynamic_cast<const step_fold::StepFold*>(&steps[1].barrier());
    return fold && !fold->seeded() ? steps[0].flat_map().as_vertex_walk() : nullptr;
}

// The walk whose counts a counted or folded child (above) stands for.
const VertexWalkStep& child_walk(const GraphStep& step, bool folded) {
    return folded ? *folded_child_walk(step) : *counted_child_walk(step);
}


bool probed(const AnonymousTraversal& child);

// Whether the condition of a three-argument choose() is one label test.
bool labelled_choice(const StepBranch& b) {
    const AnonymousTraversal& condition = *b.condition();
    return condition.steps.size() == 1 && condition.steps[0].is(StepKind::Filter) &&
           condition.steps[0].filter().label_test();
}

// Whether a child level keeps no path, writes nothing and has no side effect.
bool plain_level(const AnonymousTraversal& level) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return false;
    if (level.path_requirements.size() < level.steps.size()) return false;
    for (std::size_t i = 0; i < level.steps.size(); ++i) {
        if (!level.path_requirements[i].is_none() || level.steps[i].has_effects()) return false;
    }
    return true;
}

// A three-argument choose() whose condition is one label test, or a child the existence fold
// probes (a walk and tests of its ends, or count() and is() tests of a walk's count), no path
// kept in it; null for any other step.
const StepBranch* folded_choice(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const auto* b = dynamic_cast<const StepBranch*>(&step.flat_map());
    const AnonymousTraversal* condition = b ? b->condition() : nullptr;
    if (!condition || !plain_level(*condition) || (!labelled_choice(*b) && !probed(*condition))) return nullptr;
    return b;
}

// A choose() that folded_choice() takes whose branches are each one walk to vertices or the
// traverser itself (no step, or identity()), no path kept in any of them: each vertex's label
// or probe picks its branch, and what the branch gives goes on in the plain run's order. Null
// for any other step.
const StepBranch* branch_choice(const GraphStep& step) {
    const StepBranch* b = folded_choice(step);
    if (!b) return nullptr;
    for (std::size_t k = 0; k < 2; ++k) {
        const AnonymousTraversal& branch = b->branch_of(k);
        if (!plain_level(branch) || branch.steps.size() > 1) return nullptr;
        if (branch.steps.empty()) continue;
        const GraphStep& only = branch.steps[0];
        if (only.is(StepKind::Map) && only.map().is_identity()) continue;
        if (!only.is(StepKind::FlatMap)) return nullptr;
        const VertexWalkStep* w = only.flat_map().as_vertex_walk();
        if (!w || !w->yields_vertices()) return nullptr;
    }
    return b;
}

std::optional<Stage> filter_stage(const GraphStepFilter& f, std::uint32_t at);

// The key an order() sorts by where it sorts by one stored key of what it is given (one by(key)
// clause, ascending or descending, none rejected); empty for any other order().
std::string_view order_key(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier) || step.has_effects()) return {};
    const auto* order = step.flat_barrier().as_order();
    const auto one = order ? order->sorts_by_one_key() : std::nullopt;
    const auto* key = one ? one->first->as<By::Property>() : nullptr;
    return key ? std::string_view(key->key) : std::string_view();
}

// The ends a range() skips and how many after those it keeps (all: UINT64_MAX), where its
// bounds are ones it accepts; none for bounds it fails on (the plain run gives the error) and
// for any other step.
std::optional<std::pair<std::uint64_t, std::uint64_t>> slice_window(const GraphStep& step) {
    const auto* range = dynamic_cast<const step_slicing::StepRange*>(&step.flat_barrier());
    if (!range || range->low() < 0 || range->high() < -1 || (range->high() != -1 && range->high() < range->low())) {
        return std::nullopt;
    }
    const auto low = std::uint64_t(range->low());
    return std::pair(low, range->high() == -1 ? UINT64_MAX : std::uint64_t(range->high()) - low);
}

// The scanned vertices a skip(), or a range() reaching to the end, drops right after a scan;
// none for a window with an end (the scan itself may stop there) and for any other step.
std::optional<std::pair<std::uint64_t, std::uint64_t>> scan_window(const GraphStep& step) {
    if (const auto* skip = dynamic_cast<const step_slicing::StepSkip*>(&step.flat_barrier())) {
        return std::pair(skip->count(), UINT64_MAX);
    }
    const auto window = slice_window(step);
    if (!window || window->second != UINT64_MAX) return std::nullopt;
    return window;
}

// A child that is one walk to vertices followed by label or stored-number tests, order() by
// one stored key and limit() or range(), no path kept in it, as stages; none for any other child.
// With `end`, only the child's steps before it are to be such stages (those after must keep no
// path either). With `far_end`, the step right after the child's own step, the walk is instead
// one to edges whose far ends that step takes, and only limit() or range() follow it: the
// child's edges, each taken to its far end, are the entries' other ends in the walk's order, so
// the stages run as the walk to vertices would.
std::optional<std::vector<Stage>> walk_stages(const AnonymousTraversal& child, std::size_t end = SIZE_MAX,
                                              const EdgeEndStep* far_end = nullptr) {
    const std::vector<GraphStep>& steps = child.steps;
    if (child.mutates || child.has_side_effects || !child.entry_requirement.is_none() || steps.empty() ||
        child.path_requirements.size() < steps.size()) {
        return std::nullopt;
    }
    end = std::min(end, steps.size());
    if (end == 0) return std::nullopt;
    for (std::size_t i = end; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none()) return std::nullopt;
    }
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < end; ++i) {
        if (!child.path_requirements[i].is_none() || steps[i].has_effects()) return std::nullopt;
        if (i == 0) {
            if (!steps[0].is(StepKind::FlatMap)) return std::nullopt;
            const VertexWalkStep* w = steps[0].flat_map().as_vertex_walk();
            if (!w || w->yields_vertices() == bool(far_end)) return std::nullopt;
            if (far_end && (w->walk() == Walk::Both || far_end->end() != (w->walk() == Walk::Out ? End::In : End::Out)))
                return std::nullopt;
            stages.push_back({StageKind::Walk, 0});
            continue;
        }
        if (far_end && !(steps[i].is(StepKind::FlatBarrier) &&
                         (steps[i].flat_barrier().keeps_leading() || slice_window(steps[i])))) {
            return std::nullopt;
        }
        if (steps[i].is(StepKind::FlatBarrier)) {
            if (steps[i].flat_barrier().keeps_leading() || slice_window(steps[i])) {
                stages.push_back({StageKind::Limit, std::uint32_t(i)});
                continue;
            }
            if (order_key(steps[i]).empty()) return std::nullopt;
            stages.push_back({StageKind::Order, std::uint32_t(i)});
            // Its by() modulators, which the executor passes once checked.
            while (i + 1 < end && steps[i + 1].is(StepKind::Modulator)) {
                ++i;
                if (!child.path_requirements[i].is_none() || steps[i].has_effects() || !steps[i].modulator().check()) {
                    return std::nullopt;
                }
            }
            continue;
        }
        if (!steps[i].is(StepKind::Filter)) return std::nullopt;
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage || (stage->kind != StageKind::Labels && stage->kind != StageKind::Number)) return std::nullopt;
        stages.push_back(*stage);
    }
    return stages;
}

// A child that stays on its start: no step or identity(), and label or stored-number tests of
// the start itself, no path kept in it, as stages (none where it only passes the start on);
// none for any other child.
std::optional<std::vector<Stage>> start_stages(const AnonymousTraversal& child) {
    if (!plain_level(child)) return std::nullopt;
    const std::vector<GraphStep>& steps = child.steps;
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].is(StepKind::Map) && steps[i].map().is_identity()) continue;
        if (!steps[i].is(StepKind::Filter)) return std::nullopt;
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage || (stage->kind != StageKind::Labels && stage->kind != StageKind::Number)) return std::nullopt;
        stages.push_back(*stage);
    }
    return stages;
}

// The constant() a child of that one step alone gives, no path kept in it; null for any other child.
const map_steps::StepConstant* constant_child(const AnonymousTraversal& child) {
    if (!plain_level(child) || child.steps.size() != 1 || !child.steps[0].is(StepKind::Map)) return nullptr;
    return dynamic_cast<const map_steps::StepConstant*>(&child.steps[0].map());
}

// A local(), optional(), union() or coalesce() each of whose children walk_stages() or
// start_stages() takes (or, where only a count() reads the step, is a constant(), one result a
// start): the children's stages, each vertex's ends gone through them as the step's child runs
// per traverser take them. Where every child walks to edges and `next`, the step right after,
// takes their far ends (not for optional(), which would hand it the vertex), the step covers
// `next` too (`far_ends`). So it does where a local()'s one child walks and ends in fold(), and
// `next` is the unfold() of its list (`unfolded`): the list holds the child's ends in the order
// its run makes them, each of bulk 1 (the child runs on one unit of the traverser), and the
// unfold() hands them on in that order with the list's bulk, the traverser's.
struct ChildWalks {
    enum class Form : std::uint8_t { Local, Optional, Union, Coalesce };
    // Walk: the child's stages start with its walk; Start: they test the start itself; Constant:
    // no stage, one result that is no vertex.
    enum class From : std::uint8_t { Walk, Start, Constant };
    struct Child {
        const AnonymousTraversal* level = nullptr;
        std::vector<Stage> stages;
        From from = From::Walk;
    };
    Form form = Form::Local;
    bool far_ends = false;
    bool unfolded = false;
    std::vector<Child> children;
};

// Whether `child` ends in a fold() with no seed whose list is what the child gives, read by
// the plain unfold() `next`: no path kept after the fold(), no modulator after either.
bool unfolded_list(const AnonymousTraversal& child, const GraphStep* next) {
    if (!next || !next->is(StepKind::FlatMap) || next->has_effects() ||
        !dynamic_cast<const step_unfold::StepUnfold*>(&next->flat_map()) || child.steps.size() < 2) {
        return false;
    }
    const GraphStep& last = child.steps.back();
    const auto* fold = last.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&last.barrier()) : nullptr;
    return fold && !fold->seeded() && !last.has_effects();
}

std::optional<ChildWalks> child_walks(const GraphStep& step, const GraphStep* next, bool counted = false) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const GraphStepFlatMap& f = step.flat_map();
    ChildWalks out;
    std::vector<const AnonymousTraversal*> children;
    if (const auto* run = dynamic_cast<const StepChildRun*>(&f)) {
        if (run->form() == ChildRun::FlatMap) return std::nullopt;
        out.form = run->form() == ChildRun::Local ? ChildWalks::Form::Local : ChildWalks::Form::Optional;
        if (out.form == ChildWalks::Form::Local && unfolded_list(run->child(), next)) {
            auto stages = walk_stages(run->child(), run->child().steps.size() - 1);
            if (!stages) return std::nullopt;
            out.unfolded = true;
            out.children.push_back({&run->child(), std::move(*stages), ChildWalks::From::Walk});
            return out;
        }
        children.push_back(&run->child());
    } else if (const auto* u = dynamic_cast<const StepUnion*>(&f); u && !u->opens_traversal() && !u->is_batch()) {
        // (A child holding a barrier runs once on the step's whole batch, not per traverser.)
        out.form = ChildWalks::Form::Union;
        for (const AnonymousTraversal& c : u->children()) children.push_back(&c);
    } else if (const auto* c = dynamic_cast<const StepCoalesce*>(&f)) {
        out.form = ChildWalks::Form::Coalesce;
        for (const AnonymousTraversal& child : c->children()) children.push_back(&child);
    } else {
        return std::nullopt;
    }
    const EdgeEndStep* far_end = next && next->is(StepKind::FlatMap) && !next->has_effects() &&
                                         out.form != ChildWalks::Form::Optional
                                     ? dynamic_cast<const EdgeEndStep*>(&next->flat_map())
                                     : nullptr;
    for (const AnonymousTraversal* child : children) {
        if (!out.far_ends) {
            if (auto stages = walk_stages(*child)) {
                out.children.push_back({child, std::move(*stages), ChildWalks::From::Walk});
                continue;
            }
            if (auto tests = start_stages(*child)) {
                out.children.push_back({child, std::move(*tests), ChildWalks::From::Start});
                continue;
            }
            if (counted && constant_child(*child)) {
                out.children.push_back({child, {}, ChildWalks::From::Constant});
                continue;
            }
        }
        auto stages = far_end && (out.far_ends || out.children.empty()) ? walk_stages(*child, SIZE_MAX, far_end)
                                                                         : std::nullopt;
        if (!stages) return std::nullopt;
        out.far_ends = true;
        out.children.push_back({child, std::move(*stages), ChildWalks::From::Walk});
    }
    return out;
}

// A coalesce() of two children, the first a walk, its tests and values() of one stored key,
// the second a constant(): each vertex gives its ends' values of the key, or the constant where
// none of them holds the key.
struct CoalescedValues {
    const AnonymousTraversal* walk = nullptr;
    std::vector<Stage> stages;  // the first child's, its values() left out
    std::string_view key;
    const value::ElementProperty* otherwise = nullptr;
};

std::optional<CoalescedValues> coalesced_values(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const auto* c = dynamic_cast<const StepCoalesce*>(&step.flat_map());
    if (!c || c->children().size() != 2) return std::nullopt;
    const AnonymousTraversal& walk = c->children()[0];
    const AnonymousTraversal& other = c->children()[1];
    if (walk.steps.size() < 2) return std::nullopt;
    const GraphStep& last = walk.steps.back();
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    const auto* constant = constant_child(other);
    if (!constant) return std::nullopt;
    auto stages = walk_stages(walk, walk.steps.size() - 1);
    if (!stages) return std::nullopt;
    return CoalescedValues{&walk, std::move(*stages), values->keys()->front(), &constant->value()};
}

// The constant() of a Tail::Count as its count folds it: the m with |c| = m * 2^k that bounds
// the count (0 for zero; an integer summed is exact whatever its size, its overflow the
// barrier's; a mean adds it as a float), none where no count of it adds up exactly.
std::optional<std::uint64_t> constant_scale(const value::ElementProperty& c, bool sums) {
    if (!c.is_number()) return std::nullopt;
    const value::Number n = c.number();
    if (n.is_int()) {
        if (sums) return 1;
        return n.as_int() < 0 ? 0 - std::uint64_t(n.as_int()) : std::uint64_t(n.as_int());
    }
    const double x = n.as_float();
    if (!std::isfinite(x)) return std::nullopt;
    int e = 0;
    double f = std::fabs(std::frexp(x, &e));
    for (int bits = 0; bits <= 53; ++bits, f *= 2) {
        if (f == std::floor(f)) return std::uint64_t(f);
    }
    return std::nullopt;
}

// Whether `count` adds of that constant give the same number whatever their grouping (the
// plain run adds it times each traverser's bulk): no partial sum of it rounds.
bool exact_multiple(const value::ElementProperty& c, bool sums, std::uint64_t count) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    const auto m = constant_scale(c, sums);
    if (!m) return false;
    if (c.number().is_int() && sums) return true;
    const double x = c.number().is_int() ? double(c.number().as_int()) : c.number().as_float();
    return (*m == 0 || count <= kExact / *m) && std::isfinite(x * double(count));
}

// A local() whose child is a walk and its tests, values() of one stored key and a fold() with no
// seed, read by the sum(), mean(), min() or max() with Scope.local in `next`: each vertex's ends'
// values of the key, in the order the child's run gives them (the fold()'s list of them, each of
// bulk 1: the child runs on one unit of the traverser), reduced as that step reduces the list.
struct LocalValues {
    const AnonymousTraversal* walk = nullptr;
    std::vector<Stage> stages;  // the child's, its values() and fold() left out
    std::string_view key;
    map_steps::LocalReduction reduction = map_steps::LocalReduction::Sum;
};

std::optional<LocalValues> local_values(const GraphStep& step, const GraphStep& next) {
    if (!step.is(StepKind::FlatMap) || !next.is(StepKind::Map) || next.has_effects()) return std::nullopt;
    const auto* run = dynamic_cast<const StepChildRun*>(&step.flat_map());
    const auto* reduce = dynamic_cast<const map_steps::StepReduceLocal*>(&next.map());
    if (!run || !reduce || run->form() != ChildRun::Local) return std::nullopt;
    const AnonymousTraversal& child = run->child();
    const std::size_t n = child.steps.size();
    if (n < 3) return std::nullopt;
    const GraphStep& fold = child.steps[n - 1];
    const auto* folded =
        fold.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&fold.barrier()) : nullptr;
    if (!folded || folded->seeded() || fold.has_effects()) return std::nullopt;
    const GraphStep& last = child.steps[n - 2];
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    auto stages = walk_stages(child, n - 2);
    if (!stages) return std::nullopt;
    return LocalValues{&child, std::move(*stages), values->keys()->front(), reduce->reduction()};
}

// A union(), a coalesce() or a choose() that folded_choice() takes, each of whose children (the
// choose()'s branches) is values() of one stored key alone or a constant(), no path kept in it:
// each vertex gives the values of every key in turn (union()), of the first key it holds
// (coalesce()), or of the key of the branch its label or probe picks, a constant() child giving
// its value. A constant() step stands as a union() of that one child. So does a choose() of
// values() of one key whose options are keyed by values alone (Options): each vertex gives the
// values of the option its value picks (OptionPicks).
struct ChildValues {
    enum class Form : std::uint8_t { Union, Coalesce, Choose, Options };
    Form form = Form::Union;
    std::vector<std::string_view> keys;  // a choose()'s: on true, then on false; Options: by option
    // Beside each key: the value of a constant() child, null for a values() child.
    std::vector<const value::ElementProperty*> constants;
    const StepBranch* choice = nullptr;
};

std::optional<ChildValues> child_values(const GraphStep& step) {
    ChildValues out;
    if (step.is(StepKind::Map)) {
        const auto* constant = dynamic_cast<const map_steps::StepConstant*>(&step.map());
        if (!constant) return std::nullopt;
        out.keys.emplace_back();
        out.constants.push_back(&constant->value());
        return out;
    }
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const GraphStepFlatMap& f = step.flat_map();
    std::vector<const AnonymousTraversal*> children;
    if (const auto* u = dynamic_cast<const StepUnion*>(&f); u && !u->opens_traversal() && !u->is_batch()) {
        for (const AnonymousTraversal& c : u->children()) children.push_back(&c);
    } else if (const auto* c = dynamic_cast<const StepCoalesce*>(&f)) {
        out.form = ChildValues::Form::Coalesce;
        for (const AnonymousTraversal& child : c->children()) children.push_back(&child);
    } else if (const StepBranch* b = folded_choice(step)) {
        out.form = ChildValues::Form::Choose;
        out.choice = b;
        children = {&b->branch_of(0), &b->branch_of(1)};
    } else if (const auto* o = dynamic_cast<const StepBranch*>(&f); o && !physical::option_selector_key(*o).empty()) {
        out.form = ChildValues::Form::Options;
        out.choice = o;
        for (std::size_t k = 0; k < o->option_count(); ++k) children.push_back(&o->branch_of(k));
    } else {
        return std::nullopt;
    }
    if (children.empty()) return std::nullopt;
    for (const AnonymousTraversal* child : children) {
        if (const auto* constant = constant_child(*child)) {
            out.keys.emplace_back();
            out.constants.push_back(&constant->value());
            continue;
        }
        if (!plain_level(*child) || child->steps.size() != 1 || !child->steps[0].is(StepKind::FlatMap)) {
            return std::nullopt;
        }
        const auto* values = child->steps[0].flat_map().as_values();
        // The element keys are read off the element by the folds, not from its map.
        if (!values || !values->keys() || values->keys()->size() != 1 || value::is_element_key(values->keys()->front())) {
            return std::nullopt;
        }
        out.keys.push_back(values->keys()->front());
        out.constants.push_back(nullptr);
    }
    return out;
}

// The stage a filter at list place `at` runs as, when it has one.
// Whether a child of an existence filter runs under the existence fold's plan.
bool existence_planned(const AnonymousTraversal& child) {
    return child.existence_fold && !child.existence_fold->edge_verdict &&
           (child.level_runs & physical::kExistenceFoldRun);
}

// Whether a child of an existence filter is one walk, count() and is() tests reading the
// count alone (where(__.out("e").count().is(P.gt(6)))): the existence fold counts each
// start's walk from the kept degrees or its entries and tests the count, no traverser made.
bool counted_test_planned(const AnonymousTraversal& child) {
    const auto& steps = child.steps;
    if (!(child.level_runs & physical::kCountedPrefixRun) || steps.size() < 3 || !steps[1].is(StepKind::Count) ||
        !steps[0].is(StepKind::FlatMap) || !steps[0].flat_map().as_vertex_walk()) {
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].has_effects()) return false;
        if (i < 2) continue;
        const auto* is = steps[i].is(StepKind::Filter)
                             ? dynamic_cast<const step::filter::StepValuePredicate*>(&steps[i].filter())
                             : nullptr;
        if (!is || !is->tests_value_alone()) return false;
    }
    return true;
}

// Whether a child of an existence filter is a walk to edges and tests of one property key
// each (edge_verdict): a probe answers it from the walk's entries while no edge has a map.
bool edge_key_planned(const AnonymousTraversal& child) {
    return child.existence_fold && child.existence_fold->edge_verdict &&
           (child.level_runs & physical::kExistenceFoldRun);
}

// A child the existence fold answers by a probe of its own: by its plan, or counted and tested.
bool probed(const AnonymousTraversal& child) {
    return existence_planned(child) || counted_test_planned(child) || edge_key_planned(child);
}

bool filters_folded(const AnonymousTraversal& child);

// A child the existence fold answers: by a probe, or as existence filters alone.
bool existence_folded(const AnonymousTraversal& child) {
    return probed(child) || filters_folded(child);
}

// Whether a filter's verdict on a vertex is that of the value it holds under one key alone
// (has(key, value), has(key, P)): the fold tests it on the start itself, no traverser made.
bool start_value_test(const GraphStepFilter& f) { return f.streams_on_store() && f.pathless_value_key(); }

// Whether a child of an existence filter is existence filters and tests of the start's values
// alone, no path kept, whose children the fold answers (filter(__.or(a, __.not(b))),
// or(__.has(k, v), b)): it yields its start where each filter in turn keeps it, so each is
// tested on the start itself.
bool filters_folded(const AnonymousTraversal& child) {
    const auto& steps = child.steps;
    if (child.mutates || child.has_side_effects || !child.entry_requirement.is_none() || steps.empty() ||
        child.path_requirements.size() < steps.size()) {
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].is(StepKind::Filter) || steps[i].has_effects() || !child.path_requirements[i].is_none()) {
            return false;
        }
        if (start_value_test(steps[i].filter())) continue;
        const auto test = steps[i].filter().existence_test();
        if (!test || test->children.empty() ||
            !std::all_of(test->children.begin(), test->children.end(),
                         [](const AnonymousTraversal* c) { return existence_folded(*c); })) {
            return false;
        }
    }
    return true;
}

std::optional<Stage> filter_stage(const GraphStepFilter& f, std::uint32_t at) {
    if (f.label_test()) return Stage{StageKind::Labels, at};
    if (f.stored_number_test()) return Stage{StageKind::Number, at};
    if (f.streams_on_store()) return Stage{StageKind::Filter, at};
    // A test against a list side effect: no step of a fold writes one, so it stands as the
    // fold meets it.
    if (const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&f); where && where->listed_side_effect()) {
        return Stage{StageKind::Filter, at};
    }
    // The children were planned with their path analysis, before this level.
    if (const auto test = f.existence_test();
        test && !test->children.empty() &&
        std::all_of(test->children.begin(), test->children.end(), [](const AnonymousTraversal* child) {
            return existence_folded(*child);
        })) {
        return Stage{StageKind::Exists, at};
    }
    return std::nullopt;
}

// A child level (a repeat() body, `walks` set, or a loop condition) as stages: walks,
// walks to edges and their ends, lazy barriers and dedup() in a body, filters in both,
// and no path kept anywhere; none for a level of any other shape.
// With `lengths`, the level keeps paths that only their lengths are read of: no step reads one
// itself, and each walk adds one object (no walk to edges and their ends, which adds two).
std::optional<std::vector<Stage>> level_stages(const AnonymousTraversal& level, bool walks, bool lengths) {
    if (level.mutates || level.has_side_effects || (!lengths && !level.entry_requirement.is_none())) {
        return std::nullopt;
    }
    const std::span<const GraphStep> steps = level.steps;
    const std::vector<PathRequirement>& reqs = level.path_requirements;
    if (reqs.size() < steps.size()) return std::nullopt;
    std::vector<Stage> stages;
    std::uint32_t dedups = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (lengths ? !steps[i].path_requirement().is_none() : !reqs[i].is_none()) return std::nullopt;
        const GraphStep& step = steps[i];
        const auto at = std::uint32_t(i);
        switch (step.kind()) {
            case StepKind::FlatMap: {
                if (!walks) return std::nullopt;
                if (const VertexWalkStep* w = step.flat_map().as_vertex_walk(); w && w->yields_vertices()) {
                    stages.push_back({StageKind::Walk, at});
                    continue;
                }
                if (lengths || !edge_walk_to_ends(steps, i) || !reqs[i + 1].is_none()) return std::nullopt;
                stages.push_back({StageKind::Walk, at});
                ++i;
                continue;
            }
            case StepKind::FlatBarrier: {
                if (!walks) return std::nullopt;
                if (plain_dedup(step)) {
                    stages.push_back({StageKind::LoopDedup, at, nullptr, dedups++});
                    continue;
                }
                if (!step.flat_barrier().is_lazy_barrier()) return std::nullopt;
                stages.push_back({StageKind::Pass, at});
                continue;
            }
            case StepKind::Filter: {
                const auto stage = filter_stage(step.filter(), at);
                if (!stage) return std::nullopt;
                stages.push_back(*stage);
                continue;
            }
            default: return std::nullopt;
        }
    }
    return stages;
}

// A condition of the loop's own count alone, loops() without a name then is(P) of the value:
// the is() step's stage. Every traverser of one run meets the same verdict, which is the
// predicate's on that count.
std::optional<Stage> loop_count_test(const AnonymousTraversal& level) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return std::nullopt;
    const std::span<const GraphStep> steps = level.steps;
    if (steps.size() != 2 || level.path_requirements.size() < 2) return std::nullopt;
    if (!level.path_requirements[0].is_none() || !level.path_requirements[1].is_none()) return std::nullopt;
    if (!steps[0].is(StepKind::Map) || !steps[1].is(StepKind::Filter)) return std::nullopt;
    const auto* loops = dynamic_cast<const map_steps::StepLoops*>(&steps[0].map());
    if (!loops || loops->name()) return std::nullopt;
    const auto* is = dynamic_cast<const step::filter::StepIs*>(&steps[1].filter());
    if (!is || !is->tests_value_alone()) return std::nullopt;
    return Stage{StageKind::Filter, 1};
}

// A condition of one or() of two children, a loop count test and filters (in either order):
// `test` made of the Either form; false for any other.
bool either_test(const AnonymousTraversal& level, LoopTest& test) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return false;
    if (level.steps.size() != 1 || level.path_requirements.empty() || !level.path_requirements[0].is_none()) return false;
    const GraphStep& step = level.steps[0];
    if (!step.is(StepKind::Filter) || step.has_effects()) return false;
    const auto connective = step.filter().existence_test();
    using Combine = GraphStepFilter::ExistenceTest::Combine;
    if (!connective || connective->combine != Combine::Any || connective->children.size() != 2) return false;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const auto count = loop_count_test(*connective->children[1 - k]);
        auto filters = count ? level_stages(*connective->children[k], false, false) : std::nullopt;
        if (!filters || filters->empty()) continue;
        test.form = LoopTest::Form::Either;
        test.count = *count;
        test.filters = std::move(*filters);
        test.filter_child = k;
        return true;
    }
    return false;
}

std::optional<LoopTest> loop_test(const std::optional<LoopCondition>& slot, bool prefix) {
    LoopTest test;
    if (!slot) return test;
    test.prefix = prefix;
    if (const auto* t = std::get_if<LoopCondition::Times>(&slot->form)) {
        test.form = LoopTest::Form::Times;
        test.times = t->n;
        return test;
    }
    if (std::holds_alternative<LoopCondition::Always>(slot->form)) {
        test.form = LoopTest::Form::Always;
        return test;
    }
    const AnonymousTraversal& level = std::get<LoopCondition::Traversal>(slot->form).level;
    if (const auto count = loop_count_test(level)) {
        test.form = LoopTest::Form::Count;
        test.filters.push_back(*count);
        return test;
    }
    if (either_test(level, test)) return test;
    auto filters = level_stages(level, false, false);
    if (!filters) return std::nullopt;
    test.form = LoopTest::Form::Filters;
    test.filters = std::move(*filters);
    return test;
}

// The steps a loop's plan names: its body's, and its conditions' (none for a condition
// that is no traversal).
struct LoopSteps {
    StepsAt body;
    StepsAt until;
    StepsAt emit;
};

LoopSteps loop_steps(const StepRepeat& repeat) {
    const auto of = [](const std::optional<LoopCondition>& slot) -> StepsAt {
        if (!slot) return {};
        const auto* t = std::get_if<LoopCondition::Traversal>(&slot->form);
        return t ? StepsAt{t->level.steps} : StepsAt{};
    };
    return {StepsAt{repeat.body()->steps}, of(repeat.until()), of(repeat.emit())};
}

// A barrier() (or barrier(n)) that merges what it is given and does no more: not normSack,
// and not of a size of 0, which fails.
bool merging_barrier(const GraphStep& step) {
    const auto* b = step.is(StepKind::FlatBarrier) ? dynamic_cast<const step_barrier::StepBarrier*>(&step.flat_barrier())
                                                   : nullptr;
    return b && !b->norm_sack() && b->max_size().value_or(1) != 0;
}

const StepRepeat* repeat_of(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return nullptr;
    const auto* repeat = dynamic_cast<const StepRepeat*>(&step.flat_barrier());
    return repeat && repeat->body() ? repeat : nullptr;
}

// The plan of a repeat() step the fold may run; null for any other step. A loops() in the
// body is of no stage, and one of a condition is read from the run's own count, so no plan
// reads the loop's frame; a dedup() of the
// body keeps its own set over the loop's runs, as the frame keeps it for the driver.
std::unique_ptr<RepeatPlan> repeat_plan(const GraphStep& step, bool lengths = false) {
    const StepRepeat* repeat = repeat_of(step);
    if (!repeat) return nullptr;
    auto body = level_stages(*repeat->body(), true, lengths);
    if (!body) return nullptr;
    auto until = loop_test(repeat->until(), repeat->until_prefix());
    if (!until) return nullptr;
    auto emit = loop_test(repeat->emit(), repeat->emit_prefix());
    if (!emit) return nullptr;
    auto plan = std::make_unique<RepeatPlan>();
    plan->body = std::move(*body);
    for (const Stage& stage : plan->body) plan->dedups += stage.kind == StageKind::LoopDedup;
    plan->until = std::move(*until);
    plan->emit = std::move(*emit);
    return plan;
}

// What a stage brings to the run of stages from a start: the tests below read what the
// stages from each start hold between them.
enum Trait : std::uint16_t {
    kWalks = 1u << 0,
    kDedups = 1u << 1,
    kFilters = 1u << 2,
    kEdgeEnds = 1u << 3,
    kRepeats = 1u << 4,
    kChildren = 1u << 5,
    kOtherEnds = 1u << 6,  // other_v() after a walk to edges, which the stream runs with paths
    kKeyedDedups = 1u << 7,  // dedup().by(key): not an identity dedup, which some counts read
    kMerges = 1u << 8,       // a barrier() that merges the whole batch, which the stream does not run
    kExists = 1u << 9,       // an existence filter, whose children the stream runs per traverser
};

// The walk folds of one level, planned in one pass: the level splits into stretches of
// stage steps, each ended by a tail (a count(), or values(key) and a count() or folding
// barrier) or by a step of no stage, and every walk, loop or vertex scan that heads a
// stretch's stages from its place to a tail is a start. The starts of a stretch share its
// stages, so a long chain of walks plans in time and space linear in its length.
class LevelPlanner {
 public:
    LevelPlanner(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan)
        : steps_(steps), path_plan_(path_plan), other_ends_only_(read_only_by_other_ends(steps, path_plan)) {}

    std::vector<std::shared_ptr<const WalkFoldStart>> run() {
        const std::size_t n = steps_.size();
        std::size_t i = 0;
        begin(0);
        while (i < n) {
            const GraphStep& step = steps_[i];
            if (tail_at(i, step)) {
                finish(i);
                i = end_;
                begin(i);
                continue;
            }
            if (keyed_dedup_at(i)) {
                // Keyed, its ends are not distinct vertices: no count reads it as a dedup(). Its
                // by() is the modulator step after it, covered with it.
                push({StageKind::Dedup, std::uint32_t(i - first_)}, kKeyedDedups);
                i += 2;
                continue;
            }
            if (!plain_at(i)) {
                begin(++i);
                continue;
            }
            const auto at = std::uint32_t(i - first_);
            switch (step.kind()) {
                case StepKind::FlatMap: {
                    const GraphStepFlatMap& f = step.flat_map();
                    if (const VertexWalkStep* w = f.as_vertex_walk(); w && w->yields_vertices()) {
                        push({StageKind::Walk, at}, kWalks);
                        ++i;
                        continue;
                    }
                    if (edge_walk_to_ends(steps_, i, true)) {
                        if (!plain_at(i + 1)) break;
                        const bool other = static_cast<const EdgeEndStep&>(steps_[i + 1].flat_map()).end() == End::Other;
                        push({StageKind::Walk, at}, kWalks | kEdgeEnds | (other ? kOtherEnds : 0));
                        i += 2;
                        continue;
                    }
                    if (edge_label_tail(i)) {
                        finish(i);
                        break;
                    }
                    if (const StepBranch* b = branch_choice(step)) {
                        // A probed condition runs a child per traverser in the stream: so does its count.
                        push({StageKind::Choose, at}, kWalks | (labelled_choice(*b) ? 0 : kChildren));
                        ++i;
                        continue;
                    }
                    // A count() right after it reads only how many results each start gives.
                    const GraphStep* next = i + 1 < n ? &steps_[i + 1] : nullptr;
                    if (const auto children = child_walks(step, next, next && next->is(StepKind::Count))) {
                        if (!children->far_ends && !children->unfolded) {
                            push({StageKind::Child, at}, kWalks | kChildren);
                            ++i;
                            continue;
                        }
                        if (!plain_at(i + 1)) break;
                        push({StageKind::Child, at}, kWalks | kChildren | (children->far_ends ? kEdgeEnds : 0));
                        i += 2;
                        continue;
                    }
                    if (values_tail(i) || coalesced_values_tail(i) || local_values_tail(i) || child_values_tail(i) ||
                        sorted_distinct_tail(i) || sorted_leading_tail(i)) {
                        finish(i);
                    }
                    break;
                }
                case StepKind::FlatBarrier: {
                    if (step.flat_barrier().is_lazy_barrier()) {
                        push({StageKind::Pass, at}, 0);
                        ++i;
                        continue;
                    }
                    if (merging_barrier(step)) {
                        push({StageKind::Merge, at}, kMerges);
                        ++i;
                        continue;
                    }
                    if (auto repeat = repeat_plan(step)) {
                        push({StageKind::Repeat, at, repeat.get()}, kWalks | kRepeats);
                        stretch_->repeats.push_back(std::move(repeat));
                        ++i;
                        continue;
                    }
                    // Right after a scan the window is the start's (scan_window), or the scan's to stop at.
                    if (!stretch_->stages.empty() && physical::window_stage(step)) {
                        push({StageKind::Window, at}, 0);
                        ++i;
                        continue;
                    }
                    if (!plain_dedup(step)) break;
                    push({StageKind::Dedup, at}, kDedups);
                    ++i;
                    continue;
                }
                case StepKind::Filter: {
                    const auto stage = filter_stage(step.filter(), at);
                    if (!stage) break;
                    push(*stage, stage->kind == StageKind::Exists ? kFilters | kExists : kFilters);
                    ++i;
                    continue;
                }
                case StepKind::Count:
                    stretch_->tail = Tail::Count;
                    finish(i);
                    break;
                default: break;
            }
            // A tail or a step of no stage ends the stretch; the next starts after it.
            begin(++i);
        }
        return std::move(out_);
    }

 private:
    // Whether a tail the stretch folds into starts at step `i` (its end in `end_`).
    bool tail_at(std::size_t i, const GraphStep& step) {
        // A group takes its by() modulators, the steps after it.
        if (step.is(StepKind::Barrier) && listed_count_tail(i)) return true;
        if (step.is(StepKind::Barrier)) return i < path_plan_.size() && path_plan_[i].is_none() && group_tail(i);
        if (step.is(StepKind::FlatBarrier)) {
            if (vertex_labels_tail(i)) return true;
            if (!leading_tail(i)) return false;
            stretch_->edge_ends = false;
            return true;
        }
        if ((step.is(StepKind::FlatMap) || step.is(StepKind::Map)) && counted_child_tail(i)) return true;
        if (step.is(StepKind::Map) && math_values_tail(i)) return true;
        if (step.is(StepKind::Map) && held_count_tail(i)) return true;
        if (step.is(StepKind::Map) && plain_at(i) && !step.has_effects() && child_values_tail(i)) return true;
        if (step.is(StepKind::Map) && distinct_labels_tail(i)) return true;
        if (step.is(StepKind::Map) && grouped_labels_tail(i)) return true;
        return step.is(StepKind::Map) && selected_counts_tail(i);
    }

    // Where the plain run keeps paths for an other_v() in the stretch, whether the stretch
    // may still fold: none is kept past it, and its answer cannot hang on the order or the
    // merges of the traversers, which kept paths change (no traverser merges on a path, and
    // both_e() lists a vertex's in-entries first): a count, of the ends or of their values,
    // with no limit or sort on the way. A sum is taken for its small integers alone: floats
    // added in another order round otherwise.
    bool takes_kept_paths() {
        bool kept = false;
        for (std::size_t m = first_ > 0 ? first_ - 1 : 0; m < end_ && m < path_plan_.size(); ++m) {
            kept |= !path_plan_[m].is_none() && other_ends_only_[m];
        }
        if (!kept) return true;
        if (end_ == 0 || end_ > path_plan_.size() || !path_plan_[end_ - 1].is_none()) return false;
        const Tail tail = stretch_->tail;
        const bool integer_sum = tail == Tail::ValuesFold && stretch_->sums && stretch_->math == 0;
        if (tail != Tail::Count && tail != Tail::ValuesCount && !integer_sum) return false;
        stretch_->integer_sum = integer_sum;
        return std::none_of(stretch_->stages.begin(), stretch_->stages.end(), [](const Stage& s) {
            return s.kind == StageKind::Order || s.kind == StageKind::Limit || s.kind == StageKind::Window;
        });
    }

    // Whether the step at `i` keeps no path, or one only an other_v() folded with its walk
    // reads, and takes no modulator.
    // A dedup() by one key at `i`, its by() the modulator step right after it.
    bool keyed_dedup_at(std::size_t i) const {
        const auto plain_path = [&](std::size_t k) {
            return k < path_plan_.size() && (path_plan_[k].is_none() || other_ends_only_[k]);
        };
        if (!steps_[i].is(StepKind::FlatBarrier) || !keyed_dedup(steps_[i]) || !plain_path(i) || !plain_path(i + 1))
            return false;
        if (i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator)) return false;
        return i + 2 >= steps_.size() || !steps_[i + 2].is(StepKind::Modulator);
    }

    bool plain_at(std::size_t i) const {
        if (i >= path_plan_.size() || (!path_plan_[i].is_none() && !other_ends_only_[i])) return false;
        return i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator);
    }

    // One past the run of is() steps from `i` that test the value alone with no effects, each
    // and the step after it keeping no path and taking no modulator (`i` where there is none).
    std::size_t value_tests_from(std::size_t i) const {
        while (i < steps_.size() && steps_[i].is(StepKind::Filter) && !steps_[i].has_effects()) {
            const auto* is = dynamic_cast<const step::filter::StepValuePredicate*>(&steps_[i].filter());
            if (!is || !is->tests_value_alone() || i + 1 >= steps_.size() || !plain_at(i + 1)) break;
            ++i;
        }
        return i;
    }

    void begin(std::size_t first) {
        first_ = first;
        end_ = 0;
        traits_.clear();
        if (stretch_) {
            *stretch_ = StretchPlan{};
        } else {
            stretch_ = std::make_unique<StretchPlan>();
        }
    }

    void push(Stage stage, std::uint16_t traits) {
        stretch_->stages.push_back(stage);
        traits_.push_back(traits);
    }

    // values(key) at `i` followed by a count() or a barrier that folds in place (not itself
    // followed by a count(), which is answered without running it), perhaps through is() tests
    // of the value alone: the stretch's tail. Before such a barrier the values may be of several
    // keys, come from properties(keys).value(), and go through the tests or a math() that reads
    // the value alone.
    bool values_tail(std::size_t i) {
        const GraphStepFlatMap& f = steps_[i].flat_map();
        const auto* values = f.as_values();
        std::size_t next_at = i + 1;
        bool single = false;
        if (values) {
            if (!values->keys()) return false;
            single = values->keys()->size() == 1;
        } else if (const auto* p = dynamic_cast<const step_properties::StepProperties*>(&f); p && p->keys()) {
            if (!is_value_step(next_at)) return false;
            stretch_->property_values = true;
            ++next_at;
        } else {
            return false;
        }
        if (next_at >= steps_.size() || !plain_at(next_at)) return false;
        stretch_->values = std::uint32_t(i - first_);
        // is(P) steps, each P reading the value alone: the stored values tested in place.
        const std::size_t tested_to = value_tests_from(next_at);
        if (tested_to >= steps_.size()) return false;
        if (tested_to > next_at) {
            stretch_->tested = std::uint32_t(next_at + 1 - first_);
            stretch_->tests = std::uint32_t(tested_to - next_at);
        }
        if (single && steps_[tested_to].is(StepKind::Count)) {
            stretch_->tail = Tail::ValuesCount;
            end_ = tested_to;
            return true;
        }
        if (tested_to > next_at) {
            // The values tested are folded as they come; no math() or listing fold() after.
            next_at = tested_to;
        } else if (const GraphStep& next = steps_[next_at]; next.is(StepKind::Map)) {
            const auto* math = dynamic_cast<const step_math::StepMath*>(&next.map());
            if (!math || !math->reads_number_alone() || next.has_effects()) return false;
            stretch_->math = std::uint32_t(next_at + 1 - first_);
            if (++next_at >= steps_.size() || !plain_at(next_at)) return false;
        }
        const GraphStep& next = steps_[next_at];
        if (!next.is(StepKind::Barrier)) return false;
        stretch_->barrier = std::uint32_t(next_at - first_);
        if (const auto local = values && stretch_->math == 0 && stretch_->tests == 0 ? local_reduction_at(next_at)
                                                                                     : std::nullopt) {
            if (*local == LocalRead::Count && !single) return false;
            // A count() after takes its count from the step before it, fused: the plain steps make it.
            if (next_at + 2 < steps_.size() && steps_[next_at + 2].is(StepKind::Count)) return false;
            stretch_->tail = *local == LocalRead::Sum ? Tail::ValuesFold : Tail::ValuesCount;
            stretch_->sums = *local == LocalRead::Sum;
            stretch_->local_sum = *local == LocalRead::Sum;
            stretch_->local_count = *local == LocalRead::Count;
            end_ = next_at + 2;
            return true;
        }
        if (next_at + 1 < steps_.size() && steps_[next_at + 1].is(StepKind::Count)) return false;
        if (!next.barrier().fold()) return false;
        stretch_->tail = Tail::ValuesFold;
        stretch_->sums = next.barrier().is_sum();
        end_ = next_at + 1;
        return true;
    }

    // A math() at `i` reading its `_` alone through one by() of a property key, then a barrier
    // that folds in place: as values(key) then the math() of the number alone, whose values are
    // folded from the key's column (an end without the key is dropped by both, any other value
    // than a number is the math()'s error, which sends the run back).
    bool math_values_tail(std::size_t i) {
        // Its by() is the modulator step after it.
        if (i >= path_plan_.size() || !path_plan_[i].is_none() || steps_[i].has_effects()) return false;
        const auto* math = dynamic_cast<const step_math::StepMath*>(&steps_[i].map());
        const auto key = math ? math->key_read_alone() : std::nullopt;
        if (!key || value::is_element_key(*key)) return false;
        std::size_t next_at = i + 1;
        while (next_at < steps_.size() && steps_[next_at].is(StepKind::Modulator)) ++next_at;
        if (next_at >= steps_.size() || !plain_at(next_at)) return false;
        const GraphStep& next = steps_[next_at];
        if (!next.is(StepKind::Barrier) || !next.barrier().fold()) return false;
        if (next_at + 1 < steps_.size() && steps_[next_at + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::ValuesFold;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->math = std::uint32_t(i + 1 - first_);
        stretch_->math_by_key = true;
        stretch_->barrier = std::uint32_t(next_at - first_);
        stretch_->sums = next.barrier().is_sum();
        end_ = next_at + 1;
        return true;
    }

    // A coalesce() at `i` that coalesced_values() takes, then a barrier that folds in place (not
    // itself followed by a count()): the stretch's tail.
    bool coalesced_values_tail(std::size_t i) {
        return coalesced_values(steps_[i]) && folded_by_barrier(Tail::CoalescedValues, i, i + 1);
    }

    // A fold() at `i` read only by the count(Scope.local) after it (itself not followed by a
    // count()): the list holds the traversers counted before it, so their count is its length.
    bool listed_count_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || local_reduction_at(i) != LocalRead::Count) return false;
        if (i + 2 < steps_.size() && steps_[i + 2].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Count;
        stretch_->held_count = true;
        stretch_->local_count = true;
        end_ = i + 2;
        return true;
    }

    // A constant() at `i` read by a sum() or mean() (not itself followed by a count()): the
    // constant goes in once for each traverser counted before it, so the count folds it.
    bool held_count_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepConstant*>(&steps_[i].map())) {
            return false;
        }
        const std::size_t b = i + 1;
        if (b >= steps_.size() || !plain_at(b) || !steps_[b].is(StepKind::Barrier)) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        const auto* reduce = dynamic_cast<const step_reduce::StepReduce*>(&steps_[b].barrier());
        if (!reduce || (reduce->reduction() != step_reduce::Reduction::Sum &&
                        reduce->reduction() != step_reduce::Reduction::Mean)) {
            return false;
        }
        // A constant whose multiples round soon is folded one traverser at a time (child_values()).
        const auto& c = static_cast<const map_steps::StepConstant&>(steps_[i].map()).value();
        if (const auto m = constant_scale(c, reduce->is_sum()); !c.is_null() && (!m || *m >= (1u << 21))) return false;
        stretch_->tail = Tail::Count;
        stretch_->held_count = true;
        stretch_->local_count = false;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        stretch_->sums = reduce->is_sum();
        end_ = b + 1;
        return true;
    }

    // A local() at `i` that local_values() takes with the local reduction after it, then a
    // barrier that folds in place (not itself followed by a count()): the stretch's tail.
    bool local_values_tail(std::size_t i) {
        return i + 1 < steps_.size() && plain_at(i + 1) && local_values(steps_[i], steps_[i + 1]) &&
               folded_by_barrier(Tail::LocalValues, i, i + 2);
    }

    // A step at `i` that child_values() takes, then a barrier that folds in place (not itself
    // followed by a count()): the stretch's tail.
    bool child_values_tail(std::size_t i) {
        if (!child_values(steps_[i])) return false;
        if (folded_by_barrier(Tail::ChildValues, i, i + 1)) return true;
        // Or a dedup() and the count() right after it.
        const std::size_t d = i + 1, c = i + 2;
        if (c >= steps_.size() || !plain_at(d) || !plain_at(c) || !steps_[d].is(StepKind::FlatBarrier) ||
            !plain_dedup(steps_[d]) || !steps_[c].is(StepKind::Count)) {
            return false;
        }
        stretch_->tail = Tail::ChildValues;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->distinct = true;
        end_ = c;
        return true;
    }

    // The tail `tail` reading the step at `i`, where the step at `b` is a barrier that folds in
    // place (not itself followed by a count()).
    bool folded_by_barrier(Tail tail, std::size_t i, std::size_t b) {
        if (b >= steps_.size() || !plain_at(b) || !steps_[b].is(StepKind::Barrier)) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        if (!steps_[b].barrier().fold()) return false;
        stretch_->tail = tail;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        stretch_->sums = steps_[b].barrier().is_sum();
        end_ = b + 1;
        return true;
    }

    enum class LocalRead : std::uint8_t { Sum, Count };
    // A fold() at `b` with no seed whose list only the sum(Scope.local) or count(Scope.local)
    // right after it reads: neither keeps a path, so nothing after sees the list.
    std::optional<LocalRead> local_reduction_at(std::size_t b) const {
        const auto* fold = dynamic_cast<const step_fold::StepFold*>(&steps_[b].barrier());
        if (!fold || fold->seeded() || b + 1 >= steps_.size() || !plain_at(b + 1)) return std::nullopt;
        if (!path_plan_[b].is_none() || !path_plan_[b + 1].is_none()) return std::nullopt;
        const GraphStep& r = steps_[b + 1];
        if (!r.is(StepKind::Map) || r.has_effects()) return std::nullopt;
        if (dynamic_cast<const map_steps::StepCountLocal*>(&r.map())) return LocalRead::Count;
        const auto* reduce = dynamic_cast<const map_steps::StepReduceLocal*>(&r.map());
        if (!reduce || reduce->reduction() != map_steps::LocalReduction::Sum) return std::nullopt;
        return LocalRead::Sum;
    }

    // A project() at `i` read by the select() of one key whose by() is one walk then count(),
    // then a barrier that folds in place (not followed by a count()): only the counts are read.
    bool selected_counts_tail(std::size_t i) {
        if (!physical::project_select_at(steps_, path_plan_, i)) return false;
        if (!counted_walk_of(physical::selected_by(steps_, i))) return false;
        return folded_by_barrier(Tail::SelectedCounts, i, physical::step_after(steps_, i) + 1);
    }

    // A local() or map() at `i` of one walk then count() (counted_child_walk), followed by a
    // count(), an is(P) of the value alone and a count(), or a barrier that folds in place (not
    // itself followed by a count()): only each vertex's count is read, from its arrays.
    // A map() of one walk then fold() read only by the count(Scope.local) after it stands for
    // such a count: the steps after that count read it.
    bool counted_child_tail(std::size_t i) {
        if (!plain_at(i)) return false;
        bool folded = false;
        if (!counted_child_walk(steps_[i])) {
            if (!folded_child_walk(steps_[i]) || !counts_list_at(i + 1)) return false;
            folded = true;
        }
        const std::size_t next = folded ? i + 2 : i + 1;
        if (next >= steps_.size() || !plain_at(next)) return false;
        const GraphStep& after = steps_[next];
        const auto counted = [&](Tail tail, std::size_t end) {
            stretch_->tail = tail;
            stretch_->values = std::uint32_t(i - first_);
            stretch_->counted_child = true;
            stretch_->folded_child = folded;
            end_ = end;
            return true;
        };
        if (after.is(StepKind::Count)) return counted(Tail::ValuesCount, next);
        if (after.is(StepKind::Filter)) {
            const std::size_t tested_to = value_tests_from(next);
            if (tested_to == next || tested_to >= steps_.size() || !steps_[tested_to].is(StepKind::Count)) return false;
            stretch_->tested = std::uint32_t(next + 1 - first_);
            stretch_->tests = std::uint32_t(tested_to - next);
            return counted(Tail::ValuesCount, tested_to);
        }
        if (!after.is(StepKind::Barrier) || !after.barrier().fold()) return false;
        if (next + 1 < steps_.size() && steps_[next + 1].is(StepKind::Count)) return false;
        stretch_->barrier = std::uint32_t(next - first_);
        stretch_->sums = after.barrier().is_sum();
        return counted(Tail::SelectedCounts, next + 1);
    }

    // A count(Scope.local) at `i` that keeps no path, has no effects and takes no modulator,
    // the step before it keeping no path either.
    bool counts_list_at(std::size_t i) const {
        if (i >= steps_.size() || !plain_at(i) || !path_plan_[i].is_none() || !path_plan_[i - 1].is_none()) {
            return false;
        }
        const GraphStep& r = steps_[i];
        return r.is(StepKind::Map) && !r.has_effects() && dynamic_cast<const map_steps::StepCountLocal*>(&r.map());
    }

    // A value() at `i` that keeps no path and takes no modulator.
    bool is_value_step(std::size_t i) const {
        return i < steps_.size() && plain_at(i) && steps_[i].is(StepKind::Map) &&
               dynamic_cast<const map_steps::StepValue*>(&steps_[i].map()) != nullptr;
    }

    // A group at `i` whose keys and values a vertex's slot gives, with no child run: keyed by
    // label or a property key, counting, or folding values(key) by label (the run asks the
    // group for its folding); not followed by a count().
    bool group_tail(std::size_t i) {
        const auto* group = steps_[i].barrier().as_group();
        const auto form = group ? group->accepted_form() : std::nullopt;
        if (!form) return false;
        const By& key = group->key_by();
        if (!key.as<By::Label>() &&
            !(*form == step_group::GroupForm::Counting && (key.as<By::Property>() || counted_walk_of(&key)))) {
            return false;
        }
        if (*form != step_group::GroupForm::Counting && *form != step_group::GroupForm::Reducing) return false;
        std::size_t end = i + 1;
        while (end < steps_.size() && steps_[end].is(StepKind::Modulator)) ++end;
        // A count() after it is answered without running it.
        if (end < steps_.size() && steps_[end].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Group;
        stretch_->barrier = std::uint32_t(i - first_);
        end_ = end;
        return true;
    }

    // An order() at `i` by one key and no shuffle, its by() modulators after it, followed by a
    // limit() or range() that reads only the leading outputs: the by() reads a property key
    // (of the slots) or the label (of edges), as `by_label` asks. Neither keeps a path.
    bool leading_tail(std::size_t i, bool by_label = false) {
        const auto* order = steps_[i].flat_barrier().as_order();
        const auto one = order ? order->sorts_by_one_key() : std::nullopt;
        if (!one || (by_label ? !one->first->as<By::Label>() : !one->first->as<By::Property>())) return false;
        if (i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator)) return false;
        stretch_->sorted_values = false;
        return leading_slice(i);
    }

    // values(key) at `i` of a property key (not an element's attribute), then an order() of the
    // values by themselves, its by() modulators after it, and a limit() or range() that reads
    // only the leading outputs: the slots holding the key sorted by it stand for the values, one
    // value a slot. Neither keeps a path.
    bool sorted_leading_tail(std::size_t i) {
        const auto* values = steps_[i].flat_map().as_values();
        const auto key = values ? values->single_key() : std::nullopt;
        if (!key || value::is_element_key(key->text()) || steps_[i].has_effects()) return false;
        const std::size_t o = i + 1;
        if (o >= steps_.size() || !steps_[o].is(StepKind::FlatBarrier) || steps_[o].has_effects()) return false;
        const auto* order = steps_[o].flat_barrier().as_order();
        if (!order || !order->sorts_values_by_number() || !leading_slice(o)) return false;
        stretch_->sorted_values = true;
        stretch_->values = std::uint32_t(i - first_);
        return true;
    }

    // The limit() or range() after the order() at `i` and its by() modulators, reading only the
    // leading outputs, ends a Tail::Leading there.
    bool leading_slice(std::size_t i) {
        std::size_t at = i + 1;
        while (at < steps_.size() && steps_[at].is(StepKind::Modulator)) ++at;
        if (at >= steps_.size() || i >= path_plan_.size() || !path_plan_[i].is_none() || !plain_at(at)) return false;
        const GraphStep& slice = steps_[at];
        if (!slice.is(StepKind::FlatBarrier) || !slice.flat_barrier().reads_leading()) return false;
        // A count() after it is answered with the slice's own output, which the fold does not make.
        if (at + 1 < steps_.size() && steps_[at + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Leading;
        stretch_->barrier = std::uint32_t(i - first_);
        stretch_->slice = std::uint32_t(at - first_);
        end_ = at + 1;
        return true;
    }

    // A plain dedup() at `d` ending the tail `tail` whose first step is at `i`: the fold makes the
    // traversers it keeps. A count() after it is answered with the dedup()'s own output, which
    // the count's own plan reads otherwise.
    bool kept_by_dedup(Tail tail, std::size_t i, std::size_t d) {
        if (d >= steps_.size() || !plain_at(d) || !steps_[d].is(StepKind::FlatBarrier) || !plain_dedup(steps_[d]) ||
            steps_[d].has_effects()) {
            return false;
        }
        if (d + 1 < steps_.size() && steps_[d + 1].is(StepKind::Count)) return false;
        stretch_->tail = tail;
        stretch_->values = std::uint32_t(i - first_);
        end_ = d + 1;
        return true;
    }

    // values(key) at `i` of a property key (not an element's attribute, whose reference reads
    // the element), an order() of the values by themselves, its by() modulators after it, and a
    // plain dedup(). None keeps a path.
    bool sorted_distinct_tail(std::size_t i) {
        const auto* values = steps_[i].flat_map().as_values();
        const auto key = values ? values->single_key() : std::nullopt;
        if (!key || value::is_element_key(key->text()) || steps_[i].has_effects()) return false;
        const std::size_t o = i + 1;
        if (o >= steps_.size() || o >= path_plan_.size() || !path_plan_[o].is_none() ||
            !steps_[o].is(StepKind::FlatBarrier) || steps_[o].has_effects()) {
            return false;
        }
        const auto* order = steps_[o].flat_barrier().as_order();
        if (!order || !order->sorts_values_by_number()) return false;
        std::size_t d = o + 1;
        while (d < steps_.size() && steps_[d].is(StepKind::Modulator)) ++d;
        if (!kept_by_dedup(Tail::SortedDistinct, i, d)) return false;
        stretch_->barrier = std::uint32_t(o - first_);
        return true;
    }

    // label() at `i` and a plain dedup(), over the vertex ends. Neither keeps a path.
    bool distinct_labels_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepLabel*>(&steps_[i].map())) {
            return false;
        }
        return kept_by_dedup(Tail::DistinctLabels, i, i + 1);
    }

    // label() at `i` read by a group_count() of the labels themselves (no by()), not followed by
    // a count(). Neither keeps a path.
    bool grouped_labels_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepLabel*>(&steps_[i].map())) {
            return false;
        }
        const std::size_t b = i + 1;
        if (b >= steps_.size() || !plain_at(b) || !path_plan_[b].is_none() || !steps_[b].is(StepKind::Barrier) ||
            steps_[b].has_effects()) {
            return false;
        }
        const auto* group = steps_[b].barrier().as_group();
        const auto form = group ? group->accepted_form() : std::nullopt;
        if (!form || *form != step_group::GroupForm::Counting || !group->key_by().as<By::Identity>()) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Group;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        stretch_->labels_grouped = true;
        end_ = b + 1;
        return true;
    }

    // dedup().by(T.label) at `i` then count(), over the vertex ends: only how many labels they
    // have between them is read. Keeps no path and takes no other modulator.
    bool vertex_labels_tail(std::size_t i) {
        const auto* d = steps_[i].flat_barrier().as_dedup();
        if (!d || !d->labels().empty() || d->bys().size() != 1 || !d->bys()[0].as<By::Label>()) return false;
        if (i >= path_plan_.size() || !path_plan_[i].is_none() || i + 2 >= steps_.size()) return false;
        if (!steps_[i + 1].is(StepKind::Modulator) || !plain_at(i + 2) || !steps_[i + 2].is(StepKind::Count)) {
            return false;
        }
        stretch_->tail = Tail::VertexLabels;
        end_ = i + 2;
        return true;
    }

    // A walk to edges at `i` whose edges only their labels are read of: group_count().by(T.label)
    // (not followed by a count()), or dedup().by(T.label) then count(), or order().by(T.label)
    // and a limit() (leading_tail). Each keeps no path and takes no other modulator.
    bool edge_label_tail(std::size_t i) {
        const VertexWalkStep* w = steps_[i].flat_map().as_vertex_walk();
        if (!w || w->yields_vertices() || i + 2 >= steps_.size() || !steps_[i + 2].is(StepKind::Modulator)) return false;
        if (i + 1 >= path_plan_.size() || !path_plan_[i + 1].is_none()) return false;
        const GraphStep& next = steps_[i + 1];
        if (next.is(StepKind::FlatBarrier) && next.flat_barrier().as_order()) {
            if (!leading_tail(i + 1, true)) return false;
            stretch_->edge_ends = true;
            stretch_->edge_walk = std::uint32_t(i - first_);
            return true;
        }
        if (i + 3 < steps_.size() && steps_[i + 3].is(StepKind::Modulator)) return false;
        if (next.is(StepKind::FlatBarrier)) {
            const auto* d = next.flat_barrier().as_dedup();
            if (!d || !d->labels().empty() || d->bys().size() != 1 || !d->bys()[0].as<By::Label>()) return false;
            if (i + 3 >= steps_.size() || !plain_at(i + 3) || !steps_[i + 3].is(StepKind::Count)) return false;
            stretch_->distinct_labels = true;
            end_ = i + 3;
        } else if (next.is(StepKind::Barrier)) {
            const auto* group = next.barrier().as_group();
            const auto form = group ? group->accepted_form() : std::nullopt;
            if (!form || *form != step_group::GroupForm::Counting || !group->key_by().as<By::Label>()) return false;
            if (i + 3 < steps_.size() && steps_[i + 3].is(StepKind::Count)) return false;
            stretch_->distinct_labels = false;
            end_ = i + 3;
        } else {
            return false;
        }
        stretch_->tail = Tail::EdgeLabels;
        stretch_->edge_walk = std::uint32_t(i - first_);
        return true;
    }

    // The stretch ends in its tail at `i` (a values() tail has set where the run goes on):
    // its starts are taken.
    void finish(std::size_t i) {
        if (stretch_->tail == Tail::Count && !stretch_->held_count) end_ = i;
        if (!takes_kept_paths()) return;
        const std::size_t count = stretch_->stages.size();
        stretch_->counted_children = stretch_->tail == Tail::Count && !stretch_->held_count && count > 0 &&
                                     stretch_->stages.back().kind == StageKind::Child;
        // What the stages from each on hold.
        std::vector<std::uint16_t> after(count + 1, 0);
        for (std::size_t k = count; k-- > 0;) after[k] = after[k + 1] | traits_[k];
        if (stretch_->tail != Tail::Group && stretch_->tail != Tail::EdgeLabels && stretch_->tail != Tail::Leading &&
            stretch_->tail != Tail::VertexLabels && stretch_->tail != Tail::CoalescedValues &&
            stretch_->tail != Tail::ChildValues && stretch_->tail != Tail::LocalValues) {
            std::size_t k = count;
            while (k > 0 && (stretch_->stages[k - 1].kind == StageKind::Labels ||
                             stretch_->stages[k - 1].kind == StageKind::Number ||
                             stretch_->stages[k - 1].kind == StageKind::Exists)) {
                --k;
            }
            if (k > 0 && stretch_->stages[k - 1].kind == StageKind::Walk) {
                stretch_->walk_into_tail = std::uint32_t(k - 1);
            }
        }
        stretch_->bulk_from = bulk_from();
        std::vector<WalkFoldStart>& starts = stretch_->starts;
        // A vertex scan right before the stretch hands it the vertices it finds.
        if (first_ > 0) {
            const std::size_t h = first_ - 1;
            if (const GraphStep& head = steps_[h]; scan_head(h)) {
                take(starts, h, 0, after[0], true, whole_scan_head(h));
            } else if (h > 0 && scan_head(h - 1) && head.is(StepKind::FlatBarrier) && plain_at(h) &&
                       !head.has_effects()) {
                // A scan whose leading vertices a skip() drops first: the fold takes the
                // scan's places after them.
                if (const auto window = scan_window(head)) {
                    const std::size_t before = starts.size();
                    take(starts, h - 1, 0, after[0], true, whole_scan_head(h - 1));
                    if (starts.size() > before) {
                        starts.back().window = window;
                        starts.back().counts_back = false;
                    }
                }
            } else if (const auto end = edge_scan_ends(h)) {
                // The degree folds count the ends of an edge scan without reading them.
                if (stretch_->tail != Tail::Count || stretch_->held_count || !degree_folded(h - 1)) {
                    const std::size_t before = starts.size();
                    take(starts, h - 1, 0, after[0], true, false);
                    if (starts.size() > before) starts.back().edge_ends = end;
                }
            }
            if (count == 0 && stretch_->tail == Tail::ValuesFold && !scan_head(h)) {
                // values(key) and a folding barrier right after a step of no stage: the batch's
                // vertices, in its order, have their values read from the key's column rather
                // than one reference made of each.
                take(starts, first_, 0, 0, false, false, true);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Stage& stage = stretch_->stages[k];
            const GraphStep& step = steps_[first_ + stage.step];
            const bool walk = step.is(StepKind::FlatMap) && step.flat_map().as_vertex_walk();
            if (walk || stage.kind == StageKind::Repeat) take(starts, first_ + stage.step, k, after[k], false, false);
        }
        if (starts.empty()) return;
        std::shared_ptr<StretchPlan> shared(std::move(stretch_));
        if (out_.empty()) out_.resize(steps_.size());
        for (WalkFoldStart& start : shared->starts) {
            start.stretch = shared.get();
            const std::size_t h = std::size_t(std::ptrdiff_t(first_) + start.head);
            out_[h] = std::shared_ptr<const WalkFoldStart>(shared, &start);
        }
    }

    // Whether the step at `h` is a vertex scan a fold may start from, and whether it finds every vertex.
    bool scan_head(std::size_t h) const {
        const GraphStep& head = steps_[h];
        return head.is(StepKind::Init) && plain_at(h) && dynamic_cast<const StepV*>(&head.init()) &&
               !head.init().is_count_only() && !head.init().is_group_count_by_label();
    }
    bool whole_scan_head(std::size_t h) const {
        const GraphStepInit& init = steps_[h].init();
        return !init.ids() && init.property_filters().empty() && !init.labels();
    }

    // A fold from the head at `h` over the stages from `from`, which hold `traits`, where one
    // applies. Without a walk only a scan's vertices are worked over here: a batch is the
    // stream's. A count of plain walks is the stream's work, and one from a whole scan the
    // degree folds': they count without making the walks' ends. From seeded, labelled or
    // filtered starts and from a batch, a filter on the ends reads each of them, which the
    // slots here do with the fewest misses; walks to edges and their ends are neither's. A
    // count with no filter, loop, dedup() or other_v() (which the stream reads paths for) ahead
    // is left to the stream.
    void take(std::vector<WalkFoldStart>& starts, std::size_t h, std::size_t from, std::uint16_t traits, bool scan,
              bool whole_scan, bool batch_values = false) {
        if (end_ == 0 || (!(traits & kWalks) && !scan && !batch_values)) return;
        // A group right after a scan is the scan sink's, but for a counting one, which the sink
        // does not take: those are counted here from the key's column.
        const bool sink_group =
            stretch_->tail == Tail::Group &&
            steps_[first_ + stretch_->barrier].barrier().as_group()->accepted_form() != step_group::GroupForm::Counting;
        // The leading few of a scan by a key, or of its values, are sorted here from the key's column.
        if ((sink_group || stretch_->tail == Tail::EdgeLabels || (stretch_->tail == Tail::Leading && !scan) ||
             stretch_->tail == Tail::VertexLabels || stretch_->tail == Tail::SortedDistinct ||
             stretch_->tail == Tail::DistinctLabels) &&
            !(traits & kWalks)) {
            return;
        }
        bool bulk_only = false;
        // The count a constant() folds is no other operator's.
        if (stretch_->tail == Tail::Count && !stretch_->held_count) {
            const bool dedups = traits & (kDedups | kKeyedDedups), repeats = traits & (kRepeats | kMerges);
            const bool filters = traits & kFilters;
            // Left to the degree folds where they take the steps, else to the stream, which counts
            // the last walk's ends from the degrees and tests vertices without their maps
            // (presence, labels, ids) itself; but a filter reading a stored value, on the scanned
            // vertices (v().has(k, P).out()) or on the walks' ends past the degree folds' one
            // (v().out().out().has(k, P)), costs the stream a map read per traverser, here a
            // column read of the passing slots.
            const bool plain_walks = whole_scan && (traits & kWalks) && counted_elsewhere(h, from);
            // A child's ends are counted per start here, where the stream runs each child per traverser.
            const bool children = traits & kChildren, other_ends = traits & kOtherEnds;
            // An existence filter's verdicts are learnt once per slot here, where the stream
            // runs its children per traverser.
            const bool exists = traits & kExists;
            if (!dedups && !repeats && !children && !other_ends && !exists &&
                !(filters && ((traits & kEdgeEnds) || !plain_walks))) {
                if (!scan || !bulk_counted(h, from)) return;
                bulk_only = true;
            }
        }
        WalkFoldStart start;
        start.from = std::uint32_t(from);
        start.head = std::int32_t(std::ptrdiff_t(h) - std::ptrdiff_t(first_));
        start.covered = std::uint32_t(end_ - h);
        start.scan = scan;
        start.whole_scan = whole_scan;
        // Either dedup() remembers across the runs of a loop's body.
        start.dedups = (traits & (kDedups | kKeyedDedups)) || stretch_->distinct ||
                       stretch_->tail == Tail::SortedDistinct || stretch_->tail == Tail::DistinctLabels;
        // A sum of each end's count reads no order either: each vertex's count once, times its bulk.
        const bool summed_counts = stretch_->tail == Tail::SelectedCounts && stretch_->counted_child && stretch_->sums;
        start.counts_back = whole_scan && stretch_->walk_into_tail == from && !stretch_->held_count &&
                            (stretch_->tail == Tail::Count || stretch_->tail == Tail::ValuesCount || summed_counts);
        if (scan && stretch_->tail == Tail::Count && !stretch_->held_count && from + 1 == stretch_->stages.size() &&
            stretch_->stages[from].kind == StageKind::Repeat) {
            start.unrolled = physical::unrolled_walks(steps_[h], *repeat_of(steps_[first_ + stretch_->stages[from].step]));
        }
        start.bulk_only = bulk_only;
        starts.push_back(start);
    }

    // The first stage of the stretch from which the counts per slot may carry every stage and
    // the tail (StretchPlan::bulk_from).
    std::uint32_t bulk_from() const {
        const StretchPlan& plan = *stretch_;
        bool tail = false;
        switch (plan.tail) {
            case Tail::Count: tail = !plan.counted_children; break;
            case Tail::Group:
                tail = steps_[first_ + plan.barrier].barrier().as_group()->accepted_form() ==
                       step_group::GroupForm::Counting;
                break;
            case Tail::ValuesFold:
                tail = plan.sums && !plan.local_sum && !plan.property_values && plan.math == 0 && !plan.math_by_key &&
                       plan.tests == 0 &&
                       steps_[first_ + plan.values].flat_map().as_values()->single_key();
                break;
            default: break;
        }
        if (!tail) return StretchPlan::kNoWalk;
        std::size_t k = plan.stages.size();
        for (; k > 0; --k) {
            const Stage& stage = plan.stages[k - 1];
            const GraphStep& step = steps_[first_ + stage.step];
            bool carried = false;
            switch (stage.kind) {
                case StageKind::Walk: carried = step.flat_map().as_vertex_walk()->yields_vertices(); break;
                case StageKind::Pass:
                case StageKind::Labels:
                case StageKind::Number:
                case StageKind::Filter:
                case StageKind::Exists: carried = true; break;
                case StageKind::Dedup: carried = plain_dedup(step) != nullptr; break;
                default: break;
            }
            if (!carried) break;
        }
        return std::uint32_t(k);
    }

    // Whether a count from the scan at `h` over the stages from `from` is one the counts per
    // slot take where the stream would walk every end: a walk whose ends the run holds, and no
    // degree fold for the steps.
    bool bulk_counted(std::size_t h, std::size_t from) const {
        const StretchPlan& plan = *stretch_;
        if (plan.bulk_from == StretchPlan::kNoWalk || from < plan.bulk_from || plan.tail != Tail::Count ||
            from + 1 >= plan.stages.size()) {
            return false;
        }
        const auto held_walk = std::find_if(plan.stages.begin() + std::ptrdiff_t(from), plan.stages.end() - 1,
                                            [](const Stage& s) { return s.kind == StageKind::Walk; });
        return held_walk != plan.stages.end() - 1 && !degree_folded(h);
    }

    // Whether the count of the steps from the scan at `h` (its stages from `from`) is left to the
    // streamed run: no filter among them reads a stored value, or its degree fold takes them.
    bool counted_elsewhere(std::size_t h, std::size_t from) const {
        const std::vector<Stage>& stages = stretch_->stages;
        bool reads_values = false;
        for (std::size_t k = from; k < stages.size() && !reads_values; ++k) {
            if (stages[k].kind == StageKind::Number) {
                reads_values = true;
            } else if (stages[k].kind == StageKind::Filter) {
                const GraphStep& step = steps_[first_ + stages[k].step];
                reads_values = property_prefetch::reads_properties(step) && !step.filter().keys();
            }
        }
        return !reads_values || degree_folded(h);
    }

    // The end an in_v() or out_v() at `h` takes of each edge an edge scan right before it finds,
    // neither keeping a path; none for any other pair of steps.
    std::optional<End> edge_scan_ends(std::size_t h) const {
        if (h == 0 || h >= path_plan_.size() || !path_plan_[h].is_none() || !path_plan_[h - 1].is_none()) {
            return std::nullopt;
        }
        const GraphStep& scan = steps_[h - 1];
        const GraphStep& ends = steps_[h];
        if (!scan.is(StepKind::Init) || !dynamic_cast<const StepE*>(&scan.init()) || scan.init().is_count_only() ||
            scan.init().is_group_count_by_label() || ends.has_effects() || !ends.is(StepKind::FlatMap)) {
            return std::nullopt;
        }
        const auto* step = dynamic_cast<const EdgeEndStep*>(&ends.flat_map());
        if (!step || (step->end() != End::In && step->end() != End::Out)) return std::nullopt;
        return step->end();
    }

    // Whether the streamed run's degree fold takes the steps from the scan at `h` up to the count.
    bool degree_folded(std::size_t h) const {
        std::vector<const GraphStep*> shape;
        for (std::size_t i = h; i < end_ && i < steps_.size(); ++i) {
            const GraphStep& step = steps_[i];
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier()) continue;
            shape.push_back(&step);
        }
        return executor::degree_fold_shape(shape);
    }

    std::span<GraphStep> steps_;
    std::span<const PathRequirement> path_plan_;
    std::vector<bool> other_ends_only_;
    std::size_t first_ = 0;  // the stretch's first step
    std::size_t end_ = 0;    // the list place the loop goes on at after the stretch's tail
    std::unique_ptr<StretchPlan> stretch_;
    std::vector<std::uint16_t> traits_;
    std::vector<std::shared_ptr<const WalkFoldStart>> out_;
};

// The one label an as() step sets; empty for none or several.
std::string_view single_label(const GraphStep& step) {
    if (!step.is(StepKind::As)) return {};
    const SharedLabels* labels = step.as().step_labels();
    if (!labels || !*labels || (*labels)->size() != 1) return {};
    return (*labels)->front().view();
}

// The key of a step's by()s where there is at least one and every one reads that same
// property; empty otherwise.
std::string_view by_key_of(std::span<const By> bys) {
    if (bys.empty()) return {};
    const auto* first = bys.front().as<By::Property>();
    if (!first || first->key.empty()) return {};
    for (const By& by : bys) {
        const auto* key = by.as<By::Property>();
        if (!key || key->key != first->key) return {};
    }
    return first->key;
}

// Whether the steps from `i` are the tail of a StartRead of Form::Exists for the head's
// `label`: where(P.eq(label)) or where(P.neq(label)) (no start label, no by()), then the
// select() of the label alone with no by() and dedup() of the values, then count(). Fills in
// `r`'s places, counted in the list.
// With `middle` (the label of an as() right before the last walk) the select() reads that
// label instead, and the where() may test either.
template <class Modulated>
bool start_exists_tail(std::span<GraphStep> steps, std::size_t i, std::string_view label, std::string_view middle,
                       Modulated modulated, StartRead& r) {
    const std::size_t n = steps.size();
    r.end_test = 0;
    r.middle = middle;
    r.tests_middle = false;
    if (i < n && steps[i].is(StepKind::Filter) && !modulated(i) && !steps[i].has_effects()) {
        const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&steps[i].filter());
        const auto equality = where ? where->labelled_equality() : std::nullopt;
        if (!equality || (equality->first != label && (middle.empty() || equality->first != middle))) return false;
        r.end_test = std::uint32_t(i);
        r.keep_equal = equality->second;
        r.tests_middle = !middle.empty() && equality->first == middle;
        ++i;
    }
    const auto distinct = [&](std::size_t at) {
        return steps[at].is(StepKind::FlatBarrier) && !modulated(at) && !steps[at].has_effects() &&
               plain_dedup(steps[at]);
    };
    // dedup() of the ends themselves, then count(): the distinct ends the where() keeps.
    if (r.end_test && middle.empty() && i + 1 < n && distinct(i) && steps[i + 1].is(StepKind::Count)) {
        r.form = StartRead::Form::Exists;
        r.counts = StartRead::Counts::Ends;
        r.read = std::uint32_t(i);
        r.closer = std::uint32_t(i + 1);
        return true;
    }
    if (i + 2 >= n || !steps[i].is(StepKind::Map) || steps[i].has_effects()) return false;
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
    // Pop.last reads the head's place (or the middle's), the newest holding the label, whatever
    // the path held before.
    const std::string_view selected = middle.empty() ? label : middle;
    if (!select || select->pop() != value::Pop::last || !select->keys() || select->keys()->size() != 1 ||
        (*select->keys())[0] != selected) {
        return false;
    }
    // A by(key) of the start: its values are what dedup() tells apart.
    const bool keyed = select->by_modulators() && !select->by_modulators()->empty();
    r.select_key = keyed ? by_key_of(*select->by_modulators()) : std::string_view();
    if (keyed && (!middle.empty() || select->by_modulators()->size() != 1 || r.select_key.empty())) return false;
    if (modulated(i) != keyed) return false;
    const std::size_t d = i + (keyed ? 2 : 1);
    if (d + 1 >= n || !distinct(d) || !steps[d + 1].is(StepKind::Count)) return false;
    r.form = StartRead::Form::Exists;
    r.counts = keyed ? StartRead::Counts::Values : middle.empty() ? StartRead::Counts::Starts : StartRead::Counts::Middles;
    r.read = std::uint32_t(i);
    r.closer = std::uint32_t(d + 1);
    return true;
}

// Folds whose tail reads back the label an as() heading them set on the walk's start
// (StartRead), at every as() where no other fold starts.
void plan_start_reads(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                      std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    // An as() first in a level has no batch before it here: a child's run goes its own ways.
    for (std::size_t h = 1; h < n; ++h) {
        if ((!out.empty() && out[h]) || modulated(h)) continue;
        const std::string_view label = single_label(steps[h]);
        if (label.empty()) continue;
        auto plan = std::make_shared<StartReadPlan>();
        std::vector<Stage>& stages = plan->stretch.stages;
        bool walks = false;
        std::size_t i = h + 1;
        // An as() of one other label between the walks, which only the Exists form's select()
        // of it may read, and the number of stages before it.
        std::string_view middle;
        std::size_t middle_at = 0, middle_step = 0;
        // Walks and filters of one vertex at a time: none sets a label or reads the path.
        while (i < n && !modulated(i) && !steps[i].has_effects()) {
            const GraphStep& step = steps[i];
            const auto at = std::uint32_t(i - h);
            if (step.is(StepKind::As) && walks && middle.empty()) {
                const std::string_view named = single_label(step);
                if (named.empty() || named == label) break;
                middle = named;
                middle_at = stages.size();
                middle_step = i;
                ++i;
                continue;
            }
            if (step.is(StepKind::FlatMap)) {
                if (const VertexWalkStep* w = step.flat_map().as_vertex_walk(); w && w->yields_vertices()) {
                    stages.push_back({StageKind::Walk, at});
                    walks = true;
                    ++i;
                    continue;
                }
                if (edge_walk_to_ends(steps, i) && !modulated(i + 1) && !steps[i + 1].has_effects()) {
                    stages.push_back({StageKind::Walk, at});
                    walks = true;
                    i += 2;
                    continue;
                }
                break;
            }
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier()) {
                stages.push_back({StageKind::Pass, at});
                ++i;
                continue;
            }
            if (step.is(StepKind::Filter)) {
                const auto stage = filter_stage(step.filter(), at);
                if (!stage || stage->kind == StageKind::Exists) break;
                stages.push_back(*stage);
                ++i;
                continue;
            }
            break;
        }
        if (!walks) continue;
        StartRead& r = plan->read;
        bool exists = i + 2 < n && !steps[i].has_effects() && start_exists_tail(steps, i, label, middle, modulated, r);
        // The middle as() stands right before the last walk; else the tail, if any, starts at it.
        if (!middle.empty() && (!exists || middle_at >= stages.size() || stages[middle_at].kind != StageKind::Walk ||
                                std::any_of(stages.begin() + std::ptrdiff_t(middle_at) + 1, stages.end(),
                                            [](const Stage& s) { return s.kind == StageKind::Walk; }))) {
            exists = false;
            r = StartRead{};
            stages.resize(middle_at);
            i = middle_step;
        }
        if (i + 2 >= n || steps[i].has_effects()) continue;
        if (exists) {
            // Past a start's first end that passes, the plain run tests the others too: only
            // label tests, which cannot fail, may follow the last walk. Every end is walked
            // where the ends are counted.
            const auto after_last = std::find_if(stages.rbegin(), stages.rend(), [](const Stage& s) {
                return s.kind == StageKind::Walk;
            });
            if (r.counts != StartRead::Counts::Ends && !std::all_of(stages.rbegin(), after_last, [](const Stage& s) {
                    return s.kind == StageKind::Labels || s.kind == StageKind::Pass;
                })) {
                continue;
            }
            r.label = label;
            r.head_mode = path_plan[h];
            r.end_test = r.end_test ? std::uint32_t(r.end_test - h) : 0;
            r.read = std::uint32_t(r.read - h);
            r.closer = std::uint32_t(r.closer - h);
            WalkFoldStart& start = plan->stretch.starts.emplace_back();
            start.stretch = &plan->stretch;
            start.covered = r.closer;  // the count() runs after it on the fused count
            start.dedups = true;
            start.reads = &plan->read;
            if (out.empty()) out.resize(steps.size());
            out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
            continue;
        }
        r.head_mode = path_plan[h];
        std::size_t closer = 0;
        if (steps[i].is(StepKind::Map)) {
            // select(label).by(key): the start's value, the same at every end.
            const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
            if (!select || !select->keys() || select->keys()->size() != 1 || (*select->keys())[0] != label) continue;
            if (!select->by_modulators() || select->by_modulators()->size() != 1 ||
                by_key_of(*select->by_modulators()).empty()) {
                continue;
            }
            if (!modulated(i) || modulated(i + 1)) continue;
            r.form = StartRead::Form::Select;
            r.read = std::uint32_t(i - h);
            r.read_mode = path_plan[i];
            closer = i + 2;
        } else {
            // as(end).where(label, P(end)).by(key): each end's value against the start's.
            const std::string_view end = single_label(steps[i]);
            if (end.empty() || end == label || modulated(i) || !steps[i + 1].is(StepKind::Filter)) continue;
            const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&steps[i + 1].filter());
            if (!where || steps[i + 1].has_effects()) continue;
            // With no by() the two vertices themselves are compared.
            r.identity = where->by_modulators().empty();
            r.by_label = !r.identity && std::all_of(where->by_modulators().begin(), where->by_modulators().end(),
                                                    [](const By& by) { return by.as<By::Label>() != nullptr; });
            if (!r.identity && !r.by_label && by_key_of(where->by_modulators()).empty()) continue;
            std::size_t after = i + 2;
            while (after < steps.size() && steps[after].is(StepKind::Modulator)) ++after;
            if (after - (i + 2) != where->by_modulators().size()) continue;
            r.form = StartRead::Form::Where;
            r.label = label;
            r.end_label = end;
            {
                using K = value::predicate::P::Kind;
                const value::predicate::P& p = where->predicate();
                const K kind = p.kind();
                const bool compares = kind == K::eq || kind == K::neq || kind == K::lt || kind == K::gt ||
                                      kind == K::lte || kind == K::gte;
                const auto* operand = p.operands().size() == 1 ? p.operands().front().as_string() : nullptr;
                const std::string_view tested = where->start_label() ? std::string_view(*where->start_label()) : end;
                const std::string_view other = operand ? operand->view() : std::string_view();
                r.pairwise = compares && ((tested == label && other == end) || (tested == end && other == label));
                if (r.identity && !(r.pairwise && (kind == K::eq || kind == K::neq))) continue;
                if (r.by_label && !r.pairwise) continue;
            }
            r.end_as = std::uint32_t(i - h);
            r.read = std::uint32_t(i + 1 - h);
            r.end_mode = path_plan[i];
            r.read_mode = path_plan[i + 1];
            closer = after;
        }
        if (closer >= n) continue;
        const GraphStep& close = steps[closer];
        if (close.is(StepKind::Count)) {
            r.sums = false;
        } else if (r.form == StartRead::Form::Select && close.is(StepKind::Barrier) && close.barrier().is_sum() &&
                   !modulated(closer)) {
            r.sums = true;
        } else {
            continue;
        }
        r.closer = std::uint32_t(closer - h);
        WalkFoldStart& start = plan->stretch.starts.emplace_back();
        start.stretch = &plan->stretch;
        // A count() runs after it on the fused count, as after the other folds; a sum() is its own.
        start.covered = std::uint32_t(closer + (r.sums ? 1 : 0) - h);
        start.reads = &plan->read;
        if (out.empty()) out.resize(steps.size());
        out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
    }
}

// Puts the fold of `plan` at list place `at`, standing for `covered` steps, its start naming
// the plan in the field `role`.
template <class Plan>
void place_start(std::vector<std::shared_ptr<const WalkFoldStart>>& out, std::size_t steps, std::size_t at,
                 const std::shared_ptr<std::pair<Plan, WalkFoldStart>>& plan, std::size_t covered,
                 const Plan* WalkFoldStart::*role) {
    WalkFoldStart& start = plan->second;
    start.covered = std::uint32_t(covered);
    start.*role = &plan->first;
    if (out.empty()) out.resize(steps);
    out[at] = std::shared_ptr<const WalkFoldStart>(plan, &start);
}

// The walk to vertices `step` is, one traverser at a time; null for any other step.
const VertexWalkStep* walk_to_vertices(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const GraphStepFlatMap& f = step.flat_map();
    const VertexWalkStep* w = f.is_batch() ? nullptr : f.as_vertex_walk();
    return w && w->yields_vertices() ? w : nullptr;
}

// Whether every by() of `bys` reads a property key.
bool property_keys_only(std::span<const By> bys) {
    return std::none_of(bys.begin(), bys.end(), [](const By& by) {
        const auto* key = by.as<By::Property>();
        return !key || key->key.empty();
    });
}

// Folds of the walks between as() steps whose labels a select() of several of them by(key)s
// reads, then select(Column.values), unfold() and sum() (SelectSum). The head is the first of
// the as() steps and walks before the select(); each label it reads is set by one of them.
// The map step at `i` is taken as such a select(); `modulated` tells a step with a modulator.
template <class Modulated>
void plan_select_sum(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i,
                     Modulated modulated, std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
    if (!select || select->pop() != value::Pop::last || select->by_needs_path() || !select->keys() ||
        select->keys()->size() < 2 || !select->by_modulators() || select->by_modulators()->empty()) {
        return;
    }
    const std::vector<std::string>& labels = *select->keys();
    const std::vector<By>& bys = *select->by_modulators();
    if (!property_keys_only(bys)) return;
    // Distinct labels: each is one entry of the map the select() makes.
    bool distinct = true;
    for (std::size_t j = 1; j < labels.size(); ++j) {
        distinct &= std::find(labels.begin(), labels.begin() + std::ptrdiff_t(j), labels[j]) ==
                    labels.begin() + std::ptrdiff_t(j);
    }
    if (!distinct) return;
    const std::size_t c = physical::step_after(steps, i);
    if (c + 2 >= n || !steps[c].is(StepKind::Map) || steps[c].has_effects() || modulated(c)) return;
    const auto* column = dynamic_cast<const map_steps::StepSelectColumn*>(&steps[c].map());
    if (!column || column->column() != map_steps::Column::values || !path_plan[c].is_none()) return;
    const std::size_t u = c + 1;
    if (!steps[u].is(StepKind::FlatMap) || modulated(u) || !path_plan[u].is_none()) return;
    if (!dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) return;
    const std::size_t r = u + 1;
    if (!steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) return;
    if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) return;
    // Back from the select(): walks, lazy barriers between them and as() steps of one label.
    std::size_t h = i;
    while (h > 1 && !steps[h - 1].has_effects() && !modulated(h - 1)) {
        const GraphStep& step = steps[h - 1];
        if (!single_label(step).empty() ||
            (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier())) {
            --h;
            continue;
        }
        if (!walk_to_vertices(step)) break;
        --h;
    }
    // The head is an as() or a walk, and no lazy barrier comes before the first walk.
    while (h < i && steps[h].is(StepKind::FlatBarrier)) ++h;
    // A fold planned at the head already that ends before the sum() gives way.
    if (h >= i || (!out.empty() && out[h] && h + out[h]->covered > r)) return;
    auto plan = std::make_shared<std::pair<SelectSum, WalkFoldStart>>();
    SelectSum& sums = plan->first;
    std::vector<std::vector<std::string_view>> at_place(1);
    std::vector<std::size_t> set(labels.size(), 0);
    for (std::size_t k = h; k < i; ++k) {
        const std::string_view label = single_label(steps[k]);
        if (!label.empty()) {
            const auto j = std::size_t(std::find(labels.begin(), labels.end(), label) - labels.begin());
            if (j < labels.size()) {
                ++set[j];
                at_place.back().push_back(bys[j % bys.size()].as<By::Property>()->key);
            }
        } else if (steps[k].is(StepKind::FlatMap)) {
            sums.walks.push_back(std::uint32_t(k - h));
            at_place.emplace_back();
        }
    }
    if (sums.walks.empty() || std::any_of(set.begin(), set.end(), [](std::size_t s) { return s != 1; })) return;
    for (const auto& keys : at_place) {
        sums.reads.push_back(std::uint32_t(sums.keys.size()));
        sums.keys.insert(sums.keys.end(), keys.begin(), keys.end());
    }
    sums.reads.push_back(std::uint32_t(sums.keys.size()));
    sums.labels = labels;
    sums.select = std::uint32_t(i - h);
    sums.reduce = std::uint32_t(r - h);
    place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::select_sums);
}

// Folds of the walks before a path() of property by()s whose unfold() feeds a sum() (PathSum),
// headed by the first of those walks, where no other fold starts; and those of a select() of
// labels read the same way (SelectSum).
void plan_path_sums(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                    std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    for (std::size_t p = 2; p < n; ++p) {
        if (!steps[p].is(StepKind::Map) || steps[p].has_effects()) continue;
        plan_select_sum(steps, path_plan, p, modulated, out);
        auto math = physical::plan_labelled_math(steps, p);
        if (!math) math = physical::plan_projected_math(steps, p);
        if (math) {
            const std::size_t h = math->first, r = h + math->second.reduce;
            // A fold planned at the head already that covers more stands.
            if (out.empty() || !out[h] || h + out[h]->covered <= r) {
                auto plan = std::make_shared<std::pair<physical::LabelledMath, WalkFoldStart>>();
                plan->first = std::move(math->second);
                if (plan->first.scan) {
                    plan->second.scan = true;
                    const GraphStepInit& init = steps[h].init();
                    plan->second.whole_scan = !init.ids() && init.property_filters().empty() && !init.labels();
                }
                place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::labelled_math);
            }
        }
        const auto* path = dynamic_cast<const map_steps::StepPath*>(&steps[p].map());
        if (!path || !path->projects_positions() || path->by_needs_path() || !path_plan[p].is_none()) continue;
        if (!property_keys_only(path->bys())) continue;
        const std::size_t u = physical::step_after(steps, p);
        if (u >= n || !steps[u].is(StepKind::FlatMap) || modulated(u) || !path_plan[u].is_none()) continue;
        if (!dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) continue;
        const std::size_t r = u + 1;
        if (r >= n || !steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) continue;
        if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) continue;
        // The walks right before the path(), each keeping its place in the paths; the batch
        // before them holds whole paths too.
        std::size_t h = p;
        std::vector<std::size_t> walks;
        while (h > 1 && !steps[h - 1].has_effects() && !modulated(h - 1) && path_plan[h - 1].is_full()) {
            const GraphStep& step = steps[h - 1];
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier() && !walks.empty()) {
                --h;
                continue;
            }
            if (!walk_to_vertices(step)) break;
            walks.push_back(--h);
        }
        // The fold's head is its first walk.
        while (!walks.empty() && h < walks.back()) ++h;
        if (walks.empty() || !path_plan[h - 1].is_full() || (!out.empty() && out[h])) continue;
        auto plan = std::make_shared<std::pair<PathSum, WalkFoldStart>>();
        plan->first.path = std::uint32_t(p - h);
        plan->first.reduce = std::uint32_t(r - h);
        for (auto k = walks.rbegin(); k != walks.rend(); ++k) plan->first.walks.push_back(std::uint32_t(*k - h));
        place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::path_sums);
    }
}

// The key an arithmetic sack(op).by(key) step merges into the sack, its one by() a usable key,
// and its operator; none for any other step.
std::optional<std::pair<std::string_view, value::Operator>> arithmetic_sack_key(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap) || step.has_effects()) return std::nullopt;
    const auto* s = dynamic_cast<const step_sack_value::StepSackValue*>(&step.flat_map());
    const auto key = s ? s->arithmetic_key() : std::nullopt;
    if (!key) return std::nullopt;
    return std::pair(*key, s->op());
}


// Folds of a repeat() and the filters after it whose paths a path() reads only for the
// count(Scope.local) a sum() adds up (PathLengths), headed by the loop.
void plan_path_lengths(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                       std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    for (std::size_t p = 2; p + 2 < n; ++p) {
        if (!physical::path_length_at(steps, path_plan, p)) continue;
        const std::size_t r = p + 2;
        if (!steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) continue;
        if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) continue;
        // Back over filters of one vertex at a time that read no path, to the loop.
        std::size_t h = p;
        while (h > 2 && steps[h - 1].is(StepKind::Filter) && !modulated(h - 1) && !steps[h - 1].has_effects() &&
               steps[h - 1].path_requirement().is_none()) {
            const auto stage = filter_stage(steps[h - 1].filter(), 0);
            if (!stage || stage->kind == StageKind::Exists) break;
            --h;
        }
        const std::size_t loop = h - 1;
        if (loop < 1 || modulated(loop) || steps[loop].has_effects()) continue;
        if (!out.empty() && out[loop] && loop + out[loop]->covered > r) continue;
        auto repeat = repeat_plan(steps[loop], true);
        if (!repeat) continue;
        auto plan = std::make_shared<std::pair<PathLengths, WalkFoldStart>>();
        PathLengths& lengths = plan->first;
        for (const Stage& stage : repeat->body) lengths.per_run += stage.kind == StageKind::Walk;
        lengths.repeat = std::move(repeat);
        for (std::size_t k = h; k < p; ++k) lengths.filters.push_back(*filter_stage(steps[k].filter(), std::uint32_t(k - loop)));
        lengths.path = std::uint32_t(p - loop);
        lengths.reduce = std::uint32_t(r - loop);
        place_start(out, steps.size(), loop, plan, r + 1 - loop, &WalkFoldStart::path_lengths);
    }
}

// Folds of the walks before a sack() read by a sum(), mean(), min() or max() (SackSum), where
// only sack steps that sum a key and lazy barriers lie between the walks and after them,
// headed by the first of those walks, where no other fold starts. Sack steps before it run plainly.
void plan_sack_sums(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                    std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    for (std::size_t s = 2; s < n; ++s) {
        if (steps[s].has_effects() || !physical::sack_fold_at(steps, path_plan, s)) continue;
        const std::size_t r = physical::step_after(steps, s);
        // The fold's answer is rooted as its head's output is: a path the reduction's answer
        // starts (a path() after it) is the plain run's.
        if (!path_plan[r].is_none()) continue;
        // Back from the sack(): the walks, each with the keys summed after it (met last first).
        std::vector<std::size_t> walks;
        std::vector<std::vector<std::pair<std::string_view, value::Operator>>> keys(1);
        std::size_t h = s;
        while (h > 0) {
            const std::size_t k = h - 1;
            const GraphStep& step = steps[k];
            if (step.has_effects() || !path_plan[k].is_none()) break;
            if (step.is(StepKind::Modulator)) {
                // The by() a sack step before it took; a modulator the step refused fails there.
                if (k == 0 || !arithmetic_sack_key(steps[k - 1]) || !step.modulator().check()) break;
            } else if (const auto key = arithmetic_sack_key(step)) {
                keys.back().push_back(*key);
            } else if (!step.is(StepKind::FlatBarrier) || !step.flat_barrier().is_lazy_barrier()) {
                const GraphStepFlatMap* f = step.is(StepKind::FlatMap) ? &step.flat_map() : nullptr;
                const VertexWalkStep* w = f && !f->is_batch() ? f->as_vertex_walk() : nullptr;
                if (!w || !w->yields_vertices() || steps[k + 1].is(StepKind::Modulator)) break;
                walks.push_back(k);
                keys.emplace_back();
            }
            --h;
        }
        if (walks.empty()) continue;
        // The fold's head is its first walk, or a vertex scan right before it (which a stream
        // would otherwise take with the walks); what lies before that runs plainly.
        h = walks.back();
        const auto vertex_scan = [&](const GraphStep& step) {
            return step.is(StepKind::Init) && dynamic_cast<const StepV*>(&step.init()) &&
                   !step.init().is_count_only() && !step.init().is_group_count_by_label();
        };
        if (h > 0 && path_plan[h - 1].is_none() && vertex_scan(steps[h - 1])) --h;
        if (!out.empty() && out[h]) continue;
        auto plan = std::make_shared<std::pair<SackSum, WalkFoldStart>>();
        SackSum& sums = plan->first;
        sums.reduce = std::uint32_t(r - h);
        for (std::size_t w = walks.size(); w-- > 0;) {
            sums.walks.push_back(std::uint32_t(walks[w] - h));
            sums.reads.push_back(std::uint32_t(sums.keys.size()));
            const auto& after = keys[w];
            for (auto key = after.rbegin(); key != after.rend(); ++key) {
                sums.keys.emplace_back(key->first);
                sums.ops.push_back(key->second);
            }
        }
        sums.reads.push_back(std::uint32_t(sums.keys.size()));
        std::uint32_t walked = 0;
        bool sacked = false;
        for (std::size_t k = walks.back(); k < s; ++k) {
            if (std::find(walks.begin(), walks.end(), k) != walks.end()) {
                ++walked;
            } else if (arithmetic_sack_key(steps[k])) {
                sacked = true;
            } else if (steps[k].is(StepKind::FlatBarrier)) {
                sums.merges.push_back({std::uint32_t(k - h), walked - 1, sacked});
            }
        }
        WalkFoldStart& start = plan->second;
        start.covered = std::uint32_t(r + 1 - h);
        start.scan = h != walks.back();
        start.sack_sums = &plan->first;
        if (out.empty()) out.resize(steps.size());
        out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
    }
}

// A plain text's stored bytes, as the sets of texts kept by their bytes look them up.
absl::string_view text_bytes(const value::ElementProperty& v) {
    const std::string_view bytes = v.str().view();
    return absl::string_view(bytes.data(), bytes.size());
}

// The plain run's checks on a step's whole output.
bool within_limits(TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && executor::memory_check(ctx, length).has_value();
}

// The sum() a fold() and the sum(Scope.local) right after it stand for.
const GraphStep& summing_step() {
    static const GraphStep sum = step_reduce::reduce_step(step_reduce::Reduction::Sum);
    return sum;
}

// A folding barrier's answer (one traverser or none) as a fold's output, at the root of a
// path of its own; false where the plain run's checks on it fail.
bool finish_fold(TraverserContext& ctx, BarrierFold& barrier, std::vector<Traverser>& out) {
    auto answer = barrier.finish(ctx);
    if (!answer || answer->size() > 1 || !within_limits(ctx, answer->size())) return false;
    for (Traverser& t : *answer) {
        t.path = PathRef::none();
        if (!executor::root_path(ctx, t)) return false;
    }
    out = std::move(*answer);
    return true;
}

// The ends of a walk followed by label filters alone that pass them all, handed to `visit`
// end by end, newest first, until it answers true: the entries' label tags and the ends'
// vertex tags answer, and nothing is copied. With `to`, only the ends in that slot count.
// True when `visit` stopped the pass, false when every end was seen; none where the plain
// run's checks on the walk's whole length would fail or the deadline passed, as
// Folder::exists() decides.
template <class Visit>
std::optional<bool> labelled_ends(TraverserContext& ctx, const TraversalGraph& g, const Traverser& t,
                                  std::span<const Stage> stages, StepsAt at, std::optional<std::uint32_t> to,
                                  Visit&& visit) {
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle)) return std::nullopt;
    const VertexWalkStep& w = at.walk(stages[0]);
    EdgeLabelTest test(g, w);
    if (test.none()) return false;
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(v->handle.index) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(v->handle.index) : AdjRange();
    if (!within_limits(ctx, std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
    absl::InlinedVector<VertexLabelTest, 2> wanted;
    for (std::size_t s = 1; s < stages.size(); ++s) wanted.emplace_back(g, at.filter(stages[s]));
    const auto passes = [&](std::uint32_t slot) {
        for (VertexLabelTest& x : wanted) {
            if (!x.pass(slot)) return false;
        }
        return true;
    };
    std::uint64_t read = 0;
    const auto& slots = g.slots();
    for (const AdjRange& range : {outs, ins}) {
        // The ends' tags lie anywhere in the tag array: each is asked for a few entries
        // before it is tested, so the waits overlap up to the first end that passes.
        // Without end tests no tag is read.
        const bool tags = !wanted.empty();
        for (std::size_t k = 0; tags && k < range.size() && k < kTagAhead; ++k) slots.prefetch_vertex_tag(range[k].other);
        for (std::size_t k = 0; k < range.size(); ++k) {
            if (tags && k + kTagAhead < range.size()) slots.prefetch_vertex_tag(range[k + kTagAhead].other);
            const graph::AdjEntry& e = range[k];
            if (++read % kSampleEvery == 0 && !executor::sample_many(ctx, kSampleEvery)) return std::nullopt;
            if ((!to || e.other == *to) && (test.all() || test.pass(e)) && passes(e.other) && visit(e.other)) {
                if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
                return true;
            }
        }
    }
    if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
    return false;
}

// walk_exists() for a walk followed by label filters alone: up to the first end that passes.
std::optional<bool> labelled_exists(TraverserContext& ctx, const TraversalGraph& g, const Traverser& t,
                                    std::span<const Stage> stages, StepsAt at,
                                    std::optional<std::uint32_t> to = std::nullopt) {
    return labelled_ends(ctx, g, t, stages, at, to, [](std::uint32_t) { return true; });
}

// The ends a walk along every entry of the arrays `outs` and `ins` name makes from `slot`, by
// the kept degrees; none on the vacant mark, which no live vertex has: no walk reaches such a
// slot, and a fold declines on it as a fault rather than count it.
std::optional<std::uint64_t> degree_of(const graph::VertexDegrees& degrees, std::uint32_t slot, bool outs, bool ins) {
    const std::uint32_t out = outs ? degrees.out[slot] : 0;
    const std::uint32_t in = ins ? degrees.in[slot] : 0;
    if (out == graph::VertexDegrees::kVacant || in == graph::VertexDegrees::kVacant) return std::nullopt;
    return std::uint64_t{out} + in;
}

// Asks for what a column holds of a slot: its kind, and its value wherever it lies.
// `mixed`: the column holds more than small integers, so the kinds are read too. Inlined: out
// of line, the call stood in its loops' way (a walk's values read 10% slower).
[[gnu::always_inline]] inline void prefetch_held(const graph::VertexColumn& column, std::uint32_t slot, bool mixed) {
    base::prefetch(column.value_address(slot));
    if (!mixed) return;
    base::prefetch(&column.kinds[slot]);
    if (!column.floats.empty()) base::prefetch(&column.floats[slot]);
    if (!column.codes.empty()) base::prefetch(&column.codes[slot]);
}

// For a column of several kinds, read slot by slot along `slots` from the `i`th: the kinds of
// the slots twice the distance ahead, then for the slots at the distance the one array their
// kind names, so that a float or a text costs no read of the integers.
void prefetch_by_kind(const graph::VertexColumn& column, std::span<const std::uint32_t> slots, std::size_t i) {
    const std::size_t n = slots.size();
    if (i + 2 * kSlotAhead < n) base::prefetch(&column.kinds[slots[i + 2 * kSlotAhead]]);
    if (i + kSlotAhead >= n) return;
    const std::uint32_t slot = slots[i + kSlotAhead];
    switch (column.kinds[slot]) {
        case graph::VertexColumn::kSmallInt: base::prefetch(column.value_address(slot)); break;
        case graph::VertexColumn::kFloat: base::prefetch(&column.floats[slot]); break;
        case graph::VertexColumn::kText: base::prefetch(&column.codes[slot]); break;
        default: break;
    }
}

// A filter run on one vertex: none when it fails or keeps other than all or nothing.
std::optional<bool> vertex_through_filter(TraverserContext& ctx, const TraversalGraph& g, const GraphStepFilter& f,
                                          std::uint32_t slot) {
    const Traverser probe(TraverserValue::vertex(g.vertex_handle_at(slot)), PathRef::none(), 1, ctx.initial_sack);
    auto kept = f.surviving_bulk(ctx, probe);
    if (!kept || *kept > 1) return std::nullopt;
    return *kept == 1;
}

// Asks for the lines holding the `lead` newest entries of `range`, at most its first four.
void fetch_leading(AdjRange range, std::uint64_t lead) {
    if (range.empty()) return;
    constexpr std::size_t kPerLine = 64 / sizeof(graph::AdjEntry);
    const std::size_t last = std::size_t(std::min<std::uint64_t>({lead, range.size(), 4 * kPerLine})) - 1;
    // Entries run oldest first in memory: from the last one read up to the newest's last byte.
    const char* low = reinterpret_cast<const char*>(&range[last]);
    const char* high = reinterpret_cast<const char*>(&range[0]) + sizeof(graph::AdjEntry) - 1;
    for (const char* p = low; p < high; p += 64) base::prefetch(p);
    base::prefetch(high);
}

// One child of an existence stage, made ready once for a pass over many start vertices:
// the child's walk from a start and the tests on the ends it reaches, newest end first,
// up to the first end that passes them all. Each entry's label tag answers the walk's
// label test and the ends' dense tags or the key's column most end tests, so that a start
// costs its entries and the ends it tests, and nothing is copied. Where the plain run's
// checks on the walk's whole output would fail, or a test cannot answer, it answers none.
class ExistsProbe {
 public:
    // `starts`: how many start vertices the pass will test.
    ExistsProbe(TraverserContext& ctx, const TraversalGraph& g, const AnonymousTraversal& child, std::size_t starts)
        : ctx_(ctx), g_(g), steps_{child.steps}, walk_(probe_walk(child)), test_(g, walk_.label_list()) {
        if (edge_key_planned(child)) {
            // While no edge has ever had a property map, the key tests give every walked edge
            // the plan's verdict: the walk's first entry decides. Where a map was ever made,
            // each edge's is read the plain way.
            const WalkExistsPlan& plan = *child.existence_fold;
            found_ = *plan.edge_verdict;
            declines_ = plan.stages.size() > 1 && !g.no_edge_property_maps();
            if (starts >= g.vertex_slot_count() / kPresenceShare) take_presence();
            return;
        }
        if (!existence_planned(child)) {
            take_count_tests(child);
            return;
        }
        const std::span<const Stage> stages = child.existence_fold->stages;
        for (std::size_t s = 1; s < stages.size(); ++s) {
            if (stages[s].kind == StageKind::Walk) {
                // A later walk: the walks run depth first, each segment its walk and the tests
                // on its ends, the first segment the probe's own.
                if (deep_.empty()) deep_.push_back(Segment{&walk_, test_, std::move(ends_), false, std::nullopt});
                const VertexWalkStep& w = steps_.walk(stages[s]);
                deep_.push_back(Segment{&w, EdgeLabelTest(g, w.label_list()), {}, false, std::nullopt});
                continue;
            }
            const GraphStepFilter& f = steps_.filter(stages[s]);
            EndTest end;
            end.filter = &f;
            if (stages[s].kind == StageKind::Labels) {
                end.kind = EndTest::Labels;
                end.labels.emplace(g, f);
            } else if (stages[s].kind == StageKind::Number) {
                end.kind = EndTest::Number;
                end.key.emplace((*f.stored_number_test()).key);
            } else if (auto equal = f.property_equality()) {
                // has(key, value): the stored value equals the value.
                end.kind = EndTest::Equal;
                end.key.emplace(equal->key);
                end.value = std::move(equal->value);
                if (const value::Number* n = end.value.number_if(); n && n->is_int()) end.integer = n->as_int();
            } else if (const auto* presence = dynamic_cast<const step::filter::StepHasPresence*>(&f)) {
                // has(key), has_not(key): the key's column says whether a vertex holds it.
                end.kind = EndTest::Presence;
                end.present = presence->present();
                end.never_held = presence->never_held();
                end.key.emplace(presence->keys()->front());
            }
            // Any other filter, a nested existence filter too, runs as the plain run runs it.
            if (end.key) end.column = g.vertex_column(end.key->id());
            if (!deep_.empty()) {
                deep_.back().tags |= end.kind == EndTest::Labels;
                deep_.back().ends.push_back(std::move(end));
                continue;
            }
            tags_ |= end.kind == EndTest::Labels;
            ends_.push_back(std::move(end));
        }
        if (const auto at = child.existence_fold->values) {
            const auto* values = steps_[*at].flat_map().as_values();
            EndTest end;
            end.kind = EndTest::Values;
            end.key = values->single_key();
            if (!end.key) end.key.emplace(values->keys()->front());
            end.column = g.vertex_column(end.key->id());
            for (std::size_t i = *at + 1; i < child.steps.size(); ++i) {
                end.tests.push_back(static_cast<const step::filter::StepValuePredicate*>(&child.steps[i].filter()));
            }
            (deep_.empty() ? ends_ : deep_.back().ends).push_back(std::move(end));
        }
        if (!deep_.empty()) {
            deep_[0].tags = tags_;
            declines_ = !deep_bounded();
            if (!declines_) learn_deep(starts);
            return;
        }
        // Making the presence reads every array once: worth it for a pass over a good share of them.
        if (ends_.empty() && starts >= g.vertex_slot_count() / kPresenceShare) take_presence();
    }

    // Whether the child yields from the start vertex in `slot`.
    std::optional<bool> at(std::uint32_t slot) {
        if (declines_) [[unlikely]]
            return std::nullopt;
        if (presence_) {
            // A labelled walk alone: the vertex's label bits answer, a vertex a sample.
            const std::uint8_t bits = (walk_.walk() != Walk::In ? presence_->out[slot] : 0) |
                                      (walk_.walk() != Walk::Out ? presence_->in[slot] : 0);
            if (++unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
            return (bits & wanted_) != 0 && found_;
        }
        // A counted child takes no presence, and tests the count of a walk no entry passes too.
        if (counted_) return counted_at(slot);
        if (!deep_.empty()) return reach(0, slot);
        if (test_.none()) return false;
        const AdjRange outs = walk_.walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
        const AdjRange ins = walk_.walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
        // The checks grow with the length: one that passed passes every shorter walk.
        const std::uint64_t length = std::uint64_t{outs.size()} + ins.size();
        if (length > checked_upto_) {
            if (!within_limits(ctx_, length)) return std::nullopt;
            checked_upto_ = length;
        }
        const auto& slots = g_.slots();
        if (ends_.size() == 1 && ends_[0].kind != EndTest::Plain) {
            if (unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
            EndTest& end = ends_[0];
            const auto fetch = [&](std::uint32_t other) { fetch_end(slots, other); };
            switch (end.kind) {
                case EndTest::Labels:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return end.labels->pass(other);
                    });
                case EndTest::Number:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) { return number_at(end, other); });
                case EndTest::Values:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) { return values_at(end, other); });
                case EndTest::Presence:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return presence_at(end, other);
                    });
                default:
                    return single_at(outs, ins, fetch, [&](std::uint32_t other) -> std::optional<bool> {
                        return equal_at(end, other);
                    });
            }
        }
        for (const AdjRange& range : {outs, ins}) {
            if (!ends_.empty()) {
                for (std::size_t k = 0; k < range.size() && k < kTagAhead; ++k) fetch_end(slots, range[k].other);
            }
            for (std::size_t k = 0; k < range.size(); ++k) {
                if (!ends_.empty() && k + kTagAhead < range.size()) fetch_end(slots, range[k + kTagAhead].other);
                if (++unsampled_ == kSampleEvery) {
                    unsampled_ = 0;
                    if (!executor::sample_many(ctx_, kSampleEvery)) return std::nullopt;
                }
                const graph::AdjEntry& e = range[k];
                if (!test_.all() && !test_.pass(e)) continue;
                const auto passes = end_passes(ends_, e.other);
                if (!passes) return std::nullopt;
                if (*passes) return found_;
            }
        }
        return false;
    }

    // at() for a walk with one end test read from dense arrays (`passes`, which `fetch`
    // fetches for a few entries ahead), the commonest child: the entries and those arrays
    // alone, the deadline sampled once an array rather than once an entry.
    template <class Fetch, class Passes>
    std::optional<bool> single_at(AdjRange outs, AdjRange ins, Fetch fetch, Passes passes) {
        const bool all = test_.all();
        for (const AdjRange& range : {outs, ins}) {
            const std::size_t n = range.size();
            for (std::size_t k = 0; k < n && k < kTagAhead; ++k) fetch(range[k].other);
            for (std::size_t k = 0; k < n; ++k) {
                if (k + kTagAhead < n) fetch(range[k + kTagAhead].other);
                const graph::AdjEntry& e = range[k];
                if (!all && !test_.pass(e)) continue;
                const std::optional<bool> ok = passes(e.other);
                if (!ok) return std::nullopt;
                if (*ok) {
                    unsampled_ += k + 1;
                    return true;
                }
            }
            unsampled_ += n;
        }
        return false;
    }

    // A walk whose labels all have bits in the graph's edge label presence, where no start's
    // arrays are long enough to fail the plain run's checks, is answered from the presence.
    void take_presence() {
        const auto& labels = walk_.label_list();
        if (!labels || labels->empty()) return;
        std::uint8_t wanted = 0;
        for (const std::string& name : *labels) {
            // A label no element ever carried is on no edge.
            const auto number = g_.label_number(name);
            if (!number) continue;
            if (*number >= graph::EdgeLabelPresence::kLabels) return;
            wanted |= std::uint8_t(1u << *number);
        }
        auto presence = g_.edge_label_presence();
        if (!presence || presence->size() != g_.vertex_slot_count()) return;
        const std::uint64_t longest = presence->longest.of(walk_.walk() != Walk::In, walk_.walk() != Walk::Out);
        if (!within_limits(ctx_, longest)) return;
        presence_ = std::move(presence);
        wanted_ = wanted;
    }

    // Whether at() reads the start's slot and arrays (a count from the kept degrees, or the
    // presence bits, read neither).
    bool reads_arrays() const {
        if (presence_) return false;
        return !counted_ || (!degrees_ && !label_counts_ && !count_test_->none());
    }
    // Asks for what at() will read of the start in `slot`, when it reads no arrays.
    void fetch(std::uint32_t slot) const {
        const bool outs = walk_.walk() != Walk::In, ins = walk_.walk() != Walk::Out;
        if (presence_) {
            if (outs) base::prefetch(&presence_->out[slot]);
            if (ins) base::prefetch(&presence_->in[slot]);
        } else if (degrees_) {
            if (outs) base::prefetch(&degrees_->out[slot]);
            if (ins) base::prefetch(&degrees_->in[slot]);
        } else if (label_counts_) {
            const std::size_t row = std::size_t{slot} * label_counts_->width;
            if (outs) base::prefetch(&label_counts_->out[row]);
            if (ins) base::prefetch(&label_counts_->in[row]);
        }
    }

    // Samples the entries read since the last sample; false when the deadline passed.
    bool flush() {
        const std::uint64_t n = std::exchange(unsampled_, 0);
        return executor::sample_many(ctx_, n).has_value();
    }

 private:
    struct EndTest {
        enum Kind : std::uint8_t { Labels, Number, Equal, Values, Presence, Plain };
        Kind kind = Plain;
        // Presence: has(key) rather than has_not(key), and whether no map holds the key.
        bool present = true;
        bool never_held = false;
        const GraphStepFilter* filter = nullptr;
        std::optional<VertexLabelTest> labels;
        std::optional<value::ResolvedKey> key;
        value::ElementProperty value;
        std::optional<std::int64_t> integer;  // the value, when it is an integer
        std::shared_ptr<const graph::VertexColumn> column;
        // Values: the is() tests of the key's value.
        absl::InlinedVector<const step::filter::StepValuePredicate*, 1> tests;
    };

    void fetch_end(const TraversalGraph::Slots& slots, std::uint32_t other) const {
        if (tags_) {
            slots.prefetch_vertex_tag(other);
        } else if (ends_[0].kind == EndTest::Presence && ends_[0].column) {
            base::prefetch(&ends_[0].column->kinds[other]);
        } else if (ends_[0].column) {
            prefetch_held(*ends_[0].column, other, !ends_[0].column->floats.empty() || !ends_[0].column->codes.empty());
        } else {
            slots.prefetch_vertex_slot(other);
        }
    }

    std::optional<bool> end_passes(std::span<EndTest> ends, std::uint32_t slot) {
        for (EndTest& end : ends) {
            std::optional<bool> ok;
            switch (end.kind) {
                case EndTest::Labels:
                    ok = end.labels->pass(slot);
                    break;
                case EndTest::Number: ok = number_at(end, slot); break;
                case EndTest::Equal: ok = equal_at(end, slot); break;
                case EndTest::Values: ok = values_at(end, slot); break;
                case EndTest::Presence: ok = presence_at(end, slot); break;
                case EndTest::Plain: ok = vertex_through_filter(ctx_, g_, *end.filter, slot); break;
            }
            if (!ok || !*ok) return ok;
        }
        return true;
    }

    // With a merge between its walks (the optimizer puts one there), the plain run makes each
    // walk's whole output from a start at once and meets the checks on it, and every test on
    // each end, where the probe stops at the first end that passes. So it answers only where
    // the longest arrays cannot take an output past the limits, and every end test is one
    // that cannot fail.
    bool deep_bounded() const {
        for (const Segment& seg : deep_) {
            for (const EndTest& end : seg.ends) {
                if (end.kind == EndTest::Plain || end.kind == EndTest::Values) return false;
            }
        }
        const auto degrees = g_.vertex_degrees();
        if (!degrees || degrees->size() != g_.vertex_slot_count()) return false;
        std::uint64_t bound = 1;
        for (const Segment& seg : deep_) {
            const Walk w = seg.walk->walk();
            bound = base::sat_mul(bound, degrees->longest.of(w != Walk::In, w != Walk::Out));
            if (!within_limits(ctx_, bound)) return false;
        }
        return true;
    }

    // For a pass over more than a few starts: whether the walks of the segments from each
    // after the first on reach a passing end from a slot, which hangs on the slot alone, is
    // learnt once per slot. Over a good share of the slots every live slot's is learnt up
    // front, the last segment's first, each pass in slot order; else on a slot's first visit.
    // A pass the deadline stops leaves the rest to be found as they are visited.
    void learn_deep(std::size_t starts) {
        const std::uint32_t slots = g_.vertex_slot_count();
        if (!physical::SlotVerdicts::memo_pays(starts, slots)) return;
        for (std::size_t k = 1; k < deep_.size(); ++k) deep_[k].learnt.emplace().reset(slots);
        if (!physical::SlotVerdicts::precompute_pays(starts, slots)) return;
        for (std::size_t k = deep_.size() - 1; k >= 1; --k) {
            const Walk w = deep_[k].walk->walk();
            const bool learnt = deep_[k].learnt->learn_all(
                [&](std::uint32_t s) { return g_.vertex_slot_occupied(s); },
                [&](std::uint32_t s) {
                    if (w != Walk::In) fetch_leading(g_.out_edges_at(s), kTagAhead);
                    if (w != Walk::Out) fetch_leading(g_.in_edges_at(s), kTagAhead);
                },
                [&](std::uint32_t s) { return reach(k, s); },
                [&] { return ctx_.deadline && !ctx_.deadline->check(); });
            if (!learnt) return;
        }
    }

    // Whether the walks of the segments from `k` on, from the vertex in `slot`, reach an end
    // that passes every test, depth first as the plain run tries them, up to the first such
    // end. Each walk's length is held to the checks the probe's one walk is.
    std::optional<bool> reach(std::size_t k, std::uint32_t slot) {
        Segment& seg = deep_[k];
        if (seg.test.none()) return false;
        const Walk w = seg.walk->walk();
        const AdjRange outs = w != Walk::In ? g_.out_edges_at(slot) : AdjRange();
        const AdjRange ins = w != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
        const std::uint64_t length = std::uint64_t{outs.size()} + ins.size();
        if (length > checked_upto_) {
            if (!within_limits(ctx_, length)) return std::nullopt;
            checked_upto_ = length;
        }
        const bool last = k + 1 == deep_.size();
        const auto& slots = g_.slots();
        // What is read of an end next: its tag for a label test, else its slot (its arrays'
        // heads, or its map).
        const auto fetch = [&](std::uint32_t other) {
            if (seg.tags) {
                slots.prefetch_vertex_tag(other);
            } else if (!last || !seg.ends.empty()) {
                slots.prefetch_vertex_slot(other);
            }
        };
        for (const AdjRange& range : {outs, ins}) {
            const std::size_t n = range.size();
            for (std::size_t i = 0; i < n && i < kTagAhead; ++i) fetch(range[i].other);
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kTagAhead < n) fetch(range[i + kTagAhead].other);
                if (++unsampled_ == kSampleEvery) {
                    unsampled_ = 0;
                    if (!executor::sample_many(ctx_, kSampleEvery)) return std::nullopt;
                }
                const graph::AdjEntry& e = range[i];
                if (!seg.test.all() && !seg.test.pass(e)) continue;
                const auto passes = end_passes(seg.ends, e.other);
                if (!passes) return std::nullopt;
                if (!*passes) continue;
                if (last) return true;
                const auto deeper =
                    deep_[k + 1].learnt
                        ? deep_[k + 1].learnt->at(e.other, [&](std::uint32_t s) { return reach(k + 1, s); })
                        : reach(k + 1, e.other);
                if (!deeper || *deeper) return deeper;
            }
        }
        return false;
    }

    std::optional<bool> number_at(const EndTest& end, std::uint32_t slot) {
        const auto test = *end.filter->stored_number_test();
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return test.predicate.test_stored_number(value::Number::integer(v));
            }
            const std::uint8_t kind = end.column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat) {
                return test.predicate.test_stored_number(value::Number::floating(end.column->float_at(slot)));
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        if (!stored) return false;
        if (stored->is_number()) return test.predicate.test_stored_number(stored->number());
        return vertex_through_filter(ctx_, g_, *end.filter, slot);
    }

    // Whether the value the vertex in `slot` holds under the key passes the is() tests, as
    // values() then is() keep it; none where a test fails.
    std::optional<bool> values_at(const EndTest& end, std::uint32_t slot) {
        const auto passes = [&](const value::ElementProperty& v) -> std::optional<bool> {
            for (const step::filter::StepValuePredicate* is : end.tests) {
                auto kept = is->test_stored(ctx_, v);
                if (!kept) return std::nullopt;
                if (!*kept) return false;
            }
            return true;
        };
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return passes(value::ElementProperty::integer(v));
            }
            switch (end.column->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return false;
                case graph::VertexColumn::kFloat:
                    return passes(value::ElementProperty::floating(end.column->float_at(slot)));
                case graph::VertexColumn::kText: return passes(end.column->text_at(slot));
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        if (!stored) return false;
        return passes(*stored);
    }

    bool presence_at(const EndTest& end, std::uint32_t slot) const {
        if (end.never_held) return !end.present;
        if (end.column) return (end.column->kinds[slot] != graph::VertexColumn::kAbsent) == end.present;
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        return (props && props->contains(*end.key)) == end.present;
    }

    bool equal_at(const EndTest& end, std::uint32_t slot) const {
        if (end.column) {
            if (const std::int32_t v = end.column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return end.integer ? v == *end.integer : value::ElementProperty::integer(v).eq(end.value);
            }
            switch (end.column->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return false;
                case graph::VertexColumn::kFloat:
                    return value::ElementProperty::floating(end.column->float_at(slot)).eq(end.value);
                case graph::VertexColumn::kText: return end.column->text_at(slot).eq(end.value);
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*end.key) : nullptr;
        return stored && stored->eq(end.value);
    }

    static const VertexWalkStep& probe_walk(const AnonymousTraversal& child) {
        if (existence_planned(child)) return StepsAt{child.steps}.walk(child.existence_fold->stages[0]);
        return *child.steps[0].flat_map().as_vertex_walk();
    }

    // A counted child: the count is read from the kept degrees where the walk crosses every
    // entry, from the kept label degrees where its labels all have columns there, and from the
    // entries' tags otherwise.
    void take_count_tests(const AnonymousTraversal& child) {
        counted_ = true;
        for (std::size_t i = 2; i < child.steps.size(); ++i) {
            count_tests_.push_back(static_cast<const step::filter::StepValuePredicate*>(&child.steps[i].filter()));
        }
        verdicts_.fill(-1);
        count_test_.emplace(g_, walk_);
        if (count_test_->all()) {
            degrees_ = g_.vertex_degrees();
            if (degrees_ && degrees_->size() != g_.vertex_slot_count()) degrees_.reset();
        } else if (!count_test_->none()) {
            label_counts_ = g_.edge_label_degrees();
            if (label_counts_ && !count_test_->take_counts(*label_counts_)) label_counts_.reset();
        }
    }

    // at() for a counted child: the count the child's count() makes of the walk from `slot`,
    // under the limits the plain run holds that count to, then its tests, each count's verdict
    // found once where it is small.
    std::optional<bool> counted_at(std::uint32_t slot) {
        const bool outs = walk_.walk() != Walk::In, ins = walk_.walk() != Walk::Out;
        std::uint64_t n = 0;
        if (degrees_) {
            const auto degree = degree_of(*degrees_, slot, outs, ins);
            if (!degree) return std::nullopt;
            n = *degree;
        } else if (!count_test_->none()) {
            n = count_test_->passing_at(slot, outs, ins);
        }
        if (n > ctx_.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx_, n))) return std::nullopt;
        if (++unsampled_ >= kSampleEvery && !flush()) return std::nullopt;
        if (n < verdicts_.size() && verdicts_[n] >= 0) return verdicts_[n] != 0;
        const auto count = value::ElementProperty::integer(std::int64_t(n));
        bool kept = true;
        for (const step::filter::StepValuePredicate* is : count_tests_) {
            auto r = is->test_stored(ctx_, count);
            if (!r) return std::nullopt;
            if (!*r) {
                kept = false;
                break;
            }
        }
        if (n < verdicts_.size()) verdicts_[n] = std::int8_t(kept);
        return kept;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    StepsAt steps_;
    const VertexWalkStep& walk_;
    EdgeLabelTest test_;
    // A counted child's (take_count_tests()).
    bool counted_ = false;
    absl::InlinedVector<const step::filter::StepValuePredicate*, 2> count_tests_;
    std::optional<EdgeLabelTest> count_test_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_counts_;
    std::array<std::int8_t, 256> verdicts_;  // -1: none yet
    std::vector<EndTest> ends_;
    bool tags_ = false;  // an end test reads the vertex tags
    std::shared_ptr<const graph::EdgeLabelPresence> presence_;  // set when it answers
    std::uint8_t wanted_ = 0;  // the bits of the walk's labels
    std::uint64_t checked_upto_ = 0;
    std::uint64_t unsampled_ = 0;
    // A walk to edges and key tests: what a start whose walk crosses an edge gives, and
    // whether every start is left to the plain run (an edge map was made).
    bool found_ = true;
    bool declines_ = false;
    // A child of several walks: each walk and the tests on its ends, run by reach().
    struct Segment {
        const VertexWalkStep* walk;
        EdgeLabelTest test;
        std::vector<EndTest> ends;
        bool tags = false;  // an end test reads the vertex tags
        // learn_deep()'s verdicts of the segments from this one on, where it keeps them.
        std::optional<physical::SlotVerdicts> learnt;
    };
    std::vector<Segment> deep_;
};

// A float as dedup() tells floats apart, by its bits with every NaN one value and -0.0 the
// same as 0.0.
inline std::uint64_t distinct_float_bits(double f) {
    return f == 0 ? 0 : f != f ? ~std::uint64_t{0} : std::bit_cast<std::uint64_t>(f);
}

// The distinct values of a key over vertex slots, read from the key's column, as dedup() tells
// values apart: a small integer and a float of equal value are distinct, NaN equals NaN and
// -0.0 equals 0.0, and a text is its code (the column keeps each distinct text once).
class DistinctColumnValues {
 public:
    explicit DistinctColumnValues(const graph::VertexColumn& column)
        : column_(column), texts_(column.texts.size(), false) {}

    // Whether the slot's value is new (it is then held); false for one held already and for a
    // slot without the key; none for a value the column does not hold.
    std::optional<bool> insert(std::uint32_t slot) {
        if (const std::int32_t v = column_.value_at(slot); v != graph::VertexColumn::kNotHeld) {
            return integers_.insert(v).second;
        }
        switch (column_.kinds[slot]) {
            case graph::VertexColumn::kAbsent: return false;
            case graph::VertexColumn::kFloat: return floats_.insert(distinct_float_bits(column_.float_at(slot))).second;
            case graph::VertexColumn::kText: {
                auto seen = texts_[column_.codes[slot]];
                if (seen) return false;
                seen = true;
                return true;
            }
            default: return std::nullopt;
        }
    }
    // Whether the slot adds no new value: its value is held already, or it has none; none for a
    // value the column does not hold.
    std::optional<bool> holds(std::uint32_t slot) const {
        if (const std::int32_t v = column_.value_at(slot); v != graph::VertexColumn::kNotHeld) {
            return integers_.contains(v);
        }
        switch (column_.kinds[slot]) {
            case graph::VertexColumn::kAbsent: return true;
            case graph::VertexColumn::kFloat: return floats_.contains(distinct_float_bits(column_.float_at(slot)));
            case graph::VertexColumn::kText: return bool(texts_[column_.codes[slot]]);
            default: return std::nullopt;
        }
    }

 private:
    const graph::VertexColumn& column_;
    absl::flat_hash_set<std::int32_t> integers_;
    absl::flat_hash_set<std::uint64_t> floats_;
    std::vector<bool> texts_;
};

// Counts by key in the order the keys are first met, as the plain group_count() makes them,
// with a label's place found once by its text (two label numbers may share one).
struct FirstMetCounts {
    using Counts = tsl::ordered_map<TraverserValue, std::uint64_t, traversal::TraverserValueHash, traversal::TraverserValueEq>;
    Counts counts;
    absl::flat_hash_map<std::string_view, std::size_t> by_text;

    std::size_t label_place(std::string_view text) {
        auto found = by_text.find(text);
        if (found == by_text.end()) {
            const auto [it, fresh] = counts.try_emplace(TraverserValue::computed_string(text), 0);
            found = by_text.emplace(text, std::size_t(it - counts.begin())).first;
        }
        return found->second;
    }
    // False where the count would pass the largest integer.
    bool add(std::size_t at, std::uint64_t b) {
        constexpr std::uint64_t kMost = 9223372036854775807ull;
        std::uint64_t& c = (counts.begin() + std::ptrdiff_t(at)).value();
        if (b > kMost - c) return false;
        c += b;
        return true;
    }
    void write(value::StreamMap& out) const {
        for (const auto& [k, c] : counts) {
            out.insert(k, TraverserValue::computed(value::ElementProperty::integer(std::int64_t(c))));
        }
    }
};

// The lazy barrier's merge of a batch of vertices where the plain run makes it: equal vertices
// of one sack become the first of them, its bulk their sum. The barrier's own test says whether
// it merges, and the merge gives up where the plain one does; its deadline samples are taken as
// the plain merge takes them.
struct LazyMerge {
    // Where anything merged: the places kept, in order, and their bulks; else both empty.
    std::vector<std::uint32_t> firsts;
    std::vector<std::uint64_t> bulks;

    // Over the `n` places of a batch, place i the vertex in slot_of(i) of bulk bulk_of(i) and
    // sack sack_of(i); false where the fold must give up (the deadline, or a bulk past 2^64,
    // which fails the plain merge but in a loop's body, where it leaves the batch as it was).
    template <class SlotOf, class BulkOf, class SackOf>
    bool run(TraverserContext& ctx, const TraversalGraph& g, const step_barrier::StepLazyBarrier& barrier,
             std::size_t n, bool in_loop, SlotOf&& slot_of, BulkOf&& bulk_of, SackOf&& sack_of) {
        if (!step_barrier::StepLazyBarrier::may_merge(ctx) || n < 2) return true;
        if (n >= step_barrier::StepLazyBarrier::kSampleSize) {
            std::vector<Traverser> probes;
            probes.reserve(step_barrier::StepLazyBarrier::kSampleSize);
            for (std::size_t i = 0; i < step_barrier::StepLazyBarrier::kSampleSize; ++i) {
                probes.emplace_back(TraverserValue::vertex(g.vertex_handle_at(slot_of(i))), PathRef::none(), bulk_of(i),
                                    sack_of(i));
            }
            if (!barrier.merge_pays(ctx, probes)) return true;
        }
        const auto sample = [&](std::uint64_t k) { return executor::sample_many(ctx, k).has_value(); };
        const auto keep_all = [&](std::size_t i) {
            firsts.clear();
            bulks.clear();
            return sample(i);
        };
        absl::flat_hash_map<std::uint64_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        firsts.reserve(n);
        bulks.reserve(n);
        std::uint64_t merged = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) return keep_all(i);
            const std::uint64_t key = std::uint64_t(sack_of(i).index) << 32 | slot_of(i);
            const auto [it, fresh] = first_of.try_emplace(key, std::uint32_t(firsts.size()));
            if (fresh) {
                firsts.push_back(std::uint32_t(i));
                bulks.push_back(bulk_of(i));
                continue;
            }
            // A bulk past 2^64: in a loop's body the plain merge leaves the batch
            // unmerged (the loop's own merge reports it); elsewhere it fails, and
            // the plain run meets that failure.
            if (__builtin_add_overflow(bulks[it->second], bulk_of(i), &bulks[it->second])) {
                return in_loop && keep_all(i);
            }
            ++merged;
        }
        if (merged == 0) return keep_all(n);
        return sample(n);
    }
};

// The is() steps a values() tail's values (or a child's counts) pass before the tail reads
// them, each testing the value alone: a value is kept where each keeps it, asked in the steps'
// order, so that a test is asked only of what the steps before it kept, as in the plain run.
struct ValueTests {
    absl::InlinedVector<const step::filter::StepValuePredicate*, 2> steps;

    ValueTests(const StepsAt& at, const StretchPlan& plan) {
        for (std::uint32_t k = 0; k < plan.tests; ++k) {
            steps.push_back(&dynamic_cast<const step::filter::StepValuePredicate&>(at[plan.tested - 1 + k].filter()));
        }
    }
    bool empty() const { return steps.empty(); }
    TResult<bool> test_stored(TraverserContext& ctx, const value::ElementProperty& v) const {
        for (const auto* is : steps) {
            auto kept = is->test_stored(ctx, v);
            if (!kept || !*kept) return kept;
        }
        return true;
    }
};

class Folder {
 public:
    // The slot lists come from the thread's spares and go back to them: a child run per
    // traverser would otherwise take two heap blocks each time.
    Folder(TraverserContext& ctx, const TraversalGraph& g)
        : ctx_(ctx), g_(g), slots_(g.slots()), cur_(std::move(spare_slots()[0])), next_(std::move(spare_slots()[1])) {
        cur_.clear();
        next_.clear();
    }
    ~Folder() {
        auto& spares = spare_slots();
        // A scan's list of every vertex is not kept for every later run.
        if (cur_.capacity() <= kKeptSlots) spares[0] = std::move(cur_);
        if (next_.capacity() <= kKeptSlots) spares[1] = std::move(next_);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    // The batch's vertices as slots; false when one is not a live vertex of bulk 1.
    bool start(const std::vector<Traverser>& batch) {
        cur_.reserve(batch.size());
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || t.bulk != 1 || !g_.is_live(v->handle)) return false;
            if (t.sack != ctx_.initial_sack) sacks_initial_ = false;
            cur_.push_back(v->handle.index);
        }
        return true;
    }

    // One stage over the slots; `at` finds the steps the stages name.
    bool run(const Stage& stage, StepsAt at) {
        switch (stage.kind) {
            case StageKind::Walk: return walk(at.walk(stage)) && checked(cur_.size());
            case StageKind::Pass:
                // The only lazy barrier there is.
                return merge(static_cast<const step_barrier::StepLazyBarrier&>(at[stage.step].flat_barrier())) &&
                       checked(cur_.size());
            case StageKind::Labels: return labels(at.filter(stage)) && checked(cur_.size());
            case StageKind::Number: return numbers(at.filter(stage)) && checked(cur_.size());
            case StageKind::Filter: return general(at.filter(stage)) && checked(cur_.size());
            case StageKind::Exists: return existence(at.filter(stage)) && checked(cur_.size());
            case StageKind::Dedup: {
                const step_dedup::StepDedup& d = *at[stage.step].flat_barrier().as_dedup();
                return (d.keys_by_value() ? dedup() : key_dedup(d)) && checked(cur_.size());
            }
            case StageKind::Repeat:
                return repeat(*stage.repeat, static_cast<const StepRepeat&>(at[stage.step].flat_barrier())) &&
                       checked(cur_.size());
            case StageKind::LoopDedup: return false;  // run by its loop
            case StageKind::Choose:
                return choose(*branch_choice(at[stage.step])) && checked(cur_.size());
            case StageKind::Child: {
                const auto children = child_walks(at[stage.step], at.after(stage));
                return children && child_runs(*children) && checked(cur_.size());
            }
            case StageKind::Order:
            case StageKind::Limit: return false;  // run by their child
            case StageKind::Merge: return merge_all() && checked(cur_.size());
            case StageKind::Window:
                physical::cut_slots(*physical::slot_window(at[stage.step]), cur_, bulk_);
                return checked(cur_.size());
        }
        return false;
    }

    // A walk to vertices and the windows right after it (the first of `stages` and those
    // after), only the windows' ends made (physical/walk_window.hpp): the stages it ran, 0 where
    // the fold gives up; none where they do not apply, to be run one by one. `first`: nothing
    // ran since the start.
    std::optional<std::size_t> walk_window(std::span<const Stage> stages, StepsAt at, bool first) {
        if (stages[0].kind != StageKind::Walk) return std::nullopt;
        std::size_t n = 1;
        std::optional<physical::SlotWindow> window;
        for (; n < stages.size() && stages[n].kind == StageKind::Window; ++n) {
            const auto next = physical::slot_window(at[stages[n].step]);
            const auto both = window ? physical::then(*window, *next) : next;
            if (!both) break;
            window = both;
        }
        if (!window) return std::nullopt;
        const auto made = physical::walk_window(ctx_, g_, at.walk(stages[0]), *window, first && scanned_once_, cur_,
                                                bulk_, next_, next_bulk_);
        if (!made) return std::nullopt;
        if (!*made) return 0;
        walked();
        return checked(cur_.size()) ? n : 0;
    }

    // The loop `stage` run with its last run's ends counted into `count` where repeat() counts
    // them; else run as any stage, `count` left empty. False where the stage does not answer.
    bool count_loop(const Stage& stage, StepsAt at, std::optional<std::uint64_t>& count) {
        const auto& step = static_cast<const StepRepeat&>(at[stage.step].flat_barrier());
        if (!counts_runs_ && counts_last(*stage.repeat, step)) {
            // The loop's ticks and merges up to the run that is counted are its own either way.
            return repeat(*stage.repeat, step, &count) && count.has_value();
        }
        return run(stage, at);
    }

    // Back to no slots, for the next start of a run that folds its starts one at a time: what
    // one start's stages left (slots, bulks, a merge) is not the next one's.
    void restart() {
        cur_.clear();
        next_.clear();
        bulk_.clear();
        next_bulk_.clear();
        merged_ = false;
        sacks_initial_ = true;
    }

    // One vertex's slot; false when it is not a live vertex.
    bool start_one(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !g_.is_live(v->handle)) return false;
        cur_.push_back(v->handle.index);
        return true;
    }

    // One end of each edge the run's start scan finds, as slots, in the scan's order; false
    // when the scan fails (the plain run then meets the failure). The scan hands its edges on
    // a chunk at a time, so no batch of every edge is made.
    bool start_edge_ends(const executor::StepCall& call, End end) {
        const GraphStepInit& init = call.step().init();
        if (ctx_.graph.store() == &g_ && !init.ids() && init.property_filters().empty()) {
            // The store's edges read where they lie, in the scan's order (every edge slot, or
            // each listed label's members in turn), the deadline sampled per edge as the scan
            // samples it: no edge traverser is made.
            std::uint64_t unsampled = 0;
            const auto take_slot = [&](std::uint32_t slot) {
                cur_.push_back(end == End::In ? g_.edge_target_at(slot).index : g_.edge_source_at(slot).index);
                return ++unsampled < kSampleEvery || (unsampled = 0, sample(kSampleEvery));
            };
            if (!init.labels()) {
                const std::uint32_t n = g_.edge_slot_count();
                for (std::uint32_t i = 0; i < n; ++i)
                    if (g_.edge_slot_occupied(i) && !take_slot(i)) return false;
            } else {
                for (const auto& label : *init.labels())
                    for (const graph::EdgeHandle h : g_.edges_by_label(label))
                        if (!take_slot(h.index)) return false;
            }
            return sample(unsampled);
        }
        const auto found = executor::scan_in_chunks(ctx_, call, [&](std::vector<Traverser>& chunk) {
            for (const Traverser& t : chunk) {
                const auto* e = t.value.as<value::tv::Edge>();
                if (!e || !g_.is_live(e->handle)) continue;
                cur_.push_back(end == End::In ? g_.edge_target_at(e->handle.index).index
                                              : g_.edge_source_at(e->handle.index).index);
            }
            chunk.clear();
        });
        return found.has_value();
    }

    // The vertices the run's start scan finds, as slots, in the scan's order; false when
    // the scan fails (the plain run then meets the failure).
    bool start_scan(const executor::StepCall& call, bool whole) {
        scanned_once_ = !call.step().init().ids();
        if (whole) cur_.reserve(g_.vertex_count());
        if (whole && ctx_.graph.store() == &g_) {
            // Every vertex of the store, in slot order as the scan visits them, found by the
            // dense label bytes (a vacant slot's byte says so) rather than the slots themselves;
            // the deadline sampled per vertex found, as the scan samples it. Each slot is
            // written and only an occupied one kept, with no call or branch per slot.
            const std::uint32_t n = g_.vertex_slot_count();
            for (std::uint32_t from = 0; from < n; from += kSampleEvery) {
                const std::uint32_t to = n - from > kSampleEvery ? from + std::uint32_t(kSampleEvery) : n;
                const std::size_t before = cur_.size();
                cur_.resize(before + (to - from));
                std::uint32_t* out = cur_.data() + before;
                static_assert(std::remove_cvref_t<decltype(slots_)>::tag_run() % kSampleEvery == 0);
                const std::uint8_t* tags = slots_.vertex_label_bytes_from(from);
                for (std::uint32_t i = from; i < to; ++i) {
                    *out = i;
                    out += tags[i - from] != graph::kByteVacant;
                }
                cur_.resize(std::size_t(out - cur_.data()));
                if (!sample(cur_.size() - before)) return false;
            }
            return true;
        }
        const auto found = executor::visit_scanned_vertex_blocks(ctx_, call, [&](std::span<const graph::VertexHandle> block) {
            const std::size_t before = cur_.size();
            cur_.resize(before + block.size());
            std::uint32_t* out = cur_.data() + before;
            for (const graph::VertexHandle h : block) *out++ = h.index;
        });
        return found.has_value();
    }

    std::uint64_t size() const { return cur_.size(); }

    // Keeps, of the slots a scan found (each one traverser), the `keep` after the leading `skip`.
    void window(std::uint64_t skip, std::uint64_t keep) {
        const std::size_t from = std::size_t(std::min<std::uint64_t>(skip, cur_.size()));
        cur_.erase(cur_.begin(), cur_.begin() + std::ptrdiff_t(from));
        if (keep < cur_.size()) cur_.resize(std::size_t(keep));
    }

    // The number of traversers the slots stand for; none past 2^64.
    std::optional<std::uint64_t> units() const {
        if (bulk_.empty()) return cur_.size();
        std::uint64_t n = 0;
        for (const std::uint64_t b : bulk_) {
            if (__builtin_add_overflow(n, b, &n)) return std::nullopt;
        }
        return n;
    }

    // Whether a lazy barrier merged: the plain run is bulked from there on.
    bool merged() const { return merged_; }
    // Every slot stands for one traverser, as the start handed them over.
    bool fresh() const { return bulk_.empty() && !merged_; }

    // For the counts per slot (physical/bulk_walk.hpp): the slots as they stand, each one
    // traverser of its bulk where a merge made them (else of bulk 1) and of the run's first sack.
    std::span<const std::uint32_t> slots() const { return cur_; }
    std::span<const std::uint64_t> bulks() const { return bulk_; }
    bool one_per_slot() const { return (fresh() || merged_) && sacks_initial_ && runs_.empty(); }
    const TraversalGraph& graph() const { return g_; }
    // The filter stage `stage` over `slots` in place, keeping those it keeps in order, with no
    // check on their number; false where it fails. The folder's own slots stay as they were.
    bool keep_slots(const Stage& stage, StepsAt at, std::vector<std::uint32_t>& slots) {
        std::vector<std::uint64_t> bulks;
        bulk_.swap(bulks);
        cur_.swap(slots);
        bool kept = false;
        switch (stage.kind) {
            case StageKind::Labels: kept = labels(at.filter(stage)); break;
            case StageKind::Number: kept = numbers(at.filter(stage)); break;
            case StageKind::Filter: kept = general(at.filter(stage)); break;
            case StageKind::Exists: kept = existence(at.filter(stage)); break;
            default: break;
        }
        cur_.swap(slots);
        bulk_.swap(bulks);
        return kept;
    }
    // count_groups() over `slots`, each of the bulk at its place in `bulks`.
    bool count_groups_of(const By& key_by, std::vector<std::uint32_t>& slots, std::vector<std::uint64_t>& bulks,
                         value::StreamMap& out, bool label_values = false) {
        cur_.swap(slots);
        bulk_.swap(bulks);
        const bool counted = count_groups(key_by, out, label_values);
        cur_.swap(slots);
        bulk_.swap(bulks);
        return counted;
    }

    // The traversers the slots stand for in `slot` and in other slots, and one of the others
    // (kNoIndex for none); none past 2^64.
    std::optional<std::tuple<std::uint64_t, std::uint64_t, std::uint32_t>> split_at(std::uint32_t slot) {
        std::uint64_t same = 0, other = 0;
        std::uint32_t another = graph::kNoIndex;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            const bool here = cur_[i] == slot;
            if (!here) another = cur_[i];
            if (__builtin_add_overflow(here ? same : other, bulk_at(i), &(here ? same : other))) return std::nullopt;
        }
        if (!sample(cur_.size())) return std::nullopt;
        return std::tuple(same, other, another);
    }

    // The most ends the walk `w` makes from the slots, by their arrays' lengths (or the kept
    // degrees, where given) with no entry read: none where a slot is vacant there.
    std::optional<std::uint64_t> ends_at_most(const VertexWalkStep& w, const graph::VertexDegrees* degrees) const {
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        std::uint64_t n = 0;
        for (const std::uint32_t slot : cur_) {
            if (degrees) {
                const auto d = degree_of(*degrees, slot, outs, ins);
                if (!d) return std::nullopt;
                n += *d;
                continue;
            }
            n += (outs ? g_.out_edges_at(slot).size() : 0) + (ins ? g_.in_edges_at(slot).size() : 0);
        }
        return n;
    }

    // Whether an end of the walk of `stages[0]` from any of the slots passes the filter stages
    // after it and `keep` (a test of the end's slot): the ends are tried in the walk's order, a
    // short batch at a time where filters follow, up to the first that passes; none when a
    // stage cannot answer. The slots are used up; the caller checks the walk's length. `test`
    // is the walk's label test, made once for every start.
    template <class Keep>
    std::optional<bool> any_end(std::span<const Stage> stages, StepsAt at, EdgeLabelTest& test, Keep&& keep) {
        const VertexWalkStep& w = at.walk(stages[0]);
        if (test.none()) return false;
        from_.swap(cur_);
        constexpr std::size_t kBatch = 16;
        for (const std::uint32_t slot : from_) {
            const AdjRange outs = w.walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
            const AdjRange ins = w.walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
            for (const AdjRange& range : {outs, ins}) {
                if (stages.size() == 1) {
                    for (const graph::AdjEntry& e : range) {
                        if ((test.all() || test.pass(e)) && keep(e.other)) {
                            if (!sample(range.size())) return std::nullopt;
                            return true;
                        }
                    }
                    if (!sample(range.size())) return std::nullopt;
                    continue;
                }
                for (std::size_t b = 0; b < range.size(); b += kBatch) {
                    if (!batch_through(range, b, std::min(range.size(), b + kBatch), test, stages, at)) {
                        return std::nullopt;
                    }
                    if (std::any_of(cur_.begin(), cur_.end(), keep)) return true;
                }
            }
        }
        return false;
    }

    // Whether any end of the walk of `stages[0]` from the one start vertex passes the
    // filter stages after it; none when a stage cannot answer. The entries go through
    // the filters a batch at a time, newest first, up to the first batch with a survivor,
    // as the plain run tries the walk's ends one by one and stops at the first that
    // passes. The whole walk's length is checked as the plain run checks it.
    std::optional<bool> exists(std::span<const Stage> stages, StepsAt at) {
        const VertexWalkStep& w = at.walk(stages[0]);
        const std::uint32_t start = cur_[0];
        EdgeLabelTest test(g_, w);
        if (test.none()) return false;
        const AdjRange outs = w.walk() != Walk::In ? g_.out_edges_at(start) : AdjRange();
        const AdjRange ins = w.walk() != Walk::Out ? g_.in_edges_at(start) : AdjRange();
        if (!checked(std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
        constexpr std::size_t kBatch = 16;
        for (const AdjRange& range : {outs, ins}) {
            for (std::size_t b = 0; b < range.size(); b += kBatch) {
                if (!batch_through(range, b, std::min(range.size(), b + kBatch), test, stages, at)) {
                    return std::nullopt;
                }
                if (!cur_.empty()) return true;
            }
        }
        return false;
    }

    // The ends of the entries from `b` to `end` of `range` that `test` passes, as the slots,
    // through the filter stages after the walk of `stages[0]`; false when a stage cannot answer.
    bool batch_through(AdjRange range, std::size_t b, std::size_t end, EdgeLabelTest& test,
                       std::span<const Stage> stages, StepsAt at) {
        // Each batch starts unbulked: a merge in the last one is not this one's.
        cur_.clear();
        bulk_.clear();
        merged_ = false;
        for (std::size_t i = b; i < end; ++i) {
            if (test.all() || test.pass(range[i])) cur_.push_back(range[i].other);
        }
        // The ends lie anywhere in the store and the batch is short: what the next
        // stage reads of each (a label stage the tags, others the slots) is asked for at once.
        if (stages.size() > 1) {
            const bool tags = stages[1].kind == StageKind::Labels;
            for (const std::uint32_t slot : cur_) {
                if (tags) {
                    slots_.prefetch_vertex_tag(slot);
                } else {
                    slots_.prefetch_vertex_slot(slot);
                }
            }
        }
        if (!sample(end - b)) return false;
        for (std::size_t s = 1; s < stages.size() && !cur_.empty(); ++s) {
            if (!run(stages[s], at)) return false;
        }
        return true;
    }

    // The number of slots holding the key.
    std::optional<std::uint64_t> count_values(const value::ResolvedKey& key, const ValueTests* is = nullptr) {
        if (is) return count_passing(key, *is);
        if (!bulk_.empty()) return count_weighted(key);
        std::uint64_t n = 0;
        const bool ok = each_value(
            key,
            [&](std::int32_t) {
                ++n;
                return true;
            },
            [&](const value::ElementProperty&) {
                ++n;
                return true;
            });
        if (!ok) return std::nullopt;
        return n;
    }

    // The traversers the slots stand for whose slot and stored value of the key (null for
    // none) `verdict` keeps, in slot order; none when a verdict is none. A small integer the
    // key's column holds goes to `small` with its slot instead, and a text it holds to `text`
    // with its slot and its code. `column` is the key's column
    // as column_of() gives it, taken once by a caller that counts for many starts.
    // `byte_verdicts`, where given, are the verdicts known so far on the values of a column of
    // bytes, by the byte (-1 for none yet): such an end is counted without `small`.
    template <class Small, class Text, class Verdict>
    std::optional<std::uint64_t> count_kept(const value::ResolvedKey& key, const graph::VertexColumn* column,
                                            Small&& small, Text&& text, Verdict&& verdict,
                                            const std::int8_t* byte_verdicts = nullptr) {
        std::uint64_t n = 0;
        const std::size_t size = cur_.size();
        const auto add = [&](std::optional<bool> kept, std::size_t i) {
            return kept && (!*kept || !__builtin_add_overflow(n, bulk_at(i), &n));
        };
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        const std::int8_t* bytes = column && column->values.empty() ? column->bytes.data() : nullptr;
        if (!byte_verdicts) bytes = nullptr;
        for (std::size_t i = 0; i < size; ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            const std::uint32_t slot = cur_[i];
            if (column) {
                if (i + kSlotAhead < size) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                if (bytes) {
                    if (const std::int8_t k = byte_verdicts[std::uint8_t(bytes[slot])]; k >= 0) {
                        if (!add(k != 0, i)) return std::nullopt;
                        continue;
                    }
                }
                if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    if (!add(small(slot, v), i)) return std::nullopt;
                    continue;
                }
                const std::uint8_t kind = column->kinds[slot];
                if (kind == graph::VertexColumn::kAbsent) {
                    if (!add(verdict(slot, nullptr), i)) return std::nullopt;
                    continue;
                }
                if (kind == graph::VertexColumn::kFloat) {
                    const auto stored = value::ElementProperty::floating(column->float_at(slot));
                    if (!add(verdict(slot, &stored), i)) return std::nullopt;
                    continue;
                }
                if (kind == graph::VertexColumn::kText) {
                    if (!add(text(slot, column->codes[slot]), i)) return std::nullopt;
                    continue;
                }
            } else if (i + kSlotAhead < size) {
                base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            }
            if (!add(verdict(slot, stored_at(i, key)), i)) return std::nullopt;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // The slots, copied into `out`: a run that goes on from each in turn.
    void copy_slots(std::vector<std::uint32_t>& out) const { out.assign(cur_.begin(), cur_.end()); }
    // A live vertex's slot, as start_one() takes a traverser's.
    void start_slot(std::uint32_t slot) { cur_.push_back(slot); }

    // How many of the slots that are (`equal`) or are not `slot` no earlier call with `seen` met,
    // each then marked there: a where(P.eq(label)) or where(P.neq(label)) of a start's ends,
    // then a dedup() of every start's. None where the deadline has passed.
    std::optional<std::uint64_t> mark_new(std::uint32_t slot, bool equal, std::vector<std::uint64_t>& seen) {
        std::uint64_t n = 0;
        for (const std::uint32_t end : cur_) {
            if ((end == slot) != equal) continue;
            std::uint64_t& word = seen[end >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (end & 63);
            n += (word & bit) == 0;
            word |= bit;
        }
        if (!sample(cur_.size())) return std::nullopt;
        return n;
    }

    // The traversers the slots stand for whose vertex `verdict` keeps, in slot order; none when a
    // verdict is none. A slot whose label byte has a verdict in `byte_verdicts` (by the byte, -1
    // for none yet), where given, is counted from there with no call.
    template <class Verdict>
    std::optional<std::uint64_t> count_kept_by_label(const std::int8_t* byte_verdicts, Verdict&& verdict) {
        std::uint64_t n = 0;
        const std::size_t size = cur_.size();
        for (std::size_t i = 0; i < size; ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            if (i + kSlotAhead < size) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
            const std::uint32_t slot = cur_[i];
            std::int8_t k = byte_verdicts ? byte_verdicts[slots_.vertex_label_byte(slot)] : -1;
            if (k < 0) {
                const std::optional<bool> kept = verdict(slot);
                if (!kept) return std::nullopt;
                k = *kept;
            }
            if (k && __builtin_add_overflow(n, bulk_at(i), &n)) return std::nullopt;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // The stored values of the key that `is` keeps. A failing test declines: the plain run
    // gives its error.
    std::optional<std::uint64_t> count_passing(const value::ResolvedKey& key, const ValueTests& is) {
        std::uint64_t n = 0;
        if (!bulk_.empty()) {
            // Each slot stands for its bulk, as in count_weighted().
            for (std::size_t i = 0; i < cur_.size(); ++i) {
                if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
                const value::ElementProperty* stored = stored_at(i, key);
                if (!stored) continue;
                auto kept = is.test_stored(ctx_, *stored);
                if (!kept || (*kept && __builtin_add_overflow(n, bulk_[i], &n))) return std::nullopt;
            }
            if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
            return n;
        }
        const auto column = column_of(key);
        if (column && column->values.empty() && !column->bytes.empty() && column->floats.empty() &&
            column->codes.empty()) {
            return count_passing_bytes(*column, key, is);
        }
        // A text the column holds is one of its few, handed on from the column's list of them:
        // its verdict is found once, by its place there (-1: none yet).
        const value::ElementProperty* texts = column ? column->texts.data() : nullptr;
        std::vector<std::int8_t> text_kept(column ? column->texts.size() : 0, -1);
        const auto test = [&](const value::ElementProperty& v) {
            if (const std::less<const value::ElementProperty*> before;
                !text_kept.empty() && !before(&v, texts) && before(&v, texts + text_kept.size())) {
                std::int8_t& k = text_kept[std::size_t(&v - texts)];
                if (k < 0) {
                    auto kept = is.test_stored(ctx_, v);
                    if (!kept) return false;
                    k = std::int8_t(*kept);
                }
                n += std::uint64_t(k);
                return true;
            }
            auto kept = is.test_stored(ctx_, v);
            if (!kept) return false;
            n += *kept;
            return true;
        };
        // The test reads the value alone, so equal numbers have equal verdicts: a small table
        // by the number's low bits keeps the last verdict of each.
        struct Seen {
            std::int32_t v = 0;
            std::int8_t kept = -1;
        };
        std::array<Seen, 256> seen{};
        const auto small = [&](std::int32_t v) {
            Seen& e = seen[std::uint32_t(v) & 255u];
            if (e.kept < 0 || e.v != v) {
                auto kept = is.test_stored(ctx_, value::ElementProperty::integer(v));
                if (!kept) return false;
                e = Seen{v, std::int8_t(*kept)};
            }
            n += std::uint64_t(e.kept);
            return true;
        };
        const bool ok = each_value_in(column.get(), key, small, test);
        if (!ok) return std::nullopt;
        return n;
    }

    // count_passing() over a column whose small integers all fit a byte and that holds no float
    // or text: the verdict of each byte is found once and then read from a table by the byte, so
    // a slot costs one load of its byte and one of the table, with no branch on its value. A slot
    // whose byte holds no small integer (absent, or another value) is read as slot_value() reads it.
    std::optional<std::uint64_t> count_passing_bytes(const graph::VertexColumn& column, const value::ResolvedKey& key,
                                                     const ValueTests& is) {
        // By the byte as unsigned: -1 for no verdict yet. The byte of no small integer never gets one.
        std::array<std::int8_t, 256> verdict;
        verdict.fill(-1);
        // What a slot without a verdict adds: 0 or 1, or -1 where the test fails. It touches no
        // count of the loop below, which keeps its own in a register.
        const auto learn = [&](std::uint32_t slot, std::int8_t b) -> int {
            if (b == graph::VertexColumn::kNotHeldByte) {
                if (column.kinds[slot] == graph::VertexColumn::kAbsent) return 0;
                const value::PropertyMap* props = map_of(slot);
                const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                if (!stored) return 0;
                auto kept = is.test_stored(ctx_, *stored);
                return kept ? int(*kept) : -1;
            }
            auto kept = is.test_stored(ctx_, value::ElementProperty::integer(b));
            if (!kept) return -1;
            verdict[std::uint8_t(b)] = std::int8_t(*kept);
            return int(*kept);
        };
        const std::int8_t* bytes = column.bytes.data();
        const std::uint32_t* slots = cur_.data();
        const std::size_t size = cur_.size();
        std::uint64_t n = 0;
        // The deadline is sampled where the other loops over the slots sample it.
        std::size_t i = 0;
        std::size_t next_sample = kSampleEvery - 1;
        while (true) {
            const std::size_t stop = std::min(size, next_sample);
            std::uint64_t m = 0;
            for (; i < stop; ++i) {
                const std::int8_t b = bytes[slots[i]];
                const std::int8_t k = verdict[std::uint8_t(b)];
                if (k >= 0) [[likely]] {
                    m += std::uint64_t(k);
                    continue;
                }
                const int learnt = learn(slots[i], b);
                if (learnt < 0) return std::nullopt;
                m += std::uint64_t(learnt);
            }
            n += m;
            if (i == size) break;
            if (!sample(kSampleEvery)) return std::nullopt;
            next_sample += kSampleEvery;
        }
        if (!sample(size % kSampleEvery)) return std::nullopt;
        return n;
    }

    // What a values tail folds of each slot: the stored values of its keys, in the step's
    // order, and a math() of each where one lies before the barrier.
    struct ValueSource {
        std::vector<value::ResolvedKey> keys;
        const step_math::StepMath* math = nullptr;
        ValueTests tests;  // none with a math()
        std::vector<double> stack;  // the math()'s scratch, made once per run

        ValueSource(std::vector<value::ResolvedKey> k, const step_math::StepMath* m, ValueTests t)
            : keys(std::move(k)), math(m), tests(std::move(t)) {
            if (math) stack.assign(std::max<std::size_t>(math->parsed()->max_depth(), 1), 0.0);
            // A key no map holds gives no value on any slot: left out, it costs no read of
            // each slot's map (such a key has no column).
            std::erase_if(keys, [](const value::ResolvedKey& key) {
                return key.id() == value::kNoKeyId && value::key_table::never_held(key.text());
            });
        }
        // What the math() makes of a number, none where it fails (the plain run gives the error).
        std::optional<double> of(double x) { return math->of_number(x, stack); }
        std::optional<double> of(const value::ElementProperty& stored) {
            // Anything but a number is the math()'s error.
            if (!stored.is_number()) return std::nullopt;
            const value::Number& num = stored.number();
            return of(num.is_int() ? double(num.as_int()) : num.as_float());
        }
        // The expression is a function of the number alone: a column's small integers repeat,
        // and the last result of each is kept by its low bits.
        std::optional<double> of_small(std::int32_t v) {
            Known& k = known[std::uint32_t(v) & 255u];
            if (k.set && k.v == v) return k.r;
            const auto r = of(double(v));
            if (r) k = Known{v, *r, true};
            return r;
        }

     private:
        struct Known {
            std::int32_t v = 0;
            double r = 0.0;
            bool set = false;
        };
        std::array<Known, 256> known{};
    };

    // Whether a fold() of the stored values of `keys` copies each out as often as its bulk
    // within the run's limits, as that step checks before it copies (nothing where every bulk
    // is 1), and whether a sum of the list then gives what a sum() of the bulked values does:
    // integers alone, as a float times its bulk rounds otherwise than the float added as often.
    bool copies_out(std::span<const value::ResolvedKey> keys) {
        if (std::all_of(bulk_.begin(), bulk_.end(), [](std::uint64_t b) { return b == 1; })) return true;
        // An integer's value, stored or referred to, is estimated at no bytes beyond its
        // traverser's (a key held inline too).
        constexpr std::uint64_t kEach = 80;
        for (const value::ResolvedKey& key : keys) {
            if (key.text().size() > value::SmallString::kInlineCapacity) return false;
        }
        std::uint64_t total = 0;
        std::uint64_t bytes = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            for (std::size_t k = 0; k < keys.size(); ++k) {
                const value::ElementProperty* stored = stored_at(i, keys[k]);
                if (!stored) continue;
                if (!stored->is_number() || !stored->number().is_int()) return false;
                if (__builtin_add_overflow(total, bulk_[i], &total)) return false;
                bytes = base::sat_add(bytes, base::sat_mul(kEach, bulk_[i]));
            }
        }
        // fold() refuses a total past 2^63 - 1 before it expands.
        if (total > 9223372036854775807ull) return false;
        return bulk::expands_within(step_fold::run_limits(ctx_), total, bytes) && sample(total);
    }

    // Folds the stored values in place; the number folded, none when one cannot be taken in
    // place. A sum takes a run of small integers from a column as their total until it meets
    // another value: fewer than 2^32 values of magnitude below 2^31 never overflow, so the
    // total is what adding them one by one gives; from then on each value goes in alone, in
    // order.
    std::optional<std::uint64_t> fold_values(ValueSource& source, BarrierFold& fold, bool sums) {
        if (!bulk_.empty()) return fold_weighted(source, fold);
        ValueRun run;
        run.sums = sums;
        if (!fold_source_on(source, fold, run) || !run.flush(ctx_, fold)) return std::nullopt;
        return run.n;
    }

    // The values a coalesce() that coalesced_values() takes gives each start in turn, folded
    // into `fold` in the order the step's per-traverser runs hand them on, each with its start's
    // bulk: the ends' values of the key, or the constant where none of the ends holds the key.
    // The number folded; none where one cannot be taken in place or the run's checks fail.
    std::optional<std::uint64_t> fold_coalesced(const CoalescedValues& step, BarrierFold& fold) {
        std::uint64_t bulk = 1, given = 0;
        const auto push = [&](const value::ElementProperty& v) {
            ++given;
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            return pushed && pushed->has_value();
        };
        const auto small = [&](std::int32_t v) { return push(value::ElementProperty::integer(v)); };
        return each_start_values(
            *step.walk, step.stages, step.key, small, push,
            [&](std::size_t i) {
                bulk = bulk_at(i);
                given = 0;
            },
            [&](std::size_t ends) -> std::optional<std::uint64_t> {
                // The values() step runs on each end, the constant() where none gave a value.
                unsampled_ += ends;
                if (given == 0) {
                    if (!push(*step.otherwise)) return std::nullopt;
                    ++unsampled_;
                }
                return given;
            });
    }

    // What the local reduction after a local() that local_values() takes gives each start in
    // turn, folded into `fold` with the start's bulk (a start whose ends give nothing to reduce
    // is dropped, as that step drops it); the number folded. None where a value is one the
    // reduction refuses or that cannot be read in place, or the run's checks fail.
    std::optional<std::uint64_t> fold_local_values(const LocalValues& step, BarrierFold& fold) {
        const auto& reader = ctx_.reader();
        std::optional<map_steps::LocalReducer> acc;
        std::size_t start = 0;
        const auto push = [&](const value::ElementProperty& v) {
            return acc->push_property(reader, v, numeric::ValueSource::free()).has_value();
        };
        // A min() or max() compares the integer as any number; a sum() or mean() adds it.
        const auto small = [&](std::int32_t v) {
            return acc->is_extremum() ? push(value::ElementProperty::integer(v))
                                      : acc->push_number(numeric::StreamNumber::integer(v)).has_value();
        };
        return each_start_values(
            *step.walk, step.stages, step.key, small, push,
            [&](std::size_t i) {
                start = i;
                acc.emplace(step.reduction);
            },
            [&](std::size_t ends) -> std::optional<std::uint64_t> {
                // The values() step runs on each end, the fold() and the reduction once.
                unsampled_ += ends + 2;
                const std::optional<value::ElementProperty> r = acc->finish();
                if (!r) return 0;
                const auto pushed = fold.push_stored(ctx_, *r, bulk_at(start));
                if (!pushed || !pushed->has_value()) return std::nullopt;
                return 1;
            });
    }

    // Each start's ends under a child's stages (the child `walk` gives them, its values() of
    // `key_text` left out), their values handed to `small` and `push` in the order the child's
    // run gives them: `begin(i)` before start i, `end(ends)` after it, which answers how many
    // results the start made, none to give up. The results made; none where a reader gives up
    // or the run's checks fail.
    template <class Small, class Push, class Begin, class End>
    std::optional<std::uint64_t> each_start_values(const AnonymousTraversal& walk_level, std::span<const Stage> stages,
                                                   std::string_view key_text, Small small, Push push, Begin begin,
                                                   End end) {
        std::vector<ChildStage> walk = ready_child(walk_level, stages);
        const value::ResolvedKey key(key_text);
        const auto column = key.id() == value::kNoKeyId ? nullptr : column_of(key);
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        const VertexWalkStep& w = *walk[0].walk;
        const bool outs = w.walk() != Walk::In, ins = w.walk() != Walk::Out;
        const std::uint64_t lead = walk[0].keep;
        std::vector<std::uint32_t> ends;
        std::uint64_t n = 0, checked_at = 0;
        const std::size_t starts = cur_.size();
        unsampled_ = 0;
        for (std::size_t i = 0; i < starts; ++i) {
            fetch_child_start(cur_, i, outs, ins, lead);
            ends.clear();
            if (!child_ends(walk, cur_[i], ends)) return std::nullopt;
            begin(i);
            for (std::size_t k = 0; k < ends.size(); ++k) {
                if (column && k + kSlotAhead < ends.size()) prefetch_held(*column, ends[k + kSlotAhead], mixed);
                const bool ok = mixed ? slot_value<true>(column.get(), ends[k], key, small, push)
                                      : slot_value<false>(column.get(), ends[k], key, small, push);
                if (!ok) return std::nullopt;
            }
            const std::optional<std::uint64_t> made = end(ends.size());
            if (!made) return std::nullopt;
            n += *made;
            if (n - checked_at >= kSampleEvery) {
                if (!checked(n)) return std::nullopt;
                checked_at = n;
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return std::nullopt;
        }
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return n;
    }

    // The values a step that child_values() takes gives each start in turn, folded into `fold`
    // in the order the step's per-traverser runs hand them on, each with its start's bulk. The
    // number folded; none where one cannot be taken in place, the condition's probe does not
    // answer, or the run's checks fail.
    // A sum takes the leading run of small integers, each of bulk 1, as their total, as
    // fold_values_on() takes it: what adding them one by one gives.
    std::optional<std::uint64_t> fold_child_values(const ChildValues& step, BarrierFold& fold, bool sums) {
        ValueRun run;
        run.sums = sums;
        const auto n = child_values_into(step, [&](const value::ElementProperty& v, std::uint64_t bulk) {
            if (run.sums) {
                if (bulk == 1 && v.is_number() && v.number().is_int() && run.run < (std::uint64_t{1} << 32) - 1) {
                    if (const std::int64_t x = v.number().as_int(); x > INT32_MIN && x <= INT32_MAX) {
                        run.total += x;
                        ++run.run;
                        return true;
                    }
                }
                if (!run.flush(ctx_, fold)) return false;
                run.sums = false;
            }
            const auto pushed = fold.push_stored(ctx_, v, bulk);
            return pushed && pushed->has_value();
        });
        if (!n || !run.flush(ctx_, fold)) return std::nullopt;
        return n;
    }

    // How many distinct values that step gives the starts, as a dedup() and count() after it
    // count them: numbers under number equality (all NaNs one value, -0.0 the same as 0.0, an
    // integer never a float) and plain texts by their bytes, a text never a number; none where
    // another value comes (a compressed text equals a plain one of its bytes), or as above.
    std::optional<std::uint64_t> count_distinct_child_values(const ChildValues& step) {
        absl::flat_hash_set<std::uint64_t> integers, floats;
        absl::flat_hash_set<std::string> texts;
        const auto made = child_values_into(step, [&](const value::ElementProperty& v, std::uint64_t) {
            if (v.is_string()) {
                // Looked up by the stored bytes: a text is copied only the first time it is met.
                if (const absl::string_view text = text_bytes(v); !texts.contains(text)) texts.emplace(text);
                return true;
            }
            if (!v.is_number()) return false;
            const value::Number x = v.number();
            if (x.is_int()) {
                integers.insert(std::uint64_t(x.as_int()));
                return true;
            }
            floats.insert(distinct_float_bits(x.as_float()));
            return true;
        });
        // The step's whole output is checked as the plain run makes it.
        if (!made || !checked(*made)) return std::nullopt;
        return integers.size() + floats.size() + texts.size();
    }

    // The values that step gives each start in turn, handed to `take` (value, bulk: false to
    // give up) in the order the step's per-traverser runs hand them on; the number handed.
    template <class Take>
    std::optional<std::uint64_t> child_values_into(const ChildValues& step, Take take) {
        struct Read {
            value::ResolvedKey key;
            std::shared_ptr<const graph::VertexColumn> column;
            bool mixed = false;
            const value::ElementProperty* constant = nullptr;  // a constant() child's value
            // A key no map holds, which gives no value on any slot: no slot's map is read for it.
            bool never_held = false;
        };
        std::vector<Read> reads;
        reads.reserve(step.keys.size());
        for (std::size_t k = 0; k < step.keys.size(); ++k) {
            Read& r = reads.emplace_back(Read{value::ResolvedKey(step.keys[k]), nullptr, false, step.constants[k]});
            if (r.constant) continue;
            r.never_held = r.key.id() == value::kNoKeyId && value::key_table::never_held(r.key.text());
            if (r.key.id() != value::kNoKeyId) r.column = column_of(r.key);
            r.mixed = r.column && (!r.column->floats.empty() || !r.column->codes.empty());
        }
        std::optional<VertexLabelTest> labels;
        std::optional<ExistsProbe> probe;
        std::optional<physical::OptionPicks> picks;
        if (step.form == ChildValues::Form::Options) {
            picks.emplace(ctx_, g_, *step.choice, physical::option_selector_key(*step.choice));
        } else if (step.choice) {
            if (labelled_choice(*step.choice)) {
                labels.emplace(g_, step.choice->condition()->steps[0].filter());
            } else {
                if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return std::nullopt;
                probe.emplace(ctx_, g_, *step.choice->condition(), cur_.size());
            }
        }
        std::uint64_t n = 0, checked_at = 0;
        std::uint64_t bulk = 1, given = 0;
        const auto push = [&](const value::ElementProperty& v) {
            ++given;
            return take(v, bulk);
        };
        const auto small = [&](std::int32_t v) { return push(value::ElementProperty::integer(v)); };
        const auto read = [&](const Read& r, std::uint32_t slot) {
            if (r.constant) return push(*r.constant);
            if (r.never_held) return true;
            return r.mixed ? slot_value<true>(r.column.get(), slot, r.key, small, push)
                           : slot_value<false>(r.column.get(), slot, r.key, small, push);
        };
        // A key with no column, and the probe's arrays, are read from the slot.
        const bool slots =
            std::any_of(reads.begin(), reads.end(),
                        [](const Read& r) { return !r.column && !r.constant && !r.never_held; }) ||
            (probe && probe->reads_arrays()) || (picks && !picks->column());
        const std::size_t starts = cur_.size();
        unsampled_ = 0;
        for (std::size_t i = 0; i < starts; ++i) {
            if (i + kSlotAhead < starts) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                for (const Read& r : reads) {
                    if (r.column) prefetch_held(*r.column, ahead, r.mixed);
                }
                if (labels) slots_.prefetch_vertex_tag(ahead);
                if (probe && !probe->reads_arrays()) probe->fetch(ahead);
                if (picks && picks->column()) prefetch_held(*picks->column(), ahead, true);
            }
            if (slots && i + 2 * kSlotAhead < starts) slots_.prefetch_vertex_slot(cur_[i + 2 * kSlotAhead]);
            const std::uint32_t slot = cur_[i];
            bulk = bulk_at(i);
            given = 0;
            switch (step.form) {
                case ChildValues::Form::Union:
                    for (const Read& r : reads) {
                        if (!read(r, slot)) return std::nullopt;
                    }
                    unsampled_ += reads.size();
                    break;
                case ChildValues::Form::Coalesce:
                    for (const Read& r : reads) {
                        ++unsampled_;
                        if (!read(r, slot)) return std::nullopt;
                        if (given != 0) break;
                    }
                    break;
                case ChildValues::Form::Choose: {
                    bool yes = false;
                    if (labels) {
                        yes = labels->pass(slot);
                    } else {
                        const std::optional<bool> found = probe->at(slot);
                        if (!found) return std::nullopt;
                        yes = *found;
                    }
                    if (!read(reads[yes ? 0 : 1], slot)) return std::nullopt;
                    unsampled_ += 2;
                    break;
                }
                case ChildValues::Form::Options: {
                    // A vertex no option takes goes on itself, which no fold here takes.
                    const std::int32_t k = picks->at(slot);
                    if (k < 0 || !read(reads[std::size_t(k)], slot)) return std::nullopt;
                    unsampled_ += 2;
                    break;
                }
            }
            n += given;
            if (n - checked_at >= kSampleEvery) {
                if (!checked(n)) return std::nullopt;
                checked_at = n;
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return std::nullopt;
        }
        if (probe && !probe->flush()) return std::nullopt;
        if (!sample(std::exchange(unsampled_, 0))) return std::nullopt;
        return n;
    }

    // A fold of stored values over several lists of slots in turn: the values folded, and
    // the leading run of small integers not yet handed to the barrier.
    // A sum whose first value is a float (all of a math()'s results are) adds every float and
    // small integer after it as a float, one by one in order: their total, made here, is what
    // the sum would make of them, and goes in as one float.
    struct ValueRun {
        std::uint64_t n = 0;
        std::int64_t total = 0;
        std::uint64_t run = 0;
        bool sums = false;  // a run of small integers may go on (none of floats has begun)
        bool integers = false;  // the sum takes small integers alone (StretchPlan::integer_sum)
        double float_total = 0.0;
        std::uint64_t floats = 0;  // the floats' run, once begun

        // Adds `x` to the run of floats, begun by the first value of all.
        void add_float(double x) {
            float_total = floats++ != 0 ? float_total + x : x;
            sums = false;
        }

        static bool push(TraverserContext& ctx, BarrierFold& fold, const value::ElementProperty& stored) {
            const auto pushed = fold.push_stored(ctx, stored, 1);
            return pushed && pushed->has_value();
        }
        bool flush(TraverserContext& ctx, BarrierFold& fold) {
            if (floats != 0) {
                floats = 0;
                if (!push(ctx, fold, value::ElementProperty::floating(float_total))) return false;
            }
            if (run == 0) return true;
            run = 0;
            return push(ctx, fold, value::ElementProperty::integer(total));
        }
    };

    // The values on the slots folded into `run` after those folded before; false when one
    // cannot be taken in place. The run's total is handed on by its flush().
    bool fold_source_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        return source.tests.empty() ? fold_values_on(source, fold, run) : fold_tested_on(source, fold, run);
    }

    // Keeps every value: the values of a source with no is() tests.
    struct KeepsAll {
        std::optional<bool> operator()(std::int32_t) const { return true; }
        std::optional<bool> operator()(const value::ElementProperty&) const { return true; }
    };

    // fold_values_on() for a source whose values is() tests keep or drop first, each value
    // tested where it lies (a small integer's verdict is kept by its low bits, the tests
    // reading the value alone); a failing test declines, and the plain run gives its error.
    bool fold_tested_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        struct Seen {
            std::int32_t v = 0;
            std::int8_t kept = -1;
        };
        std::array<Seen, 256> seen{};
        struct Keeps {
            TraverserContext& ctx;
            const ValueTests& tests;
            std::array<Seen, 256>& seen;
            std::optional<bool> operator()(std::int32_t v) const {
                Seen& e = seen[std::uint32_t(v) & 255u];
                if (e.kept < 0 || e.v != v) {
                    const auto kept = tests.test_stored(ctx, value::ElementProperty::integer(v));
                    if (!kept) return std::nullopt;
                    e = Seen{v, std::int8_t(*kept)};
                }
                return e.kept != 0;
            }
            std::optional<bool> operator()(const value::ElementProperty& stored) const {
                const auto kept = tests.test_stored(ctx, stored);
                return kept ? std::optional<bool>(*kept) : std::nullopt;
            }
        };
        const Keeps keeps{ctx_, source.tests, seen};
        if (source.math) return false;
        if (run.integers) return fold_integers_on(source, run, keeps);
        return fold_kept_on(source, fold, run, keeps);
    }

    // `take` handed only the values `keeps` keeps, each counted among the values made first (the
    // limits read them all); false where a test fails.
    template <class Keeps, class Take>
    static auto only_kept(ValueRun& run, const Keeps& keeps, Take take) {
        return [&run, &keeps, take](const auto& v) mutable {
            ++run.n;
            const std::optional<bool> kept = keeps(v);
            return kept && (!*kept || take(v));
        };
    }

    // A run of small integers alone (StretchPlan::integer_sum) of the values `keeps` keeps.
    // Every small integer goes into the run's total, which no order of adding overflows;
    // anything else, or more than 2^32 of them, is left to the plain run.
    template <class Keeps>
    [[gnu::always_inline]] bool fold_integers_on(ValueSource& source, ValueRun& run, const Keeps& keeps) {
        if (source.math || !run.sums || !bulk_.empty()) return false;
        if (run.run + cur_.size() * source.keys.size() >= (std::uint64_t{1} << 32)) return false;
        return each_values(source.keys, only_kept(run, keeps, [&](std::int32_t v) {
                               run.total += v;
                               ++run.run;
                               return true;
                           }),
                           [](const value::ElementProperty&) { return false; });
    }

    [[gnu::noinline, gnu::aligned(64)]] bool fold_values_on(ValueSource& source, BarrierFold& fold, ValueRun& run) {
        if (run.integers) return fold_integers_on(source, run, KeepsAll{});
        if (source.math) {
            // Every value becomes a float: a sum's floats are added here (nothing went in
            // before them), any other fold's go in alone, in order.
            const auto push = [&](std::optional<double> made) {
                if (!made) return false;
                ++run.n;
                if (!run.sums && run.floats == 0) return ValueRun::push(ctx_, fold, value::ElementProperty::floating(*made));
                run.add_float(*made);
                return true;
            };
            return each_values(
                source.keys, [&](std::int32_t v) { return push(source.of_small(v)); },
                [&](const value::ElementProperty& stored) { return push(source.of(stored)); });
        }
        // A sum's floats from a column of floats alone, once the floats' run has begun or where
        // the first float begins it, are added here as the visit below adds them, in order.
        if (source.keys.size() == 1 && (run.floats != 0 || (run.sums && run.n == 0))) {
            if (const auto column = column_of(source.keys[0]); column && column->floats_only) {
                // The total is kept in a register, not in the run: each addition waits for the one
                // before it, and a round trip through memory doubled that wait.
                double total = run.float_total;
                std::uint64_t floats = run.floats;
                const bool ok = float_values(*column, [&](double x) {
                    total = floats++ != 0 ? total + x : x;
                    return true;
                });
                run.n += floats - run.floats;
                if (floats != run.floats) run.sums = false;
                run.float_total = total;
                run.floats = floats;
                return ok;
            }
        }
        // Floats of a column of floats alone going one by one into a fold that takes them by a
        // plain addition or comparison (a mean, a min or max) go in a block at a time, in order.
        if (source.keys.size() == 1 && !run.sums && run.floats == 0 && run.run == 0 && fold.takes_floats()) {
            if (const auto column = column_of(source.keys[0]); column && column->floats_only) {
                std::array<double, kFloatBlock> block;
                std::size_t held = 0;
                const bool ok = float_values(*column, [&](double x) {
                    ++run.n;
                    block[held++] = x;
                    if (held < block.size()) return true;
                    held = 0;
                    return fold.push_floats(block);
                });
                return ok && fold.push_floats(std::span<const double>(block.data(), held));
            }
        }
        // Small integers going one by one into a fold that takes them by comparison (a min or
        // max of numbers alone) go in a block at a time, in order: any other value hands on the
        // block before it goes in by itself.
        if (!run.sums && run.floats == 0 && run.run == 0 && fold.takes_integers()) {
            std::array<std::int32_t, kFloatBlock> block;
            std::size_t held = 0;
            const auto hand_on = [&] {
                return held == 0 || fold.push_integers(std::span<const std::int32_t>(block.data(), std::exchange(held, 0)));
            };
            return each_values(
                       source.keys,
                       [&](std::int32_t v) {
                           ++run.n;
                           block[held++] = v;
                           return held < block.size() || hand_on();
                       },
                       [&](const value::ElementProperty& stored) {
                           ++run.n;
                           return hand_on() && ValueRun::push(ctx_, fold, stored);
                       }) &&
                   hand_on();
        }
        return fold_kept_on(source, fold, run, KeepsAll{});
    }

    // The values `keeps` keeps folded one by one in order, as fold_values_on() folds what its
    // faster ways do not take.
    template <class Keeps>
    [[gnu::always_inline]] bool fold_kept_on(ValueSource& source, BarrierFold& fold, ValueRun& run, const Keeps& keeps) {
        if (run.sums && run.run + cur_.size() * source.keys.size() >= (std::uint64_t{1} << 32)) {
            if (!run.flush(ctx_, fold)) return false;
            run.sums = false;
        }
        return each_values(
            source.keys,
            only_kept(run, keeps, [&](std::int32_t v) {
                if (run.sums) {
                    run.total += v;
                    ++run.run;
                    return true;
                }
                if (run.floats != 0) {
                    run.add_float(double(v));
                    return true;
                }
                return ValueRun::push(ctx_, fold, value::ElementProperty::integer(v));
            }),
            only_kept(run, keeps, [&](const value::ElementProperty& stored) {
                // A float first of all values, or after such a first float.
                if ((run.floats != 0 || (run.sums && run.n == 1)) && stored.is_number() && !stored.number().is_int()) {
                    run.add_float(stored.number().as_float());
                    return true;
                }
                if (!run.flush(ctx_, fold)) return false;
                run.sums = false;
                return ValueRun::push(ctx_, fold, stored);
            }));
    }

    // Each slot's count of the ends the walk `w` makes from it, as a by() child of that walk
    // then count() gives it, folded into `run` after those folded before, in slot order and
    // with the slot's bulk; false at the deadline or where the fold refuses a count. The
    // steps the counts stand for (a project(), select() and child walk; a local() or map()
    // and its walk) sample the deadline `steps_per_slot` times a slot. Where the counts are
    // `listed` (a fold() lists the ends), each is held to the limits the list meets.
    bool fold_counts_on(const VertexWalkStep& w, BarrierFold& fold, ValueRun& run, std::uint32_t steps_per_slot,
                        bool listed) {
        const std::size_t n = cur_.size();
        if (!sample(steps_per_slot * std::uint64_t(n))) return false;
        EdgeLabelTest test(g_, w);
        if (run.sums && run.run + n >= (std::uint64_t{1} << 32)) {
            if (!run.flush(ctx_, fold)) return false;
            run.sums = false;
        }
        // A min() or max() takes the counts of bulk 1 a batch at a time, each as its push_stored() would.
        const bool batched = !run.sums && bulk_.empty() && fold.takes_integers();
        std::array<std::int32_t, 256> batch;
        std::size_t held = 0;
        const auto flush = [&] {
            const std::size_t k = std::exchange(held, 0);
            return k == 0 || fold.push_integers({batch.data(), k});
        };
        const bool ok = each_count(w, test, [&](std::size_t i, std::uint64_t ends) {
            if (listed && !listable(ends)) return false;
            ++run.n;
            // Below 2^31 each, 2^32 counts add up within the integers.
            if (run.sums && bulk_.empty() && ends <= std::uint64_t(INT32_MAX)) {
                run.total += std::int64_t(ends);
                ++run.run;
                return true;
            }
            if (batched && ends <= std::uint64_t(INT32_MAX)) {
                batch[held++] = std::int32_t(ends);
                return held < batch.size() || flush();
            }
            if (!flush() || !run.flush(ctx_, fold)) return false;
            run.sums = false;
            const auto pushed = fold.push_stored(ctx_, value::ElementProperty::integer(std::int64_t(ends)), bulk_at(i));
            return pushed && pushed->has_value();
        });
        return ok && flush();
    }

    // The traversers the slots stand for whose count of the ends the walk `w` makes from them
    // `is` keeps (every one without `is`): what a local() or map() of that walk then count(),
    // the is() and a count() give. None at the deadline, past the limits, where the test fails
    // (the plain run gives its error) or past 2^64. The local() or map(), its walk and the
    // is() sample the deadline once a slot each. Where the counts are `listed`, as above.
    std::optional<std::uint64_t> count_counts(const VertexWalkStep& w, const ValueTests* is,
                                              bool listed) {
        const std::size_t n = cur_.size();
        if (!checked(n)) return std::nullopt;
        if (!is && !listed) return sample(2 * std::uint64_t(n)) ? units() : std::nullopt;
        EdgeLabelTest test(g_, w);
        // The test reads the value alone and counts are small: the verdict of each count below
        // the table's size is found once (-1: none yet).
        std::array<std::int8_t, 256> verdicts;
        verdicts.fill(-1);
        const auto keeps = [&](std::uint64_t ends) -> std::optional<bool> {
            if (ends < verdicts.size() && verdicts[ends] >= 0) return verdicts[ends] != 0;
            auto kept = is->test_stored(ctx_, value::ElementProperty::integer(std::int64_t(ends)));
            if (!kept) return std::nullopt;
            if (ends < verdicts.size()) verdicts[ends] = std::int8_t(*kept);
            return *kept;
        };
        std::uint64_t total = 0;
        const bool ok = each_count(w, test, [&](std::size_t i, std::uint64_t ends) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(3 * kSampleEvery)) return false;
            if (listed && !listable(ends)) return false;
            const auto kept = is ? keeps(ends) : std::optional<bool>(true);
            return kept && !(*kept && __builtin_add_overflow(total, bulk_at(i), &total));
        });
        if (!ok || !sample(3 * std::uint64_t(n % kSampleEvery))) return std::nullopt;
        return total;
    }

    // Whether a fold() may list `ends` outputs of one traverser's child: the traverser limit
    // and, from 4096 on, the memory budget hold its batch as the plain run's do.
    bool listable(std::uint64_t ends) const {
        return ends <= ctx_.options.max_traversers && ((ends >> 12) == 0 || executor::memory_check(ctx_, ends));
    }

    // Hands `visit` the place of each slot and the number of ends the walk `w` (whose label
    // test is `test`) makes from it, in order: the entries of its arrays the walk crosses, read
    // from the kept degrees where it crosses every entry. False at the first false `visit`
    // gives, or at a slot the degrees mark vacant, which no walk reaches (a fault, not a count).
    template <class Visit>
    bool each_count(const VertexWalkStep& w, EdgeLabelTest& test, Visit visit) {
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        const std::size_t n = cur_.size();
        // A walk along every entry counts an array's whole length: the kept degrees hold it in
        // 4 bytes a slot, where the slot itself lies a line apart from every other.
        const graph::VertexDegrees* degrees = test.all() ? kept_degrees() : nullptr;
        // A labelled walk reads its labels' kept degrees where they all have a column there:
        // one row a slot instead of the slot and its entries.
        const bool rows = !test.all() && !test.none() && takes_label_counts(test);
        // The arrays' lengths sit in the slots: the first ones are asked for all at once, and a
        // label test's entries once their slot has come in.
        if (!degrees && !rows) {
            for (std::size_t i = 0; i < std::min(n, kSlotAhead); ++i) slots_.prefetch_vertex_slot(cur_[i]);
        }
        const bool entries = !test.all() && !test.none() && !rows;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint64_t ends = 0;
            if (degrees) {
                const auto degree = degree_of(*degrees, slot, outs, ins);
                if (!degree) return false;
                ends = *degree;
            } else {
                if (!rows && i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                if (entries && i + kArrayAhead < n) w.prefetch_entries_at(g_, cur_[i + kArrayAhead]);
                ends = test.passing_at(slot, outs, ins);
            }
            if (!visit(i, ends)) return false;
        }
        return true;
    }

    // group_count() (or a counting group()) of the slots by `key_by`, a label or a property
    // key: the counts by key in the order the keys are first met, as the plain count makes
    // them. A text the key's column holds is found by its code, the map searched once per
    // code. False where the plain count would fail or read a key another way.
    // Keyed by label, a vertex with none has no key and is not counted; where the labels are
    // those label() gives (`label_values`), such a vertex's is null, a key no count here makes,
    // and the run declines.
    bool count_groups(const By& key_by, value::StreamMap& out, bool label_values = false) {
        constexpr std::size_t kNone = SIZE_MAX;
        FirstMetCounts tally;
        auto& counts = tally.counts;
        const auto add = [&](std::size_t at, std::uint64_t b) { return tally.add(at, b); };
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        if (const VertexWalkStep* w = counted_walk_of(&key_by)) {
            // Keyed by a child of one walk then count(): each slot's count of the walk's ends,
            // as a by() child of that walk then count() gives it; the child's walk and count()
            // sample the deadline once a slot each. A small count's place is found once.
            if (!sample(2 * std::uint64_t(n))) return false;
            EdgeLabelTest test(g_, *w);
            step_group::StoredKeys keys(key_by);
            std::vector<std::size_t> place;
            const bool ok = each_count(*w, test, [&](std::size_t i, std::uint64_t ends) {
                if (ends > std::uint64_t(INT64_MAX)) return false;
                const auto key = [&] {
                    return keys.find_or_add(counts, value::ElementProperty::integer(std::int64_t(ends)), std::uint64_t{0});
                };
                if (ends >= 4096) return add(key(), bulk_at(i));
                if (ends >= place.size()) place.resize(std::size_t(ends) + 1, kNone);
                if (place[ends] == kNone) place[ends] = key();
                return add(place[ends], bulk_at(i));
            });
            if (!ok) return false;
            tally.write(out);
            return true;
        }
        if (key_by.as<By::Label>()) {
            // A graph has few labels: each first label number's place, once found by its text.
            std::vector<std::size_t> place;
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                const graph::VertexData& data = slots_.vertex(cur_[i]);
                if (data.labels.empty()) {
                    if (label_values) return false;
                    continue;
                }
                const std::uint32_t number = data.labels[0];
                if (number >= place.size()) place.resize(std::size_t{number} + 1, kNone);
                if (place[number] == kNone) place[number] = tally.label_place(g_.label_text(number));
                if (!add(place[number], bulk_at(i))) return false;
            }
        } else {
            const value::ResolvedKey key(key_by.as<By::Property>()->key);
            step_group::StoredKeys keys(key_by);
            const auto column = column_of(key);
            std::vector<std::size_t> code_place(column ? column->texts.size() : 0, kNone);
            const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
            // Without bulks a text is counted by its code alone, its key's place found the
            // first time the code is met (where the plain count first meets the key), and the
            // codes' counts added to their places once at the end.
            std::vector<std::uint64_t> code_count(bulk_.empty() ? code_place.size() : 0, 0);
            std::size_t i = 0;
            if (!code_count.empty()) {
                // The leading slots that hold a text or nothing, read from their kinds and codes
                // alone; the texts' keys then found in the order their codes were first met,
                // which no other key comes between.
                std::vector<std::uint16_t> met;
                for (; i < n; ++i) {
                    const std::uint32_t slot = cur_[i];
                    const std::uint8_t kind = column->kinds[slot];
                    if (kind == graph::VertexColumn::kText) {
                        const std::uint16_t code = column->codes[slot];
                        if (code_count[code]++ == 0) met.push_back(code);
                    } else if (kind != graph::VertexColumn::kAbsent) {
                        break;
                    }
                }
                for (const std::uint16_t code : met) {
                    code_place[code] = keys.find_or_add(counts, column->texts[code], std::uint64_t{0});
                }
            }
            for (; i < n; ++i) {
                const std::uint32_t slot = cur_[i];
                const std::uint64_t b = bulk_at(i);
                if (column) {
                    if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                    if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                        if (!add(keys.find_or_add(counts, value::ElementProperty::integer(v), std::uint64_t{0}), b)) {
                            return false;
                        }
                        continue;
                    }
                    const std::uint8_t kind = column->kinds[slot];
                    if (kind == graph::VertexColumn::kAbsent) continue;
                    if (kind == graph::VertexColumn::kText) {
                        const std::uint16_t code = column->codes[slot];
                        std::size_t& at = code_place[code];
                        if (at == kNone) at = keys.find_or_add(counts, column->text_at(slot), std::uint64_t{0});
                        if (!code_count.empty()) {
                            ++code_count[code];
                        } else if (!add(at, b)) {
                            return false;
                        }
                        continue;
                    }
                    if (kind == graph::VertexColumn::kFloat) {
                        const auto held = value::ElementProperty::floating(column->float_at(slot));
                        if (!add(keys.find_or_add(counts, held, std::uint64_t{0}), b)) return false;
                        continue;
                    }
                } else if (i + kSlotAhead < n) {
                    base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
                }
                const value::PropertyMap* props = map_of(slot);
                const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                if (!stored) continue;
                switch (stored->kind()) {
                    case value::PropertyKind::Null:
                    case value::PropertyKind::Boolean:
                    case value::PropertyKind::Number:
                    case value::PropertyKind::String:
                    case value::PropertyKind::Uuid: break;
                    default: return false;
                }
                if (!add(keys.find_or_add(counts, *stored, std::uint64_t{0}), b)) return false;
            }
            for (std::size_t code = 0; code < code_count.size(); ++code) {
                if (code_count[code] != 0 && !add(code_place[code], code_count[code])) return false;
            }
        }
        tally.write(out);
        return true;
    }

    // How many labels the slots have between them, as dedup().by(T.label) then count() gives:
    // each slot's first label, from its label byte (the slot only for several labels or a wide
    // number). None for a slot without a label, which the plain dedup() keys its own way.
    std::optional<std::uint64_t> vertex_labels() {
        const std::size_t n = cur_.size();
        if (!sample(n)) return std::nullopt;
        std::vector<bool> seen;
        std::uint64_t distinct = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint32_t number = slots_.vertex_label_byte(slot);
            if (number == graph::kByteUnlabelled) return std::nullopt;
            if (number >= graph::kByteReadTag) {
                const auto& labels = slots_.vertex(slot).labels;
                if (labels.empty()) return std::nullopt;
                number = labels[0];
            }
            if (number >= seen.size()) seen.resize(std::size_t{number} + 1, false);
            if (!seen[number]) {
                seen[number] = true;
                ++distinct;
            }
        }
        if (!checked(distinct)) return std::nullopt;
        return distinct;
    }

    // What label() then dedup(), or values(key), order() and dedup(), keep of the slots met so
    // far: the first slot of each distinct label or value, in the order first met.
    struct FirstKept {
        std::vector<std::uint32_t> slots;
        std::vector<value::ElementProperty> values;  // each slot's value (values() only)
        std::uint64_t met = 0;                       // the values() output so far
        // Where a label's or value's first slot is.
        std::vector<std::uint32_t> label_at;  // by label number, kNoIndex for none
        absl::flat_hash_map<std::uint64_t, std::uint32_t> integers, floats;
        absl::flat_hash_map<std::string, std::uint32_t> texts;
        // The key's column, asked for once for every share of the ends.
        std::shared_ptr<const graph::VertexColumn> column;
        bool column_asked = false;
        std::size_t place(std::uint32_t slot) {
            slots.push_back(slot);
            return slots.size() - 1;
        }
    };

    // The slots' first labels into `kept`, as dedup() tells the label() references of the
    // vertices: by each slot's first label, from its label byte (the slot only for several
    // labels or a wide number). False for a slot without a label, which dedup() keys its own way.
    bool first_labels(FirstKept& kept) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint32_t slot = cur_[i];
            std::uint32_t number = slots_.vertex_label_byte(slot);
            if (number == graph::kByteUnlabelled) return false;
            if (number >= graph::kByteReadTag) {
                const auto& labels = slots_.vertex(slot).labels;
                if (labels.empty()) return false;
                number = labels[0];
            }
            if (number >= kept.label_at.size()) kept.label_at.resize(std::size_t{number} + 1, graph::kNoIndex);
            if (kept.label_at[number] == graph::kNoIndex) kept.label_at[number] = std::uint32_t(kept.place(slot));
        }
        return true;
    }

    // The slots' values of `key` into `kept`, as dedup() tells the values() references: numbers
    // under number equality (an integer never a float, as distinct_float_bits() tells floats)
    // and plain texts by their bytes. False at any other value, which order() and dedup() key
    // their own ways (a compressed text equals a plain one; a list's order need not agree with
    // its equality).
    bool first_values(const value::ResolvedKey& key, FirstKept& kept) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        if (!std::exchange(kept.column_asked, true) && key.id() != value::kNoKeyId) kept.column = column_of(key);
        const graph::VertexColumn* column = kept.column.get();
        const bool mixed = column && (!column->floats.empty() || !column->codes.empty());
        std::uint32_t slot = 0;
        const auto first = [&](auto& firsts, auto&& k, const value::ElementProperty& v) {
            const auto [at, fresh] = firsts.try_emplace(std::forward<decltype(k)>(k), 0);
            if (fresh) {
                at->second = std::uint32_t(kept.place(slot));
                kept.values.push_back(v);
            }
            return true;
        };
        const auto visit = [&](const value::ElementProperty& v) {
            ++kept.met;
            if (v.is_string()) {
                const absl::string_view text = text_bytes(v);
                if (kept.texts.contains(text)) return true;
                return first(kept.texts, std::string(text), v);
            }
            if (!v.is_number()) return false;
            const value::Number x = v.number();
            if (x.is_int()) return first(kept.integers, std::uint64_t(x.as_int()), v);
            return first(kept.floats, distinct_float_bits(x.as_float()), v);
        };
        // A column's small integer met before is told by its number alone.
        const auto small = [&](std::int32_t v) {
            if (!kept.integers.contains(std::uint64_t(std::int64_t(v)))) return visit(value::ElementProperty::integer(v));
            ++kept.met;
            return true;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (column && i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
            slot = cur_[i];
            const bool ok = mixed ? slot_value<true>(column, slot, key, small, visit)
                                  : slot_value<false>(column, slot, key, small, visit);
            if (!ok) return false;
        }
        return true;
    }

    // The traversers `kept` stands for, as dedup() hands them on (bulk 1): label() references
    // in the order first met, or the values() references of `key` in the order of an order() by
    // the values themselves. The values of one dedup() class are equal under the sort, which
    // keeps ties in the order met: the first met of each stands first among its class, so the
    // sorted run's first of each is the one kept, and the kept ones tie as first met.
    bool kept_references(FirstKept& kept, std::string_view key, std::optional<bool> descending, std::vector<Traverser>& out) {
        if (!sacks_initial_ || !checked(kept.met) || !checked(kept.slots.size())) return false;
        std::vector<std::uint32_t> order(kept.slots.size());
        std::iota(order.begin(), order.end(), std::uint32_t(0));
        if (descending) {
            std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
                const auto c = value::compare_element_property(kept.values[a], kept.values[b]);
                return *descending ? c > 0 : c < 0;
            });
        }
        const value::SmallString text(key);
        out.reserve(order.size());
        for (const std::uint32_t k : order) {
            out.emplace_back(TraverserValue::vertex_property(text, g_.vertex_handle_at(kept.slots[k]), true),
                             PathRef::none(), 1, ctx_.initial_sack);
        }
        return true;
    }

    // The labels of the edges the walk `w` reaches from the slots, each read from its entry's
    // tag (the edge slot only for a number past the tag), in the order the plain walk makes the
    // edges: into `out` their counts by label in the order first met, as group_count().by(T.label)
    // counts the edge traversers; with `out` null only how many labels, as dedup().by(T.label)
    // then count() gives. None for an edge without a label, which the plain steps key their own
    // way, and where the plain run's limits would stop at the edges it makes.
    std::optional<std::uint64_t> edge_labels(const VertexWalkStep& w, value::StreamMap* out) {
        constexpr std::size_t kNone = SIZE_MAX;
        FirstMetCounts tally;
        // A tag's place in the counts; a wide number's is found by its text.
        std::array<std::size_t, graph::kAdjNoLabel> by_tag;
        by_tag.fill(kNone);
        const auto place_of = [&](std::uint32_t number) { return tally.label_place(g_.edge_label_text(number)); };
        EdgeLabelTest test(g_, w.label_list());
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::uint64_t b) {
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                ++edges;
                std::size_t at;
                if (e.label < graph::kAdjNoLabel) [[likely]] {
                    std::size_t& tagged = by_tag[e.label];
                    if (tagged == kNone) tagged = place_of(e.label);
                    at = tagged;
                } else {
                    const std::uint32_t number = g_.entry_label(e);
                    if (number == graph::kNoLabel) return false;
                    at = place_of(number);
                }
                if (!tally.add(at, b)) return false;
            }
            return true;
        };
        const bool walked = each_edge_array(w, test, edges, [&](AdjRange range, std::size_t i) {
            return take(range, bulk_at(i));
        });
        if (!walked || !sample(1) || !checked(tally.counts.size())) return std::nullopt;
        if (out) tally.write(*out);
        return tally.counts.size();
    }

    // Hands `take` each slot's edge arrays the walk `w` reads, with the slot's place, in the
    // order the walk makes its edges (both_e() a vertex's incoming edges first); `take` counts
    // the edges it meets into `edges`. The deadline is sampled and the plain run's limits are
    // checked against the edges made so far on the way and at the end. False where `take` gave
    // up or the plain run would stop.
    template <class Take>
    bool each_edge_array(const VertexWalkStep& w, const EdgeLabelTest& test, std::uint64_t& edges, Take take) {
        std::uint64_t sampled = 0;
        if (!test.none()) {
            const bool outs = w.walk() != Walk::In;
            const bool ins = w.walk() != Walk::Out;
            const std::size_t n = cur_.size();
            for (std::size_t i = 0; i < n; ++i) {
                fetch_arrays_ahead(i, outs, ins);
                if (ins && !take(g_.in_edges_at(cur_[i]), i)) return false;
                if (outs && !take(g_.out_edges_at(cur_[i]), i)) return false;
                if (edges - sampled >= kSampleEvery) {
                    if (!sample(edges - sampled) || !checked(edges)) return false;
                    sampled = edges;
                }
            }
        }
        return sample(edges - sampled) && checked(edges);
    }

    // Asks for the slot of the vertex kSlotAhead on and the leading entries of the arrays of
    // the one kArrayAhead on, for a pass over the slots' edge arrays: the array's place is read
    // from the slot, which would otherwise be a miss of its own.
    void fetch_arrays_ahead(std::size_t i, bool outs, bool ins) const {
        const std::size_t n = cur_.size();
        if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
        if (i + kArrayAhead < n) {
            const std::uint32_t ahead = cur_[i + kArrayAhead];
            if (const AdjRange r = g_.out_edges_at(ahead); outs && !r.empty()) base::prefetch(&r[0]);
            if (const AdjRange r = g_.in_edges_at(ahead); ins && !r.empty()) base::prefetch(&r[0]);
        }
    }

    // The leading `keep` edges the walk `w` reaches from the slots in the order a stable sort
    // by label (descending where asked) gives the edge traversers the plain walk makes, made
    // into `out` in that order; every label read from its entry's tag (the edge slot
    // only for a number past the tag). An edge without a label is left out, as the sort leaves
    // it. False where the plain run's limits would stop at the edges it makes.
    bool leading_edges(const VertexWalkStep& w, bool descending, std::uint64_t keep, std::vector<Traverser>& out) {
        if (!sacks_initial_) return false;
        // Per label number met, its first `keep` edges in the walk's order: the sort takes
        // no later edge of a label before them.
        struct Met {
            std::uint64_t at;
            std::uint32_t edge;
            std::uint32_t slot_at;
        };
        struct Group {
            std::uint32_t number;
            std::vector<Met> first;
        };
        constexpr std::uint16_t kNone = UINT16_MAX;
        std::vector<Group> groups;
        std::array<std::uint16_t, graph::kAdjNoLabel> by_tag;
        by_tag.fill(kNone);
        absl::flat_hash_map<std::uint32_t, std::size_t> wide;
        EdgeLabelTest test(g_, w.label_list());
        std::uint64_t edges = 0;
        const auto take = [&](AdjRange range, std::size_t slot_at) {
            for (const graph::AdjEntry& e : range) {
                if (!test.all() && !test.pass(e)) continue;
                const std::uint64_t at = edges++;
                std::size_t k;
                if (e.label < graph::kAdjNoLabel && by_tag[e.label] != kNone) [[likely]] {
                    k = by_tag[e.label];
                } else {
                    const std::uint32_t number = g_.entry_label(e);
                    if (number == graph::kNoLabel) continue;
                    const auto [found, fresh] = wide.try_emplace(number, groups.size());
                    if (fresh) groups.push_back({number, {}});
                    k = found->second;
                    if (e.label < graph::kAdjNoLabel && k < kNone) by_tag[e.label] = std::uint16_t(k);
                }
                if (groups[k].first.size() < keep) groups[k].first.push_back({at, e.edge, std::uint32_t(slot_at)});
            }
            return true;
        };
        // The order's ticks are one per edge it sorts.
        if (!each_edge_array(w, test, edges, take) || !sample(edges)) return false;
        // The labels' texts in the order the sort compares them; numbers of one text are one key.
        std::vector<std::pair<value::ElementProperty, std::size_t>> texts;
        texts.reserve(groups.size());
        for (std::size_t k = 0; k < groups.size(); ++k) {
            texts.emplace_back(value::ElementProperty::string(g_.edge_label_text(groups[k].number)), k);
        }
        std::stable_sort(texts.begin(), texts.end(), [&](const auto& a, const auto& b) {
            const auto ord = value::compare_element_property(a.first, b.first);
            return descending ? ord > 0 : ord < 0;
        });
        std::vector<Met> chosen;
        for (std::size_t t = 0; t < texts.size() && chosen.size() < keep;) {
            std::size_t end = t + 1;
            while (end < texts.size() && value::compare_element_property(texts[t].first, texts[end].first) == 0) ++end;
            const std::size_t from = chosen.size();
            for (std::size_t k = t; k < end; ++k) {
                const auto& first = groups[texts[k].second].first;
                chosen.insert(chosen.end(), first.begin(), first.end());
            }
            if (end - t > 1) {
                std::sort(chosen.begin() + std::ptrdiff_t(from), chosen.end(),
                          [](const Met& a, const Met& b) { return a.at < b.at; });
            }
            if (chosen.size() > keep) chosen.resize(std::size_t(keep));
            t = end;
        }
        out.reserve(chosen.size());
        for (const Met& m : chosen) {
            out.emplace_back(TraverserValue::edge(EdgeHandle{m.edge, g_.edge_generation(m.edge)}), PathRef::none(),
                             bulk_at(m.slot_at), ctx_.initial_sack);
        }
        return true;
    }

    // The leading `keep` slots in the order a stable sort by the stored `key` (descending where
    // asked) gives them, as the order step sorts the vertices, made into `out`; false where the
    // sort reads a key some other way. With `references`, each slot's values() reference of the
    // key instead: the order step compares those values as it compares the key's, a slot without
    // the key has neither, and a slot holds one value of a key.
    bool leading_ends(const value::ResolvedKey& key, bool descending, std::uint64_t keep, std::vector<Traverser>& out,
                      bool references = false) {
        if (!sacks_initial_ || !sample(cur_.size())) return false;
        physical::EndOrder order(slots_, key, key.id() == value::kNoKeyId ? nullptr : column_of(key), descending);
        std::vector<std::uint32_t> chosen;
        if (!order.leading(cur_, keep, chosen)) return false;
        out.reserve(chosen.size());
        const value::SmallString text(key.text());
        for (const std::uint32_t i : chosen) {
            const value::VertexHandle h = g_.vertex_handle_at(cur_[i]);
            out.emplace_back(references ? TraverserValue::vertex_property(text, h, true) : TraverserValue::vertex(h),
                             PathRef::none(), bulk_at(i), ctx_.initial_sack);
        }
        return true;
    }

    // A folding group() of the slots, each slot pushed with its bulk as the plain group takes
    // its traversers.
    bool fold_groups(step_group::GroupFolding& folding, value::StreamMap& out) {
        if (!sacks_initial_) return false;
        if (!folding.push_slots(ctx_, cur_, bulk_)) return false;
        return folding.finish(ctx_, out);
    }

    // The plain run's checks on a step's whole output.
    bool checked(std::uint64_t length) const { return within_limits(ctx_, length); }

    // The next loop counts the runs each slot it puts out made (runs() after it), and the
    // walks its body makes (body_walks()), checked one by one.
    void count_runs() { counts_runs_ = true; }
    // Each slot's runs, where they were counted and no stage since moved the slots otherwise
    // than a filter does; none else.
    std::optional<std::span<const std::uint32_t>> runs() const {
        if (!counts_runs_ || runs_.size() != cur_.size()) return std::nullopt;
        return std::span<const std::uint32_t>(runs_);
    }
    std::uint64_t body_walks() const { return walked_; }
    std::uint64_t bulk_of(std::size_t i) const { return bulk_at(i); }

 private:
    bool sample(std::uint64_t n) { return executor::sample_many(ctx_, n).has_value(); }

    const value::PropertyMap* map_of(std::uint32_t slot) const { return slots_.vertex(slot).properties.get(); }

    const value::ElementProperty* stored_at(std::size_t i, const value::ResolvedKey& key) const {
        const value::PropertyMap* props = map_of(cur_[i]);
        return props ? props->get(key) : nullptr;
    }

    // After a merge each slot stands for its bulk: the values are counted and
    // folded with it, one slot at a time, as the plain run meets them.
    std::optional<std::uint64_t> count_weighted(const value::ResolvedKey& key) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            if (stored_at(i, key) && __builtin_add_overflow(n, bulk_[i], &n)) return std::nullopt;
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::optional<std::uint64_t> fold_weighted(ValueSource& source, BarrierFold& fold) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            for (const value::ResolvedKey& key : source.keys) {
                const value::ElementProperty* stored = stored_at(i, key);
                if (!stored) continue;
                ++n;
                if (!source.tests.empty()) {
                    const auto kept = source.tests.test_stored(ctx_, *stored);
                    if (!kept) return std::nullopt;
                    if (!*kept) continue;
                }
                std::optional<value::ElementProperty> made;
                if (source.math) {
                    const auto r = source.of(*stored);
                    if (!r) return std::nullopt;
                    made = value::ElementProperty::floating(*r);
                }
                const auto pushed = fold.push_stored(ctx_, made ? *made : *stored, bulk_[i]);
                if (!pushed || !pushed->has_value()) return std::nullopt;
            }
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::uint64_t bulk_at(std::size_t i) const { return bulk_.empty() ? 1 : bulk_[i]; }

    // The lazy barrier's merge where the plain run makes it: equal vertices
    // become the first of them with the summed bulk, so that the folds meet
    // what the plain run's steps meet.
    bool merge(const step_barrier::StepLazyBarrier& barrier) {
        LazyMerge merged;
        if (!merged.run(ctx_, g_, barrier, cur_.size(), loop_bodies_ != 0 || ctx_.in_repeat,
                        [&](std::size_t i) { return cur_[i]; }, [&](std::size_t i) { return bulk_at(i); },
                        [&](std::size_t) { return ctx_.initial_sack; })) {
            return false;
        }
        if (merged.firsts.empty()) return true;
        for (std::size_t j = 0; j < merged.firsts.size(); ++j) cur_[j] = cur_[merged.firsts[j]];
        cur_.resize(merged.firsts.size());
        bulk_ = std::move(merged.bulks);
        merged_ = true;
        return true;
    }

    // The store's column of the key, when it keeps one, as the run holds it.
    std::shared_ptr<const graph::VertexColumn> column_of(const value::ResolvedKey& key) const {
        return physical::held_vertex_column(ctx_, g_, key);
    }

    // The stored value of the key on `slot`, read from its column where it has one: a small
    // integer the column holds to `small`, any other value to `visit`.
    // A column of several kinds (kMixed) is read by the slot's kind first, as it is fetched.
    // Inlined into each loop that reads values: a call per value costs more than the read.
    template <bool kMixed, class Small, class Visit>
    [[gnu::always_inline]] bool slot_value(const graph::VertexColumn* column, std::uint32_t slot, const value::ResolvedKey& key,
                    Small& small, Visit& visit) {
        if (column) {
            std::uint8_t held = 0;
            if constexpr (kMixed) {
                held = column->kinds[slot];
                if (held == graph::VertexColumn::kSmallInt) {
                    if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) return small(v);
                }
            } else {
                if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) return small(v);
                held = column->kinds[slot];
            }
            if (held == graph::VertexColumn::kAbsent) return true;
            if (held == graph::VertexColumn::kFloat) {
                return visit(value::ElementProperty::floating(column->float_at(slot)));
            }
            if (held == graph::VertexColumn::kText) return visit(column->text_at(slot));
        }
        const value::PropertyMap* props = map_of(slot);
        const value::ElementProperty* stored = props ? props->get(key) : nullptr;
        return !stored || visit(*stored);
    }

    // Each stored value of the key in slot order, as slot_value() hands it on.
    template <class Small, class Visit>
    bool each_value(const value::ResolvedKey& key, Small small, Visit visit) {
        const auto column = column_of(key);
        return each_value_in(column.get(), key, small, visit);
    }
    // The same with the key's column (null for none) as column_of() gave it.
    template <class Small, class Visit>
    bool each_value_in(const graph::VertexColumn* column, const value::ResolvedKey& key, Small small, Visit visit) {
        const std::size_t n = cur_.size();
        if (column) {
            if (column->floats_only) {
                return float_values(*column, [&](double x) { return visit(value::ElementProperty::floating(x)); });
            }
            if (!column->floats.empty() || !column->codes.empty()) return column_values<true>(*column, key, small, visit);
            return column_values<false>(*column, key, small, visit);
        }
        for (std::size_t i = 0; i < n; ++i) {
            prefetch_map_ahead(i);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            if (!slot_value<false>(nullptr, cur_[i], key, small, visit)) return false;
        }
        return sample(n % kSampleEvery);
    }

    // each_value() over a column of floats alone: a slot's float says it all, no kind is read;
    // `visit` takes the float itself.
    template <class Visit>
    bool float_values(const graph::VertexColumn& column, Visit visit) {
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) base::prefetch(&column.floats[cur_[i + kSlotAhead]]);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            if (column.no_float_at(slot)) continue;
            if (!visit(column.float_at(slot))) return false;
        }
        return sample(n % kSampleEvery);
    }

    template <bool kMixed, class Small, class Visit>
    // The readers are taken by value, as each_value() takes them: copies of their own, which the
    // loop may keep in registers.
    bool column_values(const graph::VertexColumn& column, const value::ResolvedKey& key, Small small, Visit visit) {
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if constexpr (kMixed) {
                prefetch_by_kind(column, cur_, i);
            } else if (i + kSlotAhead < n) {
                prefetch_held(column, cur_[i + kSlotAhead], false);
            }
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            if (!slot_value<kMixed>(&column, cur_[i], key, small, visit)) return false;
        }
        return sample(n % kSampleEvery);
    }

    // The stored values of several keys, slot by slot and on each slot in the keys' order, as
    // values() of those keys yields them.
    template <class Small, class Visit>
    bool each_values(std::span<const value::ResolvedKey> keys, Small small, Visit visit) {
        if (keys.size() == 1) return each_value(keys[0], small, visit);
        absl::InlinedVector<std::shared_ptr<const graph::VertexColumn>, 4> columns;
        absl::InlinedVector<bool, 4> mixed;
        // A column of floats alone is read as float_values() reads it: no kind is read.
        absl::InlinedVector<bool, 4> floats;
        bool maps = false;
        for (const value::ResolvedKey& key : keys) {
            columns.push_back(column_of(key));
            const graph::VertexColumn* c = columns.back().get();
            mixed.push_back(c && (!c->floats.empty() || !c->codes.empty()));
            floats.push_back(c && c->floats_only);
            maps |= !c;
        }
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t k = 0; k < columns.size(); ++k) {
                if (!columns[k]) continue;
                if (floats[k]) {
                    if (i + kSlotAhead < n) base::prefetch(&columns[k]->floats[cur_[i + kSlotAhead]]);
                } else if (mixed[k]) {
                    prefetch_by_kind(*columns[k], cur_, i);
                } else if (i + kSlotAhead < n) {
                    prefetch_held(*columns[k], cur_[i + kSlotAhead], false);
                }
            }
            if (maps) prefetch_map_ahead(i);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            for (std::size_t k = 0; k < keys.size(); ++k) {
                if (floats[k]) {
                    const graph::VertexColumn& c = *columns[k];
                    if (!c.no_float_at(slot) && !visit(value::ElementProperty::floating(c.float_at(slot)))) return false;
                    continue;
                }
                const bool ok = mixed[k] ? slot_value<true>(columns[k].get(), slot, keys[k], small, visit)
                                         : slot_value<false>(columns[k].get(), slot, keys[k], small, visit);
                if (!ok) return false;
            }
        }
        return sample(n % kSampleEvery);
    }

    // Asks for the property maps of the slots some places after the `i`th.
    void prefetch_map_ahead(std::size_t i) const {
        const std::size_t n = cur_.size();
        if (i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
        if (i + kArrayAhead < n) {
            if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                base::prefetch(p);
                base::prefetch(reinterpret_cast<const char*>(p) + 64);
            }
        }
    }

    static void append(AdjRange range, EdgeLabelTest& test, std::vector<std::uint32_t>& out) {
        if (test.all()) {
            const std::size_t at = out.size();
            out.resize(at + range.size());
            for (std::size_t k = 0; k < range.size(); ++k) out[at + k] = range[k].other;
            return;
        }
        // Every end is written and the ones that pass are kept: labels that alternate
        // along an array would make a branch on each test guess wrong half the time.
        const std::size_t at = out.size();
        out.resize(at + range.size());
        std::uint32_t* to = out.data() + at;
        for (const graph::AdjEntry& e : range) {
            *to = e.other;
            to += test.pass(e);
        }
        out.resize(std::size_t(to - out.data()));
    }

    // Out of line, as it was before the child stages grew: inlined into run()'s stage switch,
    // the walks of a plain fold (a walk, a walk, dedup(), count()) measured slower. It and the
    // other per-end loops below start on a cache line, so that where their loops fall against
    // the lines does not move with the size of unrelated code compiled beside them.
    [[gnu::noinline, gnu::aligned(64)]] bool walk(const VertexWalkStep& w) {
        next_.clear();
        next_bulk_.clear();
        EdgeLabelTest test(g_, w);
        if (!test.none()) {
            const bool outs = w.walk() != Walk::In;
            const bool ins = w.walk() != Walk::Out;
            const std::size_t n = cur_.size();
            const auto fetch = [](AdjRange range) {
                if (!range.empty()) base::prefetch(&range[0]);
            };
            std::size_t sampled = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                if (i + kArrayAhead < n) {
                    const std::uint32_t ahead = cur_[i + kArrayAhead];
                    if (outs) fetch(g_.out_edges_at(ahead));
                    if (ins) fetch(g_.in_edges_at(ahead));
                }
                if (outs) append(g_.out_edges_at(cur_[i]), test, next_);
                if (ins) append(g_.in_edges_at(cur_[i]), test, next_);
                if (!grown(i, sampled)) return false;
            }
            if (!sample(n + next_.size() - sampled)) return false;
        }
        walked();
        return true;
    }

    // After the ends reached from the slot at `i` went into next_: they take its bulk, and the
    // deadline and the plain run's limits are asked as the output grows, not only once it is whole.
    bool grown(std::size_t i, std::size_t& sampled) {
        if (!bulk_.empty()) next_bulk_.resize(next_.size(), bulk_[i]);
        if (next_.size() - sampled < kSampleEvery) return true;
        if (!sample(next_.size() - sampled) || !checked(next_.size())) return false;
        sampled = next_.size();
        return true;
    }

    // The ends reached become the slots.
    void walked() {
        cur_.swap(next_);
        if (!bulk_.empty()) bulk_.swap(next_bulk_);
    }

    // A choose() that branch_choice() takes: each vertex's label or its condition's probe picks
    // the branch, whose walk's ends, or the vertex itself for a branch of no walk, go on in the
    // vertices' order, as the plain run appends each traverser's results.
    bool choose(const StepBranch& b) {
        if (labelled_choice(b)) {
            VertexLabelTest condition(g_, b.condition()->steps[0].filter());
            return choose_by(
                b, [&](std::uint32_t slot) { return std::optional<bool>(condition.pass(slot)); },
                [&](std::uint32_t ahead) { slots_.prefetch_vertex_tag(ahead); }, [](std::uint32_t) {}, false);
        }
        if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return false;
        ExistsProbe probe(ctx_, g_, *b.condition(), cur_.size());
        const bool arrays = probe.reads_arrays();
        const bool chosen = choose_by(
            b, [&](std::uint32_t slot) { return probe.at(slot); }, [](std::uint32_t) {},
            [&](std::uint32_t ahead) {
                if (!arrays) probe.fetch(ahead);
            },
            arrays);
        return chosen && probe.flush();
    }

    // choose() with `pick` telling each start's branch (none: the fold cannot answer), `tag`
    // asking for what it reads of a start some places ahead, `far` for what it reads further
    // ahead, and `slots` where it reads the start's slot.
    template <class Pick, class Tag, class Far>
    bool choose_by(const StepBranch& b, Pick pick, Tag tag, Far far, bool slots) {
        next_.clear();
        next_bulk_.clear();
        std::array<const VertexWalkStep*, 2> walks{};
        std::array<std::optional<EdgeLabelTest>, 2> tests;
        bool outs = false, ins = false;
        for (std::size_t k = 0; k < 2; ++k) {
            const AnonymousTraversal& branch = b.branch_of(k);
            if (branch.steps.empty() || !branch.steps[0].is(StepKind::FlatMap)) continue;
            walks[k] = branch.steps[0].flat_map().as_vertex_walk();
            tests[k].emplace(g_, *walks[k]);
            outs = outs || walks[k]->walk() != Walk::In;
            ins = ins || walks[k]->walk() != Walk::Out;
        }
        slots = slots || outs || ins;
        const std::size_t n = cur_.size();
        const auto fetch = [](AdjRange range) {
            if (!range.empty()) base::prefetch(&range[0]);
        };
        std::size_t sampled = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) {
                tag(cur_[i + kSlotAhead]);
                if (slots) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
            }
            if (i + kArrayAhead < n) {
                const std::uint32_t ahead = cur_[i + kArrayAhead];
                if (outs) fetch(g_.out_edges_at(ahead));
                if (ins) fetch(g_.in_edges_at(ahead));
                far(ahead);
            }
            const std::uint32_t slot = cur_[i];
            const std::optional<bool> yes = pick(slot);
            if (!yes) return false;
            const std::size_t k = *yes ? 0 : 1;
            if (!walks[k]) {
                next_.push_back(slot);
            } else if (!tests[k]->none()) {
                if (walks[k]->walk() != Walk::In) append(g_.out_edges_at(slot), *tests[k], next_);
                if (walks[k]->walk() != Walk::Out) append(g_.in_edges_at(slot), *tests[k], next_);
            }
            if (!grown(i, sampled)) return false;
        }
        if (!sample(n + next_.size() - sampled)) return false;
        walked();
        return true;
    }

    // A step that child_walks() takes, its children's stages run on each vertex in turn:
    // local() and union() keep what every child gives, coalesce() what the first child that
    // gives anything gives, optional() the vertex itself where its child gives nothing. What
    // each vertex gives goes on in the vertices' order with the vertex's bulk, as the plain run
    // scales the child's results by it (each child runs on one unit of it, so a limit() or an
    // order() in it sees the ends of one traverser of bulk 1).
    bool child_runs(const ChildWalks& step) {
        std::vector<std::uint32_t> starts = std::move(cur_);
        std::vector<std::uint64_t> start_bulk = std::move(bulk_);
        std::vector<std::uint32_t> out;
        std::vector<std::uint64_t> out_bulk;
        cur_.clear();
        bulk_.clear();
        std::vector<std::vector<ChildStage>> children;
        children.reserve(step.children.size());
        bool outs = false, ins = false;
        // The entries the walks read first: those a limit() after each walk keeps, else the
        // arrays' leading lines.
        std::uint64_t lead = 0;
        for (const ChildWalks::Child& child : step.children) {
            // A constant() is no vertex: its results are only counted (count_children()).
            if (child.from == ChildWalks::From::Constant) return false;
            children.push_back(ready_child(*child.level, child.stages));
            if (child.from != ChildWalks::From::Walk) continue;
            const ChildStage& w = children.back()[0];
            outs = outs || w.walk->walk() != Walk::In;
            ins = ins || w.walk->walk() != Walk::Out;
            lead = std::max(lead, w.keep);
        }
        const std::size_t n = starts.size();
        std::size_t checked_at = 0;
        unsampled_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            fetch_child_start(starts, i, outs, ins, lead);
            const std::size_t before = out.size();
            for (std::vector<ChildStage>& child : children) {
                if (!child_ends(child, starts[i], out)) return false;
                if (step.form == ChildWalks::Form::Coalesce && out.size() > before) break;
            }
            if (step.form == ChildWalks::Form::Optional && out.size() == before) out.push_back(starts[i]);
            if (!start_bulk.empty()) out_bulk.resize(out.size(), start_bulk[i]);
            if (out.size() - checked_at >= kSampleEvery) {
                if (!checked(out.size())) return false;
                checked_at = out.size();
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return false;
        }
        if (!sample(std::exchange(unsampled_, 0))) return false;
        cur_ = std::move(out);
        bulk_ = std::move(out_bulk);
        return true;
    }


    // One stage of a child made ready once for a run over many starts: the walk's label test,
    // a label test's table, a stored key and its column are made once, not per start.
    struct ChildStage {
        StageKind kind = StageKind::Walk;
        const VertexWalkStep* walk = nullptr;          // Walk
        std::optional<EdgeLabelTest> edges;            // Walk
        std::optional<VertexLabelTest> labels;         // Labels
        const GraphStepFilter* filter = nullptr;       // Number
        std::optional<value::ResolvedKey> key;         // Number
        std::shared_ptr<const graph::VertexColumn> column;
        std::optional<physical::EndOrder> order;       // Order
        // Limit: what it keeps after the `skip` first ends it drops (a range()); Walk: what the
        // limit() or range() right after it reads (all: UINT64_MAX), so that only those ends are made.
        std::uint64_t keep = UINT64_MAX;
        std::uint64_t skip = 0;
        // Walk: every stage after it is a Limit, so the child's ends are counted from the walk's
        // passing entries alone.
        bool sliced = false;

        // The ends a Limit stage reads: those it skips and those it keeps.
        std::uint64_t reads() const { return skip + keep < skip ? UINT64_MAX : skip + keep; }
        // How many of `n` ends a Limit stage keeps.
        std::uint64_t kept_of(std::uint64_t n) const { return n > skip ? std::min(n - skip, keep) : 0; }
    };

    std::vector<ChildStage> ready_child(const AnonymousTraversal& child, std::span<const Stage> stages) {
        const StepsAt at{child.steps};
        std::vector<ChildStage> ready;
        ready.reserve(stages.size());
        for (const Stage& stage : stages) {
            ChildStage& r = ready.emplace_back();
            r.kind = stage.kind;
            switch (stage.kind) {
                case StageKind::Walk:
                    r.walk = &at.walk(stage);
                    r.edges.emplace(g_, *r.walk);
                    break;
                case StageKind::Labels: r.labels.emplace(g_, at.filter(stage)); break;
                case StageKind::Number:
                    r.filter = &at.filter(stage);
                    r.key.emplace((*r.filter->stored_number_test()).key);
                    break;
                case StageKind::Order: {
                    const auto one = at[stage.step].flat_barrier().as_order()->sorts_by_one_key();
                    const value::ResolvedKey key(one->first->as<By::Property>()->key);
                    r.order.emplace(slots_, key, key.id() == value::kNoKeyId ? nullptr : column_of(key), one->second);
                    break;
                }
                case StageKind::Limit: {
                    const GraphStep& slice = at[stage.step];
                    if (const auto kept = slice.flat_barrier().keeps_leading()) {
                        r.keep = *kept;
                    } else {
                        std::tie(r.skip, r.keep) = *slice_window(slice);
                    }
                    break;
                }
                default: break;
            }
            if (r.key && r.key->id() != value::kNoKeyId) r.column = column_of(*r.key);
        }
        // A child that stays on its start has no walk to cut.
        if (ready.empty() || ready[0].kind != StageKind::Walk) return ready;
        // A limit() or range() right after the walk: the walk makes only what it reads.
        if (ready.size() > 1 && ready[1].kind == StageKind::Limit) ready[0].keep = ready[1].reads();
        ready[0].sliced = std::all_of(ready.begin() + 1, ready.end(),
                                      [](const ChildStage& r) { return r.kind == StageKind::Limit; });
        return ready;
    }

    // Asks for what a child's walk from the starts some places after the `i`th reads first. A
    // start costs little where a limit() cuts its walk: the slots are asked for further ahead
    // than elsewhere, so that they arrive before their arrays are.
    void fetch_child_start(const std::vector<std::uint32_t>& starts, std::size_t i, bool outs, bool ins,
                           std::uint64_t lead) const {
        const std::size_t n = starts.size();
        if (i + 2 * kSlotAhead < n) slots_.prefetch_vertex_slot(starts[i + 2 * kSlotAhead]);
        if (i + kSlotAhead < n) {
            const std::uint32_t ahead = starts[i + kSlotAhead];
            if (outs) fetch_leading(g_.out_edges_at(ahead), lead);
            if (ins) fetch_leading(g_.in_edges_at(ahead), lead);
        }
    }


    // The ends one child gives the start in `slot`, appended to `out` in the order its run
    // gives them; false where a stage cannot answer or the child's own checks fail. The walk's
    // whole output is checked and sampled, as its run makes it, however few ends a limit()
    // after it keeps.
    // The plain run's checks on the output of a child's walk: without a budget, the traverser
    // limit alone, compared in place.
    bool walk_checked(std::uint64_t length) const {
        return ctx_.options.memory ? checked(length) : length <= ctx_.options.max_traversers;
    }

    bool child_ends(std::vector<ChildStage>& stages, std::uint32_t slot, std::vector<std::uint32_t>& out) {
        const std::size_t from = out.size();
        if (stages.empty() || stages[0].kind != StageKind::Walk) {
            // A child that stays on its start gives the start itself, through its tests.
            out.push_back(slot);
            return child_tests(stages, 0, from, out);
        }
        ChildStage& w = stages[0];
        std::uint64_t whole = 0;
        if (!w.edges->none()) {
            const AdjRange outs = w.walk->walk() != Walk::In ? g_.out_edges_at(slot) : AdjRange();
            const AdjRange ins = w.walk->walk() != Walk::Out ? g_.in_edges_at(slot) : AdjRange();
            if (w.keep == UINT64_MAX) {
                append(outs, *w.edges, out);
                append(ins, *w.edges, out);
                whole = out.size() - from;
            } else {
                std::uint64_t left = w.keep;
                whole = append_leading(outs, *w.edges, out, left) + append_leading(ins, *w.edges, out, left);
            }
        }
        unsampled_ += whole;
        if (!walk_checked(whole)) return false;
        return child_tests(stages, 1, from, out);
    }

    // The stages from `first` on of a child run over its ends in `out` from `from` on.
    bool child_tests(std::vector<ChildStage>& stages, std::size_t first, std::size_t from,
                     std::vector<std::uint32_t>& out) {
        for (std::size_t k = first; k < stages.size() && out.size() > from; ++k) {
            ChildStage& st = stages[k];
            switch (st.kind) {
                case StageKind::Labels:
                    keep_tail(out, from, [&](std::uint32_t end) -> std::optional<bool> {
                        return st.labels->pass(end);
                    });
                    break;
                case StageKind::Number: {
                    const auto test = *st.filter->stored_number_test();
                    const bool ok = keep_tail(out, from, [&](std::uint32_t end) {
                        return number_passes(test, *st.filter, *st.key, st.column.get(), end);
                    });
                    if (!ok) return false;
                    break;
                }
                case StageKind::Order: {
                    // A limit() right after it reads only the leading ends.
                    const bool cut = k + 1 < stages.size() && stages[k + 1].kind == StageKind::Limit;
                    unsampled_ += out.size() - from;
                    if (!st.order->sort(out, from, cut ? stages[k + 1].reads() : UINT64_MAX)) return false;
                    break;
                }
                case StageKind::Limit: {
                    // A limit(): the leading ends cut, as before any range() was taken.
                    if (st.skip == 0) {
                        if (out.size() - from > st.keep) out.resize(from + std::size_t(st.keep));
                        break;
                    }
                    const std::size_t kept = std::size_t(st.kept_of(out.size() - from));
                    const std::size_t skipped = std::size_t(std::min<std::uint64_t>(st.skip, out.size() - from));
                    out.erase(out.begin() + std::ptrdiff_t(from), out.begin() + std::ptrdiff_t(from + skipped));
                    out.resize(from + kept);
                    break;
                }
                default: return false;
            }
        }
        return true;
    }

    // The entries of `range` the test lets through, counted; the first `left` of them appended
    // to `out` (and taken from `left`).
    static std::uint64_t append_leading(AdjRange range, EdgeLabelTest& test, std::vector<std::uint32_t>& out,
                                        std::uint64_t& left) {
        if (test.all()) {
            const std::size_t take = std::size_t(std::min<std::uint64_t>(left, range.size()));
            for (std::size_t k = 0; k < take; ++k) out.push_back(range[k].other);
            left -= take;
            return range.size();
        }
        std::uint64_t passing = 0;
        for (const graph::AdjEntry& e : range) {
            if (!test.pass(e)) continue;
            ++passing;
            if (left != 0) {
                out.push_back(e.other);
                --left;
            }
        }
        return passing;
    }

    // Keeps the slots of `out` from `from` on for which `keep` holds, in order; false when
    // `keep` failed.
    template <class Keep>
    static bool keep_tail(std::vector<std::uint32_t>& out, std::size_t from, Keep keep) {
        std::size_t kept = from;
        for (std::size_t i = from; i < out.size(); ++i) {
            const std::optional<bool> k = keep(out[i]);
            if (!k) return false;
            if (*k) out[kept++] = out[i];
        }
        out.resize(kept);
        return true;
    }

    // A stored-number test of the vertex in `slot`, from the key's column where it has one;
    // none where the filter itself fails.
    std::optional<bool> number_passes(const GraphStepFilter::StoredNumberTest& test, const GraphStepFilter& f,
                                      const value::ResolvedKey& key, const graph::VertexColumn* column,
                                      std::uint32_t slot) {
        if (column) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return test.predicate.test_stored_number(value::Number::integer(v));
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat) {
                return test.predicate.test_stored_number(value::Number::floating(column->float_at(slot)));
            }
        }
        const value::PropertyMap* props = map_of(slot);
        const value::ElementProperty* stored = props ? props->get(key) : nullptr;
        if (!stored) return false;
        if (stored->is_number()) return test.predicate.test_stored_number(stored->number());
        return through_filter(f, slot);
    }

    // What count_children() gives an optional() whose child stays on its start, where none of
    // the child's tests can fail on any start: every start gives one result (the child's, or
    // itself), so the count is the starts' bulks and the list child_runs() would grow is as
    // long as the starts'. Label tests never fail; a stored-number test fails only on a value
    // its key's column holds as no number, so a column of numbers (and absences) alone rules
    // that out. None where that is not known, and the starts are tested one by one.
    std::optional<std::optional<std::uint64_t>> optional_once(const ChildWalks& step) {
        if (step.form != ChildWalks::Form::Optional || step.children.size() != 1 ||
            step.children[0].from != ChildWalks::From::Start) {
            return std::nullopt;
        }
        const ChildWalks::Child& child = step.children[0];
        const StepsAt at{child.level->steps};
        for (const Stage& stage : child.stages) {
            if (stage.kind == StageKind::Labels) continue;
            if (stage.kind != StageKind::Number) return std::nullopt;
            const value::ResolvedKey key((*at.filter(stage).stored_number_test()).key);
            const auto column = key.id() != value::kNoKeyId ? column_of(key) : nullptr;
            // The column is read whole: worth it only for starts of some share of it.
            if (!column || cur_.size() < column->size() / kColumnShare ||
                std::any_of(column->kinds.begin(), column->kinds.end(), [](std::uint8_t kind) {
                    return kind != graph::VertexColumn::kAbsent && kind != graph::VertexColumn::kSmallInt &&
                           kind != graph::VertexColumn::kFloat;
                })) {
                return std::nullopt;
            }
        }
        std::uint64_t total = cur_.size();
        if (!bulk_.empty()) {
            total = 0;
            for (const std::uint64_t b : bulk_) {
                if (__builtin_add_overflow(total, b, &total)) return std::optional<std::uint64_t>();
            }
        }
        if (!checked(cur_.size())) return std::optional<std::uint64_t>();
        return std::optional<std::uint64_t>(total);
    }

  public:
    // What child_runs() of `step` would leave, counted without making it: each start's children
    // give their numbers of ends (child_count()), added up for local() and union(), the first
    // that is not 0 for coalesce(), at least one for optional(), times the start's bulk. The
    // checks and deadline samples are child_runs()' as it would grow its list; none where it
    // would fail, or past 2^64.
    std::optional<std::uint64_t> count_children(const ChildWalks& step) {
        if (const auto once = optional_once(step)) return *once;
        std::vector<std::vector<ChildStage>> children;
        children.reserve(step.children.size());
        bool outs = false, ins = false, slots = false;
        std::uint64_t lead = 0;
        for (const ChildWalks::Child& child : step.children) {
            std::vector<ChildStage>& ready = children.emplace_back(ready_child(*child.level, child.stages));
            if (child.from != ChildWalks::From::Walk) {
                // Tests of the start read its slot, or its map where no column holds the key.
                slots = slots || !ready.empty();
                continue;
            }
            const ChildStage& w = ready[0];
            // Counted from the kept degrees, a child reads nothing of its start but them.
            if (w.sliced && !w.edges->none() && w.edges->all() && kept_degrees()) continue;
            slots = true;
            // A child counted from its walk's passing entries reads them all; one whose ends
            // are made, those its walk makes.
            const bool entries = !w.edges->all() || !w.sliced;
            if (entries && !w.edges->none()) {
                outs = outs || w.walk->walk() != Walk::In;
                ins = ins || w.walk->walk() != Walk::Out;
                lead = std::max(lead, w.sliced ? UINT64_MAX : w.keep);
            }
        }
        const std::size_t n = cur_.size();
        std::uint64_t made = 0, total = 0, checked_at = 0;
        // An unfold() hands the count the lists' items unheld; the local() holds one list a start.
        const bool held = !step.unfolded;
        unsampled_ = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (slots && i + 2 * kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + 2 * kSlotAhead]);
            if (i + kSlotAhead < n) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                if (outs) fetch_leading(g_.out_edges_at(ahead), lead);
                if (ins) fetch_leading(g_.in_edges_at(ahead), lead);
            }
            std::uint64_t given = 0;
            for (std::size_t c = 0; c < children.size(); ++c) {
                const auto ends = step.children[c].from == ChildWalks::From::Constant
                                      ? std::optional<std::uint64_t>(1)
                                      : child_count(children[c], cur_[i]);
                // Each child's ends are at most the entries of the start's arrays: no overflow.
                if (!ends) return std::nullopt;
                given += *ends;
                if (step.form == ChildWalks::Form::Coalesce && *ends != 0) break;
            }
            if (step.form == ChildWalks::Form::Optional && given == 0) given = 1;
            std::uint64_t weighted = given;
            if (!bulk_.empty() && __builtin_mul_overflow(given, bulk_[i], &weighted)) return std::nullopt;
            if (__builtin_add_overflow(total, weighted, &total)) return std::nullopt;
            made += given;
            if (held && made - checked_at >= kSampleEvery) {
                if (!checked(made)) return std::nullopt;
                checked_at = made;
            }
            if (unsampled_ >= kSampleEvery && !sample(std::exchange(unsampled_, 0))) return std::nullopt;
        }
        if (!sample(std::exchange(unsampled_, 0)) || !checked(held ? made : n)) return std::nullopt;
        return total;
    }

  private:
    // The number of ends child_ends() would give the start in `slot`, with its checks and
    // samples. A child whose stages after its walk are all limit() or range() is counted from
    // the walk's passing entries (the kept degrees for a walk of every label), each slice
    // cutting the number as it cuts the list; any other child's ends are made, then counted.
    std::optional<std::uint64_t> child_count(std::vector<ChildStage>& stages, std::uint32_t slot) {
        if (stages.empty() || stages[0].kind != StageKind::Walk || !stages[0].sliced) {
            counted_ends_.clear();
            if (!child_ends(stages, slot, counted_ends_)) return std::nullopt;
            return counted_ends_.size();
        }
        ChildStage& w = stages[0];
        std::uint64_t ends = 0;
        if (!w.edges->none()) {
            const bool outs = w.walk->walk() != Walk::In;
            const bool ins = w.walk->walk() != Walk::Out;
            if (const graph::VertexDegrees* degrees = w.edges->all() ? kept_degrees() : nullptr) {
                const auto degree = degree_of(*degrees, slot, outs, ins);
                if (!degree) return std::nullopt;
                ends = *degree;
            } else {
                ends = w.edges->passing_at(slot, outs, ins);
            }
        }
        unsampled_ += ends;
        if (!walk_checked(ends)) return std::nullopt;
        for (std::size_t k = 1; k < stages.size(); ++k) ends = stages[k].kept_of(ends);
        return ends;
    }


  public:
    // The degrees kept for the graph as it stands, asked for once per folder: null when none
    // are kept (the slots are read) or they do not cover every slot.
    const graph::VertexDegrees* kept_degrees() {
        if (!degrees_asked_) {
            degrees_asked_ = true;
            degrees_ = g_.vertex_degrees();
            if (degrees_ && degrees_->size() != g_.vertex_slot_count()) degrees_.reset();
        }
        return degrees_.get();
    }

    // Whether `test` now reads the kept label degrees (EdgeLabelTest::take_counts), asked of
    // the graph once a run.
    bool takes_label_counts(EdgeLabelTest& test) {
        if (!label_degrees_asked_) {
            label_degrees_asked_ = true;
            label_degrees_ = g_.edge_label_degrees();
        }
        return label_degrees_ && test.take_counts(*label_degrees_);
    }

    // The ends the walk `w` would make from the slots, counted without making them: their
    // number and the number of traversers they stand for; none past 2^64 or at the deadline.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> count_walk(const VertexWalkStep& w) {
        EdgeLabelTest test(g_, w);
        if (test.none()) return std::pair<std::uint64_t, std::uint64_t>(0, 0);
        const std::size_t n = cur_.size();
        std::uint64_t length = 0, units = 0;
        const bool ok = each_count(w, test, [&](std::size_t i, std::uint64_t ends) {
            std::uint64_t weighted = 0;
            return !__builtin_add_overflow(length, ends, &length) &&
                   !__builtin_mul_overflow(ends, bulk_at(i), &weighted) &&
                   !__builtin_add_overflow(units, weighted, &units);
        });
        if (!ok || !sample(n + length)) return std::nullopt;
        return std::pair(length, units);
    }

  public:
    // The walk `w` from every vertex, the slots, turned around: each vertex stays, in slot
    // order, with the number of times the walk reaches it as its bulk (the entries of its own
    // arrays the walk would cross back), and those it never reaches go. The plain run's
    // checks hold for the walk's whole output.
    bool walk_back(const VertexWalkStep& w) {
        EdgeLabelTest test(g_, w);
        const bool outs = w.walk() != Walk::Out;  // reached from a vertex it leaves by an out-entry
        const bool ins = w.walk() != Walk::In;
        const std::size_t n = test.none() ? 0 : cur_.size();
        bulk_.clear();
        std::size_t kept = 0;
        std::uint64_t total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
            if (!test.all() && i + kArrayAhead < n) {
                property_prefetch::fetch_edges(g_, cur_[i + kArrayAhead], std::uint8_t((outs ? 1 : 0) | (ins ? 2 : 0)));
            }
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::uint32_t slot = cur_[i];
            const std::uint64_t k = test.passing_at(slot, outs, ins);
            if (k == 0) continue;
            // At most every entry of the store's arrays: the total cannot overflow.
            total += k;
            cur_[kept++] = slot;
            bulk_.push_back(k);
        }
        cur_.resize(kept);
        if (!sample(n % kSampleEvery)) return false;
        return checked(total);
    }

    // The ends of the walk `w` from the slots, gathered a share at a time and each share run
    // through the filter stages `after` and handed to `take` as the slots: the tail meets
    // the ends in the order the whole walk gives them, and no list of every end is made.
    // The plain run's checks hold for the walk's output as it grows. Unbulked slots only.
    template <class Take>
    bool walk_through(const VertexWalkStep& w, std::span<const Stage> after, StepsAt at, Take take) {
        next_.swap(cur_);  // the walk's starts
        cur_.clear();
        EdgeLabelTest test(g_, w);
        if (test.none()) return true;
        const bool outs = w.walk() != Walk::In;
        const bool ins = w.walk() != Walk::Out;
        const std::uint8_t code = property_prefetch::walk_code(w);
        const std::size_t n = next_.size();
        std::uint64_t total = 0;
        std::size_t from = 0;
        frontier_hint_ = n;
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(next_[i + kSlotAhead]);
            // The arrays' leading lines, not only the first: a list is read whole.
            if (i + kArrayAhead < n) property_prefetch::fetch_edges(g_, next_[i + kArrayAhead], code);
            if (outs) append(g_.out_edges_at(next_[i]), test, cur_);
            if (ins) append(g_.in_edges_at(next_[i]), test, cur_);
            if (cur_.size() < kEndsAtOnce && i + 1 < n) continue;
            total += cur_.size();
            if (!sample(i + 1 - from + cur_.size()) || !checked(total)) return false;
            from = i + 1;
            for (const Stage& stage : after) {
                if (!run(stage, at)) return false;
            }
            if (!take()) return false;
            cur_.clear();
        }
        frontier_hint_ = 0;
        return true;
    }

  private:

    // Keeps the slots for which `keep` holds, in order; false when `keep` failed.
    // `reads_slots` false: `keep` fetches ahead what it reads itself.
    template <class Keep>
    bool keep_if(Keep keep, bool reads_slots = true) {
        std::size_t kept = 0;
        const std::size_t n = cur_.size();
        // Which arrays move with the slots, asked once: asked per slot, the loop read their
        // sizes again after every store (no `keep` changes them).
        std::uint64_t* const bulks = bulk_.empty() ? nullptr : bulk_.data();
        std::uint32_t* const runs = runs_.size() == n ? runs_.data() : nullptr;
        for (std::size_t i = 0; i < n; ++i) {
            if (reads_slots && i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::optional<bool> k = keep(cur_[i], i);
            if (!k) return false;
            if (!*k) continue;
            if (bulks) bulks[kept] = bulks[i];
            if (runs) runs[kept] = runs[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (bulks) bulk_.resize(kept);
        if (runs) runs_.resize(kept);
        return sample(n % kSampleEvery);
    }

    bool labels(const GraphStepFilter& f) {
        VertexLabelTest test(g_, f);
        const std::size_t n = cur_.size();
        // The label bytes answer for vertices of one label; only others read their slots.
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
                return test.pass(slot);
            },
            false);
    }

    // The filter itself on one vertex: none when it fails or keeps other than all or nothing.
    std::optional<bool> through_filter(const GraphStepFilter& f, std::uint32_t slot) {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(slot)), PathRef::none(), 1,
                              ctx_.initial_sack);
        auto kept = f.surviving_bulk(ctx_, probe);
        if (!kept || *kept > 1) return std::nullopt;
        return *kept == 1;
    }

    [[gnu::noinline, gnu::aligned(64)]] bool numbers(const GraphStepFilter& f) {
        const auto test = *f.stored_number_test();
        const value::ResolvedKey key(test.key);
        const std::size_t n = cur_.size();
        if (const auto column = column_of(key)) {
            const bool mixed = !column->floats.empty() || !column->codes.empty();
            return keep_if(
                [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                    if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], mixed);
                    return number_passes(test, f, key, column.get(), slot);
                },
                false);
        }
        // The maps of the first slots, which the loop below asks for no earlier than this.
        for (std::size_t i = 0; i < n && i < kArrayAhead; ++i) {
            if (const auto* p = map_of(cur_[i])) {
                base::prefetch(p);
                base::prefetch(reinterpret_cast<const char*>(p) + 64);
            }
        }
        return keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            if (i + kArrayAhead < n) {
                if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                    base::prefetch(p);
                    base::prefetch(reinterpret_cast<const char*>(p) + 64);
                }
            }
            return number_passes(test, f, key, nullptr, slot);
        });
    }

    bool general(const GraphStepFilter& f) {
        if (const auto* presence = dynamic_cast<const step::filter::StepHasPresence*>(&f)) {
            // has(key) or has_not(key) of live vertices: a key no map holds is on none, and the
            // key's column says of each vertex whether its map holds the key.
            const bool present = presence->present();
            if (presence->never_held()) {
                return keep_if([&](std::uint32_t, std::size_t) -> std::optional<bool> { return !present; }, false);
            }
            const value::ResolvedKey key(presence->keys()->front());
            if (const auto column = key.id() == value::kNoKeyId ? nullptr : column_of(key)) {
                const std::uint8_t* kinds = column->kinds.data();
                return keep_if(
                    [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                        return (kinds[slot] != graph::VertexColumn::kAbsent) == present;
                    },
                    false);
            }
        }
        if (const auto* has_id = dynamic_cast<const step::filter::StepHasId*>(&f); has_id && has_id->ids()) {
            // A vertex passes where it is the one a listed id names: the slots the ids find,
            // marked once per filter and run, answer without reading each vertex's id.
            const std::vector<std::uint64_t>& listed = listed_slots(*has_id);
            return keep_if(
                [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                    return ((listed[slot >> 6] >> (slot & 63)) & 1) != 0;
                },
                false);
        }
        if (const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&f)) {
            // A vertex is kept by whether the side effect's list holds it, one lookup a slot.
            const auto listed = where->listed_side_effect();
            if (const auto* held = listed ? step::filter::listed_vertices(ctx_, listed->first) : nullptr) {
                // Over many ends, the set is turned into one bit a slot first: a lookup then reads
                // neither the end's generation nor the set.
                const std::size_t n = cur_.size();
                if (n >= held->size() / 4 && n >= g_.vertex_slot_count() / 256) {
                    const std::vector<std::uint64_t>& bits = held_slots(*held);
                    return keep_if(
                        [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                            return (((bits[slot >> 6] >> (slot & 63)) & 1) != 0) == listed->second;
                        },
                        false);
                }
                return keep_if(
                    [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                        return held->contains(g_.vertex_handle_at(slot)) == listed->second;
                    },
                    false);
            }
        }
        // The slots are tested with no path, as the plain run, which keeps none here, tests them.
        const auto held_key = f.held_value_key();
        if (const auto key = held_key ? held_key : f.pathless_value_key()) {
            // The filter decides by the value a vertex holds: a number the key's column
            // holds is tested as it stands (where it would be so with a path too; else by
            // the filter), and a text once per distinct text of the column, the verdict
            // then read by the text's code.
            const auto column = column_of(value::ResolvedKey(*key));
            if (column) {
                constexpr std::int8_t kUntried = -1;
                std::vector<std::int8_t> verdicts(column->texts.size(), kUntried);
                const std::size_t n = cur_.size();
                return keep_if(
                    [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                        if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], true);
                        const std::uint8_t kind = column->kinds[slot];
                        if (kind == graph::VertexColumn::kAbsent) return false;
                        if (kind == graph::VertexColumn::kSmallInt || kind == graph::VertexColumn::kFloat) {
                            if (!held_key) return through_filter(f, slot);
                            auto kept = f.test_held_number(ctx_, column->held_at(slot));
                            if (!kept) return std::nullopt;
                            return *kept;
                        }
                        if (kind != graph::VertexColumn::kText) return through_filter(f, slot);
                        std::int8_t& verdict = verdicts[column->codes[slot]];
                        if (verdict == kUntried) {
                            const auto kept = through_filter(f, slot);
                            if (!kept) return std::nullopt;
                            verdict = *kept ? 1 : 0;
                        }
                        return verdict == 1;
                    },
                    false);
            }
        }
        return keep_if([&](std::uint32_t slot, std::size_t) { return through_filter(f, slot); });
    }

    // The slots of the live vertices the ids of `f` name, one bit each.
    const std::vector<std::uint64_t>& listed_slots(const step::filter::StepHasId& f) {
        if (listed_for_ != &f) {
            listed_.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
            for (const std::string& id : *f.ids()) {
                const auto found = g_.find_vertex(id);
                if (found && g_.is_live(*found)) listed_[found->index >> 6] |= std::uint64_t{1} << (found->index & 63);
            }
            listed_for_ = &f;
        }
        return listed_;
    }

    // The slots whose handle as it stands `held` holds, one bit each (in the storage of
    // listed_slots(), which asks afresh next time): a handle of an older vertex of its slot
    // marks nothing, so that a bit answers what a lookup of the slot's handle would.
    const std::vector<std::uint64_t>& held_slots(
        const absl::flat_hash_set<value::VertexHandle, value::HandleHash>& held) {
        const std::uint32_t slots = g_.vertex_slot_count();
        listed_.assign((std::size_t(slots) + 63) / 64, 0);
        for (const value::VertexHandle h : held) {
            if (h.index < slots && g_.vertex_handle_at(h.index) == h)
                listed_[h.index >> 6] |= std::uint64_t{1} << (h.index & 63);
        }
        listed_for_ = nullptr;
        return listed_;
    }

    using Probes = absl::InlinedVector<ExistsProbe, 2>;
    // What the probes of an existence stage read of a start: its arrays, or what fetch() asks for.
    struct ExistsReads {
        bool outs = false, ins = false, fetched = false;
        void note(const ExistsProbe& probe, const AnonymousTraversal& child) {
            const Walk walk = child.steps[0].flat_map().as_vertex_walk()->walk();
            if (probe.reads_arrays()) {
                outs = outs || walk != Walk::In;
                ins = ins || walk != Walk::Out;
            } else {
                fetched = true;
            }
        }
    };

    // Asks ahead of the start at `i` for what `probes` read of the starts after it.
    [[gnu::always_inline]] void exists_ahead(std::span<const ExistsProbe> probes, ExistsReads reads, std::size_t i) {
        const std::size_t n = cur_.size();
        // The slots hold the arrays' heads; the arrays lie anywhere.
        if ((reads.outs || reads.ins) && i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
        if (i + kArrayAhead < n) exists_fetch(probes, reads, cur_[i + kArrayAhead]);
    }

    // Asks for what `probes` read of the start in `slot` once its slot has come in.
    [[gnu::always_inline]] void exists_fetch(std::span<const ExistsProbe> probes, ExistsReads reads,
                                             std::uint32_t slot) const {
        if (reads.fetched) {
            for (const ExistsProbe& probe : probes) {
                if (!probe.reads_arrays()) probe.fetch(slot);
            }
        }
        // The entries a probe reads first, those it asks the ends of at once.
        if (reads.outs) fetch_leading(g_.out_edges_at(slot), kTagAhead);
        if (reads.ins) fetch_leading(g_.in_edges_at(slot), kTagAhead);
    }

    static bool flushed(std::span<ExistsProbe> probes) {
        return std::all_of(probes.begin(), probes.end(), [](ExistsProbe& p) { return p.flush(); });
    }

    // An existence test some child of which is existence filters alone (filters_folded): the
    // tests nested in it, and in theirs, as groups, each child in order up to the one that
    // decides as the plain run asks them, a child of filters asking each filter in turn of the
    // start until one drops it.
    struct ExistsTerm {
        std::uint32_t probe = UINT32_MAX;              // the child's probe, or
        absl::InlinedVector<std::uint32_t, 1> groups;  // its filters' tests, in order
    };
    struct ExistsGroup {
        GraphStepFilter::ExistenceTest::Combine combine{};
        absl::InlinedVector<ExistsTerm, 2> terms;
        // Or a test of the start's values (start_value_test), terms none: a stored number's
        // from the key's column where it has one, any other the filter's own.
        const GraphStepFilter* start = nullptr;
        std::optional<value::ResolvedKey> key;
        std::shared_ptr<const graph::VertexColumn> column;
    };

    // Adds the test of `f`, and those its children's filters nest, to `groups` (that of `f`
    // first) and the probed children's probes to `probes`; false for a child the fold does
    // not answer.
    bool plan_exists(const GraphStepFilter& f, std::vector<ExistsGroup>& groups, Probes& probes,
                     ExistsReads& reads) {
        const auto test = f.existence_test();
        if (!test || test->children.empty()) return false;
        const std::size_t at = groups.size();
        groups.emplace_back().combine = test->combine;
        for (const AnonymousTraversal* child : test->children) {
            ExistsTerm term;
            if (probed(*child)) {
                term.probe = std::uint32_t(probes.size());
                reads.note(probes.emplace_back(ctx_, g_, *child, frontier()), *child);
            } else if (filters_folded(*child)) {
                for (const GraphStep& step : child->steps) {
                    term.groups.push_back(std::uint32_t(groups.size()));
                    if (start_value_test(step.filter())) {
                        plan_start_test(step.filter(), groups.emplace_back());
                    } else if (!plan_exists(step.filter(), groups, probes, reads)) {
                        return false;
                    }
                }
            } else {
                return false;
            }
            groups[at].terms.push_back(std::move(term));
        }
        return true;
    }

    void plan_start_test(const GraphStepFilter& f, ExistsGroup& group) const {
        group.start = &f;
        if (const auto test = f.stored_number_test()) {
            group.key.emplace(test->key);
            group.column = column_of(*group.key);
        }
    }

    // Whether the start in `slot` passes the test of group `g`, as existence() decides one.
    std::optional<bool> group_passes(std::span<const ExistsGroup> groups, Probes& probes, std::uint32_t g,
                                     std::uint32_t slot) {
        using Combine = GraphStepFilter::ExistenceTest::Combine;
        const ExistsGroup& group = groups[g];
        if (group.start) {
            if (!group.key) return through_filter(*group.start, slot);
            return number_passes(*group.start->stored_number_test(), *group.start, *group.key, group.column.get(),
                                 slot);
        }
        const bool decides = group.combine == Combine::Any;
        for (const ExistsTerm& term : group.terms) {
            std::optional<bool> found = true;
            if (term.probe != UINT32_MAX) {
                found = probes[term.probe].at(slot);
            } else {
                for (const std::uint32_t inner : term.groups) {
                    found = group_passes(groups, probes, inner, slot);
                    if (!found || !*found) break;
                }
            }
            if (!found) return std::nullopt;
            if (*found == decides) return group.combine != Combine::None ? decides : !decides;
        }
        return group.combine != Combine::None ? !decides : decides;
    }

    // An existence filter made ready once: its probes (and, with a child of filters, its groups),
    // and the verdicts learnt of it. Every share of a walk's ends, and every run of a loop,
    // meets the same filter again and takes it as it stands.
    struct LearntExists {
        const GraphStepFilter* filter = nullptr;
        GraphStepFilter::ExistenceTest::Combine combine{};
        Probes probes;
        ExistsReads reads;
        std::vector<ExistsGroup> groups;  // empty where every child is probed
        bool memo = false;                // whether `verdicts` are kept
        physical::SlotVerdicts verdicts;
    };

    // where(), not(), and() and or() of child walks over the slots, by ready_exists() and
    // exists_at().
    bool existence(const GraphStepFilter& f) {
        // Slots in increasing order (a scan's, or a walk counted back from its ends) are each
        // met once, already in the order a pass learning them up front would take: nothing
        // is learnt of them. A walk handing its ends on share by share meets more.
        const bool once = frontier_hint_ == 0 && std::is_sorted(cur_.begin(), cur_.end(), std::less_equal<>());
        LearntExists* l = ready_exists(f, frontier(), !once);
        if (!l) return false;
        const std::size_t n = cur_.size();
        const physical::SlotVerdicts& verdicts = l->verdicts;
        const bool arrays = l->reads.outs || l->reads.ins;
        const bool kept = l->memo ? keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            if (i + kSlotAhead < n) {
                const std::uint32_t ahead = cur_[i + kSlotAhead];
                verdicts.prefetch(ahead);
                if (arrays && !verdicts.known(ahead)) slots_.prefetch_vertex_slot(ahead);
            }
            if (i + kArrayAhead < n && !verdicts.known(cur_[i + kArrayAhead])) {
                exists_fetch(l->probes, l->reads, cur_[i + kArrayAhead]);
            }
            return exists_at(*l, slot);
        }, false) : keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            exists_ahead(l->probes, l->reads, i);
            return exists_at(*l, slot);
        }, false);
        return flushed(l->probes) && kept;
    }

    // The existence filter `f` (where(), not(), and() or or() of child walks) made ready for
    // a frontier of `ends` ends (with `learn` false, one that meets each slot once), null
    // where the fold does not answer it. Each child is asked
    // as the plain run asks it (in order, up to the child that decides) and answered by its
    // existence plan; a child of existence filters alone (filters_folded) by the groups of
    // its tests. The children read nothing but the vertex they start from, so a slot's
    // verdict is learnt once and read at every later end there: for a frontier that reaches
    // a good share of the slots, every live slot's here, in slot order, the probes fetching
    // ahead what they read; for a smaller one on a slot's first exists_at(); for a few ends,
    // none. Made once per filter while the stages run.
    LearntExists* ready_exists(const GraphStepFilter& f, std::uint64_t ends, bool learn = true) {
        if (!physical::allowed(ctx_, physical::Operator::ExistenceFold)) return nullptr;
        if (learnt_ && learnt_->filter == &f) return learnt_.get();
        const auto test = f.existence_test();
        if (!test) return nullptr;
        auto made = std::make_unique<LearntExists>();
        made->filter = &f;
        made->combine = test->combine;
        if (std::all_of(test->children.begin(), test->children.end(),
                        [](const AnonymousTraversal* c) { return probed(*c); })) {
            for (const AnonymousTraversal* child : test->children) {
                made->reads.note(made->probes.emplace_back(ctx_, g_, *child, ends), *child);
            }
        } else if (!plan_exists(f, made->groups, made->probes, made->reads)) {
            return nullptr;
        }
        const std::uint32_t slots = g_.vertex_slot_count();
        made->memo = learn && physical::SlotVerdicts::memo_pays(ends, slots);
        learnt_ = std::move(made);
        LearntExists& l = *learnt_;
        if (!l.memo) return &l;
        l.verdicts.reset(slots);
        if (physical::SlotVerdicts::precompute_pays(ends, slots) &&
            !l.verdicts.learn_all([&](std::uint32_t s) { return g_.vertex_slot_occupied(s); },
                                  [&](std::uint32_t s) { exists_fetch(l.probes, l.reads, s); },
                                  [&](std::uint32_t s) { return decide_exists(l, s); },
                                  [&] { return ctx_.deadline && !ctx_.deadline->check(); })) {
            learnt_.reset();
            return nullptr;
        }
        return &l;
    }

    // The verdict of a ready filter on the live vertex in `slot`, learnt once where it keeps
    // verdicts; none where the fold cannot answer it.
    std::optional<bool> exists_at(LearntExists& l, std::uint32_t slot) {
        if (!l.memo) return decide_exists(l, slot);
        return l.verdicts.at(slot, [&](std::uint32_t s) { return decide_exists(l, s); });
    }

    std::optional<bool> decide_exists(LearntExists& l, std::uint32_t slot) {
        if (!l.groups.empty()) return group_passes(l.groups, l.probes, 0, slot);
        using Combine = GraphStepFilter::ExistenceTest::Combine;
        const bool decides = l.combine == Combine::Any;
        for (ExistsProbe& probe : l.probes) {
            const auto found = probe.at(slot);
            if (!found) return std::nullopt;
            if (*found == decides) return l.combine != Combine::None ? decides : !decides;
        }
        return l.combine != Combine::None ? !decides : decides;
    }

    // How many ends the filters at hand meet: the slots, or the frontier a walk handing its
    // ends on share by share makes in all.
    std::uint64_t frontier() const { return std::max<std::uint64_t>(cur_.size(), frontier_hint_); }

    // The loop driver's breadth-first run over slots: the same body runs, merges, loop counts
    // and tests, and the output in the order the driver puts it out, iteration by iteration.
    // What the driver would fail on (the loop limit, a check of a body result, a bulk sum
    // past 2^64, the deadline) sends the run back to it. Depth first, and with traversers
    // whose sacks the merges would have to tell apart, the driver runs.
    // With `last`, where its last run leaves every slot (counts_last()), that run's walk is
    // counted instead of made: `last` takes the traversers its ends stand for, checked as the
    // driver checks them; what it does with them after (its merge, the until test, the output)
    // changes no count.
    bool repeat(const RepeatPlan& plan, const StepRepeat& step, std::optional<std::uint64_t>* last = nullptr) {
        const LoopSteps at = loop_steps(step);
        if (last && (counts_runs_ || !counts_last(plan, step))) return false;
        if (ctx_.options.repeat_order != RepeatOrder::Bfs || !sacks_initial_) return false;
        const bool counted = plan.until.form == LoopTest::Form::Times;
        // A condition runs as a child of a batch of one, which meets the plain run's checks.
        const auto traversal = [](const LoopTest& t) {
            return t.form == LoopTest::Form::Filters || t.form == LoopTest::Form::Count ||
                   t.form == LoopTest::Form::Either;
        };
        const bool conditions = traversal(plan.until) || traversal(plan.emit);
        if (conditions && !checked(1)) return false;
        const bool any_prefix = plan.until.tested(true) || plan.emit.tested(true);
        LoopOutput out;
        out.counts_runs = counts_runs_;
        // What each dedup() of the body has seen in this loop, over the runs.
        std::vector<std::vector<std::uint64_t>> seen(plan.dedups);
        for (auto& bits : seen) bits.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        bool merging = ctx_.lazy_merge;
        // The first merge's answer on going on is not taken.
        if (merging && !merge_loop()) return false;
        std::uint32_t loops = 0;
        while (!cur_.empty()) {
            if (ctx_.deadline && !ctx_.deadline->check()) return false;
            if (!counted && loops >= ctx_.options.max_loops) return false;
            if (any_prefix) {
                if (!test_all(plan, at, loops, true, out)) return false;
                if (cur_.empty()) break;
            }
            if (last && loops + 1 >= plan.until.times) {
                const auto ends = count_walk(at.body.walk(plan.body.front()));
                if (!ends || !checked(ends->first) || (ends->first != 0 && !loop_checked())) return false;
                *last = ends->second;
                cur_.clear();
                bulk_.clear();
                return true;
            }
            {
                const InBody in_body(loop_bodies_);
                for (const Stage& stage : plan.body) {
                    if (stage.kind == StageKind::LoopDedup) {
                        if (!dedup_into(seen[stage.seen]) || !checked(cur_.size())) return false;
                    } else if (!run(stage, at.body)) {
                        return false;
                    }
                    // A run that keeps paths merges no walks: its checks count them one by one,
                    // and each walk's end is one more path node.
                    if (counts_runs_) {
                        const auto walks = units();
                        if (!walks || !checked(*walks)) return false;
                        if (stage.kind == StageKind::Walk && __builtin_add_overflow(walked_, *walks, &walked_)) {
                            return false;
                        }
                    }
                }
            }
            if (merging) {
                const auto going = merge_loop();
                if (!going) return false;
                merging = *going;
            }
            if (loops != UINT32_MAX) ++loops;
            if (!cur_.empty() && !loop_checked()) return false;
            if (!test_all(plan, at, loops, false, out)) return false;
        }
        if (last) {
            // No run was left to count: what the loop put out before it is the count.
            std::uint64_t units = 0;
            for (const std::uint64_t b : out.bulks) {
                if (__builtin_add_overflow(units, b, &units)) return false;
            }
            *last = units;
            cur_.clear();
            bulk_.clear();
            return true;
        }
        cur_ = std::move(out.slots);
        if (out.bulked) {
            bulk_ = std::move(out.bulks);
        } else {
            bulk_.clear();
        }
        if (counts_runs_) runs_ = std::move(out.runs);
        return true;
    }


    // Whether the loop's last run leaves every slot it makes, which nothing emits, and is one
    // walk to vertices: times() alone ends the loop.
    static bool counts_last(const RepeatPlan& plan, const StepRepeat& step) {
        if (plan.until.form != LoopTest::Form::Times || plan.emit.form != LoopTest::Form::Absent) return false;
        if (plan.body.size() != 1 || plan.body.front().kind != StageKind::Walk) return false;
        return loop_steps(step).body.walk(plan.body.front()).yields_vertices();
    }

    // dedup() keeps one traverser of bulk 1 per vertex.
    bool dedup() {
        seen_.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        return dedup_into(seen_);
    }

    // dedup().by(key): keeps, with bulk 1, the first end of each value of the key, read from the
    // key's column, and drops the ends without the key, as the plain dedup() does. A small integer
    // and a float of equal value are distinct keys, NaN equals NaN and -0.0 equals 0.0; a text
    // is its code. False where the column is not kept or holds a slot's value in the slot alone
    // (the plain run then answers).
    bool key_dedup(const step_dedup::StepDedup& d) {
        if (const VertexWalkStep* w = counted_walk_of(&d.bys().front())) return count_dedup(*w);
        const value::ResolvedKey key(d.bys().front().as<By::Property>()->key);
        if (key.id() == value::kNoKeyId) return false;
        const auto column = column_of(key);
        if (!column) return false;
        DistinctColumnValues values(*column);
        const std::size_t n = cur_.size();
        bulk_.clear();
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) prefetch_held(*column, cur_[i + kSlotAhead], true);
                return values.insert(slot);
            },
            false);
    }

    // dedup().by(__.<walk>().count()): keeps, with bulk 1, the first slot of each count of the
    // ends the walk makes from it, read as a by() child of that walk then count() gives it
    // (each_count()). The child's walk and count() sample the deadline once a slot each.
    bool count_dedup(const VertexWalkStep& w) {
        const std::size_t n = cur_.size();
        if (!sample(2 * std::uint64_t(n))) return false;
        EdgeLabelTest test(g_, w);
        std::vector<std::uint64_t> counts(n);
        if (!each_count(w, test, [&](std::size_t i, std::uint64_t ends) { return counts[i] = ends, true; })) {
            return false;
        }
        absl::flat_hash_set<std::uint64_t> seen;
        bulk_.clear();
        return keep_if([&](std::uint32_t, std::size_t i) -> std::optional<bool> { return seen.insert(counts[i]).second; },
                       false);
    }

    // Keeps, with bulk 1, the slots not yet marked in `seen`, marking them.
    [[gnu::noinline, gnu::aligned(64)]] bool dedup_into(std::vector<std::uint64_t>& seen) {
        bulk_.clear();
        // Reads only the marks: fetching the slots ahead would only crowd the memory reads.
        return keep_if(
            [&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
                std::uint64_t& word = seen[slot >> 6];
                const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
                if (word & bit) return false;
                word |= bit;
                return true;
            },
            false);
    }

    // What a loop has put out so far, with each slot's bulk, and where runs are counted, the
    // runs it had made.
    struct LoopOutput {
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        std::vector<std::uint32_t> runs;  // only where runs are counted
        bool counts_runs = false;
        bool bulked = false;  // a bulk other than 1 is among them

        void put(std::uint32_t slot, std::uint64_t bulk, std::uint32_t loops) {
            slots.push_back(slot);
            bulks.push_back(bulk);
            if (counts_runs) runs.push_back(loops);
            bulked |= bulk != 1;
        }
    };

    // The driver's check of every body result, made on one: for vertices with the
    // run's first sack and no path it gives every one the same answer.
    bool loop_checked() const {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(cur_[0])), PathRef::none(), 1,
                              ctx_.initial_sack);
        return ctx_.check_loop_traverser(probe).has_value();
    }

    // The driver's merge between iterations: equal vertices become the first of them with the
    // summed bulk, and a merge that found too few equal ones among the first it looked at
    // ends merging for the loop. The answer whether to go on; none where the driver fails.
    std::optional<bool> merge_loop(bool lazy = true) {
        const std::size_t n = cur_.size();
        if (!ctx_.merge_enabled || n < 2) return true;
        // A batch that is large beside the graph finds its firsts in a table over every slot.
        if (n >= kDenseMergeFrom && n >= g_.vertex_slot_count() / 16) {
            if (first_at_.empty()) first_at_.assign(g_.vertex_slot_count(), kNoFirst);
            return merge_loop_with(lazy, [&](std::uint32_t slot, std::uint32_t next) {
                std::uint32_t& at = first_at_[slot];
                if (at == kNoFirst) {
                    at = next;
                    return std::pair{next, true};
                }
                return std::pair{at, false};
            }, [&](const std::vector<std::uint32_t>& firsts) {
                for (const std::uint32_t slot : firsts) first_at_[slot] = kNoFirst;
            });
        }
        absl::flat_hash_map<std::uint32_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        return merge_loop_with(lazy, [&](std::uint32_t slot, std::uint32_t next) {
            const auto [it, fresh] = first_of.try_emplace(slot, next);
            return std::pair{it->second, fresh};
        }, [](const std::vector<std::uint32_t>&) {});
    }

    // `first(slot, next)`: the position of the slot's first among the merged ones, and whether
    // that is `next`, a first now seen; `forget(firsts)` clears what `first` kept of them.
    template <class First, class Forget>
    std::optional<bool> merge_loop_with(bool lazy, First first, Forget forget) {
        const std::size_t n = cur_.size();
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        slots.reserve(std::min(n, bulk::kLazyLook));
        bulks.reserve(std::min(n, bulk::kLazyLook));
        std::uint64_t merged = 0;
        const auto done = [&](std::optional<bool> answer) {
            forget(slots);
            return answer;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (lazy && i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) {
                if (!sample(i)) return done(std::nullopt);
                return done(false);
            }
            const auto [at, fresh] = first(cur_[i], std::uint32_t(slots.size()));
            if (fresh) {
                slots.push_back(cur_[i]);
                bulks.push_back(bulk_at(i));
                continue;
            }
            if (__builtin_add_overflow(bulks[at], bulk_at(i), &bulks[at])) return done(std::nullopt);
            ++merged;
        }
        forget(slots);
        if (!sample(n)) return std::nullopt;
        if (merged == 0) return true;
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        merged_ = true;
        return true;
    }

    // barrier(): every slot merged into the first equal one, in order of first occurrence, with
    // their bulks summed, as the plain merge keys vertices that keep no path and hold the run's
    // first sack. False where the plain step merges otherwise (a sack operator or bulk.one) or
    // fails (a bulk past 2^64, the deadline).
    bool merge_all() {
        if (ctx_.sack_operator || ctx_.bulk_one || !sacks_initial_) return false;
        return merge_loop(false).has_value();
    }

    // One filter stage over the slots, without the checks of a step's output.
    bool filter(const Stage& stage, StepsAt at) {
        switch (stage.kind) {
            case StageKind::Labels: return labels(at.filter(stage));
            case StageKind::Number: return numbers(at.filter(stage));
            case StageKind::Filter: return general(at.filter(stage));
            case StageKind::Exists: return existence(at.filter(stage));
            default: return false;
        }
    }

    // For each slot, whether the loop condition holds at loop count `loops`: '\1' where it
    // does; none when a filter cannot answer.
    std::optional<std::vector<char>> holds(const LoopTest& test, StepsAt at, std::uint32_t loops) {
        const std::size_t n = cur_.size();
        if (test.form == LoopTest::Form::Times) return std::vector<char>(n, char(loops >= test.times));
        if (test.form == LoopTest::Form::Count) {
            const auto verdict = count_holds(at.filter(test.filters.front()), loops);
            if (!verdict) return std::nullopt;
            return std::vector<char>(n, char(*verdict));
        }
        if (test.form == LoopTest::Form::Either) {
            // The or() holds for every slot at a count its count test passes, else where the
            // filters pass; neither child can fail on a vertex otherwise than the filters do.
            const auto connective = at[0].filter().existence_test();
            if (!connective || connective->children.size() != 2) return std::nullopt;
            const StepsAt count_at{connective->children[1 - test.filter_child]->steps};
            const auto verdict = count_holds(count_at.filter(test.count), loops);
            if (!verdict) return std::nullopt;
            if (*verdict) return std::vector<char>(n, 1);
            return filters_hold(test.filters, StepsAt{connective->children[test.filter_child]->steps});
        }
        if (test.form != LoopTest::Form::Filters || test.filters.empty()) return std::vector<char>(n, 1);
        return filters_hold(test.filters, at);
    }

    // The verdict of a loops() count test `is` at the count `loops`: none where it fails.
    std::optional<bool> count_holds(const GraphStepFilter& is, std::uint32_t loops) {
        // loops() reads the count as the plain run's frame holds it.
        const std::int64_t count = std::int64_t(std::min<std::uint64_t>(loops, INT64_MAX));
        const Traverser t(TraverserValue::computed(value::ElementProperty::integer(count)), PathRef::none(), 1,
                          SackRef::none());
        auto verdict = is.process(ctx_, t);
        if (!verdict) return std::nullopt;
        return *verdict;
    }

    // Whether the filter stages `filters` keep each slot: none where one fails.
    std::optional<std::vector<char>> filters_hold(std::span<const Stage> filters, StepsAt at) {
        const std::size_t n = cur_.size();
        // The filters keep slots with their positions in the bulks' place.
        std::vector<std::uint32_t> slots = cur_;
        std::vector<std::uint64_t> bulks(n);
        for (std::size_t i = 0; i < n; ++i) bulks[i] = i;
        bulk_.swap(bulks);
        bool ok = true;
        for (const Stage& stage : filters) {
            if (cur_.empty()) break;
            if (!filter(stage, at)) {
                ok = false;
                break;
            }
        }
        std::vector<char> verdicts(n, 0);
        if (ok) {
            for (std::size_t i = 0; i < cur_.size(); ++i) verdicts[bulk_[i]] = 1;
        }
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        if (!ok) return std::nullopt;
        return verdicts;
    }

    // The until and emit tests of one side of the body on every slot, in order: a slot the
    // until slot lets out leaves, one the emit slot lets out goes out as a copy and stays.
    bool test_all(const RepeatPlan& plan, const LoopSteps& at, std::uint32_t loops, bool before, LoopOutput& out) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        const bool until = plan.until.tested(before);
        const bool emit = plan.emit.tested(before);
        if (!until && !emit) return true;
        std::optional<std::vector<char>> leaves, copies;
        if (until && !(leaves = holds(plan.until, at.until, loops))) return false;
        if (emit && !(copies = holds(plan.emit, at.emit, loops))) return false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = bulk_at(i);
            if (leaves && (*leaves)[i]) {
                out.put(cur_[i], b, loops);
                continue;
            }
            if (copies && (*copies)[i]) out.put(cur_[i], b, loops);
            if (!bulk_.empty()) bulk_[kept] = bulk_[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (!bulk_.empty()) bulk_.resize(kept);
        return true;
    }

    static constexpr std::size_t kKeptSlots = std::size_t{1} << 16;
    static std::array<std::vector<std::uint32_t>, 2>& spare_slots() {
        thread_local std::array<std::vector<std::uint32_t>, 2> spares;
        return spares;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const TraversalGraph::Slots& slots_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    bool degrees_asked_ = false;
    std::shared_ptr<const graph::EdgeLabelDegrees> label_degrees_;
    bool label_degrees_asked_ = false;
    std::vector<std::uint32_t> cur_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint32_t> from_;  // any_end()'s slots, while `cur_` holds its ends
    std::vector<std::uint32_t> counted_ends_;  // one start's child ends, made to be counted
    std::vector<std::uint64_t> seen_;
    // Each slot's bulk once a lazy barrier merged; empty while every bulk is 1.
    std::vector<std::uint64_t> bulk_;
    std::vector<std::uint64_t> next_bulk_;
    // A child run's ends read since the deadline was last sampled.
    std::uint64_t unsampled_ = 0;
    bool merged_ = false;
    bool scanned_once_ = false;  // the slots are a scan's, each vertex once (start_scan)
    // How many loop bodies the stages now run in.
    std::uint32_t loop_bodies_ = 0;
    struct InBody {
        explicit InBody(std::uint32_t& depth) : depth_(depth) { ++depth_; }
        InBody(const InBody&) = delete;
        InBody& operator=(const InBody&) = delete;
        ~InBody() { --depth_; }
        std::uint32_t& depth_;
    };
    // Every start traverser holds the run's first sack.
    bool sacks_initial_ = true;
    // listed_slots() of the filter last asked.
    const GraphStepFilter* listed_for_ = nullptr;
    std::vector<std::uint64_t> listed_;
    // existence() of the filter last asked.
    std::unique_ptr<LearntExists> learnt_;
    // While a walk hands its ends on share by share: how many starts it walks from, a hint of
    // the frontier the filters after it will meet in all.
    std::uint64_t frontier_hint_ = 0;
    // A loop's runs per slot put out (count_runs()), and the walks its body made.
    bool counts_runs_ = false;
    std::vector<std::uint32_t> runs_;
    std::uint64_t walked_ = 0;
    // Per vertex slot, the position of its first in a loop's merge; kNoFirst between merges.
    static constexpr std::uint32_t kNoFirst = UINT32_MAX;
    static constexpr std::size_t kDenseMergeFrom = 1u << 16;
    std::vector<std::uint32_t> first_at_;
};

// `outcome` as the fused count `count`, which the count() after a fold takes; false where the
// plain run's checks on it fail.
bool fuse_count(TraverserContext& ctx, std::uint64_t count, executor::StreamOutcome& outcome) {
    auto fused = executor::fused(ctx, count, true);
    if (!fused) return false;
    outcome.batch = std::move(fused->batch);
    outcome.fused = true;
    outcome.fused_count = count;
    return true;
}

// What reads a Tail::Count whose ends the plain run holds (StretchPlan::held_count), made
// from `count`, the ends' bulk units (a stricter bound than the traversers where a merge
// bulked them: the run then declines where the plain one might not fail); false where the
// plain run must answer.
// - A constant() and a sum() or mean(): `count` traversers of the constant (each of bulk 1 in
//   the plain run, or merged: the constant times each bulk added up gives the same), where no
//   partial sum rounds and the fold does not fail (an overflow, which the plain run meets).
// - A fold() and count(Scope.local): the list's length, where fold() copies each bulked end
//   out within its limits (a vertex is estimated at no bytes beyond its traverser's).
bool read_held_count(TraverserContext& ctx, StepsAt at, const StretchPlan& plan, std::uint64_t count, bool merged,
                     executor::StreamOutcome& outcome) {
    if (!within_limits(ctx, count)) return false;
    outcome.fused = false;
    if (plan.local_count) {
        if (merged) {
            constexpr std::uint64_t kEach = 80;
            if (!bulk::expands_within(step_fold::run_limits(ctx), count, base::sat_mul(kEach, count)) ||
                !executor::sample_many(ctx, count)) {
                return false;
            }
        }
        if (count > std::uint64_t(INT64_MAX)) return false;
        Traverser t = Traverser::fresh(TraverserValue::computed(value::ElementProperty::integer(std::int64_t(count))),
                                       ctx.initial_sack);
        if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return false;
        outcome.batch.push_back(std::move(t));
        return true;
    }
    const value::ElementProperty& c = dynamic_cast<const map_steps::StepConstant&>(at[plan.values].map()).value();
    const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
    if (!barrier || (!c.is_number() && !c.is_null())) return false;
    if (count != 0 && c.is_number()) {
        if (!exact_multiple(c, plan.sums, count)) return false;
        const auto pushed = barrier->push_stored(ctx, c, count);
        if (!pushed || !pushed->has_value()) return false;
    }
    return finish_fold(ctx, *barrier, outcome.batch);
}

// How many of the `covered` steps from `head` on the run counts as its steps (profile rows,
// error places): a by() or other modulator is its step's, not one of its own.
std::size_t steps_counted(std::span<const GraphStep> list, std::size_t head, std::size_t covered) {
    const auto from = list.begin() + std::ptrdiff_t(head);
    return covered - std::size_t(std::count_if(from, from + std::ptrdiff_t(covered),
                                               [](const GraphStep& s) { return s.is(StepKind::Modulator); }));
}

// The key of group_count().by(T.label), which a label() then group_count() counts by.
const By kByLabel{By::Label{}};
// The stages from `k` on and the tail carried as counts per slot (physical/bulk_walk.hpp)
// from the folder's slots as they stand: none where the counts do not say and the folder goes
// on from `k` (it is as it was), else the fold's answer, or none where the plain run must go.
using BulkAnswer = std::optional<std::optional<executor::StreamOutcome>>;
BulkAnswer bulk_fold(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at, std::size_t head, std::size_t k,
                     Folder& folder) {
    using Go = physical::BulkWalks::Go;
    const StretchPlan& plan = *start.stretch;
    const BulkAnswer declined{std::in_place};
    // Where the counts do not say: the folder goes on.
    const BulkAnswer off;
    physical::BulkWalks bulk(ctx, folder.graph());
    bulk.start(folder.slots(), folder.bulks());
    // A constant() folded by its count reads ends the plain run holds.
    const bool counted = plan.tail == Tail::Count && !plan.held_count;
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    outcome.shown_as = physical::Operator::BulkWalk;
    std::optional<std::uint64_t> count;
    for (; k < plan.stages.size(); ++k) {
        const Stage& stage = plan.stages[k];
        // The step a count() follows hands on the count alone: the plain run holds none of its output.
        const bool held = !counted || k + 1 < plan.stages.size();
        Go go = Go::On;
        switch (stage.kind) {
            case StageKind::Walk:
                if (!held) {
                    if (!(count = bulk.count_walk(at.walk(stage)))) return declined;
                    break;
                }
                go = bulk.walk(at.walk(stage));
                break;
            case StageKind::Pass:
                go = bulk.barrier(static_cast<const step_barrier::StepLazyBarrier&>(at[stage.step].flat_barrier()));
                break;
            case StageKind::Dedup: go = bulk.dedup(held); break;
            default:
                go = bulk.filter([&](std::vector<std::uint32_t>& slots) { return folder.keep_slots(stage, at, slots); },
                                 held);
                break;
        }
        if (go == Go::Plain) return declined;
        if (go == Go::Off) return off;
    }
    const auto answered = [&] {
        if (bulk.merged() || folder.merged()) ctx.bulked = true;
        return BulkAnswer(std::in_place, std::move(outcome));
    };
    switch (plan.tail) {
        case Tail::Count:
            if (!count) count = bulk.units();
            if (!count) return declined;
            if (plan.held_count ? !read_held_count(ctx, at, plan, *count, bulk.merged() || folder.merged(), outcome)
                                : !fuse_count(ctx, *count, outcome)) {
                return declined;
            }
            return answered();
        case Tail::Group: {
            // The groups go in the order the plain run first meets their keys: the leading
            // distinct ends in its order, up to the first that hold every key the ends hold,
            // then the others; each end with its bulk.
            // A label() right before group_count() groups the labels as the plain tail does.
            const By& key_by = plan.labels_grouped ? kByLabel : at[plan.barrier].barrier().as_group()->key_by();
            const bool label_values = plan.labels_grouped;
            std::vector<std::uint32_t> slots, lead;
            std::vector<std::uint64_t> bulks;
            bulk.reached(slots);
            const auto bulks_of = [&] {
                bulks.resize(slots.size());
                for (std::size_t i = 0; i < slots.size(); ++i) bulks[i] = bulk.bulk_at(slots[i]);
            };
            bulks_of();
            value::StreamMap every;
            if (!folder.count_groups_of(key_by, slots, bulks, every, label_values)) return off;
            for (std::size_t want = 16;; want *= 4) {
                if (!bulk.first_met(want, lead)) return off;
                std::vector<std::uint64_t> ones(lead.size(), 1);
                value::StreamMap met;
                if (!folder.count_groups_of(key_by, lead, ones, met, label_values)) return off;
                if (met.size() == every.size() || lead.size() < want) break;
            }
            std::vector<std::uint64_t> first((folder.graph().vertex_slot_count() + std::size_t{63}) / 64, 0);
            for (const std::uint32_t u : lead) first[u >> 6] |= std::uint64_t{1} << (u & 63);
            std::vector<std::uint32_t> rest = std::move(slots);
            slots = lead;
            for (const std::uint32_t u : rest) {
                if (!((first[u >> 6] >> (u & 63)) & 1)) slots.push_back(u);
            }
            bulks_of();
            value::StreamMap map;
            if (!folder.count_groups_of(key_by, slots, bulks, map, label_values)) return off;
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return declined;
            outcome.batch.push_back(std::move(t));
            return answered();
        }
        case Tail::ValuesFold: {
            const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
            const auto column =
                key.id() == value::kNoKeyId ? nullptr : physical::held_vertex_column(ctx, folder.graph(), key);
            const auto summed = column ? bulk.small_sum(*column) : std::nullopt;
            if (!summed) return off;
            // values() hands on one traverser per end that holds the key.
            if (!within_limits(ctx, summed->first)) return declined;
            const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier) return declined;
            if (summed->first != 0) {
                const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(summed->second), 1);
                if (!pushed || !pushed->has_value()) return declined;
            }
            if (!finish_fold(ctx, *barrier, outcome.batch)) return declined;
            return answered();
        }
        default: return off;
    }
}

// Whether the folder's slots, before the stage at `k`, are many enough, and the stages left
// such, that counts per slot carry them: from a walk whose ends the plain run holds on. One
// such walk left the list walks about as fast, but from half the slots or more.
bool bulk_pays(TraverserContext& ctx, const StretchPlan& plan, std::size_t k, const Folder& folder) {
    if (k < plan.bulk_from || k >= plan.stages.size() || plan.stages[k].kind != StageKind::Walk) return false;
    if (ctx.in_repeat || !folder.one_per_slot() || !physical::allowed(ctx, physical::Operator::BulkWalk) ||
        !physical::BulkWalks::pays(folder.graph(), folder.size())) {
        return false;
    }
    // Two walks are enough to know: a long chain is not scanned to its end at every stage.
    const std::size_t held_to = plan.stages.size() - (plan.tail == Tail::Count && !plan.held_count ? 1 : 0);
    std::size_t held_walks = 0;
    for (std::size_t i = k; i < held_to && held_walks < 2; ++i) held_walks += plan.stages[i].kind == StageKind::Walk;
    // One walk read by a group or a sum is folded as fast from the list as from the counts, and
    // one whose count a constant() or fold() reads is counted from the degrees as fast.
    return held_walks == 2 ||
           (held_walks == 1 && plan.tail == Tail::Count && !plan.held_count &&
            folder.size() * 2 >= folder.graph().vertex_slot_count());
}

// The fold of a start's stages over the vertices the folder started from, `at` finding the
// steps they name; none when it does not answer. The barrier's fold is this run's own.
std::optional<executor::StreamOutcome> fold(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at,
                                            std::size_t head, Folder& folder) {
    const StretchPlan& plan = *start.stretch;
    // A group's folding is asked for before any stage runs: without one the plain run goes.
    const step_group::StepGroup* group =
        plan.tail == Tail::Group ? at[plan.barrier].barrier().as_group() : nullptr;
    std::optional<step_group::GroupFolding> folding;
    if (group && group->accepted_form() == step_group::GroupForm::Reducing) {
        folding = group->streamed_folding(ctx);
        if (!folding || !folding->reads_slots()) return std::nullopt;
    }
    // The last walk hands its ends to the tail as it makes them, where the plan lets it and
    // no merge has bulked the slots; otherwise every stage runs over the whole list.
    const std::uint32_t into_tail = plan.walk_into_tail;
    std::size_t plain_to = plan.stages.size();
    std::size_t first = start.from;
    if (start.counts_back && folder.fresh()) {
        if (!folder.walk_back(at.walk(plan.stages[first]))) return std::nullopt;
        ++first;
    } else if (into_tail != StretchPlan::kNoWalk && into_tail >= start.from) {
        plain_to = into_tail;
    } else if (plan.counted_children) {
        // The last stage, a child, is counted by the tail.
        plain_to = plan.stages.size() - 1;
    }
    // A count() right after a loop of one walk counts its last run's ends.
    const Stage* counted_loop = plan.tail == Tail::Count && !plan.counted_children && !plan.held_count &&
                                        plain_to == plan.stages.size() && first < plain_to &&
                                        plan.stages.back().kind == StageKind::Repeat
                                    ? &plan.stages.back()
                                    : nullptr;
    const std::size_t run_to = plain_to - (counted_loop ? 1 : 0);
    // A start taken for the counts per slot leaves a short list to the stream.
    if (start.bulk_only && !physical::BulkWalks::pays(folder.graph(), folder.size())) return std::nullopt;
    for (std::size_t k = first; k < plan.stages.size(); ++k) {
        if (bulk_pays(ctx, plan, k, folder)) {
            if (auto carried = bulk_fold(ctx, start, at, head, k, folder)) return std::move(*carried);
        }
        if (k >= run_to) break;
        if (const auto ran = folder.walk_window(std::span(plan.stages).subspan(k, run_to - k), at, k == first)) {
            if (*ran == 0) return std::nullopt;
            k += *ran - 1;
            continue;
        }
        if (!folder.run(plan.stages[k], at)) return std::nullopt;
    }
    std::optional<std::uint64_t> loop_count;
    if (counted_loop && !folder.count_loop(*counted_loop, at, loop_count)) return std::nullopt;
    bool streams = !plan.counted_children && plain_to < plan.stages.size();
    if (streams && folder.merged()) {
        streams = false;
        for (std::size_t k = plain_to; k < plan.stages.size(); ++k) {
            if (!folder.run(plan.stages[k], at)) return std::nullopt;
        }
    }
    // Runs the last walk and its filters share by share, each share handed to `take`.
    const auto walk_into = [&](auto take) {
        const std::span<const Stage> filters = std::span<const Stage>(plan.stages).subspan(plain_to + 1);
        return folder.walk_through(at.walk(plan.stages[plain_to]), filters, at, take);
    };
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    std::optional<std::uint64_t> count;
    switch (plan.tail) {
        case Tail::Count:
            if (loop_count) {
                count = loop_count;
            } else if (plan.counted_children) {
                const auto children = child_walks(at[plan.stages.back().step], at.after(plan.stages.back()), true);
                if (children) count = folder.count_children(*children);
            } else if (streams && plain_to + 1 == plan.stages.size() && folder.fresh()) {
                // Nothing tests the last walk's ends: their number is the count. The plain run
                // counts them as the walk makes them and holds none, so no limit reads that
                // number; a walk to edges holds its edges before the step to their ends.
                const VertexWalkStep& w = at.walk(plan.stages[plain_to]);
                if (const auto counted = folder.count_walk(w);
                    counted && (w.yields_vertices() || folder.checked(counted->first))) {
                    count = counted->first;
                }
            } else if (streams) {
                std::uint64_t n = 0;
                if (!walk_into([&] { return n += folder.size(), true; })) return std::nullopt;
                count = n;
            } else {
                count = folder.units();
            }
            if (!count) return std::nullopt;
            break;
        case Tail::ValuesCount: {
            const ValueTests tests(at, plan);
            const ValueTests* is = tests.empty() ? nullptr : &tests;
            // The count of the slots, or of each share the last walk hands on, added up.
            const auto counted = [&](const auto& count_of) -> std::optional<std::uint64_t> {
                if (!streams) return count_of();
                std::uint64_t n = 0;
                const bool ok = walk_into([&] {
                    const auto part = count_of();
                    return part && !__builtin_add_overflow(n, *part, &n);
                });
                return ok ? std::optional<std::uint64_t>(n) : std::nullopt;
            };
            if (plan.counted_child) {
                const VertexWalkStep& w = child_walk(at[plan.values], plan.folded_child);
                count = counted([&] { return folder.count_counts(w, is, plan.folded_child); });
            } else {
                const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
                if (plan.local_count && !folder.copies_out(std::span<const value::ResolvedKey>(&key, 1))) {
                    return std::nullopt;
                }
                count = counted([&] { return folder.count_values(key, is); });
            }
            if (!count) return std::nullopt;
            if (plan.local_count) {
                // The length of the list fold() makes, counted by the count(Scope.local) after it.
                if (*count > std::uint64_t(INT64_MAX) || !folder.checked(*count)) return std::nullopt;
                Traverser t = Traverser::fresh(
                    TraverserValue::computed(value::ElementProperty::integer(std::int64_t(*count))), ctx.initial_sack);
                if (!within_limits(ctx, 1) || !executor::root_path(ctx, t)) return std::nullopt;
                outcome.batch.push_back(std::move(t));
                if (folder.merged()) ctx.bulked = true;
                return outcome;
            }
            break;
        }
        case Tail::ValuesFold: {
            const std::unique_ptr<BarrierFold> barrier =
                plan.local_sum ? summing_step().barrier().fold() : at[plan.barrier].barrier().fold();
            if (!barrier) return std::nullopt;
            const auto* math = plan.math ? &dynamic_cast<const step_math::StepMath&>(at[plan.math - 1].map()) : nullptr;
            std::vector<value::ResolvedKey> keys;
            if (plan.math_by_key) {
                keys.emplace_back(*math->key_read_alone());
            } else if (const GraphStepFlatMap& values = at[plan.values].flat_map(); plan.property_values) {
                keys = dynamic_cast<const step_properties::StepProperties&>(values).resolved_keys();
            } else {
                keys = values.as_values()->resolved_keys();
            }
            Folder::ValueSource source(std::move(keys), math, ValueTests(at, plan));
            if (plan.local_sum && !folder.copies_out(source.keys)) return std::nullopt;
            std::optional<std::uint64_t> folded;
            if (streams || plan.integer_sum) {
                Folder::ValueRun run;
                run.sums = plan.sums;
                run.integers = plan.integer_sum;
                const auto fold_on = [&] { return folder.fold_source_on(source, *barrier, run); };
                const bool ok = streams ? walk_into(fold_on) : fold_on();
                if (ok && run.flush(ctx, *barrier)) folded = run.n;
            } else {
                folded = folder.fold_values(source, *barrier, plan.sums);
            }
            if (!folded || !folder.checked(*folded)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::CoalescedValues:
        case Tail::LocalValues:
        case Tail::ChildValues: {
            if (plan.distinct) {
                if (const auto step = child_values(at[plan.values])) count = folder.count_distinct_child_values(*step);
                if (!count) return std::nullopt;
                break;
            }
            const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier) return std::nullopt;
            std::optional<std::uint64_t> folded;
            if (plan.tail == Tail::ChildValues) {
                const auto step = child_values(at[plan.values]);
                if (step) folded = folder.fold_child_values(*step, *barrier, plan.sums);
            } else if (plan.tail == Tail::LocalValues) {
                const auto step = local_values(at[plan.values], at[plan.values + 1]);
                if (step) folded = folder.fold_local_values(*step, *barrier);
            } else if (const auto step = coalesced_values(at[plan.values])) {
                folded = folder.fold_coalesced(*step, *barrier);
            }
            if (!folded || !folder.checked(*folded)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::SelectedCounts: {
            const std::unique_ptr<BarrierFold> barrier = at[plan.barrier].barrier().fold();
            if (!barrier) return std::nullopt;
            const auto project = std::size_t(std::ptrdiff_t(plan.values) + at.shift);
            // The project() and select() each hand on one traverser per end; a local() or map()
            // hands on one.
            const VertexWalkStep& w = plan.counted_child ? child_walk(at[plan.values], plan.folded_child)
                                                         : *counted_walk_of(physical::selected_by(at.list, project));
            // A folded child's count(Scope.local) is one step more.
            const std::uint32_t steps_per_slot = plan.counted_child && !plan.folded_child ? 2 : 3;
            Folder::ValueRun run;
            run.sums = plan.sums;
            const auto take = [&] {
                return folder.checked(folder.size()) &&
                       folder.fold_counts_on(w, *barrier, run, steps_per_slot, plan.folded_child);
            };
            const bool ok = streams ? walk_into(take) : take();
            if (!ok || !run.flush(ctx, *barrier) || !folder.checked(run.n)) return std::nullopt;
            if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::Group: {
            value::StreamMap map;
            if (folding) {
                if (!folder.fold_groups(*folding, map)) return std::nullopt;
            } else if (!(plan.labels_grouped ? folder.count_groups(kByLabel, map, true)
                                             : folder.count_groups(group->key_by(), map))) {
                return std::nullopt;
            }
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!folder.checked(1) || !executor::root_path(ctx, t)) return std::nullopt;
            outcome.batch.push_back(std::move(t));
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::EdgeLabels: {
            const VertexWalkStep& w = *at[plan.edge_walk].flat_map().as_vertex_walk();
            if (plan.distinct_labels) {
                count = folder.edge_labels(w, nullptr);
                if (!count) return std::nullopt;
                break;
            }
            value::StreamMap map;
            if (!folder.edge_labels(w, &map)) return std::nullopt;
            Traverser t = Traverser::fresh(TraverserValue::object(std::move(map)), ctx.initial_sack);
            if (!folder.checked(1) || !executor::root_path(ctx, t)) return std::nullopt;
            outcome.batch.push_back(std::move(t));
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::VertexLabels:
            count = folder.vertex_labels();
            if (!count) return std::nullopt;
            break;
        case Tail::SortedDistinct:
        case Tail::DistinctLabels: {
            Folder::FirstKept kept;
            const bool labels = plan.tail == Tail::DistinctLabels;
            const std::optional<value::ResolvedKey> key =
                labels ? std::nullopt : at[plan.values].flat_map().as_values()->single_key();
            const auto take = [&] { return labels ? folder.first_labels(kept) : folder.first_values(*key, kept); };
            if (!(streams ? walk_into(take) : take())) return std::nullopt;
            const std::optional<bool> descending =
                labels ? std::nullopt : at[plan.barrier].flat_barrier().as_order()->sorts_values_by_number();
            if (!folder.kept_references(kept, labels ? "label" : key->text(), descending, outcome.batch)) {
                return std::nullopt;
            }
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
        case Tail::Leading: {
            const auto* order = at[plan.barrier].flat_barrier().as_order();
            const GraphStepFlatBarrier& slice = at[plan.slice].flat_barrier();
            const std::uint64_t keep = *slice.reads_leading();
            std::vector<Traverser> leading;
            bool made = false;
            if (plan.sorted_values) {
                const value::ResolvedKey key = *at[plan.values].flat_map().as_values()->single_key();
                made = folder.leading_ends(key, *order->sorts_values_by_number(), keep, leading, true);
            } else if (const auto one = order->sorts_by_one_key(); plan.edge_ends) {
                made = folder.leading_edges(*at[plan.edge_walk].flat_map().as_vertex_walk(), one->second, keep, leading);
            } else {
                made = folder.leading_ends(value::ResolvedKey(one->first->as<By::Property>()->key), one->second, keep,
                                           leading);
            }
            if (!made) return std::nullopt;
            // The limit() or range() cuts them as it cuts the whole sorted stream: by traversers,
            // or by bulk units once a merge has bulked the run.
            const bool bulked = ctx.bulked;
            if (folder.merged()) ctx.bulked = true;
            auto cut = slice.process(ctx, std::move(leading));
            if (!cut || !folder.checked(cut->size())) {
                ctx.bulked = bulked;
                return std::nullopt;
            }
            outcome.batch = std::move(*cut);
            return outcome;
        }
    }
    if (plan.tail == Tail::Count && plan.held_count) {
        if (!read_held_count(ctx, at, plan, *count, folder.merged(), outcome)) return std::nullopt;
    } else if (!fuse_count(ctx, *count, outcome)) {
        return std::nullopt;
    }
    if (folder.merged()) ctx.bulked = true;
    return outcome;
}

// The verdicts of a where() that compares the start's read value with an end's and reads
// nothing else, learnt from the real steps and kept per pair of read values over every start
// of a run. A start's value is looked up once (its row); each end's then costs a compare in
// the row's small table, indexed by the value's low bits. A value kept out by another in its
// place is asked of the real steps again.
class PairVerdicts {
 public:
    // What a by(key) reads of a vertex, as far as a verdict goes: nothing, an integer, a float
    // by its bits (each pattern learnt apart, so NaNs and the zeros stay apart too), or a text
    // by its code in the key's column (the column keeps each distinct text once, so equal codes
    // are equal texts; codes are not compared otherwise).
    struct Read {
        enum Kind : std::uint8_t { Missing, Integer, Float, Text };
        Kind kind = Missing;
        std::int64_t v = 0;
        static Read integer(std::int64_t v) { return {Integer, v}; }
        static Read floating(double f) { return {Float, std::bit_cast<std::int64_t>(f)}; }
        static Read text(std::uint16_t code) { return {Text, code}; }
        friend bool operator==(const Read&, const Read&) = default;
        template <class H>
        friend H AbslHashValue(H h, const Read& r) {
            return H::combine(std::move(h), r.kind, r.v);
        }
    };
    struct Row {
        static constexpr std::size_t kWays = 32;
        // Texts of codes below this have a verdict place by code; a key of more texts puts the
        // rest in the ways, so a row stays small.
        static constexpr std::size_t kCodedTexts = 4096;
        struct Entry {
            Read read;
            std::int8_t kept = -1;  // -1: nothing learnt here
        };
        std::array<Entry, kWays> entries{};
        // The verdicts on the values a byte holds, by the byte: what a column of bytes gives
        // is looked up with no compare (-1: nothing learnt; the byte INT8_MIN stays so, as no
        // column holds it).
        std::array<std::int8_t, 256> bytes = filled_bytes();
        // The verdicts on texts by code (-1: nothing learnt), grown as codes are learnt.
        std::vector<std::int8_t> texts;
        std::int8_t missing = -1;  // the verdict on an end without the value
        std::optional<bool> find(const Read& end) const {
            std::int8_t k = -1;
            switch (end.kind) {
                case Read::Missing: k = missing; break;
                case Read::Integer:
                    if (byte_sized(end.v)) {
                        k = bytes[std::uint8_t(end.v)];
                        break;
                    }
                    [[fallthrough]];
                case Read::Float:
                case Read::Text:
                    if (end.kind == Read::Text && std::size_t(end.v) < kCodedTexts) {
                        k = std::size_t(end.v) < texts.size() ? texts[std::size_t(end.v)] : -1;
                        break;
                    }
                    if (const Entry* e = at(end)) k = e->kept;
                    break;
            }
            if (k < 0) return std::nullopt;
            return k != 0;
        }
        void learn(const Read& end, bool kept) {
            switch (end.kind) {
                case Read::Missing: missing = kept; return;
                case Read::Integer:
                    if (byte_sized(end.v)) {
                        bytes[std::uint8_t(end.v)] = kept;
                        return;
                    }
                    break;
                case Read::Float: break;
                case Read::Text:
                    if (std::size_t(end.v) < kCodedTexts) {
                        if (texts.size() <= std::size_t(end.v)) texts.resize(std::size_t(end.v) + 1, -1);
                        texts[std::size_t(end.v)] = kept;
                        return;
                    }
                    break;
            }
            // The value's own way or the first free one of a few after it, else its own again.
            Entry* e = &entries[slot_of(end)];
            for (std::size_t p = 0; p < kProbes; ++p) {
                Entry& next = entries[(slot_of(end) + p) % kWays];
                if (next.kept < 0 || next.read == end) {
                    e = &next;
                    break;
                }
            }
            e->read = end;
            e->kept = kept;
        }

     private:
        static constexpr bool byte_sized(std::int64_t v) { return v > INT8_MIN && v <= INT8_MAX; }
        static std::array<std::int8_t, 256> filled_bytes() {
            std::array<std::int8_t, 256> unknown;
            unknown.fill(-1);
            return unknown;
        }
        // A float's low bits are mostly zero, and near values differ in few bits: the ways are
        // picked by a mix of them all.
        static std::size_t slot_of(const Read& r) {
            std::uint64_t x = static_cast<std::uint64_t>(r.v);
            x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
            x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
            return std::size_t((x ^ (x >> 31)) % kWays);
        }
        static constexpr std::size_t kProbes = 4;
        // The way holding a verdict on `r`; null for none.
        const Entry* at(const Read& r) const {
            for (std::size_t p = 0; p < kProbes; ++p) {
                const Entry& e = entries[(slot_of(r) + p) % kWays];
                if (e.kept >= 0 && e.read == r) return &e;
            }
            return nullptr;
        }
    };
    // The row of a start's value; null once as many rows are kept as the run allows. A byte's
    // row is found by the byte, with no hash.
    Row* row(const Read& start) {
        const bool byte = start.kind == Read::Integer && start.v >= INT8_MIN && start.v <= INT8_MAX;
        if (byte && by_byte_[std::uint8_t(start.v)]) return by_byte_[std::uint8_t(start.v)];
        Row* found = nullptr;
        if (const auto at = index_.find(start); at != index_.end()) {
            found = &rows_[at->second];
        } else if (rows_.size() < kRows) {
            index_.emplace(start, rows_.size());
            found = &rows_.emplace_back();
        }
        if (byte) by_byte_[std::uint8_t(start.v)] = found;
        return found;
    }

 private:
    static constexpr std::size_t kRows = 256;
    std::array<Row*, 256> by_byte_{};
    absl::flat_hash_map<Read, std::size_t> index_;
    std::deque<Row> rows_;  // a row stays where it is while others are added
};

// An end of the last walk of a PathSummer or SackMerger, and the walk so far it ends. The values
// such ends hold are read this far ahead of the one taken.
struct WalkEnd {
    std::uint32_t slot;
    std::uint32_t from;
};
constexpr std::size_t kValueAhead = 16;

// Calls visit(i) for each item of `items` in turn (each holding the `slot` a walk leaves from),
// the slots and the arrays (out, in or both) of items a little ahead fetched first; stops at
// the first visit that gives false, and says whether none did.
template <class Items, class Visit>
bool walk_items_ahead(const TraversalGraph& g, const Items& items, bool outs, bool ins, Visit&& visit) {
    const std::size_t n = items.size();
    const auto fetch = [](AdjRange range) {
        if (!range.empty()) base::prefetch(&range[0]);
    };
    const auto& slots = g.slots();
    for (std::size_t i = 0; i < std::min(n, kSlotAhead); ++i) slots.prefetch_vertex_slot(items[i].slot);
    for (std::size_t i = 0; i < n; ++i) {
        if (i + kSlotAhead < n) slots.prefetch_vertex_slot(items[i + kSlotAhead].slot);
        if (i + kArrayAhead < n) {
            const std::uint32_t ahead = items[i + kArrayAhead].slot;
            if (outs) fetch(g.out_edges_at(ahead));
            if (ins) fetch(g.in_edges_at(ahead));
        }
        if (!visit(i)) return false;
    }
    return true;
}

// A PathSum or SackSum fold over the batch at its first walk: the walks run breadth first over
// the edge arrays, each end holding what its walk's positions so far hold between them, the
// values of each position read once where it is reached; none where it does not answer. A
// path's positions each read one key, its by()s taken in turn; a sack's read the keys of the
// sack steps after the walk that reached them, none or several.
class PathSummer {
 public:
    // What a walk's positions so far hold between them: their total and the total of their
    // magnitudes, which bounds every partial sum of adding them one by one in any order.
    struct Held {
        __int128 total = 0;
        unsigned __int128 size = 0;
        void add(std::int64_t v) {
            total += v;
            size += v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
        }
        void add(const Held& h) {
            total += h.total;
            size += h.size;
        }
    };

    // The path() of a PathSum: position p reads the key of by() p, taken in turn.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const map_steps::StepPath& path, StepsAt at,
               std::span<const std::uint32_t> walks)
        : ctx_(ctx), g_(g) {
        take_walks(at, walks);
        for (const By& by : path.bys()) take_key(by.as<By::Property>()->key);
    }

    // A SackSum: the position walk k reaches reads keys[reads[k]] up to keys[reads[k + 1]];
    // the start's, at place 0, reads none.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const SackSum& sacks, StepsAt at)
        : ctx_(ctx), g_(g), cycles_(false), drops_(true) {
        take_walks(at, sacks.walks);
        for (const std::string& key : sacks.keys) take_key(key);
        reads_.push_back(0);
        reads_.insert(reads_.end(), sacks.reads.begin(), sacks.reads.end());
    }

    // A SelectSum: place p reads keys[reads[p]] up to keys[reads[p + 1]], the start's (place 0)
    // too; a walk whose place holds nothing is walked on and dropped at the end.
    PathSummer(TraverserContext& ctx, const TraversalGraph& g, const SelectSum& select, StepsAt at)
        : ctx_(ctx), g_(g), cycles_(false) {
        take_walks(at, select.walks);
        for (const std::string& key : select.keys) take_key(key);
        reads_.assign(select.reads.begin(), select.reads.end());
    }

    // A start in `slot`, its path's positions (the last the start itself, at place `at`)
    // holding `held`; one not `kept` is walked on and counted, and adds nothing.
    void start(std::uint32_t slot, std::uint32_t at, Held held, std::uint64_t bulk, bool kept = true) {
        cur_.push_back({slot, at, kept, bulk, held});
    }

    // An integer from a value the path() projected; none where it is no integer.
    static std::optional<std::int64_t> integer(const TraverserValue& v) {
        const auto* computed = v.as<value::tv::Computed>();
        const value::Number* number = computed ? computed->value.number_if() : nullptr;
        if (!number || !number->is_int()) return std::nullopt;
        return number->as_int();
    }

    // Every walk from the starts; false where the fold cannot answer, the plain run's checks
    // on each walk's output and its deadline samples taken as it takes them.
    bool run() {
        for (std::size_t k = 0; k < walks_.size(); ++k) {
            const bool last = k + 1 == walks_.size();
            std::uint64_t length = 0;
            if (!walk(walks_[k], last, length) || !within_limits(ctx_, length)) return false;
            if (!executor::sample_many(ctx_, length)) return false;
            walked_ += length;
            if (!last) {
                if (!read_values()) return false;
                std::swap(cur_, next_);
            }
        }
        return true;
    }

    std::uint64_t kept() const { return kept_; }
    std::uint64_t positions() const { return positions_; }
    // Every walk's output, summed over the walks.
    std::uint64_t walked() const { return walked_; }
    std::int64_t sum() const { return std::int64_t(sum_); }
    // The magnitudes' bound of the total (at most INT64_MAX), the kept walks' bulks, and the
    // least and greatest total of one kept walk (where kept() is not 0 and they are tracked).
    unsigned __int128 magnitude() const { return magnitude_; }
    unsigned __int128 kept_bulk() const { return kept_bulk_; }
    std::int64_t lowest() const { return std::int64_t(lowest_); }
    std::int64_t highest() const { return std::int64_t(highest_); }

    // What the position at `place` holds under its keys on the vertex in `slot`: the outer
    // none where the fold cannot take it, the inner none where a key holds nothing.
    std::optional<std::optional<Held>> value_at(std::size_t place, std::uint32_t slot) const {
        Held held;
        const auto [from, to] = keys_at(place);
        for (std::size_t k = from; k < to; ++k) {
            const auto v = key_value(k, slot);
            if (!v) return std::nullopt;
            if (!*v) return std::optional<Held>();
            held.add(**v);
        }
        return std::optional<Held>(held);
    }

    // min() and max() read the least and the greatest walk's total.
    void track_extremes() { extremes_ = true; }

 private:
    struct WalkRead {
        EdgeLabelTest test;
        bool outs;
        bool ins;
    };
    // A walk so far: where it stands, the place of its last position, whether every position
    // held a value (else the path() drops it, and it is only counted on), and what they hold.
    struct Item {
        std::uint32_t slot;
        std::uint32_t place;
        bool kept;
        std::uint64_t bulk;
        Held held;
    };
    using End = WalkEnd;

    void take_walks(StepsAt at, std::span<const std::uint32_t> walks) {
        walks_.reserve(walks.size());
        for (const std::uint32_t k : walks) {
            const VertexWalkStep& w = *at[k].flat_map().as_vertex_walk();
            walks_.push_back({EdgeLabelTest(g_, w), w.walk() != Walk::In, w.walk() != Walk::Out});
        }
    }

    void take_key(std::string_view name) {
        const value::ResolvedKey key(name);
        keys_.push_back(key);
        columns_.push_back(key.id() != value::kNoKeyId ? physical::held_vertex_column(ctx_, g_, key) : nullptr);
    }

    // The keys the position at `place` reads: [first, second) of keys_.
    std::pair<std::size_t, std::size_t> keys_at(std::size_t place) const {
        if (cycles_) {
            const std::size_t k = place % keys_.size();
            return {k, k + 1};
        }
        return {reads_[place], reads_[place + 1]};
    }

    // What the key keys_[k] holds on the vertex in `slot`: the outer none where the fold
    // cannot take it (no integer), the inner none where it holds nothing.
    [[gnu::always_inline]] std::optional<std::optional<std::int64_t>> key_value(std::size_t k,
                                                                              std::uint32_t slot) const {
        if (const graph::VertexColumn* column = columns_[k].get()) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return std::optional<std::int64_t>(v);
            }
            if (column->kinds[slot] == graph::VertexColumn::kAbsent) return std::optional<std::int64_t>();
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(keys_[k]) : nullptr;
        if (!stored) return std::optional<std::int64_t>();
        const value::Number* number = stored->number_if();
        if (!number || !number->is_int()) return std::nullopt;
        return std::optional<std::int64_t>(number->as_int());
    }

    static __int128 total_of(std::int64_t v) { return v; }
    static __int128 total_of(const Held& h) { return h.total; }

    void fetch_value(std::size_t place, std::uint32_t slot) const {
        const auto [from, to] = keys_at(place);
        if (from == to) return;
        if (const graph::VertexColumn* column = columns_[from].get()) base::prefetch(column->value_address(slot));
    }

    // The walk `w` from every walk so far: into next_, or for the last walk into the total.
    bool walk(WalkRead& w, bool last, std::uint64_t& length) {
        next_.clear();
        ends_.clear();
        if (w.test.none()) return true;
        const bool walked = walk_items_ahead(g_, cur_, w.outs, w.ins, [&](std::size_t i) {
            const Item& item = cur_[i];
            const auto each = [&](AdjRange range) {
                for (const graph::AdjEntry& e : range) {
                    if (!w.test.all() && !w.test.pass(e)) continue;
                    ++length;
                    if (!last) {
                        next_.push_back({e.other, item.place + 1, item.kept, item.bulk, item.held});
                    } else if (item.kept) {
                        ends_.push_back({e.other, std::uint32_t(i)});
                    }
                }
            };
            if (w.outs) each(g_.out_edges_at(item.slot));
            if (w.ins) each(g_.in_edges_at(item.slot));
            return !last || ends_.size() < kEndsAtOnce || add_ends();
        });
        return walked && (!last || add_ends());
    }

    // The values the walks so far reached hold at their new positions.
    bool read_values() {
        const std::size_t n = next_.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (j + kValueAhead < n) fetch_value(next_[j + kValueAhead].place, next_[j + kValueAhead].slot);
            Item& item = next_[j];
            if (!item.kept) continue;
            // A position of one key (every path's) reads it alone.
            const auto [from, to] = keys_at(item.place);
            const auto take = [&](const auto& value) {
                if (!value) return false;
                // A position holding nothing drops the walk at the path(): only its length counts on.
                if (!*value) {
                    item.kept = false;
                } else {
                    item.held.add(**value);
                }
                return true;
            };
            if (!(to - from == 1 ? take(key_value(from, item.slot)) : take(value_at(item.place, item.slot)))) return false;
            if (item.held.size > static_cast<unsigned __int128>(INT64_MAX)) return false;
        }
        // A sack step drops a traverser whose key holds nothing: its walk goes no further.
        if (drops_) std::erase_if(next_, [](const Item& item) { return !item.kept; });
        return true;
    }

    // The walks ending at the ends gathered, each adding what its positions hold: the ends of
    // one walk so far (they lie together) add their values, and the walk's own total once per
    // end that holds one.
    bool add_ends() {
        const std::size_t n = ends_.size();
        for (std::size_t j = 0; j < n;) {
            const Item& from = cur_[ends_[j].from];
            const std::uint32_t place = from.place + 1;
            Held ends;
            std::uint64_t kept = 0;
            // The least and greatest value one end adds.
            __int128 ends_low = INT64_MAX;
            __int128 ends_high = INT64_MIN;
            // The ends of one walk so far, each read by `read`: one key alone, or the place's keys.
            const auto each_end = [&](auto read) {
                for (; j < n && &cur_[ends_[j].from] == &from; ++j) {
                    if (j + kValueAhead < n) {
                        const End& ahead = ends_[j + kValueAhead];
                        fetch_value(cur_[ahead.from].place + 1, ahead.slot);
                    }
                    const auto value = read(ends_[j].slot);
                    if (!value) return false;
                    if (!*value) continue;
                    ends.add(**value);
                    if (extremes_) {
                        ends_low = std::min(ends_low, total_of(**value));
                        ends_high = std::max(ends_high, total_of(**value));
                    }
                    ++kept;
                }
                return true;
            };
            const auto [first_key, last_key] = keys_at(place);
            const bool read = last_key - first_key == 1
                                  ? each_end([&](std::uint32_t slot) { return key_value(first_key, slot); })
                                  : each_end([&](std::uint32_t slot) { return value_at(place, slot); });
            if (!read) return false;
            // Past the integers in some order of adding, the plain run's order decides.
            const unsigned __int128 walks = from.held.size * kept + ends.size;
            if (walks > static_cast<unsigned __int128>(INT64_MAX)) return false;
            magnitude_ += walks * from.bulk;
            if (magnitude_ > static_cast<unsigned __int128>(INT64_MAX)) return false;
            sum_ += (from.held.total * __int128(kept) + ends.total) * __int128(from.bulk);
            kept_bulk_ += static_cast<unsigned __int128>(kept) * from.bulk;
            if (extremes_ && kept != 0) {
                lowest_ = std::min(lowest_, from.held.total + ends_low);
                highest_ = std::max(highest_, from.held.total + ends_high);
            }
            kept_ += kept;
            positions_ += std::uint64_t(place + 1) * kept;
        }
        ends_.clear();
        return true;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const bool cycles_ = true;
    const bool drops_ = false;  // a walk whose place holds nothing goes no further
    bool extremes_ = false;
    std::vector<std::size_t> reads_;  // !cycles_: where each place's keys begin, then the end
    std::vector<WalkRead> walks_;
    std::vector<value::ResolvedKey> keys_;
    std::vector<std::shared_ptr<const graph::VertexColumn>> columns_;
    std::vector<Item> cur_;
    std::vector<Item> next_;
    std::vector<End> ends_;
    std::uint64_t walked_ = 0;
    std::uint64_t kept_ = 0;       // the path()'s outputs
    std::uint64_t positions_ = 0;  // the unfold()'s
    __int128 sum_ = 0;
    unsigned __int128 magnitude_ = 0;
    unsigned __int128 kept_bulk_ = 0;
    __int128 lowest_ = INT64_MAX;
    __int128 highest_ = INT64_MIN;
};

// A folding barrier's answer as the outcome of the steps a fold starting at `head` covers; none
// where the plain run's checks on the answer fail.
std::optional<executor::StreamOutcome> folded_outcome(TraverserContext& ctx, BarrierFold& barrier,
                                                      const WalkFoldStart& start, StepsAt at, std::size_t head) {
    executor::StreamOutcome outcome;
    if (!finish_fold(ctx, barrier, outcome.batch)) return std::nullopt;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    return outcome;
}

// The sum() of a PathSum or SelectSum fold: the walks' total (none where none was kept) as the
// barrier's answer, the outcome of the steps the fold covers. The path() or select() and the
// step after it each hand on the walks kept, the unfold() `unfolded` values: their checks and
// samples come first.
std::optional<executor::StreamOutcome> summed(TraverserContext& ctx, const PathSummer& summer, BarrierFold& barrier,
                                              const WalkFoldStart& start, StepsAt at, std::size_t head,
                                              std::uint64_t unfolded) {
    if (!within_limits(ctx, summer.kept()) || !within_limits(ctx, unfolded)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    if (!executor::sample_many(ctx, summer.kept()) || !executor::sample_many(ctx, summer.kept()) ||
        !executor::sample_many(ctx, unfolded)) {
        return std::nullopt;
    }
    if (summer.kept() != 0) {
        const auto pushed = barrier.push_stored(ctx, value::ElementProperty::integer(summer.sum()), 1);
        if (!pushed || !pushed->has_value()) return std::nullopt;
    }
    return folded_outcome(ctx, barrier, start, at, head);
}

std::optional<executor::StreamOutcome> path_sum_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                     const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                     const std::vector<Traverser>& batch) {
    const PathSum& plan = *start.path_sums;
    const auto& path = dynamic_cast<const map_steps::StepPath&>(at[plan.path].map());
    if (path.plan_check()) return std::nullopt;
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, path, at, plan.walks);
    std::vector<TraverserValue> before;
    std::vector<std::uint32_t> chain;
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        // The positions the start's path holds already: vertices read as the walks' ends are,
        // else projected as the path() projects them. One holding nothing is left to the plain run.
        chain.clear();
        for (PathRef r = t.path; !r.is_none(); r = ctx.paths.node(r).parent) {
            const auto* at_node = ctx.paths.node(r).value.as<value::tv::Vertex>();
            if (!at_node || !g.is_live(at_node->handle)) {
                chain.clear();
                break;
            }
            chain.push_back(at_node->handle.index);
        }
        PathSummer::Held held;
        std::size_t places = chain.size();
        if (places != 0) {
            for (std::size_t k = 0; k < places; ++k) {
                const auto n = summer.value_at(k, chain[places - 1 - k]);
                if (!n || !*n) return std::nullopt;
                held.add(**n);
            }
        } else {
            before.clear();
            const auto all = path.project_positions(ctx, t.path, before);
            if (!all || !*all || before.empty()) return std::nullopt;
            for (const TraverserValue& p : before) {
                const auto n = PathSummer::integer(p);
                if (!n) return std::nullopt;
                held.add(*n);
            }
            places = before.size();
        }
        if (held.size > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
        summer.start(v->handle.index, std::uint32_t(places - 1), held, t.bulk);
    }
    if (!summer.run()) return std::nullopt;
    // The path() and unfold() outputs, then their samples: one per traverser the path() takes,
    // one per traverser the unfold() takes and one per output of the unfold().
    return summed(ctx, summer, *barrier, start, at, head, summer.positions());
}

// A PathLengths fold over the batch at its loop: the loop and the filters after it run over
// slots with no path, and the lengths the path() would count are summed from each slot's runs;
// none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> path_length_fold(TraverserContext& ctx,
                                                                          const TraversalGraph& g,
                                                                          const WalkFoldStart& start, StepsAt at,
                                                                          std::size_t head,
                                                                          const std::vector<Traverser>& batch) {
    const PathLengths& plan = *start.path_lengths;
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    // Every start's path has one length (the nodes it holds), which its walks add to.
    std::optional<std::uint64_t> first;
    for (const Traverser& t : batch) {
        std::uint64_t nodes = 0;
        for (PathRef r = t.path; !r.is_none(); r = ctx.paths.node(r).parent) ++nodes;
        if (first && *first != nodes) return std::nullopt;
        first = nodes;
    }
    if (!first) return std::nullopt;
    Folder folder(ctx, g);
    if (!folder.start(batch)) return std::nullopt;
    folder.count_runs();
    if (!folder.run(Stage{StageKind::Repeat, 0, plan.repeat.get()}, at)) return std::nullopt;
    for (const Stage& stage : plan.filters) {
        if (!folder.run(stage, at)) return std::nullopt;
    }
    const auto runs = folder.runs();
    const auto walks = folder.units();
    if (!runs || !walks) return std::nullopt;
    unsigned __int128 total = 0;
    for (std::size_t i = 0; i < runs->size(); ++i) {
        total += static_cast<unsigned __int128>(folder.bulk_of(i)) *
                 (*first + static_cast<unsigned __int128>((*runs)[i]) * plan.per_run);
    }
    if (total > static_cast<unsigned __int128>(INT64_MAX)) return std::nullopt;
    // The filters' outputs, the path()'s and its count's, each a traverser per walk, and their
    // samples.
    if (!folder.checked(*walks) || !executor::sample_many(ctx, 2 * *walks)) return std::nullopt;
    // The plain run's path nodes, one per walk's end: they must fit the arena, and its bytes the
    // loop's checks.
    const std::uint64_t each = value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0}));
    const unsigned __int128 bytes = static_cast<unsigned __int128>(folder.body_walks()) * each + ctx.paths.bytes();
    if (folder.body_walks() > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size() ||
        bytes > ctx.options.max_materialized_bytes) {
        return std::nullopt;
    }
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    if (*walks != 0) {
        const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(std::int64_t(total)), 1);
        if (!pushed || !pushed->has_value()) return std::nullopt;
    }
    executor::StreamOutcome outcome;
    if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
    ctx.paths.add_bytes(folder.body_walks() * each);
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    return outcome;
}

// A SelectSum fold over the batch at its head: every walk adds what its labelled positions hold
// under their keys, walked breadth first as PathSum walks; none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> select_sum_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch) {
    const SelectSum& plan = *start.select_sums;
    // The select() reads a side effect of a label's name before the path.
    for (const std::string& label : plan.labels) {
        if (!ctx.side_effects.empty() && ctx.side_effects.find(label) != ctx.side_effects.end()) return std::nullopt;
    }
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, plan, at);
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        const auto held = summer.value_at(0, v->handle.index);
        if (!held) return std::nullopt;
        summer.start(v->handle.index, 0, held->value_or(PathSummer::Held{}), t.bulk, held->has_value());
    }
    if (!summer.run()) return std::nullopt;
    // The plain run keeps a path node for each start and each walk's end at most once per
    // step it takes: past the arena's room it fails where the fold would not.
    const unsigned __int128 nodes =
        static_cast<unsigned __int128>(batch.size() + summer.walked()) * (plan.select + 1);
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    // The select() keeps a map per walk it keeps, of one entry per label, which the unfold() hands on.
    const unsigned __int128 values = static_cast<unsigned __int128>(summer.kept()) * plan.labels.size();
    if (values > ctx.options.max_traversers) return std::nullopt;
    return summed(ctx, summer, *barrier, start, at, head, std::uint64_t(values));
}

// A labelled math over the batch at its head (physical/labelled_math.hpp): each walk's result
// folded into the barrier in the plain run's order; none where it does not answer.
[[gnu::noinline]] std::optional<executor::StreamOutcome> labelled_math_fold(TraverserContext& ctx,
                                                                            const TraversalGraph& g,
                                                                            const executor::StepCall& call,
                                                                            const WalkFoldStart& start, StepsAt at,
                                                                            std::size_t head,
                                                                            const std::vector<Traverser>& batch) {
    const physical::LabelledMath& plan = *start.labelled_math;
    // The math() reads a side effect of a label's name before the path.
    for (const std::string& label : plan.labels) {
        if (!ctx.side_effects.empty() && ctx.side_effects.find(label) != ctx.side_effects.end()) return std::nullopt;
    }
    const std::unique_ptr<BarrierFold> barrier = at[plan.reduce].barrier().fold();
    if (!barrier) return std::nullopt;
    // The starts: the scan's vertices as it finds them (a scan seeded by a batch is the plain
    // run's), or the batch's, each a live vertex of bulk 1.
    Folder folder(ctx, g);
    std::vector<std::uint32_t> slots;
    std::span<const std::uint32_t> starts;
    if (start.scan) {
        if (head != 0 || !batch.empty()) return std::nullopt;
        if (!folder.start_scan(call, start.whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        starts = folder.slots();
    } else {
        slots.reserve(batch.size());
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || t.bulk != 1 || !g.is_live(v->handle)) return std::nullopt;
            slots.push_back(v->handle.index);
        }
        starts = slots;
    }
    const auto run = physical::run_labelled_math(ctx, g, plan, at.list.subspan(head), starts, *barrier,
                                                 [&](std::uint64_t n) { return within_limits(ctx, n); });
    if (!run) return std::nullopt;
    // The plain run keeps a path node for each start and each walk's end at most once per
    // step it takes: past the arena's room it fails where the fold would not.
    const unsigned __int128 nodes = static_cast<unsigned __int128>(starts.size() + run->walked) * (plan.math + 1);
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    if (!within_limits(ctx, run->kept) || !executor::sample_many(ctx, run->kept)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    return folded_outcome(ctx, *barrier, start, at, head);
}

// Each entry of the arrays the walk `w` takes from `slot` that its label test lets through,
// handed to `visit` in the order the walk meets them.
template <class Visit>
void each_walked_entry(const TraversalGraph& g, const VertexWalkStep& w, EdgeLabelTest& test, std::uint32_t slot,
                       Visit&& visit);

// A SackSum fold's sacks merged one walk at a time, where they are not integer sums alone (a
// float sack or value, or a minus, mult or div step): every walk's sack is merged by the sack
// steps after each of its walks, in their order and by the operator's own rules, and the last
// walk's sacks go to the reduction's fold in walk order, the order the plain steps hand them on
// in, each with its walk's bulk: the fold adds or compares them as it would the sack()'s values.
class SackMerger {
 public:
    using Number = numeric::StreamNumber;

    SackMerger(TraverserContext& ctx, const TraversalGraph& g, const SackSum& plan, StepsAt at, BarrierFold& fold)
        : ctx_(ctx), g_(g), plan_(plan), at_(at), fold_(fold) {
        for (const std::uint32_t k : plan.walks) walks_.push_back(at[k].flat_map().as_vertex_walk());
        for (const std::string& name : plan.keys) {
            const value::ResolvedKey key(name);
            keys_.push_back(key);
            columns_.push_back(key.id() != value::kNoKeyId ? physical::held_vertex_column(ctx_, g_, key) : nullptr);
        }
    }

    // A start in `slot` holding the sack `ref`; false where the fold cannot take it.
    bool start(std::uint32_t slot, SackRef ref, std::uint64_t bulk) {
        const auto number = numeric::stored_number(ctx_.sacks.get(ref));
        if (!number || std::isnan(number->as_double())) return false;
        cur_.push_back({slot, ref, bulk, *number});
        return true;
    }

    // Every walk from the starts, the plain run's checks on each walk's output and its deadline
    // samples taken as it takes them; false where the fold cannot answer.
    bool run() {
        if (!merge_after(walks_.size() - 1, true)) return false;
        for (std::size_t k = 0; k < walks_.size(); ++k) {
            const bool last = k + 1 == walks_.size();
            std::uint64_t length = 0;
            if (!walk(k, last, length) || !within_limits(ctx_, length)) return false;
            if (!executor::sample_many(ctx_, length)) return false;
            walked_ += length;
            if (!last) std::swap(cur_, next_);
        }
        return hand_on_block();
    }

    std::uint64_t walked() const { return walked_; }
    std::uint64_t kept() const { return kept_; }
    // Whether a lazy barrier merged: the plain run is bulked from there on.
    bool merged() const { return merged_; }

 private:
    // A walk so far: where it stands, its bulk, its sack and, until a sack step of the fold
    // merges it, the sack's place in the run's sacks (a lazy barrier merges by it).
    struct Item {
        std::uint32_t slot;
        SackRef ref;
        std::uint64_t bulk;
        Number sack;
    };
    using End = WalkEnd;

    // The lazy barriers after walk `k`, over next_ before the walk's sack steps merge it; false
    // where the fold cannot answer (a barrier that may merge walks whose sacks the fold merged
    // already, or the last walk's ends).
    bool merge_after(std::size_t k, bool last) {
        for (const SackSum::Merge& m : plan_.merges) {
            if (m.after != k) continue;
            if (m.sacks_before || last) {
                if (step_barrier::StepLazyBarrier::may_merge(ctx_)) return false;
                continue;
            }
            LazyMerge merged;
            if (!merged.run(ctx_, g_, static_cast<const step_barrier::StepLazyBarrier&>(at_[m.step].flat_barrier()),
                            next_.size(), false, [&](std::size_t i) { return next_[i].slot; },
                            [&](std::size_t i) { return next_[i].bulk; }, [&](std::size_t i) { return next_[i].ref; })) {
                return false;
            }
            if (!merged.firsts.empty()) {
                for (std::size_t j = 0; j < merged.firsts.size(); ++j) {
                    next_[j] = next_[merged.firsts[j]];
                    next_[j].bulk = merged.bulks[j];
                }
                next_.resize(merged.firsts.size());
                merged_ = true;
            }
            if (!within_limits(ctx_, next_.size())) return false;
        }
        return true;
    }

    // What keys_[k] holds on the vertex in `slot`, as the sack step's by() reads it: the outer
    // none where the fold cannot take it (no number), the inner none where it holds nothing.
    std::optional<std::optional<Number>> number_at(std::size_t k, std::uint32_t slot) const {
        if (const graph::VertexColumn* column = columns_[k].get()) {
            const step::support::HeldKey held = step::support::column_held_at(*column, slot);
            switch (held.kind) {
                case step::support::HeldKey::kMissing: return std::optional<Number>();
                case step::support::HeldKey::kInteger: return std::optional<Number>(Number::integer(held.integer));
                case step::support::HeldKey::kFloat: return std::optional<Number>(Number::floating(held.floating));
                default: break;
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(keys_[k]) : nullptr;
        if (!stored) return std::optional<Number>();
        const auto number = numeric::stored_number(*stored);
        if (!number) return std::nullopt;
        return std::optional<Number>(*number);
    }

    void fetch_value(std::size_t k, std::uint32_t slot) const {
        const graph::VertexColumn* column = columns_[k].get();
        if (!column || slot >= column->size()) return;
        base::prefetch(column->floats_only ? static_cast<const void*>(&column->floats[slot]) : column->value_address(slot));
    }

    // The sack steps after walk `k` merging what `slot` holds into `sack`: false where the fold
    // cannot take it (an integer overflow or a division by zero, which fail there; a value no
    // number; a NaN, as the run's sacks hold every NaN with the bits of the first one stored),
    // `kept` false where a key holds nothing (the step drops the walk).
    bool merge(std::size_t k, std::uint32_t slot, Number& sack, bool& kept) const {
        kept = true;
        for (std::size_t j = plan_.reads[k]; j < plan_.reads[k + 1]; ++j) {
            const auto value = number_at(j, slot);
            if (!value) return false;
            if (!*value) {
                kept = false;
                return true;
            }
            const Number& v = **value;
            if (!sack.is_float && !v.is_float) {
                const auto r = value::operator_::integer_result(plan_.ops[j], sack.i, v.i);
                if (!r) return false;
                sack = Number::integer(*r);
            } else {
                const double r = value::operator_::float_result(plan_.ops[j], sack.as_double(), v.as_double());
                if (std::isnan(r)) return false;
                sack = Number::floating(r);
            }
        }
        return true;
    }

    // The walk `k` from every walk so far: into next_, its sacks merged, or for the last walk
    // to the reduction.
    bool walk(std::size_t k, bool last, std::uint64_t& length) {
        next_.clear();
        ends_.clear();
        const VertexWalkStep& w = *walks_[k];
        EdgeLabelTest test(g_, w);
        if (test.none()) return true;
        const bool walked = walk_items_ahead(g_, cur_, w.walk() != Walk::In, w.walk() != Walk::Out, [&](std::size_t i) {
            const Item& item = cur_[i];
            each_walked_entry(g_, w, test, item.slot, [&](const graph::AdjEntry& e) {
                ++length;
                if (last) {
                    ends_.push_back({e.other, std::uint32_t(i)});
                } else {
                    next_.push_back({e.other, item.ref, item.bulk, item.sack});
                }
            });
            return !last || ends_.size() < kEndsAtOnce || take_ends(k);
        });
        if (!walked) return false;
        if (last) return take_ends(k);
        if (!merge_after(k, false)) return false;
        // The sacks of the walks so far at their new ends; a walk dropped goes no further.
        const std::size_t reads = plan_.reads[k];
        const bool fetches = reads != plan_.reads[k + 1];
        std::size_t kept_at = 0;
        for (std::size_t j = 0; j < next_.size(); ++j) {
            if (fetches && j + kValueAhead < next_.size()) fetch_value(reads, next_[j + kValueAhead].slot);
            Item item = next_[j];
            bool kept = false;
            if (!merge(k, item.slot, item.sack, kept)) return false;
            if (kept) next_[kept_at++] = item;
        }
        next_.resize(kept_at);
        return true;
    }

    // The ends gathered, each walk's sack merged and handed to the reduction.
    bool take_ends(std::size_t k) {
        const std::size_t reads = plan_.reads[k];
        const bool fetches = reads != plan_.reads[k + 1];
        const std::size_t n = ends_.size();
        for (std::size_t j = 0; j < n; ++j) {
            if (fetches && j + kValueAhead < n) fetch_value(reads, ends_[j + kValueAhead].slot);
            const Item& from = cur_[ends_[j].from];
            Number sack = from.sack;
            bool kept = false;
            if (!merge(k, ends_[j].slot, sack, kept)) return false;
            if (kept && !hand_on(sack, from.bulk)) return false;
        }
        ends_.clear();
        return true;
    }

    // One sack to the reduction, as the sack fold hands it on: floats of bulk 1 a block at a
    // time where the fold takes them so, each in its place.
    bool hand_on(const Number& sack, std::uint64_t bulk) {
        ++kept_;
        if (sack.is_float && bulk == 1 && (held_ != 0 || fold_.takes_floats())) {
            block_[held_++] = sack.f;
            return held_ < block_.size() || hand_on_block();
        }
        if (!hand_on_block()) return false;
        const auto pushed = fold_.push_stored(
            ctx_, sack.is_float ? value::ElementProperty::floating(sack.f) : value::ElementProperty::integer(sack.i), bulk);
        return pushed && pushed->has_value();
    }

    bool hand_on_block() {
        return held_ == 0 || fold_.push_floats(std::span<const double>(block_.data(), std::exchange(held_, 0)));
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const SackSum& plan_;
    const StepsAt at_;
    BarrierFold& fold_;
    std::vector<const VertexWalkStep*> walks_;
    std::vector<value::ResolvedKey> keys_;
    std::vector<std::shared_ptr<const graph::VertexColumn>> columns_;
    std::vector<Item> cur_;
    std::vector<Item> next_;
    std::vector<End> ends_;
    std::array<double, 512> block_;
    std::size_t held_ = 0;
    std::uint64_t walked_ = 0;
    std::uint64_t kept_ = 0;  // the sack()'s outputs
    bool merged_ = false;
};

// A SackSum fold's checks on what the walks gave (`walked` outputs of the walks in all, `kept`
// of the sack()), then the reduction's answer; none where the plain run could end otherwise.
std::optional<executor::StreamOutcome> sack_fold_outcome(TraverserContext& ctx, BarrierFold& barrier,
                                                         const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                         std::uint64_t walked, std::uint64_t kept) {
    // Each sack step's merges store at most one new sack per traverser it takes; past the room
    // left in the run's sacks the plain run may fail where the fold would not.
    const unsigned __int128 stored = static_cast<unsigned __int128>(walked) * start.sack_sums->keys.size();
    if (stored > ctx.sacks.capacity() - ctx.sacks.size()) return std::nullopt;
    // The sack() output, as long as the walks kept, and its samples.
    if (!within_limits(ctx, kept) || !executor::sample_many(ctx, kept)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    return folded_outcome(ctx, barrier, start, at, head);
}

// A SackSum fold of integer sums over the batch at its first walk: every walk's sack is its
// start's plus the values its positions hold under the sack steps' keys, summed breadth first
// as PathSum sums its paths; none where it does not answer.
std::optional<executor::StreamOutcome> integer_sack_sums(TraverserContext& ctx, const TraversalGraph& g,
                                                         const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                         const std::vector<Traverser>& batch,
                                                         const step_reduce::StepReduce& reduce) {
    const SackSum& plan = *start.sack_sums;
    const std::unique_ptr<BarrierFold> barrier = reduce.fold();
    if (!barrier) return std::nullopt;
    PathSummer summer(ctx, g, plan, at);
    if (reduce.reduction() == step_reduce::Reduction::Min || reduce.reduction() == step_reduce::Reduction::Max) {
        summer.track_extremes();
    }
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        // Integer sacks only; a null sack (no with_sack()) stays null through every sum.
        const value::ElementProperty& sack = ctx.sacks.get(t.sack);
        if (!sack.is_number() || !sack.number().is_int()) return std::nullopt;
        PathSummer::Held held;
        held.add(sack.number().as_int());
        summer.start(v->handle.index, 0, held, t.bulk);
    }
    if (!summer.run()) return std::nullopt;
    if (summer.kept() != 0) {
        const auto push = [&](std::int64_t v, std::uint64_t bulk) {
            const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(v), bulk);
            return pushed && pushed->has_value();
        };
        bool pushed = false;
        switch (reduce.reduction()) {
            case step_reduce::Reduction::Sum: pushed = push(summer.sum(), 1); break;
            case step_reduce::Reduction::Min: pushed = push(summer.lowest(), 1); break;
            case step_reduce::Reduction::Max: pushed = push(summer.highest(), 1); break;
            case step_reduce::Reduction::Mean:
                // The mean adds floats: every partial total stays an exact integer within 2^53, and
                // the rest of the count comes as zeros.
                if (summer.magnitude() > (static_cast<unsigned __int128>(1) << 53) ||
                    summer.kept_bulk() > static_cast<unsigned __int128>(INT64_MAX)) {
                    return std::nullopt;
                }
                pushed = push(summer.sum(), 1) &&
                         (summer.kept_bulk() == 1 || push(0, std::uint64_t(summer.kept_bulk() - 1)));
                break;
            case step_reduce::Reduction::Median: break;
        }
        if (!pushed) return std::nullopt;
    }
    return sack_fold_outcome(ctx, *barrier, start, at, head, summer.walked(), summer.kept());
}

// A SackSum fold over the batch at its first walk: integer sums added up by walk so far, any
// other sacks merged one walk at a time; none where it does not answer. Out of line, as
// start_read_fold() is.
[[gnu::noinline]] std::optional<executor::StreamOutcome> sack_sum_fold(TraverserContext& ctx,
                                                                       const TraversalGraph& g,
                                                                       const WalkFoldStart& start, StepsAt at,
                                                                       std::size_t head,
                                                                       const std::vector<Traverser>& batch) {
    // A merge operator combines the sacks of traversers a barrier merges; without one only
    // traversers with equal sacks merge, which leaves every integer total as it is.
    if (ctx.sack_operator) return std::nullopt;
    const SackSum& plan = *start.sack_sums;
    const auto* reduce = dynamic_cast<const step_reduce::StepReduce*>(&at[plan.reduce].barrier());
    if (!reduce) return std::nullopt;
    if (plan.sums_only()) {
        // Where a sack or a value is no integer, the sacks are merged one walk at a time instead.
        physical::TicksBack ticks(ctx);
        if (auto folded = integer_sack_sums(ctx, g, start, at, head, batch, *reduce)) {
            ticks.keep();
            return folded;
        }
    }
    const std::unique_ptr<BarrierFold> barrier = reduce->fold();
    if (!barrier) return std::nullopt;
    SackMerger merger(ctx, g, plan, at, *barrier);
    for (const Traverser& t : batch) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || t.bulk == 0 || !g.is_live(v->handle)) return std::nullopt;
        if (!merger.start(v->handle.index, t.sack, t.bulk)) return std::nullopt;
    }
    if (!merger.run()) return std::nullopt;
    auto folded = sack_fold_outcome(ctx, *barrier, start, at, head, merger.walked(), merger.kept());
    if (folded && merger.merged()) ctx.bulked = true;
    return folded;
}

// Each entry of the arrays the walk `w` takes from `slot` that its label test lets through,
// handed to `visit` in the order the walk meets them.
template <class Visit>
void each_walked_entry(const TraversalGraph& g, const VertexWalkStep& w, EdgeLabelTest& test, std::uint32_t slot,
                       Visit&& visit) {
    if (test.none()) return;
    const bool every = test.all();  // a test of no labels is not asked
    const auto each = [&](AdjRange range) {
        for (const graph::AdjEntry& e : range) {
            if (every || test.pass(e)) visit(e);
        }
    };
    if (w.walk() != Walk::In) each(g.out_edges_at(slot));
    if (w.walk() != Walk::Out) each(g.in_edges_at(slot));
}

// The slot of the start vertex at place `j` of a fold's batch; kNoIndex for any other value.
std::uint32_t start_slot_at(const TraversalGraph& g, const std::vector<Traverser>& batch, std::size_t j) {
    const auto* v = batch[j].value.as<value::tv::Vertex>();
    return v && v->handle.index < g.vertex_slot_count() ? v->handle.index : graph::kNoIndex;
}

// A fold that reads each start's slot, then its arrays (and its value in `column`, where
// given), then through `ends` what it reads of the start's ends, each found through the one
// before: at the start at place `j`, later starts' are asked for, each a shorter way ahead
// than the one it is found through. Only the starts `walked` keeps are asked for.
template <class Ends, class Walked>
void fetch_starts_ahead(const TraversalGraph& g, const std::vector<Traverser>& batch, std::size_t j,
                        std::uint8_t walk_code, const graph::VertexColumn* column, Ends&& ends, Walked&& walked) {
    if (j + kSlotAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kSlotAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            g.slots().prefetch_vertex_slot(ahead);
        }
    }
    if (j + kArrayAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kArrayAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            property_prefetch::fetch_edges(g, ahead, walk_code);
            if (column) base::prefetch(column->value_address(ahead));
        }
    }
    if (j + kEndsAhead < batch.size()) {
        if (const std::uint32_t ahead = start_slot_at(g, batch, j + kEndsAhead);
            ahead != graph::kNoIndex && walked(ahead)) {
            ends(ahead);
        }
    }
}

// A StartRead fold over the batch at its head as(): each start's walks run by a folder of
// their own, the start's labelled value read once by the plain steps, and the ends counted
// (or, for a sum, the start's value taken once per end); none where it does not answer. Out of
// line: inlined into walk_fold(), it moved the code of the other folds there and slowed them.
[[gnu::noinline]] std::optional<executor::StreamOutcome> start_read_fold(TraverserContext& ctx,
                                                                         const TraversalGraph& g,
                                                                         const WalkFoldStart& start, StepsAt at,
                                                                         std::size_t head,
                                                                         const std::vector<Traverser>& batch) {
    const StretchPlan& plan = *start.stretch;
    const StartRead& r = *start.reads;
    PathModeGuard mode_guard(ctx);
    std::unique_ptr<BarrierFold> barrier;
    if (r.sums && !(barrier = at[r.closer].barrier().fold())) return std::nullopt;
    std::optional<value::ResolvedKey> key;
    // Form::Where with no by(): the verdicts on an end that is the start and on one that is not.
    std::int8_t identity_verdicts[2] = {-1, -1};
    if (r.form == StartRead::Form::Where) {
        const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&at[r.read].filter());
        if (!where) return std::nullopt;
        if (!r.by_label) key.emplace(by_key_of(where->by_modulators()));
        if (r.identity && !ctx.side_effects.empty() &&
            (ctx.side_effects.find(r.label) != ctx.side_effects.end() ||
             ctx.side_effects.find(r.end_label) != ctx.side_effects.end())) {
            return std::nullopt;
        }
    }
    // The plain run checks each step's whole output, every start's ends together.
    std::vector<std::uint64_t> lengths(plan.stages.size(), 0);
    std::uint64_t count = 0;
    // The magnitudes of a sum's integers so far (see `bounded` below).
    unsigned __int128 magnitude = 0;
    // Per start, the where() verdict of each integer an end holds and of an end without the
    // key: the by(key) reads nothing else of the end.
    struct Seen {
        std::int64_t v;
        bool kept;
    };
    std::vector<Seen> seen;
    // Where the verdict hangs on the two read values alone: the verdict of each pair of
    // integers (or of a missing value, as none), over every start.
    using Read = PairVerdicts::Read;
    PairVerdicts pairs;
    const auto read_of = [](const value::ElementProperty* stored, Read& out) {
        if (!stored) return out = Read{}, true;
        const value::Number* number = stored->number_if();
        if (!number) return false;
        if (number->is_int()) return out = Read::integer(number->as_int()), true;
        if (number->is_float()) return out = Read::floating(number->as_float()), true;
        return false;
    };
    const auto stored_of = [&](std::uint32_t slot) -> const value::ElementProperty* {
        const value::PropertyMap* props = g.slots().vertex(slot).properties.get();
        return props ? props->get(*key) : nullptr;
    };
    // The key's column, where the store keeps one: what a where() reads of the start and of
    // the ends is read there first.
    const std::shared_ptr<const graph::VertexColumn> column =
        key && key->id() != value::kNoKeyId ? physical::held_vertex_column(ctx, g, *key) : nullptr;
    // The start's read value as read_of() gives it, from the column where it holds the value.
    const auto start_value = [&](std::uint32_t slot, Read& out) {
        if (column) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return out = Read::integer(v), true;
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return out = Read{}, true;
            if (kind == graph::VertexColumn::kText) return out = Read::text(column->codes[slot]), true;
            if (kind == graph::VertexColumn::kFloat) return out = Read::floating(column->float_at(slot)), true;
        }
        return read_of(stored_of(slot), out);
    };
    // A one-label vertex's label as its number: two numbers of one text only learn apart. A
    // vertex of no label or several has none, and each such end goes through the plain steps.
    const auto label_read = [&](std::uint32_t slot, Read& out) {
        const std::uint32_t tag = g.vertex_tag_at(slot);
        if (tag >= graph::kTagReadSlot) return false;
        out = Read::integer(tag);
        return true;
    };
    // What the where() reads of the start, as a row's key.
    const auto start_read_of = [&](std::uint32_t slot, Read& out) {
        return r.by_label ? label_read(slot, out) : start_value(slot, out);
    };
    // select(label).by(key) reads the head's labelled start, the last place of the label on a
    // path where no side effect of that name comes first: the start's value of the key, read
    // from the key's column where it holds it, once one start has been read the plain way (so
    // the step's own checks ran). The as() each start skips would only add a path node: the
    // arena must have room for every start's, as the plain run makes them.
    std::shared_ptr<const graph::VertexColumn> select_column;
    if (r.form == StartRead::Form::Select) {
        const auto* select = dynamic_cast<const map_steps::StepSelect*>(&at[r.read].map());
        if (select && select->pop() == value::Pop::last && select->keys() && select->keys()->size() == 1 &&
            select->by_modulators() && (ctx.side_effects.empty() ||
                                        ctx.side_effects.find(select->keys()->front()) == ctx.side_effects.end()) &&
            std::uint64_t{ctx.paths.size()} + batch.size() <= ctx.paths.capacity()) {
            const value::ResolvedKey by(by_key_of(*select->by_modulators()));
            if (by.id() != value::kNoKeyId) select_column = physical::held_vertex_column(ctx, g, by);
        }
    }
    // One walk from each start with a where() over a column of bytes: a start whose value has
    // a row of verdicts is counted straight from its arrays, each end's verdict looked up by
    // its byte, with no slot list made; a start meeting a value with no verdict yet goes the
    // folder's way, which learns it.
    const VertexWalkStep* only_walk = r.form == StartRead::Form::Where && r.pairwise && plan.stages.size() == 1 &&
                                              plan.stages[0].kind == StageKind::Walk
                                          ? &at.walk(plan.stages[0])
                                          : nullptr;
    // A label number below 128 is its byte, which a row's bytes answer for; a wider one, or
    // none, is a byte no row learns.
    const std::int8_t* end_bytes =
        r.by_label ? (g.vertex_slot_count() ? reinterpret_cast<const std::int8_t*>(g.slots().vertex_label_bytes_from(0))
                                            : nullptr)
        : column && column->values.empty() ? column->bytes.data()
                                           : nullptr;
    std::optional<EdgeLabelTest> only_test;
    if (only_walk && end_bytes) only_test.emplace(g, *only_walk);
    const auto direct_count = [&](const Traverser& t) -> std::optional<bool> {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (t.bulk == 0 || !v || !g.is_live(v->handle)) return false;
        if (map_steps::StepSelect::last_labelled(ctx, t.path, r.label) ||
            map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label)) {
            return false;
        }
        Read start_read;
        if (!start_read_of(v->handle.index, start_read)) return false;
        const PairVerdicts::Row* row = pairs.row(start_read);
        if (!row) return false;
        std::uint64_t ends = 0, kept = 0;
        bool known = true;
        each_walked_entry(g, *only_walk, *only_test, v->handle.index, [&](const graph::AdjEntry& e) {
            const std::int8_t k = row->bytes[std::uint8_t(end_bytes[e.other])];
            ++ends;
            known &= k >= 0;
            kept += k > 0;
        });
        if (!known) return false;
        std::uint64_t weighted = 0;
        // The folder's way samples the deadline once a slot and once an end for the walk, and
        // once an end for the where().
        if (__builtin_add_overflow(lengths[0], ends, &lengths[0]) || !executor::sample_many(ctx, 1 + 2 * ends) ||
            __builtin_mul_overflow(kept, t.bulk, &weighted) || __builtin_add_overflow(count, weighted, &count)) {
            return std::nullopt;
        }
        return true;
    };
    bool read_plainly = false;
    bool merged = false;
    Folder folder(ctx, g);
    // A select() reads nothing of the ends: a last walk is counted, not made.
    const bool counted_select =
        r.form == StartRead::Form::Select && plan.stages[plan.stages.size() - 1].kind == StageKind::Walk;
    // One or two walks (with the optimizer's lazy barriers between them), the last along every
    // entry, under a select(): each start's ends are counted straight from its arrays and the
    // kept degrees of the first walk's ends, with no slot list made per start.
    const graph::VertexDegrees* degrees = nullptr;
    std::optional<EdgeLabelTest> first_test;
    const VertexWalkStep* first_walk = nullptr;
    const VertexWalkStep* last_walk = nullptr;
    const std::size_t stage_count = plan.stages.size();
    const bool two_walks =
        stage_count >= 2 && plan.stages[0].kind == StageKind::Walk &&
        std::all_of(plan.stages.begin() + 1, plan.stages.end() - 1,
                    [](const Stage& s) { return s.kind == StageKind::Pass; });
    if (counted_select && (stage_count == 1 || two_walks)) {
        last_walk = &at.walk(plan.stages.back());
        if (EdgeLabelTest(g, *last_walk).all()) degrees = folder.kept_degrees();
        if (degrees && stage_count > 1) {
            first_walk = &at.walk(plan.stages[0]);
            first_test.emplace(g, *first_walk);
        }
    }
    const bool walks_counted = degrees != nullptr;
    // The ends of the walks from `t`, counted with the plain run's lengths and deadline samples
    // as the folder's way takes them; none where the fold declines.
    const auto counted_walks = [&](const Traverser& t) -> std::optional<std::uint64_t> {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (t.bulk == 0 || !v || !g.is_live(v->handle)) return std::nullopt;
        const std::uint32_t start_slot = v->handle.index;
        const bool last_outs = last_walk->walk() != Walk::In;
        const bool last_ins = last_walk->walk() != Walk::Out;
        const auto degree = [&](std::uint32_t slot) { return degree_of(*degrees, slot, last_outs, last_ins); };
        if (!first_walk) {
            const auto ends = degree(start_slot);
            if (!ends || __builtin_add_overflow(lengths[0], *ends, &lengths[0]) ||
                !executor::sample_many(ctx, 1 + *ends)) {
                return std::nullopt;
            }
            return ends;
        }
        std::uint64_t middles = 0, ends = 0;
        bool vacant = false;
        each_walked_entry(g, *first_walk, *first_test, start_slot, [&](const graph::AdjEntry& e) {
            ++middles;
            const auto d = degree(e.other);
            vacant |= !d;
            ends += d.value_or(0);
        });
        // The folder's way samples once a slot and once an end of each walk; a lazy barrier
        // passes the first walk's ends on as they are, bulking the run where there are some.
        if (vacant || !executor::sample_many(ctx, 1 + 2 * middles + ends)) return std::nullopt;
        for (std::size_t k = 0; k + 1 < stage_count; ++k) {
            if (__builtin_add_overflow(lengths[k], middles, &lengths[k])) return std::nullopt;
        }
        if (__builtin_add_overflow(lengths[stage_count - 1], ends, &lengths[stage_count - 1])) return std::nullopt;
        merged = merged || (stage_count > 2 && middles > 0);
        return ends;
    };
    // A start counted straight from its arrays reads its slot, then its arrays, then what the
    // count reads of its ends, each found through the one before: later starts' are asked
    // for ahead, each a shorter way ahead than the one it is found through.
    const bool straight = only_test || walks_counted;
    // Both ways of counting straight start with a walk.
    const std::uint8_t walk_code = straight ? property_prefetch::walk_code(at.walk(plan.stages[0])) : 0;
    const graph::VertexColumn* read_column = only_test ? column.get() : select_column.get();
    const auto fetch_end_reads = [&](std::uint32_t slot) {
        const auto each = [&](AdjRange range) {
            for (std::size_t k = 0; k < range.size() && k < 2 * kSlotAhead; ++k) {
                const std::uint32_t end = range[k].other;
                if (only_test) {
                    base::prefetch(&end_bytes[end]);
                } else if (first_walk) {
                    if (last_walk->walk() != Walk::In) base::prefetch(&degrees->out[end]);
                    if (last_walk->walk() != Walk::Out) base::prefetch(&degrees->in[end]);
                }
            }
        };
        if (walk_code & 1) each(g.out_edges_at(slot));
        if (walk_code & 2) each(g.in_edges_at(slot));
    };
    for (std::size_t j = 0; j < batch.size(); ++j) {
        const Traverser& t = batch[j];
        if (straight) {
            fetch_starts_ahead(g, batch, j, walk_code, read_column, fetch_end_reads, [](std::uint32_t) { return true; });
        }
        if (only_test) {
            const std::optional<bool> counted = direct_count(t);
            if (!counted) return std::nullopt;
            if (*counted) continue;
        }
        std::optional<std::uint64_t> ends;
        if (walks_counted) {
            ends = counted_walks(t);
            if (!ends) return std::nullopt;
        } else {
            folder.restart();
            if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
            const std::size_t last = plan.stages.size() - 1;
            for (std::size_t k = 0; k < plan.stages.size() - (counted_select ? 1 : 0); ++k) {
                // A lazy barrier's merge changes no count and no value the tail reads, only how
                // many copies stand for them: the copies go on unmerged (at least as many as the
                // plain run's, for its limit checks), and the run is bulked from here on as it
                // would be after the merge.
                if (plan.stages[k].kind == StageKind::Pass) {
                    if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
                    merged = merged || folder.size() > 0;
                    continue;
                }
                if (!folder.run(plan.stages[k], at)) return std::nullopt;
                if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
            }
            if (counted_select) {
                const auto walked = folder.count_walk(at.walk(plan.stages[last]));
                if (!walked || __builtin_add_overflow(lengths[last], walked->first, &lengths[last])) {
                    return std::nullopt;
                }
                ends = walked->second;
            } else {
                ends = folder.units();
            }
            if (!ends) return std::nullopt;
            merged = merged || folder.merged();
        }
        if (*ends == 0) continue;
        // The start as the head as() labels it, made once it is read: a where() whose verdicts
        // on this start's values are known already reads nothing of it.
        std::optional<Traverser> labelled;
        const auto labelled_start = [&]() -> const Traverser* {
            if (!labelled) {
                Traverser made = t;
                ctx.path_mode = r.head_mode;
                if (!at[0].as().process(ctx, made)) return nullptr;
                labelled.emplace(std::move(made));
            }
            return &*labelled;
        };
        if (r.form == StartRead::Form::Select) {
            std::uint64_t weight = 0;
            if (__builtin_mul_overflow(*ends, t.bulk, &weight)) return std::nullopt;
            // A sum of integers whose magnitudes add up to at most the largest int64 meets no
            // overflow in any order: past that the plain run's order decides, and it runs.
            const auto bounded = [&](std::int64_t v) {
                const unsigned __int128 size =
                    v < 0 ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
                magnitude += size * weight;
                return magnitude <= static_cast<unsigned __int128>(INT64_MAX);
            };
            if (select_column && read_plainly) {
                const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
                if (const std::int32_t v = select_column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    if (!r.sums) {
                        if (__builtin_add_overflow(count, weight, &count)) return std::nullopt;
                        continue;
                    }
                    if (!bounded(v)) return std::nullopt;
                    const auto pushed = barrier->push_stored(ctx, value::ElementProperty::integer(v), weight);
                    if (!pushed || !*pushed) return std::nullopt;
                    continue;
                }
                // Nothing to select: the step keeps no traverser.
                if (select_column->kinds[slot] == graph::VertexColumn::kAbsent) continue;
            }
            if (!labelled_start()) return std::nullopt;
            read_plainly = true;
            ctx.path_mode = r.read_mode;
            auto read = at[r.read].map().process_filter(ctx, std::move(*labelled));
            if (!read) return std::nullopt;
            if (!*read) continue;
            if (!r.sums) {
                if (__builtin_add_overflow(count, weight, &count)) return std::nullopt;
                continue;
            }
            // Floats add up differently taken once per start than once per end.
            const auto* computed = (*read)->value.as<value::tv::Computed>();
            const value::Number* number = computed ? computed->value.number_if() : nullptr;
            if (!number || !number->is_int()) return std::nullopt;
            if (!bounded(number->as_int())) return std::nullopt;
            Traverser item = std::move(**read);
            item.bulk = weight;
            if (!barrier->push(ctx, std::move(item))) return std::nullopt;
            continue;
        }
        // The where() on the end in `slot` as the plain steps decide it.
        const auto plain_verdict = [&](std::uint32_t slot) -> std::optional<bool> {
            const Traverser* start_labelled = labelled_start();
            if (!start_labelled) return std::nullopt;
            Traverser probe = *start_labelled;
            probe.value = TraverserValue::vertex(g.vertex_handle_at(slot));
            ctx.path_mode = r.end_mode;
            if (!at[r.end_as].as().process(ctx, probe)) return std::nullopt;
            ctx.path_mode = r.read_mode;
            const TResult<bool> kept = at[r.read].filter().process(ctx, probe);
            if (!kept) return std::nullopt;
            return *kept;
        };
        if (r.identity) {
            // The verdicts on the start itself and on any other end, learnt from the plain steps
            // once for the run: with both labels new to the start's path and no side effect of
            // either name, the where() compares the start with the end and nothing else.
            if (map_steps::StepSelect::last_labelled(ctx, t.path, r.label) ||
                map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label)) {
                return std::nullopt;
            }
            const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
            const auto split = folder.split_at(slot);
            if (!split) return std::nullopt;
            const auto [same, other, another] = *split;
            const auto learnt = [&](std::int8_t& verdict, std::uint32_t end) {
                if (verdict < 0) {
                    const auto kept = plain_verdict(end);
                    if (!kept) return false;
                    verdict = *kept;
                }
                return true;
            };
            std::uint64_t kept = 0, weighted = 0;
            if ((same && !learnt(identity_verdicts[0], slot)) || (other && !learnt(identity_verdicts[1], another)) ||
                __builtin_add_overflow(identity_verdicts[0] > 0 ? same : 0, identity_verdicts[1] > 0 ? other : 0,
                                       &kept) ||
                __builtin_mul_overflow(kept, t.bulk, &weighted) || __builtin_add_overflow(count, weighted, &count)) {
                return std::nullopt;
            }
            continue;
        }
        seen.clear();
        std::optional<bool> missing;
        // The start's own read, where both labels are new to its path (else the where() may
        // read a list of every place holding one).
        Read start_read;
        const bool paired =
            r.pairwise && !map_steps::StepSelect::last_labelled(ctx, t.path, r.label) &&
            !map_steps::StepSelect::last_labelled(ctx, t.path, r.end_label) &&
            start_read_of(t.value.as<value::tv::Vertex>()->handle.index, start_read);
        PairVerdicts::Row* row = paired ? pairs.row(start_read) : nullptr;
        if (r.by_label) {
            const auto label_verdict = [&](std::uint32_t slot) -> std::optional<bool> {
                Read end_read;
                const bool pair = row && label_read(slot, end_read);
                if (pair) {
                    if (const auto found = row->find(end_read)) return *found;
                }
                const std::optional<bool> kept = plain_verdict(slot);
                if (kept && pair) row->learn(end_read, *kept);
                return kept;
            };
            const std::optional<std::uint64_t> kept =
                folder.count_kept_by_label(row ? row->bytes.data() : nullptr, label_verdict);
            std::uint64_t weighted = 0;
            if (!kept || __builtin_mul_overflow(*kept, t.bulk, &weighted) ||
                __builtin_add_overflow(count, weighted, &count)) {
                return std::nullopt;
            }
            continue;
        }
        // `code`: the end's text's code where the column holds it, which is all a row needs of it.
        const auto decide = [&](std::uint32_t slot, const value::ElementProperty* stored,
                                std::optional<std::uint16_t> code) -> std::optional<bool> {
            Read end_read;
            const bool pair = row && (code ? (end_read = Read::text(*code), true) : read_of(stored, end_read));
            if (pair) {
                if (const auto found = row->find(end_read)) return *found;
            }
            const value::Number* number = stored ? stored->number_if() : nullptr;
            const bool integer = number && number->is_int();
            if (!stored && missing) return missing;
            if (integer) {
                for (const Seen& s : seen) {
                    if (s.v == number->as_int()) return s.kept;
                }
            }
            // The plain steps on one end that stands for all ends holding the same.
            const std::optional<bool> kept = plain_verdict(slot);
            if (!kept) return std::nullopt;
            if (pair) row->learn(end_read, *kept);
            if (!stored) {
                missing = *kept;
            } else if (integer && seen.size() < 64) {
                seen.push_back({number->as_int(), *kept});
            }
            return *kept;
        };
        const auto verdict = [&](std::uint32_t slot, const value::ElementProperty* stored) {
            return decide(slot, stored, std::nullopt);
        };
        const auto small = [&](std::uint32_t slot, std::int32_t v) -> std::optional<bool> {
            if (row) {
                if (const auto found = row->find(Read::integer(v))) return *found;
            }
            const auto stored = value::ElementProperty::integer(v);
            return verdict(slot, &stored);
        };
        const auto text = [&](std::uint32_t slot, std::uint16_t code) -> std::optional<bool> {
            if (row) {
                if (const auto found = row->find(Read::text(code))) return *found;
            }
            return decide(slot, &column->texts[code], code);
        };
        const std::optional<std::uint64_t> kept =
            folder.count_kept(*key, column.get(), small, text, verdict, row ? row->bytes.data() : nullptr);
        std::uint64_t weighted = 0;
        if (!kept || __builtin_mul_overflow(*kept, t.bulk, &weighted) ||
            __builtin_add_overflow(count, weighted, &count)) {
            return std::nullopt;
        }
    }
    for (const std::uint64_t length : lengths) {
        if (!within_limits(ctx, length)) return std::nullopt;
    }
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    if (merged) ctx.bulked = true;
    if (barrier) {
        if (!finish_fold(ctx, *barrier, outcome.batch)) return std::nullopt;
        return outcome;
    }
    if (!fuse_count(ctx, count, outcome)) return std::nullopt;
    return outcome;
}

// A StartRead fold's count as the outcome of the steps it stands for, once the plain run's
// checks on them have passed (`merged`: a lazy barrier among them merged, so the run is bulked
// from there on); none where the count fails.
std::optional<executor::StreamOutcome> counted_outcome(TraverserContext& ctx, const WalkFoldStart& start, StepsAt at,
                                                       std::size_t head, bool merged, std::uint64_t count) {
    executor::StreamOutcome outcome;
    outcome.end = head + start.covered;
    outcome.steps_run = steps_counted(at.list, head, start.covered);
    if (merged) ctx.bulked = true;
    if (!fuse_count(ctx, count, outcome)) return std::nullopt;
    return outcome;
}

// A StartRead fold of Form::Exists counting the distinct ends the where() keeps over the batch
// at its head as(): every stage runs by the folder for each start, with the plain run's whole
// outputs counted, and each start's ends that are (or are not) the start are marked; none where
// it does not answer.
std::optional<executor::StreamOutcome> distinct_ends_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                          const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                          const std::vector<Traverser>& batch) {
    const std::span<const Stage> stages(start.stretch->stages);
    const StartRead& r = *start.reads;
    std::vector<std::uint64_t> lengths(stages.size(), 0);
    std::vector<std::uint64_t> seen((std::size_t(g.vertex_slot_count()) + 63) / 64, 0);
    std::uint64_t count = 0;
    bool merged = false;
    Folder folder(ctx, g);
    for (const Traverser& t : batch) {
        folder.restart();
        if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
        for (std::size_t k = 0; k < stages.size(); ++k) {
            // A lazy barrier's merge changes no end, only how many copies stand for them: the
            // copies go on unmerged, at least as many as the plain run's for its limit checks.
            if (stages[k].kind == StageKind::Pass) {
                merged = merged || folder.size() > 0;
            } else if (!folder.run(stages[k], at)) {
                return std::nullopt;
            }
            if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
        }
        const auto fresh = folder.mark_new(t.value.as<value::tv::Vertex>()->handle.index, r.keep_equal, seen);
        if (!fresh) return std::nullopt;
        count += *fresh;
    }
    // The where()'s output and the dedup()'s are no longer than the last stage's.
    if (!std::all_of(lengths.begin(), lengths.end(), [&](std::uint64_t n) { return within_limits(ctx, n); })) {
        return std::nullopt;
    }
    return counted_outcome(ctx, start, at, head, merged, count);
}

// A StartRead fold of Form::Exists over the batch at its head as(): the stages before the last
// walk run by the folder for each start, the last walk only up to the first end that passes
// the filters after it and the where(), and each start that has one counted once, as dedup()
// keeps the first select() of it; none where it does not answer. The plain run checks each
// step's whole output: the stages before the last walk are counted as they run, and from the
// last walk on the most it would make (its arrays' lengths) is checked, which holds wherever
// the plain run's own output does.
//
// A start that adds nothing to the count of values (its value counted already) is not walked
// where `bounded` and the kept degrees' longest arrays bound its outputs: it adds those bounds
// to the outputs checked. Where the bounds do not pass the checks, the fold runs again walking
// every start. One loop per kind of count, each with no test of the others'.
template <StartRead::Counts kCounts>
[[gnu::noinline]] std::optional<executor::StreamOutcome> start_exists_fold(TraverserContext& ctx,
                                                                           const TraversalGraph& g,
                                                                           const WalkFoldStart& start, StepsAt at,
                                                                           std::size_t head,
                                                                           const std::vector<Traverser>& batch,
                                                                           bool bounded = true) {
    const std::span<const Stage> stages(start.stretch->stages);
    const StartRead& r = *start.reads;
    std::size_t last = stages.size() - 1;
    while (stages[last].kind != StageKind::Walk) --last;
    std::vector<std::uint64_t> lengths(last, 0);
    // What the last walk, the filters after it, the where() and the select() make at most.
    std::uint64_t ends = 0;
    std::uint64_t count = 0;
    bool merged = false;
    Folder folder(ctx, g);
    const graph::VertexDegrees* degrees = folder.kept_degrees();
    // The slots counted (the starts', or the middles'), or the values the select() reads.
    absl::flat_hash_set<std::uint32_t> counted;
    counted.reserve(batch.size());
    std::shared_ptr<const graph::VertexColumn> column;
    std::optional<DistinctColumnValues> values;
    if constexpr (kCounts == StartRead::Counts::Values) {
        const value::ResolvedKey key(r.select_key);
        if (key.id() == value::kNoKeyId || !(column = physical::held_vertex_column(ctx, g, key))) return std::nullopt;
        values.emplace(*column);
    }
    // The middles, each start's in turn, and a mark per slot for those counted: there are many
    // more of them than starts.
    std::vector<std::uint32_t> middles;
    std::vector<std::uint64_t> counted_middles;
    if constexpr (kCounts == StartRead::Counts::Middles) {
        counted_middles.assign((std::size_t(g.vertex_slot_count()) + 63) / 64, 0);
    }
    // The most each stage up to the last walk gives one start, by the longest arrays; none
    // counted so far. A lazy barrier's merge is noted by the first start that reaches it.
    std::vector<std::uint64_t> most_of_one;
    bool bounds_taken = false;
    // Starts given again are few where the starts themselves are counted: asking the count
    // before each costs more than it saves there.
    if (kCounts == StartRead::Counts::Values && bounded && degrees) {
        std::uint64_t most = 1;
        for (std::size_t k = 0; k <= last; ++k) {
            if (stages[k].kind == StageKind::Walk) {
                const VertexWalkStep& w = at.walk(stages[k]);
                most = base::sat_mul(most, degrees->longest.of(w.walk() != Walk::In, w.walk() != Walk::Out));
            }
            most_of_one.push_back(most);
        }
    }
    const bool passes_before_last = std::any_of(stages.begin(), stages.begin() + std::ptrdiff_t(last),
                                                [](const Stage& s) { return s.kind == StageKind::Pass; });
    const VertexWalkStep& first_walk = at.walk(stages[0]);
    const VertexWalkStep& last_walk = at.walk(stages[last]);
    EdgeLabelTest first_test(g, first_walk);
    EdgeLabelTest last_test(g, last_walk);
    const std::uint8_t walk_code = property_prefetch::walk_code(first_walk);
    const std::uint8_t last_code = property_prefetch::walk_code(last_walk);
    // The first end of a start's first walk, where it has one: with walks alone between, the
    // last walk's arrays are read from there first.
    const auto first_end = [&](std::uint32_t slot) -> std::uint32_t {
        if (first_test.none()) return graph::kNoIndex;
        for (const AdjRange range : {walk_code & 1 ? g.out_edges_at(slot) : AdjRange(),
                                     walk_code & 2 ? g.in_edges_at(slot) : AdjRange()}) {
            for (const graph::AdjEntry& e : range) {
                if (first_test.all() || first_test.pass(e)) return e.other;
            }
        }
        return graph::kNoIndex;
    };
    // What the bound reads of a start's first walk's ends: their kept degrees, or their slots.
    const auto fetch_ends = [&](std::uint32_t slot) {
        for (const AdjRange range : {walk_code & 1 ? g.out_edges_at(slot) : AdjRange(),
                                     walk_code & 2 ? g.in_edges_at(slot) : AdjRange()}) {
            for (std::size_t k = 0; k < range.size() && k < 2 * kSlotAhead; ++k) {
                const std::uint32_t end = range[k].other;
                // Each middle vertex's arrays are read from its slot.
                if (!degrees || kCounts == StartRead::Counts::Middles) g.slots().prefetch_vertex_slot(end);
                if (!degrees) continue;
                if (last_code & 1) base::prefetch(&degrees->out[end]);
                if (last_code & 2) base::prefetch(&degrees->in[end]);
            }
        }
        if (degrees) {
            if (const std::uint32_t end = first_end(slot); end != graph::kNoIndex) g.slots().prefetch_vertex_slot(end);
        }
    };
    // Whether the start in `slot` is walked, as far as the count so far tells: one it holds
    // already is not, where bounded.
    const auto walked = [&](std::uint32_t slot) {
        if (kCounts != StartRead::Counts::Values || most_of_one.empty()) return true;
        const std::optional<bool> held = values->holds(slot);
        return !held || !*held;
    };
    for (std::size_t j = 0; j < batch.size(); ++j) {
        // What walked() reads of a start, before any of the fetches ahead ask it.
        if (values && j + 2 * kSlotAhead < batch.size()) {
            if (const std::uint32_t ahead = start_slot_at(g, batch, j + 2 * kSlotAhead); ahead != graph::kNoIndex) {
                prefetch_held(*column, ahead, true);
            }
        }
        fetch_starts_ahead(g, batch, j, walk_code, nullptr, fetch_ends, walked);
        // The last walk's first arrays, once the first end's slot has come in.
        if (j + kEndsAhead / 2 < batch.size()) {
            if (const std::uint32_t ahead = start_slot_at(g, batch, j + kEndsAhead / 2);
                ahead != graph::kNoIndex && walked(ahead)) {
                if (const std::uint32_t end = first_end(ahead); end != graph::kNoIndex) {
                    property_prefetch::fetch_edges(g, end, last_code);
                }
            }
        }
        const Traverser& t = batch[j];
        folder.restart();
        if (t.bulk == 0 || !folder.start_one(t)) return std::nullopt;
        const std::uint32_t slot = t.value.as<value::tv::Vertex>()->handle.index;
        if (kCounts == StartRead::Counts::Values && !most_of_one.empty() && (merged || !passes_before_last)) {
            const std::optional<bool> adds_nothing = values->holds(slot);
            if (!adds_nothing) return std::nullopt;
            if (*adds_nothing) {
                for (std::size_t k = 0; k < last; ++k) lengths[k] = base::sat_add(lengths[k], most_of_one[k]);
                ends = base::sat_add(ends, most_of_one[last]);
                bounds_taken = true;
                continue;
            }
        }
        for (std::size_t k = 0; k < last; ++k) {
            // A lazy barrier's merge changes no end, only how many copies stand for them: the
            // copies go on unmerged, at least as many as the plain run's for its limit checks.
            if (stages[k].kind == StageKind::Pass) {
                merged = merged || folder.size() > 0;
            } else if (!folder.run(stages[k], at)) {
                return std::nullopt;
            }
            if (__builtin_add_overflow(lengths[k], folder.size(), &lengths[k])) return std::nullopt;
        }
        const auto most = folder.ends_at_most(at.walk(stages[last]), degrees);
        if (!most || __builtin_add_overflow(ends, *most, &ends)) return std::nullopt;
        if constexpr (kCounts == StartRead::Counts::Middles) {
            // Each middle vertex goes on alone, tested against its own start or itself.
            folder.copy_slots(middles);
            for (std::size_t k = 0; k < middles.size(); ++k) {
                if (k + 2 < middles.size()) property_prefetch::fetch_edges(g, middles[k + 2], last_code);
                const std::uint32_t middle = middles[k];
                std::uint64_t& word = counted_middles[middle >> 6];
                const std::uint64_t bit = std::uint64_t{1} << (middle & 63);
                if (word & bit) continue;
                const std::uint32_t against = r.tests_middle ? middle : slot;
                folder.restart();
                folder.start_slot(middle);
                const auto found = folder.any_end(stages.subspan(last), at, last_test, [&](std::uint32_t end) {
                    return r.end_test == 0 || (end == against) == r.keep_equal;
                });
                if (!found) return std::nullopt;
                if (*found) {
                    word |= bit;
                    ++count;
                }
            }
            continue;
        }
        if constexpr (kCounts == StartRead::Counts::Values) {
            // A start without the key gives the select() nothing.
            const auto held = values->holds(slot);
            if (!held) return std::nullopt;
            if (*held) continue;
        } else if (counted.contains(slot)) {
            continue;
        }
        const auto found = folder.any_end(stages.subspan(last), at, last_test, [&](std::uint32_t end) {
            return r.end_test == 0 || (end == slot) == r.keep_equal;
        });
        if (!found) return std::nullopt;
        if (*found) {
            if constexpr (kCounts == StartRead::Counts::Values) {
                values->insert(slot);
            } else {
                counted.insert(slot);
            }
            ++count;
        }
    }
    const bool fits = std::all_of(lengths.begin(), lengths.end(), [&](std::uint64_t n) { return within_limits(ctx, n); });
    if (!fits || !within_limits(ctx, ends)) {
        if (bounds_taken) return start_exists_fold<kCounts>(ctx, g, start, at, head, batch, false);
        return std::nullopt;
    }
    return counted_outcome(ctx, start, at, head, merged, count);
}

// A StartRead fold of Form::Exists, by what it counts.
std::optional<executor::StreamOutcome> exists_fold(TraverserContext& ctx, const TraversalGraph& g,
                                                   const WalkFoldStart& start, StepsAt at, std::size_t head,
                                                   const std::vector<Traverser>& batch) {
    const StartRead& r = *start.reads;
    // select() reads a side effect of the label's name before the path.
    if (!ctx.side_effects.empty() && (ctx.side_effects.find(r.label) != ctx.side_effects.end() ||
                                      (!r.middle.empty() && ctx.side_effects.find(r.middle) != ctx.side_effects.end()))) {
        return std::nullopt;
    }
    using C = StartRead::Counts;
    switch (r.counts) {
        case C::Starts: return start_exists_fold<C::Starts>(ctx, g, start, at, head, batch);
        case C::Values: return start_exists_fold<C::Values>(ctx, g, start, at, head, batch);
        case C::Middles: return start_exists_fold<C::Middles>(ctx, g, start, at, head, batch);
        case C::Ends: return distinct_ends_fold(ctx, g, start, at, head, batch);
    }
    return std::nullopt;
}

}  // namespace

namespace {

std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot);

// walk_exists() for a walk to edges and tests of one property key each. While no edge has
// ever had a property map, each test gives every walked edge the same verdict, so a start
// passes where its walk crosses an edge and the verdicts all keep it. Where a map was ever
// made, the plain run reads each edge's.
std::optional<bool> edge_key_exists(TraverserContext& ctx, const TraversalGraph& g, const WalkExistsPlan& plan,
                                    StepsAt at, const Traverser& t) {
    if (plan.stages.size() > 1 && !g.no_edge_property_maps()) return std::nullopt;
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle) || !ctx.tick()) return std::nullopt;
    const std::uint64_t n = walk_alone_count(g, at.walk(plan.stages[0]), v->handle.index);
    // The plain run holds the walk's output whole under its limits; where they would fail,
    // that run gives the error.
    if (!within_limits(ctx, n)) return std::nullopt;
    return n != 0 && *plan.edge_verdict;
}

}  // namespace

namespace {

// Whether steps[i] is values() of one stored key and every step after it an is() test of the
// value alone (values("w").is(P.gt(5))).
bool tested_values(std::span<const GraphStep> steps, std::size_t i) {
    if (i + 1 >= steps.size() || !steps[i].is(StepKind::FlatMap) || steps[i].has_effects()) return false;
    const auto* values = steps[i].flat_map().as_values();
    if (!values || !values->keys() || values->keys()->size() != 1 || value::is_element_key(values->keys()->front())) {
        return false;
    }
    return std::all_of(steps.begin() + std::ptrdiff_t(i) + 1, steps.end(), [](const GraphStep& step) {
        const auto* is = step.is(StepKind::Filter) && !step.has_effects()
                             ? dynamic_cast<const step::filter::StepValuePredicate*>(&step.filter())
                             : nullptr;
        return is && is->is_simple() && is->tests_value_alone();
    });
}

}  // namespace

std::shared_ptr<const WalkExistsPlan> plan_walk_exists(const AnonymousTraversal& child) {
    const std::vector<GraphStep>& steps = child.steps;
    if (steps.empty() || child.mutates || child.has_side_effects) return nullptr;
    if (!steps[0].is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* walk = steps[0].flat_map().as_vertex_walk();
    if (!walk) return nullptr;
    if (child.path_requirements.size() < steps.size() || !child.entry_requirement.is_none()) return nullptr;
    auto plan = std::make_shared<WalkExistsPlan>();
    plan->stages.push_back({StageKind::Walk, 0});
    // A walk to edges and the step to their far ends runs as the walk to vertices they equal.
    const bool pair = edge_walk_to_ends(steps, 0, true) && !steps[1].has_effects();
    if (!walk->yields_vertices() && !pair) plan->edge_verdict = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none()) return nullptr;
        if (i == 0 || (i == 1 && pair)) continue;
        // The merge the optimizer puts between walks changes bulks alone, which no existence
        // test reads.
        if (!plan->edge_verdict && steps[i].is(StepKind::FlatBarrier) && steps[i].flat_barrier().is_lazy_barrier()) {
            continue;
        }
        if (!plan->edge_verdict && tested_values(steps, i)) {
            // The tests read each end's value alone; the is() steps end the child.
            for (std::size_t k = i + 1; k < steps.size(); ++k) {
                if (!child.path_requirements[k].is_none()) return nullptr;
            }
            plan->values = std::uint32_t(i);
            break;
        }
        if (!plan->edge_verdict && steps[i].is(StepKind::FlatMap) && !steps[i].has_effects()) {
            // A later walk to vertices: the probes walk depth first up to the first end that
            // passes, as the plain run does.
            const VertexWalkStep* next = steps[i].flat_map().as_vertex_walk();
            if (!next) return nullptr;
            plan->stages.push_back({StageKind::Walk, std::uint32_t(i)});
            plan->deep = true;
            if (next->yields_vertices()) continue;
            if (!edge_walk_to_ends(steps, i, true) || steps[i + 1].has_effects() ||
                !child.path_requirements[i + 1].is_none()) {
                return nullptr;
            }
            ++i;
            continue;
        }
        if (!steps[i].is(StepKind::Filter)) return nullptr;
        if (plan->edge_verdict) {
            const auto verdict = step::filter::verdict_without_map(steps[i].filter());
            if (!verdict || steps[i].has_effects()) return nullptr;
            *plan->edge_verdict = *plan->edge_verdict && *verdict;
            plan->stages.push_back({StageKind::Filter, std::uint32_t(i)});
            continue;
        }
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage) return nullptr;
        plan->stages.push_back(*stage);
    }
    // Label tests read the walk's ends, which only a walk to vertices reaches.
    plan->labels_only = !plan->edge_verdict && !plan->values && std::all_of(plan->stages.begin() + 1, plan->stages.end(),
                                                           [](const Stage& s) { return s.kind == StageKind::Labels; });
    return plan;
}

std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ExistenceFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    // A child of several walks alone would ask for the kept degrees (its limits) once a start;
    // value tests are the probes' alone.
    if (plan->probes_only()) return std::nullopt;
    const StepsAt at{child.steps};
    if (plan->edge_verdict) return edge_key_exists(ctx, *store, *plan, at, t);
    if (plan->labels_only) return labelled_exists(ctx, *store, t, plan->stages, at);
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    return folder.exists(plan->stages, at);
}

std::optional<bool> walk_reaches(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t,
                                 const TraverserValue& to) {
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !plan->labels_only || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ReachFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    const auto* vertex = to.as<value::tv::Vertex>();
    if (!store || !vertex || !store->is_live(vertex->handle)) return std::nullopt;
    // An end is the vertex of its slot as the slot holds it now: equal to a live `to` by slot alone.
    return labelled_exists(ctx, *store, t, plan->stages, StepsAt{child.steps}, vertex->handle.index);
}

namespace {

// The ends of one walk from a vertex slot that pass its label list. A short list's numbers are
// kept by the step (found by text once per table size) and the entries' tags compared as numbers,
// with no verdict learned per traverser.
std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot) {
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(slot) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(slot) : AdjRange();
    if (!w.label_list()) return std::uint64_t{outs.size()} + ins.size();
    step::navigation::FoundLabels found;
    if (!w.found_labels(g, found)) {
        EdgeLabelTest test(g, w);
        return w.passing_at(g, slot, test);
    }
    // Found at the table's present size, so every entry's number is decided.
    if (found.count == 0) return 0;
    std::uint64_t n = 0;
    for (const AdjRange& range : {outs, ins}) {
        for (const graph::AdjEntry& e : range) {
            // A narrow tag is the label's number; a wide one sends to the edge's slot.
            n += found.listed(g.entry_label(e));
        }
    }
    return n;
}

}  // namespace

bool counted_by_tags(const AnonymousTraversal& child) {
    const WalkExistsPlan* plan = child.existence_fold.get();
    return plan && plan->labels_only && (child.level_runs & physical::kExistenceFoldRun);
}

std::optional<std::uint64_t> walk_count(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    if (!counted_by_tags(child) || !physical::allowed(ctx, physical::Operator::CountedChild)) return std::nullopt;
    const WalkExistsPlan* plan = child.existence_fold.get();
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    if (plan->stages.size() == 1) {
        // A walk alone: its arrays' lengths, or their entries' label tags, and no end made. The
        // plain run ticks once and holds the walk's count under its limits, the memory budget
        // looked at from a block of ends on; where they would fail, that run gives the error.
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !store->is_live(v->handle) || !ctx.tick()) return std::nullopt;
        const VertexWalkStep& w = StepsAt{child.steps}.walk(plan->stages[0]);
        const std::uint64_t n = walk_alone_count(*store, w, v->handle.index);
        if (n > ctx.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx, n))) return std::nullopt;
        return n;
    }
    std::uint64_t n = 0;
    const auto seen = labelled_ends(ctx, *store, t, plan->stages, StepsAt{child.steps}, std::nullopt,
                                    [&](std::uint32_t) {
                                        ++n;
                                        return false;
                                    });
    if (!seen) return std::nullopt;
    return n;
}

std::vector<std::shared_ptr<const WalkFoldStart>> plan_walk_folds(std::span<GraphStep> steps,
                                                                  std::span<const PathRequirement> path_plan) {
    auto starts = LevelPlanner(steps, path_plan).run();
    plan_start_reads(steps, path_plan, starts);
    plan_path_sums(steps, path_plan, starts);
    plan_path_lengths(steps, path_plan, starts);
    plan_sack_sums(steps, path_plan, starts);
    return starts;
}

bool folds_whole_level(const AnonymousTraversal& child) {
    if (child.steps.empty()) return false;
    const WalkFoldStart* start = child.steps.front().walk_fold_plan();
    // A modulator's check is the executor's to make, at the level's start.
    return start && !start->scan && !start->reads && !start->path_sums && !start->sack_sums && !start->select_sums && !start->path_lengths &&
           !start->labelled_math && start->covered == child.steps.size() &&
           std::none_of(child.steps.begin(), child.steps.end(),
                        [](const GraphStep& s) { return s.is(StepKind::Modulator); });
}

std::optional<std::optional<Traverser>> walk_fold_first(TraverserContext& ctx, const AnonymousTraversal& child,
                                                         const Traverser& t) {
    if (!(child.level_runs & physical::kWholeWalkFoldRun)) return std::nullopt;
    const std::span<const GraphStep> steps = child.steps;
    const WalkFoldStart* start = steps[0].walk_fold_plan();
    // A child run straight down its level, by its fold; in a loop's body a dedup() drops what any run of the
    // loop has seen.
    const unsigned planned = start->dedups ? unsigned(physical::kOutsideRepeat) : 0u;
    if (!physical::allowed(ctx, physical::Operator::DirectChildRun) ||
        !physical::allowed(ctx, physical::Operator::WalkFold, planned)) {
        return std::nullopt;
    }
    const TraversalGraph* store = ctx.graph.store();
    if (!store || t.bulk != 1 || t.sack != ctx.initial_sack) return std::nullopt;
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = child.path_requirements.empty() ? source::FULL_PATH_MODE : child.path_requirements[0];
    physical::TicksBack ticks(ctx);
    if (!ctx.tick()) return std::nullopt;
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    auto folded = fold(ctx, *start, StepsAt{steps, -std::ptrdiff_t(start->head)}, 0, folder);
    if (!folded || folded->end < steps.size()) return std::nullopt;
    ticks.keep();
    if (folded->batch.empty()) return std::optional<Traverser>();
    return std::optional<Traverser>(std::move(folded->batch.front()));
}

std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::vector<Traverser>& batch) {
    const std::span<GraphStep> steps = call.steps;
    const std::size_t head = call.list_index;
    const WalkFoldStart* start = steps[head].walk_fold_plan();
    // The steps it covers lie within the list it was planned on, and so within any tail of it.
    if (!start || head + start->covered > steps.size()) return std::nullopt;
    if (!start->scan && batch.empty()) return std::nullopt;
    // In a loop's body a dedup() drops what any run of the loop has seen, and labels are
    // the loop's to keep across its runs.
    const unsigned planned =
        start->dedups || start->reads || start->path_sums || start->sack_sums || start->select_sums ||
                start->path_lengths || start->labelled_math
            ? unsigned(physical::kOutsideRepeat)
            : 0u;
    if (!physical::allowed(ctx, physical::Operator::WalkFold, planned)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const StepsAt at{steps, std::ptrdiff_t(head) - start->head};
    // A scan's window is cut from the vertices it hands straight to the fold, unseeded.
    if (start->window && (head != 0 || !batch.empty() || start->reads || start->path_sums || start->sack_sums)) {
        return std::nullopt;
    }
    if (start->reads) {
        if (start->reads->form == walk_fold_plan::StartRead::Form::Exists) {
            return exists_fold(ctx, *store, *start, at, head, batch);
        }
        return start_read_fold(ctx, *store, *start, at, head, batch);
    }
    if (start->path_sums) return path_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->select_sums) return select_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->labelled_math) return labelled_math_fold(ctx, *store, call, *start, at, head, batch);
    if (start->path_lengths) return path_length_fold(ctx, *store, *start, at, head, batch);
    if (start->sack_sums && !start->scan) return sack_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->edge_ends) {
        // The edge scan's ends go straight to the fold; the plain run's scan and end step each
        // hand on one traverser per edge, checked here as there.
        if (head != 0 || !batch.empty() || start->sack_sums || start->window) return std::nullopt;
        // Their distinct vertices counted: which vertices' arrays hold the labels' edges.
        const StretchPlan& plan = *start->stretch;
        if (plan.tail == Tail::Count && !plan.held_count && !plan.counted_children && plan.stages.size() == 1 &&
            plan.stages[0].kind == StageKind::Dedup && plain_dedup(at[plan.stages[0].step])) {
            executor::StreamOutcome outcome;
            outcome.end = head + start->covered;
            outcome.steps_run = steps_counted(steps, head, start->covered);
            const auto n = physical::distinct_edge_ends(ctx, *store, call.step().init(), *start->edge_ends == End::Out);
            if (n && fuse_count(ctx, *n, outcome)) return TResult<executor::StreamOutcome>(std::move(outcome));
        }
        Folder folder(ctx, *store);
        if (!folder.start_edge_ends(call, *start->edge_ends) || !folder.checked(folder.size())) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (!start->scan) {
        Folder folder(ctx, *store);
        if (!folder.start(batch)) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (head == 0 && batch.empty() && !start->sack_sums) {
        // The run's start scan hands its vertices straight to the fold, with the loop's
        // checks on their number: no traverser is made. Where the fold does not answer,
        // the loop runs the scan again the plain way and meets what it meets.
        if (start->unrolled && !start->window) {
            const StepRepeat& repeat = *repeat_of(at[start->stretch->stages[start->from].step]);
            if (const auto count = physical::unrolled_count(ctx, *store, call, repeat, start->unrolled)) {
                executor::StreamOutcome outcome;
                outcome.end = head + start->covered;
                outcome.steps_run = steps_counted(steps, head, start->covered);
                if (fuse_count(ctx, *count, outcome)) return TResult<executor::StreamOutcome>(std::move(outcome));
            }
        }
        Folder folder(ctx, *store);
        if (!folder.start_scan(call, start->whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        if (start->window) folder.window(start->window->first, start->window->second);
        return fold(ctx, *start, at, head, folder);
    }

    // The scan runs as the loop would run it, with the loop's checks on its output;
    // when the fold does not answer, the loop goes on after the scan.
    auto scanned = executor::run_init(ctx, call, std::move(batch));
    if (!scanned) return TResult<executor::StreamOutcome>(std::unexpected(std::move(scanned.error())));
    const std::uint64_t length = scanned->whole_length.value_or(scanned->batch.size());
    if (length > ctx.options.max_traversers) {
        return TResult<executor::StreamOutcome>(
            std::unexpected(call.wrap(executor::traverser_limit_error(ctx, length))));
    }
    if (auto s = executor::memory_check(ctx, length); !s) {
        return TResult<executor::StreamOutcome>(std::unexpected(call.wrap(std::move(s.error()))));
    }
    if (!scanned->batch.empty() && start->sack_sums) {
        // The sacks the scan gave its traversers are the walks' first.
        if (auto folded = sack_sum_fold(ctx, *store, *start, at, head, scanned->batch)) {
            return TResult<executor::StreamOutcome>(std::move(*folded));
        }
    } else if (!scanned->batch.empty()) {
        Folder folder(ctx, *store);
        if (folder.start(scanned->batch)) {
            if (auto folded = fold(ctx, *start, at, head, folder)) {
                return TResult<executor::StreamOutcome>(std::move(*folded));
            }
        }
    }
    executor::StreamOutcome outcome;
    outcome.batch = std::move(scanned->batch);
    outcome.end = head + 1;
    outcome.steps_run = 1;
    outcome.scan_only = true;
    return TResult<executor::StreamOutcome>(std::move(outcome));
}

}  // namespace marrowvine::traversal::step::navigation
