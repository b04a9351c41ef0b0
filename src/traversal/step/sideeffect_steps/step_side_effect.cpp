/*
 * Runs a child traversal for its effects alone, or ends the run with an error. Neither step alters
 * the traverser: the first drops the child's results and passes on just its errors, the second
 * always returns a failure carrying a message and a short text of the value that reached it.
 */
#include "traversal/step/sideeffect_steps/step_side_effect.hpp"

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "traversal/physical/effect_batch.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/physical.hpp"

namespace marrowvine::traversal::step_side_effect {

void StepSideEffectTraversal::fmt(std::string& out) const {
    out += "side_effect(";
    child_.fmt(out);
    out += ')';
}

Status StepSideEffectTraversal::process(TraverserContext& ctx, const Traverser& t) const {
    auto out = child_.apply_to(ctx, t);
    if (!out) return std::unexpected(std::move(out.error()));
    return {};
}

Status StepSideEffectTraversal::process_each(TraverserContext& ctx, std::span<const Traverser> batch) const {
    // An empty optional means the batch was not taken over, and the child then runs through the
    // general path. A filled one is the final status, success or error.
    if (auto written = physical::effect_write(ctx, child_, batch)) return std::move(*written);
    return GraphStepSideEffect::process_each(ctx, batch);
}

void StepFail::fmt(std::string& out) const {
    out += "fail(";
    if (message_) out += value::literal::script_string(*message_);
    out += ')';
}

std::string fail_value_text(TraverserContext& ctx, const TraverserValue& v) {
    if (v.kind() == value::TvKind::Vertex || v.kind() == value::TvKind::Edge) {
        auto id = TraverserValue::fetch_id(ctx.reader(), v);
        // An id that cannot be read, or is absent, shows as "?", so a vertex gives v[?] and the
        // lookup error does not replace the fail() error.
        const std::string shown = id && *id ? std::string((*id)->get()) : std::string("?");
        return fmt::format("{}[{}]", v.kind() == value::TvKind::Vertex ? "v" : "e", shown);
    }
    std::string text;
    auto p = v.into_node_property(ctx.reader());
    std::optional<std::string> json;
    // Falls back twice without failing: a value that cannot be read or written as JSON is shown by
    // the name of its kind.
    if (p) {
        if (auto j = value::physical::to_json_text(*p)) json = std::move(*j);
    }
    if (json) {
        text = std::move(*json);
    } else {
        text = std::string(error::kValueKindNames[static_cast<std::size_t>(v.kind())]);
    }
    std::size_t at = 0, chars = 0;
    // Counts decoded characters, not bytes, so the cut never splits one. A text of 100 two-byte
    // characters is cut at byte 160 and gets the dots; one of exactly 80 characters stays whole.
    while (at < text.size() && chars < 80) {
        at += base::utf8::decode(text, at).size;
        ++chars;
    }
    if (at < text.size()) {
        text.resize(at);
        text += "...";
    }
    return text;
}

Status StepFail::process(TraverserContext& ctx, const Traverser& t) const {
    // The default text stands in just for an absent message; an empty one is kept as given.
    return fail(TraverserError::Fail{message_ ? *message_ : std::string("fail() step triggered"),
                                     fail_value_text(ctx, t.value)});
}

GraphStep side_effect_step(AnonymousTraversal child) {
    return GraphStep::make<StepSideEffectTraversal>("side_effect", std::move(child));
}

GraphStep fail_step(std::optional<std::string> message) {
    return GraphStep::make<StepFail>("fail", std::move(message));
}

}  // namespace marrowvine::traversal::step_side_effect
