// Reading a document, or the rest of one, with one parser.
#pragma once

#include <expected>

#include "io/graphml/gml_store.hpp"

namespace marrowvine::io {

// Reads `input` to its end, after `keys` when given. Parsing runs on a thread of its own while
// this one adds to the graph; the elements are added in document order and the first fault in
// that order ends the import, as it would on one thread.
std::expected<void, error::IOError> gml_import_piped(GmlInput& input, GmlStore& store, const GmlKeys* keys);

// The threads' name.
constexpr const char* kGmlThreadName = "marrowvine-gml";

}  // namespace marrowvine::io
