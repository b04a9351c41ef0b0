#include "traversal/physical/scan_tail.hpp"

#include <algorithm>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/source.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::physical {
namespace {

const step_slicing::StepTail* tail_of(const GraphStep& step) {
    return step.is(StepKind::FlatBarrier) ? dynamic_cast<const step_slicing::StepTail*>(&step.flat_barrier())
                                          : nullptr;
}

// values() of one key that is no element key: at most one stored value a vertex, and no failure.
bool one_key_values(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap) || step.has_effects()) return false;
    const auto* values = step.flat_map().as_values();
    const auto key = values ? values->single_key() : std::nullopt;
    return key && !value::is_element_key(key->text());
}

// The sum() of numbers read from the scan's end, added in scan order by the sum's own fold, as the
// steps would add the values() references they read: the same result, or the same overflow. None
// where the fold fails or will not take a number: the steps then run and answer for themselves.
std::optional<std::vector<Traverser>> sum_in_scan_order(TraverserContext& ctx, const GraphStep& sum,
                                                        std::span<const step::support::HeldKey> numbers) {
    const std::unique_ptr<BarrierFold> fold = sum.barrier().fold();
    if (!fold) return std::nullopt;
    for (std::size_t k = numbers.size(); k-- > 0;) {
        const step::support::HeldKey& held = numbers[k];
        const value::ElementProperty v = held.kind == step::support::HeldKey::kInteger
                                             ? value::ElementProperty::integer(held.integer)
                                             : value::ElementProperty::floating(held.floating);
        const auto pushed = fold->push_stored(ctx, v, 1);
        if (!pushed || !*pushed) return std::nullopt;
    }
    auto done = fold->finish(ctx);
    if (!done) return std::nullopt;
    return std::move(*done);
}

}  // namespace

bool scan_tail_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i != 0 || !steps[i].is(StepKind::Init)) return false;
    const GraphStepInit& init = steps[i].init();
    if (init.scan_kind() != ElementKind::Vertex || init.is_count_only() || init.is_group_count_by_label() ||
        init.ids() || !init.property_filters().empty() || (init.labels() && !source::single_label(*init.labels()))) {
        return false;
    }
    std::size_t t = i + 1;
    if (t < steps.size() && one_key_values(steps[t])) ++t;
    if (t >= steps.size() || !tail_of(steps[t]) || t >= path_plan.size()) return false;
    for (std::size_t k = i; k <= t; ++k) {
        if (!path_plan[k].is_none() || step_after(steps, k) != k + 1) return false;
    }
    return t + 1 == steps.size() || !steps[t + 1].is(StepKind::Count);
}

std::optional<executor::SinkOutcome> run_scan_tail(TraverserContext& ctx, const executor::StepCall& call,
                                                   const std::vector<Traverser>& batch) {
    if (!batch.empty() || !allowed(ctx, Operator::ScanTail)) return std::nullopt;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::span<const GraphStep> steps = call.steps;
    const GraphStepInit& init = steps[0].init();
    const auto label = init.labels() ? source::single_label(*init.labels()) : std::nullopt;
    const auto members = label ? store->vertices_by_label(*label) : graph::LabelMembers<VertexHandle>();
    const std::uint64_t whole = label ? members.size() : store->vertex_count();
    if (whole > ctx.options.max_traversers || !executor::memory_check(ctx, whole)) return std::nullopt;
    const bool values = one_key_values(steps[1]);
    const std::size_t t = values ? 2 : 1;
    const std::uint64_t n = tail_of(steps[t])->count();

    // The deadline sampled once a vertex read, as the scan samples it; given back on declining.
    TicksBack ticks(ctx);
    std::vector<Traverser> out;
    // Where the store keeps the key's column (a short tail takes only one made already, as any
    // read of that few vertices does), whether a vertex holds the key is read there, and its
    // value made as values() makes it: a reference to the vertex's property. Any other value
    // read goes through values() itself.
    std::optional<step::support::StoredKey> column;
    std::optional<value::SmallString> key;
    if (values && allowed(ctx, Operator::ColumnKeyRead)) {
        const auto one = steps[1].flat_map().as_values()->single_key();
        column.emplace(*store, one->text());
        column->take_column(n);
        if (column->has_column()) {
            key.emplace(one->text());
        } else {
            column.reset();
        }
    }
    // A sum() right after a tail of values() read from the column takes the numbers as they
    // are read, with no traverser made for them; a value the column does not hold as a number
    // leaves the whole run to the steps. A profiled run keeps the sum's own row.
    const bool sums = column && t + 1 < steps.size() && steps[t + 1].is(StepKind::Barrier) &&
                      steps[t + 1].barrier().is_sum() && !ctx.profiling();
    std::vector<step::support::HeldKey> numbers;
    const std::size_t room = std::size_t(std::min<std::uint64_t>(n, whole));
    sums ? numbers.reserve(room) : out.reserve(room);
    const auto took = [&] { return sums ? numbers.size() : out.size(); };
    const auto take = [&](VertexHandle h) {
        if (!executor::sample_one(ctx)) return false;
        if (sums) {
            const step::support::HeldKey held = column->read(h);
            if (held.kind == step::support::HeldKey::kMissing) return true;
            if (held.kind != step::support::HeldKey::kInteger && held.kind != step::support::HeldKey::kFloat)
                return false;
            numbers.push_back(held);
            return true;
        }
        if (column) {
            const step::support::HeldKey held = column->read(h);
            if (held.kind == step::support::HeldKey::kMissing) return true;
            if (held.kind != step::support::HeldKey::kOther) {
                out.push_back(Traverser::fresh(TraverserValue::vertex_property(*key, h, true), ctx.initial_sack));
                return true;
            }
        }
        Traverser v = Traverser::fresh(TraverserValue::vertex(h), ctx.initial_sack);
        if (!values) {
            out.push_back(std::move(v));
            return true;
        }
        return steps[1].flat_map().process(ctx, std::move(v), out).has_value();
    };
    if (label) {
        for (std::size_t k = members.size(); k-- > 0 && took() < n;) {
            if (!take(members[k])) return std::nullopt;
        }
    } else {
        for (std::uint32_t k = store->vertex_slot_count(); k-- > 0 && took() < n;) {
            if (store->vertex_slot_occupied(k) && !take(store->vertex_handle_at(k))) return std::nullopt;
        }
    }
    if (sums) {
        auto summed = sum_in_scan_order(ctx, steps[t + 1], numbers);
        if (!summed) return std::nullopt;
        ticks.keep();
        return executor::SinkOutcome{std::move(*summed), t + 2, t + 2, std::nullopt};
    }
    std::reverse(out.begin(), out.end());
    ticks.keep();
    return executor::SinkOutcome{std::move(out), t + 1, t + 1, std::nullopt};
}

}  // namespace marrowvine::traversal::physical
