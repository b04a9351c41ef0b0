// The predicate share of the token registrations: the P and TextP namespaces,
// their static and global modules, and the bare predicate functions.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "script/eval_access.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/register/token_support.hpp"
#include "script/register/tokens.hpp"
#include "script/tokens/script_map.hpp"
#include "script/tokens/namespaces.hpp"

namespace marrowvine::script::register_::tokens {

namespace {

using namespace support;
using script::tokens::ArgP;
using script::tokens::ScriptP;
using script::tokens::ScriptTextP;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptModule;
using registry::mut_param;
using registry::param;
using K = ArgP::Kind;
namespace pred = script::tokens::predicate;

// Where the builder's arguments start: 1 after a namespace object, else 0.
lang::NativeCallable one_value(K kind, std::size_t first) {
    // Captures by value, since the callable is kept by a registry long after this call has
    // returned. In `P.gt(30)` the arguments are the P object and 30, so `first` is 1 and the value
    // is `args[1]`; as the bare `gt(30)` it is `args[0]`.
    return [kind, first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return custom(ArgP::one(kind, take(args, first)));
    };
}
// Keeps the script's order of the two bounds: `P.between(1, 5)` arrives as P, 1, 5 and with
// `first` 1 reads `args[1]` and `args[2]`. The parameter list registered beside it must therefore
// hold `first + 2` entries, as nothing here checks the count.
lang::NativeCallable two_values(K kind, std::size_t first) {
    return [kind, first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return custom(ArgP::two(kind, take(args, first), take(args, first + 1)));
    };
}
// within/without with one value or with several gathered into one list.
lang::NativeCallable listed(K kind, std::size_t first) {
    // One callable serves every arity, telling them apart by the argument count. The subtraction
    // is unsigned, so `args` must hold at least `first` entries; the parameter lists it is
    // registered with ensure that.
    return [kind, first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        ScriptValue list;
        if (args.size() - first == 1) {
            // A lone argument is handed on as it is, so `within([1, 2])` means the members of that
            // list and not a list holding a list.
            list = take(args, first);
        } else {
            // `P.within(1, 2, 3)` has four arguments and `first` 1, so three items are gathered,
            // in the order written, into the array [1, 2, 3].
            std::vector<ScriptValue> items;
            items.reserve(args.size() - first);
            for (std::size_t i = first; i < args.size(); ++i) items.push_back(take(args, i));
            list = ScriptValue::array(std::move(items));
        }
        // Every kind but WithIn ends up as `without`, so this builder must only be given WithIn or
        // WithOut.
        return custom(kind == K::WithIn ? pred::script_p_within(std::move(list))
                                        : pred::script_p_without(std::move(list)));
    };
}
// Reads the argument as a GType without testing it, so it may only be registered where the
// parameter at `first` is declared as `param<value::GType>()`. It cannot fail, which is why its
// result type is the plain one.
lang::NativeCallable type_of_token(std::size_t first) {
    return [first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return custom(ArgP::type_of(arg<value::GType>(args, first)));
    };
}
// The text form of `typeOf`: the name is looked up when the call runs, and an unknown one becomes
// the call's error. Registrations of it must declare a string parameter at `first` and a fallible
// result.
lang::NativeCallable type_of_named(std::size_t first) {
    return [first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        auto made = type_of_name(args[first].as_string());
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
}
// The pattern is handed over when the predicate is made, so one that `regex_predicate` refuses
// fails at this call and not later, when the predicate is applied.
lang::NativeCallable regex_of(K kind, std::size_t first) {
    return [kind, first](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        auto made = pred::regex_predicate(kind, args[first].as_string());
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
}
// not(p), and p.and(q) / p.or(q) on a receiver.
lang::NativeCallable connective(std::string_view step, std::size_t operand) {
    // `step` is a view held for the life of the callable, so callers must pass text that outlives
    // it, as the string literals used here do; a view of a temporary string would dangle.
    return [step, operand](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
        // `not` has no receiver: slot 0 is then the P object or the operand itself, and reading it
        // as a predicate would be wrong. For `and` and `or` slot 0 is the predicate the method was
        // called on.
        const ArgP* receiver = step == "not" ? nullptr : &arg<ArgP>(args, 0);
        // Clamped before narrowing: a limit of 4294967296 cast straight to 32 bits would become 0
        // and turn the widest setting into the strictest. With the clamp it becomes 4294967295.
        auto bound = static_cast<std::uint32_t>(std::min<uint64_t>(access::value_depth_of(ctx), UINT32_MAX));
        auto made = pred::combine(step, receiver, args[operand], bound);
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
}

// Copying a TextForm does not copy its names: an initializer_list only refers to its array. Here
// that array is made with the constant table and lasts as long as it does; one made from a local
// list would not.
struct TextForm {
    std::initializer_list<std::string_view> names;
    K kind;
};
// Shared by the lower-case modules, the P and TextP methods and the bare functions, so a row added
// here shows up in all of them. The PascalCase modules spell out their own lists and need a
// matching entry by hand.
const std::array<TextForm, 4> kTextPairs{{
    {{"startingWith", "starting_with"}, K::StartingWith},
    {{"notStartingWith", "not_starting_with"}, K::NotStartingWith},
    {{"endingWith", "ending_with"}, K::EndingWith},
    {{"notEndingWith", "not_ending_with"}, K::NotEndingWith},
}};

std::vector<lang::ParamType> dyns(std::size_t n) { return std::vector<lang::ParamType>(n, lang::t_dynamic()); }

// Parameters of a method called on a namespace object: the object first, then `n` dynamic values.
// `with_object<ScriptP>(2)` gives three parameters, which is why the builders registered with it
// take 1 as `first`.
template <class Ns>
std::vector<lang::ParamType> with_object(std::size_t n) {
    std::vector<lang::ParamType> params{param<Ns>()};
    for (std::size_t i = 0; i < n; ++i) params.push_back(lang::t_dynamic());
    return params;
}

// Module functions of the builders: module-only, fixed descriptions, no docs.
ModuleFn val_fn(lang::NativeCallable call) {
    // The description lists the parameter and then the result, so it has one entry more than the
    // parameter list; keep the two in step when changing the arity.
    return ModuleFn{dyns(1), {"val: Dynamic", "ArgP"}, tname<ArgP>(), std::move(call), "", false};
}
ModuleFn val2_fn(lang::NativeCallable call) {
    return ModuleFn{dyns(2), {"val: Dynamic", "val1: Dynamic", "ArgP"}, tname<ArgP>(), std::move(call), "", false};
}
// Takes the GType token alone. The form with a type's name as text is registered as a function
// instead, by `register_p` and `register_global_predicates`.
ModuleFn gtype_fn() {
    return ModuleFn{{param<value::GType>()}, {"val: GType", "ArgP"}, tname<ArgP>(), type_of_token(0), "", false};
}
// The result is marked fallible in both the description and the declared type, because `regex_of`
// may answer with an error.
ModuleFn pattern_fn(K kind) {
    return ModuleFn{{lang::t_string()}, {"pattern: string", fallible("ArgP")}, fallible(tname<ArgP>()),
                    regex_of(kind, 0), "", false};
}

// ArgPModule: the lower-case builders and the operations on a predicate value.
std::shared_ptr<ScriptModule> arg_p_module() {
    // Builds a new module at each call, so the caller may go on adding to it. No namespace object
    // precedes the arguments of a module function, hence `first` is 0 throughout.
    auto m = std::make_shared<ScriptModule>();
    // Only the first element names `std::pair`; the loop deduces the element type from it, and the
    // bare braces after it are converted to that type. The name must stay on whichever entry comes
    // first.
    for (auto [name, kind] : {std::pair{"eq", K::Eq}, {"neq", K::Neq}, {"lt", K::Lt}, {"gt", K::Gt}, {"lte", K::Lte},
                              {"gte", K::Gte}})
        add_module_fn(*m, {name}, val_fn(one_value(kind, 0)));
    // Only the form with one argument; `register_p` adds those with 2 to 10.
    add_module_fn(*m, {"within"}, val_fn(listed(K::WithIn, 0)));
    add_module_fn(*m, {"without"}, val_fn(listed(K::WithOut, 0)));
    for (auto [name, kind] : {std::pair{"inside", K::Inside}, {"outside", K::Outside}, {"between", K::Between}})
        add_module_fn(*m, {name}, val2_fn(two_values(kind, 0)));
    for (const auto& form : kTextPairs) add_module_fn(*m, form.names, val_fn(one_value(form.kind, 0)));
    add_module_fn(*m, {"containing"}, val_fn(one_value(K::Containing, 0)));
    add_module_fn(*m, {"notContaining", "not_containing"}, val_fn(one_value(K::NotContaining, 0)));
    add_module_fn(*m, {"typeOf"}, gtype_fn());
    // The receiver is the predicate itself and sits at slot 0, which each function below reads as
    // an ArgP.
    const std::vector<lang::ParamType> receiver{mut_param<ArgP>()};
    add_module_fn(*m, {"get$enum_type"},
                  ModuleFn{receiver, {"arg_p: &mut ArgP", "string"}, "string",
                           [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                               return ScriptValue::string(std::string(arg<ArgP>(args, 0).enum_type()));
                           },
                           "/// Return the current variant of `ArgP`.", true});
    add_module_fn(*m, {"get$value"},
                  ModuleFn{receiver, {"arg_p: &mut ArgP", "Dynamic"}, "Dynamic",
                           [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                               return pred::get_value(arg<ArgP>(args, 0));
                           },
                           "/// Return the inner value.", true});
    // The complement is built first and measured afterwards, since it is the result's depth that
    // counts. A result exactly as deep as the limit passes; only a deeper one is refused.
    add_module_fn(*m, {"negate"},
                  ModuleFn{receiver, {"arg_p: &mut ArgP", "ArgP"}, tname<ArgP>(),
                           [](ScriptCallContext& ctx, std::span<ScriptValue> args) -> NativeResult {
                               ArgP negated = ArgP::not_(arg<ArgP>(args, 0));
                               uint64_t bound = access::value_depth_of(ctx);
                               if (negated.depth() > bound) return std::unexpected(dynamic::value_too_deep_error(bound));
                               return custom(std::move(negated));
                           },
                           "/// The complement of the predicate (see the book page Predicates for the deviation from "
                           "TinkerPop).\n///\n/// Example: `g.v().has(\"age\", P.gt(30).negate()).values(\"name\")"
                           ".to_list()` returns `[\"marko\", \"vadas\"]`",
                           true});
    add_module_fn(*m, {"to_string", "to_debug"},
                  ModuleFn{receiver, {"arg_p: &mut ArgP", "string"}, "string",
                           [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                               return ScriptValue::string(pred::to_string(arg<ArgP>(args, 0)));
                           },
                           "/// Printing", true});
    return m;
}

// Kept apart from `arg_p_module` so that `register_p` can merge these names into the static module
// alone.
std::shared_ptr<ScriptModule> arg_p_pascal_module() {
    auto m = std::make_shared<ScriptModule>();
    for (auto [name, kind] : {std::pair{"Eq", K::Eq}, {"Neq", K::Neq}, {"Lt", K::Lt}, {"Gt", K::Gt}, {"Lte", K::Lte},
                              {"Gte", K::Gte}})
        add_module_fn(*m, {name}, val_fn(one_value(kind, 0)));
    add_module_fn(*m, {"WithIn"}, val_fn(listed(K::WithIn, 0)));
    add_module_fn(*m, {"WithOut"}, val_fn(listed(K::WithOut, 0)));
    for (auto [name, kind] : {std::pair{"Inside", K::Inside}, {"Outside", K::Outside}, {"Between", K::Between}})
        add_module_fn(*m, {name}, val2_fn(two_values(kind, 0)));
    // Written out because `kTextPairs` holds only the camelCase and snake_case spellings.
    for (auto [name, kind] : {std::pair{"StartingWith", K::StartingWith}, {"NotStartingWith", K::NotStartingWith},
                              {"EndingWith", K::EndingWith}, {"NotEndingWith", K::NotEndingWith},
                              {"Containing", K::Containing}, {"NotContaining", K::NotContaining}})
        add_module_fn(*m, {name}, val_fn(one_value(kind, 0)));
    add_module_fn(*m, {"TypeOf"}, gtype_fn());
    m->set_doc(
        "/// The PascalCase twins of `ArgPModule` (`P::Eq`-style), registered only in the\n"
        "/// static module, never as bare globals.");
    return m;
}

// `register_text_p` calls this twice, so its static and global modules are separate objects and a
// change to one does not reach the other.
std::shared_ptr<ScriptModule> text_p_module() {
    auto m = std::make_shared<ScriptModule>();
    add_module_fn(*m, {"regex"}, pattern_fn(K::Regex));
    add_module_fn(*m, {"notRegex", "not_regex"}, pattern_fn(K::NotRegex));
    for (const auto& form : kTextPairs) add_module_fn(*m, form.names, val_fn(one_value(form.kind, 0)));
    add_module_fn(*m, {"containing"}, val_fn(one_value(K::Containing, 0)));
    add_module_fn(*m, {"notContaining", "not_containing"}, val_fn(one_value(K::NotContaining, 0)));
    return m;
}

// Twins for the builders that take a plain value; `regex` and `notRegex` keep only their
// lower-case names.
std::shared_ptr<ScriptModule> text_p_pascal_module() {
    auto m = std::make_shared<ScriptModule>();
    for (auto [name, kind] : {std::pair{"StartingWith", K::StartingWith}, {"NotStartingWith", K::NotStartingWith},
                              {"EndingWith", K::EndingWith}, {"NotEndingWith", K::NotEndingWith},
                              {"Containing", K::Containing}, {"NotContaining", K::NotContaining}})
        add_module_fn(*m, {name}, val_fn(one_value(kind, 0)));
    return m;
}

// Starts at 2 because the form with one argument is already in the module, and includes 10, making
// nine overloads. A longer set of values has to be passed as one list.
void add_listed_arities(ScriptModule& m, std::string_view name, K kind) {
    for (std::size_t n = 2; n <= 10; ++n) add_plain_fn(m, name, dyns(n), tname<ArgP>(), listed(kind, 0));
}

}  // namespace

void register_p(Registry& r) {
    // The predicate type is registered here and not in the other two functions, although what they
    // register returns it as well.
    r.register_type_with_name<ArgP>("Predicate");
    r.register_type_with_name<ScriptP>("P");
    const std::string result = tname<ArgP>();
    for (auto [name, kind] : {std::pair{"eq", K::Eq}, {"neq", K::Neq}, {"lt", K::Lt}, {"lte", K::Lte}, {"gt", K::Gt},
                              {"gte", K::Gte}})
        r.register_fn(name, with_object<ScriptP>(1), result, one_value(kind, 1));
    for (auto [name, kind] : {std::pair{"inside", K::Inside}, {"outside", K::Outside}, {"between", K::Between}})
        r.register_fn(name, with_object<ScriptP>(2), result, two_values(kind, 1));
    register_fns(r, {"within"}, with_object<ScriptP>(1), result, listed(K::WithIn, 1));
    register_fns(r, {"without"}, with_object<ScriptP>(1), result, listed(K::WithOut, 1));
    register_fns(r, {"WithIn"}, with_object<ScriptP>(1), result, listed(K::WithIn, 1));
    register_fns(r, {"WithOut"}, with_object<ScriptP>(1), result, listed(K::WithOut, 1));
    for (const auto& form : kTextPairs) register_fns(r, form.names, with_object<ScriptP>(1), result, one_value(form.kind, 1));
    register_fns(r, {"containing"}, with_object<ScriptP>(1), result, one_value(K::Containing, 1));
    register_fns(r, {"notContaining", "not_containing"}, with_object<ScriptP>(1), result,
                 one_value(K::NotContaining, 1));
    // Two overloads of one name, chosen by the type of the second argument: a GType token cannot
    // fail, while a text may name no type and so has a fallible result.
    r.register_fn("typeOf", {param<ScriptP>(), param<value::GType>()}, result, type_of_token(1));
    r.register_fn("typeOf", {param<ScriptP>(), lang::t_string()}, fallible(result), type_of_named(1));
    r.register_fn("not", with_object<ScriptP>(1), fallible(result), connective("not", 1));
    // `n` counts the values without the P object, so these overloads have 3 to 11 parameters in
    // all.
    for (std::size_t n = 2; n <= 10; ++n) register_fns(r, {"within", "WithIn"}, with_object<ScriptP>(n), result, listed(K::WithIn, 1));
    for (std::size_t n = 2; n <= 10; ++n)
        register_fns(r, {"without", "WithOut"}, with_object<ScriptP>(n), result, listed(K::WithOut, 1));
    // A method of a predicate and not of P: slot 0 is the left side and slot 1 the right. The
    // operand index equals that of `P.not`, where slot 0 is the unused P object.
    r.register_fn("and", {mut_param<ArgP>(), lang::t_dynamic()}, fallible(result), connective("and", 1));
    r.register_fn("or", {mut_param<ArgP>(), lang::t_dynamic()}, fallible(result), connective("or", 1));

    // The order matters from here on: what is added to `base` before the copy below reaches both
    // modules, and what is added to `statics` after it stays out of the bare names.
    std::shared_ptr<ScriptModule> base = arg_p_module();
    add_listed_arities(*base, "within", K::WithIn);
    add_listed_arities(*base, "without", K::WithOut);
    // The operand index is 0 here, against 1 for the `not` registered above, because no P object
    // comes first.
    add_plain_fn(*base, "not", dyns(1), fallible(result), connective("not", 0));
    // The static module gains the PascalCase names; the global one never does.
    auto statics = std::make_shared<ScriptModule>(*base);
    statics->merge(*arg_p_pascal_module());
    // The merged module brings only the one-argument `WithIn` and `WithOut`, so their longer forms
    // are added here, to the static module alone.
    add_listed_arities(*statics, "WithIn", K::WithIn);
    add_listed_arities(*statics, "WithOut", K::WithOut);
    r.register_static_module("P", statics);
    r.register_global_module(base);
}

void register_text_p(Registry& r) {
    r.register_type_with_name<ScriptTextP>("TextP");
    const std::string result = tname<ArgP>();
    for (const auto& form : kTextPairs)
        register_fns(r, form.names, with_object<ScriptTextP>(1), result, one_value(form.kind, 1));
    register_fns(r, {"containing"}, with_object<ScriptTextP>(1), result, one_value(K::Containing, 1));
    r.register_fn("regex", {param<ScriptTextP>(), lang::t_string()}, fallible(result), regex_of(K::Regex, 1));
    register_fns(r, {"notRegex", "not_regex"}, {param<ScriptTextP>(), lang::t_string()}, fallible(result),
                 regex_of(K::NotRegex, 1));
    register_fns(r, {"notContaining", "not_containing"}, with_object<ScriptTextP>(1), result,
                 one_value(K::NotContaining, 1));
    // Merging into this instance leaves the bare names without PascalCase twins, as the global
    // module below is made by a call of its own.
    std::shared_ptr<ScriptModule> statics = text_p_module();
    statics->merge(*text_p_pascal_module());
    r.register_static_module("TextP", statics);
    r.register_global_module(text_p_module());
}

// The bare functions, with no object before their arguments, so each builder gets 0 as `first`.
void register_global_predicates(Registry& r) {
    const std::string result = tname<ArgP>();
    for (auto [name, kind] : {std::pair{"eq", K::Eq}, {"neq", K::Neq}, {"lt", K::Lt}, {"lte", K::Lte}, {"gt", K::Gt},
                              {"gte", K::Gte}})
        r.register_fn(name, dyns(1), result, one_value(kind, 0));
    for (auto [name, kind] : {std::pair{"inside", K::Inside}, {"outside", K::Outside}, {"between", K::Between}})
        r.register_fn(name, dyns(2), result, two_values(kind, 0));
    // One argument only: the bare forms with 2 to 10 values come from the global module that
    // `register_p` registers.
    r.register_fn("within", dyns(1), result, listed(K::WithIn, 0));
    r.register_fn("without", dyns(1), result, listed(K::WithOut, 0));
    for (const auto& form : kTextPairs) register_fns(r, form.names, dyns(1), result, one_value(form.kind, 0));
    r.register_fn("containing", dyns(1), result, one_value(K::Containing, 0));
    r.register_fn("regex", {lang::t_string()}, fallible(result), regex_of(K::Regex, 0));
    register_fns(r, {"notRegex", "not_regex"}, {lang::t_string()}, fallible(result), regex_of(K::NotRegex, 0));
    register_fns(r, {"notContaining", "not_containing"}, dyns(1), result, one_value(K::NotContaining, 0));
    r.register_fn("typeOf", {param<value::GType>()}, result, type_of_token(0));
    r.register_fn("typeOf", {lang::t_string()}, fallible(result), type_of_named(0));
    r.register_fn("not", dyns(1), fallible(result), connective("not", 0));
}

// Turns a type's name into its predicate. A name the lookup does not know gives an argument
// mismatch that quotes it, so `typeOf("Strin")` reports the unknown type name "Strin" along with
// what would be accepted.
std::expected<ArgP, lang::ScriptEvalError> type_of_name(std::string_view name) {
    if (auto type = value::GType::from_type_name(name)) return ArgP::type_of(std::move(*type));
    return std::unexpected(script::tokens::map::script_error_from_script(error::ScriptError::ArgumentMismatch{
        "typeOf",
        "a GType token (GType.STRING, ...) or a registered type name (String, Integer, Long, Double, Float, Boolean, "
        "UUID, Number, List, Map, Vertex, Edge, Path, Graph)",
        "the unknown type name \"" + std::string(name) + "\""}));
}

}  // namespace marrowvine::script::register_::tokens
