// Types the script converters hand over, declared here so that converter
// declarations do not pull in every token and step header.
#pragma once

#include <expected>

#include "lang/error.hpp"

namespace marrowvine::script::tokens::predicate {
class ArgP;
}
namespace marrowvine::script::tokens::by {
class ArgBy;
}
namespace marrowvine::script::tokens::cardinality {
struct CardinalityValue;
}
namespace marrowvine::script::tokens::uuid {
struct ScriptUuid;
}
namespace marrowvine::script::tokens::map {
struct ScriptMap;
}
namespace marrowvine::script::source {
class ScriptGraphTraversalSource;
struct GraphOrigin;
class RecordedStep;
struct ScriptMergeArg;
}  // namespace marrowvine::script::source

namespace marrowvine::script::dynamic {

// A converter's answer: the value, or the script error to return as the native's error.
template <class T>
using Converted = std::expected<T, lang::ScriptEvalError>;

}  // namespace marrowvine::script::dynamic
