// The prune: planned and checked first (nothing changes on any failure there),
// then removed under an INTENT that the next open completes, then cleared.
// And the clean-up of holders after a rollback.
#include <fmt/format.h>

#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/prune/prune.hpp"

namespace marrowvine::persist::maintenance {

using namespace marrowvine::persist::store;

namespace {

constexpr char kPruneActivity[] = "prune the store";

}  // namespace

Result<PruneReport> prune(const DirPath& root, std::uint64_t up_to) {
    auto token = root.dir().lock(dir::LockKind::BackupExclusive);
    if (!token) return std::unexpected(io_error("opening the store's BACKUP file", token.error()));
    if (!*token)
        return std::unexpected(store_refused(kPruneActivity, StoreFailure::BackupRunning,
                                             "a backup is copying its files; prune again when it has finished"));
    // The token moves into a local that lives until the function returns, so backups stay excluded
    // through planning, removal and the final sync.
    const std::unique_ptr<dir::LockToken> held = std::move(*token);

    std::vector<AtticPair> pairs;
    if (auto attic = rollback::attic_list(root))
        for (const auto& e : *attic) pairs.emplace_back(e.id, e.base_snapshot);

    auto plan = plan_prune(root, up_to, pairs);
    if (!plan) return std::unexpected(plan.error());
    const std::uint64_t kept_from = plan->report.kept_from;

    std::vector<DirPath> kept;
    // The snapshots to be kept are verified before anything goes, since the older ones are about
    // to disappear. With snapshots 10, 20 and 30 and a kept boundary of 20, those at 20 and 30 are
    // checked.
    for (const auto& [commit, path] : plan->snapshot_list) {
        if (commit < kept_from) continue;
        if (auto v = verify_snapshot_dir(path); !v)
            return std::unexpected(store_refused(
                kPruneActivity, StoreFailure::KeptSnapshotDamaged,
                fmt::format("the snapshot at commit {} that would be kept fails verification ({}); nothing was removed",
                            commit, v.error().display())));
        kept.push_back(path);
    }

    // Snapshots in the attic count as kept too, so files that only their manifests use are not
    // removed.
    auto attic_dirs = rollback::attic_snapshot_dirs(root);
    if (!attic_dirs) return std::unexpected(attic_dirs.error());
    kept.insert(kept.end(), attic_dirs->begin(), attic_dirs->end());
    // A manifest that cannot be read ends the prune here: with an incomplete set, a file still in
    // use could be taken for a free one.
    auto referenced = referenced_files(root, kept);
    if (!referenced) return std::unexpected(referenced.error());

    // The removal list can hold more than the plan did, because spare_retained adds old holders.
    // It can also be non-empty when the plan named no files at all.
    auto spared = spare_retained(root, plan->planned_files, *referenced, kept_from);
    if (!spared) return std::unexpected(spared.error());
    auto& [removal, retained] = *spared;

    if (!removal.empty()) {
        Intent intent;
        intent.op = "prune";
        intent.files = removal;
        intent.started_at = now();
        // The INTENT must be written before the first removal. If a removal or a sync below fails,
        // the function returns without clearing it, and the list stays on disk for the next open.
        if (auto w = Intent::write(intent, root); !w) return std::unexpected(w.error());
        for (const auto& p : removal)
            if (auto r = root.dir().remove_tree(root.join(p).rel()); !r)
                return std::unexpected(io_error("removing a pruned file", r.error()));
        // The holders' removals too must be durable before the INTENT goes: a manifest that came
        // back would make a pruned snapshot complete again, with its WAL gone.
        if (auto s = sync_dirs_kept_after_removal(root, removal); !s) return std::unexpected(s.error());
        if (auto s = sync_dir(root.join(kSnapshotsDir)); !s) return std::unexpected(s.error());
        if (auto s = sync_dir(root.join(kWalDir)); !s) return std::unexpected(s.error());
        if (auto c = Intent::clear(root); !c) return std::unexpected(c.error());
    }

    PruneReport report = std::move(plan->report);
    report.retained_files = std::move(retained);
    return report;
}

// Every snapshot still present, in the store or in the attic, counts as a user of holder files;
// anything in a holder that none of their manifests names is removed.
Result<std::vector<std::string>> remove_unused_holders(const DirPath& root) {
    std::vector<std::string> removed;
    auto holders = list_holders(root);
    if (!holders) return std::unexpected(holders.error());
    if (holders->empty()) return removed;
    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(snaps.error());
    std::vector<DirPath> dirs;
    for (auto& [commit, path] : *snaps) dirs.push_back(std::move(path));
    auto attic = rollback::attic_snapshot_dirs(root);
    if (!attic) return std::unexpected(attic.error());
    dirs.insert(dirs.end(), attic->begin(), attic->end());
    auto referenced = referenced_files(root, dirs);
    // If a manifest cannot be read, it is unknown which files are in use, so nothing is removed
    // and the empty list is returned as a success. The prune returns the error in the same case.
    if (!referenced) return removed;

    for (const auto& [commit, holder] : *holders) {
        auto entries = root.dir().list(holder.rel());
        if (!entries) return std::unexpected(io_error("listing a snapshot directory", entries.error()));
        const std::string base = holder.relative_to(root);
        bool kept_any = false;
        for (const auto& e : *entries) {
            // The path is built relative to the store, the same form referenced_files puts in its
            // set; any other form would never match and the file would be removed.
            std::string path = base + "/" + e.name;
            if (referenced->contains(path)) {
                kept_any = true;
                continue;
            }
            if (auto r = root.dir().remove_tree(root.join(path).rel()); !r)
                return std::unexpected(io_error("removing an unused file", r.error()));
            removed.push_back(std::move(path));
        }
        // One file still in use keeps the holder. With files a and b of which only a is used, b
        // goes and the directory stays; a holder with no entries is removed at once.
        if (!kept_any) {
            if (auto r = root.dir().remove_tree(holder.rel()); !r)
                return std::unexpected(io_error("removing an unused file", r.error()));
            removed.push_back(base);
        }
    }
    if (!removed.empty())
        if (auto s = sync_dir(root.join(kSnapshotsDir)); !s) return std::unexpected(s.error());
    return removed;
}

}  // namespace marrowvine::persist::maintenance
