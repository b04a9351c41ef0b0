// Shared pieces of the token registrations: typed argument access, custom
// values, and namespace-module functions with fixed descriptions.
#pragma once

#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/internal_fault.hpp"
#include "lang/script_module.hpp"
#include "lang/value.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::register_::tokens::support {

using lang::ParamType;
using lang::ScriptValue;
using registry::Registry;

// The engine matches argument types before the call, so a mismatch here is a
// broken invariant, not a script error.
template <class T>
const T& arg(std::span<ScriptValue> args, std::size_t i) {
    const ScriptValue& v = args[i];
    if (const T* p = v.try_cast<T>()) return *p;
    if (v.is_shared()) {
        if (const T* p = v.cell()->value.try_cast<T>()) return *p;
    }
    throw InternalFault("token native called with an argument of another type");
}

inline ScriptValue take(std::span<ScriptValue> args, std::size_t i) { return std::move(args[i]); }

template <class T>
ScriptValue custom(T value) {
    return ScriptValue::custom(std::move(value));
}

template <class T>
std::string tname() {
    return registry::type_name<T>();
}

inline std::string fallible(std::string_view success) { return "Result<" + std::string(success) + ">"; }

// One function of a namespace module, with its descriptions written out.
struct ModuleFn {
    std::vector<ParamType> params;
    std::vector<std::string> info;  // one text per parameter, then the result
    std::string result_type;
    lang::NativeCallable call;
    std::string doc;  // literal doc comment; lines separated by "\n"
    bool global = false;
};

// Registers the function under each of the names, in order.
void add_module_fn(lang::ScriptModule& module, std::initializer_list<std::string_view> names, const ModuleFn& fn);
// A native with plain parameter types and no descriptions or docs.
void add_plain_fn(lang::ScriptModule& module, std::string_view name, std::vector<ParamType> params,
                  std::string result_type, lang::NativeCallable call, bool global = false);

// A registry function under each of the names (each with its own doc lookup).
void register_fns(Registry& registry, std::initializer_list<std::string_view> names, std::vector<ParamType> params,
                  std::string result_type, const lang::NativeCallable& call);

// A getter returning the token value on the namespace object.
template <class Ns, class T>
void register_const_get(Registry& registry, std::string_view member, T value) {
    // One value shared by every read: values are copied on write, so no
    // reader can change what another sees. It reads nothing else: host-free.
    registry.register_get(
        member, registry::mut_param<Ns>(), tname<T>(),
        [made = ScriptValue::custom(std::move(value))](lang::ScriptCallContext&, std::span<ScriptValue>)
            -> lang::NativeResult { return made; },
        true);
}

}  // namespace marrowvine::script::register_::tokens::support
