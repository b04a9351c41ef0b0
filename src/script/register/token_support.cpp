/*
 * Turns a name, parameter types, a result type and a callable into native functions for script
 * modules or for the registry. The two module helpers fill a NativeFnSpec, wrap the callable with
 * nesting::bounded and move the spec into the module, while register_fns hands its callable to the
 * registry unwrapped. doc_lines prepares the doc text of the documented module functions.
 */
#include "script/register/token_support.hpp"

#include "script/nesting.hpp"

namespace marrowvine::script::register_::tokens::support {

namespace {
std::vector<std::string> doc_lines(std::string_view doc) {
    std::vector<std::string> lines;
    if (doc.empty()) return lines;
    std::size_t start = 0;
    while (true) {
        // Empty lines are kept: "a\n\nb" gives "a", "" and "b", and a text that ends in a newline
        // gives a last empty line.
        std::size_t nl = doc.find('\n', start);
        lines.emplace_back(doc.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}
}  // namespace

void add_module_fn(lang::ScriptModule& module, std::initializer_list<std::string_view> names, const ModuleFn& fn) {
    for (std::string_view name : names) {
        // Each name needs a new spec, since the spec is moved away at the end of the round. fn is
        // only copied from, so the next name can use it again.
        lang::NativeFnSpec native_def;
        native_def.name = std::string(name);
        native_def.params = fn.params;
        native_def.result_type = fn.result_type;
        native_def.fn = nesting::bounded(fn.call);
        native_def.param_info = fn.info;
        native_def.doc = doc_lines(fn.doc);
        native_def.global = fn.global;
        module.set_native_fn(std::move(native_def));
    }
}

void add_plain_fn(lang::ScriptModule& module, std::string_view name, std::vector<ParamType> params,
                  std::string result_type, lang::NativeCallable call, bool global) {
    lang::NativeFnSpec native_def;
    native_def.name = std::string(name);
    native_def.params = std::move(params);
    native_def.result_type = std::move(result_type);
    native_def.fn = nesting::bounded(std::move(call));
    native_def.global = global;
    module.set_native_fn(std::move(native_def));
}

void register_fns(Registry& registry, std::initializer_list<std::string_view> names, std::vector<ParamType> params,
                  std::string result_type, const lang::NativeCallable& call) {
    for (std::string_view name : names) registry.register_fn(std::string(name), params, result_type, call);
}

}  // namespace marrowvine::script::register_::tokens::support
