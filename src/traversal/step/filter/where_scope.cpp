/*
 * Decides whether a where() child holds for a traverser when the child begins or ends with a
 * labelled as(). ScopeLabels::extract runs first and changes the child, moving those labels into
 * the returned object. test, render_child and requirement then expect that same stripped child,
 * since the steps alone no longer carry the labels. At run time each label is turned into a value
 * by scope_value, which reads the traverser, the context's side effects and its paths.
 */
#include "traversal/step/filter/where_scope.hpp"

#include "traversal/physical/operators.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/literal_values.hpp"
#include "value/predicate/predicate.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::step::filter {

namespace {

// The one label of an as() step; none for any other step or an as() without
// labels; the message for an as() with several.
std::variant<std::optional<std::string>, std::string_view> probe(const GraphStep& step) {
    if (!step.is(StepKind::As)) return std::optional<std::string>();
    const SharedLabels* labels = step.as().step_labels();
    if (labels == nullptr || !*labels || (*labels)->empty()) return std::optional<std::string>();
    if ((*labels)->size() > 1) return kWhereOneLabel;
    return std::optional<std::string>((*labels)->front().str());
}

// A key of a map-like value: a stored map, an object or a record.
std::optional<TraverserValue> key_of_value(const TraverserValue& v, std::string_view key) {
    if (const auto* c = v.as<value::tv::Computed>()) {
        if (const value::PropertyMap* m = c->value.map_if()) {
            if (const value::ElementProperty* p = m->get(key)) return TraverserValue::from(*p);
        }
        return std::nullopt;
    }
    if (const auto* o = v.as<value::tv::Object>()) {
        if (const TraverserValue* hit = o->map->get(TraverserValue::computed_string(key))) return *hit;
        return std::nullopt;
    }
    if (const auto* r = v.as<value::tv::Record>()) {
        if (!r->keys) return std::nullopt;
        // Stops at the shorter of the two lists, so a key with no value beside it counts as
        // absent.
        for (std::size_t i = 0; i < r->keys->size() && i < r->values.size(); ++i) {
            if ((*r->keys)[i].view() == key) return r->values[i];
        }
    }
    return std::nullopt;
}

}  // namespace

TResult<std::optional<TraverserValue>> scope_value(TraverserContext& ctx, const Traverser& t, std::string_view key) {
    if (auto v = key_of_value(t.value, key)) return v;
    // The name's presence settles it: with both a side effect and a path label "a", the side
    // effect answers, and a failed read is returned without trying the path.
    if (auto it = ctx.side_effects.find(key); it != ctx.side_effects.end()) {
        auto v = it->second.read(ctx.graph);
        if (!v) return std::unexpected(std::move(v.error()));
        return std::optional<TraverserValue>(std::move(*v));
    }
    return value::predicate::find_labelled(&ctx.paths, t.path, key);
}

// Both ends are probed before any step is removed, which is what leaves a refused child whole. For
// as("a"), out(), as("b") the result is start "a", end "b" and a child holding only out().
std::variant<ScopeLabels, std::string_view> ScopeLabels::extract(AnonymousTraversal& child) {
    ScopeLabels out;
    auto& steps = child.steps;
    if (!steps.empty()) {
        auto first = probe(steps.front());
        if (auto* msg = std::get_if<std::string_view>(&first)) return *msg;
        out.start_label = std::move(std::get<std::optional<std::string>>(first));
    }
    // A lone as("a") is the start label only: 1 - 1 = 0 candidates, so the same step isn't taken
    // again as the end. An empty child gives 0 as well.
    const std::size_t candidates = steps.size() - (out.start_label ? 1 : 0);
    if (candidates > 0) {
        auto last = probe(steps.back());
        if (auto* msg = std::get_if<std::string_view>(&last)) return *msg;
        out.end_label = std::move(std::get<std::optional<std::string>>(last));
        if (out.end_label) steps.pop_back();
    }
    if (out.start_label) {
        steps.erase(steps.begin());
    } else if (!steps.empty() && steps.front().is(StepKind::Filter)) {
        steps.front().filter().configure_where_scope({});
    }
    return out;
}

TResult<bool> ScopeLabels::test(const AnonymousTraversal& child, TraverserContext& ctx, const Traverser& t) const {
    if (!any()) return child.exists(ctx, t);
    std::optional<Traverser> started;
    if (start_label) {
        auto v = scope_value(ctx, t, *start_label);
        if (!v) return std::unexpected(std::move(v.error()));
        // A label that resolves to nothing rejects the traverser; it is not an error.
        if (!*v) return false;
        started = t.with_value(std::move(**v));
    }
    const Traverser& from = started ? *started : t;
    if (!end_label) return child.exists(ctx, from);
    // Resolved against the original traverser, not `from`: the start value has replaced the
    // current value there, so a map key would be looked up in the wrong value.
    auto wanted = scope_value(ctx, t, *end_label);
    if (!wanted) return std::unexpected(std::move(wanted.error()));
    if (!*wanted) return false;
    {
        physical::OperatorNode node(ctx, physical::Operator::ReachFold, {child.child_index, 0});
        // An empty answer means the walk could not decide, and the child is then run in full
        // below. The block ends the operator node before that happens.
        if (auto found = navigation::walk_reaches(ctx, child, from, **wanted)) {
            node.close(1, *found ? 1 : 0);
            return *found;
        }
    }
    auto results = child.apply_to(ctx, from);
    if (!results) return std::unexpected(std::move(results.error()));
    for (const auto& r : *results) {
        if (r.value.eq(**wanted)) return true;
    }
    return false;
}

std::string ScopeLabels::render_child(const AnonymousTraversal& child) const {
    if (!any()) return child.text();
    std::string out = "__";
    if (start_label) out += ".as(" + literal::script_string(*start_label) + ")";
    for (const auto& s : child.steps) {
        if (s.is(StepKind::Modulator)) continue;
        out += '.';
        out += s.get_name();
    }
    if (end_label) out += ".as(" + literal::script_string(*end_label) + ")";
    return out;
}

// Both labels are requested even if a map key or side effect may answer, because which source
// applies is only known per traverser.
PathRequirement ScopeLabels::requirement() const {
    std::vector<std::string> labels;
    if (start_label) labels.push_back(*start_label);
    if (end_label) labels.push_back(*end_label);
    if (labels.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(labels)));
}

BoxedError where_scope_error(std::string_view query, std::string_view message) {
    return boxed(TraverserError::QueryExecution{std::string(query), std::string(message)});
}

}  // namespace marrowvine::traversal::step::filter
