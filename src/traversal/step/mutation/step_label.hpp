// add_label() and drop_label() change the label set of each vertex that
// reaches them, set_label() the one label of each edge; all pass the element on.
#pragma once

#include <string>

#include "graph/traversal_graph.hpp"
#include "traversal/step/step.hpp"

namespace marrowvine::traversal::step::mutation {

// Holds the label and the flow the three steps share. A subclass supplies apply() and step_name(),
// and overrides on_edge() when it works on edges.
class StepLabelBase : public GraphStepSideEffectMut {
 public:
    explicit StepLabelBase(std::string label) : label_(std::move(label)) {}
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    // Adding, dropping and setting a label are all declared as an Update of the element, and the
    // visitor's own answer is returned.
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Update, on_edge() ? ElementKind::Edge : ElementKind::Vertex));
    }

 protected:
    void fmt_call(std::string& out, std::string_view name) const;
    // The store call for one element; the element kind is checked before.
    virtual graph::GraphResult<bool> apply(TraverserContext& ctx, const TraverserValue& element) const = 0;
    // This one answer drives the kind check and error text in process() and the access declared
    // above, so it must agree with the element type apply() reads.
    virtual bool on_edge() const { return false; }
    // Used for both the printed call and the element kind error, so the two cannot drift apart.
    virtual std::string_view step_name() const = 0;

    std::string label_;
};

class StepAddLabel final : public StepLabelBase {
 public:
    using StepLabelBase::StepLabelBase;
    void fmt(std::string& out) const override { fmt_call(out, step_name()); }
    // The copy carries its own label string, so the clone does not depend on this step's lifetime.
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAddLabel>(*this); }

 private:
    graph::GraphResult<bool> apply(TraverserContext& ctx, const TraverserValue& element) const override;
    std::string_view step_name() const override { return "add_label"; }
};

class StepDropLabel final : public StepLabelBase {
 public:
    using StepLabelBase::StepLabelBase;
    void fmt(std::string& out) const override { fmt_call(out, step_name()); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepDropLabel>(*this); }

 private:
    graph::GraphResult<bool> apply(TraverserContext& ctx, const TraverserValue& element) const override;
    std::string_view step_name() const override { return "drop_label"; }
};

class StepSetLabel final : public StepLabelBase {
 public:
    using StepLabelBase::StepLabelBase;
    void fmt(std::string& out) const override { fmt_call(out, step_name()); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSetLabel>(*this); }

 private:
    graph::GraphResult<bool> apply(TraverserContext& ctx, const TraverserValue& element) const override;
    // Without this override process() would let vertices through and turn edges away, and apply()
    // would then dereference a null Edge pointer.
    bool on_edge() const override { return true; }
    std::string_view step_name() const override { return "set_label"; }
};

}  // namespace marrowvine::traversal::step::mutation
