#include "traversal/physical/child_fold_batch.hpp"

#include <span>
#include <type_traits>
#include <vector>

#include "absl/container/inlined_vector.h"

#include "base/prefetch.hpp"
#include "base/saturating.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/direct_run.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/reduced_test.hpp"
#include "traversal/physical/walk_fold.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/numeric.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {

using graph::AdjEntry;
using graph::AdjRange;
using graph::TraversalGraph;
using step::navigation::EdgeLabelTest;
using step::navigation::LabelVerdicts;
using step::navigation::VertexWalkStep;
using step::navigation::Walk;

namespace {

// The vertex walk a step is, when it yields vertices.
const VertexWalkStep* batch_walk(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* w = step.flat_map().as_vertex_walk();
    return w && w->yields_vertices() ? w : nullptr;
}

const step_reduce::StepReduce* batch_reduction(const GraphStep& step) {
    if (!step.is(StepKind::Barrier)) return nullptr;
    const auto* r = dynamic_cast<const step_reduce::StepReduce*>(&step.barrier());
    return r && r->reduction() != step_reduce::Reduction::Median ? r : nullptr;
}

// How many values a run of small integers may total before it is handed on: fewer than
// 2^32 values of magnitude below 2^31 never overflow, so the total is what adding them one
// by one gives.
constexpr std::uint64_t kBatchRunMost = (std::uint64_t{1} << 32) - 1;
// How many ends a walk makes between two deadline samples.
constexpr std::uint64_t kBatchSampleEvery = 4096;
// How many entries ahead of the end it reads a walk asks for an end's value.
constexpr std::size_t kEndAhead = 8;
// How many ends ahead of the one it counts a count asks for an end's slot or degrees.
constexpr std::size_t kSlotAhead = 8;

}  // namespace

namespace {

// Whether values() at `at` reads one named key.
bool keyed_values_step(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return false;
    const auto* v = step.flat_map().as_values();
    return v && v->keys() && v->keys()->size() == 1;
}

// The optimizer's lazy barrier right before a walk: a merge there changes the order and the
// bulks of the ends, never their number, so a counting tail may walk past it unmerged.
bool passed_barrier(const std::vector<GraphStep>& steps, std::size_t i, std::size_t end) {
    return steps[i].is(StepKind::FlatBarrier) && steps[i].flat_barrier().is_lazy_barrier() && i + 1 < end &&
           batch_walk(steps[i + 1]);
}

// Whether `level` is no path, no effect and no modulator, a walk first, then up to `end` walks
// and label or stored-number filters alone (with `counted`, lazy barriers before walks too).
bool kernel_stages(const AnonymousTraversal& level, std::size_t end, bool counted = false) {
    const std::vector<GraphStep>& steps = level.steps;
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return false;
    if (level.path_requirements.size() < steps.size()) return false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!level.path_requirements[i].is_none() || steps[i].is(StepKind::Modulator)) return false;
    }
    if (end == 0 || !batch_walk(steps[0])) return false;
    for (std::size_t i = 1; i < end; ++i) {
        if (batch_walk(steps[i]) || (counted && passed_barrier(steps, i, end))) continue;
        if (!steps[i].is(StepKind::Filter)) return false;
        const GraphStepFilter& f = steps[i].filter();
        if (!f.label_test() && !f.stored_number_test()) return false;
    }
    return true;
}

// A count(), or a fold() of no seed (whose list's length alone a folded count reads).
bool counting_tail(const GraphStep& step) {
    if (step.is(StepKind::Count)) return !step.has_effects();
    const auto* fold = step.is(StepKind::Barrier) ? dynamic_cast<const step_fold::StepFold*>(&step.barrier()) : nullptr;
    return fold && !fold->seeded() && !step.has_effects();
}

}  // namespace

bool batch_foldable(const AnonymousTraversal& level, std::size_t n) {
    const std::vector<GraphStep>& steps = level.steps;
    n = std::min(n, steps.size());
    if (n < 3) return false;
    const std::size_t values = n - 2;
    if (!kernel_stages(level, values) || !keyed_values_step(steps[values])) return false;
    if (!batch_reduction(steps[n - 1])) return false;
    // What the walk folds take whole from one traverser, so the kernel answers nowhere they do not.
    return step::navigation::folds_whole_level(level, n);
}

bool batch_countable(const AnonymousTraversal& level) {
    const std::vector<GraphStep>& steps = level.steps;
    if (steps.size() < 2 || !counting_tail(steps.back())) return false;
    const std::size_t last = steps.size() - 2;
    // The stages the kernel walks, and perhaps a values() of one key whose outputs it counts;
    // a level the direct run counts straight down is left to it.
    return kernel_stages(level, keyed_values_step(steps[last]) ? last : last + 1, true) &&
           !direct_run::shape_of(steps, level.path_requirements, level.entry_requirement, true, false);
}

std::shared_ptr<const graph::VertexColumn> held_vertex_column(TraverserContext& ctx, const TraversalGraph& g,
                                                              const value::ResolvedKey& key, std::uint64_t reads) {
    const std::uint64_t stamp = g.slots().key_stamp(key.id());
    const std::size_t n = g.vertex_slot_count();
    auto& held = ctx.scratch().held_columns;
    for (const auto& column : held) {
        if (column && column->key == key.id() && column->stamp == stamp && column->size() == n) return column;
    }
    // The store makes a column the second time it is asked for one in a state, reading every
    // slot. A run that asked and got none (the first ask after a write, mostly) asks again only
    // once its folds have asked to read a sixteenth of the slots' values since: a fold of a few
    // walks' ends asks twice in one run, and a column made for it cost a hundred times its reads.
    auto& unheld = ctx.scratch().unheld_column;
    const bool asked = unheld.key == key.id() && unheld.stamp == stamp && unheld.slots == n;
    if (asked) {
        unheld.reads = base::sat_add(unheld.reads, reads);
        if (unheld.reads < n / 16) return nullptr;
    }
    auto column = g.vertex_column(key.id());
    if (column) {
        held[1] = std::move(held[0]);
        held[0] = column;
    } else if (!asked) {
        unheld = {key.id(), stamp, n, reads};
    }
    return column;
}

class ChildFoldBatch {
 public:
    ChildFoldBatch(TraverserContext& ctx, const TraversalGraph& g)
        : ctx_(ctx), g_(g), stamp_(g.slots().vertex_stamp()), slot_count_(g.vertex_slot_count()) {}

    // Sets the kernel to the steps of `child`, which must stay as they are while it is bound
    // (a level keeps its serial as long as it lives): only the columns and the scratch lists
    // outlive a bind. False where the values() step
    // names no key the kernel can read.
    bool bind(const AnonymousTraversal& child) {
        const std::vector<GraphStep>& steps = child.steps;
        // The step the kernel ends at: the last, or a reduced test's reduction (reduced_test.hpp).
        const std::size_t tail =
            (child.level_runs & kReducedTestRun) ? reduced_test_end(steps) : steps.size() - 1;
        // A counting tail counts the ends that pass, or their values() of one key where it reads one.
        counts_ = !batch_reduction(steps[tail]);
        std::size_t values = tail - 1;
        key_.reset();
        if (counts_ && !keyed_values_step(steps[values])) {
            ++values;
        } else {
            auto key = steps[values].flat_map().as_values()->single_key();
            if (!key) return false;
            key_ = std::move(key);
        }
        bound_ = child.serial.value();
        stages_.clear();
        for (std::size_t i = 0; i < values; ++i) {
            // A counting tail walks past the lazy barriers (batch_countable()).
            if (counts_ && passed_barrier(steps, i, values)) continue;
            Stage& s = stages_.emplace_back();
            if (const VertexWalkStep* w = batch_walk(steps[i])) {
                s.walk = w;
                s.test.emplace(g_, *w);
                last_walk_ = stages_.size() - 1;
                continue;
            }
            const GraphStepFilter& f = steps[i].filter();
            if (const auto labels = f.label_test()) {
                s.wanted = *labels;
                s.verdicts.emplace(s.wanted ? *s.wanted : kAnyLabel);
            } else {
                const auto test = *f.stored_number_test();
                s.number = &test.predicate;
                s.number_key.emplace(test.key);
                s.column = column_for(*s.number_key);
            }
        }
        first_walk_ = property_prefetch::walk_code(*stages_[0].walk);
        reduce_ = nullptr;
        sums_ = means_ = false;
        extreme_ = 0;
        column_ = key_ ? column_for(*key_) : nullptr;
        if (counts_) return true;
        reduce_ = &steps[tail].barrier();
        const step_reduce::Reduction reduction = batch_reduction(steps[tail])->reduction();
        sums_ = reduction == step_reduce::Reduction::Sum;
        means_ = reduction == step_reduce::Reduction::Mean;
        extreme_ = reduction == step_reduce::Reduction::Max ? 1 : reduction == step_reduce::Reduction::Min ? -1 : 0;
        return true;
    }

    // Whether the kernel is bound to a counting tail (count_of) rather than a reduction (value_of).
    bool counts() const { return counts_; }

    // The count of a counting tail for `t`: the ends the walks hand the tail (or their values of
    // the key), with the plain run's checks and ticks; none where the kernel declines.
    std::optional<std::uint64_t> count_of(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!counts_ || !v || t.bulk != 1 || t.sack != ctx_.initial_sack || !g_.is_live(v->handle)) return std::nullopt;
        TicksBack back(ctx_);
        Fold fold;
        if (!walk_from(v->handle, fold)) return std::nullopt;
        back.keep();
        return fold.n;
    }

    // Asks for the edge arrays the first walk reads from the vertex in `slot`.
    void fetch(std::uint32_t slot) const { property_prefetch::fetch_edges(g_, slot, first_walk_); }
    // The level the kernel was bound to last (its serial).
    std::uint64_t bound() const { return bound_; }
    // Whether the store stands as it did when the kernel opened: the column it holds is good.
    bool current() const {
        return ctx_.graph.store() == &g_ && g_.slots().vertex_stamp() == stamp_ && g_.vertex_slot_count() == slot_count_;
    }

    std::optional<std::optional<value::ElementProperty>> value_of(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (counts_ || !v || t.bulk != 1 || t.sack != ctx_.initial_sack) return std::nullopt;
        return value_at(v->handle);
    }

    std::optional<ChildIntegers> integers_of(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (counts_ || !v || t.bulk != 1 || t.sack != ctx_.initial_sack) return std::nullopt;
        return integers_at(v->handle);
    }

    // The same for a fresh traverser of bulk 1 at the vertex `h`.
    std::optional<std::optional<value::ElementProperty>> value_at(value::VertexHandle h) {
        if (counts_ || !g_.is_live(h)) return std::nullopt;
        // A value the kernel cannot take declines part way: the plain run counts its steps once.
        TicksBack back(ctx_);
        Fold fold;
        if (!walk_from(h, fold)) return std::nullopt;
        auto answer = finish(fold);
        if (answer) back.keep();
        return answer;
    }

    // The vertex `h`'s share of a sum(), min() or max() over many starts, where every value its
    // walks reached is a small integer of the column: none otherwise, the ticks given back.
    std::optional<ChildIntegers> integers_at(value::VertexHandle h) {
        if (means_ || !g_.is_live(h)) return std::nullopt;
        TicksBack back(ctx_);
        Fold fold;
        const auto ends = walk_from(h, fold);
        if (!ends || fold.barrier || fold.floats || fold.floated) return std::nullopt;
        ChildIntegers share{std::nullopt, fold.n, *ends};
        if (fold.held) {
            share.value = fold.best;
        } else if (fold.run != 0) {
            share.value = fold.total;
        }
        back.keep();
        return share;
    }

 private:
    // A walk, or a filter: a label test, or a test of the number a key holds.
    struct Stage {
        const VertexWalkStep* walk = nullptr;
        std::optional<EdgeLabelTest> test;
        const LabelList* wanted = nullptr;
        std::optional<LabelVerdicts> verdicts;
        const value::predicate::P* number = nullptr;
        std::optional<value::ResolvedKey> number_key;
        std::shared_ptr<const graph::VertexColumn> column;
    };

    // The reduction of one traverser's values: a sum takes a leading run of small integers
    // from the column as their total, a max() or min() as their greatest or least (integers that
    // compare equal are the same value); a mean, and a sum from the column's first float on,
    // add each number to a float total in order, as their barriers add them; every other value
    // goes to the barrier's own fold, in order, after what the run stands for.
    struct Fold {
        std::unique_ptr<BarrierFold> barrier;
        std::uint64_t n = 0;
        std::int64_t total = 0;
        std::uint64_t run = 0;
        bool sums = false;
        bool means = false;
        bool floats = false;  // a sum whose total is the float `f`
        double f = 0.0;
        std::uint64_t count = 0;  // a mean's numbers
        bool extremes = false;
        bool held = false;  // the run of a max() or min() holds `best`
        std::int64_t best = 0;
        // A max() or min() that met a float of the column: `ext` holds the extremum so far, as
        // the barrier's accumulator would, every number after it compared there in order.
        bool floated = false;
        numeric::ExtremumAccumulator ext;
    };

    static inline const LabelList kAnyLabel{};

    // The walks from the live vertex `h` and its values into `fold`, with the plain run's
    // checks and ticks: how many ends the last walk made, none where the kernel declines.
    std::optional<std::uint64_t> walk_from(value::VertexHandle h, Fold& fold) {
        if (last_walk_ == 0 && stages_.size() == 1 && stages_[0].walk && !counts_ && column_ &&
            (sums_ || means_ || extreme_ != 0)) {
            return sum_walk(h.index, fold);
        }
        if (!ctx_.tick()) return std::nullopt;
        cur_.clear();
        cur_.push_back(h.index);
        std::uint64_t read = 1;
        for (std::size_t s = 0; s < last_walk_; ++s) {
            Stage& stage = stages_[s];
            if (stage.walk) {
                next_.clear();
                if (!stage.test->none()) {
                    std::size_t sampled = 0;
                    for (const std::uint32_t slot : cur_) {
                        if (stage.walk->walk() != Walk::In) append(g_.out_edges_at(slot), *stage.test, next_);
                        if (stage.walk->walk() != Walk::Out) append(g_.in_edges_at(slot), *stage.test, next_);
                        // The plain run's limits hold for the output as it grows, and a long walk
                        // sees the deadline.
                        if (next_.size() - sampled >= kBatchSampleEvery) {
                            if (!executor::sample_many(ctx_, next_.size() - sampled) || !checked(next_.size())) {
                                return std::nullopt;
                            }
                            sampled = next_.size();
                        }
                    }
                    read -= sampled;
                }
                read += cur_.size() + next_.size();
                cur_.swap(next_);
            } else {
                std::size_t kept = 0;
                for (const std::uint32_t slot : cur_) {
                    const auto pass = passes(stage, slot);
                    if (!pass) return std::nullopt;
                    if (*pass) cur_[kept++] = slot;
                }
                read += cur_.size();
                cur_.resize(kept);
            }
            if (!checked(cur_.size())) return std::nullopt;
        }
        // The last walk hands each end through the filters after it straight to the fold.
        Stage& last = stages_[last_walk_];
        const std::span<Stage> filters = std::span<Stage>(stages_).subspan(last_walk_ + 1);
        fold.sums = sums_;
        fold.means = means_;
        fold.extremes = extreme_ != 0;
        std::uint64_t ends = 0;
        bool ok = true;
        const auto end = [&](const AdjEntry& e) {
            ++ends;
            if (!ok) return;
            for (Stage& f : filters) {
                const auto pass = passes(f, e.other);
                if (!pass) {
                    ok = false;
                    return;
                }
                if (!*pass) return;
            }
            if (counts_) {
                fold.n += !key_ || holds(e.other);
                return;
            }
            ok = take(fold, e.other);
        };
        if (!last.test->none()) {
            const bool outs = last.walk->walk() != Walk::In;
            const bool ins = last.walk->walk() != Walk::Out;
            std::uint64_t sampled = 0;
            // With no filter after the walk, a sum, mean, max() or min() takes the ends' small
            // integers in one pass.
            const bool summed = filters.empty() && (sums_ || means_ || extreme_ != 0) && column_;
            // A count of the ends, or of their values of a key every live vertex holds, with
            // nothing after the walk: the entries that pass (of every label, the arrays' lengths).
            const bool lengths = counts_ && (!key_ || (column_ && column_->held_by_all)) && filters.empty();
            // A count along every entry reads the arrays' lengths from the kept degrees, 4 bytes a
            // slot, where the slot itself lies a line apart from every other; either is asked for
            // some slots ahead, so that the waits overlap.
            const graph::VertexDegrees* degrees = lengths && last.test->all() ? kept_degrees() : nullptr;
            const std::size_t n = cur_.size();
            for (std::size_t i = 0; i < n; ++i) {
                const std::uint32_t slot = cur_[i];
                if (lengths) {
                    if (i + kSlotAhead < n) {
                        const std::uint32_t ahead = cur_[i + kSlotAhead];
                        if (!degrees) {
                            g_.slots().prefetch_vertex_slot(ahead);
                        } else {
                            if (outs) base::prefetch(&degrees->out[ahead]);
                            if (ins) base::prefetch(&degrees->in[ahead]);
                        }
                    }
                    if (degrees) {
                        const std::uint32_t out = outs ? degrees->out[slot] : 0;
                        const std::uint32_t in = ins ? degrees->in[slot] : 0;
                        // No walk reaches a vacant slot: a fault the plain run meets, not a count.
                        if (out == graph::VertexDegrees::kVacant || in == graph::VertexDegrees::kVacant) {
                            return std::nullopt;
                        }
                        ends += std::uint64_t{out} + in;
                    } else {
                        if (outs) ends += last.test->passing(g_.out_edges_at(slot));
                        if (ins) ends += last.test->passing(g_.in_edges_at(slot));
                    }
                    fold.n = ends;
                } else if (summed) {
                    if (outs) sum_ends(g_.out_edges_at(slot), *last.test, fold, ends, ok);
                    if (ins) sum_ends(g_.in_edges_at(slot), *last.test, fold, ends, ok);
                } else {
                    if (outs) each_end(g_.out_edges_at(slot), *last.test, end);
                    if (ins) each_end(g_.in_edges_at(slot), *last.test, end);
                }
                if (ends - sampled >= kBatchSampleEvery) {
                    if (!ok || !executor::sample_many(ctx_, ends - sampled) || !checked(ends)) return std::nullopt;
                    sampled = ends;
                }
            }
            read -= sampled;
        }
        // The walk's whole output and each filter's, no longer, as the plain run checks them.
        if (!ok || !checked(ends)) return std::nullopt;
        read += cur_.size() + ends * (1 + filters.size()) + fold.n;
        if (!executor::sample_many(ctx_, read)) return std::nullopt;
        return ends;
    }

    // walk_from() of a child that is one walk then values() of the column's key and a sum, mean,
    // max() or min(): the same checks and ticks, with no list of the walk's starts.
    std::optional<std::uint64_t> sum_walk(std::uint32_t slot, Fold& fold) {
        if (!ctx_.tick()) return std::nullopt;
        Stage& last = stages_[0];
        fold.sums = sums_;
        fold.means = means_;
        fold.extremes = extreme_ != 0;
        std::uint64_t ends = 0;
        std::uint64_t read = 1;
        bool ok = true;
        if (!last.test->none()) {
            const auto walk = last.walk->walk();
            if (walk != Walk::In) sum_ends(g_.out_edges_at(slot), *last.test, fold, ends, ok);
            if (walk != Walk::Out) sum_ends(g_.in_edges_at(slot), *last.test, fold, ends, ok);
            if (ends >= kBatchSampleEvery) {
                if (!ok || !executor::sample_many(ctx_, ends) || !checked(ends)) return std::nullopt;
                read -= ends;
            }
        }
        if (!ok || !checked(ends)) return std::nullopt;
        read += 1 + ends + fold.n;
        if (!executor::sample_many(ctx_, read)) return std::nullopt;
        return ends;
    }

    static void append(AdjRange range, EdgeLabelTest& test, std::vector<std::uint32_t>& out) {
        for (const AdjEntry& e : range) {
            if (test.all() || test.pass(e)) out.push_back(e.other);
        }
    }

    // The ends lie anywhere in the column: each end's value is asked for a few entries
    // before it is read, so that the waits overlap.
    template <class End>
    void each_end(AdjRange range, EdgeLabelTest& test, const End& end) {
        const std::size_t n = range.size();
        if (const graph::VertexColumn* column = column_.get()) {
            for (std::size_t k = 0; k < n && k < kEndAhead; ++k) base::prefetch(end_address(*column, range[k].other));
            for (std::size_t k = 0; k < n; ++k) {
                if (k + kEndAhead < n) base::prefetch(end_address(*column, range[k + kEndAhead].other));
                const AdjEntry& e = range[k];
                if (test.all() || test.pass(e)) end(e);
            }
            return;
        }
        for (const AdjEntry& e : range) {
            if (test.all() || test.pass(e)) end(e);
        }
    }

    // Where take() reads the end in `slot` first.
    static const void* end_address(const graph::VertexColumn& column, std::uint32_t slot) {
        return column.floats_only ? static_cast<const void*>(&column.floats[slot]) : column.value_address(slot);
    }

    // each_end() of a sum, mean, max() or min() with no filter after the walk: the ends counted, and
    // their values taken as take() takes them, a small integer of the column added or compared
    // in place; `ok` false once one could not be taken (the rest are still counted).
    void sum_ends(AdjRange range, EdgeLabelTest& test, Fold& fold, std::uint64_t& ends, bool& ok) {
        const graph::VertexColumn& column = *column_;
        const std::size_t n = range.size();
        std::size_t k = 0;
        // Every entry passes and the values so far are small integers: the leading run of small
        // integers taken in a tight loop over the column's own array; the first end that holds
        // anything else, and every end after it, goes the general way below.
        if (test.all() && ok && !column.floats_only && !fold.floated) {
            k = column.values.empty() ? integer_run(range, column.bytes.data(), fold, ends)
                                      : integer_run(range, column.values.data(), fold, ends);
            if (k == n) return;
        }
        for (std::size_t j = k; j < n && j < k + kEndAhead; ++j) base::prefetch(end_address(column, range[j].other));
        for (; k < n; ++k) {
            if (k + kEndAhead < n) base::prefetch(end_address(column, range[k + kEndAhead].other));
            const AdjEntry& e = range[k];
            if (!test.all() && !test.pass(e)) continue;
            ++ends;
            if (!ok) continue;
            // A column of floats alone holds no small integer: take() reads the float alone.
            if (column.floats_only) {
                ok = take(fold, e.other);
                continue;
            }
            if (fold.sums && fold.run < kBatchRunMost) {
                if (const std::int32_t v = column.value_at(e.other); v != graph::VertexColumn::kNotHeld) {
                    ++fold.n;
                    fold.total += v;
                    ++fold.run;
                    continue;
                }
            } else if (fold.extremes) {
                if (const std::int32_t v = column.value_at(e.other); v != graph::VertexColumn::kNotHeld) {
                    extreme_int(fold, v);
                    continue;
                }
            } else if (fold.means) {
                if (const std::int32_t v = column.value_at(e.other); v != graph::VertexColumn::kNotHeld) {
                    ++fold.n;
                    ++fold.count;
                    fold.f += 1.0 * double(v);  // what a mean adds for a value of bulk 1, as take() adds it
                    continue;
                }
            }
            ok = take(fold, e.other);
        }
    }

    // The leading entries of `range` whose ends hold a small integer in `held` (the column's
    // bytes or values), each counted and taken as sum_ends() takes it: a sum's run, a max() or
    // min() that has met no float, a mean, in the same order. Returns where it stopped: the
    // first end holding anything else, or the range's length.
    template <class Held>
    std::size_t integer_run(AdjRange range, const Held* held, Fold& fold, std::uint64_t& ends) const {
        const std::size_t n = range.size();
        std::size_t k = 0;
        if (fold.sums && fold.run < kBatchRunMost) {
            if (n > kBatchRunMost - fold.run) return 0;
            std::int64_t total = 0;
            k = held_run(range, held, [&](std::int32_t v) { total += v; });
            fold.total += total;
            fold.run += k;
        } else if (fold.extremes) {
            bool has = fold.held;
            std::int64_t best = fold.best;
            if (extreme_ > 0) {
                k = held_run(range, held, [&](std::int32_t v) {
                    if (!has || v > best) best = v;
                    has = true;
                });
            } else {
                k = held_run(range, held, [&](std::int32_t v) {
                    if (!has || v < best) best = v;
                    has = true;
                });
            }
            if (k != 0) {
                fold.best = best;
                fold.held = true;
            }
        } else if (fold.means) {
            double f = fold.f;
            // what a mean adds for a value of bulk 1, as take() adds it
            k = held_run(range, held, [&](std::int32_t v) { f += 1.0 * double(v); });
            fold.f = f;
            fold.count += k;
        } else {
            return 0;
        }
        fold.n += k;
        ends += k;
        return k;
    }

    // Hands `take` the value in `held` of each end of `range`, newest first, up to the first
    // end that holds none there; returns how many it handed. Each end's value is asked for a
    // few entries before it is read.
    template <class Held, class Take>
    [[gnu::always_inline]] static std::size_t held_run(AdjRange range, const Held* held, const Take& take) {
        constexpr Held kNone = std::is_same_v<Held, std::int8_t> ? graph::VertexColumn::kNotHeldByte
                                                                 : Held(graph::VertexColumn::kNotHeld);
        const std::size_t n = range.size();
        const AdjEntry* e = range.data() + n;  // the newest entry is e[-1]
        for (std::size_t k = 0; k < n && k < kEndAhead; ++k) base::prefetch(&held[e[-1 - std::ptrdiff_t(k)].other]);
        std::size_t k = 0;
        for (; k + kEndAhead < n; ++k) {
            base::prefetch(&held[e[-1 - std::ptrdiff_t(k + kEndAhead)].other]);
            const Held v = held[e[-1 - std::ptrdiff_t(k)].other];
            if (v == kNone) return k;
            take(std::int32_t(v));
        }
        for (; k < n; ++k) {
            const Held v = held[e[-1 - std::ptrdiff_t(k)].other];
            if (v == kNone) return k;
            take(std::int32_t(v));
        }
        return k;
    }

    // Whether the vertex in `slot` holds the key: values() then hands on one value of it.
    bool holds(std::uint32_t slot) const {
        if (const graph::VertexColumn* column = column_.get()) {
            if (column->value_at(slot) != graph::VertexColumn::kNotHeld) return true;
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat || kind == graph::VertexColumn::kText) return true;
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        return props && props->get(*key_) != nullptr;
    }

    // Whether the vertex in `slot` passes the filter; none where the filter's own run decides
    // (a number test meeting a value that is no number).
    std::optional<bool> passes(Stage& stage, std::uint32_t slot) {
        if (!stage.number) {
            return g_.any_vertex_label(slot, [&](std::uint32_t number) {
                return !stage.wanted || stage.verdicts->listed(number, [&] { return g_.label_text(number); });
            });
        }
        if (const graph::VertexColumn* column = stage.column.get()) {
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                return stage.number->test_stored_number(value::Number::integer(v));
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return false;
            if (kind == graph::VertexColumn::kFloat) {
                return stage.number->test_stored_number(value::Number::floating(column->float_at(slot)));
            }
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*stage.number_key) : nullptr;
        if (!stored) return false;
        if (!stored->is_number()) return std::nullopt;
        return stage.number->test_stored_number(stored->number());
    }

    // The plain run's checks on a step's whole output; they grow with the length, so one
    // that passed passes every shorter output.
    bool checked(std::uint64_t length) {
        if (length <= checked_upto_) return true;
        if (length > ctx_.options.max_traversers || !executor::memory_check(ctx_, length)) return false;
        checked_upto_ = length;
        return true;
    }

    bool push(Fold& fold, const value::ElementProperty& stored) {
        if (!fold.barrier) {
            fold.barrier = reduce_->fold();
            if (!fold.barrier) return false;
        }
        const auto pushed = fold.barrier->push_stored(ctx_, stored, 1);
        return pushed && pushed->has_value();
    }

    bool flush(Fold& fold) {
        if (fold.floated) {
            fold.floated = false;
            return push(fold, value::ElementProperty::floating(fold.ext.numeric.f));
        }
        if (fold.held) {
            fold.held = false;
            return push(fold, value::ElementProperty::integer(fold.best));
        }
        if (fold.run == 0) return true;
        fold.run = 0;
        return push(fold, value::ElementProperty::integer(fold.total));
    }

    // The key's value on the end in `slot`, into the fold; false where it cannot go in place.
    // In line: it runs once per end.
    [[gnu::always_inline]] bool take(Fold& fold, std::uint32_t slot) {
        if (const graph::VertexColumn* column = column_.get()) {
            // A column of floats alone says what the end holds through its float.
            if (column->floats_only) return column->no_float_at(slot) || take_float(fold, column->floats[slot]);
            if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                ++fold.n;
                if (fold.means) {
                    ++fold.count;
                    fold.f += 1.0 * double(v);  // what a mean adds for a value of bulk 1
                    return true;
                }
                if (fold.floats) {
                    fold.f = numeric::float_add(fold.f, double(v));
                    return true;
                }
                if (fold.sums && fold.run < kBatchRunMost) {
                    fold.total += v;
                    ++fold.run;
                    return true;
                }
                if (fold.extremes) {
                    extreme_int(fold, v);
                    return true;
                }
                return flush(fold) && (fold.sums = false, push(fold, value::ElementProperty::integer(v)));
            }
            const std::uint8_t kind = column->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return true;
            if (kind == graph::VertexColumn::kFloat) return take_float(fold, column->float_at(slot));
            if (kind == graph::VertexColumn::kText) return other(fold, column->text_at(slot));
        }
        const value::PropertyMap* props = g_.slots().vertex(slot).properties.get();
        const value::ElementProperty* stored = props ? props->get(*key_) : nullptr;
        return !stored || other(fold, *stored);
    }

    // A small integer of the column into a max() or min() taken in place.
    [[gnu::always_inline]] void extreme_int(Fold& fold, std::int32_t v) const {
        ++fold.n;
        if (fold.floated) {
            fold.ext.push_integers(std::span<const std::int32_t>(&v, 1));
            return;
        }
        if (!fold.held || (extreme_ > 0 ? v > fold.best : v < fold.best)) fold.best = v;
        fold.held = true;
    }

    // A float of the column into a max() or min() taken in place: the integer extremum so far,
    // if any, goes first, as the barrier's accumulator widens it.
    void extreme_float(Fold& fold, double x) const {
        ++fold.n;
        if (!fold.floated) {
            fold.ext.is_max = extreme_ > 0;
            if (fold.held) {
                fold.ext.numeric.state = numeric::WideningNumeric::State::Int;
                fold.ext.numeric.i = fold.best;
                fold.held = false;
            }
            fold.floated = true;
        }
        fold.ext.push_floats(std::span<const double>(&x, 1));
    }

    // A float of the column, into the fold.
    [[gnu::always_inline]] bool take_float(Fold& fold, double x) {
        if (fold.means) {
            ++fold.n;
            ++fold.count;
            fold.f += 1.0 * x;
            return true;
        }
        if (fold.floats || (fold.sums && !fold.barrier)) {
            // The sum turns float here: its integer total so far, if any, widened first.
            ++fold.n;
            fold.f = fold.floats ? numeric::float_add(fold.f, x)
                                 : fold.run ? numeric::float_add(double(fold.total), x) : x;
            fold.floats = true;
            fold.sums = false;
            fold.run = 0;
            return true;
        }
        if (fold.extremes && !fold.barrier) {
            extreme_float(fold, x);
            return true;
        }
        return other(fold, value::ElementProperty::floating(x));
    }

    // A value other than a small integer of the column: the run so far goes first.
    bool other(Fold& fold, const value::ElementProperty& stored) {
        ++fold.n;
        if (fold.means || fold.floats) {
            // A number goes on into the float total and a null adds nothing; any other value
            // the barrier would refuse or read otherwise, so the traverser goes the plain way.
            if (stored.is_null()) return true;
            if (!stored.is_number()) return false;
            const value::Number& number = stored.number();
            const double x = number.is_int() ? double(number.as_int()) : number.as_float();
            if (fold.means) {
                ++fold.count;
                fold.f += 1.0 * x;
            } else {
                fold.f = numeric::float_add(fold.f, x);
            }
            return true;
        }
        if (!flush(fold)) return false;
        fold.sums = false;
        fold.extremes = false;
        return push(fold, stored);
    }

    std::optional<std::optional<value::ElementProperty>> finish(Fold& fold) {
        // A sum of small integers alone is their total; no value at all, nothing.
        if (!fold.barrier) {
            if (fold.floats) return float_answer(fold.f);
            if (fold.means) {
                if (fold.count == 0) return std::optional<value::ElementProperty>();
                return float_answer(fold.f / double(fold.count));
            }
            if (fold.floated) return float_answer(fold.ext.numeric.f);
            if (fold.held) return std::optional<std::optional<value::ElementProperty>>(std::in_place, std::in_place,
                                                                                      value::Number::integer(fold.best));
            if (fold.run == 0) return std::optional<value::ElementProperty>();
            // Made in its place: this is each scanned vertex's key, and a move is a call.
            return std::optional<std::optional<value::ElementProperty>>(std::in_place, std::in_place,
                                                                        value::Number::integer(fold.total));
        }
        if (!flush(fold)) return std::nullopt;
        auto answer = fold.barrier->finish(ctx_);
        if (!answer || answer->size() > 1) return std::nullopt;
        if (answer->empty()) return std::optional<value::ElementProperty>();
        auto* computed = answer->front().value.as<value::tv::Computed>();
        if (!computed) return std::nullopt;
        return std::optional<value::ElementProperty>(std::move(computed->value));
    }

    static std::optional<std::optional<value::ElementProperty>> float_answer(double x) {
        return std::optional<std::optional<value::ElementProperty>>(
            std::in_place, std::in_place, value::Number::floating(numeric::positive_zero(x)));
    }

    // The degrees kept for the arrays as they stand: asked of the graph once per state of them
    // (a run's own writes move it on), null where none are kept or they miss a slot.
    const graph::VertexDegrees* kept_degrees() {
        const std::uint64_t stamp = g_.slots().adjacency_stamp();
        if (!degrees_asked_ || degrees_stamp_ != stamp) {
            degrees_asked_ = true;
            degrees_stamp_ = stamp;
            degrees_ = g_.vertex_degrees();
            if (degrees_ && (degrees_->stamp != stamp || degrees_->size() != g_.vertex_slot_count())) {
                degrees_.reset();
            }
        }
        return degrees_.get();
    }

    // The store's column of `key` as the kernel took it first: the store stands as it did then.
    std::shared_ptr<const graph::VertexColumn> column_for(const value::ResolvedKey& key) {
        for (const auto& [id, column] : columns_) {
            if (id == key.id()) return column;
        }
        auto column = key.id() == value::kNoKeyId ? nullptr : held_vertex_column(ctx_, g_, key);
        columns_.emplace_back(key.id(), column);
        return column;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    std::optional<value::ResolvedKey> key_;
    std::uint64_t bound_ = 0;
    std::uint64_t stamp_;
    std::uint32_t slot_count_;
    absl::InlinedVector<Stage, 2> stages_;
    std::size_t last_walk_ = 0;
    std::uint8_t first_walk_ = 0;
    const GraphStepBarrier* reduce_ = nullptr;
    bool counts_ = false;
    bool sums_ = false;
    bool means_ = false;
    std::int8_t extreme_ = 0;  // max(): 1, min(): -1, else 0
    std::shared_ptr<const graph::VertexColumn> column_;
    absl::InlinedVector<std::pair<value::KeyId, std::shared_ptr<const graph::VertexColumn>>, 2> columns_;
    std::shared_ptr<const graph::VertexDegrees> degrees_;
    std::uint64_t degrees_stamp_ = 0;
    bool degrees_asked_ = false;
    std::uint64_t checked_upto_ = 0;
    std::vector<std::uint32_t> cur_;
    std::vector<std::uint32_t> next_;
};

std::shared_ptr<ChildFoldBatch> open_child_fold(TraverserContext& ctx, const AnonymousTraversal& child) {
    if (!(child.level_runs & (kBatchFoldRun | kBatchCountRun | kReducedTestRun)) ||
        !allowed(ctx, Operator::ChildFoldBatch)) {
        return nullptr;
    }
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return nullptr;
    auto kernel = std::make_shared<ChildFoldBatch>(ctx, *store);
    if (!kernel->bind(child)) return nullptr;
    return kernel;
}

std::optional<std::optional<value::ElementProperty>> child_fold_value(ChildFoldBatch& kernel, const Traverser& t) {
    if (!kernel.current()) return std::nullopt;
    return kernel.value_of(t);
}

std::optional<std::optional<value::ElementProperty>> child_fold_value(ChildFoldBatch& kernel, value::VertexHandle h) {
    if (!kernel.current()) return std::nullopt;
    return kernel.value_at(h);
}

std::optional<ChildIntegers> child_fold_integers(ChildFoldBatch& kernel, const Traverser& t) {
    if (!kernel.current()) return std::nullopt;
    return kernel.integers_of(t);
}

void child_fold_fetch(const ChildFoldBatch& kernel, std::uint32_t slot) { kernel.fetch(slot); }

namespace {

// The kernel the run keeps on its context, bound to `child`: bound again where the child is
// another level object (by its serial, never drawn twice: an address may be reused); its
// columns and scratch carry over. Null where none may open.
ChildFoldBatch* kept_kernel(TraverserContext& ctx, const AnonymousTraversal& child, std::uint32_t run) {
    if (!(child.level_runs & run) || !allowed(ctx, Operator::ChildFoldBatch)) return nullptr;
    std::shared_ptr<ChildFoldBatch>& kept = ctx.child_fold;
    if (kept && kept->current()) {
        if (kept->bound() != child.serial.value() && !kept->bind(child)) return nullptr;
    } else {
        kept = open_child_fold(ctx, child);
        if (!kept) return nullptr;
    }
    return kept.get();
}

}  // namespace

std::optional<std::optional<value::ElementProperty>> child_fold_value(TraverserContext& ctx,
                                                                      const AnonymousTraversal& child,
                                                                      const Traverser& t) {
    ChildFoldBatch* kernel = kept_kernel(ctx, child, kBatchFoldRun);
    if (!kernel) return std::nullopt;
    return kernel->value_of(t);
}

std::optional<std::optional<value::ElementProperty>> child_fold_reduced(TraverserContext& ctx,
                                                                        const AnonymousTraversal& child,
                                                                        const Traverser& t) {
    // The child runs on one unit of the bulk, and none of the kernel's steps reads the sack.
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v) return std::nullopt;
    ChildFoldBatch* kernel = kept_kernel(ctx, child, kReducedTestRun);
    if (!kernel) return std::nullopt;
    return kernel->value_at(v->handle);
}

std::optional<std::uint64_t> child_fold_count(TraverserContext& ctx, const AnonymousTraversal& child,
                                              const Traverser& t) {
    ChildFoldBatch* kernel = kept_kernel(ctx, child, kBatchCountRun);
    if (!kernel) return std::nullopt;
    return kernel->count_of(t);
}

}  // namespace marrowvine::traversal::physical
