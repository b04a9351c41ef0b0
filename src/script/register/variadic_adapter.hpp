// The shared body of the variadic adapters (see variadic.hpp).
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "base/internal_fault.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/register/variadic.hpp"

namespace marrowvine::script::register_::variadic::detail {

template <class Step>
lang::NativeCallable adapter(std::size_t count, Step step) {
    return [count, step = std::move(step)](lang::ScriptCallContext& ctx,
                                           std::span<lang::ScriptValue> slots) -> lang::NativeResult {
        // The engine matched the registration, so the slots have its shape.
        if (slots.size() != count + 1) throw InternalFault("variadic step adapter called with another argument count");
        const source::ScriptGraphTraversalSource* self = source::traversal_of(slots[0]);
        if (self == nullptr) throw InternalFault("variadic step adapter called without a traversal receiver");
        std::vector<lang::ScriptValue> args;
        args.reserve(count);
        for (std::size_t i = 1; i <= count; ++i) args.push_back(std::move(slots[i]));
        auto result = step(ctx, *self, std::move(args));
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(result)>, source::ScriptGraphTraversalSource>) {
            return source::to_script_value(std::move(result));
        } else {
            if (!result) return std::unexpected(std::move(result.error()));
            return source::to_script_value(std::move(*result));
        }
    };
}

}  // namespace marrowvine::script::register_::variadic::detail
