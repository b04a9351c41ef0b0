// The resource limits of one evaluation and the mapping of the engine's limit
// errors onto the system's resource-limit error, named by configuration key.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "error/traverser_error.hpp"
#include "lang/error.hpp"
#include "value/depth.hpp"

namespace marrowvine::script {

// The deepest value nesting any setting allows. Graph values are walked level
// by level on the stack up to a fixed internal bound; half of it leaves room
// for the levels a traversal wraps around a value (lists, maps, paths), so a
// script's value always meets the limit's error before that bound.
inline constexpr uint64_t kMaxSafeValueDepth = value::depth::kWalkLimit / 2;
// The value-depth bound a setting stands for: 0 is 128, larger ones are capped.
inline uint64_t effective_value_depth(uint64_t max_value_depth) {
    if (max_value_depth == 0) return 128;
    return max_value_depth < kMaxSafeValueDepth ? max_value_depth : kMaxSafeValueDepth;
}

struct ScriptLimits {
    uint64_t max_operations = 10'000'000;
    uint64_t max_string_size = 16'777'216;
    uint64_t max_array_size = 100'000;
    uint64_t max_map_size = 100'000;
    uint64_t max_call_levels = 32;   // 0 means 32
    uint64_t max_value_depth = 128;  // 0 means 128
    // Not a limit: whether the script's runs may take shortcut operators
    // instead of the general executor. Off only for tests and benchmarks.
    bool shortcuts = true;
    // Where the run counts the rows the insert lane made, for tests; none: not counted.
    std::atomic<uint64_t>* lane_rows = nullptr;

    static ScriptLimits unlimited() { return ScriptLimits{0, 0, 0, 0, 32, 128}; }
    uint64_t value_depth() const { return effective_value_depth(max_value_depth); }
    friend bool operator==(const ScriptLimits&, const ScriptLimits&) = default;
};

namespace limits {

// The limit error for an engine error that reports an exceeded script limit
// (looking through function-call and module wrappers); none for any other error.
std::optional<error::TraverserError> resource_limit_from_engine_error(const lang::ScriptEvalError& error,
                                                                      const ScriptLimits& limits);

}  // namespace limits
}  // namespace marrowvine::script
