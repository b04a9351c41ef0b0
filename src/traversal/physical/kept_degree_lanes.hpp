// Two walks over the kept vertex degrees, four slots at a time.
//
// v().out().out().count() and its turns read two dense degree arrays in slot order and add
// in(x) * out(x) for every live slot: a few instructions a slot, of which the scalar loop
// spends most on its branches (the vacancy test and two overflow tests per slot). Here the
// vacancy is a lane mask and the products are 32 x 32 -> 64-bit lane multiplies; a block of
// slots whose degrees are all below 2^26 sums with no overflow in any 64-bit lane, so its
// totals are exact and are checked against the plain run's bound once, at the end of the
// block. All terms are non-negative, so a running total passes the bound at some slot of the
// block exactly when the block's total passes it.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "graph/vertex_degrees.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace marrowvine::traversal::executor::kept_degree_lanes {

using step::navigation::Walk;

// Whether two walks of these directions can be summed in lanes: both() adds two degrees per
// slot, which does not fit a 32-bit lane.
template <Walk kBack, Walk kW>
inline constexpr bool kTaken =
#if defined(__SSE2__)
    kBack != Walk::Both && kW != Walk::Both;
#else
    false;
#endif

// A block sums in lanes only while every degree read stays below this: then a lane adds at
// most 2 * 2^11 products of less than 2^52 each (a block of kMaxBlock slots).
inline constexpr std::uint32_t kWideBits = 26;
inline constexpr std::uint32_t kMaxBlock = 4096;

// Adds `n` to a count the plain run would hold; false past INT64_MAX.
inline bool add(std::uint64_t& total, std::uint64_t n) {
    return !__builtin_add_overflow(total, n, &total) && total <= std::uint64_t(INT64_MAX);
}

#if defined(__SSE2__)
typedef std::uint32_t Degrees4 __attribute__((vector_size(16)));
typedef std::uint64_t Sums2 __attribute__((vector_size(16)));

// What two walks over the kept degrees make from slots [from, to) (at most kMaxBlock of them):
// the live vertices (added to `vertices`), what the first walk reaches (to `reached`) and what
// the second makes from there (to `total`), as the scalar block reads them; false on an
// overflow past INT64_MAX. None, with nothing added, when some degree in the block is 2^26 or
// more: the caller then reads the block slot by slot. Out of line, as the scalar block is, so
// that its loop keeps everything in registers; aligned, so that where the code around it moves
// its loop still sits in two cache lines.
template <Walk kBack, Walk kW>
[[gnu::noinline, gnu::aligned(64)]] std::optional<bool> two_walk_block(const std::uint32_t* outs, const std::uint32_t* ins,
                                                     std::uint32_t from, std::uint32_t to, std::uint64_t& vertices,
                                                     std::uint64_t& reached, std::uint64_t& total) {
    static_assert(kTaken<kBack, kW>);
    const Sums2 low = Sums2{} + 0xFFFFFFFFu;
    Degrees4 live_count{};
    Degrees4 seen{};
    Sums2 sum{};
    Sums2 made{};
    std::uint32_t i = from;
    for (; to - i >= 4; i += 4) {
        Degrees4 out;
        Degrees4 in;
        std::memcpy(&out, outs + i, sizeof out);
        std::memcpy(&in, ins + i, sizeof in);
        // A vacant slot carries the mark in both arrays; its lanes read as zero.
        const Degrees4 live = reinterpret_cast<Degrees4>(out != graph::VertexDegrees::kVacant);
        const Degrees4 k = (kBack == Walk::Out ? out : in) & live;
        const Degrees4 d = (kW == Walk::Out ? out : in) & live;
        live_count -= live;
        seen |= k | d;
        // Even lanes in the low halves of the 64-bit lanes, odd lanes shifted down to them: the
        // multiply reads the low halves only.
        const Sums2 k_odd = reinterpret_cast<Sums2>(k) >> 32;
        const Sums2 d_odd = reinterpret_cast<Sums2>(d) >> 32;
        sum += (reinterpret_cast<Sums2>(k) & low) + k_odd;
        made += reinterpret_cast<Sums2>(_mm_mul_epu32(reinterpret_cast<__m128i>(k), reinterpret_cast<__m128i>(d))) +
                reinterpret_cast<Sums2>(_mm_mul_epu32(reinterpret_cast<__m128i>(k_odd), reinterpret_cast<__m128i>(d_odd)));
    }
    if (((seen[0] | seen[1] | seen[2] | seen[3]) >> kWideBits) != 0) return std::nullopt;
    std::uint64_t n_vertices = std::uint64_t{live_count[0]} + live_count[1] + live_count[2] + live_count[3];
    std::uint64_t n_sum = sum[0] + sum[1];
    std::uint64_t n_made = made[0] + made[1];
    for (; i < to; ++i) {
        if (outs[i] == graph::VertexDegrees::kVacant) continue;
        const std::uint32_t k = kBack == Walk::Out ? outs[i] : ins[i];
        const std::uint32_t d = kW == Walk::Out ? outs[i] : ins[i];
        if (((k | d) >> kWideBits) != 0) return std::nullopt;
        ++n_vertices;
        n_sum += k;
        n_made += std::uint64_t{k} * d;
    }
    std::uint64_t made_total = total;
    std::uint64_t reached_total = reached;
    if (!add(made_total, n_made) || !add(reached_total, n_sum)) return false;
    vertices += n_vertices;
    total = made_total;
    reached = reached_total;
    return true;
}
#endif

}  // namespace marrowvine::traversal::executor::kept_degree_lanes
