#include "traversal/step/map_steps/step_concat.hpp"

#include <limits>

#include "traversal/context.hpp"
#include "traversal/step/map_steps/string_frame.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::map_steps {

namespace concat_detail {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The growing result: its text and whether anything (even an empty text) was put in.
struct Accumulator {
    std::string text;
    bool has_text = false;
    std::uint64_t limit = 0;

    Status append(std::string_view piece) {
        const std::uint64_t length = saturating_add(text.size(), piece.size());
        if (length > limit) return fail(context::string_bytes_error(limit, length));
        text.append(piece);
        has_text = true;
        return {};
    }
};

}  // namespace concat_detail

BoxedError step_concat::argument_error(std::string_view operand, std::string actual) {
    return boxed(TraverserError::ValueError{
        error::ValueError::StringFunctionInput{"concat", operand, "string or null", std::move(actual)}});
}

void StepConcat::fmt(std::string& out) const {
    out += "concat(";
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        if (i) out += ", ";
        std::visit(
            [&out](const auto& p) {
                using P = std::decay_t<decltype(p)>;
                if constexpr (std::is_same_v<P, ConcatPart::Text>) {
                    out += value::literal::script_string(p.text.view());
                } else if constexpr (std::is_same_v<P, ConcatPart::Null>) {
                    out += "()";
                } else if constexpr (std::is_same_v<P, ConcatPart::Value>) {
                    value::literal::write_literal(out, p.value);
                } else {
                    p.child.fmt(out);
                }
            },
            parts_[i].part);
    }
    out += ')';
}

std::vector<AnonymousTraversal*> StepConcat::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    for (auto& p : parts_) {
        if (auto* t = std::get_if<ConcatPart::Traversal>(&p.part)) out.push_back(&t->child);
    }
    return out;
}

std::optional<BoxedError> StepConcat::plan_check() const {
    for (const auto& p : parts_) {
        if (const auto* v = std::get_if<ConcatPart::Value>(&p.part)) {
            return step_concat::argument_error("argument", value_type_name(v->value));
        }
    }
    return std::nullopt;
}

TResult<std::optional<Traverser>> StepConcat::process_filter(TraverserContext& ctx, Traverser t) const {
    const auto& g = ctx.reader();
    concat_detail::Accumulator acc;
    acc.limit = ctx.options.max_string_bytes;
    if (!string_frame::is_null_like(g, t.value)) {
        auto text = t.as_string_ref(g);
        if (!text) return std::unexpected(std::move(text.error()));
        if (!*text) return fail(TraverserError::cast_exception_str({"string"}, t.observed_type_name(g)));
        const std::string_view incoming = (*text)->get();
        if (incoming.size() > acc.limit) return fail(context::string_bytes_error(acc.limit, incoming.size()));
        acc.text.assign(incoming);
        acc.has_text = true;
    }
    for (const auto& p : parts_) {
        if (const auto* x = std::get_if<ConcatPart::Text>(&p.part)) {
            if (auto s = acc.append(x->text.view()); !s) return std::unexpected(std::move(s.error()));
        } else if (const auto* x = std::get_if<ConcatPart::Value>(&p.part)) {
            return fail(step_concat::argument_error("argument", value_type_name(x->value)));
        } else if (const auto* x = std::get_if<ConcatPart::Traversal>(&p.part)) {
            auto result = x->child.first(ctx, t);
            if (!result) return std::unexpected(std::move(result.error()));
            if (!*result) {
                return fail(step_concat::argument_error("traversal argument", "no result (the traversal yielded nothing)"));
            }
            const Traverser& r = **result;
            if (string_frame::is_null_like(g, r.value)) continue;
            const bool readable = r.value.as<value::tv::Computed>() || r.value.as<value::tv::VertexProperty>() ||
                                  r.value.as<value::tv::EdgeProperty>();
            if (!readable) {
                return fail(step_concat::argument_error("traversal argument", string_frame::list_kind_name(g, r.value)));
            }
            auto text = r.as_string_ref(g);
            if (!text) return std::unexpected(std::move(text.error()));
            if (!*text) {
                return fail(step_concat::argument_error("traversal argument", string_frame::list_kind_name(g, r.value)));
            }
            if (auto s = acc.append((*text)->get()); !s) return std::unexpected(std::move(s.error()));
        }
    }
    if (!acc.has_text) return t.with_value(TraverserValue::computed(value::ElementProperty::null()));
    return t.with_value(TraverserValue::computed_string(acc.text));
}

TResult<TraverserValue> StepConcat::process(TraverserContext& ctx, const Traverser& t) const {
    auto r = process_filter(ctx, t);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::move((*r)->value);
}

}  // namespace marrowvine::traversal::map_steps
