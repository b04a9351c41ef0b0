#pragma once
// The closed vocabularies that scripts write as namespace members
// (Cardinality.single, Direction.OUT, Pop.first, ...), under their value names.

#include "base/tokens.hpp"

namespace marrowvine::value {

namespace barrier = base::tokens::barrier;
namespace cardinality = base::tokens::cardinality;
namespace column = base::tokens::column;
namespace direction = base::tokens::direction;
namespace merge = base::tokens::merge;
namespace pop = base::tokens::pop;
namespace scope = base::tokens::scope;
namespace with_options = base::tokens::with_options;

using barrier::Barrier;
using cardinality::Cardinality;
using column::Column;
using direction::Direction;
using merge::Merge;
using pop::Pop;
using scope::Scope;
using with_options::WithOptions;

}  // namespace marrowvine::value
