/*
 * Pins down how numbers and UUIDs turn into text, how they parse and how they compare. Three small
 * helpers each give a float writer a new empty string, so a case sees that writer's output alone.
 * Float text is checked against a fixed table and then by reading pseudo-random values back. The
 * integer and float comparison is tried where a conversion to double would lose digits. UUIDs go
 * from text to two 64-bit halves and back, and a time-based one is bracketed by two clock
 * readings.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "value/number.hpp"
#include "value/uuid.hpp"

namespace mv = marrowvine::value;

namespace {
std::string plain(double v) {
  std::string s;
  mv::floattext::write_plain(s, v);
  return s;
}
std::string positional(double v) {
  std::string s;
  mv::floattext::write_json_positional(s, v);
  return s;
}
std::string general(double v) {
  std::string s;
  mv::floattext::write_json_general(s, v);
  return s;
}
}  // namespace

TEST(FloatText, ThreeLayouts) {
  struct Case {
    double v;
    std::string plain, positional, general;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Plain drops the fraction of a whole number, positional adds ".0" but never an exponent, and
  // general switches to an exponent for very small and very large values. The rows pin both
  // switches: 0.00001 stays positional while 1e-7 does not, and 1e15 stays while 1e16 becomes
  // "1e+16". Negative zero keeps its sign in all three.
  std::vector<Case> cases = {
      {1.0, "1", "1.0", "1.0"},
      {3.0, "3", "3.0", "3.0"},
      {0.5, "0.5", "0.5", "0.5"},
      {0.1, "0.1", "0.1", "0.1"},
      {2.5, "2.5", "2.5", "2.5"},
      {100.0, "100", "100.0", "100.0"},
      {-0.0, "-0", "-0.0", "-0.0"},
      {0.0, "0", "0.0", "0.0"},
      {1e-7, "0.0000001", "0.0000001", "1e-7"},
      {1.5e-7, "0.00000015", "0.00000015", "1.5e-7"},
      {0.00001, "0.00001", "0.00001", "0.00001"},
      {1e15, "1" + std::string(15, '0'), "1" + std::string(15, '0') + ".0", "1" + std::string(15, '0') + ".0"},
      {1e16, "1" + std::string(16, '0'), "1" + std::string(16, '0') + ".0", "1e+16"},
      {1e21, "1" + std::string(21, '0'), "1" + std::string(21, '0') + ".0", "1e+21"},
      {1e300, "1" + std::string(300, '0'), "1" + std::string(300, '0') + ".0", "1e+300"},
      {-123.456, "-123.456", "-123.456", "-123.456"},
      {5e-324, "0." + std::string(323, '0') + "5", "0." + std::string(323, '0') + "5", "5e-324"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(c.v), c.plain) << c.v;
    EXPECT_EQ(positional(c.v), c.positional) << c.v;
    EXPECT_EQ(general(c.v), c.general) << c.v;
  }
  EXPECT_EQ(plain(std::nan("")), "NaN");
  EXPECT_EQ(plain(inf), "inf");
  EXPECT_EQ(plain(-inf), "-inf");
}

TEST(FloatText, ShortestDigitsRoundTrip) {
  // The seed must not be zero, since shifts and xors would then yield zero for ever. Being fixed,
  // it gives the same values on each run.
  std::uint64_t x = 0x9E3779B97F4A7C15ULL;
  for (int i = 0; i < 20000; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    double v = std::bit_cast<double>(x);
    // Random bits can spell NaN or an infinity. NaN would fail the comparison below even if
    // written well, as it is unequal to itself.
    if (!std::isfinite(v)) continue;
    std::string s = plain(v);
    EXPECT_EQ(std::strtod(s.c_str(), nullptr), v) << s;
  }
}

TEST(Number, DisplayAndEquality) {
  // The minimum is written as a subtraction because 9223372036854775808 does not fit a signed
  // 64-bit literal.
  EXPECT_EQ(mv::Number::integer(-9223372036854775807LL - 1).to_string(), "-9223372036854775808");
  EXPECT_EQ(mv::Number::floating(1.0).to_string(), "1");
  // Equality looks at the kind first, so integer 1 and float 1.0 differ, though compare_int_float
  // orders by value alone.
  EXPECT_FALSE(mv::Number::integer(1) == mv::Number::floating(1.0));
  EXPECT_TRUE(mv::Number::floating(-0.0) == mv::Number::floating(0.0));
}

TEST(Number, IntegerFloatComparisonIsExactBeyond2Pow53) {
  const std::int64_t big = (std::int64_t{1} << 53) + 1;  // not representable as a double
  const double near = static_cast<double>(std::int64_t{1} << 53);
  // Converting big to double would round it to 2^53 and give 0 here, so the comparison has to stay
  // exact.
  EXPECT_EQ(mv::compare_int_float(big, near), 1);
  EXPECT_EQ(mv::compare_int_float(big - 1, near), 0);
  // The largest integer is 2^63 - 1 and rounds up to 2^63 as a double, so it must still compare as
  // less. The smallest is exactly -2^63 and compares equal.
  EXPECT_EQ(mv::compare_int_float(std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0), -1);
  EXPECT_EQ(mv::compare_int_float(std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0), 0);
  EXPECT_EQ(mv::compare_int_float(0, -0.0), 0);
  EXPECT_EQ(mv::compare_int_float(1, 1.5), -1);
  // Cutting -1.5 to -1 would make the two look equal; the dropped fraction has to decide.
  EXPECT_EQ(mv::compare_int_float(-1, -1.5), 1);
  // NaN is placed above the integer, which gives the comparison an answer for it.
  EXPECT_EQ(mv::compare_int_float(5, std::nan("")), -1);
  EXPECT_EQ(mv::compare_int_float(5, -std::numeric_limits<double>::infinity()), 1);
}

TEST(Uuid, CanonicalText) {
  auto zero = mv::uuid::parse_canonical("00000000-0000-0000-0000-000000000000");
  ASSERT_TRUE(zero);
  EXPECT_EQ(*zero, mv::Uuid{});
  auto ones = mv::uuid::parse_canonical("ffffffff-ffff-ffff-ffff-ffffffffffff");
  ASSERT_TRUE(ones);
  EXPECT_EQ(ones->hi, ~0ULL);
  EXPECT_EQ(ones->lo, ~0ULL);
  EXPECT_EQ(mv::uuid::format_canonical(*ones).view(), "ffffffff-ffff-ffff-ffff-ffffffffffff");
  mv::Uuid u{0x0123456789abcdefULL, 0xfedcba9876543210ULL};
  EXPECT_EQ(mv::uuid::format_canonical(u).view(), "01234567-89ab-cdef-fedc-ba9876543210");
  EXPECT_EQ(mv::uuid::parse_canonical("01234567-89ab-cdef-fedc-ba9876543210"), u);
  // In order: upper case, a misplaced dash, a digit too few, a digit too many, braces, a URN
  // prefix, no dashes, and a space where a digit belongs.
  for (const char* bad : {"01234567-89AB-CDEF-FEDC-BA9876543210", "0123456-789ab-cdef-fedc-ba9876543210",
                          "01234567-89ab-cdef-fedc-ba987654321", "01234567-89ab-cdef-fedc-ba98765432100",
                          "{01234567-89ab-cdef-fedc-ba9876543210}", "urn:uuid:01234567-89ab-cdef-fedc-ba9876543210",
                          "0123456789abcdeffedcba9876543210", " 1234567-89ab-cdef-fedc-ba9876543210"})
    EXPECT_FALSE(mv::uuid::parse_canonical(bad)) << bad;
}

TEST(Uuid, Version7Layout) {
  using namespace std::chrono;
  auto before = static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  mv::Uuid u = mv::uuid::new_v7();
  auto after = static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  std::string text = mv::uuid::format_canonical(u).str();
  // Index 14 is the first digit of the third group, which holds the version. Index 19 opens the
  // fourth group, whose top two bits are 10, so the digit is 8, 9, a or b.
  EXPECT_EQ(text[14], '7');
  EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
  // The top 48 bits of hi are milliseconds since the epoch; the shift drops the 16 bits below
  // them.
  std::uint64_t ms = u.hi >> 16;
  EXPECT_GE(ms, before);
  EXPECT_LE(ms, after);
  EXPECT_NE(mv::uuid::new_v7(), u);
  // With time 0 and the other arguments all ones, the first twelve digits must stay zero: the
  // filler bits may not spill into the time.
  mv::Uuid early = mv::uuid::layout_v7(0, ~0ULL, ~0ULL);
  EXPECT_EQ(mv::uuid::format_canonical(early).view().substr(0, 14), "00000000-0000-");
}
