/*
 * Works out what a by() modulator yields for one traverser value. fetch_traverser_value_by chooses
 * on the modulator's form and passes the work to a helper for tokens, map columns or JSON paths.
 * The answer is a value, an empty success when there is nothing to yield, or a boxed error. Vertex
 * and edge properties refer to their owner, so their stored value is read through the GraphReader,
 * whereas computed values, paths, records and entries are read from the traverser value itself.
 */
#include "value/modulator.hpp"

#include "value/json_path/path_access.hpp"
#include "value/literal/source_text.hpp"
#include "value/value_type.hpp"

namespace marrowvine::value {

namespace {

constexpr std::string_view kPropertyIdReason =
    "property elements have no id in Marrowvine: a vertex property is identified by its vertex id and key";

error::BoxedTraverserError query_error(std::string query, std::string reason) {
  return std::make_unique<error::TraverserError>(
      error::TraverserError::QueryExecution{std::move(query), std::move(reason)});
}

// An empty optional is a success that found nothing, kept apart from the error side of Fetched.
Fetched none() { return std::optional<TraverserValue>(); }
Fetched some(TraverserValue v) { return std::optional<TraverserValue>(std::move(v)); }

// An error is passed on, a missing text becomes none() and a text becomes a computed string. The
// error test must come first, because *r is valid on success alone.
Fetched from_text(TraverserValue::TextResult r) {
  if (!r) return std::unexpected(std::move(r.error()));
  if (!*r) return none();
  return some(TraverserValue::computed_string((*r)->get()));
}

// Quotes at most 16 labels but hands join_cut the full count: for 20 labels it gets 16 items and
// the number 20.
error::BoxedTraverserError vertex_label_list_error(std::span<const SmallString> labels) {
  std::vector<std::string> items;
  std::size_t shown = labels.size() < 16 ? labels.size() : 16;
  items.reserve(shown);
  for (std::size_t i = 0; i < shown; ++i) items.push_back(literal::script_string(labels[i].view()));
  std::string query = "by([" + literal::join_cut(items, labels.size()) + "])";
  return query_error(std::move(query), "a vertex-label list is not a projection");
}

// A vertex or edge property carries its key, so T.key needs no read of the stored value, while
// T.value is looked up through the owner. Path properties and map entries supply both themselves.
Fetched token_key_value(const GraphReader& g, const TraverserValue& value, bool want_key) {
  switch (value.kind()) {
    case TvKind::VertexProperty:
    case TvKind::EdgeProperty: {
      bool lazy = value.kind() == TvKind::VertexProperty ? value.as<tv::VertexProperty>()->lazy_value
                                                         : value.as<tv::EdgeProperty>()->lazy_value;
      if (lazy) return std::unexpected(t_token_error(g, value));
      if (want_key) {
        const SmallString& key = value.kind() == TvKind::VertexProperty ? value.as<tv::VertexProperty>()->key
                                                                        : value.as<tv::EdgeProperty>()->key;
        return some(TraverserValue::computed(ElementProperty(key)));
      }
      const ElementProperty* stored = stored_property_value(g, value);
      if (!stored) return none();
      return some(TraverserValue::computed(*stored));
    }
    case TvKind::PathProperty: {
      const auto& p = *value.as<tv::PathProperty>()->payload;
      if (want_key) return some(TraverserValue::computed(ElementProperty(p.key)));
      return some(TraverserValue::computed(p.value));
    }
    case TvKind::Entry: return some(want_key ? value.entry_key() : value.entry_value());
    default: return std::unexpected(t_token_error(g, value));
  }
}

}  // namespace

// Finds the property through its owner's slot and its key, and returns a pointer rather than a
// copy. Null covers a missing owner, an owner without properties, an absent key and any other kind
// of value, so callers must test it.
const ElementProperty* stored_property_value(const GraphReader& g, const TraverserValue& value) {
  if (const auto* p = value.as<tv::VertexProperty>()) {
    auto slot = g.vertex(p->owner);
    return slot && slot->properties ? slot->properties->get(p->key.view()) : nullptr;
  }
  if (const auto* p = value.as<tv::EdgeProperty>()) {
    auto slot = g.edge(p->owner);
    return slot && slot->properties ? slot->properties->get(p->key.view()) : nullptr;
  }
  return nullptr;
}

// An empty result means the token may be read; otherwise it holds the error to return. refuse
// builds the query text from the token, for example by(T.label).
std::optional<error::BoxedTraverserError> reject_token_target(const TraverserValue& value, std::string_view token) {
  auto refuse = [&](std::string_view word) {
    return query_error("by(" + std::string(token) + ")",
                       std::string(token) + " can only be read from a vertex, an edge or a vertex property, not from a " +
                           std::string(word));
  };
  switch (value.kind()) {
    case TvKind::Vertex:
    case TvKind::Edge:
    case TvKind::Record:
    case TvKind::Object: return std::nullopt;
    case TvKind::VertexProperty: {
      const auto& p = *value.as<tv::VertexProperty>();
      // Without the lazy flag T.label is allowed and T.id is refused with its own reason. With it,
      // just the keys "id" and "label" pass, so a lazy property keyed "name" is refused for both
      // tokens.
      if (!p.lazy_value) {
        if (token == "T.id") return query_error("id", std::string(kPropertyIdReason));
        return std::nullopt;
      }
      if (p.key == "id" || p.key == "label") return std::nullopt;
      return refuse("property value");
    }
    case TvKind::PathProperty:
      if (token == "T.id") return query_error("id", std::string(kPropertyIdReason));
      return std::nullopt;
    case TvKind::EdgeProperty: {
      const auto& p = *value.as<tv::EdgeProperty>();
      if (p.key == "id" || p.key == "label") return std::nullopt;
      return refuse("property value");
    }
    case TvKind::Computed: return refuse("computed");
    case TvKind::Path: return refuse("path");
    case TvKind::Entry: return refuse("entry");
    case TvKind::Array: return refuse("array");
    case TvKind::Schema: return refuse("schema");
    case TvKind::Graph: return refuse("graph");
  }
  return std::nullopt;
}

// For a lazy property the message names the type of the stored value, or "null" if none is found;
// otherwise it names the kind of the traverser value.
error::BoxedTraverserError t_token_error(const GraphReader& g, const TraverserValue& value) {
  std::string actual;
  bool lazy = (value.kind() == TvKind::VertexProperty && value.as<tv::VertexProperty>()->lazy_value) ||
              (value.kind() == TvKind::EdgeProperty && value.as<tv::EdgeProperty>()->lazy_value);
  if (lazy) {
    const ElementProperty* stored = stored_property_value(g, value);
    actual = stored ? types::value_type_name(*stored) : "null";
  } else {
    actual = value.kind_name();
  }
  return std::make_unique<error::TraverserError>(error::TraverserError::cast_exception_str(
      {"vertexProperty", "edgeProperty", "pathProperty", "map entry"}, std::move(actual)));
}

// An empty result means the value is not a map, while an empty map gives an empty array. For a map
// of a to 1 and b to 2, keys gives a and b and values gives 1 and 2, in the map's iteration order.
std::optional<TraverserValue> property_column(const ElementProperty& value, column::Column column) {
  bool keys = column == column::Column::keys;
  if (const PropertyMap* m = value.map_if(); m && value.kind() == PropertyKind::PropertyMap) {
    std::vector<TraverserValue> out;
    out.reserve(m->size());
    for (const auto& e : *m)
      out.push_back(keys ? TraverserValue::computed(ElementProperty(e.key)) : TraverserValue::from(e.value));
    return TraverserValue::array(std::move(out));
  }
  if (const ValueMap* m = value.vmap_if()) {
    std::vector<TraverserValue> out;
    out.reserve(m->size());
    for (const auto& e : *m) out.push_back(TraverserValue::from(keys ? e.key : e.value));
    return TraverserValue::array(std::move(out));
  }
  return std::nullopt;
}

// An empty optional from property_column converts to a successful empty result, so a column of
// something that is not a map gives nothing rather than an error.
Fetched column_of(const GraphReader& g, const TraverserValue& value, column::Column column) {
  bool keys = column == column::Column::keys;
  switch (value.kind()) {
    case TvKind::Computed: return property_column(value.as<tv::Computed>()->value, column);
    case TvKind::VertexProperty:
    case TvKind::EdgeProperty: {
      const ElementProperty* stored = stored_property_value(g, value);
      if (!stored) return none();
      return property_column(*stored, column);
    }
    case TvKind::PathProperty: return property_column(value.as<tv::PathProperty>()->payload->value, column);
    case TvKind::Path: {
      const auto& steps = value.as<tv::Path>()->path.steps;
      if (keys) return some(TraverserValue::path_labels(steps));
      std::vector<TraverserValue> out;
      out.reserve(steps.size());
      for (const auto& s : steps) out.push_back(s.value());
      return some(TraverserValue::array(std::move(out)));
    }
    case TvKind::Record: {
      const auto& r = *value.as<tv::Record>();
      std::vector<TraverserValue> out;
      if (keys) {
        out.reserve(r.keys->size());
        for (const auto& k : *r.keys) out.push_back(TraverserValue::computed(ElementProperty(k)));
      } else {
        out = r.values;
      }
      return some(TraverserValue::array(std::move(out)));
    }
    case TvKind::Object: {
      std::vector<TraverserValue> out;
      out.reserve(value.object_map().size());
      for (const auto& e : value.object_map()) out.push_back(keys ? e.key : e.value);
      return some(TraverserValue::array(std::move(out)));
    }
    // A single entry gives its key or value itself, not wrapped in an array as the map cases do.
    case TvKind::Entry: return some(keys ? value.entry_key() : value.entry_value());
    default: return none();
  }
}

// Computed and stored properties pass the whole path to descend_property; records, objects and
// arrays use up the first segment themselves and pass the rest to walk_json_path. For the path
// "name" then [0], a record picks its "name" value and the walk goes on with [0].
std::optional<TraverserValue> resolve_json_path(const GraphReader& g, const TraverserValue& value,
                                                std::span<const json_path::JsonPathSegment> segments) {
  // The guard is needed because subspan(1) on an empty span is undefined.
  auto rest = segments.empty() ? segments : segments.subspan(1);
  switch (value.kind()) {
    case TvKind::Computed: {
      const ElementProperty* p = json_path::descend_property(value.as<tv::Computed>()->value, segments);
      if (!p) return std::nullopt;
      return TraverserValue::from(*p);
    }
    case TvKind::VertexProperty:
    case TvKind::EdgeProperty: {
      const ElementProperty* stored = stored_property_value(g, value);
      if (!stored) return std::nullopt;
      const ElementProperty* p = json_path::descend_property(*stored, segments);
      if (!p) return std::nullopt;
      return TraverserValue::from(*p);
    }
    case TvKind::Vertex:
    case TvKind::Edge: {
      const PropertyMap* props = nullptr;
      if (const auto* v = value.as<tv::Vertex>()) {
        if (auto slot = g.vertex(v->handle)) props = slot->properties;
      } else if (auto slot = g.edge(value.as<tv::Edge>()->handle)) {
        props = slot->properties;
      }
      // Element properties are reached by key, so a path that starts with an index gives nothing
      // here.
      if (!props || segments.empty() || !segments[0].is_name()) return std::nullopt;
      const ElementProperty* p = json_path::descend_properties(*props, segments);
      if (!p) return std::nullopt;
      return TraverserValue::from(*p);
    }
    case TvKind::Record: {
      if (segments.empty() || !segments[0].is_name()) return std::nullopt;
      const auto& r = *value.as<tv::Record>();
      for (std::size_t i = 0; i < r.keys->size(); ++i) {
        if ((*r.keys)[i] == segments[0].name) {
          // Keys and values are matched by position, so a key with no value beside it gives
          // nothing instead of an out-of-range read.
          if (i >= r.values.size()) return std::nullopt;
          return json_path::walk_json_path(r.values[i], rest);
        }
      }
      return std::nullopt;
    }
    case TvKind::Object: {
      if (segments.empty() || !segments[0].is_name()) return std::nullopt;
      const TraverserValue* v = value.object_map().get(TraverserValue::computed(ElementProperty(segments[0].name)));
      if (!v) return std::nullopt;
      return json_path::walk_json_path(*v, rest);
    }
    case TvKind::Array: {
      if (segments.empty() || !segments[0].is_index()) return std::nullopt;
      const auto& items = value.as<tv::Array>()->items;
      // The index is resolved against the current size first, and items is read only when that
      // gives a position.
      auto pos = json_path::resolve_index(segments[0].index, items.size());
      if (!pos) return std::nullopt;
      return json_path::walk_json_path(items[*pos], rest);
    }
    default: return std::nullopt;
  }
}

Fetched fetch_traverser_value_by(const GraphReader& g, const TraverserValue& value, const ByView& by) {
  switch (by.form) {
    case ByForm::PropertyKey: {
      auto r = TraverserValue::fetch_property(g, value, by.key);
      if (!r) return std::unexpected(std::move(r.error()));
      if (!*r) return none();
      return some(TraverserValue::from(std::move(**r)));
    }
    case ByForm::Traversal:
      // With no child to run the result is empty; otherwise the child's result, errors included,
      // is returned unchanged.
      if (!by.run_child) return none();
      return by.run_child();
    case ByForm::Order:
    case ByForm::Count: return none();
    case ByForm::TLabel:
      // The refusal test runs before the fetch, so an unsupported kind gets a message that names
      // the token, whatever fetch_label would do with it.
      if (auto refusal = reject_token_target(value, "T.label")) return std::unexpected(std::move(*refusal));
      return from_text(TraverserValue::fetch_label(g, value));
    case ByForm::TId:
      if (auto refusal = reject_token_target(value, "T.id")) return std::unexpected(std::move(*refusal));
      return from_text(TraverserValue::fetch_id(g, value));
    case ByForm::TValue: return token_key_value(g, value, false);
    case ByForm::TKey: return token_key_value(g, value, true);
    case ByForm::Identity: return some(value);
    case ByForm::JsonPath: {
      if (!by.path) return none();
      return resolve_json_path(g, value, by.path->segments());
    }
    case ByForm::VertexLabels: return std::unexpected(vertex_label_list_error(by.labels));
    case ByForm::Column: return column_of(g, value, by.column);
  }
  return none();
}

}  // namespace marrowvine::value
