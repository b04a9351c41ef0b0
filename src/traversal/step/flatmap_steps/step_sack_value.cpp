#include "traversal/step/flatmap_steps/step_sack_value.hpp"

#include "traversal/step/support/by_eval.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step_sack_value {

void StepSackValue::fmt(std::string& out) const {
    out += "sack(Operator.";
    out += value::operator_::display(operator_);
    out += ')';
    if (by_) {
        out += ".by(";
        by_->fmt(out);
        out += ')';
    }
}

bool StepSackValue::push_modulator_by(By by, std::string_view) {
    const char* refusal = nullptr;
    if (by.as<By::VertexLabels>()) {
        refusal = "a vertex-label list is not a projection this step can use";
    } else if (by.as<By::ColumnBy>()) {
        refusal = "a Column (keys/values) is a sort key only order() takes";
    } else if (by_) {
        refusal = "Sack step can only have one by modulator";
    }
    by_check_.offer(refusal);
    // The last by() is held, a refused one included: the refusal is what the run reports.
    by_ = std::move(by);
    return false;
}

std::vector<AnonymousTraversal*> StepSackValue::child_traversals_mut() {
    if (by_) {
        if (AnonymousTraversal* child = step::support::by_traversal(*by_)) return {child};
    }
    return {};
}

Status StepSackValue::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    if (auto s = by_check_.check("sack"); !s) return s;
    std::optional<TraverserValue> operand;
    if (by_) {
        auto fetched = step::support::fetch_by(ctx, t, *by_);
        if (!fetched) return fail(std::move(fetched.error()));
        if (!*fetched) return {};
        operand = std::move(**fetched);
    } else {
        operand = t.value.clone();
    }
    const value::ElementProperty& held = ctx.sacks.get(t.sack);
    if (auto* c = operand->as<value::tv::Computed>(); c && held.is_number() && c->value.is_number() &&
                                                      held.number().is_int() && c->value.number().is_int()) {
        // Two integers: the operator's integer rule straight away, with no copy of the held sack
        // made to be consumed (most merges of a walk are this); a failure goes the general way.
        if (auto r = value::operator_::integer_result(operator_, held.number().as_int(), c->value.number().as_int())) {
            auto ref = ctx.sacks.intern(value::ElementProperty::integer(*r));
            if (!ref) return fail(std::move(ref.error()));
            t.sack = *ref;
            out.push_back(std::move(t));
            return {};
        }
    }
    value::ElementProperty right;
    if (auto* c = operand->as<value::tv::Computed>(); c && c->value.releases_nothing()) {
        // A scalar is its own stored form: taken as it is.
        right = std::move(c->value);
    } else {
        auto stored = operand->into_node_property(ctx.reader());
        if (!stored) return fail(std::move(stored.error()));
        right = std::move(*stored);
    }
    auto combined = value::operator_::apply_owned(operator_, ctx.sacks.get(t.sack), std::move(right));
    if (!combined) return fail(TraverserError(std::move(combined.error())));
    auto ref = ctx.sacks.intern(std::move(*combined));
    if (!ref) return fail(std::move(ref.error()));
    t.sack = *ref;
    out.push_back(std::move(t));
    return {};
}

}  // namespace marrowvine::traversal::step_sack_value
