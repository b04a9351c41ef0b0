// A small in-memory graph for driving runs in tests.
#pragma once

#include <string>
#include <vector>

#include "traversal/run_graph.hpp"
#include "value/element_property.hpp"

namespace testing_support {

using namespace marrowvine;

// Serves a run from one vector of vertices, acting both as the run graph and as the reader that
// reader() hands out, so the two interfaces see the same data. A handle is a position in that
// vector with generation 1, and clearing a vertex's live flag hides it from lookups while the
// other handles keep their positions. Edge queries answer with nothing. Undo units are only
// counted: a rollback records its reason and leaves the vertices as they are.
class FakeGraph final : public traversal::RunGraph, public value::GraphReader {
 public:
    struct V {
        std::string id;
        std::vector<std::string> labels;
        value::PropertyMap props;
        bool live = true;
    };
    std::vector<V> vertices;
    graph::ExecutionPolicy policy;
    bool is_writable = false;
    // Begun units minus those committed or rolled back, so it is zero again once every begun unit
    // has been closed.
    int units_open = 0;
    std::vector<std::string> rollbacks;
    int commits = 0;

    // The new vertex goes to the end, so the first one added gets index 0. Ids are not compared
    // here; with two equal ones vertex_by_id() finds the first live entry.
    graph::VertexHandle add(std::string id, std::vector<std::string> labels) {
        vertices.push_back(V{std::move(id), std::move(labels), {}, true});
        return {std::uint32_t(vertices.size() - 1), 1};
    }

    const value::GraphReader& reader() const override { return *this; }
    std::optional<value::VertexSlotView> vertex(graph::VertexHandle h) const override {
        // The range test has to come first, because it guards the indexing in the last test.
        if (h.index >= vertices.size() || h.generation != 1 || !vertices[h.index].live) return std::nullopt;
        const auto& v = vertices[h.index];
        // Built from pointers into the stored vertex, so an add() that makes the vector reallocate
        // invalidates them.
        return value::VertexSlotView{&v.props, std::string_view(v.id), v.labels.size()};
    }
    std::string_view vertex_label(graph::VertexHandle h, std::size_t i) const override {
        // Neither index is checked: the handle must be in range and i below the label count that
        // vertex() reports.
        return vertices[h.index].labels[i];
    }
    std::optional<value::EdgeSlotView> edge(graph::EdgeHandle) const override { return std::nullopt; }

    std::optional<graph::VertexHandle> vertex_by_id(std::string_view id) const override {
        for (std::uint32_t i = 0; i < vertices.size(); ++i) {
            if (vertices[i].live && vertices[i].id == id) return graph::VertexHandle{i, 1};
        }
        return std::nullopt;
    }
    std::optional<graph::EdgeHandle> edge_by_id(std::string_view) const override { return std::nullopt; }
    std::uint64_t vertex_count() const override {
        std::uint64_t n = 0;
        for (const auto& v : vertices) n += v.live;
        return n;
    }
    std::uint64_t edge_count() const override { return 0; }
    void for_each_vertex(const std::function<bool(graph::VertexHandle)>& visit) const override {
        for (std::uint32_t i = 0; i < vertices.size(); ++i) {
            if (vertices[i].live && !visit(graph::VertexHandle{i, 1})) return;
        }
    }
    void for_each_edge(const std::function<bool(graph::EdgeHandle)>&) const override {}
    std::vector<graph::VertexHandle> vertices_with_label(std::string_view label) const override {
        std::vector<graph::VertexHandle> out;
        for (std::uint32_t i = 0; i < vertices.size(); ++i) {
            for (const auto& l : vertices[i].labels) {
                if (vertices[i].live && l == label) out.push_back({i, 1});
            }
        }
        return out;
    }
    std::vector<graph::EdgeHandle> edges_with_label(std::string_view) const override { return {}; }
    const graph::ExecutionPolicy& execution_policy() const override { return policy; }
    std::uint64_t footprint_bytes() const override { return 1000; }
    bool writable() const override { return is_writable; }
    // The id is the number of units open before this one: 0 for the first, 1 for one begun inside
    // it.
    std::uint64_t begin_undo_unit() override { return std::uint64_t(units_open++); }
    std::expected<void, error::GraphError> commit_undo_unit(std::uint64_t) override {
        --units_open;
        ++commits;
        return {};
    }
    void rollback_undo_unit(std::uint64_t, std::string reason) override {
        --units_open;
        rollbacks.push_back(std::move(reason));
    }
    std::expected<value::SubgraphRef, error::BoxedTraverserError> build_subgraph(
        const std::vector<graph::EdgeHandle>&) const override {
        return value::SubgraphRef();
    }
};

}  // namespace testing_support
