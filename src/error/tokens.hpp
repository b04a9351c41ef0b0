// The traversal tokens that traversal errors carry: Cardinality and Direction, from the token leaf below
// both the error and the value areas.
#pragma once

#include "base/tokens.hpp"

namespace marrowvine::error {

using Cardinality = base::tokens::cardinality::Cardinality;
using Direction = base::tokens::direction::Direction;

}  // namespace marrowvine::error
