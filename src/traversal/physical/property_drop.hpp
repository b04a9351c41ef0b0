// A properties() of named keys whose references only the drop() right after it reads
// (property_drop): each vertex's or edge's keys are dropped where the step finds them, in the
// order the step would hand them on, and no reference is made. The two steps take one pass over
// the elements instead of one each, and the drop itself is the store's, so the changes, their undo
// records and their failures are the plain drop()'s. The run declines, before it drops anything,
// wherever the plain steps could meet something between them: a batch of other values than
// vertices alone or edges alone, an edge without a property map (the plain properties() fails on
// it), a memory budget, more references than the traverser limit admits, no store it may write.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/executor_support.hpp"

namespace marrowvine::traversal::step_properties {
class StepProperties;
}

namespace marrowvine::traversal::physical {

// Whether a property drop may start at list place `i`: a properties() of named keys, then drop()
// right after it with no modulator between, neither keeping paths, and no count() or modulator
// after the drop().
bool property_drop_at(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan, std::size_t i);

// The properties() at the call's step and the drop() after it, run over `batch`: none when it
// declines (the batch is then as it was), else what the drop() met; done, the batch is empty.
std::optional<Status> run_property_drop(TraverserContext& ctx, const executor::StepCall& call,
                                        std::span<const PathRequirement> path_plan, std::vector<Traverser>& batch);

// The two steps over elements handed one at a time, in the batch's order, by a run that has
// made no traverser of them (run_property_drop, and a walk's ends: physical/walk_write.hpp):
// the ticks, the keys found, the drops and their failures of the plain steps for each.
class PropertyDropper {
 public:
    // None where the drop declines before its first element: no store it may write, a memory
    // budget, more references than the traverser limit admits for `elements`.
    static std::optional<PropertyDropper> open(TraverserContext& ctx, const executor::StepCall& call,
                                               std::span<const PathRequirement> path_plan, std::size_t elements);
    PropertyDropper(PropertyDropper&&) = default;

    // Whether any map may hold one of the keys of the properties() at the call's step, known
    // before the elements are: where none may, an element is its ticks alone (pass_over()).
    static bool may_hold_any(const executor::StepCall& call);
    // Whether a map may hold any of the keys: else no map need be read (nor fetched).
    bool any_held() const { return any_held_; }
    // drop() of `n` elements in turn where no map holds any of the keys: their ticks.
    Status pass_over(std::uint64_t n);
    // What a fetch ahead of the drops reads their place by.
    const std::uint32_t* entry_guess() const { return &runs_.front().guess; }
    const std::uint32_t* entry_key() const { return &runs_.front().key_id; }
    // The next element, live or not, and its map (null for none, or a stale handle): exactly one
    // of `vertex` and `edge` is set.
    Status drop(const value::PropertyMap* map, const value::VertexHandle* vertex, const value::EdgeHandle* edge);
    // The same for the element in `slot` (a vertex's, or an edge's where `edge`) as the handle its
    // generation now makes, with no handle made: `map` is its map, or null.
    Status drop_slot(const value::PropertyMap* map, std::uint32_t slot, bool edge);
    // Once every element is given.
    Status finish();

 private:
    PropertyDropper(TraverserContext& ctx, const executor::StepCall& call, graph::TraversalGraph& store,
                    const step_properties::StepProperties& properties, std::span<const PathRequirement> path_plan,
                    std::size_t elements);
    // drop() with `drop_one` making each removal of a run from the element.
    template <class DropOne>
    Status drop_with(const value::PropertyMap* map, DropOne&& drop_one);

    TraverserContext* ctx_;
    executor::StepCall call_;
    executor::StepCall drop_;
    graph::TraversalGraph* store_;
    std::size_t keys_;
    std::vector<graph::TraversalGraph::PropertyRun> runs_;
    std::vector<std::uint8_t> held_;
    bool any_held_ = false;
    // The plain drop() is entered once the properties() is done: its deadline check comes
    // before its first drop.
    bool entered_ = false;
    // The elements not yet given: a one-key drop opens its undo entry with room for a removal from
    // each, so that its records are not moved as the entry grows.
    std::size_t left_ = 0;
    // The keys one element hands on, found before any of them is dropped, as the plain step finds them.
    std::vector<std::uint8_t> found_;
};

}  // namespace marrowvine::traversal::physical
