// The traversal tokens that traversal errors carry: Cardinality and Direction, the value area's own token enums.
#pragma once

#include "value/tokens/tokens.hpp"

namespace marrowvine::error {

using Cardinality = value::cardinality::Cardinality;
using Direction = value::direction::Direction;

}  // namespace marrowvine::error
