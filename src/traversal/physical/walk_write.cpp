#include "traversal/physical/walk_write.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/physical/effect_batch.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/physical/property_drop.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/sideeffect_steps/step_side_effect.hpp"
#include "traversal/trace.hpp"

namespace marrowvine::traversal::physical {
namespace {

using step::navigation::VertexWalkStep;

const VertexWalkStep* vertex_walk(const GraphStep& step) {
    return step.is(StepKind::FlatMap) ? step.flat_map().as_vertex_walk() : nullptr;
}

const step::mutation::StepProperty* property_write(const GraphStep& step) {
    return step.is(StepKind::SideEffectMut) ? dynamic_cast<const step::mutation::StepProperty*>(&step.side_effect_mut())
                                            : nullptr;
}

const step_side_effect::StepSideEffectTraversal* effect_of(const GraphStep& step) {
    return step.is(StepKind::SideEffect)
               ? dynamic_cast<const step_side_effect::StepSideEffectTraversal*>(&step.side_effect())
               : nullptr;
}

// values() of one key that is no element key.
bool one_key_read(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap) || step.has_effects()) return false;
    const auto* values = step.flat_map().as_values();
    const auto key = values ? values->single_key() : std::nullopt;
    return key && !value::is_element_key(key->text());
}

// Whether the step after place `i`, past its modulators, is a count().
bool followed_by_count(std::span<const GraphStep> steps, std::size_t i) {
    std::size_t next = i + 1;
    while (next < steps.size() && steps[next].is(StepKind::Modulator)) ++next;
    return next < steps.size() && steps[next].is(StepKind::Count);
}

enum class Form : std::uint8_t { Write, Effect, Drop };

struct Shape {
    Form form;
    // The write hands its outputs, the walk's ends as they are, to the level's caller or to the
    // read after it.
    bool last = false;
    // The read after it is a values() of one key and a reduction.
    bool folded = false;
};

std::optional<Shape> shape_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                              std::size_t i) {
    if (i + 1 >= steps.size() || i + 1 >= path_plan.size()) return std::nullopt;
    if (!vertex_walk(steps[i]) || step_after(steps, i) != i + 1) return std::nullopt;
    if (!path_plan[i].is_none() || !path_plan[i + 1].is_none()) return std::nullopt;
    if (i + 2 < steps.size() && property_drop_at(steps, path_plan, i + 1)) return Shape{Form::Drop};
    const bool write = property_write(steps[i + 1]) != nullptr;
    if (!write && !effect_of(steps[i + 1])) return std::nullopt;
    const Form form = write ? Form::Write : Form::Effect;
    // The write's outputs are read by the count() alone, by nothing of the level, or by a values()
    // of one key folded by a reduction: that reads each end after every end is written, as the
    // plain steps, each over the whole batch, do.
    if (i + 2 == steps.size()) return Shape{form, true};
    if (step_after(steps, i + 1) != i + 2) return std::nullopt;
    if (steps[i + 2].is(StepKind::Count)) return Shape{form};
    if (i + 3 < steps.size() && i + 3 < path_plan.size() && one_key_read(steps[i + 2]) &&
        step_after(steps, i + 2) == i + 3 && path_plan[i + 2].is_none() && path_plan[i + 3].is_none() &&
        steps[i + 3].is(StepKind::Barrier) && steps[i + 3].barrier().fold()) {
        return Shape{form, true, true};
    }
    return std::nullopt;
}

// The values() of one key and the reduction after a write, over the written ends: each end's
// value read from its map after every end is written, as the plain values() reads it over the
// whole batch, and pushed to the reduction's own fold as the reduction takes a stored value.
// The checks and ticks are the two steps': the deadline at each step's entry, one tick per end
// and one per value, the traverser limit on each step's output. None where any of them fails or
// the fold wants a value otherwise than stored (a text, a list, an overflow): the ticks are then
// given back, and the steps run plainly over the ends, handed on, to meet it themselves.
std::optional<std::vector<Traverser>> read_and_fold(TraverserContext& ctx, const graph::TraversalGraph& store,
                                                    const GraphStep& values_step, const GraphStep& reduction,
                                                    std::span<const std::uint32_t> ends) {
    const std::unique_ptr<BarrierFold> fold = reduction.barrier().fold();
    const auto key = values_step.flat_map().as_values()->single_key();
    if (!fold || !key) return std::nullopt;
    TicksBack ticks(ctx);
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    const auto& slots = store.slots();
    std::uint32_t guess = 0;
    // The ends' slots, maps and entries were read by the writes a moment ago and mostly lie in
    // cache still: each is asked for a few ends ahead, the slot first, then its map, then the
    // entry the lookup reads.
    constexpr std::size_t kAhead = property_prefetch::Ahead::kDistance;
    std::array<const value::PropertyMap*, kAhead> ring{};
    const auto map_of = [&](std::size_t j) { return slots.vertex(ends[j]).properties.get(); };
    const auto entry_of = [&](const value::PropertyMap* map) {
        if (map && guess < map->size()) base::prefetch(&map->at(guess).value);
    };
    for (std::size_t j = 0; j < std::min(ends.size(), 2 * kAhead); ++j) base::prefetch(&slots.vertex(ends[j]).properties);
    for (std::size_t j = 0; j < std::min(ends.size(), kAhead); ++j) {
        ring[j] = map_of(j);
        if (ring[j]) value::prefetch_map(ring[j]);
    }
    std::uint64_t read = 0;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        if (j + 2 * kAhead < ends.size()) base::prefetch(&slots.vertex(ends[j + 2 * kAhead]).properties);
        // The ends were walked to from live vertices, and a write removes none.
        const value::PropertyMap* map = ring[j % kAhead];
        if (j + kAhead < ends.size()) {
            const value::PropertyMap* next = map_of(j + kAhead);
            if (next) value::prefetch_map(next);
            ring[j % kAhead] = next;
        }
        if (j + kAhead / 2 < ends.size()) entry_of(ring[(j + kAhead / 2) % kAhead]);
        const std::size_t pos = map ? map->index_near(*key, guess) : value::PropertyMap::npos;
        const bool found = pos != value::PropertyMap::npos;
        // values()'s tick for its input and one for its output, taken together.
        if (!ctx.tick(found ? 2 : 1)) return std::nullopt;
        if (!found) continue;
        ++read;
        const auto pushed = fold->push_stored(ctx, map->at(pos).value, 1);
        if (!pushed || !*pushed) return std::nullopt;
    }
    if (read > ctx.options.max_traversers) return std::nullopt;
    if (ctx.deadline && !ctx.deadline->check()) return std::nullopt;
    auto answer = fold->finish(ctx);
    if (!answer || answer->size() > 1 || answer->size() > ctx.options.max_traversers) return std::nullopt;
    for (Traverser& t : *answer) {
        t.path = PathRef::none();
        if (!executor::root_path(ctx, t)) return std::nullopt;
    }
    ticks.keep();
    return std::move(*answer);
}

}  // namespace

bool walk_write_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    return shape_at(steps, path_plan, i).has_value();
}

std::optional<TResult<WalkWritten>> run_walk_write(TraverserContext& ctx, const executor::StepCall& call,
                                                   std::span<const PathRequirement> path_plan,
                                                   std::vector<Traverser>& batch) {
    const auto shape = shape_at(call.steps, path_plan, call.list_index);
    graph::TraversalGraph* store = ctx.graph.mutable_store();
    const std::optional<Form> form = shape ? std::optional<Form>(shape->form) : std::nullopt;
    if (!form || !store || batch.empty() || ctx.options.memory || ctx.profiling() ||
        trace::enabled(trace::Level::Trace, trace::kRunTarget) || !allowed(ctx, Operator::WalkWrite)) {
        return std::nullopt;
    }
    for (const Traverser& t : batch) {
        if (t.bulk != 1 || !t.sack.is_none() || !t.value.as<value::tv::Vertex>()) return std::nullopt;
    }
    const std::size_t at = call.list_index + 1;
    GraphStep& write_step = call.steps[at];
    // The write's own run: a batch writer (the plain step's batch run writes through the same),
    // the side effect's child, or the drop's keys. Made before the walk; none writes yet.
    std::unique_ptr<UnitWriter> writer;
    const AnonymousTraversal* effect_child = nullptr;
    if (*form == Form::Write) {
        writer = property_write(write_step)->batch_writer(ctx);
        if (!writer) return std::nullopt;
    } else if (*form == Form::Effect) {
        effect_child = &effect_of(write_step)->child();
        if (!EffectWriter::admits(ctx, *effect_child, 2)) return std::nullopt;
    }

    // The walk over the whole batch, as the plain step walks it: a tick per start, then one per
    // end it makes; past the traverser limit it goes on counting, and fails once it is done.
    const VertexWalkStep& walk = *vertex_walk(call.step());
    const bool edges = !walk.yields_vertices();
    // An edge handed on carries its two ends, which the walk does not keep.
    if (shape->last && edges) return std::nullopt;
    step::navigation::EdgeLabelTest test(*store, walk);
    property_prefetch::Ahead walk_ahead(ctx.graph, call.step());
    walk_ahead.keep_end_slots();
    // A drop of keys no vertex holds reads no end: the walk counts them (an edge's map is read
    // to see that it has one).
    const bool counted_only = *form == Form::Drop && !edges &&
                              !PropertyDropper::may_hold_any(executor::StepCall{call.steps, at, 0, call.base});
    std::vector<std::uint32_t> ends;
    if (!counted_only) ends.reserve(batch.size());
    std::uint64_t length = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        walk_ahead.at(batch, i);
        if (auto s = executor::sample_one(ctx); !s) return call.failed(std::move(s.error()));
        const value::VertexHandle start = batch[i].value.as<value::tv::Vertex>()->handle;
        if (!store->is_live(start)) continue;
        const std::size_t before = ends.size();
        if (length <= ctx.options.max_traversers && !counted_only) {
            walk.visit_end_slots_at(*store, start.index, test, [&](std::uint32_t slot) { ends.push_back(slot); });
            const std::uint64_t k = ends.size() - before;
            length += k;
            if (auto s = executor::sample_many(ctx, k); !s) return call.failed(std::move(s.error()));
        } else {
            const std::uint64_t k = walk.passing_at(*store, start.index, test);
            length += k;
            if (auto s = executor::sample_many(ctx, k); !s) return call.failed(std::move(s.error()));
        }
    }
    if (length > ctx.options.max_traversers) return call.failed(executor::traverser_limit_error(ctx, length));

    const executor::StepCall write_call{call.steps,
                                        at,
                                        call.user_position + 1,
                                        call.base,
                                        call.plan,
                                        &path_plan[at],
                                        false,
                                        *form != Form::Drop && !shape->last};
    const auto handle_of = [&](std::uint32_t slot) {
        return edges ? TraverserValue::edge(value::EdgeHandle{slot, store->edge_generation(slot)})
                     : TraverserValue::vertex(value::VertexHandle{slot, store->vertex_generation(slot)});
    };
    property_prefetch::Ahead ahead(ctx.graph);
    property_prefetch::Ahead::SlotMaps maps;
    WalkWritten done;
    done.covered = *form == Form::Drop ? 3 : 2;

    if (*form == Form::Drop) {
        std::optional<PropertyDropper> dropper =
            PropertyDropper::open(ctx, write_call, path_plan, counted_only ? length : ends.size());
        if (!dropper) return std::nullopt;
        if (counted_only) {
            // A key numbered since the walk began (by another graph) is read for as the plain run reads.
            if (dropper->any_held()) return std::nullopt;
            if (ctx.deadline) {
                if (auto s = ctx.deadline->check(); !s) return write_call.failed(std::move(s.error()));
            }
            if (auto s = dropper->pass_over(length); !s) return TResult<WalkWritten>(std::unexpected(std::move(s.error())));
            if (auto s = dropper->finish(); !s) return TResult<WalkWritten>(std::unexpected(std::move(s.error())));
            return TResult<WalkWritten>(std::move(done));
        }
        if (edges) {
            // An edge without a map fails the plain properties() before any drop: that run reports it.
            for (std::size_t j = 0; j < ends.size(); ++j) {
                if (j + property_prefetch::Ahead::kDistance < ends.size()) {
                    store->prefetch_edge_property_cell(ends[j + property_prefetch::Ahead::kDistance]);
                }
                if (!store->edge_properties_at(ends[j])) return std::nullopt;
            }
        }
        // The properties()'s entry check, then each end's keys found and dropped.
        if (ctx.deadline) {
            if (auto s = ctx.deadline->check(); !s) return write_call.failed(std::move(s.error()));
        }
        ahead.expect_entry(dropper->entry_guess(), dropper->entry_key());
        // Each end as the handle its slot's generation makes, which is live exactly while the slot
        // is occupied: the maps are read from the slots, and no generation.
        const auto& slots = store->slots();
        for (std::size_t j = 0; j < ends.size(); ++j) {
            const std::uint32_t slot = ends[j];
            const value::PropertyMap* map = nullptr;
            if (dropper->any_held()) {
                ahead.at_slots(ends, edges, false, j, maps);
                if (edges) {
                    map = slots.edge_slot_occupied(slot) ? store->edge_properties_at(slot) : nullptr;
                } else {
                    map = slots.vertex_occupied(slot) ? slots.vertex(slot).properties.get() : nullptr;
                }
            }
            if (auto s = dropper->drop_slot(map, slot, edges); !s) {
                return TResult<WalkWritten>(std::unexpected(std::move(s.error())));
            }
        }
        if (auto s = dropper->finish(); !s) return TResult<WalkWritten>(std::unexpected(std::move(s.error())));
        return TResult<WalkWritten>(std::move(done));
    }

    // The write's entry check, then each end written as the plain step's batch run writes its traverser.
    std::optional<EffectWriter> effect;
    if (*form == Form::Effect) {
        if (ends.size() < 2) return std::nullopt;
        effect.emplace(ctx, *effect_child, ends.size());
        if (!effect->ready()) return std::nullopt;
        ahead.expect_entry(effect->entry_guess(), effect->entry_key());
    } else {
        writer->expect(ends.size());
        ahead.expect_entry(writer->entry_guess(), writer->entry_key());
    }
    if (ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) return write_call.failed(std::move(s.error()));
    }
    // A writer that reads nothing of a unit but its element writes each end by its slot, with no
    // handle made; else one traverser stands for each end in turn (the ends carry no path, sack or
    // bulk of their own).
    const bool by_slot = effect ? effect->writes_slots() : writer->writes_slots();
    Traverser unit;
    for (std::size_t j = 0; j < ends.size(); ++j) {
        ahead.at_slots(ends, edges, !by_slot, j, maps);
        if (by_slot) {
            if (effect) {
                if (auto s = effect->write_slot(ends[j], edges); !s) return write_call.failed(std::move(s.error()));
                continue;
            }
            if (auto s = executor::sample_one(ctx); !s) return write_call.failed(std::move(s.error()));
            if (auto s = writer->write_slot(ends[j], edges); !s) return write_call.failed(std::move(s.error()));
            continue;
        }
        unit.value = handle_of(ends[j]);
        if (effect) {
            if (auto s = effect->write(unit); !s) return write_call.failed(std::move(s.error()));
            continue;
        }
        if (auto s = executor::sample_one(ctx); !s) return write_call.failed(std::move(s.error()));
        if (auto s = writer->write(unit); !s) return write_call.failed(std::move(s.error()));
    }
    effect.reset();
    // A count() after the reduction counts its answer without running it: the steps then go on
    // from the ends.
    if (shape->folded && !edges && !followed_by_count(call.steps, at + 2)) {
        if (auto answer = read_and_fold(ctx, *store, call.steps[at + 1], call.steps[at + 2], ends)) {
            done.batch = std::move(*answer);
            done.covered = 4;
            return TResult<WalkWritten>(std::move(done));
        }
    }
    if (shape->last) {
        // The write hands each end on as it came: the vertex the walk made of its slot.
        done.batch.reserve(ends.size());
        for (const std::uint32_t slot : ends) done.batch.push_back(Traverser::fresh(handle_of(slot), SackRef::none()));
        return TResult<WalkWritten>(std::move(done));
    }
    auto counted = executor::count_traverser(ctx, ends.size(), true, effect_child ? "count" : write_step.name());
    if (!counted) return TResult<WalkWritten>(std::unexpected(std::move(counted.error())));
    done.batch.push_back(std::move(*counted));
    done.counted = true;
    done.count = ends.size();
    return TResult<WalkWritten>(std::move(done));
}

}  // namespace marrowvine::traversal::physical
