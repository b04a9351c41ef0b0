#include "script/limits.hpp"

#include <algorithm>
#include <string>

namespace marrowvine::script::limits {

std::optional<error::TraverserError> resource_limit_from_engine_error(const lang::ScriptEvalError& error,
                                                                      const ScriptLimits& limits) {
    const lang::ScriptEvalError& inner = error.innermost();
    std::string key;
    uint64_t configured = 0;
    switch (inner.kind()) {
        case lang::ErrorKind::TooManyOperations:
            key = "script.max_operations";
            configured = limits.max_operations;
            break;
        case lang::ErrorKind::StackOverflow:
            key = "script.max_call_levels";
            configured = limits.max_call_levels;
            break;
        case lang::ErrorKind::DataTooLarge: {
            std::string what = inner.text1();
            std::transform(what.begin(), what.end(), what.begin(),
                           [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
            if (what.find("string") != std::string::npos) {
                key = "script.max_string_size";
                configured = limits.max_string_size;
            } else if (what.find("array") != std::string::npos || what.find("blob") != std::string::npos) {
                key = "script.max_array_size";
                configured = limits.max_array_size;
            } else if (what.find("map") != std::string::npos) {
                key = "script.max_map_size";
                configured = limits.max_map_size;
            } else {
                return std::nullopt;
            }
            break;
        }
        default: return std::nullopt;
    }
    std::optional<uint64_t> max;
    if (configured != 0) max = configured;
    return error::TraverserError(error::TraverserError::ResourceLimitExceeded{std::move(key), max, std::nullopt});
}

}  // namespace marrowvine::script::limits
