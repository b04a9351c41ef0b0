// The built-in sample graphs: the "modern" graph and the file tree. Both are
// filled only through the ordinary storage writes, so their ids, slots, indexes
// and statistics are those the same writes made by a user would produce.
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "base/internal_fault.hpp"
#include "graph/events.hpp"
#include "graph/storage.hpp"

namespace marrowvine::graph {

namespace {

// Diagnostic events of the file tree, to the process-wide sink (dropped when none
// is installed). The sink takes a message and an id only, so the store's error
// stays out of the event.
void file_tree_event(std::string_view message, std::string_view id, const GraphError* /*error*/ = nullptr) {
  events::emit(message, id);
}

// Builds a property map from brace-enclosed pairs, so the tables below can state their properties
// inline. The elements of an initializer list are const, so each value is copied into the map
// rather than moved.
PropertyMap props(std::initializer_list<std::pair<std::string_view, ElementProperty>> entries) {
  PropertyMap map;
  for (const auto& [k, v] : entries) map.insert(value::SmallString(k), v);
  return map;
}

// Unwraps a storage result, or turns its error into an InternalFault. The rows it is used for are
// constants in this source, so a refusal means the program itself is broken and not that a user
// gave bad input. file_tree() takes the other course: it reports the failure and goes on.
template <class T>
T must(GraphResult<T> r) {
  if (!r) throw InternalFault("building the modern sample graph failed: " + r.error().message());
  return *r;
}

// Decides what a file tree vertex gets as its `name` property: the row's text, the integer 42, or
// no such property at all. The last two give the tree vertices whose name is missing or is not a
// string.
enum class Name { Text, Integer, None };

struct FileTreeVertex {
  std::string_view id;
  std::string_view label;
  Name name_kind;
  // Read only when `name_kind` is Text; the other rows leave it empty.
  std::string_view name;
};

// An id doubles as the vertex's path: file_tree() takes the part before the last '/' as the id of
// the parent, so the parent needs a row of its own or the vertex gets no incoming "contains" edge.
// The name need not repeat the last segment. The row "root/#slash" is named "a/b", while its id
// avoids that slash: an id "root/a/b" would look for a parent "root/a".
constexpr FileTreeVertex kFileTree[] = {
    {"root", "directory", Name::Text, "root"},
    {"root/author", "directory", Name::Text, "author"},
    {"root/author/x", "directory", Name::Text, "x"},
    {"root/author/x/some", "directory", Name::Text, "some"},
    {"root/author/x/some/f.rs", "file", Name::Text, "f.rs"},
    {"root/author/x/some/readme.md", "file", Name::Text, "readme.md"},
    {"root/author/q", "directory", Name::Text, "q"},
    {"root/author/q/author", "directory", Name::Text, "author"},
    {"root/author/q/author/w", "directory", Name::Text, "w"},
    {"root/author/q/author/w/some", "directory", Name::Text, "some"},
    {"root/author/q/author/w/some/h.rs", "file", Name::Text, "h.rs"},
    {"root/y", "directory", Name::Text, "y"},
    {"root/y/author", "directory", Name::Text, "author"},
    {"root/y/author/z", "directory", Name::Text, "z"},
    {"root/y/author/z/some", "directory", Name::Text, "some"},
    {"root/y/author/z/some/g.rs", "file", Name::Text, "g.rs"},
    {"root/y/loop", "symlink", Name::Text, "loop"},
    {"root/src", "directory", Name::Text, "src"},
    {"root/src/main.rs", "file", Name::Text, "main.rs"},
    {"root/src/lib.rs", "file", Name::Text, "lib.rs"},
    {"root/src/test_a.rs", "file", Name::Text, "test_a.rs"},
    {"root/src/test_b.rs", "file", Name::Text, "test_b.rs"},
    {"root/src/util", "directory", Name::Text, "util"},
    {"root/src/util/mod.rs", "file", Name::Text, "mod.rs"},
    {"root/src/util/io.rs", "file", Name::Text, "io.rs"},
    {"root/docs", "directory", Name::Text, "docs"},
    {"root/docs/guide.md", "file", Name::Text, "guide.md"},
    {"root/docs/notes.txt", "file", Name::Text, "notes.txt"},
    {"root/docs/data[1].csv", "file", Name::Text, "data[1].csv"},
    {"root/docs/résumé.md", "file", Name::Text, "résumé.md"},
    {"root/#unnamed", "directory", Name::None, ""},
    {"root/#unnamed/orphan.rs", "file", Name::Text, "orphan.rs"},
    {"root/#42", "directory", Name::Integer, ""},
    {"root/#42/answer.rs", "file", Name::Text, "answer.rs"},
    {"root/#slash", "directory", Name::Text, "a/b"},
    {"root/#slash/c.rs", "file", Name::Text, "c.rs"},
    {"root/latest", "symlink", Name::Text, "latest"},
};

}  // namespace

TraversalGraph TraversalGraph::tinkerpop_modern() {
  TraversalGraph g;
  struct Person {
    std::string_view id, label, name;
    // Selects which of the two optional facts becomes a property: `age` when true, `lang` when
    // false. The unselected field holds a filler (0 or "") that never reaches the graph.
    bool person;
    std::int64_t age;
    std::string_view lang;
  };
  const Person vertices[] = {
      {"1", "person", "marko", true, 29, ""},     {"2", "person", "vadas", true, 27, ""},
      {"3", "software", "lop", false, 0, "java"}, {"4", "person", "josh", true, 32, ""},
      {"5", "software", "ripple", false, 0, "java"}, {"6", "person", "peter", true, 35, ""},
  };
  // Handles returned by the store, kept because add_edge takes handles and not ids. The keys are
  // views of string literals, so they outlive the map.
  absl::flat_hash_map<std::string_view, VertexHandle> by_id;
  for (const auto& v : vertices) {
    PropertyMap p = v.person ? props({{"name", ElementProperty::string(v.name)}, {"age", ElementProperty::integer(v.age)}})
                             : props({{"name", ElementProperty::string(v.name)}, {"lang", ElementProperty::string(v.lang)}});
    by_id[v.id] = must(g.add_vertex(v.id, {std::string(v.label)}, std::move(p)));
  }
  struct Link {
    std::string_view id, label, from, to;
    double weight;
  };
  const Link edges[] = {
      {"0", "knows", "1", "2", 0.5},   {"1", "created", "1", "3", 0.4}, {"2", "knows", "1", "4", 1.0},
      {"3", "created", "4", "3", 0.4}, {"4", "created", "4", "5", 1.0}, {"5", "created", "6", "3", 0.2},
  };
  // Runs after all the vertices are in, since by_id.at() needs both ends present. Edge ids and
  // vertex ids are separate here: "1" names both the vertex marko and his "created" edge to lop.
  for (const auto& e : edges) {
    must(g.add_edge(e.id, std::string(e.label), by_id.at(e.from), by_id.at(e.to),
                    props({{"weight", ElementProperty::floating(e.weight)}})));
  }
  return g;
}

// Fills the graph in two passes over the table, vertices first and then edges. A failed write
// emits an event and is passed over, so the caller gets whatever part of the tree could be built,
// without an error.
TraversalGraph TraversalGraph::file_tree() {
  TraversalGraph g;
  absl::flat_hash_map<std::string_view, VertexHandle> added;
  for (const auto& v : kFileTree) {
    PropertyMap p;
    if (v.name_kind == Name::Text) p.insert(value::SmallString("name"), ElementProperty::string(v.name));
    if (v.name_kind == Name::Integer) p.insert(value::SmallString("name"), ElementProperty::integer(42));
    auto h = g.add_vertex(v.id, {std::string(v.label)}, std::move(p));
    if (!h) {
      file_tree_event("file_tree: failed to add vertex", v.id, &h.error());
      // The vertex stays out of `added`, so each edge that would touch it is later reported as
      // having a missing endpoint and left out as well.
      continue;
    }
    added[v.id] = *h;
  }
  auto link = [&](std::string_view label, std::string_view from, std::string_view to, std::string_view target_id) {
    // The edge id is the label joined to the id of one vertex, as in "contains:root/src". This is
    // unique because a vertex has one parent, and for "points_to" the caller passes the symlink's
    // own id, each symlink having one target.
    const std::string id = std::string(label) + ":" + std::string(target_id);
    auto f = added.find(from);
    auto t = added.find(to);
    if (f == added.end() || t == added.end()) {
      file_tree_event("file_tree: missing edge endpoint", id);
      return;
    }
    auto r = g.add_edge(id, std::string(label), f->second, t->second, PropertyMap{});
    if (!r) file_tree_event("file_tree: failed to add edge", id, &r.error());
  };
  for (const auto& v : kFileTree) {
    // The root id has no '/', so rfind would return npos, substr would give back the whole id, and
    // the root would end up containing itself.
    if (v.id == "root") continue;
    const std::string_view parent = v.id.substr(0, v.id.rfind('/'));
    link("contains", parent, v.id, v.id);
  }
  // This closes a cycle: root contains root/y, which contains root/y/loop, which points back to
  // root. A walk that follows both labels needs its own bound. The second symlink points to a
  // sibling directory and adds a second way to reach it.
  link("points_to", "root/y/loop", "root", "root/y/loop");
  link("points_to", "root/latest", "root/author", "root/latest");
  return g;
}

// Resolves both ids to handles and then hands over to add_edge. The source is looked up first, so
// when both are missing the error names `from_id`. Nothing is written until both are found.
GraphResult<EdgeHandle> TraversalGraph::add_edge_by_ids(std::string id, std::string label, std::string_view from_id,
                                                        std::string_view to_id, PropertyMap properties) {
  auto from = find_vertex(from_id);
  if (!from) return std::unexpected(GraphError(GraphError::VertexNotFound{std::string(from_id)}));
  auto to = find_vertex(to_id);
  if (!to) return std::unexpected(GraphError(GraphError::VertexNotFound{std::string(to_id)}));
  return add_edge(id, std::move(label), *from, *to, std::move(properties));
}

}  // namespace marrowvine::graph
