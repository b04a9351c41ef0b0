/*
 * Registers the JsonPath value type, the schema types and the basic methods of a traversal value:
 * its text forms and the with overloads. Each callable reads its receiver from slot 0 through a
 * checking helper, does the work in the builder or value code, and converts the outcome to a
 * script value. Failures a script can cause come back as script errors, while a receiver of the
 * wrong type throws InternalFault.
 */
#include "script/register_values.hpp"

#include "script/register/schema_map.hpp"

#include "base/internal_fault.hpp"
#include "graph/schema/visualize.hpp"
#include "script/builder/merge.hpp"
#include "script/builder/source_options.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/traversal_value.hpp"
#include "script/dynamic/text.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::register_ {

namespace {

using lang::ScriptCallContext;
using lang::ScriptValue;
using value::json_path::JsonPath;

// The registered parameter types already restrict the argument to a JsonPath, so a failed cast
// means the engine and the registration disagree, not that the script made a mistake.
const JsonPath& path_of(const ScriptValue& v) {
    const JsonPath* p = v.flatten().try_cast<JsonPath>();
    if (!p) throw InternalFault("a JsonPath function was called without a JsonPath");
    return *p;
}

}  // namespace

void register_values(registry::Registry& reg) {
    reg.register_type_with_name<JsonPath>("JsonPath");
    const std::string path_type = registry::type_name<JsonPath>();
    reg.register_fn("jpath", {lang::t_string()}, "Result<" + path_type + ">",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        auto path = JsonPath::from_str(args[0].flatten().as_string());
                        // A parse error is wrapped first as a TraverserError and then as a script
                        // error, so bad path text fails the script's call instead of throwing.
                        if (!path) return std::unexpected(dynamic::script_error(error::TraverserError(std::move(path.error()))));
                        return ScriptValue::custom(std::move(*path));
                    });
    auto text = [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
        return ScriptValue::string(path_of(args[0]).to_string());
    };
    // Both names share one callable, so a path prints the same in plain and debug output.
    reg.register_fn("to_string", {registry::mut_param<JsonPath>()}, "string", text);
    reg.register_fn("to_debug", {registry::mut_param<JsonPath>()}, "string", text);
    reg.register_fn("==", {registry::param<JsonPath>(), registry::param<JsonPath>()}, "bool",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        return ScriptValue::boolean(path_of(args[0]) == path_of(args[1]));
                    });
    reg.register_fn("!=", {registry::param<JsonPath>(), registry::param<JsonPath>()}, "bool",
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        // Defined as the negation of ==, so the two operators cannot disagree.
                        return ScriptValue::boolean(!(path_of(args[0]) == path_of(args[1])));
                    });
}

void register_schema(registry::Registry& reg) {
    reg.register_type_with_name<graph::schema::VisualizeFormat>("VisualizeFormat");
    register_schema_map(reg);
}

namespace {

using source::ScriptGraphTraversalSource;

const ScriptGraphTraversalSource& receiver_of(const ScriptValue& v) {
    const ScriptGraphTraversalSource* t = source::traversal_of(v);
    if (!t) throw InternalFault("a traversal method was called without a traversal value");
    return *t;
}

// Takes the fallible result of a step: an error passes through unchanged, a traversal becomes a
// script value.
lang::NativeResult wrap(std::expected<ScriptGraphTraversalSource, lang::ScriptEvalError> t) {
    if (!t) return std::unexpected(std::move(t.error()));
    return source::to_script_value(std::move(*t));
}

}  // namespace

// A traversal that is not anonymous prints as the fixed type name, whatever steps it holds; an
// anonymous one prints as its token literal.
std::string traversal_text(const ScriptGraphTraversalSource& t) {
    if (!t.anonymous) return "GraphTraversalSource";
    return source::token_literal(t);
}

void register_terminals(registry::Registry& reg) {
    // Sets the display name only; the signatures below use type_name for the same type.
    reg.register_type_with_name<ScriptGraphTraversalSource>("GraphTraversalSource");
    const lang::ParamType self = registry::mut_param<ScriptGraphTraversalSource>();
    const std::string traversal = registry::type_name<ScriptGraphTraversalSource>();
    auto text = [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
        return ScriptValue::string(traversal_text(receiver_of(args[0])));
    };
    reg.register_fn("to_string", {self}, "string", text);
    reg.register_fn("to_debug", {self}, "string", text);
    reg.register_fn("with", {self, lang::t_string(), lang::t_dynamic()}, "Result<" + traversal + ">",
                    [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> lang::NativeResult {
                        // The key is copied into its own string, while the value is moved out of
                        // its slot, which is not read again afterwards.
                        std::string key(args[1].flatten().as_string());
                        return wrap(source::with(ctx, receiver_of(args[0]), std::move(key), std::move(args[2])));
                    });
    const lang::ParamType option = registry::param<value::WithOptions>();
    // The option forms declare a plain traversal result, not a Result, because their callables
    // have no error path.
    reg.register_fn("with", {self, option}, traversal,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        return source::to_script_value(
                            source::with_option_flag(receiver_of(args[0]), *args[1].flatten().try_cast<value::WithOptions>()));
                    });
    // This overload and the key and value form both take two arguments after the receiver; the
    // type of the first one, option or string, tells them apart. With two options, args[1] is the
    // option being set and args[2] is its value.
    reg.register_fn("with", {self, option, option}, traversal,
                    [](ScriptCallContext&, std::span<ScriptValue> args) -> lang::NativeResult {
                        return source::to_script_value(source::with_option_value(
                            receiver_of(args[0]), *args[1].flatten().try_cast<value::WithOptions>(),
                            *args[2].flatten().try_cast<value::WithOptions>()));
                    });
}

}  // namespace marrowvine::script::register_
