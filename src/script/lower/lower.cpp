// The lowering driver: connective folding, then one rule per recorded step.
#include "script/lower/lower.hpp"

#include <array>
#include <memory>
#include <string_view>
#include <utility>

#include "script/lower/branching.hpp"
#include "script/lower/aggregation.hpp"
#include "script/lower/merge.hpp"
#include "script/lower/mutation.hpp"
#include "script/lower/lower_rules.hpp"
#include "traversal/step/barrier_steps/step_infer_schema.hpp"
#include "traversal/step/anonymous_traversal.hpp"

namespace marrowvine::script {

namespace convert {

// Since an empty list becomes nullopt, a caller cannot tell "no items given" from "argument left
// out". Two items such as "a" and "b" give a vector of two strings, whose texts are copies and do
// not depend on `items` staying alive.
std::optional<std::vector<std::string>> strings(const std::vector<value::SmallString>& items) {
    if (items.empty()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(items.size());
    for (const auto& item : items) out.push_back(item.str());
    return out;
}

}  // namespace convert

namespace lower {

namespace {

// The static step name of each recorded kind, in kind order.
constexpr std::array<std::string_view, source::kRecordedKindCount> kStepNames = {
#define MV_RECORDED_KIND(name, script_name) script_name,
#include "script/builder/recorded_kinds.inc"
#undef MV_RECORDED_KIND
};

}  // namespace

// The index is not range checked, so the enumerator values must run from zero in the order of
// recorded_kinds.inc. A kind out of step with that list would get its neighbour's name. The views
// refer to static storage and can be kept for as long as the program runs.
std::string_view script_step_name(RecordedKind kind) { return kStepNames[static_cast<std::size_t>(kind)]; }

// Every rule that calls this shares one root text; there is no top_level parameter, so steps of a
// main traversal get "__" here as well. The step is moved into the level, and a child traversal it
// holds must therefore be complete by then.
void append(AnonymousTraversal& level, GraphStep step) {
    traversal::push_step_into(level.steps, std::move(step), kChildRoot);
}

// Closes the recursion: lower() calls lower_step(), whose rule comes back here for a nested
// traversal, so call depth follows the nesting of the script. Passing false keeps the child from
// taking a recycled step list and from having its first step treated as a start step when
// connectives are folded.
AnonymousTraversal lower_child(const source::ScriptGraphTraversalSource& child) { return child.lower(false); }

// Positions are preserved: a child without steps still yields an empty level, so out[i] belongs to
// children[i], and an empty list gives an empty result.
std::vector<AnonymousTraversal> lower_children(const std::vector<source::ScriptGraphTraversalSource>& children) {
    std::vector<AnonymousTraversal> out;
    out.reserve(children.size());
    for (const auto& c : children) out.push_back(lower_child(c));
    return out;
}

// The one dispatch over the recorded kinds: every kind has its arm here.
void lower_step(const RecordedStep& s, AnonymousTraversal& level, bool top_level) {
    using K = RecordedKind;
    // There is no default arm. A kind without a case would leave the switch and silently add
    // nothing, while the missing default lets a compiler's switch warning name it. Each arm can
    // return its call directly because the rules return void.
    switch (s.kind()) {
        case K::StartV: return rules::start_v(s, level, top_level);
        case K::StartE: return rules::start_e(s, level, top_level);
        // The rules with the lower_ prefix sit in this namespace instead of `rules`, which is why
        // these calls carry no qualifier.
        case K::Count: return lower_count(s, level, top_level);
        case K::Inject: return rules::inject(s, level, top_level);
        case K::Cap: return lower_cap(s, level, top_level);
        // This kind has neither arguments to read nor a rule of its own; the ready-made engine
        // step is appended on the spot.
        case K::InferSchema: return append(level, traversal::step_infer_schema::infer_schema_step());
        case K::ByModulator: return rules::by(s, level, top_level);
        case K::CountScoped: return rules::count_scoped(s, level, top_level);
        case K::LimitScoped: return rules::limit_scoped(s, level, top_level);
        case K::SkipScoped: return rules::skip_scoped(s, level, top_level);
        case K::TailScoped: return rules::tail_scoped(s, level, top_level);
        case K::RangeScoped: return rules::range_scoped(s, level, top_level);
        // Folding consumes the infix markers; one that is left adds nothing.
        case K::AndInfix:
        // When steps come through lower(), fold_connectives has already run, and its two passes
        // take out every marker, including one at the very start or end of the list. This arm
        // matters for a marker handed to lower_step directly.
        case K::OrInfix: return;
        case K::Coin: return rules::coin(s, level, top_level);
        case K::HasId: return rules::has_id(s, level, top_level);
        case K::HasKey: return rules::has_key(s, level, top_level);
        case K::HasLabel: return rules::has_label(s, level, top_level);
        case K::HasAnyLabel: return rules::has_any_label(s, level, top_level);
        case K::HasIdP: return rules::has_id_p(s, level, top_level);
        case K::HasKeyP: return rules::has_key_p(s, level, top_level);
        case K::HasLabelP: return rules::has_label_p(s, level, top_level);
        case K::HasP: return rules::has_p(s, level, top_level);
        case K::HasValue: return rules::has_value(s, level, top_level);
        case K::HasValueAny: return rules::has_value_any(s, level, top_level);
        case K::HasValueP: return rules::has_value_p(s, level, top_level);
        case K::Has: return rules::has(s, level, top_level);
        case K::HasProperty: return rules::has_property(s, level, top_level);
        case K::HasNot: return rules::has_not(s, level, top_level);
        case K::Is: return rules::is(s, level, top_level);
        case K::Discard: return rules::discard(s, level, top_level);
        case K::All: return rules::all(s, level, top_level);
        case K::Any: return rules::any(s, level, top_level);
        case K::None: return rules::none(s, level, top_level);
        case K::Limit: return lower_limit(s, level, top_level);
        case K::Skip: return lower_skip(s, level, top_level);
        case K::Tail: return lower_tail(s, level, top_level);
        case K::Range: return lower_range(s, level, top_level);
        case K::Both: return rules::both(s, level, top_level);
        case K::BothE: return rules::both_e(s, level, top_level);
        case K::InE: return rules::in_e(s, level, top_level);
        case K::InV: return rules::in_v(s, level, top_level);
        case K::In: return rules::in(s, level, top_level);
        case K::OutE: return rules::out_e(s, level, top_level);
        case K::OutV: return rules::out_v(s, level, top_level);
        case K::Out: return rules::out(s, level, top_level);
        case K::BothV: return rules::both_v(s, level, top_level);
        case K::OtherV: return rules::other_v(s, level, top_level);
        case K::SimplePath: return rules::simple_path(s, level, top_level);
        case K::CyclicPath: return rules::cyclic_path(s, level, top_level);
        case K::As: return rules::as(s, level, top_level);
        case K::From: return rules::from_labels(s, level, top_level);
        case K::To: return rules::to_labels(s, level, top_level);
        case K::FromTraversal: return rules::from_traversal(s, level, top_level);
        case K::ToTraversal: return rules::to_traversal(s, level, top_level);
        case K::Drop: return rules::drop(s, level, top_level);
        case K::WithOption: return rules::with_option(s, level, top_level);
        case K::Source: return rules::source_option(s, level, top_level);
        case K::Values: return lower_values(s, level, top_level);
        case K::AddV: return rules::add_v(s, level, top_level);
        case K::AddVTraversal: return rules::add_v_traversal(s, level, top_level);
        case K::AddE: return rules::add_e(s, level, top_level);
        case K::AddETraversal: return rules::add_e_traversal(s, level, top_level);
        case K::Property: return rules::property(s, level, top_level);
        case K::PropertyValueTraversal: return rules::property_value_traversal(s, level, top_level);
        case K::PropertyKeyTraversal: return rules::property_key_traversal(s, level, top_level);
        case K::PropertyKeyValueTraversal: return rules::property_key_value_traversal(s, level, top_level);
        case K::PropertyCardinality: return rules::property_cardinality(s, level, top_level);
        case K::PropertyCardinalityTraversal: return rules::property_cardinality_traversal(s, level, top_level);
        case K::PropertyEntries: return rules::property_entries(s, level, top_level);
        case K::PropertyToken: return rules::property_token(s, level, top_level);
        case K::Label: return rules::label(s, level, top_level);
        case K::Labels: return rules::labels(s, level, top_level);
        case K::Id: return rules::id(s, level, top_level);
        case K::Identity: return rules::identity(s, level, top_level);
        case K::Sack: return rules::sack(s, level, top_level);
        case K::Key: return rules::key(s, level, top_level);
        case K::Value: return rules::value(s, level, top_level);
        case K::Constant: return rules::constant(s, level, top_level);
        case K::Math: return rules::math(s, level, top_level);
        case K::Loops: return rules::loops(s, level, top_level);
        case K::Map: return rules::map(s, level, top_level);
        case K::SackWith: return rules::sack_with(s, level, top_level);
        case K::Select: return rules::select(s, level, top_level);
        case K::SelectPop: return rules::select_pop(s, level, top_level);
        case K::SelectColumn: return rules::select_column(s, level, top_level);
        case K::SelectTraversal: return rules::select_traversal(s, level, top_level);
        case K::Project: return rules::project(s, level, top_level);
        case K::Path: return rules::path(s, level, top_level);
        case K::ValueMapKeys: return rules::value_map(s, level, top_level);
        case K::ElementMap: return rules::element_map(s, level, top_level);
        case K::Properties: return rules::properties(s, level, top_level);
        case K::Element: return rules::element(s, level, top_level);
        case K::Unfold: return rules::unfold(s, level, top_level);
        case K::AsString: return rules::as_string(s, level, top_level);
        case K::AsStringScoped: return rules::as_string_scoped(s, level, top_level);
        case K::AsBool: return rules::as_bool(s, level, top_level);
        case K::AsNumber: return rules::as_number(s, level, top_level);
        case K::Cast: return rules::cast(s, level, top_level);
        // `and`, `or`, `not` and `union` are reserved words in C++, hence the trailing underscore
        // on these functions.
        case K::And: return branching::and_(s, level, top_level);
        case K::Or: return branching::or_(s, level, top_level);
        case K::Not: return branching::not_(s, level, top_level);
        case K::Filter: return branching::filter(s, level, top_level);
        case K::WhereP: return branching::where_p(s, level, top_level);
        case K::WhereLabelP: return branching::where_label_p(s, level, top_level);
        case K::WhereT: return branching::where_t(s, level, top_level);
        case K::Choose: return branching::choose(s, level, top_level);
        case K::ChooseSwitch: return branching::choose_switch(s, level, top_level);
        case K::Branch: return branching::branch(s, level, top_level);
        case K::Option: return branching::option(s, level, top_level);
        case K::OptionT: return branching::option_t(s, level, top_level);
        case K::Coalesce: return branching::coalesce(s, level, top_level);
        case K::Union: return branching::union_(s, level, top_level);
        case K::Optional: return branching::optional(s, level, top_level);
        case K::Local: return branching::local(s, level, top_level);
        case K::FlatMap: return branching::flat_map(s, level, top_level);
        case K::Fold: return aggregation::fold(s, level, top_level);
        case K::FoldWith: return aggregation::fold_with(s, level, top_level);
        case K::Sum:
        case K::Mean:
        case K::Min:
        case K::Max:
        // Five kinds share this rule. They reach it with the same arguments, so s.kind() is what
        // tells a sum from a median; a new reducing kind added to the group has to be told apart
        // inside reduce as well.
        case K::Median: return aggregation::reduce(s, level, top_level);
        case K::SumScoped:
        case K::MinScoped:
        case K::MaxScoped:
        // Kept apart from the global reducers above, since the scoped kinds are distinct recorded
        // kinds with payloads of their own.
        case K::MeanScoped: return aggregation::reduce_scoped(s, level, top_level);
        case K::Group:
        case K::GroupCount: return aggregation::group(s, level, top_level);
        case K::GroupSideEffect:
        case K::GroupCountSideEffect: return aggregation::group_side_effect(s, level, top_level);
        case K::PathTree: return aggregation::tree(s, level, top_level);
        case K::Aggregate:
        case K::StoreSideEffect: return aggregation::aggregate(s, level, top_level);
        case K::Subgraph: return aggregation::subgraph(s, level, top_level);
        case K::SideEffect: return aggregation::side_effect(s, level, top_level);
        case K::Fail: return aggregation::fail(s, level, top_level);
        case K::OrderGlobal: return rules::order_global(s, level, top_level);
        case K::OrderScoped: return rules::order_scoped(s, level, top_level);
        case K::Dedup: return rules::dedup(s, level, top_level);
        case K::DedupScoped: return rules::dedup_scoped(s, level, top_level);
        case K::BarrierStep: return rules::barrier(s, level, top_level);
        case K::BarrierNormSack: return rules::barrier_norm_sack(s, level, top_level);
        case K::Sample: return rules::sample(s, level, top_level);
        case K::Repeat: return rules::repeat(s, level, top_level);
        case K::Times: return rules::times(s, level, top_level);
        case K::Until: return rules::until(s, level, top_level);
        case K::Emit: return rules::emit(s, level, top_level);
        case K::TrimScoped: return rules::trim_scoped(s, level, top_level);
        case K::LTrimScoped: return rules::l_trim_scoped(s, level, top_level);
        case K::RTrimScoped: return rules::r_trim_scoped(s, level, top_level);
        case K::ToLowerScoped: return rules::to_lower_scoped(s, level, top_level);
        case K::ToUpperScoped: return rules::to_upper_scoped(s, level, top_level);
        case K::LengthScoped: return rules::length_scoped(s, level, top_level);
        case K::SubstringScoped: return rules::substring_scoped(s, level, top_level);
        case K::Trim: return rules::trim(s, level, top_level);
        case K::LTrim: return rules::l_trim(s, level, top_level);
        case K::RTrim: return rules::r_trim(s, level, top_level);
        case K::ToLower: return rules::to_lower(s, level, top_level);
        case K::ToUpper: return rules::to_upper(s, level, top_level);
        case K::Length: return rules::length(s, level, top_level);
        case K::Substring: return rules::substring(s, level, top_level);
        case K::Split: return rules::split(s, level, top_level);
        case K::ReplaceScoped: return rules::replace_scoped(s, level, top_level);
        case K::Reverse: return rules::reverse(s, level, top_level);
        case K::Concat: return rules::concat(s, level, top_level);
        case K::ConcatTraversals: return rules::concat_traversals(s, level, top_level);
        case K::Conjoin: return rules::conjoin(s, level, top_level);
        case K::Format: return rules::format(s, level, top_level);
        case K::MergeV: return rules::merge_v(s, level, top_level);
        case K::MergeE: return rules::merge_e(s, level, top_level);
        // An option() recorded for a merge has its own kind and does not go through
        // branching::option, so the two forms can be changed independently.
        case K::OptionMerge: return rules::option_merge(s, level, top_level);
        case K::PropertyJson: return rules::property_json(s, level, top_level);
        case K::RemoveProperty: return rules::remove_property(s, level, top_level);
        case K::AddLabelStep: return rules::add_label(s, level, top_level);
        case K::DropLabel: return rules::drop_label(s, level, top_level);
        case K::SetLabel: return rules::set_label(s, level, top_level);
        case K::Index: return rules::index(s, level, top_level);
        case K::ListFunction: return rules::list_function(s, level, top_level);
        case K::JsonPathStep: return rules::json_path(s, level, top_level);
        case K::GlobPath: return rules::glob_path(s, level, top_level);
    }
}

}  // namespace lower

namespace source {

namespace {

// A null pointer counts as an ordinary step here and in is_kind. It can thus travel through
// folding into an operand, and the null check in lower() finally drops it.
bool is_marker(const StepPtr& s) {
    return s && (s->kind() == RecordedKind::AndInfix || s->kind() == RecordedKind::OrInfix);
}

bool is_kind(const StepPtr& s, RecordedKind k) { return s && s->kind() == k; }

}  // namespace

// Lowering is const and leaves the recorded steps as they were, so the same traversal can be
// lowered again, as token_literal does to render its text. Folding comes first because the rules
// work one step at a time and could not gather the operands on either side of a marker.
traversal::AnonymousTraversal ScriptGraphTraversalSource::lower(bool top_level) const {
    traversal::AnonymousTraversal level;
    // A top-level list is mostly handed back by its run for the next one.
    if (top_level) level.steps = traversal::take_step_list();
    // This must stay alive until the loop ends, since `first` and `last` may point into its
    // storage. Without markers they point straight at the recorded steps and no list is copied.
    const std::optional<std::vector<StepPtr>> folded = fold_connectives(top_level);
    const StepPtr* first = folded ? folded->data() : steps.begin();
    const StepPtr* last = folded ? folded->data() + folded->size() : steps.end();
    // Only an estimate: a rule may append no engine step or more than one, and the list then grows
    // as usual.
    level.steps.reserve(static_cast<std::size_t>(last - first));
    for (const StepPtr* s = first; s != last; ++s) {
        // Null entries are skipped before the dereference. Order matters for the rest, because a
        // modulator is attached according to what the level already holds.
        if (*s) lower::lower_step(**s, level, top_level);
    }
    return level;
}

// Returns nullopt when the list has no infix marker, which tells lower() to use the recorded steps
// directly. Otherwise the result is a new list, and the recorded one stays untouched because
// fold_connective works on its own vector.
std::optional<std::vector<StepPtr>> ScriptGraphTraversalSource::fold_connectives(bool top_level) const {
    bool any = false;
    for (const StepPtr& s : steps) {
        if (is_marker(s)) {
            any = true;
            break;
        }
    }
    if (!any) return std::nullopt;
    // Or is split first, so and binds tighter. For a, or, b, and, c this pass yields Or with the
    // operands [a] and [b, and, c]; the inner marker is folded later, when that operand is lowered
    // as a child and comes through here itself.
    std::vector<StepPtr> folded = fold_connective(steps, RecordedKind::OrInfix, top_level);
    // Handles lists whose only markers are and, plus an and marker the first pass left in the
    // prefix. In other mixed lists the and markers have already moved into the operands of Or, and
    // this pass returns its input unchanged.
    return fold_connective(std::move(folded), RecordedKind::AndInfix, top_level);
}

// Replaces everything from the end of the prefix to the end of the list with a single connective
// step. At top level StartV, As, Has, OrInfix, Has has its marker at 3 and a prefix of 2, giving
// StartV, As, Or{[Has], [Has]}. In a child there is no start step to keep, so only leading As
// steps stay outside.
std::vector<StepPtr> ScriptGraphTraversalSource::fold_connective(std::vector<StepPtr> list, RecordedKind marker,
                                                                 bool top_level) const {
    // Index of the first marker of this type. It also bounds the prefix below, which can never
    // reach past it.
    std::size_t i = 0;
    while (i < list.size() && !is_kind(list[i], marker)) ++i;
    if (i == list.size()) return list;

    // The prefix that stays outside the connective.
    std::size_t w = 0;
    // The start step has to stay on the level, as the operands filter what it produces. Leading
    // Source steps come before it and are passed over first: Source, StartV, Has, AndInfix, Has
    // keeps two steps outside. The test is by position, so whatever follows the Source steps is
    // taken as the start.
    if (top_level && i > 0) {
        while (w < i && is_kind(list[w], RecordedKind::Source)) ++w;
        // Guarded because the Source steps may run right up to the marker, in which case no start
        // step is left to keep.
        if (w < i) ++w;  // the start step
        while (w < i && is_kind(list[w], RecordedKind::As)) ++w;
    } else {
        while (w < i && is_kind(list[w], RecordedKind::As)) ++w;
    }

    // Starting with one empty operand means n markers give n + 1 operands, so a or b or c becomes
    // one flat Or with three children, not a nested pair. A marker at the front, at the end or
    // next to another leaves an empty operand, which is kept as a child without steps.
    std::vector<std::vector<StepPtr>> operands(1);
    for (std::size_t k = w; k < list.size(); ++k) {
        if (is_kind(list[k], marker)) {
            operands.emplace_back();
        } else {
            // Moving leaves a null pointer in list[k]; those slots all lie at or after w and are
            // cut off by the resize below.
            operands.back().push_back(std::move(list[k]));
        }
    }
    TraversalList children;
    children.reserve(operands.size());
    for (auto& operand : operands) {
        // Each operand becomes a traversal in its own right and needs the same settings as this
        // one. The anonymous flag is copied as well, not set, so an operand of a main traversal
        // carries its parent's value; being lowered as a child depends on the top_level argument
        // instead.
        ScriptGraphTraversalSource child;
        child.steps = std::move(operand);
        child.options = options;
        child.access = access;
        child.graph = graph;
        child.private_graph = private_graph;
        child.anonymous = anonymous;
        children.push_back(std::move(child));
    }
    // Must come after the operands have been moved out, since it destroys every slot from w on.
    // Only the prefix remains, and the connective is pushed right behind it.
    list.resize(w);
    // The payload type has to match the marker. The new step holds its operands as child
    // traversals and then goes through lower_step like a recorded one, which is where the operands
    // are lowered.
    if (marker == RecordedKind::OrInfix) {
        list.push_back(std::make_shared<const RecordedStep>(step::Or{std::move(children)}));
    } else {
        list.push_back(std::make_shared<const RecordedStep>(step::And{std::move(children)}));
    }
    return list;
}

// The script text of an anonymous traversal: its level rendered as a child.
std::string token_literal(const ScriptGraphTraversalSource& traversal) { return traversal.lower(false).text(); }

}  // namespace source

}  // namespace marrowvine::script
