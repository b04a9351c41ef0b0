#include "traversal/physical/walk_fold.hpp"

#include <algorithm>
#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "absl/container/inlined_vector.h"

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/bulk.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/step/flatbarrier_steps/step_barrier.hpp"
#include "traversal/step/flatbarrier_steps/step_dedup.hpp"
#include "traversal/step/flatbarrier_steps/step_repeat.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/predicate/predicate.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::navigation {
namespace {

using graph::AdjRange;
using graph::TraversalGraph;

// How far ahead of the slot it works on a pass fetches a slot, and what the
// slot points to (edge arrays, property maps) once the slot has arrived.
constexpr std::size_t kSlotAhead = 16;
constexpr std::size_t kArrayAhead = 8;
// How many entries ahead of the one it tests an existence test asks for an end's tag.
constexpr std::size_t kTagAhead = 8;
// How many slots a pass works on between two deadline samples.
constexpr std::size_t kSampleEvery = 4096;

// LoopDedup: a dedup() in a loop's body, which drops what any run of the loop has seen.
enum class StageKind : std::uint8_t { Walk, Pass, Labels, Number, Filter, Dedup, Repeat, LoopDedup };

struct RepeatPlan;

struct Stage {
    StageKind kind;
    const VertexWalkStep* walk = nullptr;
    const GraphStepFilter* filter = nullptr;
    const step_barrier::StepLazyBarrier* barrier = nullptr;
    const RepeatPlan* repeat = nullptr;
    std::uint32_t seen = 0;  // LoopDedup: which of the body's dedup() steps
};

// An until() or emit() slot of a repeat() the fold runs, tested before or after each body run.
struct LoopTest {
    enum class Form : std::uint8_t { Absent, Times, Always, Filters };
    Form form = Form::Absent;
    std::uint32_t times = 0;
    bool prefix = false;
    // Form::Filters: the condition's steps, each a filter stage; the condition holds for the
    // vertices that pass them all.
    std::vector<Stage> filters;

    bool tested(bool before) const { return form != Form::Absent && prefix == before; }
};

// A repeat() run breadth first over slots: a body of walks, filters and lazy barriers, and
// conditions of filters alone.
struct RepeatPlan {
    std::vector<Stage> body;
    std::uint32_t dedups = 0;  // LoopDedup stages in the body
    LoopTest until;
    LoopTest emit;
};

enum class Tail : std::uint8_t { Count, ValuesCount, ValuesFold };

struct Plan {
    std::vector<Stage> stages;
    Tail tail = Tail::Count;
    const step_values::StepValues* values = nullptr;
    std::unique_ptr<BarrierFold> fold;
    // The repeat() stages' plans, which the stages point to.
    std::vector<std::unique_ptr<RepeatPlan>> repeats;
    // A dedup() stage: inside a loop's body the plain dedup() remembers across the loop's runs.
    bool dedups = false;
    // The fold is a sum().
    bool sums = false;
    // The list index the loop goes on at, and the steps the fold stands for.
    std::size_t end = 0;
    std::uint64_t steps_run = 0;
};

const step_dedup::StepDedup* plain_dedup(const GraphStep& step) {
    const auto* d = step.flat_barrier().as_dedup();
    return d && d->keys_by_value() ? d : nullptr;
}

// Where a scan of walks, filters and lazy barriers stopped, and what it found there.
struct TailScan {
    const GraphStep* steps = nullptr;
    std::size_t size = 0;
    std::size_t from = 0;
    std::size_t stop = 0;  // the step that ended the scan (the list's size at its end)
    bool at_count = false;
    bool found = false;    // the answer when the scan did not stop at a count()
    std::size_t last_filter = SIZE_MAX;
    std::size_t last_repeat = SIZE_MAX;
};

// The last scan of this thread. The loop asks at every walk of a chain, and every later
// walk of that chain stops where the first scan stopped, so one scan answers them all: a
// chain costs the same per step at any length. A scan of some other list that happens to
// sit at the same place only sends the test to the plan, which checks every step itself.
thread_local TailScan last_tail_scan;

// A walk to edges followed by the step to their far ends (out_e() then in_v(), in_e() then
// out_v()): its ends are the entries' other ends, in the order the walk to vertices gives
// them, so it runs as that walk; the walk, else null. steps[i] is a flat map.
const VertexWalkStep* edge_walk_to_ends(std::span<const GraphStep> steps, std::size_t i) {
    if (i + 1 >= steps.size() || !steps[i + 1].is(StepKind::FlatMap)) return nullptr;
    const VertexWalkStep* w = steps[i].flat_map().as_vertex_walk();
    if (!w || w->yields_vertices() || w->walk() == Walk::Both) return nullptr;
    const auto* end = dynamic_cast<const EdgeEndStep*>(&steps[i + 1].flat_map());
    if (!end) return nullptr;
    return end->end() == (w->walk() == Walk::Out ? End::In : End::Out) ? w : nullptr;
}

// The stage a filter runs as, when it has one.
std::optional<Stage> filter_stage(const GraphStepFilter& f) {
    if (f.label_test()) return Stage{StageKind::Labels, nullptr, &f};
    if (f.stored_number_test()) return Stage{StageKind::Number, nullptr, &f};
    if (f.streams_on_store()) return Stage{StageKind::Filter, nullptr, &f};
    return std::nullopt;
}

// A child level (a repeat() body, `walks` set, or a loop condition) as stages: walks,
// walks to edges and their ends, lazy barriers and dedup() in a body, filters in both,
// and no path kept anywhere; none for a level of any other shape.
std::optional<std::vector<Stage>> level_stages(const AnonymousTraversal& level, bool walks) {
    if (level.mutates || level.has_side_effects || !level.entry_requirement.is_none()) return std::nullopt;
    const std::span<const GraphStep> steps = level.steps;
    const std::vector<PathRequirement>& reqs = level.path_requirements;
    if (reqs.size() < steps.size()) return std::nullopt;
    std::vector<Stage> stages;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!reqs[i].is_none()) return std::nullopt;
        const GraphStep& step = steps[i];
        switch (step.kind()) {
            case StepKind::FlatMap: {
                if (!walks) return std::nullopt;
                if (const VertexWalkStep* w = step.flat_map().as_vertex_walk(); w && w->yields_vertices()) {
                    stages.push_back({StageKind::Walk, w});
                    continue;
                }
                const VertexWalkStep* w = edge_walk_to_ends(steps, i);
                if (!w || !reqs[i + 1].is_none()) return std::nullopt;
                stages.push_back({StageKind::Walk, w});
                ++i;
                continue;
            }
            case StepKind::FlatBarrier: {
                if (!walks) return std::nullopt;
                if (plain_dedup(step)) {
                    const auto dedups = std::count_if(stages.begin(), stages.end(),
                                                      [](const Stage& s) { return s.kind == StageKind::LoopDedup; });
                    stages.push_back({StageKind::LoopDedup, nullptr, nullptr, nullptr, nullptr,
                                      std::uint32_t(dedups)});
                    continue;
                }
                if (!step.flat_barrier().is_lazy_barrier()) return std::nullopt;
                const auto* barrier = static_cast<const step_barrier::StepLazyBarrier*>(&step.flat_barrier());
                stages.push_back({StageKind::Pass, nullptr, nullptr, barrier});
                continue;
            }
            case StepKind::Filter: {
                const auto stage = filter_stage(step.filter());
                if (!stage) return std::nullopt;
                stages.push_back(*stage);
                continue;
            }
            default: return std::nullopt;
        }
    }
    return stages;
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
    auto filters = level_stages(std::get<LoopCondition::Traversal>(slot->form).level, false);
    if (!filters) return std::nullopt;
    test.form = LoopTest::Form::Filters;
    test.filters = std::move(*filters);
    return test;
}

// The plan of a repeat() step the fold may run; null for any other step. A loops() in the
// body or a condition is of no stage, so no plan reads the loop's frame; a dedup() of the
// body keeps its own set over the loop's runs, as the frame keeps it for the driver.
std::unique_ptr<RepeatPlan> repeat_plan(const GraphStep& step) {
    if (!step.is(StepKind::FlatBarrier)) return nullptr;
    const auto* repeat = dynamic_cast<const StepRepeat*>(&step.flat_barrier());
    if (!repeat || !repeat->body()) return nullptr;
    auto body = level_stages(*repeat->body(), true);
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

// Whether the steps from `from` pass only walks, filters and barriers before a
// dedup(), values() or a count() with a filter or a loop ahead: the cheap test before a
// plan is made.
bool reaches_tail(std::span<GraphStep> steps, std::size_t from) {
    TailScan& scan = last_tail_scan;
    if (scan.steps != steps.data() || scan.size != steps.size() || from < scan.from || from > scan.stop) {
        scan = TailScan{steps.data(), steps.size(), from, steps.size()};
        for (std::size_t i = from; i < steps.size() && scan.stop == steps.size(); ++i) {
            const GraphStep& step = steps[i];
            switch (step.kind()) {
                case StepKind::FlatMap:
                    if (step.flat_map().as_vertex_walk()) {
                        if (edge_walk_to_ends(steps, i)) ++i;
                        continue;
                    }
                    scan.found = step.flat_map().as_values() != nullptr;
                    break;
                case StepKind::FlatBarrier:
                    if (step.flat_barrier().is_lazy_barrier()) continue;
                    if (repeat_plan(step)) {
                        scan.last_repeat = i;
                        continue;
                    }
                    scan.found = plain_dedup(step) != nullptr;
                    break;
                case StepKind::Filter:
                    scan.last_filter = i;
                    continue;
                case StepKind::Count: scan.at_count = true; break;
                default: break;
            }
            scan.stop = i;
        }
    }
    if (scan.at_count) {
        const auto ahead = [&](std::size_t i) { return i != SIZE_MAX && i >= from; };
        return ahead(scan.last_filter) || ahead(scan.last_repeat);
    }
    return scan.found;
}

// `scan`: the run starts with a vertex scan; `whole_scan`: one of every vertex.
std::optional<Plan> plan_of(std::span<GraphStep> steps, std::size_t first,
                            std::span<const PathRequirement> path_plan, bool scan, bool whole_scan) {
    Plan plan;
    bool walks = false;
    bool dedups = false;
    bool filters = false;
    bool edge_ends = false;
    bool repeats = false;
    for (std::size_t i = first; i < steps.size(); ++i) {
        const GraphStep& step = steps[i];
        if (i >= path_plan.size() || !path_plan[i].is_none()) return std::nullopt;
        if (i + 1 < steps.size() && steps[i + 1].is(StepKind::Modulator)) return std::nullopt;
        const bool last = i + 1 == steps.size();
        switch (step.kind()) {
            case StepKind::FlatMap: {
                const GraphStepFlatMap& f = step.flat_map();
                if (const VertexWalkStep* w = f.as_vertex_walk(); w && w->yields_vertices()) {
                    plan.stages.push_back({StageKind::Walk, w, nullptr});
                    walks = true;
                    continue;
                }
                if (const VertexWalkStep* w = edge_walk_to_ends(steps, i)) {
                    if (i + 1 >= path_plan.size() || !path_plan[i + 1].is_none()) return std::nullopt;
                    if (i + 2 < steps.size() && steps[i + 2].is(StepKind::Modulator)) return std::nullopt;
                    plan.stages.push_back({StageKind::Walk, w, nullptr});
                    walks = edge_ends = true;
                    ++i;
                    continue;
                }
                const auto* values = f.as_values();
                if (!values || !values->single_key() || last) return std::nullopt;
                if (i + 2 < steps.size() && steps[i + 2].is(StepKind::Modulator)) return std::nullopt;
                const GraphStep& next = steps[i + 1];
                if (i + 1 >= path_plan.size() || !path_plan[i + 1].is_none()) return std::nullopt;
                plan.values = values;
                if (next.is(StepKind::Count)) {
                    plan.tail = Tail::ValuesCount;
                    plan.end = i + 1;
                    plan.steps_run = i + 1 - first;
                } else if (next.is(StepKind::Barrier)) {
                    // A barrier followed by count() is answered without running it.
                    if (i + 2 < steps.size() && steps[i + 2].is(StepKind::Count)) return std::nullopt;
                    plan.fold = next.barrier().fold();
                    plan.sums = next.barrier().is_sum();
                    if (!plan.fold) return std::nullopt;
                    plan.tail = Tail::ValuesFold;
                    plan.end = i + 2;
                    plan.steps_run = i + 2 - first;
                } else {
                    return std::nullopt;
                }
                break;
            }
            case StepKind::FlatBarrier: {
                if (step.flat_barrier().is_lazy_barrier()) {
                    // The only lazy barrier there is.
                    const auto* barrier = static_cast<const step_barrier::StepLazyBarrier*>(&step.flat_barrier());
                    plan.stages.push_back({StageKind::Pass, nullptr, nullptr, barrier});
                    continue;
                }
                if (auto repeat = repeat_plan(step)) {
                    plan.stages.push_back({StageKind::Repeat, nullptr, nullptr, nullptr, repeat.get()});
                    plan.repeats.push_back(std::move(repeat));
                    walks = repeats = true;
                    continue;
                }
                if (!plain_dedup(step)) return std::nullopt;
                plan.stages.push_back({StageKind::Dedup});
                dedups = plan.dedups = true;
                continue;
            }
            case StepKind::Filter: {
                filters = true;
                const auto stage = filter_stage(step.filter());
                if (!stage) return std::nullopt;
                plan.stages.push_back(*stage);
                continue;
            }
            case StepKind::Count:
                plan.tail = Tail::Count;
                plan.end = i;
                plan.steps_run = i - first;
                break;
            default: return std::nullopt;
        }
        break;
    }
    // Without a walk only a scan's vertices are worked over here: a batch is the stream's.
    if (plan.end == 0 || (!walks && !scan)) return std::nullopt;
    // A count of plain walks is the stream's work, and one from a whole scan the degree
    // folds': they count without making the walks' ends. From seeded, labelled or filtered
    // starts and from a batch, a filter on the ends reads each of them, which the slots here
    // do with the fewest misses.
    // Walks to edges and their ends are neither's, nor are a loop's walks.
    if (plan.tail == Tail::Count && !dedups && !edge_ends && !repeats && (!filters || (whole_scan && walks))) {
        return std::nullopt;
    }
    return plan;
}

// The plain run's checks on a step's whole output.
bool within_limits(TraverserContext& ctx, std::uint64_t length) {
    return length <= ctx.options.max_traversers && executor::memory_check(ctx, length).has_value();
}

// walk_exists() for a walk followed by label filters alone: the entries' label tags and the
// ends' vertex tags answer, end by end, newest first, up to the first end that passes
// them all; nothing is copied. None where the plain run's checks on the walk's whole
// length would fail or the deadline passed, as Folder::exists() decides.
std::optional<bool> labelled_exists(TraverserContext& ctx, const TraversalGraph& g, const Traverser& t,
                                    std::span<const Stage> stages) {
    const auto* v = t.value.as<value::tv::Vertex>();
    if (!v || !g.is_live(v->handle)) return std::nullopt;
    const VertexWalkStep& w = *stages[0].walk;
    EdgeLabelTest test(g, w.label_list());
    if (test.none()) return false;
    const AdjRange outs = w.walk() != Walk::In ? g.out_edges_at(v->handle.index) : AdjRange();
    const AdjRange ins = w.walk() != Walk::Out ? g.in_edges_at(v->handle.index) : AdjRange();
    if (!within_limits(ctx, std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
    static const LabelList kAny{};
    struct Wanted {
        const LabelList* labels;
        LabelVerdicts verdicts;
    };
    absl::InlinedVector<Wanted, 2> wanted;
    for (std::size_t s = 1; s < stages.size(); ++s) {
        const LabelList* labels = *stages[s].filter->label_test();
        wanted.push_back(Wanted{labels, LabelVerdicts(labels ? *labels : kAny)});
    }
    const auto passes = [&](std::uint32_t slot) {
        for (Wanted& x : wanted) {
            const bool ok = g.any_vertex_label(slot, [&](std::uint32_t number) {
                return !x.labels || x.verdicts.listed(number, [&] { return g.label_text(number); });
            });
            if (!ok) return false;
        }
        return true;
    };
    std::uint64_t read = 0;
    const auto& slots = g.slots();
    for (const AdjRange& range : {outs, ins}) {
        // The ends' tags lie anywhere in the tag array: each is asked for a few entries
        // before it is tested, so the waits overlap up to the first end that passes.
        for (std::size_t k = 0; k < range.size() && k < kTagAhead; ++k) slots.prefetch_vertex_tag(range[k].other);
        for (std::size_t k = 0; k < range.size(); ++k) {
            if (k + kTagAhead < range.size()) slots.prefetch_vertex_tag(range[k + kTagAhead].other);
            const graph::AdjEntry& e = range[k];
            if (++read % kSampleEvery == 0 && !executor::sample_many(ctx, kSampleEvery)) return std::nullopt;
            if ((test.all() || test.pass(e)) && passes(e.other)) {
                if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
                return true;
            }
        }
    }
    if (!executor::sample_many(ctx, read % kSampleEvery)) return std::nullopt;
    return false;
}

class Folder {
 public:
    Folder(TraverserContext& ctx, const TraversalGraph& g) : ctx_(ctx), g_(g), slots_(g.slots()) {}

    // The batch's vertices as slots; false when one is not a live vertex of bulk 1.
    bool start(const std::vector<Traverser>& batch) {
        cur_.reserve(batch.size());
        for (const Traverser& t : batch) {
            const auto* v = t.value.as<value::tv::Vertex>();
            if (!v || t.bulk != 1 || !g_.is_live(v->handle)) return false;
            if (t.sack != ctx_.initial_sack) sacks_initial_ = false;
            cur_.push_back(v->handle.index);
        }
        return true;
    }

    bool run(const Stage& stage) {
        switch (stage.kind) {
            case StageKind::Walk: return walk(*stage.walk) && checked(cur_.size());
            case StageKind::Pass: return merge(*stage.barrier) && checked(cur_.size());
            case StageKind::Labels: return labels(*stage.filter) && checked(cur_.size());
            case StageKind::Number: return numbers(*stage.filter) && checked(cur_.size());
            case StageKind::Filter: return general(*stage.filter) && checked(cur_.size());
            case StageKind::Dedup: return dedup() && checked(cur_.size());
            case StageKind::Repeat: return repeat(*stage.repeat) && checked(cur_.size());
            case StageKind::LoopDedup: return false;  // run by its loop
        }
        return false;
    }

    // One vertex's slot; false when it is not a live vertex.
    bool start_one(const Traverser& t) {
        const auto* v = t.value.as<value::tv::Vertex>();
        if (!v || !g_.is_live(v->handle)) return false;
        cur_.push_back(v->handle.index);
        return true;
    }

    // The vertices the run's start scan finds, as slots, in the scan's order; false when
    // the scan fails (the plain run then meets the failure).
    bool start_scan(const executor::StepCall& call, bool whole) {
        if (whole) cur_.reserve(g_.vertex_count());
        const auto found =
            executor::visit_scanned_vertices(ctx_, call, [&](graph::VertexHandle h) { cur_.push_back(h.index); });
        return found.has_value();
    }

    std::uint64_t size() const { return cur_.size(); }

    // The number of traversers the slots stand for; none past 2^64.
    std::optional<std::uint64_t> units() const {
        if (bulk_.empty()) return cur_.size();
        std::uint64_t n = 0;
        for (const std::uint64_t b : bulk_) {
            if (__builtin_add_overflow(n, b, &n)) return std::nullopt;
        }
        return n;
    }

    // Whether a lazy barrier merged: the plain run is bulked from there on.
    bool merged() const { return merged_; }

    // Whether any end of the walk of `stages[0]` from the one start vertex passes the
    // filter stages after it; none when a stage cannot answer. The entries go through
    // the filters a batch at a time, newest first, up to the first batch with a survivor,
    // as the plain run tries the walk's ends one by one and stops at the first that
    // passes. The whole walk's length is checked as the plain run checks it.
    std::optional<bool> exists(std::span<const Stage> stages) {
        const VertexWalkStep& w = *stages[0].walk;
        const std::uint32_t start = cur_[0];
        EdgeLabelTest test(g_, w.label_list());
        if (test.none()) return false;
        const AdjRange outs = w.walk() != Walk::In ? g_.out_edges_at(start) : AdjRange();
        const AdjRange ins = w.walk() != Walk::Out ? g_.in_edges_at(start) : AdjRange();
        if (!checked(std::uint64_t{outs.size()} + ins.size())) return std::nullopt;
        constexpr std::size_t kBatch = 16;
        for (const AdjRange& range : {outs, ins}) {
            for (std::size_t b = 0; b < range.size(); b += kBatch) {
                const std::size_t end = std::min(range.size(), b + kBatch);
                // Each batch starts unbulked: a merge in the last one is not this one's.
                cur_.clear();
                bulk_.clear();
                merged_ = false;
                for (std::size_t i = b; i < end; ++i) {
                    if (test.all() || test.pass(range[i])) cur_.push_back(range[i].other);
                }
                // The ends lie anywhere in the store and the batch is short: what the next
                // stage reads of each (a label stage the tags, others the slots) is asked for at once.
                if (stages.size() > 1) {
                    const bool tags = stages[1].kind == StageKind::Labels;
                    for (const std::uint32_t slot : cur_) {
                        if (tags) {
                            slots_.prefetch_vertex_tag(slot);
                        } else {
                            slots_.prefetch_vertex_slot(slot);
                        }
                    }
                }
                if (!sample(end - b)) return std::nullopt;
                for (std::size_t s = 1; s < stages.size() && !cur_.empty(); ++s) {
                    if (!run(stages[s])) return std::nullopt;
                }
                if (!cur_.empty()) return true;
            }
        }
        return false;
    }

    // The number of slots holding the key.
    std::optional<std::uint64_t> count_values(const value::ResolvedKey& key) {
        if (!bulk_.empty()) return count_weighted(key);
        std::uint64_t n = 0;
        const bool ok = each_value(
            key,
            [&](std::int32_t) {
                ++n;
                return true;
            },
            [&](const value::ElementProperty&) {
                ++n;
                return true;
            });
        if (!ok) return std::nullopt;
        return n;
    }

    // Folds the stored values of the key in place; the number folded, none when
    // one cannot be taken in place. A sum takes a run of small integers from a
    // column as their total until it meets another value: fewer than 2^32 values
    // of magnitude below 2^31 never overflow, so the total is what adding them one
    // by one gives; from then on each value goes in alone, in order.
    std::optional<std::uint64_t> fold_values(const value::ResolvedKey& key, BarrierFold& fold, bool sums) {
        if (!bulk_.empty()) return fold_weighted(key, fold);
        std::uint64_t n = 0;
        std::int64_t total = 0;
        std::uint64_t run = 0;
        if (cur_.size() >= (std::uint64_t{1} << 32)) sums = false;
        const auto push = [&](const value::ElementProperty& stored) {
            const auto pushed = fold.push_stored(ctx_, stored, 1);
            return pushed && pushed->has_value();
        };
        const auto flush = [&] {
            if (run == 0) return true;
            run = 0;
            return push(value::ElementProperty::integer(total));
        };
        const bool ok = each_value(
            key,
            [&](std::int32_t v) {
                ++n;
                if (!sums) return push(value::ElementProperty::integer(v));
                total += v;
                ++run;
                return true;
            },
            [&](const value::ElementProperty& stored) {
                ++n;
                if (!flush()) return false;
                sums = false;
                return push(stored);
            });
        if (!ok || !flush()) return std::nullopt;
        return n;
    }

    // The plain run's checks on a step's whole output.
    bool checked(std::uint64_t length) const { return within_limits(ctx_, length); }

 private:
    bool sample(std::uint64_t n) { return executor::sample_many(ctx_, n).has_value(); }

    const value::PropertyMap* map_of(std::uint32_t slot) const { return slots_.vertex(slot).properties.get(); }

    const value::ElementProperty* stored_at(std::size_t i, const value::ResolvedKey& key) const {
        const value::PropertyMap* props = map_of(cur_[i]);
        return props ? props->get(key) : nullptr;
    }

    // After a merge each slot stands for its bulk: the values are counted and
    // folded with it, one slot at a time, as the plain run meets them.
    std::optional<std::uint64_t> count_weighted(const value::ResolvedKey& key) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            if (stored_at(i, key) && __builtin_add_overflow(n, bulk_[i], &n)) return std::nullopt;
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::optional<std::uint64_t> fold_weighted(const value::ResolvedKey& key, BarrierFold& fold) {
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < cur_.size(); ++i) {
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return std::nullopt;
            const value::ElementProperty* stored = stored_at(i, key);
            if (!stored) continue;
            ++n;
            const auto pushed = fold.push_stored(ctx_, *stored, bulk_[i]);
            if (!pushed || !pushed->has_value()) return std::nullopt;
        }
        if (!sample(cur_.size() % kSampleEvery)) return std::nullopt;
        return n;
    }

    std::uint64_t bulk_at(std::size_t i) const { return bulk_.empty() ? 1 : bulk_[i]; }

    // The lazy barrier's merge where the plain run makes it: equal vertices
    // become the first of them with the summed bulk, so that the folds meet
    // what the plain run's steps meet. The barrier's own test says whether it
    // merges; the merge gives up where the plain one does.
    bool merge(const step_barrier::StepLazyBarrier& barrier) {
        const std::size_t n = cur_.size();
        if (!step_barrier::StepLazyBarrier::may_merge(ctx_) || n < 2) return true;
        if (n >= step_barrier::StepLazyBarrier::kSampleSize) {
            std::vector<Traverser> probes;
            probes.reserve(step_barrier::StepLazyBarrier::kSampleSize);
            for (std::size_t i = 0; i < step_barrier::StepLazyBarrier::kSampleSize; ++i) {
                probes.emplace_back(TraverserValue::vertex(g_.vertex_handle_at(cur_[i])), PathRef::none(), bulk_at(i),
                                    ctx_.initial_sack);
            }
            if (!barrier.merge_pays(ctx_, probes)) return true;
        }
        absl::flat_hash_map<std::uint32_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        slots.reserve(n);
        bulks.reserve(n);
        std::uint64_t merged = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) return sample(i);
            const auto [it, fresh] = first_of.try_emplace(cur_[i], std::uint32_t(slots.size()));
            if (fresh) {
                slots.push_back(cur_[i]);
                bulks.push_back(bulk_at(i));
                continue;
            }
            // A bulk past 2^64 leaves the batch unmerged, as the plain merge does.
            if (__builtin_add_overflow(bulks[it->second], bulk_at(i), &bulks[it->second])) return sample(i);
            ++merged;
        }
        if (!sample(n)) return false;
        if (merged == 0) return true;
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        merged_ = true;
        return true;
    }

    // The store's column of the key, when it keeps one.
    std::shared_ptr<const graph::VertexColumn> column_of(const value::ResolvedKey& key) const {
        return g_.vertex_column(key.id());
    }

    // Each stored value of the key in slot order: a small integer a column holds to
    // `small`, any other value to `visit`.
    template <class Small, class Visit>
    bool each_value(const value::ResolvedKey& key, Small small, Visit visit) {
        const std::size_t n = cur_.size();
        if (const auto column = column_of(key)) {
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) base::prefetch(column->value_address(cur_[i + kSlotAhead]));
                if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
                const std::uint32_t slot = cur_[i];
                if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                    if (!small(v)) return false;
                    continue;
                }
                if (column->kinds[slot] == graph::VertexColumn::kAbsent) continue;
                const value::PropertyMap* props = map_of(slot);
                const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                if (stored && !visit(*stored)) return false;
            }
            return sample(n % kSampleEvery);
        }
        for (std::size_t i = 0; i < n; ++i) {
            if (i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            if (i + kArrayAhead < n) {
                if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                    base::prefetch(p);
                    base::prefetch(reinterpret_cast<const char*>(p) + 64);
                }
            }
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const value::PropertyMap* props = map_of(cur_[i]);
            const value::ElementProperty* stored = props ? props->get(key) : nullptr;
            if (stored && !visit(*stored)) return false;
        }
        return sample(n % kSampleEvery);
    }

    static void append(AdjRange range, EdgeLabelTest& test, std::vector<std::uint32_t>& out) {
        if (test.all()) {
            const std::size_t at = out.size();
            out.resize(at + range.size());
            for (std::size_t k = 0; k < range.size(); ++k) out[at + k] = range[k].other;
            return;
        }
        for (const graph::AdjEntry& e : range) {
            if (test.pass(e)) out.push_back(e.other);
        }
    }

    bool walk(const VertexWalkStep& w) {
        next_.clear();
        next_bulk_.clear();
        EdgeLabelTest test(g_, w.label_list());
        if (!test.none()) {
            const bool outs = w.walk() != Walk::In;
            const bool ins = w.walk() != Walk::Out;
            const std::size_t n = cur_.size();
            const auto fetch = [](AdjRange range) {
                if (!range.empty()) base::prefetch(&range[0]);
            };
            std::size_t sampled = 0;
            for (std::size_t i = 0; i < n; ++i) {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_slot(cur_[i + kSlotAhead]);
                if (i + kArrayAhead < n) {
                    const std::uint32_t ahead = cur_[i + kArrayAhead];
                    if (outs) fetch(g_.out_edges_at(ahead));
                    if (ins) fetch(g_.in_edges_at(ahead));
                }
                if (outs) append(g_.out_edges_at(cur_[i]), test, next_);
                if (ins) append(g_.in_edges_at(cur_[i]), test, next_);
                if (!bulk_.empty()) next_bulk_.resize(next_.size(), bulk_[i]);
                if (next_.size() - sampled >= kSampleEvery) {
                    // The plain run's limits hold for the output as it grows, not only once it is whole.
                    if (!sample(next_.size() - sampled) || !checked(next_.size())) return false;
                    sampled = next_.size();
                }
            }
            if (!sample(n + next_.size() - sampled)) return false;
        }
        cur_.swap(next_);
        if (!bulk_.empty()) bulk_.swap(next_bulk_);
        return true;
    }

    // Keeps the slots for which `keep` holds, in order; false when `keep` failed.
    // `reads_slots` false: `keep` fetches ahead what it reads itself.
    template <class Keep>
    bool keep_if(Keep keep, bool reads_slots = true) {
        std::size_t kept = 0;
        const std::size_t n = cur_.size();
        for (std::size_t i = 0; i < n; ++i) {
            if (reads_slots && i + kSlotAhead < n) base::prefetch(&slots_.vertex(cur_[i + kSlotAhead]).properties);
            if (i % kSampleEvery == kSampleEvery - 1 && !sample(kSampleEvery)) return false;
            const std::optional<bool> k = keep(cur_[i], i);
            if (!k) return false;
            if (!*k) continue;
            if (!bulk_.empty()) bulk_[kept] = bulk_[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (!bulk_.empty()) bulk_.resize(kept);
        return sample(n % kSampleEvery);
    }

    bool labels(const GraphStepFilter& f) {
        static const LabelList kNone{};
        const LabelList* wanted = *f.label_test();
        LabelVerdicts verdicts(wanted ? *wanted : kNone);
        const std::size_t n = cur_.size();
        // The dense vertex tags answer for vertices of one label; only others read their slots.
        return keep_if(
            [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                if (i + kSlotAhead < n) slots_.prefetch_vertex_tag(cur_[i + kSlotAhead]);
                return g_.any_vertex_label(slot, [&](std::uint32_t number) {
                    return !wanted || verdicts.listed(number, [&] { return g_.label_text(number); });
                });
            },
            false);
    }

    // The filter itself on one vertex: none when it fails or keeps other than all or nothing.
    std::optional<bool> through_filter(const GraphStepFilter& f, std::uint32_t slot) {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(slot)), PathRef::none(), 1,
                              ctx_.initial_sack);
        auto kept = f.surviving_bulk(ctx_, probe);
        if (!kept || *kept > 1) return std::nullopt;
        return *kept == 1;
    }

    bool numbers(const GraphStepFilter& f) {
        const auto test = *f.stored_number_test();
        const value::ResolvedKey key(test.key);
        const std::size_t n = cur_.size();
        if (const auto column = column_of(key)) {
            return keep_if(
                [&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
                    if (i + kSlotAhead < n) base::prefetch(column->value_address(cur_[i + kSlotAhead]));
                    if (const std::int32_t v = column->value_at(slot); v != graph::VertexColumn::kNotHeld) {
                        return test.predicate.test_stored_number(value::Number::integer(v));
                    }
                    if (column->kinds[slot] == graph::VertexColumn::kAbsent) return false;
                    const value::PropertyMap* props = map_of(slot);
                    const value::ElementProperty* stored = props ? props->get(key) : nullptr;
                    if (!stored) return false;
                    if (stored->is_number()) return test.predicate.test_stored_number(stored->number());
                    return through_filter(f, slot);
                },
                false);
        }
        // The maps of the first slots, which the loop below asks for no earlier than this.
        for (std::size_t i = 0; i < n && i < kArrayAhead; ++i) {
            if (const auto* p = map_of(cur_[i])) {
                base::prefetch(p);
                base::prefetch(reinterpret_cast<const char*>(p) + 64);
            }
        }
        return keep_if([&](std::uint32_t slot, std::size_t i) -> std::optional<bool> {
            if (i + kArrayAhead < n) {
                if (const auto* p = map_of(cur_[i + kArrayAhead])) {
                    base::prefetch(p);
                    base::prefetch(reinterpret_cast<const char*>(p) + 64);
                }
            }
            const value::PropertyMap* props = map_of(slot);
            const value::ElementProperty* stored = props ? props->get(key) : nullptr;
            if (!stored) return false;
            if (stored->is_number()) [[likely]]
                return test.predicate.test_stored_number(stored->number());
            return through_filter(f, slot);
        });
    }

    bool general(const GraphStepFilter& f) {
        return keep_if([&](std::uint32_t slot, std::size_t) { return through_filter(f, slot); });
    }

    // The loop driver's breadth-first run over slots: the same body runs, merges, loop counts
    // and tests, and the output in the order the driver puts it out, iteration by iteration.
    // What the driver would fail on (the loop limit, a check of a body result, a bulk sum
    // past 2^64, the deadline) sends the run back to it. Depth first, and with traversers
    // whose sacks the merges would have to tell apart, the driver runs.
    bool repeat(const RepeatPlan& plan) {
        if (ctx_.options.repeat_order != RepeatOrder::Bfs || !sacks_initial_) return false;
        const bool counted = plan.until.form == LoopTest::Form::Times;
        // A condition runs as a child of a batch of one, which meets the plain run's checks.
        const bool conditions =
            plan.until.form == LoopTest::Form::Filters || plan.emit.form == LoopTest::Form::Filters;
        if (conditions && !checked(1)) return false;
        const bool any_prefix = plan.until.tested(true) || plan.emit.tested(true);
        LoopOutput out;
        // What each dedup() of the body has seen in this loop, over the runs.
        std::vector<std::vector<std::uint64_t>> seen(plan.dedups);
        for (auto& bits : seen) bits.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        bool merging = ctx_.lazy_merge;
        // The first merge's answer on going on is not taken.
        if (merging && !merge_loop()) return false;
        std::uint32_t loops = 0;
        while (!cur_.empty()) {
            if (ctx_.deadline && !ctx_.deadline->check()) return false;
            if (!counted && loops >= ctx_.options.max_loops) return false;
            if (any_prefix) {
                if (!test_all(plan, loops, true, out)) return false;
                if (cur_.empty()) break;
            }
            for (const Stage& stage : plan.body) {
                if (stage.kind == StageKind::LoopDedup) {
                    if (!dedup_into(seen[stage.seen]) || !checked(cur_.size())) return false;
                } else if (!run(stage)) {
                    return false;
                }
            }
            if (merging) {
                const auto going = merge_loop();
                if (!going) return false;
                merging = *going;
            }
            if (loops != UINT32_MAX) ++loops;
            if (!cur_.empty() && !loop_checked()) return false;
            if (!test_all(plan, loops, false, out)) return false;
        }
        cur_ = std::move(out.slots);
        if (out.bulked) {
            bulk_ = std::move(out.bulks);
        } else {
            bulk_.clear();
        }
        return true;
    }

    // dedup() keeps one traverser of bulk 1 per vertex.
    bool dedup() {
        seen_.assign((std::size_t(g_.vertex_slot_count()) + 63) / 64, 0);
        return dedup_into(seen_);
    }

    // Keeps, with bulk 1, the slots not yet marked in `seen`, marking them.
    bool dedup_into(std::vector<std::uint64_t>& seen) {
        bulk_.clear();
        return keep_if([&](std::uint32_t slot, std::size_t) -> std::optional<bool> {
            std::uint64_t& word = seen[slot >> 6];
            const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
            if (word & bit) return false;
            word |= bit;
            return true;
        });
    }

    // What a loop has put out so far, with each slot's bulk.
    struct LoopOutput {
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        bool bulked = false;  // a bulk other than 1 is among them

        void put(std::uint32_t slot, std::uint64_t bulk) {
            slots.push_back(slot);
            bulks.push_back(bulk);
            bulked |= bulk != 1;
        }
    };

    // The driver's check of every body result, made on one: for vertices with the
    // run's first sack and no path it gives every one the same answer.
    bool loop_checked() const {
        const Traverser probe(TraverserValue::vertex(g_.vertex_handle_at(cur_[0])), PathRef::none(), 1,
                              ctx_.initial_sack);
        return ctx_.check_loop_traverser(probe).has_value();
    }

    // The driver's merge between iterations: equal vertices become the first of them with the
    // summed bulk, and a merge that found too few equal ones among the first it looked at
    // ends merging for the loop. The answer whether to go on; none where the driver fails.
    std::optional<bool> merge_loop() {
        const std::size_t n = cur_.size();
        if (!ctx_.merge_enabled || n < 2) return true;
        // A batch that is large beside the graph finds its firsts in a table over every slot.
        if (n >= kDenseMergeFrom && n >= g_.vertex_slot_count() / 16) {
            if (first_at_.empty()) first_at_.assign(g_.vertex_slot_count(), kNoFirst);
            return merge_loop_with([&](std::uint32_t slot, std::uint32_t next) {
                std::uint32_t& at = first_at_[slot];
                if (at == kNoFirst) {
                    at = next;
                    return std::pair{next, true};
                }
                return std::pair{at, false};
            }, [&](const std::vector<std::uint32_t>& firsts) {
                for (const std::uint32_t slot : firsts) first_at_[slot] = kNoFirst;
            });
        }
        absl::flat_hash_map<std::uint32_t, std::uint32_t> first_of;
        first_of.reserve(std::min(n, bulk::kLazyLook));
        return merge_loop_with([&](std::uint32_t slot, std::uint32_t next) {
            const auto [it, fresh] = first_of.try_emplace(slot, next);
            return std::pair{it->second, fresh};
        }, [](const std::vector<std::uint32_t>&) {});
    }

    // `first(slot, next)`: the position of the slot's first among the merged ones, and whether
    // that is `next`, a first now seen; `forget(firsts)` clears what `first` kept of them.
    template <class First, class Forget>
    std::optional<bool> merge_loop_with(First first, Forget forget) {
        const std::size_t n = cur_.size();
        std::vector<std::uint32_t> slots;
        std::vector<std::uint64_t> bulks;
        slots.reserve(std::min(n, bulk::kLazyLook));
        bulks.reserve(std::min(n, bulk::kLazyLook));
        std::uint64_t merged = 0;
        const auto done = [&](std::optional<bool> answer) {
            forget(slots);
            return answer;
        };
        for (std::size_t i = 0; i < n; ++i) {
            if (i == bulk::kLazyLook && merged < bulk::kLazyMinMerged) {
                if (!sample(i)) return done(std::nullopt);
                return done(false);
            }
            const auto [at, fresh] = first(cur_[i], std::uint32_t(slots.size()));
            if (fresh) {
                slots.push_back(cur_[i]);
                bulks.push_back(bulk_at(i));
                continue;
            }
            if (__builtin_add_overflow(bulks[at], bulk_at(i), &bulks[at])) return done(std::nullopt);
            ++merged;
        }
        forget(slots);
        if (!sample(n)) return std::nullopt;
        if (merged == 0) return true;
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        merged_ = true;
        return true;
    }

    // One filter stage over the slots, without the checks of a step's output.
    bool filter(const Stage& stage) {
        switch (stage.kind) {
            case StageKind::Labels: return labels(*stage.filter);
            case StageKind::Number: return numbers(*stage.filter);
            case StageKind::Filter: return general(*stage.filter);
            default: return false;
        }
    }

    // For each slot, whether the loop condition holds at loop count `loops`: '\1' where it
    // does; none when a filter cannot answer.
    std::optional<std::vector<char>> holds(const LoopTest& test, std::uint32_t loops) {
        const std::size_t n = cur_.size();
        if (test.form == LoopTest::Form::Times) return std::vector<char>(n, char(loops >= test.times));
        if (test.form != LoopTest::Form::Filters || test.filters.empty()) return std::vector<char>(n, 1);
        // The filters keep slots with their positions in the bulks' place.
        std::vector<std::uint32_t> slots = cur_;
        std::vector<std::uint64_t> bulks(n);
        for (std::size_t i = 0; i < n; ++i) bulks[i] = i;
        bulk_.swap(bulks);
        bool ok = true;
        for (const Stage& stage : test.filters) {
            if (cur_.empty()) break;
            if (!filter(stage)) {
                ok = false;
                break;
            }
        }
        std::vector<char> verdicts(n, 0);
        if (ok) {
            for (std::size_t i = 0; i < cur_.size(); ++i) verdicts[bulk_[i]] = 1;
        }
        cur_ = std::move(slots);
        bulk_ = std::move(bulks);
        if (!ok) return std::nullopt;
        return verdicts;
    }

    // The until and emit tests of one side of the body on every slot, in order: a slot the
    // until slot lets out leaves, one the emit slot lets out goes out as a copy and stays.
    bool test_all(const RepeatPlan& plan, std::uint32_t loops, bool before, LoopOutput& out) {
        const std::size_t n = cur_.size();
        if (!sample(n)) return false;
        const bool until = plan.until.tested(before);
        const bool emit = plan.emit.tested(before);
        if (!until && !emit) return true;
        std::optional<std::vector<char>> leaves, copies;
        if (until && !(leaves = holds(plan.until, loops))) return false;
        if (emit && !(copies = holds(plan.emit, loops))) return false;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t b = bulk_at(i);
            if (leaves && (*leaves)[i]) {
                out.put(cur_[i], b);
                continue;
            }
            if (copies && (*copies)[i]) out.put(cur_[i], b);
            if (!bulk_.empty()) bulk_[kept] = bulk_[i];
            cur_[kept++] = cur_[i];
        }
        cur_.resize(kept);
        if (!bulk_.empty()) bulk_.resize(kept);
        return true;
    }

    TraverserContext& ctx_;
    const TraversalGraph& g_;
    const TraversalGraph::Slots& slots_;
    std::vector<std::uint32_t> cur_;
    std::vector<std::uint32_t> next_;
    std::vector<std::uint64_t> seen_;
    // Each slot's bulk once a lazy barrier merged; empty while every bulk is 1.
    std::vector<std::uint64_t> bulk_;
    std::vector<std::uint64_t> next_bulk_;
    bool merged_ = false;
    // Every start traverser holds the run's first sack.
    bool sacks_initial_ = true;
    // Per vertex slot, the position of its first in a loop's merge; kNoFirst between merges.
    static constexpr std::uint32_t kNoFirst = UINT32_MAX;
    static constexpr std::size_t kDenseMergeFrom = 1u << 16;
    std::vector<std::uint32_t> first_at_;
};

// The fold of the plan over the vertices the folder started from; none when it does not answer.
std::optional<executor::StreamOutcome> fold(TraverserContext& ctx, Plan& plan, Folder& folder) {
    for (const Stage& stage : plan.stages) {
        if (!folder.run(stage)) return std::nullopt;
    }
    executor::StreamOutcome outcome;
    outcome.end = plan.end;
    outcome.steps_run = plan.steps_run;
    std::optional<std::uint64_t> count;
    switch (plan.tail) {
        case Tail::Count:
            count = folder.units();
            if (!count) return std::nullopt;
            break;
        case Tail::ValuesCount:
            count = folder.count_values(*plan.values->single_key());
            if (!count) return std::nullopt;
            break;
        case Tail::ValuesFold: {
            const auto folded = folder.fold_values(*plan.values->single_key(), *plan.fold, plan.sums);
            if (!folded || !folder.checked(*folded)) return std::nullopt;
            auto answer = plan.fold->finish(ctx);
            if (!answer || answer->size() > 1 || !folder.checked(answer->size())) return std::nullopt;
            for (Traverser& t : *answer) {
                t.path = PathRef::none();
                if (!executor::root_path(ctx, t)) return std::nullopt;
            }
            outcome.batch = std::move(*answer);
            if (folder.merged()) ctx.bulked = true;
            return outcome;
        }
    }
    auto fused = executor::fused(ctx, *count, true);
    if (!fused) return std::nullopt;
    if (folder.merged()) ctx.bulked = true;
    outcome.batch = std::move(fused->batch);
    outcome.fused = true;
    outcome.fused_count = *count;
    return outcome;
}

}  // namespace

bool walk_exists_may_take(const AnonymousTraversal& child) {
    const std::vector<GraphStep>& steps = child.steps;
    if (steps.empty() || child.mutates || child.has_side_effects) return false;
    if (!steps[0].is(StepKind::FlatMap)) return false;
    const VertexWalkStep* walk = steps[0].flat_map().as_vertex_walk();
    if (!walk || !walk->yields_vertices()) return false;
    if (child.path_requirements.size() < steps.size() || !child.entry_requirement.is_none()) return false;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        if (!child.path_requirements[i].is_none()) return false;
        if (i == 0) continue;
        if (!steps[i].is(StepKind::Filter) || !filter_stage(steps[i].filter())) return false;
    }
    return true;
}

std::optional<bool> walk_exists(TraverserContext& ctx, const AnonymousTraversal& child, const Traverser& t) {
    if (!(child.level_runs & physical::kExistenceFoldRun)) return std::nullopt;
    if (!executor::folds_enabled(ctx) || !physical::allowed(ctx, physical::Operator::ExistenceFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    const std::vector<GraphStep>& steps = child.steps;
    absl::InlinedVector<Stage, 4> stages;
    stages.push_back({StageKind::Walk, steps[0].flat_map().as_vertex_walk(), nullptr});
    for (std::size_t i = 1; i < steps.size(); ++i) stages.push_back(*filter_stage(steps[i].filter()));
    const bool labels_only = std::all_of(stages.begin() + 1, stages.end(),
                                         [](const Stage& s) { return s.kind == StageKind::Labels; });
    if (labels_only) return labelled_exists(ctx, *store, t, stages);
    Folder folder(ctx, *store);
    if (!folder.start_one(t)) return std::nullopt;
    return folder.exists(stages);
}

bool walk_fold_may_start(std::span<GraphStep> steps, std::size_t first, std::span<const PathRequirement> path_plan,
                         bool whole_plan) {
    const GraphStep& head = steps[first];
    const bool scan = head.is(StepKind::Init);
    if (scan) {
        const GraphStepInit& init = head.init();
        if (init.is_count_only() || init.is_group_count_by_label()) return false;
        if (first + 1 >= path_plan.size() || !path_plan[first].is_none()) return false;
        if (first + 1 < steps.size() && steps[first + 1].is(StepKind::Modulator)) return false;
    } else if (!(head.is(StepKind::FlatMap) && head.flat_map().as_vertex_walk()) && !repeat_plan(head)) {
        return false;
    } else if (first >= path_plan.size() || !path_plan[first].is_none()) {
        return false;
    }
    // A loop at the head is itself what a count() may count.
    if (!reaches_tail(steps, scan ? first + 1 : first)) return false;
    // Without the whole plan the fold makes it when it runs and declines where there is none.
    if (!whole_plan) return true;
    const bool whole_scan = scan && !head.init().ids() && head.init().property_filters().empty() && !head.init().labels();
    return plan_of(steps, scan ? first + 1 : first, path_plan, scan, whole_scan).has_value();
}

std::optional<TResult<executor::StreamOutcome>> walk_fold(TraverserContext& ctx, const executor::StepCall& call,
                                                          std::span<const PathRequirement> path_plan,
                                                          std::vector<Traverser>& batch) {
    // Only a walk, a loop or a vertex scan starts a fold, and only a run reaching a dedup(),
    // values() or a count() after a filter or a loop ends in one: most steps never get
    // further than this.
    const std::span<GraphStep> steps = call.steps;
    const std::size_t first = call.list_index;
    const GraphStep& head = steps[first];
    const auto is_walk = [&](std::size_t i) {
        return i < steps.size() && steps[i].is(StepKind::FlatMap) && steps[i].flat_map().as_vertex_walk();
    };
    const bool scan = head.is(StepKind::Init);
    if (!scan && !is_walk(first) && !repeat_plan(head)) return std::nullopt;
    if (!reaches_tail(steps, scan ? first + 1 : first)) return std::nullopt;
    if (!executor::folds_enabled(ctx) || !physical::allowed(ctx, physical::Operator::WalkFold)) return std::nullopt;
    const TraversalGraph* store = ctx.graph.store();
    if (!store) return std::nullopt;
    if (scan) {
        // A start that answers a count or a count per label yields no vertices to walk from.
        if (head.init().is_count_only() || head.init().is_group_count_by_label()) return std::nullopt;
        if (first + 1 >= path_plan.size() || !path_plan[first].is_none() ||
            (first + 1 < steps.size() && steps[first + 1].is(StepKind::Modulator)) ||
            head.init().process(ctx).kind != ElementKind::Vertex) {
            return std::nullopt;
        }
    } else if (batch.empty()) {
        return std::nullopt;
    }
    const bool whole_scan =
        scan && !head.init().ids() && head.init().property_filters().empty() && !head.init().labels();
    auto plan = plan_of(steps, scan ? first + 1 : first, path_plan, scan, whole_scan);
    // In a loop's body a dedup() drops what any run of the loop has seen.
    if (!plan || (plan->dedups && ctx.in_repeat)) return std::nullopt;
    if (!scan) {
        Folder folder(ctx, *store);
        if (!folder.start(batch)) return std::nullopt;
        return fold(ctx, *plan, folder);
    }
    plan->steps_run += 1;
    if (first == 0 && batch.empty()) {
        // The run's start scan hands its vertices straight to the fold, with the loop's
        // checks on their number: no traverser is made. Where the fold does not answer,
        // the loop runs the scan again the plain way and meets what it meets.
        Folder folder(ctx, *store);
        if (!folder.start_scan(call, whole_scan) || !folder.checked(folder.size())) return std::nullopt;
        return fold(ctx, *plan, folder);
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
    if (!scanned->batch.empty()) {
        Folder folder(ctx, *store);
        if (folder.start(scanned->batch)) {
            if (auto folded = fold(ctx, *plan, folder)) return TResult<executor::StreamOutcome>(std::move(*folded));
        }
    }
    executor::StreamOutcome outcome;
    outcome.batch = std::move(scanned->batch);
    outcome.end = first + 1;
    outcome.steps_run = 1;
    outcome.scan_only = true;
    return TResult<executor::StreamOutcome>(std::move(outcome));
}

}  // namespace marrowvine::traversal::step::navigation
