// Creating a store: the directory laid out, the graph written as the first
// snapshot, then the identity files. A failure after the directory was
// prepared removes everything written, so the directory can be used again.
#include "persist/dir/single_file_dir.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

namespace store_creating {

Result<void> write(const DirPath& root, const graph::TraversalGraph& graph, std::vector<LineageEntry> lineage,
                   const snapshot::WriteOptions& options, const StoreOptions& store_options) {
    if (auto r = write_snapshot_dir(root, graph, graph.undo_log().commit_seq, options); !r)
        return std::unexpected(std::move(r.error()));
    GraphFile gf;
    gf.format_version = 2;
    gf.closed_cleanly = true;
    gf.graph_id = narrow_id(graph.graph_id_if_set().value_or(0));
    gf.created_at = now();
    gf.lineage = std::move(lineage);
    gf.chunk_bytes = store_options.chunk_bytes;
    gf.damage_policy = store_options.damage_policy;
    gf.store_id = value::uuid::new_v7();
    return write_graph_file(root, gf);
}

}  // namespace store_creating

Result<void> StoreCore::create_lineage(const DirPath& root, const graph::TraversalGraph& graph,
                                       std::vector<LineageEntry> lineage, snapshot::WriteOptions write_options,
                                       const StoreOptions& options) {
    // Anything at the path that cannot even be looked at is left as it is: the
    // look's own failure says what is there.
    auto kind = root.dir().entry_kind(root.rel());
    if (!kind) return std::unexpected(io_error("creating the store directory", kind.error()));
    const bool existed = kind->has_value();
    // Two creations of one single-file path at once write into the same
    // container, and the loser's undo would remove the winner's file: a creation
    // holds the container's writer lock, so the second is refused with nothing
    // undone. (The lock of a plain directory lives in a file inside it.)
    std::optional<DirLock> held;
    if (root.is_root() && dynamic_cast<const single_file::SingleFileDir*>(&root.dir()) != nullptr) {
        auto lock = DirLock::exclusive(root);
        if (!lock) return std::unexpected(std::move(lock.error()));
        held.emplace(std::move(*lock));
    }
    auto undo = [&] {
        held.reset();
        undo_new_dir(root, existed);
    };
    if (auto r = prepare_new_dir(root); !r) {
        // A directory that was empty (or missing) gets back to that state, so that a new creation
        // in it can succeed; one that held entries was not touched.
        if (r.error().kind != PersistError::Kind::DirectoryNotEmpty) undo();
        return r;
    }
    snapshot::WriteOptions opts =
        write_options.with_segment_bytes(options.segment_bytes).with_chunk_bytes(options.chunk_bytes);
    opts.compress = options.compress;
    if (auto r = store_creating::write(root, graph, std::move(lineage), opts, options); !r) {
        undo();
        return r;
    }
    return {};
}

}  // namespace marrowvine::persist::store
