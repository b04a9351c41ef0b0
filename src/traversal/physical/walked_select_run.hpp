// The walked select fold's planning and run (physical/walked_select_fold.hpp), included by the
// walked path fold's file alone, whose walks and checks it shares the shape of.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/column_keys.hpp"
#include "traversal/physical/degree_counted_bys.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/walked_ends.hpp"
#include "traversal/physical/walked_select_fold.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/map_steps/step_select.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/support/by_eval.hpp"
#include "traversal/step/support/column_held.hpp"
#include "traversal/step/support/stored_key.hpp"

namespace marrowvine::traversal::physical {
namespace {

bool labels_step(const GraphStep& step) { return step.is(StepKind::As) && step.as().step_labels(); }

// A by() of the select whose value is the same wherever and however often it is read: a key, an
// id or label, or a child counted straight down its steps.
bool steady_by(const By& by) {
    if (by.as<By::Property>() || by.as<By::Id>() || by.as<By::Label>()) return true;
    const auto* child = by.as<By::Traversal>();
    return child && child->level.direct_countable();
}

// The select() at `i` a walked select fold reads: two keys or more, the last objects labelled so,
// each by() steady and needing no path; null for any other step.
const map_steps::StepSelect* folded_select(const GraphStep& step) {
    if (!step.is(StepKind::Map)) return nullptr;
    const auto* select = dynamic_cast<const map_steps::StepSelect*>(&step.map());
    if (!select || select->pop() != value::Pop::last || !select->keys() || select->keys()->size() < 2) return nullptr;
    if (select->by_error() || select->by_needs_path() || !select->by_modulators() ||
        select->by_modulators()->empty()) {
        return nullptr;
    }
    for (const By& by : *select->by_modulators()) {
        if (!steady_by(by)) return nullptr;
    }
    if (step.has_effects() || children_draw(step)) return nullptr;
    return select;
}

// The select()'s place after the run of walks and as() steps from `j`, else 0.
std::size_t select_place(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t j) {
    if (j == 0 || j >= steps.size() || !(walk_to_vertices(steps[j]) || labels_step(steps[j]))) return 0;
    // From the first of the run only.
    if (walk_to_vertices(steps[j - 1]) || steps[j - 1].is(StepKind::As)) return 0;
    std::size_t i = j;
    bool walked = false;
    for (; i < steps.size() && (walk_to_vertices(steps[i]) || labels_step(steps[i])); ++i) {
        // Labelled positions alone: a walk pushes no node, an as() one for a label kept.
        if (i >= path_plan.size() || path_plan[i].kind != PathRequirement::Kind::Labels) return 0;
        if (i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator)) return 0;
        walked |= walk_to_vertices(steps[i]) != nullptr;
    }
    if (!walked || i >= path_plan.size()) return 0;
    return folded_select(steps[i]) ? i : 0;
}

// The reduction's place after the select() at `s`: select(Column.values), unfold(), then it.
std::size_t select_reduction(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                             std::size_t s) {
    const std::size_t v = step_after(steps, s);
    if (v + 2 >= steps.size() || v + 1 >= path_plan.size() || !steps[v].is(StepKind::Map)) return 0;
    const auto* column = dynamic_cast<const map_steps::StepSelectColumn*>(&steps[v].map());
    if (!column || column->column() != value::Column::values) return 0;
    if (!steps[v + 1].is(StepKind::FlatMap) || !dynamic_cast<const step_unfold::StepUnfold*>(&steps[v + 1].flat_map())) {
        return 0;
    }
    if (!path_plan[v].is_none() || !path_plan[v + 1].is_none()) return 0;
    return folding_reduction(steps, v + 2) ? v + 2 : 0;
}

}  // namespace

std::size_t walked_select_fold_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                                  std::size_t j) {
    const std::size_t s = select_place(steps, path_plan, j);
    return s == 0 ? 0 : select_reduction(steps, path_plan, s);
}

namespace {

// The walks and as() steps from each start, depth first, into the fold: the slot values of each
// path whose every key finds a value, in the record's order. Gives up (false) where the plain run
// could end otherwise.
class WalkedSelectFold {
 public:
    WalkedSelectFold(TraverserContext& ctx, const graph::TraversalGraph& g, std::span<const GraphStep> steps,
                     std::span<const PathRequirement> path_plan, std::size_t first, std::size_t select_at,
                     const map_steps::StepSelect& select, BarrierFold& fold, std::size_t starts)
        : ctx_(ctx), g_(g), select_(select), fold_(fold), degrees_(ctx, *select.by_modulators(), starts) {
        const auto& keys = *select.keys();
        const auto& distinct = *select.distinct_keys();
        for (std::size_t k = first; k < select_at; ++k) {
            if (const auto* w = walk_to_vertices(steps[k])) {
                stages_.push_back(Stage{w, step::navigation::EdgeLabelTest(g, *w), property_prefetch::walk_code(*w),
                                        false, {}});
                continue;
            }
            // An as() pushes a node only where the run keeps one of its labels.
            const SharedLabels& labels = *steps[k].as().step_labels();
            bool kept = false;
            for (const auto& l : *labels) kept |= path_plan[k].set && path_plan[k].set->contains(l.view());
            stages_.push_back(Stage{nullptr, step::navigation::EdgeLabelTest(g, std::nullopt), 0, kept, labels});
        }
        outputs.assign(stages_.size(), 0);
        next_code_.assign(stages_.size(), 0);
        for (std::size_t s = stages_.size(); s-- > 0;) {
            if (s + 1 < stages_.size()) next_code_[s] = stages_[s + 1].walk ? stages_[s + 1].code : next_code_[s + 1];
        }
        // Each key read: its slot, its by(), and the last stage before the select() labelling it
        // (none: the start's path answers).
        const std::size_t n = select.by_modulators()->size();
        for (std::size_t j = 0; j < keys.size(); ++j) {
            Read r;
            for (std::size_t d = 0; d < distinct.size(); ++d) {
                if (distinct[d].view() == keys[j]) r.slot = d;
            }
            r.by_index = j % n;
            r.by = &(*select.by_modulators())[r.by_index];
            for (std::size_t s = stages_.size(); s-- > 0 && r.stage == kNone;) {
                if (!stages_[s].kept) continue;
                for (const auto& l : *stages_[s].labels) {
                    if (l.view() == keys[j]) r.stage = s;
                }
            }
            reads_.push_back(r);
        }
        slots_.resize(distinct.size());
        for (std::size_t j = 0; j < reads_.size(); ++j) slots_[reads_[j].slot] = j;
        values_.resize(keys.size());
        numbers_.resize(keys.size());
        number_.assign(keys.size(), false);
        made_.assign(keys.size(), false);
        // What is read of each walk's ends, asked for ahead: the keys and degrees the reads of the
        // as() steps after it take, and the slot where a walk goes on from the end or a read
        // may go to its property map.
        asks_.resize(stages_.size());
        for (std::size_t s = 0; s < stages_.size(); ++s) {
            if (!stages_[s].walk) continue;
            EndAsk& ask = asks_[s];
            ask.slot = next_code_[s] != 0;
            for (std::size_t t = s + 1; t < stages_.size() && !stages_[t].walk; ++t) {
                for (const Read& r : reads_) {
                    if (r.stage != t) continue;
                    const auto* key = r.by->as<By::Property>();
                    if (key && ctx.column_keys) {
                        ask.keys.push_back(key->key);
                    } else if (r.by->as<By::Traversal>() && degrees_.any()) {
                        ask.degrees = true;
                    } else {
                        ask.slot = true;
                    }
                }
            }
        }
    }

    // The paths from the start `t`, a vertex; false where the run gives up.
    bool start(const Traverser& t, VertexHandle v) {
        bulk_ = t.bulk;
        sack_ = t.sack;
        // The keys the start's own path answers.
        for (std::size_t j = 0; j < reads_.size(); ++j) {
            if (reads_[j].stage != kNone) continue;
            const TraverserValue* found =
                map_steps::StepSelect::last_labelled(ctx_, t.path, (*select_.keys())[j]);
            // None: every path from here is dropped, after the walks the plain run makes.
            made_[j] = false;
            if (found && !project(j, *found)) return false;
        }
        current_ = TraverserValue::vertex(v);
        return from(g_.is_live(v) ? v.index : kNoSlot, 0);
    }

    bool walks(std::size_t s) const { return stages_[s].walk != nullptr; }
    bool pushes(std::size_t s) const { return !stages_[s].walk && stages_[s].kept; }

    std::vector<std::uint64_t> outputs;  // each stage's whole output
    std::uint64_t kept = 0;             // the select()'s output
    std::uint64_t made = 0;             // the unfold()'s

 private:
    using HeldKey = step::support::HeldKey;
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    static constexpr std::size_t kNone = SIZE_MAX;
    struct Stage {
        const step::navigation::VertexWalkStep* walk;  // null: an as()
        step::navigation::EdgeLabelTest labels_test;
        std::uint8_t code;  // the walk's arrays, as property_prefetch names them
        bool kept;          // an as() whose node the run keeps
        SharedLabels labels;
    };
    struct Read {
        std::size_t slot = 0;
        std::size_t by_index = 0;
        const By* by = nullptr;
        std::size_t stage = kNone;
    };
    // What the reads after a walk take of each of its ends.
    struct EndAsk {
        bool slot = false;
        bool degrees = false;
        absl::InlinedVector<std::string_view, 2> keys;
        absl::InlinedVector<std::shared_ptr<const graph::VertexColumn>, 2> columns;  // theirs held when a walk starts
    };

    // Key read `j` of the object `object`: its by()'s value, or none (the path is dropped); false
    // where the by() fails.
    bool project(std::size_t j, const TraverserValue& object) {
        const By& by = *reads_[j].by;
        const auto* key = by.as<By::Property>();
        const auto* vertex = object.as<value::tv::Vertex>();
        if (key && vertex && ctx_.column_keys) {
            const HeldKey held = ctx_.column_keys->read_held(*vertex, key->key);
            // A number is kept as it is stored; the fold takes it so, and a value is made of it
            // only for a fold that does not.
            if (held.kind == HeldKey::kInteger) {
                numbers_[j] = value::ElementProperty::integer(held.integer);
                number_[j] = true;
                made_[j] = true;
                return true;
            }
            if (held.kind == HeldKey::kFloat) {
                numbers_[j] = value::ElementProperty::floating(held.floating);
                number_[j] = true;
                made_[j] = true;
                return true;
            }
        }
        number_[j] = false;
        // A child of one hop then count() of a vertex: its degree, where the store keeps them.
        if (vertex && degrees_.any() && by.as<By::Traversal>()) {
            if (const auto n = degrees_.count(ctx_, reads_[j].by_index, vertex->handle)) {
                numbers_[j] = value::ElementProperty::integer(*n);
                number_[j] = true;
                made_[j] = true;
                return true;
            }
        }
        // An element's key as the plain step reads it: the stored value where its map holds one.
        if (key && (vertex || object.kind() == value::TvKind::Edge)) {
            const value::ElementProperty* stored = step::support::element_key(ctx_, object, key->key, value::kNoKeyId);
            made_[j] = stored != nullptr;
            if (stored) step::support::set_stored(values_[j], *stored);
            return true;
        }
        value::Fetched got = map_steps::StepSelect::project(ctx_, object.clone(), &by, false);
        if (!got) return false;
        made_[j] = got->has_value();
        if (*got) values_[j] = std::move(**got);
        return true;
    }

    // The stages from `s` on, from the vertex in `slot` (`current_`).
    bool from(std::uint32_t slot, std::size_t s) {
        if (s == stages_.size()) return fold();
        Stage& stage = stages_[s];
        if (!stage.walk) {
            ++outputs[s];
            for (std::size_t j = 0; j < reads_.size(); ++j) {
                if (reads_[j].stage == s && !project(j, current_)) return false;
            }
            return from(slot, s + 1);
        }
        if (slot == kNoSlot || stage.labels_test.none()) return true;
        const auto walk = stage.walk->walk();
        const std::uint8_t next = next_code_[s];
        EndAsk& asked = asks_[s];
        asked.columns.clear();
        for (const std::string_view key : asked.keys) {
            if (auto c = ctx_.column_keys->held_column(key)) asked.columns.push_back(std::move(c));
        }
        const auto ask = [&](std::uint32_t end) {
            if (asked.slot) g_.slots().prefetch_vertex_slot(end);
            g_.prefetch_vertex_generation(end);
            for (const auto& c : asked.columns) {
                if (end < c->size()) step::support::prefetch_column_held(*c, end);
            }
            if (asked.degrees) degrees_.prefetch(VertexHandle{end, 0});  // reads the index alone
        };
        const auto each = [&](graph::AdjRange range) {
            return each_end_asking(g_, range, next, ask, [&](const graph::AdjEntry& e) {
                if (!stage.labels_test.all() && !stage.labels_test.pass(e)) return true;
                if (++outputs[s] > ctx_.options.max_traversers) return false;
                current_ = TraverserValue::vertex(g_.vertex_handle_at(e.other));
                return from(e.other, s + 1);
            });
        };
        if (walk != step::navigation::Walk::In && !each(g_.out_edges_at(slot))) return false;
        if (walk != step::navigation::Walk::Out && !each(g_.in_edges_at(slot))) return false;
        return true;
    }

    // A path reaching the select(): kept where each key read finds a value, its slots then folded
    // in the record's order, each taking the last read of its key.
    bool fold() {
        for (std::size_t j = 0; j < reads_.size(); ++j) {
            if (!made_[j]) return true;
        }
        ++kept;
        made += slots_.size();
        if (made > ctx_.options.max_traversers) return false;
        for (const std::size_t j : slots_) {
            if (number_[j]) {
                if (auto pushed = fold_.push_stored(ctx_, numbers_[j], bulk_)) {
                    if (!*pushed) return false;
                    continue;
                }
                if (!fold_.push(ctx_, Traverser(TraverserValue::computed(numbers_[j]), PathRef::none(), bulk_, sack_))) {
                    return false;
                }
                continue;
            }
            const TraverserValue& v = values_[j];
            if (const auto* c = v.as<value::tv::Computed>(); c && c->value.is_number()) {
                if (auto pushed = fold_.push_stored(ctx_, c->value, bulk_)) {
                    if (!*pushed) return false;
                    continue;
                }
            }
            // A fold that fails (a value it takes no number from, a sum past the integers) leaves
            // the error to the plain run.
            if (!fold_.push(ctx_, Traverser(v.clone(), PathRef::none(), bulk_, sack_))) return false;
        }
        return true;
    }

    TraverserContext& ctx_;
    const graph::TraversalGraph& g_;
    const map_steps::StepSelect& select_;
    BarrierFold& fold_;
    absl::InlinedVector<Stage, 6> stages_;
    absl::InlinedVector<std::uint8_t, 6> next_code_;
    absl::InlinedVector<Read, 4> reads_;
    absl::InlinedVector<std::size_t, 4> slots_;        // the read each slot takes
    absl::InlinedVector<TraverserValue, 4> values_;  // each read's value, where it is not a number
    absl::InlinedVector<value::ElementProperty, 4> numbers_;  // or its number
    absl::InlinedVector<bool, 4> number_;                   // whether it is one
    absl::InlinedVector<EndAsk, 6> asks_;                   // by stage: what is read of a walk's ends
    absl::InlinedVector<bool, 4> made_;              // whether each read found one
    DegreeCountedBys degrees_;
    TraverserValue current_;
    std::uint64_t bulk_ = 1;
    SackRef sack_{};
};

}  // namespace

std::optional<std::vector<Traverser>> run_walked_select_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                             std::span<const PathRequirement> path_plan,
                                                             const std::vector<Traverser>& batch) {
    const graph::TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::size_t select_at = select_place(call.steps, path_plan, call.list_index);
    if (select_at == 0) return std::nullopt;
    // A by() child runs where the walk reaches its object, inside this operator's row: a profile
    // showing the steps row by row would show its rows there, not under the select().
    const auto& bys = *folded_select(call.steps[select_at])->by_modulators();
    const bool children = std::any_of(bys.begin(), bys.end(), [](const By& by) { return by.as<By::Traversal>(); });
    if (!allowed(ctx, Operator::WalkedPathFold, children ? unsigned{kNoStepRows} : 0u)) return std::nullopt;
    const std::size_t r = select_reduction(call.steps, path_plan, select_at);
    const step_reduce::StepReduce* reduction = r == 0 ? nullptr : folding_reduction(call.steps, r);
    if (!reduction || r >= path_plan.size()) return std::nullopt;
    const GraphStep& step = call.steps[select_at];
    const map_steps::StepSelect& select = *folded_select(step);
    // A side effect of a key's name answers before the labels do: left to the plain step.
    for (const std::string& key : *select.keys()) {
        if (!ctx.side_effects.empty() && ctx.side_effects.find(key) != ctx.side_effects.end()) return std::nullopt;
    }
    const auto fold = reduction->fold();
    if (!fold) return std::nullopt;
    TicksBack ticks(ctx);
    const ColumnKeysScope columns(ctx, step);
    WalkedSelectFold walked(ctx, *store, call.steps, path_plan, call.list_index, select_at, select, *fold,
                            batch.size());
    for (std::size_t k = 0; k < batch.size(); ++k) {
        const auto* v = batch[k].value.as<value::tv::Vertex>();
        // Another start is the plain walk's to take, or to fail on.
        if (!v || !walked.start(batch[k], v->handle)) return std::nullopt;
        if (ctx.deadline && k % 64 == 63 && !ctx.deadline->check()) return std::nullopt;
    }
    // The plain run's checks of what the walk stands for: each stage's whole output, a path node
    // per kept label, the select()'s, the column's and the unfold()'s outputs, and the deadline
    // samples of their inputs and outputs.
    std::uint64_t sampled = batch.size();
    std::uint64_t nodes = 0;
    for (std::size_t s = 0; s < walked.outputs.size(); ++s) {
        const std::uint64_t n = walked.outputs[s];
        if (!executor::memory_check(ctx, n)) return std::nullopt;
        if (walked.pushes(s)) nodes += n;
        sampled += walked.walks(s) ? 2 * n : n;
    }
    if (walked.kept > ctx.options.max_traversers || !executor::memory_check(ctx, walked.kept) ||
        !executor::memory_check(ctx, walked.made)) {
        return std::nullopt;
    }
    sampled += 2 * walked.kept + walked.made;
    if (nodes > std::uint64_t{ctx.paths.capacity()} - ctx.paths.size()) return std::nullopt;
    if (!executor::sample_many(ctx, sampled) || (ctx.deadline && !ctx.deadline->check())) return std::nullopt;
    std::vector<Traverser> answer;
    if (!finish_reduction(ctx, *fold, path_plan[r], answer)) return std::nullopt;
    ticks.keep();
    ctx.paths.add_bytes(nodes * value::estimate_traverser_value_bytes(TraverserValue::vertex(VertexHandle{0, 0})));
    return answer;
}

}  // namespace marrowvine::traversal::physical
