// Fake: the seeded generator of test data offered to scripts. Every copy of a
// generator value shares one state behind a mutex, so copies draw from one
// SplitMix64 stream; `fork` derives an independent stream from a name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "lang/error.hpp"

namespace marrowvine::script::registry {
class Registry;
}

namespace marrowvine::script::fake {

// The SplitMix64 output function.
constexpr uint64_t mix64(uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// The stream position: one word that moves by a fixed increment per draw.
class Rng {
public:
    explicit Rng(uint64_t state) noexcept : state_(state) {}

    uint64_t next_u64() noexcept {
        state_ += 0x9E3779B97F4A7C15ULL;
        return mix64(state_);
    }
    // The top 53 bits of one draw: a float in [0, 1).
    double unit() noexcept { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }
    // Uniform in [0, n), n >= 1; always takes at least one draw.
    uint64_t below(uint64_t n) noexcept;
    // Uniform from lo to hi, both included (lo <= hi).
    int64_t between(int64_t lo, int64_t hi) noexcept;

private:
    uint64_t state_;
};

struct FakeState {
    uint64_t seed;
    uint64_t root;
    Rng rng;
};

class ScriptFake {
public:
    // Seeded: seed, root and stream position all take the seed's bits.
    static ScriptFake new_(int64_t seed);
    // Seeded from the calling thread's entropy-seeded generator, never negative.
    static ScriptFake random();

    // The independent generator of the named stream; the parent's position is not read.
    ScriptFake fork(std::string_view name) const;
    int64_t seed() const;
    // "Fake(seed: {})".
    std::string describe() const;
    // An address at an example domain whose local part is made from the name.
    std::string email_for(std::string_view name) const;

    // Runs f on the state under the lock; every data method makes all its draws in one call.
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(shared_->mutex);
        return std::forward<F>(f)(shared_->state);
    }
    template <class F>
    decltype(auto) rng(F&& f) const {
        std::lock_guard lock(shared_->mutex);
        return std::forward<F>(f)(shared_->state.rng);
    }

    // Whether two values are copies of one generator.
    bool same_generator(const ScriptFake& other) const { return shared_ == other.shared_; }

private:
    struct Shared {
        std::mutex mutex;
        FakeState state;
        explicit Shared(FakeState s) : state(s) {}
    };
    explicit ScriptFake(std::shared_ptr<Shared> s) : shared_(std::move(s)) {}
    static ScriptFake make(uint64_t seed, uint64_t root);

    std::shared_ptr<Shared> shared_;
};

// The refusal of a bad argument: the rendered argument-mismatch diagnostic of
// the step "Fake.{name}", as a runtime error value.
lang::ScriptEvalError argument_error(std::string_view name, std::string expected, std::string given);

// Shared text helpers of the text methods.
std::string capitalize(std::string_view text);
// ASCII letters (lowered) and digits only.
std::string slug(std::string_view text);
// The local part of an address made from a name: slugged words joined by ".", or "user".
std::string email_local_part(std::string_view name);
std::string lorem_sentence(Rng& rng);
std::string lorem_paragraph(Rng& rng);

// Registers the type and its functions; the last step of the whole registration.
void register_all(registry::Registry& reg);

}  // namespace marrowvine::script::fake
