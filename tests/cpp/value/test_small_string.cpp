// Short texts: every length on both sides of the inline limit must come through making,
// copying and moving byte for byte, since the inline copies move a text in a few
// overlapping fixed-size pieces chosen by its length.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "value/small_string.hpp"

using marrowvine::value::SmallString;

namespace {

// A text of `n` bytes in which every byte differs from its neighbours.
std::string text_of(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('a' + i % 26 + (i / 26) % 2 * ('A' - 'a')));
  return s;
}

}  // namespace

TEST(SmallString, EveryLengthSurvivesMakingCopyingAndMoving) {
  for (std::size_t n = 0; n <= SmallString::kInlineCapacity + 9; ++n) {
    SCOPED_TRACE(n);
    const std::string want = text_of(n);
    SmallString made(want);
    EXPECT_EQ(made.view(), want);
    EXPECT_EQ(made.is_inline(), n <= SmallString::kInlineCapacity);

    SmallString copied(made);
    EXPECT_EQ(copied.view(), want);
    SmallString moved(std::move(copied));
    EXPECT_EQ(moved.view(), want);
    EXPECT_TRUE(copied.empty());  // NOLINT: a moved-from text is empty

    // Moving over a text of another length (inline and on the heap) replaces it whole.
    SmallString over_short("xy");
    over_short = std::move(moved);
    EXPECT_EQ(over_short.view(), want);
    SmallString over_long(text_of(40));
    over_long = SmallString(want);
    EXPECT_EQ(over_long.view(), want);

    SmallString& self = over_long;
    over_long = std::move(self);
    EXPECT_EQ(over_long.view(), want);
    EXPECT_EQ(made.view(), want);  // the original is untouched by all of this
  }
}
