#include "graph/schema/operations.hpp"

#include <utility>

#include <fmt/format.h>

#include "graph/traversal_graph.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema {

namespace {

using value::ElementProperty;
using value::PropertyKind;
using value::PropertyMap;

// RFC 7396: an object patch merges key by key (null removes), anything else replaces.
ElementProperty merge_patch(ElementProperty target, const ElementProperty& patch) {
  if (patch.kind() != PropertyKind::PropertyMap) return patch;
  if (target.kind() != PropertyKind::PropertyMap) target = ElementProperty::property_map(PropertyMap());
  PropertyMap& map = target.map_mut();
  for (const auto& entry : patch.map()) {
    if (entry.value.is_null()) {
      map.remove(entry.key.view());
      continue;
    }
    if (ElementProperty* existing = map.get_mut(entry.key.view())) {
      *existing = merge_patch(std::move(*existing), entry.value);
    } else {
      map.insert(entry.key, merge_patch(ElementProperty(), entry.value));
    }
  }
  return target;
}

}  // namespace

std::expected<GraphSchema, error::SchemaError> SchemaPatch::apply(const SchemaPatch& patch,
                                                                  const std::optional<GraphSchema>& current) {
  ElementProperty document =
      current ? current->to_value() : ElementProperty::property_map(PropertyMap());
  ElementProperty merged = merge_patch(std::move(document), patch.patch);
  return GraphSchema::from_property(merged);
}

SchemaDiff SchemaDiff::between(const std::optional<GraphSchema>& current, const GraphSchema& proposed) {
  const GraphSchema before = current ? *current : GraphSchema::default_();
  // Only the mode none exists, which accepts every element, so no change can reject stored data.
  return SchemaDiff{!(before == proposed), true};
}

std::string SchemaViolationReport::display() const {
  if (groups.empty()) {
    return fmt::format("no violations ({} vertices and {} edges scanned)", scanned_vertices, scanned_edges);
  }
  std::string out;
  for (const Group& g : groups) {
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {}", g.label, fmt::join(g.element_ids, ", "));
  }
  return out;
}

std::vector<std::string> SchemaViolationReport::group_labels() const {
  std::vector<std::string> labels;
  labels.reserve(groups.size());
  for (const Group& g : groups) labels.push_back(g.label);
  return labels;
}

void SchemaViolationScanner::add(std::string label, std::string_view id) {
  for (auto& g : report_.groups) {
    if (g.label == label) {
      g.element_ids.emplace_back(id);
      return;
    }
  }
  report_.groups.push_back(SchemaViolationReport::Group{std::move(label), {std::string(id)}});
}

void SchemaViolationScanner::scan_vertex(std::string_view id, const Labels& labels, const value::PropertyMap& properties) {
  ++report_.scanned_vertices;
  // The validators are those of the writes: what a write would refuse is a violation.
  if (!SchemaValidator::check_vertex(*schema_, labels, properties)) add(labels.empty() ? "<unlabeled>" : labels[0], id);
}

void SchemaViolationScanner::scan_edge(std::string_view id, const std::string* label, const Labels& from, const Labels& to,
                                       const value::PropertyMap& properties) {
  ++report_.scanned_edges;
  value::PropertyMap copy = properties;
  if (!SchemaValidator::validate_edge(*schema_, label, from, to, copy)) add(label ? *label : "<unlabeled>", id);
}

SchemaViolationReport SchemaViolationScanner::finish() && { return std::move(report_); }

void SchemaInferer::observe_vertex(const Labels&, const value::PropertyMap&) { ++vertices_; }

void SchemaInferer::observe_edge(const std::string*, const Labels&, const Labels&, const value::PropertyMap&) {
  ++edges_;
}

GraphSchema SchemaInferer::finish() && { return GraphSchema::default_(); }

}  // namespace marrowvine::graph::schema

namespace marrowvine::graph::schema_ops {

namespace {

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
    if (ends) {
      if (auto l = graph.vertex_labels(ends->first)) from = l->to_vec();
      if (auto l = graph.vertex_labels(ends->second)) to = l->to_vec();
    }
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

schema::SchemaValidation validation(const TraversalGraph& graph, schema::GraphSchema proposed) {
  schema::SchemaViolationScanner scanner(proposed);
  visit_elements(
      graph, [&](std::string_view id, const schema::Labels& labels, const value::PropertyMap& p) {
        scanner.scan_vertex(id, labels, p);
      },
      [&](std::string_view id, const std::string* label, const schema::Labels& from, const schema::Labels& to,
          const value::PropertyMap& p) { scanner.scan_edge(id, label, from, to, p); });
  schema::SchemaViolationReport report = std::move(scanner).finish();
  schema::SchemaDiff d = schema::SchemaDiff::between(graph.get_schema(), proposed);
  return schema::SchemaValidation{std::move(report), std::move(proposed), d};
}

schema::SchemaDiff diff(const TraversalGraph& graph, const schema::GraphSchema& proposed) {
  return schema::SchemaDiff::between(graph.get_schema(), proposed);
}

std::expected<schema::GraphSchema, error::SchemaError> patched(const TraversalGraph& graph,
                                                               const schema::SchemaPatch& patch) {
  return schema::SchemaPatch::apply(patch, graph.get_schema());
}

std::expected<void, error::GraphError> set_in_unit(TraversalGraph& graph, schema::GraphSchema schema) {
  // A schema the stored data violates is not installed.
  if (schema.mode() != schema::SchemaMode::None) {
    schema::SchemaValidation v = validation(graph, schema);
    if (!v.report.is_empty()) {
      return std::unexpected(error::GraphError(error::SchemaError(error::SchemaError::ExistingDataViolatesSchema{
          std::make_unique<schema::SchemaViolationReport>(std::move(v.report))})));
    }
  }
  const std::uint64_t start = graph.begin_undo_unit();
  GraphResult<void> replaced;
  try {
    replaced = graph.set_schema(std::move(schema));
  } catch (...) {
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
  if (auto set = set_in_unit(graph, *next); !set) return std::unexpected(error::TraverserError(std::move(set.error())));
  return std::move(*next);
}

std::expected<schema::SchemaValidation, error::SchemaError> validate_patch(const TraversalGraph& graph,
                                                                           const schema::SchemaPatch& patch) {
  auto next = patched(graph, patch);
  if (!next) return std::unexpected(std::move(next.error()));
  return validation(graph, std::move(*next));
}

}  // namespace marrowvine::graph::schema_ops
