// The JSON reader against the plain reference reader: same value, or the same refusal at the same
// offset, for generated documents, their truncations and byte-level mutations.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "json_reference_reader.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"

namespace mv = marrowvine::value;

namespace {

// Exact text of a read value (floats keep their sign of zero), or the refusal.
std::string outcome(const std::expected<mv::PhysicalValue, mv::JsonReadError>& r) {
  // The full refusal text takes part in the comparison, so two readers that both refuse but word
  // it differently still count as a mismatch.
  if (!r) return "error: " + r.error().to_string();
  std::string out;
  if (auto w = mv::physical::write_json(*r, out); !w) return "unwritable: " + w.error().to_string();
  return out;
}

// ASSERT_EQ returns from this helper only, so the calling loops go on and one run can report
// several differing inputs.
void expect_same(const std::string& text, std::size_t limit) {
  auto fast = mv::read_json(text, limit);
  auto plain = mv::testing_ref::reference_read_json(text, limit);
  ASSERT_EQ(outcome(fast), outcome(plain)) << "input: " << text << " limit " << limit;
}

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  std::string document(int depth) {
    std::string out;
    value(out, depth);
    return out;
  }

 private:
  // Takes raw engine output modulo n, so n must not be zero. The standard fixes the engine's
  // sequence, so a seed gives the same documents with every standard library.
  std::size_t pick(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }

  void ws(std::string& out) {
    static const char* kWs[] = {"", "", " ", "\n", "\t ", "\r\n  "};
    out += kWs[pick(6)];
  }

  void string(std::string& out) {
    out.push_back('"');
    // About a quarter of the strings have 16 to 85 pieces, the rest 0 to 11. Pieces are not bytes:
    // the escaped surrogate pair alone adds 12.
    const std::size_t n = pick(4) == 0 ? 16 + pick(70) : pick(12);
    for (std::size_t i = 0; i < n; ++i) {
      switch (pick(14)) {
        case 0: out += "\\n"; break;
        case 1: out += "\\\""; break;
        case 2: out += "\\u00e9"; break;
        // This escaped pair and the raw four bytes of case 5 spell the same code point, as cases 2
        // and 4 do for another, so both spellings must read alike.
        case 3: out += "\\uD83D\\uDE00"; break;
        case 4: out += "\xC3\xA9"; break;
        case 5: out += "\xF0\x9F\x98\x80"; break;
        case 6: out += "\\/"; break;
        case 7: out.push_back('\x7F'); break;
        default: out.push_back(static_cast<char>('a' + pick(26)));
      }
    }
    out.push_back('"');
  }

  void number(std::string& out) {
    // Includes negative zero, exponents beyond the range of a double, subnormals, and both int64
    // limits with the first integer above them.
    static const char* kNumbers[] = {"0",     "-0",       "-0.0",  "1",          "42",    "-17",      "3.25",
                                     "1e5",   "1E+5",     "2e-3",  "1e400",      "-1e400", "1e-400",  "4.9e-324",
                                     "2.2250738585072011e-308", "9223372036854775807", "-9223372036854775808",
                                     "9223372036854775808", "123456789.123456789e3", "0.1", "1.7976931348623157e308"};
    out += kNumbers[pick(sizeof kNumbers / sizeof kNumbers[0])];
  }

  void value(std::string& out, int depth) {
    // With no depth left, pick(5) cannot reach the container cases, which ends the recursion.
    // Above that, three choices in eight nest.
    const std::size_t choice = depth > 0 ? pick(8) : pick(5);
    switch (choice) {
      case 0: string(out); return;
      case 1: number(out); return;
      case 2: out += pick(2) ? "true" : "false"; return;
      case 3: out += "null"; return;
      case 4: number(out); return;
      case 5:
      case 6: {
        out.push_back('[');
        const std::size_t n = pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          ws(out);
          value(out, depth - 1);
          ws(out);
        }
        out.push_back(']');
        return;
      }
      default: {
        out.push_back('{');
        const std::size_t n = pick(5);
        for (std::size_t i = 0; i < n; ++i) {
          if (i) out.push_back(',');
          ws(out);
          // Keys are drawn independently, so one object may hold the same key twice.
          string(out);
          ws(out);
          out.push_back(':');
          ws(out);
          value(out, depth - 1);
        }
        out.push_back('}');
      }
    }
  }

  std::mt19937_64 rng_;
};

TEST(JsonReaderDifferential, GeneratedDocumentsAndTheirTruncations) {
  Generator gen(11);
  for (int round = 0; round < 400; ++round) {
    const std::string doc = gen.document(5);
    expect_same(doc, 128);
    expect_same(doc, 2);
    // Every twentieth document is also cut at each byte, from the empty text up to one byte short,
    // so cuts may split an escape or a UTF-8 sequence.
    if (round % 20 == 0)
      for (std::size_t cut = 0; cut < doc.size(); ++cut) expect_same(doc.substr(0, cut), 128);
  }
}

TEST(JsonReaderDifferential, MutatedDocuments) {
  Generator gen(23);
  std::mt19937_64 rng(5);
  const char kBytes[] = {'"', '\\', ',', ':', '[', ']', '{', '}', '0', '-', '.', 'e', 'u', ' ', '\t', '\x01', '\x1F', '\x80'};
  for (int round = 0; round < 3000; ++round) {
    std::string doc = gen.document(4);
    // The modulo and the erase below need at least one byte.
    if (doc.empty()) continue;
    const std::size_t at = static_cast<std::size_t>(rng() % doc.size());
    const char b = kBytes[rng() % sizeof kBytes];
    switch (rng() % 3) {
      case 0: doc[at] = b; break;
      // Since at is below the size, the byte goes in front of an existing one and is never
      // appended.
      case 1: doc.insert(doc.begin() + static_cast<std::ptrdiff_t>(at), b); break;
      default: doc.erase(at, 1);
    }
    expect_same(doc, 6);
  }
}

// Terminators and controls at every position of a 16-byte block, with high bytes around them.
TEST(JsonReaderDifferential, StringStretchBoundaries) {
  // The tail starts at offset 1 + len, so len 15 puts it at offset 16; the bracketed form shifts
  // it one further.
  for (std::size_t len = 0; len < 40; ++len) {
    for (const char* tail : {"\"", "\\n\"", "\x01\"", "\\", "\xC3\xA9\"", "\\u12"}) {
      std::string doc = "\"" + std::string(len, '\xE2') + tail;
      expect_same(doc, 4);
      expect_same("[" + doc + "]", 4);
    }
  }
}

}  // namespace
