/*
 * Infers, checks, compares and replaces the schema of a TraversalGraph. visit_elements feeds the
 * graph's elements to an inferer or a violation scanner, and finish() then consumes that object to
 * give the result. patched works out the next schema without writing it: validate_patch goes on to
 * a report and a diff, while patch_in_unit passes it to set_in_unit, which writes it inside an
 * undo unit. Only those last two change the graph.
 */
#include "graph/schema/scan.hpp"

#include <utility>

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema_ops {

namespace {

// Edges without a property map are given a reference to this one, so it has to outlive the
// callbacks.
const value::PropertyMap kNoProperties;

// Visits every live vertex, then every live edge, in slot order, with what the scans read of them.
template <class V, class E>
void visit_elements(const TraversalGraph& graph, V&& on_vertex, E&& on_edge) {
  graph.for_each_vertex([&](VertexHandle h) {
    on_vertex(graph.vertex_id_at(h.index), graph.vertex_labels_at(h.index).to_vec(), graph.vertex_properties_at(h.index));
  });
  graph.for_each_edge([&](EdgeHandle h) {
    const auto ends = graph.edge_endpoints(h);
    std::vector<std::string> from;
    std::vector<std::string> to;
    // If the ends or their labels cannot be read, the lists stay empty and the edge is still
    // visited.
    if (ends) {
      if (auto l = graph.vertex_labels(ends->first)) from = l->to_vec();
      if (auto l = graph.vertex_labels(ends->second)) to = l->to_vec();
    }
    // The label is copied into a local so that its address can be passed on, with null for an edge
    // without a label. The pointer is good only during the callback.
    std::optional<std::string> label;
    if (auto l = graph.edge_label_at(h.index)) label = std::string(*l);
    const value::PropertyMap* props = graph.edge_properties_at(h.index);
    on_edge(graph.edge_id_at(h.index), label ? &*label : nullptr, from, to, props ? *props : kNoProperties);
  });
}

}  // namespace

schema::GraphSchema infer(const TraversalGraph& graph) {
  schema::SchemaInferer inferer;
  visit_elements(
      graph, [&](std::string_view, const schema::Labels& labels, const value::PropertyMap& p) {
        inferer.observe_vertex(labels, p);
      },
      [&](std::string_view, const std::string* label, const schema::Labels& from, const schema::Labels& to,
          const value::PropertyMap& p) { inferer.observe_edge(label, from, to, p); });
  return std::move(inferer).finish();
}

schema::SchemaViolationReport scan(const TraversalGraph& graph, const schema::GraphSchema& proposed) {
  schema::SchemaViolationScanner scanner(proposed);
  visit_elements(
      graph, [&](std::string_view id, const schema::Labels& labels, const value::PropertyMap& p) {
        scanner.scan_vertex(id, labels, p);
      },
      [&](std::string_view id, const std::string* label, const schema::Labels& from, const schema::Labels& to,
          const value::PropertyMap& p) { scanner.scan_edge(id, label, from, to, p); });
  return std::move(scanner).finish();
}

// The report and the diff both read `proposed`, so it may be moved into the result only after
// them.
schema::SchemaValidation validation(const TraversalGraph& graph, schema::GraphSchema proposed) {
  schema::SchemaViolationReport report = scan(graph, proposed);
  schema::SchemaDiff d = schema::SchemaDiff::between(graph.get_schema(), proposed);
  return schema::SchemaValidation{std::move(report), std::move(proposed), std::move(d)};
}

schema::SchemaDiff diff(const TraversalGraph& graph, const schema::GraphSchema& proposed) {
  return schema::SchemaDiff::between(graph.get_schema(), proposed);
}

std::expected<schema::GraphSchema, error::SchemaError> patched(const TraversalGraph& graph,
                                                               const schema::SchemaPatch& patch) {
  return schema::SchemaPatch::apply(patch, graph.get_schema());
}

// The undo unit is closed on each way out: rolled back when set_schema throws or refuses,
// committed otherwise. A failed commit is returned as the error.
std::expected<void, error::GraphError> set_in_unit(TraversalGraph& graph, schema::GraphSchema schema) {
  // The store's own write scans the data and refuses a schema it violates.
  const std::uint64_t start = graph.begin_undo_unit();
  GraphResult<void> replaced;
  try {
    replaced = graph.set_schema(std::move(schema));
  } catch (...) {
    // The rollback comes before the rethrow, so that the exception does not leave the unit open.
    graph.rollback_undo_unit(start, RollbackReason::panic());
    throw;
  }
  if (!replaced) {
    graph.rollback_undo_unit(start, RollbackReason::failed(replaced.error()));
    return replaced;
  }
  return graph.commit_undo_unit(start);
}

std::expected<schema::GraphSchema, error::TraverserError> patch_in_unit(TraversalGraph& graph,
                                                                       const schema::SchemaPatch& patch) {
  auto next = patched(graph, patch);
  if (!next) return std::unexpected(error::TraverserError(std::move(next.error())));
  // set_in_unit receives a copy, because the schema is still needed as the result once the write
  // has succeeded.
  if (auto set = set_in_unit(graph, *next); !set) return std::unexpected(error::TraverserError(std::move(set.error())));
  return std::move(*next);
}

// Writes nothing to the graph. An error means that the patch could not be applied; data that
// violates the patched schema shows up in the report of a successful result.
std::expected<schema::SchemaValidation, error::SchemaError> validate_patch(const TraversalGraph& graph,
                                                                           const schema::SchemaPatch& patch) {
  auto next = patched(graph, patch);
  if (!next) return std::unexpected(std::move(next.error()));
  return validation(graph, std::move(*next));
}

}  // namespace marrowvine::graph::schema_ops
