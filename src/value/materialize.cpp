// Materialising traverser values into property values, and the storage reads they rest on.
#include "value/depth.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::value {

namespace {

error::BoxedTraverserError removed(error::GraphNodeType kind) {
  return std::make_unique<error::TraverserError>(error::GraphError(error::GraphError::ElementRemoved{kind}));
}

// Copies the reason into a string, so the error does not depend on the caller's view.
error::BoxedTraverserError no_id(std::string_view reason) {
  return std::make_unique<error::TraverserError>(
      error::GraphError(error::GraphError::InvalidElementState{std::string(reason)}));
}

using PropResult = std::expected<ElementProperty, error::BoxedTraverserError>;

}  // namespace

// Keeps two failures apart: no slot means the vertex was removed, a slot without an id is an
// invalid state. The result is a view that owns nothing, so the text behind it must outlive its
// use.
std::expected<std::string_view, error::BoxedTraverserError> stored_vertex_id(const GraphReader& g, VertexHandle h) {
  auto slot = g.vertex(h);
  if (!slot) return std::unexpected(removed(error::GraphNodeType::Vertex));
  if (!slot->id) return std::unexpected(no_id("vertex has no id"));
  return *slot->id;
}

std::expected<std::string_view, error::BoxedTraverserError> stored_edge_id(const GraphReader& g, EdgeHandle h) {
  auto slot = g.edge(h);
  if (!slot) return std::unexpected(removed(error::GraphNodeType::Edge));
  if (!slot->id) return std::unexpected(no_id("edge has no id"));
  return *slot->id;
}

// A vertex without labels is no failure: it gives an empty optional, and only a removed vertex
// gives an error. With several labels the first one is returned.
std::expected<std::optional<std::string_view>, error::BoxedTraverserError> stored_vertex_label(const GraphReader& g,
                                                                                               VertexHandle h) {
  auto slot = g.vertex(h);
  if (!slot) return std::unexpected(removed(error::GraphNodeType::Vertex));
  if (slot->label_count == 0) return std::optional<std::string_view>();
  return std::optional<std::string_view>(g.vertex_label(h, 0));
}

// A missing slot is not reported at once. The map then stays empty, the test for "id" fails, and
// stored_vertex_id returns the removed error.
PropResult TraverserValue::materialize_vertex(const GraphReader& g, VertexHandle h) {
  auto slot = g.vertex(h);
  std::size_t props = slot && slot->properties ? slot->properties->size() : 0;
  // Room for the stored properties plus label and id.
  PropertyMap map(props + 2);
  if (slot) {
    if (slot->properties)
      for (const auto& e : *slot->properties) map.insert(e.key, e.value.to_logical());
    if (slot->label_count > 0) map.insert("label", ElementProperty::string(g.vertex_label(h, 0)));
  }
  // A stored property named "id" takes precedence over the vertex's own id, which is then not read
  // at all. So a vertex that lacks an id but has such a property still converts.
  if (!map.contains("id")) {
    auto id = stored_vertex_id(g, h);
    if (!id) return std::unexpected(std::move(id.error()));
    map.insert("id", ElementProperty::string(*id));
  }
  return ElementProperty::vertex_ref(std::move(map));
}

PropResult TraverserValue::materialize_edge(const GraphReader& g, EdgeHandle h) {
  auto slot = g.edge(h);
  std::size_t props = slot && slot->properties ? slot->properties->size() : 0;
  // The four extra places are for id, _from, _to and label.
  PropertyMap map(props + 4);
  if (slot && slot->properties)
    for (const auto& e : *slot->properties) map.insert(e.key, e.value.to_logical());
  // This must come before slot->source is read: slot has not been checked with a return yet, and
  // this call is what ends the function for a removed edge. Unlike for a vertex, the edge's own id
  // is required even if a property is named "id".
  auto id = stored_edge_id(g, h);
  if (!id) return std::unexpected(std::move(id.error()));
  map.insert("id", ElementProperty::string(*id));
  // Both endpoints must still exist and have ids, or the whole edge fails. The error then names a
  // vertex, not the edge.
  auto from = stored_vertex_id(g, slot->source);
  if (!from) return std::unexpected(std::move(from.error()));
  map.insert("_from", ElementProperty::string(*from));
  auto to = stored_vertex_id(g, slot->target);
  if (!to) return std::unexpected(std::move(to.error()));
  map.insert("_to", ElementProperty::string(*to));
  // The label key is inserted even for an edge without a label, holding a default ElementProperty;
  // a vertex without labels has no label key added.
  map.insert("label", slot->label ? ElementProperty::string(*slot->label) : ElementProperty());
  return ElementProperty::edge_ref(std::move(map));
}

PropResult TraverserValue::materialize_vertex_property(const GraphReader& g, std::string_view key, VertexHandle h) {
  if (!is_element_key(key)) {
    // A plain key reads the property map alone (null only for a removed vertex).
    const PropertyMap* props = g.vertex_property_map(h);
    if (!props) return std::unexpected(removed(error::GraphNodeType::Vertex));
    const ElementProperty* v = props->get(key);
    // A key the vertex does not hold is no error; it gives a default ElementProperty.
    return v ? v->to_logical() : ElementProperty();
  }
  auto slot = g.vertex(h);
  if (!slot) return std::unexpected(removed(error::GraphNodeType::Vertex));
  // "labels" gives an array, empty when there are none, while "label" gives the first label or a
  // default value. "id" below reads the vertex's own id and fails without one, with no look at the
  // property map.
  if (key == "labels") {
    PropertyArray labels;
    labels.reserve(slot->label_count);
    for (std::size_t i = 0; i < slot->label_count; ++i) labels.push_back(ElementProperty::string(g.vertex_label(h, i)));
    return ElementProperty::array(std::move(labels));
  }
  if (key == "label") {
    if (slot->label_count == 0) return ElementProperty();
    return ElementProperty::string(g.vertex_label(h, 0));
  }
  if (key == "id") {
    auto id = stored_vertex_id(g, h);
    if (!id) return std::unexpected(std::move(id.error()));
    return ElementProperty::string(*id);
  }
  // An element key that matched none of the names above is looked up as an ordinary property; the
  // vertex may have no property map.
  const ElementProperty* v = slot->properties ? slot->properties->get(key) : nullptr;
  return v ? v->to_logical() : ElementProperty();
}

// Fetches the slot for every key, with no shortcut for plain ones. An edge has at most one label,
// so "labels" gives an array of none or one.
PropResult TraverserValue::materialize_edge_property(const GraphReader& g, std::string_view key, EdgeHandle h) {
  auto slot = g.edge(h);
  if (!slot) return std::unexpected(removed(error::GraphNodeType::Edge));
  if (key == "labels") {
    PropertyArray labels;
    if (slot->label) labels.push_back(ElementProperty::string(*slot->label));
    return ElementProperty::array(std::move(labels));
  }
  if (key == "label") return slot->label ? ElementProperty::string(*slot->label) : ElementProperty();
  if (key == "id") {
    auto id = stored_edge_id(g, h);
    if (!id) return std::unexpected(std::move(id.error()));
    return ElementProperty::string(*id);
  }
  const ElementProperty* v = slot->properties ? slot->properties->get(key) : nullptr;
  return v ? v->to_logical() : ElementProperty();
}

namespace {

// Each container kind converts in a function of its own, so that the frame the
// recursion repeats per nesting level stays small.
[[gnu::noinline]] PropResult convert_path(const GraphReader& g, const TraverserPath& path) {
  // The first step that fails ends the conversion with its error, and the steps already converted
  // are dropped.
  PropertyArray out;
  out.reserve(path.steps.size());
  for (const auto& s : path.steps) {
    auto v = s.value().into_node_property(g);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return ElementProperty::array(std::move(out));
}

[[gnu::noinline]] PropResult convert_record(const GraphReader& g, const tv::Record& r) {
  const auto& keys = *r.keys;
  // Keys and values are paired up to the shorter list: three keys with two values give two
  // entries, and the third key is left out rather than set to null.
  std::size_t n = keys.size() < r.values.size() ? keys.size() : r.values.size();
  PropertyMap map(keys.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto v = r.values[i].into_node_property(g);
    if (!v) return v;
    map.insert(keys[i], std::move(*v));
  }
  return ElementProperty::property_map(std::move(map));
}

[[gnu::noinline]] PropResult convert_object(const GraphReader& g, const StreamMap& m) {
  // Starts as a PropertyMap and changes to a ValueMap at the first key that does not convert to a
  // string. For keys "a", 1, "b", "a" goes into pmap, 1 creates vmap and moves "a" over, and "b"
  // goes straight into vmap although it is a string. An empty map stays a PropertyMap.
  PropertyMap pmap(m.size());
  std::optional<ValueMap> vmap;
  for (const auto& e : m) {
    auto k = e.key.into_node_property(g);
    if (!k) return k;
    auto v = e.value.into_node_property(g);
    if (!v) return v;
    if (!vmap && k->is_string()) {
      pmap.insert(k->str(), std::move(*v));
      continue;
    }
    if (!vmap) {
      vmap = ValueMap::with_capacity(pmap.size() + 1);
      // pmap is spent after this move. Nothing reads it again, because a set vmap takes all later
      // entries and the return value.
      for (auto& pe : std::move(pmap).into_entries()) vmap->insert(ElementProperty(std::move(pe.key)), std::move(pe.value));
    }
    vmap->insert(std::move(*k), std::move(*v));
  }
  if (vmap) return std::move(*vmap).into_property();
  return ElementProperty::property_map(std::move(pmap));
}

// The key converts first, so its error is the one returned when both would fail. It need not be a
// string, so the pair goes through from_entries instead of straight into a PropertyMap.
[[gnu::noinline]] PropResult convert_entry(const GraphReader& g, const TraverserValue& key, const TraverserValue& value) {
  auto k = key.into_node_property(g);
  if (!k) return k;
  auto v = value.into_node_property(g);
  if (!v) return v;
  std::vector<std::pair<ElementProperty, ElementProperty>> pairs;
  pairs.emplace_back(std::move(*k), std::move(*v));
  return ElementProperty::from_entries(std::move(pairs));
}

[[gnu::noinline]] PropResult convert_array(const GraphReader& g, const std::vector<TraverserValue>& items) {
  PropertyArray out;
  out.reserve(items.size());
  for (const auto& x : items) {
    auto v = x.into_node_property(g);
    if (!v) return v;
    out.push_back(std::move(*v));
  }
  return ElementProperty::array(std::move(out));
}

// Kept out of line like the converters, so that building the error adds nothing to the recursive
// frame.
[[gnu::noinline]] PropResult too_deep() {
  return std::unexpected(std::make_unique<error::TraverserError>(error::TraverserError::ResourceLimitExceeded{
      "traversal.max_value_depth", static_cast<std::uint64_t>(depth::kWalkLimit), std::nullopt}));
}

}  // namespace

PropResult TraverserValue::into_node_property(const GraphReader& g) const {
  // A value nested this deep never passed an admission check; refuse it rather
  // than descend further.
  if (depth::WalkGuard::current() >= depth::kWalkLimit) return too_deep();
  // Taken after the check and held until return, so the nested calls made by the convert_
  // functions count this level too.
  depth::WalkGuard guard;
  switch (kind()) {
    case TvKind::Computed: return as<tv::Computed>()->value.to_logical();
    case TvKind::VertexProperty:
      return materialize_vertex_property(g, as<tv::VertexProperty>()->key.view(), as<tv::VertexProperty>()->owner);
    case TvKind::Vertex: return materialize_vertex(g, as<tv::Vertex>()->handle);
    case TvKind::Edge: return materialize_edge(g, as<tv::Edge>()->handle);
    case TvKind::EdgeProperty:
      return materialize_edge_property(g, as<tv::EdgeProperty>()->key.view(), as<tv::EdgeProperty>()->owner);
    // The value travels in the payload, so no element is looked up; the vertex and edge property
    // cases read the graph and can fail on a removed owner.
    case TvKind::PathProperty: return as<tv::PathProperty>()->payload->value.to_logical();
    case TvKind::Path: return convert_path(g, as<tv::Path>()->path);
    case TvKind::Record: return convert_record(g, *as<tv::Record>());
    case TvKind::Object: return convert_object(g, object_map());
    case TvKind::Entry: return convert_entry(g, entry_key(), entry_value());
    case TvKind::Array: return convert_array(g, as<tv::Array>()->items);
    case TvKind::Schema: return as<tv::Schema>()->schema->to_value();
    case TvKind::Graph: return as<tv::Graph>()->graph->to_property();
  }
  // Reached only if kind() matches none of the cases.
  return ElementProperty();
}

}  // namespace marrowvine::value
