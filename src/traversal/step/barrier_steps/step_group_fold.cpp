// group() with a value traversal that folds: each traverser's results go into
// its key's count or reduction as the traverser is met, instead of every key
// collecting its traversers for one run of the value traversal at the end.
#include <absl/container/flat_hash_map.h>
#include <tsl/ordered_map.h>

#include "traversal/bulk.hpp"
#include "traversal/direct_run.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/traverser_context.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step_group {
namespace {

using FoldSlots = tsl::ordered_map<TraverserValue, std::size_t, TraverserValueHash, TraverserValueEq>;

// Finds a key's slot, reading an element's label in place and finding it by
// its interned text's address first, so no key value is made per traverser.
class FoldKeys {
 public:
    explicit FoldKeys(const By& key_by) : key_by_(key_by), by_label_(key_by.as<By::Label>() != nullptr) {}

    // The slot of t's key (a new slot is numbered next), none for a traverser
    // without a key; false on a failure.
    bool slot_of(TraverserContext& ctx, const Traverser& t, std::optional<std::size_t>& slot) {
        slot.reset();
        if (by_label_) {
            if (auto found = element_label(ctx, t.value)) {
                if (!*found) return true;
                const std::string_view label = **found;
                auto at = label_at_.find(std::make_pair(label.data(), label.size()));
                if (at == label_at_.end()) {
                    const std::size_t s = slots_.try_emplace(TraverserValue::computed_string(label), slots_.size())
                                              .first->second;
                    at = label_at_.emplace(std::make_pair(label.data(), label.size()), s).first;
                }
                slot = at->second;
                return true;
            }
        }
        auto key = group_key(ctx, t, key_by_);
        if (!key) return false;
        if (!*key) return true;
        slot = slots_.try_emplace(std::move(**key), slots_.size()).first->second;
        return true;
    }
    std::size_t size() const { return slots_.size(); }
    FoldSlots& slots() { return slots_; }

 private:
    const By& key_by_;
    bool by_label_;
    FoldSlots slots_;
    absl::flat_hash_map<std::pair<const char*, std::size_t>, std::size_t> label_at_;
};

}  // namespace

bool group_run_folding(TraverserContext& ctx, const std::vector<Traverser>& batch, const By& key_by,
                       const AnonymousTraversal& level, value::StreamMap& out) {
    if (level.mutates || level.has_side_effects || !direct_run::context_allows(ctx)) return false;
    // The keys are made in the same pass; a key traversal that writes side
    // effects would do so between value runs instead of before them all.
    if (const auto* k = key_by.as<By::Traversal>()) {
        for (const auto& s : k->level.steps) {
            if (s.has_effects()) return false;
        }
    }
    const auto shape = direct_run::shape_of(level.steps, level.path_requirements, true, true);
    if (!shape) return false;
    std::unique_ptr<BarrierFold> probe;
    if (!shape->ends_in_count) {
        probe = level.steps[shape->end].barrier().fold();
        if (!probe) return false;
    }
    // The executor would hold a key's expanded results as one batch, under the
    // traverser limit and the memory budget: they are counted here to match.
    const bool expands = shape->end > 0 && level.steps[shape->end - 1].is(StepKind::FlatMap) && !shape->ends_in_count;
    FoldKeys keys(key_by);
    std::vector<std::uint64_t> counts;
    std::vector<std::unique_ptr<BarrierFold>> folds;
    std::vector<std::uint64_t> expanded;
    std::uint64_t seen = 0;
    std::vector<Traverser> scratch;
    // The per-key runs check the deadline as each of their steps starts; the
    // fold checks it before and after its pass and samples it in between.
    const auto past_deadline = [&] { return ctx.deadline && !ctx.deadline->check(); };
    if (past_deadline()) return false;
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = PathRequirement::none();
    for (const auto& t : batch) {
        if (!ctx.tick()) return false;
        std::optional<std::size_t> slot;
        if (!keys.slot_of(ctx, t, slot)) return false;
        if (!slot) continue;
        const std::size_t s = *slot;
        if (s == counts.size()) {
            counts.push_back(0);
            expanded.push_back(0);
            if (!shape->ends_in_count) folds.push_back(s == 0 ? std::move(probe) : level.steps[shape->end].barrier().fold());
        }
        if (shape->ends_in_count) {
            auto n = direct_run::count_of(ctx, level.steps, *shape, t);
            if (!n || __builtin_add_overflow(counts[s], *n, &counts[s])) return false;
            continue;
        }
        BarrierFold& fold = *folds[s];
        const bool ran = direct_run::run_prefix(ctx, level.steps, *shape, t, scratch, [&](Traverser&& o) {
            if (expands && ++expanded[s] > ctx.options.max_traversers) return false;
            return fold.push(ctx, std::move(o)).has_value();
        });
        if (!ran) return false;
        if (expands && (++seen & 4095) == 0 && !executor::memory_check(ctx, expanded[s])) return false;
    }
    if (past_deadline()) return false;
    value::StreamMap made;
    std::size_t i = 0;
    for (auto it = keys.slots().begin(); it != keys.slots().end(); ++it, ++i) {
        if (shape->ends_in_count) {
            auto value = bulk::count_property(counts[i], "count");
            if (!value) return false;
            made.insert(it->first, TraverserValue::computed(std::move(*value)));
            continue;
        }
        auto r = folds[i]->finish(ctx);
        if (!r) return false;
        if (!r->empty()) made.insert(it->first, std::move(r->front().value));
    }
    out = std::move(made);
    return true;
}

}  // namespace marrowvine::traversal::step_group
