// Registrations of set values and of maps with non-string keys.
#include <memory>
#include <utility>

#include "script/eval_access.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/register/token_support.hpp"
#include "script/register/tokens.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/tokens/set.hpp"

namespace marrowvine::script::register_::tokens {

namespace {

using namespace support;
using lang::NativeResult;
using lang::ScriptCallContext;
using registry::mut_param;
using registry::param;
using script::tokens::ScriptMap;
using script::tokens::ScriptSet;
using script::tokens::ScriptSetTokens;

// Builds the native for a set made from separate arguments, where `first` counts the leading
// arguments to skip. With a token receiver and two values, args.size() is 3 and first is 1, so two
// values are gathered from indexes 1 and 2. The module form has no receiver and passes 0. There
// must be at least `first` arguments, since the unsigned subtraction in reserve would wrap
// otherwise; the parameter lists in register_set ensure it.
lang::NativeCallable set_of(std::size_t first) {
    return [first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        std::vector<ScriptValue> values;
        values.reserve(args.size() - first);
        for (std::size_t i = first; i < args.size(); ++i) values.push_back(take(args, i));
        auto made = script::tokens::set::script_set_from(std::move(values));
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
}

// As set_of, but the values come from the one array argument at index `at`: 1 behind a token
// receiver, 0 in the module. Both ways end in script_set_from, so the same values are accepted or
// refused however they were passed.
lang::NativeCallable set_of_list(std::size_t at) {
    return [at](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        ScriptValue list = take(args, at);
        auto made = script::tokens::set::script_set_from(list.as_array());
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
}

// The receiver as a reference into the argument span, valid while the native runs. The natives
// below therefore convert what they return instead of handing out parts of the map.
const ScriptMap& map_arg(std::span<ScriptValue> args) { return arg<ScriptMap>(args, 0); }

ScriptValue to_script(const value::ElementProperty& v) { return dynamic::element_property_to_dynamic(v); }

// The key as a graph value within the evaluation's value-depth bound.
std::expected<value::ElementProperty, lang::ScriptEvalError> key_of(ScriptCallContext& ctx, ScriptValue key) {
    // Conversion comes before any lookup, so a key nested too deeply gives an error and is not
    // mistaken for an absent one.
    uint64_t bound = access::value_depth_of(ctx);
    auto converted = dynamic::convert_bounded(std::move(key), bound);
    if (!converted) return std::unexpected(dynamic::value_too_deep_error(bound));
    return std::move(*converted);
}

}  // namespace

// Offers the same constructors twice: as methods on the token value and as functions of the static
// module "Set". The two forms differ in the receiver, hence the offsets 1 and 0.
void register_set(Registry& r) {
    auto module = std::make_shared<lang::ScriptModule>();
    const std::string result = fallible(tname<ScriptSet>());
    // One overload per argument count, from no values up to ten; a longer set goes through
    // of_list. For k = 2 the method takes the token and two dynamics, the module function just the
    // two dynamics.
    for (std::size_t k = 0; k <= 10; ++k) {
        std::vector<lang::ParamType> params{param<ScriptSetTokens>()};
        // resize keeps the token at index 0 and fills the k places behind it with the dynamic
        // type; for k = 0 nothing is added.
        params.resize(k + 1, lang::t_dynamic());
        r.register_fn("of", params, result, set_of(1));
        add_plain_fn(*module, "of", std::vector<lang::ParamType>(k, lang::t_dynamic()), result, set_of(0));
    }
    for (std::string_view name : {"ofList", "of_list"}) {
        r.register_fn(std::string(name), {param<ScriptSetTokens>(), lang::t_array()}, result, set_of_list(1));
        add_plain_fn(*module, name, {lang::t_array()}, result, set_of_list(0));
    }
    r.register_type_with_name<ScriptSetTokens>("SetTokens");
    r.register_type_with_name<ScriptSet>("Set");
    r.register_static_module("Set", module);
}

// Registers reading, comparing and iterating for maps whose keys may be graph values of other
// kinds than strings. None of these natives adds or removes an entry of the receiver, even where
// the parameter is declared mutable.
void register_script_map(Registry& r) {
    r.register_type_with_name<ScriptMap>("Map");
    const std::vector<lang::ParamType> self{mut_param<ScriptMap>()};
    // An absent key answers unit, not an error. The result is fallible because converting the key
    // can exceed the depth bound.
    r.register_fn("index$get$", {mut_param<ScriptMap>(), lang::t_dynamic()}, fallible("Dynamic"),
                  [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
                      auto key = key_of(ctx, take(args, 1));
                      if (!key) return std::unexpected(std::move(key.error()));
                      const value::ElementProperty* found = map_arg(args).map.get(*key);
                      return found ? to_script(*found) : ScriptValue::unit();
                  });
    // A string key is looked up by its text with no conversion to a graph value, so this overload
    // has no error path and declares a plain result.
    r.register_fn("index$get$", {mut_param<ScriptMap>(), lang::t_string()}, "Dynamic",
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      const value::ElementProperty* found = map_arg(args).map.get_str(args[1].as_string());
                      return found ? to_script(*found) : ScriptValue::unit();
                  });
    r.register_fn("len", self, "i64", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::integer(static_cast<int64_t>(map_arg(args).map.size()));
    });
    register_fns(r, {"is_empty", "isEmpty"}, self, "bool",
                 [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                     return ScriptValue::boolean(map_arg(args).map.size() == 0);
                 });
    // Walks the map in the same order as "values" does, so for an unchanged map the key at
    // position i belongs to the value at position i.
    r.register_fn("keys", self, "array", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        std::vector<ScriptValue> keys;
        keys.reserve(map_arg(args).map.size());
        for (const auto& e : map_arg(args).map) keys.push_back(to_script(e.key));
        return ScriptValue::array(std::move(keys));
    });
    r.register_fn("values", self, "array", [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        std::vector<ScriptValue> values;
        values.reserve(map_arg(args).map.size());
        for (const auto& e : map_arg(args).map) values.push_back(to_script(e.value));
        return ScriptValue::array(std::move(values));
    });
    // Tests whether an entry exists, not what it holds. This tells an absent key from a stored
    // value that reads as unit, which indexing cannot do.
    register_fns(r, {"contains", "containsKey", "contains_key"}, {mut_param<ScriptMap>(), lang::t_dynamic()},
                 fallible("bool"), [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
                     auto key = key_of(ctx, take(args, 1));
                     if (!key) return std::unexpected(std::move(key.error()));
                     return ScriptValue::boolean(map_arg(args).map.get(*key) != nullptr);
                 });
    // An object map can hold string keys alone, so the first key of another kind ends the call
    // with an error naming that key, and the entries gathered so far are dropped. A map with keys
    // "a" and 2 is refused; an empty one gives an empty object map.
    register_fns(r, {"to_map", "toMap"}, self, fallible("map"),
                 [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                     lang::ScriptObjectMap out;
                     for (const auto& e : map_arg(args).map) {
                         if (!e.key.is_string()) {
                             return std::unexpected(script::tokens::map::script_error_from_script(
                                 error::ScriptError::ArgumentMismatch{
                                     "to_map", "a map whose keys are all strings",
                                     "a map with the non-string key " + script::tokens::map::map_key_text(e.key)}));
                         }
                         out.insert_or_assign(std::string(e.key.str().view()), to_script(e.value));
                     }
                     return std::move(out).into_value();
                 });
    // Both names share one native, so the plain and the debug text of a map are the same.
    register_fns(r, {"to_string", "to_debug"}, self, "string",
                 [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                     script::tokens::map::ItemLimit unlimited;
                     return ScriptValue::string(script::tokens::map::script_map_text(map_arg(args), unlimited));
                 });
    r.register_fn("==", {param<ScriptMap>(), param<ScriptMap>()}, "bool",
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      return ScriptValue::boolean(arg<ScriptMap>(args, 0).map == arg<ScriptMap>(args, 1).map);
                  });
    // Defined as the negation of the comparison behind "==", so the two operators cannot disagree.
    r.register_fn("!=", {param<ScriptMap>(), param<ScriptMap>()}, "bool",
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      return ScriptValue::boolean(!(arg<ScriptMap>(args, 0).map == arg<ScriptMap>(args, 1).map));
                  });
    // A loop over the map gets two-element arrays of key and value: an entry 1 to "a" arrives as
    // [1, "a"]. The pairs are all built before the first step, so the loop walks a finished list
    // and not the map itself.
    r.main_module().register_iterable<ScriptMap>([](ScriptMap m) {
        std::vector<ScriptValue> pairs;
        pairs.reserve(m.map.size());
        for (const auto& e : m.map) pairs.push_back(ScriptValue::array({to_script(e.key), to_script(e.value)}));
        return pairs;
    });
}

}  // namespace marrowvine::script::register_::tokens
