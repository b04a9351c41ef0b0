// The length of the list a fold() makes of one key's stored values on a walk fold's slots, read
// from the key's column: what a values(key).fold() read only by the count(Scope.local) after it
// counts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "graph/traversal_graph.hpp"
#include "traversal/traverser_context.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::physical {

// The values of `key` the vertices in `slots` hold, each counted as often as its slot's bulk
// (`bulks` empty: once), where fold() copies every one of them out as often within the run's
// limits, as that step checks before it copies: where some bulk is not 1, every value must be an
// integer (a vertex's copy estimated at no bytes beyond its traverser's) and the whole within
// the expansion limits and the memory budget. The deadline is sampled once a slot, then once a
// copied value where a bulk is not 1. None where a check fails or the count passes 2^64: the
// plain run then answers.
std::optional<std::uint64_t> listed_count(TraverserContext& ctx, const graph::TraversalGraph& g,
                                          const value::ResolvedKey& key, std::span<const std::uint32_t> slots,
                                          std::span<const std::uint64_t> bulks);

}  // namespace marrowvine::traversal::physical
