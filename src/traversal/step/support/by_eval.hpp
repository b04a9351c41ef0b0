// Applying one by() argument to a traverser: the value it projects, no value,
// or an error. A child traversal runs with the traverser as its start.
#pragma once

#include "traversal/step/by.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::support {

value::Fetched fetch_by(TraverserContext& ctx, const Traverser& t, const By& by);

// The child traversal a by() holds, or null.
AnonymousTraversal* by_traversal(By& by);

}  // namespace marrowvine::traversal::step::support
