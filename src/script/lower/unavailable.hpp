// Stand-ins for recorded steps whose engine step is not built yet. A stand-in
// takes the family the real step will have, so modulators, with() options and
// endpoint traversals attach to it as they will to the real step; it fails with
// a traversal error naming the step wherever the real step would do work.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "traversal/result.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"

namespace marrowvine::script::lower {

// What every stand-in holds: the step name, the error's feature text (both
// static) and the child levels the recorded step carried, already lowered.
struct PendingStep {
    std::string_view name;
    std::string_view feature;
    std::vector<traversal::AnonymousTraversal> children;

    // "name(child, child)".
    void fmt(std::string& out) const;
    traversal::BoxedError error() const;
    std::vector<traversal::AnonymousTraversal*> child_pointers();
};

template <class Family>
class PendingFamily : public Family {
 public:
    explicit PendingFamily(PendingStep state) : state_(std::move(state)) {}
    void fmt(std::string& out) const override { state_.fmt(out); }
    std::vector<traversal::AnonymousTraversal*> child_traversals_mut() override { return state_.child_pointers(); }
    // Modulators are taken and dropped: the step fails before they matter.
    bool push_modulator_args(traversal::LabelList, std::string_view) override { return false; }
    bool push_modulator_by(traversal::By, std::string_view) override { return false; }
    const PendingStep& pending() const { return state_; }

 protected:
    PendingStep state_;
};

class PendingMap final : public PendingFamily<traversal::GraphStepMap> {
 public:
    using PendingFamily::PendingFamily;
    traversal::TResult<traversal::TraverserValue> process(traversal::TraverserContext&,
                                                          const traversal::Traverser&) const override {
        return traversal::fail(state_.error());
    }
    std::optional<std::string> push_with_option(traversal::WithOption) override { return std::nullopt; }
    std::optional<traversal::BoxedError> plan_check() const override { return state_.error(); }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<PendingMap>(*this); }
};

class PendingFlatMap final : public PendingFamily<traversal::GraphStepFlatMap> {
 public:
    using PendingFamily::PendingFamily;
    traversal::Status process(traversal::TraverserContext&, traversal::Traverser,
                              std::vector<traversal::Traverser>&) const override {
        return traversal::fail(state_.error());
    }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<PendingFlatMap>(*this); }
};

class PendingBarrier final : public PendingFamily<traversal::GraphStepBarrier> {
 public:
    using PendingFamily::PendingFamily;
    traversal::TResult<std::vector<traversal::Traverser>> process(traversal::TraverserContext&,
                                                                  std::vector<traversal::Traverser>) const override {
        return traversal::fail(state_.error());
    }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<PendingBarrier>(*this); }
};

class PendingFlatBarrier final : public PendingFamily<traversal::GraphStepFlatBarrier> {
 public:
    using PendingFamily::PendingFamily;
    traversal::TResult<std::vector<traversal::Traverser>> process(traversal::TraverserContext&,
                                                                  std::vector<traversal::Traverser>) const override {
        return traversal::fail(state_.error());
    }
    std::unique_ptr<traversal::StepBase> clone_box() const override {
        return std::make_unique<PendingFlatBarrier>(*this);
    }
};

class PendingFilter final : public PendingFamily<traversal::GraphStepFilter> {
 public:
    using PendingFamily::PendingFamily;
    traversal::TResult<bool> process(traversal::TraverserContext&, const traversal::Traverser&) const override {
        return traversal::fail(state_.error());
    }
    std::optional<traversal::BoxedError> plan_check() const override { return state_.error(); }
    std::unique_ptr<traversal::StepBase> clone_box() const override { return std::make_unique<PendingFilter>(*this); }
};

class PendingSideEffect final : public PendingFamily<traversal::GraphStepSideEffect> {
 public:
    using PendingFamily::PendingFamily;
    traversal::Status process(traversal::TraverserContext&, const traversal::Traverser&) const override {
        return traversal::fail(state_.error());
    }
    // Runs for every batch, an empty one too: a side effect is due even without input.
    traversal::Status finish_batch(traversal::TraverserContext&) const override {
        return traversal::fail(state_.error());
    }
    void declare_side_effect(traversal::TraverserContext&) const override {}
    // So that it fails inside a child traversal too, where no traverser reaches it.
    bool runs_on_empty_batch() const override { return true; }
    std::unique_ptr<traversal::StepBase> clone_box() const override {
        return std::make_unique<PendingSideEffect>(*this);
    }
};

class PendingSideEffectMut final : public PendingFamily<traversal::GraphStepSideEffectMut> {
 public:
    using PendingFamily::PendingFamily;
    traversal::TResult<traversal::Traverser> process(traversal::TraverserContext&, traversal::Traverser) const override {
        return traversal::fail(state_.error());
    }
    // Also the start call of a traversal that begins with this step.
    traversal::TResult<std::vector<traversal::Traverser>> process_unit(
        traversal::TraverserContext&, std::optional<traversal::Traverser>) const override {
        return traversal::fail(state_.error());
    }
    bool push_modulator_traversal(traversal::AnonymousTraversal, std::string_view) override { return false; }
    std::optional<traversal::BoxedError> plan_check() const override { return state_.error(); }
    std::unique_ptr<traversal::StepBase> clone_box() const override {
        return std::make_unique<PendingSideEffectMut>(*this);
    }
};

// The feature text of the error a stand-in named `name` raises:
// "the {name}() step"; static, for every step name the lowering knows.
std::string_view pending_feature(std::string_view name);

}  // namespace marrowvine::script::lower
