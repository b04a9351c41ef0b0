// What the executor loop hands to a kind handler, what the handler hands back,
// and the rules every handler shares: the count traverser, path upkeep,
// deadline sampling, error wrapping and the limits on a batch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <absl/functional/function_ref.h>

#include "traversal/optimizer/plan.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/source.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::executor {

// The per-step values the loop gives a handler.
struct StepCall {
    std::span<GraphStep> steps;
    std::size_t list_index = 0;
    std::uint64_t user_position = 0;
    const LevelBase* base = nullptr;
    const LevelPlan* plan = nullptr;
    const PathRequirement* requirement = nullptr;
    bool upkeep = true;
    bool count_follows = false;

    GraphStep& step() const { return steps[list_index]; }
    // The step's failure as StepFailed, named by `name`.
    BoxedError wrap(std::string name, BoxedError error) const;
    // The same, named by the step's text as the user wrote it.
    BoxedError wrap(BoxedError error) const { return wrap(user_name(), std::move(error)); }
    // The remembered user text of a step a rule changed only in itself (for
    // example in its child traversals), else the step object's own text.
    std::string user_name() const;
    std::unexpected<BoxedError> failed(BoxedError error) const { return std::unexpected(wrap(std::move(error))); }
};

// A handler's result: the next batch, whether it replaced its outputs by a
// fused count, and the traversers-out figure of the profile.
struct StepOutcome {
    std::vector<Traverser> batch;
    bool fused = false;
    std::uint64_t fused_count = 0;
    std::uint64_t out = 0;
    // A step that left out traversers nothing after it can see (a scan cut short
    // for a limit() that follows) names the length of its whole batch here: the
    // traverser limit and the memory budget are checked against it.
    std::optional<std::uint64_t> whole_length;

    static StepOutcome of(std::vector<Traverser> batch) {
        StepOutcome o;
        o.out = batch.size();
        o.batch = std::move(batch);
        return o;
    }
};

// The one traverser a fused count leaves; with `root` and a Full path mode it
// gets a one-node path holding its value.
TResult<Traverser> count_traverser(TraverserContext& ctx, std::uint64_t n, bool root,
                                   std::string_view step = "count");
// The outcome of a fused count of n.
TResult<StepOutcome> fused(TraverserContext& ctx, std::uint64_t n, bool root, std::string_view step = "count");
// The batch counted as a following count() sees it: bulks once merged, else traversers.
TResult<std::uint64_t> batch_count(const TraverserContext& ctx, const std::vector<Traverser>& batch);
// Adds with the count overflow error.
Status add_count(std::uint64_t& total, std::uint64_t n);

// Path upkeep of one output of a step that extends paths (or not).
Status upkeep(TraverserContext& ctx, Traverser& t, bool extends);
// A root path node holding the traverser's value, under a Full path mode only.
Status root_path(TraverserContext& ctx, Traverser& t);

// Deadline sampling: by one per traverser, by n per batch handed on at once.
Status sample_one(TraverserContext& ctx);
Status sample_many(TraverserContext& ctx, std::uint64_t n);

// The "traversal.max_traversers" error for a batch of `length` traversers.
BoxedError traverser_limit_error(const TraverserContext& ctx, std::uint64_t length);
// The run's memory budget after a step whose batch holds `length` traversers.
Status memory_budget_check(const TraverserContext& ctx, std::uint64_t length);
// Inline for the run without a budget (the default), which checks after every step.
inline Status memory_check(const TraverserContext& ctx, std::uint64_t length) {
    if (!ctx.options.memory) return {};
    return memory_budget_check(ctx, length);
}
// The run's memory budget before the run takes a buffer of `bytes` more: a
// growing batch holds its old buffer and the new one at once, so the growth is
// checked before it is made, not after. Only a budget that measures the live
// heap charges buffers; the estimate counts traversers.
Status memory_charge(const TraverserContext& ctx, std::uint64_t bytes);
// Whether the run's budget measures the live heap, so buffers are charged.
inline bool charges_buffers(const TraverserContext& ctx) { return ctx.options.memory && ctx.options.memory->tracked; }
// The bytes of a batch buffer of n traversers.
inline std::uint64_t batch_bytes(std::size_t n) { return std::uint64_t(n) * sizeof(Traverser); }
// Under a memory budget, a step that holds what it makes until it is done (a
// dedup set, computed values) is checked every this many traversers.
inline constexpr std::size_t kBudgetStride = 4096;
// Room in `out` for `more` traversers beyond its length, grown geometrically,
// the new buffer charged to the memory budget before it is taken.
Status reserve_charged(const TraverserContext& ctx, std::vector<Traverser>& out, std::size_t more);

// ---- Streaming ----
// A run of read-only steps (a start scan, adjacency steps, plain filters) can
// pass its traversers on a chunk at a time instead of building every
// intermediate batch whole. Results, their order, errors and the profile
// figures are those of the step-by-step run.

// How many traversers a scan hands on at once.
inline constexpr std::size_t kScanChunk = 1024;
using ScanSink = std::function<void(std::vector<Traverser>&)>;

// Whether a start step may feed a stream: it takes no incoming traversers and
// answers from no statistics.
bool init_streams(const StepCall& call, const std::vector<Traverser>& batch);
// Borrowed for the scan: a visitor costs no allocation.
using VertexVisit = absl::FunctionRef<void(VertexHandle)>;
// The start step's scan of vertices, handing each vertex found to `visit`
// instead of making traversers; the number found, or the scan's error. A
// `halt` that the visitor sets ends the scan.
TResult<std::uint64_t> visit_scanned_vertices(TraverserContext& ctx, const StepCall& call, const VertexVisit& visit,
                                              const bool* halt = nullptr);
using VertexBlockVisit = absl::FunctionRef<void(std::span<const VertexHandle>)>;
// The same, the vertices found handed to `visit` a block at a time, in order (a list of ids
// looked up a block at a time, its deadline sampled once a block).
TResult<std::uint64_t> visit_scanned_vertex_blocks(TraverserContext& ctx, const StepCall& call,
                                                   const VertexBlockVisit& visit);
// The start step's scan, handed to `sink` a chunk at a time (the sink may keep
// the traversers); the number of traversers scanned, or the scan's error.
// A `halt` that the sink sets ends the scan after that chunk. The first chunk holds at most
// `first_chunk` traversers, and each later one twice the one before, up to kScanChunk.
TResult<std::uint64_t> scan_in_chunks(TraverserContext& ctx, const StepCall& call, const ScanSink& sink,
                                      const bool* halt = nullptr, std::size_t first_chunk = kScanChunk);

// What a streamed run of steps leaves for the loop.
struct StreamOutcome {
    std::vector<Traverser> batch;
    std::size_t end = 0;          // the list index after the last streamed step
    std::uint64_t steps_run = 0;  // non-modulator steps run
    bool fused = false;
    std::uint64_t fused_count = 0;
    // Only the first step ran, the plain way: the operator gave up after it.
    bool scan_only = false;
    // The operator that answered, where another than the one that ran (its profile row's name).
    std::optional<physical::Operator> shown_as;
};

// The streamed runs the physical plan marks at each step of a level (made
// once, in one pass): whether one may start there, its length in list entries
// when lazy barriers pass traversers on and when they merge (0: none), and
// how each runs (physical::StreamOp).
struct StreamRun {
    bool may_start = false;
    std::uint32_t length = 0;
    std::uint32_t merged_length = 0;
    std::uint8_t ops = 0;
    std::uint8_t merged_ops = 0;
};
// `top_level`: a stored count (physical/stored_count.hpp) may end a run as a count() does. No run
// goes past a step `ends_at` marks (none where it is shorter than the list), nor starts there.
std::vector<StreamRun> plan_streams(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                                    bool top_level, std::span<const std::uint8_t> ends_at = {});
// The list index after the planned streamed run from `first`, where this run
// and its batch let it stream; none otherwise.
std::optional<std::size_t> stream_end(const TraverserContext& ctx, std::span<GraphStep> steps, std::size_t first,
                                      const std::vector<Traverser>& batch);
// Runs steps [first, end) as one stream, in place of the loop's dispatch of
// the first one: the loop has made that step's deadline check; the stream
// makes every check after it and the profile rows of the steps it runs.
// `upkeep` is the first step's path upkeep flag; the others follow a None
// requirement. `wanted` is how many results the caller reads when the run
// ends the level (UINT64_MAX: all).
TResult<StreamOutcome> run_stream(TraverserContext& ctx, std::span<GraphStep> steps, std::size_t first,
                                  std::size_t end, std::vector<Traverser> batch, const LevelBase& base,
                                  const LevelPlan* plan, std::span<const PathRequirement> path_plan,
                                  std::uint64_t user_position, bool upkeep, std::uint64_t wanted);
// A top level of a start step, a walk and the count() of its ends, run straight into the counted
// start walk its run_stream() would take from the level's loop, with the same checks in the same
// order, its outcome put in `out`; false where any of them chooses otherwise (the level's loop
// then runs it, `out` untouched).
bool run_counted_level(TraverserContext& ctx, std::span<GraphStep> steps, const LevelPlan* plan,
                       std::span<const PathRequirement> path_plan, TResult<std::vector<Traverser>>& out);

// ---- Scans taken by a barrier ----

// What a scan run into a barrier leaves for the loop: the barrier's output and
// the list index of the step after it (and its modulators).
struct SinkOutcome {
    std::vector<Traverser> batch;
    std::size_t end = 0;
    std::uint64_t steps_run = 0;  // non-modulator steps run
    // With a count() right after the barrier: the barrier's outputs counted, which `batch`
    // holds as that count()'s one traverser, as a fused count leaves it.
    std::optional<std::uint64_t> fused_count;
};

// A level that starts with a vertex scan, goes on with one-to-one steps and
// reaches a group() that folds, an order() whose first n are read or a values(key) keyed
// by the dedup() after it, run one vertex at a time into that step (physical/scan_sink.cpp); none where the loop
// must run the steps itself, which then gives what it would have given.
std::optional<SinkOutcome> run_sink(TraverserContext& ctx, std::span<GraphStep> steps,
                                    std::span<const PathRequirement> path_plan, const std::vector<Traverser>& batch);
// The barrier's index when the level `steps` has the shape run_sink takes, else 0: asked once
// by the physical plan, which marks it on the scan for run_sink to read.
std::uint32_t scan_sink_at(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan);
// The hop of `step` when it is a map() whose child is one adjacency hop to vertices and then
// count(), whose count a sink reads from the vertex's edge arrays; asked by the physical plan.
const step::navigation::VertexWalkStep* counted_hop(const GraphStep& step);
// The same hop as the one by() child of an order() that sorts by one projection.
const step::navigation::VertexWalkStep* counted_hop_key(const GraphStep& step);

// ---- Degree folds ----
// Whether the folds may answer: they go with the count_pushdown rule.
bool folds_enabled(const TraverserContext& ctx);

// What a folded run of stages reports for each, as the plain run would.
struct FoldFigures {
    std::vector<std::uint64_t> in;
    std::vector<std::uint64_t> length;
    std::uint64_t count = 0;
};

// Whether the stages of a streamed run from a level's start (lazy barriers
// left out), counted by the count() right after them, have a shape the vertex
// degrees answer: the plan's test, made once.
bool degree_fold_shape(std::span<const GraphStep* const> stages);

// The count of a streamed run of stages the plan found of that shape, from the
// vertex degrees alone; none when this run does not allow the fold, or the
// plain run would fail somewhere.
std::optional<FoldFigures> degree_fold(TraverserContext& ctx, const graph::TraversalGraph& g,
                                       std::span<const StepCall> calls);

// The kind handlers.
TResult<StepOutcome> run_init(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_append(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_map(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_flat_map(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_barrier(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_flat_barrier(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
// How many leading outputs of the flat barrier at `index` a leading sort keeps
// for the steps after it (the plan marks it, and the run allows it); none
// when the barrier makes its whole output.
std::optional<std::uint64_t> leading_read(const TraverserContext& ctx, std::span<GraphStep> steps, std::size_t index);
TResult<StepOutcome> run_filter(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_count(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_as(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_side_effect(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);
TResult<StepOutcome> run_mutating(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch);

}  // namespace marrowvine::traversal::executor
