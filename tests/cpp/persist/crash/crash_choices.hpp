// Which unsynced changes a power cut keeps, drops or tears at one crash point
// of a CrashEngine; internal to the crash simulator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crash_replay.hpp"

namespace marrowvine::persist::crash::crash_engine_detail {

// One choice per change of the first k (kKeep, kDrop, kZeros or a cut
// length): every combination the model allows, or past `limits` the bounded
// set the engine's header describes.
std::vector<std::vector<std::uint64_t>> crash_choices(const std::vector<Change>& changes, std::size_t k,
                                                      const CrashLimits& limits);

}  // namespace marrowvine::persist::crash::crash_engine_detail
