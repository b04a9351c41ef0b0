// Building the journal of an open store: continue the last WAL segment when it
// belongs to the graph's lineage, else start a new one at the next commit.
#pragma once

#include <memory>
#include <vector>

#include "graph/hooks.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/options.hpp"
#include "persist/store/wal/graph_slot.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

Result<journal::DurableEnd::Value> attach_journal(const DirPath& store, graph::TraversalGraph& graph,
                                                  wal::JournalCell& cell, const StoreOptions& options,
                                                  const std::shared_ptr<wal::WalShared>& wal,
                                                  const std::shared_ptr<SharedGraphFile>& identity,
                                                  const LoadedFiles& loaded, const std::vector<graph::Mark>& marks);

}  // namespace marrowvine::persist::store
