/*
 * Turns a short description of a script step into entries in the registry. The calls of Sites put
 * the traversal receiver in front of the listed parameters, spell the result type as text and
 * register one function per name. The counter grows by site and not by name, so a step with two
 * spellings can still count once. Registration order follows the order of calls, names and forms.
 */
#include "script/register/step_sites.hpp"

#include <fmt/format.h>

namespace marrowvine::script::register_::steps {

lang::NativeCallable not_available(std::string name) {
    // The arguments are left unread; the script gets an error value that carries the captured
    // name, not a thrown exception.
    return [name = std::move(name)](lang::ScriptCallContext&, std::span<ScriptValue>) -> lang::NativeResult {
        return std::unexpected(lang::ScriptEvalError::runtime(
            fmt::format("The step '{}' with these arguments is not available yet", name)));
    };
}

Sites::Sites(registry::Registry& registry)
    : registry_(registry), traversal_(registry::type_name<ScriptGraphTraversalSource>()) {}

void Sites::site(std::initializer_list<std::string_view> names, std::vector<lang::ParamType> params, bool fallible,
                 const lang::NativeCallable& call) {
    ++sites_;
    // The receiver comes first because the step callables read it from args[0]; params is a
    // by-value copy, so the caller's list stays as it was.
    params.insert(params.begin(), registry::mut_param<ScriptGraphTraversalSource>());
    std::string result = fallible ? "Result<" + traversal_ + ">" : traversal_;
    // A step method's own callable keeps the nesting itself; any other is wrapped by the registry.
    const bool keeps_nesting = call.target<detail::StepCallable>() != nullptr;
    for (std::string_view name : names) {
        registry::NativeFn fn{std::string(name), params, result, call, {}, keeps_nesting};
        registry_.register_fn(std::move(fn));
    }
}

void Sites::pending(std::initializer_list<std::string_view> names, std::vector<lang::ParamType> params,
                    bool fallible) {
    ++sites_;
    params.insert(params.begin(), registry::mut_param<ScriptGraphTraversalSource>());
    std::string result = fallible ? "Result<" + traversal_ + ">" : traversal_;
    for (std::string_view name : names)
        registry_.register_fn(std::string(name), params, result, not_available(std::string(name)));
}

void Sites::variadic(std::initializer_list<std::string_view> names, bool fallible,
                     const std::function<lang::NativeCallable(std::size_t, std::string_view)>& call) {
    std::string result = fallible ? "Result<" + traversal_ + ">" : traversal_;
    for (std::size_t k = 2; k <= 10; ++k) {
        ++sites_;
        std::vector<lang::ParamType> params{registry::mut_param<ScriptGraphTraversalSource>()};
        // Grows the list from the receiver alone to k + 1 entries, so k = 2 gives the receiver and
        // two dynamic values.
        params.resize(k + 1, lang::t_dynamic());
        for (std::string_view name : names) registry_.register_fn(std::string(name), params, result, call(k, name));
    }
}

void Sites::named_forms(std::initializer_list<std::string_view> names, const std::vector<NamedForm>& forms) {
    // Counted once per form whatever the number of names: two forms under two names are two sites
    // but four registrations.
    sites_ += forms.size();
    for (std::string_view name : names) {
        for (const auto& form : forms) {
            std::vector<lang::ParamType> params = form.params;
            params.insert(params.begin(), registry::mut_param<ScriptGraphTraversalSource>());
            std::string result = form.fallible ? "Result<" + traversal_ + ">" : traversal_;
            registry_.register_fn(std::string(name), params, result, form.make(name));
        }
    }
}

}  // namespace marrowvine::script::register_::steps
