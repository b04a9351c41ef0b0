#include "traversal/physical/property_drop.hpp"

#include <algorithm>

#include "graph/traversal_graph.hpp"
#include "traversal/physical/operators.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/property_prefetch.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/flatmap_steps/step_properties.hpp"
#include "value/key_table.hpp"

namespace marrowvine::traversal::physical {
namespace {

const step_properties::StepProperties* named_properties(const GraphStep& step) {
    if (!step.is(StepKind::FlatMap)) return nullptr;
    const auto* p = dynamic_cast<const step_properties::StepProperties*>(&step.flat_map());
    return p && p->keys() && !p->keys()->empty() ? p : nullptr;
}

bool is_drop(const GraphStep& step) {
    return step.is(StepKind::Filter) && dynamic_cast<const step::filter::StepDrop*>(&step.filter()) != nullptr;
}

// A key that still has no number and that every map would have numbered is in no map.
bool never_held(const value::ResolvedKey& now) {
    return now.id() == value::kNoKeyId && value::key_table::never_held(now.text());
}

}  // namespace

bool PropertyDropper::may_hold_any(const executor::StepCall& call) {
    for (const value::ResolvedKey& key : named_properties(call.step())->resolved_keys()) {
        if (!never_held(key.id() != value::kNoKeyId ? key : value::ResolvedKey(key.text()))) return true;
    }
    return false;
}

Status PropertyDropper::pass_over(std::uint64_t n) {
    for (std::uint64_t i = 0; i < n; ++i) {
        if (auto s = executor::sample_one(*ctx_); !s) return call_.failed(std::move(s.error()));
    }
    return {};
}

bool property_drop_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i) {
    if (i + 1 >= steps.size() || i + 1 >= path_plan.size()) return false;
    if (!named_properties(steps[i]) || step_after(steps, i) != i + 1 || !is_drop(steps[i + 1])) return false;
    // A count() after the drop() takes its (empty) output as a fused count of the plain run's.
    if (i + 2 < steps.size() && (steps[i + 2].is(StepKind::Modulator) || steps[i + 2].is(StepKind::Count))) {
        return false;
    }
    return path_plan[i].is_none() && path_plan[i + 1].is_none();
}

std::optional<PropertyDropper> PropertyDropper::open(TraverserContext& ctx, const executor::StepCall& call,
                                                     std::span<const PathRequirement> path_plan,
                                                     std::size_t elements) {
    graph::TraversalGraph* store = ctx.graph.mutable_store();
    const step_properties::StepProperties& properties = *named_properties(call.step());
    // The plain properties() checks the memory estimate and the traverser limit on what it hands
    // on; with no budget, and with room for a reference per key and element, neither can fail.
    std::uint64_t most = 0;
    if (!store || ctx.options.memory ||
        __builtin_mul_overflow(std::uint64_t(elements), properties.keys()->size(), &most) ||
        most > ctx.options.max_traversers) {
        return std::nullopt;
    }
    return PropertyDropper(ctx, call, *store, properties, path_plan, elements);
}

PropertyDropper::PropertyDropper(TraverserContext& ctx, const executor::StepCall& call, graph::TraversalGraph& store,
                                 const step_properties::StepProperties& properties,
                                 std::span<const PathRequirement> path_plan, std::size_t elements)
    : ctx_(&ctx), call_(call), drop_(call), store_(&store), keys_(properties.keys()->size()), left_(elements) {
    // One run of removals per key: each key looked up once, each remembering where it lay in the
    // last map that held it (the elements mostly hold the same keys in the same order, so the
    // lookups, and the fetch ahead for the first key, read that entry alone).
    runs_.reserve(keys_);
    // Whether a map may hold each key. A key the step found no number for is looked up again
    // here (a write since may have numbered it; the drops number none): with a number, the maps
    // compare numbers, and one that still has none and that every map would have numbered is
    // in no map, where each map's lookup would look its text up in the key table again.
    held_.assign(keys_, 1);
    for (const value::ResolvedKey& key : properties.resolved_keys()) {
        const value::ResolvedKey now = key.id() != value::kNoKeyId ? key : value::ResolvedKey(key.text());
        if (never_held(now)) held_[runs_.size()] = 0;
        // No room is reserved for the undo records: how many of the elements hold the keys is not known.
        runs_.push_back(graph::TraversalGraph::open_removal_run(now));
    }
    any_held_ = std::find(held_.begin(), held_.end(), 1) != held_.end();
    drop_.list_index = call.list_index + 1;
    drop_.user_position = call.user_position + 1;
    drop_.requirement = &path_plan[drop_.list_index];
    drop_.count_follows = false;
    found_.assign(keys_, 0);
}

Status PropertyDropper::drop(const value::PropertyMap* map, const value::VertexHandle* vertex,
                             const value::EdgeHandle* edge) {
    return drop_with(map, [&](graph::TraversalGraph::PropertyRun& run) {
        return edge ? store_->drop_edge_property_in_run(run, *edge) : store_->drop_vertex_property_in_run(run, *vertex);
    });
}

Status PropertyDropper::drop_slot(const value::PropertyMap* map, std::uint32_t slot, bool edge) {
    return drop_with(map, [&](graph::TraversalGraph::PropertyRun& run) {
        return edge ? store_->drop_edge_slot_property_in_run(run, slot)
                    : store_->drop_vertex_slot_property_in_run(run, slot);
    });
}

template <class DropOne>
Status PropertyDropper::drop_with(const value::PropertyMap* map, DropOne&& drop_one) {
    TraverserContext& ctx = *ctx_;
    // The ticks are the plain steps': one per element and one per reference in properties(),
    // one per reference in drop().
    if (auto s = executor::sample_one(ctx); !s) return call_.failed(std::move(s.error()));
    const std::size_t left = left_;
    if (left_ > 0) --left_;
    // No map holds a key: nothing is handed on. A stale handle has no map: the plain
    // properties() hands nothing on for it.
    if (!any_held_ || !map) return {};
    if (keys_ == 1) {
        // One key (the common drop): found or not, with no pass over the found keys.
        graph::TraversalGraph::PropertyRun& run = runs_.front();
        if (map->index_near(value::ResolvedKey(run.key, run.key_id), run.guess) == value::PropertyMap::npos) return {};
        // The one reference the properties() hands on.
        if (auto s = executor::sample_one(ctx); !s) return call_.failed(std::move(s.error()));
        if (!entered_ && ctx.deadline) {
            if (auto s = ctx.deadline->check(); !s) return drop_.failed(std::move(s.error()));
        }
        entered_ = true;
        if (auto s = executor::sample_one(ctx); !s) return drop_.failed(std::move(s.error()));
        // Taken by the entry the first removal opens; none after.
        if (run.entry == nullptr) run.expected_writes = left;
        graph::GraphResult<void> done = drop_one(run);
        if (!done) return drop_.failed(boxed(TraverserError::Graph{std::move(done.error())}));
        return {};
    }
    std::uint32_t handed = 0;
    for (std::size_t k = 0; k < keys_; ++k) {
        found_[k] = held_[k] && map->index_near(value::ResolvedKey(runs_[k].key, runs_[k].key_id), runs_[k].guess) !=
                                    value::PropertyMap::npos;
        handed += found_[k];
    }
    if (handed == 0) return {};
    if (auto s = executor::sample_many(ctx, handed); !s) return call_.failed(std::move(s.error()));
    if (!entered_ && ctx.deadline) {
        if (auto s = ctx.deadline->check(); !s) return drop_.failed(std::move(s.error()));
    }
    entered_ = true;
    for (std::size_t k = 0; k < keys_; ++k) {
        if (!found_[k]) continue;
        if (auto s = executor::sample_one(ctx); !s) return drop_.failed(std::move(s.error()));
        graph::GraphResult<void> done = drop_one(runs_[k]);
        if (!done) return drop_.failed(boxed(TraverserError::Graph{std::move(done.error())}));
    }
    return {};
}

Status PropertyDropper::finish() {
    if (!entered_ && ctx_->deadline) {
        if (auto s = ctx_->deadline->check(); !s) return drop_.failed(std::move(s.error()));
    }
    return {};
}

std::optional<Status> run_property_drop(TraverserContext& ctx, const executor::StepCall& call,
                                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch) {
    if (!allowed(ctx, Operator::PropertyDrop)) return std::nullopt;
    std::optional<PropertyDropper> dropper = PropertyDropper::open(ctx, call, path_plan, batch.size());
    if (!dropper) return std::nullopt;
    const value::GraphReader& reader = ctx.reader();
    const graph::TraversalGraph& store = *ctx.graph.mutable_store();
    // A batch of vertices or a batch of edges. An edge without a map fails the plain properties()
    // before any drop is made: that run reports it.
    const bool edges = !batch.empty() && batch.front().value.as<value::tv::Edge>() != nullptr;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const Traverser& t = batch[i];
        if (!edges) {
            if (!t.value.as<value::tv::Vertex>()) return std::nullopt;
            continue;
        }
        const auto* e = t.value.as<value::tv::Edge>();
        if (!e) return std::nullopt;
        // Edges lie anywhere in the store: each test waits on the slot and the map's cell unless
        // those are asked for a few edges ahead.
        if (i + property_prefetch::Ahead::kDistance < batch.size()) {
            if (const auto* ahead = batch[i + property_prefetch::Ahead::kDistance].value.as<value::tv::Edge>()) {
                store.prefetch_edge_slot(ahead->handle.index);
                store.prefetch_edge_property_cell(ahead->handle.index);
            }
        }
        if (const auto map = reader.edge_property_map(e->handle); map && *map == nullptr) return std::nullopt;
    }
    property_prefetch::Ahead ahead(ctx.graph);
    ahead.expect_entry(dropper->entry_guess(), dropper->entry_key());
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (dropper->any_held()) ahead.at(batch, i);
        if (edges) {
            const value::EdgeHandle edge = batch[i].value.as<value::tv::Edge>()->handle;
            const value::PropertyMap* map =
                dropper->any_held() ? reader.edge_property_map(edge).value_or(nullptr) : nullptr;
            if (auto s = dropper->drop(map, nullptr, &edge); !s) return s;
        } else {
            const value::VertexHandle vertex = batch[i].value.as<value::tv::Vertex>()->handle;
            const value::PropertyMap* map = dropper->any_held() ? reader.vertex_property_map(vertex) : nullptr;
            if (auto s = dropper->drop(map, &vertex, nullptr); !s) return s;
        }
    }
    if (auto s = dropper->finish(); !s) return s;
    batch.clear();
    return Status{};
}

}  // namespace marrowvine::traversal::physical
