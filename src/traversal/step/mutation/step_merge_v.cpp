/*
 * Finds or creates vertices for each traverser, and holds the helpers in merge_common that the
 * edge merge uses too. process_unit() checks for recorded problems, picks the input traverser,
 * evaluates the merge map and searches the graph. Matches are passed on by matched(), which writes
 * the onMatch map to each; otherwise completed() works in the onCreate map and one vertex is
 * created. The onCreate map plays no part in the search.
 */
#include "traversal/step/mutation/step_merge_v.hpp"

#include <fmt/format.h>

#include "base/internal_fault.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/mutation/step_property_map.hpp"
#include "traversal/step/mutation/store_access.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal {

AnonymousTraversal AnonymousTraversal::merge_v_lowered(merge_map::MergeInput input, bool start) && {
    auto [arg, problem] = std::move(input).into_arg(merge_map::MergeKind::Vertex, merge_map::MapRole::Merge,
                                                    std::nullopt);
    push_step(GraphStep::make<step::mutation::StepMergeV>("merge_v", std::move(arg), std::move(problem), start));
    return std::move(*this);
}

}  // namespace marrowvine::traversal

namespace marrowvine::traversal::step::mutation {

namespace mm = merge_map;
using mm::MergeKind;
using mm::MapRole;

// Unwraps a list that must hold exactly one traverser. An ordinary error is returned, but an empty
// list or, say, two matches throws InternalFault, because the caller has no place for another
// number.
TResult<Traverser> single_output(TResult<std::vector<Traverser>> out, std::string_view step) {
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->size() != 1) throw InternalFault(fmt::format("{} asked for one traverser emitted another number", step));
    return std::move(out->front());
}

namespace merge_common {

void fmt_head(std::string& out, std::string_view step, const mm::MergeArg& merge,
              const std::optional<mm::MergeOption>& on_create, const std::optional<mm::MergeOption>& on_match) {
    out += step;
    out += '(';
    merge.fmt(out);
    out += ')';
    if (on_create) mm::fmt_option(out, mm::Merge::onCreate, on_create->arg, on_create->cardinality);
    if (on_match) mm::fmt_option(out, mm::Merge::onMatch, on_match->arg, on_match->cardinality);
}

// The lookup can be named ahead of running just for a literal map. A merge argument made by a
// traversal prints " [lookup: dynamic]".
void fmt_lookup(std::string& out, const mm::MergeArg& merge, MergeKind kind) {
    out += " [lookup: ";
    out += merge.map() ? mm::lookup_text(merge.map()->lookup(kind)) : std::string_view("dynamic");
    out += ']';
}

std::vector<AnonymousTraversal*> children(mm::MergeArg& merge, std::optional<mm::MergeOption>& on_create,
                                          std::optional<mm::MergeOption>& on_match) {
    std::vector<AnonymousTraversal*> out;
    if (auto* t = merge.traversal_mut()) out.push_back(t);
    for (auto* o : {&on_create, &on_match}) {
        if (*o) {
            if (auto* t = (*o)->arg.traversal_mut()) out.push_back(t);
        }
    }
    return out;
}

// Needs no traverser or graph, so it can run before any data is read. The span lets both merge
// steps pass arrays of different length, four slots for vertices and five for edges.
std::optional<BoxedError> plan_check(std::span<const std::optional<mm::MergeProblem>> problems, MergeKind kind,
                                     const mm::MergeArg& merge, const std::optional<mm::MergeOption>& on_create) {
    for (const auto& p : problems) {
        if (p) return p->into_error();
    }
    // The two maps can be compared here if both are literal. When a traversal makes either one,
    // completed() does the same check once the maps exist.
    if (merge.map() && on_create && on_create->arg.map()) {
        if (auto p = mm::check_override(kind, *merge.map(), *on_create->arg.map())) return p->into_error();
    }
    return std::nullopt;
}

// A given traverser takes precedence over the start flag. Its value is cloned and its path, bulk
// and sack are carried over, leaving the original for created().
std::optional<Traverser> merge_input(const TraverserContext& ctx, const std::optional<Traverser>& given, bool start) {
    if (given) return Traverser(given->value.clone(), given->path, given->bulk, given->sack);
    if (start) return start_placeholder(ctx);
    return std::nullopt;
}

namespace {

// These overloads let one template serve both handle types: the argument's type selects the
// element value and the merge kind.
TraverserValue element_value(graph::VertexHandle v) { return TraverserValue::vertex(v); }
TraverserValue element_value(graph::EdgeHandle e) { return TraverserValue::edge(e); }
constexpr MergeKind kind_of(graph::VertexHandle) { return MergeKind::Vertex; }
constexpr MergeKind kind_of(graph::EdgeHandle) { return MergeKind::Edge; }

// Works through the matches in order and returns one traverser for each. The first failure ends
// the loop, and the traversers gathered so far are dropped.
template <class Handle>
TResult<std::vector<Traverser>> each_matched(TraverserContext& ctx, const std::optional<Traverser>& given,
                                             const std::vector<Handle>& matches,
                                             const std::optional<mm::MergeOption>& on_match,
                                             std::optional<mm::Cardinality> cardinality, std::string_view step) {
    std::vector<Traverser> out;
    out.reserve(matches.size());
    for (const Handle h : matches) {
        // Built before the onMatch map is evaluated, because an onMatch traversal runs against
        // this matched element and not against the incoming traverser.
        Traverser found = created(ctx, given, element_value(h));
        if (on_match) {
            // Lets one variable hold either a literal map, lent from the option so it is not
            // copied for each match, or a map evaluated for this match, which it owns. The lent
            // map must outlive the reference, and on_match does.
            std::optional<mm::MapRef> map;
            if (const auto* m = on_match->arg.map()) {
                map.emplace(mm::MapRef::lend(*m));
            } else {
                auto evaluated = mm::evaluate_map(*on_match->arg.traversal(), ctx, found, kind_of(h), MapRole::OnMatch);
                if (!evaluated) return std::unexpected(std::move(evaluated.error()));
                // An evaluation may succeed without a map. The match is then passed on with
                // nothing written.
                if (*evaluated) map.emplace(mm::MapRef::own(std::move(**evaluated)));
            }
            if (map) {
                auto s = step_property_map::write_entries(ctx, h, (*map)->properties, cardinality, step);
                if (!s) return std::unexpected(std::move(s.error()));
            }
        }
        out.push_back(std::move(found));
    }
    return out;
}

}  // namespace

// The template stays private to this file; this overload and the next expose it for the two handle
// types.
TResult<std::vector<Traverser>> matched(TraverserContext& ctx, const std::optional<Traverser>& given,
                                        const std::vector<graph::VertexHandle>& matches,
                                        const std::optional<mm::MergeOption>& on_match,
                                        std::optional<mm::Cardinality> cardinality, std::string_view step) {
    return each_matched(ctx, given, matches, on_match, cardinality, step);
}

TResult<std::vector<Traverser>> matched(TraverserContext& ctx, const std::optional<Traverser>& given,
                                        const std::vector<graph::EdgeHandle>& matches,
                                        const std::optional<mm::MergeOption>& on_match,
                                        std::optional<mm::Cardinality> cardinality, std::string_view step) {
    return each_matched(ctx, given, matches, on_match, cardinality, step);
}

// Has three outcomes: an error, an empty optional when there is no onCreate map, or a new combined
// map. The merge map itself is not changed, so callers fall back to it when the optional is empty.
TResult<std::optional<mm::ParsedMap>> completed(const std::optional<mm::MergeOption>& on_create, TraverserContext& ctx,
                                                const Traverser& t, MergeKind kind, const mm::ParsedMap& map) {
    auto on_create_map = mm::option_map(on_create, ctx, t, kind, MapRole::OnCreate);
    if (!on_create_map) return std::unexpected(std::move(on_create_map.error()));
    if (!*on_create_map) return std::optional<mm::ParsedMap>();
    // Must come before inherit(): an onCreate map that overrides the merge map is refused, not
    // merged. This also covers maps made by traversals, which plan_check() cannot compare.
    if (auto p = mm::check_override(kind, map, ***on_create_map)) return std::unexpected(p->into_error());
    return std::optional<mm::ParsedMap>(map.inherit(***on_create_map));
}

}  // namespace merge_common

void StepMergeV::fmt(std::string& out) const {
    merge_common::fmt_head(out, "merge_v", merge_, on_create_, on_match_);
    merge_common::fmt_lookup(out, merge_, MergeKind::Vertex);
}

std::vector<AnonymousTraversal*> StepMergeV::child_traversals_mut() {
    return merge_common::children(merge_, on_create_, on_match_);
}

void StepMergeV::set_option(mm::Merge token, mm::MergeInput input, std::optional<mm::Cardinality> cardinality) {
    if (token == mm::Merge::outV || token == mm::Merge::inV) {
        const std::string_view name = value::merge::display(token);
        // The misplaced option is not stored, just its problem, in the last slot. Later onCreate
        // or onMatch calls write slots 1 and 2, so they do not clear it and plan_check() still
        // reports it.
        problems_[3] = mm::MergeProblem{mm::MergeProblem::Invalid{
            fmt::format("merge_v() takes only option(Merge.onCreate, ..) and option(Merge.onMatch, ..); "
                        "option(Merge.{}, ..) resolves an edge vertex of merge_e()",
                        name),
            fmt::format("option({})", name), MergeKind::Vertex}};
        return;
    }
    // outV and inV have returned above, so a token other than onCreate is onMatch here.
    const bool create = token == mm::Merge::onCreate;
    auto [arg, problem] =
        std::move(input).into_arg(MergeKind::Vertex, create ? MapRole::OnCreate : MapRole::OnMatch, cardinality);
    (create ? on_create_ : on_match_) = mm::MergeOption{std::move(arg), cardinality};
    // Assigned even when empty, so a valid option replaces the problem of an earlier one in the
    // same slot.
    problems_[create ? 1 : 2] = std::move(problem);
}

std::optional<BoxedError> StepMergeV::plan_check() const {
    return merge_common::plan_check(problems_, MergeKind::Vertex, merge_, on_create_);
}

TResult<Traverser> StepMergeV::process(TraverserContext& ctx, Traverser t) const {
    return single_output(process_unit(ctx, std::move(t)), "merge_v");
}

TResult<std::vector<Traverser>> StepMergeV::process_unit(TraverserContext& ctx, std::optional<Traverser> given) const {
    // Has to come first: arguments with a problem are kept in the step, and this return prevents
    // their use.
    if (auto e = plan_check()) return std::unexpected(std::move(*e));
    const std::optional<Traverser> t = merge_common::merge_input(ctx, given, start_);
    // With no traverser given and no start flag there is nothing to merge, so the result is an
    // empty list and not an error.
    if (!t) return std::vector<Traverser>{};
    auto map = mm::merge_map_for(merge_, ctx, *t, MergeKind::Vertex);
    if (!map) return std::unexpected(std::move(map.error()));

    const StoreAccess store(ctx);
    // The search uses the merge map alone. One traverser may match several vertices, and all of
    // them are emitted.
    const auto matches = mm::find_vertices(store.graph(), **map);
    if (!matches.empty())
        return merge_common::matched(ctx, given, matches, on_match_, on_match_ ? on_match_->cardinality : std::nullopt,
                                     "merge_v");

    // Evaluated after the search came back empty, so an onCreate traversal does not run when a
    // vertex matched.
    auto combined = merge_common::completed(on_create_, ctx, *t, MergeKind::Vertex, **map);
    if (!combined) return std::unexpected(std::move(combined.error()));
    // The combined map is used if there is one, else the merge map as it stands.
    auto v = mm::create_vertex(ctx, *combined ? **combined : **map);
    if (!v) return std::unexpected(std::move(v.error()));
    std::vector<Traverser> out;
    // given is passed on, not t, which for a start step may be a mere placeholder.
    out.push_back(created(ctx, given, TraverserValue::vertex(*v)));
    return out;
}

}  // namespace marrowvine::traversal::step::mutation
