// Compile-time folding of built-in operators on literal operands.
#pragma once

#include <optional>

#include "lang/ast.hpp"

namespace marrowvine::lang {

// The value of `a op b` when both are literals and the built-in meaning
// applies without error; nullopt leaves the operation to run time.
std::optional<ScriptValue> fold_binary(Op op, const ScriptValue& a, const ScriptValue& b);
std::optional<ScriptValue> fold_unary(Op op, const ScriptValue& a);

}  // namespace marrowvine::lang
