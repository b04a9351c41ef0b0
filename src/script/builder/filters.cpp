/*
 * Each step function here wraps its arguments in a step value and passes it to add_step together
 * with the receiver, which is taken by const reference. Functions returning StepResult first
 * convert or check a dynamic script value and return an error before a step is added; those
 * returning Source take typed arguments and have no failure path of their own. Three templates
 * hold the shared conversions, for a predicate, one child traversal and a list of children, so
 * their callers mainly choose the step type.
 */
#include "script/builder/filters.hpp"

#include <fmt/format.h>

#include <limits>
#include <utility>

#include "script/builder/detail.hpp"
#include "script/builder/navigation.hpp"

namespace marrowvine::script::source {

namespace {

// Kind is the step that stores the converted predicate. A failed conversion returns its own error,
// and add_step is not reached.
template <class Kind>
StepResult predicate_step(const Source& self, const lang::ScriptValue& x) {
    auto predicate = dynamic::try_dynamic_to_argp(x);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return add_step(self, Kind{std::move(*predicate)});
}

template <class Kind>
StepResult child_step(const Source& self, lang::ScriptValue t) {
    auto child = dynamic::try_dynamic_to_gts(std::move(t));
    if (!child) return std::unexpected(std::move(child.error()));
    return add_step(self, Kind{std::move(*child)});
}

// Children are converted in order and the first failure ends the call. Because add_step runs after
// the loop, a bad second child of three gives an error, not a step holding one child. An empty
// list passes and records Kind without children.
template <class Kind>
StepResult children_step(const Source& self, std::vector<lang::ScriptValue> items) {
    TraversalList children;
    children.reserve(items.size());
    for (auto& item : items) {
        auto child = dynamic::try_dynamic_to_gts(std::move(item));
        if (!child) return std::unexpected(std::move(child.error()));
        children.push_back(std::move(*child));
    }
    return add_step(self, Kind{std::move(children)});
}

}  // namespace

StepResult is(const Source& self, lang::ScriptValue x) { return predicate_step<step::Is>(self, x); }
StepResult all(const Source& self, lang::ScriptValue x) { return predicate_step<step::All>(self, x); }
StepResult any(const Source& self, lang::ScriptValue x) { return predicate_step<step::Any>(self, x); }
StepResult none(const Source& self, lang::ScriptValue x) { return predicate_step<step::None>(self, x); }
StepResult not_(const Source& self, lang::ScriptValue t) { return child_step<step::Not>(self, std::move(t)); }
StepResult filter_t(const Source& self, lang::ScriptValue t) {
    return child_step<step::Filter>(self, std::move(t));
}
// one_or_many brings both call forms to one list, so and(t) records one child and and([t1, t2])
// records two in the same step type.
StepResult and_one(const Source& self, lang::ScriptValue x) {
    return children_step<step::And>(self, one_or_many(std::move(x)));
}
StepResult or_one(const Source& self, lang::ScriptValue x) {
    return children_step<step::Or>(self, one_or_many(std::move(x)));
}
// The infix form stores no operands, unlike and_one, which keeps its children inside the step.
Source and_infix(const Source& self) { return add_step(self, step::AndInfix{}); }
Source or_infix(const Source& self) { return add_step(self, step::OrInfix{}); }
Source fail(const Source& self) { return add_step(self, step::Fail{}); }
Source fail_with(const Source& self, std::string message) {
    return add_step(self, step::Fail{Text(message)});
}
Source discard(const Source& self) { return add_step(self, step::Discard{}); }
Source dedup(const Source& self) { return add_step(self, step::Dedup{}); }
Source barrier(const Source& self) { return add_step(self, step::BarrierStep{}); }

StepResult barrier_sized(const Source& self, lang::ScriptValue x) {
    // The type of the token is enough to choose this step; its value is not read.
    if (readable_as<value::Barrier>(x) != nullptr) return add_step(self, step::BarrierNormSack{});
    const lang::ScriptValue* r = readable(x);
    // A value that is not an integer, such as a string, falls through to the type mismatch at the
    // end.
    if (r != nullptr && r->is_int()) {
        constexpr int64_t kMaxSize = std::numeric_limits<uint32_t>::max();
        const int64_t n = r->as_int();
        // The check is done in int64_t, before the narrowing cast. Without it 4294967296 would
        // become 0 in uint32_t; with it 1 and 4294967295 pass, while 0 and 4294967296 are refused.
        if (n < 1 || n > kMaxSize) {
            return std::unexpected(lang::ScriptEvalError::runtime(
                fmt::format("barrier({}): the size must be an integer from 1 to {}", n, kMaxSize)));
        }
        return add_step(self, step::BarrierStep{static_cast<uint32_t>(n)});
    }
    return std::unexpected(dynamic::type_mismatch("integer barrier size (barrier(Consumer) is not supported)", x));
}

Source limit(const Source& self, int64_t n) { return add_step(self, step::Limit{n}); }
Source skip(const Source& self, int64_t n) { return add_step(self, step::Skip{n}); }
Source tail(const Source& self, int64_t n) { return add_step(self, step::Tail{n}); }
// Without a count, tail keeps the last element only, the same step as tail(1).
Source tail_empty(const Source& self) { return add_step(self, step::Tail{1}); }
Source range(const Source& self, int64_t low, int64_t high) { return add_step(self, step::Range{low, high}); }
// In the scoped steps the scope is the first parameter but the last field, after the numbers. Keep
// that order when editing the braces here and in the functions below.
Source limit_scoped(const Source& self, value::Scope scope, int64_t n) {
    return add_step(self, step::LimitScoped{n, scope});
}
Source skip_scoped(const Source& self, value::Scope scope, int64_t n) {
    return add_step(self, step::SkipScoped{n, scope});
}
Source tail_scoped(const Source& self, value::Scope scope, int64_t n) {
    return add_step(self, step::TailScoped{n, scope});
}
Source tail_scoped_default(const Source& self, value::Scope scope) {
    return add_step(self, step::TailScoped{1, scope});
}
Source range_scoped(const Source& self, value::Scope scope, int64_t low, int64_t high) {
    return add_step(self, step::RangeScoped{low, high, scope});
}
// Goes through the scoped form so that the handling of negative counts stays in one place.
Source sample(const Source& self, int64_t n) { return sample_scoped(self, value::Scope::global, n); }
Source sample_scoped(const Source& self, value::Scope scope, int64_t n) {
    // The sign is tested before the cast, since -1 cast to uint64_t would be 18446744073709551615.
    // So -1 is stored as 0 and 5 as 5.
    return add_step(self, step::Sample{n < 0 ? 0 : static_cast<uint64_t>(n), scope});
}
Source order_scoped(const Source& self, value::Scope scope) { return add_step(self, step::OrderScoped{scope}); }

}  // namespace marrowvine::script::source
