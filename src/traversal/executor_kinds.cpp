// The handlers of the step kinds that keep the graph unchanged: one-to-one and
// one-to-many steps, filters and count(), inject(), barriers, side effects and
// as().
#include "traversal/executor_support.hpp"

#include "base/internal_fault.hpp"
#include "graph/huge_array.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/edge_end_filter.hpp"
#include "traversal/physical/effect_batch.hpp"
#include "traversal/physical/held_value_filter.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/property_prefetch.hpp"

namespace marrowvine::traversal::executor {
namespace {

template <class T>
std::unexpected<BoxedError> raw(TResult<T>& r) {
    return std::unexpected(std::move(r.error()));
}
std::unexpected<BoxedError> raw(Status& s) { return std::unexpected(std::move(s.error())); }

}  // namespace

// ---- One-to-one steps ----

TResult<StepOutcome> run_map(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepMap& m = call.step().map();
    const bool filters = m.may_filter();
    if (call.count_follows) {
        // A step that keeps every traverser leaves the count as it is, so the
        // count is taken from the input and the step is not run.
        if (!filters) {
            auto n = batch_count(ctx, batch);
            if (!n) return raw(n);
            return fused(ctx, *n, true);
        }
        std::uint64_t n = 0;
        for (auto& t : batch) {
            if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
            auto r = m.process_filter(ctx, std::move(t));
            if (!r) return call.failed(std::move(r.error()));
            if (*r) {
                if (auto s = add_count(n, ctx.bulked ? (*r)->bulk : 1); !s) return raw(s);
            }
        }
        return fused(ctx, n, false);
    }
    const bool extends = m.extends_path();
    const bool budgeted = charges_buffers(ctx);
    if (budgeted) {
        if (auto s = memory_charge(ctx, batch_bytes(batch.size())); !s) return call.failed(std::move(s.error()));
    }
    // The outputs take the places of their inputs in the batch: a traverser
    // that is kept is moved only when an earlier one was dropped. The budget
    // still charges the output as a buffer of its own, as it always has.
    const std::uint32_t prepared = filters ? m.prepare_batch() : 0;
    std::size_t kept_n = 0;
    std::size_t seen = 0;
    const physical::ColumnKeysScope columns(ctx, call.step());
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(call.step())) {
        ahead.emplace(ctx.graph, call.step(), &ctx.paths, columns.covers(call.step()) ? columns.keys() : nullptr);
    }
    // A local sort whose list only the local slice after it reads the leading items of.
    std::optional<std::uint64_t> leading;
    if ((call.step().loop_starts() & physical::kLeadingItemsAt) &&
        physical::allowed(ctx, physical::Operator::LeadingSort)) {
        leading = physical::leading_items_read(call.steps, call.list_index);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (ahead) ahead->at(batch, i);
        Traverser& t = batch[i];
        if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
        if (budgeted && ++seen % kBudgetStride == 0) {
            if (auto s = memory_check(ctx, kept_n); !s) return call.failed(std::move(s.error()));
        }
        if (filters) {
            auto kept = prepared ? m.process_prepared(ctx, t, prepared) : m.process_in_place(ctx, t);
            if (!kept) return call.failed(std::move(kept.error()));
            if (!*kept) continue;
            if (auto s = upkeep(ctx, t, extends); !s) return raw(s);
        } else {
            auto v = leading ? m.process_leading(ctx, t, *leading) : m.process(ctx, t);
            if (!v) return call.failed(std::move(v.error()));
            t.value = std::move(*v);
            if (call.upkeep) {
                if (auto s = upkeep(ctx, t, extends); !s) return raw(s);
            }
        }
        if (kept_n != i) batch[kept_n] = std::move(t);
        ++kept_n;
    }
    batch.erase(batch.begin() + std::ptrdiff_t(kept_n), batch.end());
    return StepOutcome::of(std::move(batch));
}

// ---- One-to-many steps ----

TResult<StepOutcome> run_flat_map(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepFlatMap& f = call.step().flat_map();
    if (f.is_batch()) {
        if (auto s = sample_many(ctx, batch.size()); !s) return call.failed(std::move(s.error()));
        auto out = f.process_batch(ctx, std::move(batch));
        if (!out) return call.failed(std::move(out.error()));
        if (auto s = sample_many(ctx, out->size()); !s) return call.failed(std::move(s.error()));
        if (call.upkeep) {
            const bool extends = f.extends_path();
            for (auto& t : *out) {
                if (auto s = upkeep(ctx, t, extends); !s) return raw(s);
            }
        }
        if (!call.count_follows) return StepOutcome::of(std::move(*out));
        auto n = batch_count(ctx, *out);
        if (!n) return raw(n);
        return fused(ctx, *n, true);
    }
    const physical::ColumnKeysScope columns(ctx, call.step());
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(call.step())) {
        ahead.emplace(ctx.graph, call.step(), nullptr, columns.covers(call.step()) ? columns.keys() : nullptr);
    }
    if (call.count_follows) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            // Only the traversers ahead are read: the one counted is moved out.
            if (ahead) ahead->at(batch, i);
            if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
            auto c = f.count_traverser(ctx, std::move(batch[i]));
            if (!c) return call.failed(std::move(c.error()));
            if (auto s = add_count(n, *c); !s) return raw(s);
        }
        return fused(ctx, n, true);
    }
    const bool extends = f.extends_path();
    // Outputs made between two checks of the memory budget and the traverser limit.
    constexpr std::size_t kFlatMapChunk = 4096;
    // Every output is made: a walk reads each neighbour's generation for its handle.
    if (ahead) ahead->ask_for_neighbours();
    if (f.updates_in_place() && !charges_buffers(ctx) && batch.size() <= ctx.options.max_traversers) {
        // Each output takes its input's place, as a one-to-one step's does: no second buffer.
        // Without a budget and with no more outputs than the limit admits, the checks below
        // meet what the general loop meets, at the same lengths.
        std::size_t kept_n = 0;
        std::size_t checked = 0;
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (ahead) ahead->at(batch, i);
            Traverser& t = batch[i];
            if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
            auto kept = f.process_in_place(ctx, t);
            if (!kept) return call.failed(std::move(kept.error()));
            if (auto s = sample_many(ctx, *kept ? 1 : 0); !s) return call.failed(std::move(s.error()));
            if (!*kept) continue;
            if (call.upkeep) {
                if (auto s = upkeep(ctx, t, extends); !s) return raw(s);
            }
            if (kept_n != i) batch[kept_n] = std::move(t);
            if (++kept_n - checked >= kFlatMapChunk) {
                checked = kept_n;
                if (auto s = memory_check(ctx, kept_n); !s) return call.failed(std::move(s.error()));
            }
        }
        batch.erase(batch.begin() + std::ptrdiff_t(kept_n), batch.end());
        return StepOutcome::of(std::move(batch));
    }
    std::vector<Traverser> out;
    // One step can multiply its input many times over: the memory budget is
    // checked as the output grows, not only once the step is done, and under a
    // budget the output's buffer grows ahead of the traversers, charged before
    // each growth (a step's own growth would take the old and new buffer at once).
    const bool budgeted = charges_buffers(ctx);
    std::size_t checked = 0;
    // Past the traverser limit the step is bound to fail once it is done: it
    // goes on to the end of its input (an error of its own comes first, and the
    // limit error names the whole length) but only counts what it produces.
    // The dropped traversers need no path upkeep.
    std::uint64_t dropped = 0;
    // Most expansions give a traverser at least one output: room for one each
    // spares the moves of growing the buffer from empty (a budget grows it itself).
    if (!budgeted) {
        out.reserve(batch.size());
        graph::huge_pages::advise_huge(out.data(), out.capacity() * sizeof(Traverser));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
        if (budgeted && !dropped && out.capacity() - out.size() < kFlatMapChunk) {
            if (auto s = reserve_charged(ctx, out, kFlatMapChunk); !s) return call.failed(std::move(s.error()));
        }
        const std::size_t before = out.size();
        if (auto s = f.process(ctx, std::move(t), out); !s) return call.failed(std::move(s.error()));
        const std::size_t k = out.size() - before;
        if (auto s = sample_many(ctx, k); !s) return call.failed(std::move(s.error()));
        if (dropped) {
            dropped += k;
            out.clear();
        } else if (k > 0 && call.upkeep) {
            for (std::size_t i = before; i < out.size(); ++i) {
                if (auto s = upkeep(ctx, out[i], extends); !s) return raw(s);
            }
        }
        const std::uint64_t length = dropped + out.size();
        if (length - checked >= kFlatMapChunk) {
            checked = length;
            if (auto s = memory_check(ctx, length); !s) return call.failed(std::move(s.error()));
            if (!dropped && length > ctx.options.max_traversers) {
                dropped = length;
                std::vector<Traverser>().swap(out);
            }
        }
    }
    if (!dropped) return StepOutcome::of(std::move(out));
    dropped += out.size();
    StepOutcome o;
    o.whole_length = dropped;
    o.out = dropped;
    return o;
}

// ---- Filters and count() ----

TResult<StepOutcome> run_filter(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepFilter& f = call.step().filter();
    const physical::ColumnKeysScope columns(ctx, call.step());
    // Where the filter's child runs for the whole batch at once, every traverser takes its verdict.
    if (auto all = physical::effect_batch(ctx, f, batch)) {
        if (!*all) return call.failed(std::move(all->error()));
        if (!**all) batch.clear();
        if (call.count_follows) {
            auto n = batch_count(ctx, batch);
            if (!n) return raw(n);
            return fused(ctx, *n, true);
        }
        if (call.upkeep && call.requirement->is_none()) {
            for (auto& t : batch) t.path = PathRef::none();
        }
        return StepOutcome::of(std::move(batch));
    }
    // The kept traversers take the places of the first ones in the batch, as a one-to-one step's
    // outputs do: no second buffer is faulted in. The budget still charges the output as a buffer
    // of its own, as it always has.
    std::size_t kept_n = 0;
    std::uint64_t total = 0;
    const bool budgeted = charges_buffers(ctx);
    if (!call.count_follows && budgeted) {
        if (auto s = memory_charge(ctx, batch_bytes(batch.size())); !s) return call.failed(std::move(s.error()));
    }
    const bool clear_paths = call.upkeep && call.requirement->is_none();
    std::size_t seen = 0;
    // Where the filter's children each take one end of an edge and only test it, the verdicts are
    // found from the ends first (physical/edge_end_filter.hpp): all or nothing of each bulk.
    const auto verdicts = physical::edge_end_verdicts(ctx, call.step(), batch);
    // A filter decided by one key's value alone, told from the key's column where the store keeps
    // one: each distinct text tested once (physical/held_value_filter.hpp).
    std::optional<physical::HeldValueFilter> held;
    if (const auto key = verdicts ? std::nullopt : f.held_value_key();
        key && ctx.graph.store() && physical::allowed(ctx, physical::Operator::ColumnKeyRead)) {
        const auto number = f.stored_number_test();
        held.emplace(*ctx.graph.store(), *key, number ? &number->predicate : nullptr);
    }
    std::optional<property_prefetch::Ahead> ahead;
    if (!verdicts && !(held && held->has_column()) && property_prefetch::fetches_ahead(call.step())) {
        ahead.emplace(ctx.graph, call.step(), nullptr, columns.covers(call.step()) ? columns.keys() : nullptr);
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Traverser& t = batch[i];
        if (ahead) ahead->at(batch, i);
        if (auto s = sample_one(ctx); !s) return call.failed(std::move(s.error()));
        // What the filter keeps meanwhile (a dedup set) counts as it grows.
        if (budgeted && ++seen % kBudgetStride == 0) {
            if (auto s = memory_check(ctx, kept_n); !s) return call.failed(std::move(s.error()));
        }
        const std::optional<bool> told = held ? held->test(t.value) : std::nullopt;
        auto kept = verdicts ? TResult<std::uint64_t>((*verdicts)[i] ? t.bulk : 0)
                    : told   ? TResult<std::uint64_t>(*told ? t.bulk : 0)
                             : f.surviving_bulk(ctx, t);
        if (!kept) return call.failed(std::move(kept.error()));
        if (held && !told) held->learn(*kept != 0);
        if (*kept == 0) continue;
        if (call.count_follows) {
            if (auto s = add_count(total, *kept); !s) return raw(s);
            continue;
        }
        t.bulk = *kept;
        if (clear_paths) t.path = PathRef::none();
        if (kept_n != i) batch[kept_n] = std::move(t);
        ++kept_n;
    }
    if (call.count_follows) return fused(ctx, total, true);
    batch.erase(batch.begin() + std::ptrdiff_t(kept_n), batch.end());
    return StepOutcome::of(std::move(batch));
}

TResult<StepOutcome> run_count(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    if (call.user_position == 0) {
        auto n = batch_count(ctx, batch);
        if (!n) return raw(n);
        auto t = count_traverser(ctx, *n, false);
        if (!t) return raw(t);
        batch.clear();
        batch.push_back(std::move(*t));
    }
    // Every traverser leaving a count() under a full path starts a path of its own.
    for (auto& t : batch) {
        if (auto s = root_path(ctx, t); !s) return raw(s);
    }
    if (call.count_follows) {
        auto n = batch_count(ctx, batch);
        if (!n) return raw(n);
        return fused(ctx, *n, true);
    }
    StepOutcome o;
    o.batch = std::move(batch);
    o.out = 1;
    return o;
}

// ---- inject() ----

TResult<StepOutcome> run_append(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    auto added = call.step().append().process(ctx);
    if (!added) return call.failed(std::move(added.error()));
    if (call.requirement->is_none()) {
        for (auto& t : batch) t.path = PathRef::none();
    }
    batch.reserve(batch.size() + added->size());
    for (auto& t : *added) {
        t.path = PathRef::none();
        if (auto s = root_path(ctx, t); !s) return raw(s);
        batch.push_back(std::move(t));
    }
    if (!call.count_follows) return StepOutcome::of(std::move(batch));
    auto n = batch_count(ctx, batch);
    if (!n) return raw(n);
    return fused(ctx, *n, true);
}

// ---- Barriers ----

TResult<StepOutcome> run_barrier(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepBarrier& barrier = call.step().barrier();
    if (call.count_follows && barrier.always_emits()) {
        // One answer whatever the input: the count is 1 and the barrier is not run,
        // so nothing it would compute, store or fail with happens.
        batch.clear();
        auto t = count_traverser(ctx, 1, false);
        if (!t) return raw(t);
        StepOutcome o;
        o.out = 1;
        o.batch.push_back(std::move(*t));
        return o;
    }
    const physical::ColumnKeysScope columns(ctx, call.step());
    auto answer = barrier.process(ctx, std::move(batch));
    if (!answer) return call.failed(std::move(answer.error()));
    if (answer->size() > 1) throw InternalFault("a barrier answered more than one traverser");
    StepOutcome o;
    o.out = answer->size();
    if (call.count_follows) {
        auto t = count_traverser(ctx, answer->size(), false);
        if (!t) return raw(t);
        o.batch.push_back(std::move(*t));
        return o;
    }
    if (!answer->empty()) {
        Traverser& t = answer->front();
        t.path = PathRef::none();
        if (auto s = root_path(ctx, t); !s) return raw(s);
        o.batch.push_back(std::move(t));
    }
    return o;
}

std::optional<std::uint64_t> leading_read(const TraverserContext& ctx, std::span<GraphStep> steps, std::size_t index) {
    if (!(steps[index].loop_starts() & physical::kLeadingSortAt)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::LeadingSort)) return std::nullopt;
    std::size_t next = index + 1;
    while (next < steps.size() && steps[next].is(StepKind::Modulator)) ++next;
    if (next >= steps.size()) return std::nullopt;
    return steps[next].flat_barrier().reads_leading();
}

TResult<StepOutcome> run_flat_barrier(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepFlatBarrier& step = call.step().flat_barrier();
    const auto leading = leading_read(ctx, call.steps, call.list_index);
    const physical::ColumnKeysScope columns(ctx, call.step());
    auto out = leading ? step.process_leading(ctx, std::move(batch), *leading) : step.process(ctx, std::move(batch));
    if (!out) return call.failed(std::move(out.error()));
    if (call.upkeep && call.requirement->is_none()) {
        for (auto& t : *out) t.path = PathRef::none();
    }
    if (!call.count_follows) return StepOutcome::of(std::move(*out));
    auto n = batch_count(ctx, *out);
    if (!n) return raw(n);
    return fused(ctx, *n, true);
}

// ---- Read-only side effects and as() ----

TResult<StepOutcome> run_side_effect(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepSideEffect& se = call.step().side_effect();
    se.declare_side_effect(ctx);
    if (auto s = se.process_each(ctx, batch); !s) return call.failed(std::move(s.error()));
    if (call.upkeep && call.requirement->is_none()) {
        for (auto& t : batch) t.path = PathRef::none();
    }
    if (auto s = se.finish_batch(ctx); !s) return call.failed(std::move(s.error()));
    if (!call.count_follows) return StepOutcome::of(std::move(batch));
    auto n = batch_count(ctx, batch);
    if (!n) return raw(n);
    return fused(ctx, *n, true);
}

TResult<StepOutcome> run_as(TraverserContext& ctx, const StepCall& call, std::vector<Traverser> batch) {
    const GraphStepAs& as = call.step().as();
    for (auto& t : batch) {
        if (auto s = as.process(ctx, t); !s) return call.failed(std::move(s.error()));
    }
    if (!call.count_follows) return StepOutcome::of(std::move(batch));
    auto n = batch_count(ctx, batch);
    if (!n) return raw(n);
    return fused(ctx, *n, true);
}

}  // namespace marrowvine::traversal::executor
