/*
 * Checks that compressed texts read back, share their dictionary, compare cheaply and handle
 * damage. Values come either from compress(), which yields nothing for a text that does not
 * shrink, or from from_parts(), which takes a block and a claimed length as given and so can build
 * broken ones. A failed read gives the empty text and reports to an event sink. The fixture points
 * that sink at g_events, so a test can tell a failed decode from a comparison that never decoded.
 */
#include <gtest/gtest.h>

#include <lz4.h>

#include <string>
#include <thread>
#include <vector>

#include "value/compressed.hpp"

namespace mv = marrowvine::value;

namespace {

std::vector<std::string> g_events;
// The sink is a plain function pointer and cannot capture anything, which is why the recorded
// messages live in a global that SetUp clears.
void record_event(std::string_view message, std::optional<std::uint64_t>) { g_events.emplace_back(message); }

class CompressedTextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    mv::set_compressed_event_sink(&record_event);
  }
  void TearDown() override { mv::set_compressed_event_sink(nullptr); }
};

// Compresses without a dictionary and without any check that the text shrinks, so a test can pair
// a well-formed block with a wrong length or with bytes that are not text.
std::vector<std::uint8_t> raw_block(std::string_view text) {
  std::vector<char> out(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(text.size()))));
  int n = LZ4_compress_default(text.data(), out.data(), static_cast<int>(text.size()), static_cast<int>(out.size()));
  return std::vector<std::uint8_t>(out.begin(), out.begin() + n);
}

const std::string kRunOfQ(200, 'q');

}  // namespace

TEST_F(CompressedTextTest, CompressReadsBack) {
  auto c = mv::CompressedText::compress(kRunOfQ);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->length(), kRunOfQ.size());
  // The block may take at most 90 percent of the text: for these 200 characters, at most 180
  // bytes.
  EXPECT_LE(c->block_size() * 100, kRunOfQ.size() * 90);
  EXPECT_EQ(c->text().view(), kRunOfQ);
  EXPECT_TRUE(c->eq_str(kRunOfQ));
  EXPECT_FALSE(c->eq_str(kRunOfQ + "x"));
  EXPECT_TRUE(g_events.empty());
}

TEST_F(CompressedTextTest, TextsThatDoNotShrinkStayPlain) {
  EXPECT_FALSE(mv::CompressedText::compress(""));
  EXPECT_FALSE(mv::CompressedText::compress("abcdefghij"));
}

TEST_F(CompressedTextTest, DictionaryIsSharedAndOutlivesItsRule) {
  auto dict = std::make_shared<mv::CompressionDictionary>();
  std::string sample = "the quick brown fox jumps over the lazy dog; ";
  // Twenty copies of the 45-byte sample give a 900-byte dictionary that already contains most of
  // the text below.
  for (int i = 0; i < 20; ++i) dict->bytes.insert(dict->bytes.end(), sample.begin(), sample.end());
  std::string text = "the quick brown fox jumps over the lazy dog; the lazy dog sleeps";
  auto with = mv::CompressedText::compress(text, dict);
  ASSERT_TRUE(with);
  // Two owners, the local pointer and the value, show that compress() shares the dictionary object
  // instead of copying it.
  EXPECT_EQ(dict.use_count(), 2);
  mv::CompressedText copy = with->clone();
  // Dropping the local pointer and the first value leaves the clone as the only owner, so the next
  // read works only if clone() took its own share.
  dict.reset();
  with.reset();
  EXPECT_EQ(copy.text().view(), text);
  // Without the dictionary the same bytes do not decode.
  auto stripped = mv::CompressedText::from_parts(std::vector<std::uint8_t>(copy.block(), copy.block() + copy.block_size()),
                                                 nullptr, copy.length());
  EXPECT_EQ(stripped.text().view(), "");
  ASSERT_EQ(g_events.size(), 1u);
}

TEST_F(CompressedTextTest, DamagedValuesReadAsEmptyWithAnEvent) {
  std::string text = "abcdabcdabcdabcdabcdabcdabcdabcd";
  auto block = raw_block(text);
  struct Case {
    mv::CompressedText value;
    const char* event;
  };
  std::vector<Case> cases;
  // The text has 32 bytes, so the claimed lengths are 33 here and 31 below. Both must fail: the
  // decoded size has to match the claim exactly.
  cases.push_back({mv::CompressedText::from_parts(block, nullptr, static_cast<std::uint32_t>(text.size() + 1)),
                   "compressed property: the value does not decompress"});
  cases.push_back({mv::CompressedText::from_parts(block, nullptr, static_cast<std::uint32_t>(text.size() - 1)),
                   "compressed property: the value does not decompress"});
  cases.push_back({mv::CompressedText::from_parts({}, nullptr, 4), "compressed property: the value does not decompress"});
  // The byte 0xFF cannot occur in UTF-8, so this block decompresses to the right length and fails
  // only the later text check.
  std::string bad_utf8 = std::string(40, '\xff');
  cases.push_back({mv::CompressedText::from_parts(raw_block(bad_utf8), nullptr, static_cast<std::uint32_t>(bad_utf8.size())),
                   "compressed property: decompressed bytes are not UTF-8"});
  for (auto& c : cases) {
    // SetUp runs once per test, not per case, so the list is cleared here to keep the count of one
    // event tied to the single text() call that follows.
    g_events.clear();
    EXPECT_EQ(c.value.text().view(), "");
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0], c.event);
    EXPECT_FALSE(c.value.try_text());
    std::string debug;
    c.value.write_debug(debug);
    EXPECT_EQ(debug, "\"\"");
  }
}

TEST_F(CompressedTextTest, EqualityShortcuts) {
  auto a = *mv::CompressedText::compress(kRunOfQ);
  auto undecodable = mv::CompressedText::from_parts({0xF0}, nullptr, 5);
  auto undecodable_copy = undecodable.clone();
  // Same bytes, same (absent) dictionary: equal without decoding.
  g_events.clear();
  // Decoding this block would record an event, so the empty list afterwards proves that the answer
  // came from comparing the parts.
  EXPECT_TRUE(undecodable.logical_eq(undecodable_copy));
  EXPECT_TRUE(g_events.empty());
  // Different lengths: unequal without decoding.
  auto other = mv::CompressedText::from_parts({0xF0}, nullptr, 6);
  EXPECT_FALSE(undecodable.logical_eq(other));
  // Four characters against a claimed length of five: the length alone settles it.
  EXPECT_FALSE(undecodable.eq_str("abcd"));
  EXPECT_TRUE(g_events.empty());
  // Identical bytes under different dictionary objects are decoded.
  auto d1 = std::make_shared<mv::CompressionDictionary>();
  auto d2 = std::make_shared<mv::CompressionDictionary>();
  // The block was made without a dictionary, so it still decodes under the two empty ones; the
  // separate objects only rule out the identity shortcut.
  auto x = mv::CompressedText::from_parts(std::vector<std::uint8_t>(a.block(), a.block() + a.block_size()), d1, a.length());
  auto y = mv::CompressedText::from_parts(std::vector<std::uint8_t>(a.block(), a.block() + a.block_size()), d2, a.length());
  EXPECT_TRUE(x.logical_eq(y));
}

TEST_F(CompressedTextTest, ScratchBufferKeepsAtMostOneMebibyte) {
  // A new thread starts with an empty scratch buffer, whatever earlier tests on the main thread
  // have read, so the zero capacity checked first is dependable.
  std::thread([] {
    EXPECT_EQ(mv::CompressedText::scratch_capacity(), 0u);
    std::string small(1000, 'a');
    auto c = *mv::CompressedText::compress(small);
    c.text();
    EXPECT_GE(mv::CompressedText::scratch_capacity(), 1000u);
    // Two mebibytes exceed the limit, and the capacity of zero after the read shows that the
    // buffer is dropped entirely, not trimmed to the limit.
    std::string big(2 * 1048576, 'b');
    auto b = *mv::CompressedText::compress(big);
    EXPECT_EQ(b.text().size(), big.size());
    EXPECT_EQ(mv::CompressedText::scratch_capacity(), 0u);
    // Nested reads keep the larger buffer.
    std::string mid(5000, 'c');
    auto m = *mv::CompressedText::compress(mid);
    // Both texts have 5000 characters, so their lengths cannot settle the comparison and one is
    // read while the other is still in use.
    EXPECT_FALSE(m.logical_eq(*mv::CompressedText::compress(std::string(5000, 'd'))));
    EXPECT_GE(mv::CompressedText::scratch_capacity(), 5000u);
  }).join();
}
