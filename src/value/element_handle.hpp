// Vertex and edge handles: a slot index plus the generation of the occupant it
// was made for, so a handle to a removed element is recognised as stale even
// after its slot has been given to a newer element. Values hold them, so they
// sit in the value area; the graph area names them under graph:: too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace marrowvine::value {

namespace detail {
// FNV-1a over the little-endian bytes of the index and then of the generation.
constexpr std::uint64_t handle_hash(std::uint32_t index, std::uint32_t generation) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (int i = 0; i < 4; ++i) h = (h ^ ((index >> (8 * i)) & 0xFFu)) * 0x100000001b3ULL;
  for (int i = 0; i < 4; ++i) h = (h ^ ((generation >> (8 * i)) & 0xFFu)) * 0x100000001b3ULL;
  return h;
}
}  // namespace detail

struct VertexHandle {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const VertexHandle&, const VertexHandle&) = default;
  std::uint64_t hash() const noexcept { return detail::handle_hash(index, generation); }
  // "v[3#1]"
  std::string debug() const { return "v[" + std::to_string(index) + "#" + std::to_string(generation) + "]"; }
};

struct EdgeHandle {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(const EdgeHandle&, const EdgeHandle&) = default;
  std::uint64_t hash() const noexcept { return detail::handle_hash(index, generation); }
  // "e[3#1]"
  std::string debug() const { return "e[" + std::to_string(index) + "#" + std::to_string(generation) + "]"; }
};

// Hasher for handle-keyed hash containers.
struct HandleHash {
  template <class H>
  std::size_t operator()(const H& h) const noexcept {
    return static_cast<std::size_t>(h.hash());
  }
};

}  // namespace marrowvine::value

template <>
struct std::hash<marrowvine::value::VertexHandle> {
  std::size_t operator()(const marrowvine::value::VertexHandle& h) const noexcept { return h.hash(); }
};
template <>
struct std::hash<marrowvine::value::EdgeHandle> {
  std::size_t operator()(const marrowvine::value::EdgeHandle& h) const noexcept { return h.hash(); }
};
