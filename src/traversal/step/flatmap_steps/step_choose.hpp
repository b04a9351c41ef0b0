// choose() and branch() with their option() keys: per traverser, the
// selector's first value picks the options whose branches run (choose: the
// first match, branch: every match and every Pick.any). The three-argument
// choose is the same step with two fixed options keyed true and false.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"
#include "value/predicate/predicate.hpp"

namespace marrowvine::traversal {

namespace option_token {
struct Literal { value::ElementProperty value; };
struct Predicate { value::P predicate; };
struct Any {};
struct None {};
struct Unproductive {};
}  // namespace option_token

using OptionToken = std::variant<option_token::Literal, option_token::Predicate, option_token::Any,
                                 option_token::None, option_token::Unproductive>;
using OptionKey = std::variant<AnonymousTraversal, OptionToken>;

void write_option_key(std::string& out, const OptionKey& key);

struct PickOutcome {
    std::vector<std::size_t> chosen;
    bool pass_through = false;
};

class StepBranch final : public GraphStepFlatMap {
 public:
    StepBranch(AnonymousTraversal selector, bool is_branch) : selector_(std::move(selector)), is_branch_(is_branch) {}
    // choose(condition, on_true, on_false).
    static StepBranch if_then_else(AnonymousTraversal condition, AnonymousTraversal on_true,
                                   AnonymousTraversal on_false);

    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::vector<Traverser>> process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    bool is_batch() const override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement analyze_nested_paths(PathAnalysis& analysis, const PathRequirement& downstream) override;
    bool extends_path() const override { return false; }
    StepBranch* as_branch_mut() override { return this; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBranch>(*this); }

    Status check_options() const;
    TResult<PickOutcome> pick(TraverserContext& ctx, const Traverser& t) const;
    // The rest of pick() once the selector has given `selected` (null: no value) for `t`.
    TResult<PickOutcome> pick_for(TraverserContext& ctx, const Traverser* selected, const Traverser& t) const;
    // Whether pick() is a function of the selector's value alone: a choose(selector) whose
    // options pass check_options() and are keyed by literals, predicates and Pick tokens (no key
    // traversal, which reads the traverser's path and sack).
    bool picks_by_value() const;
    const AnonymousTraversal& selector() const { return selector_; }
    bool fixed_branches() const { return fixed_branches_; }
    // The three-argument choose(): its condition, and the branches taken on true and on false.
    const AnonymousTraversal* condition() const { return predicate_form_ && fixed_branches_ ? &selector_ : nullptr; }
    const AnonymousTraversal& branch_of(std::size_t i) const { return options_[i].second; }
    void add_option(OptionKey key, AnonymousTraversal branch) { options_.emplace_back(std::move(key), std::move(branch)); }
    std::size_t option_count() const { return options_.size(); }

 private:
    TResult<bool> matches(TraverserContext& ctx, const OptionKey& key, const Traverser& selected,
                          const Traverser& t) const;

    AnonymousTraversal selector_;
    std::vector<std::pair<OptionKey, AnonymousTraversal>> options_;
    bool is_branch_ = false;
    bool predicate_form_ = false;
    bool fixed_branches_ = false;
};

// An option() that found no choose()/branch() to take it: fails once a traverser reaches it.
class StepOptionWithoutBranch final : public GraphStepFlatMap {
 public:
    explicit StepOptionWithoutBranch(std::string text) : text_(std::move(text)) {}
    void fmt(std::string& out) const override { out += text_; }
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    TResult<std::vector<Traverser>> process_batch(TraverserContext& ctx, std::vector<Traverser> batch) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepOptionWithoutBranch>(*this); }

 private:
    std::string text_;
};

namespace step_choose {
// Gives the option to the choose()/branch() before it (only modulators in
// between), else appends a failing "option" step.
void attach_option(std::vector<GraphStep>& steps, OptionKey key, AnonymousTraversal branch);
}  // namespace step_choose

// Runs a child level over a batch, as the executor runs the level itself.
TResult<std::vector<Traverser>> run_child_level(TraverserContext& ctx, const AnonymousTraversal& level,
                                                std::vector<Traverser> batch);

}  // namespace marrowvine::traversal
