// Verdicts of a vertex test learnt once per slot: for a test whose answer hangs on the vertex
// alone (an existence filter whose children read nothing but the vertex they start from), every
// later visit of a slot reads a bit instead of running the test again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/prefetch.hpp"

namespace marrowvine::traversal::physical {

class SlotVerdicts {
 public:
    // Whether learning every slot's verdict up front, in slot order, pays for a frontier of
    // `ends` ends over `slots` vertex slots: in slot order each test's reads can be asked for
    // ahead, where a first visit in the frontier's order waits for them; only a frontier that
    // reaches a good share of the slots repays testing slots it never visits.
    static constexpr std::size_t kPrecomputeShare = 4;
    // Below this share a frontier learns nothing: the bits would cost more to clear than the
    // few tests they save.
    static constexpr std::size_t kMemoShare = 256;
    static bool precompute_pays(std::uint64_t ends, std::uint32_t slots) {
        return ends >= slots / kPrecomputeShare;
    }
    static bool memo_pays(std::uint64_t ends, std::uint32_t slots) { return ends >= slots / kMemoShare; }

    // Every verdict unknown, for slots [0, slots).
    void reset(std::uint32_t slots) {
        const std::size_t words = (std::size_t(slots) + 63) / 64;
        known_.assign(words, 0);
        passes_.assign(words, 0);
        slots_ = slots;
    }
    std::uint32_t slots() const { return slots_; }
    bool known(std::uint32_t slot) const { return (known_[slot >> 6] >> (slot & 63)) & 1; }
    // The verdict of a known slot.
    bool passes(std::uint32_t slot) const { return (passes_[slot >> 6] >> (slot & 63)) & 1; }
    void learn(std::uint32_t slot, bool pass) {
        const std::uint64_t bit = std::uint64_t{1} << (slot & 63);
        known_[slot >> 6] |= bit;
        if (pass) passes_[slot >> 6] |= bit;
    }
    void prefetch(std::uint32_t slot) const {
        base::prefetch(&known_[slot >> 6]);
        base::prefetch(&passes_[slot >> 6]);
    }

    // The verdict of `slot`, from `decide(slot)` (an optional<bool>) on its first ask; none,
    // learning nothing, where `decide` answers none.
    template <class Decide>
    std::optional<bool> at(std::uint32_t slot, Decide&& decide) {
        if (known(slot)) return passes(slot);
        const std::optional<bool> verdict = decide(slot);
        if (verdict) learn(slot, *verdict);
        return verdict;
    }

    // Learns the verdict of every slot `wanted(slot)` holds for, in slot order, by
    // `decide(slot)`; `ahead(slot)` is asked a few slots before each `decide` of it. A slot
    // `decide` gives no verdict (a limit it would break) stays unknown, for a visit to ask
    // again; false where `stop()` says the pass must end (the deadline).
    template <class Wanted, class Ahead, class Decide, class Stop>
    bool learn_all(Wanted&& wanted, Ahead&& ahead, Decide&& decide, Stop&& stop) {
        constexpr std::uint32_t kAhead = 8;
        for (std::uint32_t s = 0; s < slots_ && s < kAhead; ++s) {
            if (wanted(s)) ahead(s);
        }
        for (std::uint32_t s = 0; s < slots_; ++s) {
            if (s + kAhead < slots_ && wanted(s + kAhead)) ahead(s + kAhead);
            if (!wanted(s)) continue;
            const std::optional<bool> verdict = decide(s);
            if (verdict) {
                learn(s, *verdict);
            } else if (stop()) {
                return false;
            }
        }
        return true;
    }

 private:
    std::vector<std::uint64_t> known_;
    std::vector<std::uint64_t> passes_;
    std::uint32_t slots_ = 0;
};

}  // namespace marrowvine::traversal::physical
