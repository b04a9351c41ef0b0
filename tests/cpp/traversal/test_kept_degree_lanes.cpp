// Two walks summed over the kept degrees four slots at a time: each block gives what adding
// its slots one by one gives (live vertices, degrees reached, products made, and failure past
// INT64_MAX), whatever its length, start and vacant slots, and leaves a block holding a degree
// too wide for the lanes to the slot-by-slot read, adding nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "traversal/physical/kept_degree_lanes.hpp"

namespace lanes = marrowvine::traversal::executor::kept_degree_lanes;
using lanes::Walk;
using marrowvine::graph::VertexDegrees;

namespace {

#if defined(__SSE2__)

struct Sums {
    std::uint64_t vertices = 0;
    std::uint64_t reached = 0;
    std::uint64_t total = 0;
    bool operator==(const Sums&) const = default;
};

// Slot by slot, in exact arithmetic: false where the plain run's count would pass INT64_MAX.
template <Walk kBack, Walk kW>
bool one_by_one(const std::vector<std::uint32_t>& outs, const std::vector<std::uint32_t>& ins, std::uint32_t from,
                std::uint32_t to, Sums& sums) {
    unsigned __int128 reached = sums.reached;
    unsigned __int128 total = sums.total;
    for (std::uint32_t i = from; i < to; ++i) {
        if (outs[i] == VertexDegrees::kVacant) continue;
        const std::uint64_t k = kBack == Walk::Out ? outs[i] : ins[i];
        const std::uint64_t d = kW == Walk::Out ? outs[i] : ins[i];
        ++sums.vertices;
        reached += k;
        total += static_cast<unsigned __int128>(k) * d;
        if (total > INT64_MAX) return false;
    }
    if (reached > INT64_MAX) return false;
    sums.reached = static_cast<std::uint64_t>(reached);
    sums.total = static_cast<std::uint64_t>(total);
    return true;
}

template <Walk kBack, Walk kW>
std::optional<bool> in_lanes(const std::vector<std::uint32_t>& outs, const std::vector<std::uint32_t>& ins,
                             std::uint32_t from, std::uint32_t to, Sums& sums) {
    return lanes::two_walk_block<kBack, kW>(outs.data(), ins.data(), from, to, sums.vertices, sums.reached,
                                            sums.total);
}

template <Walk kBack, Walk kW>
void expect_as_one_by_one(const std::vector<std::uint32_t>& outs, const std::vector<std::uint32_t>& ins,
                          std::uint32_t from, std::uint32_t to, Sums start) {
    Sums expected = start;
    Sums got = start;
    const bool ok = one_by_one<kBack, kW>(outs, ins, from, to, expected);
    const auto lane = in_lanes<kBack, kW>(outs, ins, from, to, got);
    ASSERT_TRUE(lane.has_value()) << from << ".." << to;
    EXPECT_EQ(*lane, ok) << from << ".." << to;
    if (ok) {
        EXPECT_EQ(got, expected) << from << ".." << to;
    }
}

template <Walk kBack, Walk kW>
void every_range(const std::vector<std::uint32_t>& outs, const std::vector<std::uint32_t>& ins, Sums start) {
    const std::uint32_t n = static_cast<std::uint32_t>(outs.size());
    // Starts and ends off and on a multiple of four, short blocks and a whole one.
    for (std::uint32_t from : {0u, 1u, 2u, 3u, 5u, 8u}) {
        for (std::uint32_t to : {from, from + 1, from + 3, from + 4, from + 7, from + 64, n - 1, n}) {
            if (to > n || to < from || to - from > lanes::kMaxBlock) continue;
            expect_as_one_by_one<kBack, kW>(outs, ins, from, to, start);
        }
    }
}

TEST(KeptDegreeLanes, SumsAsSlotBySlot) {
    std::mt19937 random(7);
    std::poisson_distribution<std::uint32_t> degree(10);
    const std::uint32_t n = lanes::kMaxBlock;
    std::vector<std::uint32_t> outs(n);
    std::vector<std::uint32_t> ins(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        // Vacant slots in every lane position, runs of them, and live slots of degree 0.
        if (i % 7 == 3 || i % 13 == 0 || (i >= 100 && i < 109)) {
            outs[i] = ins[i] = VertexDegrees::kVacant;
        } else {
            outs[i] = i % 11 == 0 ? 0 : degree(random);
            ins[i] = i % 17 == 0 ? 0 : degree(random) * (i % 5 + 1);
        }
    }
    // The largest degrees the lanes take, in a few slots.
    outs[40] = ins[41] = (1u << lanes::kWideBits) - 1;
    for (const Sums start : {Sums{}, Sums{3, 5, 7}}) {
        every_range<Walk::In, Walk::Out>(outs, ins, start);
        every_range<Walk::Out, Walk::In>(outs, ins, start);
        every_range<Walk::Out, Walk::Out>(outs, ins, start);
        every_range<Walk::In, Walk::In>(outs, ins, start);
    }
}

// A whole block of the widest degrees the lanes take: its products sum to just under 2^64 in
// exact arithmetic, so the lane sums must neither wrap nor be taken past INT64_MAX.
TEST(KeptDegreeLanes, WidestDegreesStayExact) {
    const std::uint32_t widest = (1u << lanes::kWideBits) - 1;
    const std::vector<std::uint32_t> full(lanes::kMaxBlock, widest);
    // Half a block is 2048 * (2^26 - 1)^2, under INT64_MAX: taken and exact.
    expect_as_one_by_one<Walk::In, Walk::Out>(full, full, 0, lanes::kMaxBlock / 2, Sums{});
    // The whole block passes INT64_MAX; so does half a block after a large count.
    expect_as_one_by_one<Walk::In, Walk::Out>(full, full, 0, lanes::kMaxBlock, Sums{});
    expect_as_one_by_one<Walk::In, Walk::Out>(full, full, 0, lanes::kMaxBlock / 2, Sums{0, 0, INT64_MAX / 2});
    // A count at INT64_MAX itself passes; one more does not.
    const std::vector<std::uint32_t> one = {1, VertexDegrees::kVacant, 1};
    expect_as_one_by_one<Walk::Out, Walk::In>(one, one, 0, 3, Sums{0, 0, INT64_MAX - 2});
    expect_as_one_by_one<Walk::Out, Walk::In>(one, one, 0, 3, Sums{0, 0, INT64_MAX - 1});
    expect_as_one_by_one<Walk::Out, Walk::In>(one, one, 0, 3, Sums{0, INT64_MAX - 1, 0});
}

TEST(KeptDegreeLanes, WideDegreeLeavesTheBlockAsItWas) {
    // 38 slots: 36 read in lanes, two in the tail. A degree too wide at an even place is an
    // out-degree, at an odd one an in-degree.
    const std::vector<std::uint32_t> outs(38, 4);
    const std::vector<std::uint32_t> ins(38, 9);
    for (std::uint32_t at : {0u, 6u, 33u, 36u, 37u}) {
        for (std::uint32_t wide : {1u << lanes::kWideBits, VertexDegrees::kVacant - 1}) {
            auto o = outs;
            auto n = ins;
            (at % 2 == 0 ? o : n)[at] = wide;
            Sums sums{1, 2, 3};
            EXPECT_FALSE((in_lanes<Walk::In, Walk::Out>(o, n, 0, 38, sums).has_value())) << at;
            EXPECT_EQ(sums, (Sums{1, 2, 3}));
            // Out-walks alone read no in-degree.
            if (at % 2 == 0) {
                EXPECT_FALSE((in_lanes<Walk::Out, Walk::Out>(o, n, 0, 38, sums).has_value())) << at;
            } else {
                expect_as_one_by_one<Walk::Out, Walk::Out>(o, n, 0, 38, sums);
            }
        }
    }
}

#endif

}  // namespace
