// Compile-time folding of built-in operators on literal operands.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lang/ast.hpp"

namespace marrowvine::lang {

// The value of `a op b` when both are literals and the built-in meaning
// applies without error; nullopt leaves the operation to run time.
std::optional<ScriptValue> fold_binary(Op op, const ScriptValue& a, const ScriptValue& b);
std::optional<ScriptValue> fold_unary(Op op, const ScriptValue& a);

// Whether `body` uses the local in `slot` only to read members of it (`x.name`, perhaps
// followed by more), adding each name to `names` once; false at any other use.
bool reads_only_members(const Expr* body, uint32_t slot, std::vector<std::string>& names);

}  // namespace marrowvine::lang
