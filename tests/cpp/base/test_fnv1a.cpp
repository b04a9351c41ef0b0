/*
 * Pins 64-bit FNV-1a to known hashes and checks that extending a hash by a string or one byte
 * equals hashing the whole.
 */
#include "base/fnv1a.hpp"

#include <gtest/gtest.h>

using namespace marrowvine::base;

TEST(Fnv1a, KnownValuesAndStreaming) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cULL);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ULL);
    EXPECT_EQ(fnv1a64_extend(fnv1a64("foo"), "bar"), fnv1a64("foobar"));
    EXPECT_EQ(fnv1a64_extend_byte(fnv1a64("fooba"), 'r'), fnv1a64("foobar"));
}
