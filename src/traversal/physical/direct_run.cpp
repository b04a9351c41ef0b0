#include "traversal/physical/direct_run.hpp"

#include <algorithm>

#include <absl/container/inlined_vector.h>

#include "traversal/executor_support.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::direct_run {
namespace {

bool prefix_step_ok(const GraphStep& s, bool across_traversers) {
    switch (s.kind()) {
        case StepKind::Map:
        case StepKind::Filter: break;
        case StepKind::FlatMap:
            if (s.flat_map().is_batch()) return false;
            break;
        default: return false;
    }
    if (s.has_effects()) return false;
    if (across_traversers) {
        if (s.object().draws_from_generator()) return false;
        if (!const_cast<GraphStep&>(s).child_traversals_mut().empty()) return false;
    }
    return true;
}

// The expansion buffer of reduce_of(), kept warm for the thread's next child run: one
// run per traverser would otherwise take a heap block each. A run nested in another
// finds it taken and makes its own.
class ReduceScratch {
 public:
    ReduceScratch() : held_(std::move(spare())) { held_.clear(); }
    ~ReduceScratch() {
        held_.clear();
        // A hub's expansion is not kept for every later run.
        if (held_.capacity() <= kKept) spare() = std::move(held_);
    }
    ReduceScratch(const ReduceScratch&) = delete;
    ReduceScratch& operator=(const ReduceScratch&) = delete;
    std::vector<Traverser>& get() { return held_; }

 private:
    static constexpr std::size_t kKept = 4096;
    static std::vector<Traverser>& spare() {
        thread_local std::vector<Traverser> v;
        return v;
    }
    std::vector<Traverser> held_;
};

}  // namespace

std::optional<DirectShape> shape_of(std::span<const GraphStep> steps, std::span<const PathRequirement> plan,
                                    const PathRequirement& entry, bool barrier_tail, bool across_traversers) {
    if (steps.empty() || plan.size() < steps.size() || !entry.is_none()) return std::nullopt;
    const std::size_t end = steps.size() - 1;
    const GraphStep& tail = steps[end];
    DirectShape shape;
    shape.end = end;
    shape.ends_in_count = tail.is(StepKind::Count);
    if (!shape.ends_in_count && !(barrier_tail && tail.is(StepKind::Barrier))) return std::nullopt;
    for (std::size_t i = 0; i <= end; ++i) {
        if (!plan[i].is_none()) return std::nullopt;
    }
    for (std::size_t i = 0; i < end; ++i) {
        if (!prefix_step_ok(steps[i], across_traversers)) return std::nullopt;
        // One expansion at most, as the prefix's last step.
        if (steps[i].is(StepKind::FlatMap) && i + 1 != end) return std::nullopt;
    }
    return shape;
}

const step::navigation::VertexWalkStep* counted_walk(std::span<const GraphStep> steps, const DirectShape& shape) {
    if (!shape.ends_in_count || shape.end != 1 || steps.size() != 2 || !steps[0].is(StepKind::FlatMap)) return nullptr;
    return steps[0].flat_map().as_vertex_walk();
}

bool context_allows(const TraverserContext& ctx) {
    return physical::allowed(ctx, physical::Operator::DirectChildRun);
}

std::optional<std::uint64_t> count_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                      const DirectShape& shape, Traverser t) {
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    t.path = PathRef::none();
    // What the executor's count adds for one traverser reaching it.
    const auto unit = [&](const Traverser& x) { return ctx.bulked ? x.bulk : std::uint64_t(1); };
    for (std::size_t i = 0; i < shape.end; ++i) {
        const GraphStep& s = steps[i];
        const bool last = i + 1 == shape.end;
        if (!ctx.tick()) return std::nullopt;
        switch (s.kind()) {
            case StepKind::Map: {
                const GraphStepMap& m = s.map();
                if (!m.may_filter()) {
                    // A step that keeps every traverser leaves a count() as it is, which counts
                    // without running it; a barrier after it (a fold()) is handed what it makes,
                    // so it runs, and may fail (math() of a text).
                    if (last && shape.ends_in_count) return unit(t);
                    auto v = m.process(ctx, t);
                    if (!v) return std::nullopt;
                    t.value = std::move(*v);
                    break;
                }
                auto r = m.process_filter(ctx, std::move(t));
                if (!r) return std::nullopt;
                if (!*r) return 0;
                t = std::move(**r);
                t.path = PathRef::none();
                break;
            }
            case StepKind::Filter: {
                auto kept = s.filter().surviving_bulk(ctx, t);
                if (!kept) return std::nullopt;
                if (*kept == 0 || last) return *kept;
                t.bulk = *kept;
                break;
            }
            case StepKind::FlatMap: {
                auto c = s.flat_map().count_traverser(ctx, std::move(t));
                if (!c) return std::nullopt;
                return *c;
            }
            default: return std::nullopt;
        }
    }
    return unit(t);
}

namespace {

// Where the order() stands that a limit() at `end` cuts, past the by() modulators between them,
// run on the whole expansion of a listed level; `end` when there is none. A modulator the
// executor would refuse leaves the level to it.
std::size_t sort_before_limit(std::span<const GraphStep> steps, std::size_t end) {
    std::size_t i = end;
    for (; i > 0 && steps[i - 1].is(StepKind::Modulator); --i) {
        if (!steps[i - 1].modulator().check()) return end;
    }
    if (i == 0) return end;
    const GraphStep& s = steps[i - 1];
    return s.is(StepKind::FlatBarrier) && s.flat_barrier().as_order() && !s.has_effects() ? i - 1 : end;
}

// A union() whose children hold a barrier, met before any expansion: the plain run hands it a
// batch of the one traverser the level starts from, and its children run on that one alone, as
// process() runs them for one traverser of bulk 1 (depth_first() declines any other bulk).
bool one_batch_union(const GraphStep& s) {
    if (!s.is(StepKind::FlatMap) || !s.flat_map().is_batch() || s.has_effects()) return false;
    const auto* u = dynamic_cast<const StepUnion*>(&s.flat_map());
    return u && !u->opens_traversal();
}

// Whether steps[0, end) may run depth first (depth_first() below): one-to-one steps and
// expansions with no effects, no path needed through the whole level, and past a second
// expansion no step drawing from the generator, for there the steps meet one output's
// expansion before the next output, which only a draw could tell.
bool depth_first_ok(std::span<const GraphStep> steps, std::size_t end, std::span<const PathRequirement> plan,
                    const PathRequirement& entry) {
    if (steps.empty() || plan.size() < steps.size() || !entry.is_none()) return false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!plan[i].is_none()) return false;
    }
    std::size_t expansions = 0;
    bool draws = false;
    for (std::size_t i = 0; i < end; ++i) {
        if (expansions == 0 && one_batch_union(steps[i])) {
            ++expansions;
            continue;
        }
        if (!prefix_step_ok(steps[i], false)) return false;
        if (steps[i].is(StepKind::FlatMap)) ++expansions;
        draws = draws || steps[i].object().draws_from_generator();
    }
    return expansions <= kMaxReduceExpansions && (expansions <= 1 || !draws);
}

}  // namespace

bool reducible(std::span<const GraphStep> steps, std::span<const PathRequirement> plan,
               const PathRequirement& entry) {
    if (steps.empty() || !steps.back().is(StepKind::Barrier)) return false;
    return depth_first_ok(steps, steps.size() - 1, plan, entry);
}

bool listable(std::span<const GraphStep> steps, std::span<const PathRequirement> plan, const PathRequirement& entry) {
    if (steps.empty()) return false;
    std::size_t end = steps.size();
    if (steps.back().is(StepKind::FlatBarrier)) {
        const GraphStep& tail = steps.back();
        // A limit(0) reads nothing, yet the executor runs the steps before it, and their
        // errors and limits stand: it is left to the executor.
        const auto keeps = tail.flat_barrier().keeps_leading();
        if (!keeps || *keeps == 0 || tail.has_effects()) return false;
        --end;
        // An order() before the limit() sorts the whole expansion, made as the executor makes
        // it, and keeps its leading outputs.
        if (const std::size_t sort = sort_before_limit(steps, end); sort != end) {
            return depth_first_ok(steps, sort, plan, entry);
        }
        // One walk at most: its whole expansion is made, so the traverser limit and the
        // budget see the batch the executor would hold before the limit() cuts it.
        std::size_t walks = 0;
        for (std::size_t i = 0; i < end; ++i) {
            const GraphStep& s = steps[i];
            const bool walk = s.is(StepKind::FlatMap) && s.flat_map().as_vertex_walk();
            walks += walk;
            if (!walk && !(s.is(StepKind::Filter) && s.filter().label_test())) return false;
        }
        if (walks > 1) return false;
    }
    return depth_first_ok(steps, end, plan, entry);
}

namespace {

// Runs steps[0, end) on `t` straight down, depth first: an expansion's outputs go on in their
// order before the traverser after it, which hands `reach` the executor's order. With
// `count_last` the last step's expansion is only counted, into `counted`. `room` tells how many
// more outputs `reach` reads (UINT64_MAX for all): none left, the run stops.
// A last walk that `room` cuts is counted for the limits and makes only what is read.
// False when something failed or `reach` gave up.
template <class Reach, class Room>
bool depth_first(TraverserContext& ctx, std::span<const GraphStep> steps, std::size_t end, Traverser t,
                 bool count_last, std::uint64_t& counted, Reach&& reach, Room&& room) {
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    struct Pending {
        std::size_t at;
        Traverser t;
    };
    // A child runs per traverser: a few pending outputs need no heap block.
    absl::InlinedVector<Pending, 8> pending;
    ReduceScratch held;
    std::vector<Traverser>& scratch = held.get();
    t.path = PathRef::none();
    pending.push_back(Pending{0, std::move(t)});
    // The executor would hold each expansion in a batch, under the traverser
    // limit and the memory budget: what they make is counted here to match.
    std::uint64_t expanded = 0;
    const auto grow = [&](std::uint64_t k) {
        const std::uint64_t before = expanded;
        if (__builtin_add_overflow(expanded, k, &expanded) || expanded > ctx.options.max_traversers) return false;
        return (expanded >> 12) == (before >> 12) || executor::memory_check(ctx, expanded);
    };
    while (!pending.empty() && room() != 0) {
        std::size_t i = pending.back().at;
        Traverser x = std::move(pending.back().t);
        pending.pop_back();
        bool reached = true;
        for (; i < end && reached; ++i) {
            const GraphStep& s = steps[i];
            if (!ctx.tick()) return false;
            switch (s.kind()) {
                case StepKind::Map:
                case StepKind::Filter: {
                    const OneStep r = one_to_one(ctx, s, x);
                    if (r == OneStep::Failed) return false;
                    reached = r == OneStep::Kept;
                    break;
                }
                case StepKind::FlatMap: {
                    const bool last = i + 1 == end;
                    reached = false;
                    if (x.bulk != 1 && s.flat_map().is_batch()) return false;
                    if (last && count_last) {
                        auto c = s.flat_map().count_traverser(ctx, std::move(x));
                        if (!c || !grow(*c) || __builtin_add_overflow(counted, *c, &counted)) return false;
                        break;
                    }
                    scratch.clear();
                    const std::uint64_t left = last ? room() : UINT64_MAX;
                    const auto* walk = s.flat_map().as_vertex_walk();
                    if (walk && left != UINT64_MAX) {
                        // The limits and the deadline see the whole expansion, as the executor
                        // makes it; only the leading outputs are made.
                        std::uint64_t whole = 0;
                        if (!walk->leading_outputs(ctx, x, scratch, left, whole)) return false;
                        if (ctx.deadline && !ctx.deadline->tick(std::uint32_t(whole))) return false;
                        if (!grow(whole)) return false;
                    } else {
                        if (!s.flat_map().process(ctx, std::move(x), scratch)) return false;
                        if (ctx.deadline && !ctx.deadline->tick(std::uint32_t(scratch.size()))) return false;
                        if (!grow(scratch.size())) return false;
                    }
                    if (last) {
                        for (auto& o : scratch) {
                            o.path = PathRef::none();
                            if (!reach(std::move(o))) return false;
                        }
                        break;
                    }
                    // One output goes on at once (values() of a key, a walk to one end): it
                    // is what would be pending next.
                    if (scratch.size() == 1) {
                        x = std::move(scratch.front());
                        x.path = PathRef::none();
                        reached = true;
                        break;
                    }
                    for (auto o = scratch.rbegin(); o != scratch.rend(); ++o) {
                        o->path = PathRef::none();
                        pending.push_back(Pending{i + 1, std::move(*o)});
                    }
                    break;
                }
                default: return false;
            }
        }
        if (reached && !reach(std::move(x))) return false;
    }
    return true;
}

// The level's steps before a closing limit() (and the order() before it), what the limit keeps
// (all when none), and the order() when there is one.
struct Listed {
    std::size_t end;
    std::uint64_t wanted;
    const GraphStep* sort;
};

Listed listed_steps(std::span<const GraphStep> steps) {
    if (!steps.empty() && steps.back().is(StepKind::FlatBarrier)) {
        const std::size_t end = steps.size() - 1;
        const std::uint64_t wanted = steps.back().flat_barrier().keeps_leading().value_or(0);
        if (const std::size_t sort = sort_before_limit(steps, end); sort != end) return {sort, wanted, &steps[sort]};
        return {end, wanted, nullptr};
    }
    return {steps.size(), UINT64_MAX, nullptr};
}

}  // namespace

bool outputs_into(TraverserContext& ctx, std::span<const GraphStep> steps, Traverser t, std::vector<Traverser>& out) {
    if (!steps.empty() && steps.back().is(StepKind::FlatBarrier) && !steps.back().flat_barrier().keeps_leading()) {
        return false;
    }
    const Listed listed = listed_steps(steps);
    const std::size_t before = out.size();
    std::uint64_t unused = 0;
    const auto reach = [&](Traverser&& x) {
        out.push_back(std::move(x));
        return true;
    };
    // A sort reads the whole expansion; a limit alone only its leading outputs.
    const std::uint64_t wanted = listed.sort ? UINT64_MAX : listed.wanted;
    const auto room = [&] {
        const std::uint64_t made = out.size() - before;
        return made >= wanted ? 0 : wanted - made;
    };
    const auto give_up = [&] {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        return false;
    };
    if (!depth_first(ctx, steps, listed.end, std::move(t), false, unused, reach, room)) return give_up();
    if (listed.sort) {
        // The sort's own selection of what a limit() after it reads, as the executor's run makes it.
        if (!ctx.tick()) return give_up();
        const GraphStepFlatBarrier& order = listed.sort->flat_barrier();
        std::vector<Traverser> expansion(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(before)),
                                         std::make_move_iterator(out.end()));
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
        auto sorted = physical::allowed(ctx, physical::Operator::LeadingSort)
                          ? order.process_leading(ctx, std::move(expansion), listed.wanted)
                          : order.process(ctx, std::move(expansion));
        if (!sorted) return false;
        const std::size_t keep = std::size_t(std::min<std::uint64_t>(listed.wanted, sorted->size()));
        for (std::size_t i = 0; i < keep; ++i) {
            (*sorted)[i].path = PathRef::none();
            out.push_back(std::move((*sorted)[i]));
        }
        return true;
    }
    if (out.size() - before > listed.wanted) {
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(before + listed.wanted), out.end());
    }
    return true;
}

std::optional<std::vector<Traverser>> outputs_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                 Traverser t) {
    std::vector<Traverser> out;
    if (!outputs_into(ctx, steps, std::move(t), out)) return std::nullopt;
    return out;
}

std::optional<std::optional<Traverser>> first_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                 Traverser t) {
    if (steps.empty() || steps.back().is(StepKind::FlatBarrier)) return std::nullopt;
    std::optional<Traverser> found;
    std::uint64_t unused = 0;
    // A last expansion other than a walk reaches with all it made: the first is kept.
    const auto reach = [&](Traverser&& x) {
        if (!found) found = std::move(x);
        return true;
    };
    const auto room = [&]() -> std::uint64_t { return found ? 0 : 1; };
    if (!depth_first(ctx, steps, steps.size(), std::move(t), false, unused, reach, room)) return std::nullopt;
    return found;
}

std::optional<std::uint64_t> count_outputs(TraverserContext& ctx, std::span<const GraphStep> steps, Traverser t) {
    // A limit() keeps what the run makes; each output holds one unit, as the start does.
    if (listed_steps(steps).wanted != UINT64_MAX) {
        auto listed = outputs_of(ctx, steps, std::move(t));
        if (!listed) return std::nullopt;
        std::uint64_t n = 0;
        for (const auto& o : *listed) n += ctx.bulked ? o.bulk : 1;
        return n;
    }
    std::uint64_t n = 0;
    // What the executor's count adds for one traverser reaching it.
    const auto reach = [&](Traverser&& x) { return !__builtin_add_overflow(n, ctx.bulked ? x.bulk : 1, &n); };
    if (!depth_first(ctx, steps, steps.size(), std::move(t), true, n, reach, [] { return UINT64_MAX; })) {
        return std::nullopt;
    }
    return n;
}

std::optional<std::optional<TraverserValue>> reduce_of(TraverserContext& ctx, std::span<const GraphStep> steps,
                                                       const DirectShape& shape, Traverser t) {
    if (shape.ends_in_count || shape.end >= steps.size() || !steps[shape.end].is(StepKind::Barrier)) {
        return std::nullopt;
    }
    const GraphStepBarrier& tail = steps[shape.end].barrier();
    std::unique_ptr<BarrierFold> fold = tail.fold();
    if (!fold) {
        // A fold() lists the whole batch it is handed: the outputs, in the executor's order,
        // become that batch, and the step's own work makes the list, its limits and its errors.
        if (!dynamic_cast<const step_fold::StepFold*>(&tail)) return std::nullopt;
        std::vector<Traverser> batch;
        std::uint64_t unused = 0;
        const auto keep = [&](Traverser&& x) {
            batch.push_back(std::move(x));
            return true;
        };
        if (!depth_first(ctx, steps, shape.end, std::move(t), false, unused, keep, [] { return UINT64_MAX; })) {
            return std::nullopt;
        }
        if (!ctx.tick()) return std::nullopt;
        auto r = tail.process(ctx, std::move(batch));
        if (!r || r->empty()) return std::nullopt;
        return std::optional<TraverserValue>(std::move(r->front().value));
    }
    std::uint64_t unused = 0;
    const auto reach = [&](Traverser&& x) { return bool(fold->push(ctx, std::move(x))); };
    if (!depth_first(ctx, steps, shape.end, std::move(t), false, unused, reach, [] { return UINT64_MAX; })) {
        return std::nullopt;
    }
    if (!ctx.tick()) return std::nullopt;
    auto r = fold->finish(ctx);
    if (!r) return std::nullopt;
    if (r->empty()) return std::optional<TraverserValue>();
    return std::optional<TraverserValue>(std::move(r->front().value));
}

}  // namespace marrowvine::traversal::direct_run
