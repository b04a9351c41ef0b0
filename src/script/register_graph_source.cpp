/*
 * Makes graph constructors callable from scripts, driven by one table of argument-free makers plus
 * a file loader. The table and the loader first fill a module, which serves both the namespace and
 * the global functions, and are then registered again as methods with a receiver. Both routes end
 * in wrap, which turns the new traversal into a script value.
 */
#include "script/register_graph_source.hpp"

#include "script/builder/traversal_ops.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::register_ {

namespace {

using lang::ScriptCallContext;
using lang::ScriptValue;
using source::ScriptGraphSource;
using source::ScriptGraphTraversalSource;

lang::NativeResult wrap(ScriptGraphTraversalSource t) { return source::to_script_value(std::move(t)); }

// Opens the file under the access of the calling script's context; a failure returns as a script
// error and nothing is wrapped.
lang::NativeResult file_of(ScriptCallContext& ctx, const ScriptValue& path) {
    auto t = ScriptGraphSource::file_with(ScriptAccess::of_context(ctx), std::string(path.flatten().as_string()));
    if (!t) return std::unexpected(std::move(t.error()));
    return wrap(std::move(*t));
}

struct Maker {
    std::string_view name;
    ScriptGraphTraversalSource (*make)(ScriptCallContext&);
};
// Each row yields a namespace function, a global function and a method, and its maker has no way
// to report an error.
constexpr Maker kMakers[] = {
    {"empty", &ScriptGraphSource::empty_in},
    {"tinkerpop_modern", &ScriptGraphSource::tinkerpop_modern_in},
    {"file_tree", &ScriptGraphSource::file_tree_in},
};

}  // namespace

void register_graph_source(registry::Registry& reg) {
    const std::string traversal = registry::type_name<ScriptGraphTraversalSource>();
    auto module = std::make_shared<lang::ScriptModule>();
    // Namespace functions carry their doc comments but no display types.
    auto add = [&](std::string name, std::vector<lang::ParamType> params, lang::NativeCallable call) {
        lang::NativeFnSpec native_def;
        // The doc lookup needs the name, so it runs before the name is moved away.
        native_def.doc = reg.docs().get("global", name);
        native_def.name = std::move(name);
        native_def.params = std::move(params);
        native_def.result_type = traversal;
        native_def.fn = std::move(call);
        module->set_native_fn(std::move(native_def));
    };
    for (const Maker& m : kMakers)
        add(std::string(m.name), {}, [make = m.make](ScriptCallContext& ctx, std::span<ScriptValue>) {
            return wrap(make(ctx));
        });
    add("file", {lang::t_string()},
        [](ScriptCallContext& ctx, std::span<ScriptValue> args) { return file_of(ctx, args[0]); });

    // The namespace gets its own copy of the module, so this must follow the last add call: a
    // function added later would reach only the global module.
    reg.register_static_module("GraphSource", std::make_shared<lang::ScriptModule>(*module));
    reg.register_global_module(module);
    reg.register_type_with_name<ScriptGraphSource>("GraphSource");

    const lang::ParamType receiver = registry::param<ScriptGraphSource>();
    for (const Maker& m : kMakers)
        reg.register_fn(std::string(m.name), {receiver}, traversal,
                        [make = m.make](ScriptCallContext& ctx, std::span<ScriptValue>) { return wrap(make(ctx)); });
    // As a method the receiver takes slot 0, so the path is args[1], where the namespace form
    // reads args[0].
    reg.register_fn("file", {receiver, lang::t_string()}, traversal,
                    [](ScriptCallContext& ctx, std::span<ScriptValue> args) { return file_of(ctx, args[1]); });
}

}  // namespace marrowvine::script::register_
