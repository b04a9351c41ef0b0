// What older attic entries need when a rollback takes live history away:
// copies of the WAL they stand on, a new base snapshot, and the drop of their
// snapshots that reuse files leaving the store.
#include <fmt/format.h>

#include <algorithm>

#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/utf8_check.hpp"

namespace marrowvine::persist::store::rollback {

namespace attic_planning {

// The live history an entry stands on ends at its reach.
std::uint64_t reach(const AtticEntry& e) {
    // Without WAL of its own the entry depends on live history right up to its target.
    if (e.wal_segments.empty()) return e.target;
    const std::uint64_t first = e.wal_segments.front();
    // The entry's own WAL takes over at its first segment. With target 40 and segments 21 and 41
    // the reach is min(40, 20) = 20; with segment 41 alone it is min(40, 40) = 40. A first segment
    // of 0 gives 0, as subtracting would wrap to UINT64_MAX.
    return std::min(e.target, first == 0 ? 0 : first - 1);
}

// Whether a snapshot of the entry reuses a file of a snapshot directory after the target that
// the entry does not hold itself.
bool uses_leaving_file(const DirPath& snapshot_dir, std::uint64_t target) {
    auto read = read_manifest(snapshot_dir);
    // An unreadable manifest counts as no reuse, so it does not mark the entry's snapshots for
    // dropping.
    if (!read) return false;
    const auto holder = snapshot_dir.parent();
    if (!holder) return false;
    for (const auto& row : read->manifest.segments) {
        if (row.kind != 1 && row.kind != 2) continue;
        const auto slash = row.file.find('/');
        if (slash == std::string::npos) continue;
        const auto commit = parse_seq(std::string_view(row.file).substr(0, slash));
        // The part of the file name before the slash is the commit of the snapshot directory that
        // holds the file. Directories up to and including the target do not leave the store, so
        // with target 40 a file under 40 passes and one under 55 is looked up in the entry.
        if (!commit || *commit <= target) continue;
        auto resolved = safe_relative(*holder, row.file);
        if (!resolved) continue;
        auto kind = resolved->dir().entry_kind(resolved->rel());
        if (!kind || !kind->has_value()) return true;
    }
    return false;
}

}  // namespace attic_planning

// Only plans: it reads the store and returns copies, rebases and drops for the caller to carry
// out. Each copy is one string, the source path and the destination path with a space between
// them.
Result<AtticRollbackPlan> plan_entries(const DirPath& root, std::uint64_t target, const std::vector<std::string>& moved,
                                       const std::optional<std::string>& split_segment) {
    auto live_wal = list_wal(root);
    if (!live_wal) return std::unexpected(std::move(live_wal.error()));
    auto entries = attic_list(root);
    if (!entries) return std::unexpected(std::move(entries.error()));
    AtticRollbackPlan plan;
    for (const auto& e : *entries) {
        const std::uint64_t reach = attic_planning::reach(e);
        const std::string wal_dir = fmt::format("{}/{}/{}/", kAtticDir, e.id, kWalDir);
        // The rollback cuts into history this entry stands on only when the target lies below its
        // reach. At equality the entry still finds all it needs in the live WAL.
        if (target < reach) {
            // The split segment holds commits on both sides of the target, so its copy is named
            // after the first commit past it: target 40 gives a segment numbered 41.
            if (split_segment) {
                const std::uint64_t next = target == UINT64_MAX ? UINT64_MAX : target + 1;
                plan.copies.push_back(fmt::format("{} {}{}{}", *split_segment, wal_dir, seq_name(next), kWalSuffix));
            }
            for (const auto& [first, path] : *live_wal) {
                // A segment that begins after the reach holds nothing the entry needs. With a
                // reach of 50, a moved segment 45 is copied and a moved segment 60 is not.
                if (first > reach) continue;
                // Segments that are not being moved stay in the live WAL, where the entry can go
                // on using them.
                if (std::find(moved.begin(), moved.end(), path.rel()) == moved.end()) continue;
                plan.copies.push_back(fmt::format("{} {}{}{}", path.rel(), wal_dir, seq_name(first), kWalSuffix));
            }
            plan.rebase.push_back(e.id);
        }
        auto entry_dir = entry_path(root, e.id);
        if (!entry_dir) return std::unexpected(std::move(entry_dir.error()));
        auto snaps = entry_snapshots(*entry_dir);
        if (!snaps) return std::unexpected(std::move(snaps.error()));
        bool marked = false;
        for (const auto& [n, snap] : *snaps)
            if (attic_planning::uses_leaving_file(snap, target)) {
                marked = true;
                break;
            }
        // One marked snapshot drops all snapshot directories of the entry, not just the one that
        // was found, which is why the search above stops at the first hit.
        if (marked) {
            auto dirs = entry_snapshot_dirs(*entry_dir);
            if (!dirs) return std::unexpected(std::move(dirs.error()));
            for (const auto& [n, d] : *dirs) plan.drop.push_back(d.rel());
        }
    }
    return plan;
}

// Changes only base_snapshot and carries the other pairs over, including keys this code does not
// know. Running it again with the same base writes nothing.
Result<void> rebase_entry(const DirPath& root, std::string_view id, std::string_view base) {
    auto entry_dir = entry_path(root, id);
    // An entry that cannot be resolved counts as done, so a repeated run does not fail on an entry
    // that has gone.
    if (!entry_dir) return {};
    const DirPath file = entry_dir->join(kAtticFile);
    auto bytes = root.dir().read(file.rel(), kAtticReadLimit);
    if (!bytes) return std::unexpected(io_error("reading an attic entry", bytes.error()));
    if (!value::is_valid_utf8(*bytes)) return std::unexpected(PersistError::corrupt(file.rel(), 0, "not UTF-8"));
    auto pairs = read_flat_json(*bytes);
    if (!pairs) return std::unexpected(PersistError::corrupt(file.rel(), 0, pairs.error()));
    if (auto current = get(*pairs, "base_snapshot"); current && *current == base) return {};
    // Removes every pair with this key before adding one, so the rewritten file holds exactly one
    // base_snapshot, now at its end.
    std::erase_if(*pairs, [](const auto& p) { return p.first == "base_snapshot"; });
    pairs->emplace_back("base_snapshot", std::string(base));
    return write_atomic(*entry_dir, kAtticFile, flat_json(*pairs));
}

}  // namespace marrowvine::persist::store::rollback
