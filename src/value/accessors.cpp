// Element accessors: fetch_id, fetch_label, fetch_property and path_labels.
#include "value/traverser_value.hpp"

namespace marrowvine::value {

namespace {

using Text = TraverserValue::Text;
using TextResult = TraverserValue::TextResult;
using PropertyResult = TraverserValue::PropertyResult;

// Nothing is copied: whatever holds the text must outlive the result.
std::optional<Text> borrowed(std::string_view v) { return Text{v, std::nullopt}; }

// A record or object entry read as text: a computed plain string borrowed, any
// other value converted and kept only when it is a string.
std::optional<Text> entry_text(const GraphReader& g, const TraverserValue& v) {
  if (const auto* c = v.as<tv::Computed>()) {
    if (c->value.is_string()) return borrowed(c->value.str().view());
  }
  // `converted` ends with this call, so its text is handed out as an owned string, not a view. A
  // failed conversion counts as no text here, whereas fetch_property passes such a failure on as
  // an error.
  auto converted = v.into_node_property(g);
  if (!converted || !converted->is_string()) return std::nullopt;
  return Text{{}, converted->str()};
}

// Keys and values match by position, and the first equal key decides. A record may hold fewer
// values than keys: with keys a, b, c and two values, c gives null just as an unknown key does.
const TraverserValue* record_value(const tv::Record& r, std::string_view key) {
  const auto& keys = *r.keys;
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return i < r.values.size() ? &r.values[i] : nullptr;
  return nullptr;
}

// Object keys are traverser values themselves, so the text is wrapped as a computed string before
// the lookup.
const TraverserValue* object_value(const StreamMap& m, std::string_view key) {
  return m.get(TraverserValue::computed_string(key));
}

TextResult text_or_error(std::expected<std::string_view, error::BoxedTraverserError> r) {
  if (!r) return std::unexpected(std::move(r.error()));
  return borrowed(*r);
}

// Entry named by `key` inside a map-like or value-map property value.
std::optional<ElementProperty> map_entry(const ElementProperty& value, std::string_view key) {
  // A value that is neither kind of map has no entries and ends as none, as does a missing key;
  // neither is an error.
  if (const PropertyMap* m = value.map_if()) {
    if (const ElementProperty* v = m->get(key)) return v->to_logical();
    return std::nullopt;
  }
  if (const ValueMap* m = value.vmap_if()) {
    if (const ElementProperty* v = m->get_str(key)) return v->to_logical();
  }
  return std::nullopt;
}

}  // namespace

// There are three outcomes: text, none when the value has no label, and an error when the lookup
// of the element fails. Text from elements and property keys is borrowed, so the graph and `value`
// must outlive the result.
TextResult TraverserValue::fetch_label(const GraphReader& g, const TraverserValue& value) {
  switch (value.kind()) {
    case TvKind::Vertex: {
      auto r = stored_vertex_label(g, value.as<tv::Vertex>()->handle);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) return std::optional<Text>();
      return borrowed(**r);
    }
    case TvKind::Edge: {
      auto slot = g.edge(value.as<tv::Edge>()->handle);
      if (!slot)
        return std::unexpected(std::make_unique<error::TraverserError>(
            error::GraphError(error::GraphError::ElementRemoved{error::GraphNodeType::Edge})));
      if (!slot->label) return std::optional<Text>();
      return borrowed(*slot->label);
    }
    case TvKind::VertexProperty: {
      const auto& p = *value.as<tv::VertexProperty>();
      // With `lazy_value` unset, the property's own key serves as its label. With it set, only the
      // key label has an answer, taken from the owning vertex; a lazy property called name gives
      // none.
      if (!p.lazy_value) return borrowed(p.key.view());
      if (p.key != "label") return std::optional<Text>();
      auto r = stored_vertex_label(g, p.owner);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) return std::optional<Text>();
      return borrowed(**r);
    }
    case TvKind::EdgeProperty: {
      const auto& p = *value.as<tv::EdgeProperty>();
      if (p.key != "label") return std::optional<Text>();
      // The temporary edge carries just the handle; the text comes from the graph's slot, so the
      // view does not depend on the temporary.
      return fetch_label(g, TraverserValue::edge(p.owner));
    }
    case TvKind::PathProperty: return borrowed(value.as<tv::PathProperty>()->payload->key.view());
    case TvKind::Record: {
      const TraverserValue* v = record_value(*value.as<tv::Record>(), "label");
      if (!v) return std::optional<Text>();
      return entry_text(g, *v);
    }
    case TvKind::Object: {
      const TraverserValue* v = object_value(value.object_map(), "label");
      if (!v) return std::optional<Text>();
      return entry_text(g, *v);
    }
    default: return std::optional<Text>();
  }
}

// The id of a vertex or edge is looked up in the graph, and a failed lookup is passed on as an
// error. A vertex or edge property answers only when its key is id, and then with its owner's id;
// a property called name gives none.
TextResult TraverserValue::fetch_id(const GraphReader& g, const TraverserValue& value) {
  switch (value.kind()) {
    case TvKind::Vertex: return text_or_error(stored_vertex_id(g, value.as<tv::Vertex>()->handle));
    case TvKind::Edge: return text_or_error(stored_edge_id(g, value.as<tv::Edge>()->handle));
    case TvKind::VertexProperty: {
      const auto& p = *value.as<tv::VertexProperty>();
      if (p.key != "id") return std::optional<Text>();
      return text_or_error(stored_vertex_id(g, p.owner));
    }
    case TvKind::EdgeProperty: {
      const auto& p = *value.as<tv::EdgeProperty>();
      if (p.key != "id") return std::optional<Text>();
      return text_or_error(stored_edge_id(g, p.owner));
    }
    case TvKind::Record: {
      const TraverserValue* v = record_value(*value.as<tv::Record>(), "id");
      if (!v) return std::optional<Text>();
      return entry_text(g, *v);
    }
    case TvKind::Object: {
      const TraverserValue* v = object_value(value.object_map(), "id");
      if (!v) return std::optional<Text>();
      // Only a computed plain string counts as an object's id. No conversion is tried, unlike the
      // record case above, which goes through entry_text.
      if (const auto* c = v->as<tv::Computed>(); c && c->value.is_string()) return borrowed(c->value.str().view());
      return std::optional<Text>();
    }
    default: return std::optional<Text>();
  }
}

// A missing key, property map or element gives none; an error arises only when a record or object
// entry cannot be converted.
PropertyResult TraverserValue::fetch_property(const GraphReader& g, const TraverserValue& value, std::string_view key) {
  switch (value.kind()) {
    // An element's key reads its property map alone: the rest of the slot is not needed.
    case TvKind::Vertex: {
      const PropertyMap* props = g.vertex_property_map(value.as<tv::Vertex>()->handle);
      if (!props) return std::optional<ElementProperty>();
      if (const ElementProperty* v = props->get(key)) return std::optional(v->to_logical());
      return std::optional<ElementProperty>();
    }
    case TvKind::Edge: {
      const auto props = g.edge_property_map(value.as<tv::Edge>()->handle);
      // Two tests, because the edge lookup itself can come back empty, and an edge that is found
      // can still have a null property map.
      if (!props || !*props) return std::optional<ElementProperty>();
      if (const ElementProperty* v = (*props)->get(key)) return std::optional(v->to_logical());
      return std::optional<ElementProperty>();
    }
    case TvKind::VertexProperty:
    case TvKind::EdgeProperty: {
      const PropertyMap* props = nullptr;
      std::string_view own_key;
      if (const auto* p = value.as<tv::VertexProperty>()) {
        own_key = p->key.view();
        props = g.vertex_property_map(p->owner);
      } else {
        const auto* e = value.as<tv::EdgeProperty>();
        own_key = e->key.view();
        if (const auto m = g.edge_property_map(e->owner)) props = *m;
      }
      if (!props) return std::optional<ElementProperty>();
      const ElementProperty* stored = props->get(own_key);
      if (!stored) return std::optional<ElementProperty>();
      // The key is looked up inside the property's own value, not among the owner's other
      // properties: if address holds a map with city = Oslo, asking that property for city gives
      // Oslo. A property holding a plain number gives none.
      return map_entry(*stored, key);
    }
    case TvKind::Computed: return map_entry(value.as<tv::Computed>()->value, key);
    case TvKind::Record: {
      const TraverserValue* v = record_value(*value.as<tv::Record>(), key);
      if (!v) return std::optional<ElementProperty>();
      auto converted = v->into_node_property(g);
      if (!converted) return std::unexpected(std::move(converted.error()));
      return std::optional(std::move(*converted));
    }
    case TvKind::Object: {
      const TraverserValue* v = object_value(value.object_map(), key);
      if (!v) return std::optional<ElementProperty>();
      auto converted = v->into_node_property(g);
      if (!converted) return std::unexpected(std::move(converted.error()));
      return std::optional(std::move(*converted));
    }
    default: return std::optional<ElementProperty>();
  }
}

TraverserValue TraverserValue::path_labels(const std::vector<TraverserPathStep>& steps) {
  std::vector<TraverserValue> out;
  out.reserve(steps.size());
  for (const auto& s : steps) {
    std::vector<TraverserValue> labels;
    // A step without labels still adds an empty array, so the outer array has one entry per step,
    // in path order: a step labelled a and b, an unlabelled one and one labelled c give [[a, b],
    // [], [c]].
    if (s.label) {
      labels.reserve(s.label->size());
      for (const auto& l : *s.label) labels.push_back(computed(ElementProperty(l)));
    }
    out.push_back(array(std::move(labels)));
  }
  return array(std::move(out));
}

}  // namespace marrowvine::value
