// SchemaError (writes the graph schema refuses, invalid schemas) and DefinitionError (the definitions
// catalog: saved queries, compression rules), with their messages and help texts.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/diagnostic.hpp"
#include "error/kind_holder.hpp"

namespace marrowvine::error {

// What the schema error needs of a violation report of a schema scan: its display form and the labels of
// its violation groups. The schema's report type derives from this.
class SchemaViolationReportBase {
 public:
  virtual ~SchemaViolationReportBase() = default;
  virtual std::string display() const = 0;
  // The label of every violation group, in report order.
  virtual std::vector<std::string> group_labels() const = 0;
  // Debug form inside the schema error's; by default the display text, quoted.
  virtual void write_debug(std::string& out) const;
};

namespace schema_error {
struct UnknownVertexLabel {
  std::string label{};
  std::vector<std::string> allowed{};
};
struct UnknownEdgeLabel {
  std::string label{};
  std::vector<std::string> allowed{};
};
struct InvalidEdgeTopology {
  std::string source_label{};
  std::string edge_label{};
  std::string target_label{};
  std::vector<std::string> allowed{};
};
struct UndeclaredProperty {
  std::string_view element_type{};
  std::string label{};
  std::string property_name{};
};
struct MissingRequiredProperty {
  std::string_view element_type{};
  std::string label{};
  std::string property_name{};
};
struct RequiredPropertyRemoval {
  std::string_view element_type{};
  std::string label{};
  std::string property_name{};
};
struct TypeMismatch {
  std::string_view element_type{};
  std::string label{};
  std::string property_name{};
  std::string expected_type{};
  std::string actual_type{};
};
struct CoercionFailed {
  std::string_view element_type{};
  std::string label{};
  std::string property_name{};
  std::string declared_type{};
  std::string actual_value{};
  std::string_view reason{};
};
struct ConstraintViolation {
  std::string label{};
  std::string property_name{};
  std::string constraint_rule{};
  std::string actual_value{};
};
struct InvalidPattern {
  std::string pattern{};
  std::string reason{};
};
struct ExistingDataViolatesSchema {
  std::unique_ptr<SchemaViolationReportBase> report{};
};
struct InvalidSchema {
  std::string path{};
  std::string reason{};
  std::string hint{};
};
}  // namespace schema_error

// The error of the graph schema. Move-only (the violation report is owned).
class SchemaError : public KindHolder<schema_error::UnknownVertexLabel, schema_error::UnknownEdgeLabel,
                                      schema_error::InvalidEdgeTopology, schema_error::UndeclaredProperty,
                                      schema_error::MissingRequiredProperty, schema_error::RequiredPropertyRemoval,
                                      schema_error::TypeMismatch, schema_error::CoercionFailed,
                                      schema_error::ConstraintViolation, schema_error::InvalidPattern,
                                      schema_error::ExistingDataViolatesSchema, schema_error::InvalidSchema> {
 public:
  using UnknownVertexLabel = schema_error::UnknownVertexLabel;
  using UnknownEdgeLabel = schema_error::UnknownEdgeLabel;
  using InvalidEdgeTopology = schema_error::InvalidEdgeTopology;
  using UndeclaredProperty = schema_error::UndeclaredProperty;
  using MissingRequiredProperty = schema_error::MissingRequiredProperty;
  using RequiredPropertyRemoval = schema_error::RequiredPropertyRemoval;
  using TypeMismatch = schema_error::TypeMismatch;
  using CoercionFailed = schema_error::CoercionFailed;
  using ConstraintViolation = schema_error::ConstraintViolation;
  using InvalidPattern = schema_error::InvalidPattern;
  using ExistingDataViolatesSchema = schema_error::ExistingDataViolatesSchema;
  using InvalidSchema = schema_error::InvalidSchema;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  SchemaError(SchemaError&&) noexcept;
  SchemaError& operator=(SchemaError&&) noexcept;
  ~SchemaError();

  std::string message() const;
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
  // The variant and its fields in declaration order.
  std::string debug() const;
};

namespace definition_error {
struct InvalidName {
  std::string kind{};
  std::string name{};
  std::string reason{};
  bool operator==(const InvalidName&) const = default;
};
struct InvalidFolder {
  std::string name{};
  std::string folder{};
  std::string reason{};
  bool operator==(const InvalidFolder&) const = default;
};
struct InvalidField {
  std::string name{};
  std::string field{};
  std::string reason{};
  bool operator==(const InvalidField&) const = default;
};
struct InvalidParameter {
  std::string parameter{};
  std::string reason{};
  bool operator==(const InvalidParameter&) const = default;
};
struct TooManyDefinitions {
  std::size_t limit = 0;
  bool operator==(const TooManyDefinitions&) const = default;
};
struct NotFound {
  std::string kind{};
  std::string name{};
  bool operator==(const NotFound&) const = default;
};
struct Conflict {
  std::string name{};
  std::string existing{};
  std::string reason{};
  bool operator==(const Conflict&) const = default;
};
struct Malformed {
  std::string reason{};
  bool operator==(const Malformed&) const = default;
};
}  // namespace definition_error

// The limits of the definitions catalog; the catalog checks the same constants its errors print.
namespace catalog_limits {
inline constexpr std::size_t kMaxNameBytes = 128;
inline constexpr std::size_t kMaxFolderSegments = 8;
inline constexpr std::size_t kMaxFolderBytes = 255;
inline constexpr std::size_t kMaxSourceBytes = 65536;
inline constexpr std::size_t kMaxDescriptionBytes = 4096;
inline constexpr std::size_t kMaxParameters = 64;
inline constexpr std::size_t kMaxMinBytes = 16777216;
inline constexpr std::size_t kDefaultMinBytes = 256;
}  // namespace catalog_limits

// The saved-query dialect this version writes.
inline constexpr std::string_view kSavedQueryDialect = "marrowvine-tendril/1";

// The error of the definitions catalog.
class DefinitionError : public KindHolder<definition_error::InvalidName, definition_error::InvalidFolder,
                                          definition_error::InvalidField, definition_error::InvalidParameter,
                                          definition_error::TooManyDefinitions, definition_error::NotFound,
                                          definition_error::Conflict, definition_error::Malformed> {
 public:
  using InvalidName = definition_error::InvalidName;
  using InvalidFolder = definition_error::InvalidFolder;
  using InvalidField = definition_error::InvalidField;
  using InvalidParameter = definition_error::InvalidParameter;
  using TooManyDefinitions = definition_error::TooManyDefinitions;
  using NotFound = definition_error::NotFound;
  using Conflict = definition_error::Conflict;
  using Malformed = definition_error::Malformed;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  DefinitionError(const DefinitionError&);
  DefinitionError& operator=(const DefinitionError&);
  DefinitionError(DefinitionError&&) noexcept;
  DefinitionError& operator=(DefinitionError&&) noexcept;
  ~DefinitionError();

  std::string message() const;
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
  // The variant and its fields in declaration order.
  std::string debug() const;
  bool operator==(const DefinitionError&) const;  // defaulted out of line: it instantiates the whole variant
};

}  // namespace marrowvine::error
