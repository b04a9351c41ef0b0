/*
 * Builds one new snapshot directory in three steps, begin, write and finish, and returns just the
 * snapshot's description from what finish yields.
 */
#include "persist/store/checkpoint/snapshot_write.hpp"

#include "persist/store/core/new_snapshot_dir.hpp"

namespace marrowvine::persist::store {

Result<SnapshotInfo> write_snapshot_dir(const DirPath& store, const graph::TraversalGraph& graph,
                                        std::uint64_t commit_seq, const snapshot::WriteOptions& options) {
    auto dir = NewSnapshotDir::begin(store, commit_seq);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (auto r = snapshot_dir::write_graph_snapshot(dir->temp_path(), graph, options); !r)
        return std::unexpected(std::move(r.error()));
    // Finishing gives the directory its final name, so the graph must be written completely before
    // this. The rvalue call consumes dir, which must not be used afterwards.
    auto finished = std::move(*dir).finish();
    if (!finished) return std::unexpected(std::move(finished.error()));
    return std::move(finished->second);
}

}  // namespace marrowvine::persist::store
