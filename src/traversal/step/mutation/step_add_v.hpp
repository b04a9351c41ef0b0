// add_v: creates one vertex per call, with fixed labels (StepAddV) or with the
// one label a child traversal computes per traverser (StepAddVBy). An id set
// by property(T.id, v) and folded constant properties go with every vertex.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/step.hpp"
#include "value/property_map.hpp"

namespace marrowvine::traversal::step::mutation {

// The traverser a creating step emits for a new element: it takes the given
// traverser's bulk, path and sack, or for the start call bulk 1, no path and
// the run's initial sack.
Traverser created(const TraverserContext& ctx, const std::optional<Traverser>& given, TraverserValue element);
// The traverser a step that evaluates a child works on for the start call: a
// computed null with bulk 1, no path and the run's initial sack.
Traverser start_placeholder(const TraverserContext& ctx);

// What the add steps share: the id, the folded properties and the rendering tail.
class AddStepBase : public GraphStepSideEffectMut, public AddElementStep {
 public:
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    bool extends_path() const override { return true; }
    AddElementStep* as_add_element_mut() override { return this; }
    // Creates elements of the kind it adds, under each label known before the run.
    bool for_each_access(const AccessVisitor& visit) const override;
    void set_id(std::string id) override { id_ = std::move(id); }
    void fold_property(std::string key, value::ElementProperty value) override;

    const std::optional<std::string>& id() const { return id_; }
    const value::PropertyMap& properties() const { return properties_; }

 protected:
    // ", properties: [..]" (the separator only when `separated`); nothing without properties.
    void fmt_properties(std::string& out, bool separated) const;
    // ".property(T.id, ..)" when an id is set.
    void fmt_id(std::string& out) const;
    std::optional<std::string_view> id_view() const {
        return id_ ? std::optional<std::string_view>(*id_) : std::nullopt;
    }

    virtual ElementKind added_kind() const { return ElementKind::Vertex; }

    value::PropertyMap properties_;
    std::optional<std::string> id_;
};

class StepAddV final : public AddStepBase {
 public:
    explicit StepAddV(std::optional<std::vector<std::string>> labels) : labels_(std::move(labels)) {}

    void fmt(std::string& out) const override;
    LabelList static_labels() const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    // Replaces the whole label list by this one label.
    bool take_label(std::string label) override {
        labels_ = std::vector<std::string>{std::move(label)};
        return true;
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAddV>(*this); }

    const std::optional<std::vector<std::string>>& labels() const { return labels_; }

 private:
    std::optional<std::vector<std::string>> labels_;
};

class StepAddVBy final : public AddStepBase {
 public:
    explicit StepAddVBy(AnonymousTraversal traversal) : traversal_(std::move(traversal)) {}

    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    // The label comes from the traversal; a token label is refused (property(T.label, v) reports it).
    bool take_label(std::string) override { return false; }
    std::vector<AnonymousTraversal*> child_traversals_mut() override { return {&traversal_}; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAddVBy>(*this); }

 private:
    AnonymousTraversal traversal_;
};

// The text a child traversal computes for one traverser (a label, a key): its
// first result, which must be a string ("Cast exception" naming "null" or the value's type).
TResult<std::string> first_string(TraverserContext& ctx, const AnonymousTraversal& traversal, const Traverser& t);

}  // namespace marrowvine::traversal::step::mutation
