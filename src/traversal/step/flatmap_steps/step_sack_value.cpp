#include "traversal/step/flatmap_steps/step_sack_value.hpp"

#include "traversal/physical/column_keys.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/stored_key.hpp"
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
        refusal = kLabelsRefusal;
    } else if (by.as<By::ColumnBy>()) {
        refusal = kColumnRefusal;
    } else if (by_) {
        refusal = "Sack step can only have one by modulator";
    }
    by_check_.offer(refusal);
    // The last by() is held, a refused one included: the refusal is what the run reports.
    by_ = std::move(by);
    return false;
}

std::optional<std::string_view> StepSackValue::arithmetic_key() const {
    const bool arithmetic = operator_ == value::Operator::sum || operator_ == value::Operator::minus ||
                            operator_ == value::Operator::mult || operator_ == value::Operator::div;
    const auto* key = by_ && !by_check_.reason && arithmetic ? by_->as<By::Property>() : nullptr;
    if (!key || key->key.empty()) return std::nullopt;
    return std::string_view(key->key);
}

std::vector<AnonymousTraversal*> StepSackValue::child_traversals_mut() {
    if (by_) {
        if (AnonymousTraversal* child = step::support::by_traversal(*by_)) return {child};
    }
    return {};
}

namespace {

// The operator's integer rule on two integers, with no copy of the held sack made to be
// consumed (most merges of a walk are this); false where the rule does not give one (an
// overflow), which then goes the general way.
std::optional<Status> merge_integers(TraverserContext& ctx, value::Operator op, std::int64_t right, Traverser& t) {
    const value::ElementProperty& held = ctx.sacks.get(t.sack);
    if (!held.is_number() || !held.number().is_int()) return std::nullopt;
    auto r = value::operator_::integer_result(op, held.number().as_int(), right);
    if (!r) return std::nullopt;
    auto ref = ctx.sacks.intern(value::ElementProperty::integer(*r));
    if (!ref) return fail(std::move(ref.error()));
    t.sack = *ref;
    return Status{};
}

Status merge_general(TraverserContext& ctx, value::Operator op, value::ElementProperty right, Traverser& t) {
    auto combined = value::operator_::apply_owned(op, ctx.sacks.get(t.sack), std::move(right));
    if (!combined) return fail(TraverserError(std::move(combined.error())));
    auto ref = ctx.sacks.intern(std::move(*combined));
    if (!ref) return fail(std::move(ref.error()));
    t.sack = *ref;
    return {};
}

}  // namespace

Status StepSackValue::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    auto kept = process_in_place(ctx, t);
    if (!kept) return fail(std::move(kept.error()));
    if (*kept) out.push_back(std::move(t));
    return {};
}

TResult<bool> StepSackValue::process_in_place(TraverserContext& ctx, Traverser& t) const {
    if (auto s = by_check_.check("sack"); !s) return std::unexpected(std::move(s.error()));
    const auto merged = [](Status s) -> TResult<bool> {
        if (!s) return std::unexpected(std::move(s.error()));
        return true;
    };
    if (by_ && ctx.column_keys) {
        // A number the key's column holds is merged as it is read: no operand value is built
        // and moved. Anything else the column does not answer is read the plain way below.
        const auto* key = by_->as<By::Property>();
        const auto* vertex = t.value.as<value::tv::Vertex>();
        if (key && vertex) {
            using step::support::HeldKey;
            const HeldKey held = ctx.column_keys->read_held(*vertex, key->key);
            if (held.kind == HeldKey::kInteger) {
                if (auto s = merge_integers(ctx, operator_, held.integer, t)) return merged(std::move(*s));
                return merged(merge_general(ctx, operator_, value::ElementProperty::integer(held.integer), t));
            }
            if (held.kind == HeldKey::kFloat)
                return merged(merge_general(ctx, operator_, value::ElementProperty::floating(held.floating), t));
        }
    }
    std::optional<TraverserValue> operand;
    if (by_) {
        auto fetched = step::support::fetch_by(ctx, t, *by_);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (!*fetched) return false;
        operand = std::move(**fetched);
    } else {
        operand = t.value.clone();
    }
    if (auto* c = operand->as<value::tv::Computed>(); c && c->value.is_number() && c->value.number().is_int()) {
        if (auto s = merge_integers(ctx, operator_, c->value.number().as_int(), t)) return merged(std::move(*s));
    }
    value::ElementProperty right;
    if (auto* c = operand->as<value::tv::Computed>(); c && c->value.releases_nothing()) {
        // A scalar is its own stored form: taken as it is.
        right = std::move(c->value);
    } else {
        auto stored = operand->into_node_property(ctx.reader());
        if (!stored) return std::unexpected(std::move(stored.error()));
        right = std::move(*stored);
    }
    return merged(merge_general(ctx, operator_, std::move(right), t));
}

}  // namespace marrowvine::traversal::step_sack_value
