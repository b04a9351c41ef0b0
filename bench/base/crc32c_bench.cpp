// CRC-32C throughput: the run-time-selected path against the table fallback,
// in the same run so the ratio is meaningful on a noisy machine.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/crc32c.hpp"

namespace crc32c = marrowvine::base::crc32c;

namespace {

std::vector<unsigned char> buffer(std::size_t size) {
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    return data;
}

void run(benchmark::State& state, std::uint32_t (*impl)(std::uint32_t, const void*, std::size_t) noexcept) {
    auto data = buffer(static_cast<std::size_t>(state.range(0)));
    std::uint32_t crc = 0;
    for (auto _ : state) {
        crc = impl(crc, data.data(), data.size());
        benchmark::DoNotOptimize(crc);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Crc32cSelected(benchmark::State& state) { run(state, &crc32c::extend); }
void BM_Crc32cTable(benchmark::State& state) { run(state, &crc32c::extend_portable); }

}  // namespace

BENCHMARK(BM_Crc32cSelected)->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(BM_Crc32cTable)->Arg(64)->Arg(4096)->Arg(1 << 20);

BENCHMARK_MAIN();
