/*
 * Turns script arguments into typed step records and appends them to a traversal source. Functions
 * that take script values convert them first and pass a conversion error back as it came, so
 * add_step runs only once the arguments are good. The source passed in is const; the extended one
 * is the return value, and further steps must be added to that. Where a step accepts several kinds
 * of argument, as where and option do, the kind found at run time picks the record.
 */
#include "script/builder/branching.hpp"

#include <utility>

#include "script/builder/detail.hpp"
#include "script/tokens/pick.hpp"
#include "script/tokens/predicate.hpp"

namespace marrowvine::script::source {

namespace {

// Shared by choose_switch and branch, which differ only in the record type and in the step name
// given to the conversion.
template <class Kind>
StepResult selector_step(const Source& self, std::string_view step_name, lang::ScriptValue selector) {
    auto chosen = dynamic::selector_to_gts(step_name, std::move(selector));
    if (!chosen) return std::unexpected(std::move(chosen.error()));
    return add_step(self, Kind{std::move(*chosen)});
}

// Reached from option() without a cardinality and from option_merge_cardinality() with one. The
// value becomes a merge argument within the evaluation's depth bound, not a child traversal as for
// other options.
StepResult merge_option(lang::ScriptCallContext& ctx, const Source& self, value::Merge token, lang::ScriptValue value,
                        std::optional<Cardinality> cardinality) {
    auto arg = dynamic::script_merge_arg(std::move(value), detail::bound_of(ctx));
    if (!arg) return std::unexpected(std::move(arg.error()));
    return add_step(self, step::OptionMerge{token, std::move(*arg), cardinality});
}

}  // namespace

StepResult where_step(const Source& self, lang::ScriptValue x) {
    // The test only looks at x, which is moved afterwards, on whichever path is taken.
    if (detail::is_traversal(x)) return where_t(self, std::move(x));
    return where_p(self, std::move(x));
}
StepResult where_p(const Source& self, lang::ScriptValue x) {
    auto predicate = dynamic::try_dynamic_to_argp(x);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return add_step(self, step::WhereP{std::move(*predicate)});
}
StepResult where_label_p(const Source& self, std::string_view label, lang::ScriptValue x) {
    auto predicate = dynamic::try_dynamic_to_argp(x);
    if (!predicate) return std::unexpected(std::move(predicate.error()));
    return add_step(self, step::WhereLabelP{std::move(*predicate), Text(label)});
}
StepResult where_t(const Source& self, lang::ScriptValue t) {
    auto child = dynamic::try_dynamic_to_gts(std::move(t));
    if (!child) return std::unexpected(std::move(child.error()));
    return add_step(self, step::WhereT{std::move(*child)});
}

// Arguments are converted in the order condition, true branch, false branch, and the first failure
// is returned. If both branches are bad, the script sees the error of on_true. The condition has a
// conversion of its own, predicate_to_gts, while the branches must convert as traversals.
StepResult choose3(const Source& self, lang::ScriptValue condition, lang::ScriptValue on_true,
                   lang::ScriptValue on_false) {
    auto c = dynamic::predicate_to_gts(std::move(condition));
    if (!c) return std::unexpected(std::move(c.error()));
    auto t = dynamic::try_dynamic_to_gts(std::move(on_true));
    if (!t) return std::unexpected(std::move(t.error()));
    auto f = dynamic::try_dynamic_to_gts(std::move(on_false));
    if (!f) return std::unexpected(std::move(f.error()));
    return add_step(self, step::Choose{std::move(*c), std::move(*t), std::move(*f)});
}
StepResult choose2(const Source& self, lang::ScriptValue condition, lang::ScriptValue on_true) {
    auto c = dynamic::predicate_to_gts(std::move(condition));
    if (!c) return std::unexpected(std::move(c.error()));
    auto t = dynamic::try_dynamic_to_gts(std::move(on_true));
    if (!t) return std::unexpected(std::move(t.error()));
    // The record needs a false branch as well, so a one-step identity traversal fills that place.
    return add_step(self, step::Choose{std::move(*c), std::move(*t),
                                       dynamic::one_step_source(RecordedStep(step::Identity{}))});
}
// Records the selector alone; the branches follow as separate steps added by option().
StepResult choose_switch(const Source& self, lang::ScriptValue selector) {
    return selector_step<step::ChooseSwitch>(self, "choose", std::move(selector));
}
StepResult branch(const Source& self, lang::ScriptValue selector) {
    return selector_step<step::Branch>(self, "branch", std::move(selector));
}

StepResult option(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue key, lang::ScriptValue value) {
    const uint64_t bound = detail::bound_of(ctx);
    // Merge tokens are tested first because their value is a merge argument; converting it as a
    // traversal, as happens below for the other keys, would be the wrong conversion for it.
    if (const auto* token = readable_as<value::Merge>(key)) {
        return merge_option(ctx, self, *token, std::move(value), std::nullopt);
    }
    // The branch is converted before the key is looked at.
    auto branch_traversal = dynamic::try_dynamic_to_gts(std::move(value));
    // With a bad value and a bad key together, the error reported is therefore the one for the
    // value.
    if (!branch_traversal) return std::unexpected(std::move(branch_traversal.error()));
    if (detail::is_traversal(key)) {
        auto key_traversal = dynamic::try_dynamic_to_gts(std::move(key));
        if (!key_traversal) return std::unexpected(std::move(key_traversal.error()));
        return add_step(self, step::OptionT{std::move(*key_traversal), std::move(*branch_traversal)});
    }
    // This pointer and the one for pick are read from key, so key must stay unmoved until both
    // tests have failed.
    if (const auto* predicate = readable_as<tokens::predicate::ArgP>(key)) {
        return add_step(self, step::Option{OptionToken{dynamic::argp_to_p(*predicate)}, std::move(*branch_traversal)});
    }
    if (const auto* pick = readable_as<tokens::pick::Pick>(key)) {
        return add_step(self, step::Option{OptionToken{*pick}, std::move(*branch_traversal)});
    }
    // Whatever is left counts as a literal to match. A key nested in more container levels than
    // bound ends in the "script.max_value_depth" error, and no step is added.
    auto literal = detail::bounded(std::move(key), bound);
    if (!literal) return std::unexpected(std::move(literal.error()));
    return add_step(self, step::Option{OptionToken{std::move(*literal)}, std::move(*branch_traversal)});
}

StepResult option_merge_cardinality(lang::ScriptCallContext& ctx, const Source& self, value::Merge token,
                                    lang::ScriptValue value, value::Cardinality cardinality) {
    return merge_option(ctx, self, token, std::move(value), cardinality);
}

// These four return a plain Source rather than a StepResult: their keys arrive as strings already,
// so there is no script value whose conversion could fail.
Source aggregate(const Source& self, std::string key) { return add_step(self, step::Aggregate{Text(key)}); }
Source store(const Source& self, std::string key) { return add_step(self, step::StoreSideEffect{Text(key)}); }
// Without a key the PathTree record is left at its default; tree_single stores the key in the same
// record type.
Source tree_empty(const Source& self) { return add_step(self, step::PathTree{}); }
Source tree_single(const Source& self, std::string key) { return add_step(self, step::PathTree{Text(key)}); }

}  // namespace marrowvine::script::source
