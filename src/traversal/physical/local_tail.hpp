// A map() or local() whose child is one walk, perhaps values() of one key, then fold()
// of no seed, read by local-scope steps (local_tail): range/limit/skip/tail(Scope.local),
// dedup(Scope.local), then perhaps count(Scope.local) or an unfold(), inside the child after its
// fold or right after the step. The fold's list is the walk's outputs in the walk's order (each end
// that holds the key, once: the child runs on one unit), so a slice of it is read from the walk's
// ends at the positions it keeps, from the front or, for a tail, from the back, and the steps after
// the slice take the items it kept; no list the steps after do not read is made. The ends'
// values are asked for ahead over many traversers at once, as a batch of the child's steps would;
// where the store keeps a column of the key, a small integer or its absence is read there, and a
// dedup() of small integers alone tells them apart by their values, as its keys would.
// The run declines wherever the plain run could fail or stop: a child step that fails, a slice the
// steps would refuse, a walk whose outputs the child's batch would hold past the traverser limit
// or the memory budget, an unfold() handing on more than those admit, the deadline.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_set.h>

#include "base/prefetch.hpp"
#include "graph/traversal_graph.hpp"
#include "graph/vertex_columns.hpp"
#include "traversal/dedup_key.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/physical/child_fold_batch.hpp"
#include "traversal/physical/folded_count.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/path_counts.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/barrier_steps/step_fold.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatmap_steps/step_unfold.hpp"
#include "traversal/step/flatmap_steps/step_union.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_local_collection.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::physical {
namespace local_tail_detail {

using map_steps::RangeMode;

enum class TailKind : std::uint8_t { Window, Dedup, Count, Unfold };

struct Tail {
    TailKind kind = TailKind::Window;
    RangeMode mode{};
};

inline std::optional<Tail> tail_of(const GraphStep& s) {
    if (s.has_effects()) return std::nullopt;
    if (s.is(StepKind::Map)) {
        if (const auto* r = dynamic_cast<const map_steps::StepRangeLocal*>(&s.map())) return Tail{TailKind::Window, r->mode()};
        if (dynamic_cast<const map_steps::StepDedupLocal*>(&s.map())) return Tail{TailKind::Dedup};
        if (dynamic_cast<const map_steps::StepCountLocal*>(&s.map())) return Tail{TailKind::Count};
    }
    if (s.is(StepKind::FlatMap) && dynamic_cast<const step_unfold::StepUnfold*>(&s.flat_map())) {
        return Tail{TailKind::Unfold};
    }
    return std::nullopt;
}

// The child's place of its fold(), where the child is a walk to vertices, perhaps values() of one
// key, then fold() of no seed and local-scope steps other than unfold(), count(Scope.local) last
// if any, keeping no path; 0 for any other child.
inline std::size_t listed_walk_fold(const AnonymousTraversal& c) {
    if (c.mutates || c.has_side_effects || c.steps.size() < 2 || !c.entry_requirement.is_none()) return 0;
    for (const PathRequirement& r : c.path_requirements) {
        if (!r.is_none()) return 0;
    }
    const GraphStep& w = c.steps[0];
    if (!w.is(StepKind::FlatMap) || w.has_effects() || w.flat_map().is_batch() || !w.flat_map().as_vertex_walk()) return 0;
    std::size_t f = 1;
    if (c.steps[1].is(StepKind::FlatMap) && !c.steps[1].has_effects()) {
        const auto* v = c.steps[1].flat_map().as_values();
        if (v && v->single_key()) f = 2;
    }
    if (f >= c.steps.size() || !c.steps[f].is(StepKind::Barrier) || c.steps[f].has_effects()) return 0;
    const auto* fold = dynamic_cast<const step_fold::StepFold*>(&c.steps[f].barrier());
    if (!fold || fold->seeded()) return 0;
    for (std::size_t j = f + 1; j < c.steps.size(); ++j) {
        const auto t = tail_of(c.steps[j]);
        if (!t || t->kind == TailKind::Unfold || (t->kind == TailKind::Count && j + 1 != c.steps.size())) return 0;
    }
    return f;
}

// What the plan and the run both read of the steps at `i`: the child, its fold's place, and the
// local-scope steps the list meets (the child's after its fold, then the level's), with the
// number of level steps covered.
struct Shape {
    const AnonymousTraversal* child = nullptr;
    std::size_t fold = 0;
    std::vector<Tail> tails;
    std::size_t length = 0;
    // A reduction right after the unfold() that reads its items alone, at this list place (0: none).
    std::size_t reduction = 0;
};

inline std::optional<Shape> shape_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                              std::size_t i) {
    if (i >= steps.size() || i >= path_plan.size()) return std::nullopt;
    const AnonymousTraversal* child = folding_child(steps[i]);
    if (!child || steps[i].has_effects() || children_draw(steps[i]) || !path_plan[i].is_none()) return std::nullopt;
    Shape shape{child, listed_walk_fold(*child), {}, 1};
    if (shape.fold == 0) return std::nullopt;
    for (std::size_t j = shape.fold + 1; j < child->steps.size(); ++j) shape.tails.push_back(*tail_of(child->steps[j]));
    const bool counted = !shape.tails.empty() && shape.tails.back().kind == TailKind::Count;
    std::size_t j = i + 1;
    for (; !counted && j < steps.size() && j < path_plan.size() && path_plan[j].is_none(); ++j) {
        const auto t = tail_of(steps[j]);
        if (!t) break;
        shape.tails.push_back(*t);
        if (t->kind == TailKind::Count || t->kind == TailKind::Unfold) {
            ++j;
            break;
        }
    }
    // A modulator after the last step is the loop's to check; a count() after an unfold() or a
    // count(Scope.local) would count it fused.
    while (j > i + 1 && j < steps.size() && (steps[j].is(StepKind::Modulator) || steps[j].is(StepKind::Count))) {
        --j;
        shape.tails.pop_back();
    }
    if (j < steps.size() && (steps[j].is(StepKind::Modulator) || steps[j].is(StepKind::Count))) return std::nullopt;
    // A list no local-scope step reads gains from the values read ahead; a list of the ends
    // themselves is the child's plain run.
    if (shape.tails.empty() && shape.fold != 2) return std::nullopt;
    shape.length = j - i;
    if (!shape.tails.empty() && shape.tails.back().kind == TailKind::Unfold && j < path_plan.size() &&
        folding_reduction(steps, j)) {
        shape.reduction = j;
        ++shape.length;
    }
    return shape;
}

// How many of the walk's ends, from the front (or from the back), a first slice reads where
// every end holds the key; all where the first local-scope step is no slice.
struct Guess {
    std::uint64_t wanted = UINT64_MAX;
    bool from_back = false;
};

inline Guess guess_of(const std::vector<Tail>& tails) {
    if (tails.empty() || tails.front().kind != TailKind::Window) return {};
    const RangeMode& m = tails.front().mode;
    switch (m.kind) {
        case RangeMode::Kind::Limit: return {std::uint64_t(std::max<std::int64_t>(m.count, 0)), false};
        case RangeMode::Kind::Tail: return {std::uint64_t(std::max<std::int64_t>(m.count, 0)), true};
        case RangeMode::Kind::Range:
            if (m.high == -1) return {};
            return {m.high < 0 ? 0 : std::uint64_t(m.high), false};
        case RangeMode::Kind::Skip: return {};
    }
    return {};
}

// The traversers are taken this many at a time: their ends and reads stay in the cache.
constexpr std::size_t kChunk = 128;

// What an end gives the list: the value values() made (none where the end lacks the key), or,
// where the key's column holds it (`held` its kind there), the end's slot alone: its reference
// is made only where the steps after the slice read it.
struct Item {
    static constexpr std::uint8_t kMade = 0xFF;
    std::optional<TraverserValue> value;
    std::uint32_t slot = 0;
    std::uint8_t held = kMade;
    bool present() const { return held != kMade || value.has_value(); }
};

}  // namespace local_tail_detail

// How many steps of the level from list place `i` a local tail covers (the map() or local() and
// the local-scope steps right after it, no modulator among them), 0 where none may start there:
// the child's shape above with at least one local-scope step reading the list, or none at all
// after a values() (the list itself goes on, its values read ahead), no step keeping a path, no child drawing from the generator, and
// no modulator or count() right after the last covered step.
inline std::size_t local_tail_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    const auto shape = local_tail_detail::shape_at(steps, path_plan, i);
    return shape ? shape->length : 0;
}

// The local tail planned at the call's step, run over `batch` in place: false when it declines
// (the batch is then as it was).
inline bool run_local_tail(TraverserContext& ctx, const executor::StepCall& call, std::span<const PathRequirement> path_plan,
                    std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::LocalTail)) return false;
    using namespace local_tail_detail;
    const auto shape = shape_at(call.steps, path_plan, call.list_index);
    if (!shape) return false;
    for (const Tail& t : shape->tails) {
        if (t.kind == TailKind::Window && t.mode.validate()) return false;
    }
    const AnonymousTraversal& child = *shape->child;
    const GraphStep& walk = child.steps[0];
    const GraphStep* values = shape->fold == 2 ? &child.steps[1] : nullptr;
    const bool local = !call.step().is(StepKind::Map);
    const TailKind last = shape->tails.empty() ? TailKind::Window : shape->tails.back().kind;
    const bool unfolds = last == TailKind::Unfold;
    const bool counts = last == TailKind::Count;
    // The plain run's checks on the outputs of the one-to-one steps, as long as their input,
    // and their deadline samples.
    if (batch.size() > ctx.options.max_traversers || !executor::memory_check(ctx, batch.size())) return false;
    if (!executor::sample_many(ctx, std::uint64_t{shape->length} * batch.size())) return false;
    const Guess guess = guess_of(shape->tails);
    const auto& g = ctx.reader();
    TicksBack back(ctx);

    // Made apart from the batch, which a decline leaves as it was.
    std::vector<std::int64_t> counted;
    std::vector<TraverserValue> lists;
    std::vector<Traverser> unfolded;
    // A reduction after the unfold() takes its items as they are kept, none made a traverser: a
    // number the key's column holds goes in as the reference to it would.
    const std::unique_ptr<BarrierFold> reduction =
        shape->reduction != 0 ? folding_reduction(call.steps, shape->reduction)->fold() : nullptr;
    if (shape->reduction != 0 && !reduction) return false;
    std::uint64_t reduced = 0;
    if (counts) counted.reserve(batch.size());
    if (!unfolds && !counts) lists.reserve(batch.size());

    // A walk to vertices hands on its ends' slots, and only the ends a slice reads are made
    // (their generations read, their values asked for); a walk to edges makes every end.
    const step::navigation::VertexWalkStep* by_slot = walk.flat_map().as_vertex_walk();
    if (by_slot && !by_slot->yields_vertices()) by_slot = nullptr;
    const graph::TraversalGraph* store = ctx.graph.store();
    if (by_slot && !store) return false;
    std::optional<step::navigation::EdgeLabelTest> test;
    if (by_slot) test.emplace(*store, *by_slot);
    std::vector<Traverser> ends;             // the chunk's walks' ends, traverser after traverser
    std::vector<std::uint32_t> end_slots;    // or their slots, for a walk to vertices
    std::vector<std::size_t> ends_from;      // where each traverser's ends start
    std::vector<Traverser> reads;            // the ends whose values are read first, in reading order
    std::vector<std::uint32_t> read_slots;   // or their slots
    std::vector<std::size_t> reads_from;     // where each traverser's reads start
    std::vector<Item> read;                  // what each of `reads` gave the list
    std::vector<Traverser> scratch;
    std::vector<Item> items;
    DedupKeySet seen;
    const property_prefetch::Ahead ahead(ctx.graph, values ? *values : walk);
    property_prefetch::Ahead::SlotMaps slot_maps;
    // The walk's arrays, and for a walk making every end the neighbours whose handles it makes,
    // asked for ahead over the batch as the walk's own batch would.
    property_prefetch::Ahead walk_ahead(ctx.graph, walk);
    if (!by_slot) walk_ahead.ask_for_neighbours();

    // Where the store keeps a column of the key, what an end holds under it is read there when
    // it is a small integer or nothing (a float or a text: the reference values() makes), the rest
    // from the vertex's map by values() itself.
    std::shared_ptr<const graph::VertexColumn> column;
    const graph::VertexColumn* col = nullptr;
    const std::optional<value::ResolvedKey> key = values ? values->flat_map().as_values()->single_key() : std::nullopt;
    const value::SmallString key_text(key ? key->text() : std::string_view{});
    bool column_asked = false;
    // The value values() makes of an item.
    const auto made = [&](Item& item) {
        if (item.held != Item::kMade) return TraverserValue::vertex_property(key_text, store->vertex_handle_at(item.slot), true);
        return std::move(*item.value);
    };
    // The small integer an item stands for, where the column holds one.
    const auto small_int_of = [&](const Item& it) -> std::optional<std::int32_t> {
        if (it.held == graph::VertexColumn::kSmallInt) return col->value_at(it.slot);
        if (it.held != Item::kMade || !it.value) return std::nullopt;
        const TraverserValue& item = *it.value;
        const auto* p = col ? item.as<value::tv::VertexProperty>() : nullptr;
        if (!p || !p->lazy_value || p->owner.index >= col->size()) return std::nullopt;
        const std::int32_t held = col->value_at(p->owner.index);
        if (held == graph::VertexColumn::kNotHeld) return std::nullopt;
        return held;
    };
    std::vector<std::int32_t> ints;
    absl::flat_hash_set<std::int32_t> seen_ints;
    // An item into the reduction, with the unfold()'s bulk and sack: false where the fold fails
    // (the plain run then meets the failure).
    const auto reduce = [&](Item& it, std::uint64_t bulk, const SackRef& sack) {
        if (it.held != Item::kMade) {
            if (const auto pushed = reduction->push_stored(ctx, col->held_as(it.slot, it.held), bulk)) return pushed->has_value();
        }
        TraverserValue item = made(it);
        if (const auto* p = col ? item.as<value::tv::VertexProperty>() : nullptr; p && p->lazy_value && p->owner.index < col->size()) {
            const std::uint32_t slot = p->owner.index;
            const std::uint8_t kind = col->value_at(slot) != graph::VertexColumn::kNotHeld
                                          ? std::uint8_t(graph::VertexColumn::kSmallInt)
                                          : col->kinds[slot];
            if (kind != graph::VertexColumn::kOther && kind != graph::VertexColumn::kAbsent) {
                if (const auto pushed = reduction->push_stored(ctx, col->held_as(slot, kind), bulk)) return pushed->has_value();
            }
        }
        return reduction->push(ctx, Traverser(std::move(item), PathRef::none(), bulk, sack)).has_value();
    };

    // The value `end` hands the fold: itself, or its key's reference where it holds the key;
    // false where values() fails. Each end is read once, and moved.
    const auto value_of = [&](Traverser&& end, std::optional<TraverserValue>& out) {
        if (!values) {
            out = std::move(end.value);
            return true;
        }
        if (const auto* v = col ? end.value.as<value::tv::Vertex>() : nullptr; v && v->handle.index < col->size()) {
            const std::uint32_t slot = v->handle.index;
            const std::uint8_t kind = col->value_at(slot) != graph::VertexColumn::kNotHeld
                                          ? std::uint8_t(graph::VertexColumn::kSmallInt)
                                          : col->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) {
                out.reset();
                return true;
            }
            if (kind != graph::VertexColumn::kOther) {
                out = TraverserValue::vertex_property(key_text, v->handle, true);
                return true;
            }
        }
        scratch.clear();
        if (!values->flat_map().process(ctx, std::move(end), scratch) || scratch.size() > 1) return false;
        if (scratch.empty()) {
            out.reset();
        } else {
            out = std::move(scratch.front().value);
        }
        return true;
    };
    // value_of() for the end in `slot` of a walk to vertices, made only where a column does not
    // answer: the handle the walk would have made (ends are live: the arrays hold live edges).
    const auto value_of_slot = [&](std::uint32_t slot, const SackRef& sack, Item& out) {
        out.held = Item::kMade;
        out.value.reset();
        if (values && col && slot < col->size()) {
            const std::uint8_t kind = col->value_at(slot) != graph::VertexColumn::kNotHeld
                                          ? std::uint8_t(graph::VertexColumn::kSmallInt)
                                          : col->kinds[slot];
            if (kind == graph::VertexColumn::kAbsent) return true;
            if (kind != graph::VertexColumn::kOther) {
                out.held = kind;
                out.slot = slot;
                return true;
            }
        }
        return value_of(Traverser(TraverserValue::vertex(store->vertex_handle_at(slot)), PathRef::none(), 1, sack),
                        out.value);
    };
    // What reading the value of the end in `slot` touches, asked for ahead.
    const auto fetch_slot = [&](std::span<const std::uint32_t> slots, std::size_t r) {
        if (col) {
            if (r + property_prefetch::Ahead::kDistance < slots.size()) {
                const std::uint32_t s = slots[r + property_prefetch::Ahead::kDistance];
                if (s < col->size()) {
                    base::prefetch(col->value_address(s));
                    store->prefetch_vertex_generation(s);
                }
            }
            return;
        }
        ahead.at_slots(slots, false, true, r, slot_maps);
    };

    for (std::size_t c0 = 0; c0 < batch.size(); c0 += kChunk) {
        const std::size_t c1 = std::min(batch.size(), c0 + kChunk);
        ends.clear();
        ends_from.clear();
        end_slots.clear();
        const auto walked = [&] { return by_slot ? end_slots.size() : ends.size(); };
        for (std::size_t k = c0; k < c1; ++k) {
            ends_from.push_back(walked());
            walk_ahead.at(batch, k);
            if (!ctx.tick()) return false;
            const std::size_t before = walked();
            const auto* start = by_slot ? batch[k].value.as<value::tv::Vertex>() : nullptr;
            if (start && store->is_live(start->handle)) {
                by_slot->visit_end_slots_at(*store, start->handle.index, *test,
                                            [&](std::uint32_t slot) { end_slots.push_back(slot); });
            } else {
                // The child runs on one unit of the traverser's bulk: its outputs have bulk 1, and
                // the fold lists each once. Any start but a live vertex goes through the walk itself.
                Traverser unit(batch[k].value, PathRef::none(), 1, batch[k].sack);
                std::vector<Traverser>& made = by_slot ? scratch : ends;
                if (by_slot) scratch.clear();
                if (!walk.flat_map().process(ctx, std::move(unit), made)) return false;
                if (by_slot) {
                    for (const Traverser& t : scratch) end_slots.push_back(t.value.as<value::tv::Vertex>()->handle.index);
                }
            }
            const std::uint64_t n = walked() - before;
            if (ctx.deadline && !ctx.deadline->tick(std::uint32_t(std::min<std::uint64_t>(n, UINT32_MAX)))) return false;
            // The child's batch holds the walk's outputs: the limit and the budget see them.
            if (n > ctx.options.max_traversers || ((n >> 12) != 0 && !executor::memory_check(ctx, n))) return false;
            if (!by_slot) {
                for (std::size_t e = before; e < ends.size(); ++e) ends[e].path = PathRef::none();
            }
        }
        ends_from.push_back(walked());
        if (key && !column_asked && key->id() != value::kNoKeyId) {
            column_asked = true;
            // As many reads as this chunk's, for every chunk.
            if (store) {
                const std::uint64_t reads = walked() * ((batch.size() + kChunk - 1) / kChunk);
                column = held_vertex_column(ctx, *store, *key, reads);
                col = column.get();
            }
        }
        // The ends a first slice reads where every end holds the key (every end where there is
        // no slice first), asked for ahead together.
        const bool every_end = guess.wanted == UINT64_MAX;
        reads.clear();
        read_slots.clear();
        reads_from.clear();
        if (every_end) {
            reads.swap(ends);
            read_slots.swap(end_slots);
            reads_from.swap(ends_from);
        } else {
            for (std::size_t k = 0; k + c0 < c1; ++k) {
                reads_from.push_back(by_slot ? read_slots.size() : reads.size());
                const std::size_t a = ends_from[k], b = ends_from[k + 1];
                const std::size_t n = std::min<std::uint64_t>(b - a, guess.wanted);
                for (std::size_t e = 0; e < n; ++e) {
                    const std::size_t at = guess.from_back ? b - 1 - e : a + e;
                    by_slot ? read_slots.push_back(end_slots[at]) : reads.push_back(std::move(ends[at]));
                }
            }
            reads_from.push_back(by_slot ? read_slots.size() : reads.size());
        }
        if (by_slot) {
            read.resize(read_slots.size());
            std::size_t k = 0;
            for (std::size_t r = 0; r < read_slots.size(); ++r) {
                while (reads_from[k + 1] <= r) ++k;
                if (values) fetch_slot(read_slots, r);
                if (!value_of_slot(read_slots[r], batch[c0 + k].sack, read[r])) return false;
            }
        } else {
            read.resize(reads.size());
            for (std::size_t r = 0; r < reads.size(); ++r) {
                if (values) ahead.at(reads, r);
                read[r].held = Item::kMade;
                if (!value_of(std::move(reads[r]), read[r].value)) return false;
            }
        }
        for (std::size_t k = 0; k + c0 < c1; ++k) {
            if (!ctx.tick()) return false;
            // The list's items the first slice keeps (all of them where it is no slice), in the
            // list's order, read from the walk's front or its back.
            items.clear();
            const std::size_t guessed = reads_from[k + 1] - reads_from[k];
            std::size_t tails_done = 0;
            Item extra;
            if (every_end) {
                for (std::size_t r = reads_from[k]; r < reads_from[k + 1]; ++r) {
                    if (read[r].present()) items.push_back(std::move(read[r]));
                }
            } else {
                // Read on past the guess until the slice has its items or the walk ends.
                const std::size_t a = ends_from[k], b = ends_from[k + 1];
                std::size_t e = 0;
                for (; e < guessed && items.size() < guess.wanted; ++e) {
                    Item& v = read[reads_from[k] + e];
                    if (v.present()) items.push_back(std::move(v));
                }
                for (; e < b - a && items.size() < guess.wanted; ++e) {
                    const std::size_t at = guess.from_back ? b - 1 - e : a + e;
                    if (by_slot ? !value_of_slot(end_slots[at], batch[c0 + k].sack, extra)
                                : !(extra.held = Item::kMade, value_of(std::move(ends[at]), extra.value))) {
                        return false;
                    }
                    if (extra.present()) items.push_back(std::move(extra));
                }
                if (guess.from_back) {
                    std::reverse(items.begin(), items.end());
                } else {
                    // What the list holds before the slice's start is cut here; its end is the
                    // number of items read.
                    const auto [s, _] = shape->tails.front().mode.bounds(items.size());
                    items.erase(items.begin(), items.begin() + std::ptrdiff_t(std::min<std::uint64_t>(s, items.size())));
                }
                tails_done = 1;
            }
            for (std::size_t t = tails_done; t < shape->tails.size(); ++t) {
                const Tail& tail = shape->tails[t];
                if (tail.kind == TailKind::Window) {
                    const auto [s, e] = tail.mode.bounds(items.size());
                    if (s >= e) {
                        items.clear();
                    } else {
                        items.erase(items.begin() + std::ptrdiff_t(e), items.end());
                        items.erase(items.begin(), items.begin() + std::ptrdiff_t(s));
                    }
                } else if (tail.kind == TailKind::Dedup) {
                    // Small integers from the column, every item one: told apart by their values.
                    ints.clear();
                    for (const Item& item : items) {
                        const auto v = small_int_of(item);
                        if (!v) break;
                        ints.push_back(*v);
                    }
                    if (!items.empty() && ints.size() == items.size()) {
                        seen_ints.clear();
                        std::size_t kept = 0;
                        for (std::size_t x = 0; x < items.size(); ++x) {
                            const auto kept_end = ints.begin() + std::ptrdiff_t(kept);
                            const bool fresh = items.size() <= 16 ? std::find(ints.begin(), kept_end, ints[x]) == kept_end
                                                                  : seen_ints.insert(ints[x]).second;
                            if (!fresh) continue;
                            if (kept != x) {
                                items[kept] = std::move(items[x]);
                                ints[kept] = ints[x];
                            }
                            ++kept;
                        }
                        items.resize(kept);
                        continue;
                    }
                    seen.clear();
                    std::size_t kept = 0;
                    for (std::size_t x = 0; x < items.size(); ++x) {
                        if (items[x].held != Item::kMade) {
                            items[x].value = made(items[x]);
                            items[x].held = Item::kMade;
                        }
                        auto key = DedupKey::of(g, *items[x].value);
                        if (!key) return false;
                        if (seen.insert(std::move(*key)).second) {
                            if (kept != x) items[kept] = std::move(items[x]);
                            ++kept;
                        }
                    }
                    items.resize(kept);
                }
            }
            if (counts) {
                counted.push_back(std::int64_t(items.size()));
            } else if (unfolds) {
                const Traverser& t = batch[c0 + k];
                const SackRef sack = local ? ctx.initial_sack : t.sack;
                if (reduction) {
                    reduced += items.size();
                    if (reduced > ctx.options.max_traversers) return false;
                    for (Item& item : items) {
                        if (!reduce(item, t.bulk, sack)) return false;
                    }
                    continue;
                }
                for (Item& item : items) unfolded.emplace_back(made(item), PathRef::none(), t.bulk, sack);
                if (unfolded.size() > ctx.options.max_traversers) return false;
            } else {
                std::vector<TraverserValue> list;
                list.reserve(items.size());
                for (Item& item : items) list.push_back(made(item));
                lists.push_back(TraverserValue::array(std::move(list)));
            }
        }
    }
    if (unfolds) {
        const std::uint64_t made = reduction ? reduced : unfolded.size();
        if (!executor::memory_check(ctx, made) || made > std::numeric_limits<std::uint32_t>::max()) return false;
        if (reduction) {
            // The reduction's entry check, then its answer as its step leaves it.
            if ((ctx.deadline && !ctx.deadline->check()) ||
                !finish_reduction(ctx, *reduction, path_plan[shape->reduction], batch)) {
                return false;
            }
            back.keep();
            return true;
        }
        back.keep();
        batch = std::move(unfolded);
        return true;
    }
    back.keep();
    for (std::size_t k = 0; k < batch.size(); ++k) {
        batch[k].value = counts ? TraverserValue::computed(value::ElementProperty::integer(counted[k])) : std::move(lists[k]);
        // The map() keeps no path: its upkeep drops the one it read. The fold()'s has none.
        if (call.upkeep || local) batch[k].path = PathRef::none();
        if (local) batch[k].sack = ctx.initial_sack;
    }
    return true;
}

}  // namespace marrowvine::traversal::physical
