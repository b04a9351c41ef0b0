// Change-set derivation: the undo entries of a unit read newest first against a
// private shadow of the elements, schema and definitions they touch. Just before
// an entry is rolled back in the shadow, the shadow holds the state right after
// the entry and the entry holds the state right before it.
#include <algorithm>
#include <map>

#include <absl/container/flat_hash_map.h>

#include "graph/events.hpp"
#include "graph/traversal_graph.hpp"

namespace marrowvine::graph {

namespace {

namespace capture {
std::optional<std::string> image_label(const EdgeImage& image, const LabelTable& table) {
  if (image.label == kNoLabel) return std::nullopt;
  return std::string(table.name(image.label));
}
}  // namespace capture

struct ShadowVertex {
  std::vector<std::string> labels;
  PropertyMap properties;
};

struct ShadowEdge {
  std::optional<PropertyMap> properties;
  std::string out_id;
  std::string in_id;
  std::optional<std::string> label;

  static ShadowEdge of(const EdgeImage& image, const LabelTable& table) {
    return ShadowEdge{image.properties, std::string(image.source.view()), std::string(image.target.view()),
                      capture::image_label(image, table)};
  }
};

namespace capture {

EdgeState edge_state(const EdgeImage& image, const LabelTable& table) {
  return EdgeState{image_label(image, table), std::string(image.source.view()), std::string(image.target.view()),
                   image.properties ? *image.properties : PropertyMap()};
}

std::optional<Mutation> property_mutation(ElementRef element, std::string_view key,
                                          std::optional<ElementProperty> before,
                                          std::optional<ElementProperty> after) {
  if (after) return Mutation(mutation::SetProperty{std::move(element), std::string(key), std::move(before), std::move(*after)});
  if (before) return Mutation(mutation::RemoveProperty{std::move(element), std::string(key), std::move(*before)});
  return std::nullopt;
}

}  // namespace capture

// Rolls a key back in a shadow map as the undo log rolls it back in the graph.
void roll_back_key(PropertyMap& map, std::string_view key, const PropertyBefore& before) {
  undo::restore_property(map, value::ResolvedKey(key), before);
}

class Shadow {
 public:
  explicit Shadow(const TraversalGraph& g) : graph_(g) {}

  std::optional<ShadowVertex>& vertex(std::string_view id) {
    auto it = vertices_.find(key(id));
    if (it != vertices_.end()) return it->second;
    return vertices_.emplace(std::string(id), graph_vertex(id)).first->second;
  }

  std::optional<ShadowEdge>& edge(std::string_view id) {
    auto it = edges_.find(key(id));
    if (it != edges_.end()) return it->second;
    return edges_.emplace(std::string(id), graph_edge(id)).first->second;
  }

  // The shadow's state of an element it holds; null while it holds none, the graph's state being current.
  std::optional<ShadowVertex>* held_vertex(std::string_view id) {
    if (vertices_.empty()) return nullptr;
    auto it = vertices_.find(key(id));
    return it != vertices_.end() ? &it->second : nullptr;
  }
  std::optional<ShadowEdge>* held_edge(std::string_view id) {
    if (edges_.empty()) return nullptr;
    auto it = edges_.find(key(id));
    return it != edges_.end() ? &it->second : nullptr;
  }

  // The state of an element in the graph as it is now.
  std::optional<ShadowVertex> graph_vertex(std::string_view id) const {
    if (auto h = graph_.find_vertex(id); h && graph_.is_live(*h)) {
      return ShadowVertex{graph_.vertex_labels_at(h->index).to_vec(), graph_.vertex_properties_at(h->index)};
    }
    return std::nullopt;
  }
  std::optional<ShadowEdge> graph_edge(std::string_view id) const {
    if (auto h = graph_.find_edge(id); h && graph_.is_live(*h)) {
      const std::uint32_t s = h->index;
      const VertexHandle from = graph_.edge_source_at(s), to = graph_.edge_target_at(s);
      if (graph_.vertex_slot_occupied(from.index) && graph_.vertex_slot_occupied(to.index)) {
        ShadowEdge se;
        if (const PropertyMap* p = graph_.edge_properties_at(s)) se.properties = *p;
        se.out_id = std::string(graph_.vertex_id_at(from.index));
        se.in_id = std::string(graph_.vertex_id_at(to.index));
        if (auto l = graph_.edge_label_at(s)) se.label = std::string(*l);
        return se;
      }
    }
    return std::nullopt;
  }

  void set_vertex(const std::string& id, std::optional<ShadowVertex> v) { vertices_[id] = std::move(v); }
  void set_edge(const std::string& id, std::optional<ShadowEdge> e) { edges_[id] = std::move(e); }

  std::optional<definition::Definition>& definition(definition::DefinitionKind kind, const std::string& name) {
    auto key = std::pair{kind, name};
    auto it = definitions_.find(key);
    if (it != definitions_.end()) return it->second;
    std::optional<definition::Definition> d;
    if (const auto* stored = graph_.catalog().get(kind, name)) d = *stored;
    return definitions_.emplace(std::move(key), std::move(d)).first->second;
  }

  schema::GraphSchema& schema() {
    if (!schema_) {
      base::SharedGuard guard(graph_.schema_cell()->lock);
      schema_ = graph_.schema_cell()->schema;
    }
    return *schema_;
  }

 private:
  // The maps' own text type for a lookup that makes no string (it is not std::string_view
  // in every build of the library).
  static absl::string_view key(std::string_view id) { return {id.data(), id.size()}; }

  const TraversalGraph& graph_;
  absl::flat_hash_map<std::string, std::optional<ShadowVertex>> vertices_;
  absl::flat_hash_map<std::string, std::optional<ShadowEdge>> edges_;
  std::map<std::pair<definition::DefinitionKind, std::string>, std::optional<definition::Definition>> definitions_;
  std::optional<schema::GraphSchema> schema_;
};


// Where the derivation puts its mutations, newest first. The mutations `out` holds on entry are
// room from an earlier unit: the k-th mutation derived goes over the k-th from the back, whose
// storage (id, labels, property entries) is written over where it holds the same kind, so a unit
// like the last one allocates nothing. finish() leaves `out` holding exactly the unit's mutations,
// oldest first.
class CaptureSink {
 public:
  explicit CaptureSink(std::vector<Mutation>& out) : out_(out), stale_(out.size()) {}

  // A mutation of kind K to fill: the caller sets every field.
  template <class K>
  K& slot() {
    if (count_ < stale_) {
      Mutation::Kind& m = out_[stale_ - 1 - count_++].kind_mut();
      if (K* k = std::get_if<K>(&m)) return *k;
      return m.template emplace<K>();
    }
    ++count_;
    return std::get<K>(out_.emplace_back(K{}).kind_mut());
  }

  void push(Mutation m) {
    if (count_ < stale_) {
      out_[stale_ - 1 - count_] = std::move(m);
    } else {
      out_.push_back(std::move(m));
    }
    ++count_;
  }

  void finish() {
    const auto begin = out_.begin();
    const auto stale_end = begin + static_cast<std::ptrdiff_t>(stale_);
    if (count_ <= stale_) {
      // The unit's mutations sit at the back of the old room, oldest first already.
      out_.erase(begin, begin + static_cast<std::ptrdiff_t>(stale_ - count_));
    } else {
      // The newest fill the old room in order; the older ones follow it newest first.
      std::reverse(stale_end, out_.end());
      std::rotate(begin, stale_end, out_.end());
    }
    for (Mutation& m : out_) m.make_logical();
  }

 private:
  std::vector<Mutation>& out_;
  std::size_t stale_;
  std::size_t count_ = 0;
};

// Texts assigned over a reused list's room.
void capture_assign_labels(std::vector<std::string>& to, const VertexLabels& labels) {
  const std::size_t n = labels.size();
  to.resize(n);
  for (std::size_t i = 0; i < n; ++i) to[i].assign(labels[i]);
}

void capture_assign_label(std::optional<std::string>& to, std::optional<std::string_view> label) {
  if (!label) {
    to.reset();
  } else if (to) {
    to->assign(*label);
  } else {
    to.emplace(*label);
  }
}

}  // namespace

std::vector<Mutation> TraversalGraph::derive_mutations_since(std::uint64_t position) const {
  std::vector<Mutation> out;
  derive_mutations_into(position, out);
  return out;
}

void TraversalGraph::derive_mutations_into(std::uint64_t position, std::vector<Mutation>& out) const {
  const auto& entries = undo_log_.entries;
  if (position >= entries.size()) {
    out.clear();
    return;
  }
  // Room for about what the entries give: a run one mutation per write, a removed vertex
  // one more per edge removed with it, any other entry one.
  std::size_t room = 0;
  for (std::size_t i = position; i < entries.size(); ++i) {
    room += std::visit(
        [](const auto& alternative) -> std::size_t {
          const auto& e = undo::unbox(alternative);
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, undo::PropertyRun>) return e.writes.size();
          else if constexpr (std::is_same_v<T, undo::VertexRemoved>) return 1 + e.edges.size();
          else return 1;
        },
        entries[i]);
  }
  out.reserve(room);
  // Mutations are made newest first and filled in from the back of the list's room: a list
  // padded to that room is never reversed at the end (every mutation moved three times more).
  // The padding is of property writes, what most of a large unit's mutations are.
  if (out.size() < room) out.resize(room, Mutation(mutation::SetProperty{}));
  CaptureSink sink(out);
  Shadow shadow(*this);

  // A property write's mutation: its state before from the entry, after from the shadow, which
  // then takes the state before.
  const auto vertex_property = [&](std::string_view id, const std::string& key, const PropertyBefore& before) {
    auto& v = shadow.vertex(id);
    if (!v) {
      events::emit("capture: vertex of a property write not found", id);
      return;
    }
    std::optional<ElementProperty> after;
    if (const ElementProperty* p = v->properties.get(key)) after = *p;
    roll_back_key(v->properties, key, before);
    if (auto m = capture::property_mutation(ElementRef{ElementRefKind::Vertex, std::string(id)}, key, before.value,
                                            std::move(after)))
      sink.push(std::move(*m));
  };
  const auto edge_property = [&](std::string_view id, const std::string& key, const PropertyBefore& before,
                                 bool had_no_map) {
    auto& edge = shadow.edge(id);
    if (!edge) {
      events::emit("capture: edge of a property write not found", id);
      return;
    }
    std::optional<ElementProperty> after;
    if (edge->properties) {
      if (const ElementProperty* p = edge->properties->get(key)) after = *p;
    }
    if (had_no_map) {
      edge->properties.reset();
    } else {
      if (!edge->properties) edge->properties.emplace();
      roll_back_key(*edge->properties, key, before);
    }
    if (auto m = capture::property_mutation(ElementRef{ElementRefKind::Edge, std::string(id)}, key, before.value,
                                            std::move(after)))
      sink.push(std::move(*m));
  };

  for (std::size_t i = entries.size(); i-- > position;) {
    std::visit(
        [&](const auto& alternative) {
          const auto& e = undo::unbox(alternative);
          using T = std::decay_t<decltype(e)>;
          // An element no newer entry touched is read from the graph and never enters the shadow:
          // an older entry of its id belongs to an earlier element, whose removal entry sets the
          // shadow before that older entry reads it.
          if constexpr (std::is_same_v<T, undo::VertexAdded>) {
            if (std::optional<ShadowVertex>* held = shadow.held_vertex(e.id)) {
              auto& v = *held;
              if (!v) {
                events::emit("capture: added vertex not found", e.id);
                return;
              }
              ShadowVertex after = std::move(*v);
              v.reset();
              sink.push(mutation::AddVertex{e.id, std::move(after.labels), std::move(after.properties)});
              return;
            }
            const auto h = find_vertex(e.id);
            if (!h || !is_live(*h)) {
              events::emit("capture: added vertex not found", e.id);
              return;
            }
            auto& m = sink.slot<mutation::AddVertex>();
            m.id.assign(e.id);
            capture_assign_labels(m.labels, vertex_labels_at(h->index));
            m.properties = vertex_properties_at(h->index);
          } else if constexpr (std::is_same_v<T, undo::EdgeAdded>) {
            if (std::optional<ShadowEdge>* held = shadow.held_edge(e.id)) {
              auto& edge = *held;
              if (!edge) {
                events::emit("capture: added edge not found", e.id);
                return;
              }
              ShadowEdge after = std::move(*edge);
              edge.reset();
              sink.push(mutation::AddEdge{e.id, std::move(after.label), std::move(after.out_id),
                                          std::move(after.in_id),
                                          after.properties ? std::move(*after.properties) : PropertyMap()});
              return;
            }
            const auto h = find_edge(e.id);
            if (!h || !is_live(*h)) {
              events::emit("capture: added edge not found", e.id);
              return;
            }
            const std::uint32_t s = h->index;
            const VertexHandle from = edge_source_at(s), to = edge_target_at(s);
            if (!vertex_slot_occupied(from.index) || !vertex_slot_occupied(to.index)) {
              events::emit("capture: added edge not found", e.id);
              return;
            }
            auto& m = sink.slot<mutation::AddEdge>();
            m.id.assign(e.id);
            capture_assign_label(m.label, edge_label_at(s));
            m.out_id.assign(vertex_id_at(from.index));
            m.in_id.assign(vertex_id_at(to.index));
            if (const PropertyMap* p = edge_properties_at(s)) {
              m.properties = *p;
            } else {
              m.properties = PropertyMap();
            }
          } else if constexpr (std::is_same_v<T, undo::VertexRemoved>) {
            const std::vector<std::string> labels =
                VertexLabels(e.image.labels.data(), e.image.labels.size(), &labels_).to_vec();
            sink.push(mutation::DropVertex{std::string(e.image.id.view()), labels, e.image.properties});
            shadow.set_vertex(std::string(e.image.id.view()), ShadowVertex{labels, e.image.properties});
            for (auto it = e.edges.rbegin(); it != e.edges.rend(); ++it) {
              sink.push(mutation::DropEdge{std::string(it->id.view()), capture::edge_state(*it, labels_)});
              shadow.set_edge(std::string(it->id.view()), ShadowEdge::of(*it, labels_));
            }
          } else if constexpr (std::is_same_v<T, undo::EdgeRemoved>) {
            const EdgeImage image = e.image();
            sink.push(mutation::DropEdge{std::string(image.id.view()), capture::edge_state(image, labels_)});
            shadow.set_edge(std::string(image.id.view()), ShadowEdge::of(image, labels_));
          } else if constexpr (std::is_same_v<T, undo::VertexProperty>) {
            vertex_property(e.id, e.key, e.before);
          } else if constexpr (std::is_same_v<T, undo::VertexKeyWrite>) {
            vertex_property(e.id.view(), std::string(e.key_view()), e.before());
          } else if constexpr (std::is_same_v<T, undo::EdgeProperty>) {
            edge_property(e.id, e.key, e.before, e.had_no_map);
          } else if constexpr (std::is_same_v<T, undo::PropertyRun>) {
            // Oldest in the range, a write to an element no newer entry touched leaves the run's
            // value (none for a removal) as the key's state after it (a newer write of the run
            // wrote the same): that element need not enter the shadow, no older entry reading it there.
            const bool oldest = i == position;
            const bool vertices = e.kind == ElementRefKind::Vertex;
            for (auto w = e.writes.rbegin(); w != e.writes.rend(); ++w) {
              const std::string_view id = w->id.view();
              const bool held = vertices ? shadow.held_vertex(id) != nullptr : shadow.held_edge(id) != nullptr;
              const ElementProperty* before = w->before_value();
              if (oldest && !held && e.removals && before) {
                auto& m = sink.slot<mutation::RemoveProperty>();
                m.element.kind = e.kind;
                m.element.id.assign(id);
                m.key.assign(e.key);
                m.before = *before;
              } else if (oldest && !held && !e.removals && !e.varied) {
                auto& m = sink.slot<mutation::SetProperty>();
                m.element.kind = e.kind;
                m.element.id.assign(id);
                m.key.assign(e.key);
                if (before) {
                  m.before = *before;
                } else {
                  m.before.reset();
                }
                m.after = e.value;
              } else if (vertices) {
                vertex_property(id, e.key, w->before());
              } else {
                edge_property(id, e.key, w->before(), w->had_no_map);
              }
            }
          } else if constexpr (std::is_same_v<T, undo::VertexLabels>) {
            auto& v = shadow.vertex(e.id);
            if (!v) {
              events::emit("capture: vertex of a label change not found", e.id);
              return;
            }
            std::vector<std::string> after = std::exchange(v->labels, e.labels);
            for (auto it = after.rbegin(); it != after.rend(); ++it)
              if (!has_label(e.labels, *it)) sink.push(mutation::AddLabel{e.id, *it});
            for (auto it = e.labels.rbegin(); it != e.labels.rend(); ++it)
              if (!has_label(after, *it)) sink.push(mutation::RemoveLabel{e.id, *it});
          } else if constexpr (std::is_same_v<T, undo::EdgeLabel>) {
            auto& edge = shadow.edge(e.id);
            if (!edge) {
              events::emit("capture: edge of a label change not found", e.id);
              return;
            }
            std::optional<std::string> after = std::exchange(edge->label, e.label);
            if (!after) {
              events::emit("capture: edge label change to no label", e.id);
              return;
            }
            sink.push(mutation::SetEdgeLabel{e.id, e.label, std::move(*after)});
          } else if constexpr (std::is_same_v<T, undo::Schema>) {
            schema::GraphSchema& current = shadow.schema();
            schema::GraphSchema after = std::exchange(current, e.schema);
            sink.push(mutation::SetSchema{e.schema, std::move(after)});
          } else {
            auto& slot = shadow.definition(e.kind, e.name);
            std::optional<definition::Definition> after = std::exchange(slot, e.before);
            sink.push(mutation::SetDefinition{e.kind, e.name, e.before, std::move(after)});
          }
        },
        entries[i]);
  }
  sink.finish();
}

}  // namespace marrowvine::graph
