// Failure values of the traversal area: a run's error always travels boxed.
#pragma once

#include <expected>
#include <memory>
#include <utility>

#include "error/traverser_error.hpp"

namespace marrowvine::traversal {

using error::TraverserError;
using BoxedError = error::BoxedTraverserError;

template <class T>
using TResult = std::expected<T, BoxedError>;
using Status = std::expected<void, BoxedError>;

inline BoxedError boxed(TraverserError e) { return std::make_unique<TraverserError>(std::move(e)); }
inline std::unexpected<BoxedError> fail(TraverserError e) { return std::unexpected(boxed(std::move(e))); }
inline std::unexpected<BoxedError> fail(BoxedError e) { return std::unexpected(std::move(e)); }

}  // namespace marrowvine::traversal
