// Transparent hash and equality for text-keyed hash maps of the store: FNV-1a
// over the bytes plus one 0xff byte, exact byte equality.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "graph/compact_index.hpp"

namespace marrowvine::graph {

struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return static_cast<std::size_t>(text_hash(s)); }
};

struct TextEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

}  // namespace marrowvine::graph
