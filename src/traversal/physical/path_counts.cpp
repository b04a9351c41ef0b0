#include "traversal/physical/path_counts.hpp"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/step/filter/path_filters.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/profile.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::traversal::physical {
namespace {

using graph::AdjRange;
using graph::TraversalGraph;
using graph::VertexHandle;
using step::navigation::EdgeLabelTest;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

// The step after `i` when no modulator stands between them.
bool followed_plainly(std::span<const GraphStep> steps, std::size_t i) {
    return i + 1 < steps.size() && !steps[i + 1].is(StepKind::Modulator);
}

// The path test counted ends apply to an end: simplicity (kept simple or kept cyclic) over
// the end's whole path, or equality with a labelled object.
// Reach: a where() whose child walk, read by the existence fold, ends in as(label) and keeps the
// ends it reaches the labelled object from.
// Simple with by(key)s: the keys, cycling along the path from its root, whose values are compared
// instead of the objects.
struct EndTest {
    enum Kind : std::uint8_t { Simple, Labelled, Reach } kind = Simple;
    bool keep = true;  // Simple: keep simple paths; Labelled: keep ends equal to the labelled object
    std::string_view label;
    const AnonymousTraversal* child = nullptr;  // Reach
    absl::InlinedVector<std::string_view, 2> keys;  // Simple
};

std::optional<EndTest> end_test(const GraphStep& step) {
    if (!step.is(StepKind::Filter)) return std::nullopt;
    const GraphStepFilter& f = step.filter();
    if (const auto* s = dynamic_cast<const step::filter::StepPathSimplicity*>(&f)) {
        const auto& filter = s->simplicity();
        if (filter.window.modulator_count != 0 || filter.by_check.rejected_reason ||
            filter.by_check.by_count != filter.projections.size()) {
            return std::nullopt;
        }
        EndTest test{EndTest::Simple, dynamic_cast<const step::filter::StepSimplePath*>(&f) != nullptr, {}, nullptr, {}};
        for (const By& by : filter.projections) {
            // A property key alone: the names the plain read gives other meanings to stay with it.
            const auto* key = by.as<By::Property>();
            if (!key || key->key == "id" || key->key == "label") return std::nullopt;
            test.keys.push_back(key->key);
        }
        return test;
    }
    if (const auto* w = dynamic_cast<const step::filter::StepWhereP*>(&f)) {
        if (auto eq = w->labelled_equality()) return EndTest{EndTest::Labelled, eq->second, eq->first, nullptr, {}};
    }
    if (const auto* w = dynamic_cast<const step::filter::StepWhereT*>(&f)) {
        const auto& scope = w->scope_labels();
        if (scope.start_label || !scope.end_label || w->plan_check()) return std::nullopt;
        if (!step::navigation::plan_walk_exists(w->child())) return std::nullopt;
        return EndTest{EndTest::Reach, true, *scope.end_label, &w->child(), {}};
    }
    return std::nullopt;
}

// The chain of vertices a traverser's path holds, newest first; none when it holds anything
// else or is longer than a short test reads.
constexpr std::size_t kShortChain = 32;
using Chain = absl::InlinedVector<VertexHandle, 8>;

std::optional<Chain> vertex_chain(const value::PathArena& arena, PathRef path) {
    Chain chain;
    for (const value::PathNode* n = arena.node_if(path); n; n = arena.node_if(n->parent)) {
        const auto* v = n->value.as<value::tv::Vertex>();
        if (!v || chain.size() == kShortChain) return std::nullopt;
        chain.push_back(v->handle);
    }
    return chain;
}

// How many entries ahead a reach test asks for an end's slot (and half that, its edge arrays).
constexpr std::size_t kReachAhead = 8;

// The slots of the path's live vertices an end is compared with.
using Slots = absl::InlinedVector<std::uint32_t, 8>;

// What a by(key) of a simple-path test compares a live vertex by. Missing: the vertex lacks the
// key, and the plain test drops the path under both steps; Other: a value the plain test
// converts first (a compressed text, a container), left to it.
enum class Projected : std::uint8_t { Held, Missing, Other };

struct KeyRead {
    value::ResolvedKey key;
    std::shared_ptr<const graph::VertexColumn> column;

    // The value of the key on the live vertex in `slot`, into `out`: from the key's column where
    // that holds it, else from the vertex's map; compared by eq(), as the plain test compares.
    Projected read(const TraversalGraph& g, std::uint32_t slot, value::ElementProperty& out) const {
        if (column && slot < column->size()) {
            switch (column->kinds[slot]) {
                case graph::VertexColumn::kAbsent: return Projected::Missing;
                case graph::VertexColumn::kSmallInt:
                case graph::VertexColumn::kFloat:
                case graph::VertexColumn::kText: out = column->held_at(slot); return Projected::Held;
                default: break;
            }
        }
        const value::PropertyMap* props = g.vertex_property_map(g.vertex_handle_at(slot));
        const value::ElementProperty* p = props ? props->get(key) : nullptr;
        if (!p) return Projected::Missing;
        if (!p->is_number() && !p->is_string() && !p->is_bool()) return Projected::Other;
        out = *p;
        return Projected::Held;
    }
};

bool repeats(const Chain& chain) {
    for (std::size_t a = 0; a < chain.size(); ++a) {
        for (std::size_t b = a + 1; b < chain.size(); ++b) {
            if (chain[a] == chain[b]) return true;
        }
    }
    return false;
}

// The deepest loop counted ends follow: the walk's history stays on the stack.
constexpr std::uint32_t kLoopedDepth = 24;

// A repeat() whose body is a walk to vertices and simple_path() or cyclic_path() (no modulator),
// left by times() on either side, with no emit() or emit() of every traverser on either side.
// Every traverser of one run meets the same verdicts, so the loop is its depth and, per depth,
// what a traverser there adds to the count: `gives[d]` after d runs, an emitted copy, the
// traverser leaving, or both (emit() after the body, times() before it).
struct LoopedEnds {
    const VertexWalkStep* walk = nullptr;
    bool keep_simple = true;
    std::uint32_t depth = 0;  // the body runs every traverser makes
    std::array<std::uint8_t, kLoopedDepth + 1> gives{};
};

std::optional<LoopedEnds> looped_ends(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return std::nullopt;
    const auto* repeat = dynamic_cast<const StepRepeat*>(&step.flat_barrier());
    if (!repeat || !repeat->body()) return std::nullopt;
    const AnonymousTraversal& body = *repeat->body();
    // The walk's ends keep whole paths, which the test reads.
    if (body.steps.size() != 2 || body.path_requirements.empty() || !body.path_requirements[0].is_full()) {
        return std::nullopt;
    }
    const VertexWalkStep* walk = walk_to_vertices(body.steps[0]);
    const auto test = end_test(body.steps[1]);
    if (!walk || !test || test->kind != EndTest::Simple || !test->keys.empty()) return std::nullopt;
    const auto& until = repeat->until();
    const auto& emit = repeat->emit();
    const auto* times = until ? std::get_if<LoopCondition::Times>(&until->form) : nullptr;
    if (!times || (emit && !std::holds_alternative<LoopCondition::Always>(emit->form))) return std::nullopt;
    const bool until_before = repeat->until_prefix();
    const bool emit_before = repeat->emit_prefix();
    // times() after the body lets it run once at least.
    const std::uint32_t depth = until_before ? times->n : std::max<std::uint32_t>(times->n, 1);
    // With no run, no walk reads the start: nothing is left to count from the arrays.
    if (depth == 0 || depth > kLoopedDepth) return std::nullopt;
    LoopedEnds plan{walk, test->keep, depth, {}};
    for (std::uint32_t d = 0; d <= depth; ++d) {
        // The driver's tests after the d-th run, then before the next; until() first on each side.
        if (d > 0) {
            if (!until_before && d >= times->n) {
                ++plan.gives[d];
                break;
            }
            if (emit && !emit_before) ++plan.gives[d];
        }
        if (until_before && d >= times->n) {
            ++plan.gives[d];
            break;
        }
        if (emit && emit_before) ++plan.gives[d];
    }
    return plan;
}

}  // namespace

bool path_length_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 >= path_plan.size() || !steps[i].is(StepKind::Map) || !followed_plainly(steps, i)) return false;
    const auto* path = dynamic_cast<const map_steps::StepPath*>(&steps[i].map());
    if (!path || !path->whole()) return false;
    const GraphStep& next = steps[i + 1];
    if (!next.is(StepKind::Map) || !dynamic_cast<const map_steps::StepCountLocal*>(&next.map())) return false;
    // A modulator after the count is the loop's to check; a count() after it takes a fused count.
    if (i + 2 < steps.size() && (steps[i + 2].is(StepKind::Modulator) || steps[i + 2].is(StepKind::Count))) {
        return false;
    }
    return path_plan[i].is_none() && path_plan[i + 1].is_none();
}

namespace {

// The reduction a path length folds its lengths into: sum(), mean(), min() or max().
const step_reduce::StepReduce* length_reduction(const GraphStep& step) {
    if (!step.is(StepKind::Barrier)) return nullptr;
    const auto* r = dynamic_cast<const step_reduce::StepReduce*>(&step.barrier());
    return r && r->reduction() != step_reduce::Reduction::Median ? r : nullptr;
}

}  // namespace

const step_reduce::StepReduce* folding_reduction(std::span<const GraphStep> steps, std::size_t r) {
    if (r >= steps.size()) return nullptr;
    if (r + 1 < steps.size() && (steps[r + 1].is(StepKind::Modulator) || steps[r + 1].is(StepKind::Count))) {
        return nullptr;
    }
    return length_reduction(steps[r]);
}

namespace {

// The length of a traverser's path, counted along its nodes.
std::int64_t path_length(const value::PathArena& arena, PathRef path) {
    std::int64_t length = 0;
    for (const value::PathNode* n = arena.node_if(path); n; n = arena.node_if(n->parent)) ++length;
    return length;
}

}  // namespace

bool finish_reduction(TraverserContext& ctx, BarrierFold& fold, const PathRequirement& mode,
                      std::vector<Traverser>& batch) {
    auto answer = fold.finish(ctx);
    if (!answer) return false;
    const PathRequirement before = std::exchange(ctx.path_mode, mode);
    for (Traverser& t : *answer) {
        t.path = PathRef::none();
        if (!executor::root_path(ctx, t)) {
            ctx.path_mode = before;
            return false;
        }
    }
    batch = std::move(*answer);
    return true;
}

bool reduced_length_at(std::span<const GraphStep> steps, std::size_t i) {
    return folding_reduction(steps, i + 2) != nullptr;
}

namespace {

// The by() modulators right after a walk's test at `t` that its keys took, each accepted: their
// number, none where any other modulator stands there or the count() does not follow them.
std::optional<std::size_t> test_modulators(std::span<const GraphStep> steps, std::size_t t, const EndTest& test) {
    std::size_t m = 0;
    while (t + 1 + m < steps.size() && steps[t + 1 + m].is(StepKind::Modulator)) {
        if (!steps[t + 1 + m].modulator().check()) return std::nullopt;
        ++m;
    }
    if (m != test.keys.size() || t + 1 + m >= steps.size() || !steps[t + 1 + m].is(StepKind::Count)) {
        return std::nullopt;
    }
    return m;
}

}  // namespace

bool counted_ends_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 < steps.size() && looped_ends(steps[i])) return followed_plainly(steps, i) && steps[i + 1].is(StepKind::Count);
    if (i + 2 >= steps.size() || i + 1 >= path_plan.size()) return false;
    if (!walk_to_vertices(steps[i]) || !followed_plainly(steps, i)) return false;
    const auto test = end_test(steps[i + 1]);
    if (!test || !test_modulators(steps, i + 1, *test)) return false;
    // The ends' paths as the test reads them: whole, or holding the label.
    const PathRequirement& kept = path_plan[i];
    if (test->kind == EndTest::Simple) return kept.is_full();
    return kept.is_full() || (kept.is_labels() && kept.set->contains(test->label));
}

namespace {

// Whether a path length may run over `batch`: the guard, and the plain run's checks on the
// outputs of the path() and its count, which are as long as their input, and their deadline samples.
bool lengths_run(TraverserContext& ctx, const std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::PathLength)) return false;
    if (batch.size() > ctx.options.max_traversers || !executor::memory_check(ctx, batch.size())) return false;
    return executor::sample_many(ctx, 2 * std::uint64_t{batch.size()}).has_value();
}

}  // namespace

bool run_path_length(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch) {
    if (!lengths_run(ctx, batch)) return false;
    for (Traverser& t : batch) {
        t.value = TraverserValue::computed(value::ElementProperty::integer(path_length(ctx.paths, t.path)));
        // The path() keeps no path: its upkeep drops the one it read.
        if (call.upkeep) t.path = PathRef::none();
    }
    return true;
}

bool run_reduced_length(TraverserContext& ctx, const executor::StepCall& call,
                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch) {
    if (!lengths_run(ctx, batch)) return false;
    const std::size_t i = call.list_index;
    const auto fold = length_reduction(call.steps[i + 2])->fold();
    for (const Traverser& t : batch) {
        const auto length = value::ElementProperty::integer(path_length(ctx.paths, t.path));
        auto pushed = fold->push_stored(ctx, length, t.bulk);
        if (!pushed) {
            pushed = fold->push(ctx, Traverser(TraverserValue::computed(length), PathRef::none(), t.bulk, t.sack));
        }
        // A fold that fails (a sum past the integers) leaves the error to the plain run.
        if (!*pushed) return false;
    }
    return finish_reduction(ctx, *fold, path_plan[i + 2], batch);
}

std::size_t counted_ends_covers(std::span<const GraphStep> steps, std::size_t i) {
    return looped_ends(steps[i]) ? 1 : 2 + *test_modulators(steps, i + 1, *end_test(steps[i + 1]));
}

namespace {

// A loop's walks followed depth first from each traverser against the vertices its path
// holds: per depth, the walk's outputs and what the test keeps, as the driver's breadth-first
// runs over the whole batch meet them. Gives up (false) once a run's walk outputs pass the
// traverser limit, which the plain run then meets; no traverser or path is made.
class LoopedWalks {
 public:
    LoopedWalks(const TraversalGraph& g, const LoopedEnds& plan, std::uint64_t max_traversers)
        : g_(g), plan_(plan), labels_(g, *plan.walk), max_(max_traversers) {}

    // The runs from the vertex in `slot` whose path's live vertices `path` holds (its last the
    // vertex itself), `cyclic` where that path repeats already.
    bool walk(std::uint32_t slot, Slots path, bool cyclic) {
        path_ = std::move(path);
        if (labels_.none()) return true;
        return from(slot, 0, cyclic);
    }

    std::array<std::uint64_t, kLoopedDepth + 1> ends{};  // the walk's outputs in each run
    std::array<std::uint64_t, kLoopedDepth + 1> kept{};  // what the test keeps of them

 private:
    bool from(std::uint32_t slot, std::uint32_t d, bool cyclic) {
        const std::uint32_t next = d + 1;
        const bool last = next == plan_.depth;
        // A path that repeats keeps no simple end: the ends are only counted.
        const bool counts_only = cyclic && plan_.keep_simple;
        const Walk w = plan_.walk->walk();
        const auto each = [&](AdjRange range) -> bool {
            if (counts_only) {
                ends[next] += labels_.passing(range);
                return true;
            }
            for (std::size_t k = 0; k < range.size(); ++k) {
                const graph::AdjEntry& e = range[k];
                if (!labels_.all() && !labels_.pass(e)) continue;
                ++ends[next];
                bool met = cyclic;
                for (const std::uint32_t s : path_) met |= s == e.other;
                if (met == plan_.keep_simple) continue;
                ++kept[next];
                if (last) continue;
                path_.push_back(e.other);
                const bool ok = from(e.other, next, met);
                path_.pop_back();
                if (!ok) return false;
            }
            return ends[next] <= max_;
        };
        if (w != Walk::In && !each(g_.out_edges_at(slot))) return false;
        if (w != Walk::Out && !each(g_.in_edges_at(slot))) return false;
        return ends[next] <= max_;
    }

    const TraversalGraph& g_;
    const LoopedEnds& plan_;
    EdgeLabelTest labels_;
    std::uint64_t max_;
    Slots path_;
};

// Whether no two traversers of `batch` share a path (none counting as one).
bool distinct_paths(const std::vector<Traverser>& batch) {
    bool rising = true;
    for (std::size_t k = 1; k < batch.size() && rising; ++k) rising = batch[k - 1].path.index < batch[k].path.index;
    if (rising) return true;
    std::vector<std::uint32_t> refs;
    refs.reserve(batch.size());
    for (const Traverser& t : batch) refs.push_back(t.path.index);
    std::sort(refs.begin(), refs.end());
    return std::adjacent_find(refs.begin(), refs.end()) == refs.end();
}

// Counted ends of a loop (looped_ends): the count the plain run's loop and count() give, where
// its checks on every run pass; none otherwise.
std::optional<executor::StepOutcome> run_looped_ends(TraverserContext& ctx, const TraversalGraph& g,
                                                     const LoopedEnds& plan, const std::vector<Traverser>& batch) {
    // The driver's order and checks as the fold reproduces them: breadth first, no budget, no sack.
    if (ctx.options.repeat_order == RepeatOrder::Dfs || ctx.options.memory) return std::nullopt;
    // The driver merges traversers sharing a path before the first run (every run's outputs end
    // paths of their own): where any do, it walks fewer than the fold counts.
    if (!distinct_paths(batch)) return std::nullopt;
    LoopedWalks walks(g, plan, ctx.options.max_traversers);
    std::uint64_t count = 0;
    std::uint64_t traversers = 0;  // those the loop puts out
    std::uint64_t sampled = 0;
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const Traverser& t = batch[k];
        if (!t.sack.is_none()) return std::nullopt;
        const auto start = step::navigation::start_of(t.value);
        if (!start) return std::nullopt;
        const auto chain = vertex_chain(ctx.paths, t.path);
        if (!chain) return std::nullopt;
        const auto kept_before = walks.kept;
        if (g.is_live(*start)) {
            Slots slots;
            for (const VertexHandle& h : *chain) {
                if (g.is_live(h)) slots.push_back(h.index);
            }
            if (!walks.walk(start->index, std::move(slots), repeats(*chain))) return std::nullopt;
        }
        // What this traverser's runs give the count, depth by depth.
        unsigned __int128 given = plan.gives[0];
        for (std::uint32_t d = 1; d <= plan.depth; ++d) {
            given += static_cast<unsigned __int128>(walks.kept[d] - kept_before[d]) * plan.gives[d];
        }
        traversers += std::uint64_t(given);
        given *= ctx.bulked ? t.bulk : 1;
        if (given > static_cast<unsigned __int128>(UINT64_MAX - count)) return std::nullopt;
        count += std::uint64_t(given);
        if (ctx.deadline && k % 64 == 63 && !ctx.deadline->check()) return std::nullopt;
    }
    // Each run's walk output, as the plain run checks it and keeps a path node per end; the
    // driver's check of the results of the last run that kept any, with the arena as it then is.
    const std::uint64_t each = value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0}));
    unsigned __int128 nodes = 0;
    unsigned __int128 checked_nodes = 0;
    for (std::uint32_t d = 1; d <= plan.depth; ++d) {
        const std::uint64_t ends = walks.ends[d];
        if (ends > ctx.options.max_traversers || !executor::memory_check(ctx, ends)) return std::nullopt;
        nodes += ends;
        if (walks.kept[d] != 0) checked_nodes = nodes;
        sampled += 2 * ends + walks.kept[d];
    }
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    if (checked_nodes != 0) {
        const Traverser probe(TraverserValue::vertex(VertexHandle{0, 0}), PathRef::none(), 1, SackRef::none());
        if (!ctx.check_loop_traverser(probe)) return std::nullopt;
        const std::uint64_t held = profile::estimate_traverser_value_bytes(probe.value);
        if (static_cast<unsigned __int128>(each) * checked_nodes + held + ctx.paths.bytes() >
            ctx.options.max_materialized_bytes) {
            return std::nullopt;
        }
    }
    // The samples of the walk's inputs and outputs, the test's, and the driver's of each result.
    if (!executor::sample_many(ctx, batch.size() + sampled + traversers)) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    auto outcome = executor::fused(ctx, count, true);
    if (!outcome) return std::nullopt;
    ctx.paths.add_bytes(std::uint64_t(each * nodes));
    return std::move(*outcome);
}

// Adds one traverser's walk to the counts: its `reached` ends to the walk's output `ends`, its
// `passing` ones times its bulk to the count `kept`, the deadline sampled as the walk samples it
// for its input and its outputs and the test for each end; false where the deadline ran out or
// the count would pass the integers.
[[gnu::always_inline]] inline bool tally(TraverserContext& ctx, std::uint64_t reached, std::uint64_t passing,
                                         std::uint64_t bulk, std::uint64_t& ends, std::uint64_t& kept) {
    if (!executor::sample_many(ctx, 1 + 2 * reached)) return false;
    ends += reached;
    std::uint64_t bulked;
    return !__builtin_mul_overflow(passing, bulk, &bulked) && !__builtin_add_overflow(kept, bulked, &kept);
}

// The walk's whole output `ends` as the plain run checks it and keeps its paths, then `kept` as
// the test's fused count leaves it, under the test's path mode.
std::optional<executor::StepOutcome> counted_outcome(TraverserContext& ctx, std::span<const PathRequirement> path_plan,
                                                     std::size_t i, std::uint64_t ends, std::uint64_t kept) {
    const bool full = path_plan[i].is_full();
    if (ends > ctx.options.max_traversers || !executor::memory_check(ctx, ends)) return std::nullopt;
    if (full) {
        if (ends > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    }
    if (ctx.deadline) {
        if (!ctx.deadline->check()) return std::nullopt;
    }
    // The count as the test's fused count leaves it, under the test's path mode.
    ctx.path_mode = path_plan[i + 1];
    auto outcome = executor::fused(ctx, kept, true);
    if (!outcome) return std::nullopt;
    if (full) {
        // The bytes the ends' path nodes would have added to the arena's total.
        const std::uint64_t each =
            value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0}));
        ctx.paths.add_bytes(each * ends);
    }
    return std::move(*outcome);
}

// Runs `per_start(t, start)` on each traverser of the batch whose start vertex is live while the
// walk can pass an edge, the slots and edge arrays asked for a few traversers ahead as the walk asks
// them; false where a value the walk fails on is met (the plain run's error to give) or `per_start`
// declines.
template <class PerStart>
bool each_live_start(TraverserContext& ctx, const TraversalGraph& g, const GraphStep& walk_step,
                     const EdgeLabelTest& labels, const std::vector<Traverser>& batch, PerStart per_start) {
    property_prefetch::Ahead ahead(ctx.graph, walk_step);
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const Traverser& t = batch[k];
        ahead.at(batch, k);
        const auto start = step::navigation::start_of(t.value);
        if (!start) return false;
        if (!g.is_live(*start) || labels.none()) continue;
        if (!per_start(t, *start)) return false;
    }
    return true;
}

// Counted ends of simple_path() or cyclic_path() with by()s of property keys: each end compared
// by its key's value with the values of its path, read once for the traverser.
[[gnu::noinline]] std::optional<executor::StepOutcome> run_keyed_ends(TraverserContext& ctx, const TraversalGraph& g,
                                                                      const executor::StepCall& call, const EndTest& test,
                                                                      std::span<const PathRequirement> path_plan,
                                                                      const std::vector<Traverser>& batch) {
    const std::size_t i = call.list_index;
    const VertexWalkStep& walk = *walk_to_vertices(call.steps[i]);
    EdgeLabelTest labels(g, walk);
    // Each key's reader, its column asked for once with the reads the ends make.
    std::uint64_t expected = 0;
    for (const Traverser& t : batch) {
        const auto start = step::navigation::start_of(t.value);
        if (!start || !g.is_live(*start)) continue;
        if (walk.walk() != Walk::In) expected += g.out_edges_at(start->index).size();
        if (walk.walk() != Walk::Out) expected += g.in_edges_at(start->index).size();
    }
    absl::InlinedVector<KeyRead, 2> reads;
    for (const std::string_view key : test.keys) {
        const value::ResolvedKey k(key);
        reads.push_back({k, k.id() == value::kNoKeyId ? nullptr : held_vertex_column(ctx, g, k, expected)});
    }
    std::uint64_t ends = 0;  // the walk's whole output
    std::uint64_t kept = 0;  // the count
    const auto per_start = [&](const Traverser& t, const VertexHandle& start) {
        // The path's values, root first; `dropped` where a vertex of it lacks its key (the plain
        // test then drops the path under both steps).
        const auto c = vertex_chain(ctx.paths, t.path);
        if (!c) return false;
        absl::InlinedVector<value::ElementProperty, 8> values;
        bool dropped = false;
        for (std::size_t p = c->size(); p-- > 0 && !dropped;) {
            const VertexHandle h = (*c)[p];
            if (!g.is_live(h)) return false;
            const Projected r = reads[values.size() % reads.size()].read(g, h.index, values.emplace_back());
            if (r == Projected::Other) return false;
            dropped = r == Projected::Missing;
        }
        bool chain_repeats = false;
        for (std::size_t a = 0; a < values.size() && !dropped && !chain_repeats; ++a) {
            for (std::size_t b = a + 1; b < values.size() && !chain_repeats; ++b) chain_repeats = values[a].eq(values[b]);
        }
        const KeyRead& end_key = reads[c->size() % reads.size()];
        std::uint64_t reached = 0;
        std::uint64_t passing = 0;
        bool declined = false;
        const auto each = [&](AdjRange range) {
            for (std::size_t k = 0; k < range.size(); ++k) {
                const graph::AdjEntry& e = range[k];
                if (!labels.all() && !labels.pass(e)) continue;
                ++reached;
                if (dropped || declined) continue;
                value::ElementProperty end;
                const Projected r = end_key.read(g, e.other, end);
                declined = r == Projected::Other;
                if (r != Projected::Held) continue;
                bool met = false;
                for (std::size_t a = 0; a < values.size() && !met; ++a) met = values[a].eq(end);
                passing += (!chain_repeats && !met) == test.keep;
            }
        };
        if (walk.walk() != Walk::In) each(g.out_edges_at(start.index));
        if (walk.walk() != Walk::Out) each(g.in_edges_at(start.index));
        return !declined && tally(ctx, reached, passing, t.bulk, ends, kept);
    };
    if (!each_live_start(ctx, g, call.steps[i], labels, batch, per_start)) return std::nullopt;
    return counted_outcome(ctx, path_plan, i, ends, kept);
}

}  // namespace

std::optional<executor::StepOutcome> run_counted_ends(TraverserContext& ctx, const executor::StepCall& call,
                                                      std::span<const PathRequirement> path_plan,
                                                      const std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::CountedEnds)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const TraversalGraph& g = *store;
    const std::size_t i = call.list_index;
    if (const auto loop = looped_ends(call.steps[i])) return run_looped_ends(ctx, g, *loop, batch);
    const VertexWalkStep& walk = *walk_to_vertices(call.steps[i]);
    const EndTest test = *end_test(call.steps[i + 1]);
    if (!test.keys.empty()) return run_keyed_ends(ctx, g, call, test, path_plan, batch);
    EdgeLabelTest labels(g, walk);
    // The direction code of the child walk a reach test runs from each end.
    const std::uint8_t reach_walk =
        test.kind == EndTest::Reach ? property_prefetch::walk_code(test.child->steps.front()) : 0;
    std::uint64_t ends = 0;  // the walk's whole output
    std::uint64_t kept = 0;  // the count
    const auto per_start = [&](const Traverser& t, const VertexHandle& start) {
        // What each end is tested against, read once for the traverser.
        // An end is the vertex its slot holds now, so it equals a vertex of the path exactly when
        // that vertex is live and in the same slot: the ends are compared by slot alone, and the
        // path's dead vertices (never equal to an end) are left out.
        Slots slots;
        bool chain_repeats = false;
        const TraverserValue* wanted = nullptr;  // Reach
        bool declined = false;
        if (test.kind == EndTest::Simple) {
            auto c = vertex_chain(ctx.paths, t.path);
            if (!c) return false;
            chain_repeats = repeats(*c);
            for (const VertexHandle& h : *c) {
                if (g.is_live(h)) slots.push_back(h.index);
            }
        } else {
            // The end's path holds the labels of the traverser's: a label it lacks, or an object
            // other than a vertex under it, leaves the test to the predicate's own rules. A
            // where() child reads a side effect of that name first.
            if (test.kind == EndTest::Reach && ctx.side_effects.find(test.label) != ctx.side_effects.end()) {
                return false;
            }
            const TraverserValue* v = value::predicate::find_labelled_ref(&ctx.paths, t.path, test.label);
            const auto* vertex = v ? v->as<value::tv::Vertex>() : nullptr;
            if (!vertex) return false;
            if (test.kind == EndTest::Reach) {
                wanted = v;
            } else if (g.is_live(vertex->handle)) {
                slots.push_back(vertex->handle.index);
            }
        }
        std::uint64_t reached = 0;
        std::uint64_t passing = 0;
        const auto each = [&](AdjRange range) {
            if (reach_walk) {
                // Each end's own edge arrays are read next: asked for ahead, the slot first.
                for (std::size_t k = 0; k < range.size() && k < kReachAhead; ++k) g.slots().prefetch_vertex_slot(range[k].other);
            }
            for (std::size_t k = 0; k < range.size(); ++k) {
                const graph::AdjEntry& e = range[k];
                if (reach_walk) {
                    if (k + kReachAhead < range.size()) g.slots().prefetch_vertex_slot(range[k + kReachAhead].other);
                    if (k + kReachAhead / 2 < range.size()) {
                        property_prefetch::fetch_edges(g, range[k + kReachAhead / 2].other, reach_walk);
                    }
                }
                if (!labels.all() && !labels.pass(e)) continue;
                ++reached;
                if (test.kind == EndTest::Reach) {
                    if (declined) continue;
                    const Traverser end(TraverserValue::vertex(g.vertex_handle_at(e.other)), PathRef::none(), 1,
                                        t.sack);
                    const auto found = step::navigation::walk_reaches(ctx, *test.child, end, *wanted);
                    if (!found) {
                        declined = true;
                        continue;
                    }
                    passing += *found;
                    continue;
                }
                bool met = false;
                for (const std::uint32_t slot : slots) met |= slot == e.other;
                // Simple: kept simple when neither the path nor the end repeats; labelled: kept by equality.
                const bool pass = test.kind == EndTest::Simple ? (!chain_repeats && !met) == test.keep : met == test.keep;
                passing += pass;
            }
        };
        if (walk.walk() != Walk::In) each(g.out_edges_at(start.index));
        if (walk.walk() != Walk::Out) each(g.in_edges_at(start.index));
        return !declined && tally(ctx, reached, passing, t.bulk, ends, kept);
    };
    if (!each_live_start(ctx, g, call.steps[i], labels, batch, per_start)) return std::nullopt;
    return counted_outcome(ctx, path_plan, i, ends, kept);
}

namespace {

// The objects a step between the start scan and the path() adds to each path it keeps: one
// for a map or a one-to-many step that extends the path (each output gets its own node),
// none for a filter, a label or a lazy barrier; none at all (no value) for a step that may
// not stand there: one that reads a path or labels, runs a child, writes, draws from the
// generator, takes a modulator, or merges, orders or limits a batch.
std::optional<int> fixed_adds(GraphStep& step) {
    if (!step.path_requirement().is_none() || step.has_effects() || step.mutates()) return std::nullopt;
    if (step.object().draws_from_generator() || !step.child_traversals_mut().empty()) return std::nullopt;
    switch (step.kind()) {
        case StepKind::Filter:
        case StepKind::As: return 0;
        case StepKind::FlatBarrier:
            if (step.flat_barrier().is_lazy_barrier()) return 0;
            return std::nullopt;
        case StepKind::Map: {
            const GraphStepMap& m = step.map();
            if (m.required_labels() || m.plan_check()) return std::nullopt;
            return m.extends_path() ? 1 : 0;
        }
        case StepKind::FlatMap: {
            const GraphStepFlatMap& f = step.flat_map();
            if (f.is_batch() || !f.extends_path()) return std::nullopt;
            return 1;
        }
        default: return std::nullopt;
    }
}

// The largest count whose length product a mean's float total holds exactly.
constexpr std::uint64_t kExactTotal = std::uint64_t{1} << 53;

}  // namespace

std::shared_ptr<const FixedLengthRun> plan_fixed_length(std::span<GraphStep> steps,
                                                        std::span<const PathRequirement> path_plan) {
    // The level ends in path(), count(Scope.local) and the reduction, as a reduced path length reads them.
    if (steps.size() < 4 || path_plan.size() < steps.size()) return nullptr;
    const std::size_t p = steps.size() - 3;
    if (!path_length_at(steps, path_plan, p) || !reduced_length_at(steps, p)) return nullptr;
    // The start scan roots every path with the element it finds.
    const GraphStep& head = steps[0];
    if (!head.is(StepKind::Init)) return nullptr;
    const GraphStepInit& init = head.init();
    if (!dynamic_cast<const StepV*>(&init) && !dynamic_cast<const StepE*>(&init)) return nullptr;
    if (init.is_count_only() || init.is_group_count_by_label()) return nullptr;
    auto run = std::make_shared<FixedLengthRun>();
    run->length = 1;
    run->path_at = p;
    for (std::size_t i = 0; i <= p + 2; ++i) {
        if (steps[i].is(StepKind::Modulator)) return nullptr;
    }
    run->steps.push_back(steps[0]);
    for (std::size_t i = 1; i < p; ++i) {
        const auto adds = fixed_adds(steps[i]);
        if (!adds) return nullptr;
        run->length += *adds;
        if (steps[i].is(StepKind::FlatBarrier)) continue;
        run->steps.push_back(steps[i]);
    }
    run->steps.push_back(step_count::count_step());
    for (GraphStep& s : run->steps) s.set_fixed_length_plan(nullptr);
    run->path_plan.assign(run->steps.size(), PathRequirement::none());
    plan_level(run->steps, run->path_plan);
    return run;
}

std::optional<std::vector<Traverser>> run_fixed_length(TraverserContext& ctx, const executor::StepCall& call,
                                                       std::span<const PathRequirement> path_plan,
                                                       const std::vector<Traverser>& batch) {
    const FixedLengthRun* run = call.step().fixed_length_plan();
    if (!run || !allowed(ctx, Operator::FixedLength)) return std::nullopt;
    // The plain run pushes one node per object of each path it keeps, and no step of it keeps
    // more traversers than the limit: the nodes must fit the arena, whose overflow the run
    // with no path would not meet.
    const std::uint64_t room = std::uint64_t{ctx.paths.capacity()} - ctx.paths.size();
    if (ctx.options.max_traversers > room / std::uint64_t(run->length)) return std::nullopt;
    // The level's steps with no path kept, counted; their copies for this run, as a run may
    // change its steps. The profile shows the operator's row alone.
    std::vector<GraphStep> steps = run->steps;
    // Nor does the count go to the caller's list, as a level of stored values would.
    const std::uint32_t flags = std::exchange(ctx.flags, ctx.flags & ~TraverserContext::kProfileFlag);
    direct_run::ValueReadOffer* const offer = std::exchange(ctx.value_offer, nullptr);
    auto counted = GraphTraversalSource::execute_optimized_steps(steps, batch, ctx, ProfileScope{}, nullptr,
                                                                 run->path_plan);
    ctx.flags = flags;
    ctx.value_offer = offer;
    // A failure is the plain run's to meet where it meets it.
    if (!counted || counted->size() != 1) return std::nullopt;
    const auto* computed = counted->front().value.as<value::tv::Computed>();
    const value::Number* number = computed ? computed->value.number_if() : nullptr;
    if (!number || !number->is_int() || number->as_int() < 0) return std::nullopt;
    const auto count = std::uint64_t(number->as_int());
    // The plain run's checks on the outputs of the path() and its count, each as long as the
    // path()'s input, and their deadline samples.
    if (count > ctx.options.max_traversers || !executor::memory_check(ctx, count)) return std::nullopt;
    if (count > kExactTotal / std::uint64_t(run->length)) return std::nullopt;
    if (!executor::sample_many(ctx, 2 * count)) return std::nullopt;
    const std::size_t i = run->path_at;
    const auto fold = length_reduction(call.steps[i + 2])->fold();
    if (!fold) return std::nullopt;
    if (count > 0) {
        // Every path has the one length: the count's traversers, each of bulk one, folded at once.
        const auto length = value::ElementProperty::integer(run->length);
        auto pushed = fold->push_stored(ctx, length, count);
        if (!pushed) {
            pushed =
                fold->push(ctx, Traverser(TraverserValue::computed(length), PathRef::none(), count, ctx.initial_sack));
        }
        // A fold that fails (a sum past the integers) leaves the error to the plain run.
        if (!*pushed) return std::nullopt;
    }
    auto answer = fold->finish(ctx);
    if (!answer) return std::nullopt;
    // The reduction's answer starts a path of its own, as a barrier's answer does.
    ctx.path_mode = path_plan[i + 2];
    for (Traverser& t : *answer) {
        t.path = PathRef::none();
        if (!executor::root_path(ctx, t)) return std::nullopt;
    }
    return std::move(*answer);
}

namespace {

const map_steps::StepPath* projecting_path(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* path = dynamic_cast<const map_steps::StepPath*>(&step.map());
    return path && path->projects_positions() && !path->by_needs_path() ? path : nullptr;
}

}  // namespace

bool path_unfold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 >= path_plan.size() || !projecting_path(steps[i])) return false;
    // A by() child that writes would write again when the plain run takes over; one that draws
    // would draw again.
    if (steps[i].has_effects() || children_draw(steps[i])) return false;
    const std::size_t u = step_after(steps, i);
    if (u >= steps.size() || u >= path_plan.size() || !steps[u].is(StepKind::FlatMap)) return false;
    if (!dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) return false;
    if (u + 1 < steps.size() && (steps[u + 1].is(StepKind::Modulator) || steps[u + 1].is(StepKind::Count))) {
        return false;
    }
    return path_plan[i].is_none() && path_plan[u].is_none();
}

bool reduced_unfold_at(std::span<const GraphStep> steps, std::size_t i) {
    return folding_reduction(steps, step_after(steps, i) + 1) != nullptr;
}

namespace {

// The path() and unfold() of a path unfold over `batch`, each output handed to `emit(value,
// path, bulk, sack)` in the order the unfold makes them, which is false to decline: false where
// the run declines (a by() failing, a limit or the deadline the plain run would meet).
template <class Emit>
bool unfold_paths(TraverserContext& ctx, const executor::StepCall& call, const std::vector<Traverser>& batch,
                  Emit&& emit) {
    const GraphStep& step = call.step();
    const map_steps::StepPath& path = *projecting_path(step);
    if (path.plan_check()) return false;
    // The path()'s deadline samples, one per traverser, as its plain run takes them.
    if (!executor::sample_many(ctx, batch.size())) return false;
    const ColumnKeysScope columns(ctx, step);
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(step)) {
        ahead.emplace(ctx.graph, step, &ctx.paths, columns.covers(step) ? columns.keys() : nullptr);
    }
    const std::uint64_t limit = ctx.options.max_traversers;
    std::vector<TraverserValue> positions;
    std::uint64_t kept = 0;  // the path()'s output
    std::uint64_t made = 0;  // the unfold()'s
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (ahead) ahead->at(batch, k);
        const Traverser& t = batch[k];
        positions.clear();
        auto all = path.project_positions(ctx, t.path, positions);
        // A by() that fails is the plain run's error to give, at its place.
        if (!all) return false;
        if (!*all) continue;
        ++kept;
        made += positions.size();
        // Past the limit the plain run fails at one of the two steps: it is left to say which.
        if (made > limit) return false;
        // The path() keeps no path: its upkeep drops the one it read, and the unfold's outputs
        // carry what their input carries.
        const PathRef kept_path = call.upkeep ? PathRef::none() : t.path;
        for (TraverserValue& v : positions) {
            if (!emit(std::move(v), kept_path, t.bulk, t.sack)) return false;
        }
    }
    if (kept > limit || !executor::memory_check(ctx, kept) || !executor::memory_check(ctx, made)) return false;
    // The unfold's samples: one per traverser handed to it and one per output.
    if (ctx.deadline && !ctx.deadline->check()) return false;
    return executor::sample_many(ctx, kept) && executor::sample_many(ctx, made);
}

}  // namespace

bool run_path_unfold(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::PathUnfold)) return false;
    std::vector<Traverser> out;
    out.reserve(batch.size());
    const bool done = unfold_paths(ctx, call, batch, [&](TraverserValue v, PathRef path, std::uint64_t bulk, SackRef sack) {
        out.emplace_back(std::move(v), path, bulk, sack);
        return true;
    });
    if (!done) return false;
    batch = std::move(out);
    return true;
}

bool run_reduced_unfold(TraverserContext& ctx, const executor::StepCall& call,
                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::PathUnfold)) return false;
    const std::size_t r = step_after(call.steps, call.list_index) + 1;
    const auto fold = length_reduction(call.steps[r])->fold();
    const bool done = unfold_paths(ctx, call, batch, [&](TraverserValue v, PathRef path, std::uint64_t bulk, SackRef sack) {
        // A fold that fails (a value it takes no number from, a sum past the integers) leaves
        // the error to the plain run.
        return fold->push(ctx, Traverser(std::move(v), path, bulk, sack)).has_value();
    });
    if (!done) return false;
    if (ctx.deadline && !ctx.deadline->check()) return false;
    return finish_reduction(ctx, *fold, path_plan[r], batch);
}

}  // namespace marrowvine::traversal::physical
