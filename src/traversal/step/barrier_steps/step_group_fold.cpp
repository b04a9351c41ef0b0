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
#include "traversal/step/flatmap_steps/step_values.hpp"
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
                // A graph has few labels: the first ones met are found by a
                // scan of their addresses before any hashing.
                for (const auto& [text, at] : few_) {
                    if (text.data() == label.data() && text.size() == label.size()) {
                        slot = at;
                        return true;
                    }
                }
                auto at = label_at_.find(std::make_pair(label.data(), label.size()));
                if (at == label_at_.end()) {
                    const std::size_t s = slots_.try_emplace(TraverserValue::computed_string(label), slots_.size())
                                              .first->second;
                    at = label_at_.emplace(std::make_pair(label.data(), label.size()), s).first;
                }
                slot = at->second;
                if (few_.size() < kFewLabels) few_.emplace_back(label, at->second);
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
    static constexpr std::size_t kFewLabels = 8;
    std::vector<std::pair<std::string_view, std::size_t>> few_;
};

// The step of a value traversal that is values() of one key and then the
// fold: a vertex's stored value can then go to the fold as read, with no
// property reference made for it.
const step_values::StepValues* group_fold_single_values(const AnonymousTraversal& level,
                                                        const direct_run::DirectShape& shape) {
    if (shape.ends_in_count || shape.end != 1 || !level.steps[0].is(StepKind::FlatMap)) return nullptr;
    const auto* v = dynamic_cast<const step_values::StepValues*>(&level.steps[0].flat_map());
    return v && v->single_key() ? v : nullptr;
}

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
    const step_values::StepValues* single_values = group_fold_single_values(level, *shape);
    std::optional<value::ResolvedKey> single_key;
    if (single_values) single_key = single_values->single_key();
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
        if (const auto* vx = single_values ? t.value.as<value::tv::Vertex>() : nullptr) {
            // What run_prefix does for values(key) on a vertex, the value read in place.
            if (!ctx.tick()) return false;
            const value::PropertyMap* props = ctx.reader().vertex_property_map(vx->handle);
            const value::ElementProperty* stored = props ? props->get(*single_key) : nullptr;
            if (ctx.deadline && !ctx.deadline->tick(stored ? 1 : 0)) return false;
            if (!stored) continue;
            if (++expanded[s] > ctx.options.max_traversers) return false;
            auto pushed = fold.push_stored(ctx, *stored, t.bulk);
            if (!pushed) {
                Traverser ref(TraverserValue::vertex_property(value::SmallString(single_key->text()), vx->handle, true),
                              PathRef::none(), t.bulk, t.sack);
                if (!fold.push(ctx, std::move(ref))) return false;
            } else if (!*pushed) {
                return false;
            }
            if ((++seen & 4095) == 0 && !executor::memory_check(ctx, expanded[s])) return false;
            continue;
        }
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
