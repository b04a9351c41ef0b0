/*
 * These functions record the has-family filters, and most of them choose between two step types:
 * one storing a predicate, one storing plain values. has and has_value test the argument
 * themselves, while the id, key and label forms put their arguments in a list and let
 * split_token_args decide. Plain values and ids are converted under a bound, normally read from
 * the call context. Conversion errors are returned before the step is added, so the caller gets
 * either a new traversal or an error.
 */
#include "script/builder/has_filters.hpp"

#include <fmt/format.h>

#include <utility>

#include "script/builder/detail.hpp"
#include "script/tokens/predicate.hpp"
#include "value/literal/pvalue.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::script::source {

namespace {

// has_id(T.id, x) does not read the evaluation's bound.
constexpr uint64_t kTokenIdBound = 128;

// Only looks at the value, so callers can still move it into whichever conversion they choose
// afterwards.
bool is_predicate(const lang::ScriptValue& v) { return readable_as<tokens::predicate::ArgP>(v) != nullptr; }

// The found text of a by-argument token that has() cannot take as its first argument.
std::string token_text(const tokens::by::ArgBy& token) {
    using ArgBy = tokens::by::ArgBy;
    // The branch is chosen at compile time for each form, and the explicit std::string return type
    // lets literals and built strings share one visitor. A form newly added to ArgBy needs its own
    // branch, because the final else would report it as T.label.
    return std::visit(
        [](const auto& form) -> std::string {
            using F = std::decay_t<decltype(form)>;
            if constexpr (std::is_same_v<F, ArgBy::Traversal>) {
                return "a traversal";
            } else if constexpr (std::is_same_v<F, ArgBy::Value>) {
                return "T.value";
            } else if constexpr (std::is_same_v<F, ArgBy::Key>) {
                return "T.key";
            } else if constexpr (std::is_same_v<F, ArgBy::Count>) {
                return "Count";
            } else if constexpr (std::is_same_v<F, ArgBy::JsonPath>) {
                return value::literal::script_jpath(form.path);
            } else if constexpr (std::is_same_v<F, ArgBy::Column>) {
                return fmt::format("Column.{}", value::column::display(form.column));
            } else if constexpr (std::is_same_v<F, ArgBy::Order>) {
                return std::string(traversal::order_text(form.order));
            } else if constexpr (std::is_same_v<F, ArgBy::Labels>) {
                std::vector<std::string_view> names(form.labels.begin(), form.labels.end());
                return value::literal::script_string_array(names);
            } else if constexpr (std::is_same_v<F, ArgBy::Property>) {
                return value::literal::script_string(form.key);
            } else {
                return "T.label";  // Label and Id never reach here
            }
        },
        token.kind());
}

// The list forms of has_key and has_label.
template <class Plain, class WithPredicate>
StepResult token_list_step(const Source& self, std::string_view step_name, std::vector<lang::ScriptValue> args) {
    // The split gives either one predicate or a list of plain values, and this decides between the
    // WithPredicate and the Plain step. step_name is passed along so that the split knows which
    // script method it serves.
    auto split = dynamic::split_token_args(step_name, std::move(args));
    if (!split) return std::unexpected(std::move(split.error()));
    if (auto* predicate = std::get_if<tokens::predicate::ArgP>(&*split)) {
        return add_step(self, WithPredicate{std::move(*predicate)});
    }
    // The predicate case has returned by now, so the list is what remains; std::get would throw on
    // another alternative.
    auto& plain = std::get<std::vector<lang::ScriptValue>>(*split);
    return add_step(self, Plain{dynamic::vec_dynamic_to_compact_string(std::move(plain))});
}

}  // namespace

Source has_property(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::HasProperty{dynamic::dynamic_to_prop_key(std::move(key))});
}
Source has_not(const Source& self, lang::ScriptValue key) {
    return add_step(self, step::HasNot{dynamic::dynamic_to_prop_key(std::move(key))});
}

// A predicate and a plain value lead to different steps, so x is tested before it is converted.
// The key is converted first and serves both branches.
StepResult has(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue x) {
    PropKey prop_key = dynamic::dynamic_to_prop_key(std::move(key));
    if (is_predicate(x)) {
        auto predicate = dynamic::try_dynamic_to_argp(x);
        if (!predicate) return std::unexpected(std::move(predicate.error()));
        // The predicate comes before the key in HasP, the reverse of the script's argument order;
        // Has likewise puts its value first.
        return add_step(self, step::HasP{std::move(*predicate), std::move(prop_key)});
    }
    // The evaluation's bound is applied to plain values only; the predicate branch above does not
    // pass it on.
    auto converted = detail::bounded(std::move(x), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::Has{std::move(*converted), std::move(prop_key)});
}

// Unlike has, there is no fallback to a plain value: if x does not convert to a predicate, the
// call fails.
StepResult has_p(const Source& self, lang::ScriptValue key, lang::ScriptValue x) {
    auto predicate = dynamic::try_dynamic_to_argp(x);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return add_step(self, step::HasP{std::move(*predicate), dynamic::dynamic_to_prop_key(std::move(key))});
}

// Accepts two tokens, T.id and T.label, and forwards to the same workers as has_id and has_label.
// Another token, such as T.key, is refused with its own text in the message.
StepResult has_t(const Source& self, tokens::by::ArgBy token, lang::ScriptValue x) {
    const bool is_label = token.as<tokens::by::ArgBy::Label>() != nullptr;
    const bool is_id = token.as<tokens::by::ArgBy::Id>() != nullptr;
    if (!is_label && !is_id) {
        return std::unexpected(
            dynamic::has_t_mismatch("a property key, T.id or T.label as the first argument", token_text(token)));
    }
    // Checked before x is wrapped in a list below. has(T.id, [1, 2]) is therefore refused with a
    // hint to use P.within, and the array never reaches the list workers.
    if (detail::array_items(x) != nullptr) {
        return std::unexpected(dynamic::has_t_mismatch(
            "a value or a predicate with T.id/T.label", "an array (use P.within([..]) to match any of several values)"));
    }
    // The workers take lists, so the single value becomes a list of one. has(T.label, "person")
    // continues as has_label with one item, and has(T.id, 7) as has_id_at with one item and the
    // bound 128. A predicate travels the same way and is sorted out by the split.
    if (is_label) return has_label(self, detail::list_of(std::move(x)));
    return has_id_at(self, detail::list_of(std::move(x)), kTokenIdBound);
}

StepResult has_labeled(lang::ScriptCallContext& ctx, const Source& self, std::string label, lang::ScriptValue key,
                       lang::ScriptValue x) {
    // The label step is added to a new value, not to self. If has then refuses the key or value,
    // only its error is returned and the labelled value is dropped, so the caller never sees half
    // of the filter.
    Source labelled = add_step(self, step::HasLabel{Texts{Text(label)}});
    return has(ctx, labelled, std::move(key), std::move(x));
}

// A predicate left by the split is recorded as HasIdP without using the bound; a plain list goes
// through ids_from_dynamic with it and becomes HasId. Both converters are given the name has_id,
// also when the call came from has(T.id, x).
StepResult has_id_at(const Source& self, std::vector<lang::ScriptValue> args, uint64_t bound) {
    auto split = dynamic::split_token_args("has_id", std::move(args));
    if (!split) return std::unexpected(std::move(split.error()));
    if (auto* predicate = std::get_if<tokens::predicate::ArgP>(&*split)) {
        return add_step(self, step::HasIdP{std::move(*predicate)});
    }
    auto ids = dynamic::ids_from_dynamic("has_id", std::move(std::get<std::vector<lang::ScriptValue>>(*split)), bound);
    if (!ids) return std::unexpected(std::move(ids.error()));
    return add_step(self, step::HasId{std::move(*ids)});
}
// Same as has_id with one argument: both read the bound from the context and differ only in who
// builds the list.
StepResult has_id_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x) {
    return has_id_at(self, detail::list_of(std::move(x)), detail::bound_of(ctx));
}
StepResult has_id(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> args) {
    return has_id_at(self, std::move(args), detail::bound_of(ctx));
}
StepResult has_key_single(const Source& self, lang::ScriptValue x) { return has_key(self, detail::list_of(std::move(x))); }
StepResult has_key(const Source& self, std::vector<lang::ScriptValue> args) {
    return token_list_step<step::HasKey, step::HasKeyP>(self, "has_key", std::move(args));
}
Source has_any_label(const Source& self) { return add_step(self, step::HasAnyLabel{}); }
StepResult has_label_single(const Source& self, lang::ScriptValue x) {
    return has_label(self, detail::list_of(std::move(x)));
}
StepResult has_label(const Source& self, std::vector<lang::ScriptValue> args) {
    return token_list_step<step::HasLabel, step::HasLabelP>(self, "has_label", std::move(args));
}

// The predicate test must come first, because the plain conversion consumes x. has_value_p then
// does the predicate conversion and reports its errors.
StepResult has_value(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x) {
    if (is_predicate(x)) return has_value_p(self, std::move(x));
    auto converted = detail::bounded(std::move(x), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::HasValue{std::move(*converted)});
}
// The list is not searched for predicates here. It goes to value_args as a whole, and one failure
// there means no HasValueAny step.
StepResult has_value_multi(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> values) {
    auto converted = dynamic::value_args(ctx, std::move(values));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::HasValueAny{std::move(*converted)});
}
// Takes predicates only; a value that cannot be converted to one is an error, with no fallback to
// HasValue.
StepResult has_value_p(const Source& self, lang::ScriptValue x) {
    auto predicate = dynamic::try_dynamic_to_argp(x);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return add_step(self, step::HasValueP{std::move(*predicate)});
}

}  // namespace marrowvine::script::source
