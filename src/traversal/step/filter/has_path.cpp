/*
 * Looks up what a JSON path addresses inside a traverser's value and filters on it by equality, by
 * predicate or by existence. The three process() methods share address(), which borrows the value
 * where it can and converts it where it must, and they differ only in what they do with the
 * result. An address that leads nowhere is an empty result, not an error; errors come from kinds
 * of value that cannot be searched and from failed conversions.
 */
#include "traversal/step/filter/has_path.hpp"

#include "value/json_path/path_access.hpp"
#include "value/literal/literal.hpp"
#include "value/literal/pvalue.hpp"
#include "value/modulator.hpp"

namespace marrowvine::traversal::step::filter {

// Chooses the way down by the kind of value. A single property value is descended directly, a
// vertex or edge starts from its property map, and a record or object goes through the general
// path resolver.
TResult<Addressed> address(const value::GraphReader& g, const TraverserValue& v, const JsonPath& path) {
    namespace jp = value::json_path;
    const auto segments = path.segments();
    Addressed out;
    switch (v.kind()) {
        case value::TvKind::Computed:
            out.ref = jp::descend_property(v.as<value::tv::Computed>()->value, segments);
            return out;
        case value::TvKind::VertexProperty:
        case value::TvKind::EdgeProperty:
            if (const ElementProperty* stored = stored_value(g, v)) out.ref = jp::descend_property(*stored, segments);
            return out;
        case value::TvKind::Vertex:
            // A vertex that is no longer found leaves the result empty, so has(path) rejects it
            // and has_not(path) keeps it.
            if (const auto slot = g.vertex(v.as<value::tv::Vertex>()->handle)) {
                out.ref = jp::descend_properties(*slot->properties, segments);
            }
            return out;
        case value::TvKind::Edge:
            // A stale edge is treated like one without properties and addresses nothing, whereas
            // the keyed filters report it as an error. The null check is needed because an edge
            // may have no map.
            if (const auto slot = g.edge(v.as<value::tv::Edge>()->handle); slot && slot->properties) {
                out.ref = jp::descend_properties(*slot->properties, segments);
            }
            return out;
        case value::TvKind::Record:
        case value::TvKind::Object: {
            // What the resolver finds is a traverser value local to this block, so a pointer to it
            // or to its converted form would dangle. The converted property is therefore moved
            // into the result.
            auto found = value::resolve_json_path(g, v, segments);
            if (!found) return out;
            auto p = found->into_node_property(g);
            if (!p) return std::unexpected(std::move(p.error()));
            out.owned = std::move(*p);
            return out;
        }
        default: return fail(TraverserError::cast_exception({"vertex", "edge", "object"}, v));
    }
}

void StepHasPath::fmt(std::string& out) const {
    out += "has(";
    out += value::literal::script_jpath(path_);
    out += ", ";
    value::literal::write_literal(out, value_);
    out += ')';
}

TResult<bool> StepHasPath::process(TraverserContext& ctx, const Traverser& t) const {
    auto a = address(ctx.reader(), t.value, path_);
    if (!a) return std::unexpected(std::move(a.error()));
    // The pointer may lead into a itself when the value is owned, so a has to stay alive until the
    // comparison is done.
    const ElementProperty* found = a->get();
    return found && found->eq(value_);
}

void StepHasPathP::fmt(std::string& out) const {
    out += "has(";
    out += value::literal::script_jpath(path_);
    out += ", ";
    value::predicate::write_predicate(out, predicate_);
    out += ')';
}

TResult<bool> StepHasPathP::process(TraverserContext& ctx, const Traverser& t) const {
    auto a = address(ctx.reader(), t.value, path_);
    if (!a) return std::unexpected(std::move(a.error()));
    const ElementProperty* found = a->get();
    // Nothing addressed means no match, whatever the predicate says; it is not run on a null in
    // place of the missing value.
    if (!found) return false;
    return predicate_.test_resolving(eval_context(ctx), TraverserValue::computed(found->to_logical()), t.path, true);
}

void StepHasPathExists::fmt(std::string& out) const {
    out += exists_ ? "has(" : "has_not(";
    out += value::literal::script_jpath(path_);
    out += ')';
}

TResult<bool> StepHasPathExists::process(TraverserContext& ctx, const Traverser& t) const {
    auto a = address(ctx.reader(), t.value, path_);
    if (!a) return std::unexpected(std::move(a.error()));
    // One comparison serves both forms: when nothing is addressed, has(path) gives false == true
    // and rejects, while has_not(path) gives false == false and keeps.
    return (a->get() != nullptr) == exists_;
}

}  // namespace marrowvine::traversal::step::filter
