#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/byte_order.hpp"

namespace le = marrowvine::base::le;
namespace be = marrowvine::base::be;

namespace {

// Every stored format depends on these exact bytes; an off-by-one in a width or
// a sign-extended high byte would corrupt files silently.
TEST(ByteOrder, LittleEndianWidthsWriteAndReadTheSameBytes) {
    struct Case {
        std::uint64_t value;
        std::size_t width;
        std::string bytes;
    };
    const Case cases[] = {
        {0x0201, 2, std::string("\x01\x02", 2)},
        {0xFFFFFFFFu, 4, std::string("\xff\xff\xff\xff", 4)},
        {0x80, 4, std::string("\x80\0\0\0", 4)},
        {0x0807060504030201ull, 8, "\x01\x02\x03\x04\x05\x06\x07\x08"},
        {0xFF00000000000080ull, 8, std::string("\x80\0\0\0\0\0\0\xff", 8)},
    };
    for (const auto& c : cases) {
        std::string appended;
        le::append(appended, c.value, c.width);
        EXPECT_EQ(appended, c.bytes) << c.value;
        // Unaligned on purpose: stored fields sit at any offset.
        std::string at(c.width + 1, '\x5a');
        le::store(at.data() + 1, c.value, c.width);
        EXPECT_EQ(at.substr(1), c.bytes) << c.value;
        EXPECT_EQ(at[0], '\x5a');
        EXPECT_EQ(le::load(at.data() + 1, c.width), c.value) << c.value;
    }
    EXPECT_EQ(le::load_u32("\xfe\xff\xff\xff"), 0xFFFFFFFEu);
    EXPECT_EQ(le::load_u64("\0\0\0\0\0\0\0\x80"), 0x8000000000000000ull);
}

TEST(ByteOrder, BigEndianHalvesOfAnIdKeepTheirOrder) {
    char b[8];
    be::store_u64(b, 0x0102030405060780ull);
    EXPECT_EQ(std::string(b, 8), "\x01\x02\x03\x04\x05\x06\x07\x80");
    EXPECT_EQ(be::load_u64(b), 0x0102030405060780ull);
}

}  // namespace
