/*
 * Makes one new edge for each pair of out and in vertices, for a traverser or for a start call
 * that has none. process_unit settles the label, then the standing vertex when a side is absent,
 * then the from() list and the to() list, and adds its first edge only after all of these
 * succeeded. Text endpoints go through resolve_name and child traversals through their first
 * result, and a value that names no vertex ends in the cast error of not_a_vertex. The
 * push_modulator methods fill the two lists beforehand; the run itself is const and only reads
 * them.
 */
#include "traversal/step/mutation/step_add_e.hpp"

#include <fmt/format.h>

#include "traversal/step/mutation/store_access.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/source_text.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::traversal::step::mutation {

namespace step_add_e {

BoxedError not_a_vertex(std::string_view kind) {
    return boxed(TraverserError::cast_exception_str({"vertex", "vertex id"}, std::string(kind)));
}

namespace {

// An id that finds no vertex is reported as an observed "null", the same as a null value, so the
// error does not carry the id itself.
TResult<graph::VertexHandle> by_id(TraverserContext& ctx, std::string_view id) {
    if (auto h = ctx.graph.vertex_by_id(id)) return *h;
    return fail(not_a_vertex("null"));
}

// The id rules for a plain value.
TResult<graph::VertexHandle> by_value(TraverserContext& ctx, const value::ElementProperty& v) {
    if (v.is_text()) {
        const auto text = v.text();
        return by_id(ctx, text ? text->view() : std::string_view());
    }
    // The integer 42 is looked up as the text "42", so it finds the same vertex as the string
    // does. A number that is not an integer fails as "number" and is never rounded to an id.
    if (const auto* n = v.number_if()) {
        if (n->is_int()) return by_id(ctx, fmt::format("{}", n->as_int()));
        return fail(not_a_vertex("number"));
    }
    if (v.is_null()) return fail(not_a_vertex("null"));
    return fail(not_a_vertex("computed"));
}

}  // namespace

TResult<graph::VertexHandle> resolve_vertex(TraverserContext& ctx, TraverserValue value) {
    using value::TvKind;
    // Stays false for values that cannot be read as an id. A vertex or edge property counts as
    // plain only when its lazy_value flag is set; otherwise it is refused under its own kind word.
    bool plain = false;
    switch (value.kind()) {
        case TvKind::Vertex: return value.as<value::tv::Vertex>()->handle;
        case TvKind::Computed: plain = true; break;
        case TvKind::VertexProperty: plain = value.as<value::tv::VertexProperty>()->lazy_value; break;
        case TvKind::EdgeProperty: plain = value.as<value::tv::EdgeProperty>()->lazy_value; break;
        default: break;
    }
    if (!plain) return fail(not_a_vertex(value_kind_word(value)));
    // Turning the value into a plain property can itself fail; that error is passed on unchanged
    // instead of becoming a cast error.
    auto property = value.into_node_property(ctx.reader());
    if (!property) return std::unexpected(std::move(property.error()));
    return by_value(ctx, *property);
}

std::string render_endpoints(std::string_view name, const std::optional<EndpointList>& list) {
    // An absent list renders as nothing, while a present but empty one still renders its brackets,
    // as in ".from()".
    if (!list) return {};
    std::string out = ".";
    out += name;
    out += '(';
    for (std::size_t i = 0; i < list->size(); ++i) {
        if (i) out += ", ";
        const auto& form = (*list)[i].form;
        if (const auto* n = std::get_if<Endpoint::Name>(&form)) {
            out += value::literal::script_string(n->text);
        } else {
            std::get<Endpoint::Traversal>(form).traversal.fmt(out);
        }
    }
    out += ')';
    return out;
}

}  // namespace step_add_e

namespace {

// A text endpoint: a path label first, then a side-effect key, then a vertex id.
TResult<graph::VertexHandle> resolve_name(TraverserContext& ctx, std::string_view name, PathRef path) {
    if (const TraverserValue* labelled = value::predicate::find_labelled_ref(&ctx.paths, path, name)) {
        return step_add_e::resolve_vertex(ctx, labelled->clone());
    }
    // A name that matches here is settled here, even when its value is no vertex. If the side
    // effect "5" holds a list, from("5") fails as "array" and the vertex with id 5 is not tried.
    if (const auto it = ctx.side_effects.find(name); it != ctx.side_effects.end()) {
        using S = SideEffectValue;
        const auto& kind = it->second.kind;
        // Only a single value can stand for a vertex. It is cloned because the side effect must
        // keep its value for later readers.
        if (const auto* one = std::get_if<S::SingleValue>(&kind)) {
            return step_add_e::resolve_vertex(ctx, one->value.clone());
        }
        if (std::holds_alternative<S::List>(kind) || std::holds_alternative<S::Set>(kind)) {
            return fail(step_add_e::not_a_vertex("array"));
        }
        if (std::holds_alternative<S::ReducedValue>(kind)) return fail(step_add_e::not_a_vertex("reduced value"));
        if (std::holds_alternative<S::Subgraph>(kind)) return fail(step_add_e::not_a_vertex("graph"));
        return fail(step_add_e::not_a_vertex("map"));
    }
    return step_add_e::by_id(ctx, name);
}

// The vertex the traverser stands on, for a missing side.
TResult<graph::VertexHandle> incoming_vertex(TraverserContext& ctx, const TraverserValue& v) {
    const std::optional<graph::VertexHandle> h = step::navigation::start_of(v);
    if (!h) {
        return fail(TraverserError::cast_exception_str({"vertex", "vertexProperty (linked)", "computed (linked)"},
                                                       std::string(value_kind_word(v))));
    }
    // A handle can outlive its vertex, so a vertex already removed from the graph is reported
    // here, before an edge is asked for on it.
    if (!ctx.reader().vertex(*h)) {
        return fail(TraverserError::Graph{graph::storage::element_removed(error::GraphNodeType::Vertex)});
    }
    return *h;
}

}  // namespace

// The result has one handle per endpoint and keeps duplicates: the names "1" and "1" give two
// handles, and so two edges for each vertex on the other side.
TResult<StepAddE::EndpointHandles> StepAddE::resolve_endpoints(TraverserContext& ctx, const EndpointList& list,
                                                               const Traverser* t) {
    EndpointHandles out;
    out.reserve(list.size());
    // The start call stands on no traverser: a child traversal starts from a placeholder made for it.
    std::optional<Traverser> placeholder;
    for (const auto& endpoint : list) {
        TResult<graph::VertexHandle> h;
        if (const auto* n = std::get_if<Endpoint::Name>(&endpoint.form)) {
            h = resolve_name(ctx, n->text, t ? t->path : PathRef::none());
        } else {
            // The placeholder is made at the first traversal endpoint that needs it and reused by
            // later ones. It is declared outside the loop so that this reference stays valid while
            // the child runs.
            const Traverser& from = t ? *t : placeholder ? *placeholder : placeholder.emplace(start_placeholder(ctx));
            auto first = std::get<Endpoint::Traversal>(endpoint.form).traversal.first(ctx, from);
            if (!first) return std::unexpected(std::move(first.error()));
            // A child that yields no traverser is a failure, not an endpoint to skip, so a list
            // never resolves to fewer vertices than it has endpoints.
            if (!*first) return fail(step_add_e::not_a_vertex("null"));
            h = step_add_e::resolve_vertex(ctx, std::move((*first)->value));
        }
        if (!h) return std::unexpected(std::move(h.error()));
        out.push_back(*h);
    }
    return out;
}

// The empty optional means that add_e() was given no label. An Invalid label would come out the
// same way, which is why process_unit has to refuse it before calling this.
TResult<std::optional<std::string>> StepAddE::resolve_label(TraverserContext& ctx, const Traverser* t) const {
    if (const auto* fixed = std::get_if<AddLabel::Fixed>(&label_.form)) return std::optional<std::string>(fixed->text);
    if (const auto* by = std::get_if<AddLabel::Traversal>(&label_.form)) {
        auto label = t ? first_string(ctx, by->traversal, *t) : first_string(ctx, by->traversal, start_placeholder(ctx));
        if (!label) return std::unexpected(std::move(label.error()));
        return std::optional<std::string>(std::move(*label));
    }
    return std::optional<std::string>();
}

TResult<std::vector<Traverser>> StepAddE::process_unit(TraverserContext& ctx, std::optional<Traverser> given) const {
    // Refused before any child traversal is evaluated, so a bad label has no side effects.
    if (std::holds_alternative<AddLabel::Invalid>(label_.form)) {
        return fail(TraverserError::QueryExecution{
            "add_e", "an array is not allowed as the 'label' argument for add_e(); pass a single string"});
    }
    StoreAccess store(ctx);
    // Endpoints named by text are mostly vertex ids, looked up one after the other: their index
    // buckets are fetched now and their slots just before the lookups, so that the lookups' waits
    // on memory overlap instead of adding up (hints only; a name that is no id costs a hash).
    const auto prefetch_named = [&](int stage) {
        const graph::TraversalGraph* g = store.graph();
        if (!g) return;
        for (const auto* list : {&from_, &to_}) {
            if (!*list) continue;
            for (const auto& endpoint : **list) {
                if (const auto* n = std::get_if<Endpoint::Name>(&endpoint.form)) g->prefetch_vertex_lookup(n->text, stage);
            }
        }
    };
    prefetch_named(0);
    // Points into `given`, which must therefore not be moved from during the call; created() also
    // reads it again for every edge.
    const Traverser* work = given ? &*given : nullptr;
    // The label is computed once per call and shared by all edges made below.
    auto label = resolve_label(ctx, work);
    if (!label) return std::unexpected(std::move(label.error()));

    // A missing side is the vertex the traverser stands on.
    std::optional<graph::VertexHandle> here;
    if (!from_ || !to_) {
        if (!given) {
            // The side that is certainly missing is named first: with from() alone the text asks
            // for to(), and with neither side it starts with from().
            const char* needs = from_ ? "to() (and from())" : "from() (and to())";
            return fail(TraverserError::QueryExecution{
                "add_e", fmt::format("add_e() as a start step has no incoming vertex, so it needs {}", needs)});
        }
        auto v = incoming_vertex(ctx, given->value);
        if (!v) return std::unexpected(std::move(v.error()));
        here = *v;
    }
    // `here` is set whenever a side is absent, so the dereference only happens with a value. With
    // both sides absent, a traverser on vertex 1 asks for an edge from 1 to 1.
    const auto side = [&](const std::optional<EndpointList>& list) -> TResult<EndpointHandles> {
        if (list) return resolve_endpoints(ctx, *list, work);
        return EndpointHandles{*here};
    };
    prefetch_named(2);
    auto outs = side(from_);
    if (!outs) return std::unexpected(std::move(outs.error()));
    auto ins = side(to_);
    if (!ins) return std::unexpected(std::move(ins.error()));

    std::vector<Traverser> out;
    // Two from() and three to() vertices give 2 * 3 = 6 edges, with the from() side varying
    // slowest. AddStepBase::process accepts only a single result, so such steps must be run
    // through process_unit.
    out.reserve(outs->size() * ins->size());
    for (const auto from : *outs) {
        for (const auto to : *ins) {
            auto edge = store.add_edge(id_view(), *label, from, to, properties_);
            if (!edge) return fail(TraverserError::Graph{std::move(edge.error())});
            out.push_back(created(ctx, given, TraverserValue::edge(*edge)));
        }
    }
    return out;
}

bool StepAddE::push_modulator_args(LabelList args, EndpointSide side) {
    // emplace() drops an earlier list. Even empty arguments leave a present list, and process_unit
    // falls back to the standing vertex only for an absent one.
    EndpointList& list = ends(side).emplace();
    list.reserve(args.size());
    for (auto& a : args) list.push_back(Endpoint{Endpoint::Name{std::move(a)}});
    return false;
}

bool StepAddE::push_modulator_names(std::span<const value::SmallString> names, EndpointSide side) {
    // Built in place: the list replaces the earlier one without a move of its endpoints.
    EndpointList& list = ends(side).emplace();
    // The span only lends the names, so each text is copied into the step.
    list.reserve(names.size());
    for (const auto& n : names) list.push_back(Endpoint{Endpoint::Name{std::string(n.view())}});
    return false;
}

bool StepAddE::push_modulator_traversal(AnonymousTraversal traversal, EndpointSide side) {
    ends(side).emplace().push_back(Endpoint{Endpoint::Traversal{std::move(traversal)}});
    return false;
}

// The pointers reach into the label and the endpoint lists. Replacing a list by a later from() or
// to(), or destroying the step, leaves them dangling.
std::vector<AnonymousTraversal*> StepAddE::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (auto* by = std::get_if<AddLabel::Traversal>(&label_.form)) out.push_back(&by->traversal);
    for (auto* list : {&from_, &to_}) {
        if (!*list) continue;
        for (auto& endpoint : **list) {
            if (auto* t = std::get_if<Endpoint::Traversal>(&endpoint.form)) out.push_back(&t->traversal);
        }
    }
    return out;
}

// Whether a text is a path label, a side-effect key or an id is only known at run time, so every
// name is requested as a label. Leaving one out could lose the path entry that resolve_name looks
// for first.
PathRequirement StepAddE::path_requirement() const {
    std::vector<std::string> names;
    names.reserve((from_ ? from_->size() : 0) + (to_ ? to_->size() : 0));
    for (const auto* list : {&from_, &to_}) {
        if (!*list) continue;
        for (const auto& endpoint : **list) {
            if (const auto* n = std::get_if<Endpoint::Name>(&endpoint.form)) names.push_back(n->text);
        }
    }
    if (names.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(names)));
}

// True for any text endpoint, even one that later proves to be a vertex id; this step always gives
// a definite answer.
std::optional<bool> StepAddE::names_labels() const {
    for (const auto* list : {&from_, &to_}) {
        if (!*list) continue;
        for (const auto& endpoint : **list) {
            if (std::holds_alternative<Endpoint::Name>(endpoint.form)) return true;
        }
    }
    return false;
}

// Only a fixed label is known before the run. For the other forms the empty list makes
// for_each_access report the creation once, without a label.
LabelList StepAddE::static_labels() const {
    if (const auto* fixed = std::get_if<AddLabel::Fixed>(&label_.form)) return {fixed->text};
    return {};
}

void StepAddE::fmt(std::string& out) const {
    out += "add_e(";
    // Tells fmt_properties whether something precedes it in the brackets. An invalid label counts
    // too, since it prints a marker that needs the separator.
    const bool labelled = !std::holds_alternative<AddLabel::None>(label_.form);
    if (const auto* fixed = std::get_if<AddLabel::Fixed>(&label_.form)) {
        out += value::literal::script_string(fixed->text);
    } else if (const auto* by = std::get_if<AddLabel::Traversal>(&label_.form)) {
        by->traversal.fmt(out);
    } else if (std::holds_alternative<AddLabel::Invalid>(label_.form)) {
        out += "<invalid>";
    }
    fmt_properties(out, labelled);
    out += ')';
    out += step_add_e::render_endpoints("from", from_);
    out += step_add_e::render_endpoints("to", to_);
    fmt_id(out);
}

}  // namespace marrowvine::traversal::step::mutation
