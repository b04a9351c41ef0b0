// The GraphML writer: two passes, the keys first, then the nodes and edges.
#include <fmt/format.h>

#include <absl/container/flat_hash_map.h>

#include "io/graphml.hpp"
#include "value/value_map.hpp"

namespace marrowvine::io {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

namespace {

// Insertion-ordered table keyed by text.
template <class T>
class GmlOrdered {
 public:
  // Finds or creates the item for `key`. The reference points into the vector, so it holds only
  // until a later call adds an item to the same table; use it before then.
  T& entry(std::string_view key, bool* added = nullptr) {
    if (auto it = index_.find(std::string(key)); it != index_.end()) {
      if (added) *added = false;
      return items_[it->second].second;
    }
    if (added) *added = true;
    // The size is read before the append, so it is the position the new item will take.
    index_.emplace(std::string(key), items_.size());
    items_.emplace_back(std::string(key), T{});
    return items_.back().second;
  }
  // Returns null for an unknown key and adds nothing. The pointer has the same short life as the
  // reference from entry.
  T* find(std::string_view key) {
    auto it = index_.find(std::string(key));
    return it == index_.end() ? nullptr : &items_[it->second].second;
  }
  bool empty() const { return items_.empty(); }
  // Callers may change the values, but must not reorder, remove or rename items, because index_
  // holds their positions and names.
  std::vector<std::pair<std::string, T>>& items() { return items_; }

 private:
  std::vector<std::pair<std::string, T>> items_;
  absl::flat_hash_map<std::string, std::size_t> index_;
};

using GmlTypes = GmlOrdered<std::optional<AttrType>>;

// Looks through arrays and both map kinds, map keys of a ValueMap included, so a reference at any
// depth of these is found.
bool gml_holds_ref(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::VertexRef:
    case PropertyKind::EdgeRef: return true;
    case PropertyKind::Array:
      for (const auto& item : v.items())
        if (gml_holds_ref(item)) return true;
      return false;
    case PropertyKind::PropertyMap:
      for (const auto& e : v.map())
        if (gml_holds_ref(e.value)) return true;
      return false;
    case PropertyKind::ValueMap:
      for (const auto& e : v.vmap())
        if (gml_holds_ref(e.key) || gml_holds_ref(e.value)) return true;
      return false;
    default: return false;
  }
}

// An empty result means the value says nothing about the type: a null, a reference, or a container
// holding one. Integers count as Long and other numbers as Double, so Int and Float never come
// from here.
std::optional<AttrType> gml_kind_of(const ElementProperty& v) {
  switch (v.kind()) {
    case PropertyKind::Null: return std::nullopt;
    case PropertyKind::Boolean: return AttrType::Bool;
    case PropertyKind::Number: return v.number().is_int() ? AttrType::Long : AttrType::Double;
    case PropertyKind::String:
    case PropertyKind::Compressed:
    case PropertyKind::Uuid: return AttrType::String;
    default: return gml_holds_ref(v) ? std::nullopt : std::optional<AttrType>(AttrType::String);
  }
}

void gml_observe(GmlTypes& table, const PropertyMap& props) {
  for (const auto& e : props) {
    // The entry is made even when the value has no kind, so the property still gets a declaration
    // for write_props to look up.
    auto& slot = table.entry(e.key.view());
    const auto kind = gml_kind_of(e.value);
    if (!kind) continue;
    // Once a slot is String it stays so, since any other kind leads to the else branch. Within one
    // label, an integer and a float together already give String; only gml_merge, which works
    // between labels, turns them into Double.
    if (!slot || *slot == *kind)
      slot = kind;
    else
      slot = AttrType::String;
  }
}

// Two declared types of one key. Only "long" and "double" meet in "double": any
// other pair is "string", the one type whose reading accepts every value text.
AttrType gml_merge(AttrType a, AttrType b) {
  if (a == b) return a;
  if ((a == AttrType::Long && b == AttrType::Double) || (a == AttrType::Double && b == AttrType::Long))
    return AttrType::Double;
  return AttrType::String;
}

// `id` is what data elements refer to and `name` is the property's own name. They differ when
// edge_id_for had to add a prefix.
struct GmlDecl {
  std::string id;
  std::string name;
  AttrType type = AttrType::String;
};

// Copies unchanged stretches in one go, with `from` at the first byte not yet copied. For "a<b" it
// appends "a", then "&lt;", and the append after the loop adds "b".
void gml_escape(std::string& out, std::string_view text, bool attribute) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char* rep = nullptr;
    switch (c) {
      case '<': rep = "&lt;"; break;
      case '>': rep = "&gt;"; break;
      case '&': rep = "&amp;"; break;
      case '\'': rep = "&apos;"; break;
      case '"': rep = "&quot;"; break;
      // An XML parser turns a literal carriage return into a line feed, so only the character
      // reference survives reading.
      case '\r': rep = "&#13;"; break;
      // In an attribute value a parser turns literal tabs and line feeds into spaces; in element
      // text they are kept, so they need no escape there.
      case '\t': rep = attribute ? "&#9;" : nullptr; break;
      case '\n': rep = attribute ? "&#10;" : nullptr; break;
      default: break;
    }
    if (rep == nullptr) continue;
    out.append(text, from, i - from);
    out.append(rep);
    from = i + 1;
  }
  out.append(text, from, text.size() - from);
}

// Builds the XML in a buffer and passes it to the sink in large pieces. It keeps the sink by
// reference, so the sink must outlive it. Calls to start and end must be paired by the caller, as
// element names are not checked.
class GmlWriter {
 public:
  // The reserve is 131072 bytes, twice the 65536 at which maybe_flush empties the buffer, which
  // leaves room for the element that crosses the limit.
  GmlWriter(const ByteSink& sink, bool beautify) : sink_(sink), beautify_(beautify) { out_.reserve(1 << 17); }

  using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

  std::expected<void, error::IOError> start(std::string_view name, Attrs attrs) {
    // Must run before depth_ grows, so the tag is indented at its parent's level.
    before_open();
    tag(name, attrs);
    out_ += '>';
    ++depth_;
    line_break_ = true;
    return maybe_flush();
  }
  std::expected<void, error::IOError> empty(std::string_view name, Attrs attrs) {
    before_open();
    tag(name, attrs);
    out_ += "/>";
    line_break_ = true;
    return maybe_flush();
  }
  std::expected<void, error::IOError> end(std::string_view name) {
    // Lowered before the line break so that the end tag lines up with its start tag.
    if (depth_ > 0) --depth_;
    if (beautify_ && line_break_) newline();
    out_ += "</";
    out_.append(name);
    out_ += '>';
    line_break_ = true;
    return maybe_flush();
  }
  void text(std::string_view t) {
    gml_escape(out_, t, false);
    // Keeps the end tag directly after the text; a line break there would be read back as part of
    // the value.
    line_break_ = false;
  }
  std::expected<void, error::IOError> data(std::string_view key, std::string_view t) {
    if (auto s = start("data", {{"key", key}}); !s) return s;
    text(t);
    return end("data");
  }
  std::expected<void, error::IOError> finish() {
    if (out_.empty()) return {};
    auto r = sink_(out_);
    // The buffer is emptied whether or not the sink accepted it, so a failed piece is not sent
    // twice.
    out_.clear();
    if (!r) {
      broken_ = true;
      return std::unexpected(error::IOError(error::IOError::XmlParse{0, std::move(r.error())}));
    }
    return {};
  }
  // Ends the export with an error that is not the sink's: what was written before it still
  // reaches the sink, as it would have unbuffered.
  std::unexpected<error::IOError> fail(error::IOError e) {
    // After a sink failure the sink is not called again. Otherwise the result of this last flush
    // is dropped, because the caller needs the first error, `e`.
    if (!broken_) (void)finish();
    return std::unexpected(std::move(e));
  }

 private:
  void newline() {
    out_ += '\n';
    out_.append(std::size_t(depth_) * 2, ' ');
  }
  void before_open() {
    if (beautify_ && line_break_) newline();
  }
  void tag(std::string_view name, Attrs attrs) {
    out_ += '<';
    out_.append(name);
    for (const auto& [k, v] : attrs) {
      out_ += ' ';
      out_.append(k);
      out_ += "=\"";
      gml_escape(out_, v, true);
      out_ += '"';
    }
  }
  std::expected<void, error::IOError> maybe_flush() {
    // Called only after a whole tag has been written, so pieces end at tag boundaries.
    if (out_.size() < (1 << 16)) return {};
    return finish();
  }

  const ByteSink& sink_;
  bool beautify_;
  bool broken_ = false;
  int depth_ = 0;
  // True after a tag and false after text. It starts false, so the output does not begin with an
  // empty line.
  bool line_break_ = false;
  std::string out_;
};

// Joins the labels in their stored order, so A and B become "A::B"; no labels give an empty text.
std::string gml_label_text(const graph::VertexLabels& labels) {
  std::string text;
  bool first = true;
  for (auto label : labels) {
    if (!first) text += "::";
    first = false;
    text.append(std::string_view(label));
  }
  return text;
}

}  // namespace

// Walks the graph twice because the key elements, with their final types, precede the elements
// that use them. The graph must not change between the walks: the second one looks up each key
// without checking that it was declared.
std::expected<void, error::IOError> graphml_export(const graph::TraversalGraph& g, const ByteSink& sink,
                                                   bool beautify) {
  // First pass: the type of every (label, property) pair.
  GmlOrdered<GmlTypes> vertex_types, edge_types;
  g.for_each_vertex([&](graph::VertexHandle h) {
    const auto labels = g.vertex_labels_at(h.index);
    const PropertyMap& props = g.vertex_properties_at(h.index);
    // A vertex without labels is filed under the empty label, and one with several counts under
    // each of them.
    if (labels.size() == 0) {
      gml_observe(vertex_types.entry(""), props);
    } else {
      for (auto label : labels) gml_observe(vertex_types.entry(std::string_view(label)), props);
    }
  });
  // Lets an edge without a property map still create its label's entry, so edge_types is non-empty
  // and "labelE" gets declared whenever there is an edge.
  static const PropertyMap no_properties;
  g.for_each_edge([&](graph::EdgeHandle h) {
    const auto label = g.edge_label_at(h.index);
    const PropertyMap* props = g.edge_properties_at(h.index);
    gml_observe(edge_types.entry(label ? *label : std::string_view()), props ? *props : no_properties);
  });

  // Declarations.
  GmlOrdered<GmlDecl> node_keys, edge_keys;
  absl::flat_hash_map<std::string, bool> used_ids;
  if (!vertex_types.empty()) {
    // Entered before any property, so a property also called "labelV" merges into this declaration
    // and it remains String.
    node_keys.entry("labelV") = GmlDecl{"labelV", "labelV", AttrType::String};
    used_ids.emplace("labelV", true);
  }
  for (auto& [label, names] : vertex_types.items()) {
    for (auto& [name, type] : names.items()) {
      const AttrType t = type.value_or(AttrType::String);
      bool added = false;
      GmlDecl& decl = node_keys.entry(name, &added);
      if (added) {
        decl = GmlDecl{name, name, t};
        used_ids.emplace(name, true);
      } else {
        decl.type = gml_merge(decl.type, t);
      }
    }
  }
  // Edge key ids must differ from every other key id: a repeated id would make
  // the reader take one declaration for both.
  auto edge_id_for = [&](const std::string& name) {
    // With "weight" on both nodes and edges, the edge key gets the id "e_weight"; if a node
    // property already uses that, the loop makes it "e_e_weight". Node ids must all be in used_ids
    // by now.
    std::string id = node_keys.find(name) != nullptr ? "e_" + name : name;
    while (used_ids.contains(id)) id = "e_" + id;
    used_ids.emplace(id, true);
    return id;
  };
  if (!edge_types.empty()) edge_keys.entry("labelE") = GmlDecl{edge_id_for("labelE"), "labelE", AttrType::String};
  for (auto& [label, names] : edge_types.items()) {
    for (auto& [name, type] : names.items()) {
      const AttrType t = type.value_or(AttrType::String);
      if (GmlDecl* held = edge_keys.find(name)) {
        held->type = gml_merge(held->type, t);
      } else {
        std::string id = edge_id_for(name);
        edge_keys.entry(name) = GmlDecl{std::move(id), name, t};
      }
    }
  }

  GmlWriter w(sink, beautify);
  if (auto r = w.start("graphml", {{"xmlns", "http://graphml.graphdrawing.org/xmlns"}}); !r) return r;
  for (auto* keys : {&node_keys, &edge_keys}) {
    const std::string_view domain = keys == &node_keys ? "node" : "edge";
    for (auto& [name, decl] : keys->items()) {
      if (auto r = w.empty(
              "key",
              {{"id", decl.id}, {"for", domain}, {"attr.name", decl.name}, {"attr.type", attr_type_name(decl.type)}});
          !r)
        return r;
    }
  }
  if (auto r = w.start("graph", {{"id", "G"}, {"edgedefault", "directed"}}); !r) return r;

  auto write_props = [&](const PropertyMap& props, std::string_view skip,
                         GmlOrdered<GmlDecl>& keys) -> std::expected<void, error::IOError> {
    for (const auto& e : props) {
      const std::string_view name = e.key.view();
      // The label element already uses this key, so a property of the same name is not written as
      // a second value for it.
      if (name == skip) continue;
      auto text = physical_text(name, e.value);
      if (!text) return std::unexpected(std::move(text.error()));
      // A null has no text, so it gets no data element although its key is declared.
      if (!*text) continue;
      if (auto r = w.data(keys.find(name)->id, **text); !r) return r;
    }
    return {};
  };

  // Starts as success. The callbacks have no way to stop the walk, so after a failure they return
  // at once and the first error is kept.
  std::expected<void, error::IOError> failed;
  g.for_each_vertex([&](graph::VertexHandle h) {
    if (!failed) return;
    const auto labels = g.vertex_labels_at(h.index);
    const PropertyMap& props = g.vertex_properties_at(h.index);
    const std::string_view id = g.vertex_id_at(h.index);
    if (labels.size() == 0 && props.empty()) {
      failed = w.empty("node", {{"id", id}});
      return;
    }
    if (failed = w.start("node", {{"id", id}}); !failed) return;
    if (labels.size() != 0) {
      if (failed = w.data(node_keys.find("labelV")->id, gml_label_text(labels)); !failed) return;
    }
    if (failed = write_props(props, "labelV", node_keys); !failed) return;
    failed = w.end("node");
  });
  // Going through fail sends the part already built to the sink, unless the sink itself was what
  // failed.
  if (!failed) return w.fail(std::move(failed.error()));
  g.for_each_edge([&](graph::EdgeHandle h) {
    if (!failed) return;
    const auto source = g.vertex_id(g.edge_source_at(h.index));
    const auto target = g.vertex_id(g.edge_target_at(h.index));
    // An edge with an end whose id cannot be found is left out, and the export goes on without an
    // error.
    if (!source || !target) return;
    const std::string_view id = g.edge_id_at(h.index);
    const auto label = g.edge_label_at(h.index);
    const PropertyMap* props = g.edge_properties_at(h.index);
    if (!label && (props == nullptr || props->empty())) {
      failed = w.empty("edge", {{"id", id}, {"source", *source}, {"target", *target}});
      return;
    }
    if (failed = w.start("edge", {{"id", id}, {"source", *source}, {"target", *target}}); !failed) return;
    if (label) {
      if (failed = w.data(edge_keys.find("labelE")->id, *label); !failed) return;
    }
    if (props != nullptr) {
      if (failed = write_props(*props, "labelE", edge_keys); !failed) return;
    }
    failed = w.end("edge");
  });
  if (!failed) return w.fail(std::move(failed.error()));
  if (auto r = w.end("graph"); !r) return r;
  if (auto r = w.end("graphml"); !r) return r;
  // Sends what is still below the flush limit; without it the end of the document would stay in
  // the buffer.
  return w.finish();
}

}  // namespace marrowvine::io
