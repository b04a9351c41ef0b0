// Finding places in a GraphML document where its graph body can be cut into runs of whole
// elements, each of which an XML parser of its own can read. A cheap byte scan: it follows
// tags, quoted attribute values, comments, CDATA sections and processing instructions, and
// gives up (so the caller reads the rest on one thread) wherever it is unsure.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::io::gml {

// Where the graph body starts: at the first start tag of a node or an edge.
struct BodyStart {
  enum class Outcome : unsigned char {
    More,     // the data ends before the body starts: scan again with more
    Body,     // found
    NoSplit,  // the document cannot be cut (or there is nothing to gain)
  };
  Outcome outcome = Outcome::More;
  std::size_t at = 0;  // the "<" of the first node or edge
  // The start tags of the elements open there, outermost first, as written.
  std::vector<std::string_view> ancestors;
  // Their names, for the end tags that close them.
  std::vector<std::string_view> names;
  // The XML declaration the document starts with (after a byte-order mark), if any.
  std::string_view declaration;
};

// Scans `doc` from its first byte. Found only where every element open there is one the reader
// gives no meaning to, so that the reader's state is the same before every element of the body.
BodyStart find_body(std::string_view doc);

// A place between two elements of the body.
struct Cut {
  std::size_t at = 0;
  // Cutting ends here: what follows is not whole elements of the body (the body's end, a key
  // declaration, markup the scan does not follow).
  bool stop = false;
  // Whether the run up to here holds a comment.
  bool comments = false;
};

// From `from`, a place between two elements of the body, the first such place at least `want`
// bytes on; short of that the last one before the data runs out, or before a stop.
Cut next_cut(std::string_view data, std::size_t from, std::size_t want);

}  // namespace marrowvine::io::gml
