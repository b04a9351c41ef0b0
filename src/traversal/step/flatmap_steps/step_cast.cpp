/*
 * Converts traverser values through a fixed chain: the value is reduced to a property, the rule
 * picked by CastTarget runs on it, and the cast policy decides what a failed conversion becomes.
 * process() drives the chain and convert() does the work for one value, either the whole traverser
 * value or a single item when the step is local. Only cast exceptions reach the policy; other
 * errors end the step as they are. For a string target, vertices, edges and property objects are
 * written out as text before any property conversion is tried. Source remembers which element a
 * value was read from, so that the final error can name it.
 */
#include "traversal/step/flatmap_steps/step_cast.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "error/error_context.hpp"
#include "traversal/context.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/traverser_context.hpp"
#include "value/cast.hpp"
#include "value/literal/literal.hpp"
#include "value/literal/source_text.hpp"
#include "value/property_map.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal::step_cast {
namespace {

namespace tv = value::tv;
using value::ElementProperty;
using value::ValueType;
using VK = ValueType::Kind;

// Counted in characters, not bytes, so multi-byte text gets as much room as ASCII text.
constexpr std::size_t kPreviewChars = 96;

// Where a converted value came from, for the origin of a cast error.
struct Source {
    // Stays empty for computed and path values, and origin() then reports nothing. When set, it
    // also tells which of the two handles below is meaningful.
    std::optional<ElementKind> kind;
    value::VertexHandle vertex{};
    value::EdgeHandle edge{};
    // Set only when the value was a property; a vertex or an edge cast as a whole leaves it empty.
    std::optional<std::string> key;
};

// Cuts at a character boundary, so a UTF-8 sequence is never split. With 96 characters the text
// comes back whole; with 97 the loop meets the start of the last one while chars is already 96,
// and returns the first 96 followed by an ellipsis.
std::string preview(const ElementProperty& p) {
    std::string text;
    value::literal::write_literal(text, p);
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted; only the byte
        // that starts a character is.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (chars == kPreviewChars) return text.substr(0, i) + "…";
        ++chars;
    }
    return text;
}

// Fills in as much as the reader can still find. If the handle has no slot, the origin keeps just
// the element type and the property key; a vertex with several labels is reported under its first
// one.
std::optional<error::ValueOrigin> origin(const Source& s, const value::GraphReader& g) {
    if (!s.kind) return std::nullopt;
    error::ValueOrigin o;
    if (*s.kind == ElementKind::Vertex) {
        o.element_type = "vertex";
        if (auto slot = g.vertex(s.vertex)) {
            if (slot->id) o.element_id = std::string(*slot->id);
            if (slot->label_count > 0) o.element_label = std::string(g.vertex_label(s.vertex, 0));
        }
    } else {
        o.element_type = "edge";
        if (auto slot = g.edge(s.edge)) {
            if (slot->id) o.element_id = std::string(*slot->id);
            if (slot->label) o.element_label = std::string(*slot->label);
        }
    }
    o.property = s.key;
    return o;
}

// The value preview and the origin are optional because the target rules fail without knowing the
// element. convert() builds the complete error at the end from the expected and actual texts.
BoxedError cast_error(std::string expected, std::string actual, std::optional<std::string> value = std::nullopt,
                      std::optional<error::ValueOrigin> where = std::nullopt) {
    return boxed(TraverserError::cast_exception_target(std::move(expected), std::move(actual), std::move(value),
                                                       std::move(where)));
}

// The cast exception inside an error, if that is what it is.
const error::value_error::CastException* as_cast_exception(const BoxedError& e) {
    const auto* v = e->as<TraverserError::ValueError>();
    return v ? v->error.as<error::value_error::CastException>() : nullptr;
}

// Folds only the first argument, so b has to be given in lower case: "TRUE" matches "true", but
// "true" would not match "TRUE". Bytes outside A to Z are compared unchanged.
bool ascii_iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (x != b[i]) return false;
    }
    return true;
}

// A float made by the float64 rule is never negative zero.
ElementProperty positive_zero(ElementProperty p) {
    // Negative zero compares equal to 0.0, so this test catches both signs and puts plain 0.0 in
    // place of either. Integers are left alone.
    if (p.is_number() && !p.number().is_int() && p.number().as_float() == 0.0) return ElementProperty::floating(0.0);
    return p;
}

// Common exit for rules that rely on the general property cast. Float64 results are normalized
// here, so a cast that yields -0.0 gives 0.0, while other targets are returned as converted.
TResult<ElementProperty> cast_to(const ElementProperty& p, const ValueType& t) {
    auto r = value::cast_property(p, t);
    if (!r) return std::unexpected(std::move(r.error()));
    if (t.kind == VK::Float64) return positive_zero(std::move(*r));
    return std::move(*r);
}

}  // namespace

// Int64 gets its own target because as_number() truncates fractions, while Float64 uses the
// general cast. Any other token, a string type for instance, still produces a target; it is
// refused when the step processes a traverser, not while the traversal is being built.
CastTarget CastTarget::numeric(const std::optional<value::GType>& gtype) {
    if (!gtype || gtype->form() == value::GType::Form::Number) return {Number{}};
    if (gtype->form() == value::GType::Form::Value) {
        if (gtype->value_type().kind == VK::Int64) return {Int64{}};
        if (gtype->value_type().kind == VK::Float64) return {Type{gtype->value_type()}};
    }
    return {Unsupported{*gtype, "as_number() converts to a number; use as_string(), as_bool() or cast() instead"}};
}

// An Int64 token becomes a plain Type here, unlike in numeric(), so cast() follows the rules of
// value::cast_property() and does not go through truncate_to_int64().
CastTarget CastTarget::of_cast(const value::GType& gtype) {
    if (gtype.form() == value::GType::Form::Value) return {Type{gtype.value_type()}};
    if (gtype.form() == value::GType::Form::Number) return {Number{}};
    return {Unsupported{gtype, "this token names a family or a graph element, not a single conversion target"}};
}

std::optional<std::string> CastTarget::rendered() const {
    if (const auto* t = std::get_if<Type>(&form)) return value::GType::of_value(t->type).token();
    // Int64 carries no ValueType of its own, so one is made here to print the same token the
    // caller passed to as_number().
    if (std::holds_alternative<Int64>(form)) return value::GType::of_value(ValueType::of(VK::Int64)).token();
    if (const auto* u = std::get_if<Unsupported>(&form)) return u->gtype.token();
    return std::nullopt;
}

bool CastTarget::is_string() const {
    const auto* t = std::get_if<Type>(&form);
    return t && t->type.kind == VK::String;
}

// Each alternative of the variant needs its own branch. A new alternative without one would run
// off the end of a lambda that must return a string.
std::string target_name(const CastTarget& target) {
    return std::visit(
        [](const auto& f) -> std::string {
            using F = std::decay_t<decltype(f)>;
            if constexpr (std::is_same_v<F, CastTarget::Type>) return f.type.display();
            if constexpr (std::is_same_v<F, CastTarget::Number>) return "number";
            if constexpr (std::is_same_v<F, CastTarget::Boolean>) return "boolean";
            if constexpr (std::is_same_v<F, CastTarget::Int64>) return "int64";
            if constexpr (std::is_same_v<F, CastTarget::Unsupported>) return f.gtype.display();
        },
        target.form);
}

// ---- element text ----

TResult<std::string> property_text(const ElementProperty* p) {
    // A missing property and a stored null read the same inside an element text, for example
    // vp[age->null].
    if (!p || p->is_null()) return std::string("null");
    auto s = value::cast_property(*p, ValueType::of(VK::String));
    if (!s) return std::unexpected(std::move(s.error()));
    return s->str().str();
}

// An empty result is not a failure: it tells convert() that the value has no element text and must
// go through the property conversion. Errors come from ids or property values that cannot be read
// or written as text.
TResult<std::optional<ElementProperty>> element_text(const value::GraphReader& g, const TraverserValue& v) {
    using Out = std::optional<ElementProperty>;
    if (const auto* vx = v.as<tv::Vertex>()) {
        auto id = value::stored_vertex_id(g, vx->handle);
        if (!id) return std::unexpected(std::move(id.error()));
        return Out(ElementProperty::string(fmt::format("v[{}]", *id)));
    }
    if (const auto* e = v.as<tv::Edge>()) {
        auto id = value::stored_edge_id(g, e->handle);
        if (!id) return std::unexpected(std::move(id.error()));
        const auto slot = g.edge(e->handle);
        auto source = value::stored_vertex_id(g, slot->source);
        if (!source) return std::unexpected(std::move(source.error()));
        auto target = value::stored_vertex_id(g, slot->target);
        if (!target) return std::unexpected(std::move(target.error()));
        // Edge 7 labelled knows from vertex 1 to vertex 2 becomes e[7][1-knows->2]; without a
        // label it becomes e[7][1-->2].
        return Out(ElementProperty::string(
            fmt::format("e[{}][{}-{}->{}]", *id, *source, slot->label.value_or(std::string_view()), *target)));
    }
    const auto property_object = [&](std::string_view form, std::string_view key) -> TResult<Out> {
        auto text = property_text(step::support::local_scope::stored_value(g, v));
        if (!text) return std::unexpected(std::move(text.error()));
        // The pattern arrives as a parameter, so fmt cannot check it at compile time and needs
        // fmt::runtime. Each pattern passed in must hold exactly two placeholders, key first and
        // then value.
        return Out(ElementProperty::string(fmt::format(fmt::runtime(form), key, *text)));
    };
    // Properties with lazy_value set are left out on purpose of the flow: they reach the empty
    // result below, and convert() then casts their value instead of writing the vp[..] or p[..]
    // form.
    if (const auto* p = v.as<tv::VertexProperty>(); p && !p->lazy_value) return property_object("vp[{}->{}]", p->key.view());
    if (const auto* p = v.as<tv::EdgeProperty>(); p && !p->lazy_value) return property_object("p[{}->{}]", p->key.view());
    if (const auto* p = v.as<tv::PathProperty>()) {
        auto text = property_text(&p->payload->value);
        if (!text) return std::unexpected(std::move(text.error()));
        return Out(ElementProperty::string(fmt::format("p[{}->{}]", p->payload->key.view(), *text)));
    }
    return Out();
}

// ---- target rules ----

TResult<ElementProperty> to_natural_number(const ElementProperty& p) {
    if (p.is_null() || p.is_number()) return p;
    if (p.is_bool()) return ElementProperty::integer(p.boolean_value() ? 1 : 0);
    if (p.is_string()) {
        if (auto i = value::parse_decimal_int(p.str().view())) return ElementProperty::integer(*i);
        return cast_to(p, ValueType::of(VK::Float64));
    }
    return std::unexpected(cast_error("number", value_type_name(p), preview(p)));
}

// Drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2. Null and integers are returned
// unchanged; text, booleans and floats outside the range are left to the general Int64 cast.
TResult<ElementProperty> truncate_to_int64(const ElementProperty& p) {
    if (p.is_null()) return p;
    if (p.is_number()) {
        const auto& n = p.number();
        if (n.is_int()) return p;
        const double f = n.as_float();
        // The upper bound is exclusive because 2^63 does not fit in an int64, and converting a
        // double outside the range is undefined behaviour in C++. The lower bound, -2^63, is
        // itself a valid int64 and is included.
        if (std::isfinite(f) && f >= -9223372036854775808.0 && f < 9223372036854775808.0) {
            return ElementProperty::integer(static_cast<std::int64_t>(std::trunc(f)));
        }
        // The largest int64, 2^63 - 1, has no exact double and rounds to 2^63, so this one value
        // is mapped back to the maximum.
        if (f == 9223372036854775808.0) return ElementProperty::integer(std::numeric_limits<std::int64_t>::max());
    }
    return cast_to(p, ValueType::of(VK::Int64));
}

// Text counts only as true or false in any letter case, and numbers are false when zero or NaN: -3
// gives true, 0.0 gives false. Other text, null and the remaining kinds fall through to the
// general Boolean cast, which gives the result or the error.
TResult<ElementProperty> truthy(const ElementProperty& p) {
    if (p.is_string()) {
        const std::string_view s = p.str().view();
        if (ascii_iequal(s, "true")) return ElementProperty::boolean(true);
        if (ascii_iequal(s, "false")) return ElementProperty::boolean(false);
    } else if (p.is_number()) {
        const auto& n = p.number();
        if (n.is_int()) return ElementProperty::boolean(n.as_int() != 0);
        const double f = n.as_float();
        return ElementProperty::boolean(!(f == 0.0 || std::isnan(f)));
    } else if (p.is_bool()) {
        return p;
    }
    return cast_to(p, ValueType::of(VK::Boolean));
}

// ---- the step ----

StepCast::StepCast(std::string_view name, CastTarget target, value::CastPolicy policy, bool show_target, bool local)
    : target_(std::move(target)), policy_(std::move(policy)),
      null_is_error_(name == "as_string" || name == "as_bool"), local_(local) {
    // The call text is put together once here and reused by fmt(). It is read from the members,
    // since the parameters have been moved from by now.
    std::vector<std::string> args;
    if (local) args.emplace_back("Scope.local");
    if (show_target) {
        if (auto r = target_.rendered()) args.push_back(std::move(*r));
    }
    // Error is the default behaviour and is not shown, so a local as_string() with nothing else to
    // print reads as_string(Scope.local).
    if (policy_.form() != value::CastPolicy::Form::Error) args.push_back(policy_.token_literal());
    call_text_ = fmt::format("{}({})", name, fmt::join(args, ", "));
}

// process() raises this for a null item in local mode before convert() runs, so neither Skip nor
// Default can absorb it.
BoxedError StepCast::convert_element_error(std::uint64_t index) {
    return boxed(TraverserError::ValueError{error::ValueError::LocalElementType{
        "asString", "non-null elements (Can't parse null as a string)", index, "null"}});
}

TResult<std::optional<ElementProperty>> StepCast::convert(std::uint64_t limit, const value::GraphReader& g,
                                                          const TraverserValue& v) const {
    using Out = std::optional<ElementProperty>;
    // The limit is inclusive and counts bytes: with a limit of 10, a text of 10 bytes passes and
    // one of 11 fails. Values other than strings are not measured.
    const auto within_limit = [limit](ElementProperty p) -> TResult<Out> {
        if (p.is_string() && p.str().view().size() > limit) {
            return std::unexpected(context::string_bytes_error(limit, p.str().view().size()));
        }
        return Out(std::move(p));
    };
    // Must come before the property conversion, because a vertex or an edge has no property form
    // and would otherwise fail as a cast error. A failure while writing the text returns directly
    // and does not consult the policy.
    if (target_.is_string()) {
        auto text = element_text(g, v);
        if (!text) return std::unexpected(std::move(text.error()));
        if (*text) return within_limit(std::move(**text));
    }
    // The property form of the value and where it came from.
    std::optional<ElementProperty> form;
    Source source;
    // Leaves form empty for vertices, edges and the kinds under default, which makes the
    // conversion below fail with the kind's name. Vertices and edges still record their handle so
    // that the error can point at them.
    switch (v.kind()) {
        case value::TvKind::Computed: form = v.as<tv::Computed>()->value; break;
        case value::TvKind::PathProperty: form = v.as<tv::PathProperty>()->payload->value; break;
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty: {
            const auto* vp = v.as<tv::VertexProperty>();
            const auto* ep = v.as<tv::EdgeProperty>();
            const std::string_view key = vp ? vp->key.view() : ep->key.view();
            source.kind = vp ? ElementKind::Vertex : ElementKind::Edge;
            if (vp) source.vertex = vp->owner;
            if (ep) source.edge = ep->owner;
            source.key = std::string(key);
            // These two keys are read through Traverser::as_string() rather than stored_value().
            // The traverser is a throwaway with no path or sack and a bulk of 1; when it yields no
            // text, the form is null.
            if (key == "id" || key == "label") {
                auto text = Traverser(v, PathRef::none(), 1, SackRef::none()).as_string(g);
                if (!text) return std::unexpected(std::move(text.error()));
                form = *text ? ElementProperty::string(**text) : ElementProperty::null();
            } else {
                const ElementProperty* stored = step::support::local_scope::stored_value(g, v);
                form = stored ? stored->to_logical() : ElementProperty::null();
            }
            break;
        }
        case value::TvKind::Vertex:
            source.kind = ElementKind::Vertex;
            source.vertex = v.as<tv::Vertex>()->handle;
            break;
        case value::TvKind::Edge:
            source.kind = ElementKind::Edge;
            source.edge = v.as<tv::Edge>()->handle;
            break;
        default: break;
    }
    // Run on the spot as a lambda so that every failure, including a value without a property
    // form, ends up in one result that the policy handling below can inspect.
    TResult<ElementProperty> converted = [&]() -> TResult<ElementProperty> {
        if (!form) return std::unexpected(cast_error(target_name(target_), std::string(error::kValueKindNames[static_cast<std::size_t>(v.kind())])));
        // Applies to as_string() and as_bool() only. With cast() to a string or with as_number(),
        // a null goes on to the target rule instead.
        if (form->is_null() && null_is_error_ && (target_.is_string() || std::holds_alternative<CastTarget::Boolean>(target_.form))) {
            return std::unexpected(cast_error(target_name(target_), "null"));
        }
        return std::visit(
            [&](const auto& f) -> TResult<ElementProperty> {
                using F = std::decay_t<decltype(f)>;
                if constexpr (std::is_same_v<F, CastTarget::Type>) return cast_to(*form, f.type);
                if constexpr (std::is_same_v<F, CastTarget::Number>) return to_natural_number(*form);
                if constexpr (std::is_same_v<F, CastTarget::Boolean>) return truthy(*form);
                if constexpr (std::is_same_v<F, CastTarget::Int64>) return truncate_to_int64(*form);
                if constexpr (std::is_same_v<F, CastTarget::Unsupported>) {
                    return std::unexpected(boxed(TraverserError::ValueError{
                        error::ValueError::UnsupportedCastTarget{f.gtype.display(), f.reason}}));
                }
            },
            target_.form);
    }();
    if (converted) return within_limit(std::move(*converted));
    const auto* ce = as_cast_exception(converted.error());
    // Errors that are not cast exceptions, such as an unsupported target, are returned unchanged
    // even under Skip or Default.
    if (!ce) return std::unexpected(std::move(converted.error()));
    // Skip yields no value, which process() turns into no output for the traverser, while Default
    // substitutes the policy's fallback.
    switch (policy_.form()) {
        case value::CastPolicy::Form::Skip: return Out();
        case value::CastPolicy::Form::Default: return Out(policy_.fallback());
        case value::CastPolicy::Form::Error: break;
    }
    // The error is rebuilt to add the preview and the origin that the target rules do not know.
    // Since ce points into converted, that result must not be moved from before this call.
    return std::unexpected(cast_error(ce->expected, ce->actual, form ? std::optional(preview(*form)) : std::nullopt,
                                      origin(source, g)));
}

Status StepCast::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    // Checked ahead of everything else, so an unsupported token fails for each value, whatever its
    // kind and whatever the policy.
    if (const auto* u = std::get_if<CastTarget::Unsupported>(&target_.form)) {
        return fail(TraverserError::ValueError{error::ValueError::UnsupportedCastTarget{u->gtype.display(), u->reason}});
    }
    const auto& g = ctx.reader();
    const std::uint64_t limit = ctx.options.max_string_bytes;
    // The result replaces only the value; path, bulk and sack carry over from the incoming
    // traverser.
    const auto emit = [&](ElementProperty p) {
        out.emplace_back(TraverserValue::computed(std::move(p)), t.path, t.bulk, t.sack);
    };
    if (local_) {
        namespace ls = step::support::local_scope;
        auto mapped = ls::map_local_elements(
            ctx, t.value, [&](std::uint64_t index, ls::LocalMember member) -> TResult<ElementProperty> {
                TraverserValue item;
                // An item arrives either as a bare property or as a full traverser value. Both are
                // checked for null first and then put into one TraverserValue, so that convert()
                // handles them alike.
                if (const auto* const* p = std::get_if<const ElementProperty*>(&member)) {
                    if ((*p)->is_null()) return std::unexpected(convert_element_error(index));
                    item = TraverserValue::computed(**p);
                } else {
                    const TraverserValue& tvi = *std::get<const TraverserValue*>(member);
                    const auto* c = tvi.as<tv::Computed>();
                    if (c && c->value.is_null()) return std::unexpected(convert_element_error(index));
                    const auto* vp = tvi.as<tv::VertexProperty>();
                    const auto* ep = tvi.as<tv::EdgeProperty>();
                    if (vp || ep) {
                        const std::string_view key = vp ? vp->key.view() : ep->key.view();
                        // The id and label keys skip this null check because convert() reads them
                        // by another route than stored_value().
                        if (key != "id" && key != "label") {
                            const ElementProperty* stored = ls::stored_value(g, tvi);
                            if (!stored || stored->is_null()) return std::unexpected(convert_element_error(index));
                        }
                    }
                    item = tvi.clone();
                }
                auto r = convert(limit, g, item);
                if (!r) return std::unexpected(std::move(r.error()));
                // Every item has to yield a property here, so one dropped by Skip becomes null
                // instead of vanishing.
                return *r ? std::move(**r) : ElementProperty::null();
            });
        if (!mapped) return fail(std::move(mapped.error()));
        // An empty result means the value was not mapped item by item; it then falls through and
        // is converted as a whole, as without Scope.local.
        if (*mapped) {
            emit(std::move(**mapped));
            return {};
        }
    }
    auto r = convert(limit, g, t.value);
    if (!r) return fail(std::move(r.error()));
    // Under Skip there is no value, nothing is emitted and the traverser ends here.
    if (*r) emit(std::move(**r));
    return {};
}

// The name does more than label the step: StepCast compares it with as_string and as_bool to
// decide whether null is an error.
GraphStep cast_step(std::string_view name, CastTarget target, value::CastPolicy policy, bool show_target, bool local) {
    return GraphStep(name, std::make_unique<StepCast>(name, std::move(target), std::move(policy), show_target, local));
}

}  // namespace marrowvine::traversal::step_cast
