/*
 * Publishes the script's token values, such as orders, scopes and cardinalities, in two forms:
 * static modules with constants and functions, and namespace object types with getters and
 * methods. register_all runs the steps one after another against a single Registry, which they
 * share. Column, Scope, SchemaMode, Pop, Direction and Merge go through enum_namespace; the other
 * tokens are set up by functions of their own. In a module function the script's arguments start
 * at slot 0, but in a method on a namespace object slot 0 holds the object and they start at slot
 * 1.
 */
#include "script/register/tokens.hpp"

#include <array>
#include <memory>
#include <utility>

#include "graph/schema/schema.hpp"
#include "graph/schema/visualize.hpp"
#include "script/eval_access.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/register/token_support.hpp"
#include "script/tokens/by.hpp"
#include "script/tokens/cardinality.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/tokens/pick.hpp"
#include "script/tokens/set.hpp"
#include "script/tokens/texts.hpp"
#include "script/tokens/uuid.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/profile.hpp"
#include "value/operator/operator.hpp"
#include "value/tokens/cast_policy.hpp"
#include "value/tokens/gtype.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::register_::tokens {

namespace {

using namespace support;
using namespace script::tokens;
using lang::NativeResult;
using lang::ScriptCallContext;
using lang::ScriptModule;
using registry::mut_param;
using registry::param;
using Module = std::shared_ptr<ScriptModule>;

// The default doc text of add_printing. The slashes belong to the text, because module docs are
// stored as literal doc comment lines.
constexpr std::string_view kPrinting = "/// Printing";

Module fresh() { return std::make_shared<ScriptModule>(); }

// to_string/to_debug of a token value, text made by `text`.
template <class T, class F>
lang::NativeCallable text_call(F text) {
    // The lambda keeps its own copy of text, so the callable stays valid after registration
    // returns. The std::string conversion lets text return either a view or a string. arg reads
    // the token by reference, also through a shared cell, and throws InternalFault if slot 0 holds
    // another type.
    return [text](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return ScriptValue::string(std::string(text(arg<T>(args, 0))));
    };
}

// The module's to_string and to_debug on a token value: one function, two names.
template <class T, class F>
void add_printing(ScriptModule& m, std::string_view param_name, std::string_view type_display, F text,
                  std::string_view doc = kPrinting) {
    // The info list must follow the ModuleFn layout: one text for each parameter, then one for the
    // result. Here that is the token, shown as a mutable reference, and "string". The type shown
    // is only a description; matching goes by mut_param<T>().
    add_module_fn(m, {"to_string", "to_debug"},
                  ModuleFn{{mut_param<T>()},
                           {std::string(param_name) + ": &mut " + std::string(type_display), "string"},
                           "string",
                           text_call<T>(text),
                           std::string(doc),
                           true});
}

// "==" and "!=" of two tokens of one enum, left by reference, right by value.
template <class T>
void add_equality(ScriptModule& m, std::string_view type_display, std::string_view eq_doc, std::string_view ne_doc) {
    // One factory serves both operators: the result is whether the comparison came out as the
    // operator wants. For "!=" equal is false, so two different tokens give same = false, and
    // false == false yields true; two equal tokens give true == false, which is false.
    auto make = [](bool equal) -> lang::NativeCallable {
        return [equal](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            bool same = arg<T>(args, 0) == arg<T>(args, 1);
            return ScriptValue::boolean(same == equal);
        };
    };
    // Both operators share these descriptions, so the list is copied into each ModuleFn. "left" is
    // shown as a reference and "right" as a plain value, in line with mut_param and param in the
    // parameter lists below.
    std::vector<std::string> info{"left: &mut " + std::string(type_display), "right: " + std::string(type_display),
                                  "bool"};
    add_module_fn(m, {"=="}, ModuleFn{{mut_param<T>(), param<T>()}, info, "bool", make(true), std::string(eq_doc), true});
    add_module_fn(m, {"!="}, ModuleFn{{mut_param<T>(), param<T>()}, info, "bool", make(false), std::string(ne_doc), true});
}

// Script names paired with token values. A vector keeps the order and lets several names carry one
// value, which the aliases below rely on. The names are views, so the text behind them must live
// at least as long as the list is in use.
template <class T>
using Members = std::vector<std::pair<std::string_view, T>>;

template <class Ns, class T>
void add_getters(Registry& r, const Members<T>& members) {
    // Ns has to be given by the caller, as it appears in no argument; T follows from the list.
    // Each value is copied into its own getter, so the list may be destroyed after the call.
    for (const auto& [name, value] : members) register_const_get<Ns>(r, name, value);
}

template <class T>
void add_constants(ScriptModule& m, const Members<T>& members) {
    // The module side of the list that add_getters puts on the namespace object. Callers that pass
    // one list to both helpers keep the two forms in step; those that pass separate lists can
    // offer different names.
    for (const auto& [name, value] : members) m.set_constant(std::string(name), ScriptValue::custom(value));
}

// The common shape: display names, getters, printing (and equality), constants, publication.
template <class T, class Ns, class F>
void enum_namespace(Registry& r, std::string_view ns, std::string_view value_display, std::string_view ns_display,
                    const Members<T>& members, std::string_view param_name, F text,
                    std::string_view param_type = {}) {
    // The token type and its namespace object are separate C++ types with separate display names,
    // for example "Column" for the token and "ColumnTokens" for the object. The module takes its
    // name from ns.
    r.register_type_with_name<T>(std::string(value_display));
    r.register_type_with_name<Ns>(std::string(ns_display));
    add_getters<Ns>(r, members);
    Module m = fresh();
    // param_type changes only the type shown in the description of the printing functions. When it
    // is left out, the token's display name is used. Scope passes "TraversalScope" there and still
    // has the display name "Scope".
    add_printing<T>(*m, param_name, param_type.empty() ? value_display : param_type, text);
    // Decided at compile time: of the enums sent through this helper, only Pop gets "==" and "!="
    // here. The doc texts speak of pop tokens, so another type would need its own texts. Operator,
    // Barrier and WithOptions call add_equality themselves.
    if constexpr (std::is_same_v<T, value::Pop>)
        add_equality<T>(*m, value_display, "/// Equality of two pop tokens.", "/// Inequality of two pop tokens.");
    add_constants(*m, members);
    // Publication comes last, when the module already has its printing functions, any operators
    // and its constants.
    r.register_static_module(std::string(ns), m);
}

// ---- 1. By, value side -------------------------------------------------------

void register_by_values(Registry& r) {
    // The value type ArgBy is displayed as "By", while the written descriptions below call it
    // "ArgBy". ScriptBy, the namespace object type, gets the same display name "By" in
    // register_by_object.
    r.register_type_with_name<ArgBy>("By");
    Module m = fresh();
    // The text is copied into a std::string, so the token owns its property name and does not
    // depend on the argument after the call.
    auto property = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return custom(ArgBy(ArgBy::Property{std::string(args[0].as_string())}));
    };
    // take moves the traversal out of its slot, which must not be read again afterwards. The token
    // then holds the script value itself, not a compiled form of it.
    auto traversal = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        return custom(ArgBy(ArgBy::Traversal{take(args, 0)}));
    };
    // Parsing the path can fail. The error is moved into the native's result, which is why
    // JsonPath is declared with a Result type while Property and Traversal name the token type
    // directly.
    auto json_path = [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
        auto made = by::json_path_arg(args[0].as_string());
        if (!made) return std::unexpected(std::move(made.error()));
        return custom(std::move(*made));
    };
    // The registered signature uses the type name from the registry, while the info texts spell
    // out "ArgBy" by hand. Renaming the type therefore means changing those texts as well.
    const std::string by_name = tname<ArgBy>();
    add_module_fn(*m, {"Property"},
                  ModuleFn{{lang::t_string()},
                           {"prop: string", "ArgBy"},
                           by_name,
                           property,
                           "/// A by() argument that reads the named property (the same as by(\"name\")).\n///\n"
                           "/// Example: `g.v().has_label(\"person\").order().by(By.Property(\"age\")).values(\"name\")"
                           ".to_list()` returns `[\"vadas\", \"marko\", \"josh\", \"peter\"]`",
                           false});
    add_module_fn(*m, {"Traversal"},
                  ModuleFn{{param<source::ScriptGraphTraversalSource>()},
                           {"prop: ScriptGraphTraversalSource", "ArgBy"},
                           by_name,
                           traversal,
                           "/// A by() argument that runs a child traversal (the same as by(__.x())).\n///\n"
                           "/// Example: `g.v().has_label(\"person\").order().by(By.Traversal(__.out_e().count()))"
                           ".values(\"name\").to_list()` returns `[\"vadas\", \"peter\", \"josh\", \"marko\"]`",
                           false});
    add_module_fn(*m, {"JsonPath"},
                  ModuleFn{{lang::t_string()},
                           {"path: string", fallible("ArgBy")},
                           fallible(by_name),
                           json_path,
                           "/// A by() argument that reads a nested value by a JSONPath.\n///\n"
                           "/// Example: `g.inject(#{a: #{b: 2}}, #{a: #{b: 1}}).order().by(By.JsonPath(\"a.b\"))"
                           ".to_list()` returns `[#{\"a\": #{\"b\": 1}}, #{\"a\": #{\"b\": 2}}]`",
                           false});
    // Set global, as are the other functions here that take a finished token; the constructors
    // Property, Traversal and JsonPath are not.
    add_module_fn(*m, {"get$enum_type"},
                  ModuleFn{{mut_param<ArgBy>()},
                           {"arg_by: &mut ArgBy", "string"},
                           "string",
                           text_call<ArgBy>([](const ArgBy& b) { return b.enum_type(); }),
                           "/// Return the current variant of `ArgBy`.",
                           true});
    // The variants hold different things, such as a string in Property and a script value in
    // Traversal, so no single result type fits and Dynamic is declared.
    add_module_fn(*m, {"get$value"},
                  ModuleFn{{mut_param<ArgBy>()},
                           {"arg_by: &mut ArgBy", "Dynamic"},
                           "Dynamic",
                           [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                               return arg<ArgBy>(args, 0).inner_value();
                           },
                           "/// Return the inner value.",
                           true});
    add_printing<ArgBy>(*m, "arg_by", "ArgBy", [](const ArgBy& b) { return b.token_literal(); });
    // These four variants carry no data, so one ready-made value for each is enough. The variants
    // that need an argument are the functions above. ArgBy also has a Key variant, which is
    // offered through T rather than here.
    m->set_constant("Label", custom(ArgBy(ArgBy::Label{})));
    m->set_constant("Id", custom(ArgBy(ArgBy::Id{})));
    m->set_constant("Value", custom(ArgBy(ArgBy::Value{})));
    m->set_constant("Count", custom(ArgBy(ArgBy::Count{})));
    r.register_static_module("By", m);
}

// ---- 4-7, 9, 10. Plain enum namespaces ---------------------------------------

void register_column(Registry& r) {
    // The two enum types are given explicitly, and the type of the text lambda is deduced. The
    // member names go both to the ColumnTokens getters and to the constants of the Column module.
    enum_namespace<value::Column, ScriptColumn>(r, "Column", "Column", "ColumnTokens",
                                                {{"keys", value::Column::keys}, {"values", value::Column::values}},
                                                "column", [](value::Column c) { return value::column::token_literal(c); });
}

void register_scope(Registry& r) {
    using value::Scope;
    // Each scope has a lower-case and a capitalised name for the same enumerator. Printing works
    // from the enumerator, so Scope.Local and Scope.local give the same text and the spelling used
    // is lost.
    enum_namespace<Scope, ScriptScope>(
        r, "Scope", "Scope", "ScopeTokens",
        {{"local", Scope::local}, {"global", Scope::global}, {"Local", Scope::local}, {"Global", Scope::global}},
        "scope", [](Scope s) { return value::scope::token_literal(s); }, "TraversalScope");
}

void register_schema_mode(Registry& r) {
    using graph::schema::SchemaMode;
    // The enumerators are capitalised in C++ but are offered to scripts only in lower case:
    // SchemaMode::None is read as SchemaMode.none. Unlike Scope and Pop, there are no second
    // spellings.
    enum_namespace<SchemaMode, ScriptSchemaMode>(
        r, "SchemaMode", "SchemaMode", "SchemaModeTokens",
        {{"none", SchemaMode::None}, {"open", SchemaMode::Open}, {"closed", SchemaMode::Closed}}, "mode",
        [](SchemaMode m) { return schema_mode_text(m); });
}

void register_pop(Registry& r) {
    using value::Pop;
    // Eight names cover four values. Since enum_namespace adds equality for this type and compares
    // enumerators, Pop.first == Pop.First is true, while Pop.first == Pop.last is false.
    enum_namespace<Pop, ScriptPop>(r, "Pop", "Pop", "PopTokens",
                                   {{"first", Pop::first},
                                    {"last", Pop::last},
                                    {"all", Pop::all},
                                    {"mixed", Pop::mixed},
                                    {"First", Pop::first},
                                    {"Last", Pop::last},
                                    {"All", Pop::all},
                                    {"Mixed", Pop::mixed}},
                                   "pop", [](Pop p) { return value::pop::token_literal(p); });
}

void register_direction(Registry& r) {
    using value::Direction;
    // "from" and "to" are further names for OUT and IN, not values of their own. A token read as
    // Direction.from is Direction::OUT, so it also prints as OUT does and nothing downstream can
    // tell which name was used.
    enum_namespace<Direction, ScriptDirection>(r, "Direction", "Direction", "DirectionTokens",
                                               {{"OUT", Direction::OUT},
                                                {"IN", Direction::IN},
                                                {"BOTH", Direction::BOTH},
                                                {"from", Direction::OUT},
                                                {"to", Direction::IN}},
                                               "direction",
                                               [](Direction d) { return value::direction::token_literal(d); });
}

void register_merge(Registry& r) {
    using value::Merge;
    // Each script name is spelled like its enumerator and there are no aliases, so the four names
    // stand for four distinct values.
    enum_namespace<Merge, ScriptMerge>(
        r, "Merge", "Merge", "MergeTokens",
        {{"onCreate", Merge::onCreate}, {"onMatch", Merge::onMatch}, {"outV", Merge::outV}, {"inV", Merge::inV}},
        "merge", [](Merge m) { return value::merge::token_literal(m); });
}

// ---- 8. Cardinality ------------------------------------------------------------

void register_cardinality(Registry& r) {
    using value::Cardinality;
    // Two value types are involved: Cardinality is the bare token, and CardinalityValue pairs a
    // script value with a cardinality. Both get display names, since both can reach a script.
    r.register_type_with_name<Cardinality>("Cardinality");
    r.register_type_with_name<CardinalityValue>("CardinalityValue");
    r.register_type_with_name<ScriptCardinality>("CardinalityTokens");
    const Members<Cardinality> members{
        {"single", Cardinality::single}, {"list", Cardinality::list}, {"set", Cardinality::set}};
    add_getters<ScriptCardinality>(r, members);
    // slot says where the value to be tagged sits. A method on the namespace object has the object
    // in slot 0 and the value in slot 1; a module function has the value in slot 0. A wrong slot
    // would tag the object or read past the arguments. The value is moved out, not copied.
    auto tag = [](Cardinality c, std::size_t slot) -> lang::NativeCallable {
        return [c, slot](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            return custom(CardinalityValue{take(args, slot), c});
        };
    };
    // Each name is now both a getter and a method on the namespace object: Cardinality.set reads
    // the bare token, and Cardinality.set(v) returns v tagged with it.
    for (const auto& [name, c] : members)
        r.register_fn(std::string(name), {mut_param<ScriptCardinality>(), lang::t_dynamic()}, tname<CardinalityValue>(),
                      tag(c, 1));
    Module m = fresh();
    // The module repeats the pairing. A function tags a value, and add_constants below sets a
    // constant of the same name for the bare token. The doc text is put together from the name, so
    // a new entry in members is documented without further work.
    for (const auto& [name, c] : members) {
        add_module_fn(*m, {name},
                      ModuleFn{{lang::t_dynamic()},
                               {"value: Dynamic", "CardinalityValue"},
                               tname<CardinalityValue>(),
                               tag(c, 0),
                               "/// `Cardinality::" + std::string(name) + "(v)`: `v` tagged with `Cardinality." +
                                   std::string(name) + "`.",
                               false});
    }
    // Both calls add to_string and to_debug to the same module. They stay apart by parameter type:
    // one pair takes a Cardinality, the other a CardinalityValue.
    add_printing<Cardinality>(*m, "cardinality", "Cardinality",
                              [](Cardinality c) { return value::cardinality::token_literal(c); });
    add_printing<CardinalityValue>(*m, "value", "CardinalityValue",
                                   [](const CardinalityValue& v) { return v.token_literal(); });
    add_constants(*m, members);
    r.register_static_module("Cardinality", m);
}

// ---- 11-13. Operator, Barrier, WithOptions ----------------------------------------

void register_operator(Registry& r) {
    using value::Operator;
    r.register_type_with_name<Operator>("Operator");
    r.register_type_with_name<ScriptOperator>("OperatorTokens");
    Members<Operator> members;
    // Walks the numeric values from 0 up to and including sumLong. This needs the enumerators to
    // be consecutive from 0 with sumLong as the highest; one placed after it would get neither a
    // getter nor a constant.
    for (int i = 0; i <= static_cast<int>(Operator::sumLong); ++i) {
        auto op = static_cast<Operator>(i);
        members.emplace_back(value::operator_::display(op), op);
    }
    add_getters<ScriptOperator>(r, members);
    Module m = fresh();
    // Two texts exist for an operator: display gives the member name a script reads it by, and
    // token_literal gives what printing returns.
    add_printing<Operator>(*m, "operator", "Operator", [](Operator o) { return value::operator_::token_literal(o); });
    // Called directly because this type does not go through enum_namespace, which adds equality
    // only for Pop.
    add_equality<Operator>(*m, "Operator", "/// Equality of two operator tokens.", "/// Inequality of two operator tokens.");
    add_constants(*m, members);
    r.register_static_module("Operator", m);
}

void register_barrier(Registry& r) {
    using value::Barrier;
    r.register_type_with_name<Barrier>("Barrier");
    r.register_type_with_name<ScriptBarrier>("BarrierTokens");
    // A list of one. It still goes through the shared helpers, so a further barrier only has to be
    // added here to appear both as a getter and as a constant.
    const Members<Barrier> members{{"normSack", value::barrier::normSack}};
    add_getters<ScriptBarrier>(r, members);
    Module m = fresh();
    add_printing<Barrier>(*m, "barrier", "Barrier", [](Barrier b) { return value::barrier::token_literal(b); });
    // Compares two Barrier tokens by value; with normSack as the sole member, "==" between tokens
    // read from this namespace gives true and "!=" gives false.
    add_equality<Barrier>(*m, "Barrier", "/// Equality", "/// Inequality");
    add_constants(*m, members);
    r.register_static_module("Barrier", m);
}

void register_with_options(Registry& r) {
    using value::WithOptions;
    r.register_type_with_name<WithOptions>("WithOptions");
    r.register_type_with_name<ScriptWithOptions>("WithOptionsTokens");
    Members<WithOptions> members;
    // The same walk as for Operator, here ending at map inclusive. map has to stay the highest
    // enumerator, or the ones after it are left out without any error.
    for (int i = 0; i <= static_cast<int>(WithOptions::map); ++i) {
        auto w = static_cast<WithOptions>(i);
        members.emplace_back(value::with_options::member_name(w), w);
    }
    add_getters<ScriptWithOptions>(r, members);
    Module m = fresh();
    add_printing<WithOptions>(*m, "option", "WithOptions",
                              [](WithOptions w) { return value::with_options::token_literal(w); });
    // The operators are bound to WithOptions on both sides, so this overload does not compare an
    // option with a number or a string.
    add_equality<WithOptions>(*m, "WithOptions", "/// Equality", "/// Inequality");
    add_constants(*m, members);
    r.register_static_module("WithOptions", m);
}

// ---- 15, 26. GType ---------------------------------------------------------------

Members<value::GType> gtype_members() {
    using value::GType;
    using K = value::ValueType::Kind;
    // Wraps a single value kind as a GType. The wider entries below, NUMBER, LIST, MAP and the
    // stream kinds, are built by GType's own factories instead.
    auto of = [](K k) { return GType::of_value(value::ValueType::of(k)); };
    // Some names share one type: INT and LONG are both Int64, and FLOAT and DOUBLE are both
    // Float64. GType.INT and GType.LONG are thus the same value and print alike. A change to one
    // of such a pair separates them for scripts.
    return {{"NULL", of(K::Null)},
            {"BOOLEAN", of(K::Boolean)},
            {"INT", of(K::Int64)},
            {"LONG", of(K::Int64)},
            {"FLOAT", of(K::Float64)},
            {"DOUBLE", of(K::Float64)},
            {"NUMBER", GType::number()},
            {"STRING", of(K::String)},
            {"UUID", of(K::Uuid)},
            {"LIST", GType::list()},
            {"MAP", GType::map()},
            {"VERTEX", GType::stream(value::StreamKind::vertex)},
            {"EDGE", GType::stream(value::StreamKind::edge)},
            {"PATH", GType::stream(value::StreamKind::path)},
            {"GRAPH", GType::stream(value::StreamKind::graph)}};
}

// Sets up the token type and its module. The getters of the namespace object are added on their
// own by register_gtype_getters, a later step of register_all; both read gtype_members, so their
// names agree.
void register_gtype_values(Registry& r) {
    r.register_type_with_name<value::GType>("GType");
    r.register_type_with_name<ScriptGType>("GTypeTokens");
    Module m = fresh();
    add_printing<value::GType>(*m, "target", "GType", [](const value::GType& g) { return g.token(); });
    add_constants(*m, gtype_members());
    r.register_static_module("GType", m);
}

// Needs no setup of its own: the display name of ScriptGType was already given in
// register_gtype_values.
void register_gtype_getters(Registry& r) { add_getters<ScriptGType>(r, gtype_members()); }

// ---- 16, 21. CastPolicy -----------------------------------------------------------

// The fallback is converted within the evaluation's value-depth bound.
NativeResult cast_policy_default(ScriptCallContext& ctx, ScriptValue value) {
    // The bound is read from the call's context each time, so the limit is that of the evaluation
    // now running, not one fixed at registration.
    uint64_t bound = access::value_depth_of(ctx);
    auto converted = dynamic::convert_bounded(std::move(value), bound);
    // A fallback nested deeper than the bound gives a script error that names the bound, and no
    // policy is made. Both forms of Default therefore declare a Result type.
    if (!converted) return std::unexpected(dynamic::value_too_deep_error(bound));
    // The policy stores the converted value, not the script value. The underscore in default_ is
    // there because default is a C++ keyword.
    return custom(value::CastPolicy::default_(std::move(*converted)));
}

void register_cast_policy_values(Registry& r) {
    using value::CastPolicy;
    r.register_type_with_name<CastPolicy>("CastPolicy");
    Module m = fresh();
    // Default is a function because it needs a fallback value; Error and Skip carry no data and
    // are plain constants below.
    add_module_fn(*m, {"Default"},
                  ModuleFn{{lang::t_dynamic()},
                           {"value: Dynamic", fallible("CastPolicy")},
                           fallible(tname<CastPolicy>()),
                           [](ScriptCallContext& ctx, std::span<ScriptValue> args) {
                               // Called through the module, so the fallback is the first argument.
                               // register_cast_policy_object passes slot 1 to the same helper.
                               return cast_policy_default(ctx, take(args, 0));
                           },
                           "/// Replace a value that does not convert with a fallback.",
                           false});
    add_printing<CastPolicy>(*m, "policy", "CastPolicy", [](const CastPolicy& p) { return p.token_literal(); });
    m->set_constant("Error", custom(CastPolicy::error()));
    m->set_constant("Skip", custom(CastPolicy::skip()));
    r.register_static_module("CastPolicy", m);
}

void register_cast_policy_object(Registry& r) {
    using value::CastPolicy;
    // The namespace object type is displayed as "CastPolicy", just like the token type from
    // register_cast_policy_values. They remain different C++ types, so overloads on one do not
    // match the other.
    r.register_type_with_name<ScriptCastPolicy>("CastPolicy");
    register_const_get<ScriptCastPolicy>(r, "Error", CastPolicy::error());
    register_const_get<ScriptCastPolicy>(r, "Skip", CastPolicy::skip());
    // The first parameter is the namespace object, which the function ignores. Conversion and its
    // depth limit are shared with the module form, so both fail on the same values.
    r.register_fn("Default", {param<ScriptCastPolicy>(), lang::t_dynamic()}, fallible(tname<CastPolicy>()),
                  [](ScriptCallContext& ctx, std::span<ScriptValue> args) {
                      return cast_policy_default(ctx, take(args, 1));
                  });
}

// ---- 17, 22. Order ----------------------------------------------------------------

void register_order_values(Registry& r) {
    using traversal::Order;
    r.register_type_with_name<Order>("Order");
    Module m = fresh();
    add_printing<Order>(*m, "order", "Order", [](Order o) { return traversal::order_text(o); });
    // The module offers only the capitalised names. Lower-case ones exist only on the namespace
    // object, which is why this list is separate from the one in register_order_object.
    add_constants(*m, Members<Order>{{"Asc", Order::Asc}, {"Desc", Order::Desc}, {"Shuffle", Order::Shuffle}});
    r.register_static_module("Order", m);
}

void register_order_object(Registry& r) {
    using traversal::Order;
    r.register_type_with_name<ScriptOrder>("Order");
    // Six names for three values: each order can be read in lower case or capitalised, and both
    // give the same enumerator. An order added here must also go into the module's list to be
    // found in both places.
    add_getters<ScriptOrder>(r, Members<Order>{{"asc", Order::Asc},
                                               {"desc", Order::Desc},
                                               {"Asc", Order::Asc},
                                               {"Desc", Order::Desc},
                                               {"shuffle", Order::Shuffle},
                                               {"Shuffle", Order::Shuffle}});
}

// ---- 18, 23. Pick -------------------------------------------------------------------

void register_pick_values(Registry& r) {
    r.register_type_with_name<Pick>("Pick");
    Module m = fresh();
    add_printing<Pick>(*m, "pick", "Pick", [](Pick p) { return pick::text(p); });
    // Constants for the three choices, capitalised only, as with Order. The printed text comes
    // from pick::text and not from the name in this list.
    add_constants(*m, Members<Pick>{{"Any", Pick::Any}, {"None", Pick::None}, {"Unproductive", Pick::Unproductive}});
    r.register_static_module("Pick", m);
}

void register_pick_object(Registry& r) {
    r.register_type_with_name<ScriptPick>("Pick");
    // The object adds lower-case names beside the module's capitalised ones. Pick.any and Pick.Any
    // return equal values; the order of the entries has no bearing on that.
    add_getters<ScriptPick>(r, Members<Pick>{{"any", Pick::Any},
                                             {"none", Pick::None},
                                             {"unproductive", Pick::Unproductive},
                                             {"Unproductive", Pick::Unproductive},
                                             {"Any", Pick::Any},
                                             {"None", Pick::None}});
}

// ---- 19. UUID -------------------------------------------------------------------------

NativeResult parse_uuid(std::string_view text) {
    // Shared by the method and the module function, so both accept the same texts and report the
    // same error. Text that does not parse gives that error as the call's result; no UUID value is
    // made.
    auto parsed = uuid::script_uuid_from_string(text);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    return custom(*parsed);
}

void register_uuid(Registry& r) {
    r.register_type_with_name<ScriptUuidTokens>("UUIDTokens");
    const std::string result = fallible(tname<ScriptUuid>());
    // Slot 0 is the UUID namespace object, so the text is in slot 1. The module version below has
    // no object and reads slot 0.
    auto method = [](ScriptCallContext&, std::span<ScriptValue> args) { return parse_uuid(args[1].as_string()); };
    register_fns(r, {"fromString", "from_string"}, {param<ScriptUuidTokens>(), lang::t_string()}, result, method);
    Module m = fresh();
    add_module_fn(*m, {"fromString", "from_string"},
                  ModuleFn{{lang::t_string()},
                           {"value: string", fallible("ScriptUuid")},
                           result,
                           [](ScriptCallContext&, std::span<ScriptValue> args) { return parse_uuid(args[0].as_string()); },
                           "/// `UUID::fromString(\"550e8400-e29b-41d4-a716-446655440000\")`: a UUID literal from its\n"
                           "/// canonical string.",
                           false});
    r.register_static_module("UUID", m);
    // A function without parameters, next to the module of the same name. It has to be a call and
    // not a constant, so that script_uuid_random runs anew each time.
    r.register_fn("UUID", {}, tname<ScriptUuid>(), [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return custom(uuid::script_uuid_random());
    });
    r.register_type_with_name<ScriptUuid>("Uuid");
    // Four names for one conversion: printing, debugging and both spellings of as_string return
    // the canonical text, with no type marker or quotes added by this code.
    register_fns(r, {"to_string", "to_debug", "as_string", "asString"}, {mut_param<ScriptUuid>()}, "string",
                 text_call<ScriptUuid>([](const ScriptUuid& u) { return u.canonical(); }));
    // Works like the factory in add_equality, where the operator's wish is compared with the
    // outcome. These overloads go to the registry instead of a module and take both sides by value
    // type.
    auto compare = [](bool equal) -> lang::NativeCallable {
        return [equal](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
            return ScriptValue::boolean((arg<ScriptUuid>(args, 0) == arg<ScriptUuid>(args, 1)) == equal);
        };
    };
    // Answers without looking at the arguments. It serves the mixed UUID and string overloads,
    // where the types alone settle the result.
    auto constant = [](bool answer) -> lang::NativeCallable {
        return [answer](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
            return ScriptValue::boolean(answer);
        };
    };
    r.register_fn("==", {param<ScriptUuid>(), param<ScriptUuid>()}, "bool", compare(true));
    r.register_fn("!=", {param<ScriptUuid>(), param<ScriptUuid>()}, "bool", compare(false));
    // A UUID never equals a string, not even its own canonical text.
    r.register_fn("==", {param<ScriptUuid>(), lang::t_string()}, "bool", constant(false));
    // Each operand order needs its own entry, because the parameter types are listed by position.
    // "!=" is registered with the opposite answer, so the two operators never agree on the same
    // pair.
    r.register_fn("==", {lang::t_string(), param<ScriptUuid>()}, "bool", constant(false));
    r.register_fn("!=", {param<ScriptUuid>(), lang::t_string()}, "bool", constant(true));
    r.register_fn("!=", {lang::t_string(), param<ScriptUuid>()}, "bool", constant(true));
}

// ---- 20. By, namespace object ------------------------------------------------------------

void register_by_object(Registry& r) {
    // Offers the tokens of register_by_values again as members of an object. Both sides have
    // Label, Id, Value and Count and the same three constructors; a change to one side has to be
    // repeated on the other.
    r.register_type_with_name<ScriptBy>("By");
    register_const_get<ScriptBy>(r, "Label", ArgBy(ArgBy::Label{}));
    register_const_get<ScriptBy>(r, "Id", ArgBy(ArgBy::Id{}));
    register_const_get<ScriptBy>(r, "Value", ArgBy(ArgBy::Value{}));
    register_const_get<ScriptBy>(r, "Count", ArgBy(ArgBy::Count{}));
    // The property name is in slot 1, behind the object. As in the module form it is copied, so
    // the token owns its text.
    r.register_fn("Property", {param<ScriptBy>(), lang::t_string()}, tname<ArgBy>(),
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      return custom(ArgBy(ArgBy::Property{std::string(args[1].as_string())}));
                  });
    // Only slot 1 is moved from; the namespace object in slot 0 is left as it was.
    r.register_fn("Traversal", {param<ScriptBy>(), param<source::ScriptGraphTraversalSource>()}, tname<ArgBy>(),
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      return custom(ArgBy(ArgBy::Traversal{take(args, 1)}));
                  });
    // Uses the same parser as the module form, so a bad path fails with the same error whichever
    // way it is written.
    r.register_fn("JsonPath", {param<ScriptBy>(), lang::t_string()}, fallible(tname<ArgBy>()),
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      auto made = by::json_path_arg(args[1].as_string());
                      if (!made) return std::unexpected(std::move(made.error()));
                      return custom(std::move(*made));
                  });
}

// ---- 24. T ---------------------------------------------------------------------------------

void register_t(Registry& r) {
    // T has no value type of its own: its members are ArgBy values, so T.id is the same kind of
    // token as By.Id and can be passed on in the same way. It adds Key, which By lacks, and leaves
    // out Count.
    const Members<ArgBy> members{{"id", ArgBy(ArgBy::Id{})},
                                 {"label", ArgBy(ArgBy::Label{})},
                                 {"key", ArgBy(ArgBy::Key{})},
                                 {"value", ArgBy(ArgBy::Value{})}};
    // No printing functions are added here, because the values are ArgBy and register_by_values,
    // an earlier step, has already provided them for that type.
    Module m = fresh();
    add_constants(*m, members);
    r.register_type_with_name<ScriptT>("TTokens");
    add_getters<ScriptT>(r, members);
    r.register_static_module("T", m);
}

// ---- 25. ProfileType ---------------------------------------------------------------------------

void register_profile_type(Registry& r) {
    using traversal::context::ProfileType;
    // A ProfileType is a set of bits, not a plain enumerator. This one value is used for both the
    // module's constant and the object's getter.
    const ProfileType memory{ProfileType::Memory};
    Module m = fresh();
    m->set_constant("Memory", custom(memory));
    r.register_type_with_name<ProfileType>("ProfileType");
    // Registered straight on the registry, where the enum tokens put their printing functions into
    // their module.
    register_fns(r, {"to_string", "to_debug"}, {mut_param<ProfileType>()}, "string",
                 text_call<ProfileType>([](const ProfileType& p) { return p.token_literal(); }));
    // Joins two selections bit by bit into a new value and leaves both operands unchanged. A
    // repeated flag has no further effect: Memory | Memory has the same bits as Memory.
    r.register_fn("|", {param<ProfileType>(), param<ProfileType>()}, tname<ProfileType>(),
                  [](ScriptCallContext&, std::span<ScriptValue> args) -> NativeResult {
                      return custom(ProfileType{arg<ProfileType>(args, 0).bits | arg<ProfileType>(args, 1).bits});
                  });
    r.register_type_with_name<ScriptProfileType>("ProfileTypeTokens");
    register_const_get<ScriptProfileType>(r, "Memory", memory);
    r.register_static_module("ProfileType", m);
}

// ---- 28. V -----------------------------------------------------------------------------------------

Members<graph::schema::VisualizeFormat> v_members() {
    Members<graph::schema::VisualizeFormat> members;
    // Covers the formats numbered 0 to 7. The count is written out, so it has to change together
    // with the enum: a format numbered 8 would not be listed, and a smaller enum would produce
    // values without an enumerator.
    for (int i = 0; i < 8; ++i) {
        auto f = static_cast<graph::schema::VisualizeFormat>(i);
        members.emplace_back(graph::schema::visualize::member_name(f), f);
    }
    return members;
}

// Builds a separate module on each call. register_v calls it twice, so the named module and the
// global one have the same content but are not the same object.
Module v_module() {
    using graph::schema::VisualizeFormat;
    Module m = fresh();
    add_printing<VisualizeFormat>(
        *m, "v", "VisualizeFormat", [](VisualizeFormat f) { return graph::schema::visualize::token_literal(f); }, "");
    add_constants(*m, v_members());
    return m;
}

void register_v(Registry& r) {
    using graph::schema::VisualizeFormat;
    r.register_type_with_name<ScriptV>("V");
    const auto members = v_members();
    add_getters<ScriptV>(r, members);
    // Lets a format be written as a call as well as a member, so V.name and V.name() give the same
    // token for a format called name. Each lambda captures its own copy of f, since the loop
    // variable is gone when the script runs.
    for (const auto& [name, f] : members) {
        r.register_fn(std::string(name), {param<ScriptV>()}, tname<VisualizeFormat>(),
                      [f](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return custom(f); });
    }
    r.register_static_module("V", v_module());
    r.register_type_with_name<ScriptV>("V");
    // The second module is registered without a name, in addition to the one published under "V"
    // above.
    r.register_global_module(v_module());
}

// ---- 29. Texts of the namespace objects ---------------------------------------------------------

template <class Ns>
void register_namespace_text(Registry& r) {
    // The text depends on the type alone: kName is read from Ns and the argument is ignored. A
    // type without a kName member does not compile here.
    register_fns(r, {"to_string", "to_debug"}, {mut_param<Ns>()}, "string",
                 [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
                     return ScriptValue::string(std::string(Ns::kName));
                 });
}

// Gives each listed type its own to_string and to_debug overload, told apart by the parameter
// type. A new namespace object has to be added to this list to get its text.
void register_namespace_texts(Registry& r) {
    register_namespace_text<ScriptP>(r);
    register_namespace_text<ScriptTextP>(r);
    register_namespace_text<ScriptGType>(r);
    register_namespace_text<ScriptUuidTokens>(r);
    register_namespace_text<ScriptSetTokens>(r);
    register_namespace_text<ScriptColumn>(r);
    register_namespace_text<ScriptV>(r);
    register_namespace_text<ScriptBy>(r);
    register_namespace_text<ScriptCastPolicy>(r);
    register_namespace_text<ScriptProfileType>(r);
    register_namespace_text<ScriptOrder>(r);
    register_namespace_text<ScriptPick>(r);
    register_namespace_text<ScriptT>(r);
    register_namespace_text<ScriptScope>(r);
    register_namespace_text<ScriptCardinality>(r);
    register_namespace_text<ScriptDirection>(r);
    register_namespace_text<ScriptMerge>(r);
    register_namespace_text<ScriptOperator>(r);
    register_namespace_text<ScriptBarrier>(r);
    register_namespace_text<ScriptWithOptions>(r);
    register_namespace_text<ScriptPop>(r);
    register_namespace_text<ScriptSchemaMode>(r);
    // ScriptSet is a value and not a namespace object, so its text is made from the instance by
    // token_literal. ScriptSetTokens, the namespace object for sets, is in the list above.
    register_fns(r, {"to_string", "to_debug"}, {mut_param<ScriptSet>()}, "string",
                 text_call<ScriptSet>([](const ScriptSet& s) { return s.token_literal(); }));
}

}  // namespace

// Runs the steps in a fixed order. By, CastPolicy, Order and Pick are each registered twice, first
// the value type with its module and later the namespace object with its getters. GType is split
// the same way, and its getters in step 26 rely on the display name set in step 15. The numbers
// match the section headings above, so a moved step should keep both in line.
void register_all(Registry& registry) {
    // The predicate builders name GType in their signatures ("_: GType"), so
    // its display name must be known before they are registered.
    registry.register_type_with_name<value::GType>("GType");
    register_by_values(registry);             // 1
    register_p(registry);                     // 2
    register_text_p(registry);                // 3
    register_column(registry);                // 4
    register_scope(registry);                 // 5
    register_schema_mode(registry);           // 6
    register_pop(registry);                   // 7
    register_cardinality(registry);           // 8
    register_direction(registry);             // 9
    register_merge(registry);                 // 10
    register_operator(registry);              // 11
    register_barrier(registry);               // 12
    register_with_options(registry);          // 13
    register_set(registry);                   // 14
    register_script_map(registry);
    register_gtype_values(registry);          // 15
    register_cast_policy_values(registry);    // 16
    register_order_values(registry);          // 17
    register_pick_values(registry);           // 18
    register_uuid(registry);                  // 19
    register_by_object(registry);             // 20
    register_cast_policy_object(registry);    // 21
    register_order_object(registry);          // 22
    register_pick_object(registry);           // 23
    register_t(registry);                     // 24
    register_profile_type(registry);          // 25
    register_gtype_getters(registry);         // 26
    register_global_predicates(registry);     // 27
    register_v(registry);                     // 28
    register_namespace_texts(registry);       // 29
}

}  // namespace marrowvine::script::register_::tokens
