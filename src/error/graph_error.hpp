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
#include "error/kind_holder.hpp"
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
class GraphError : public KindHolder<graph_error::VertexNotFound, graph_error::EdgeNotFound,
                                     graph_error::VertexIdUniqueConstraint, graph_error::EdgeIdUniqueConstraint,
                                     graph_error::ElementRemoved, graph_error::InvalidElementState,
                                     graph_error::InvalidLabel, graph_error::InvalidPropertyValue,
                                     graph_error::InvalidPropertyPath, graph_error::Schema, graph_error::Definition,
                                     graph_error::CommitRejected, graph_error::MarkUnavailable,
                                     graph_error::MarkRejected, graph_error::Unsupported,
                                     graph_error::SequenceOverflow, graph_error::InvalidChangeSet,
                                     graph_error::ResourceLimitExceeded> {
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

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  GraphError(GraphError&&) noexcept;
  GraphError& operator=(GraphError&&) noexcept;
  ~GraphError();
  // Out of line, as TraverserError's: the variant's converting constructor is costly to instantiate.
  GraphError(SchemaError e);      // NOLINT: a schema error converts
  GraphError(DefinitionError e);  // NOLINT: a definition error converts

  std::string message() const;
  std::optional<ErrorRef> source() const;
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
};

// The help of a commit hook's refusal: the persistence error's own help, none for any other error.
std::optional<std::string> refusal_help(const DynError& error);

}  // namespace marrowvine::error
