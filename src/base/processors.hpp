// How many threads a parallel pass may usefully start.
#pragma once

#include <cstddef>

namespace marrowvine::base {

// The processors this process may run on (its affinity mask, which taskset and containers
// narrow), at least 1.
std::size_t usable_processors();

}  // namespace marrowvine::base
