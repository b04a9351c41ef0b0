// Counting and visiting one byte of a text, read a block of bytes at a time: the answers are a
// byte-by-byte pass's wherever the bytes fall against the blocks, for bytes with the top bit set,
// and for counts past what one round of lanes can hold.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "lang/byte_scan.hpp"

namespace marrowvine::lang {
namespace {

std::vector<std::size_t> places_of(std::string_view s, char c) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (s[i] == c) out.push_back(i);
    return out;
}

struct Case {
    std::string name;
    std::string text;
    char sep;
};

std::vector<Case> cases() {
    std::vector<Case> out;
    // Every length up to a few blocks, one separator at each place, and at every place at once.
    for (const char sep : {',', '\n', '\xe9', '\0'}) {
        const char other = sep == 'x' ? 'y' : 'x';
        for (std::size_t len = 0; len <= 49; ++len) {
            for (std::size_t at = 0; at < len; ++at) {
                std::string t(len, other);
                t[at] = sep;
                out.push_back({"one at " + std::to_string(at) + " of " + std::to_string(len), t, sep});
            }
            out.push_back({"none of " + std::to_string(len), std::string(len, other), sep});
            out.push_back({"all of " + std::to_string(len), std::string(len, sep), sep});
        }
    }
    // The separator's neighbours, one bit apart, are not it.
    out.push_back({"neighbours", std::string(40, '\xe8') + "\xe9" + std::string(40, '\xea') + "\x69", '\xe9'});
    out.push_back({"neighbours of comma", std::string(33, '-') + "," + std::string(33, '+') + "\xac", ','});
    // More equal bytes than 255 rounds of sixteen, and around that many, whole and with a tail.
    for (const std::size_t len : {255u * 16 - 1, 255u * 16, 255u * 16 + 1, 255u * 16 + 16, 2u * 255 * 16 + 7, 70001u})
        out.push_back({"all of " + std::to_string(len), std::string(len, ','), ','});
    std::string ids;
    while (ids.size() < 9000) ids += std::to_string(ids.size() * 7919 % 1000003) + ",";
    out.push_back({"ids", ids, ','});
    return out;
}

TEST(ByteScan, CountsAndPlacesAreThoseOfAByteByBytePass) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const std::vector<std::size_t> want = places_of(c.text, c.sep);
        EXPECT_EQ(count_byte(c.text, c.sep), want.size());
        std::vector<std::size_t> got;
        for_each_byte(c.text, c.sep, [&](std::size_t at) { got.push_back(at); });
        EXPECT_EQ(got, want);
    }
}

TEST(ByteScan, ReadsOnlyTheTextsOwnBytes) {
    // A text inside a longer buffer of separators: nothing before or after it is counted.
    const std::string buffer = std::string(40, ',') + "a,b,c" + std::string(40, ',');
    for (std::size_t from = 35; from <= 45; ++from)
        for (std::size_t to = from; to <= 50; ++to) {
            const std::string_view s = std::string_view(buffer).substr(from, to - from);
            SCOPED_TRACE(std::string(s));
            EXPECT_EQ(count_byte(s, ','), places_of(s, ',').size());
            std::vector<std::size_t> got;
            for_each_byte(s, ',', [&](std::size_t at) { got.push_back(at); });
            EXPECT_EQ(got, places_of(s, ','));
        }
}

}  // namespace
}  // namespace marrowvine::lang
