// GraphReader: the read-only view of a graph store that materialising, the accessors, path
// objects and modulators use; Subgraph and SchemaPayload: the shared-subgraph and schema
// payloads of traverser values. The graph, shared-graph and schema types implement these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error/traverser_error.hpp"
#include "value/element_handle.hpp"

namespace marrowvine::value {

class ElementProperty;
class PropertyMap;
struct FnvHasher;

// What subsystem 1 reads of a live vertex slot.
struct VertexSlotView {
  const PropertyMap* properties = nullptr;  // never null for a live vertex
  std::optional<std::string_view> id;       // none: the slot holds no id
  std::size_t label_count = 0;
};

// What subsystem 1 reads of a live edge slot.
struct EdgeSlotView {
  const PropertyMap* properties = nullptr;  // null: the edge never had properties
  std::optional<std::string_view> id;
  std::optional<std::string_view> label;
  VertexHandle source;
  VertexHandle target;
};

// Read access to the vertex and edge slot tables. A handle is live when its slot
// index is inside the table, the slot is occupied and its generation equals the
// handle's; the lookups return none for a stale handle.
class GraphReader {
 public:
  virtual ~GraphReader() = default;
  virtual std::optional<VertexSlotView> vertex(VertexHandle h) const = 0;
  // Label i (0 = the first label) of a live vertex, i < label_count.
  virtual std::string_view vertex_label(VertexHandle h, std::size_t i) const = 0;
  virtual std::optional<EdgeSlotView> edge(EdgeHandle h) const = 0;
  // Whether a vertex handle is live, read without the rest of the view (a walk's next step often
  // needs no more of a neighbour far away in the store).
  virtual bool vertex_live(VertexHandle h) const { return vertex(h).has_value(); }
  // What a filter reads of an element: its property map alone, without the rest of the view.
  // A vertex: null for a stale handle. An edge: none for a stale handle, null when it has no map.
  virtual const PropertyMap* vertex_property_map(VertexHandle h) const {
    auto v = vertex(h);
    return v ? v->properties : nullptr;
  }
  virtual std::optional<const PropertyMap*> edge_property_map(EdgeHandle h) const {
    auto e = edge(h);
    if (!e) return std::nullopt;
    return e->properties;
  }
};

// storage::stored_vertex_id / stored_edge_id / stored_vertex_label over a GraphReader:
// the removed-element and missing-id errors, boxed.
std::expected<std::string_view, error::BoxedTraverserError> stored_vertex_id(const GraphReader& g, VertexHandle h);
std::expected<std::string_view, error::BoxedTraverserError> stored_edge_id(const GraphReader& g, EdgeHandle h);
std::expected<std::optional<std::string_view>, error::BoxedTraverserError> stored_vertex_label(const GraphReader& g,
                                                                                               VertexHandle h);

// A shared, lock-protected subgraph (the payload of a Graph traverser value).
// Copies of the value share one object; equality and hashing use its address.
class Subgraph {
 public:
  virtual ~Subgraph() = default;
  // Vertex and edge counts, read under the subgraph's shared lock.
  virtual std::pair<std::size_t, std::size_t> counts() const = 0;
  // The graph listing: {"vertices": [...], "edges": [...]} under the shared lock.
  virtual std::expected<ElementProperty, error::BoxedTraverserError> to_property() const = 0;
};
using SubgraphRef = std::shared_ptr<Subgraph>;

// A graph schema document as a traverser value payload.
class SchemaPayload {
 public:
  virtual ~SchemaPayload() = default;
  virtual std::unique_ptr<SchemaPayload> clone() const = 0;
  virtual bool eq(const SchemaPayload& other) const = 0;
  // The summary equal schemas share: one byte (meta present), then as words the
  // mode's position, the vertex-label count and the edge-label count.
  virtual void hash_summary(FnvHasher& h) const = 0;
  virtual std::string debug() const = 0;
  // The schema document as a property value.
  virtual ElementProperty to_value() const = 0;
};

}  // namespace marrowvine::value
