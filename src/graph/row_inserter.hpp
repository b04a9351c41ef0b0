// Rows of inserts written straight into a shared graph: the loader's one chain
// per row, without a traversal run. All the rows of a call go in under one
// write lock, each row a unit of its own (nested in any unit already open, by
// the graph's own rule), with its properties folded as the add step folds them
// and its endpoints fetched ahead while the rows before it go in.
//
// A row is only made when the general run would make it the same way; any
// other row stops the call, having changed nothing, and the caller runs it the
// general way, which reports every refusal itself.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/graph_error.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph {

namespace shared {
class AnyGraph;
}

// A row's property(key, value) pairs in call order.
using PropertyPairs = std::span<const std::pair<value::SmallString, value::ElementProperty>>;

// add_e(label).from(from).to(to), the endpoints named by their ids.
struct EdgeRow {
    std::optional<std::string_view> label;
    std::string_view from, to;
    value::PropertyMap* properties = nullptr;  // folded already, taken by the insert; none: `pairs`
    std::optional<std::string_view> id;        // none: an automatic id
    PropertyPairs pairs = {};                  // folded when `properties` is none, and left as they are
};

// add_v(label), or add_v() without one.
struct VertexRow {
    std::optional<std::string_view> label;     // none: no label, or `labels`
    value::PropertyMap* properties = nullptr;  // as in EdgeRow
    std::optional<std::string_view> id;
    PropertyPairs pairs = {};
    std::vector<std::string>* labels = nullptr;  // several labels, taken by the insert
};

// g.v(id).property(key, value)..: the vertex of that id, its properties written in call order.
struct WriteRow {
    std::string_view id;
    PropertyPairs pairs;
};

// g.v(start).as(a).add_v(..)[.property(..)..].add_e(label).to(a)[.property(..)..] (or from(a)):
// a new vertex and one edge between it and the vertex `start` names, from the new vertex
// unless `into_new`.
struct LinkRow {
    std::string_view start;
    VertexRow vertex;
    std::optional<std::string_view> edge_label;
    std::optional<std::string_view> edge_id;
    PropertyPairs edge_pairs = {};
    bool into_new = false;
};

// Asked before each row; true stops the call at that row (a cancelled run).
struct RowStop {
    bool (*stopped)(const void*) = nullptr;
    const void* state = nullptr;
    bool operator()() const { return stopped != nullptr && stopped(state); }
};

// What a call did: `made` rows went in, in order. When the last of them failed
// to commit (the graph undid it), `failed` is its error.
struct RowsMade {
    std::size_t made = 0;
    std::optional<error::GraphError> failed;
    // Nothing was made because the call asked for an open unit and found none.
    bool declined = false;
};

// The rows, in order, until one the general run must make: a stop, an
// endpoint not found, or a write the store refuses. Nothing is made when the
// write lock is refused or the graph's execution policy sets options, which a
// run would apply to the insert.
//
// `nested`: the rows go in only inside a unit already open on the graph (else
// nothing is made and `declined` is set). There each row's commit only closes its
// level, calling no commit hook and no budget check, so the call may come from
// any thread while its owner waits to look at the graph.
RowsMade insert_edge_rows(shared::AnyGraph& graph, std::span<const EdgeRow> rows, RowStop stop = {},
                          bool nested = false);
RowsMade insert_vertex_rows(shared::AnyGraph& graph, std::span<const VertexRow> rows, RowStop stop = {},
                            bool nested = false);
// The same for new vertices linked to a start: a row whose start is not found stops the call
// (the general run makes nothing there).
RowsMade insert_link_rows(shared::AnyGraph& graph, std::span<const LinkRow> rows, RowStop stop = {},
                          bool nested = false);
// The same for property writes: a row whose vertex is not found stops the call (the general
// run writes nothing there), as does a write the store refuses.
RowsMade write_vertex_rows(shared::AnyGraph& graph, std::span<const WriteRow> rows, RowStop stop = {},
                           bool nested = false);

}  // namespace marrowvine::graph
