// Child traversals for one traverser: depth first to the first result, or to
// completion with the batch executor.
#include <chrono>
#include <limits>

#include "base/alloc_tracking.hpp"
#include "base/internal_fault.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/effect_batch.hpp"
#include "traversal/physical/first_item.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/reduced_test.hpp"
#include "traversal/source.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/start_steps.hpp"

namespace marrowvine::traversal {
namespace {

using Clock = std::chrono::steady_clock;

// Restores the context's in_repeat flag on every way out.
class RepeatFlagGuard {
 public:
    // The old flag is saved before it is cleared, so guards may nest: an inner one saves false and
    // puts false back, and the outermost one restores the loop's own value.
    explicit RepeatFlagGuard(TraverserContext& ctx) : ctx_(ctx), saved_(ctx.in_repeat) { ctx.in_repeat = false; }
    ~RepeatFlagGuard() { ctx_.in_repeat = saved_; }

 private:
    TraverserContext& ctx_;
    bool saved_;
};

// The cap() that `steps` end with, but for as() steps: in a run whose answer is only whether
// anything came out, nothing reads its value.
const step_cap::StepCap* tail_cap(std::span<const GraphStep> steps) {
    // Walks back from the end, and the first step that is not an as() decides. Steps ending cap(),
    // as() give the cap; steps ending cap(), count() give null, because there the count reads what
    // the cap made.
    for (std::size_t i = steps.size(); i > 0; --i) {
        const GraphStep& s = steps[i - 1];
        if (s.is(StepKind::As)) continue;
        // Another barrier in this place makes the cast give null, which reads as no cap.
        return s.is(StepKind::Barrier) ? dynamic_cast<const step_cap::StepCap*>(&s.barrier()) : nullptr;
    }
    return nullptr;
}

// Names, for one run of a level's steps, the cap() whose value nothing reads (or none), and
// puts back the one named before on every way out. A budget that charges the run's buffers
// charges the value too, so there the value is made as ever.
class UnreadCapGuard {
 public:
    // The field is written even when there is no cap to name. A nested run whose value is read
    // therefore does not inherit the name set by the run around it.
    UnreadCapGuard(TraverserContext& ctx, const step_cap::StepCap* cap) : ctx_(ctx), saved_(ctx.unread_cap) {
        ctx.unread_cap = cap && !executor::charges_buffers(ctx) ? cap : nullptr;
    }
    ~UnreadCapGuard() { ctx_.unread_cap = saved_; }
    UnreadCapGuard(const UnreadCapGuard&) = delete;
    UnreadCapGuard& operator=(const UnreadCapGuard&) = delete;

 private:
    TraverserContext& ctx_;
    const step_cap::StepCap* saved_;
};

// One unit of the bulk: the value, path and sack stay and the bulk becomes 1. Callers either run
// the child once per unit or run it once and put the bulk back on the results.
Traverser unit_copy(const Traverser& t) {
    // An element copies as its handle, without the general value copy (a
    // child run per traverser makes one copy each).
    if (const auto* v = t.value.as<value::tv::Vertex>()) {
        return Traverser(TraverserValue::vertex(v->handle), t.path, 1, t.sack);
    }
    if (const auto* e = t.value.as<value::tv::Edge>()) return Traverser(TraverserValue::edge(e->handle), t.path, 1, t.sack);
    return Traverser(t.value, t.path, 1, t.sack);
}

// unit_copy(t) made at the end of `out`, with no traverser moved into place.
void push_unit_copy(std::vector<Traverser>& out, const Traverser& t) {
    if (const auto* v = t.value.as<value::tv::Vertex>()) {
        out.emplace_back(TraverserValue::vertex(v->handle), t.path, 1, t.sack);
    } else {
        out.push_back(unit_copy(t));
    }
}

// Steps whose answer depends on all the traversers that reach them together, so they can't be fed
// one at a time. Init and SideEffectMut are not listed: exists_in_level() hands those over only
// when it reaches them.
bool batch_only(StepKind k) {
    return k == StepKind::Append || k == StepKind::Barrier || k == StepKind::FlatBarrier || k == StepKind::Count;
}

// Brings the path of a step's output in line with the mode of that step. With no paths wanted the
// path is dropped; with full paths, and a step that extends them, the new value is pushed on the
// old path; in the other cases the path stays as it came. It must run after the step has set
// t.value, since that is the value pushed.
Status path_update(TraverserContext& ctx, Traverser& t, bool extends) {
    if (ctx.path_mode.is_none()) {
        t.path = PathRef::none();
        return {};
    }
    if (!extends || !ctx.path_mode.is_full()) return {};
    auto pushed = ctx.paths.push(t.path, t.value, nullptr);
    if (!pushed) return std::unexpected(std::move(pushed.error()));
    t.path = *pushed;
    return {};
}

}  // namespace

// ---- family defaults that work on traversers ----

TResult<TraverserValue> GraphStepMap::process_leading(TraverserContext& ctx, const Traverser& t, std::uint64_t) const {
    // By default the count passed along is ignored and the map does its whole work.
    return process(ctx, t);
}

// The default drops nothing: only the value is replaced, so the path, bulk and sack go on
// unchanged. An empty result can come only from a map with its own version, and callers must be
// ready for it.
TResult<std::optional<Traverser>> GraphStepMap::process_filter(TraverserContext& ctx, Traverser t) const {
    auto v = process(ctx, t);
    if (!v) return std::unexpected(std::move(v.error()));
    t.value = std::move(*v);
    return std::optional<Traverser>(std::move(t));
}

// The traverser is moved into process_filter(), so t holds a result only when this returns true.
// After false or an error it has been moved from and must not be read as the old traverser.
TResult<bool> GraphStepMap::process_in_place(TraverserContext& ctx, Traverser& t) const {
    auto r = process_filter(ctx, std::move(t));
    if (!r) return std::unexpected(std::move(r.error()));
    if (!*r) return false;
    t = std::move(**r);
    return true;
}

// Outputs keep the order of their inputs. The first failure ends the batch, and the outputs
// gathered so far are dropped with it.
TResult<std::vector<Traverser>> GraphStepFlatMap::process_batch(TraverserContext& ctx,
                                                                std::vector<Traverser> batch) const {
    std::vector<Traverser> out;
    for (auto& t : batch) {
        if (auto s = process(ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
    }
    return out;
}

// Only for steps that give at most one output for each input. A second output is a broken contract
// within the program, so it is thrown as a fault and not returned as a query error. As with the
// map's version, t is moved from unless the result is true.
TResult<bool> GraphStepFlatMap::process_in_place(TraverserContext& ctx, Traverser& t) const {
    std::vector<Traverser> out;
    if (auto s = process(ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
    if (out.size() > 1) throw InternalFault("a step updating in place gave more than one output");
    if (out.empty()) return false;
    t = std::move(out.front());
    return true;
}

// Counts by making the outputs and adding up their bulks, so outputs of bulk 2 and 3 count as 5.
// The value runs in a fresh traverser; the bulk of the traverser it came from is for the caller to
// apply, as count_traverser() does.
TResult<std::uint64_t> GraphStepFlatMap::count(TraverserContext& ctx, const TraverserValue& v) const {
    std::vector<Traverser> out;
    if (auto s = process(ctx, Traverser::fresh(v, ctx.initial_sack), out); !s) return std::unexpected(std::move(s.error()));
    std::uint64_t n = 0;
    for (const auto& t : out) {
        if (__builtin_add_overflow(n, t.bulk, &n)) return fail(bulk::overflow(get_name()));
    }
    return n;
}

TResult<std::uint64_t> GraphStepFlatMap::count_traverser(TraverserContext& ctx, Traverser t) const {
    // For an adjacency step the value alone decides the matches, so one unit is counted and
    // scaled: 3 matches at bulk 4 give 12. Other steps run on the traverser itself, bulk included,
    // and the bulks of their outputs are added without a further multiplication.
    if (navigates_adjacency()) {
        auto matches = count(ctx, t.value);
        if (!matches) return matches;
        std::uint64_t n;
        if (__builtin_mul_overflow(*matches, t.bulk, &n)) return fail(bulk::overflow(user_step_name(get_name())));
        return n;
    }
    std::vector<Traverser> out;
    if (auto s = process(ctx, std::move(t), out); !s) return std::unexpected(std::move(s.error()));
    // Where the run is not bulked, each output counts as one whatever its bulk field says.
    if (!ctx.bulked) return std::uint64_t(out.size());
    std::uint64_t n = 0;
    for (const auto& o : out) {
        if (__builtin_add_overflow(n, o.bulk, &n)) return fail(bulk::overflow("count"));
    }
    return n;
}

Status UnitWriter::write_slot(std::uint32_t, bool) { throw InternalFault("a slot written by a writer of traversers"); }

// An empty input gives an empty list without process() being called; otherwise there is exactly
// one output. A step that has work to do without a traverser needs its own version.
TResult<std::vector<Traverser>> GraphStepSideEffectMut::process_unit(TraverserContext& ctx,
                                                                     std::optional<Traverser> t) const {
    std::vector<Traverser> out;
    if (!t) return out;
    auto r = process(ctx, std::move(*t));
    if (!r) return std::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
    return out;
}

TResult<std::vector<Traverser>> GraphStepFlatBarrier::process_leading(TraverserContext& ctx,
                                                                       std::vector<Traverser> batch,
                                                                       std::uint64_t) const {
    return process(ctx, std::move(batch));
}

// The deadline is sampled before each traverser, so a long batch can stop part way. What earlier
// traversers wrote is not undone here.
Status GraphStepSideEffect::process_each(TraverserContext& ctx, std::span<const Traverser> batch) const {
    for (const Traverser& t : batch) {
        if (auto s = executor::sample_one(ctx); !s) return s;
        if (auto s = process(ctx, t); !s) return s;
    }
    return {};
}

// A filter keeps all of a traverser's units or none: bulk 5 survives as 5 or 0. effect_batch()
// reads any result other than 0 as a pass.
TResult<std::uint64_t> GraphStepFilter::surviving_bulk(TraverserContext& ctx, const Traverser& t) const {
    auto pass = process(ctx, t);
    if (!pass) return std::unexpected(std::move(pass.error()));
    return *pass ? t.bulk : 0;
}

std::optional<PropertyFilter> GraphStepFilter::property_equality() const { return std::nullopt; }
std::optional<PropertyFilter> GraphStepSideEffectMut::constant_property() const { return std::nullopt; }

// ---- depth-first evaluation ----

bool GraphTraversalSource::take_first(std::vector<Traverser> list, std::optional<Traverser>* first) {
    // A null `first` means the caller wants only the yes or no. Otherwise the slot is written
    // either way, and an empty list clears it so that an earlier value can't pass for this run's
    // output.
    const bool any = !list.empty();
    if (first) {
        if (any) {
            *first = std::move(list.front());
        } else {
            first->reset();
        }
    }
    return any;
}

// The counters belong to the running thread, so the snapshot and the metrics made from it must be
// taken on the same one. The tuple holds allocated bytes, live bytes and the allocation count, in
// the order step_memory_metrics() unpacks them.
std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> GraphTraversalSource::step_memory_snapshot(
    const TraverserContext& ctx) {
    if (!ctx.profiling() || !ctx.profile_type.has_memory()) return std::nullopt;
    namespace at = base::alloc_tracking;
    return std::make_tuple(at::thread_allocated_bytes(), at::thread_live_bytes(), at::thread_alloc_count());
}

std::optional<metrics::MemoryMetrics> GraphTraversalSource::step_memory_metrics(
    const std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>>& snapshot) {
    if (!snapshot) return std::nullopt;
    const auto [allocated, live, count] = *snapshot;
    const std::uint64_t a = base::alloc_tracking::thread_allocated_bytes();
    const std::int64_t l = base::alloc_tracking::thread_live_bytes();
    const std::uint64_t c = base::alloc_tracking::thread_alloc_count();
    metrics::MemoryMetrics m;
    // Clamped at 0 should the counter read lower than it did in the snapshot, where the unsigned
    // difference would wrap to a huge number.
    m.bytes_materialized = a > allocated ? a - allocated : 0;
    // Retained bytes may be negative: 500 live before and 300 after give -200. The difference is
    // taken in unsigned arithmetic, where wrapping is defined, and only then read as signed.
    m.bytes_retained = std::int64_t(std::uint64_t(l) - std::uint64_t(live));
    m.alloc_count = c > count ? c - count : 0;
    m.source = metrics::MemorySource::Tracked;
    return m;
}

// Runs the step at `current` on one traverser and calls itself with each output for the rest of
// the level, so the first traverser to get past the last step ends the search with true. `first`,
// when not null, receives that traverser. `buffer` only lends storage to flat maps and carries no
// data between calls. A level that can't be run this way goes to the batch executor from `current`
// on.
TResult<bool> GraphTraversalSource::exists_in_level(std::span<GraphStep> level, std::size_t current,
                                                    const Traverser& t, TraverserContext& ctx,
                                                    std::uint64_t child_index, std::uint64_t step_index,
                                                    const LevelPlan* plan, std::span<const PathRequirement> path_plan,
                                                    std::vector<Traverser>& buffer, std::optional<Traverser>* first) {
    // `raw` is the position in the level, while step_index leaves modulators out. In a level of a
    // step, its modulator and another step, the last one is at raw 2 but has step index 1, and
    // errors and profiles use the latter.
    const auto wrap = [&](std::size_t raw, BoxedError e) {
        return source::step_failed(level[raw].get_name(), step_index, child_index,
                                   source::plan_frame(level, plan, step_index), std::move(e));
    };
    // Modulators are passed over; their checks run once, at the level's start.
    if (current == 0) {
        // A modulator's failure is reported under the step it modulates. If no such step is found,
        // the error names by() at index 0.
        for (std::size_t i = 0; i < level.size(); ++i) {
            if (!level[i].is(StepKind::Modulator)) continue;
            if (auto s = level[i].modulator().check(); !s) {
                auto target = source::modulated_step(level, i);
                const std::size_t idx = target ? step_index_at(level, target->first) : 0;
                return std::unexpected(source::step_failed(target ? target->second->get_name() : "by()", idx,
                                                           child_index, source::plan_frame(level, plan, idx),
                                                           std::move(s.error())));
            }
        }
    }
    while (current < level.size() && level[current].is(StepKind::Modulator)) ++current;
    // Nothing is left to run, so t itself is an output. A level that is empty or holds only
    // modulators is therefore true for every traverser.
    if (current >= level.size()) {
        if (first) *first = t;
        return true;
    }
    const auto batch_fallback = [&]() -> TResult<bool> {
        // Where the first output is not kept, only whether there is one counts.
        const UnreadCapGuard unread(ctx, first ? nullptr : tail_cap(level.subspan(current)));
        std::vector<Traverser> one;
        one.push_back(t);
        // The path requirements may be shorter than the level, and subspan() past their end would
        // be undefined, so the tail then gets none.
        auto tail_plan = current < path_plan.size() ? path_plan.subspan(current) : std::span<const PathRequirement>();
        auto out = execute_optimized_steps(level.subspan(current), std::move(one), ctx,
                                           ProfileScope{child_index, step_index}, plan, tail_plan);
        if (!out) return std::unexpected(std::move(out.error()));
        return take_first(std::move(*out), first);
    };
    // Looks at the whole rest of the level before running any of it. Were the steps ahead of a
    // count() run depth first, three traversers reaching it would be counted as 1, 1 and 1 instead
    // of 3, so the executor has to take the level from here.
    for (std::size_t i = current; i < level.size(); ++i) {
        if (batch_only(level[i].kind())) return batch_fallback();
        // Such a step must run even if no traverser reaches it. Depth first it would then never be
        // called.
        if (level[i].is(StepKind::SideEffect) && level[i].side_effect().runs_on_empty_batch()) return batch_fallback();
    }
    GraphStep& step = level[current];
    PathModeGuard mode_guard(ctx);
    // Each step runs under its own path mode, and full paths are kept where no requirement is
    // given. The guard is made before the change because path_update() in a flat map's loop still
    // needs this step's mode after deeper calls have set theirs.
    ctx.path_mode = current < path_plan.size() ? path_plan[current] : source::FULL_PATH_MODE;
    if (auto s = ctx.tick(); !s) return std::unexpected(wrap(current, std::move(s.error())));
    const StepKind kind = step.kind();
    // These two go to the executor only once a traverser gets to them; the steps before them still
    // run depth first here.
    if (kind == StepKind::Init || kind == StepKind::SideEffectMut) return batch_fallback();

    std::optional<Clock::time_point> started;
    std::optional<std::tuple<std::uint64_t, std::int64_t, std::uint64_t>> snapshot;
    if (ctx.profiling()) {
        ctx.profile.enter_step({child_index, step_index}, [&] { return source::profile_step(step, ctx.path_mode); });
        snapshot = step_memory_snapshot(ctx);
        started = Clock::now();
    }
    // Called after the step's own work and before go_on(), so that the time and memory of the
    // steps below are not charged to this one. Without profiling `started` is empty and this does
    // nothing.
    const auto close = [&](std::uint64_t out) {
        if (!started) return;
        ctx.profile.exit_step(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *started), 1, out, 0,
                              step_memory_metrics(snapshot));
    };
    const auto go_on = [&](const Traverser& next) {
        return exists_in_level(level, current + 1, next, ctx, child_index, step_index + 1, plan, path_plan, buffer,
                               first);
    };

    switch (kind) {
        case StepKind::Map: {
            const auto& m = step.map();
            // process_filter() and not process(), because some maps drop a traverser. A dropped
            // one makes this branch false and leaves the caller to try its next output.
            auto r = m.process_filter(ctx, t);
            if (!r) return std::unexpected(wrap(current, std::move(r.error())));
            close(*r ? 1 : 0);
            if (!*r) return false;
            if (auto s = path_update(ctx, **r, m.extends_path()); !s) return std::unexpected(std::move(s.error()));
            return go_on(**r);
        }
        case StepKind::FlatMap: {
            const auto& f = step.flat_map();
            // The storage is moved out of `buffer` because flat maps further down use `buffer`
            // while this loop is still walking its outputs; sharing one list would overwrite those
            // not yet tried. Whatever they leave in it serves the next output's run.
            std::vector<Traverser> outputs = std::move(buffer);
            outputs.clear();
            // The step makes all its outputs before the first is tried, so stopping early saves
            // the steps below but not this expansion.
            if (auto s = f.process(ctx, t, outputs); !s) return std::unexpected(wrap(current, std::move(s.error())));
            close(outputs.size());
            const bool extends = f.extends_path();
            for (auto& o : outputs) {
                if (auto s = path_update(ctx, o, extends); !s) return std::unexpected(std::move(s.error()));
                auto r = go_on(o);
                if (!r) return r;
                if (*r) {
                    // Cleared before it is handed back, so no traverser lives on in the buffer and
                    // only the storage is kept.
                    outputs.clear();
                    buffer = std::move(outputs);
                    return true;
                }
            }
            outputs.clear();
            buffer = std::move(outputs);
            return false;
        }
        case StepKind::Filter: {
            auto pass = step.filter().process(ctx, t);
            if (!pass) return std::unexpected(wrap(current, std::move(pass.error())));
            close(*pass ? 1 : 0);
            if (!*pass) return false;
            // A filter changes nothing, so t goes on itself, with no copy and no path update.
            return go_on(t);
        }
        case StepKind::As: {
            // as() writes to the traverser it is given, and t belongs to the caller, so the step
            // works on a copy and the copy goes on.
            Traverser copy = t;
            if (auto s = step.as().process(ctx, copy); !s) return std::unexpected(wrap(current, std::move(s.error())));
            close(1);
            return go_on(copy);
        }
        case StepKind::SideEffect: {
            const auto& se = step.side_effect();
            // Each traverser is a batch of its own here: declared, processed and finished before
            // the steps below run, so they can read what it wrote. Below a flat map the effect
            // happens only for the outputs tried before the search stops.
            se.declare_side_effect(ctx);
            if (auto s = se.process(ctx, t); !s) return std::unexpected(wrap(current, std::move(s.error())));
            if (auto s = se.finish_batch(ctx); !s) return std::unexpected(wrap(current, std::move(s.error())));
            close(1);
            return go_on(t);
        }
        default: return batch_fallback();
    }
}

namespace {

template <class R, class Once>
TResult<R> per_unit_or_once(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t, Once once) {
    // The units of one traverser are alike, so a child without side effects runs once whatever the
    // bulk. With side effects it runs once per unit, and bulk 3 makes the effects happen three
    // times.
    RepeatFlagGuard guard(ctx);
    if (t.bulk > 1 && child.has_side_effects) {
        std::optional<TResult<R>> first_result;
        for (std::uint64_t u = 0; u < t.bulk; ++u) {
            // This tick per unit comes on top of the child's own ticks. effect_batch() reckons
            // with it, so a change here has to be made there too.
            if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
            auto r = once(unit_copy(t));
            if (!r) return r;
            // The first unit's result is kept even when it is an empty optional. For a bool the
            // answers are joined, so false, true, false gives true. The loop goes on after a true
            // because the remaining units' effects are still due.
            if (!first_result) first_result = std::move(r);
            else if constexpr (std::is_same_v<R, bool>) {
                if (*r) **first_result = true;
            }
        }
        // The branch needs a bulk above 1, so the loop has run at least once and the result is
        // set.
        return std::move(*first_result);
    }
    return once(unit_copy(t));
}

// The one result the child fold kernel (physical/child_fold_batch.hpp) gives `t` for a level it
// answers whole: its reduction's value or nothing, or its count()'s count, as the level's plain
// run makes it for one unit of the bulk (no path, the run's first sack). None where the kernel
// declines, and for a fold() tail, whose count only a folded count reads.
std::optional<std::optional<Traverser>> kernel_result(TraverserContext& ctx, const AnonymousTraversal& level,
                                                      const Traverser& t) {
    if (level.level_runs & physical::kBatchFoldRun) {
        auto folded = physical::child_fold_value(ctx, level, t);
        // Two levels of none: the outer says the kernel declined, the inner that the reduction had
        // nothing to give.
        if (!folded) return std::nullopt;
        if (!*folded) return std::optional<Traverser>();
        // The value stands for one unit, and the bulk of t goes on the result, so a caller must
        // not scale it again.
        return Traverser(TraverserValue::computed(std::move(**folded)), PathRef::none(), t.bulk, ctx.initial_sack);
    }
    if (!(level.level_runs & physical::kBatchCountRun) || !level.steps.back().is(StepKind::Count)) return std::nullopt;
    const auto n = physical::child_fold_count(ctx, level, t);
    // A count past the integers is the executor's error to give.
    if (!n || *n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return Traverser(TraverserValue::computed(value::ElementProperty::integer(std::int64_t(*n))), PathRef::none(),
                     t.bulk, ctx.initial_sack);
}

}  // namespace

TResult<bool> AnonymousTraversal::exists(TraverserContext& ctx, const Traverser& t) const {
    // The child runs outside any loop its traverser is in.
    RepeatFlagGuard guard(ctx);
    // Each shortcut is tried only when the level is flagged for it, and an empty answer means it
    // declined and the next way is tried. An answer from any of them holds for the traverser
    // whatever its bulk; only the general run at the end has to split the bulk for side effects.
    if (level_runs & physical::kExistenceFoldRun) {
        physical::OperatorNode node(ctx, physical::Operator::ExistenceFold, {child_index, 0});
        if (auto found = step::navigation::walk_exists(ctx, *this, t)) {
            node.close(1, *found ? 1 : 0);
            return *found;
        }
    }
    if (level_runs & physical::kCountedPrefixRun) {
        if (auto found = counted_prefix_exists(ctx, t)) return std::move(*found);
    }
    if (level_runs & physical::kReducedTestRun) {
        if (const auto found = physical::reduced_exists(ctx, *this, t)) return *found;
    }
    // The evaluator takes a mutable span of steps, while this method is const.
    auto& level = const_cast<std::vector<GraphStep>&>(steps);
    return per_unit_or_once<bool>(ctx, *this, t, [&](const Traverser& one) -> TResult<bool> {
        // Made anew for each unit. The null passed last asks only whether there is an output,
        // which lets a fallback skip the value of a closing cap().
        std::vector<Traverser> buffer;
        return GraphTraversalSource::exists_in_level(level, 0, one, ctx, child_index, 0,
                                                     optimized ? plan.get() : nullptr, path_requirements, buffer,
                                                     nullptr);
    });
}

// One run and one answer for the whole batch: true as soon as any unit gave an output. It can't
// tell which traverser that was, so it fits only callers that know all of them answer alike, as
// effect_batch() requires of its child.
TResult<bool> AnonymousTraversal::exists_for_all(TraverserContext& ctx, std::span<const Traverser> batch) const {
    RepeatFlagGuard guard(ctx);
    std::vector<Traverser> units;
    units.reserve(batch.size());
    for (const Traverser& t : batch) {
        // Each unit becomes a traverser of bulk 1, so bulks 2 and 3 make five. The reserve above
        // covers only one for each traverser.
        for (std::uint64_t u = 0; u < t.bulk; ++u) push_unit_copy(units, t);
    }
    auto& level = const_cast<std::vector<GraphStep>&>(steps);
    // As exists_in_level hands a unit's run to the batch executor; the modulators' checks it makes
    // first were made by the first traverser's run, and hold for every run.
    const UnreadCapGuard unread(ctx, tail_cap(level));
    auto out = GraphTraversalSource::execute_optimized_steps(level, std::move(units), ctx,
                                                             ProfileScope{child_index, 0},
                                                             optimized ? plan.get() : nullptr, path_requirements);
    if (!out) return std::unexpected(std::move(out.error()));
    return !out->empty();
}

std::optional<TResult<bool>> AnonymousTraversal::counted_prefix_exists(TraverserContext& ctx,
                                                                      const Traverser& t) const {
    if (!direct_run::context_allows(ctx)) return std::nullopt;
    // `end` is the position of the count(): the steps through it are counted directly, and the
    // loop below takes the steps after it.
    const std::size_t end = physical::counted_prefix_end(steps);
    // The ticks of a run that declines are the plain run's to take again.
    physical::TicksBack back(ctx);
    physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
    // A child runs on one unit of the traverser's bulk, with no side effect to repeat per unit.
    const auto n =
        direct_run::count_of(ctx, std::span(steps).first(end + 1), direct_run::DirectShape{end, true}, unit_copy(t));
    // A count past the integers is the executor's error to give.
    if (!n || *n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // The one traverser the count gives, as the executor's count() makes it, through the maps
    // and filters after it; any failure there is the plain run's to give.
    Traverser counted(TraverserValue::computed(value::ElementProperty::integer(std::int64_t(*n))), PathRef::none(), 1,
                      ctx.initial_sack);
    // A count of 0 is still one traverser, so an empty prefix does not answer false by itself.
    // With a count of 3, a following test for more than 2 keeps it and the answer is true; with 0
    // the test drops it and the answer is false.
    bool kept = true;
    for (std::size_t i = end + 1; i < steps.size() && kept; ++i) {
        // An expired deadline also declines here, so that the plain run meets it and reports it
        // with the step's name.
        if (!ctx.tick()) return std::nullopt;
        const direct_run::OneStep r = direct_run::one_to_one(ctx, steps[i], counted);
        if (r == direct_run::OneStep::Failed) return std::nullopt;
        kept = r == direct_run::OneStep::Kept;
    }
    // Only an answer keeps the ticks taken; the earlier returns leave them to be given back.
    back.keep();
    node.close(1, kept ? 1 : 0);
    return TResult<bool>(kept);
}

// Says only that the level has the right form. A run can still decline, on its context or on the
// count.
bool AnonymousTraversal::direct_countable() const { return (level_runs & physical::kDirectCountRun) != 0; }

std::optional<TraverserValue> AnonymousTraversal::direct_count_value(TraverserContext& ctx, const Traverser& t) const {
    if (!direct_countable()) return std::nullopt;
    return direct_count_value_of(ctx, t);
}

// Does not test the level's flag: append_to() checks kDirectCountRun first, and another caller
// must do the same. The count is for one unit, and putting the bulk on the result is the caller's
// part.
std::optional<std::int64_t> AnonymousTraversal::direct_count_of(TraverserContext& ctx, const Traverser& t) const {
    if (!direct_run::context_allows(ctx)) return std::nullopt;
    const direct_run::DirectShape shape = direct_run::planned_shape(steps);
    RepeatFlagGuard guard(ctx);
    physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
    // A child runs on one unit of the traverser's bulk.
    auto n = direct_run::count_of(ctx, steps, shape, unit_copy(t));
    // A count past the integers is the executor's error to give.
    if (!n || *n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    // One output even when the count is 0, since count() always gives a traverser.
    node.close(1, 1);
    return std::int64_t(*n);
}

// The number of the level's outputs without the list of them. Nullopt means neither way applied,
// not that there were none; an empty level result comes back as 0.
std::optional<std::uint64_t> AnonymousTraversal::direct_list_count(TraverserContext& ctx, const Traverser& t) const {
    // Scaled outputs may overflow: that error is apply_to()'s to give.
    if (t.bulk != 1 || !(level_runs & physical::kDirectListRun) || !direct_run::context_allows(ctx)) {
        return std::nullopt;
    }
    RepeatFlagGuard guard(ctx);
    if (step::navigation::counted_by_tags(*this)) {
        // A walk and label tests: counted from the tags, no end made.
        physical::OperatorNode node(ctx, physical::Operator::CountedChild, {child_index, 0});
        if (auto n = step::navigation::walk_count(ctx, *this, t)) {
            node.close(1, *n);
            return n;
        }
    }
    physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
    auto n = direct_run::count_outputs(ctx, steps, unit_copy(t));
    if (n) node.close(1, *n);
    return n;
}

// Like direct_count_of(), but the conversion to a value is left to count_property(). Its error is
// dropped and read as a decline, so the general run can report it in its own words. The level's
// flag is tested by direct_count_value(), not here.
std::optional<TraverserValue> AnonymousTraversal::direct_count_value_of(TraverserContext& ctx, const Traverser& t) const {
    if (!direct_run::context_allows(ctx)) return std::nullopt;
    const direct_run::DirectShape shape = direct_run::planned_shape(steps);
    RepeatFlagGuard guard(ctx);
    physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
    auto n = direct_run::count_of(ctx, steps, shape, unit_copy(t));
    if (!n) return std::nullopt;
    auto value = bulk::count_property(*n, "count");
    if (!value) return std::nullopt;
    node.close(1, 1);
    return TraverserValue::computed(std::move(*value));
}

std::optional<Traverser> AnonymousTraversal::direct_count(TraverserContext& ctx, const Traverser& t) const {
    auto value = direct_count_value(ctx, t);
    if (!value) return std::nullopt;
    // The result starts anew with the run's first sack; the path and sack of t do not go on.
    return Traverser::fresh(std::move(*value), ctx.initial_sack);
}

// An outer none means declined, an inner none that the reduction gave nothing. Unlike the count
// methods it passes t on as it is and leaves in_repeat alone: first() has already made the unit
// and cleared the flag.
std::optional<std::optional<Traverser>> AnonymousTraversal::direct_reduce(TraverserContext& ctx,
                                                                          const Traverser& t) const {
    if (!(level_runs & physical::kDirectReduceRun) || !direct_run::context_allows(ctx)) return std::nullopt;
    const direct_run::DirectShape shape = direct_run::planned_shape(steps);
    physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
    auto value = direct_run::reduce_of(ctx, steps, shape, t);
    if (!value) return std::nullopt;
    node.close(1, *value ? 1 : 0);
    if (!*value) return std::optional<Traverser>();
    return std::optional<Traverser>(Traverser::fresh(std::move(**value), ctx.initial_sack));
}

TResult<std::optional<Traverser>> AnonymousTraversal::first(TraverserContext& ctx, const Traverser& t) const {
    // A list's first item, with no unit made and no child run.
    if (level_runs & physical::kFirstItemRun) {
        if (auto item = physical::first_item(ctx, t)) return std::move(*item);
    }
    RepeatFlagGuard guard(ctx);
    auto& level = const_cast<std::vector<GraphStep>&>(steps);
    return per_unit_or_once<std::optional<Traverser>>(
        ctx, *this, t, [&](Traverser&& one) -> TResult<std::optional<Traverser>> {
            // From here each way returns only if it has an answer, and otherwise leaves the unit
            // untouched for the next. The one that moves the unit away has to stay behind those
            // that only read it.
            if (auto counted = direct_count(ctx, one)) return counted;
            if (auto reduced = direct_reduce(ctx, one)) return std::move(*reduced);
            if (auto folded = physical::child_fold_value(ctx, *this, one)) {
                if (!*folded) return std::optional<Traverser>();
                return std::optional<Traverser>(
                    Traverser::fresh(TraverserValue::computed(std::move(**folded)), ctx.initial_sack));
            }
            if (auto counted = kernel_result(ctx, *this, one)) return std::move(*counted);
            if (auto folded = step::navigation::walk_fold_first(ctx, *this, one)) return std::move(*folded);
            // Straight down the steps to the first output, as the depth-first run below goes. The
            // run takes the unit itself (a list or map value would be copied whole): where it
            // declines, the plain run below starts from a unit made afresh.
            std::optional<Traverser> again;
            if ((level_runs & physical::kDirectListRun) && direct_run::context_allows(ctx)) {
                physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
                if (auto got = direct_run::first_of(ctx, steps, std::move(one))) {
                    node.close(1, *got ? 1 : 0);
                    return std::move(*got);
                }
                again.emplace(unit_copy(t));
            }
            std::vector<Traverser> buffer;
            // Stays empty when the level gives nothing, so the bool in r adds nothing and only its
            // error is looked at.
            std::optional<Traverser> slot;
            auto r = GraphTraversalSource::exists_in_level(level, 0, again ? *again : one, ctx, child_index, 0,
                                                           optimized ? plan.get() : nullptr, path_requirements,
                                                           buffer, &slot);
            if (!r) return std::unexpected(std::move(r.error()));
            return slot;
        });
}

TResult<std::vector<Traverser>> AnonymousTraversal::apply_to(TraverserContext& ctx, const Traverser& t) const {
    std::vector<Traverser> out;
    if (auto s = append_to(ctx, t, out); !s) return std::unexpected(std::move(s.error()));
    return out;
}

// Outputs go behind those already in `out`, which are left alone. With side effects the child runs
// once per unit and nothing is scaled; otherwise it runs once and the results take on the bulk.
// For bulk 3 and a child giving two outputs of bulk 1, that is six of bulk 1 or two of bulk 3.
// After an error `out` may already hold some of the new outputs.
Status AnonymousTraversal::append_to(TraverserContext& ctx, const Traverser& t, std::vector<Traverser>& out) const {
    RepeatFlagGuard guard(ctx);
    auto& level = const_cast<std::vector<GraphStep>&>(steps);
    const LevelPlan* p = optimized ? plan.get() : nullptr;
    const auto run_once = [&]() -> TResult<std::vector<Traverser>> {
        std::vector<Traverser> one;
        one.push_back(unit_copy(t));
        return GraphTraversalSource::execute_optimized_steps(level, std::move(one), ctx,
                                                             ProfileScope{child_index, 0}, p, path_requirements);
    };
    const auto append = [&](std::vector<Traverser>&& results) {
        // An empty list takes over the results whole, with no traverser moved one by one.
        if (out.empty()) {
            out = std::move(results);
            return;
        }
        for (auto& x : results) out.push_back(std::move(x));
    };
    if (t.bulk > 1 && has_side_effects) {
        for (std::uint64_t u = 0; u < t.bulk; ++u) {
            if (auto s = ctx.tick(); !s) return std::unexpected(std::move(s.error()));
            auto r = run_once();
            if (!r) return std::unexpected(std::move(r.error()));
            append(std::move(*r));
        }
        return {};
    }
    // A count() closing the level gives one traverser, for one unit of the bulk: made in place.
    if (level_runs & physical::kDirectCountRun) {
        if (const auto n = direct_count_of(ctx, t)) {
            // The bulk is set here, so this returns ahead of the scaling loop at the end. Falling
            // through to it would turn bulk 3 into 9.
            out.emplace_back(TraverserValue::computed(value::ElementProperty::integer(*n)), PathRef::none(), t.bulk,
                             ctx.initial_sack);
            return {};
        }
    }
    // A fold() tail's count is the folded count's to read; such a level goes on at no cost here.
    if ((level_runs & physical::kBatchFoldRun) ||
        ((level_runs & physical::kBatchCountRun) && steps.back().is(StepKind::Count))) {
        if (auto made = kernel_result(ctx, *this, t)) {
            // The kernel has answered even when the reduction gave nothing: the return below must
            // follow, or the level would run a second time.
            if (*made) out.push_back(std::move(**made));
            return {};
        }
    }
    // A reduction closing the level gives at most one traverser, folded straight down its steps.
    if ((level_runs & physical::kDirectFoldRun) && direct_run::context_allows(ctx)) {
        physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
        // Runs on one unit, and the result takes the bulk of t directly, as with the count above.
        if (auto value = direct_run::reduce_of(ctx, steps, direct_run::planned_shape(steps), unit_copy(t))) {
            node.close(1, *value ? 1 : 0);
            if (*value) out.emplace_back(std::move(**value), PathRef::none(), t.bulk, ctx.initial_sack);
            return {};
        }
    }
    // Marks where this call's outputs begin, so that the scaling below does not touch traversers
    // the caller already had.
    const std::size_t before = out.size();
    const bool direct = [&] {
        if ((level_runs & physical::kDirectListRun) && direct_run::context_allows(ctx)) {
            physical::OperatorNode node(ctx, physical::Operator::DirectChildRun, {child_index, 0});
            // If this declines, the executor runs the level from the start, so a declined run must
            // leave `out` as it found it or outputs would appear twice.
            if (direct_run::outputs_into(ctx, steps, unit_copy(t), out)) {
                node.close(1, out.size() - before);
                return true;
            }
        }
        return false;
    }();
    if (!direct) {
        auto r = run_once();
        if (!r) return std::unexpected(std::move(r.error()));
        append(std::move(*r));
    }
    if (t.bulk == 1) return {};
    // An output of bulk 2 from a traverser of bulk 3 ends at 6. A product past the limit fails the
    // call, with the outputs before it already scaled.
    for (std::size_t i = before; i < out.size(); ++i) {
        auto scaled = bulk::mul_bulk(out[i].bulk, t.bulk, "child traversal");
        if (!scaled) return std::unexpected(std::move(scaled.error()));
        out[i].bulk = *scaled;
    }
    return {};
}

}  // namespace marrowvine::traversal

// ---- effect batches (physical/effect_batch.hpp) ----

namespace marrowvine::traversal::physical {
namespace {

template <class Kind>
bool holds(const TraverserContext& ctx, const std::string& key) {
    // Looks up without creating, so a side effect that does not exist yet counts as not of this
    // kind.
    const auto found = ctx.side_effects.find(key);
    return found != ctx.side_effects.end() && std::holds_alternative<Kind>(found->second.kind);
}

// Whether the side effects the level writes and reads hold what a run over many units would
// treat otherwise than the runs one unit at a time (see effect_batch.hpp).
bool batch_differs(const TraverserContext& ctx, const AnonymousTraversal& child) {
    for (const GraphStep& s : child.steps) {
        if (s.is(StepKind::SideEffect)) {
            const auto* list = dynamic_cast<const step_aggregate::StepAggregate*>(&s.side_effect());
            if (list && holds<SideEffectValue::ReducedValue>(ctx, list->key())) return true;
        } else if (s.is(StepKind::Barrier)) {
            const auto* cap = dynamic_cast<const step_cap::StepCap*>(&s.barrier());
            // Barriers other than a cap(), and a cap() that lists no keys, have nothing to look up
            // here.
            if (!cap || !cap->keys()) continue;
            for (const auto& key : *cap->keys()) {
                if (holds<SideEffectValue::Subgraph>(ctx, key)) return true;
            }
        }
    }
    return false;
}

std::uint32_t ticks(const TraverserContext& ctx) { return ctx.deadline ? ctx.deadline->ticks() : 0; }

}  // namespace

// Runs a filter's child for a whole batch at once when all traversers must answer alike. The first
// goes through the filter as usual and its answer stands for all; the rest run together through
// exists_for_all() so that their side effects happen. Nullopt means the batch doesn't qualify and
// nothing has been run; a bool keeps or drops the entire batch.
std::optional<TResult<bool>> effect_batch(TraverserContext& ctx, const GraphStepFilter& f,
                                          const std::vector<Traverser>& batch) {
    if (batch.size() < 2) return std::nullopt;
    const auto test = f.existence_test();
    if (!test || test->children.size() != 1) return std::nullopt;
    const AnonymousTraversal& child = *test->children.front();
    if (!(child.level_runs & kEffectBatchRun) || ctx.profiling() || !allowed(ctx, Operator::EffectBatch)) {
        return std::nullopt;
    }
    std::uint64_t units = 0;
    // The first traverser runs apart and is left out: bulks 4, 2 and 3 give 5 units.
    for (std::size_t i = 1; i < batch.size(); ++i) {
        if (__builtin_add_overflow(units, batch[i].bulk, &units)) return std::nullopt;
    }
    // The units are bounded because exists_for_all() makes a traverser for each. This is the last
    // point where the batch may be declined: beyond it the first traverser's effects have
    // happened, and a plain run would repeat them.
    if (units > ctx.options.max_traversers || batch_differs(ctx, child)) return std::nullopt;

    // The first traverser as the filter runs it: what it meets first, the plain run meets first.
    const std::uint32_t before = ticks(ctx);
    if (auto s = executor::sample_one(ctx); !s) return std::unexpected(std::move(s.error()));
    auto first = f.surviving_bulk(ctx, batch.front());
    if (!first) return std::unexpected(std::move(first.error()));
    const bool keeps = *first != 0;
    // The filter samples the deadline once a traverser; the child once a unit besides its own
    // ticks where the bulk is split into units (per_unit_or_once).
    const std::uint64_t b0 = batch.front().bulk;
    // The 1 is the filter's own sample, and the 32-bit cast keeps the difference right if the
    // counter wraps. With bulk 3 and 4 ticks a unit the counter moves by 1 + 3 * 5 = 16, so 15 are
    // taken and 15 / 3 - 1 gives back 4. Without a deadline both readings are 0 and these figures
    // mean nothing, but they are used only under the deadline test below.
    const std::uint64_t taken = std::uint32_t(ticks(ctx) - before) - 1;
    const std::uint64_t unit_ticks = b0 > 1 ? taken / b0 - 1 : taken;
    std::uint64_t owed = 0;
    for (std::size_t i = 1; i < batch.size(); ++i) {
        const std::uint64_t b = batch[i].bulk;
        // What this traverser would have ticked alone. At 4 ticks a unit, bulk 1 owes 1 + 4 = 5
        // and bulk 2 owes 1 + 2 * 5 = 11.
        owed += 1 + (b > 1 ? b * (1 + unit_ticks) : unit_ticks);
    }
    const std::uint32_t start = ticks(ctx);
    auto all = child.exists_for_all(ctx, std::span(batch).subspan(1));
    if (!all) return std::unexpected(std::move(all.error()));
    // The filter's answer is turned back into the child's: under None the filter keeps a traverser
    // when the child found nothing, so keeps == true expects *all to be false. A mismatch means
    // the child was wrongly flagged as answering alike for all.
    if (*all != (keeps != (test->combine == GraphStepFilter::ExistenceTest::Combine::None))) {
        throw InternalFault("an effect batch's child answered otherwise than its first run");
    }
    if (ctx.deadline) {
        // The ticks the batch run took are replaced by those the single runs would have taken, so
        // the deadline counter ends where the plain run would leave it.
        ctx.deadline->rewind(start);
        for (; owed > 0;) {
            // The debt is 64 bits wide but a tick count is 32, so it is paid in parts of at most
            // 2^30: a debt of 2^30 + 5 takes two calls.
            const std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(owed, std::uint64_t{1} << 30));
            if (auto s = ctx.tick(n); !s) return std::unexpected(std::move(s.error()));
            owed -= n;
        }
    }
    return keeps;
}

}  // namespace marrowvine::traversal::physical
