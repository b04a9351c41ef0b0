// TraverserValue: what a traverser carries (13 variants: Computed, VertexProperty, Vertex, Edge,
// EdgeProperty, PathProperty, Path, Record, Object, Entry, Array, Schema, Graph), TraverserPath and
// TraverserPathStep; copy, equality, hashing, debug text, kind words, conversion from property
// values, materialising (into_node_property) and the element accessors.
//
// One concrete type serves every graph handle kind: graph reads go through the
// GraphReader interface (value/graph_reader.hpp), which the graph store implements.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "error/traverser_error.hpp"
#include "error/value_kinds.hpp"
#include "value/element_property.hpp"
#include "value/graph_reader.hpp"

namespace marrowvine::value {

class TraverserValue;
class StreamMap;
struct TraverserPathStep;  // below TraverserValue, which it holds in place

struct TraverserPath {
  std::vector<TraverserPathStep> steps;
  void write_debug(std::string& out) const;
};

namespace tv {

struct Computed {
  ElementProperty value;
  VertexHandle source_vertex;  // generation 0: none
  bool has_source() const noexcept { return source_vertex.generation != 0; }
};
struct VertexProperty {
  SmallString key;
  VertexHandle owner;
  bool lazy_value = false;
};
struct Vertex {
  VertexHandle handle;
};
struct Edge {
  // An edge's ends never change while a handle to it is live. A walk that made it from an
  // adjacency entry knows them without the edge's record (which lies anywhere in the store) and
  // keeps them here, in room the other kinds leave: kEndsUnknown where they were not kept.
  static constexpr std::uint32_t kEndsUnknown = 0xFFFFFFFFu;
  EdgeHandle handle;
  std::uint32_t source = kEndsUnknown;
  std::uint32_t target = kEndsUnknown;
  bool ends_known() const noexcept { return source != kEndsUnknown; }
};
struct EdgeProperty {
  SmallString key;
  EdgeHandle owner;
  bool lazy_value = false;
};
// The ends an edge keeps take no room of the value's.
static_assert(sizeof(Edge) <= sizeof(EdgeProperty));
struct PathPropertyPayload {
  SmallString key;
  ElementProperty value;
};
struct PathProperty {
  std::unique_ptr<PathPropertyPayload> payload;
};
struct Path {
  TraverserPath path;
};
struct Record {
  SharedLabels keys;  // shared between copies
  std::vector<TraverserValue> values;
};
struct Object {
  std::unique_ptr<StreamMap> map;  // never null
};
struct EntryPayload;
struct Entry {
  std::unique_ptr<EntryPayload> pair;  // never null
};
struct Array {
  std::vector<TraverserValue> items;
};
struct Schema {
  std::unique_ptr<SchemaPayload> schema;  // never null
};
struct Graph {
  SubgraphRef graph;  // never null
};

}  // namespace tv

// In the order of MV_VALUE_KINDS: a kind is the index of its payload in TraverserValue::Variant.
#define MV_TV_KIND(kind, name) kind,
enum class TvKind : std::uint8_t { MV_VALUE_KINDS(MV_TV_KIND, MV_TV_KIND) };
#undef MV_TV_KIND

class TraverserValue {
 public:
#define MV_TV_FIRST(kind, name) tv::kind
#define MV_TV_NEXT(kind, name) , tv::kind
  using Variant = std::variant<MV_VALUE_KINDS(MV_TV_FIRST, MV_TV_NEXT)>;
#undef MV_TV_FIRST
#undef MV_TV_NEXT
  static_assert(std::variant_size_v<Variant> == std::size(error::kValueKindNames));
  static_assert(std::is_same_v<std::variant_alternative_t<0, Variant>, tv::Computed> &&
                std::is_same_v<std::variant_alternative_t<2, Variant>, tv::Vertex> &&
                std::is_same_v<std::variant_alternative_t<3, Variant>, tv::Edge>);

  TraverserValue() : v_(tv::Computed{}) {}  // Computed null
  template <class K>
    requires std::constructible_from<Variant, K&&>
  TraverserValue(K&& k) : v_(std::forward<K>(k)) {}  // NOLINT: every variant converts
  TraverserValue(const TraverserValue& other);
  // Moves and ends of a vertex, an edge or a computed value are inline and skip the variant's
  // dispatch: a run makes, moves and drops several per traverser.
  TraverserValue(TraverserValue&& other) noexcept {
    switch (other.kind()) {
      case TvKind::Computed:
        ::new (static_cast<void*>(&v_)) Variant(std::in_place_index<0>, std::move(*std::get_if<0>(&other.v_)));
        return;
      case TvKind::Vertex: ::new (static_cast<void*>(&v_)) Variant(std::in_place_index<2>, *std::get_if<2>(&other.v_)); return;
      case TvKind::Edge: ::new (static_cast<void*>(&v_)) Variant(std::in_place_index<3>, *std::get_if<3>(&other.v_)); return;
      default: move_other(other); return;
    }
  }
  TraverserValue& operator=(const TraverserValue& other);
  // A value moved onto itself stays as it is (a vector moved onto itself would empty).
  TraverserValue& operator=(TraverserValue&& other) noexcept;
  ~TraverserValue() {
    if (!ends_plainly()) end();
  }

  // Constructors of the common shapes.
  static TraverserValue computed(ElementProperty value) { return tv::Computed{std::move(value), {}}; }
  static TraverserValue computed_string(std::string_view text) { return computed(ElementProperty::string(text)); }
  static TraverserValue vertex(VertexHandle h) { return tv::Vertex{h}; }
  static TraverserValue edge(EdgeHandle h) { return tv::Edge{h}; }
  // An edge with the slots of its ends, read from the adjacency entry it was walked through.
  static TraverserValue edge(EdgeHandle h, std::uint32_t source, std::uint32_t target) {
    return tv::Edge{h, source, target};
  }
  static TraverserValue vertex_property(SmallString key, VertexHandle owner, bool lazy_value) {
    return tv::VertexProperty{std::move(key), owner, lazy_value};
  }
  static TraverserValue edge_property(SmallString key, EdgeHandle owner, bool lazy_value) {
    return tv::EdgeProperty{std::move(key), owner, lazy_value};
  }
  static TraverserValue path_property(SmallString key, ElementProperty value);
  static TraverserValue path(TraverserPath path) { return tv::Path{std::move(path)}; }
  static TraverserValue record(SharedLabels keys, std::vector<TraverserValue> values) {
    return tv::Record{std::move(keys), std::move(values)};
  }
  static TraverserValue object(StreamMap map);
  static TraverserValue entry(TraverserValue key, TraverserValue value);
  static TraverserValue array(std::vector<TraverserValue> items) { return tv::Array{std::move(items)}; }
  static TraverserValue schema(std::unique_ptr<SchemaPayload> schema) { return tv::Schema{std::move(schema)}; }
  static TraverserValue graph(SubgraphRef graph) { return tv::Graph{std::move(graph)}; }

  // Conversion of a property value (scalars computed, containers item by item,
  // compressed text expanded).
  static TraverserValue from(const ElementProperty& value);
  static TraverserValue from(ElementProperty&& value);

  TraverserValue clone() const { return *this; }
  TvKind kind() const noexcept { return static_cast<TvKind>(v_.index()); }
  // Whether copying, comparing, hashing or sizing the value may recurse into
  // other traverser values: only those walks count nesting depth (an element
  // value counts its own containers).
  bool nests_values() const noexcept {
    switch (kind()) {
      case TvKind::Computed:
      case TvKind::VertexProperty:
      case TvKind::Vertex:
      case TvKind::Edge:
      case TvKind::EdgeProperty:
      case TvKind::Schema:
      case TvKind::Graph: return false;
      default: return true;
    }
  }
  const Variant& variant() const noexcept { return v_; }
  Variant& variant() noexcept { return v_; }
  template <class K>
  const K* as() const noexcept {
    return std::get_if<K>(&v_);
  }
  template <class K>
  K* as() noexcept {
    return std::get_if<K>(&v_);
  }

  // Entry access (the kind must be Entry).
  const TraverserValue& entry_key() const;
  const TraverserValue& entry_value() const;
  // Object access (the kind must be Object).
  const StreamMap& object_map() const;
  StreamMap& object_map_mut();

  bool eq(const TraverserValue& other) const;
  friend bool operator==(const TraverserValue& a, const TraverserValue& b) { return a.eq(b); }
  void hash(FnvHasher& h) const;
  std::uint64_t hash_value() const {
    FnvHasher h;
    hash(h);
    return h.state;
  }
  void write_debug(std::string& out) const;
  std::string debug() const {
    std::string s;
    write_debug(s);
    return s;
  }
  // The alternate layout of the debug text: one item per line, indented four spaces a level.
  void write_debug_pretty(std::string& out) const;
  std::string debug_pretty() const {
    std::string s;
    write_debug_pretty(s);
    return s;
  }
  // The kind word used in messages ("vertex", "object", "int64", ...).
  std::string kind_name() const;

  static std::vector<TraverserValue> to_vec(const TraverserValue* items, std::size_t count);

  // ---- materialising ----
  std::expected<ElementProperty, error::BoxedTraverserError> into_node_property(const GraphReader& g) const;
  static std::expected<ElementProperty, error::BoxedTraverserError> materialize_vertex(const GraphReader& g,
                                                                                     VertexHandle h);
  static std::expected<ElementProperty, error::BoxedTraverserError> materialize_edge(const GraphReader& g,
                                                                                   EdgeHandle h);
  static std::expected<ElementProperty, error::BoxedTraverserError> materialize_vertex_property(
      const GraphReader& g, std::string_view key, VertexHandle h);
  static std::expected<ElementProperty, error::BoxedTraverserError> materialize_edge_property(
      const GraphReader& g, std::string_view key, EdgeHandle h);

  // ---- element accessors ----
  // A text borrowed from the graph or the value, or owned when converted.
  struct Text {
    std::string_view view;
    std::optional<SmallString> owned;
    std::string_view get() const { return owned ? owned->view() : view; }
  };
  using TextResult = std::expected<std::optional<Text>, error::BoxedTraverserError>;
  using PropertyResult = std::expected<std::optional<ElementProperty>, error::BoxedTraverserError>;
  static TextResult fetch_id(const GraphReader& g, const TraverserValue& value);
  static TextResult fetch_label(const GraphReader& g, const TraverserValue& value);
  static PropertyResult fetch_property(const GraphReader& g, const TraverserValue& value, std::string_view key);
  static TraverserValue path_labels(const std::vector<TraverserPathStep>& steps);

 private:
  // A vertex, an edge or a computed value holding nothing outside itself: nothing to release.
  bool ends_plainly() const noexcept {
    switch (kind()) {
      case TvKind::Vertex:
      case TvKind::Edge: return true;
      case TvKind::Computed: return std::get_if<0>(&v_)->value.releases_nothing();
      default: return false;
    }
  }
  void end() noexcept;  // the variant's own destruction, nested values deferred
  void move_other(TraverserValue& other) noexcept;  // the move of the other kinds, by the variant

  // In a union so that the plain kinds end without the variant's destructor (nothing to run).
  union {
    Variant v_;
  };
};

// One position of a path: its value, held in place (a path of n steps is one block, not n + 1), and its labels.
struct TraverserPathStep {
  TraverserValue held;
  std::optional<std::vector<SmallString>> label;

  TraverserPathStep(TraverserValue value, std::optional<std::vector<SmallString>> labels)
      : held(std::move(value)), label(std::move(labels)) {}
  const TraverserValue& value() const { return held; }
};

inline TraverserValue& TraverserValue::operator=(TraverserValue&& other) noexcept {
  if (this == &other) return *this;
  if (ends_plainly()) {
    // A plain value holds no other value, so `other` does not lie inside it.
    ::new (static_cast<void*>(this)) TraverserValue(std::move(other));
    return *this;
  }
  // `other` may lie inside this value (a list item moved over its list): taken out first.
  TraverserValue taken(std::move(other));
  end();
  ::new (static_cast<void*>(this)) TraverserValue(std::move(taken));
  return *this;
}

namespace tv {
struct EntryPayload {
  TraverserValue key;
  TraverserValue value;
};
}  // namespace tv

// A value, no value, or an error: the outcome of reading a value out of another.
using Fetched = std::expected<std::optional<TraverserValue>, error::BoxedTraverserError>;

// Hash functor for hash containers keyed by traverser values (equality: operator==).
struct TraverserValueHash {
  std::size_t operator()(const TraverserValue& v) const { return static_cast<std::size_t>(v.hash_value()); }
};

// The keys a property reference reads from the element itself (its labels and
// id) rather than from its property map.
inline bool is_element_key(std::string_view key) { return key == "labels" || key == "label" || key == "id"; }

// Debug text of handles: "v[3#1]" and "e[3#1]".
void write_handle(std::string& out, VertexHandle h);
void write_handle(std::string& out, EdgeHandle h);

}  // namespace marrowvine::value

#include "value/stream_map.hpp"
