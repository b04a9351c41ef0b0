/*
 * Turns the none of try_text into a wrong-query error, so a caller such as cast_property stops
 * instead of going on with an empty text.
 */
#include "value/compressed_read.hpp"

#include <memory>

namespace marrowvine::value {

std::expected<SmallString, error::BoxedTraverserError> read_compressed_text(const CompressedText& text) {
  if (auto t = text.try_text()) return std::move(*t);
  return std::unexpected(std::make_unique<error::TraverserError>(error::TraverserError::wrong_query(
      "a compressed string could not be read: its stored bytes do not decode to UTF-8 text")));
}

}  // namespace marrowvine::value
