// Schema operations of a traversal source: authorized when the source is
// restricted, then run on the graph; a change runs in a unit of its own so
// that the schema is either replaced and committed or unchanged.
#include "base/internal_fault.hpp"
#include "graph/schema/operations.hpp"
#include "graph/storage.hpp"
#include "graph/traversal_graph.hpp"
#include "traversal/source.hpp"

namespace marrowvine::traversal {

namespace {

// Null restrictions mean an unrestricted source, and the check passes at once. Otherwise the
// operation name and a request on the schema resource go to the restrictions, whose answer comes
// back unchanged; callers return on an error before they look up the graph.
Status authorize(const std::shared_ptr<const Restrictions>& restrictions, std::string_view operation,
                 error::ActionKind action) {
    if (!restrictions) return {};
    StepAccess request{action, error::ResourceKind::Schema, std::nullopt, std::nullopt};
    return restrictions->authorize(operation, request);
}

// The store graph behind a source, or null when the source runs on another graph.
const graph::TraversalGraph* store_graph(const RunGraph* graph) { return graph ? graph->store() : nullptr; }

// Null for a missing graph and also where the run graph gives no mutable store, as through a
// shared read-only reference. A source may therefore pass store_graph and still be refused here:
// it can be diffed but not set.
graph::TraversalGraph* mutable_store_graph(RunGraph* graph) { return graph ? graph->mutable_store() : nullptr; }

// One refusal for reads and writes alike, boxed so that callers can put it straight into
// std::unexpected.
BoxedError not_a_store_graph() {
    return std::make_unique<TraverserError>(graph::storage::immutable_reference());
}

}  // namespace

// Permission comes before the store lookup, so a refused caller gets the authorization error even
// on a graph that could not be written anyway.
Status GraphTraversalSource::set_schema(graph::schema::GraphSchema schema) {
    if (auto s = authorize(restrictions, "set_schema", error::ActionKind::Update); !s) return s;
    graph::TraversalGraph* target = mutable_store_graph(graph);
    if (!target) return std::unexpected(not_a_store_graph());
    // The error is wrapped in a TraverserError here, whereas patch_schema hands its error to fail
    // as it stands.
    if (auto set = graph::schema_ops::set_in_unit(*target, std::move(schema)); !set) {
        return fail(TraverserError(std::move(set.error())));
    }
    return {};
}

TResult<graph::schema::GraphSchema> GraphTraversalSource::patch_schema(const graph::schema::SchemaPatch& patch) {
    if (auto s = authorize(restrictions, "patch_schema", error::ActionKind::Update); !s) {
        return std::unexpected(std::move(s.error()));
    }
    graph::TraversalGraph* target = mutable_store_graph(graph);
    if (!target) return std::unexpected(not_a_store_graph());
    auto next = graph::schema_ops::patch_in_unit(*target, patch);
    if (!next) return fail(std::move(next.error()));
    return std::move(*next);
}

// Needs only Read and the const store, so it also works through a read-only reference.
TResult<graph::schema::SchemaDiff> GraphTraversalSource::diff_schema(const graph::schema::GraphSchema& proposed) const {
    if (auto s = authorize(restrictions, "diff_schema", error::ActionKind::Read); !s) {
        return std::unexpected(std::move(s.error()));
    }
    const graph::TraversalGraph* g = store_graph(graph);
    if (!g) return std::unexpected(not_a_store_graph());
    return graph::schema_ops::diff(*g, proposed);
}

TResult<graph::schema::GraphSchema> GraphTraversalSource::infer_schema() const {
    if (auto s = authorize(restrictions, "infer_schema", error::ActionKind::Read); !s) {
        return std::unexpected(std::move(s.error()));
    }
    const graph::TraversalGraph* g = store_graph(graph);
    if (!g) return std::unexpected(not_a_store_graph());
    return graph::schema_ops::infer(*g);
}

graph::schema::SchemaValidation GraphTraversalSource::validation(graph::schema::GraphSchema proposed) const {
    const graph::TraversalGraph* g = store_graph(graph);
    // The return type carries no error, so a missing store graph is thrown: callers must make sure
    // the source runs on one first.
    if (!g) throw InternalFault("a schema validation on a source without a store graph");
    return graph::schema_ops::validation(*g, std::move(proposed));
}

// Checks a patch against the const store without applying it, hence Read where patch_schema asks
// for Update.
TResult<graph::schema::SchemaValidation> GraphTraversalSource::validate_schema_patch(
    const graph::schema::SchemaPatch& patch) const {
    if (auto s = authorize(restrictions, "validate_schema_patch", error::ActionKind::Read); !s) {
        return std::unexpected(std::move(s.error()));
    }
    const graph::TraversalGraph* g = store_graph(graph);
    if (!g) return std::unexpected(not_a_store_graph());
    auto checked = graph::schema_ops::validate_patch(*g, patch);
    if (!checked) return fail(TraverserError(std::move(checked.error())));
    return std::move(*checked);
}

}  // namespace marrowvine::traversal
