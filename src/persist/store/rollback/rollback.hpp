// Rollback in place and the attic: the history after a rollback's target moved
// aside into attic/<id>/ (or deleted), the small text formats the rollback and
// its completion share (INTENT parameters, the ATTIC file, hexadecimal bytes),
// the read side of the attic, what older entries need when a later rollback
// takes their ground away, the rebuilt state of an entry, and the attic
// restore. Every multi-file step is driven by an INTENT so that the next open
// finishes an interrupted one (completion.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph/hooks.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/layout.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store {

// What a rollback did: the target, where the store was, the entry holding the moved history.
struct RollbackReport {
    std::uint64_t target = 0;
    std::uint64_t previous_commit_seq = 0;
    std::optional<std::string> attic;
    value::Uuid new_graph_id{};
    std::vector<std::uint64_t> rolled_back_snapshots;
    std::uint64_t rolled_back_segments = 0;
};

// What a fork made: the new store's snapshot and the source's marks it did not carry.
struct ForkReport {
    snapshot::SnapshotInfo snapshot;
    std::vector<graph::Mark> marks_not_carried;
};

// One attic entry.
struct AtticEntry {
    std::string id;
    value::Uuid graph_id{};
    value::Uuid new_graph_id{};
    std::uint64_t target = 0;
    std::uint64_t last_commit = 0;
    std::int64_t time = 0;
    std::string reason;
    std::uint64_t base_snapshot = 0;
    std::vector<std::uint64_t> snapshots;
    std::vector<std::uint64_t> wal_segments;
    std::uint64_t bytes = 0;
};

namespace rollback {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::uint64_t kAtticReadLimit = 1048576;
inline constexpr char kAtticFile[] = "ATTIC";
// The bound handed to the WAL mark scan when marks are rebuilt.
inline constexpr std::uint64_t kMarkScanDepth = 4096;

// ---- INTENT parameters ----
Result<std::string> param(const Intent& intent, std::string_view name);
Result<std::uint64_t> param_u64(const Intent& intent, std::string_view name);
Result<value::Uuid> param_id(const Intent& intent, std::string_view name);
Result<DirPath> param_path(const DirPath& root, const Intent& intent, std::string_view name);
std::vector<std::string> param_lines(const Pairs& params, std::string_view name);

// ---- flat JSON objects of text members ----
std::optional<std::string> get(const Pairs& pairs, std::string_view key);
std::string flat_json(const Pairs& pairs);
std::expected<Pairs, std::string> read_flat_json(std::string_view text);

// ---- small helpers ----
std::string hex_bytes(std::string_view bytes);
std::optional<std::string> parse_hex_bytes(std::string_view text);
std::uint64_t tree_bytes(const DirPath& path);
// "  mark not carried: {} @ commit {}\n" per mark; false when the sink fails.
bool write_marks_not_carried(std::ostream& sink, const std::vector<graph::Mark>& marks);
// 32 lower-case hexadecimal digits.
std::string id_hex(value::Uuid id);
// An unsigned decimal with an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text);
// A signed decimal, no overflow.
std::optional<std::int64_t> parse_i64(std::string_view text);
// 32 hexadecimal digits, or "+" and 31 of them.
std::optional<value::Uuid> parse_id(std::string_view text);

// ---- the attic, read side ----
Result<std::vector<AtticEntry>> attic_list(const DirPath& root);
Result<DirPath> entry_path(const DirPath& root, std::string_view name);
Result<AtticEntry> read_entry(const DirPath& root, std::string_view name);
Result<std::pair<AtticEntry, std::vector<Numbered>>> attic_segments(const DirPath& root, std::string_view name);
Result<std::vector<Numbered>> entry_snapshots(const DirPath& entry_dir);
Result<std::vector<Numbered>> entry_snapshot_dirs(const DirPath& entry_dir);
Result<std::vector<Numbered>> entry_wal(const DirPath& entry_dir);
Result<std::vector<DirPath>> attic_snapshot_dirs(const DirPath& root);

// ---- older entries during a rollback ----
struct AtticRollbackPlan {
    std::vector<std::string> rebase;
    std::vector<std::string> copies;
    std::vector<std::string> drop;
};
Result<AtticRollbackPlan> plan_entries(const DirPath& root, std::uint64_t target, const std::vector<std::string>& moved,
                                       const std::optional<std::string>& split_segment);
Result<void> rebase_entry(const DirPath& root, std::string_view id, std::string_view base);

// ---- the rebuilt state of an entry ----
struct AtticState {
    AtticEntry entry;
    GraphFile identity;
    graph::TraversalGraph graph;
};
Result<AtticState> attic_state(const DirPath& root, std::string_view id, const snapshot::LoadLimits& load_options);

// ---- rollback in place ----
Result<void> apply_rollback(const DirPath& root, const Intent& intent);
Result<std::string> split_tail(const DirPath& segment, std::uint64_t offset, std::uint64_t first_commit,
                               std::int64_t time, value::Uuid fallback_lineage);

// The marks of the mark records in the segments, in order. Unlike the journal's own scan, a
// segment that cannot be read fails the call: a marks file rewritten from a partial scan would
// lose marks.
Result<std::vector<graph::Mark>> wal_marks(const std::vector<Numbered>& segments);

// ---- attic restore ----
Result<Intent> plan_restore(const DirPath& root, std::string_view name, std::uint64_t current_commit);
Result<void> apply_restore(const DirPath& root, const Intent& intent);

}  // namespace rollback
}  // namespace marrowvine::persist::store
