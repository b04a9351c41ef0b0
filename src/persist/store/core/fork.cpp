// A new, independent store from a store's state at a recovery target, on a new
// lineage and without marks. The source is only read.
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/marks.hpp"

namespace marrowvine::persist::store {

Result<ForkReport> StoreCore::fork_at(const DirPath& source, journal::RecoveryTarget target,
                                      const DirPath& destination) {
    if (auto r = refuse_other_version(source); !r) return std::unexpected(std::move(r.error()));
    auto gf = read_graph_file(source);
    if (!gf) return std::unexpected(std::move(gf.error()));
    StoreOptions options;
    options.damage_policy = gf->file.damage_policy;
    // A recorded chunk size of 0 becomes 1, so the options passed on never carry a zero size.
    options.chunk_bytes = gf->file.chunk_bytes == 0 ? 1 : gf->file.chunk_bytes;
    auto loaded = load_at(source, std::move(target), options);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    graph::TraversalGraph& g = loaded->graph;
    const std::uint64_t commit = loaded->report.commit_seq;
    // The source's id must be taken before `set_graph_id` overwrites it, because the new snapshot
    // names it as its parent.
    const value::Uuid source_id = narrow_id(g.graph_id());
    const value::Uuid new_id = value::uuid::new_v7();
    g.set_graph_id(wide_id(new_id));
    // The new lineage goes in front, based on the commit that was actually loaded. With source
    // entries B (base 40) and A (base 0) and a fork at 55, the chain is new (55), B (40), A (0),
    // from which `GraphFile::chain` ends B at 55 and A at 40.
    std::vector<LineageEntry> chain{LineageEntry{new_id, commit, now()}};
    for (const auto& e : gf->file.lineage) chain.push_back(e);
    snapshot::WriteOptions write_options;
    write_options.parent_graph_id = source_id;
    write_options.parent_commit_seq = commit;
    // Segments of 256 MiB and chunks of 1 MiB are set here, independent of the source's recorded
    // chunk size.
    write_options.segment_bytes = 268435456;
    write_options.chunk_bytes = 1048576;
    if (auto r = create_lineage(destination, g, std::move(chain), write_options, options); !r)
        return std::unexpected(std::move(r.error()));
    auto snaps = list_snapshots(destination);
    if (!snaps) return std::unexpected(std::move(snaps.error()));
    // This test must precede `back()`, which needs a non-empty list. The report's listing is read
    // back from the destination, not built from the graph in memory.
    if (snaps->empty())
        return std::unexpected(
            store_refused("fork the store", StoreFailure::ChangedConcurrently, "the new store has no snapshot"));
    auto listing = read_listing(snaps->back().second);
    if (!listing) return std::unexpected(std::move(listing.error()));
    return ForkReport{std::move(*listing), marks_up_to(source, commit)};
}

}  // namespace marrowvine::persist::store
