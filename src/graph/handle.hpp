// The slot-container side of vertex and edge handles (value/element_handle.hpp):
// the "none" index and the generation rule.
#pragma once

#include <cstdint>

#include "error/graph_error.hpp"
#include "value/element_handle.hpp"

namespace marrowvine::graph {

using error::GraphNodeType;

// The "none" index of the slot container; each kind has at most this many slots.
inline constexpr std::uint32_t kNoIndex = 0xFFFFFFFFu;

using value::EdgeHandle;
using value::HandleHash;
using value::VertexHandle;

// The generation an occupant gets after its slot's previous occupant is removed:
// one more, with 4294967295 followed by 1 (0 is never a generation).
constexpr std::uint32_t next_generation(std::uint32_t g) noexcept { return g == 0xFFFFFFFFu ? 1u : g + 1u; }

}  // namespace marrowvine::graph
