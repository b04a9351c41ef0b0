// The GraphSON writer: one line per vertex, in slot order.
#include <fmt/format.h>

#include "io/graphson/graphson_common.hpp"
#include "value/value_map.hpp"

namespace marrowvine::io::graphson {

namespace {

// Writes a graph as one JSON object per line and hands each finished line to a sink.
// graphson_export walks the vertex slots; write_vertex builds a line from id, label, incoming
// edges, outgoing edges and properties, with its helpers appending to the same string. One counter
// runs through the whole export and numbers the vertex property entries. A failure ends the
// export, but since the sink is given only complete lines, no half-written vertex reaches it.
enum class Direction { In, Out };

std::expected<void, PhysicalError> write_properties_object(const PropertyMap& map, std::string& out) {
  out += '{';
  bool first = true;
  for (const auto& e : map) {
    if (!first) out += ',';
    first = false;
    if (auto w = value::physical::write_json_string(out, e.key.view()); !w) return w;
    out += ':';
    if (auto w = write_typed(e.value, out); !w) return w;
  }
  out += '}';
  return {};
}

std::expected<void, PhysicalError> write_edges(const graph::TraversalGraph& g, graph::AdjRange edges, Direction dir,
                                               std::string& out) {
  // With no edges the member is left out, not written as an empty object.
  if (edges.empty()) return {};
  // Label groups in the order their labels are first met; edges keep list order (newest first).
  std::vector<std::pair<std::string_view, std::vector<std::uint32_t>>> groups;
  for (const auto& adj : edges) {
    const auto label = g.edge_label_at(adj.edge).value_or(std::string_view("edge"));
    auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& grp) { return grp.first == label; });
    if (it == groups.end()) {
      groups.emplace_back(label, std::vector<std::uint32_t>{});
      // emplace_back may move the groups, so the iterator has to be taken anew.
      it = groups.end() - 1;
    }
    it->second.push_back(adj.edge);
  }
  // The leading comma relies on the caller having written the id and label before.
  out += dir == Direction::In ? R"(,"inE":{)" : R"(,"outE":{)";
  bool first_group = true;
  for (const auto& [label, slots] : groups) {
    if (!first_group) out += ',';
    first_group = false;
    if (auto w = value::physical::write_json_string(out, label); !w) return w;
    out += ":[";
    bool first = true;
    for (const std::uint32_t slot : slots) {
      if (!first) out += ',';
      first = false;
      out += R"({"id":)";
      if (auto w = value::physical::write_json_string(out, g.edge_id_at(slot)); !w) return w;
      // The vertex of the line is one end, so only the far end is named: an incoming edge gives
      // its source as outV, an outgoing one its target as inV.
      const auto other = dir == Direction::In ? g.edge_source_at(slot) : g.edge_target_at(slot);
      out += dir == Direction::In ? R"(,"outV":)" : R"(,"inV":)";
      if (auto w = value::physical::write_json_string(out, g.vertex_id_at(other.index)); !w) return w;
      const PropertyMap* props = g.edge_properties_at(slot);
      if (props != nullptr && !props->empty()) {
        out += R"(,"properties":)";
        if (auto w = write_properties_object(*props, out); !w) return w;
      }
      out += '}';
    }
    out += ']';
  }
  out += '}';
  return {};
}

// Decides whether the value under kMetaKey can be spread over the vertex's other properties as
// their metadata. It is all or nothing: one entry that does not fit returns null, and write_vertex
// then writes the whole value as an ordinary property. Empty metadata is refused because
// write_vp_entry would omit it and it would be lost.
const PropertyMap* meta_plan(const PropertyMap& props) {
  const ElementProperty* meta = props.get(kMetaKey);
  if (meta == nullptr || meta->kind() != value::PropertyKind::PropertyMap || meta->map().empty()) return nullptr;
  for (const auto& e : meta->map()) {
    // write_vertex leaves this key out when there is a plan, so metadata about it would have no
    // entry to sit on.
    if (e.key.view() == kMetaKey) return nullptr;
    const ElementProperty* prop = props.get(e.key.view());
    if (prop == nullptr) return nullptr;
    const ElementProperty& m = e.value;
    if (m.kind() == value::PropertyKind::PropertyMap) {
      if (m.map().empty()) return nullptr;
      continue;
    }
    // Listed metadata pairs with array items by position, so the lengths must agree. A single
    // item, spread out, would look like a bare value. Values ["a","b"] fit [{},{"k":1}] but not
    // [{},{}], which would leave no trace.
    if (!m.is_array() || !prop->is_array() || prop->items().size() < 2 || m.items().size() != prop->items().size())
      return nullptr;
    bool any = false;
    for (const auto& item : m.items()) {
      if (item.kind() != value::PropertyKind::PropertyMap) return nullptr;
      if (!item.map().empty()) any = true;
    }
    if (!any) return nullptr;
  }
  return &meta->map();
}

std::expected<void, PhysicalError> write_vp_entry(const ElementProperty& v, const ElementProperty* meta,
                                                  std::int64_t& entry, std::string& out) {
  out += R"({"id":{"@type":"g:Int64","@value":)";
  // The counter starts at 0 and is not reset between vertices, so the third entry of the export
  // has id 2.
  out += decimal(entry);
  ++entry;
  out += R"(},"value":)";
  if (auto w = write_typed(v, out); !w) return w;
  if (meta != nullptr && meta->kind() == value::PropertyKind::PropertyMap && !meta->map().empty()) {
    out += R"(,"properties":)";
    if (auto w = write_properties_object(meta->map(), out); !w) return w;
  }
  out += '}';
  return {};
}

}  // namespace

std::expected<bool, PhysicalError> write_vertex(const graph::TraversalGraph& g, graph::VertexHandle h,
                                                std::int64_t& entry, std::string& out) {
  // False tells the caller that out is unchanged; the slot's range is checked before is_live is
  // asked.
  if (h.index >= g.vertex_slot_count() || !g.is_live(h)) return false;
  out += R"({"id":)";
  if (auto w = value::physical::write_json_string(out, g.vertex_id_at(h.index)); !w) return std::unexpected(w.error());
  out += R"(,"label":)";
  const auto labels = g.vertex_labels_at(h.index);
  std::string label_text;
  if (labels.size() == 0) {
    label_text = "vertex";
  } else {
    bool first = true;
    for (auto l : labels) {
      // Several labels share one string: A and B give A::B.
      if (!first) label_text += "::";
      first = false;
      label_text.append(std::string_view(l));
    }
  }
  if (auto w = value::physical::write_json_string(out, label_text); !w) return std::unexpected(w.error());
  if (auto w = write_edges(g, g.in_edges_at(h.index), Direction::In, out); !w) return std::unexpected(w.error());
  if (auto w = write_edges(g, g.out_edges_at(h.index), Direction::Out, out); !w) return std::unexpected(w.error());
  const PropertyMap& props = g.vertex_properties_at(h.index);
  const PropertyMap* plan = meta_plan(props);
  bool any = false;
  for (const auto& e : props) {
    if (plan != nullptr && e.key.view() == kMetaKey) continue;
    // The member opens at its first entry, so a vertex without properties has none, and the
    // closing braces at the end depend on the same flag.
    out += any ? "," : R"(,"properties":{)";
    any = true;
    if (auto w = value::physical::write_json_string(out, e.key.view()); !w) return std::unexpected(w.error());
    out += ":[";
    const ElementProperty* m = plan != nullptr ? plan->get(e.key.view()) : nullptr;
    // Only listed metadata spreads an array over several entries. An array without it is one entry
    // holding a g:List.
    if (m != nullptr && m->is_array() && e.value.is_array()) {
      const std::size_t n = std::min(m->items().size(), e.value.items().size());
      for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ',';
        if (auto w = write_vp_entry(e.value.items()[i], &m->items()[i], entry, out); !w)
          return std::unexpected(w.error());
      }
    } else if (auto w = write_vp_entry(e.value, m, entry, out); !w) {
      return std::unexpected(w.error());
    }
    out += ']';
  }
  out += any ? "}}" : "}";
  return true;
}

std::expected<void, error::IOError> graphson_export(const graph::TraversalGraph& g, const ByteSink& sink) {
  std::int64_t entry = 0;
  std::string line;
  const std::uint32_t n = g.vertex_slot_count();
  for (std::uint32_t i = 0; i < n; ++i) {
    if (!g.vertex_slot_occupied(i)) continue;
    line.clear();
    auto written = write_vertex(g, g.vertex_handle_at(i), entry, line);
    if (!written) return std::unexpected(physical_to_io(written.error()));
    if (!*written) continue;
    line += '\n';
    if (auto s = sink(line); !s) {
      error::OsError source;
      source.text = s.error();
      return std::unexpected(error::IOError(error::IOError::FileWrite{"<GraphSON output>", std::move(source)}));
    }
  }
  return {};
}

}  // namespace marrowvine::io::graphson
