/*
 * Applies a recorded change set to a traversal graph, one mutation at a time and in recorded
 * order. Each mutation names its elements by id, so apply resolves ids to handles just before
 * writing, and a later mutation can rely on what an earlier one created. When asked,
 * before_mismatch first compares the graph with the state the mutation recorded as its starting
 * point. While a set runs, the undo log's replaying flag is on; position and id sequences are
 * raised only once the last mutation has succeeded. A const set is copied from, an rvalue set is
 * consumed.
 */
#include "graph/replay.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "error/overloaded.hpp"

namespace marrowvine::graph {

namespace {

// Turns an empty lookup into a VertexNotFound error that carries the id, so the cases in apply can
// pass it on unchanged.
GraphResult<VertexHandle> vertex_of(const TraversalGraph& g, const std::string& id) {
  if (auto h = g.find_vertex(id)) return *h;
  return std::unexpected(GraphError(GraphError::VertexNotFound{id}));
}

GraphResult<EdgeHandle> edge_of(const TraversalGraph& g, const std::string& id) {
  if (auto h = g.find_edge(id)) return *h;
  return std::unexpected(GraphError(GraphError::EdgeNotFound{id}));
}

// Order does not matter: with equal sizes it is enough that each entry of a is found in b with an
// equal value. The size test is needed because the loop looks only from a's side: {x:1} against
// {x:1, y:2} would otherwise pass.
bool same_entries(const PropertyMap& a, const PropertyMap& b) {
  if (a.size() != b.size()) return false;
  for (const auto& e : a) {
    const ElementProperty* other = b.get(e.key.view());
    if (other == nullptr || !(*other == e.value)) return false;
  }
  return true;
}

// A null pointer and an empty optional both mean "no value" and match each other; one present and
// the other absent is a difference. The dereferences below are reached only when both exist.
bool same_optional(const ElementProperty* current, const std::optional<ElementProperty>& recorded) {
  if (current == nullptr || !recorded) return current == nullptr && !recorded;
  return *current == *recorded;
}

// Returns a reference to one static object, so a caller can choose between a real map and this one
// without copying or binding to a temporary.
const PropertyMap& empty_map() {
  static const PropertyMap empty;
  return empty;
}

// Gives a schema a comparable form: before_mismatch treats two schemas as the same when these
// texts are equal.
std::string schema_text(const schema::GraphSchema& s) {
  std::string out;
  (void)value::physical::serialize(value::physical::lower(s.to_value()), out);
  return out;
}

}  // namespace

namespace {

// A field of a mutation to hand to a write: moved out of a change set the replay owns, copied
// from one it borrows.
template <bool Owned, class T>
decltype(auto) give(T& field) {
  // The move is only a cast here; the field is emptied when the callee takes it. Each field must
  // therefore be given at most once per mutation and not be read afterwards.
  if constexpr (Owned) {
    return std::move(field);
  } else {
    return static_cast<const T&>(field);
  }
}

template <bool Owned, class M>
GraphResult<void> apply(TraversalGraph& g, M& m) {
  using R = GraphResult<void>;
  // Mutable access is requested only for an owned mutation. With a borrowed one the visitor sees
  // const alternatives, so nothing in it can be changed.
  auto& kind = [&]() -> auto& {
    if constexpr (Owned) {
      return m.kind_mut();
    } else {
      return m.kind();
    }
  }();
  return std::visit(
          [&](auto& a) -> R {
            using T = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<T, mutation::AddVertex>) {
              auto r = g.add_vertex(a.id, give<Owned>(a.labels), give<Owned>(a.properties));
              if (!r) return std::unexpected(std::move(r.error()));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::DropVertex>) {
              auto v = vertex_of(g, a.id);
              if (!v) return std::unexpected(std::move(v.error()));
              // The open-unit state is read from the undo log and passed into the removal, and
              // what the removal hands back is recorded right here. An empty result records
              // nothing and still counts as success.
              auto removed = g.remove_vertex_raw(*v, g.undo_log().unit_open());
              if (removed) g.undo_log().record(std::move(*removed));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::AddEdge>) {
              // Both endpoints must exist by now, either in the graph already or from an earlier
              // mutation in the set. An edge from a to b placed ahead of the AddVertex for b fails
              // with VertexNotFound for b, and no edge is added.
              auto from = vertex_of(g, a.out_id);
              if (!from) return std::unexpected(std::move(from.error()));
              auto to = vertex_of(g, a.in_id);
              if (!to) return std::unexpected(std::move(to.error()));
              auto r = g.add_edge(a.id, a.label, *from, *to, give<Owned>(a.properties));
              if (!r) return std::unexpected(std::move(r.error()));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::DropEdge>) {
              auto e = edge_of(g, a.id);
              if (!e) return std::unexpected(std::move(e.error()));
              return g.drop_edge(*e);
            } else if constexpr (std::is_same_v<T, mutation::SetProperty>) {
              if (a.element.kind == ElementRefKind::Vertex) {
                auto v = vertex_of(g, a.element.id);
                if (!v) return std::unexpected(std::move(v.error()));
                return g.set_vertex_property(*v, give<Owned>(a.key), give<Owned>(a.after));
              }
              auto e = edge_of(g, a.element.id);
              if (!e) return std::unexpected(std::move(e.error()));
              return g.set_edge_property(*e, give<Owned>(a.key), give<Owned>(a.after));
            } else if constexpr (std::is_same_v<T, mutation::RemoveProperty>) {
              if (a.element.kind == ElementRefKind::Vertex) {
                auto v = vertex_of(g, a.element.id);
                if (!v) return std::unexpected(std::move(v.error()));
                return g.drop_vertex_property(*v, a.key);
              }
              auto e = edge_of(g, a.element.id);
              if (!e) return std::unexpected(std::move(e.error()));
              return g.drop_edge_property(*e, a.key);
            } else if constexpr (std::is_same_v<T, mutation::AddLabel>) {
              auto v = vertex_of(g, a.id);
              if (!v) return std::unexpected(std::move(v.error()));
              auto r = g.add_vertex_label(*v, give<Owned>(a.label));
              if (!r) return std::unexpected(std::move(r.error()));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::RemoveLabel>) {
              auto v = vertex_of(g, a.id);
              if (!v) return std::unexpected(std::move(v.error()));
              auto r = g.remove_vertex_label(*v, a.label);
              if (!r) return std::unexpected(std::move(r.error()));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::SetEdgeLabel>) {
              auto e = edge_of(g, a.id);
              if (!e) return std::unexpected(std::move(e.error()));
              auto r = g.set_edge_label(*e, give<Owned>(a.after));
              if (!r) return std::unexpected(std::move(r.error()));
              return {};
            } else if constexpr (std::is_same_v<T, mutation::SetSchema>) {
              return g.set_schema(give<Owned>(a.after));
            } else {
              // A new mutation alternative without its own branch stops compilation here instead
              // of being handled as a definition change.
              static_assert(std::is_same_v<T, mutation::SetDefinition>);
              // A present after image stores the definition; an absent one means the mutation
              // removed it. Removing a definition that is not there is reported as NotFound, not
              // ignored.
              if (a.after) return g.set_definition(give<Owned>(*a.after));
              auto removed = g.remove_definition(a.kind, a.name);
              if (!removed) return std::unexpected(std::move(removed.error()));
              if (!*removed) {
                return std::unexpected(GraphError(
                    error::DefinitionError(error::DefinitionError::NotFound{definition::display(a.kind), a.name})));
              }
              return {};
            }
          },
      kind);
}

// Fetches ahead for the id lookups of a later mutation in the batch, in the stages of
// prefetch_vertex_lookup: a new vertex's id needs only its index bucket (the uniqueness check
// reads it); the vertices a mutation looks up need bucket, entry and slot in turn.
void replay_prefetch_ids(const TraversalGraph& g, const Mutation& m, int stage) {
  if (const auto* a = m.as<mutation::AddVertex>()) {
    if (stage == 0) g.prefetch_vertex_lookup(a->id, 0);
  } else if (const auto* e = m.as<mutation::AddEdge>()) {
    g.prefetch_vertex_lookup(e->out_id, stage);
    g.prefetch_vertex_lookup(e->in_id, stage);
  } else if (const auto* p = m.as<mutation::SetProperty>()) {
    // Property writes on edges, and the mutation kinds without a branch here, get no prefetch;
    // their lookups simply run without a head start.
    if (p->element.kind == ElementRefKind::Vertex) g.prefetch_vertex_lookup(p->element.id, stage);
  }
}

// Distances, in mutations, at which the three prefetch stages run ahead of the one applied.
constexpr std::size_t kReplayPrefetchFar = 12;
// The distances must fall from stage to stage, so that a given mutation meets stage 0 first, then
// 1, then 2.
constexpr std::size_t kReplayPrefetchMid = 8;
constexpr std::size_t kReplayPrefetchNear = 4;

template <class Set>
std::expected<void, std::string> replay_set(TraversalGraph& g, Set& change_set, bool verify_before) {
  // Constness of the set decides ownership: a const ChangeSet is copied from, a non-const one has
  // its fields moved out.
  constexpr bool kOwned = !std::is_const_v<Set>;
  // The earlier value is kept, not assumed false, and put back on each return path, so a caller
  // that had already turned the flag on finds it still on.
  const bool was_replaying = g.undo_log().replaying;
  g.undo_log().replaying = true;
  const std::size_t count = change_set.mutations.size();
  // With 20 mutations, number 12 gets stage 0 at i = 0, stage 1 at i = 4, stage 2 at i = 8 and is
  // applied at i = 12. The bounds tests keep the look-ahead inside the set; the first four
  // mutations get no prefetch, nor does a set of four or fewer.
  for (std::size_t i = 0; i < count; ++i) {
    auto& m = change_set.mutations[i];
    // Only hints: the lookups themselves still run, and every check with them.
    if (i + kReplayPrefetchFar < count) replay_prefetch_ids(g, change_set.mutations[i + kReplayPrefetchFar], 0);
    if (i + kReplayPrefetchMid < count) replay_prefetch_ids(g, change_set.mutations[i + kReplayPrefetchMid], 1);
    if (i + kReplayPrefetchNear < count) replay_prefetch_ids(g, change_set.mutations[i + kReplayPrefetchNear], 2);
    // The check must come directly before its own mutation, not in a pass over the whole set. If x
    // goes 1 to 2 and then 2 to 3, the second recorded before value matches only after the first
    // write. It must also precede apply, which may move fields out of m.
    if (verify_before) {
      if (auto diff = replay::before_mismatch(g, m, true)) {
        g.undo_log().replaying = was_replaying;
        return std::unexpected(fmt::format("{}: {}", replay::mutation_subject(m), *diff));
      }
    }
    // A moved-from mutation keeps its ids: the subject of a failure is still there to name.
    if (auto r = apply<kOwned>(g, m); !r) {
      // Replay stops at the first failure. Mutations already applied are not undone here, and the
      // position and sequences below are not raised.
      g.undo_log().replaying = was_replaying;
      if (verify_before) return std::unexpected(fmt::format("{}: {}", replay::mutation_subject(m), r.error().message()));
      return std::unexpected(r.error().message());
    }
  }
  g.undo_log().replaying = was_replaying;
  g.raise_position(change_set.commit_seq, change_set.committed_at);
  g.raise_node_sequence(change_set.node_sequence);
  g.raise_edge_sequence(change_set.edge_sequence);
  return {};
}

}  // namespace

namespace replay {

// Reads only ids and the element kind, which apply does not move, so it works on a mutation that
// has already been consumed. It yields text such as "edge 'e1'", used as the prefix of
// verification errors.
std::string mutation_subject(const Mutation& m) {
  auto element = [](std::string_view kind, const std::string& id) { return fmt::format("{} '{}'", kind, id); };
  return std::visit(error::Overloaded{
                        [&](const mutation::AddVertex& a) { return element("vertex", a.id); },
                        [&](const mutation::DropVertex& a) { return element("vertex", a.id); },
                        [&](const mutation::AddEdge& a) { return element("edge", a.id); },
                        [&](const mutation::DropEdge& a) { return element("edge", a.id); },
                        [&](const mutation::SetProperty& a) {
                          return element(a.element.kind == ElementRefKind::Vertex ? "vertex" : "edge", a.element.id);
                        },
                        [&](const mutation::RemoveProperty& a) {
                          return element(a.element.kind == ElementRefKind::Vertex ? "vertex" : "edge", a.element.id);
                        },
                        [&](const mutation::AddLabel& a) { return element("vertex", a.id); },
                        [&](const mutation::RemoveLabel& a) { return element("vertex", a.id); },
                        [&](const mutation::SetEdgeLabel& a) { return element("edge", a.id); },
                        [&](const mutation::SetSchema&) { return std::string("the catalog or schema"); },
                        [&](const mutation::SetDefinition&) { return std::string("the catalog or schema"); },
                    },
                    m.kind());
}

// Applies a single mutation by copying. Neither overload checks the before state or touches the
// replaying flag; replay_set does both around its own calls.
GraphResult<void> apply_mutation(TraversalGraph& g, const Mutation& m) { return apply<false>(g, m); }

// The parameter is a named, non-const lvalue here, so apply can move labels, properties, keys and
// after values out of it. The caller should count on no more than the ids afterwards.
GraphResult<void> apply_mutation(TraversalGraph& g, Mutation&& m) { return apply<true>(g, m); }

// Returns nothing when the graph matches what the mutation recorded, otherwise a text describing
// the first difference. It only reads the graph. Turning check_schema off skips the SetSchema
// comparison alone; definitions are still compared.
std::optional<std::string> before_mismatch(const TraversalGraph& g, const Mutation& m, bool check_schema) {
  using R = std::optional<std::string>;
  const R vertex_missing = std::string("the vertex is missing");
  const R edge_missing = std::string("the edge is missing");
  auto vertex_labels = [&](VertexHandle h) { return g.vertex_labels_at(h.index).to_vec(); };
  // Null has two meanings, told apart by the missing flag: the element does not exist, or it
  // exists without that property. Callers must test the flag before using the pointer.
  auto element_property = [&](const ElementRef& ref, const std::string& key, bool& missing) -> const ElementProperty* {
    if (ref.kind == ElementRefKind::Vertex) {
      auto h = g.find_vertex(ref.id);
      if (!h) {
        missing = true;
        return nullptr;
      }
      return g.vertex_properties_at(h->index).get(key);
    }
    auto h = g.find_edge(ref.id);
    if (!h) {
      missing = true;
      return nullptr;
    }
    const PropertyMap* p = g.edge_properties_at(h->index);
    // An edge may have no property map at all, which counts as not having the property.
    return p ? p->get(key) : nullptr;
  };
  auto missing_text = [&](const ElementRef& ref) {
    return ref.kind == ElementRefKind::Vertex ? vertex_missing : edge_missing;
  };
  return std::visit(
      error::Overloaded{
          [&](const mutation::AddVertex& a) -> R {
            if (g.find_vertex(a.id)) return std::string("the vertex exists already");
            return std::nullopt;
          },
          [&](const mutation::DropVertex& a) -> R {
            auto h = g.find_vertex(a.id);
            if (!h) return vertex_missing;
            if (vertex_labels(*h) != a.labels || !same_entries(g.vertex_properties_at(h->index), a.properties))
              return std::string("its labels or properties differ from the dropped ones");
            return std::nullopt;
          },
          [&](const mutation::AddEdge& a) -> R {
            // Only the edge id is tested. A missing endpoint is not a mismatch here; it surfaces
            // as an error when the mutation is applied.
            if (g.find_edge(a.id)) return std::string("the edge exists already");
            return std::nullopt;
          },
          [&](const mutation::DropEdge& a) -> R {
            auto h = g.find_edge(a.id);
            if (!h) return edge_missing;
            const std::uint32_t s = h->index;
            const auto label = g.edge_label_at(s);
            // Both labels absent is a match, as are two equal labels. An edge labelled "knows"
            // against a record without a label is a difference.
            const bool label_same = label ? (a.before.label && *a.before.label == *label) : !a.before.label;
            const PropertyMap* p = g.edge_properties_at(s);
            if (g.vertex_id_at(g.edge_source_at(s).index) != a.before.out_id ||
                g.vertex_id_at(g.edge_target_at(s).index) != a.before.in_id || !label_same ||
                !same_entries(p ? *p : empty_map(), a.before.properties))
              return std::string("its label, endpoints or properties differ from the dropped ones");
            return std::nullopt;
          },
          [&](const mutation::SetProperty& a) -> R {
            bool missing = false;
            const ElementProperty* current = element_property(a.element, a.key, missing);
            if (missing) return missing_text(a.element);
            // An empty before value means the write created the property, so the graph must not
            // have it yet.
            if (!same_optional(current, a.before))
              return fmt::format("property '{}' differs from the recorded before value", a.key);
            return std::nullopt;
          },
          [&](const mutation::RemoveProperty& a) -> R {
            bool missing = false;
            const ElementProperty* current = element_property(a.element, a.key, missing);
            if (missing) return missing_text(a.element);
            // A removal always has a recorded value, so an absent property is a mismatch here,
            // unlike in the SetProperty case.
            if (current == nullptr || !(*current == a.before))
              return fmt::format("property '{}' differs from the recorded before value", a.key);
            return std::nullopt;
          },
          [&](const mutation::AddLabel& a) -> R {
            auto h = g.find_vertex(a.id);
            if (!h) return vertex_missing;
            const auto labels = vertex_labels(*h);
            if (std::find(labels.begin(), labels.end(), a.label) != labels.end())
              return fmt::format("the vertex has the label '{}' already", a.label);
            return std::nullopt;
          },
          [&](const mutation::RemoveLabel& a) -> R {
            auto h = g.find_vertex(a.id);
            if (!h) return vertex_missing;
            const auto labels = vertex_labels(*h);
            if (std::find(labels.begin(), labels.end(), a.label) == labels.end())
              return fmt::format("the vertex lacks the label '{}'", a.label);
            return std::nullopt;
          },
          [&](const mutation::SetEdgeLabel& a) -> R {
            auto h = g.find_edge(a.id);
            if (!h) return edge_missing;
            const auto label = g.edge_label_at(h->index);
            const bool same = label ? (a.before && *a.before == *label) : !a.before;
            if (!same) return std::string("its label differs from the recorded before label");
            return std::nullopt;
          },
          [&](const mutation::SetSchema& a) -> R {
            if (!check_schema) return std::nullopt;
            schema::GraphSchema current;
            {
              // The shared lock covers only the assignment to the local schema. The block ends
              // before the two schemas are serialised and compared, so that work runs without
              // holding it.
              base::SharedGuard guard(g.schema_cell()->lock);
              current = g.schema_cell()->schema;
            }
            if (schema_text(current) != schema_text(a.before))
              return std::string("the schema differs from the recorded before image");
            return std::nullopt;
          },
          [&](const mutation::SetDefinition& a) -> R {
            const definition::Definition* stored = g.catalog().get(a.kind, a.name);
            // No stored definition matches only an empty before image, the case of a definition
            // being created. A stored one must equal the recorded image.
            const bool same = stored ? (a.before && *a.before == *stored) : !a.before;
            if (!same)
              return fmt::format("the {} '{}' differs from the recorded before image", definition::display(a.kind),
                                 a.name);
            return std::nullopt;
          },
      },
      m.kind());
}

}  // namespace replay

// Set is deduced as const ChangeSet, so the caller's set is left unchanged and can be replayed
// again.
std::expected<void, std::string> TraversalGraph::replay(const ChangeSet& change_set, bool verify_before) {
  return replay_set(*this, change_set, verify_before);
}

// The named parameter is a non-const lvalue, which selects the moving path. Even when replay
// fails, the mutations reached so far may already have been emptied of their values.
std::expected<void, std::string> TraversalGraph::replay(ChangeSet&& change_set, bool verify_before) {
  return replay_set(*this, change_set, verify_before);
}

}  // namespace marrowvine::graph
