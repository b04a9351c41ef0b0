/*
 * Keeps vertices and edges in two vectors and answers reader lookups from them. A handle is a slot
 * index plus the fixed generation 1, handed out on adding and checked again on each slot lookup.
 * The returned views borrow from the vectors, so adding another element of the same kind may
 * invalidate them.
 */
#pragma once
// A tiny in-memory GraphReader for the expression-language tests.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "value/graph_reader.hpp"
#include "value/property_map.hpp"

namespace expr_test {

using marrowvine::value::EdgeHandle;
using marrowvine::value::EdgeSlotView;
using marrowvine::value::PropertyMap;
using marrowvine::value::VertexHandle;
using marrowvine::value::VertexSlotView;

// Slots are never erased or reused here, so the index in a handle stays valid; removal is
// expressed by the public removed flag.
class FakeGraph : public marrowvine::value::GraphReader {
public:
    struct V {
        std::string id;
        std::vector<std::string> labels;
        PropertyMap props;
        bool removed = false;
    };
    struct E {
        std::string id;
        std::optional<std::string> label;
        PropertyMap props;
        bool removed = false;
    };

    VertexHandle add_vertex(std::string id, std::vector<std::string> labels, PropertyMap props = {}) {
        vertices.push_back({std::move(id), std::move(labels), std::move(props), false});
        return VertexHandle{static_cast<std::uint32_t>(vertices.size() - 1), 1};
    }
    EdgeHandle add_edge(std::string id, std::optional<std::string> label, PropertyMap props = {}) {
        edges.push_back({std::move(id), std::move(label), std::move(props), false});
        return EdgeHandle{static_cast<std::uint32_t>(edges.size() - 1), 1};
    }

    std::optional<VertexSlotView> vertex(VertexHandle h) const override {
        // An index out of range, another generation and a removed slot all look the same to the
        // caller: no element.
        if (h.index >= vertices.size() || h.generation != 1 || vertices[h.index].removed) return std::nullopt;
        const V& v = vertices[h.index];
        return VertexSlotView{&v.props, std::string_view(v.id), v.labels.size()};
    }
    // Does no checks, so the handle must be live and i must be below the label count given in the
    // slot view.
    std::string_view vertex_label(VertexHandle h, std::size_t i) const override { return vertices[h.index].labels[i]; }
    std::optional<EdgeSlotView> edge(EdgeHandle h) const override {
        if (h.index >= edges.size() || h.generation != 1 || edges[h.index].removed) return std::nullopt;
        const E& e = edges[h.index];
        EdgeSlotView view;
        view.properties = &e.props;
        view.id = std::string_view(e.id);
        // An edge without a label leaves the view's label at its default.
        if (e.label) view.label = std::string_view(*e.label);
        return view;
    }

    std::vector<V> vertices;
    std::vector<E> edges;
};

}  // namespace expr_test
