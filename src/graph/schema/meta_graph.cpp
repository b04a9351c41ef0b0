/*
 * Renders a schema as a graph that can be traversed and cuts a schema down to chosen vertex
 * labels. to_graph adds the vertices before the edges, because the edge pass finds the two ends of
 * a connection by looking up ids in the graph it is filling; both passes take their properties
 * from label_properties. Narrowing filters the member lists of one GraphSchema into a new one, so
 * its result can go through to_graph like any other schema.
 */
#include "graph/schema/meta_graph.hpp"

#include <unordered_set>

#include "graph/traversal_graph.hpp"

namespace marrowvine::graph::schema {

// Builds a schema from parts of another without going through the document reader.
struct SchemaAssembly {
    static GraphSchema narrowed(const GraphSchema& from, const std::vector<std::string>& labels) {
        // The set holds views into `labels` rather than copies, so `labels` has to stay alive and
        // unchanged while it is used.
        const std::unordered_set<std::string_view> keep(labels.begin(), labels.end());
        GraphSchema out;
        out.mode_ = from.mode_;
        out.meta_ = from.meta_;
        for (const auto& [name, v] : from.vertices_)
            if (keep.contains(name)) out.vertices_.emplace_back(name, v);
        for (const auto& [name, e] : from.edges_) {
            EdgeSchema kept;
            for (const auto& c : e.connections)
                if (keep.contains(c.from) && keep.contains(c.to)) kept.connections.push_back(c);
            // Keeping A and B from the connections A-B and A-C leaves A-B; keeping A alone leaves
            // none, and the edge label goes too. A "*" end stays only if "*" is itself among the
            // names.
            if (kept.connections.empty()) continue;
            kept.schema = e.schema;
            out.edges_.emplace_back(name, std::move(kept));
        }
        return out;
    }
};

namespace meta_graph {

value::PropertyMap label_properties(std::string_view label, const PropertySchema& root) {
    value::PropertyMap map;
    map.insert(value::SmallString("label_name"), value::ElementProperty::string(label));
    if (root.annotations && root.annotations->description)
        map.insert(value::SmallString("description"), value::ElementProperty::string(*root.annotations->description));
    map.insert(value::SmallString("schema"), root.to_value());
    return map;
}

TraversalGraph to_graph(const GraphSchema& schema) {
    TraversalGraph graph;
    for (const auto& [name, v] : schema.vertices()) {
        // A refusal leaves that label out; the rest of the meta-graph is still built.
        (void)graph.add_vertex(std::string_view(name), {"schema_vertex"}, label_properties(name, v.schema));
    }
    for (const auto& [name, e] : schema.edges()) {
        // An edge label with three connections can give three edges, which share the label and
        // have equal properties.
        for (const auto& c : e.connections) {
            auto from = graph.find_vertex(c.from);
            auto to = graph.find_vertex(c.to);
            if (!from || !to) continue;
            (void)graph.add_edge(std::nullopt, name, *from, *to, label_properties(name, e.schema));
        }
    }
    return graph;
}

GraphSchema subgraph_labels(const GraphSchema& schema, const std::vector<std::string>& labels) {
    return SchemaAssembly::narrowed(schema, labels);
}

}  // namespace meta_graph
}  // namespace marrowvine::graph::schema
