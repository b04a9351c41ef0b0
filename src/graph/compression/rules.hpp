// Compression rules of vertex and edge labels as the store holds them: none
// until compression definitions can be stored.
#pragma once

namespace marrowvine::graph::compression {

class CompressionRules {
 public:
  // Whether any rule of a vertex or an edge label exists.
  bool any() const noexcept { return false; }
};

}  // namespace marrowvine::graph::compression
