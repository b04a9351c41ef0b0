// Times one engine traversal and its hand-written loop alternately in one
// process, so the "ratio" counter reflects the same machine state. Both must
// give the same answer, or the benchmark is reported as failed.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace marrowvine::bench {

template <class Answer>
void engine_vs_loop(benchmark::State& state, Answer (*engine)(), Answer (*loop)()) {
    using Clock = std::chrono::steady_clock;
    double engine_s = 0, loop_s = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const Answer a = engine();
        const auto t1 = Clock::now();
        const Answer b = loop();
        const auto t2 = Clock::now();
        if (a != b) state.SkipWithError("the engine and the loop disagree");
        benchmark::DoNotOptimize(a);
        engine_s += std::chrono::duration<double>(t1 - t0).count();
        loop_s += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["engine_ms"] = engine_s * 1e3 / double(state.iterations());
    state.counters["loop_ms"] = loop_s * 1e3 / double(state.iterations());
    state.counters["ratio"] = loop_s > 0 ? engine_s / loop_s : 0;
}

}  // namespace marrowvine::bench
