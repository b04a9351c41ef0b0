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

// A step that takes its receiver and the values as one list, with or without
// the call context; its result may be a traversal or a step result.
template <class Result>
lang::NativeCallable list_adapter(std::size_t count,
                                  Result (*step)(const source::ScriptGraphTraversalSource&,
                                                 std::vector<lang::ScriptValue>)) {
    return adapter(count, [step](lang::ScriptCallContext&, const source::ScriptGraphTraversalSource& self,
                                 std::vector<lang::ScriptValue> args) { return step(self, std::move(args)); });
}

template <class Result>
lang::NativeCallable list_adapter(std::size_t count,
                                  Result (*step)(lang::ScriptCallContext&, const source::ScriptGraphTraversalSource&,
                                                 std::vector<lang::ScriptValue>)) {
    return adapter(count, [step](lang::ScriptCallContext& ctx, const source::ScriptGraphTraversalSource& self,
                                 std::vector<lang::ScriptValue> args) { return step(ctx, self, std::move(args)); });
}

}  // namespace marrowvine::script::register_::variadic::detail
