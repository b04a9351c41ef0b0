/*
 * Keeps vertices and edges in two growing vectors and serves them through the GraphReader
 * interface. Adding an element returns a handle made of its slot index and generation 1, and
 * lookups check that handle before giving out a view that points into the slot. Removal only marks
 * a slot dead; slots are not erased or reused, so the indexes in other handles stay valid.
 */
#pragma once
// A small slot-table graph for the traverser-value tests: generations make removed
// elements stale, like the real store.

#include <optional>
#include <string>
#include <vector>

#include "value/graph_reader.hpp"
#include "value/property_map.hpp"

namespace value_test {

using marrowvine::value::EdgeHandle;
using marrowvine::value::PropertyMap;
using marrowvine::value::VertexHandle;

class SlotGraph : public marrowvine::value::GraphReader {
 public:
  struct V {
    std::optional<std::string> id;
    std::vector<std::string> labels;
    PropertyMap props;
    std::uint32_t generation = 1;
    bool live = true;
  };
  struct E {
    std::optional<std::string> id;
    std::optional<std::string> label;
    std::optional<PropertyMap> props;
    VertexHandle source, target;
    std::uint32_t generation = 1;
    bool live = true;
  };

  VertexHandle add_vertex(std::string id, std::vector<std::string> labels, PropertyMap props = {}) {
    vs.push_back({std::move(id), std::move(labels), std::move(props), 1, true});
    // The index is read after the push, so the new slot is the last one: the first vertex gets
    // index 0, generation 1.
    return VertexHandle{static_cast<std::uint32_t>(vs.size() - 1), 1};
  }
  EdgeHandle add_edge(std::string id, VertexHandle from, VertexHandle to, std::optional<std::string> label,
                      std::optional<PropertyMap> props = std::nullopt) {
    es.push_back({std::move(id), std::move(label), std::move(props), from, to, 1, true});
    return EdgeHandle{static_cast<std::uint32_t>(es.size() - 1), 1};
  }
  // Clears the live flag only, with no bounds check, so the handle must come from add_vertex.
  // Edges touching the vertex stay live and keep returning its handle, which vertex() then answers
  // with nullopt.
  void remove(VertexHandle h) { vs[h.index].live = false; }
  void remove(EdgeHandle h) { es[h.index].live = false; }

  std::optional<marrowvine::value::VertexSlotView> vertex(VertexHandle h) const override {
    // The bounds test has to come first, since the other two index the vector.
    if (h.index >= vs.size() || !vs[h.index].live || vs[h.index].generation != h.generation) return std::nullopt;
    const V& v = vs[h.index];
    marrowvine::value::VertexSlotView view;
    // The view borrows from the slot. A later add_vertex may reallocate the vector and leave this
    // pointer and the id view dangling.
    view.properties = &v.props;
    if (v.id) view.id = std::string_view(*v.id);
    view.label_count = v.labels.size();
    return view;
  }
  // Checks neither the handle nor i: call it after vertex() has accepted the handle, with i below
  // label_count.
  std::string_view vertex_label(VertexHandle h, std::size_t i) const override { return vs[h.index].labels[i]; }
  std::optional<marrowvine::value::EdgeSlotView> edge(EdgeHandle h) const override {
    if (h.index >= es.size() || !es[h.index].live || es[h.index].generation != h.generation) return std::nullopt;
    const E& e = es[h.index];
    marrowvine::value::EdgeSlotView view;
    // A null pointer means the edge was added without a property map, which stays distinct from an
    // empty map.
    view.properties = e.props ? &*e.props : nullptr;
    if (e.id) view.id = std::string_view(*e.id);
    if (e.label) view.label = std::string_view(*e.label);
    view.source = e.source;
    view.target = e.target;
    return view;
  }

  std::vector<V> vs;
  std::vector<E> es;
};

}  // namespace value_test
