// property(map) and property(Cardinality.c, map): one property per map entry on
// each traversed vertex or edge; and the entry writer the merge steps share.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/handle.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/sideeffect_steps/property_entry.hpp"

namespace marrowvine::traversal::step_property_map {

// The vertex or edge a write goes to.
using ElementHandle = std::variant<graph::VertexHandle, graph::EdgeHandle>;

// Checks every entry's cardinality (its own, else `cardinality`) before the
// first write, then writes the entries in order; the first refusal ends it.
Status write_entries(TraverserContext& ctx, ElementHandle target, const std::vector<PropertyEntry>& entries,
                     std::optional<value::cardinality::Cardinality> cardinality, std::string_view step);

}  // namespace marrowvine::traversal::step_property_map

namespace marrowvine::traversal::step::mutation {

class StepPropertyMap final : public GraphStepSideEffectMut {
 public:
    // Never fails: the first reserved or hidden key is kept as a message that
    // fails the step on its first traverser.
    static StepPropertyMap from_entries(std::vector<step_property_map::PropertyEntry> entries,
                                        std::optional<Cardinality> cardinality);

    void fmt(std::string& out) const override;
    TResult<Traverser> process(TraverserContext& ctx, Traverser t) const override;
    bool passes_add_modulators() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepPropertyMap>(*this); }

 private:
    std::vector<step_property_map::PropertyEntry> entries_;
    std::optional<Cardinality> cardinality_;
    std::optional<std::string> deferred_error_;
};

}  // namespace marrowvine::traversal::step::mutation
