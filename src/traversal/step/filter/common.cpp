/*
 * Builds the errors the filter steps share, finds the property map behind a value, and derives
 * path requirements and short list texts for them.
 */
#include "traversal/step/filter/common.hpp"

#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::step::filter {

BoxedError not_a_property_holder(const TraverserValue& v) {
    return boxed(TraverserError::cast_exception(
        std::vector<std::string_view>(std::begin(kPropertyHolders), std::end(kPropertyHolders)), v));
}

BoxedError stale_edge() { return boxed(TraverserError::cast_exception_str({"edge"}, "null")); }

BoxedError not_a_map(const ElementProperty& actual) {
    return boxed(TraverserError::cast_exception_str({"object"}, value_type_name(actual)));
}

BoxedError property_not_found(std::string_view key, bool edge) {
    return boxed(TraverserError::ValueError{
        error::ValueError::PropertyNotFound{std::string(key), edge ? "edge" : "vertex"}});
}

// The value must be a computed value or a vertex or edge property, because the error path reads
// the key of one of the last two. The result is borrowed from the value or the graph's storage, so
// it must not outlive them.
TResult<const PropertyMap*> held_map(const value::GraphReader& g, const TraverserValue& v) {
    const ElementProperty* held = nullptr;
    if (const auto* c = v.as<value::tv::Computed>()) {
        held = &c->value;
    } else {
        held = stored_value(g, v);
        if (!held) {
            const auto* vp = v.as<value::tv::VertexProperty>();
            const auto* ep = v.as<value::tv::EdgeProperty>();
            // A missing element and a missing key give this same error, worded for an edge or a
            // vertex by the kind of property.
            return fail(property_not_found(vp ? vp->key.view() : ep->key.view(), ep != nullptr));
        }
    }
    // Only a property map is searched: element references and value maps are not.
    if (held->kind() != value::PropertyKind::PropertyMap) return fail(not_a_map(*held));
    return &held->map();
}

PathRequirement predicate_requirement(const P& p) {
    auto labels = p.label_operands();
    // A predicate that names no labels adds no path tracking.
    if (labels.empty()) return PathRequirement::none();
    return PathRequirement::with_labels(SmallLabelSet::make(std::move(labels)));
}

std::string quoted_list(const LabelList& items) {
    std::vector<std::string> shown;
    shown.reserve(std::min<std::size_t>(items.size(), 16));
    for (std::size_t i = 0; i < items.size() && i < 16; ++i) shown.push_back(value::literal::script_string(items[i]));
    // The full count goes along with the shortened list: for 20 items, 16 are quoted and join_cut
    // is told there are 20.
    return value::literal::join_cut(shown, items.size());
}

}  // namespace marrowvine::traversal::step::filter
