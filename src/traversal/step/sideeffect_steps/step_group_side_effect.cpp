/*
 * Groups traversers into a map kept under a side-effect key. process() works out the group key,
 * then files the traverser according to the form of the value by(): counts, lists and assigned
 * values are brought up to date at once, while a reducing by() merely collects traversers and
 * marks the slot pending. finish_batch() then runs the reduction for the pending slots, so their
 * values are current only after it. Child traversals run before the map is looked up, or the map
 * is looked up again after them, because a child may itself touch the side effects.
 */
#include "traversal/step/sideeffect_steps/step_group_side_effect.hpp"

#include <fmt/format.h>

#include "traversal/bulk.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step_group_side_effect {
namespace {

using step_group::GroupForm;

// The defaults are function-local statics so that key_by() and value_by() can return a reference
// that outlives the call.
const By& gse_identity_by() {
    static const By by{By::Identity{}};
    return by;
}
const By& gse_count_by() {
    static const By by{By::Count{}};
    return by;
}

// The largest signed 64-bit value; counts are kept as unsigned but never pass it.
constexpr std::uint64_t kGseI64Max = 9223372036854775807ull;

}  // namespace

const By& StepGroupSideEffect::key_by() const { return by_args_.empty() ? gse_identity_by() : by_args_.front(); }

// The first by() is the key and the second the value. With a single by(), group lists the
// traversers' own values and group_count counts them.
const By& StepGroupSideEffect::value_by() const {
    if (by_args_.size() >= 2) return by_args_[1];
    return is_count_ ? gse_count_by() : gse_identity_by();
}

void StepGroupSideEffect::fmt(std::string& out) const {
    out += name();
    out += '(';
    out += value::literal::script_string(key_);
    out += ')';
    for (const auto& by : by_args_) {
        out += ".by(";
        by.fmt(out);
        out += ')';
    }
}

bool StepGroupSideEffect::push_modulator_by(By by, std::string_view) {
    // Once a reason is recorded, null is offered for later modulators, so the first refusal is the
    // one considered. The refused by() is stored all the same, and process() tests by_check_
    // before it uses any of them.
    by_check_.offer(by_check_.reason ? nullptr : step_group::by_refusal(by, is_count_, !by_args_.empty()));
    by_args_.push_back(std::move(by));
    return false;
}

std::vector<AnonymousTraversal*> StepGroupSideEffect::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& by : by_args_) {
        if (auto* t = step::support::by_traversal(by)) out.push_back(t);
    }
    return out;
}

void StepGroupSideEffect::declare_side_effect(TraverserContext& ctx) const {
    if (!ctx.side_effects.contains(key_)) {
        ctx.side_effects.emplace(key_, SideEffectValue(SideEffectValue::GroupMap{}));
    }
}

// The returned pointer reaches into ctx.side_effects, so fetch it after running any child
// traversal and do not keep it across one.
TResult<GroupBucket*> StepGroupSideEffect::bucket(TraverserContext& ctx) const {
    auto found = ctx.side_effects.find(key_);
    if (found == ctx.side_effects.end()) {
        found = ctx.side_effects.emplace(key_, SideEffectValue(SideEffectValue::GroupMap{})).first;
    }
    if (auto* g = std::get_if<SideEffectValue::GroupMap>(&found->second.kind)) return &g->bucket;
    return fail(TraverserError::QueryExecution{
        std::string(name()),
        fmt::format("side effect '{}' already holds a {}, {}(\"{}\") needs an unused key or one another group step "
                    "fills",
                    key_, found->second.kind_name(), name(), key_)});
}

// A slot takes its form from the step that first makes it. When a step sharing the key finds a
// slot of another form, it reports this error instead of converting the slot.
BoxedError StepGroupSideEffect::mixed_slots() const {
    return boxed(TraverserError::QueryExecution{
        std::string(name()),
        fmt::format("side effect '{}' is filled by group steps whose value by() reduce differently", key_)});
}

Status StepGroupSideEffect::process(TraverserContext& ctx, const Traverser& t) const {
    if (auto s = by_check_.check(name()); !s) return s;
    const By& vby = value_by();
    if (auto refused = step_group::check_value_by(vby, name())) return fail(std::move(*refused));
    auto key = step_group::group_key(ctx, t, key_by());
    if (!key) return std::unexpected(std::move(key.error()));
    // No key means the traverser belongs to no group; it is left out without an error.
    if (!*key) return {};
    switch (step_group::form_of(vby, is_count_)) {
        case GroupForm::Counting: {
            auto b = bucket(ctx);
            if (!b) return std::unexpected(std::move(b.error()));
            // try_emplace() leaves an existing slot as it is, so the empty count is used just for
            // a new key. The same holds in the other forms below.
            auto [it, inserted] = (*b)->slots.try_emplace(std::move(**key), GroupSlot{GroupSlot::Count{}});
            auto* c = std::get_if<GroupSlot::Count>(&it.value().form);
            if (!c) return fail(mixed_slots());
            // Written as a subtraction so the test itself cannot overflow. With a count one below
            // the maximum, a bulk of 1 still fits and a bulk of 2 fails, leaving the count
            // unchanged.
            if (t.bulk > kGseI64Max - c->count) return fail(bulk::overflow(name()));
            c->count += t.bulk;
            return {};
        }
        case GroupForm::Listing:
        case GroupForm::IdentityListing: {
            const ExpansionLimits limits = step_fold::run_limits(ctx);
            // Refuses an oversized bulk before the projection is run for it. A bulk equal to
            // max_expansion passes.
            if (t.bulk >= 2 && t.bulk > limits.max_expansion) return fail(limits.too_many(t.bulk, "group"));
            std::optional<TraverserValue> v;
            if (step_group::form_of(vby, is_count_) == GroupForm::IdentityListing) {
                v = t.value;
            } else {
                auto projected = step_group::group_list_value(ctx, t.value, vby);
                if (!projected) return std::unexpected(std::move(projected.error()));
                v = std::move(*projected);
            }
            if (v && t.bulk >= 2) {
                if (auto s = limits.check_copies(*v, t.bulk, "group"); !s) return s;
            }
            // Looked up after the projection, since a child traversal could add side effects and
            // move the map.
            auto b = bucket(ctx);
            if (!b) return std::unexpected(std::move(b.error()));
            auto [it, inserted] = (*b)->slots.try_emplace(std::move(**key), GroupSlot{GroupSlot::List{}});
            auto* list = std::get_if<GroupSlot::List>(&it.value().form);
            if (!list) return fail(mixed_slots());
            // The slot has been made by now, so a key whose values all project to nothing still
            // appears, with an empty list.
            if (!v) return {};
            return bulk::push_copies(list->values, std::move(*v), t.bulk, ctx.deadline);
        }
        case GroupForm::Reducing: {
            auto b = bucket(ctx);
            if (!b) return std::unexpected(std::move(b.error()));
            auto [it, inserted] = (*b)->slots.try_emplace(std::move(**key), GroupSlot{GroupSlot::Reduced{}});
            auto* reduced = std::get_if<GroupSlot::Reduced>(&it.value().form);
            if (!reduced) return fail(mixed_slots());
            // The whole traverser is kept, and kept across batches, because the reduction needs
            // all of the group's input each time it runs.
            reduced->collected.push_back(t);
            reduced->pending = true;
            return {};
        }
        case GroupForm::Assigning: {
            auto first = vby.as<By::Traversal>()->level.first(ctx, t);
            if (!first) return std::unexpected(std::move(first.error()));
            // Unlike the listing form, an empty result returns before the slot is made, so it
            // neither creates the key nor clears an earlier value.
            if (!*first) return {};
            auto b = bucket(ctx);
            if (!b) return std::unexpected(std::move(b.error()));
            auto [it, inserted] = (*b)->slots.try_emplace(std::move(**key), GroupSlot{GroupSlot::Value{}});
            auto* single = std::get_if<GroupSlot::Value>(&it.value().form);
            if (!single) return fail(mixed_slots());
            // The last traverser with a result wins: earlier values of the group are overwritten,
            // and bulk has no effect.
            single->value = std::move((*first)->value);
            return {};
        }
    }
    return {};
}

Status StepGroupSideEffect::finish_batch(TraverserContext& ctx) const {
    const By& vby = value_by();
    if (is_count_ || step_group::form_of(vby, false) != GroupForm::Reducing) return {};
    // Relies on form_of() answering Reducing just for a by() that holds a traversal.
    const AnonymousTraversal& level = vby.as<By::Traversal>()->level;
    // Run again after each reduction instead of keeping a pointer, as the child may move the map.
    // Unlike bucket(), it makes nothing and gives null when the key is missing or holds another
    // kind.
    const auto group_map = [&]() -> GroupBucket* {
        auto found = ctx.side_effects.find(key_);
        if (found == ctx.side_effects.end()) return nullptr;
        auto* g = std::get_if<SideEffectValue::GroupMap>(&found->second.kind);
        return g ? &g->bucket : nullptr;
    };
    std::vector<std::pair<std::size_t, std::vector<Traverser>>> dirty;
    if (GroupBucket* b = group_map()) {
        std::size_t pos = 0;
        for (auto it = b->slots.begin(); it != b->slots.end(); ++it, ++pos) {
            const auto* r = std::get_if<GroupSlot::Reduced>(&it->second.form);
            // Records the slot's position and a copy of its traversers, not a reference, so the
            // child can run without the map being held. The slot keeps its own list for the next
            // batch: after batches of 2 and 1 traversers for one key, the second reduction sees
            // all 3.
            if (r && r->pending) dirty.emplace_back(pos, r->collected);
        }
    }
    for (auto& [pos, collected] : dirty) {
        auto v = step_group::reduce_bucket(ctx, level, std::move(collected));
        // Slots already reduced keep their new values when a later one fails; the rest stay
        // pending.
        if (!v) return std::unexpected(std::move(v.error()));
        GroupBucket* b = group_map();
        // The position is tested again because the map was out of this loop's hands while the
        // child ran.
        if (!b || pos >= b->slots.size()) continue;
        auto it = b->slots.begin() + std::ptrdiff_t(pos);
        if (auto* r = std::get_if<GroupSlot::Reduced>(&it.value().form)) {
            r->value = std::move(*v);
            r->pending = false;
        }
    }
    return {};
}

GraphStep group_side_effect_step(std::string key, bool is_count) {
    return GraphStep::make<StepGroupSideEffect>(is_count ? "group_count" : "group", std::move(key), is_count);
}

}  // namespace marrowvine::traversal::step_group_side_effect
