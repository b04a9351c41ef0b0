/*
 * Finds or creates an edge for each traverser. process_unit() first reports problems recorded
 * while the step was built, then evaluates the merge map, resolves its two ends to vertices and
 * searches for edges that fit. Matches go through merge_common::matched(); with no match, the
 * onCreate map completes the merge map, ends still unnamed are resolved from it, and one edge is
 * created. Until creation an end may stay unnamed, and require() is where that becomes an error.
 */
#include "traversal/step/mutation/step_merge_e.hpp"

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/mutation/step_merge_v.hpp"
#include "traversal/step/mutation/step_property_map.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"
#include "value/value_type.hpp"

namespace marrowvine::traversal {

AnonymousTraversal AnonymousTraversal::merge_e_lowered(merge_map::MergeInput input, bool start) && {
    // A bad argument does not fail here, as the builder returns a plain traversal. The problem
    // travels with the step, and plan_check() turns it into an error.
    auto [arg, problem] =
        std::move(input).into_arg(merge_map::MergeKind::Edge, merge_map::MapRole::Merge, std::nullopt);
    push_step(GraphStep::make<step::mutation::StepMergeE>("merge_e", std::move(arg), std::move(problem), start));
    return std::move(*this);
}

}  // namespace marrowvine::traversal

namespace marrowvine::traversal::step::mutation {

namespace mm = merge_map;
using mm::MapRole;
using mm::MergeKind;

namespace {

std::string_view end_word(Direction d) { return d == Direction::OUT ? "Out" : "In"; }
std::string_view option_name(Direction d) { return d == Direction::OUT ? "outV" : "inV"; }

EndpointResolution unresolved(Direction d, std::string reason) {
    return {boxed(TraverserError::MergeVertexUnresolved{d, std::move(reason)})};
}

}  // namespace

void StepMergeE::fmt(std::string& out) const {
    merge_common::fmt_head(out, "merge_e", merge_, on_create_, on_match_);
    if (out_v_option_) mm::fmt_option(out, mm::Merge::outV, *out_v_option_, std::nullopt);
    if (in_v_option_) mm::fmt_option(out, mm::Merge::inV, *in_v_option_, std::nullopt);
    merge_common::fmt_lookup(out, merge_, MergeKind::Edge);
}

// The merge, onCreate and onMatch traversals come first, then outV and inV. Options that hold a
// literal map add nothing.
std::vector<AnonymousTraversal*> StepMergeE::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out = merge_common::children(merge_, on_create_, on_match_);
    for (auto* o : {&out_v_option_, &in_v_option_}) {
        if (*o) {
            if (auto* t = (*o)->traversal_mut()) out.push_back(t);
        }
    }
    return out;
}

void StepMergeE::set_option(mm::Merge token, mm::MergeInput input, std::optional<mm::Cardinality> cardinality) {
    const MapRole role = token == mm::Merge::onCreate  ? MapRole::OnCreate
                         : token == mm::Merge::onMatch ? MapRole::OnMatch
                                                       : MapRole::EndpointLookup;
    auto [arg, problem] = std::move(input).into_arg(MergeKind::Edge, role, cardinality);
    // Edges keep one value per key, so no merge_e() option takes a cardinality.
    if (cardinality && !problem) problem = mm::MergeProblem{mm::MergeProblem::CardinalityRefused{MergeKind::Edge, *cardinality}};
    // The argument is stored even when it has a problem, since plan_check() stops process_unit()
    // before it is used. Setting an option a second time replaces the first.
    switch (token) {
        case mm::Merge::onCreate: on_create_ = mm::MergeOption{std::move(arg), cardinality}; break;
        case mm::Merge::onMatch: on_match_ = mm::MergeOption{std::move(arg), cardinality}; break;
        case mm::Merge::outV: out_v_option_ = std::move(arg); break;
        case mm::Merge::inV: in_v_option_ = std::move(arg); break;
    }
    // Slot 0 belongs to the merge argument, hence the shift by one. The Merge enumerators must run
    // onCreate, onMatch, outV, inV from 0: onMatch (1) then lands in slot 2 and inV (3) in slot 4,
    // the last of the five. A valid option also clears the problem left by an earlier one.
    problems_[static_cast<std::size_t>(token) + 1] = std::move(problem);
}

std::optional<BoxedError> StepMergeE::plan_check() const {
    return merge_common::plan_check(problems_, MergeKind::Edge, merge_, on_create_);
}

// A null graph gives the same UnknownId as an id with no vertex. This is a result, not yet an
// error: process_unit() skips the search for it, and require() reports it later.
EndpointResolution StepMergeE::vertex_by_id(const graph::TraversalGraph* g, std::string_view id) {
    if (g) {
        if (auto v = g->find_vertex(id)) return {*v};
    }
    return {EndpointResolution::UnknownId{std::string(id)}};
}

// Tries the reference in order: absent, a plain id, then the outV or inV option. Failures come
// back inside the form as a BoxedError, so a caller must test for that after each call.
EndpointResolution StepMergeE::resolve(const std::optional<mm::EndpointRef>& ref, Direction direction,
                                       TraverserContext& ctx, const Traverser& t) const {
    if (!ref) return {EndpointResolution::NotSpecified{}};
    const graph::TraversalGraph* g = StoreAccess(ctx).graph();
    if (const auto* id = ref->id()) return vertex_by_id(g, *id);
    const std::string_view name = option_name(direction);
    const auto& option = direction == Direction::OUT ? out_v_option_ : in_v_option_;
    if (!option) {
        return unresolved(direction, fmt::format("{} Vertex not specified: the map names Merge.{} but there is no "
                                                 "option(Merge.{}, ..)",
                                                 end_word(direction), name, name));
    }
    // A literal option map has to pick out one vertex. Zero matches and two or more are both
    // errors, so no vertex is chosen arbitrarily.
    if (const auto* map = option->map()) {
        const auto found = mm::find_vertices(g, *map);
        if (found.empty()) {
            return unresolved(direction, fmt::format("Vertex id could not be resolved from mergeE: option(Merge.{}, {}) "
                                                     "matched no vertex",
                                                     name, map->text()));
        }
        if (found.size() > 1) {
            return unresolved(direction, fmt::format("option(Merge.{}, {}) matched {} vertices; it must identify "
                                                     "exactly one vertex",
                                                     name, map->text(), found.size()));
        }
        return {found.front()};
    }
    const AnonymousTraversal& traversal = *option->traversal();
    // The option's traversal runs against the incoming traverser. The outer result holds a
    // failure, the inner one is empty when nothing was produced, and the two lead to different
    // errors.
    auto first = traversal.first(ctx, t);
    if (!first) return {std::move(first.error())};
    if (!*first) {
        return unresolved(direction, fmt::format("Vertex id could not be resolved from mergeE: option(Merge.{}, {}) "
                                                 "produced no vertex",
                                                 name, traversal.text()));
    }
    // A live vertex already has its handle, so the id lookup below is skipped.
    if (const auto* v = (*first)->value.as<value::tv::Vertex>()) return {v->handle};
    auto value = (*first)->value.into_node_property(ctx.reader());
    if (!value) return {std::move(value.error())};
    std::optional<std::string> id;
    // A vertex reference keeps its id under the "id" key, while other values are read as the id
    // itself. A reference without that key, or a value id_text() cannot turn into an id, leaves id
    // empty and ends in the error below.
    if (value->kind() == value::PropertyKind::VertexRef) {
        if (const auto* i = value->map().get("id")) id = mm::id_text(*i);
    } else {
        id = mm::id_text(*value);
    }
    if (!id) {
        return unresolved(direction, fmt::format("option(Merge.{}, ..) must yield a vertex or a vertex id, got {}", name,
                                                 value::types::value_type_name(*value)));
    }
    return vertex_by_id(g, *id);
}

// Used right before creation, when both ends must be real vertices. Whatever is neither a handle
// nor an UnknownId is reported as not specified, so a BoxedError has to be filtered out beforehand
// or its reason is lost.
TResult<graph::VertexHandle> StepMergeE::require(const EndpointResolution& r, Direction direction) {
    if (const auto* v = std::get_if<graph::VertexHandle>(&r.form)) return *v;
    if (const auto* u = std::get_if<EndpointResolution::UnknownId>(&r.form)) {
        return fail(TraverserError::MergeVertexUnresolved{
            direction, fmt::format("Vertex id could not be resolved from mergeE: {}", u->id)});
    }
    return fail(TraverserError::MergeVertexUnresolved{direction, fmt::format("{} Vertex not specified", end_word(direction))});
}

// Suits callers that expect one traverser. Several matching edges make single_output() throw,
// whereas process_unit() returns them all.
TResult<Traverser> StepMergeE::process(TraverserContext& ctx, Traverser t) const {
    return single_output(process_unit(ctx, std::move(t)), "merge_e");
}

TResult<std::vector<Traverser>> StepMergeE::process_unit(TraverserContext& ctx, std::optional<Traverser> given) const {
    if (auto e = plan_check()) return std::unexpected(std::move(*e));
    // The maps are read against this copy or placeholder, while given stays untouched for building
    // the output.
    const std::optional<Traverser> input = merge_common::merge_input(ctx, given, start_);
    if (!input) return std::vector<Traverser>{};
    const Traverser& t = *input;
    auto map = mm::merge_map_for(merge_, ctx, t, MergeKind::Edge);
    if (!map) return std::unexpected(std::move(map.error()));

    // The OUT end is resolved and checked first, so its error wins when both ends fail.
    EndpointResolution out_end = resolve((*map)->out_v, Direction::OUT, ctx, t);
    if (auto* e = std::get_if<BoxedError>(&out_end.form)) return std::unexpected(std::move(*e));
    EndpointResolution in_end = resolve((*map)->in_v, Direction::IN, ctx, t);
    if (auto* e = std::get_if<BoxedError>(&in_end.form)) return std::unexpected(std::move(*e));

    const auto handle = [](const EndpointResolution& r) -> std::optional<graph::VertexHandle> {
        if (const auto* v = std::get_if<graph::VertexHandle>(&r.form)) return *v;
        return std::nullopt;
    };
    // handle() turns both UnknownId and NotSpecified into nullopt. Without this flag an id that
    // names no vertex would reach the search looking like an end the map never named, and could
    // match edges of other vertices.
    const bool unknown = std::holds_alternative<EndpointResolution::UnknownId>(out_end.form) ||
                         std::holds_alternative<EndpointResolution::UnknownId>(in_end.form);
    std::vector<graph::EdgeHandle> matches;
    if (!unknown) matches = mm::find_edges(StoreAccess(ctx).graph(), **map, handle(out_end), handle(in_end));

    if (!matches.empty()) return merge_common::matched(ctx, given, matches, on_match_, std::nullopt, "merge_e");

    auto combined = merge_common::completed(on_create_, ctx, t, MergeKind::Edge, **map);
    if (!combined) return std::unexpected(std::move(combined.error()));
    // This refers into combined or map, so both must stay alive until create_edge() returns.
    const mm::ParsedMap& creation = *combined ? **combined : **map;
    // An end that only the onCreate map names is resolved now.
    if (std::holds_alternative<EndpointResolution::NotSpecified>(out_end.form)) {
        // Just an unnamed end is reopened. If the merge map gave an OUT vertex A and onCreate
        // names B for IN, A is kept, B is resolved here and the edge runs from A to B. An
        // UnknownId stays as it is and fails in require().
        out_end = resolve(creation.out_v, Direction::OUT, ctx, t);
        if (auto* e = std::get_if<BoxedError>(&out_end.form)) return std::unexpected(std::move(*e));
    }
    if (std::holds_alternative<EndpointResolution::NotSpecified>(in_end.form)) {
        in_end = resolve(creation.in_v, Direction::IN, ctx, t);
        if (auto* e = std::get_if<BoxedError>(&in_end.form)) return std::unexpected(std::move(*e));
    }
    auto from = require(out_end, Direction::OUT);
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = require(in_end, Direction::IN);
    if (!to) return std::unexpected(std::move(to.error()));
    auto edge = mm::create_edge(ctx, creation, *from, *to);
    if (!edge) return std::unexpected(std::move(edge.error()));
    std::vector<Traverser> out;
    // given is passed, not t, so a start step without input hands over an empty optional and not
    // its placeholder.
    out.push_back(created(ctx, given, TraverserValue::edge(*edge)));
    return out;
}

}  // namespace marrowvine::traversal::step::mutation
