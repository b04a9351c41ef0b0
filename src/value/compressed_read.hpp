// The text of a compressed string for readers that report failures: there, stored bytes that do
// not decode are an error rather than the empty text the infallible readers fall back to.
#pragma once

#include <expected>

#include "error/traverser_error.hpp"
#include "value/compressed.hpp"
#include "value/small_string.hpp"

namespace marrowvine::value {

std::expected<SmallString, error::BoxedTraverserError> read_compressed_text(const CompressedText& text);

}  // namespace marrowvine::value
