/*
 * Turns calls on a traversal value into recorded steps that pick starting elements, inject values,
 * reduce the stream or convert it. The step functions hand one payload to add_step and return its
 * result; self is only read. Arguments whose conversion can fail are converted first, so an error
 * comes back through StepResult before add_step is reached and no step is recorded. The V and E
 * forms that take ids meet in start_with, while the forms without arguments record a default
 * payload.
 */
#include "script/builder/start_map.hpp"

#include <limits>
#include <utility>

#include "base/internal_fault.hpp"
#include "script/builder/detail.hpp"

namespace marrowvine::script::source {

namespace {

// Passed to operator_arg by fold_with as the description of what was expected, hence a noun phrase
// and not a full sentence.
constexpr std::string_view kFoldOperatorExpected =
    "an Operator (fold(seed, BiFunction) is not supported: pass an Operator, for example fold(0, Operator.sum))";

template <class Kind>
StepResult start_with(const Source& self, dynamic::Converted<traversal::IdList> ids) {
    if (!ids) return std::unexpected(std::move(ids.error()));
    // The true is `listed`, set even when the list is empty, so v([]) stays distinct from
    // v_empty(). There StartV{} leaves `listed` false and the ids pointer null, so a reader must
    // test the pointer before following it.
    return add_step(self, Kind{std::make_shared<const std::optional<traversal::IdList>>(std::move(*ids)), true});
}

template <class Kind>
StepResult start_with_ids(lang::ScriptCallContext& ctx, const Source& self, std::string_view step_name,
                          std::span<const lang::ScriptValue> ids) {
    return start_with<Kind>(self, dynamic::id_list_from_dynamic(step_name, ids, detail::bound_of(ctx)));
}

// The items of a list argument (in its cell when captured), read in place.
template <class Kind>
StepResult start_with_items(lang::ScriptCallContext& ctx, const Source& self, std::string_view step_name,
                            const lang::ScriptValue& list) {
    // Binds a reference, so a long list is not copied; it stays valid because the caller's own
    // parameter holds the value until the conversion returns.
    const lang::ScriptValue& v = list.is_shared() ? list.cell()->value : list;
    // Callers must already have established that the argument is an array. Another type is a
    // broken precondition, so it is thrown and not returned as a StepResult error.
    if (!v.is_array()) throw InternalFault("a list step argument of another type");
    return start_with<Kind>(self, dynamic::id_list_from_items(step_name, v, detail::bound_of(ctx)));
}

// The nearest 32-bit float; beyond the float range the nearest is an infinity
// (a plain cast would be undefined there).
float narrow_to_float(double x) {
    // Values between FLT_MAX and this limit still round down to FLT_MAX: 3.4028235e38 does, while
    // 3.5e38 becomes infinity. The limit itself is a tie, which rounds to infinity, hence >= and
    // <= below.
    constexpr double kRoundsToInfinity = 3.4028235677973366e38;  // FLT_MAX plus half an ulp
    if (x >= kRoundsToInfinity) return std::numeric_limits<float>::infinity();
    if (x <= -kRoundsToInfinity) return -std::numeric_limits<float>::infinity();
    // NaN fails both comparisons above and arrives here, where the cast keeps it NaN.
    return static_cast<float>(x);
}

}  // namespace

Source v_empty(const Source& self) { return add_step(self, step::StartV{}); }
// Wraps the id in a one-element list so that it takes the same conversion, and gives the same
// errors, as v() with one argument.
StepResult v_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue id) {
    std::vector<lang::ScriptValue> ids;
    ids.push_back(std::move(id));
    return start_with_ids<step::StartV>(ctx, self, "V", ids);
}
// Needs no call context: the id is already text, so it skips the dynamic conversion and its bound,
// and the error branch of start_with is not taken.
StepResult v_id(const Source& self, std::string_view id) {
    return start_with<step::StartV>(self, traversal::IdList(std::vector<std::string>{std::string(id)}));
}
StepResult v(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> ids) {
    return start_with_ids<step::StartV>(ctx, self, "V", ids);
}
StepResult v_list(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue list) {
    return start_with_items<step::StartV>(ctx, self, "V", list);
}
Source e_empty(const Source& self) { return add_step(self, step::StartE{}); }
StepResult e_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue id) {
    std::vector<lang::ScriptValue> ids;
    ids.push_back(std::move(id));
    return start_with_ids<step::StartE>(ctx, self, "E", ids);
}
StepResult e(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> ids) {
    return start_with_ids<step::StartE>(ctx, self, "E", ids);
}

// Takes the list by value, which keeps it alive while start_with_items reads it in place.
StepResult e_list(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue list) {
    return start_with_items<step::StartE>(ctx, self, "E", list);
}

Source inject_empty(const Source& self) { return add_step(self, step::Inject{}); }
StepResult inject_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue value) {
    // The bound applies to the injected value as a whole; a value that bounded() refuses ends the
    // call here with its error.
    auto converted = detail::bounded(std::move(value), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    PropList values;
    values.push_back(std::move(*converted));
    return add_step(self, step::Inject{std::move(values)});
}

Source count(const Source& self) { return add_step(self, step::Count{}); }
Source label(const Source& self) { return add_step(self, step::Label{}); }
Source labels(const Source& self) { return add_step(self, step::Labels{}); }
Source id(const Source& self) { return add_step(self, step::Id{}); }
Source identity(const Source& self) { return add_step(self, step::Identity{}); }
Source sack(const Source& self) { return add_step(self, step::Sack{}); }
Source fold(const Source& self) { return add_step(self, step::Fold{}); }
Source unfold(const Source& self) { return add_step(self, step::Unfold{}); }
Source max(const Source& self) { return add_step(self, step::Max{}); }
Source mean(const Source& self) { return add_step(self, step::Mean{}); }
Source median(const Source& self) { return add_step(self, step::Median{}); }
Source min(const Source& self) { return add_step(self, step::Min{}); }
Source sum(const Source& self) { return add_step(self, step::Sum{}); }
Source infer_schema_step(const Source& self) { return add_step(self, step::InferSchema{}); }

Source cap_empty(const Source& self) { return add_step(self, step::Cap{}); }
// Returns a plain Source, so there is no error result for a key: whatever value is passed goes
// through the string conversion.
Source cap_single(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::Cap{Texts{dynamic::dynamic_to_compact_string(std::move(key))}});
}
Source cap(const Source& self, std::vector<lang::ScriptValue> keys) {
    return add_step(self, step::Cap{dynamic::vec_dynamic_to_compact_string(std::move(keys))});
}

StepResult fold_with(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue seed,
                     lang::ScriptValue op) {
    // The operator is checked first: a wrong operator is reported even when the seed is too deep.
    auto reducer = detail::operator_arg(op, std::string(kFoldOperatorExpected));
    if (!reducer) return std::unexpected(std::move(reducer.error()));
    auto converted = detail::bounded(std::move(seed), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    // Reached only when both conversions succeeded, so a recorded FoldWith holds a converted seed
    // and a real Operator.
    return add_step(self, step::FoldWith{std::move(*converted), *reducer});
}

// The scoped reducers record kinds of their own, so code that handles Count does not see
// CountScoped and must treat both.
Source count_scoped(const Source& self, value::Scope scope) { return add_step(self, step::CountScoped{scope}); }
Source sum_scoped(const Source& self, value::Scope scope) { return add_step(self, step::SumScoped{scope}); }
Source min_scoped(const Source& self, value::Scope scope) { return add_step(self, step::MinScoped{scope}); }
Source max_scoped(const Source& self, value::Scope scope) { return add_step(self, step::MaxScoped{scope}); }
Source mean_scoped(const Source& self, value::Scope scope) { return add_step(self, step::MeanScoped{scope}); }

// The forms without a policy record the same kind as the _with forms, with CastPolicy::error()
// filled in, so a reader of the step finds a policy in either case.
Source as_string(const Source& self) { return add_step(self, step::AsString{CastPolicy::error()}); }
Source as_bool(const Source& self) { return add_step(self, step::AsBool{CastPolicy::error()}); }
// An empty target means that the call named no number type; as_number_t() and as_number_with()
// fill it in.
Source as_number(const Source& self) { return add_step(self, step::AsNumber{std::nullopt, CastPolicy::error()}); }
Source as_string_with(const Source& self, value::CastPolicy policy) {
    return add_step(self, step::AsString{std::move(policy)});
}
// AsStringScoped carries no policy, unlike AsString, so a scope and a cast policy cannot be
// combined in one step.
Source as_string_scoped(const Source& self, value::Scope scope) {
    return add_step(self, step::AsStringScoped{scope});
}
Source as_bool_with(const Source& self, value::CastPolicy policy) {
    return add_step(self, step::AsBool{std::move(policy)});
}
Source as_number_t(const Source& self, value::GType type) {
    return add_step(self, step::AsNumber{std::move(type), CastPolicy::error()});
}
Source as_number_with(const Source& self, value::GType type, value::CastPolicy policy) {
    return add_step(self, step::AsNumber{std::move(type), std::move(policy)});
}
Source cast(const Source& self, value::GType type) {
    return add_step(self, step::Cast{std::move(type), CastPolicy::error()});
}
Source cast_with(const Source& self, value::GType type, value::CastPolicy policy) {
    return add_step(self, step::Cast{std::move(type), std::move(policy)});
}

Source coin(const Source& self, double probability) {
    // Out-of-range input is recorded and not refused: 1e39 becomes infinity, and 1.5 stays 1.5.
    return add_step(self, step::Coin{narrow_to_float(static_cast<double>(probability))});
}
Source coin_int(const Source& self, int64_t probability) {
    // A plain cast is enough, since the largest int64_t, about 9.2e18, is far below FLT_MAX. Large
    // values can still lose precision: 16777217 becomes 16777216.
    return add_step(self, step::Coin{static_cast<float>(probability)});
}
Source math(const Source& self, std::string expression) {
    return add_step(self, step::Math{std::move(expression)});
}

}  // namespace marrowvine::script::source
