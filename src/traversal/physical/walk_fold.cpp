#include "traversal/physical/walk_fold.hpp"

#include "traversal/physical/walk_folder.hpp"

namespace marrowvine::traversal::step::navigation {

namespace walk_fold_run {
namespace {

std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot);

// walk_exists() for a walk to edges and tests of one property key each. While no edge has
// ever had a property map, each test gives every walked edge the same verdict, so a start
// passes where its walk crosses an edge and the verdicts all keep it. Where a map was ever
// made, the plain run reads each edge's.
std::optional<bool> edge_key_exists(TraverserContext& ctx, const TraversalGraph& g, const WalkExistsPlan& plan,
                                    StepsAt at, const Traverser& t) {
    if (plan.stages.size() > 1 && !g.no_edge_property_maps()) return std::nullopt;
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle) || !ctx.tick()) return std::nullopt;
    const std::uint64_t n = walk_alone_count(g, at.walk(plan.stages[0]), v->handle.index);
    // The plain run holds the walk's output whole under its limits; where they would fail,
    // that run gives the error.
    if (!within_limits(ctx, n)) return std::nullopt;
    return n != 0 && *plan.edge_verdict;
}

}  // namespace
}  // namespace walk_fold_run

std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    using namespace walk_fold_run;
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ExistenceFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    // A child of several walks alone would ask for the kept degrees (its limits) once a start;
    // value tests are the probes' alone.
    if (plan->probes_only()) return std::nullopt;
    const StepsAt at{child.steps};
    if (plan->edge_verdict) return edge_key_exists(ctx, *store, *plan, at, t);
    if (plan->labels_only) return labelled_exists(ctx, *store, t, plan->stages, at);
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    return folder.exists(plan->stages, at);
}

std::optional<bool> walk_reaches(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t,
                                 const TraverserValue& to) {
    using namespace walk_fold_run;
    const WalkExistsPlan* plan = child.existence_fold.get();
    if (!plan || !plan->labels_only || !(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!physical::allowed(ctx, physical::Operator::ReachFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    const auto* vertex = to.as<value::tv::Vertex>();
    if (!store || !vertex || !store->is_live(vertex->handle)) return std::nullopt;
    // An end is the vertex of its slot as the slot holds it now: equal to a live `to` by slot alone.
    return labelled_exists(ctx, *store, t, plan->stages, StepsAt{child.steps}, vertex->handle.index);
}

namespace walk_fold_run {
namespace {

// The ends of one walk from a vertex slot that pass its label list. A short list's numbers are
// kept by the step (found by text once per table size) and the entries' tags compared as numbers,
// with no verdict learned per traverser.
std::uint64_t walk_alone_count(const TraversalGraph& g, const VertexWalkStep& w, std::uint32_t slot) {
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(slot) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(slot) : AdjRange();
    if (!w.label_list()) return std::uint64_t{outs.size()} + ins.size();
    step::navigation::FoundLabels found;
    if (!w.found_labels(g, found)) {
        EdgeLabelTest test(g, w);
        return w.passing_at(g, slot, test);
    }
    // Found at the table's present size, so every entry's number is decided.
    if (found.count == 0) return 0;
    std::uint64_t n = 0;
    for (const AdjRange& range : {outs, ins}) {
        for (const graph::AdjEntry& e : range) {
            // A narrow tag is the label's number; a wide one sends to the edge's slot.
            n += found.listed(g.entry_label(e));
        }
    }
    return n;
}

}  // namespace
}  // namespace walk_fold_run

bool counted_by_tags(const AnonymousTraversal& child) {
    const WalkExistsPlan* plan = child.existence_fold.get();
    return plan && plan->labels_only && (child.level_runs & physical::kExistenceFoldRun);
}

std::optional<std::uint64_t> walk_count(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    using namespace walk_fold_run;
    if (!counted_by_tags(child) || !physical::allowed(ctx, physical::Operator::CountedChild)) return std::nullopt;
    const WalkExistsPlan* plan = child.existence_fold.get();
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    if (plan->stages.size() == 1) {
        // A walk alone: its arrays' lengths, or their entries' label tags, and no end made. The
        // plain run ticks once and holds the walk's count under its limits, the memory budget
        // looked at from a block of ends on; where they would fail, that run gives the error.
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !store->is_live(v->handle) || !ctx.tick()) return std::nullopt;
        const VertexWalkStep& w = StepsAt{child.steps}.walk(plan->stages[0]);
        const std::uint64_t n = walk_alone_count(*store, w, v->handle.index);
        if (n > ctx.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx, n))) return std::nullopt;
        return n;
    }
    std::uint64_t n = 0;
    const auto seen = labelled_ends(ctx, *store, t, plan->stages, StepsAt{child.steps}, std::nullopt,
                                    [&](std::uint32_t) {
                                        ++n;
                                        return false;
                                    });
    if (!seen) return std::nullopt;
    return n;
}

bool folds_whole_level(const AnonymousTraversal& child) {
    if (child.steps.empty()) return false;
    const WalkFoldStart* start = child.steps.front().walk_fold_plan();
    // A modulator's check is the executor's to make, at the level's start.
    return start && !start->scan && !start->reads && !start->path_sums && !start->sack_sums && !start->select_sums && !start->path_lengths &&
           !start->labelled_math && start->covered == child.steps.size() &&
           std::none_of(child.steps.begin(), child.steps.end(),
                        [](const GraphStep& s) { return s.is(StepKind::Modulator); });
}

std::optional<std::optional<Traverser>> walk_fold_first(TraverserContext& ctx, const AnonymousTraversal& child,
                                                         const Traverser& t) {
    using namespace walk_fold_run;
    if (!(child.level_runs & physical::kWholeWalkFoldRun)) return std::nullopt;
    const std::span<const GraphStep> steps = child.steps;
    const WalkFoldStart* start = steps[0].walk_fold_plan();
    // A child run straight down its level, by its fold; in a loop's body a dedup() drops what any run of the
    // loop has seen.
    const unsigned planned = start->dedups ? unsigned(physical::kOutsideRepeat) : 0u;
    if (!physical::allowed(ctx, physical::Operator::DirectChildRun) ||
        !physical::allowed(ctx, physical::Operator::WalkFold, planned)) {
        return std::nullopt;
    }
    const TraversalGraph* store = ctx.graph.store();
    if (!store || t.bulk != 1 || t.sack != ctx.initial_sack) return std::nullopt;
    PathModeGuard mode_guard(ctx);
    ctx.path_mode = child.path_requirements.empty() ? source::FULL_PATH_MODE : child.path_requirements[0];
    physical::TicksBack ticks(ctx);
    if (!ctx.tick()) return std::nullopt;
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    auto folded = fold(ctx, *start, StepsAt{steps, -std::ptrdiff_t(start->head)}, 0, folder);
    if (!folded || folded->end < steps.size()) return std::nullopt;
    ticks.keep();
    if (folded->batch.empty()) return std::optional<Traverser>();
    return std::optional<Traverser>(std::move(folded->batch.front()));
}

std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::vector<Traverser>& batch) {
    using namespace walk_fold_run;
    const std::span<GraphStep> steps = call.steps;
    const std::size_t head = call.list_index;
    const WalkFoldStart* start = steps[head].walk_fold_plan();
    // The steps it covers lie within the list it was planned on, and so within any tail of it.
    if (!start || head + start->covered > steps.size()) return std::nullopt;
    if (!start->scan && batch.empty()) return std::nullopt;
    // In a loop's body a dedup() drops what any run of the loop has seen, and labels are
    // the loop's to keep across its runs.
    const unsigned planned =
        start->dedups || start->reads || start->path_sums || start->sack_sums || start->select_sums ||
                start->path_lengths || start->labelled_math
            ? unsigned(physical::kOutsideRepeat)
            : 0u;
    if (!physical::allowed(ctx, physical::Operator::WalkFold, planned)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const StepsAt at{steps, std::ptrdiff_t(head) - start->head};
    // A scan's window is cut from the vertices it hands straight to the fold, unseeded.
    if (start->window && (head != 0 || !batch.empty() || start->reads || start->path_sums || start->sack_sums)) {
        return std::nullopt;
    }
    if (start->reads) {
        if (start->reads->form == walk_fold_plan::StartRead::Form::Exists) {
            return exists_fold(ctx, *store, *start, at, head, batch);
        }
        return start_read_fold(ctx, *store, *start, at, head, batch);
    }
    if (start->path_sums) return path_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->select_sums) return select_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->labelled_math) return labelled_math_fold(ctx, *store, call, *start, at, head, batch);
    if (start->path_lengths) return path_length_fold(ctx, *store, *start, at, head, batch);
    if (start->sack_sums && !start->scan) return sack_sum_fold(ctx, *store, *start, at, head, batch);
    if (start->edge_ends) {
        // The edge scan's ends go straight to the fold; the plain run's scan and end step each
        // hand on one traverser per edge, checked here as there.
        if (head != 0 || !batch.empty() || start->sack_sums || start->window) return std::nullopt;
        Folder folder(ctx, *store);
        if (!folder.start_edge_ends(call, *start->edge_ends) || !folder.checked(folder.size())) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (!start->scan) {
        Folder folder(ctx, *store);
        if (!folder.start(batch)) return std::nullopt;
        return fold(ctx, *start, at, head, folder);
    }
    if (head == 0 && batch.empty() && !start->sack_sums) {
        // The run's start scan hands its vertices straight to the fold, with the loop's
        // checks on their number: no traverser is made. Where the fold does not answer,
        // the loop runs the scan again the plain way and meets what it meets.
        if (start->unrolled && !start->window) {
            const StepRepeat& repeat = *repeat_of(at[start->stretch->stages[start->from].step]);
            if (const auto count = physical::unrolled_count(ctx, *store, call, repeat, start->unrolled)) {
                executor::StreamOutcome outcome;
                outcome.end = head + start->covered;
                outcome.steps_run = steps_counted(steps, head, start->covered);
                if (fuse_count(ctx, *count, outcome)) return TResult<executor::StreamOutcome>(std::move(outcome));
            }
        }
        Folder folder(ctx, *store);
        if (!folder.start_scan(call, start->whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        if (start->window) folder.window(start->window->first, start->window->second);
        return fold(ctx, *start, at, head, folder);
    }

    // The scan runs as the loop would run it, with the loop's checks on its output;
    // when the fold does not answer, the loop goes on after the scan.
    auto scanned = executor::run_init(ctx, call, std::move(batch));
    if (!scanned) return TResult<executor::StreamOutcome>(std::unexpected(std::move(scanned.error())));
    const std::uint64_t length = scanned->whole_length.value_or(scanned->batch.size());
    if (length > ctx.options.max_traversers) {
        return TResult<executor::StreamOutcome>(
            std::unexpected(call.wrap(executor::traverser_limit_error(ctx, length))));
    }
    if (auto s = executor::memory_check(ctx, length); !s) {
        return TResult<executor::StreamOutcome>(std::unexpected(call.wrap(std::move(s.error()))));
    }
    if (!scanned->batch.empty() && start->sack_sums) {
        // The sacks the scan gave its traversers are the walks' first.
        if (auto folded = sack_sum_fold(ctx, *store, *start, at, head, scanned->batch)) {
            return TResult<executor::StreamOutcome>(std::move(*folded));
        }
    } else if (!scanned->batch.empty()) {
        Folder folder(ctx, *store);
        if (folder.start(scanned->batch)) {
            if (auto folded = fold(ctx, *start, at, head, folder)) {
                return TResult<executor::StreamOutcome>(std::move(*folded));
            }
        }
    }
    executor::StreamOutcome outcome;
    outcome.batch = std::move(scanned->batch);
    outcome.end = head + 1;
    outcome.steps_run = 1;
    outcome.scan_only = true;
    return TResult<executor::StreamOutcome>(std::move(outcome));
}


}  // namespace marrowvine::traversal::step::navigation
