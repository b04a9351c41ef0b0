// The filters on what an element is called: has_label, has_id and has_key.
#pragma once

#include "traversal/step/filter/common.hpp"
#include "traversal/step/navigation/label_numbers.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::traversal::step::filter {

// No list (has_label()) keeps every labelled element; a present list keeps
// the elements carrying one of its labels, so an empty one keeps nothing.
class StepHasLabel final : public GraphStepFilter {
 public:
    explicit StepHasLabel(std::optional<LabelList> labels = std::nullopt) : labels_(std::move(labels)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    const LabelList* labels() const override { return labels_ ? &*labels_ : nullptr; }
    std::optional<const LabelList*> label_test() const override { return labels(); }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasLabel>(*this); }
    FilterCost cost() const override { return FilterCost::Label; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }
    bool keeps_no_run_state() const override { return true; }
    // The numbers of the label list in `g`'s table, kept across traversers and runs; false
    // without a list or for one too long to keep.
    bool found_labels(const graph::TraversalGraph& g, navigation::FoundLabels& out) const;

 private:
    bool listed(std::string_view label) const;
    // Whether label number `n` of the store is listed; `found` decides the numbers it knows.
    bool listed_number(const graph::TraversalGraph& g, std::uint32_t n, const navigation::FoundLabels& found) const;
    std::optional<LabelList> labels_;
    navigation::KeptLabelNumbers kept_labels_;
};

class StepHasId final : public GraphStepFilter {
 public:
    explicit StepHasId(std::optional<LabelList> ids);
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    const LabelList* ids() const override { return ids_ ? &*ids_ : nullptr; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasId>(*this); }
    FilterCost cost() const override { return FilterCost::Id; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    std::optional<LabelList> ids_;
    // The ids sorted, for a list long enough that a pass over it per traverser would cost more
    // than a search; empty for a short list.
    std::vector<std::string> sorted_ids_;
    // The listed ids that are the one decimal text of a number a store's vertex id key holds,
    // sorted: a vertex with such a key is tested by its key, without reading its slot.
    std::vector<std::uint32_t> id_numbers_;
};

class StepHasKey final : public GraphStepFilter {
 public:
    explicit StepHasKey(std::optional<LabelList> keys) : keys_(std::move(keys)) {}
    void fmt(std::string& out) const override;
    TResult<bool> process(TraverserContext& ctx, const Traverser& t) const override;
    const LabelList* keys() const override { return keys_ ? &*keys_ : nullptr; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepHasKey>(*this); }
    FilterCost cost() const override { return FilterCost::Presence; }
    bool is_simple() const override { return true; }
    bool streams_on_store() const override { return true; }

 private:
    bool listed(std::string_view key) const;
    std::optional<LabelList> keys_;
};

// The id text of a live vertex or edge: none for a stale handle, an error for
// a live element without an id.
TResult<std::optional<std::string_view>> element_id(const value::GraphReader& g, const TraverserValue& v);

}  // namespace marrowvine::traversal::step::filter
