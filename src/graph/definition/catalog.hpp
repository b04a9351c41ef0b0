// The catalog of named definitions as the store holds it: empty until
// definitions can be stored.
#pragma once

#include <cstddef>

namespace marrowvine::graph::definition {

class Catalog {
 public:
  std::size_t count() const noexcept { return 0; }
};

}  // namespace marrowvine::graph::definition
