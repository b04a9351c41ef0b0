// What the walk folds' planner (walk_fold_planner.cpp) and their runs share: the plan's types,
// which the step records point to, and what a run asks of the plan's recognisers.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/labelled_math.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step::navigation {

// The plan's types, and the planner that makes them (walk_fold_planner.cpp), in a namespace of
// their own so that the planned starts, which the step records hold, may point to them.
namespace walk_fold_plan {

using graph::AdjRange;
using graph::TraversalGraph;

// LoopDedup: a dedup() in a loop's body, which drops what any run of the loop has seen.
// Exists: a filter that keeps a vertex by whether its child walks reach anything, each child
// under the existence fold's plan. Choose: a three-argument choose() that branch_choice() takes.
// Child: a local(), optional(), union() or coalesce() that child_walks() takes. Order and
// Limit stand only in such a child's stages: an order() by one stored key, and a limit() or
// a range() of bounds it accepts, each over the ends of one start. Window: a skip(), limit(),
// range() or tail() over the slots as they stand, after another stage (physical/walk_window.hpp).
// LabelOrder: a walk to edges (the step it names), an order() of the edges by label alone and
// the step to their far ends: the ends in the order the stable sort gives the edges. BothEnds:
// a walk to edges one way (the step it names) and both_v(): each edge's source, then its target.
enum class StageKind : std::uint8_t {
    Walk, Pass, Labels, Number, Filter, Exists, Dedup, Repeat, LoopDedup, Choose, Child, Order, Limit, Merge, Window,
    LabelOrder, BothEnds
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
// coalesce() that coalesced_values() takes (or a union() that union_values() takes), then a
// folding barrier: each start's ends' values of the key, or the constant, folded in place with
// no traverser made. ChildValues: a step that
// child_values() takes, then a folding barrier: each start's values of its children's keys,
// folded in place in the step's order with no traverser made.
// LocalValues: a local() that local_values() takes and the local reduction after it, then a
// folding barrier: each start's values reduced as that step reduces its list, and the result
// folded, in the starts' order with no list or traverser made.
// SlicedValues: a local() or map() that sliced_values() takes, the local slices of its list and
// the unfold() after them, then a reducing barrier (not fold(), whose list would hold the values'
// references, as values() makes them): each start's values that the slices keep, folded in the
// list's order, with no list or traverser made.
enum class Tail : std::uint8_t {
    Count, ValuesCount, ValuesFold, Group, EdgeLabels, Leading, VertexLabels, SelectedCounts, CoalescedValues,
    ChildValues, SortedDistinct, DistinctLabels, LocalValues, SlicedValues
};

// The stages of one stretch of a level up to the tail that ends it, planned once with the
// level and shared by every start within the stretch; each start folds the stages from its own.
struct StretchPlan {
    std::vector<Stage> stages;
    std::vector<std::unique_ptr<RepeatPlan>> repeats;  // the repeat() stages' plans
    Tail tail = Tail::Count;
    std::uint32_t values = 0;   // the values() step of a values tail, the project() of SelectedCounts,
                                // the coalesce() of CoalescedValues
    // Tail::ValuesFold and ValuesCount: the values come from properties(keys) and value() after
    // it, read as values(keys) reads them (no property object is kept); and one past a math()
    // on each value before the barrier, 0 for none.
    bool property_values = false;
    // ... or from properties() with no keys, the has_key() of plain keys after it and value():
    // each element's values of those keys in its own property order, each key once.
    bool key_set = false;
    std::uint32_t math = 0;
    // ... or the values come from the key the math() (at `values`) reads its `_` through, by(key).
    bool math_by_key = false;
    // Tail::ValuesCount and ValuesFold: one past the first of the is() steps that test the
    // values (or a child's counts) before the tail reads them, 0 for none; and how many follow
    // one another from there.
    std::uint32_t tested = 0;
    std::uint32_t tests = 0;
    // Tail::ValuesCount: the values come from properties(keys) with no value() after it, and
    // the tests are has_value(P) steps on the property objects (none is made).
    bool property_tests = false;
    // Tail::ValuesCount and SelectedCounts: the values are the counts of a local() or map() of
    // one walk then count() (at `values`), one a vertex, rather than a key's or a by()'s.
    bool counted_child = false;
    // Tail::SelectedCounts of a math() (at `values`) of `_` by a child of one walk then count():
    // each end's count goes through the expression.
    bool counted_math = false;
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
    // ... or by a merging barrier() right before the count(), which adds up the same bulks.
    bool merged_count = false;
    // Tail::ChildValues read by a dedup() and the count() after it, not by a barrier: the
    // distinct values are counted.
    bool distinct = false;
    // Tail::Group: a label() (at `values`) read by a group_count() of the labels themselves:
    // each vertex's label counted as group_count().by(T.label) counts it.
    bool labels_grouped = false;
    // Tail::Group: a values() of one key (at `values`) read by such a group_count(): each vertex
    // holding the key counted under its value, as group_count().by(key) counts it.
    bool values_grouped = false;
    // Tail::Group: a choose() that grouped_choice() takes (at `values`) read by such a
    // group_count(): each vertex counted under the constant its branch gives.
    bool choice_grouped = false;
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
    // ... or an aggregate() or store() (one before `capped`) whose list only the cap() (at
    // `barrier`) reads stands for that fold(): the key must hold nothing when the fold runs, and
    // the plain run gives the answer where no value reaches it.
    std::uint32_t capped = 0;
    // The labels of as() steps the stretch passes through whose select() it passes through too
    // (the element read back is the one labelled): a side effect of one of these names, which
    // select() reads first, has the run decline.
    std::vector<std::string> read_backs;
    // Tail::CoalescedValues: the step at `values` is a side_effect() whose child lists its
    // values, read by cap() and unfold() before the barrier (physical/listed_child_values.hpp):
    // its key must hold nothing when the fold runs, as a capped list's.
    bool listed_child = false;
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
    // Form::Where of the label an as() between the walks set (`end_label`), not the ends': the
    // stages from `middle_stage` on (lazy barriers, then one walk) run past that as(). The
    // where() reads the two labels alone, so its verdict on a middle holds for every end the
    // walk after it reaches: each kept middle counts its ends.
    bool of_middle = false;
    std::uint32_t middle_stage = 0;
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


// What a run asks of the planner's recognisers (walk_fold_planner.cpp).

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

// A coalesce() of two children, the first a walk, its tests and values() of one stored key,
// the second a constant() or values() of one stored key alone: each vertex gives its ends'
// values of the key, or where none of them holds the key the constant, or its own value of the
// second key (none where it lacks that key).
struct CoalescedValues {
    const AnonymousTraversal* walk = nullptr;
    std::vector<Stage> stages;  // the first child's, its values() left out
    std::string_view key;
    const value::ElementProperty* otherwise = nullptr;  // null where the second child is values()
    std::string_view otherwise_key;                     // that values()'s key
    // A sum(), mean(), min() or max() closing the first child after its values(): each start's
    // values go into a fold of that step, and its answer, where it gives one, is the child's.
    const GraphStep* reduced = nullptr;
};

// A union() each of whose children is a walk, its tests and values() of one stored key: each
// vertex gives every child's ends' values of its key in turn, the children in the step's order.
// It stands where CoalescedValues stands (Tail::CoalescedValues).
struct UnionValues {
    struct Child {
        const AnonymousTraversal* walk = nullptr;
        std::vector<Stage> stages;  // the child's, its values() left out
        std::string_view key;
    };
    std::vector<Child> children;
};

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

// A local() or map() whose child is a walk and its tests, values() of one stored key and a fold()
// with no seed, perhaps local-scope slices (range, limit, skip or tail with Scope.local) of the
// list after it, then such slices right after the step, at least one in all, and the unfold()
// of what they keep: each vertex's ends' values of the key in the order the child's run gives
// them (the fold()'s list, each of bulk 1), the slices cutting that list in turn, and the values
// they keep handed on in order with the traverser's bulk, as the unfold() hands them on.
struct SlicedValues {
    const AnonymousTraversal* walk = nullptr;
    std::vector<Stage> stages;  // the child's, its values(), fold() and slices left out
    std::string_view key;
    std::vector<map_steps::RangeMode> slices;  // in the order they cut the list
    std::uint32_t unfold = 0;                  // the unfold(), counted from the step
};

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

// The steps a loop's plan names: its body's, and its conditions' (none for a condition
// that is no traversal).
struct LoopSteps {
    StepsAt body;
    StepsAt until;
    StepsAt emit;
};

const step_dedup::StepDedup* plain_dedup(const GraphStep& step);
const VertexWalkStep* counted_walk_of(const By* by);
// The walks whose counts a counted or folded child stands for, each vertex's count the sum of
// theirs: one walk, or the children of a union() of walks then count() that sum() adds up.
using CountedWalks = std::vector<const VertexWalkStep*>;
CountedWalks counted_walks(const GraphStep& step, bool folded);
bool probed(const AnonymousTraversal& child);
bool labelled_choice(const StepBranch& b);
const StepBranch* branch_choice(const GraphStep& step);
const StepBranch* grouped_choice(const GraphStep& step);
std::optional<std::pair<std::uint64_t, std::uint64_t>> slice_window(const GraphStep& step);
std::optional<ChildWalks> child_walks(const GraphStep& step, const GraphStep* next, bool counted = false);
std::optional<CoalescedValues> coalesced_values(const GraphStep& step);
std::optional<UnionValues> union_values(const GraphStep& step);
// A side_effect() whose child walks, reads values() of one stored key and lists them, as the
// union() of that one child (its listing step left out).
std::optional<UnionValues> listed_child_values(const GraphStep& step);
bool exact_multiple(const value::ElementProperty& c, bool sums, std::uint64_t count);
std::optional<LocalValues> local_values(const GraphStep& step, const GraphStep& next);
// `steps` from the local() or map() on.
std::optional<SlicedValues> sliced_values(std::span<const GraphStep> steps);
// With `bare_values`, a values() step of one stored key stands as a union() of that one child too.
std::optional<ChildValues> child_values(const GraphStep& step, bool bare_values = false);
bool existence_planned(const AnonymousTraversal& child);
bool edge_key_planned(const AnonymousTraversal& child);
bool filters_folded(const AnonymousTraversal& child);
bool start_value_test(const GraphStepFilter& f);
bool start_label_test(const GraphStepFilter& f);
LoopSteps loop_steps(const StepRepeat& repeat);
const StepRepeat* repeat_of(const GraphStep& step);
std::string_view by_key_of(std::span<const By> bys);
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
    // With edge_ends: the edge end filters between the scan and that step, each edge kept by
    // their verdicts on it before its end is taken (physical/edge_end_filter.hpp).
    std::uint8_t edge_filters = 0;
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

}  // namespace marrowvine::traversal::step::navigation
