#include <fmt/format.h>

#include <array>
#include <memory>

#include "base/chacha.hpp"
#include "base/fnv1a.hpp"
#include "script/fake/fake.hpp"

namespace marrowvine::script::fake {

uint64_t Rng::below(uint64_t n) noexcept {
    // Multiply and reject: t is 2^64 mod n, the size of the biased low zone.
    const uint64_t t = (0 - n) % n;
    for (;;) {
        const unsigned __int128 m = static_cast<unsigned __int128>(next_u64()) * n;
        if (static_cast<uint64_t>(m) >= t) return static_cast<uint64_t>(m >> 64);
    }
}

int64_t Rng::between(int64_t lo, int64_t hi) noexcept {
    const uint64_t span_minus_one = static_cast<uint64_t>(hi) - static_cast<uint64_t>(lo);
    // The whole signed range has 2^64 values: a raw draw is uniform over it.
    if (span_minus_one == UINT64_MAX) return static_cast<int64_t>(next_u64());
    return static_cast<int64_t>(static_cast<uint64_t>(lo) + below(span_minus_one + 1));
}

ScriptFake ScriptFake::make(uint64_t seed, uint64_t root) {
    return ScriptFake(std::make_shared<Shared>(FakeState{seed, root, Rng(root)}));
}

ScriptFake ScriptFake::new_(int64_t seed) {
    const auto bits = static_cast<uint64_t>(seed);
    return make(bits, bits);
}

namespace {

// The calling thread's generator for seeds picked without one.
base::ChaCha12& fake_thread_generator() {
    thread_local std::unique_ptr<base::ChaCha12> generator;
    if (!generator) generator = std::make_unique<base::ChaCha12>(base::ChaCha12::from_entropy());
    return *generator;
}

}  // namespace

ScriptFake ScriptFake::random() {
    // One bit dropped, so the seed reads back as a non-negative integer that Fake(seed) accepts.
    const uint64_t seed = fake_thread_generator().next_u64() >> 1;
    return make(seed, seed);
}

ScriptFake ScriptFake::fork(std::string_view name) const {
    const auto [seed, root] = with([](const FakeState& s) { return std::pair{s.seed, s.root}; });
    const uint64_t r = mix64(root ^ mix64(base::fnv1a64(name)));
    return make(seed, r);
}

int64_t ScriptFake::seed() const {
    return static_cast<int64_t>(with([](const FakeState& s) { return s.seed; }));
}

std::string ScriptFake::describe() const { return fmt::format("Fake(seed: {})", seed()); }

}  // namespace marrowvine::script::fake
