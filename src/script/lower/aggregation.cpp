#include "script/lower/aggregation.hpp"

#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/barrier_steps/step_tree.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/step/sideeffect_steps/step_group_side_effect.hpp"
#include "traversal/step/sideeffect_steps/step_side_effect.hpp"
#include "traversal/step/sideeffect_steps/step_subgraph.hpp"

namespace marrowvine::script::lower::aggregation {

namespace step = source::step;
using traversal::step_reduce::Reduction;

void fold(const RecordedStep&, AnonymousTraversal& level, bool) { append(level, traversal::step_fold::fold_step()); }

void fold_with(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const auto* p = s.as<step::FoldWith>();
    append(level, traversal::step_fold::fold_step(traversal::step_fold::FoldSeed{p->seed, p->operator_}));
}

void reduce(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using K = RecordedKind;
    Reduction r = Reduction::Sum;
    switch (s.kind()) {
        case K::Mean: r = Reduction::Mean; break;
        case K::Min: r = Reduction::Min; break;
        case K::Max: r = Reduction::Max; break;
        case K::Median: r = Reduction::Median; break;
        default: break;
    }
    append(level, traversal::step_reduce::reduce_step(r));
}

void reduce_scoped(const RecordedStep& s, AnonymousTraversal& level, bool) {
    using K = RecordedKind;
    value::Scope scope = value::Scope::global;
    Reduction r = Reduction::Sum;
    switch (s.kind()) {
        case K::SumScoped: scope = s.as<step::SumScoped>()->scope; break;
        case K::MinScoped: scope = s.as<step::MinScoped>()->scope, r = Reduction::Min; break;
        case K::MaxScoped: scope = s.as<step::MaxScoped>()->scope, r = Reduction::Max; break;
        case K::MeanScoped: scope = s.as<step::MeanScoped>()->scope, r = Reduction::Mean; break;
        default: break;
    }
    if (scope == value::Scope::local) {
        using traversal::map_steps::LocalReduction;
        LocalReduction local = LocalReduction::Sum;
        switch (r) {
            case Reduction::Min: local = LocalReduction::Min; break;
            case Reduction::Max: local = LocalReduction::Max; break;
            case Reduction::Mean: local = LocalReduction::Mean; break;
            default: break;
        }
        append(level, GraphStep::make<traversal::map_steps::StepReduceLocal>(
                          traversal::map_steps::local_reduction_name(local), local));
        return;
    }
    append(level, traversal::step_reduce::reduce_step(r));
}

void group(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, traversal::step_group::group_step(s.kind() == RecordedKind::GroupCount));
}

void group_side_effect(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const bool is_count = s.kind() == RecordedKind::GroupCountSideEffect;
    std::string key =
        is_count ? s.as<step::GroupCountSideEffect>()->key.str() : s.as<step::GroupSideEffect>()->key.str();
    append(level, traversal::step_group_side_effect::group_side_effect_step(std::move(key), is_count));
}

void tree(const RecordedStep& s, AnonymousTraversal& level, bool) {
    std::vector<std::string> keys;
    if (const auto& key = s.as<step::PathTree>()->key) keys.push_back(key->str());
    append(level, traversal::step_tree::tree_step(keys));
}

void aggregate(const RecordedStep& s, AnonymousTraversal& level, bool) {
    const bool is_store = s.kind() == RecordedKind::StoreSideEffect;
    std::string key = is_store ? s.as<step::StoreSideEffect>()->key.str() : s.as<step::Aggregate>()->key.str();
    append(level, traversal::step_aggregate::aggregate_step(std::move(key), is_store));
}

void subgraph(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, traversal::step_subgraph::subgraph_step(s.as<step::Subgraph>()->key.str()));
}

void side_effect(const RecordedStep& s, AnonymousTraversal& level, bool) {
    append(level, traversal::step_side_effect::side_effect_step(lower_child(s.as<step::SideEffect>()->branch)));
}

void fail(const RecordedStep& s, AnonymousTraversal& level, bool) {
    std::optional<std::string> message;
    if (const auto& m = s.as<step::Fail>()->message) message = m->str();
    append(level, traversal::step_side_effect::fail_step(std::move(message)));
}

}  // namespace marrowvine::script::lower::aggregation
