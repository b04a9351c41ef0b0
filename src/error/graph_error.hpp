// GraphError: failures of the graph model and its storage (missing or removed elements, invalid values and
// paths, refused commits and marks, exhausted sequences, the memory budget), with GraphNodeType.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "error/diagnostic.hpp"
#include "error/schema_error.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {

// The element kind, stored in one byte.
enum class GraphNodeType : std::uint8_t { Vertex, Edge };

// "Vertex" or "Edge".
std::string_view debug_name(GraphNodeType kind);

namespace graph_error {
struct VertexNotFound {
  std::string id{};
};
struct EdgeNotFound {
  std::string id{};
};
struct VertexIdUniqueConstraint {
  std::string id{};
};
struct EdgeIdUniqueConstraint {
  std::string id{};
};
struct ElementRemoved {
  GraphNodeType kind{};
};
struct InvalidElementState {
  std::string reason{};
};
struct InvalidLabel {
  std::string label{};
};
struct InvalidPropertyValue {
  std::string property_name{};
  std::string_view kind;  // "vertex", "edge" or "map with a non-string key"
};
struct InvalidPropertyPath {
  std::string path{};
  PathWriteFault fault{};
};
struct Schema {
  SchemaError error;
};
struct Definition {
  DefinitionError error;
};
struct CommitRejected {
  std::string hook{};
  BoxedDynError source{};
};
struct MarkUnavailable {
  std::string_view reason{};
};
struct MarkRejected {
  std::string hook{};
  BoxedDynError source{};
};
struct Unsupported {
  std::string_view operation{};
};
struct SequenceOverflow {
  std::string_view sequence{};
};
struct InvalidChangeSet {
  std::string reason{};
};
struct ResourceLimitExceeded {
  std::string_view operation{};
  std::string limit{};
  std::optional<std::uint64_t> max{};
  std::optional<std::uint64_t> observed{};
};
}  // namespace graph_error

// The error of the graph model and its storage. Move-only (hook errors are owned).
class GraphError {
 public:
  using VertexNotFound = graph_error::VertexNotFound;
  using EdgeNotFound = graph_error::EdgeNotFound;
  using VertexIdUniqueConstraint = graph_error::VertexIdUniqueConstraint;
  using EdgeIdUniqueConstraint = graph_error::EdgeIdUniqueConstraint;
  using ElementRemoved = graph_error::ElementRemoved;
  using InvalidElementState = graph_error::InvalidElementState;
  using InvalidLabel = graph_error::InvalidLabel;
  using InvalidPropertyValue = graph_error::InvalidPropertyValue;
  using InvalidPropertyPath = graph_error::InvalidPropertyPath;
  using Schema = graph_error::Schema;
  using Definition = graph_error::Definition;
  using CommitRejected = graph_error::CommitRejected;
  using MarkUnavailable = graph_error::MarkUnavailable;
  using MarkRejected = graph_error::MarkRejected;
  using Unsupported = graph_error::Unsupported;
  using SequenceOverflow = graph_error::SequenceOverflow;
  using InvalidChangeSet = graph_error::InvalidChangeSet;
  using ResourceLimitExceeded = graph_error::ResourceLimitExceeded;

  using Kind = std::variant<VertexNotFound, EdgeNotFound, VertexIdUniqueConstraint, EdgeIdUniqueConstraint,
                            ElementRemoved, InvalidElementState, InvalidLabel, InvalidPropertyValue,
                            InvalidPropertyPath, Schema, Definition, CommitRejected, MarkUnavailable, MarkRejected,
                            Unsupported, SequenceOverflow, InvalidChangeSet, ResourceLimitExceeded>;

  template <class K>
    requires std::constructible_from<Kind, K&&>
  GraphError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: every variant converts
  GraphError(SchemaError e) : kind_(Schema{std::move(e)}) {}  // NOLINT: a schema error converts
  GraphError(DefinitionError e) : kind_(Definition{std::move(e)}) {}  // NOLINT: a definition error converts

  const Kind& kind() const { return kind_; }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }

  std::string message() const;
  std::optional<ErrorRef> source() const;
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;

 private:
  Kind kind_;
};

// The help of a commit hook's refusal: the persistence error's own help, none for any other error.
std::optional<std::string> refusal_help(const DynError& error);

}  // namespace marrowvine::error
