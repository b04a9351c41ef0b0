// Schema patches, diffs, inference and violation scans, and the schema
// operations on a whole graph that the traversal source and the shared handle
// run.
//
// The schema rules themselves do not exist yet (only the mode none), so the
// machinery here is the least those operations need: a patch is merged into
// the document value, a diff tells whether the document changed, the scanner
// finds no violation (mode none allows everything) and the inferer yields the
// empty schema.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/graph_error.hpp"
#include "error/schema_error.hpp"
#include "error/traverser_error.hpp"
#include "graph/schema/schema.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph {
class TraversalGraph;
}

namespace marrowvine::graph::schema {

// A JSON Merge Patch of the schema document.
struct SchemaPatch {
  value::ElementProperty patch;

  // Merges the patch into the current schema's document, or into an empty
  // object when there is none, and reads the result back as a schema.
  static std::expected<GraphSchema, error::SchemaError> apply(const SchemaPatch& patch,
                                                              const std::optional<GraphSchema>& current);
};

// The changes from one schema to another, with a compatibility verdict.
struct SchemaDiff {
  bool changed = false;
  // Existing data written under the old schema stays acceptable.
  bool compatible = true;

  static SchemaDiff between(const std::optional<GraphSchema>& current, const GraphSchema& proposed);
  friend bool operator==(const SchemaDiff&, const SchemaDiff&) = default;
};

// The violations of a schema scan, grouped.
class SchemaViolationReport final : public error::SchemaViolationReportBase {
 public:
  struct Group {
    std::string label;
    std::vector<std::string> element_ids;
  };
  std::vector<Group> groups;
  std::uint64_t scanned_vertices = 0;
  std::uint64_t scanned_edges = 0;

  bool is_empty() const noexcept { return groups.empty(); }
  std::string display() const override;
  std::vector<std::string> group_labels() const override;
};

// Checks stored elements against a proposed schema.
class SchemaViolationScanner {
 public:
  explicit SchemaViolationScanner(const GraphSchema& schema) : schema_(&schema) {}
  void scan_vertex(std::string_view id, const Labels& labels, const value::PropertyMap& properties);
  void scan_edge(std::string_view id, const std::string* label, const Labels& from, const Labels& to,
                 const value::PropertyMap& properties);
  SchemaViolationReport finish() &&;

 private:
  void add(std::string label, std::string_view id);
  const GraphSchema* schema_;
  SchemaViolationReport report_;
};

// Builds a schema from the shapes of stored elements.
class SchemaInferer {
 public:
  void observe_vertex(const Labels& labels, const value::PropertyMap& properties);
  void observe_edge(const std::string* label, const Labels& from, const Labels& to,
                    const value::PropertyMap& properties);
  GraphSchema finish() &&;

 private:
  std::uint64_t vertices_ = 0;
  std::uint64_t edges_ = 0;
};

struct SchemaValidation {
  SchemaViolationReport report;
  GraphSchema proposed;
  SchemaDiff diff;
};

}  // namespace marrowvine::graph::schema

namespace marrowvine::graph::schema_ops {

// Every live vertex, then every live edge, in slot order, fed to the inferer.
schema::GraphSchema infer(const TraversalGraph& graph);
// The violations of the stored data against `proposed` and the diff from the
// current schema; changes nothing.
schema::SchemaValidation validation(const TraversalGraph& graph, schema::GraphSchema proposed);
schema::SchemaDiff diff(const TraversalGraph& graph, const schema::GraphSchema& proposed);
// The current schema (none while the default is in force) with the patch applied.
std::expected<schema::GraphSchema, error::SchemaError> patched(const TraversalGraph& graph,
                                                               const schema::SchemaPatch& patch);
// Replaces the schema in one unit: committed, or rolled back with the
// failure's text as reason (also when a fault unwinds through it).
std::expected<void, error::GraphError> set_in_unit(TraversalGraph& graph, schema::GraphSchema schema);
// The patched schema, set with `set_in_unit`; the patch's or the write's failure.
std::expected<schema::GraphSchema, error::TraverserError> patch_in_unit(TraversalGraph& graph,
                                                                       const schema::SchemaPatch& patch);
// The validation of the patched schema; changes nothing.
std::expected<schema::SchemaValidation, error::SchemaError> validate_patch(const TraversalGraph& graph,
                                                                           const schema::SchemaPatch& patch);

}  // namespace marrowvine::graph::schema_ops
