#include "traversal/physical/project_select.hpp"

#include <algorithm>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/support/by_eval.hpp"

namespace marrowvine::traversal::physical {
namespace {

const map_steps::StepProject* project_of(const GraphStep& step) {
    return step.is(StepKind::Map) ? dynamic_cast<const map_steps::StepProject*>(&step.map()) : nullptr;
}

const map_steps::StepSelect* select_of(const GraphStep& step) {
    return step.is(StepKind::Map) ? dynamic_cast<const map_steps::StepSelect*>(&step.map()) : nullptr;
}

// The place of the selected key among the project()'s keys; none where it is not there once.
std::optional<std::size_t> selected_place(const map_steps::StepProject& project, const map_steps::StepSelect& select) {
    const auto& keys = select.keys();
    if (!keys || keys->size() != 1) return std::nullopt;
    const auto& names = *project.record_keys();
    std::optional<std::size_t> place;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (std::count(names.begin(), names.end(), names[i]) != 1) return std::nullopt;
        if (names[i].view() == keys->front()) place = i;
    }
    return place;
}

}  // namespace

bool reads_element(const By& by) { return by.as<By::Property>() || by.as<By::Label>() || by.as<By::Id>(); }

bool project_select_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i >= path_plan.size()) return false;
    const auto* project = project_of(steps[i]);
    // A by() child that draws from the generator would draw again where the run declines.
    if (!project || steps[i].has_effects() || children_draw(steps[i])) return false;
    const std::size_t s = step_after(steps, i);
    if (s >= steps.size() || s >= path_plan.size()) return false;
    const auto* select = select_of(steps[s]);
    if (!select || (select->by_modulators() && !select->by_modulators()->empty())) return false;
    if (s + 1 < steps.size() && (steps[s + 1].is(StepKind::Modulator) || steps[s + 1].is(StepKind::Count))) {
        return false;
    }
    const auto place = selected_place(*project, *select);
    if (!place) return false;
    const auto& bys = project->bys();
    if (!bys.empty()) {
        const std::size_t n = bys.size();
        const std::size_t count = project->record_keys()->size();
        for (std::size_t k = 0; k < count; ++k) {
            if (k != *place && !reads_element(bys[k % n])) return false;
        }
    }
    return path_plan[i].is_none() && path_plan[s].is_none();
}

const By* selected_by(std::span<const GraphStep> steps, std::size_t i) {
    const auto& project = *project_of(steps[i]);
    const std::size_t place = *selected_place(project, *select_of(steps[step_after(steps, i)]));
    const auto& bys = project.bys();
    return bys.empty() ? nullptr : &bys[place % bys.size()];
}

bool run_project_select(TraverserContext& ctx, const executor::StepCall& call, std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::ProjectSelect)) return false;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return false;
    const GraphStep& step = call.step();
    const auto& project = *project_of(step);
    if (project.by_error()) return false;
    const auto& bys = project.bys();
    const By* by = selected_by(call.steps, call.list_index);
    // Only the other keys' by()s are left out: with none, nothing can differ.
    const bool skips = project.record_keys()->size() > 1 && !bys.empty();
    // The two steps' deadline samples, one per traverser each, as their plain run takes them.
    if (!executor::sample_many(ctx, batch.size())) return false;
    if (ctx.deadline && !ctx.deadline->check()) return false;
    if (!executor::sample_many(ctx, batch.size())) return false;
    const ColumnKeysScope columns(ctx, step);
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(step)) {
        ahead.emplace(ctx.graph, step, &ctx.paths, columns.covers(step) ? columns.keys() : nullptr);
    }
    // Made apart from the batch, which a decline leaves as it was.
    std::vector<TraverserValue> values;
    values.reserve(batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (ahead) ahead->at(batch, k);
        const Traverser& t = batch[k];
        if (skips) {
            const auto* v = t.value.as<value::tv::Vertex>();
            const auto* e = t.value.as<value::tv::Edge>();
            if (!(v ? store->is_live(v->handle) : e && store->is_live(e->handle))) return false;
        }
        if (!by) {
            values.push_back(t.value.clone());
            continue;
        }
        auto got = step::support::fetch_by(ctx, t, *by);
        // A failure is the plain run's to give; with no value the select() looks elsewhere.
        if (!got || !*got) return false;
        values.push_back(std::move(**got));
    }
    if (!executor::memory_check(ctx, batch.size())) return false;
    // The project() keeps no path: its upkeep drops the one it read.
    for (std::size_t k = 0; k < batch.size(); ++k) {
        batch[k].value = std::move(values[k]);
        if (call.upkeep) batch[k].path = PathRef::none();
    }
    return true;
}

}  // namespace marrowvine::traversal::physical
