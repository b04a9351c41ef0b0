// Fetching ahead the property maps of the elements a batch will read. Elements
// reached over adjacency lie anywhere in the store, so a step reading one
// property per traverser waits on memory for nearly every one; asking for what
// the read will touch a few traversers early lets those waits overlap. The
// store's slot of a vertex is asked for first, its property map (which the
// slot points to) once the slot has arrived.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::step::navigation {
class VertexWalkStep;
}

namespace marrowvine::traversal::physical {
class ColumnKeys;
}

namespace marrowvine::value {
class PathArena;
}

namespace marrowvine::traversal {
class AnonymousTraversal;
class By;
class RunGraph;
}

namespace marrowvine::traversal::property_prefetch {

// Whether the step reads the properties of each element it is given.
bool reads_properties(const GraphStep& step);
// Whether the step writes a property of each element it is given (property()):
// the write looks the key up in the element's map first, as a read would.
bool writes_properties(const GraphStep& step);
// Whether the step reads the ends of each edge it is given (out_v(), in_v(), both_v(), other_v()).
bool reads_edge_ends(const GraphStep& step);
// Whether a run of the step one traverser at a time gains from an Ahead made
// for it: a step reading properties, a walk over the store's edge arrays, a step
// reading edges' ends, or a filter (or a one-to-many step of one child) whose
// child traversals start with one of those.
bool fetches_ahead(const GraphStep& step);

// Asks for the first lines of the edge arrays of a vertex slot that a walk in
// direction `walk` (1 out, 2 in, 3 both) reads; a vacant slot has none.
void fetch_edges(const graph::TraversalGraph& store, std::uint32_t slot, std::uint8_t walk);
// The direction code of a walk, and of a step that walks edge arrays (else 0).
std::uint8_t walk_code(const step::navigation::VertexWalkStep& walk);
std::uint8_t walk_code(const GraphStep& step);

class Ahead {
 public:
    // How many traversers ahead the edge array, and twice that the slot, are
    // asked for. A map read waits on three loads in turn (the slot, the map,
    // its entries), so there the entries are asked for this far ahead, the map
    // twice and the slot three times as far.
    static constexpr std::size_t kDistance = 8;

    // For a step reading properties.
    explicit Ahead(const RunGraph& graph);
    // For `step`: a walk over edge arrays fetches the arrays it will read, a
    // filter of child traversals, or local() and the other steps of one child,
    // what their children's first steps read, project() what its by()s read,
    // path() what they read of each object of the path (kept in `paths`), any
    // other step the property maps.
    // With `columns`, the step's by(key)s of vertices are read from the store's vertex
    // columns those hold: of those vertices only what the liveness test and the columns'
    // reads touch is asked for.
    Ahead(const RunGraph& graph, const GraphStep& step, const value::PathArena* paths = nullptr,
          const physical::ColumnKeys* columns = nullptr);
    // For reading what a by() key, and a value by() or value traversal (either
    // may be null), take of each traverser; none when they read nothing of the store.
    static std::optional<Ahead> for_by(const RunGraph& graph, const By& key, const By* value = nullptr,
                                       const AnonymousTraversal* level = nullptr);
    // For a walk step of the batch to vertices with no label test that makes a traverser of
    // each neighbour: asks for the neighbours' generations too (a run that only counts them,
    // or reads their degrees, would ask for what it never reads).
    void ask_for_neighbours() { vertex_ends_ = neighbours_askable_; }
    // For a walk to edges that keeps its ends as slots and makes no handle while it walks: the
    // edges' generations are not asked for (whatever reads them later asks for them then).
    void keep_end_slots() { edge_ends_ = false; }
    // For a path() whose reader keeps what it read of the objects a traverser shares with the
    // one before it (all but the last, mostly): asks for what each traverser's own object
    // reads, not for every object of its path.
    void last_objects_only() { paths_ = nullptr; }
    // For writes that expect their key at `*guess` in each map (a place the writes keep up to
    // date): the entry there is asked for instead of every entry up to it. With the key's
    // number (`*key`, kNoKeyId while it has none), a map whose summary says it lacks the key
    // has the place asked for where the key will be appended, and no entry.
    void expect_entry(const std::uint32_t* guess, const std::uint32_t* key = nullptr) {
        guess_ = guess;
        key_ = key;
    }
    // For position `i` of a batch.
    void at(std::span<const Traverser> batch, std::size_t i) const {
        if (paths_) return at_path(batch, i);
        if (edge_slots_) return at_edges(batch, i);
        if (i == 0) start(batch);
        if (store_ && i + slot_lead() < batch.size()) slot(batch[i + slot_lead()].value);
        if (maps_ && i + 2 * kDistance < batch.size()) map(batch[i + 2 * kDistance].value);
        if (i + kDistance < batch.size()) {
            if (walk_) edges(batch[i + kDistance].value);
            if (maps_) entries(batch[i + kDistance].value);
        }
        if (neighbours_ && i + kNear < batch.size()) neighbours(batch[i + kNear].value);
        if (edge_ends_ && i + kNear < batch.size()) edge_ends(batch[i + kNear].value);
        if (vertex_ends_ && i + kNear < batch.size()) first_ends(batch[i + kNear].value, kWalkBlock, false);
    }
    // For position `i` of a pass over a list of values (a fold's items) that reads what each
    // vertex's property reference stands for: the slot, the map and the entries, in the stages of at().
    void at_values(std::span<const TraverserValue> items, std::size_t i) const;
    // For position `i` of a list of the slots of live vertices (of live edges where `edges`)
    // that a write or drop of their properties takes in turn: the stages of at(), each map
    // found once, at its own stage, and kept for its entries' stage; the generations too where
    // the writes take `handles`. For an Ahead made for a step reading properties, with a store.
    // What at_slots() keeps between its stages, the caller's for the pass (an Ahead is made for
    // every step run, and few take slots): the maps found at their stage, by list place, with
    // room for the places between that stage and the entries' stage.
    struct SlotMaps {
        std::array<const value::PropertyMap*, 2 * kDistance> at{};
    };
    void at_slots(std::span<const std::uint32_t> slots, bool edges, bool handles, std::size_t i,
                  SlotMaps& maps) const;
    // How many traversers ahead a child's walk yielding vertices asks for the generations of
    // the first neighbours, read from the edge arrays asked for before.
    static constexpr std::size_t kNear = kDistance / 2;

 private:
    Ahead(const RunGraph& graph, bool maps);
    // What the first step of a level run from each traverser reads.
    void add_level(const AnonymousTraversal& level);
    void add_by(const By& by);
    bool any() const { return walk_ || maps_ || slots_ || generations_ || edge_slots_; }

    // What the calls for the first positions leave out: in a batch shorter than the
    // distances (a child run's few traversers) nothing would be asked for ahead.
    void start(std::span<const Traverser> batch) const;
    // at() for a step reading the objects of each traverser's path.
    void at_path(std::span<const Traverser> batch, std::size_t i) const;
    // at() for a step reading edges' ends: each edge's slot far ahead, the ends'
    // generations (which the slot names) once it has come in.
    void at_edges(std::span<const Traverser> batch, std::size_t i) const;
    // at_edges() where the ends' properties are read next: the ends' slots, maps and entries too.
    void at_end_maps(std::span<const Traverser> batch, std::size_t i) const;
    void slot(const TraverserValue& v) const;
    void map(const TraverserValue& v) const;
    void entries(const TraverserValue& v) const;
    // What a drop's removal of an edge reads, at map()'s and entries()'s stages.
    [[gnu::noinline, gnu::cold]] void removal(const TraverserValue& v) const;
    [[gnu::noinline, gnu::cold]] void removal_entries(const TraverserValue& v) const;
    void entries_of(const value::PropertyMap* map) const;
    // The property map reading `v` touches: a vertex's (or its property's owner's), an edge's.
    const value::PropertyMap* map_of(const TraverserValue& v) const;
    std::size_t slot_lead() const { return maps_ ? 3 * kDistance : 2 * kDistance; }
    void edges(const TraverserValue& v) const;
    void neighbours(const TraverserValue& v) const;
    void edge_ends(const TraverserValue& v) const;
    // Asks for the generations of the first `first` ends (edges, else neighbours) of the walk from v.
    void first_ends(const TraverserValue& v, std::size_t first, bool edges) const;
    // The generations a walk step reads at once per traverser (its block of ends).
    static constexpr std::size_t kWalkBlock = 16;

    const GraphReader& graph_;
    const graph::TraversalGraph* store_;
    // Set when what is read is each object of the traverser's path, not its value.
    const value::PathArena* paths_ = nullptr;
    // The walks' direction code (1 out, 2 in, 3 both) for a walk, else 0.
    std::uint8_t walk_ = 0;
    // The property maps are read; the slots are (their labels at least).
    bool maps_ = true;
    bool slots_ = true;
    // The liveness test alone is read, and the keys from the vertex columns.
    bool generations_ = false;
    const physical::ColumnKeys* columns_ = nullptr;
    const std::uint32_t* guess_ = nullptr;
    const std::uint32_t* key_ = nullptr;
    // A walk reads the slots' edge-array headers (a lone count no more than those).
    bool whole_slots_ = false;
    // A child's first walk makes vertices: their handles read each neighbour's generation.
    bool neighbours_ = false;
    // A walk step of the batch yielding edges: their handles read each edge's generation, far
    // apart in the store, a few at a time per traverser; asked for a few traversers ahead.
    bool edge_ends_ = false;
    // The same for a walk step of the batch to vertices with no label test, once asked: its
    // own loop reads the neighbours' generations in blocks, each block waiting on its loads
    // unless asked for a few traversers ahead (a label test would ask for ends it skips).
    bool vertex_ends_ = false;
    bool neighbours_askable_ = false;
    // A step reading the ends of the edges it is given: edges made in creation order lie
    // anywhere in the store, each read waiting on the slot and then on the ends' generations.
    bool edge_slots_ = false;
    // A child that reads an edge's ends and then their properties (out_v().values(k)): the ends
    // whose maps are read after the edge's slot, 1 the source, 2 the target, 3 both.
    std::uint8_t end_maps_ = 0;
    // Which ends such a step reads: 1 the source, 2 the target, 3 either (both_v(), other_v()).
    std::uint8_t ends_read_ = 3;
    // A drop of the edges it is given: removing one reads its ends' slots and edge arrays and
    // its id's place in the id index, each waiting on the edge's slot, then on the ends' slots.
    bool drops_edges_ = false;
};

}  // namespace marrowvine::traversal::property_prefetch
