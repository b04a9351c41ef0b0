/*
 * Tests a traverser's value, or the items of the list it holds, against one predicate. For is(P)
 * process() makes a single test; the other quantifiers share one scan that records whether an item
 * settled the answer, and a final switch turns that into the verdict. A caller may use
 * test_stored() instead of process() once tests_value_alone() has said yes.
 */
#include "traversal/step/filter/value_predicates.hpp"

namespace marrowvine::traversal::step::filter {

std::string_view is_step_name(const P& predicate) {
    return predicate.kind() == P::Kind::typeOf ? "is_type_of" : "is";
}

FilterCost StepValuePredicate::cost() const {
    if (q_ != Quantifier::Is) return FilterCost::Unknown;
    return predicate_.kind() == P::Kind::typeOf ? FilterCost::Presence : FilterCost::Value;
}

void StepValuePredicate::fmt(std::string& out) const {
    // Indexed by the quantifier's number, so the words must stay in the order of the enum.
    static constexpr std::string_view kWords[] = {"is(", "all(", "any(", "none("};
    out += kWords[static_cast<int>(q_)];
    value::predicate::write_predicate(out, predicate_);
    out += ')';
}

bool StepValuePredicate::tests_value_alone() const {
    return q_ == Quantifier::Is && predicate_requirement(predicate_).is_none();
}

// Gives the predicate no path, so a predicate that reads a path label must go through process()
// instead.
TResult<bool> StepValuePredicate::test_stored(TraverserContext& ctx, const value::ElementProperty& v) const {
    return predicate_.test_resolving(eval_context(ctx), TraverserValue::computed(v), PathRef::none(), true);
}

TResult<bool> StepValuePredicate::process(TraverserContext& ctx, const Traverser& t) const {
    const auto ectx = eval_context(ctx);
    if (q_ == Quantifier::Is) return predicate_.test_resolving(ectx, t.value, t.path, true);

    // The scan stops at the item that decides: the first false for all(), the
    // first true for any() and none().
    const bool stop_on = q_ != Quantifier::All;
    std::optional<bool> decided;
    const auto test = [&](const TraverserValue& item) -> Status {
        auto r = predicate_.test_resolving(ectx, item, t.path, true);
        if (!r) return std::unexpected(std::move(r.error()));
        if (*r == stop_on) decided = *r;
        return {};
    };
    const value::PropertyArray* stored = nullptr;
    if (const auto* c = t.value.as<value::tv::Computed>()) {
        stored = c->value.array_if();
    } else if (const ElementProperty* s = stored_value(ctx.reader(), t.value)) {
        stored = s->array_if();
    } else if (const auto* a = t.value.as<value::tv::Array>()) {
        for (const auto& item : a->items) {
            if (auto s = test(item); !s) return std::unexpected(std::move(s.error()));
            if (decided) break;
        }
    } else {
        // A value that is no list is dropped under every quantifier, none() included.
        return false;
    }
    if (t.value.as<value::tv::Computed>() || t.value.as<value::tv::VertexProperty>() ||
        t.value.as<value::tv::EdgeProperty>()) {
        if (!stored) return false;
        for (const auto& item : *stored) {
            if (auto s = test(TraverserValue::from(item)); !s) return std::unexpected(std::move(s.error()));
            if (decided) break;
        }
    }
    // A value is recorded only when the scan is settled, so its presence is the whole answer. For
    // all(gt(2)) over 3, 1, 5 the 1 settles it, 5 is not tested and the result is false. An empty
    // list settles nothing: all() and none() keep it, any() drops it.
    switch (q_) {
        case Quantifier::All: return !decided.has_value();
        case Quantifier::Any: return decided.has_value();
        default: return !decided.has_value();  // none()
    }
}

}  // namespace marrowvine::traversal::step::filter
