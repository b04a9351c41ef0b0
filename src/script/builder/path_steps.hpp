// Step methods of the path-expression steps json_path and glob_path.
#pragma once

#include <string>

#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"

namespace marrowvine::script::source {

using Source = ScriptGraphTraversalSource;

// The path is parsed at once; a bad path fails the call.
StepResult json_path(const Source& self, std::string path);
// The pattern is recorded as given; the lowering compiles it.
Source glob_path(const Source& self, std::string pattern);
StepResult glob_path_with(const Source& self, std::string pattern, lang::ScriptObjectMap options);

}  // namespace marrowvine::script::source
