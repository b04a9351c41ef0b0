/*
 * Records the merge, subgraph and with-option steps. A merge step holds a ScriptMergeArg, which is
 * either converted from the script's argument under the evaluation's bound or, when no argument is
 * given, a child traversal with a single identity step.
 */
#include "script/builder/merge.hpp"

#include <utility>

#include "error/traverser_error.hpp"
#include "script/builder/detail.hpp"

namespace marrowvine::script::source {

namespace {

// Identity passes the incoming traverser on unchanged, so the merge step reads its map from that
// traverser.
ScriptMergeArg identity_traversal() {
    return ScriptMergeArg{ScriptMergeArg::Traversal{dynamic::one_step_source(RecordedStep(step::Identity{}))}};
}

}  // namespace

Source merge_v_empty(const Source& self) { return add_step(self, step::MergeV{identity_traversal()}); }
// The argument is converted before the step is built, so a refused one returns the converter's
// error and records nothing. merge_e follows the same path.
StepResult merge_v(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue arg) {
    auto converted = dynamic::script_merge_arg(std::move(arg), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::MergeV{std::move(*converted)});
}
Source merge_e_empty(const Source& self) { return add_step(self, step::MergeE{identity_traversal()}); }
StepResult merge_e(lang::ScriptCallContext& ctx, const Source& self, lang::ScriptValue arg) {
    auto converted = dynamic::script_merge_arg(std::move(arg), detail::bound_of(ctx));
    if (!converted) return std::unexpected(std::move(converted.error()));
    return add_step(self, step::MergeE{std::move(*converted)});
}

Source subgraph(const Source& self, std::string key) { return add_step(self, step::Subgraph{Text(key)}); }

// The receiver is unnamed because it is not used. The traverser error is turned into a script
// error to fit StepResult.
StepResult subgraph_no_label(const Source&) {
    error::TraverserError failure(error::traverser::QueryExecution{"subgraph()", "subgraph() needs a label"});
    return std::unexpected(dynamic::script_error(failure));
}

// std::nullopt records that the option came without a value; with_option_value fills the same
// field.
Source with_option_flag(const Source& self, value::WithOptions option) {
    return add_step(self, step::WithOption{option, std::nullopt});
}
Source with_option_value(const Source& self, value::WithOptions option, value::WithOptions value) {
    return add_step(self, step::WithOption{option, value});
}

}  // namespace marrowvine::script::source
