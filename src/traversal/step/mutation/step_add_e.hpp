// add_e: creates edges between the vertices its from() and to() endpoints name,
// or from/to the vertex the traverser stands on when one side is missing.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <absl/container/inlined_vector.h>

#include "graph/handle.hpp"
#include "traversal/step/mutation/step_add_v.hpp"

namespace marrowvine::traversal::step::mutation {

// One endpoint: a text (a path label, a side-effect key or a vertex id, looked
// up in that order) or a child traversal whose first result names the vertex.
struct Endpoint {
    struct Name {
        std::string text;
    };
    struct Traversal {
        AnonymousTraversal traversal;
    };
    std::variant<Name, Traversal> form;
};
// Most lists name one vertex: it stays in the step.
using EndpointList = absl::InlinedVector<Endpoint, 1>;

// The edge label argument.
struct AddLabel {
    struct None {};
    struct Fixed {
        std::string text;
    };
    struct Traversal {
        AnonymousTraversal traversal;
    };
    // Several texts: refused when the step runs.
    struct Invalid {};
    std::variant<None, Fixed, Traversal, Invalid> form;
};

class StepAddE final : public AddStepBase {
 public:
    explicit StepAddE(AddLabel label) : label_(std::move(label)) {}

    void fmt(std::string& out) const override;
    LabelList static_labels() const override;
    TResult<std::vector<Traverser>> process_unit(TraverserContext& ctx, std::optional<Traverser> t) const override;
    // from()/to(): a later list replaces an earlier one. False: taken.
    bool push_modulator_args(LabelList args, EndpointSide side) override;
    bool push_modulator_names(std::span<const value::SmallString> names, EndpointSide side) override;
    bool push_modulator_traversal(AnonymousTraversal traversal, EndpointSide side) override;
    // An edge's label comes only from add_e(label).
    bool take_label(std::string) override { return false; }
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override;
    std::optional<bool> names_labels() const override;
    bool takes_endpoints() const override { return true; }
    ElementKind added_kind() const override { return ElementKind::Edge; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepAddE>(*this); }

    // The handles one endpoint list names for this traverser (none for the start call), in order;
    // the first failure ends it. Most lists name one vertex, so they stay off the heap.
    using EndpointHandles = absl::InlinedVector<graph::VertexHandle, 2>;
    static TResult<EndpointHandles> resolve_endpoints(TraverserContext& ctx, const EndpointList& list,
                                                      const Traverser* t);

 private:
    TResult<std::optional<std::string>> resolve_label(TraverserContext& ctx, const Traverser* t) const;
    std::optional<EndpointList>& ends(EndpointSide side) { return side == EndpointSide::From ? from_ : to_; }

    std::optional<EndpointList> from_;
    std::optional<EndpointList> to_;
    AddLabel label_;
};

namespace step_add_e {

// The cast error for a value that names no vertex, observed as `kind`.
BoxedError not_a_vertex(std::string_view kind);
// The vertex a value stands for: a vertex itself, or an id read from a plain
// value (a string, or an integer as decimal text).
TResult<graph::VertexHandle> resolve_vertex(TraverserContext& ctx, TraverserValue value);
// ".from(..)" / ".to(..)"; nothing for an absent list.
std::string render_endpoints(std::string_view name, const std::optional<EndpointList>& list);

}  // namespace step_add_e

}  // namespace marrowvine::traversal::step::mutation
