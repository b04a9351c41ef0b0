// The start steps v() and e(): a description of the elements a traversal
// starts from, which the executor turns into traversers.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "traversal/step/step.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal {

// An element passes when its property under `key` equals `value`.
struct PropertyFilter {
    std::string key;
    value::ElementProperty value;
};

// A start step's id list, shared by the step's copies (the plan keeps one of each step it
// rewrites) and with the script's recorded step: a list of thousands of ids is not copied with
// them. Null: no list.
using SharedIds = std::shared_ptr<const std::optional<IdList>>;

// Holds what v() and e() have in common: ids, labels, folded property filters and two count flags.
// Nothing is scanned here. The subclasses add the element kind, and process() only hands over a
// description of the scan.
class StartStep : public GraphStepInit {
 public:
    // With no argument the step has no id list. An empty list is a different thing and is kept as
    // a list.
    explicit StartStep(std::optional<LabelList> ids = std::nullopt) { set_ids(std::move(ids)); }
    // A null pointer and a pointer to an empty optional both end up as null, so a non-null ids_
    // always points to an actual list.
    explicit StartStep(SharedIds ids) : ids_(ids && *ids ? std::move(ids) : nullptr) {}

    const std::optional<LabelList>& labels() const override { return labels_; }
    void set_labels(std::optional<LabelList> labels) override { labels_ = std::move(labels); }
    // Returns a reference in both cases, which is why the absent list needs a static object behind
    // it.
    const std::optional<IdList>& ids() const override { return ids_ ? *ids_ : no_ids(); }
    void set_ids(std::optional<LabelList> ids) override {
        // Makes a new list instead of changing the old one, because copies of this step may still
        // share that one.
        ids_ = ids ? std::make_shared<const std::optional<IdList>>(IdList(std::move(*ids))) : nullptr;
    }
    void share_ids(SharedIds ids) override { ids_ = ids && *ids ? std::move(ids) : nullptr; }
    const std::vector<PropertyFilter>& property_filters() const override { return filters_; }
    // Filters accumulate in the order they are pushed, and the rendered has() calls follow that
    // order.
    void push_property_filter(PropertyFilter filter) override { filters_.push_back(std::move(filter)); }
    bool is_count_only() const override { return count_only_; }
    void set_count_only(bool on) override { count_only_ = on; }
    bool is_group_count_by_label() const override { return group_count_by_label_; }
    void set_group_count_by_label(bool on) override { group_count_by_label_ = on; }
    bool keeps_no_run_state() const override { return true; }

 protected:
    void render(std::string& out, std::string_view name) const;

 private:
    // One immutable empty optional serves every step without a list, so a pointer taken from ids()
    // does not dangle when ids_ is null.
    static const std::optional<IdList>& no_ids() {
        static const std::optional<IdList> none;
        return none;
    }

    // Null or pointing to an engaged optional; the constructors and both setters keep this rule,
    // and ids() relies on it.
    SharedIds ids_;
    std::optional<LabelList> labels_;
    std::vector<PropertyFilter> filters_;
    // The two flags are set independently of each other, and neither setter clears the other.
    bool count_only_ = false;
    bool group_count_by_label_ = false;
};

class StepV final : public StartStep {
 public:
    using StartStep::StartStep;
    void fmt(std::string& out) const override { render(out, "v"); }
    // The result points at the id list instead of copying it. It must not be used after the step
    // is destroyed or its ids are replaced.
    InitScan process(TraverserContext&) const override { return {ElementKind::Vertex, &ids()}; }
    ElementKind scan_kind() const override { return ElementKind::Vertex; }
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Vertex));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepV>(*this); }
};

class StepE final : public StartStep {
 public:
    using StartStep::StartStep;
    void fmt(std::string& out) const override { render(out, "e"); }
    // Borrows the id list just as the vertex scan does, with the same limit on its lifetime.
    InitScan process(TraverserContext&) const override { return {ElementKind::Edge, &ids()}; }
    ElementKind scan_kind() const override { return ElementKind::Edge; }
    bool for_each_access(const AccessVisitor& visit) const override {
        return visit(data_access(error::ActionKind::Read, ElementKind::Edge));
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepE>(*this); }
};

namespace start_steps {
// A free function over the plain parts, so the same text can be made without a StartStep object.
std::string render_source(std::string_view name, const std::optional<IdList>& ids,
                          const std::optional<LabelList>& labels, const std::vector<PropertyFilter>& filters,
                          bool count_only, bool group_count_by_label);
}  // namespace start_steps

// Adds traversers made from its stored values. process() takes no input traverser and leaves the
// values unchanged, so each call starts again from the full list.
class StepInject final : public GraphStepAppend {
 public:
    explicit StepInject(std::vector<value::ElementProperty> values) : values_(std::move(values)) {}
    void fmt(std::string& out) const override;
    TResult<std::vector<Traverser>> process(TraverserContext& ctx) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepInject>(*this); }

 private:
    std::vector<value::ElementProperty> values_;
};

}  // namespace marrowvine::traversal
