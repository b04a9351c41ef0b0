// What one unit of work changed: its mutations, oldest first, each with its
// before and after values in plain form, plus the commit metadata. Commit hooks
// and the journal receive it, replay applies it, dry runs return it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "graph/definition/catalog.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

// Who made a change, and free-form attributes in insertion order.
struct CommitMetadata {
  std::optional<std::string> principal;
  value::PropertyMap attributes;

  bool empty() const noexcept { return !principal && attributes.empty(); }
  // Fills what this metadata lacks from `other`; this metadata's own values win.
  void merge_missing(CommitMetadata other);
};

enum class ElementRefKind : std::uint8_t { Vertex, Edge };

struct ElementRef {
  ElementRefKind kind = ElementRefKind::Vertex;
  std::string id;
  friend bool operator==(const ElementRef&, const ElementRef&) = default;
};

struct EdgeState {
  std::optional<std::string> label;
  std::string out_id;
  std::string in_id;
  value::PropertyMap properties;  // empty when the edge has none
};

namespace mutation {
struct AddVertex {
  std::string id;
  std::vector<std::string> labels;
  value::PropertyMap properties;
};
struct DropVertex {
  std::string id;
  std::vector<std::string> labels;
  value::PropertyMap properties;
};
struct AddEdge {
  std::string id;
  std::optional<std::string> label;
  std::string out_id;
  std::string in_id;
  value::PropertyMap properties;
};
struct DropEdge {
  std::string id;
  EdgeState before;
};
struct SetProperty {
  ElementRef element;
  std::string key;
  std::optional<value::ElementProperty> before;
  value::ElementProperty after;
};
struct RemoveProperty {
  ElementRef element;
  std::string key;
  value::ElementProperty before;
};
struct AddLabel {
  std::string id;
  std::string label;
};
struct RemoveLabel {
  std::string id;
  std::string label;
};
struct SetEdgeLabel {
  std::string id;
  std::optional<std::string> before;
  std::string after;
};
struct SetSchema {
  schema::GraphSchema before;
  schema::GraphSchema after;
};
struct SetDefinition {
  definition::DefinitionKind kind = definition::DefinitionKind::Query;
  std::string name;
  std::optional<definition::Definition> before;
  std::optional<definition::Definition> after;
};
}  // namespace mutation

class Mutation {
 public:
  using Kind = std::variant<mutation::AddVertex, mutation::DropVertex, mutation::AddEdge, mutation::DropEdge,
                            mutation::SetProperty, mutation::RemoveProperty, mutation::AddLabel,
                            mutation::RemoveLabel, mutation::SetEdgeLabel, mutation::SetSchema,
                            mutation::SetDefinition>;

  template <class K>
    requires std::constructible_from<Kind, K&&>
  Mutation(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: every kind converts

  const Kind& kind() const noexcept { return kind_; }
  Kind& kind_mut() noexcept { return kind_; }
  template <class K>
  const K* as() const noexcept {
    return std::get_if<K>(&kind_);
  }
  // "add_vertex" ... "set_definition".
  std::string_view op() const noexcept;
  // Replaces every property value that holds compressed text by its plain form.
  void make_logical();

 private:
  Kind kind_;
};

struct ChangeSet {
  std::uint64_t commit_seq = 0;
  std::int64_t committed_at = 0;
  std::uint64_t node_sequence = 0;
  std::uint64_t edge_sequence = 0;
  CommitMetadata metadata;
  std::vector<Mutation> mutations;

  // Appends the change-set JSON document to `out`.
  std::expected<void, value::physical::WriterError> serialize(std::string& out) const;
};

// Readies a used mutation list for a derivation to write over: an added element whose storage is
// small and holds no shared or nested value keeps its room; every other mutation gives its
// contents back, so a kept list never keeps a large or shared value alive.
void keep_room_for_reuse(std::vector<Mutation>& list) noexcept;

namespace tagged_element {
// A property map as a JSON object of tagged values, in the map's order.
std::expected<void, value::physical::WriterError> serialize(const value::PropertyMap& map, std::string& out);
}  // namespace tagged_element

}  // namespace marrowvine::graph
