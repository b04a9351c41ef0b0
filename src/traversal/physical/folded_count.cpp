#include "traversal/physical/folded_count.hpp"

#include <algorithm>
#include <limits>

#include "base/saturating.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::physical {
namespace {

const map_steps::StepMap* map_of(const GraphStep& step) {
    return step.is(StepKind::Map) ? dynamic_cast<const map_steps::StepMap*>(&step.map()) : nullptr;
}

const StepChildRun* local_of(const GraphStep& step) {
    const auto* run = step.is(StepKind::FlatMap) ? dynamic_cast<const StepChildRun*>(&step.flat_map()) : nullptr;
    return run && run->form() == ChildRun::Local ? run : nullptr;
}

bool lists_whole(const GraphStep& step) {
    const auto* fold = step.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&step.barrier()) : nullptr;
    return fold && !fold->seeded() && !step.has_effects();
}

}  // namespace

namespace {

// fold() as a barrier fold: what it is handed, kept in order, goes to the step itself at the
// end, which checks and lists it as it does a batch (its bulks, limits and budget).
class ListingFold final : public BarrierFold {
 public:
    explicit ListingFold(const step_fold::StepFold& step) : step_(step) {}
    Status push(TraverserContext&, Traverser t) override {
        batch_.push_back(std::move(t));
        return {};
    }
    std::optional<Status> push_stored(TraverserContext& ctx, const value::ElementProperty& v,
                                      std::uint64_t bulk) override {
        batch_.emplace_back(TraverserValue::from(v), PathRef::none(), bulk, ctx.initial_sack);
        return Status{};
    }
    TResult<std::vector<Traverser>> finish(TraverserContext& ctx) override {
        return step_.process(ctx, std::move(batch_));
    }

 private:
    const step_fold::StepFold& step_;
    std::vector<Traverser> batch_;
};

}  // namespace

std::unique_ptr<BarrierFold> listing_fold(const GraphStep& step) {
    if (!lists_whole(step)) return nullptr;
    return std::make_unique<ListingFold>(static_cast<const step_fold::StepFold&>(step.barrier()));
}

const AnonymousTraversal* folding_child(const GraphStep& step) {
    if (const auto* map = map_of(step)) return &map->traversal();
    if (const auto* local = local_of(step)) return &local->child();
    return nullptr;
}

bool folded_count_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 >= steps.size() || i + 1 >= path_plan.size()) return false;
    const AnonymousTraversal* folding = folding_child(steps[i]);
    // A child that draws would draw again where the run declines.
    if (!folding || steps[i].has_effects() || children_draw(steps[i])) return false;
    const GraphStep& next = steps[i + 1];
    if (!next.is(StepKind::Map) || !dynamic_cast<const map_steps::StepCountLocal*>(&next.map())) return false;
    // A modulator after the count is the loop's to check; a count() after it takes a fused count.
    if (i + 2 < steps.size() && (steps[i + 2].is(StepKind::Modulator) || steps[i + 2].is(StepKind::Count))) {
        return false;
    }
    const AnonymousTraversal& child = *folding;
    if (child.mutates || child.has_side_effects || child.steps.empty() || !lists_whole(child.steps.back())) {
        return false;
    }
    // The child fold kernel counts what a walk's filters and a values() of one key hand the fold.
    if (!direct_run::shape_of(child.steps, child.path_requirements, child.entry_requirement, true, false) &&
        !batch_countable(child)) {
        return false;
    }
    return path_plan[i].is_none() && path_plan[i + 1].is_none();
}

bool run_folded_count(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::FoldedCount)) return false;
    // The plain run's checks on the outputs of the map() and its count, as long as their input,
    // and their deadline samples.
    if (batch.size() > ctx.options.max_traversers || !executor::memory_check(ctx, batch.size())) return false;
    if (!executor::sample_many(ctx, 2 * std::uint64_t{batch.size()})) return false;
    const AnonymousTraversal& child = *folding_child(call.step());
    // map() sets the traverser's value; local() hands on the fold()'s traverser in its place, of
    // the traverser's bulk and the run's first sack.
    const bool local = local_of(call.step()) != nullptr;
    const direct_run::DirectShape shape{child.steps.size() - 1, false};
    const bool by_kernel =
        !direct_run::shape_of(child.steps, child.path_requirements, child.entry_requirement, true, false);
    TicksBack back(ctx);
    // Made apart from the batch, which a decline leaves as it was.
    std::vector<std::int64_t> counts;
    counts.reserve(batch.size());
    for (const Traverser& t : batch) {
        // The child runs on one unit of the traverser's bulk; its outputs then have bulk 1 and
        // the fold lists each once.
        const Traverser unit(t.value, PathRef::none(), 1, t.sack);
        const auto n = by_kernel ? child_fold_count(ctx, child, unit) : direct_run::count_of(ctx, child.steps, shape, unit);
        if (!n || *n > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return false;
        // The fold is handed the outputs as one batch: the limit and the budget see it.
        if (*n > ctx.options.max_traversers || ((*n >> 12) != 0 && !executor::memory_check(ctx, *n))) return false;
        counts.push_back(std::int64_t(*n));
    }
    back.keep();
    for (std::size_t k = 0; k < batch.size(); ++k) {
        batch[k].value = TraverserValue::computed(value::ElementProperty::integer(counts[k]));
        // The map() keeps no path: its upkeep drops the one it read. The fold()'s has none.
        if (call.upkeep || local) batch[k].path = PathRef::none();
        if (local) batch[k].sack = ctx.initial_sack;
    }
    return true;
}

namespace {

constexpr std::size_t kListedSampleEvery = 4096;

// What a vertex holds under the key, as far as a fold() of its values goes.
enum class ListedHeld : std::uint8_t { None, Integer, Other };

ListedHeld listed_in_map(const graph::TraversalGraph& g, std::uint32_t slot, const value::ResolvedKey& key) {
    const value::PropertyMap* props = g.slots().vertex(slot).properties.get();
    const value::ElementProperty* stored = props ? props->get(key) : nullptr;
    if (!stored) return ListedHeld::None;
    return stored->is_number() && stored->number().is_int() ? ListedHeld::Integer : ListedHeld::Other;
}

}  // namespace

std::optional<std::uint64_t> listed_count(TraverserContext& ctx, const graph::TraversalGraph& g,
                                          const value::ResolvedKey& key, std::span<const std::uint32_t> slots,
                                          std::span<const std::uint64_t> bulks) {
    const bool copies = std::any_of(bulks.begin(), bulks.end(), [](std::uint64_t b) { return b != 1; });
    // A key held inline costs its copies nothing beyond their traversers.
    if (copies && key.text().size() > value::SmallString::kInlineCapacity) return std::nullopt;
    const auto column = key.id() == value::kNoKeyId ? nullptr : held_vertex_column(ctx, g, key);
    const graph::VertexColumn* c = column.get();
    std::uint64_t total = 0;
    bool integers = true;
    const std::size_t n = slots.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i % kListedSampleEvery == kListedSampleEvery - 1 && !executor::sample_many(ctx, kListedSampleEvery)) return std::nullopt;
        const std::uint32_t slot = slots[i];
        ListedHeld held = ListedHeld::Other;
        if (!c) {
            held = listed_in_map(g, slot, key);
        } else if (c->value_at(slot) != graph::VertexColumn::kNotHeld) {
            held = ListedHeld::Integer;
        } else if (const std::uint8_t kind = c->kinds[slot]; kind == graph::VertexColumn::kAbsent) {
            held = ListedHeld::None;
        } else if (kind == graph::VertexColumn::kOther) {
            held = listed_in_map(g, slot, key);
        }
        if (held == ListedHeld::None) continue;
        integers &= held == ListedHeld::Integer;
        if (__builtin_add_overflow(total, bulks.empty() ? 1 : bulks[i], &total)) return std::nullopt;
    }
    if (!executor::sample_many(ctx, n % kListedSampleEvery)) return std::nullopt;
    if (!copies) return total;
    // fold() refuses a total past 2^63 - 1 before it expands.
    constexpr std::uint64_t kEach = 80;
    if (!integers || total > std::uint64_t(INT64_MAX) ||
        !bulk::expands_within(step_fold::run_limits(ctx), total, base::sat_mul(kEach, total)) ||
        !executor::sample_many(ctx, total)) {
        return std::nullopt;
    }
    return total;
}

}  // namespace marrowvine::traversal::physical
