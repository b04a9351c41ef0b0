/*
 * Takes a property apart by testing the three property kinds in turn; a value of another kind gets
 * a cast error naming all three. StepKey needs only the key held in the value, while StepValue
 * goes to the graph for vertex and edge references.
 */
#include "traversal/step/map_steps/step_key_value.hpp"

#include <vector>

#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::map_steps {
namespace {

namespace tv = value::tv;

const std::vector<std::string_view> kPropertyKinds = {"vertexProperty", "edgeProperty", "pathProperty"};

}  // namespace

TResult<TraverserValue> StepKey::process(TraverserContext&, const Traverser& t) const {
    if (const auto* p = t.value.as<tv::VertexProperty>()) return TraverserValue::computed(value::ElementProperty(p->key));
    if (const auto* p = t.value.as<tv::EdgeProperty>()) return TraverserValue::computed(value::ElementProperty(p->key));
    if (const auto* p = t.value.as<tv::PathProperty>()) {
        return TraverserValue::computed(value::ElementProperty(p->payload->key));
    }
    return fail(TraverserError::cast_exception(kPropertyKinds, t.value));
}

TResult<TraverserValue> StepValue::process(TraverserContext& ctx, const Traverser& t) const {
    std::expected<value::ElementProperty, BoxedError> read;
    // The two reference branches only fill read and share the error check below; the other
    // branches return on their own. The graph is asked by key and owner, since the reference
    // itself is not used as a source for the value.
    if (const auto* p = t.value.as<tv::VertexProperty>()) {
        read = TraverserValue::materialize_vertex_property(ctx.reader(), p->key.view(), p->owner);
    } else if (const auto* p = t.value.as<tv::EdgeProperty>()) {
        read = TraverserValue::materialize_edge_property(ctx.reader(), p->key.view(), p->owner);
    } else if (const auto* p = t.value.as<tv::PathProperty>()) {
        // The value as carried: a compressed string stays compressed.
        return TraverserValue(tv::Computed{p->payload->value, {}});
    } else {
        return fail(TraverserError::cast_exception(kPropertyKinds, t.value));
    }
    if (!read) return fail(std::move(read.error()));
    return TraverserValue::computed(std::move(*read));
}

}  // namespace marrowvine::traversal::map_steps
