// The registry every registration table of the script vocabulary goes through:
// one native function is registered with its parameter display types and the
// doc comment of its row in the documentation table. Filled once per thread,
// then frozen into SharedRegistrations that every engine of the thread shares.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lang/engine.hpp"
#include "lang/script_module.hpp"
#include "lang/value.hpp"
#include "script/docs.hpp"

namespace marrowvine::script::registry {

// The prefix the engine writes before the type of a receiver taken by reference.
inline constexpr std::string_view kMutRef = "&mut ";

// The implementation type name of a custom script type, as parameter lists and
// result types name it.
template <class T>
const std::string& type_name() {
    return lang::custom_type_of<T>()->impl_name;
}

// A parameter type the registration tables write often.
template <class T>
lang::ParamType param() {
    return lang::ParamType::of_type<T>();
}
template <class T>
lang::ParamType mut_param() {
    return lang::ParamType::of_type<T>().by_reference();
}

// One native function as a registration table hands it over.
struct NativeFn {
    std::string name;
    std::vector<lang::ParamType> params;
    std::string result_type = "Dynamic";  // engine type name: "i64", "array", a custom impl name, ...
    lang::NativeCallable call;
    std::optional<bool> pure;              // unset: the engine's default
    bool keeps_nesting = false;            // `call` keeps the nesting of its result itself (nesting::keep)
};

class Registry {
public:
    Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // The display type of a parameter or result type, given its engine type name
    // ("&mut " + name for a receiver by reference).
    std::string param_type(std::string_view type_name) const;
    // "_: T" per parameter, then the result's display type.
    std::vector<std::string> param_info(const std::vector<lang::ParamType>& params,
                                        std::string_view result_type) const;
    // The doc lines of a function by the section of its first parameter.
    std::vector<std::string> comments(std::string_view name, const std::vector<lang::ParamType>& params);

    // Into the main module, with parameter info and comments.
    Registry& register_fn(NativeFn fn);
    Registry& register_fn(std::string name, std::vector<lang::ParamType> params, std::string result_type,
                          lang::NativeCallable call);
    // The engine native_def register_fn would register, for callers that register it themselves.
    lang::NativeFnSpec spec_of(NativeFn fn);

    // "get$" + property; receiver only; never carries comments. A host-free getter
    // reads nothing but its receiver, calls no host code (lang::FnEntry::host_free)
    // and returns a value that holds no traversal.
    Registry& register_get(std::string_view property, lang::ParamType receiver, std::string result_type,
                           lang::NativeCallable call, bool host_free = false);

    // Names a custom type; do this before registering functions that mention it.
    Registry& register_type_with_name(const lang::CustomType* type, std::string display_name);
    template <class T>
    Registry& register_type_with_name(std::string display_name) {
        return register_type_with_name(lang::custom_type_of<T>(), std::move(display_name));
    }

    // Published in front of every global module published before.
    Registry& register_global_module(std::shared_ptr<lang::ScriptModule> module);
    Registry& register_static_module(std::string name, std::shared_ptr<lang::ScriptModule> module);

    lang::ScriptModule& main_module() { return *main_; }
    docs::DocIndex& docs() { return docs_; }
    lang::ScriptEngine& engine() { return *engine_; }

    // Frozen parts, moved out when the registry is frozen.
    struct Published {
        std::vector<std::shared_ptr<const lang::ScriptModule>> globals;
        std::vector<std::pair<std::string, std::shared_ptr<const lang::ScriptModule>>> statics;
        std::shared_ptr<const lang::ScriptModule> main;
    };
    Published freeze() &&;

private:
    std::unique_ptr<lang::ScriptEngine> engine_;
    std::vector<std::shared_ptr<const lang::ScriptModule>> globals_;
    std::vector<std::pair<std::string, std::shared_ptr<const lang::ScriptModule>>> statics_;
    docs::DocIndex docs_;
    std::shared_ptr<lang::ScriptModule> main_;
};

// What every engine of a thread takes shares of; never changed once made.
struct SharedRegistrations {
    std::vector<std::shared_ptr<const lang::ScriptModule>> global_modules;
    std::vector<std::pair<std::string, std::shared_ptr<const lang::ScriptModule>>> static_modules;
    std::shared_ptr<const lang::ScriptModule> standard_library;
    std::shared_ptr<const lang::ScriptModule> main_module;
};

// The calling thread's registrations, made on first use; null once the
// thread's destructors have run.
const SharedRegistrations* shared();

// Hands the step-name spelling the names this layer registers, for its table of registered
// snake_case and camelCase pairs; called once at start-up.
void install_registered_names();

// The name shown to script authors for an engine or implementation type name.
std::string display_type_name(std::string_view type_name);
// An engine message with every implementation type name replaced by its display name.
std::string display_type_names_in(std::string_view message);
// The found type text of a value (a readable shared cell counts as its content).
std::string found_type_text(const lang::ScriptValue& value);

namespace detail {
// While on, custom types count as unregistered (the registrations are being built).
void set_building(bool on);
}  // namespace detail

}  // namespace marrowvine::script::registry
