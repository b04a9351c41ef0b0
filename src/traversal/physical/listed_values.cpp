/*
 * Adds up the bulks of the slots that hold a key, making neither the values nor their list. Each
 * slot is answered from the key's vertex column, or from the vertex's own property map where there
 * is no column or the column's kind is kOther. Expansion checks follow the sum only where some
 * bulk is not 1. An empty result is a decline, distinct from a count of 0.
 */
#include "traversal/physical/listed_values.hpp"

#include <algorithm>

#include "base/saturating.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/bulk.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::physical {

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
    // Empty `bulks` leaves this false, as bulks all equal to 1 do.
    const bool copies = std::any_of(bulks.begin(), bulks.end(), [](std::uint64_t b) { return b != 1; });
    // A key held inline costs its copies nothing beyond their traversers.
    if (copies && key.text().size() > value::SmallString::kInlineCapacity) return std::nullopt;
    // The shared pointer must outlive the loop, which reads through the raw `c`.
    const auto column = key.id() == value::kNoKeyId ? nullptr : held_vertex_column(ctx, g, key);
    const graph::VertexColumn* c = column.get();
    std::uint64_t total = 0;
    bool integers = true;
    const std::size_t n = slots.size();
    for (std::size_t i = 0; i < n; ++i) {
        // With 10000 slots this samples 4096 at i = 4095 and at 8191, and the call after the loop
        // takes the other 1808. It comes before the skip of absent values, so those slots are
        // sampled too.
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
        // A kind matched by no branch above keeps the initial Other, so one such value clears the
        // flag for good.
        integers &= held == ListedHeld::Integer;
        if (__builtin_add_overflow(total, bulks.empty() ? 1 : bulks[i], &total)) return std::nullopt;
    }
    if (!executor::sample_many(ctx, n % kListedSampleEvery)) return std::nullopt;
    if (!copies) return total;
    // fold() refuses a total past 2^63 - 1 before it expands.
    constexpr std::uint64_t kEach = 80;
    // The saturating product keeps a huge total from wrapping to a small byte estimate; sampling
    // comes last, once the limits hold.
    if (!integers || total > std::uint64_t(INT64_MAX) ||
        !bulk::expands_within(step_fold::run_limits(ctx), total, base::sat_mul(kEach, total)) ||
        !executor::sample_many(ctx, total)) {
        return std::nullopt;
    }
    return total;
}

}  // namespace marrowvine::traversal::physical
