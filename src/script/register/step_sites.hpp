// How one step registration is made: the parameter types, the result type, and
// a callable that unpacks the engine's argument list into a step method of the
// traversal value (context first when the method takes one, then the receiver,
// then the arguments by their declared types) and wraps what it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/internal_fault.hpp"
#include "lang/engine.hpp"
#include "lang/script_module.hpp"
#include "lang/value.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/nesting.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::register_::steps {

using lang::ScriptValue;
using source::ScriptGraphTraversalSource;
using source::StepResult;

namespace detail {

template <class T>
using Bare = std::remove_cvref_t<T>;

inline const ScriptValue& content(const ScriptValue& v) { return v.is_shared() ? v.cell()->value : v; }

[[noreturn]] inline void mismatch() { throw InternalFault("step native called with an argument of another type"); }

// One argument by the type the step method declares for it.
template <class T>
decltype(auto) take_arg(ScriptValue& slot) {
    using B = Bare<T>;
    if constexpr (std::is_same_v<B, ScriptValue>) {
        return ScriptValue(std::move(slot));
    } else if constexpr (std::is_same_v<B, std::vector<ScriptValue>>) {
        const ScriptValue& v = content(slot);
        if (!v.is_array()) mismatch();
        return std::vector<ScriptValue>(v.as_array());
    } else if constexpr (std::is_same_v<B, int64_t>) {
        const ScriptValue& v = content(slot);
        if (!v.is_int()) mismatch();
        return v.as_int();
    } else if constexpr (std::is_same_v<B, double>) {
        const ScriptValue& v = content(slot);
        if (!v.is_float()) mismatch();
        return v.as_float();
    } else if constexpr (std::is_same_v<B, bool>) {
        const ScriptValue& v = content(slot);
        if (!v.is_bool()) mismatch();
        return v.as_bool();
    } else if constexpr (std::is_same_v<B, std::string>) {
        const ScriptValue& v = content(slot);
        if (!v.is_string()) mismatch();
        return std::string(v.as_string());
    } else if constexpr (std::is_same_v<B, std::string_view>) {
        const ScriptValue& v = content(slot);
        if (!v.is_string()) mismatch();
        return v.as_string();
    } else if constexpr (std::is_same_v<B, lang::ScriptObjectMap>) {
        const ScriptValue& v = content(slot);
        if (!v.is_map()) mismatch();
        return lang::ScriptObjectMap(ScriptValue(v));
    } else if constexpr (std::is_same_v<B, std::monostate>) {
        return std::monostate{};
    } else if constexpr (std::is_same_v<B, ScriptGraphTraversalSource>) {
        const ScriptGraphTraversalSource* t = source::traversal_of(slot);
        if (t == nullptr) mismatch();
        return static_cast<const ScriptGraphTraversalSource&>(*t);
    } else {
        const B* token = content(slot).template try_cast<B>();
        if (token == nullptr) mismatch();
        return static_cast<const B&>(*token);
    }
}

template <class R>
lang::NativeResult wrap(R&& result) {
    if constexpr (std::is_same_v<Bare<R>, ScriptGraphTraversalSource>) {
        return source::to_script_value(std::forward<R>(result));
    } else {
        if (!result) return std::unexpected(std::move(result.error()));
        return source::to_script_value(std::move(*result));
    }
}

// A receiver only the call holds: the evaluator's temporary with no other reference.
inline ScriptGraphTraversalSource* sole_receiver(lang::ScriptCallContext& ctx, ScriptValue& receiver) {
    if (!ctx.owns_receiver() || !receiver.is_custom()) return nullptr;
    if (receiver.heap()->rc.load(std::memory_order_acquire) != 1) return nullptr;
    return receiver.try_cast_mut<ScriptGraphTraversalSource>();
}

// The result in the receiver's own object when only the call holds it (the
// step method is done with it), else in a new one.
template <class R>
lang::NativeResult wrap_into(R&& result, ScriptValue& receiver, ScriptGraphTraversalSource* sole) {
    if (sole == nullptr) return wrap(std::forward<R>(result));
    // The result is the step method's own temporary: exchanged, not assigned.
    if constexpr (std::is_same_v<Bare<R>, ScriptGraphTraversalSource>) {
        if constexpr (std::is_lvalue_reference_v<R>) *sole = result;
        else source::swap_contents(*sole, result);
    } else {
        if (!result) return std::unexpected(std::move(result.error()));
        source::swap_contents(*sole, *result);
    }
    return std::move(receiver);
}

// The callable of one step method: keeps the nesting of what it returns
// itself (nesting::Kept, in call_with), so the registry adds no wrapper of its own.
struct StepCallable {
    nesting::RawCall call;
    std::string name;  // the name it was called under, for the methods that are told it
    lang::NativeResult operator()(lang::ScriptCallContext& ctx, std::span<ScriptValue> args) const {
        return call(this, ctx, args);
    }
};

template <class F>
struct Traits;
template <class R, class... A>
struct Traits<R (*)(A...)> {
    using Args = std::tuple<A...>;
    static constexpr std::size_t arity = sizeof...(A);
};

template <auto Fn, bool Ctx, bool Named, class Args, std::size_t skip, std::size_t... I>
lang::NativeResult call_fn(lang::ScriptCallContext& ctx, std::string_view name, std::span<ScriptValue> args,
                           const ScriptGraphTraversalSource& self) {
    // A receiver only this call holds is extended in place: scripts cannot
    // tell, as no variable or other value sees it.
    ScriptGraphTraversalSource* sole = sole_receiver(ctx, args[0]);
    source::ReceiverDonation donation(sole);
    if constexpr (Ctx && Named) {
        return wrap_into(Fn(ctx, self, name, take_arg<std::tuple_element_t<I + skip, Args>>(args[I + 1])...), args[0],
                         sole);
    } else if constexpr (Ctx) {
        (void)name;
        return wrap_into(Fn(ctx, self, take_arg<std::tuple_element_t<I + skip, Args>>(args[I + 1])...), args[0], sole);
    } else if constexpr (Named) {
        return wrap_into(Fn(self, name, take_arg<std::tuple_element_t<I + skip, Args>>(args[I + 1])...), args[0], sole);
    } else {
        (void)name;
        return wrap_into(Fn(self, take_arg<std::tuple_element_t<I + skip, Args>>(args[I + 1])...), args[0], sole);
    }
}

// Skip counts the leading parameters that are not script arguments: the
// context (when taken), the receiver, and the registered name (when held).
template <auto Fn, bool Ctx, bool Named, class Args, std::size_t... I>
lang::NativeResult call_with(lang::ScriptCallContext& ctx, std::string_view name, std::span<ScriptValue> args,
                             std::index_sequence<I...>) {
    constexpr std::size_t skip = (Ctx ? 1 : 0) + 1 + (Named ? 1 : 0);
    const ScriptGraphTraversalSource* self = source::traversal_of(args[0]);
    // The nesting of the result, read off the arguments before the call consumes them.
    const nesting::Kept kept(args, self);
    if (self == nullptr) mismatch();
    lang::NativeResult out = call_fn<Fn, Ctx, Named, Args, skip, I...>(ctx, name, args, *self);
    kept.finish(ctx, out);
    return out;
}

template <auto Fn, bool Named>
lang::NativeResult call_step(const void* state, lang::ScriptCallContext& ctx, std::span<ScriptValue> args) {
    using T = Traits<decltype(Fn)>;
    using Args = typename T::Args;
    constexpr bool with_ctx = std::is_same_v<std::tuple_element_t<0, Args>, lang::ScriptCallContext&>;
    constexpr std::size_t skip = (with_ctx ? 1 : 0) + 1 + (Named ? 1 : 0);
    // A trailing unit parameter ("property(())") has no counterpart in the method.
    if (args.size() < T::arity - skip + 1) mismatch();
    const std::string& name = static_cast<const StepCallable*>(state)->name;
    return call_with<Fn, with_ctx, Named, Args>(ctx, name, args, std::make_index_sequence<T::arity - skip>{});
}

template <auto Fn, bool Named>
lang::NativeCallable make_callable(std::string name) {
    return StepCallable{&call_step<Fn, Named>, std::move(name)};
}

}  // namespace detail

// The callable of a step method `Fn`.
template <auto Fn>
lang::NativeCallable method() {
    return detail::make_callable<Fn, false>({});
}
// The same for a method that is told the name it was called under.
template <auto Fn>
lang::NativeCallable named_method(std::string name) {
    return detail::make_callable<Fn, true>(std::move(name));
}

// A registration whose step function is not part of the system yet: a clear
// error names the step.
lang::NativeCallable not_available(std::string name);

class Sites {
public:
    explicit Sites(registry::Registry& registry);
    // One site, registered under each name in order (each with its own doc lookup
    // and function object).
    void site(std::initializer_list<std::string_view> names, std::vector<lang::ParamType> params, bool fallible,
              const lang::NativeCallable& call);
    void pending(std::initializer_list<std::string_view> names, std::vector<lang::ParamType> params, bool fallible);
    // Nine sites taking 2 to 10 values; every count under every name before the next count.
    void variadic(std::initializer_list<std::string_view> names, bool fallible,
                  const std::function<lang::NativeCallable(std::size_t count, std::string_view name)>& call);
    // Sites whose function objects hold the name they are registered under; the
    // names are the outer loop, the forms (parameter lists with their makers) the inner one.
    struct NamedForm {
        std::vector<lang::ParamType> params;
        bool fallible;
        std::function<lang::NativeCallable(std::string_view name)> make;
    };
    void named_forms(std::initializer_list<std::string_view> names, const std::vector<NamedForm>& forms);

    std::size_t sites() const { return sites_; }

private:
    registry::Registry& registry_;
    std::string traversal_;
    std::size_t sites_ = 0;
};

}  // namespace marrowvine::script::register_::steps
