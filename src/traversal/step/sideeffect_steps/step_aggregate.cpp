/*
 * Collects traverser values under a side-effect key. In the general case process() takes the
 * traverser's value or its by() projection and hands it to push_side_effect_n(), which acts by the
 * kind already stored: a list takes one entry per unit of bulk, a set takes the value once, a
 * reduced value queues it as pending, and a single value is first turned into a list.
 * process_each() has a shorter way for plain lists. Pending values do not show in a reduced result
 * until flush_reduced() folds them in, which store does after each traverser and aggregate in
 * finish_batch().
 */
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"

#include <new>
#include <stdexcept>

#include <fmt/format.h>

#include "traversal/bulk.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step_aggregate {
namespace {

constexpr const char* kAggSingleReason = "aggregate() and store() take a single by()";

// Grows a list's capacity for `room` more entries at once.
template <class T>
Status aggregate_make_room(std::vector<T>& list, std::uint64_t room, std::uint64_t n, std::string_view step,
                           std::uint64_t limit) {
    // Size never exceeds capacity, so this subtraction cannot wrap, while size plus room could.
    if (list.capacity() - list.size() >= room) return {};
    try {
        // Both candidates saturate at UINT64_MAX instead of wrapping to a small number. Taking the
        // larger keeps growth geometric for single values yet exact for a big bulk: a full list of
        // 4 grows to 8 for one more value, but to 104 for 100 more.
        const std::uint64_t doubled = list.capacity() > UINT64_MAX / 2 ? UINT64_MAX : list.capacity() * 2;
        const std::uint64_t needed = list.size() + room < list.size() ? UINT64_MAX : list.size() + room;
        const std::uint64_t want = std::max<std::uint64_t>({doubled, needed, 4});
        // Asking for more than a vector can hold and running out of memory end alike: the caller
        // gets a BulkExpansionLimit error with the bulk n and the limit, and the list keeps what
        // it held, since a failed reserve() changes nothing.
        if (want > list.max_size()) throw std::length_error("too large");
        list.reserve(want);
    } catch (const std::length_error&) {
        return fail(TraverserError::BulkExpansionLimit{std::string(step), n, limit});
    } catch (const std::bad_alloc&) {
        return fail(TraverserError::BulkExpansionLimit{std::string(step), n, limit});
    }
    return {};
}

// Adds `value` with bulk n to a list side effect's values.
Status push_to_list(std::vector<TraverserValue>& values, TraverserValue value, std::uint64_t n, std::string_view step,
                    const ExpansionLimits& limits, std::optional<Deadline>& deadline) {
    // The common case of one value with spare capacity skips the growth and the deadline-aware
    // copy loop. A bulk of 0 is treated as 1 here and below.
    if (n < 2 && values.size() < values.capacity()) {
        values.push_back(std::move(value));
        return {};
    }
    if (auto s = aggregate_make_room(values, n > 1 ? n : 1, n, step, limits.max_expansion); !s) return s;
    return bulk::push_copies(values, std::move(value), n < 2 ? 1 : n, deadline);
}

// Tells whether a property value is still a reference to be read from the graph, not the value
// itself. Other kinds of value count as not lazy.
bool aggregate_lazy_reference(const TraverserValue& v) {
    if (const auto* vp = v.as<value::tv::VertexProperty>()) return vp->lazy_value;
    if (const auto* ep = v.as<value::tv::EdgeProperty>()) return ep->lazy_value;
    return false;
}

}  // namespace

// The value is consumed even when the call fails. A missing key starts as a list, so a caller need
// not have run declare_side_effect() first.
Status push_side_effect_n(TraverserContext& ctx, const std::string& key, TraverserValue value, std::uint64_t n,
                          std::string_view step) {
    const ExpansionLimits limits = step_fold::run_limits(ctx);
    // The limit is tested before the side effect is looked up, so a bulk that is refused leaves no
    // new key behind.
    if (n > 1) {
        if (auto s = limits.check_copies(value, n, step); !s) return s;
    }
    const std::uint64_t room = n > 1 ? n : 1;
    auto found = ctx.side_effects.find(key);
    if (found == ctx.side_effects.end()) {
        found = ctx.side_effects.emplace(key, SideEffectValue(SideEffectValue::List{})).first;
    }
    SideEffectValue& se = found->second;
    if (auto* set = std::get_if<SideEffectValue::Set>(&se.kind)) {
        // A lazy property is read through the reader before it goes in, so the set holds the value
        // itself and not a reference. Bulk plays no part in a set: a traverser of bulk 5 inserts
        // once.
        if (aggregate_lazy_reference(value)) {
            auto p = value.into_node_property(ctx.reader());
            if (!p) return std::unexpected(std::move(p.error()));
            value = TraverserValue::computed(std::move(*p));
        }
        set->values.insert(std::move(value));
        return {};
    }
    // The values are queued as read properties with one entry per unit of bulk, so a traverser of
    // bulk 3 takes part three times in the fold. The result itself does not change until
    // flush_reduced() runs.
    if (auto* reduced = std::get_if<SideEffectValue::ReducedValue>(&se.kind)) {
        auto p = value.into_node_property(ctx.reader());
        if (!p) return std::unexpected(std::move(p.error()));
        if (auto s = aggregate_make_room(reduced->pending, room, n, step, limits.max_expansion); !s) return s;
        return bulk::push_copies(reduced->pending, std::move(*p), n < 2 ? 1 : n, ctx.deadline);
    }
    if (auto* single = std::get_if<SideEffectValue::SingleValue>(&se.kind)) {
        // The old value is moved into a local vector first because assigning se.kind destroys the
        // alternative that `single` points into. After this the pointer must not be used, and the
        // list is fetched afresh below.
        std::vector<TraverserValue> values;
        values.push_back(std::move(single->value));
        se.kind = SideEffectValue::List{std::move(values)};
    }
    auto* list = std::get_if<SideEffectValue::List>(&se.kind);
    if (!list) {
        // Collecting nothing into a subgraph or a group map would lose every value silently.
        return fail(TraverserError::QueryExecution{
            std::string(step), fmt::format("side effect '{}' already holds a {}, {}(\"{}\") needs an unused key or "
                                           "one that holds a list, a set, a single value or a reduced value",
                                           key, se.kind_name(), step, key)});
    }
    return push_to_list(list->values, std::move(value), n, step, limits, ctx.deadline);
}

// Does nothing for a missing key, for another kind of side effect or when no value is pending, so
// callers can run it without knowing what the key holds.
Status flush_reduced(TraverserContext& ctx, const std::string& key) {
    auto found = ctx.side_effects.find(key);
    if (found == ctx.side_effects.end()) return {};
    auto* reduced = std::get_if<SideEffectValue::ReducedValue>(&found->second.kind);
    if (!reduced || reduced->pending.empty()) return {};
    // Both the queue and the old result are moved out before the operator runs. When it fails, the
    // error is returned with the queue empty and the stored value null; the earlier result is not
    // put back.
    std::vector<value::ElementProperty> pending = std::move(reduced->pending);
    reduced->pending.clear();
    value::ElementProperty result = std::move(reduced->value);
    reduced->value = value::ElementProperty::null();
    const auto op = static_cast<value::Operator>(reduced->op);
    // These two operators get the whole queue as one array operand in a single call, where the
    // others below are applied once for each pending value.
    if (op == value::Operator::assign || op == value::Operator::addAll) {
        auto r =
            value::operator_::apply_owned(op, std::move(result), value::ElementProperty::array(std::move(pending)));
        if (!r) return fail(TraverserError(std::move(r.error())));
        reduced->value = std::move(*r);
        return {};
    }
    // A left fold in arrival order, each result becoming the next left operand. With an adding
    // operator, a result of 10 and pending values 1, 2 and 3, it goes 11, 13, 16.
    for (auto& v : pending) {
        auto r = value::operator_::apply_owned(op, std::move(result), std::move(v));
        if (!r) return fail(TraverserError(std::move(r.error())));
        result = std::move(*r);
    }
    reduced->value = std::move(result);
    return {};
}

void StepAggregate::fmt(std::string& out) const {
    out += name();
    out += '(';
    out += value::literal::script_string(key_);
    out += ')';
    if (by_arg_) {
        out += ".by(";
        by_arg_->fmt(out);
        out += ')';
    }
}

// A by() that does not fit is not refused on the spot: its reason goes to by_check_, and process()
// asks for it before doing any work. The order of the tests decides the reason given, so a second
// by() over labels reports the labels and not the repetition.
bool StepAggregate::push_modulator_by(By by, std::string_view) {
    const char* reason = nullptr;
    if (by.as<By::VertexLabels>()) {
        reason = kLabelsRefusal;
    } else if (by.as<By::ColumnBy>()) {
        reason = kColumnRefusal;
    } else if (by_arg_) {
        reason = kAggSingleReason;
    } else if (by.as<By::OrderBy>() || by.as<By::Count>()) {
        // Their projection yields no value, so the step would collect nothing at all.
        reason = kOrderOrCountRefusal;
    }
    by_check_.offer(reason);
    // Stored even when a reason was offered, which also makes a later by() count as a second one.
    by_arg_ = std::move(by);
    return false;
}

std::vector<AnonymousTraversal*> StepAggregate::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (by_arg_) {
        if (auto* t = step::support::by_traversal(*by_arg_)) out.push_back(t);
    }
    return out;
}

// Leaves an existing value alone, so a key set up earlier as a set or a reduced value keeps its
// kind, and push_side_effect_n() then follows that kind.
void StepAggregate::declare_side_effect(TraverserContext& ctx) const {
    if (!ctx.side_effects.contains(key_)) ctx.side_effects.emplace(key_, SideEffectValue(SideEffectValue::List{}));
}

Status StepAggregate::process(TraverserContext& ctx, const Traverser& t) const {
    if (auto s = by_check_.check(name()); !s) return s;
    TraverserValue value;
    if (by_arg_) {
        auto projected = step::support::fetch_by(ctx, t, *by_arg_);
        if (!projected) return std::unexpected(std::move(projected.error()));
        // A projection without a value is no error: the traverser adds nothing to the side effect.
        if (!*projected) return {};
        value = std::move(**projected);
    } else {
        value = t.value;
    }
    if (auto s = push_side_effect_n(ctx, key_, std::move(value), t.bulk, name()); !s) return s;
    // Folding at once makes the new result visible to whatever runs next for this traverser. For a
    // list this call finds nothing to do.
    if (is_store_) return flush_reduced(ctx, key_);
    return {};
}

Status StepAggregate::process_each(TraverserContext& ctx, std::span<const Traverser> batch) const {
    // Into a list, by nothing or by what reads no side effect: the list is found once for the
    // batch, where process() finds it (and for store() looks for a reduced value) per traverser.
    // A by() child could add other side effects and move the list.
    const auto found = ctx.side_effects.find(key_);
    // This pointer is kept for the whole batch, so nothing below may add, remove or change the
    // kind of a side effect while it is in use.
    auto* list = found == ctx.side_effects.end() ? nullptr : std::get_if<SideEffectValue::List>(&found->second.kind);
    // The rest of the method never calls flush_reduced(), which is right because only a list gets
    // past this test, and a list has nothing pending.
    if (!list || !by_check_.check(name()) || (by_arg_ && by_arg_->as<By::Traversal>())) {
        return GraphStepSideEffect::process_each(ctx, batch);
    }
    const ExpansionLimits limits = step_fold::run_limits(ctx);
    // With no by() every traverser adds at least one value: room for them all at once spares
    // the list's growth by doublings, each a copy of what it holds. Where that room cannot be
    // had, the list grows as each value comes, and fails where it would have.
    if (!by_arg_) static_cast<void>(aggregate_make_room(list->values, batch.size(), 1, name(), limits.max_expansion));
    std::size_t i = 0;
    if (!by_arg_) {
        // Vertices of bulk one while the list has room, as the loop below adds them, each made
        // in its place in the list.
        std::vector<TraverserValue>& values = list->values;
        for (; i < batch.size(); ++i) {
            const Traverser& t = batch[i];
            const auto* v = t.value.as<value::tv::Vertex>();
            // Leaving before tick() means the traverser that ends this loop is ticked once, by the
            // loop below. The capacity test keeps emplace_back() from reallocating.
            if (!v || t.bulk > 1 || values.size() == values.capacity()) break;
            if (auto s = ctx.tick(); !s) return s;
            values.emplace_back(value::tv::Vertex{v->handle});
        }
    }
    // Takes up at the first traverser not yet added, so the order of the batch is kept. If the
    // third of five holds an edge, i is 2 and this loop handles the last three.
    for (const Traverser& t : batch.subspan(i)) {
        if (auto s = ctx.tick(); !s) return s;
        TraverserValue value;
        if (by_arg_) {
            auto projected = step::support::fetch_by(ctx, t, *by_arg_);
            if (!projected) return std::unexpected(std::move(projected.error()));
            if (!*projected) continue;
            value = std::move(**projected);
        } else if (const auto* v = t.value.as<value::tv::Vertex>()) {
            // A vertex copies as its handle, without the general value copy.
            value = TraverserValue::vertex(v->handle);
        } else {
            value = t.value;
        }
        const std::uint64_t n = t.bulk;
        if (n > 1) {
            // Checked before any copy is made, as push_to_list() does not compare the value's
            // copies with the limits itself.
            if (auto s = limits.check_copies(value, n, name()); !s) return s;
        }
        if (auto s = push_to_list(list->values, std::move(value), n, name(), limits, ctx.deadline); !s) return s;
    }
    return {};
}

// The one fold per batch for aggregate. Store has already folded in process(), and its list path
// leaves nothing to fold.
Status StepAggregate::finish_batch(TraverserContext& ctx) const {
    if (is_store_) return {};
    return flush_reduced(ctx, key_);
}

GraphStep aggregate_step(std::string key, bool is_store) {
    return GraphStep::make<StepAggregate>(is_store ? "store" : "aggregate", std::move(key), is_store);
}

}  // namespace marrowvine::traversal::step_aggregate
