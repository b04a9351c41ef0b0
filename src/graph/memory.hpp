// The memory footprint estimate of a graph: container capacities times fixed
// per-item charges, so it is cheap, repeatable and independent of the allocator.
#pragma once

#include <cstdint>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph::memory {

// The compressed string values found among the properties (informational: they
// are already inside property_bytes).
struct CompressedCount {
  std::uint64_t compressed_values = 0;
  std::uint64_t compressed_plain_bytes = 0;
  std::uint64_t compressed_stored_bytes = 0;

  // Adds the compressed strings inside one value: the value itself or, in a
  // nested property map, its entries; arrays, value maps and references are not looked into.
  void add(const ElementProperty& value);
  friend bool operator==(const CompressedCount&, const CompressedCount&) = default;
};

struct MemoryUsage {
  std::uint64_t structure_bytes = 0;
  std::uint64_t index_bytes = 0;
  std::uint64_t property_bytes = 0;
  CompressedCount compressed;
  std::uint64_t compression_dictionary_bytes = 0;

  std::uint64_t total() const noexcept {
    return structure_bytes + index_bytes + property_bytes + compression_dictionary_bytes;
  }
  friend bool operator==(const MemoryUsage&, const MemoryUsage&) = default;
};

MemoryUsage compute(const TraversalGraph& graph);

// The total footprint, from the cache when the graph's commit position and element counts are unchanged.
std::uint64_t footprint_bytes(const TraversalGraph& graph);

}  // namespace marrowvine::graph::memory
