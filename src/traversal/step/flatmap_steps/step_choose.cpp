/*
 * Routes traversers into option branches for both choose() and branch(), which share StepBranch
 * and differ by is_branch_. For each traverser, pick() evaluates the selector, pick_for() compares
 * the outcome with the option keys and lists the chosen option indexes, and the process methods
 * run those branches. choose() takes at most one option and passes the traverser through when none
 * applies; branch() takes every match and drops a traverser without one. check_options() has to
 * succeed before any picking, since it refuses the keys that choose() cannot honour.
 * attach_option() connects an option() call to the step it belongs to, or leaves a step that fails
 * when a traverser reaches it.
 */
#include "traversal/step/flatmap_steps/step_choose.hpp"

#include "traversal/source.hpp"
#include "traversal/step/literal_values.hpp"

namespace marrowvine::traversal {

namespace {

using value::PropertyKind;
using value::predicate::PValue;

constexpr std::string_view kPickAnyReason =
    "choose() picks at most one branch and does not accept Pick.any, branch()'s always-additional catch-all; use "
    "branch() instead, or Pick.none for a default branch.";
constexpr std::string_view kTraversalKeyReason =
    "a traversal is not allowed as a choose() option key; use a predicate (P.eq(..), P.between(..)), a literal, or "
    "branch(), which accepts a traversal key.";

// The operand P.eq takes for a scalar literal; none for containers and references.
std::optional<PValue> scalar_operand(const value::ElementProperty& v) {
    // Compressed text is turned into a string operand, so it compares as ordinary text. Kinds
    // without an operand return none, and matches() then compares the whole converted value
    // instead.
    switch (v.kind()) {
        case PropertyKind::Null: return PValue::null();
        case PropertyKind::String: return PValue::string(v.str().view());
        case PropertyKind::Number: return PValue::number(v.number());
        case PropertyKind::Boolean: return PValue::boolean(v.boolean_value());
        case PropertyKind::Uuid: return PValue::uuid(v.uuid_value());
        case PropertyKind::Compressed:
            return v.compressed_text().with_text([](std::string_view text) { return PValue::string(text); });
        default: return std::nullopt;
    }
}

template <class T>
bool holds_token(const OptionKey& key) {
    // False for a traversal key as well, since the key must hold a token before its type is looked
    // at.
    const auto* token = std::get_if<OptionToken>(&key);
    return token && std::holds_alternative<T>(*token);
}

}  // namespace

void write_option_key(std::string& out, const OptionKey& key) {
    if (const auto* level = std::get_if<AnonymousTraversal>(&key)) {
        level->fmt(out);
        return;
    }
    const OptionToken& token = std::get<OptionToken>(key);
    if (const auto* l = std::get_if<option_token::Literal>(&token)) {
        literal::write_literal(out, l->value);
    } else if (const auto* p = std::get_if<option_token::Predicate>(&token)) {
        value::predicate::write_predicate(out, p->predicate);
    } else if (std::holds_alternative<option_token::Any>(token)) {
        out += "Pick.any";
    } else if (std::holds_alternative<option_token::None>(token)) {
        out += "Pick.none";
    } else {
        out += "Pick.unproductive";
    }
}

// Hands the branch its whole group in one call, so a barrier inside it sees all traversers routed
// there and not one at a time. The plan is passed on only if the level has been optimized.
TResult<std::vector<Traverser>> run_child_level(TraverserContext& ctx, const AnonymousTraversal& level,
                                                std::vector<Traverser> batch) {
    auto& steps = const_cast<std::vector<GraphStep>&>(level.steps);
    return GraphTraversalSource::execute_optimized_steps(steps, std::move(batch), ctx,
                                                         ProfileScope{level.child_index, 0},
                                                         level.optimized ? level.plan.get() : nullptr,
                                                         level.path_requirements);
}

// ---- StepBranch ----

StepBranch StepBranch::if_then_else(AnonymousTraversal condition, AnonymousTraversal on_true,
                                    AnonymousTraversal on_false) {
    StepBranch step(std::move(condition), false);
    step.predicate_form_ = true;
    step.fixed_branches_ = true;
    // The order matters: pick() returns index 0 for a true condition and index 1 for a false one
    // without looking at the keys.
    step.add_option(OptionToken{option_token::Literal{value::ElementProperty::boolean(true)}}, std::move(on_true));
    step.add_option(OptionToken{option_token::Literal{value::ElementProperty::boolean(false)}}, std::move(on_false));
    return step;
}

void StepBranch::fmt(std::string& out) const {
    out += is_branch_ ? "branch(" : "choose(";
    selector_.fmt(out);
    // The predicate form lists its branches inside the parentheses and omits the keys, as in
    // choose(condition, a, b); otherwise each branch follows as .option(key, branch).
    if (predicate_form_) {
        for (const auto& [key, branch] : options_) {
            out += ", ";
            branch.fmt(out);
        }
        out += ')';
        return;
    }
    out += ')';
    for (const auto& [key, branch] : options_) {
        out += ".option(";
        write_option_key(out, key);
        out += ", ";
        branch.fmt(out);
        out += ')';
    }
}

// Only choose() is restricted. branch() accepts Pick.any and traversal keys, so it returns early.
Status StepBranch::check_options() const {
    if (is_branch_) return {};
    for (const auto& [key, branch] : options_) {
        if (holds_token<option_token::Any>(key)) {
            return fail(TraverserError::InvalidOption{"choose().option", std::string(kPickAnyReason)});
        }
        if (std::holds_alternative<AnonymousTraversal>(key)) {
            return fail(TraverserError::InvalidOption{"choose().option", std::string(kTraversalKeyReason)});
        }
    }
    return {};
}

TResult<bool> StepBranch::matches(TraverserContext& ctx, const OptionKey& key, const Traverser& selected,
                                  const Traverser& t) const {
    if (const auto* level = std::get_if<AnonymousTraversal>(&key)) {
        // The key traversal starts from the selected value but keeps the path and sack of the
        // incoming traverser. The bulk is 1 because only existence is asked for.
        return level->exists(ctx, Traverser(selected.value, t.path, 1, t.sack));
    }
    const OptionToken& token = std::get<OptionToken>(key);
    if (const auto* p = std::get_if<option_token::Predicate>(&token)) {
        const value::predicate::EvalContext ectx{ctx.reader(), &ctx.paths, nullptr};
        return p->predicate.test_resolving(ectx, selected.value, selected.path, false);
    }
    if (const auto* l = std::get_if<option_token::Literal>(&token)) {
        // Scalar literals go through P.eq, so a literal key matches by the same rules as the
        // predicate. Lists and other kinds without an operand are compared after converting the
        // selected value to a property.
        if (auto operand = scalar_operand(l->value)) {
            const value::predicate::EvalContext ectx{ctx.reader(), &ctx.paths, nullptr};
            return value::P::eq(std::move(*operand)).test_resolving(ectx, selected.value, selected.path, false);
        }
        auto converted = selected.value.into_node_property(ctx.reader());
        if (!converted) return std::unexpected(std::move(converted.error()));
        return converted->eq(l->value);
    }
    return false;  // the Pick tokens are taken after the keys
}

TResult<PickOutcome> StepBranch::pick(TraverserContext& ctx, const Traverser& t) const {
    std::optional<Traverser> selected;
    // In predicate form the selector always yields a value, true or false, so a condition without
    // results selects false and does not count as unproductive.
    if (predicate_form_) {
        auto yes = selector_.exists(ctx, t);
        if (!yes) return std::unexpected(std::move(yes.error()));
        if (fixed_branches_) {
            // The two option keys are the literals true and false, which no option() can join:
            // the condition's truth picks the branch its key names.
            PickOutcome outcome;
            outcome.chosen.push_back(*yes ? 0 : 1);
            return outcome;
        }
        selected = Traverser(TraverserValue::computed(value::ElementProperty::boolean(*yes)), t.path, 1, t.sack);
    } else {
        auto results = selector_.apply_to(ctx, t);
        if (!results) return std::unexpected(std::move(results.error()));
        // Only the first result of the selector is compared with the keys. With no result,
        // selected stays empty and pick_for() looks for Pick.unproductive.
        if (!results->empty()) selected = std::move(results->front());
    }
    return pick_for(ctx, selected ? &*selected : nullptr, t);
}

TResult<PickOutcome> StepBranch::pick_for(TraverserContext& ctx, const Traverser* selected, const Traverser& t) const {
    PickOutcome outcome;
    // The tag argument is used for its type alone: it names the Pick token whose options are
    // added, in the order they were declared.
    const auto take_all = [&](auto tag, bool first_only) {
        for (std::size_t i = 0; i < options_.size(); ++i) {
            if (!holds_token<decltype(tag)>(options_[i].first)) continue;
            outcome.chosen.push_back(i);
            if (first_only) return;
        }
    };
    // Example: branch() with the keys "a", Pick.none, Pick.any, "a" and the selected value "a"
    // matches 0 and 3, skips Pick.none because something matched, then adds Pick.any, so chosen is
    // 0, 3, 2. choose() with the keys "a", "a" stops at 0.
    if (selected) {
        for (std::size_t i = 0; i < options_.size(); ++i) {
            auto yes = matches(ctx, options_[i].first, *selected, t);
            if (!yes) return std::unexpected(std::move(yes.error()));
            if (!*yes) continue;
            outcome.chosen.push_back(i);
            if (!is_branch_) break;
        }
        if (outcome.chosen.empty()) take_all(option_token::None{}, !is_branch_);
    } else {
        take_all(option_token::Unproductive{}, !is_branch_);
    }
    // Runs after the matches and also when the selector gave nothing, so Pick.any is taken in
    // addition to whatever was chosen. It cannot add an index twice, because matches() returns
    // false for Pick tokens.
    if (is_branch_) take_all(option_token::Any{}, false);
    // Only choose() forwards an unmatched traverser unchanged; for branch() an empty choice means
    // no output.
    outcome.pass_through = !is_branch_ && outcome.chosen.empty();
    return outcome;
}

bool StepBranch::picks_by_value() const {
    // A step whose options fail check_options() answers false here, and the error itself is raised
    // later by the process methods. A choose() without options answers true, as all_of holds for
    // an empty list.
    if (is_branch_ || predicate_form_ || fixed_branches_ || !check_options()) return false;
    return std::all_of(options_.begin(), options_.end(),
                       [](const auto& option) { return std::holds_alternative<OptionToken>(option.first); });
}

Status StepBranch::process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const {
    if (auto s = check_options(); !s) return s;
    auto picked = pick(ctx, t);
    if (!picked) return std::unexpected(std::move(picked.error()));
    if (picked->pass_through) {
        out.push_back(std::move(t));
        return {};
    }
    for (std::size_t i : picked->chosen) {
        // The same traverser goes to each chosen branch, so it must not be moved here. Output
        // follows the order of chosen, and the first failing branch stops the step.
        if (auto s = options_[i].second.append_to(ctx, t, out); !s) return s;
    }
    return {};
}

TResult<std::vector<Traverser>> StepBranch::process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const {
    // Comes before the empty check, so an invalid option is reported even if no traverser arrives.
    if (auto s = check_options(); !s) return std::unexpected(std::move(s.error()));
    std::vector<Traverser> out;
    if (batch.empty()) return out;
    // One group per option, with the same index as in options_. All traversers are picked before
    // any branch runs, so an error while picking leaves the branches unstarted.
    std::vector<std::vector<Traverser>> groups(options_.size());
    std::vector<Traverser> passed;
    for (auto& t : batch) {
        auto picked = pick(ctx, t);
        if (!picked) return std::unexpected(std::move(picked.error()));
        if (picked->pass_through) {
            passed.push_back(std::move(t));
            continue;
        }
        // Copied and not moved, because branch() may put one traverser into several groups.
        for (std::size_t i : picked->chosen) groups[i].push_back(t);
    }
    // Results come out in option order, not input order, with passed traversers last. If the first
    // traverser picks option 1, the second passes and the third picks option 0, the output is that
    // of the third, then the first, then the second itself.
    for (std::size_t i = 0; i < options_.size(); ++i) {
        // A branch nobody picked is not run at all, so a barrier in it gets no chance to emit a
        // result for empty input.
        if (groups[i].empty()) continue;
        auto results = run_child_level(ctx, options_[i].second, std::move(groups[i]));
        if (!results) return results;
        for (auto& r : *results) out.push_back(std::move(r));
    }
    for (auto& t : passed) out.push_back(std::move(t));
    return out;
}

// Looks at the branches only; a barrier in the selector or in a traversal key does not count, as
// those are evaluated for one traverser at a time in pick().
bool StepBranch::is_batch() const {
    for (const auto& [key, branch] : options_) {
        if (AnonymousTraversal::has_barrier(branch.steps)) return true;
    }
    return false;
}

// The selector comes first, then for each option its traversal key, if it has one, before its
// branch. The pointers refer to members of this step, so adding an option may invalidate them.
std::vector<AnonymousTraversal*> StepBranch::child_traversals_mut() {
    std::vector<AnonymousTraversal*> out{&selector_};
    for (auto& [key, branch] : options_) {
        if (auto* level = std::get_if<AnonymousTraversal>(&key)) out.push_back(level);
        out.push_back(&branch);
    }
    return out;
}

PathRequirement StepBranch::analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) {
    // The selector and the traversal keys are only tested and their results go no further, so
    // nothing downstream needs their paths. The branches do feed the next step and therefore
    // inherit the downstream requirement.
    PathRequirement need = selector_.analyze_paths(analysis, PathRequirement::none());
    for (auto& [key, branch] : options_) {
        if (auto* level = std::get_if<AnonymousTraversal>(&key)) {
            need = PathRequirement::union_(need, level->analyze_paths(analysis, PathRequirement::none()));
        }
        need = PathRequirement::union_(need, branch.analyze_paths(analysis, downstream));
    }
    return need;
}

// ---- an option() without a taker ----

Status StepOptionWithoutBranch::process(TraverserContext&, Traverser, std::vector<Traverser>&) const {
    // Fails when a traverser arrives, not when the traversal is built; the batch form likewise
    // accepts an empty batch without error.
    return fail(TraverserError::OptionWithoutBranch{text_});
}

TResult<std::vector<Traverser>> StepOptionWithoutBranch::process_batch(TraverserContext&,
                                                                       std::vector<Traverser> batch) const {
    if (!batch.empty()) return fail(TraverserError::OptionWithoutBranch{text_});
    return std::vector<Traverser>{};
}

namespace step_choose {

void attach_option(std::vector<GraphStep>& steps, OptionKey key, AnonymousTraversal branch) {
    // Written before the scan because key and branch may be moved into the step that takes them;
    // the text itself is needed only if no step does.
    std::string text = "option(";
    write_option_key(text, key);
    text += ", ";
    branch.fmt(text);
    text += ')';
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
        // Modulators may stand between the branching step and its option(). The first step that is
        // not a modulator decides: an open StepBranch takes the option, and anything else,
        // including the fixed two-branch form, ends the search without looking further back.
        if (it->is(StepKind::Modulator)) continue;
        if (it->is(StepKind::FlatMap)) {
            if (StepBranch* b = it->flat_map().as_branch_mut(); b && !b->fixed_branches()) {
                b->add_option(std::move(key), std::move(branch));
                return;
            }
        }
        break;
    }
    // Also reached when steps is empty or holds nothing but modulators.
    steps.push_back(GraphStep::make<StepOptionWithoutBranch>("option", std::move(text)));
}

}  // namespace step_choose

}  // namespace marrowvine::traversal
