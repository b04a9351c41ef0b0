// The walk folds' planner: the recognisers of the steps a fold may take, the stretches of a
// level (LevelPlanner) and the passes that plan the folds of start labels, paths and sacks.

#include "traversal/physical/walk_fold_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>


#include "graph/traversal_graph.hpp"
#include "traversal/physical/edge_end_filter.hpp"
#include "traversal/physical/folded_count.hpp"
#include "traversal/physical/labelled_math.hpp"
#include "traversal/physical/option_picks.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/project_select.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/side_effect.hpp"
#include "traversal/physical/sack_fold.hpp"
#include "traversal/physical/listed_child_values.hpp"
#include "traversal/physical/unfolded_lists.hpp"
#include "traversal/physical/unrolled_repeat.hpp"
#include "traversal/physical/walk_window.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/physical/deduped_values.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_order.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/has_value.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/value_predicates.hpp"
#include "traversal/step/filter/where.hpp"
#include "traversal/step/flatmap_steps/step_choose.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"
#include "traversal/step/support/column_held.hpp"
#include "value/predicate/predicate.hpp"
#include "value/operator/operator.hpp"

namespace marrowvine::traversal::step::navigation {
namespace walk_fold_plan {

using physical::single_label;
using physical::walk_to_vertices;

const step_dedup::StepDedup* plain_dedup(const GraphStep& step) {
    const auto* d = step.flat_barrier().as_dedup();
    return d && d->keys_by_value() ? d : nullptr;
}

const VertexWalkStep* counted_walk_of(const By* by);

// A dedup() by one by() alone: a key, whose keys the fold reads from the key's column, or a
// child of one walk then count(), whose keys are the walk's counts.
const step_dedup::StepDedup* keyed_dedup(const GraphStep& step) {
    const auto* d = step.flat_barrier().as_dedup();
    if (!d || !d->labels().empty() || d->bys().size() != 1) return nullptr;
    const By& by = d->bys().front();
    return by.as<By::Property>() || counted_walk_of(&by) ? d : nullptr;
}

// A walk to edges at `i` and the step to their far ends at `end_at` (out_e() then in_v(), in_e()
// then out_v(), and with `other` any of the three then other_v()): its ends are the entries'
// other ends, in the order the walk to vertices gives them, so it runs as that walk; the walk,
// else null. Steps may stand between the two (fold() unfold() pairs, which hand the edges on as
// they were, with fresh paths; an order() by label): there only in_v() and out_v(), which read
// no path, are taken. other_v() right after the walk compares against the vertex the walk read,
// so a self-loop's entry (listed once per array both_e() reads) ends at that vertex, as the walk
// to vertices has it. steps[i] is a flat map.
const VertexWalkStep* edge_walk_to_ends_at(std::span<const GraphStep> steps, std::size_t i, std::size_t end_at,
                                           bool other = false) {
    if (end_at >= steps.size() || !steps[end_at].is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* w = steps[i].flat_map().as_vertex_walk();
    if (!w || w->yields_vertices()) return nullptr;
    const auto* end = dynamic_cast<const EdgeEndStep*>(&steps[end_at].flat_map());
    if (!end) return nullptr;
    if (end->end() == End::Other) return other && end_at == i + 1 ? w : nullptr;
    if (w->walk() == Walk::Both) return nullptr;
    return end->end() == (w->walk() == Walk::Out ? End::In : End::Out) ? w : nullptr;
}

// The same with the step to the far ends right after the walk.
const VertexWalkStep* edge_walk_to_ends(std::span<const GraphStep> steps, std::size_t i, bool other = false) {
    return edge_walk_to_ends_at(steps, i, i + 1, other);
}

// Per step of a level, whether what the steps after it read of the path is read only by an
// other_v() right after a walk to edges: folded with its walk, that pair reads no path, so a
// stretch that takes the pair and ends where no path is read keeps none. From the last step
// back: a step of its own path need, or with a child that reads the path on entry, ends it.
// Per step of a level, whether it lies in an as(label) that only filters follow up to a
// select(label) (Pop.last, no by()) after which nothing reads the path: the select() gives back
// the element the as() labelled, which the filters hand on unchanged, so the stretch keeps no
// path there. The as() and the select() are marked 1 and 2, the filters between them 3; a side
// effect of the label's name, which select() reads first, is the run's to decline.
std::vector<std::uint8_t> read_back_labels(std::span<GraphStep> steps, std::span<const PathRequirement> reqs) {
    const std::size_t n = std::min(steps.size(), reqs.size());
    std::vector<std::uint8_t> out(reqs.size(), 0);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string_view label = single_label(steps[i]);
        if (label.empty() || steps[i].has_effects() || (i > 0 && !reqs[i - 1].is_none())) continue;
        std::size_t k = i + 1;
        const auto only_label = [&](std::size_t j) {
            return reqs[j].is_labels() && reqs[j].set->labels().size() == 1 && reqs[j].set->contains(label);
        };
        if (!only_label(i)) continue;
        bool lean = true;
        for (; k < n && steps[k].is(StepKind::Filter); ++k) {
            GraphStep& f = steps[k];
            if (f.has_effects() || !f.object().path_requirement().is_none() || !only_label(k) ||
                (k + 1 < steps.size() && steps[k + 1].is(StepKind::Modulator))) {
                lean = false;
                break;
            }
            for (AnonymousTraversal* child : f.object().child_traversals_mut()) {
                if (!child || !child->entry_requirement.is_none()) lean = false;
            }
            if (!lean) break;
        }
        if (!lean || k >= n || !steps[k].is(StepKind::Map) || steps[k].has_effects() || !reqs[k].is_none() ||
            (k + 1 < steps.size() && steps[k + 1].is(StepKind::Modulator))) {
            continue;
        }
        const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[k].map());
        if (!select || select->pop() != value::Pop::last || !select->keys() || select->keys()->size() != 1 ||
            (*select->keys())[0] != label || select->by_modulators()) {
            continue;
        }
        out[i] = 1;
        for (std::size_t j = i + 1; j < k; ++j) out[j] = 3;
        out[k] = 2;
        i = k;
    }
    return out;
}

std::vector<bool> read_only_by_other_ends(std::span<GraphStep> steps, std::span<const PathRequirement> reqs) {
    const std::size_t n = std::min(steps.size(), reqs.size());
    std::vector<bool> out(reqs.size(), false);
    if (n == 0) return out;
    bool lean = reqs[n - 1].is_none();
    for (std::size_t j = n; j-- > 0;) {
        out[j] = lean;
        GraphStep& step = steps[j];
        if (step.is(StepKind::Modulator)) continue;
        if (j > 0 && steps[j - 1].is(StepKind::FlatMap) && edge_walk_to_ends(steps, j - 1, true)) continue;
        if (step.is(StepKind::Barrier) || step.is(StepKind::Count)) lean = true;
        if (!step.object().path_requirement().is_none()) lean = false;
        for (AnonymousTraversal* child : step.object().child_traversals_mut()) {
            if (!child || !child->entry_requirement.is_none()) lean = false;
        }
    }
    return out;
}

// The walk of a by() child that is one walk then count(): its count for a vertex is the
// entries of the vertex's arrays the walk crosses, to vertices or to edges alike. Null for
// any other by().
const VertexWalkStep* counted_walk_in(const AnonymousTraversal& level) {
    if (level.has_side_effects || level.steps.size() != 2) return nullptr;
    const auto& steps = level.steps;
    if (!steps[0].is(StepKind::FlatMap) || steps[0].flat_map().is_batch() || !steps[1].is(StepKind::Count)) {
        return nullptr;
    }
    return steps[0].flat_map().as_vertex_walk();
}

const VertexWalkStep* counted_walk_of(const By* by) {
    const auto* k = by ? by->as<By::Traversal>() : nullptr;
    return k ? counted_walk_in(k->level) : nullptr;
}

// The walk of a local() or map() whose child is one walk then count(): each vertex becomes
// one integer, the entries of its arrays the walk crosses (the child counts for one unit of
// the bulk, which the result keeps). Null for any other step.
const VertexWalkStep* counted_child_walk(const GraphStep& step) {
    if (step.has_effects()) return nullptr;
    if (step.is(StepKind::FlatMap)) {
        const auto* run = dynamic_cast<const StepChildRun*>(&step.flat_map());
        return run && run->form() == ChildRun::Local ? counted_walk_in(run->child()) : nullptr;
    }
    if (step.is(StepKind::Map)) {
        const auto* map = step.map().as_map();
        return map ? counted_walk_in(map->traversal()) : nullptr;
    }
    return nullptr;
}

// The walk of a map() or local() whose child is one walk then fold() with no seed: where only the
// count(Scope.local) right after it reads the list, each vertex becomes the list's length,
// the count that walk then count() makes, held to the limits the fold's batch meets. Null for
// any other step.
const VertexWalkStep* folded_child_walk(const GraphStep& step) {
    const AnonymousTraversal* child = step.has_effects() ? nullptr : physical::folding_child(step);
    if (!child) return nullptr;
    const AnonymousTraversal& level = *child;
    if (level.has_side_effects || level.mutates || level.steps.size() != 2) return nullptr;
    const auto& steps = level.steps;
    if (!steps[0].is(StepKind::FlatMap) || steps[0].flat_map().is_batch() || !steps[1].is(StepKind::Barrier) ||
        steps[1].has_effects()) {
        return nullptr;
    }
    const auto* fold = dynamic_cast<const step_fold::StepFold*>(&steps[1].barrier());
    return fold && !fold->seeded() ? steps[0].flat_map().as_vertex_walk() : nullptr;
}

// The walks of a local() or map() whose child is a union() of children of one walk then
// count() each, then sum(): each vertex becomes one integer, the sum of their counts, met in
// the children's order (integers below 2^32 each, added exactly). Empty for any other step.
CountedWalks summed_child_walks(const GraphStep& step) {
    if (step.has_effects()) return {};
    const AnonymousTraversal* child = nullptr;
    if (step.is(StepKind::FlatMap)) {
        const auto* run = dynamic_cast<const StepChildRun*>(&step.flat_map());
        if (run && run->form() == ChildRun::Local) child = &run->child();
    } else if (step.is(StepKind::Map)) {
        if (const auto* map = step.map().as_map()) child = &map->traversal();
    }
    if (!child || child->has_side_effects || child->mutates || child->steps.size() != 2) return {};
    const auto& steps = child->steps;
    if (!steps[0].is(StepKind::FlatMap) || !steps[1].is(StepKind::Barrier) || !steps[1].barrier().is_sum() ||
        steps[1].has_effects()) {
        return {};
    }
    const auto* u = dynamic_cast<const StepUnion*>(&steps[0].flat_map());
    if (!u || u->opens_traversal() || u->children().empty()) return {};
    CountedWalks walks;
    for (const AnonymousTraversal& c : u->children()) {
        const VertexWalkStep* w = counted_walk_in(c);
        if (!w) return {};
        walks.push_back(w);
    }
    return walks;
}

// The walks whose counts a counted or folded child (above) stands for.
CountedWalks counted_walks(const GraphStep& step, bool folded) {
    if (folded) return {folded_child_walk(step)};
    if (const VertexWalkStep* w = counted_child_walk(step)) return {w};
    return summed_child_walks(step);
}


bool probed(const AnonymousTraversal& child);

// Whether the condition of a three-argument choose() is one label test.
bool labelled_choice(const StepBranch& b) {
    const AnonymousTraversal* condition = b.condition();
    return condition && condition->steps.size() == 1 && condition->steps[0].is(StepKind::Filter) &&
           condition->steps[0].filter().label_test();
}

// Whether a child level keeps no path, writes nothing and has no side effect.
bool plain_level(const AnonymousTraversal& level) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return false;
    if (level.path_requirements.size() < level.steps.size()) return false;
    for (std::size_t i = 0; i < level.steps.size(); ++i) {
        if (!level.path_requirements[i].is_none() || level.steps[i].has_effects()) return false;
    }
    return true;
}

// A three-argument choose() whose condition is one label test, or a child the existence fold
// probes (a walk and tests of its ends, or count() and is() tests of a walk's count), no path
// kept in it; null for any other step.
const StepBranch* folded_choice(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const auto* b = dynamic_cast<const StepBranch*>(&step.flat_map());
    const AnonymousTraversal* condition = b ? b->condition() : nullptr;
    if (!condition || !plain_level(*condition) || (!labelled_choice(*b) && !probed(*condition))) return nullptr;
    return b;
}

// A choose() that folded_choice() takes, or one of options picked by a key's value
// (option_selector_key()), whose branches are each one walk to vertices or the traverser
// itself (no step, or identity()), no path kept in any of them: each vertex's label, probe or
// value picks its branch, and what the branch gives goes on in the plain run's order. Null for
// any other step.
const StepBranch* branch_choice(const GraphStep& step) {
    const StepBranch* b = folded_choice(step);
    if (!b && step.is(StepKind::FlatMap)) {
        b = dynamic_cast<const StepBranch*>(&step.flat_map());
        if (b && physical::option_selector_key(*b).empty()) b = nullptr;
    }
    if (!b) return nullptr;
    for (std::size_t k = 0; k < b->option_count(); ++k) {
        const AnonymousTraversal& branch = b->branch_of(k);
        if (!plain_level(branch) || branch.steps.size() > 1) return nullptr;
        if (branch.steps.empty()) continue;
        const GraphStep& only = branch.steps[0];
        if (only.is(StepKind::Map) && only.map().is_identity()) continue;
        if (!only.is(StepKind::FlatMap)) return nullptr;
        const VertexWalkStep* w = only.flat_map().as_vertex_walk();
        if (!w || !w->yields_vertices()) return nullptr;
    }
    return b;
}

std::optional<Stage> filter_stage(const GraphStepFilter& f, std::uint32_t at);

// The key an order() sorts by where it sorts by one stored key of what it is given (one by(key)
// clause, ascending or descending, none rejected); empty for any other order().
std::string_view order_key(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier) || step.has_effects()) return {};
    const auto* order = step.flat_barrier().as_order();
    const auto one = order ? order->sorts_by_one_key() : std::nullopt;
    const auto* key = one ? one->first->as<By::Property>() : nullptr;
    return key ? std::string_view(key->key) : std::string_view();
}

// The ends a range() skips and how many after those it keeps (all: UINT64_MAX), where its
// bounds are ones it accepts; none for bounds it fails on (the plain run gives the error) and
// for any other step.
std::optional<std::pair<std::uint64_t, std::uint64_t>> slice_window(const GraphStep& step) {
    const auto* range = dynamic_cast<const step_slicing::StepRange*>(&step.flat_barrier());
    if (!range || range->low() < 0 || range->high() < -1 || (range->high() != -1 && range->high() < range->low())) {
        return std::nullopt;
    }
    const auto low = std::uint64_t(range->low());
    return std::pair(low, range->high() == -1 ? UINT64_MAX : std::uint64_t(range->high()) - low);
}

// The scanned vertices a skip(), or a range() reaching to the end, drops right after a scan;
// none for a window with an end (the scan itself may stop there) and for any other step.
std::optional<std::pair<std::uint64_t, std::uint64_t>> scan_window(const GraphStep& step) {
    if (const auto* skip = dynamic_cast<const step_slicing::StepSkip*>(&step.flat_barrier())) {
        return std::pair(skip->count(), UINT64_MAX);
    }
    const auto window = slice_window(step);
    if (!window || window->second != UINT64_MAX) return std::nullopt;
    return window;
}

// A walk to vertices after a child's first walk.
bool later_walk(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return false;
    const VertexWalkStep* w = step.flat_map().as_vertex_walk();
    return w && w->yields_vertices();
}

// A child that is one walk to vertices followed by label or stored-number tests, order() by
// one stored key and limit() or range(), no path kept in it, as stages; none for any other child.
// With `end`, only the child's steps before it are to be such stages (those after must keep no
// path either). With `far_end`, the step right after the child's own step, the walk is instead
// one to edges whose far ends that step takes, and only limit() or range() follow it: the
// child's edges, each taken to its far end, are the entries' other ends in the walk's order, so
// the stages run as the walk to vertices would. With `walks` (for a child whose results are only
// counted), later walks to vertices may follow too, each perhaps after the optimizer's lazy
// barrier: a merge of equal ends there changes their order and bulks, never their number.
// With `listed`, the child's last step lists its values (listed_child_values), its one side effect.
std::optional<std::vector<Stage>> walk_stages(const AnonymousTraversal& child, std::size_t end = SIZE_MAX,
                                              const EdgeEndStep* far_end = nullptr, bool walks = false,
                                              bool listed = false) {
    const std::vector<GraphStep>& steps = child.steps;
    if (child.mutates || (child.has_side_effects && !listed) || !child.entry_requirement.is_none() || steps.empty() ||
        child.path_requirements.size() < steps.size()) {
        return std::nullopt;
    }
    end = std::min(end, steps.size());
    if (end == 0) return std::nullopt;
    for (std::size_t i = end; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none()) return std::nullopt;
    }
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < end; ++i) {
        if (!child.path_requirements[i].is_none() || steps[i].has_effects()) return std::nullopt;
        if (i == 0) {
            if (!steps[0].is(StepKind::FlatMap)) return std::nullopt;
            const VertexWalkStep* w = steps[0].flat_map().as_vertex_walk();
            if (!w || w->yields_vertices() == bool(far_end)) return std::nullopt;
            if (far_end && (w->walk() == Walk::Both || far_end->end() != (w->walk() == Walk::Out ? End::In : End::Out)))
                return std::nullopt;
            stages.push_back({StageKind::Walk, 0});
            continue;
        }
        if (far_end && !(steps[i].is(StepKind::FlatBarrier) &&
                         (steps[i].flat_barrier().keeps_leading() || slice_window(steps[i])))) {
            return std::nullopt;
        }
        if (walks && later_walk(steps[i])) {
            stages.push_back({StageKind::Walk, std::uint32_t(i)});
            continue;
        }
        if (steps[i].is(StepKind::FlatBarrier)) {
            if (steps[i].flat_barrier().keeps_leading() || slice_window(steps[i])) {
                stages.push_back({StageKind::Limit, std::uint32_t(i)});
                continue;
            }
            if (walks && steps[i].flat_barrier().is_lazy_barrier() && i + 1 < end && later_walk(steps[i + 1])) continue;
            if (order_key(steps[i]).empty()) return std::nullopt;
            stages.push_back({StageKind::Order, std::uint32_t(i)});
            // Its by() modulators, which the executor passes once checked.
            while (i + 1 < end && steps[i + 1].is(StepKind::Modulator)) {
                ++i;
                if (!child.path_requirements[i].is_none() || steps[i].has_effects() || !steps[i].modulator().check()) {
                    return std::nullopt;
                }
            }
            continue;
        }
        if (!steps[i].is(StepKind::Filter)) return std::nullopt;
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage || (stage->kind != StageKind::Labels && stage->kind != StageKind::Number)) return std::nullopt;
        stages.push_back(*stage);
    }
    return stages;
}

// A child that stays on its start: no step or identity(), and label or stored-number tests of
// the start itself, no path kept in it, as stages (none where it only passes the start on);
// none for any other child.
std::optional<std::vector<Stage>> start_stages(const AnonymousTraversal& child) {
    if (!plain_level(child)) return std::nullopt;
    const std::vector<GraphStep>& steps = child.steps;
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].is(StepKind::Map) && steps[i].map().is_identity()) continue;
        if (!steps[i].is(StepKind::Filter)) return std::nullopt;
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage || (stage->kind != StageKind::Labels && stage->kind != StageKind::Number)) return std::nullopt;
        stages.push_back(*stage);
    }
    return stages;
}

// The constant() a child of that one step alone gives, no path kept in it; null for any other child.
const map_steps::StepConstant* constant_child(const AnonymousTraversal& child) {
    if (!plain_level(child) || child.steps.size() != 1 || !child.steps[0].is(StepKind::Map)) return nullptr;
    return dynamic_cast<const map_steps::StepConstant*>(&child.steps[0].map());
}

// A three-argument choose() whose condition is one label test, a child the existence fold
// probes, or one filter of the start's own value (start_value_test), no path kept in it, and
// whose two branches are each one constant() of a number or a text; null for any other step.
const StepBranch* grouped_choice(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const auto* b = dynamic_cast<const StepBranch*>(&step.flat_map());
    const AnonymousTraversal* condition = b ? b->condition() : nullptr;
    if (!condition || !plain_level(*condition) || b->option_count() != 2) return nullptr;
    const auto& cs = condition->steps;
    const bool start_test = cs.size() == 1 && cs[0].is(StepKind::Filter) && start_value_test(cs[0].filter());
    if (!start_test && !labelled_choice(*b) && !probed(*condition)) return nullptr;
    for (std::size_t k = 0; k < 2; ++k) {
        const auto* c = constant_child(b->branch_of(k));
        if (!c || !(c->value().is_number() || c->value().is_string())) return nullptr;
    }
    return b;
}

// The key of a child that is values() of one stored key alone; none for any other child.
std::optional<std::string_view> values_child_key(const AnonymousTraversal& child) {
    if (!plain_level(child) || child.steps.size() != 1 || !child.steps[0].is(StepKind::FlatMap)) return std::nullopt;
    const auto* values = child.steps[0].flat_map().as_values();
    // The element keys are read off the element by the folds, not from its map.
    if (!values || !values->keys() || values->keys()->size() != 1 || value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    return values->keys()->front();
}

// Whether `child` ends in a fold() with no seed whose list is what the child gives, read by
// the plain unfold() `next`: no path kept after the fold(), no modulator after either.
bool unfolded_list(const AnonymousTraversal& child, const GraphStep* next) {
    if (!next || !next->is(StepKind::FlatMap) || next->has_effects() ||
        !dynamic_cast<const step_unfold::StepUnfold*>(&next->flat_map()) || child.steps.size() < 2) {
        return false;
    }
    const GraphStep& last = child.steps.back();
    const auto* fold = last.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&last.barrier()) : nullptr;
    return fold && !fold->seeded() && !last.has_effects();
}

std::optional<ChildWalks> child_walks(const GraphStep& step, const GraphStep* next, bool counted) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const GraphStepFlatMap& f = step.flat_map();
    ChildWalks out;
    std::vector<const AnonymousTraversal*> children;
    if (const auto* run = dynamic_cast<const StepChildRun*>(&f)) {
        if (run->form() == ChildRun::FlatMap) return std::nullopt;
        out.form = run->form() == ChildRun::Local ? ChildWalks::Form::Local : ChildWalks::Form::Optional;
        if (out.form == ChildWalks::Form::Local && unfolded_list(run->child(), next)) {
            auto stages = walk_stages(run->child(), run->child().steps.size() - 1);
            if (!stages) return std::nullopt;
            out.unfolded = true;
            out.children.push_back({&run->child(), std::move(*stages), ChildWalks::From::Walk});
            return out;
        }
        children.push_back(&run->child());
    } else if (const auto* u = dynamic_cast<const StepUnion*>(&f); u && !u->opens_traversal() && !u->is_batch()) {
        // (A child holding a barrier runs once on the step's whole batch, not per traverser.)
        out.form = ChildWalks::Form::Union;
        for (const AnonymousTraversal& c : u->children()) children.push_back(&c);
    } else if (const auto* c = dynamic_cast<const StepCoalesce*>(&f)) {
        out.form = ChildWalks::Form::Coalesce;
        for (const AnonymousTraversal& child : c->children()) children.push_back(&child);
    } else {
        return std::nullopt;
    }
    const EdgeEndStep* far_end = next && next->is(StepKind::FlatMap) && !next->has_effects() &&
                                         out.form != ChildWalks::Form::Optional
                                     ? dynamic_cast<const EdgeEndStep*>(&next->flat_map())
                                     : nullptr;
    for (const AnonymousTraversal* child : children) {
        if (!out.far_ends) {
            if (auto stages = walk_stages(*child, SIZE_MAX, nullptr, counted)) {
                out.children.push_back({child, std::move(*stages), ChildWalks::From::Walk});
                continue;
            }
            if (auto tests = start_stages(*child)) {
                out.children.push_back({child, std::move(*tests), ChildWalks::From::Start});
                continue;
            }
            if (counted && constant_child(*child)) {
                out.children.push_back({child, {}, ChildWalks::From::Constant});
                continue;
            }
        }
        auto stages = far_end && (out.far_ends || out.children.empty()) ? walk_stages(*child, SIZE_MAX, far_end)
                                                                         : std::nullopt;
        if (!stages) return std::nullopt;
        out.far_ends = true;
        out.children.push_back({child, std::move(*stages), ChildWalks::From::Walk});
    }
    return out;
}

// The key of a child that walks and ends in values() of one stored key.
std::optional<std::string_view> walked_values_key(const AnonymousTraversal& walk, std::size_t end = SIZE_MAX) {
    end = std::min(end, walk.steps.size());
    if (end < 2) return std::nullopt;
    const GraphStep& last = walk.steps[end - 1];
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    return values->keys()->front();
}

std::optional<CoalescedValues> coalesced_values(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const auto* c = dynamic_cast<const StepCoalesce*>(&step.flat_map());
    if (!c || c->children().size() != 2) return std::nullopt;
    const AnonymousTraversal& walk = c->children()[0];
    const AnonymousTraversal& other = c->children()[1];
    // The first child may close with a reduction of its values (one answer per start, or none).
    const std::size_t n = walk.steps.size();
    const bool reduced = n >= 3 && physical::folding_reduction(walk.steps, n - 1) && !walk.steps[n - 1].has_effects();
    const auto key = reduced ? walked_values_key(walk, n - 1) : walked_values_key(walk);
    if (!key) return std::nullopt;
    const auto* constant = constant_child(other);
    const auto own_key = constant ? std::nullopt : values_child_key(other);
    if (!constant && !own_key) return std::nullopt;
    auto stages = walk_stages(walk, n - (reduced ? 2 : 1));
    if (!stages) return std::nullopt;
    return CoalescedValues{&walk, std::move(*stages), *key, constant ? &constant->value() : nullptr,
                           own_key.value_or(std::string_view()), reduced ? &walk.steps[n - 1] : nullptr};
}

std::optional<UnionValues> union_values(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const auto* u = dynamic_cast<const StepUnion*>(&step.flat_map());
    // (A child holding a barrier runs once on the step's whole batch, not per traverser.)
    if (!u || u->opens_traversal() || u->is_batch() || u->children().empty()) return std::nullopt;
    UnionValues out;
    for (const AnonymousTraversal& walk : u->children()) {
        const auto key = walked_values_key(walk);
        if (!key) return std::nullopt;
        auto stages = walk_stages(walk, walk.steps.size() - 1);
        if (!stages) return std::nullopt;
        out.children.push_back({&walk, std::move(*stages), *key});
    }
    return out;
}

std::optional<UnionValues> listed_child_values(const GraphStep& step) {
    const auto listing = physical::listing_child(step);
    if (!listing || listing->first->steps.size() < 3) return std::nullopt;
    const AnonymousTraversal& child = *listing->first;
    const std::size_t n = child.steps.size();
    const GraphStep& last = child.steps[n - 2];
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front()) || !child.path_requirements[n - 1].is_none()) {
        return std::nullopt;
    }
    auto stages = walk_stages(child, n - 2, nullptr, false, true);
    if (!stages) return std::nullopt;
    UnionValues out;
    out.children.push_back({&child, std::move(*stages), values->keys()->front()});
    return out;
}

// The constant() of a Tail::Count as its count folds it: the m with |c| = m * 2^k that bounds
// the count (0 for zero; an integer summed is exact whatever its size, its overflow the
// barrier's; a mean adds it as a float), none where no count of it adds up exactly.
std::optional<std::uint64_t> constant_scale(const value::ElementProperty& c, bool sums) {
    if (!c.is_number()) return std::nullopt;
    const value::Number n = c.number();
    if (n.is_int()) {
        if (sums) return 1;
        return n.as_int() < 0 ? 0 - std::uint64_t(n.as_int()) : std::uint64_t(n.as_int());
    }
    const double x = n.as_float();
    if (!std::isfinite(x)) return std::nullopt;
    int e = 0;
    double f = std::fabs(std::frexp(x, &e));
    for (int bits = 0; bits <= 53; ++bits, f *= 2) {
        if (f == std::floor(f)) return std::uint64_t(f);
    }
    return std::nullopt;
}

// Whether `count` adds of that constant give the same number whatever their grouping (the
// plain run adds it times each traverser's bulk): no partial sum of it rounds.
bool exact_multiple(const value::ElementProperty& c, bool sums, std::uint64_t count) {
    constexpr std::uint64_t kExact = std::uint64_t{1} << 53;
    const auto m = constant_scale(c, sums);
    if (!m) return false;
    if (c.number().is_int() && sums) return true;
    const double x = c.number().is_int() ? double(c.number().as_int()) : c.number().as_float();
    return (*m == 0 || count <= kExact / *m) && std::isfinite(x * double(count));
}

std::optional<LocalValues> local_values(const GraphStep& step, const GraphStep& next) {
    if (!step.is(StepKind::FlatMap) || !next.is(StepKind::Map) || next.has_effects()) return std::nullopt;
    const auto* run = dynamic_cast<const StepChildRun*>(&step.flat_map());
    const auto* reduce = dynamic_cast<const map_steps::StepReduceLocal*>(&next.map());
    if (!run || !reduce || run->form() != ChildRun::Local) return std::nullopt;
    const AnonymousTraversal& child = run->child();
    const std::size_t n = child.steps.size();
    if (n < 3) return std::nullopt;
    const GraphStep& fold = child.steps[n - 1];
    const auto* folded =
        fold.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&fold.barrier()) : nullptr;
    if (!folded || folded->seeded() || fold.has_effects()) return std::nullopt;
    const GraphStep& last = child.steps[n - 2];
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    auto stages = walk_stages(child, n - 2);
    if (!stages) return std::nullopt;
    return LocalValues{&child, std::move(*stages), values->keys()->front(), reduce->reduction()};
}

namespace {
// The local-scope slice at `step`, none for any other step.
const map_steps::RangeMode* local_slice(const GraphStep& step) {
    if (!step.is(StepKind::Map) || step.has_effects()) return nullptr;
    const auto* r = dynamic_cast<const map_steps::StepRangeLocal*>(&step.map());
    return r ? &r->mode() : nullptr;
}
}  // namespace

std::optional<SlicedValues> sliced_values(std::span<const GraphStep> steps) {
    if (steps.empty() || steps[0].has_effects() || physical::children_draw(steps[0])) return std::nullopt;
    const AnonymousTraversal* child = physical::folding_child(steps[0]);
    if (!child) return std::nullopt;
    const std::vector<GraphStep>& own = child->steps;
    std::size_t f = 0;
    while (f < own.size() && !(own[f].is(StepKind::Barrier) && !own[f].has_effects() &&
                               dynamic_cast<const step_fold::StepFold*>(&own[f].barrier()))) {
        ++f;
    }
    if (f < 2 || f >= own.size() || dynamic_cast<const step_fold::StepFold&>(own[f].barrier()).seeded()) return std::nullopt;
    const GraphStep& last = own[f - 1];
    const auto* values = last.is(StepKind::FlatMap) ? last.flat_map().as_values() : nullptr;
    // The element keys are read off the element by the folds, not from its map.
    if (!values || last.has_effects() || !values->keys() || values->keys()->size() != 1 ||
        value::is_element_key(values->keys()->front())) {
        return std::nullopt;
    }
    SlicedValues out;
    for (std::size_t k = f + 1; k < own.size(); ++k) {
        const auto* slice = local_slice(own[k]);
        if (!slice) return std::nullopt;
        out.slices.push_back(*slice);
    }
    std::size_t u = 1;
    for (; u < steps.size(); ++u) {
        const auto* slice = local_slice(steps[u]);
        if (!slice) break;
        out.slices.push_back(*slice);
    }
    if (out.slices.empty() || u >= steps.size() || !steps[u].is(StepKind::FlatMap) || steps[u].has_effects() ||
        !dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) {
        return std::nullopt;
    }
    auto stages = walk_stages(*child, f - 1);
    if (!stages) return std::nullopt;
    out.walk = child;
    out.stages = std::move(*stages);
    out.key = values->keys()->front();
    out.unfold = std::uint32_t(u);
    return out;
}

std::optional<ChildValues> child_values(const GraphStep& step, bool bare_values) {
    ChildValues out;
    if (bare_values && step.is(StepKind::FlatMap) && step.flat_map().as_values()) {
        // So does a values() step of one stored key, as that one child would give it.
        const auto* values = step.flat_map().as_values();
        if (step.has_effects() || !values->keys() || values->keys()->size() != 1 ||
            value::is_element_key(values->keys()->front())) {
            return std::nullopt;
        }
        out.keys.push_back(values->keys()->front());
        out.constants.push_back(nullptr);
        return out;
    }
    if (step.is(StepKind::Map)) {
        const auto* constant = dynamic_cast<const map_steps::StepConstant*>(&step.map());
        if (!constant) return std::nullopt;
        out.keys.emplace_back();
        out.constants.push_back(&constant->value());
        return out;
    }
    if (!step.is(StepKind::FlatMap)) return std::nullopt;
    const GraphStepFlatMap& f = step.flat_map();
    std::vector<const AnonymousTraversal*> children;
    if (const auto* u = dynamic_cast<const StepUnion*>(&f); u && !u->opens_traversal() && !u->is_batch()) {
        for (const AnonymousTraversal& c : u->children()) children.push_back(&c);
    } else if (const auto* c = dynamic_cast<const StepCoalesce*>(&f)) {
        out.form = ChildValues::Form::Coalesce;
        for (const AnonymousTraversal& child : c->children()) children.push_back(&child);
    } else if (const StepBranch* b = folded_choice(step)) {
        out.form = ChildValues::Form::Choose;
        out.choice = b;
        children = {&b->branch_of(0), &b->branch_of(1)};
    } else if (const auto* o = dynamic_cast<const StepBranch*>(&f); o && !physical::option_selector_key(*o).empty()) {
        out.form = ChildValues::Form::Options;
        out.choice = o;
        for (std::size_t k = 0; k < o->option_count(); ++k) children.push_back(&o->branch_of(k));
    } else {
        return std::nullopt;
    }
    if (children.empty()) return std::nullopt;
    for (const AnonymousTraversal* child : children) {
        if (const auto* constant = constant_child(*child)) {
            out.keys.emplace_back();
            out.constants.push_back(&constant->value());
            continue;
        }
        const auto key = values_child_key(*child);
        if (!key) return std::nullopt;
        out.keys.push_back(*key);
        out.constants.push_back(nullptr);
    }
    return out;
}

// The stage a filter at list place `at` runs as, when it has one.
// Whether a child of an existence filter runs under the existence fold's plan.
bool existence_planned(const AnonymousTraversal& child) {
    return child.existence_fold && !child.existence_fold->edge_verdict &&
           (child.level_runs & physical::kExistenceFoldRun);
}

// Whether a child of an existence filter is one walk, count() and is() tests reading the
// count alone (where(__.out("e").count().is(P.gt(6)))): the existence fold counts each
// start's walk from the kept degrees or its entries and tests the count, no traverser made.
bool counted_test_planned(const AnonymousTraversal& child) {
    const auto& steps = child.steps;
    if (!(child.level_runs & physical::kCountedPrefixRun) || steps.size() < 3 || !steps[1].is(StepKind::Count) ||
        !steps[0].is(StepKind::FlatMap) || !steps[0].flat_map().as_vertex_walk()) {
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (steps[i].has_effects()) return false;
        if (i < 2) continue;
        const auto* is = steps[i].is(StepKind::Filter)
                             ? dynamic_cast<const step::filter::StepValuePredicate*>(&steps[i].filter())
                             : nullptr;
        if (!is || !is->tests_value_alone()) return false;
    }
    return true;
}

// Whether a child of an existence filter is a walk to edges and tests of one property key
// each (edge_verdict): a probe answers it from the walk's entries while no edge has a map.
bool edge_key_planned(const AnonymousTraversal& child) {
    return child.existence_fold && child.existence_fold->edge_verdict &&
           (child.level_runs & physical::kExistenceFoldRun);
}

// A child the existence fold answers by a probe of its own: by its plan, counted and tested, or
// reduced and tested (physical/reduced_test.hpp).
bool probed(const AnonymousTraversal& child) {
    return existence_planned(child) || counted_test_planned(child) || edge_key_planned(child) ||
           (child.level_runs & physical::kReducedTestRun);
}

bool filters_folded(const AnonymousTraversal& child);

// A child the existence fold answers: by a probe, or as existence filters alone.
bool existence_folded(const AnonymousTraversal& child) {
    return probed(child) || filters_folded(child);
}

// Whether a filter's verdict on a vertex is that of the value it holds under one key alone
// (has(key, value), has(key, P)): the fold tests it on the start itself, no traverser made.
bool start_value_test(const GraphStepFilter& f) { return f.streams_on_store() && f.pathless_value_key(); }

// Whether a filter's verdict on a vertex is that of its labels alone (has_label()): the fold
// tests it on the start itself by the label bytes.
bool start_label_test(const GraphStepFilter& f) { return f.label_test().has_value(); }

// Whether a child of an existence filter is existence filters and tests of the start's values
// or labels alone, no path kept, whose children the fold answers (filter(__.or(a, __.not(b))),
// or(__.has(k, v), b), or(__.has_label(l), b)): it yields its start where each filter in turn
// keeps it, so each is tested on the start itself.
bool filters_folded(const AnonymousTraversal& child) {
    const auto& steps = child.steps;
    if (child.mutates || child.has_side_effects || !child.entry_requirement.is_none() || steps.empty() ||
        child.path_requirements.size() < steps.size()) {
        return false;
    }
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!steps[i].is(StepKind::Filter) || steps[i].has_effects() || !child.path_requirements[i].is_none()) {
            return false;
        }
        if (start_value_test(steps[i].filter()) || start_label_test(steps[i].filter())) continue;
        const auto test = steps[i].filter().existence_test();
        if (!test || test->children.empty() ||
            !std::all_of(test->children.begin(), test->children.end(),
                         [](const AnonymousTraversal* c) { return existence_folded(*c); })) {
            return false;
        }
    }
    return true;
}

std::optional<Stage> filter_stage(const GraphStepFilter& f, std::uint32_t at) {
    if (f.label_test()) return Stage{StageKind::Labels, at};
    if (f.stored_number_test()) return Stage{StageKind::Number, at};
    if (f.streams_on_store()) return Stage{StageKind::Filter, at};
    // A test against a list side effect: no step of a fold writes one, so it stands as the
    // fold meets it.
    if (const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&f); where && where->listed_side_effect()) {
        return Stage{StageKind::Filter, at};
    }
    // The children were planned with their path analysis, before this level.
    if (const auto test = f.existence_test();
        test && !test->children.empty() &&
        std::all_of(test->children.begin(), test->children.end(), [](const AnonymousTraversal* child) {
            return existence_folded(*child);
        })) {
        return Stage{StageKind::Exists, at};
    }
    return std::nullopt;
}

// A child level (a repeat() body, `walks` set, or a loop condition) as stages: walks,
// walks to edges and their ends, lazy barriers and dedup() in a body, filters in both,
// and no path kept anywhere; none for a level of any other shape.
// With `lengths`, the level keeps paths that only their lengths are read of: no step reads one
// itself, and each walk adds one object (no walk to edges and their ends, which adds two).
std::optional<std::vector<Stage>> level_stages(const AnonymousTraversal& level, bool walks, bool lengths) {
    if (level.mutates || level.has_side_effects || (!lengths && !level.entry_requirement.is_none())) {
        return std::nullopt;
    }
    const std::span<const GraphStep> steps = level.steps;
    const std::vector<PathRequirement>& reqs = level.path_requirements;
    if (reqs.size() < steps.size()) return std::nullopt;
    std::vector<Stage> stages;
    std::uint32_t dedups = 0;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (lengths ? !steps[i].path_requirement().is_none() : !reqs[i].is_none()) return std::nullopt;
        const GraphStep& step = steps[i];
        const auto at = std::uint32_t(i);
        switch (step.kind()) {
            case StepKind::FlatMap: {
                if (!walks) return std::nullopt;
                if (const VertexWalkStep* w = step.flat_map().as_vertex_walk(); w && w->yields_vertices()) {
                    stages.push_back({StageKind::Walk, at});
                    continue;
                }
                if (lengths || !edge_walk_to_ends(steps, i) || !reqs[i + 1].is_none()) return std::nullopt;
                stages.push_back({StageKind::Walk, at});
                ++i;
                continue;
            }
            case StepKind::FlatBarrier: {
                if (!walks) return std::nullopt;
                if (plain_dedup(step)) {
                    stages.push_back({StageKind::LoopDedup, at, nullptr, dedups++});
                    continue;
                }
                if (!step.flat_barrier().is_lazy_barrier()) return std::nullopt;
                stages.push_back({StageKind::Pass, at});
                continue;
            }
            case StepKind::Filter: {
                const auto stage = filter_stage(step.filter(), at);
                if (!stage) return std::nullopt;
                stages.push_back(*stage);
                continue;
            }
            default: return std::nullopt;
        }
    }
    return stages;
}

// A condition of the loop's own count alone, loops() without a name then is(P) of the value:
// the is() step's stage. Every traverser of one run meets the same verdict, which is the
// predicate's on that count.
std::optional<Stage> loop_count_test(const AnonymousTraversal& level) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return std::nullopt;
    const std::span<const GraphStep> steps = level.steps;
    if (steps.size() != 2 || level.path_requirements.size() < 2) return std::nullopt;
    if (!level.path_requirements[0].is_none() || !level.path_requirements[1].is_none()) return std::nullopt;
    if (!steps[0].is(StepKind::Map) || !steps[1].is(StepKind::Filter)) return std::nullopt;
    const auto* loops = dynamic_cast<const map_steps::StepLoops*>(&steps[0].map());
    if (!loops || loops->name()) return std::nullopt;
    const auto* is = dynamic_cast<const step::filter::StepIs*>(&steps[1].filter());
    if (!is || !is->tests_value_alone()) return std::nullopt;
    return Stage{StageKind::Filter, 1};
}

// A condition of one or() of two children, a loop count test and filters (in either order):
// `test` made of the Either form; false for any other.
bool either_test(const AnonymousTraversal& level, LoopTest& test) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return false;
    if (level.steps.size() != 1 || level.path_requirements.empty() || !level.path_requirements[0].is_none()) return false;
    const GraphStep& step = level.steps[0];
    if (!step.is(StepKind::Filter) || step.has_effects()) return false;
    const auto connective = step.filter().existence_test();
    using Combine = GraphStepFilter::ExistenceTest::Combine;
    if (!connective || connective->combine != Combine::Any || connective->children.size() != 2) return false;
    for (std::uint32_t k = 0; k < 2; ++k) {
        const auto count = loop_count_test(*connective->children[1 - k]);
        auto filters = count ? level_stages(*connective->children[k], false, false) : std::nullopt;
        if (!filters || filters->empty()) continue;
        test.form = LoopTest::Form::Either;
        test.count = *count;
        test.filters = std::move(*filters);
        test.filter_child = k;
        return true;
    }
    return false;
}

std::optional<LoopTest> loop_test(const std::optional<LoopCondition>& slot, bool prefix) {
    LoopTest test;
    if (!slot) return test;
    test.prefix = prefix;
    if (const auto* t = std::get_if<LoopCondition::Times>(&slot->form)) {
        test.form = LoopTest::Form::Times;
        test.times = t->n;
        return test;
    }
    if (std::holds_alternative<LoopCondition::Always>(slot->form)) {
        test.form = LoopTest::Form::Always;
        return test;
    }
    const AnonymousTraversal& level = std::get<LoopCondition::Traversal>(slot->form).level;
    if (const auto count = loop_count_test(level)) {
        test.form = LoopTest::Form::Count;
        test.filters.push_back(*count);
        return test;
    }
    if (either_test(level, test)) return test;
    auto filters = level_stages(level, false, false);
    if (!filters) return std::nullopt;
    test.form = LoopTest::Form::Filters;
    test.filters = std::move(*filters);
    return test;
}

LoopSteps loop_steps(const StepRepeat& repeat) {
    const auto of = [](const std::optional<LoopCondition>& slot) -> StepsAt {
        if (!slot) return {};
        const auto* t = std::get_if<LoopCondition::Traversal>(&slot->form);
        return t ? StepsAt{t->level.steps} : StepsAt{};
    };
    return {StepsAt{repeat.body()->steps}, of(repeat.until()), of(repeat.emit())};
}

// A barrier() (or barrier(n)) that merges what it is given and does no more: not normSack,
// and not of a size of 0, which fails.
bool merging_barrier(const GraphStep& step) {
    const auto* b = step.is(StepKind::FlatBarrier) ? dynamic_cast<const step_barrier::StepBarrier*>(&step.flat_barrier())
                                                   : nullptr;
    return b && !b->norm_sack() && b->max_size().value_or(1) != 0;
}

const StepRepeat* repeat_of(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return nullptr;
    const auto* repeat = dynamic_cast<const StepRepeat*>(&step.flat_barrier());
    return repeat && repeat->body() ? repeat : nullptr;
}

// The plan of a repeat() step the fold may run; null for any other step. A loops() in the
// body is of no stage, and one of a condition is read from the run's own count, so no plan
// reads the loop's frame; a dedup() of the
// body keeps its own set over the loop's runs, as the frame keeps it for the driver.
std::unique_ptr<RepeatPlan> repeat_plan(const GraphStep& step, bool lengths = false) {
    const StepRepeat* repeat = repeat_of(step);
    if (!repeat) return nullptr;
    auto body = level_stages(*repeat->body(), true, lengths);
    if (!body) return nullptr;
    auto until = loop_test(repeat->until(), repeat->until_prefix());
    if (!until) return nullptr;
    auto emit = loop_test(repeat->emit(), repeat->emit_prefix());
    if (!emit) return nullptr;
    auto plan = std::make_unique<RepeatPlan>();
    plan->body = std::move(*body);
    for (const Stage& stage : plan->body) plan->dedups += stage.kind == StageKind::LoopDedup;
    plan->until = std::move(*until);
    plan->emit = std::move(*emit);
    return plan;
}

// What a stage brings to the run of stages from a start: the tests below read what the
// stages from each start hold between them.
enum Trait : std::uint16_t {
    kWalks = 1u << 0,
    kDedups = 1u << 1,
    kFilters = 1u << 2,
    kEdgeEnds = 1u << 3,
    kRepeats = 1u << 4,
    kChildren = 1u << 5,
    kOtherEnds = 1u << 6,  // other_v() after a walk to edges, which the stream runs with paths
    kKeyedDedups = 1u << 7,  // dedup().by(key): not an identity dedup, which some counts read
    kMerges = 1u << 8,       // a barrier() that merges the whole batch, which the stream does not run
    kExists = 1u << 9,       // an existence filter, whose children the stream runs per traverser
};

// The walk folds of one level, planned in one pass: the level splits into stretches of
// stage steps, each ended by a tail (a count(), or values(key) and a count() or folding
// barrier) or by a step of no stage, and every walk, loop or vertex scan that heads a
// stretch's stages from its place to a tail is a start. The starts of a stretch share its
// stages, so a long chain of walks plans in time and space linear in its length.
class LevelPlanner {
 public:
    LevelPlanner(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, bool top_level = false)
        : steps_(steps), path_plan_(path_plan), other_ends_only_(read_only_by_other_ends(steps, path_plan)),
          top_level_(top_level) {
        if (top_level_) read_back_ = read_back_labels(steps, path_plan);
    }

    std::vector<std::shared_ptr<const WalkFoldStart>> run() {
        const std::size_t n = steps_.size();
        std::size_t i = 0;
        begin(0);
        while (i < n) {
            const GraphStep& step = steps_[i];
            if (read_back_at(i) == 1 || read_back_at(i) == 2) {
                // The as() and the select() that reads it back hand each traverser on as it came;
                // the run declines where a side effect of the label's name would be read instead.
                if (read_back_at(i) == 1) stretch_->read_backs.emplace_back(single_label(step));
                ++i;
                continue;
            }
            if (tail_at(i, step)) {
                finish(i);
                i = end_;
                begin(i);
                continue;
            }
            if (keyed_dedup_at(i)) {
                // Keyed, its ends are not distinct vertices: no count reads it as a dedup(). Its
                // by() is the modulator step after it, covered with it.
                push({StageKind::Dedup, std::uint32_t(i - first_)}, kKeyedDedups);
                i += 2;
                continue;
            }
            if (const std::size_t past = through_lists(i); past != i) {
                // fold() unfold() pairs hand the stream on as it was: no stage of their own.
                i = past;
                continue;
            }
            if (!plain_at(i)) {
                begin(++i);
                continue;
            }
            const auto at = std::uint32_t(i - first_);
            switch (step.kind()) {
                case StepKind::FlatMap: {
                    const GraphStepFlatMap& f = step.flat_map();
                    if (const VertexWalkStep* w = f.as_vertex_walk(); w && w->yields_vertices()) {
                        push({StageKind::Walk, at}, kWalks);
                        ++i;
                        continue;
                    }
                    if (edge_walk_to_ends(steps_, i, true)) {
                        if (!plain_at(i + 1)) break;
                        const bool other = static_cast<const EdgeEndStep&>(steps_[i + 1].flat_map()).end() == End::Other;
                        push({StageKind::Walk, at}, kWalks | kEdgeEnds | (other ? kOtherEnds : 0));
                        i += 2;
                        continue;
                    }
                    if (const std::size_t end = through_lists(i + 1);
                        end != i + 1 && edge_walk_to_ends_at(steps_, i, end)) {
                        if (!plain_at(end)) break;
                        push({StageKind::Walk, at}, kWalks | kEdgeEnds);
                        i = end + 1;
                        continue;
                    }
                    if (const std::size_t end = label_ordered_end(i)) {
                        push({StageKind::LabelOrder, at}, kWalks | kEdgeEnds);
                        i = end + 1;
                        continue;
                    }
                    if (both_ends_at(i)) {
                        push({StageKind::BothEnds, at}, kWalks | kEdgeEnds);
                        i += 2;
                        continue;
                    }
                    if (edge_label_tail(i)) {
                        finish(i);
                        break;
                    }
                    if (const StepBranch* b = branch_choice(step)) {
                        // A probed condition runs a child per traverser in the stream: so does its count,
                        // and a count() right after it each branch per traverser.
                        const bool counted = i + 1 < n && steps_[i + 1].is(StepKind::Count);
                        push({StageKind::Choose, at}, kWalks | (labelled_choice(*b) && !counted ? 0 : kChildren));
                        ++i;
                        continue;
                    }
                    // A count() right after it reads only how many results each start gives.
                    const GraphStep* next = i + 1 < n ? &steps_[i + 1] : nullptr;
                    if (const auto children = child_walks(step, next, next && next->is(StepKind::Count))) {
                        if (!children->far_ends && !children->unfolded) {
                            push({StageKind::Child, at}, kWalks | kChildren);
                            ++i;
                            continue;
                        }
                        if (!plain_at(i + 1)) break;
                        push({StageKind::Child, at}, kWalks | kChildren | (children->far_ends ? kEdgeEnds : 0));
                        i += 2;
                        continue;
                    }
                    if (grouped_key_values_tail(i) || values_tail(i) || coalesced_values_tail(i) || local_values_tail(i) || child_values_tail(i) ||
                        sorted_distinct_tail(i) || sorted_leading_tail(i) || grouped_choice_tail(i)) {
                        finish(i);
                    }
                    break;
                }
                case StepKind::FlatBarrier: {
                    if (step.flat_barrier().is_lazy_barrier()) {
                        push({StageKind::Pass, at}, 0);
                        ++i;
                        continue;
                    }
                    if (merging_barrier(step)) {
                        push({StageKind::Merge, at}, kMerges);
                        ++i;
                        continue;
                    }
                    if (auto repeat = repeat_plan(step)) {
                        push({StageKind::Repeat, at, repeat.get()}, kWalks | kRepeats);
                        stretch_->repeats.push_back(std::move(repeat));
                        ++i;
                        continue;
                    }
                    // Right after a scan the window is the start's (scan_window), or the scan's to stop at.
                    if (!stretch_->stages.empty() && physical::window_stage(step)) {
                        push({StageKind::Window, at}, 0);
                        ++i;
                        continue;
                    }
                    if (!plain_dedup(step)) break;
                    push({StageKind::Dedup, at}, kDedups);
                    ++i;
                    continue;
                }
                case StepKind::Filter: {
                    const auto stage = filter_stage(step.filter(), at);
                    if (!stage) break;
                    push(*stage, stage->kind == StageKind::Exists ? kFilters | kExists : kFilters);
                    ++i;
                    continue;
                }
                case StepKind::Count:
                    stretch_->tail = Tail::Count;
                    finish(i);
                    break;
                case StepKind::Map:
                    // identity() hands each traverser on as it came, at the same path position:
                    // no stage of its own.
                    if (step.map().is_identity() && !step.has_effects()) {
                        ++i;
                        continue;
                    }
                    break;
                default: break;
            }
            // A tail or a step of no stage ends the stretch; the next starts after it.
            begin(++i);
        }
        return std::move(out_);
    }

 private:
    // Whether a tail the stretch folds into starts at step `i` (its end in `end_`).
    bool tail_at(std::size_t i, const GraphStep& step) {
        // A group takes its by() modulators, the steps after it.
        if (step.is(StepKind::Barrier) && listed_count_tail(i)) return true;
        if (step.is(StepKind::Barrier)) return i < path_plan_.size() && path_plan_[i].is_none() && group_tail(i);
        if (step.is(StepKind::FlatBarrier)) {
            if (merged_count_tail(i)) return true;
            if (vertex_labels_tail(i)) return true;
            if (!leading_tail(i)) return false;
            stretch_->edge_ends = false;
            return true;
        }
        if ((step.is(StepKind::FlatMap) || step.is(StepKind::Map)) && counted_child_tail(i)) return true;
        if ((step.is(StepKind::FlatMap) || step.is(StepKind::Map)) && sliced_values_tail(i)) return true;
        if (step.is(StepKind::SideEffect) && listed_child_tail(i)) return true;
        if (step.is(StepKind::Map) && math_values_tail(i)) return true;
        if (step.is(StepKind::Map) && math_counts_tail(i)) return true;
        if (step.is(StepKind::Map) && held_count_tail(i)) return true;
        if (step.is(StepKind::Map) && plain_at(i) && !step.has_effects() && child_values_tail(i)) return true;
        if (step.is(StepKind::Map) && distinct_labels_tail(i)) return true;
        if (step.is(StepKind::Map) && grouped_labels_tail(i)) return true;
        return step.is(StepKind::Map) && selected_counts_tail(i);
    }

    // Where the plain run keeps paths for an other_v() in the stretch, whether the stretch
    // may still fold: none is kept past it, and its answer cannot hang on the order or the
    // merges of the traversers, which kept paths change (no traverser merges on a path, and
    // both_e() lists a vertex's in-entries first): a count, of the ends or of their values,
    // with no limit or sort on the way. A sum is taken for its small integers alone: floats
    // added in another order round otherwise.
    bool takes_kept_paths() {
        bool kept = false;
        for (std::size_t m = first_ > 0 ? first_ - 1 : 0; m < end_ && m < path_plan_.size(); ++m) {
            kept |= !path_plan_[m].is_none() && other_ends_only_[m];
        }
        if (!kept) return true;
        if (end_ == 0 || end_ > path_plan_.size() || !path_plan_[end_ - 1].is_none()) return false;
        const Tail tail = stretch_->tail;
        const bool integer_sum = tail == Tail::ValuesFold && stretch_->sums && stretch_->math == 0;
        if (tail != Tail::Count && tail != Tail::ValuesCount && !integer_sum) return false;
        stretch_->integer_sum = integer_sum;
        return std::none_of(stretch_->stages.begin(), stretch_->stages.end(), [](const Stage& s) {
            return s.kind == StageKind::Order || s.kind == StageKind::Limit || s.kind == StageKind::Window;
        });
    }

    // Whether the step at `i` keeps no path, or one only an other_v() folded with its walk
    // reads, and takes no modulator.
    // A dedup() by one key at `i`, its by() the modulator step right after it.
    bool keyed_dedup_at(std::size_t i) const {
        const auto plain_path = [&](std::size_t k) {
            return k < path_plan_.size() && (path_plan_[k].is_none() || other_ends_only_[k]);
        };
        if (!steps_[i].is(StepKind::FlatBarrier) || !keyed_dedup(steps_[i]) || !plain_path(i) || !plain_path(i + 1))
            return false;
        if (i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator)) return false;
        return i + 2 >= steps_.size() || !steps_[i + 2].is(StepKind::Modulator);
    }

    std::uint8_t read_back_at(std::size_t i) const { return i < read_back_.size() ? read_back_[i] : 0; }

    bool plain_at(std::size_t i) const {
        if (i >= path_plan_.size() || (!path_plan_[i].is_none() && !other_ends_only_[i] && !read_back_at(i))) {
            return false;
        }
        return i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator);
    }

    // One past the run of is() steps from `i` that test the value alone with no effects, each
    // and the step after it keeping no path and taking no modulator (`i` where there is none).
    std::size_t value_tests_from(std::size_t i) const {
        while (i < steps_.size() && steps_[i].is(StepKind::Filter) && !steps_[i].has_effects()) {
            const auto* is = dynamic_cast<const step::filter::StepValuePredicate*>(&steps_[i].filter());
            if (!is || !is->tests_value_alone() || i + 1 >= steps_.size() || !plain_at(i + 1)) break;
            ++i;
        }
        return i;
    }

    void begin(std::size_t first) {
        first_ = first;
        end_ = 0;
        traits_.clear();
        if (stretch_) {
            *stretch_ = StretchPlan{};
        } else {
            stretch_ = std::make_unique<StretchPlan>();
        }
    }

    // Whether no stage of the stretch so far can merge traversers: every end holds one unit of
    // bulk, as the level's start does (the fold's kUnbulked).
    bool unmerged() const {
        return std::none_of(stretch_->stages.begin(), stretch_->stages.end(), [](const Stage& s) {
            return s.kind == StageKind::Pass || s.kind == StageKind::Merge || s.kind == StageKind::Repeat;
        });
    }

    // One past the fold() unfold() pairs from `i`, where the values reaching them are unmerged:
    // the pairs hand the values tails the stream itself (physical/unfolded_lists.hpp).
    std::size_t through_lists(std::size_t i) const {
        return unmerged() ? physical::past_unfolded_lists(steps_, path_plan_, i) : i;
    }

    // A walk to edges at `i` one way, then both_v() keeping no path: each edge's two ends are the
    // walk's vertex and the entry's other end.
    bool both_ends_at(std::size_t i) const {
        const VertexWalkStep* w = steps_[i].flat_map().as_vertex_walk();
        if (!w || w->yields_vertices() || w->walk() == Walk::Both || !plain_at(i + 1)) return false;
        const GraphStep& next = steps_[i + 1];
        if (!next.is(StepKind::FlatMap) || next.has_effects()) return false;
        const auto* end = dynamic_cast<const EdgeEndStep*>(&next.flat_map());
        return end && end->end() == End::Both;
    }

    // A walk to edges at `i` (one way), an order() of the edges by their label alone right after
    // it with its by(), then the step to their far ends, none keeping a path, the walk's ends
    // unmerged: the place of that step, 0 for steps of any other shape. The order() sorts the
    // stream the walk makes, so the ends can be walked in the sorted order.
    std::size_t label_ordered_end(std::size_t i) const {
        const std::size_t o = i + 1;
        if (!unmerged() || o >= steps_.size() || o >= path_plan_.size() || !path_plan_[o].is_none() ||
            !steps_[o].is(StepKind::FlatBarrier) || steps_[o].has_effects()) {
            return 0;
        }
        const auto* order = steps_[o].flat_barrier().as_order();
        const auto one = order ? order->sorts_by_one_key() : std::nullopt;
        if (!one || !one->first->as<By::Label>()) return 0;
        std::size_t end = o + 1;
        while (end < steps_.size() && steps_[end].is(StepKind::Modulator)) ++end;
        if (!plain_at(end) || steps_[end].has_effects()) return 0;
        return edge_walk_to_ends_at(steps_, i, end) ? end : 0;
    }

    // Whether an aggregate() or store() at `i` holds, once capped, the list a fold() would make
    // of the unmerged values reaching it (physical/unfolded_lists.hpp).
    bool capped_at(std::size_t i) const {
        return top_level_ && unmerged() && physical::capped_list_at(steps_, path_plan_, i);
    }

    void push(Stage stage, std::uint16_t traits) {
        stretch_->stages.push_back(stage);
        traits_.push_back(traits);
    }

    // values(key) at `i` followed by a count() or a barrier that folds in place (not itself
    // followed by a count(), which is answered without running it), perhaps through is() tests
    // of the value alone: the stretch's tail. Before such a barrier the values may be of several
    // keys, come from properties(keys).value(), and go through the tests or a math() that reads
    // the value alone.
    bool values_tail(std::size_t i) {
        const GraphStepFlatMap& f = steps_[i].flat_map();
        const auto* values = f.as_values();
        std::size_t next_at = i + 1;
        bool single = false;
        if (values) {
            if (!values->keys()) return false;
            single = values->keys()->size() == 1;
        } else if (const auto* p = dynamic_cast<const step_properties::StepProperties*>(&f); p && p->keys()) {
            if (!is_value_step(next_at)) return property_tests_count(i, p->resolved_keys());
            stretch_->property_values = true;
            ++next_at;
        } else if (p && key_set_at(i + 1) && is_value_step(i + 2)) {
            // properties() then has_key(keys) then value(): the keys' values read as a set, on
            // each element in its own property order. Only folded: the count needs every
            // property object the plain run makes held to the limits.
            stretch_->property_values = true;
            stretch_->key_set = true;
            next_at += 2;
        } else {
            return false;
        }
        next_at = through_lists(next_at);
        if (next_at >= steps_.size() || !plain_at(next_at)) return false;
        stretch_->values = std::uint32_t(i - first_);
        // is(P) steps, each P reading the value alone: the stored values tested in place.
        const std::size_t tested_to = value_tests_from(next_at);
        if (tested_to >= steps_.size()) return false;
        if (tested_to > next_at) {
            stretch_->tested = std::uint32_t(next_at + 1 - first_);
            stretch_->tests = std::uint32_t(tested_to - next_at);
        }
        if (steps_[tested_to].is(StepKind::Count) && !stretch_->key_set &&
            (single || (!values && stored_keys_only(dynamic_cast<const step_properties::StepProperties&>(f))))) {
            stretch_->tail = Tail::ValuesCount;
            end_ = tested_to;
            return true;
        }
        if (tested_to > next_at) {
            // The values tested are folded as they come; no math() or listing fold() after.
            next_at = tested_to;
        } else if (const GraphStep& next = steps_[next_at]; next.is(StepKind::Map)) {
            const auto* math = dynamic_cast<const step_math::StepMath*>(&next.map());
            if (!math || !math->reads_number_alone() || next.has_effects()) return false;
            stretch_->math = std::uint32_t(next_at + 1 - first_);
            if (++next_at >= steps_.size() || !plain_at(next_at)) return false;
        }
        // An aggregate() or store() whose list only its cap() reads stands where a fold() would.
        const bool capped = values && stretch_->math == 0 && stretch_->tests == 0 && capped_at(next_at);
        if (capped) stretch_->capped = std::uint32_t(next_at + 1 - first_);
        next_at += capped ? 1 : 0;
        const GraphStep& next = steps_[next_at];
        if (!next.is(StepKind::Barrier)) return false;
        stretch_->barrier = std::uint32_t(next_at - first_);
        if (const auto local = values && stretch_->math == 0 && stretch_->tests == 0 ? local_reduction_at(next_at, capped)
                                                                                     : std::nullopt) {
            if (*local == LocalRead::Count && !single) return false;
            // A count() after takes its count from the step before it, fused: the plain steps make it.
            if (next_at + 2 < steps_.size() && steps_[next_at + 2].is(StepKind::Count)) return false;
            stretch_->tail = *local == LocalRead::Sum ? Tail::ValuesFold : Tail::ValuesCount;
            stretch_->sums = *local == LocalRead::Sum;
            stretch_->local_sum = *local == LocalRead::Sum;
            stretch_->local_count = *local == LocalRead::Count;
            end_ = next_at + 2;
            return true;
        }
        if (capped || (next_at + 1 < steps_.size() && steps_[next_at + 1].is(StepKind::Count))) return false;
        if (!next.barrier().fold()) return false;
        stretch_->tail = Tail::ValuesFold;
        stretch_->sums = next.barrier().is_sum();
        end_ = next_at + 1;
        return true;
    }

    // A has_key() at `i` of plain key texts, each naming a stored property (an element key
    // is never a property's), keeping no path and taking no modulator.
    bool key_set_at(std::size_t i) const {
        if (i >= steps_.size() || !plain_at(i) || !steps_[i].is(StepKind::Filter) || steps_[i].has_effects()) {
            return false;
        }
        const auto* has = dynamic_cast<const step::filter::StepHasKey*>(&steps_[i].filter());
        const auto* keys = has ? has->keys() : nullptr;
        return keys && !keys->empty() &&
               std::none_of(keys->begin(), keys->end(), [](const std::string& k) { return value::is_element_key(k); });
    }

    // Whether every key of `p` names a stored property (no element key): each is counted from
    // its own values, the keys' counts added up.
    static bool stored_keys_only(const step_properties::StepProperties& p) {
        const auto keys = p.resolved_keys();
        return std::none_of(keys.begin(), keys.end(),
                            [](const value::ResolvedKey& k) { return value::is_element_key(k.text()); });
    }

    // properties(keys) at `i` with no value() after it, then has_value(P) steps each reading the
    // value alone, then count(): the count of the keys' stored values the tests keep, with no
    // property object made.
    bool property_tests_count(std::size_t i, const std::vector<value::ResolvedKey>& keys) {
        const auto& p = dynamic_cast<const step_properties::StepProperties&>(steps_[i].flat_map());
        if (!plain_at(i) || steps_[i].has_effects() || !stored_keys_only(p)) return false;
        std::size_t to = i + 1;
        while (to < steps_.size() && steps_[to].is(StepKind::Filter) && !steps_[to].has_effects()) {
            const auto* has = dynamic_cast<const step::filter::StepHasValueP*>(&steps_[to].filter());
            if (!has || !has->tests_value_alone() || !plain_at(to)) break;
            ++to;
        }
        if (to >= steps_.size() || !plain_at(to) || !steps_[to].is(StepKind::Count) || keys.empty()) return false;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->property_values = true;
        stretch_->property_tests = true;
        if (to > i + 1) {
            stretch_->tested = std::uint32_t(i + 2 - first_);
            stretch_->tests = std::uint32_t(to - i - 1);
        }
        stretch_->tail = Tail::ValuesCount;
        end_ = to;
        return true;
    }

    // A math() at `i` reading its `_` alone through one by() of a property key, then a barrier
    // that folds in place: as values(key) then the math() of the number alone, whose values are
    // folded from the key's column (an end without the key is dropped by both, any other value
    // than a number is the math()'s error, which sends the run back).
    bool math_values_tail(std::size_t i) {
        // Its by() is the modulator step after it.
        if (i >= path_plan_.size() || !path_plan_[i].is_none() || steps_[i].has_effects()) return false;
        const auto* math = dynamic_cast<const step_math::StepMath*>(&steps_[i].map());
        const auto key = math ? math->key_read_alone() : std::nullopt;
        if (!key || value::is_element_key(*key)) return false;
        std::size_t next_at = i + 1;
        while (next_at < steps_.size() && steps_[next_at].is(StepKind::Modulator)) ++next_at;
        if (next_at >= steps_.size() || !plain_at(next_at)) return false;
        const GraphStep& next = steps_[next_at];
        if (!next.is(StepKind::Barrier) || !next.barrier().fold()) return false;
        if (next_at + 1 < steps_.size() && steps_[next_at + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::ValuesFold;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->math = std::uint32_t(i + 1 - first_);
        stretch_->math_by_key = true;
        stretch_->barrier = std::uint32_t(next_at - first_);
        stretch_->sums = next.barrier().is_sum();
        end_ = next_at + 1;
        return true;
    }

    // A math() at `i` of `_` alone by one child of one walk then count() (its by() the modulator
    // after it), then a barrier that folds in place (not itself followed by a count()): each
    // end's count read from its edge arrays and put through the expression, no child run.
    bool math_counts_tail(std::size_t i) {
        if (i >= path_plan_.size() || !path_plan_[i].is_none() || steps_[i].has_effects()) return false;
        const auto* math = dynamic_cast<const step_math::StepMath*>(&steps_[i].map());
        const std::vector<By>* bys = math ? math->child_bys() : nullptr;
        if (!bys || bys->size() != 1 || !counted_walk_of(&bys->front())) return false;
        if (!folded_by_barrier(Tail::SelectedCounts, i, physical::step_after(steps_, i))) return false;
        stretch_->counted_math = true;
        return true;
    }

    // A coalesce() at `i` that coalesced_values() takes, or a union() that union_values() takes,
    // then a barrier that folds in place (not itself followed by a count()): the stretch's tail.
    bool coalesced_values_tail(std::size_t i) {
        return (coalesced_values(steps_[i]) || union_values(steps_[i])) &&
               folded_by_barrier(Tail::CoalescedValues, i, i + 1);
    }

    // A fold() at `i` read only by the count(Scope.local) after it (itself not followed by a
    // count()): the list holds the traversers counted before it, so their count is its length.
    bool listed_count_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || local_reduction_at(i) != LocalRead::Count) return false;
        if (i + 2 < steps_.size() && steps_[i + 2].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Count;
        stretch_->held_count = true;
        stretch_->local_count = true;
        end_ = i + 2;
        return true;
    }

    // A merging barrier() at `i` read only by the count() right after it: the merge keeps every
    // bulk, which the count adds up, so it counts the ends the barrier holds.
    bool merged_count_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !merging_barrier(steps_[i])) return false;
        if (i + 1 >= steps_.size() || !plain_at(i + 1) || !steps_[i + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Count;
        stretch_->held_count = true;
        stretch_->merged_count = true;
        end_ = i + 1;
        return true;
    }

    // A constant() at `i` read by a sum() or mean() (not itself followed by a count()): the
    // constant goes in once for each traverser counted before it, so the count folds it.
    bool held_count_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepConstant*>(&steps_[i].map())) {
            return false;
        }
        const std::size_t b = i + 1;
        if (b >= steps_.size() || !plain_at(b) || !steps_[b].is(StepKind::Barrier)) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        const auto* reduce = dynamic_cast<const step_reduce::StepReduce*>(&steps_[b].barrier());
        if (!reduce || (reduce->reduction() != step_reduce::Reduction::Sum &&
                        reduce->reduction() != step_reduce::Reduction::Mean)) {
            return false;
        }
        // A constant whose multiples round soon is folded one traverser at a time (child_values()).
        const auto& c = static_cast<const map_steps::StepConstant&>(steps_[i].map()).value();
        if (const auto m = constant_scale(c, reduce->is_sum()); !c.is_null() && (!m || *m >= (1u << 21))) return false;
        stretch_->tail = Tail::Count;
        stretch_->held_count = true;
        stretch_->local_count = false;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        stretch_->sums = reduce->is_sum();
        end_ = b + 1;
        return true;
    }

    // A side_effect() at `i` that listed_child_values() takes, its list read by the cap() and
    // unfold() after it alone, then a barrier that folds in place: the values it lists, one unit
    // each, are the stream the barrier reads.
    bool listed_child_tail(std::size_t i) {
        if (!top_level_ || !unmerged() || !physical::listed_child_at(steps_, path_plan_, i) ||
            !listed_child_values(steps_[i]) || !folded_by_barrier(Tail::CoalescedValues, i, i + 3)) {
            return false;
        }
        stretch_->listed_child = true;
        return true;
    }

    // A local() at `i` that local_values() takes with the local reduction after it, then a
    // barrier that folds in place (not itself followed by a count()): the stretch's tail.
    bool local_values_tail(std::size_t i) {
        return i + 1 < steps_.size() && plain_at(i + 1) && local_values(steps_[i], steps_[i + 1]) &&
               folded_by_barrier(Tail::LocalValues, i, i + 2);
    }

    // A local() or map() at `i` that sliced_values() takes, its slices and unfold(), then a
    // barrier that folds in place (not itself followed by a count()): the stretch's tail.
    bool sliced_values_tail(std::size_t i) {
        const auto sliced = sliced_values(steps_.subspan(i));
        if (!sliced) return false;
        for (std::size_t k = i; k <= i + sliced->unfold; ++k) {
            if (!plain_at(k)) return false;
        }
        return folded_by_barrier(Tail::SlicedValues, i, i + sliced->unfold + 1);
    }

    // A step at `i` that child_values() takes, then a barrier that folds in place (not itself
    // followed by a count()): the stretch's tail.
    bool child_values_tail(std::size_t i) {
        // A values() step alone is values_tail()'s before a barrier; here only before the count
        // of its distinct values.
        const bool bare = !child_values(steps_[i]);
        if (bare && (!plain_at(i) || !child_values(steps_[i], true))) return false;
        if (!bare && folded_by_barrier(Tail::ChildValues, i, through_lists(i + 1))) return true;
        // Or a dedup() and the count() right after it.
        const std::size_t d = through_lists(i + 1), c = d + 1;
        if (c >= steps_.size() || !plain_at(d) || !plain_at(c) || !steps_[d].is(StepKind::FlatBarrier) ||
            !plain_dedup(steps_[d]) || !steps_[c].is(StepKind::Count)) {
            return false;
        }
        stretch_->tail = Tail::ChildValues;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->distinct = true;
        end_ = c;
        return true;
    }

    // The tail `tail` reading the step at `i`, where the step at `b` is a barrier that folds in
    // place (not itself followed by a count()).
    bool folded_by_barrier(Tail tail, std::size_t i, std::size_t b) {
        if (b >= steps_.size() || !plain_at(b) || !steps_[b].is(StepKind::Barrier)) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        // Each start's reduction goes to a fold() in the plain run's order.
        if (!steps_[b].barrier().fold() && !(tail == Tail::LocalValues && physical::listing_fold(steps_[b]))) return false;
        stretch_->tail = tail;
        stretch_->values = std::uint32_t(i - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        stretch_->sums = steps_[b].barrier().is_sum();
        end_ = b + 1;
        return true;
    }

    enum class LocalRead : std::uint8_t { Sum, Count };
    // A fold() at `b` with no seed whose list only the sum(Scope.local) or count(Scope.local)
    // right after it reads: neither keeps a path, so nothing after sees the list.
    // With `capped`, the barrier is the cap() of a list capped_at() takes, which holds that list.
    std::optional<LocalRead> local_reduction_at(std::size_t b, bool capped = false) const {
        const auto* fold = dynamic_cast<const step_fold::StepFold*>(&steps_[b].barrier());
        if (!capped && (!fold || fold->seeded())) return std::nullopt;
        if (b + 1 >= steps_.size() || !plain_at(b + 1)) return std::nullopt;
        if (!path_plan_[b].is_none() || !path_plan_[b + 1].is_none()) return std::nullopt;
        const GraphStep& r = steps_[b + 1];
        if (!r.is(StepKind::Map) || r.has_effects()) return std::nullopt;
        if (dynamic_cast<const map_steps::StepCountLocal*>(&r.map())) return LocalRead::Count;
        const auto* reduce = dynamic_cast<const map_steps::StepReduceLocal*>(&r.map());
        if (!reduce || reduce->reduction() != map_steps::LocalReduction::Sum) return std::nullopt;
        return LocalRead::Sum;
    }

    // A project() at `i` read by the select() of one key whose by() is one walk then count(),
    // then a barrier that folds in place (not followed by a count()): only the counts are read.
    bool selected_counts_tail(std::size_t i) {
        if (!physical::project_select_at(steps_, path_plan_, i)) return false;
        if (!counted_walk_of(physical::selected_by(steps_, i))) return false;
        return folded_by_barrier(Tail::SelectedCounts, i, physical::step_after(steps_, i) + 1);
    }

    // A local() or map() at `i` of one walk then count() (counted_child_walk), followed by a
    // count(), an is(P) of the value alone and a count(), or a barrier that folds in place (not
    // itself followed by a count()): only each vertex's count is read, from its arrays.
    // A map() of one walk then fold() read only by the count(Scope.local) after it stands for
    // such a count: the steps after that count read it.
    bool counted_child_tail(std::size_t i) {
        if (!plain_at(i)) return false;
        bool folded = false;
        if (!counted_child_walk(steps_[i]) && summed_child_walks(steps_[i]).empty()) {
            if (!folded_child_walk(steps_[i]) || !counts_list_at(i + 1)) return false;
            folded = true;
        }
        const std::size_t next = folded ? i + 2 : i + 1;
        if (next >= steps_.size() || !plain_at(next)) return false;
        const GraphStep& after = steps_[next];
        const auto counted = [&](Tail tail, std::size_t end) {
            stretch_->tail = tail;
            stretch_->values = std::uint32_t(i - first_);
            stretch_->counted_child = true;
            stretch_->folded_child = folded;
            end_ = end;
            return true;
        };
        if (after.is(StepKind::Count)) return counted(Tail::ValuesCount, next);
        if (after.is(StepKind::Filter)) {
            const std::size_t tested_to = value_tests_from(next);
            if (tested_to == next || tested_to >= steps_.size() || !steps_[tested_to].is(StepKind::Count)) return false;
            stretch_->tested = std::uint32_t(next + 1 - first_);
            stretch_->tests = std::uint32_t(tested_to - next);
            return counted(Tail::ValuesCount, tested_to);
        }
        if (!after.is(StepKind::Barrier) || !after.barrier().fold()) return false;
        if (next + 1 < steps_.size() && steps_[next + 1].is(StepKind::Count)) return false;
        stretch_->barrier = std::uint32_t(next - first_);
        stretch_->sums = after.barrier().is_sum();
        return counted(Tail::SelectedCounts, next + 1);
    }

    // A count(Scope.local) at `i` that keeps no path, has no effects and takes no modulator,
    // the step before it keeping no path either.
    bool counts_list_at(std::size_t i) const {
        if (i >= steps_.size() || !plain_at(i) || !path_plan_[i].is_none() || !path_plan_[i - 1].is_none()) {
            return false;
        }
        const GraphStep& r = steps_[i];
        return r.is(StepKind::Map) && !r.has_effects() && dynamic_cast<const map_steps::StepCountLocal*>(&r.map());
    }

    // A value() at `i` that keeps no path and takes no modulator.
    bool is_value_step(std::size_t i) const {
        return i < steps_.size() && plain_at(i) && steps_[i].is(StepKind::Map) &&
               dynamic_cast<const map_steps::StepValue*>(&steps_[i].map()) != nullptr;
    }

    // Whether a group's value by() is values() of one key, perhaps deduplicated, and then a
    // reduction the group's folding takes (a count(), or a barrier that folds as it goes).
    static bool folds_one_key(const By& value_by) {
        const auto* child = value_by.as<By::Traversal>();
        if (!child) return false;
        const auto& steps = child->level.steps;
        const bool deduped = physical::deduped_values_level(steps, child->level.path_requirements);
        if (!deduped && (steps.size() != 2 || !steps[1].is(StepKind::Barrier))) return false;
        if (steps.back().is(StepKind::Barrier) && !steps.back().barrier().fold()) return false;
        if (deduped) return true;
        const auto* v = steps[0].is(StepKind::FlatMap) ? steps[0].flat_map().as_values() : nullptr;
        return v && v->single_key();
    }

    // A group at `i` whose keys and values a vertex's slot gives, with no child run: keyed by
    // label or a property key, counting, or folding values(key) (the run asks the group for
    // its folding); not followed by a count().
    bool group_tail(std::size_t i) {
        const auto* group = steps_[i].barrier().as_group();
        const auto form = group ? group->accepted_form() : std::nullopt;
        if (!form) return false;
        const By& key = group->key_by();
        if (!key.as<By::Label>() && !key.as<By::Property>() &&
            !(*form == step_group::GroupForm::Counting && counted_walk_of(&key))) {
            return false;
        }
        // Keyed by a property key, a reduction's values are one key's, read from the slot.
        if (key.as<By::Property>() && *form == step_group::GroupForm::Reducing && !folds_one_key(group->value_by())) {
            return false;
        }
        if (*form != step_group::GroupForm::Counting && *form != step_group::GroupForm::Reducing) return false;
        std::size_t end = i + 1;
        while (end < steps_.size() && steps_[end].is(StepKind::Modulator)) ++end;
        // A count() after it is answered without running it.
        if (end < steps_.size() && steps_[end].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Group;
        stretch_->barrier = std::uint32_t(i - first_);
        end_ = end;
        return true;
    }

    // An order() at `i` by one key and no shuffle, its by() modulators after it, followed by a
    // limit() or range() that reads only the leading outputs: the by() reads a property key
    // (of the slots) or the label (of edges), as `by_label` asks. Neither keeps a path.
    bool leading_tail(std::size_t i, bool by_label = false) {
        const auto* order = steps_[i].flat_barrier().as_order();
        const auto one = order ? order->sorts_by_one_key() : std::nullopt;
        if (!one || (by_label ? !one->first->as<By::Label>() : !one->first->as<By::Property>())) return false;
        if (i + 1 >= steps_.size() || !steps_[i + 1].is(StepKind::Modulator)) return false;
        stretch_->sorted_values = false;
        return leading_slice(i);
    }

    // values(key) at `i` of a property key (not an element's attribute), then an order() of the
    // values by themselves, its by() modulators after it, and a limit() or range() that reads
    // only the leading outputs: the slots holding the key sorted by it stand for the values, one
    // value a slot. Neither keeps a path.
    bool sorted_leading_tail(std::size_t i) {
        const auto* values = steps_[i].flat_map().as_values();
        const auto key = values ? values->single_key() : std::nullopt;
        if (!key || value::is_element_key(key->text()) || steps_[i].has_effects()) return false;
        const std::size_t o = i + 1;
        if (o >= steps_.size() || !steps_[o].is(StepKind::FlatBarrier) || steps_[o].has_effects()) return false;
        const auto* order = steps_[o].flat_barrier().as_order();
        if (!order || !order->sorts_values_by_number() || !leading_slice(o)) return false;
        stretch_->sorted_values = true;
        stretch_->values = std::uint32_t(i - first_);
        return true;
    }

    // The limit() or range() after the order() at `i` and its by() modulators, reading only the
    // leading outputs, ends a Tail::Leading there.
    bool leading_slice(std::size_t i) {
        std::size_t at = i + 1;
        while (at < steps_.size() && steps_[at].is(StepKind::Modulator)) ++at;
        if (at >= steps_.size() || i >= path_plan_.size() || !path_plan_[i].is_none() || !plain_at(at)) return false;
        const GraphStep& slice = steps_[at];
        if (!slice.is(StepKind::FlatBarrier) || !slice.flat_barrier().reads_leading()) return false;
        // A count() after it is answered with the slice's own output, which the fold does not make.
        if (at + 1 < steps_.size() && steps_[at + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Leading;
        stretch_->barrier = std::uint32_t(i - first_);
        stretch_->slice = std::uint32_t(at - first_);
        end_ = at + 1;
        return true;
    }

    // A plain dedup() at `d` ending the tail `tail` whose first step is at `i`: the fold makes the
    // traversers it keeps. A count() after it is answered with the dedup()'s own output, which
    // the count's own plan reads otherwise.
    bool kept_by_dedup(Tail tail, std::size_t i, std::size_t d) {
        if (d >= steps_.size() || !plain_at(d) || !steps_[d].is(StepKind::FlatBarrier) || !plain_dedup(steps_[d]) ||
            steps_[d].has_effects()) {
            return false;
        }
        if (d + 1 < steps_.size() && steps_[d + 1].is(StepKind::Count)) return false;
        stretch_->tail = tail;
        stretch_->values = std::uint32_t(i - first_);
        end_ = d + 1;
        return true;
    }

    // values(key) at `i` of a property key (not an element's attribute, whose reference reads
    // the element), an order() of the values by themselves, its by() modulators after it, and a
    // plain dedup(). None keeps a path.
    bool sorted_distinct_tail(std::size_t i) {
        const auto* values = steps_[i].flat_map().as_values();
        const auto key = values ? values->single_key() : std::nullopt;
        if (!key || value::is_element_key(key->text()) || steps_[i].has_effects()) return false;
        const std::size_t o = i + 1;
        if (o >= steps_.size() || o >= path_plan_.size() || !path_plan_[o].is_none() ||
            !steps_[o].is(StepKind::FlatBarrier) || steps_[o].has_effects()) {
            return false;
        }
        const auto* order = steps_[o].flat_barrier().as_order();
        if (!order || !order->sorts_values_by_number()) return false;
        std::size_t d = o + 1;
        while (d < steps_.size() && steps_[d].is(StepKind::Modulator)) ++d;
        if (!kept_by_dedup(Tail::SortedDistinct, i, d)) return false;
        stretch_->barrier = std::uint32_t(o - first_);
        return true;
    }

    // label() at `i` and a plain dedup(), over the vertex ends. Neither keeps a path.
    bool distinct_labels_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepLabel*>(&steps_[i].map())) {
            return false;
        }
        return kept_by_dedup(Tail::DistinctLabels, i, i + 1);
    }

    // A choose() at `i` that grouped_choice() takes, read by a group_count() of the values
    // themselves (no by()), not followed by a count(): each end is counted under the constant
    // its verdict picks. Neither keeps a path.
    bool grouped_choice_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !grouped_choice(steps_[i])) return false;
        if (!grouped_values_at(i + 1)) return false;
        stretch_->choice_grouped = true;
        return true;
    }

    // A group_count() of the values themselves at `b`, read from the step at `b - 1`, not
    // followed by a count(): the stretch's Tail::Group.
    bool grouped_values_at(std::size_t b) {
        if (b >= steps_.size() || !plain_at(b) || !path_plan_[b].is_none() || !steps_[b].is(StepKind::Barrier) ||
            steps_[b].has_effects()) {
            return false;
        }
        const auto* group = steps_[b].barrier().as_group();
        const auto form = group ? group->accepted_form() : std::nullopt;
        if (!form || *form != step_group::GroupForm::Counting || !group->key_by().as<By::Identity>()) return false;
        if (b + 1 < steps_.size() && steps_[b + 1].is(StepKind::Count)) return false;
        stretch_->tail = Tail::Group;
        stretch_->values = std::uint32_t(b - 1 - first_);
        stretch_->barrier = std::uint32_t(b - first_);
        end_ = b + 1;
        return true;
    }

    // label() at `i` read by a group_count() of the labels themselves (no by()), not followed by
    // a count(). Neither keeps a path.
    bool grouped_labels_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || !dynamic_cast<const map_steps::StepLabel*>(&steps_[i].map())) {
            return false;
        }
        if (!grouped_values_at(i + 1)) return false;
        stretch_->labels_grouped = true;
        return true;
    }

    // values() of one key at `i` read by a group_count() of the values themselves (no by()), not
    // followed by a count(). Neither keeps a path.
    bool grouped_key_values_tail(std::size_t i) {
        if (!plain_at(i) || steps_[i].has_effects() || i >= path_plan_.size() || !path_plan_[i].is_none()) return false;
        const auto* values = steps_[i].flat_map().as_values();
        if (!values || !values->keys() || values->keys()->size() != 1) return false;
        if (!grouped_values_at(i + 1)) return false;
        stretch_->values_grouped = true;
        return true;
    }

    // dedup().by(T.label) at `i` then count(), over the vertex ends: only how many labels they
    // have between them is read. Keeps no path and takes no other modulator.
    bool vertex_labels_tail(std::size_t i) {
        const auto* d = steps_[i].flat_barrier().as_dedup();
        if (!d || !d->labels().empty() || d->bys().size() != 1 || !d->bys()[0].as<By::Label>()) return false;
        if (i >= path_plan_.size() || !path_plan_[i].is_none() || i + 2 >= steps_.size()) return false;
        if (!steps_[i + 1].is(StepKind::Modulator) || !plain_at(i + 2) || !steps_[i + 2].is(StepKind::Count)) {
            return false;
        }
        stretch_->tail = Tail::VertexLabels;
        end_ = i + 2;
        return true;
    }

    // A walk to edges at `i` whose edges only their labels are read of: group_count().by(T.label)
    // (not followed by a count()), or dedup().by(T.label) then count(), or order().by(T.label)
    // and a limit() (leading_tail). Each keeps no path and takes no other modulator.
    bool edge_label_tail(std::size_t i) {
        const VertexWalkStep* w = steps_[i].flat_map().as_vertex_walk();
        if (!w || w->yields_vertices() || i + 2 >= steps_.size() || !steps_[i + 2].is(StepKind::Modulator)) return false;
        if (i + 1 >= path_plan_.size() || !path_plan_[i + 1].is_none()) return false;
        const GraphStep& next = steps_[i + 1];
        if (next.is(StepKind::FlatBarrier) && next.flat_barrier().as_order()) {
            if (!leading_tail(i + 1, true)) return false;
            stretch_->edge_ends = true;
            stretch_->edge_walk = std::uint32_t(i - first_);
            return true;
        }
        if (i + 3 < steps_.size() && steps_[i + 3].is(StepKind::Modulator)) return false;
        if (next.is(StepKind::FlatBarrier)) {
            const auto* d = next.flat_barrier().as_dedup();
            if (!d || !d->labels().empty() || d->bys().size() != 1 || !d->bys()[0].as<By::Label>()) return false;
            if (i + 3 >= steps_.size() || !plain_at(i + 3) || !steps_[i + 3].is(StepKind::Count)) return false;
            stretch_->distinct_labels = true;
            end_ = i + 3;
        } else if (next.is(StepKind::Barrier)) {
            const auto* group = next.barrier().as_group();
            const auto form = group ? group->accepted_form() : std::nullopt;
            if (!form || *form != step_group::GroupForm::Counting || !group->key_by().as<By::Label>()) return false;
            if (i + 3 < steps_.size() && steps_[i + 3].is(StepKind::Count)) return false;
            stretch_->distinct_labels = false;
            end_ = i + 3;
        } else {
            return false;
        }
        stretch_->tail = Tail::EdgeLabels;
        stretch_->edge_walk = std::uint32_t(i - first_);
        return true;
    }

    // The stretch ends in its tail at `i` (a values() tail has set where the run goes on):
    // its starts are taken.
    void finish(std::size_t i) {
        if (stretch_->tail == Tail::Count && !stretch_->held_count) end_ = i;
        if (!takes_kept_paths()) return;
        const std::size_t count = stretch_->stages.size();
        stretch_->counted_children = stretch_->tail == Tail::Count && !stretch_->held_count && count > 0 &&
                                     stretch_->stages.back().kind == StageKind::Child;
        // What the stages from each on hold.
        std::vector<std::uint16_t> after(count + 1, 0);
        for (std::size_t k = count; k-- > 0;) after[k] = after[k + 1] | traits_[k];
        if (stretch_->tail != Tail::Group && stretch_->tail != Tail::EdgeLabels && stretch_->tail != Tail::Leading &&
            stretch_->tail != Tail::VertexLabels && stretch_->tail != Tail::CoalescedValues &&
            (stretch_->tail != Tail::ChildValues || !stretch_->distinct) && stretch_->tail != Tail::LocalValues &&
            stretch_->tail != Tail::SlicedValues) {
            std::size_t k = count;
            while (k > 0 && (stretch_->stages[k - 1].kind == StageKind::Labels ||
                             stretch_->stages[k - 1].kind == StageKind::Number ||
                             stretch_->stages[k - 1].kind == StageKind::Exists)) {
                --k;
            }
            if (k > 0 && stretch_->stages[k - 1].kind == StageKind::Walk) {
                stretch_->walk_into_tail = std::uint32_t(k - 1);
            }
        }
        stretch_->bulk_from = bulk_from();
        std::vector<WalkFoldStart>& starts = stretch_->starts;
        // A vertex scan right before the stretch hands it the vertices it finds.
        if (first_ > 0) {
            const std::size_t h = first_ - 1;
            if (const GraphStep& head = steps_[h]; scan_head(h)) {
                take(starts, h, 0, after[0], true, whole_scan_head(h));
            } else if (h > 0 && scan_head(h - 1) && head.is(StepKind::FlatBarrier) && plain_at(h) &&
                       !head.has_effects()) {
                // A scan whose leading vertices a skip() drops first: the fold takes the
                // scan's places after them.
                if (const auto window = scan_window(head)) {
                    const std::size_t before = starts.size();
                    take(starts, h - 1, 0, after[0], true, whole_scan_head(h - 1));
                    if (starts.size() > before) {
                        starts.back().window = window;
                        starts.back().counts_back = false;
                    }
                }
            } else if (const auto ends = edge_scan_ends(h)) {
                // The degree folds count the ends of an edge scan without reading them.
                const auto [end, filters] = *ends;
                if (filters > 0 || stretch_->tail != Tail::Count || stretch_->held_count || !degree_folded(h - 1)) {
                    const std::size_t before = starts.size();
                    take(starts, h - 1 - filters, 0, after[0], true, false);
                    if (starts.size() > before) {
                        starts.back().edge_ends = end;
                        starts.back().edge_filters = std::uint8_t(filters);
                    }
                }
            }
            if (count == 0 && stretch_->tail == Tail::ValuesFold && !scan_head(h)) {
                // values(key) and a folding barrier right after a step of no stage: the batch's
                // vertices, in its order, have their values read from the key's column rather
                // than one reference made of each.
                take(starts, first_, 0, 0, false, false, true);
            }
        }
        for (std::size_t k = 0; k < count; ++k) {
            const Stage& stage = stretch_->stages[k];
            const GraphStep& step = steps_[first_ + stage.step];
            const bool walk = step.is(StepKind::FlatMap) && step.flat_map().as_vertex_walk();
            if (walk || stage.kind == StageKind::Repeat) take(starts, first_ + stage.step, k, after[k], false, false);
        }
        if (starts.empty()) return;
        std::shared_ptr<StretchPlan> shared(std::move(stretch_));
        if (out_.empty()) out_.resize(steps_.size());
        for (WalkFoldStart& start : shared->starts) {
            start.stretch = shared.get();
            const std::size_t h = std::size_t(std::ptrdiff_t(first_) + start.head);
            out_[h] = std::shared_ptr<const WalkFoldStart>(shared, &start);
        }
    }

    // Whether the step at `h` is a vertex scan a fold may start from, and whether it finds every vertex.
    bool scan_head(std::size_t h) const {
        const GraphStep& head = steps_[h];
        return head.is(StepKind::Init) && plain_at(h) && dynamic_cast<const StepV*>(&head.init()) &&
               !head.init().is_count_only() && !head.init().is_group_count_by_label();
    }
    bool whole_scan_head(std::size_t h) const {
        const GraphStepInit& init = steps_[h].init();
        return !init.ids() && init.property_filters().empty() && !init.labels();
    }

    // A fold from the head at `h` over the stages from `from`, which hold `traits`, where one
    // applies. Without a walk only a scan's vertices are worked over here: a batch is the
    // stream's. A count of plain walks is the stream's work, and one from a whole scan the
    // degree folds': they count without making the walks' ends. From seeded, labelled or
    // filtered starts and from a batch, a filter on the ends reads each of them, which the
    // slots here do with the fewest misses; walks to edges and their ends are neither's. A
    // count with no filter, loop, dedup() or other_v() (which the stream reads paths for) ahead
    // is left to the stream.
    void take(std::vector<WalkFoldStart>& starts, std::size_t h, std::size_t from, std::uint16_t traits, bool scan,
              bool whole_scan, bool batch_values = false) {
        if (end_ == 0 || (!(traits & kWalks) && !scan && !batch_values)) return;
        // A group right after a scan is the scan sink's, but for a counting one, which the sink
        // does not take: those are counted here from the key's column.
        const bool sink_group =
            stretch_->tail == Tail::Group &&
            steps_[first_ + stretch_->barrier].barrier().as_group()->accepted_form() != step_group::GroupForm::Counting;
        // The leading few of a scan by a key, or of its values, are sorted here from the key's column.
        if ((sink_group || stretch_->tail == Tail::EdgeLabels || (stretch_->tail == Tail::Leading && !scan) ||
             stretch_->tail == Tail::VertexLabels || stretch_->tail == Tail::SortedDistinct ||
             stretch_->tail == Tail::DistinctLabels) &&
            !(traits & kWalks)) {
            return;
        }
        bool bulk_only = false;
        // The count a constant() folds is no other operator's.
        if (stretch_->tail == Tail::Count && !stretch_->held_count) {
            const bool dedups = traits & (kDedups | kKeyedDedups), repeats = traits & (kRepeats | kMerges);
            const bool filters = traits & kFilters;
            // Left to the degree folds where they take the steps, else to the stream, which counts
            // the last walk's ends from the degrees and tests vertices without their maps
            // (presence, labels, ids) itself; but a filter reading a stored value, on the scanned
            // vertices (v().has(k, P).out()) or on the walks' ends past the degree folds' one
            // (v().out().out().has(k, P)), costs the stream a map read per traverser, here a
            // column read of the passing slots.
            const bool plain_walks = whole_scan && (traits & kWalks) && counted_elsewhere(h, from);
            // A child's ends are counted per start here, where the stream runs each child per traverser.
            const bool children = traits & kChildren, other_ends = traits & kOtherEnds;
            // An existence filter's verdicts are learnt once per slot here, where the stream
            // runs its children per traverser.
            const bool exists = traits & kExists;
            if (!dedups && !repeats && !children && !other_ends && !exists &&
                !(filters && ((traits & kEdgeEnds) || !plain_walks))) {
                if (!scan || !bulk_counted(h, from)) return;
                bulk_only = true;
            }
        }
        WalkFoldStart start;
        start.from = std::uint32_t(from);
        start.head = std::int32_t(std::ptrdiff_t(h) - std::ptrdiff_t(first_));
        start.covered = std::uint32_t(end_ - h);
        start.scan = scan;
        start.whole_scan = whole_scan;
        // Either dedup() remembers across the runs of a loop's body.
        start.dedups = (traits & (kDedups | kKeyedDedups)) || stretch_->distinct ||
                       stretch_->tail == Tail::SortedDistinct || stretch_->tail == Tail::DistinctLabels;
        // A sum of each end's count reads no order either: each vertex's count once, times its bulk.
        const bool summed_counts = stretch_->tail == Tail::SelectedCounts && stretch_->counted_child && stretch_->sums;
        start.counts_back = whole_scan && stretch_->walk_into_tail == from && !stretch_->held_count &&
                            (stretch_->tail == Tail::Count || stretch_->tail == Tail::ValuesCount || summed_counts);
        if (scan && stretch_->tail == Tail::Count && !stretch_->held_count && from + 1 == stretch_->stages.size() &&
            stretch_->stages[from].kind == StageKind::Repeat) {
            start.unrolled = physical::unrolled_walks(steps_[h], *repeat_of(steps_[first_ + stretch_->stages[from].step]));
        }
        start.bulk_only = bulk_only;
        starts.push_back(start);
    }

    // The first stage of the stretch from which the counts per slot may carry every stage and
    // the tail (StretchPlan::bulk_from).
    std::uint32_t bulk_from() const {
        const StretchPlan& plan = *stretch_;
        bool tail = false;
        switch (plan.tail) {
            case Tail::Count: tail = !plan.counted_children; break;
            case Tail::Group:
                tail = steps_[first_ + plan.barrier].barrier().as_group()->accepted_form() ==
                       step_group::GroupForm::Counting;
                break;
            case Tail::ValuesFold:
                tail = plan.sums && !plan.local_sum && !plan.property_values && plan.math == 0 && !plan.math_by_key &&
                       plan.tests == 0 &&
                       steps_[first_ + plan.values].flat_map().as_values()->single_key();
                break;
            default: break;
        }
        if (!tail) return StretchPlan::kNoWalk;
        std::size_t k = plan.stages.size();
        for (; k > 0; --k) {
            const Stage& stage = plan.stages[k - 1];
            const GraphStep& step = steps_[first_ + stage.step];
            bool carried = false;
            switch (stage.kind) {
                case StageKind::Walk: carried = step.flat_map().as_vertex_walk()->yields_vertices(); break;
                case StageKind::Pass:
                case StageKind::Labels:
                case StageKind::Number:
                case StageKind::Filter:
                case StageKind::Exists: carried = true; break;
                case StageKind::Dedup: carried = plain_dedup(step) != nullptr; break;
                default: break;
            }
            if (!carried) break;
        }
        return std::uint32_t(k);
    }

    // Whether a count from the scan at `h` over the stages from `from` is one the counts per
    // slot take where the stream would walk every end: a walk whose ends the run holds, and no
    // degree fold for the steps.
    bool bulk_counted(std::size_t h, std::size_t from) const {
        const StretchPlan& plan = *stretch_;
        if (plan.bulk_from == StretchPlan::kNoWalk || from < plan.bulk_from || plan.tail != Tail::Count ||
            from + 1 >= plan.stages.size()) {
            return false;
        }
        const auto held_walk = std::find_if(plan.stages.begin() + std::ptrdiff_t(from), plan.stages.end() - 1,
                                            [](const Stage& s) { return s.kind == StageKind::Walk; });
        return held_walk != plan.stages.end() - 1 && !degree_folded(h);
    }

    // Whether the count of the steps from the scan at `h` (its stages from `from`) is left to the
    // streamed run: no filter among them reads a stored value, or its degree fold takes them.
    bool counted_elsewhere(std::size_t h, std::size_t from) const {
        const std::vector<Stage>& stages = stretch_->stages;
        bool reads_values = false;
        for (std::size_t k = from; k < stages.size() && !reads_values; ++k) {
            if (stages[k].kind == StageKind::Number) {
                reads_values = true;
            } else if (stages[k].kind == StageKind::Filter) {
                const GraphStep& step = steps_[first_ + stages[k].step];
                reads_values = property_prefetch::reads_properties(step) && !step.filter().keys();
            }
        }
        return !reads_values || degree_folded(h);
    }

    // The end an in_v() or out_v() at `h` takes of each edge an edge scan right before it finds,
    // neither keeping a path; none for any other pair of steps.
    // The end the step at `h` takes of each edge a scan right before it finds, perhaps through
    // edge end filters (each edge's verdict found from its end: physical/edge_end_filter.hpp),
    // and how many of those.
    std::optional<std::pair<End, std::size_t>> edge_scan_ends(std::size_t h) const {
        if (h == 0 || h >= path_plan_.size() || !path_plan_[h].is_none()) return std::nullopt;
        std::size_t filters = 0;
        while (filters < kEdgeFilters && h > filters + 1 && path_plan_[h - 1 - filters].is_none() &&
               physical::edge_end_filter_at(steps_[h - 1 - filters])) {
            ++filters;
        }
        if (!path_plan_[h - 1 - filters].is_none()) return std::nullopt;
        const GraphStep& scan = steps_[h - 1 - filters];
        const GraphStep& ends = steps_[h];
        if (!scan.is(StepKind::Init) || !dynamic_cast<const StepE*>(&scan.init()) || scan.init().is_count_only() ||
            scan.init().is_group_count_by_label() || ends.has_effects() || !ends.is(StepKind::FlatMap)) {
            return std::nullopt;
        }
        const auto* step = dynamic_cast<const EdgeEndStep*>(&ends.flat_map());
        if (!step || (step->end() != End::In && step->end() != End::Out)) return std::nullopt;
        return std::pair(step->end(), filters);
    }
    // The most edge end filters a fold asks of each edge.
    static constexpr std::size_t kEdgeFilters = 4;

    // Whether the streamed run's degree fold takes the steps from the scan at `h` up to the count.
    bool degree_folded(std::size_t h) const {
        std::vector<const GraphStep*> shape;
        for (std::size_t i = h; i < end_ && i < steps_.size(); ++i) {
            const GraphStep& step = steps_[i];
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier()) continue;
            shape.push_back(&step);
        }
        return executor::degree_fold_shape(shape);
    }

    std::span<GraphStep> steps_;
    std::span<const PathRequirement> path_plan_;
    std::vector<bool> other_ends_only_;
    std::vector<std::uint8_t> read_back_;  // read_back_labels(), on the top level only
    bool top_level_ = false;
    std::size_t first_ = 0;  // the stretch's first step
    std::size_t end_ = 0;    // the list place the loop goes on at after the stretch's tail
    std::unique_ptr<StretchPlan> stretch_;
    std::vector<std::uint16_t> traits_;
    std::vector<std::shared_ptr<const WalkFoldStart>> out_;
};

// The key of a step's by()s where there is at least one and every one reads that same
// property; empty otherwise.
std::string_view by_key_of(std::span<const By> bys) {
    if (bys.empty()) return {};
    const auto* first = bys.front().as<By::Property>();
    if (!first || first->key.empty()) return {};
    for (const By& by : bys) {
        const auto* key = by.as<By::Property>();
        if (!key || key->key != first->key) return {};
    }
    return first->key;
}

// Whether the steps from `i` are the tail of a StartRead of Form::Exists for the head's
// `label`: where(P.eq(label)) or where(P.neq(label)) (no start label, no by()), then the
// select() of the label alone with no by() and dedup() of the values, then count(). Fills in
// `r`'s places, counted in the list.
// With `middle` (the label of an as() right before the last walk) the select() reads that
// label instead, and the where() may test either.
template <class Modulated>
bool start_exists_tail(std::span<GraphStep> steps, std::size_t i, std::string_view label, std::string_view middle,
                       Modulated modulated, StartRead& r) {
    const std::size_t n = steps.size();
    r.end_test = 0;
    r.middle = middle;
    r.tests_middle = false;
    if (i < n && steps[i].is(StepKind::Filter) && !modulated(i) && !steps[i].has_effects()) {
        const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&steps[i].filter());
        const auto equality = where ? where->labelled_equality() : std::nullopt;
        if (!equality || (equality->first != label && (middle.empty() || equality->first != middle))) return false;
        r.end_test = std::uint32_t(i);
        r.keep_equal = equality->second;
        r.tests_middle = !middle.empty() && equality->first == middle;
        ++i;
    }
    const auto distinct = [&](std::size_t at) {
        return steps[at].is(StepKind::FlatBarrier) && !modulated(at) && !steps[at].has_effects() &&
               plain_dedup(steps[at]);
    };
    // dedup() of the ends themselves, then count(): the distinct ends the where() keeps.
    if (r.end_test && middle.empty() && i + 1 < n && distinct(i) && steps[i + 1].is(StepKind::Count)) {
        r.form = StartRead::Form::Exists;
        r.counts = StartRead::Counts::Ends;
        r.read = std::uint32_t(i);
        r.closer = std::uint32_t(i + 1);
        return true;
    }
    if (i + 2 >= n || !steps[i].is(StepKind::Map) || steps[i].has_effects()) return false;
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
    // Pop.last reads the head's place (or the middle's), the newest holding the label, whatever
    // the path held before.
    const std::string_view selected = middle.empty() ? label : middle;
    if (!select || select->pop() != value::Pop::last || !select->keys() || select->keys()->size() != 1 ||
        (*select->keys())[0] != selected) {
        return false;
    }
    // A by(key) of the start: its values are what dedup() tells apart.
    const bool keyed = select->by_modulators() && !select->by_modulators()->empty();
    r.select_key = keyed ? by_key_of(*select->by_modulators()) : std::string_view();
    if (keyed && (!middle.empty() || select->by_modulators()->size() != 1 || r.select_key.empty())) return false;
    if (modulated(i) != keyed) return false;
    const std::size_t d = i + (keyed ? 2 : 1);
    if (d + 1 >= n || !distinct(d) || !steps[d + 1].is(StepKind::Count)) return false;
    r.form = StartRead::Form::Exists;
    r.counts = keyed ? StartRead::Counts::Values : middle.empty() ? StartRead::Counts::Starts : StartRead::Counts::Middles;
    r.read = std::uint32_t(i);
    r.closer = std::uint32_t(d + 1);
    return true;
}

// Whether the steps from `i` are where(label, P(middle)).by(key) then count(), the stages
// after the middle as() at `middle_step` lazy barriers then one walk to vertices
// (as("a").out().as("b").out().where("a", P.lt("b")).by("x").count()): `r` is made of that
// Form::Where of a middle. The where() reads the head's place and the middle's alone.
template <class Modulated>
bool middle_where(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t h,
                  std::size_t i, std::string_view label, std::string_view middle, std::size_t middle_step,
                  std::size_t middle_at, std::span<const Stage> stages, Modulated modulated, StartRead& r) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    if (middle_at >= stages.size() || stages.back().kind != StageKind::Walk || i + 2 >= n ||
        !steps[i].is(StepKind::Filter) || steps[i].has_effects() || !modulated(i)) {
        return false;
    }
    if (!std::all_of(stages.begin() + std::ptrdiff_t(middle_at), stages.end() - 1,
                     [](const Stage& s) { return s.kind == StageKind::Pass; })) {
        return false;
    }
    const GraphStep& last = steps[h + stages.back().step];
    const VertexWalkStep* walk = last.is(StepKind::FlatMap) ? last.flat_map().as_vertex_walk() : nullptr;
    if (!walk || !walk->yields_vertices()) return false;
    const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&steps[i].filter());
    if (!where || !where->start_label() || where->by_modulators().empty() ||
        by_key_of(where->by_modulators()).empty()) {
        return false;
    }
    using K = value::predicate::P::Kind;
    const value::predicate::P& p = where->predicate();
    const K kind = p.kind();
    if (kind != K::eq && kind != K::neq && kind != K::lt && kind != K::gt && kind != K::lte && kind != K::gte) {
        return false;
    }
    const auto* operand = p.operands().size() == 1 ? p.operands().front().as_string() : nullptr;
    const std::string_view tested(*where->start_label());
    const std::string_view other = operand ? operand->view() : std::string_view();
    if (!((tested == label && other == middle) || (tested == middle && other == label))) return false;
    std::size_t after = i + 1;
    while (after < steps.size() && steps[after].is(StepKind::Modulator)) ++after;
    if (after - (i + 1) != where->by_modulators().size() || after >= n || !steps[after].is(StepKind::Count)) {
        return false;
    }
    r.form = StartRead::Form::Where;
    r.pairwise = true;
    r.of_middle = true;
    r.middle_stage = std::uint32_t(middle_at);
    r.label = label;
    r.end_label = middle;
    r.end_as = std::uint32_t(middle_step - h);
    r.read = std::uint32_t(i - h);
    r.closer = std::uint32_t(after - h);
    r.head_mode = path_plan[h];
    r.end_mode = path_plan[middle_step];
    r.read_mode = path_plan[i];
    return true;
}

// Folds whose tail reads back the label an as() heading them set on the walk's start
// (StartRead), at every as() where no other fold starts.
void plan_start_reads(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                      std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    // An as() first in a level has no batch before it here: a child's run goes its own ways.
    for (std::size_t h = 1; h < n; ++h) {
        if ((!out.empty() && out[h]) || modulated(h)) continue;
        const std::string_view label = single_label(steps[h]);
        if (label.empty()) continue;
        auto plan = std::make_shared<StartReadPlan>();
        std::vector<Stage>& stages = plan->stretch.stages;
        bool walks = false;
        std::size_t i = h + 1;
        // An as() of one other label between the walks, which only the Exists form's select()
        // of it may read, and the number of stages before it.
        std::string_view middle;
        std::size_t middle_at = 0, middle_step = 0;
        // Walks and filters of one vertex at a time: none sets a label or reads the path.
        while (i < n && !modulated(i) && !steps[i].has_effects()) {
            const GraphStep& step = steps[i];
            const auto at = std::uint32_t(i - h);
            if (step.is(StepKind::As) && walks && middle.empty()) {
                const std::string_view named = single_label(step);
                if (named.empty() || named == label) break;
                middle = named;
                middle_at = stages.size();
                middle_step = i;
                ++i;
                continue;
            }
            if (step.is(StepKind::FlatMap)) {
                if (const VertexWalkStep* w = step.flat_map().as_vertex_walk(); w && w->yields_vertices()) {
                    stages.push_back({StageKind::Walk, at});
                    walks = true;
                    ++i;
                    continue;
                }
                if (edge_walk_to_ends(steps, i) && !modulated(i + 1) && !steps[i + 1].has_effects()) {
                    stages.push_back({StageKind::Walk, at});
                    walks = true;
                    i += 2;
                    continue;
                }
                break;
            }
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier()) {
                stages.push_back({StageKind::Pass, at});
                ++i;
                continue;
            }
            if (step.is(StepKind::Filter)) {
                const auto stage = filter_stage(step.filter(), at);
                if (!stage || stage->kind == StageKind::Exists) break;
                stages.push_back(*stage);
                ++i;
                continue;
            }
            break;
        }
        if (!walks) continue;
        StartRead& r = plan->read;
        bool exists = i + 2 < n && !steps[i].has_effects() && start_exists_tail(steps, i, label, middle, modulated, r);
        // The middle as() stands right before the last walk; else the tail, if any, starts at it.
        if (!middle.empty() && (!exists || middle_at >= stages.size() || stages[middle_at].kind != StageKind::Walk ||
                                std::any_of(stages.begin() + std::ptrdiff_t(middle_at) + 1, stages.end(),
                                            [](const Stage& s) { return s.kind == StageKind::Walk; }))) {
            exists = false;
            r = StartRead{};
            if (middle_where(steps, path_plan, h, i, label, middle, middle_step, middle_at, stages, modulated, r)) {
                WalkFoldStart& start = plan->stretch.starts.emplace_back();
                start.stretch = &plan->stretch;
                start.covered = r.closer;  // the count() runs after it on the fused count
                start.reads = &plan->read;
                if (out.empty()) out.resize(steps.size());
                out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
                continue;
            }
            r = StartRead{};
            stages.resize(middle_at);
            i = middle_step;
        }
        if (i + 2 >= n || steps[i].has_effects()) continue;
        if (exists) {
            // Past a start's first end that passes, the plain run tests the others too: only
            // label tests, which cannot fail, may follow the last walk. Every end is walked
            // where the ends are counted.
            const auto after_last = std::find_if(stages.rbegin(), stages.rend(), [](const Stage& s) {
                return s.kind == StageKind::Walk;
            });
            if (r.counts != StartRead::Counts::Ends && !std::all_of(stages.rbegin(), after_last, [](const Stage& s) {
                    return s.kind == StageKind::Labels || s.kind == StageKind::Pass;
                })) {
                continue;
            }
            r.label = label;
            r.head_mode = path_plan[h];
            r.end_test = r.end_test ? std::uint32_t(r.end_test - h) : 0;
            r.read = std::uint32_t(r.read - h);
            r.closer = std::uint32_t(r.closer - h);
            WalkFoldStart& start = plan->stretch.starts.emplace_back();
            start.stretch = &plan->stretch;
            start.covered = r.closer;  // the count() runs after it on the fused count
            start.dedups = true;
            start.reads = &plan->read;
            if (out.empty()) out.resize(steps.size());
            out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
            continue;
        }
        r.head_mode = path_plan[h];
        std::size_t closer = 0;
        if (steps[i].is(StepKind::Map)) {
            // select(label).by(key): the start's value, the same at every end.
            const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
            if (!select || !select->keys() || select->keys()->size() != 1 || (*select->keys())[0] != label) continue;
            if (!select->by_modulators() || select->by_modulators()->size() != 1 ||
                by_key_of(*select->by_modulators()).empty()) {
                continue;
            }
            if (!modulated(i) || modulated(i + 1)) continue;
            r.form = StartRead::Form::Select;
            r.read = std::uint32_t(i - h);
            r.read_mode = path_plan[i];
            closer = i + 2;
        } else {
            // as(end).where(label, P(end)).by(key): each end's value against the start's. Or
            // where(P(label)).by(key) on the ends themselves, no as() on them.
            const std::string_view end = single_label(steps[i]);
            const bool unlabelled = end.empty() && steps[i].is(StepKind::Filter);
            const std::size_t w = unlabelled ? i : i + 1;
            if (!unlabelled && (end.empty() || end == label || modulated(i))) continue;
            if (!steps[w].is(StepKind::Filter)) continue;
            const auto* where = dynamic_cast<const step::filter::StepWhereP*>(&steps[w].filter());
            if (!where || steps[w].has_effects() || (unlabelled && where->start_label())) continue;
            // With no by() the two vertices themselves are compared.
            r.identity = where->by_modulators().empty();
            r.by_label = !r.identity && std::all_of(where->by_modulators().begin(), where->by_modulators().end(),
                                                    [](const By& by) { return by.as<By::Label>() != nullptr; });
            if (!r.identity && !r.by_label && by_key_of(where->by_modulators()).empty()) continue;
            std::size_t after = w + 1;
            while (after < steps.size() && steps[after].is(StepKind::Modulator)) ++after;
            if (after - (w + 1) != where->by_modulators().size()) continue;
            r.form = StartRead::Form::Where;
            r.label = label;
            r.end_label = end;
            {
                using K = value::predicate::P::Kind;
                const value::predicate::P& p = where->predicate();
                const K kind = p.kind();
                const bool compares = kind == K::eq || kind == K::neq || kind == K::lt || kind == K::gt ||
                                      kind == K::lte || kind == K::gte;
                const auto* operand = p.operands().size() == 1 ? p.operands().front().as_string() : nullptr;
                const std::string_view tested = where->start_label() ? std::string_view(*where->start_label()) : end;
                const std::string_view other = operand ? operand->view() : std::string_view();
                r.pairwise = compares && ((tested == label && other == end && !unlabelled) ||
                                          (tested == end && other == label));
                if (r.identity && !(r.pairwise && (kind == K::eq || kind == K::neq))) continue;
                if (r.by_label && !r.pairwise) continue;
            }
            // With no as() on the ends, `end_as` stays 0 (the head's place, never an end's).
            r.end_as = unlabelled ? 0 : std::uint32_t(i - h);
            r.read = std::uint32_t(w - h);
            r.end_mode = path_plan[i];
            r.read_mode = path_plan[w];
            closer = after;
        }
        if (closer >= n) continue;
        const GraphStep& close = steps[closer];
        if (close.is(StepKind::Count)) {
            r.sums = false;
        } else if (r.form == StartRead::Form::Select && close.is(StepKind::Barrier) && close.barrier().is_sum() &&
                   !modulated(closer)) {
            r.sums = true;
        } else {
            continue;
        }
        r.closer = std::uint32_t(closer - h);
        WalkFoldStart& start = plan->stretch.starts.emplace_back();
        start.stretch = &plan->stretch;
        // A count() runs after it on the fused count, as after the other folds; a sum() is its own.
        start.covered = std::uint32_t(closer + (r.sums ? 1 : 0) - h);
        start.reads = &plan->read;
        if (out.empty()) out.resize(steps.size());
        out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
    }
}

// Puts the fold of `plan` at list place `at`, standing for `covered` steps, its start naming
// the plan in the field `role`.
template <class Plan>
void place_start(std::vector<std::shared_ptr<const WalkFoldStart>>& out, std::size_t steps, std::size_t at,
                 const std::shared_ptr<std::pair<Plan, WalkFoldStart>>& plan, std::size_t covered,
                 const Plan* WalkFoldStart::*role) {
    WalkFoldStart& start = plan->second;
    start.covered = std::uint32_t(covered);
    start.*role = &plan->first;
    if (out.empty()) out.resize(steps);
    out[at] = std::shared_ptr<const WalkFoldStart>(plan, &start);
}

// Whether every by() of `bys` reads a property key.
bool property_keys_only(std::span<const By> bys) {
    return std::none_of(bys.begin(), bys.end(), [](const By& by) {
        const auto* key = by.as<By::Property>();
        return !key || key->key.empty();
    });
}

// Folds of the walks between as() steps whose labels a select() of several of them by(key)s
// reads, then select(Column.values), unfold() and sum() (SelectSum). The head is the first of
// the as() steps and walks before the select(); each label it reads is set by one of them.
// The map step at `i` is taken as such a select(); `modulated` tells a step with a modulator.
template <class Modulated>
void plan_select_sum(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i,
                     Modulated modulated, std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&steps[i].map());
    if (!select || select->pop() != value::Pop::last || select->by_needs_path() || !select->keys() ||
        select->keys()->size() < 2 || !select->by_modulators() || select->by_modulators()->empty()) {
        return;
    }
    const std::vector<std::string>& labels = *select->keys();
    const std::vector<By>& bys = *select->by_modulators();
    if (!property_keys_only(bys)) return;
    // Distinct labels: each is one entry of the map the select() makes.
    bool distinct = true;
    for (std::size_t j = 1; j < labels.size(); ++j) {
        distinct &= std::find(labels.begin(), labels.begin() + std::ptrdiff_t(j), labels[j]) ==
                    labels.begin() + std::ptrdiff_t(j);
    }
    if (!distinct) return;
    const std::size_t c = physical::step_after(steps, i);
    if (c + 2 >= n || !steps[c].is(StepKind::Map) || steps[c].has_effects() || modulated(c)) return;
    const auto* column = dynamic_cast<const map_steps::StepSelectColumn*>(&steps[c].map());
    if (!column || column->column() != map_steps::Column::values || !path_plan[c].is_none()) return;
    const std::size_t u = c + 1;
    if (!steps[u].is(StepKind::FlatMap) || modulated(u) || !path_plan[u].is_none()) return;
    if (!dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) return;
    const std::size_t r = u + 1;
    if (!steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) return;
    if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) return;
    // The fold's answer is rooted as its head's output is: a path the sum's answer starts (a
    // path() after it) is the plain run's.
    if (r >= n || !path_plan[r].is_none()) return;
    // Back from the select(): walks, lazy barriers between them and as() steps of one label.
    std::size_t h = i;
    while (h > 1 && !steps[h - 1].has_effects() && !modulated(h - 1)) {
        const GraphStep& step = steps[h - 1];
        if (!single_label(step).empty() ||
            (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier())) {
            --h;
            continue;
        }
        if (!walk_to_vertices(step)) break;
        --h;
    }
    // The head is an as() or a walk, and no lazy barrier comes before the first walk.
    while (h < i && steps[h].is(StepKind::FlatBarrier)) ++h;
    // A fold planned at the head already that ends before the sum() gives way.
    if (h >= i || (!out.empty() && out[h] && h + out[h]->covered > r)) return;
    auto plan = std::make_shared<std::pair<SelectSum, WalkFoldStart>>();
    SelectSum& sums = plan->first;
    std::vector<std::vector<std::string_view>> at_place(1);
    std::vector<std::size_t> set(labels.size(), 0);
    for (std::size_t k = h; k < i; ++k) {
        const std::string_view label = single_label(steps[k]);
        if (!label.empty()) {
            const auto j = std::size_t(std::find(labels.begin(), labels.end(), label) - labels.begin());
            if (j < labels.size()) {
                ++set[j];
                at_place.back().push_back(bys[j % bys.size()].as<By::Property>()->key);
            }
        } else if (steps[k].is(StepKind::FlatMap)) {
            sums.walks.push_back(std::uint32_t(k - h));
            at_place.emplace_back();
        }
    }
    if (sums.walks.empty() || std::any_of(set.begin(), set.end(), [](std::size_t s) { return s != 1; })) return;
    for (const auto& keys : at_place) {
        sums.reads.push_back(std::uint32_t(sums.keys.size()));
        sums.keys.insert(sums.keys.end(), keys.begin(), keys.end());
    }
    sums.reads.push_back(std::uint32_t(sums.keys.size()));
    sums.labels = labels;
    sums.select = std::uint32_t(i - h);
    sums.reduce = std::uint32_t(r - h);
    place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::select_sums);
}

// Folds of the walks before a path() of property by()s whose unfold() feeds a sum() (PathSum),
// headed by the first of those walks, where no other fold starts; and those of a select() of
// labels read the same way (SelectSum).
void plan_path_sums(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                    std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    for (std::size_t p = 2; p < n; ++p) {
        if (!steps[p].is(StepKind::Map) || steps[p].has_effects()) continue;
        plan_select_sum(steps, path_plan, p, modulated, out);
        auto math = physical::plan_labelled_math(steps, p);
        if (!math) math = physical::plan_projected_math(steps, p);
        if (math) {
            const std::size_t h = math->first, r = h + math->second.reduce;
            // A fold planned at the head already that covers more stands.
            if (out.empty() || !out[h] || h + out[h]->covered <= r) {
                auto plan = std::make_shared<std::pair<physical::LabelledMath, WalkFoldStart>>();
                plan->first = std::move(math->second);
                if (plan->first.scan) {
                    plan->second.scan = true;
                    const GraphStepInit& init = steps[h].init();
                    plan->second.whole_scan = !init.ids() && init.property_filters().empty() && !init.labels();
                }
                place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::labelled_math);
            }
        }
        const auto* path = dynamic_cast<const map_steps::StepPath*>(&steps[p].map());
        if (!path || !path->projects_positions() || path->by_needs_path() || !path_plan[p].is_none()) continue;
        if (!property_keys_only(path->bys())) continue;
        const std::size_t u = physical::step_after(steps, p);
        if (u >= n || !steps[u].is(StepKind::FlatMap) || modulated(u) || !path_plan[u].is_none()) continue;
        if (!dynamic_cast<const step_unfold::StepUnfold*>(&steps[u].flat_map())) continue;
        const std::size_t r = u + 1;
        if (r >= n || !steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) continue;
        if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) continue;
        // The walks right before the path(), each keeping its place in the paths; the batch
        // before them holds whole paths too.
        std::size_t h = p;
        std::vector<std::size_t> walks;
        while (h > 1 && !steps[h - 1].has_effects() && !modulated(h - 1) && path_plan[h - 1].is_full()) {
            const GraphStep& step = steps[h - 1];
            if (step.is(StepKind::FlatBarrier) && step.flat_barrier().is_lazy_barrier() && !walks.empty()) {
                --h;
                continue;
            }
            if (!walk_to_vertices(step)) break;
            walks.push_back(--h);
        }
        // The fold's head is its first walk.
        while (!walks.empty() && h < walks.back()) ++h;
        if (walks.empty() || !path_plan[h - 1].is_full() || (!out.empty() && out[h])) continue;
        auto plan = std::make_shared<std::pair<PathSum, WalkFoldStart>>();
        plan->first.path = std::uint32_t(p - h);
        plan->first.reduce = std::uint32_t(r - h);
        for (auto k = walks.rbegin(); k != walks.rend(); ++k) plan->first.walks.push_back(std::uint32_t(*k - h));
        place_start(out, steps.size(), h, plan, r + 1 - h, &WalkFoldStart::path_sums);
    }
}

// The key an arithmetic sack(op).by(key) step merges into the sack, its one by() a usable key,
// and its operator; none for any other step.
std::optional<std::pair<std::string_view, value::Operator>> arithmetic_sack_key(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap) || step.has_effects()) return std::nullopt;
    const auto* s = dynamic_cast<const step_sack_value::StepSackValue*>(&step.flat_map());
    const auto key = s ? s->arithmetic_key() : std::nullopt;
    if (!key) return std::nullopt;
    return std::pair(*key, s->op());
}


// Folds of a repeat() and the filters after it whose paths a path() reads only for the
// count(Scope.local) a sum() adds up (PathLengths), headed by the loop.
void plan_path_lengths(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                       std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    const auto modulated = [&](std::size_t i) { return i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator); };
    for (std::size_t p = 2; p + 2 < n; ++p) {
        if (!physical::path_length_at(steps, path_plan, p)) continue;
        const std::size_t r = p + 2;
        if (!steps[r].is(StepKind::Barrier) || modulated(r) || !steps[r].barrier().is_sum()) continue;
        if (r + 1 < steps.size() && steps[r + 1].is(StepKind::Count)) continue;
        // Back over filters of one vertex at a time that read no path, to the loop.
        std::size_t h = p;
        while (h > 2 && steps[h - 1].is(StepKind::Filter) && !modulated(h - 1) && !steps[h - 1].has_effects() &&
               steps[h - 1].path_requirement().is_none()) {
            const auto stage = filter_stage(steps[h - 1].filter(), 0);
            if (!stage || stage->kind == StageKind::Exists) break;
            --h;
        }
        const std::size_t loop = h - 1;
        if (loop < 1 || modulated(loop) || steps[loop].has_effects()) continue;
        if (!out.empty() && out[loop] && loop + out[loop]->covered > r) continue;
        auto repeat = repeat_plan(steps[loop], true);
        if (!repeat) continue;
        auto plan = std::make_shared<std::pair<PathLengths, WalkFoldStart>>();
        PathLengths& lengths = plan->first;
        for (const Stage& stage : repeat->body) lengths.per_run += stage.kind == StageKind::Walk;
        lengths.repeat = std::move(repeat);
        for (std::size_t k = h; k < p; ++k) lengths.filters.push_back(*filter_stage(steps[k].filter(), std::uint32_t(k - loop)));
        lengths.path = std::uint32_t(p - loop);
        lengths.reduce = std::uint32_t(r - loop);
        place_start(out, steps.size(), loop, plan, r + 1 - loop, &WalkFoldStart::path_lengths);
    }
}

// Folds of the walks before a sack() read by a sum(), mean(), min() or max() (SackSum), where
// only sack steps that sum a key and lazy barriers lie between the walks and after them,
// headed by the first of those walks, where no other fold starts. Sack steps before it run plainly.
void plan_sack_sums(std::span<GraphStep> steps, std::span<const PathRequirement> path_plan,
                    std::vector<std::shared_ptr<const WalkFoldStart>>& out) {
    const std::size_t n = std::min(steps.size(), path_plan.size());
    for (std::size_t s = 2; s < n; ++s) {
        if (steps[s].has_effects() || !physical::sack_fold_at(steps, path_plan, s)) continue;
        const std::size_t r = physical::step_after(steps, s);
        // The fold's answer is rooted as its head's output is: a path the reduction's answer
        // starts (a path() after it) is the plain run's.
        if (!path_plan[r].is_none()) continue;
        // Back from the sack(): the walks, each with the keys summed after it (met last first).
        std::vector<std::size_t> walks;
        std::vector<std::vector<std::pair<std::string_view, value::Operator>>> keys(1);
        std::size_t h = s;
        while (h > 0) {
            const std::size_t k = h - 1;
            const GraphStep& step = steps[k];
            if (step.has_effects() || !path_plan[k].is_none()) break;
            if (step.is(StepKind::Modulator)) {
                // The by() a sack step before it took; a modulator the step refused fails there.
                if (k == 0 || !arithmetic_sack_key(steps[k - 1]) || !step.modulator().check()) break;
            } else if (const auto key = arithmetic_sack_key(step)) {
                keys.back().push_back(*key);
            } else if (!step.is(StepKind::FlatBarrier) || !step.flat_barrier().is_lazy_barrier()) {
                const GraphStepFlatMap* f = step.is(StepKind::FlatMap) ? &step.flat_map() : nullptr;
                const VertexWalkStep* w = f && !f->is_batch() ? f->as_vertex_walk() : nullptr;
                if (!w || !w->yields_vertices() || steps[k + 1].is(StepKind::Modulator)) break;
                walks.push_back(k);
                keys.emplace_back();
            }
            --h;
        }
        if (walks.empty()) continue;
        // The fold's head is its first walk, or a vertex scan right before it (which a stream
        // would otherwise take with the walks); what lies before that runs plainly.
        h = walks.back();
        const auto vertex_scan = [&](const GraphStep& step) {
            return step.is(StepKind::Init) && dynamic_cast<const StepV*>(&step.init()) &&
                   !step.init().is_count_only() && !step.init().is_group_count_by_label();
        };
        if (h > 0 && path_plan[h - 1].is_none() && vertex_scan(steps[h - 1])) --h;
        if (!out.empty() && out[h]) continue;
        auto plan = std::make_shared<std::pair<SackSum, WalkFoldStart>>();
        SackSum& sums = plan->first;
        sums.reduce = std::uint32_t(r - h);
        for (std::size_t w = walks.size(); w-- > 0;) {
            sums.walks.push_back(std::uint32_t(walks[w] - h));
            sums.reads.push_back(std::uint32_t(sums.keys.size()));
            const auto& after = keys[w];
            for (auto key = after.rbegin(); key != after.rend(); ++key) {
                sums.keys.emplace_back(key->first);
                sums.ops.push_back(key->second);
            }
        }
        sums.reads.push_back(std::uint32_t(sums.keys.size()));
        std::uint32_t walked = 0;
        bool sacked = false;
        for (std::size_t k = walks.back(); k < s; ++k) {
            if (std::find(walks.begin(), walks.end(), k) != walks.end()) {
                ++walked;
            } else if (arithmetic_sack_key(steps[k])) {
                sacked = true;
            } else if (steps[k].is(StepKind::FlatBarrier)) {
                sums.merges.push_back({std::uint32_t(k - h), walked - 1, sacked});
            }
        }
        WalkFoldStart& start = plan->second;
        start.covered = std::uint32_t(r + 1 - h);
        start.scan = h != walks.back();
        start.sack_sums = &plan->first;
        if (out.empty()) out.resize(steps.size());
        out[h] = std::shared_ptr<const WalkFoldStart>(plan, &start);
    }
}

// Whether steps[i] is values() of one stored key and every step after it an is() test of the
// value alone (values("w").is(P.gt(5))).
bool tested_values(std::span<const GraphStep> steps, std::size_t i) {
    if (i + 1 >= steps.size() || !steps[i].is(StepKind::FlatMap) || steps[i].has_effects()) return false;
    const auto* values = steps[i].flat_map().as_values();
    if (!values || !values->keys() || values->keys()->size() != 1 || value::is_element_key(values->keys()->front())) {
        return false;
    }
    return std::all_of(steps.begin() + std::ptrdiff_t(i) + 1, steps.end(), [](const GraphStep& step) {
        const auto* is = step.is(StepKind::Filter) && !step.has_effects()
                             ? dynamic_cast<const step::filter::StepValuePredicate*>(&step.filter())
                             : nullptr;
        return is && is->is_simple() && is->tests_value_alone();
    });
}

}  // namespace walk_fold_plan

std::shared_ptr<const WalkExistsPlan> plan_walk_exists(const AnonymousTraversal& child) {
    using namespace walk_fold_plan;
    const std::vector<GraphStep>& steps = child.steps;
    if (steps.empty() || child.mutates || child.has_side_effects) return nullptr;
    if (!steps[0].is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* walk = steps[0].flat_map().as_vertex_walk();
    if (!walk) return nullptr;
    if (child.path_requirements.size() < steps.size() || !child.entry_requirement.is_none()) return nullptr;
    auto plan = std::make_shared<WalkExistsPlan>();
    plan->stages.push_back({StageKind::Walk, 0});
    // A walk to edges and the step to their far ends runs as the walk to vertices they equal.
    const bool pair = edge_walk_to_ends(steps, 0, true) && !steps[1].has_effects();
    if (!walk->yields_vertices() && !pair) plan->edge_verdict = true;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none()) return nullptr;
        if (i == 0 || (i == 1 && pair)) continue;
        // The merge the optimizer puts between walks changes bulks alone, which no existence
        // test reads.
        if (!plan->edge_verdict && steps[i].is(StepKind::FlatBarrier) && steps[i].flat_barrier().is_lazy_barrier()) {
            continue;
        }
        if (!plan->edge_verdict && tested_values(steps, i)) {
            // The tests read each end's value alone; the is() steps end the child.
            for (std::size_t k = i + 1; k < steps.size(); ++k) {
                if (!child.path_requirements[k].is_none()) return nullptr;
            }
            plan->values = std::uint32_t(i);
            break;
        }
        if (!plan->edge_verdict && steps[i].is(StepKind::FlatMap) && !steps[i].has_effects()) {
            // A later walk to vertices: the probes walk depth first up to the first end that
            // passes, as the plain run does.
            const VertexWalkStep* next = steps[i].flat_map().as_vertex_walk();
            if (!next) return nullptr;
            plan->stages.push_back({StageKind::Walk, std::uint32_t(i)});
            plan->deep = true;
            if (next->yields_vertices()) continue;
            if (!edge_walk_to_ends(steps, i, true) || steps[i + 1].has_effects() ||
                !child.path_requirements[i + 1].is_none()) {
                return nullptr;
            }
            ++i;
            continue;
        }
        if (!steps[i].is(StepKind::Filter)) return nullptr;
        if (plan->edge_verdict) {
            const auto verdict = step::filter::verdict_without_map(steps[i].filter());
            if (!verdict || steps[i].has_effects()) return nullptr;
            *plan->edge_verdict = *plan->edge_verdict && *verdict;
            plan->stages.push_back({StageKind::Filter, std::uint32_t(i)});
            continue;
        }
        const auto stage = filter_stage(steps[i].filter(), std::uint32_t(i));
        if (!stage) return nullptr;
        plan->stages.push_back(*stage);
    }
    // Label tests read the walk's ends, which only a walk to vertices reaches.
    plan->labels_only = !plan->edge_verdict && !plan->values && std::all_of(plan->stages.begin() + 1, plan->stages.end(),
                                                           [](const Stage& s) { return s.kind == StageKind::Labels; });
    return plan;
}

std::vector<std::shared_ptr<const WalkFoldStart>> plan_walk_folds(std::span<GraphStep> steps,
                                                                  std::span<const PathRequirement> path_plan,
                                                                  bool top_level) {
    using namespace walk_fold_plan;
    auto starts = LevelPlanner(steps, path_plan, top_level).run();
    plan_start_reads(steps, path_plan, starts);
    plan_path_sums(steps, path_plan, starts);
    plan_path_lengths(steps, path_plan, starts);
    plan_sack_sums(steps, path_plan, starts);
    return starts;
}

}  // namespace marrowvine::traversal::step::navigation
