// The built-in meaning of operators, value equality and ordering.
#pragma once

#include <optional>

#include "lang/ast.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang {

// A ceiling on the process's live heap bytes while a script runs: what the
// script's values hold is charged there. `error` builds the host's limit error
// from the limit and the bytes used since `baseline`.
struct MemoryWatch {
    uint64_t baseline = 0;
    uint64_t limit = 0;
    ScriptEvalError (*error)(uint64_t limit, uint64_t observed) = nullptr;
};

struct SizeLimits {
    uint64_t max_string = 0;
    uint64_t max_array = 0;
    uint64_t max_map = 0;
    const MemoryWatch* memory = nullptr;
};

// The watch's error once the live heap has grown past its limit.
std::optional<ScriptEvalError> check_memory(const SizeLimits& l);

// Size checks raising "data too large"; 0 means no limit.
std::optional<ScriptEvalError> check_string_size(const SizeLimits& l, size_t n);
std::optional<ScriptEvalError> check_array_size(const SizeLimits& l, size_t n);
std::optional<ScriptEvalError> check_map_size(const SizeLimits& l, size_t n);

enum class OpStatus : uint8_t { Ok, NoMatch, Error };

struct OpResult {
    OpStatus status = OpStatus::NoMatch;
    ScriptValue value;
    std::optional<ScriptEvalError> error;
};

// Built-in meaning of a binary operator (not && / ||). NoMatch: the operand
// types have none (the caller reports function-not-found).
OpResult builtin_binary(Op op, const ScriptValue& a, const ScriptValue& b, const SizeLimits& limits,
                        const TextOptions& text);
OpResult builtin_unary(Op op, const ScriptValue& a);

// Deep equality with an explicit work stack: different kinds are unequal,
// ints and floats compare by value, custom values are never equal.
bool values_equal(const ScriptValue& a, const ScriptValue& b);
// Ordering of numbers, strings and characters; nullopt when not comparable.
// The result is <0, 0, >0, or 2 for unordered floats (NaN).
std::optional<int> compare_values(const ScriptValue& a, const ScriptValue& b);

}  // namespace marrowvine::lang
