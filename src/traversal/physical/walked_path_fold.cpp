#include "traversal/physical/walked_path_fold.hpp"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <vector>

#include <absl/container/flat_hash_set.h>
#include <absl/container/inlined_vector.h>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/projected_rows.hpp"
#include "traversal/physical/tree_roots.hpp"
#include "traversal/physical/walked_ends.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/filter/path_filters.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/path_window.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/stream_map.hpp"

namespace marrowvine::traversal::physical {
namespace {

// A simple_path() or cyclic_path() with no from()/to() and no by(): whether it keeps simple
// paths; none for any other step.
std::optional<bool> path_test(const GraphStep& step) {
    if (!step.is(StepKind::Filter)) return std::nullopt;
    const auto* s = dynamic_cast<const step::filter::StepPathSimplicity*>(&step.filter());
    if (!s) return std::nullopt;
    const auto& filter = s->simplicity();
    if (filter.window.modulator_count != 0 || filter.by_check.by_count != 0 || !filter.projections.empty()) {
        return std::nullopt;
    }
    return dynamic_cast<const step::filter::StepSimplePath*>(s) != nullptr;
}

// The end of the run of walks and tests from `j` (the place of the step after them), else 0.
std::size_t walks_end(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t j) {
    if (j == 0 || j >= steps.size() || !walk_to_vertices(steps[j])) return 0;
    // From the first of the run only: one starting earlier takes it.
    const GraphStep& before = steps[j - 1];
    if (walk_to_vertices(before) || passes_on(before) || path_test(before)) return 0;
    std::size_t i = j;
    for (; i < steps.size() && (walk_to_vertices(steps[i]) || passes_on(steps[i]) || path_test(steps[i])); ++i) {
        // Whole paths all along: a lazy barrier merges none of them, and each test reads them.
        if (i >= path_plan.size() || !path_plan[i].is_full()) return 0;
        if (i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator)) return 0;
    }
    return i < steps.size() ? i : 0;
}

// The path()'s place after the run of walks and tests from `j`, else 0.
std::size_t path_place(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t j) {
    const std::size_t i = walks_end(steps, path_plan, j);
    if (i == 0 || !row_path(steps[i])) return 0;
    return path_unfold_at(steps, path_plan, i) && reduced_unfold_at(steps, i) ? i : 0;
}

// The tree()'s place after the run of walks and tests from `j`, else 0.
std::size_t tree_place(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t j) {
    const std::size_t i = walks_end(steps, path_plan, j);
    return i != 0 && tree_roots_at(steps, path_plan, i) ? i : 0;
}

}  // namespace

std::size_t walked_path_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                std::size_t j) {
    const std::size_t p = path_place(steps, path_plan, j);
    return p == 0 ? 0 : step_after(steps, p) + 1;
}

std::size_t walked_tree_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t j) {
    return tree_place(steps, path_plan, j);
}

namespace {

// The walks and tests from each start, depth first. Into a fold: the positions of each path that
// passes its tests and whose every position yields a value, folded root first. Into a tree: the
// root of each start a path passing its tests reaches, in first-arrival order. Gives up (false)
// where the plain run could end otherwise.
class WalkedPathFold {
 public:
    WalkedPathFold(TraverserContext& ctx, const graph::TraversalGraph& g, std::span<const GraphStep> steps,
                   std::size_t first, std::size_t end, const std::vector<By>* bys, BarrierFold* fold,
                   value::StreamMap* tree)
        : ctx_(ctx), g_(g), bys_(bys), fold_(fold), tree_(tree) {
        // The first walk's arrays asked for ahead over the starts, as its own batch would.
        if (first < end && walk_to_vertices(steps[first])) ahead_.emplace(ctx.graph, steps[first]);
        const std::size_t path_at = end;
        for (std::size_t k = first; k < path_at; ++k) {
            if (const auto* w = walk_to_vertices(steps[k])) {
                stages_.push_back(Stage{w, step::navigation::EdgeLabelTest(g, *w), property_prefetch::walk_code(*w),
                                        false});
            } else if (const auto keep = path_test(steps[k])) {
                stages_.push_back(Stage{nullptr, step::navigation::EdgeLabelTest(g, std::nullopt), 0, *keep});
            }
        }
        outputs.assign(stages_.size(), 0);
        // What the walk after each stage asks for ahead.
        next_code_.assign(stages_.size(), 0);
        for (std::size_t s = stages_.size(); s-- > 0;) {
            if (s + 1 < stages_.size()) {
                next_code_[s] = stages_[s + 1].walk ? stages_[s + 1].code : next_code_[s + 1];
            }
        }
    }

    // The paths from the start `t`, a vertex; false where the run gives up.
    bool start(const Traverser& t, VertexHandle v) {
        if (t.path.is_none()) return false;
        refs_.clear();
        for (PathRef ref = t.path; !ref.is_none(); ref = ctx_.paths.node(ref).parent) refs_.push_back(ref);
        const std::size_t walks = static_cast<std::size_t>(
            std::count_if(stages_.begin(), stages_.end(), [](const Stage& s) { return s.walk != nullptr; }));
        values_.resize(refs_.size() + walks);
        handles_.resize(refs_.size() + walks);
        repeats_.resize(refs_.size() + walks);
        made_.resize(refs_.size() + walks);
        std::size_t at = 0;
        for (std::size_t k = refs_.size(); k-- > 0; ++at) {
            // Other objects compare as the general test compares them: left to it.
            const auto* vertex = ctx_.paths.node(refs_[k]).value.as<value::tv::Vertex>();
            if (!vertex) return false;
            if (!place(at, *vertex)) return false;
        }
        base_ = refs_.size();
        reached_ = false;
        bulk_ = t.bulk;
        sack_ = t.sack;
        // A vertex gone since its traverser was made has no edges to walk.
        return from(g_.is_live(v) ? v.index : kNoSlot, 0, base_);
    }

    bool walks(std::size_t s) const { return stages_[s].walk != nullptr; }
    // The tree the paths reached: each root, in first-arrival order, over an empty tree.
    void make_tree() {
        *tree_ = value::StreamMap::with_capacity(roots_.size());
        for (TraverserValue& root : roots_) tree_->insert(std::move(root), TraverserValue::object(value::StreamMap()));
        roots_.clear();
    }
    // What the first walk reads of the start at `k` of `batch` and those after it, asked for ahead.
    void fetch(std::span<const Traverser> batch, std::size_t k) const {
        if (ahead_) ahead_->at(batch, k);
    }

    std::vector<std::uint64_t> outputs;  // each stage's whole output
    std::uint64_t kept = 0;             // the path()'s output, or the tree()'s input
    std::uint64_t made = 0;             // the unfold()'s

 private:
    using HeldKey = step::support::HeldKey;
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    struct Stage {
        const step::navigation::VertexWalkStep* walk;  // null: a path test
        step::navigation::EdgeLabelTest labels;
        std::uint8_t code;  // the walk's arrays, as property_prefetch names them
        bool keep_simple;   // a test: it keeps simple paths (else cyclic ones)
    };
    // One position's projection: a value, or a number held in a key's column, made once where
    // the walk reaches the position and pushed as it is for every path through it.
    struct Projection {
        Projection() {}
        std::optional<TraverserValue> value;
        bool is_number = false;
        value::ElementProperty number;
    };

    // Sets position `at` to the vertex `v`: its handle, whether the path up to it repeats an
    // object, and its projection; false where the projection fails.
    bool place(std::size_t at, const value::tv::Vertex& v) {
        const std::uint64_t h = (std::uint64_t{v.handle.generation} << 32) | v.handle.index;
        handles_[at] = h;
        bool repeat = at > 0 && repeats_[at - 1];
        for (std::size_t k = 0; k < at && !repeat; ++k) repeat = handles_[k] == h;
        repeats_[at] = repeat;
        Projection& p = values_[at];
        p.value.reset();
        p.is_number = false;
        if (!bys_) {
            made_[at] = true;
            return true;
        }
        const By& by = (*bys_)[at % bys_->size()];
        const auto* key = by.as<By::Property>();
        if (key && ctx_.column_keys) {
            const HeldKey held = ctx_.column_keys->read_held(v, key->key);
            if (held.kind == HeldKey::kInteger || held.kind == HeldKey::kFloat) {
                p.number = held.kind == HeldKey::kInteger ? value::ElementProperty::integer(held.integer)
                                                          : value::ElementProperty::floating(held.floating);
                p.is_number = true;
                made_[at] = true;
                return true;
            }
            p.value = ColumnKeys::value_of(held);
            if (p.value) {
                made_[at] = true;
                return true;
            }
        }
        value::Fetched got =
            step::support::project_object(by, false, ctx_, TraverserValue::vertex(v.handle));
        if (!got) return false;
        if (*got) p.value = std::move(**got);
        made_[at] = p.value.has_value();
        return true;
    }

    // The stages from `s` on, from the vertex in `slot`, with `length` positions on the path.
    bool from(std::uint32_t slot, std::size_t s, std::size_t length) {
        if (s == stages_.size()) return fold(length);
        Stage& stage = stages_[s];
        if (!stage.walk) {
            const bool repeat = repeats_[length - 1];
            if (repeat == stage.keep_simple) return true;
            ++outputs[s];
            return from(slot, s + 1, length);
        }
        if (slot == kNoSlot || stage.labels.none()) return true;
        const auto walk = stage.walk->walk();
        if (tree_ && s + 1 == stages_.size()) {
            // The last walk into a tree: each end that passes is a path kept under the start's
            // root, which is all the tree reads of it, so the ends are counted, not visited.
            const std::uint64_t n = (walk != step::navigation::Walk::In ? stage.labels.passing(g_.out_edges_at(slot)) : 0) +
                                    (walk != step::navigation::Walk::Out ? stage.labels.passing(g_.in_edges_at(slot)) : 0);
            if (n == 0) return true;
            outputs[s] += n;
            if (outputs[s] > ctx_.options.max_traversers) return false;
            kept += n - 1;
            return fold(length + 1);
        }
        const std::uint8_t next = next_code_[s];
        // What is read of each end, asked for ahead: its generation, the column of the key its
        // position projects, and its slot where a walk goes on from it or the projection may read
        // its property map.
        const By* by = bys_ ? &(*bys_)[length % bys_->size()] : nullptr;
        const auto* key = by ? by->as<By::Property>() : nullptr;
        const bool slots = next != 0 || (by && !(key && ctx_.column_keys));
        const std::shared_ptr<const graph::VertexColumn> column =
            key && ctx_.column_keys ? ctx_.column_keys->held_column(key->key) : nullptr;
        const auto ask = [&](std::uint32_t end) {
            if (slots) g_.slots().prefetch_vertex_slot(end);
            g_.prefetch_vertex_generation(end);
            if (column && end < column->size()) step::support::prefetch_column_held(*column, end);
        };
        const auto each = [&](graph::AdjRange range) {
            return each_end_asking(g_, range, next, ask, [&](const graph::AdjEntry& e) {
                if (!stage.labels.all() && !stage.labels.pass(e)) return true;
                if (++outputs[s] > ctx_.options.max_traversers) return false;
                if (!place(length, value::tv::Vertex{g_.vertex_handle_at(e.other)})) return false;
                return from(e.other, s + 1, length + 1);
            });
        };
        if (walk != step::navigation::Walk::In && !each(g_.out_edges_at(slot))) return false;
        if (walk != step::navigation::Walk::Out && !each(g_.in_edges_at(slot))) return false;
        return true;
    }

    // The path of `length` positions reaching the path(): kept where each position yields a
    // value, its positions then folded root first.
    bool fold(std::size_t length) {
        if (tree_) {
            ++kept;
            if (reached_) return true;
            reached_ = true;
            // Every root is a vertex (start() takes no other path), equal to another where its
            // handle is: the roots are told apart by handle, and the tree made once at the end.
            const TraverserValue& root = ctx_.paths.node(refs_.back()).value;
            const VertexHandle h = root.as<value::tv::Vertex>()->handle;
            if (roots_seen_.insert((std::uint64_t{h.generation} << 32) | h.index).second) roots_.push_back(root);
            return true;
        }
        for (std::size_t k = 0; k < length; ++k) {
            if (!made_[k]) return true;
        }
        ++kept;
        made += length;
        if (made > ctx_.options.max_traversers) return false;
        for (std::size_t k = 0; k < length; ++k) {
            const Projection& p = values_[k];
            if (p.is_number) {
                if (auto pushed = fold_->push_stored(ctx_, p.number, bulk_)) {
                    if (!*pushed) return false;
                    continue;
                }
                if (!fold_->push(ctx_, Traverser(TraverserValue::computed(p.number), PathRef::none(), bulk_, sack_))) {
                    return false;
                }
                continue;
            }
            // A fold that fails (a value it takes no number from, a sum past the integers) leaves
            // the error to the plain run.
            if (!fold_->push(ctx_, Traverser(*p.value, PathRef::none(), bulk_, sack_))) return false;
        }
        return true;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    const std::vector<By>* bys_;  // null: nothing is projected
    BarrierFold* fold_;
    value::StreamMap* tree_;
    absl::InlinedVector<Stage, 4> stages_;
    absl::InlinedVector<std::uint8_t, 4> next_code_;
    absl::InlinedVector<PathRef, 8> refs_;
    absl::InlinedVector<Projection, 8> values_;     // the positions of the path walked to
    absl::InlinedVector<std::uint64_t, 8> handles_;  // their vertices
    absl::InlinedVector<bool, 8> repeats_;           // whether the path up to each repeats an object
    absl::InlinedVector<bool, 8> made_;              // whether each yields a value
    std::size_t base_ = 0;                           // the start's own positions
    bool reached_ = false;                           // a path from this start reached the tree
    absl::flat_hash_set<std::uint64_t> roots_seen_;  // the roots reached so far, by handle
    std::vector<TraverserValue> roots_;              // and in the order they were first reached
    std::optional<property_prefetch::Ahead> ahead_;
    std::uint64_t bulk_ = 1;
    SackRef sack_{};
};

}  // namespace

namespace {

// The walks from the call's step over `batch` into `walked`, and the plain run's checks of what
// they stand for: each stage's whole output, a path node per walk output, and the deadline
// samples of the stages' inputs and outputs and of the steps after them (`after`: the inputs
// and outputs they count). False where it declines.
bool walk_all(TraverserContext& ctx, const std::vector<Traverser>& batch, WalkedPathFold& walked,
              std::uint64_t& nodes) {
    for (std::size_t k = 0; k < batch.size(); ++k) {
        walked.fetch(batch, k);
        const auto* v = batch[k].value.as<value::tv::Vertex>();
        // Another start is the plain walk's to take, or to fail on.
        if (!v || !walked.start(batch[k], v->handle)) return false;
        if (ctx.deadline && k % 64 == 63 && !ctx.deadline->check()) return false;
    }
    std::uint64_t sampled = batch.size();
    nodes = 0;
    for (std::size_t s = 0; s < walked.outputs.size(); ++s) {
        const std::uint64_t n = walked.outputs[s];
        if (!executor::memory_check(ctx, n)) return false;
        if (walked.walks(s)) {
            nodes += n;
            sampled += n;
        }
        sampled += n;
    }
    if (walked.kept > ctx.options.max_traversers || !executor::memory_check(ctx, walked.kept) ||
        !executor::memory_check(ctx, walked.made)) {
        return false;
    }
    sampled += walked.kept + walked.made;
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return false;
    return executor::sample_many(ctx, sampled) && !(ctx.deadline && !ctx.deadline->check());
}

// The path nodes the plain walks would have pushed, as the arena counts their bytes.
void count_nodes(TraverserContext& ctx, std::uint64_t nodes) {
    ctx.paths.add_bytes(nodes * value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0})));
}

}  // namespace

std::optional<std::vector<Traverser>> run_walked_path_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                           std::span<const PathRequirement> path_plan,
                                                           const std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::WalkedPathFold)) return std::nullopt;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::size_t path_at = path_place(call.steps, path_plan, call.list_index);
    if (path_at == 0) return std::nullopt;
    const std::size_t r = step_after(call.steps, path_at) + 1;
    const step_reduce::StepReduce* reduction = folding_reduction(call.steps, r);
    if (!reduction || r >= path_plan.size()) return std::nullopt;
    const GraphStep& step = call.steps[path_at];
    const auto& path = *row_path(step);
    if (path.plan_check()) return std::nullopt;
    const auto fold = reduction->fold();
    if (!fold) return std::nullopt;
    TicksBack ticks(ctx);
    const ColumnKeysScope columns(ctx, step);
    WalkedPathFold walked(ctx, *store, call.steps, call.list_index, path_at, &path.bys(), fold.get(), nullptr);
    std::uint64_t nodes = 0;
    if (!walk_all(ctx, batch, walked, nodes)) return std::nullopt;
    std::vector<Traverser> answer;
    if (!finish_reduction(ctx, *fold, path_plan[r], answer)) return std::nullopt;
    ticks.keep();
    count_nodes(ctx, nodes);
    return answer;
}

std::optional<std::vector<Traverser>> run_walked_tree(TraverserContext& ctx, const executor::StepCall& call,
                                                      std::span<const PathRequirement> path_plan,
                                                      const std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::TreeRoots)) return std::nullopt;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::size_t tree_at = tree_place(call.steps, path_plan, call.list_index);
    if (tree_at == 0) return std::nullopt;
    TicksBack ticks(ctx);
    value::StreamMap tree;
    WalkedPathFold walked(ctx, *store, call.steps, call.list_index, tree_at, nullptr, nullptr, &tree);
    std::uint64_t nodes = 0;
    if (!walk_all(ctx, batch, walked, nodes)) return std::nullopt;
    walked.make_tree();
    std::vector<Traverser> answer;
    answer.push_back(Traverser::fresh(TraverserValue::object(std::move(tree)), ctx.initial_sack));
    // The answer starts a path of its own, as a barrier's answer does.
    const PathRequirement before = std::exchange(ctx.path_mode, path_plan[tree_at]);
    const bool rooted = executor::root_path(ctx, answer.front()).has_value();
    ctx.path_mode = before;
    if (!rooted) return std::nullopt;
    ticks.keep();
    count_nodes(ctx, nodes);
    return answer;
}

}  // namespace marrowvine::traversal::physical

#include "traversal/physical/walked_select_run.hpp"  // NOLINT: its code lives in this file's batch
