#include "traversal/physical/plan.hpp"

#include <algorithm>

#include "traversal/executor_support.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/reduced_test.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/deduped_values.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/edge_end_filter.hpp"
#include "traversal/physical/end_keys.hpp"
#include "traversal/physical/first_item.hpp"
#include "traversal/physical/folded_count.hpp"
#include "traversal/physical/local_tail.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/physical/projected_rows.hpp"
#include "traversal/physical/property_drop.hpp"
#include "traversal/physical/sack_fold.hpp"
#include "traversal/physical/scan_tail.hpp"
#include "traversal/physical/stored_count.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/physical/text_chain.hpp"
#include "traversal/physical/tree_roots.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/physical/walk_write.hpp"
#include "traversal/physical/walked_path_fold.hpp"
#include "traversal/physical/walked_select_fold.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_cap.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_order_local.hpp"
#include "traversal/step/sideeffect_steps/step_aggregate.hpp"
#include "traversal/step/start_steps.hpp"

namespace marrowvine::traversal::physical {

namespace {

// A start scan that a limit() after it, or the caller reading the level's
// first results, reads only the leading results of, and whose whole length the
// graph's counts tell without scanning: every element of its side, or the
// members of one label; or a scan of ids, which counts the rest of those it
// finds. It stops only where it starts a run (of the level, or of the level's
// tail from it): a scan seeded by incoming traversers runs whole.
bool scan_stops(std::span<const GraphStep> steps, std::size_t i) {
    if (!steps[i].is(StepKind::Init)) return false;
    const GraphStepInit& init = steps[i].init();
    if (init.is_count_only() || init.is_group_count_by_label()) return false;
    if (!init.property_filters().empty()) return false;
    if (!init.ids() && init.labels() && !source::single_label(*init.labels())) return false;
    if (i + 1 == steps.size()) return true;
    if (step_after(steps, i) < steps.size() && steps[step_after(steps, i)].is(StepKind::Count)) return false;
    return leading_slice_at(steps, i + 1, true).has_value();
}

// A start scan of every vertex: no ids, labels or property filters narrow it.
bool every_vertex(const GraphStep& step) {
    if (!step.is(StepKind::Init)) return false;
    const GraphStepInit& init = step.init();
    return init.scan_kind() == ElementKind::Vertex && !init.ids() && !init.labels() &&
           init.property_filters().empty();
}

// A barrier whose leading outputs alone a limit() after it reads.
bool sorts_leading(std::span<const GraphStep> steps, std::size_t i) {
    if (!steps[i].is(StepKind::FlatBarrier)) return false;
    const std::size_t next = step_after(steps, i);
    return next < steps.size() && steps[next].is(StepKind::FlatBarrier) &&
           steps[next].flat_barrier().reads_leading();
}
}  // namespace

std::optional<std::uint64_t> leading_slice_at(std::span<const GraphStep> steps, std::size_t at, bool kept) {
    const auto leading = [&](std::size_t i) -> std::optional<std::uint64_t> {
        if (i >= steps.size() || !steps[i].is(StepKind::FlatBarrier)) return std::nullopt;
        const GraphStepFlatBarrier& slice = steps[i].flat_barrier();
        return kept ? slice.keeps_leading() : slice.reads_leading();
    };
    if (auto k = leading(at)) return k;
    if (at >= steps.size() || !steps[at].is(StepKind::FlatBarrier)) return std::nullopt;
    const auto* skip = dynamic_cast<const step_slicing::StepSkip*>(&steps[at].flat_barrier());
    const auto k = skip ? leading(at + 1) : std::nullopt;
    std::uint64_t total;
    if (!k || __builtin_add_overflow(*k, skip->count(), &total)) return std::nullopt;
    return total;
}

std::optional<std::uint64_t> leading_items_read(std::span<const GraphStep> steps, std::size_t i) {
    const std::size_t next = step_after(steps, i);
    if (next >= steps.size() || !steps[next].is(StepKind::Map)) return std::nullopt;
    const auto* range = dynamic_cast<const map_steps::StepRangeLocal*>(&steps[next].map());
    if (!range || range->mode().validate()) return std::nullopt;
    const map_steps::RangeMode& mode = range->mode();
    if (mode.kind == map_steps::RangeMode::Kind::Limit) return std::uint64_t(mode.count);
    if (mode.kind == map_steps::RangeMode::Kind::Range && mode.high >= 0) return std::uint64_t(mode.high);
    return std::nullopt;
}

std::size_t step_after(std::span<const GraphStep> steps, std::size_t i) {
    std::size_t next = i + 1;
    while (next < steps.size() && steps[next].is(StepKind::Modulator)) ++next;
    return next;
}

bool passes_on(const GraphStep& step) {
    return step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier();
}

const step::navigation::VertexWalkStep* walk_to_vertices(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const GraphStepFlatMap& f = step.flat_map();
    const step::navigation::VertexWalkStep* w = f.is_batch() ? nullptr : f.as_vertex_walk();
    return w && w->yields_vertices() ? w : nullptr;
}

std::string_view single_label(const GraphStep& step) {
    if (!step.is(StepKind::As)) return {};
    const SharedLabels* labels = step.as().step_labels();
    if (!labels || !*labels || (*labels)->size() != 1) return {};
    return (*labels)->front().view();
}

bool children_draw(const GraphStep& step) {
    for (const AnonymousTraversal* child : const_cast<GraphStep&>(step).child_traversals_mut()) {
        for (const GraphStep& s : child->steps) {
            if (s.object().draws_from_generator() || children_draw(s)) return true;
            // An order(Scope.local) may shuffle too; its clauses are its own to read.
            if (s.is(StepKind::Map) && dynamic_cast<const map_steps::StepOrderLocal*>(&s.map())) return true;
            const auto* order = s.is(StepKind::FlatBarrier) ? s.flat_barrier().as_order() : nullptr;
            if (!order) continue;
            for (const auto& clause : order->clauses().clauses) {
                if (clause.sort_order == Order::Shuffle) return true;
            }
        }
    }
    return false;
}

void plan_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, bool top_level) {
    auto walk_folds = step::navigation::plan_walk_folds(steps, path_plan, top_level);
    // A stream before a fold of the sacks it would be handed stops at the fold's walk.
    std::vector<std::uint8_t> stream_ends;
    for (std::size_t i = 0; i < walk_folds.size(); ++i) {
        if (!walk_folds[i] || !step::navigation::folds_handed_sacks(*walk_folds[i])) continue;
        stream_ends.resize(walk_folds.size());
        stream_ends[i] = 1;
    }
    const std::vector<executor::StreamRun> streams = executor::plan_streams(steps, path_plan, top_level, stream_ends);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        LoopMark mark;
        if (!steps[i].is(StepKind::Modulator)) {
            // A sink takes a level (or a level's tail run from this step) from its start scan.
            if (steps[i].is(StepKind::Init) && i < path_plan.size()) {
                mark.sink_at = executor::scan_sink_at(steps.subspan(i), path_plan.subspan(i));
                if (mark.sink_at != 0) mark.starts |= kScanSinkAt;
                if (mark.sink_at == 2 && executor::counted_hop(steps[i + 1])) mark.starts |= kCountedHopSinkAt;
                if (mark.sink_at == 1 && executor::counted_hop_key(steps[i + 1])) mark.starts |= kCountedHopSinkAt;
            }
            if (!walk_folds.empty() && walk_folds[i]) mark.starts |= kWalkFoldAt;
            if (streams[i].may_start) {
                mark.starts |= kStreamAt;
                mark.stream_length = streams[i].length;
                mark.merged_stream_length = streams[i].merged_length;
                mark.stream_ops = streams[i].ops;
                mark.merged_stream_ops = streams[i].merged_ops;
            }
            // A level read whole from its start is not read again from its last walk.
            if (i == 0 ? direct_run::ValueRead::shape(steps, path_plan)
                       : !(steps[0].loop_starts() & kValueReadAt) &&
                             direct_run::ValueRead::tail_shape(steps, path_plan, i)) {
                mark.starts |= kValueReadAt;
            }
            if (scan_stops(steps, i)) mark.starts |= kScanStopAt;
            if (sorts_leading(steps, i)) mark.starts |= kLeadingSortAt;
            if (steps[i].is(StepKind::Map) && dynamic_cast<const map_steps::StepOrderLocal*>(&steps[i].map()) &&
                leading_items_read(steps, i)) {
                mark.starts |= kLeadingItemsAt;
            }
            if ((mark.starts & (kScanSinkAt | kValueReadAt)) && every_vertex(steps[i])) mark.starts |= kSlotScanAt;
            if (path_length_at(steps, path_plan, i)) {
                mark.starts |= kPathLengthAt;
                if (reduced_length_at(steps, i)) mark.starts |= kReducedLengthAt;
            }
            if (counted_ends_at(steps, path_plan, i)) mark.starts |= kCountedEndsAt;
            if (path_unfold_at(steps, path_plan, i)) {
                mark.starts |= kPathUnfoldAt;
                if (reduced_unfold_at(steps, i)) mark.starts |= kReducedUnfoldAt;
            }
            if (column_keys_at(steps[i]) || held_keys_at(steps, i)) mark.starts |= kColumnKeysAt;
            if (project_select_at(steps, path_plan, i)) mark.starts |= kProjectSelectAt;
            if (sack_fold_at(steps, path_plan, i)) mark.starts |= kSackFoldAt;
            if (scan_tail_at(steps, path_plan, i)) mark.starts |= kScanTailAt;
            if (folded_count_at(steps, path_plan, i)) {
                mark.starts |= kFoldedCountAt;
            } else if (local_tail_at(steps, path_plan, i) != 0) {
                mark.starts |= kLocalTailAt;
            }
            if (property_drop_at(steps, path_plan, i)) mark.starts |= kPropertyDropAt;
            if (walk_write_at(steps, path_plan, i)) mark.starts |= kWalkWriteAt;
            if (edge_end_filter_at(steps[i])) mark.starts |= kEdgeEndFilterAt;
            if (const auto chain = text_chain_at(steps, path_plan, i)) {
                mark.text_steps = chain->texts;
                mark.text_distinct = chain->distinct;
            }
            if (walked_path_fold_at(steps, path_plan, i) != 0 || walked_select_fold_at(steps, path_plan, i) != 0 ||
                walked_tree_at(steps, path_plan, i) != 0 ||
                tree_roots_at(steps, path_plan, i)) {
                mark.starts |= kPathsReadAt;
            }
        }
        steps[i].set_loop_mark(mark);
        steps[i].set_walk_fold_plan((mark.starts & kWalkFoldAt) ? std::move(walk_folds[i]) : nullptr);
    }
}

void plan_top_level(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan) {
    plan_level(steps, path_plan, true);
    if (steps.empty()) return;
    // Only a top level's steps are all of the run that could read a stored list, and only its
    // results reach the caller.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const bool counted = stored_count_at(steps, path_plan, i);
        const bool rows = projected_rows_at(steps, path_plan, i);
        const bool walked = walked_rows_at(steps, path_plan, i) != 0;
        if (!counted && !rows && !walked) continue;
        LoopMark mark = steps[i].loop_mark();
        if (counted) mark.starts |= kStoredCountAt;
        if (rows) mark.starts |= kProjectedRowsAt;
        if (walked) mark.starts |= kWalkedRowsAt;
        steps[i].set_loop_mark(mark);
    }
    auto fixed = plan_fixed_length(steps, path_plan);
    if (!fixed) return;
    LoopMark mark = steps[0].loop_mark();
    mark.starts |= kFixedLengthAt;
    steps[0].set_loop_mark(mark);
    steps[0].set_fixed_length_plan(std::move(fixed));
}

std::size_t counted_prefix_end(std::span<const GraphStep> steps) {
    const auto count = std::find_if(steps.begin(), steps.end(), [](const GraphStep& s) { return s.is(StepKind::Count); });
    return std::size_t(count - steps.begin());
}

namespace {

// The test plan_child marks kCountedPrefixRun by (plan.hpp).
bool counted_prefix(const AnonymousTraversal& level) {
    const std::span<const GraphStep> steps = level.steps;
    const std::size_t end = counted_prefix_end(steps);
    const auto& reqs = level.path_requirements;
    if (end >= steps.size() || reqs.size() < steps.size()) return false;
    // A draw the count made before it declined would be made again by the plain run; the steps
    // after the count run from it, past the level's start where modulators are checked.
    for (const GraphStep& s : steps) {
        if (s.is(StepKind::Modulator) || s.object().draws_from_generator() || children_draw(s)) return false;
    }
    // The count's output starts no path the steps after it could read; they are maps and filters.
    for (std::size_t i = end; i < steps.size(); ++i) {
        if (!reqs[i].is_none()) return false;
        if (i > end && !(steps[i].is(StepKind::Map) || steps[i].is(StepKind::Filter))) return false;
    }
    return direct_run::shape_of(steps.first(end + 1), std::span(reqs).first(end + 1), level.entry_requirement, false,
                                false)
        .has_value();
}

// The test plan_child marks kEffectBatchRun by (plan.hpp). The list steps add each unit's value
// and pass it on, so a run over many units adds them in the order the units' own runs would;
// nothing in the level reads a list before the cap(), which answers once whatever reaches it.
bool effect_batch_level(AnonymousTraversal& level) {
    if (level.mutates) return false;
    std::size_t i = 0;
    for (; i < level.steps.size(); ++i) {
        GraphStep& s = level.steps[i];
        // A by() is handed to the step before it, which leaves the modulator with nothing to do.
        if (s.is(StepKind::As) || s.is(StepKind::Modulator)) continue;
        if (!s.is(StepKind::SideEffect)) break;
        if (!dynamic_cast<const step_aggregate::StepAggregate*>(&s.side_effect()) ||
            s.side_effect().runs_on_empty_batch() || !s.child_traversals_mut().empty()) {
            return false;
        }
    }
    if (i >= level.steps.size() || !level.steps[i].is(StepKind::Barrier) ||
        !dynamic_cast<const step_cap::StepCap*>(&level.steps[i].barrier())) {
        return false;
    }
    while (++i < level.steps.size()) {
        if (!level.steps[i].is(StepKind::As)) return false;
    }
    return true;
}

// The test plan_child marks kEffectWriteRun by (plan.hpp): the step's own batch writer takes
// every unit the level's runs one unit at a time would write, in their order.
bool effect_write_level(const AnonymousTraversal& level) {
    return level.steps.size() == 1 && level.steps.front().is(StepKind::SideEffectMut) &&
           level.steps.front().side_effect_mut().constant_property().has_value();
}

// The test plan_child marks kKeyValueRun by (plan.hpp), for a level the direct list run takes.
bool key_value_level(const AnonymousTraversal& level) {
    if (level.steps.size() != 1 || !level.steps.front().is(StepKind::FlatMap)) return false;
    const auto* values = level.steps.front().flat_map().as_values();
    return values && values->single_key().has_value();
}

}  // namespace

void plan_child(AnonymousTraversal& level) {
    plan_level(level.steps, level.path_requirements);
    std::uint32_t runs = 0;
    level.existence_fold = nullptr;
    if (!level.mutates && !level.has_side_effects && !level.steps.empty()) {
        const auto& reqs = level.path_requirements;
        if (level.steps.back().is(StepKind::Count) &&
            direct_run::shape_of(level.steps, reqs, level.entry_requirement, false, false)) {
            runs |= kDirectCountRun;
        }
        level.existence_fold = step::navigation::plan_walk_exists(level);
        if (level.existence_fold) runs |= kExistenceFoldRun;
        if (counted_prefix(level)) runs |= kCountedPrefixRun;
        if (direct_run::shape_of(level.steps, reqs, level.entry_requirement, true, true)) runs |= kGroupFoldRun;
        if (level.entry_requirement.is_none() && deduped_values_level(level.steps, reqs)) runs |= kDedupFoldRun;
        if (direct_run::listable(level.steps, reqs, level.entry_requirement)) {
            runs |= kDirectListRun;
            if (key_value_level(level)) runs |= kKeyValueRun;
            if (end_key_shape(level)) runs |= kEndKeyRun;
            if (first_item_level(level)) runs |= kFirstItemRun;
        }
        // A walk that a fold may take from the level's start is left to it: the fold reads the
        // store's arrays without making a traverser per neighbour.
        if (!(level.steps.front().loop_mark().starts & kWalkFoldAt) &&
            direct_run::reducible(level.steps, reqs, level.entry_requirement)) {
            runs |= kDirectReduceRun;
            if (!dynamic_cast<const step_fold::StepFold*>(&level.steps.back().barrier())) runs |= kDirectFoldRun;
        }
    }
    // Written side effects anywhere in the level, its own steps' or their children's.
    const auto effects = [&] {
        if (level.mutates || level.has_side_effects) return true;
        return std::any_of(level.steps.begin(), level.steps.end(), [](const GraphStep& s) { return s.has_effects(); });
    };
    if (!effects()) runs |= kGroupKeyRun;
    if (step::navigation::folds_whole_level(level)) runs |= kWholeWalkFoldRun;
    if (batch_foldable(level)) runs |= kBatchFoldRun;
    if (reduced_testable(level)) runs |= kReducedTestRun;
    if (batch_countable(level)) runs |= kBatchCountRun;
    if (effect_batch_level(level)) runs |= kEffectBatchRun;
    if (effect_write_level(level)) runs |= kEffectWriteRun;
    level.level_runs = runs;
}

}  // namespace marrowvine::traversal::physical
