/*
 * Counts the processors in the calling thread's affinity mask, falling back to the hardware count
 * when that query fails.
 */
#include "base/processors.hpp"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace marrowvine::base {

std::size_t usable_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::size_t>(n);
  }
  // hardware_concurrency() may return 0 when the count is unknown, so 1 is the floor.
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace marrowvine::base
