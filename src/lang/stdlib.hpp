// The standard library: one frozen module of the closed list of functions
// every script may use. Each area registers itself through the same API as
// any host.
#pragma once

#include <memory>

#include "lang/engine.hpp"
#include "lang/operators.hpp"

namespace marrowvine::lang {

std::shared_ptr<const ScriptModule> standard_library();

namespace stdlib {

void register_core(ScriptModule& m);
void register_json(ScriptModule& m);
void register_math(ScriptModule& m);
void register_strings(ScriptModule& m);
void register_arrays(ScriptModule& m);
void register_maps(ScriptModule& m);

// One registration with the engine type names as parameter info.
inline void add(ScriptModule& m, std::string name, std::vector<ParamType> params, std::string result,
                NativeCallable fn, std::optional<bool> pure = std::nullopt) {
    NativeFnSpec fn_def;
    fn_def.name = std::move(name);
    fn_def.params = std::move(params);
    fn_def.result_type = std::move(result);
    fn_def.fn = std::move(fn);
    fn_def.pure = pure;
    m.set_native_fn(std::move(fn_def));
}

inline const ScriptValue& content(const ScriptValue& v) { return v.is_shared() ? v.cell()->value : v; }

// Raises "data too large" when a string, array or map outgrows the limits.
inline std::optional<ScriptEvalError> too_long_string(ScriptCallContext& ctx, size_t n) {
    return check_string_size(ctx.size_limits(), n);
}
inline std::optional<ScriptEvalError> too_long_array(ScriptCallContext& ctx, size_t n) {
    const SizeLimits& limits = ctx.size_limits();
    // Within the size limit and no memory watched: nothing to look at.
    if ((limits.max_array == 0 || n <= limits.max_array) && limits.memory == nullptr) return std::nullopt;
    return check_array_size(limits, n);
}
inline std::optional<ScriptEvalError> too_big_map(ScriptCallContext& ctx, size_t n) {
    return check_map_size(ctx.size_limits(), n);
}

}  // namespace stdlib
}  // namespace marrowvine::lang
