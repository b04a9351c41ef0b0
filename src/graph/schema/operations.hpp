// Schema patches, diffs, inference and violation scans, and the schema
// operations on a whole graph that the traversal source and the shared handle
// run.
#pragma once

#include <cstdint>
#include <memory>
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

// A JSON Merge Patch (RFC 7396) of the schema document.
struct SchemaPatch {
  value::ElementProperty patch;

  // One JSON value, white space around it allowed.
  static std::expected<SchemaPatch, error::SchemaError> from_json(std::string_view text);
  // Merges the patch into the current schema's document, or into an empty
  // object when there is none, and reads the result back as a schema.
  static std::expected<GraphSchema, error::SchemaError> apply(const SchemaPatch& patch,
                                                              const std::optional<GraphSchema>& current);
};

// RFC 7396 on property values: replaced keys keep their place, new keys go last.
value::ElementProperty merge_patch(value::ElementProperty target, const value::ElementProperty& patch);

enum class ChangeKind : std::uint8_t {
  ModeChanged,
  MetaChanged,
  LabelAdded,
  LabelRemoved,
  ConnectionAdded,
  ConnectionRemoved,
  PropertyAdded,
  PropertyRemoved,
  RequiredAdded,
  RequiredRemoved,
  TypeChanged,
  ConstraintChanged,
  AdditionalPropertiesChanged,
  AnnotationChanged,
};
std::string_view change_kind_name(ChangeKind k);

enum class ChangeElement : std::uint8_t { None, Vertex, Edge };

struct SchemaChange {
  ChangeKind kind = ChangeKind::ModeChanged;
  ChangeElement element = ChangeElement::None;
  std::optional<std::string> label;
  std::optional<std::string> path;
  std::optional<std::string> before;
  std::optional<std::string> after;
  bool compatible = true;
  friend bool operator==(const SchemaChange&, const SchemaChange&) = default;
};

// The changes from one schema to another, each with a compatibility verdict.
struct SchemaDiff {
  std::vector<SchemaChange> changes;

  static SchemaDiff between(const std::optional<GraphSchema>& current, const GraphSchema& proposed);
  bool changed() const noexcept { return !changes.empty(); }
  // Existing data written under the old schema stays acceptable.
  bool compatible() const noexcept {
    for (const auto& c : changes)
      if (!c.compatible) return false;
    return true;
  }
  // {"changes": [...], "compatible": bool}
  value::ElementProperty to_value() const;
  value::ElementProperty changes_value() const;
  friend bool operator==(const SchemaDiff&, const SchemaDiff&) = default;
};

enum class ViolationKind : std::uint8_t {
  UnknownLabel,
  MissingRequired,
  TypeMismatch,
  ConstraintViolation,
  UndeclaredProperty,
  InvalidTopology,
  Other,
};
std::string_view violation_kind_name(ViolationKind k);

struct ViolationGroup {
  ViolationKind kind = ViolationKind::Other;
  std::string element;
  std::string label;
  std::optional<std::string> field;
  std::optional<std::string> example_field;
  std::optional<std::string> detail;
  std::uint64_t count = 0;
  std::vector<std::string> sample_ids;
  std::uint64_t omitted_ids = 0;
};

// The violations of a schema scan, grouped and bounded.
class SchemaViolationReport final : public error::SchemaViolationReportBase {
 public:
  SchemaMode mode = SchemaMode::None;
  std::vector<ViolationGroup> groups;
  std::uint64_t omitted_violations = 0;
  std::uint64_t total_violations = 0;
  std::uint64_t violating_elements = 0;
  std::uint64_t elements_checked = 0;

  bool is_empty() const noexcept { return total_violations == 0; }
  std::string display() const override;
  std::vector<std::string> group_labels() const override;
  value::ElementProperty to_value() const;
};

// Checks stored elements against a proposed schema.
class SchemaViolationScanner {
 public:
  explicit SchemaViolationScanner(const GraphSchema& schema);
  ~SchemaViolationScanner();
  SchemaViolationScanner(const SchemaViolationScanner&) = delete;
  SchemaViolationScanner& operator=(const SchemaViolationScanner&) = delete;
  void scan_vertex(std::string_view id, const Labels& labels, const value::PropertyMap& properties);
  void scan_edge(std::string_view id, const std::string* label, const Labels& from, const Labels& to,
                 const value::PropertyMap& properties);
  SchemaViolationReport finish() &&;

  struct State;

 private:
  const GraphSchema* schema_;
  std::unique_ptr<State> state_;
};

// Builds a schema from the shapes of stored elements.
class SchemaInferer {
 public:
  SchemaInferer();
  ~SchemaInferer();
  SchemaInferer(SchemaInferer&&) noexcept;
  SchemaInferer& operator=(SchemaInferer&&) noexcept;
  void observe_vertex(const Labels& labels, const value::PropertyMap& properties);
  void observe_edge(const std::string* label, const Labels& from, const Labels& to,
                    const value::PropertyMap& properties);
  GraphSchema finish() &&;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

struct SchemaValidation {
  SchemaViolationReport report;
  GraphSchema proposed;
  SchemaDiff diff;
  // {"violations": report, "diff": changes, "compatible": the diff's verdict}
  value::ElementProperty to_value() const;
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
