// The ends of one traverser's walk sorted by one stored key of theirs, as an order().by(key)
// in a child run per traverser sorts them (the walk fold's child stages): a vertex without the
// key is dropped, the rest sorted stably by the key's value, every value compared as the order
// step compares it, and where a limit() after it reads only the leading ends, only those are
// selected.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/step/support/stored_key.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {

class EndOrder {
 public:
    // `column`: the key's vertex column as the run holds it, null for none.
    EndOrder(const graph::TraversalGraph::Slots& slots, value::ResolvedKey key,
             std::shared_ptr<const graph::VertexColumn> column, bool descending);

    // Sorts the vertex slots of `ends` from `from` on and keeps the leading `keep` of them
    // (all: UINT64_MAX). False for a value the order step keys some other way (null, a list,
    // a map), which the plain run then sorts; `ends` is then left unsorted.
    bool sort(std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep);
    // As sort() of all of `ends`, giving the places in `ends` of the leading `keep` in their
    // sorted order into `places`, `ends` left as they are.
    bool leading(const std::vector<std::uint32_t>& ends, std::uint64_t keep, std::vector<std::uint32_t>& places);

 private:
    // A sort key of one end: its value, its place among the traverser's ends (which breaks
    // ties, so that any sort keeps the order the stable sort keeps), and its slot.
    struct IntKey {
        std::int64_t key;
        std::uint32_t at;
        std::uint32_t slot;
    };
    struct ValueKey {
        value::ElementProperty key;
        std::uint32_t at;
        std::uint32_t slot;
    };

    // Leaves the keys of the leading `keep` ends from `from` in `ints_` (true) or `values_`
    // (false), in their sorted order; none where sort() gives up.
    std::optional<bool> select(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep);
    bool integers(const std::vector<std::uint32_t>& ends, std::size_t from);
    bool leading_integer(const std::vector<std::uint32_t>& ends, std::size_t from);
    template <class Take>
    bool each_integer(const std::vector<std::uint32_t>& ends, std::size_t from, const Take& take) const;
    bool values(const std::vector<std::uint32_t>& ends, std::size_t from);
    bool leading_integers(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep);
    bool leading_values(const std::vector<std::uint32_t>& ends, std::size_t from, std::uint64_t keep);
    step::support::HeldKey read(std::uint32_t slot) const;
    step::support::HeldKey read_map(std::uint32_t slot) const;
    // Asks for what read() of `slot` will read, a few ends ahead of it.
    void prefetch(std::uint32_t slot) const;

    const graph::TraversalGraph::Slots& slots_;
    value::ResolvedKey key_;
    std::shared_ptr<const graph::VertexColumn> column_;
    bool descending_;
    std::vector<IntKey> ints_;
    std::vector<ValueKey> values_;
};

}  // namespace marrowvine::traversal::physical
