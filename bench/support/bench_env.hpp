// Settings every benchmark program reads the same way.
#pragma once

#include <cstdint>
#include <cstdlib>

namespace marrowvine::bench {

// MV_BENCH_VERTICES picks another graph size for a quick (or a larger) run.
inline std::uint32_t vertex_total(std::uint32_t fallback = 1'000'000) {
    const char* s = std::getenv("MV_BENCH_VERTICES");
    const unsigned long v = s ? std::strtoul(s, nullptr, 10) : 0;
    return v > 0 ? std::uint32_t(v) : fallback;
}

}  // namespace marrowvine::bench
