// Parser: tokens to a ScriptUnit, with variables resolved to slots.
#pragma once

#include <expected>
#include <memory>
#include <string_view>

#include "lang/ast.hpp"

namespace marrowvine::lang {

inline constexpr int kMaxExprDepth = 128;
inline constexpr int kMaxFnExprDepth = 64;

std::expected<std::shared_ptr<ScriptUnit>, ScriptEvalError> parse_script(std::string_view source,
                                                                          std::string_view source_name,
                                                                          bool has_source_name);

}  // namespace marrowvine::lang
