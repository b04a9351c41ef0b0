// The document as the XML parser reads it: the prolog read ahead with its document type
// declaration blanked, and comments filtered on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>

#include "io/graphml.hpp"
#include "io/graphml/line_ends.hpp"

namespace marrowvine::io {

enum class GmlOpen : std::uint8_t { None, Node, Edge };

struct GmlInput {
  std::istream* in = nullptr;
  // Whether anything but white space (and a byte-order mark) was read.
  bool content = false;
  int read_errno = 0;
  // The document's prolog, read ahead with its document type declaration blanked; served first.
  std::string prolog;
  std::size_t prolog_at = 0;
  // The bytes last handed to the parser, to place a reference it refuses within its text.
  std::string recent;
  // Bytes read but not yet handed over: the look-ahead of the comment filter.
  std::string ahead;
  bool ahead_end = false;
  // Where the comment filter stands in the markup.
  enum class Scan : std::uint8_t { Text, Lt, Bang, BangDash, Comment, CommentEnd, CData, Pi };
  Scan scan = Scan::Text;
  std::uint8_t skip = 0;      // CommentEnd: the bytes of "->" still to pass
  char last1 = 0, last2 = 0;  // CData and Pi: the two bytes before
  // Whether the document starts with a byte-order mark, which positions do not count.
  bool bom = false;
  // Set when reading resumes within a document: `prolog` then holds bytes read ahead (after
  // the start tags around them), whose first byte is `shift` bytes further on in the
  // document than the parser counts, on line `first_line`.
  bool resumed = false;
  std::int64_t shift = 0;
  int first_line = 1;
  // Carriage returns kept, behind the comment filter: the bytes of a rewrite not yet served.
  GmlLineEnds line_ends;
  std::string rewritten;
  std::size_t rewritten_at = 0;
};

// Reads the prolog (declaration, comments, instructions and the document type declaration)
// up to the first element and turns the document type declaration into spaces, so the parser
// never defines an entity from it nor fetches anything it names. Positions stay as they were.
void gml_read_prolog(GmlInput& input);

// Two hyphens inside a comment are allowed here, as long as they do not close it; the parser
// refuses them, so the first hyphen of every such pair reaches it as a space. Comments are
// skipped, so nothing read changes, and positions stay as they were. Only markup that may hold
// a "<" needs following: inside tags a "<" is refused by the parser anyway, and the document
// type declaration has been blanked.
void gml_filter_comments(GmlInput& in, char* out, std::size_t n);

// The parser's read callback: the prolog first, then the stream through the comment filter,
// with its carriage returns kept.
int gml_read(void* context, char* buffer, int len);

}  // namespace marrowvine::io
