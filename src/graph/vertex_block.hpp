// Vertices handed on a block at a time, in the order they come: the taker's work per vertex runs
// in its own loop rather than through a call each.
#pragma once

#include <cstddef>
#include <span>

#include "value/element_handle.hpp"

namespace marrowvine::graph {

template <std::size_t N>
class VertexBlock {
 public:
  VertexBlock() {}
  VertexBlock(const VertexBlock&) = delete;
  VertexBlock& operator=(const VertexBlock&) = delete;

  // Adds `h`; a full block goes to `give`, whose answer (false: stop) is returned.
  template <class Give>
  [[gnu::always_inline]] bool put(value::VertexHandle h, Give&& give) {
    room_.at[held_++] = h;
    if (held_ < N) return true;
    held_ = 0;
    return give(std::span<const value::VertexHandle>(room_.at, N));
  }
  // What is held, to `give` (nothing when empty), whose answer is returned.
  template <class Give>
  bool flush(Give&& give) {
    if (held_ == 0) return true;
    const std::size_t n = held_;
    held_ = 0;
    return give(std::span<const value::VertexHandle>(room_.at, n));
  }

 private:
  // Left unset: only the handles put in are read.
  union Room {
    Room() {}
    value::VertexHandle at[N];
  } room_;
  std::size_t held_ = 0;
};

}  // namespace marrowvine::graph
