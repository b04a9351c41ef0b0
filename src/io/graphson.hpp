// GraphSON: the typed value codec (3.0, 2.0 and untyped 1.0 read; 3.0 written), the
// reader with its import report (one vertex per line, or one {"vertices": [...]}
// document) and the one-line-per-vertex writer.
#pragma once

#include <cstdint>
#include <expected>
#include <istream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/io_error.hpp"
#include "graph/traversal_graph.hpp"
#include "io/graphml.hpp"
#include "value/element_property.hpp"
#include "value/physical.hpp"

namespace marrowvine::io::graphson {

// ---- Import report -------------------------------------------------------------------------------

enum class NoteTag : std::uint8_t {
  SkippedDateTime = 0,
  SkippedUnsupportedType = 1,
  SkippedMalformedValue = 2,
  SkippedMalformedEntry = 3,
  SkippedDuplicateVertexId = 4,
  SkippedMissingEndpoint = 5,
  SkippedDuplicateEdgeId = 6,
  SkippedMetaKey = 7,
  MultiValuedAsArray = 8,
  MetaPropertiesInMetaKey = 9,
  LabelsSplit = 10,
  IdsGiven = 11,
  EdgeCopiesDisagree = 12,
  UnknownKey = 13,
};

// What a note counts; the two skipped-type kinds carry the type tag, UnknownKey the member name.
struct ImportNoteKind {
  NoteTag tag = NoteTag::SkippedMalformedValue;
  std::string text{};
  friend bool operator==(const ImportNoteKind&, const ImportNoteKind&) = default;
  std::string display() const;
  bool is_skip() const noexcept { return std::uint8_t(tag) <= std::uint8_t(NoteTag::SkippedMetaKey); }
};

struct ImportNote {
  ImportNoteKind kind;
  std::uint64_t count = 0;
  std::vector<std::string> examples;
};

struct ImportReport {
  std::vector<ImportNote> notes;
  std::uint64_t vertices = 0;
  std::uint64_t edges = 0;
  bool has_skips() const noexcept;
  std::string to_string() const;
};

class ReportBuilder {
 public:
  static constexpr std::size_t kMaxExamples = 5;
  void note(const ImportNoteKind& kind, std::string example);
  // Whether the next note of `kind` keeps its example (so callers format it only then).
  bool keeps_example(const ImportNoteKind& kind) const;
  // Counts one occurrence without an example (for notes past the fifth).
  void count(const ImportNoteKind& kind);
  ImportReport finish(std::uint64_t vertices, std::uint64_t edges) &&;

 private:
  ImportNote* find(const ImportNoteKind& kind);
  const ImportNote* find(const ImportNoteKind& kind) const;
  std::vector<ImportNote> notes_;
};

// ---- Values --------------------------------------------------------------------------------------

// What decoding yields instead of a value: the note to count and, for malformed values, why.
struct ValueSkip {
  ImportNoteKind kind;
  std::optional<std::string_view> reason;
};

using Decoded = std::expected<value::ElementProperty, ValueSkip>;

// A property value: decode_value, then refused when nested deeper than 128 containers.
Decoded decode_property(value::PhysicalValue v);
Decoded decode_value(value::PhysicalValue v);
Decoded decode_list(std::vector<value::PhysicalValue> items);
Decoded decode_typed(std::string_view tag, value::PhysicalValue payload);
// The id text of an element or endpoint given in any JSON shape; none when it gives no id.
std::optional<std::string> decode_id(const value::PhysicalValue& v);
std::string float_text(double x);
// Compact JSON; empty when a float inside is not finite.
std::string json_text(const value::PhysicalValue& v);

// Appends the GraphSON 3.0 form of a value.
std::expected<void, value::PhysicalError> write_typed(const value::ElementProperty& v, std::string& out);
error::IOError physical_to_io(const value::PhysicalError& e);

// ---- Reader --------------------------------------------------------------------------------------

struct GraphSONImport {
  std::uint64_t max_text_bytes = std::uint64_t(1) << 29;

  static GraphSONImport new_() { return {}; }
  GraphSONImport with_max_text_bytes(std::uint64_t n) const {
    GraphSONImport o = *this;
    o.max_text_bytes = n;
    return o;
  }
  // Adds the input's vertices and edges to `graph`. Opens no unit: on an error what was added stays
  // until the caller rolls back.
  std::expected<ImportReport, error::IOError> import_outside_units(graph::TraversalGraph& graph, std::istream& in,
                                                                   const BudgetTick& tick) const;
};

// ---- Writer --------------------------------------------------------------------------------------

// Appends one vertex line (no line feed); false when the handle names no live vertex. `entry` numbers the
// vertex-property entries across one export.
std::expected<bool, value::PhysicalError> write_vertex(const graph::TraversalGraph& graph, graph::VertexHandle h,
                                                       std::int64_t& entry, std::string& line);

// Writes the whole graph, one line per vertex in slot order, each handed to the sink in one piece.
std::expected<void, error::IOError> graphson_export(const graph::TraversalGraph& graph, const ByteSink& sink);

}  // namespace marrowvine::io::graphson
