// Writing a full snapshot of a graph as a new snapshot directory of a store
// (NewSnapshotDir: begun under a "tmp-" name, verified, renamed to its 20-digit
// name, the rename made durable; a failure removes the temporary directory).
#pragma once

#include <cstdint>

#include "graph/traversal_graph.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/write_options.hpp"

namespace marrowvine::persist::store {

Result<SnapshotInfo> write_snapshot_dir(const DirPath& store, const graph::TraversalGraph& graph,
                                        std::uint64_t commit_seq, const snapshot::WriteOptions& options);

}  // namespace marrowvine::persist::store
