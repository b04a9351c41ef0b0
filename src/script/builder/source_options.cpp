/*
 * Records the options set on a traversal source, most of them as a SourceStep wrapped by
 * source_step. Plain script values are first converted under the bound of the call context, and a
 * failure returns before anything is recorded. Sets and graphs given as side effects skip that
 * conversion and are stored in records of their own. Where a call takes an Operator, it is checked
 * before the initial value.
 */
#include "script/builder/source_options.hpp"

#include <utility>

#include "script/builder/detail.hpp"
#include "script/tokens/set.hpp"

namespace marrowvine::script::source {

namespace {

// These texts are handed to operator_arg as the description of what was expected, so they are
// worded as phrases that start with "an Operator".
constexpr std::string_view kWithSackMergeExpected =
    "an Operator: with_sack(initial, UnaryOperator) split operators are not supported; the second argument is the "
    "merge Operator, for example with_sack(1, Operator.sum)";
constexpr std::string_view kWithSideEffectReducerExpected =
    "an Operator (with_side_effect(name, initial, BinaryOperator) lambdas are not supported: pass an Operator, for "
    "example with_side_effect(\"a\", 0, Operator.sum))";
constexpr std::string_view kSackOperatorExpected =
    "an Operator (sack(BiFunction) is not supported: pass an Operator, for example sack(Operator.sum))";

Source source_step(const Source& self, SourceStep source) { return add_step(self, step::Source{std::move(source)}); }

}  // namespace

StepResult with(lang::ScriptCallContext& ctx, const Source& self, std::string key, lang::ScriptValue value) {
    auto converted = detail::bounded(std::move(value), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return with_value(self, std::move(key), std::move(*converted));
}

// The stored option has the opposite sense to the flag: with_bulk(false) writes true under
// "bulk.one", and with_bulk(true) writes false instead of leaving the key out.
Source with_bulk(const Source& self, bool flag) {
    return with_value(self, "bulk.one", value::ElementProperty::boolean(!flag));
}

Source with_path(const Source& self) { return source_step(self, SourceStep{SourceStep::WithPath{}}); }

StepResult with_sack(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue initial) {
    auto converted = detail::bounded(std::move(initial), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return source_step(self, SourceStep{SourceStep::WithSack{std::move(*converted)}});
}

StepResult with_sack_merge(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue initial,
                           lang::ScriptValue merge) {
    // If both arguments are bad, the script sees the error about the operator, as the initial
    // value has not been looked at yet.
    auto op = detail::operator_arg(merge, std::string(kWithSackMergeExpected));
    if (!op) return std::unexpected(std::move(op.error()));
    auto converted = detail::bounded(std::move(initial), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return source_step(self, SourceStep{SourceStep::WithSackMerge{*op, std::move(*converted)}});
}

// Tries three readings in order: a script set, a bare graph source, then a plain value. The first
// two must come before the general conversion, or they would not reach their own records.
StepResult with_side_effect(lang::ScriptCallContext& ctx, const Source& self, std::string key,
                            lang::ScriptValue value) {
    if (const auto* set = readable_as<tokens::set::ScriptSet>(value)) {
        return source_step(self, SourceStep{SourceStep::WithSideEffectSet{Text(key), set->values}});
    }
    // Only a traversal with a graph and no steps counts as a graph target; once a step has been
    // recorded on it, it falls through to the conversion below. The private_graph member is passed
    // on with the graph.
    if (const auto* target = traversal_of(value); target != nullptr && target->steps.empty() && target->graph) {
        // Every graph a script can reach is the in-memory shared graph, so the
        // subgraph() target is always taken as it is.
        return source_step(self,
                           SourceStep{SourceStep::WithSideEffectGraph{Text(key), target->graph, target->private_graph}});
    }
    auto converted = detail::bounded(std::move(value), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return source_step(self, SourceStep{SourceStep::WithSideEffect{Text(key), std::move(*converted)}});
}

// Unlike with_side_effect, the initial value has no special case for sets or graphs: it always
// goes through the bounded conversion.
StepResult with_side_effect_reduced(lang::ScriptCallContext& ctx, const Source& self, std::string key,
                                    lang::ScriptValue initial, lang::ScriptValue reducer) {
    auto op = detail::operator_arg(reducer, std::string(kWithSideEffectReducerExpected));
    if (!op) return std::unexpected(std::move(op.error()));
    auto converted = detail::bounded(std::move(initial), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return source_step(self,
                       SourceStep{SourceStep::WithSideEffectReduced{*op, Text(key), std::move(*converted)}});
}

// Needs no call context because the operator is the only argument and there is no value to bound.
// It is recorded as a step of its own, not as a SourceStep.
StepResult sack_with(const Source& self, lang::ScriptValue op) {
    auto merge = detail::operator_arg(op, std::string(kSackOperatorExpected));
    if (!merge) return std::unexpected(std::move(merge.error()));
    return add_step(self, step::SackWith{*merge});
}

}  // namespace marrowvine::script::source
