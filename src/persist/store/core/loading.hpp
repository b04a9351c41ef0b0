// The steps of a read-write open that touch snapshots and the WAL: a pending
// WAL cut, the newest snapshot loaded with the WAL replayed on top, a torn
// segment or tail removed, and the checks that the result is this store's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "graph/hooks.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/core/options.hpp"

namespace marrowvine::persist::store {

struct WalCutReport {
    bool truncated = false;
    std::uint64_t segment = 0;
    std::uint64_t kept = 0;
    std::uint64_t bytes_cut = 0;
    friend bool operator==(const WalCutReport&, const WalCutReport&) = default;
};

struct TornTailReport {
    std::uint64_t segment = 0;  // first commit of the segment concerned
    std::uint64_t kept = 0;
    std::uint64_t removed = 0;
    friend bool operator==(const TornTailReport&, const TornTailReport&) = default;
};

struct OpenReport {
    bool clean_close = false;
    std::optional<TornTailReport> torn_tail;
    std::optional<WalCutReport> wal_cut;
    std::vector<std::string> warnings;
    std::uint64_t snapshot_commit_seq = 0;
    std::uint64_t commit_seq = 0;
    std::uint64_t commits_replayed = 0;
    bool marks_rebuilt = false;
    // What the open itself did around the load.
    std::optional<std::string> intent;
    std::optional<std::string> graph_note;
    std::optional<std::string> read_only_reason;
    std::uint64_t temp_files_removed = 0;
    bool maintenance = false;
};

struct LoadedFiles {
    std::vector<Numbered> wal_segments;
    std::vector<Numbered> replayed_segments;
    std::vector<graph::Mark> marks;
    std::optional<std::string> refusal;
};

Result<WalCutReport> apply_wal_cut(const DirPath& store, std::uint64_t segment, std::uint64_t keep);
// Loads into `graph` (emptied first, its hooks kept).
Result<LoadedFiles> load_latest(const DirPath& store, const StoreOptions& options, const GraphFile& graph_file,
                                OpenReport& report, graph::TraversalGraph& graph);
std::vector<std::string> manifest_copy_warnings(const DirPath& store);
// The segments a load replays after a snapshot at `snapshot_commit`: the last one
// that starts at or before the next commit and every later one; all when none does.
std::vector<Numbered> segments_to_replay(const std::vector<Numbered>& segments, std::uint64_t snapshot_commit);
void drop_refused_segments(std::vector<Numbered>& segments, std::optional<std::uint64_t> cut_segment);

}  // namespace marrowvine::persist::store
