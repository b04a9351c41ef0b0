// Stored values read straight into a caller's list: the stored-value read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "base/plain_list.hpp"

#include "traversal/step/map_steps/stored_map_shape.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::value {
class ElementProperty;
}

namespace marrowvine::traversal::step::support {
struct HeldKey;
}

namespace marrowvine::traversal::direct_run {

// One value of a row take_row() is given: `value`, or, where that is null, what a key's column
// holds of a vertex (`held`: an integer, a float or a plain text), taken with no traverser value
// made of it.
struct RowCell {
    const TraverserValue* value = nullptr;
    const step::support::HeldKey* held = nullptr;
};

// A level made of a vertex scan, filters that read one element and the graph,
// limits and one values(key) at its end yields one stored value per element at
// most; with a value_map() or element_map() made of the element's own entries
// (no by() traversal, no path keys) at its end instead, one map per element,
// whose entries are read where they are stored; with id() at its end, each
// element's id. One walk to adjacent vertices (out(), in(), both(), with or
// without labels) may come right before that last step: its vertices are
// read from the edge arrays as the walk meets them, each as often as it does.
// A longer level whose last walk and last step are so is read from that walk
// on: the steps before it run the plain way, and their batch (vertices alone,
// bulk 1, no path: what the merges before the walk left) is walked as the
// scan's vertices would be.
// values(key) reads the key's vertex column where the store keeps one for the
// graph as it stands (what it does not hold of a vertex is read from the
// vertex's map), and otherwise looks for the key first where the last map held
// it. A caller that turns every result into a value of its own (to_list()
// and next() of a script) may take those values as the scan meets them, with
// no traverser made for any step. They are read this way only where the
// step-by-step run cannot fail on a limit; any failure (the deadline included)
// gives up, and the level then runs the plain way, so the results, their
// order and the errors are always the plain run's.
// A fold() may end any such level: the values go to the receiver as the results would, and
// they are the items of the one list that is the level's result (taken() and folded()). Of
// unbulked traversers fold() makes that list with no check and no tick of its own.

// One entry of a stored vertex's map: the id or the label as a text, or a property's stored value.
struct StoredMapEntry {
    std::string_view key;
    std::string_view text;                         // when `stored` is null
    const value::ElementProperty* stored = nullptr;
    std::uint32_t key_id = 0;  // a property's key number (value::KeyId), when `stored` is set
};
// Kept by its reader from one map to the next, its room made once.
using StoredMapEntries = base::PlainList<StoredMapEntry>;

// The numbers of the keys `shape` lists, in its order (value::kNoKeyId for a key that has
// none), so that the entries of many maps are told listed or not by their numbers.
using ListedKeyIds = absl::InlinedVector<std::uint32_t, 8>;
ListedKeyIds listed_key_ids(const map_steps::StoredMapShape& shape);

// The entries of the map `shape` makes of the live vertex `h`, in the order of
// the plain step's record; false when its id or label cannot be read (the
// plain step fails there). `ids`, when given, are listed_key_ids(shape).
bool stored_map_entries(const value::GraphReader& g, VertexHandle h, const map_steps::StoredMapShape& shape,
                        StoredMapEntries& out, const ListedKeyIds* ids = nullptr);

class ValueReceiver {
 public:
    // Room for about `n` values.
    virtual void reserve(std::size_t n) = 0;
    // The stored values of the next results, in result order.
    virtual void take(std::span<const value::ElementProperty* const> stored) = 0;
    // The same for values a key's column holds as numbers alone (each an integer or a float,
    // none `stored`): what take() is given of the numbers such a column read makes.
    virtual void take_numbers(std::span<const step::support::HeldKey> held);
    // The maps of the next results, one per vertex in result order, with the
    // entries stored_map_entries reads under `shape`. False when one of them
    // cannot be made so: the read gives up.
    virtual bool take_maps(const value::GraphReader& g, const map_steps::StoredMapShape& shape,
                           std::span<const VertexHandle> vertices) = 0;
    // The ids of the next results, in result order: texts held by the store,
    // which nothing changes while the read runs.
    virtual void take_ids(std::span<const std::string_view> ids) = 0;
    // The next result as a row of the values in `values`: a list of them where `keys` is null,
    // else a map whose entry keyed (*keys)[i] holds values[i]. False, taking nothing, where one
    // of them is no plain value (a number, text, boolean or null) or two keys are one: the
    // operator making the rows gives up.
    virtual bool take_row(const value::GraphReader& g, const value::SharedLabels& keys,
                          std::span<const RowCell> values) = 0;
    // Drops what was taken: the level runs the plain way after all.
    virtual void clear() = 0;

 protected:
    ~ValueReceiver() = default;
};

// Offers `receiver` to the run of `steps`, handed to that run (the source's
// and the context's `value_offer`): the run's own step list, which the run's
// top level is told apart by (a child level or a nested run has a list of its
// own). One attempt per offer.
class ValueReadOffer {
 public:
    ValueReadOffer(const std::vector<GraphStep>& steps, ValueReceiver& receiver)
        : steps_(&steps), receiver_(&receiver) {}
    ValueReadOffer(const ValueReadOffer&) = delete;
    ValueReadOffer& operator=(const ValueReadOffer&) = delete;

    // Every result went to the receiver; the run's own result list is empty.
    bool taken() const { return taken_; }
    // ... and what the receiver took are the items of the one list a fold() made of them, the
    // run's one result (known to the receiver as the read starts).
    bool folded() const { return folded_; }
    // The receiver, once, for an operator making the results of the run's top level `steps`
    // itself (projected_rows): null where the offer is for another level or was tried.
    ValueReceiver* claim(std::span<const GraphStep> steps) {
        if (tried_ || !top_level(steps)) return nullptr;
        tried_ = true;
        return receiver_;
    }
    // Every result went to the receiver claim() gave.
    void take() { taken_ = true; }
    // The run's top level is a kept plan's own steps, run in place of the run's list.
    void runs_in_place(std::span<const GraphStep> steps) { in_place_ = steps; }

 private:
    friend struct ValueRead;
    bool top_level(std::span<const GraphStep> steps) const {
        const std::span<const GraphStep> top = in_place_.empty() ? std::span<const GraphStep>(*steps_) : in_place_;
        return steps.data() == top.data() && steps.size() == top.size();
    }
    const std::vector<GraphStep>* steps_;
    std::span<const GraphStep> in_place_;
    ValueReceiver* receiver_;
    bool tried_ = false;
    bool taken_ = false;
    bool folded_ = false;
};

// What the run found it can read straight: the offer it answers.
struct ValueRead {
    ValueReadOffer* offer = nullptr;
    std::size_t values_at = 0;  // the list index of values() or of the map step
    std::optional<map_steps::StoredMapShape> map;  // what the map step lists; none for values()
    bool ids = false;         // the last step is id()
    bool folded = false;      // a fold() ends the level, after that step
    std::size_t hop_at = 0;   // the list index of the walk before the last step; 0 for none
    std::size_t first = 0;    // where the read starts: the start scan, or the level's last walk

    // Whether the level `steps`, under its path plan, has the shape above: the
    // physical plan's test, made once; it marks the level's start scan.
    static bool shape(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan);
    // Whether the level ends at `at` (not its start) in a walk to adjacent vertices and
    // one of the last steps above: then the read takes the batch the steps before it
    // made (and the plain run made, merges and limits included) where every traverser
    // in it is a vertex alone (bulk 1, no path), reading the walk's vertices from the
    // edge arrays with no traverser made for them. It marks that walk.
    static bool tail_shape(std::span<const GraphStep> steps, std::span<const PathRequirement> path_plan,
                           std::size_t at);
    // The read the level `steps` (from `first`, its start or its marked last walk, with
    // `batch` coming in) can make for the offer made to it, if the plan marked it, an
    // offer was made and not yet tried, and this run allows it; none otherwise.
    static std::optional<ValueRead> plan(const TraverserContext& ctx, std::span<const GraphStep> steps,
                                         std::size_t first, const std::vector<Traverser>& batch);
    // Makes the read of `batch`; true when every result went to the receiver. False
    // leaves the receiver empty and the offer spent: the caller runs the level the plain
    // way from `first`, with `batch` as it was.
    bool run(TraverserContext& ctx, std::span<GraphStep> steps, const std::vector<Traverser>& batch,
             std::uint64_t wanted) const;
};

// The reads made so far in this process: for tests that the read was taken.
// A run's `shortcuts` option switches it off with every other shortcut.
std::uint64_t value_reads_made();

}  // namespace marrowvine::traversal::direct_run
