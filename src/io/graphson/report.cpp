/*
 * Gathers what an import noted into one entry per kind, and renders the result as text.
 * ReportBuilder looks an entry up by kind and appends it on first use, so the report lists kinds
 * in the order they first came up. Counting and keeping examples are separate: the count covers
 * each occurrence, the examples only the first few. At the end the entries move into an
 * ImportReport, which answers for skips and prints itself.
 */
#include <fmt/format.h>

#include "io/graphson/graphson_common.hpp"

namespace marrowvine::io::graphson {

std::string ImportNoteKind::display() const {
  switch (tag) {
    case NoteTag::SkippedDateTime: return fmt::format("skipped date/time values ({}, no date type yet)", text);
    case NoteTag::SkippedUnsupportedType: return fmt::format("skipped values of the unsupported type {}", text);
    case NoteTag::SkippedMalformedValue: return "skipped malformed values";
    case NoteTag::SkippedMalformedEntry: return "skipped malformed property or edge entries";
    case NoteTag::SkippedDuplicateVertexId: return "skipped vertices with an id already used in the file";
    case NoteTag::SkippedMissingEndpoint: return "skipped edges to a vertex that does not exist";
    case NoteTag::SkippedDuplicateEdgeId: return "skipped edges with an id already used in the file";
    case NoteTag::SkippedMetaKey:
      return fmt::format("skipped '{}' properties of vertices with meta-properties ('{}' holds those)", kMetaKey,
                         kMetaKey);
    case NoteTag::MultiValuedAsArray: return "multi-valued vertex properties imported as arrays";
    case NoteTag::MetaPropertiesInMetaKey: return fmt::format("meta-properties imported into '{}'", kMetaKey);
    case NoteTag::LabelsSplit: return "'::' labels split into label sets";
    case NoteTag::IdsGiven: return "vertices without an id were given one";
    case NoteTag::EdgeCopiesDisagree: return "edges whose inE copy disagrees with the outE copy (outE kept)";
    case NoteTag::UnknownKey: return fmt::format("ignored the unknown key '{}'", text);
  }
  // Reached only with a tag outside the cases above.
  return {};
}

bool ImportReport::has_skips() const noexcept {
  std::uint64_t sum = 0;
  for (const auto& n : notes)
    if (n.kind.is_skip()) sum += n.count;
  return sum > 0;
}

// One entry with count 4 and two examples prints as "- skipped malformed values: 4 (e.g. a; b)" on
// its own line, so the count may be larger than the number of examples shown.
std::string ImportReport::to_string() const {
  std::string out = fmt::format("imported {} vertices and {} edges", vertices, edges);
  for (const auto& n : notes) {
    out += fmt::format("\n- {}: {}", n.kind.display(), n.count);
    if (!n.examples.empty()) {
      out += " (e.g. ";
      for (std::size_t i = 0; i < n.examples.size(); ++i) {
        if (i > 0) out += "; ";
        out += n.examples[i];
      }
      out += ")";
    }
  }
  return out;
}

ImportNote* ReportBuilder::find(const ImportNoteKind& kind) {
  for (auto& n : notes_)
    if (n.kind == kind) return &n;
  return nullptr;
}

const ImportNote* ReportBuilder::find(const ImportNoteKind& kind) const {
  for (const auto& n : notes_)
    if (n.kind == kind) return &n;
  return nullptr;
}

// Once kMaxExamples are held, the count still grows but `example` is dropped.
void ReportBuilder::note(const ImportNoteKind& kind, std::string example) {
  ImportNote* n = find(kind);
  if (n == nullptr) {
    notes_.push_back(ImportNote{kind, 0, {}});
    n = &notes_.back();
  }
  ++n->count;
  if (n->examples.size() < kMaxExamples) n->examples.push_back(std::move(example));
}

// Tells beforehand whether note would store an example, so that the text need not be built when
// count does as well. A kind without an entry still has room.
bool ReportBuilder::keeps_example(const ImportNoteKind& kind) const {
  const ImportNote* n = find(kind);
  return n == nullptr || n->examples.size() < kMaxExamples;
}

void ReportBuilder::count(const ImportNoteKind& kind) {
  ImportNote* n = find(kind);
  if (n == nullptr) {
    notes_.push_back(ImportNote{kind, 0, {}});
    n = &notes_.back();
  }
  ++n->count;
}

// Moves the entries out, hence callable only on an rvalue: the builder's notes are spent
// afterwards.
ImportReport ReportBuilder::finish(std::uint64_t vertices, std::uint64_t edges) && {
  return ImportReport{std::move(notes_), vertices, edges};
}

}  // namespace marrowvine::io::graphson
