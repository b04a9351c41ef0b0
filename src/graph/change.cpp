/*
 * Turns a unit's mutations into a JSON document and prepares mutation lists for the derivation
 * that fills them. ChangeSet::serialize writes the sequence numbers, the metadata if there is any,
 * then each mutation as its op name followed by the fields mutation_body adds for its kind.
 * Writers append to one caller-owned string and pass the first WriterError straight up, so after a
 * failure the string holds an unfinished document. Property values should go through make_logical
 * before they are written, as the derivation does when it finishes. keep_room_for_reuse works on
 * the list between derivations, deciding per mutation whether its storage stays.
 */
#include "graph/change.hpp"

#include <fmt/format.h>

#include "error/overloaded.hpp"

namespace marrowvine::graph {

namespace {

using value::physical::WriterError;
using Written = std::expected<void, WriterError>;

// The test looks inside nested values too, and a value with no compressed text is left as it is.
// Otherwise the value is moved out, converted and assigned back over itself, so references to the
// property stay valid.
void plain(value::ElementProperty& v) {
  if (v.holds_compressed_deep()) v = std::move(v).into_logical();
}

void plain(value::PropertyMap& map) {
  for (auto it = map.begin_mut(); it != map.end_mut(); ++it) plain(it->value);
}

// Strings are written as the value layer's JSON writer writes them; it cannot fail on text.
void string(std::string& out, std::string_view text) { (void)value::physical::write_json_string(out, text); }

void key(std::string& out, std::string_view name) {
  string(out, name);
  out.push_back(':');
}

// Keeps the field present when there is no label: an unlabelled edge gives "label":null, while an
// edge labelled with the empty text gives "label":"".
void string_or_null(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    string(out, *text);
  } else {
    out.append("null");
  }
}

void labels(std::string& out, const std::vector<std::string>& list) {
  out.push_back('[');
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out.push_back(',');
    string(out, list[i]);
  }
  out.push_back(']');
}

void element(std::string& out, const ElementRef& ref) {
  out.append("{\"kind\":");
  string(out, ref.kind == ElementRefKind::Vertex ? "vertex" : "edge");
  out.append(",\"id\":");
  string(out, ref.id);
  out.push_back('}');
}

// The schema is lowered and written as untagged JSON, unlike definitions and property values,
// which carry type tags. A reader has to treat the two forms differently.
Written schema_document(std::string& out, const schema::GraphSchema& schema) {
  return value::physical::serialize(value::physical::lower(schema.to_value()), out);
}

Written definition_document(std::string& out, const definition::Definition& d) {
  return value::physical::serialize_tagged(d.to_value(), out);
}

// Writes only the fields after "op". Each branch therefore starts with a comma, and the caller
// writes the opening and closing braces of the mutation object.
Written mutation_body(std::string& out, const Mutation& m) {
  return std::visit(
      error::Overloaded{
          [&](const mutation::AddVertex& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"labels\":");
            labels(out, a.labels);
            out.append(",\"properties\":");
            return tagged_element::serialize(a.properties, out);
          },
          [&](const mutation::DropVertex& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"before\":{\"labels\":");
            labels(out, a.labels);
            out.append(",\"properties\":");
            // The result is checked here rather than returned directly because the nested "before"
            // object still needs its closing brace.
            if (auto r = tagged_element::serialize(a.properties, out); !r) return r;
            out.push_back('}');
            return {};
          },
          [&](const mutation::AddEdge& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"label\":");
            string_or_null(out, a.label);
            out.append(",\"out_id\":");
            string(out, a.out_id);
            out.append(",\"in_id\":");
            string(out, a.in_id);
            out.append(",\"properties\":");
            return tagged_element::serialize(a.properties, out);
          },
          [&](const mutation::DropEdge& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"before\":{\"label\":");
            string_or_null(out, a.before.label);
            out.append(",\"out_id\":");
            string(out, a.before.out_id);
            out.append(",\"in_id\":");
            string(out, a.before.in_id);
            out.append(",\"properties\":");
            if (auto r = tagged_element::serialize(a.before.properties, out); !r) return r;
            out.push_back('}');
            return {};
          },
          [&](const mutation::SetProperty& a) -> Written {
            out.append(",\"element\":");
            element(out, a.element);
            out.append(",\"key\":");
            string(out, a.key);
            // A key that had no value leaves "before" out altogether, which keeps it distinct from
            // a key whose earlier value was null.
            if (a.before) {
              out.append(",\"before\":");
              if (auto r = value::physical::serialize_tagged(*a.before, out); !r) return r;
            }
            out.append(",\"after\":");
            return value::physical::serialize_tagged(a.after, out);
          },
          [&](const mutation::RemoveProperty& a) -> Written {
            out.append(",\"element\":");
            element(out, a.element);
            out.append(",\"key\":");
            string(out, a.key);
            out.append(",\"before\":");
            return value::physical::serialize_tagged(a.before, out);
          },
          [&](const mutation::AddLabel& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"label\":");
            string(out, a.label);
            return {};
          },
          [&](const mutation::RemoveLabel& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            out.append(",\"label\":");
            string(out, a.label);
            return {};
          },
          [&](const mutation::SetEdgeLabel& a) -> Written {
            out.append(",\"id\":");
            string(out, a.id);
            // An edge that had no label omits "before" here, whereas add_edge and drop_edge write
            // a null label.
            if (a.before) {
              out.append(",\"before\":");
              string(out, *a.before);
            }
            out.append(",\"after\":");
            string(out, a.after);
            return {};
          },
          [&](const mutation::SetSchema& a) -> Written {
            out.append(",\"before\":");
            if (auto r = schema_document(out, a.before); !r) return r;
            out.append(",\"after\":");
            return schema_document(out, a.after);
          },
          [&](const mutation::SetDefinition& a) -> Written {
            out.append(",\"kind\":");
            // The kind goes out as the enumerator's number, so renumbering DefinitionKind would
            // change the meaning of documents already written.
            out.append(std::to_string(static_cast<unsigned>(a.kind)));
            out.append(",\"name\":");
            string(out, a.name);
            // Either side may be absent: no "before" means the name had no definition earlier, no
            // "after" means it has none now.
            if (a.before) {
              out.append(",\"before\":");
              if (auto r = definition_document(out, *a.before); !r) return r;
            }
            if (a.after) {
              out.append(",\"after\":");
              if (auto r = definition_document(out, *a.after); !r) return r;
            }
            return {};
          },
      },
      m.kind());
}

}  // namespace

// `other` is taken by value so its entries can be moved out. With attributes {a:1} here and {a:2,
// b:3} in `other`, the result is {a:1, b:3}.
void CommitMetadata::merge_missing(CommitMetadata other) {
  if (!principal) principal = std::move(other.principal);
  for (auto it = other.attributes.begin_mut(); it != other.attributes.end_mut(); ++it) {
    if (!attributes.contains(it->key.view())) attributes.insert(std::move(it->key), std::move(it->value));
  }
}

std::string_view Mutation::op() const noexcept {
  // Indexed by the variant's alternative number, so the names must follow the order of
  // Mutation::Kind: SetProperty is alternative 4 and gives "set_property". A new kind needs its
  // name at the same position.
  static constexpr std::string_view kOps[] = {"add_vertex",      "drop_vertex", "add_edge",     "drop_edge",
                                              "set_property",    "remove_property", "add_label", "remove_label",
                                              "set_edge_label",  "set_schema",  "set_definition"};
  return kOps[kind_.index()];
}

// Kinds without property values fall to the generic last branch. A new kind that carries
// properties would also land there without a compile error, so it needs a branch of its own.
void Mutation::make_logical() {
  std::visit(error::Overloaded{
                 [](mutation::AddVertex& a) { plain(a.properties); },
                 [](mutation::DropVertex& a) { plain(a.properties); },
                 [](mutation::AddEdge& a) { plain(a.properties); },
                 [](mutation::DropEdge& a) { plain(a.before.properties); },
                 [](mutation::SetProperty& a) {
                   if (a.before) plain(*a.before);
                   plain(a.after);
                 },
                 [](mutation::RemoveProperty& a) { plain(a.before); },
                 [](auto&) {},
             },
             kind_);
}

namespace {

// Bounds of the room a kept mutation may hold: a reused list stays a few hundred kilobytes at most.
constexpr std::size_t kKeptTextBytes = 32;
constexpr std::size_t kKeptLabels = 4;
constexpr std::size_t kKeptProperties = 8;

// Capacity counts, not length: a three-character id in a 200-byte buffer is refused, since the
// buffer is what a kept list would hold on to.
bool kept_text(const std::string& text) noexcept { return text.capacity() <= kKeptTextBytes; }

// A value that owns no heap block: a copy into it later allocates nothing and it keeps nothing alive.
bool kept_value(const value::ElementProperty& v) noexcept {
  // Kinds not listed are refused, so a kind added later is given back until someone lists it here.
  switch (v.kind()) {
    case value::PropertyKind::Null:
    case value::PropertyKind::Number:
    case value::PropertyKind::Boolean:
    case value::PropertyKind::Uuid: return true;
    case value::PropertyKind::String: return v.str().is_inline();
    default: return false;
  }
}

// Capacity is tested first, so an emptied map that still has a large table is refused too. Keys
// must be inline as well as values.
bool kept_map(const value::PropertyMap& map) noexcept {
  if (map.capacity() > kKeptProperties) return false;
  for (const auto& e : map)
    if (!e.key.is_inline() || !kept_value(e.value)) return false;
  return true;
}

// Only added vertices and edges can keep their room; every other kind, property writes included,
// reaches the final false.
bool kept_room(const Mutation& m) noexcept {
  if (const auto* a = m.as<mutation::AddVertex>()) {
    if (!kept_text(a->id) || a->labels.capacity() > kKeptLabels) return false;
    for (const auto& l : a->labels)
      if (!kept_text(l)) return false;
    return kept_map(a->properties);
  }
  if (const auto* a = m.as<mutation::AddEdge>()) {
    if (!kept_text(a->id) || !kept_text(a->out_id) || !kept_text(a->in_id)) return false;
    if (a->label && !kept_text(*a->label)) return false;
    return kept_map(a->properties);
  }
  return false;
}

}  // namespace

// Refused mutations are replaced, not erased, so the list keeps its length and the next derivation
// can write over every position. AddLabel serves as filler because its two empty strings hold next
// to nothing.
void keep_room_for_reuse(std::vector<Mutation>& list) noexcept {
  for (Mutation& m : list)
    if (!kept_room(m)) m = Mutation(mutation::AddLabel{});
}

namespace tagged_element {
// The empty map is written here; only maps with entries go to the value layer's writer.
std::expected<void, WriterError> serialize(const value::PropertyMap& map, std::string& out) {
  if (map.empty()) {
    out.append("{}");
    return {};
  }
  return value::physical::serialize_tagged_entries(map, out);
}
}  // namespace tagged_element

std::expected<void, WriterError> ChangeSet::serialize(std::string& out) const {
  out.append(fmt::format("{{\"commit_seq\":{},\"committed_at\":{},\"node_sequence\":{},\"edge_sequence\":{}",
                         commit_seq, committed_at, node_sequence, edge_sequence));
  // With neither principal nor attributes the "metadata" field is left out. `first` puts a comma
  // before "attributes" only when a principal was written ahead of it.
  if (!metadata.empty()) {
    out.append(",\"metadata\":{");
    bool first = true;
    if (metadata.principal) {
      key(out, "principal");
      string(out, *metadata.principal);
      first = false;
    }
    if (!metadata.attributes.empty()) {
      if (!first) out.push_back(',');
      key(out, "attributes");
      if (auto r = tagged_element::serialize(metadata.attributes, out); !r) return r;
    }
    out.push_back('}');
  }
  out.append(",\"mutations\":[");
  for (std::size_t i = 0; i < mutations.size(); ++i) {
    if (i) out.push_back(',');
    out.append("{\"op\":");
    string(out, mutations[i].op());
    if (auto r = mutation_body(out, mutations[i]); !r) return r;
    out.push_back('}');
  }
  out.append("]}");
  return {};
}

}  // namespace marrowvine::graph
