#include "traversal/physical/projected_rows.hpp"

#include <algorithm>
#include <atomic>
#include <optional>

#include <absl/container/inlined_vector.h>

#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/support/path_window.hpp"

namespace marrowvine::traversal::physical {
namespace {

std::atomic<std::uint64_t> g_rows_made{0};

const map_steps::StepPath* row_path(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* path = dynamic_cast<const map_steps::StepPath*>(&step.map());
    if (!path || !path->projects_positions() || path->by_needs_path()) return nullptr;
    const auto& bys = path->bys();
    return std::all_of(bys.begin(), bys.end(), reads_element) ? path : nullptr;
}

// The projections of the positions of one traverser's path after another's, root first: a
// position whose node the traverser before held at that place keeps the projection made then.
class PositionMemo {
 public:
    // The projections of `path`'s positions into `row`; false where one yields nothing (the
    // step drops the traverser), an error where one fails.
    TResult<bool> project(TraverserContext& ctx, const std::vector<By>& bys, PathRef path,
                          absl::InlinedVector<const TraverserValue*, 8>& row) {
        refs_.clear();
        for (PathRef ref = path; const value::PathNode* node = ctx.paths.node_if(ref); ref = node->parent) {
            refs_.push_back(ref);
        }
        std::reverse(refs_.begin(), refs_.end());
        std::size_t same = 0;
        while (same < refs_.size() && same < kept_.size() && refs_[same].index == kept_[same].index) ++same;
        kept_.resize(same);
        values_.resize(same);
        row.clear();
        const std::size_t n = bys.size();
        for (std::size_t i = 0; i < refs_.size(); ++i) {
            if (i >= same) {
                auto v = step::support::project_object(bys[i % n], false, ctx, ctx.paths.node(refs_[i]).value);
                if (!v) return std::unexpected(std::move(v.error()));
                kept_.push_back(refs_[i]);
                values_.push_back(std::move(*v));
            }
            if (!values_[i]) return false;
            row.push_back(&*values_[i]);
        }
        return true;
    }

 private:
    absl::InlinedVector<PathRef, 8> refs_;
    absl::InlinedVector<PathRef, 8> kept_;  // the positions of the last path projected
    absl::InlinedVector<std::optional<TraverserValue>, 8> values_;  // and their projections
};

}  // namespace

bool projected_rows_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i >= path_plan.size() || step_after(steps, i) < steps.size()) return false;
    return row_path(steps[i]) && !steps[i].has_effects() && path_plan[i].is_none();
}

bool run_projected_rows(TraverserContext& ctx, const executor::StepCall& call, const std::vector<Traverser>& batch) {
    if (!ctx.value_offer || !allowed(ctx, Operator::ProjectedRows)) return false;
    const GraphStep& step = call.step();
    const map_steps::StepPath& path = *row_path(step);
    if (path.plan_check()) return false;
    // Each result is one row: a bulk would make it several, which the plain run's expansion counts.
    if (std::any_of(batch.begin(), batch.end(), [](const Traverser& t) { return t.bulk != 1; })) return false;
    direct_run::ValueReceiver* out = ctx.value_offer->claim(call.steps);
    if (!out) return false;
    // The step's deadline samples, one per traverser, as its plain run takes them.
    if (!executor::sample_many(ctx, batch.size())) return false;
    const ColumnKeysScope columns(ctx, step);
    std::optional<property_prefetch::Ahead> ahead;
    if (property_prefetch::fetches_ahead(step)) {
        ahead.emplace(ctx.graph, step, &ctx.paths, columns.covers(step) ? columns.keys() : nullptr);
        ahead->last_objects_only();
    }
    const value::GraphReader& reader = ctx.reader();
    const value::SharedLabels list_row;  // a path is a list
    PositionMemo memo;
    absl::InlinedVector<const TraverserValue*, 8> row;
    out->reserve(batch.size());
    const auto decline = [&] {
        out->clear();
        return false;
    };
    for (std::size_t k = 0; k < batch.size(); ++k) {
        if (ahead) ahead->at(batch, k);
        auto all = memo.project(ctx, path.bys(), batch[k].path, row);
        // A by() that fails is the plain run's error to give, at its place.
        if (!all) return decline();
        if (!*all) continue;
        if (!out->take_row(reader, list_row, row)) return decline();
    }
    if (ctx.deadline && !ctx.deadline->check()) return decline();
    ctx.value_offer->take();
    g_rows_made.fetch_add(1, std::memory_order_relaxed);
    return true;
}

std::uint64_t projected_rows_made() { return g_rows_made.load(std::memory_order_relaxed); }

}  // namespace marrowvine::traversal::physical
