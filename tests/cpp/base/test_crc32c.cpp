/*
 * Checks each CRC-32C implementation against known checksums, against itself on split input and
 * against the table version on unaligned input. The functions share one signature, taking the
 * checksum so far and returning the extended one, so one list of pointers drives the first two
 * tests.
 */
#include "base/crc32c.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace crc32c = marrowvine::base::crc32c;

namespace {

using Impl = std::uint32_t (*)(std::uint32_t, const void*, std::size_t) noexcept;

std::vector<Impl> implementations() {
    std::vector<Impl> impls{&crc32c::extend_portable, &crc32c::extend};
    // The hardware version joins the list only where the processor supports it, since running its
    // instructions elsewhere would crash the test.
    if (crc32c::hardware_available()) impls.push_back(&crc32c::extend_hardware);
    return impls;
}

TEST(Crc32c, KnownValues) {
    struct Case {
        std::string input;
        std::uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xE3069283u},
        {"a", 0xC1D04330u},
        {std::string(32, '\0'), 0x8A9136AAu},
        {std::string(32, '\xff'), 0x62A8AB43u},
    };
    for (Impl impl : implementations()) {
        for (const auto& c : cases) {
            EXPECT_EQ(impl(0, c.input.data(), c.input.size()), c.crc) << "input size " << c.input.size();
        }
    }
}

TEST(Crc32c, StreamingMatchesOneShotAtEverySplit) {
    std::mt19937 rng(7);
    std::string data(300, '\0');
    for (auto& ch : data) ch = static_cast<char>(rng());
    const auto whole = crc32c::extend_portable(0, data.data(), data.size());
    for (Impl impl : implementations()) {
        // Steps of 7 leave heads of every length modulo 8, and the last split, 294, leaves a tail
        // of 6 bytes.
        for (std::size_t split = 0; split <= data.size(); split += 7) {
            auto head = impl(0, data.data(), split);
            EXPECT_EQ(impl(head, data.data() + split, data.size() - split), whole) << "split at " << split;
        }
    }
}

TEST(Crc32c, HardwareAndTableAgreeOnUnalignedInputs) {
    if (!crc32c::hardware_available()) GTEST_SKIP() << "no SSE4.2 on this processor";
    std::mt19937 rng(11);
    std::vector<unsigned char> buffer(4099);
    for (auto& b : buffer) b = static_cast<unsigned char>(rng());
    for (std::size_t offset = 0; offset < 9; ++offset) {
        // The furthest read ends at 8 + 4090 = 4098, inside the 4099-byte buffer; larger sizes or
        // offsets need a larger buffer.
        for (std::size_t size : {0u, 1u, 7u, 8u, 9u, 63u, 64u, 4090u}) {
            EXPECT_EQ(crc32c::extend_hardware(0x1234u, buffer.data() + offset, size),
                      crc32c::extend_portable(0x1234u, buffer.data() + offset, size));
        }
    }
}

}  // namespace
