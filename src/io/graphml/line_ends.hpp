// Carriage returns kept: the XML parser turns every carriage return it reads into a line feed
// and has no way to stop it, so each one in character data or in an attribute value reaches it
// as the reference "&#13;", which it keeps as the character. The parser then counts places in
// the bytes it was handed; they are mapped back to the document's own here.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace marrowvine::io {

class GmlLineEnds {
 public:
  // Where the bytes handed over start: at the document's first byte, or between two elements
  // inside its root element.
  enum class Start : std::uint8_t { Document, Body };
  explicit GmlLineEnds(Start start = Start::Document) : depth_(start == Start::Body ? 1 : 0) {}

  // Takes the bytes that follow those taken before. False when none of them is rewritten:
  // nothing is copied and `out` is left alone; else `out` holds them rewritten.
  bool pass(std::string_view bytes, std::string& out);

  // The place in the document of the byte `at` of what the parser was handed.
  std::uint64_t original(std::uint64_t at) const;
  // `bytes`, handed to the parser from its byte `at` on, as the document has them.
  std::string original_text(std::string_view bytes, std::uint64_t at) const;
  // Forgets the places of rewrites that end before `at`, keeping their count: nothing before
  // it is asked for again.
  void forget_before(std::uint64_t at);
  // How many rewrites are remembered by place.
  std::size_t remembered() const { return at_.size(); }

 private:
  enum class Mode : std::uint8_t { Text, Lt, Bang, BangDash, Comment, CData, Decl, Pi, Tag, Quoted, EndTag };

  // Follows the markup over one byte; true for a carriage return to hand over as a reference.
  bool step(char c);
  // `step` over bytes holding no carriage return, skipping ahead where no markup can change.
  void skim(std::string_view bytes);

  static constexpr std::string_view kRef = "&#13;";
  static constexpr std::uint64_t kGrowth = kRef.size() - 1;

  Mode mode_ = Mode::Text;
  char quote_ = 0;
  char last1_ = 0, last2_ = 0;  // the bytes before, where an end of three bytes is sought
  std::uint64_t depth_ = 0;     // elements open; character data lies only inside one
  std::uint64_t handed_ = 0;    // bytes handed over so far, rewrites included
  // Where each rewrite starts in what was handed over, in order; and how many were forgotten.
  std::deque<std::uint64_t> at_;
  std::uint64_t forgotten_ = 0;
};

}  // namespace marrowvine::io
