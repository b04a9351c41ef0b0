// Schema operations of a traversal source: authorized, then run in a unit of
// their own so that the schema is either replaced and committed or unchanged.
#include "graph/storage.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"

namespace marrowvine::traversal {

Status GraphTraversalSource::set_schema(graph::schema::GraphSchema schema) {
    if (restrictions) {
        StepAccess request{error::ActionKind::Update, error::ResourceKind::Schema, std::nullopt, std::nullopt};
        if (auto s = restrictions->authorize("set_schema", request); !s) return s;
    }
    auto* run = dynamic_cast<TraversalGraphRun*>(graph);
    graph::TraversalGraph* target = run ? run->mutable_graph() : nullptr;
    if (!target) return fail(TraverserError(graph::storage::immutable_reference()));
    const std::uint64_t start = target->begin_undo_unit();
    auto replaced = target->in_own_unit([&](graph::TraversalGraph& g) { return g.set_schema(std::move(schema)); });
    if (!replaced) {
        TraverserError e(std::move(replaced.error()));
        target->rollback_undo_unit(start, graph::RollbackReason::failed(e.message()));
        return fail(std::move(e));
    }
    if (auto committed = target->commit_undo_unit(start); !committed) {
        return fail(TraverserError(std::move(committed.error())));
    }
    return {};
}

}  // namespace marrowvine::traversal
