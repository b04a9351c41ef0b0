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

TResult<Traverser> single_output(TResult<std::vector<Traverser>> out, std::string_view step) {
    if (!out) return std::unexpected(std::move(out.error()));
    if (out->size() != 1) throw InternalFault(fmt::format("{} asked for one traverser emitted another number", step));
    return std::move(out->front());
}

void StepMergeV::fmt(std::string& out) const {
    out += "merge_v(";
    merge_.fmt(out);
    out += ')';
    if (on_create_) mm::fmt_option(out, mm::Merge::onCreate, on_create_->arg, on_create_->cardinality);
    if (on_match_) mm::fmt_option(out, mm::Merge::onMatch, on_match_->arg, on_match_->cardinality);
    out += " [lookup: ";
    out += merge_.map() ? mm::lookup_text(merge_.map()->lookup(MergeKind::Vertex)) : std::string_view("dynamic");
    out += ']';
}

std::vector<AnonymousTraversal*> StepMergeV::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out;
    if (auto* t = merge_.traversal_mut()) out.push_back(t);
    if (on_create_) {
        if (auto* t = on_create_->arg.traversal_mut()) out.push_back(t);
    }
    if (on_match_) {
        if (auto* t = on_match_->arg.traversal_mut()) out.push_back(t);
    }
    return out;
}

void StepMergeV::set_option(mm::Merge token, mm::MergeInput input, std::optional<mm::Cardinality> cardinality) {
    if (token == mm::Merge::outV || token == mm::Merge::inV) {
        const std::string_view name = value::merge::display(token);
        problems_[3] = mm::MergeProblem{mm::MergeProblem::Invalid{
            fmt::format("merge_v() takes only option(Merge.onCreate, ..) and option(Merge.onMatch, ..); "
                        "option(Merge.{}, ..) resolves an edge vertex of merge_e()",
                        name),
            fmt::format("option({})", name), MergeKind::Vertex}};
        return;
    }
    const bool create = token == mm::Merge::onCreate;
    auto [arg, problem] =
        std::move(input).into_arg(MergeKind::Vertex, create ? MapRole::OnCreate : MapRole::OnMatch, cardinality);
    (create ? on_create_ : on_match_) = mm::MergeOption{std::move(arg), cardinality};
    problems_[create ? 1 : 2] = std::move(problem);
}

std::optional<BoxedError> StepMergeV::plan_check() const {
    for (const auto& p : problems_) {
        if (p) return p->into_error();
    }
    if (merge_.map() && on_create_ && on_create_->arg.map()) {
        if (auto p = mm::check_override(MergeKind::Vertex, *merge_.map(), *on_create_->arg.map())) {
            return p->into_error();
        }
    }
    return std::nullopt;
}

TResult<Traverser> StepMergeV::process(TraverserContext& ctx, Traverser t) const {
    return single_output(process_unit(ctx, std::move(t)), "merge_v");
}

TResult<std::vector<Traverser>> StepMergeV::process_unit(TraverserContext& ctx, std::optional<Traverser> given) const {
    if (auto e = plan_check()) return std::unexpected(std::move(*e));
    if (!given && !start_) return std::vector<Traverser>{};
    const Traverser t = given ? Traverser(given->value.clone(), given->path, given->bulk, given->sack)
                              : start_placeholder(ctx);
    auto map = mm::merge_map_for(merge_, ctx, t, MergeKind::Vertex);
    if (!map) return std::unexpected(std::move(map.error()));

    const StoreAccess store(ctx);
    const auto matches = mm::find_vertices(store.graph(), **map);
    std::vector<Traverser> out;
    if (!matches.empty()) {
        out.reserve(matches.size());
        for (const auto v : matches) {
            Traverser found = created(ctx, given, TraverserValue::vertex(v));
            if (on_match_) {
                std::optional<mm::MapRef> on_match;
                if (const auto* m = on_match_->arg.map()) {
                    on_match.emplace(mm::MapRef::lend(*m));
                } else {
                    auto evaluated = mm::evaluate_map(*on_match_->arg.traversal(), ctx, found, MergeKind::Vertex,
                                                      MapRole::OnMatch);
                    if (!evaluated) return std::unexpected(std::move(evaluated.error()));
                    if (*evaluated) on_match.emplace(mm::MapRef::own(std::move(**evaluated)));
                }
                if (on_match) {
                    auto s = step_property_map::write_entries(ctx, v, (*on_match)->properties,
                                                              on_match_->cardinality, "merge_v");
                    if (!s) return std::unexpected(std::move(s.error()));
                }
            }
            out.push_back(std::move(found));
        }
        return out;
    }

    auto on_create = mm::option_map(on_create_, ctx, t, MergeKind::Vertex, MapRole::OnCreate);
    if (!on_create) return std::unexpected(std::move(on_create.error()));
    std::optional<mm::ParsedMap> combined;
    if (*on_create) {
        if (auto p = mm::check_override(MergeKind::Vertex, **map, ***on_create)) return std::unexpected(p->into_error());
        combined = (*map)->inherit(***on_create);
    }
    auto v = mm::create_vertex(ctx, combined ? *combined : **map);
    if (!v) return std::unexpected(std::move(v.error()));
    out.push_back(created(ctx, given, TraverserValue::vertex(*v)));
    return out;
}

}  // namespace marrowvine::traversal::step::mutation
