/*
 * Turns script calls for string, list and dedup steps into recorded steps: each method returns a
 * new traversal built by add_step from the receiver and one step payload. Methods that take raw
 * script values convert them first and append last, so a refused argument comes back as an error
 * with no step recorded. Methods whose arguments are already typed cannot refuse and return a
 * plain Source. Several short forms only fill in a default, such as the global scope, and pass on
 * to a fuller method, which keeps the checks in one place.
 */
#include "script/builder/strings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

#include "script/builder/detail.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::source {

namespace {

// Clamped, not cut to the low 32 bits: a far-out position keeps its side of the text.
int32_t narrow_position(int64_t position) {
    // For example 5000000000 becomes 2147483647, where keeping the low 32 bits would give
    // 705032704, and -3000000000 becomes -2147483648 rather than a positive number.
    return static_cast<int32_t>(std::clamp<int64_t>(position, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

// The result has two layers: the outer one carries a script error, the inner one may be empty
// without being a failure. Callers test only the outer layer and record an empty inner value as it
// is.
std::expected<std::optional<Text>, lang::ScriptEvalError> optional_text(std::string_view step_name,
                                                                         lang::ScriptValue v) {
    return dynamic::nullable_string(step_name, std::move(v));
}

}  // namespace

Source concat_empty(const Source& self) { return add_step(self, step::Concat{}); }

StepResult concat_single(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue x) {
    // Filled with push_back because a braced list would copy x: the elements of an
    // initializer_list are const and cannot be moved from.
    std::vector<lang::ScriptValue> one;
    one.push_back(std::move(x));
    return concat(ctx, self, std::move(one));
}

StepResult concat(lang::ScriptCallContext& ctx, const Source& self, std::vector<lang::ScriptValue> args) {
    // Counted before any argument is moved, since both branches below consume the list.
    const auto traversals =
        static_cast<size_t>(std::count_if(args.begin(), args.end(), [](const lang::ScriptValue& v) {
            return detail::is_traversal(v);
        }));
    // An empty list counts zero traversals as well, so it is recorded as step::Concat and never as
    // step::ConcatTraversals.
    if (args.empty() || traversals == 0) {
        auto values = dynamic::value_args(ctx, std::move(args));
        if (!values) return std::unexpected(std::move(values.error()));
        return add_step(self, step::Concat{std::move(*values)});
    }
    // With one to all of the arguments being traversals, only "all" may go on: two traversals
    // among three arguments are refused here.
    if (traversals != args.size()) {
        return std::unexpected(
            dynamic::argument_mismatch("concat", "only strings or only traversals", "strings mixed with traversals"));
    }
    TraversalList children;
    children.reserve(args.size());
    // Children keep the order of the arguments. The first one that fails to convert ends the call,
    // and the children gathered so far are dropped.
    for (auto& arg : args) {
        auto child = dynamic::try_dynamic_to_gts(std::move(arg));
        if (!child) return std::unexpected(std::move(child.error()));
        children.push_back(std::move(*child));
    }
    return add_step(self, step::ConcatTraversals{std::move(children)});
}

StepResult split(const Source& self, lang::ScriptValue separator) {
    return split_scoped(self, value::Scope::global, std::move(separator));
}
StepResult split_scoped(const Source& self, value::Scope scope, lang::ScriptValue separator) {
    auto text = optional_text("split", std::move(separator));
    if (!text) return std::unexpected(std::move(text.error()));
    // The payload is filled by position, text before scope here, whereas step::SubstringScoped
    // takes its scope first.
    return add_step(self, step::Split{std::move(*text), scope});
}
Source conjoin(const Source& self, std::string delimiter) { return add_step(self, step::Conjoin{Text(delimiter)}); }
StepResult replace(const Source& self, lang::ScriptValue search, lang::ScriptValue replacement) {
    return replace_scoped(self, value::Scope::global, std::move(search), std::move(replacement));
}
StepResult replace_scoped(const Source& self, value::Scope scope, lang::ScriptValue search,
                          lang::ScriptValue replacement) {
    // The search text is converted before the replacement, so when both are bad the error is the
    // one for the search text.
    auto from = optional_text("replace", std::move(search));
    if (!from) return std::unexpected(std::move(from.error()));
    auto to = optional_text("replace", std::move(replacement));
    if (!to) return std::unexpected(std::move(to.error()));
    return add_step(self, step::ReplaceScoped{std::move(*from), std::move(*to), scope});
}
// The pattern is stored as given; nothing here parses it or checks its placeholders.
Source format(const Source& self, std::string pattern) { return add_step(self, step::Format{std::move(pattern)}); }

// Records a step::SubstringScoped with the global scope, not a step::Substring, which is given
// both positions in this code.
Source substring_from(const Source& self, int64_t start) {
    return substring_scoped_from(self, value::Scope::global, start);
}
// Neither order nor sign is checked: substring(5, 2) and negative positions are recorded as they
// come.
Source substring(const Source& self, int64_t start, int64_t end) {
    return add_step(self, step::Substring{narrow_position(start), narrow_position(end)});
}
Source substring_scoped_from(const Source& self, value::Scope scope, int64_t start) {
    // A missing end stays nullopt instead of becoming the largest position, so the step can still
    // tell "no end given" from an explicit one.
    return add_step(self, step::SubstringScoped{scope, narrow_position(start), std::nullopt});
}
Source substring_scoped(const Source& self, value::Scope scope, int64_t start, int64_t end) {
    return add_step(self, step::SubstringScoped{scope, narrow_position(start), narrow_position(end)});
}

Source index(const Source& self) { return add_step(self, step::Index{}); }
Source reverse(const Source& self) { return add_step(self, step::Reverse{}); }
Source length(const Source& self) { return add_step(self, step::Length{}); }
Source l_trim(const Source& self) { return add_step(self, step::LTrim{}); }
Source r_trim(const Source& self) { return add_step(self, step::RTrim{}); }
Source to_lower(const Source& self) { return add_step(self, step::ToLower{}); }
Source to_upper(const Source& self) { return add_step(self, step::ToUpper{}); }
Source trim(const Source& self) { return add_step(self, step::Trim{}); }
// The scoped forms record their own step types even for the global scope: length_scoped with
// Scope::global gives step::LengthScoped, not step::Length.
Source length_scoped(const Source& self, value::Scope scope) { return add_step(self, step::LengthScoped{scope}); }
Source l_trim_scoped(const Source& self, value::Scope scope) { return add_step(self, step::LTrimScoped{scope}); }
Source r_trim_scoped(const Source& self, value::Scope scope) { return add_step(self, step::RTrimScoped{scope}); }
Source to_lower_scoped(const Source& self, value::Scope scope) {
    return add_step(self, step::ToLowerScoped{scope});
}
Source to_upper_scoped(const Source& self, value::Scope scope) {
    return add_step(self, step::ToUpperScoped{scope});
}
Source trim_scoped(const Source& self, value::Scope scope) { return add_step(self, step::TrimScoped{scope}); }

// Shared by the six list functions below, which differ only in the kind they pass. The argument
// ends up in one ScriptListArg, either as a child traversal or as a constant.
StepResult list_function(lang::ScriptCallContext& ctx, const Source& self, ListFunctionKind kind,
                         lang::ScriptValue argument) {
    if (detail::is_traversal(argument)) {
        auto child = dynamic::try_dynamic_to_gts(std::move(argument));
        if (!child) return std::unexpected(std::move(child.error()));
        return add_step(self, step::ListFunction{kind, ScriptListArg{std::move(*child)}});
    }
    // Only constants go through the bound taken from the call context; a traversal argument has
    // already returned above.
    auto constant = detail::bounded(std::move(argument), detail::bound_of(ctx));
    if (!constant) return std::unexpected(std::move(constant.error()));
    return add_step(self, step::ListFunction{kind, ScriptListArg{std::move(*constant)}});
}
StepResult combine(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Combine, std::move(argument));
}
StepResult difference(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Difference, std::move(argument));
}
StepResult disjunct(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Disjunct, std::move(argument));
}
StepResult intersect(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Intersect, std::move(argument));
}
StepResult merge(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Merge, std::move(argument));
}
StepResult product(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue argument) {
    return list_function(ctx, self, ListFunctionKind::Product, std::move(argument));
}

Source dedup_scoped(const Source& self, value::Scope scope) { return add_step(self, step::DedupScoped{{}, scope}); }
Source dedup_label(const Source& self, std::string_view label) {
    return add_step(self, step::DedupScoped{Texts{Text(label)}, value::Scope::global});
}

// Without arguments this records step::Dedup, while a lone Scope gives step::DedupScoped with no
// labels. A Scope followed by "a" and "b" sets first_label to 1 and records the labels a, b under
// that scope.
StepResult dedup_scoped_labels(const Source& self, std::vector<lang::ScriptValue> args) {
    if (args.empty()) return add_step(self, step::Dedup{});
    value::Scope scope = value::Scope::global;
    size_t first_label = 0;
    if (const auto* given = readable_as<value::Scope>(args.front())) {
        scope = *given;
        first_label = 1;
    } else if (!detail::string_of(args.front())) {
        // A first argument that is neither Scope nor string counts as an unknown overload, so the
        // error lists the types of all arguments, as in "dedup (A, B)". A bad argument further
        // back is reported as a type mismatch instead.
        std::string types;
        for (const auto& arg : args) {
            if (!types.empty()) types += ", ";
            types += registry::found_type_text(arg);
        }
        return std::unexpected(lang::ScriptEvalError::function_not_found(fmt::format("dedup ({})", types)));
    }
    Texts labels;
    // Only the first argument is tried as a Scope. Labels keep their order, and repeated ones are
    // not merged.
    for (size_t i = first_label; i < args.size(); ++i) {
        auto text = detail::string_of(args[i]);
        if (!text) return std::unexpected(dynamic::type_mismatch("a step label string", args[i]));
        labels.emplace_back(*text);
    }
    return add_step(self, step::DedupScoped{std::move(labels), scope});
}

}  // namespace marrowvine::script::source
