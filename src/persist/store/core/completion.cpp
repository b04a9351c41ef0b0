/*
 * Settles an operation that stopped halfway, with the `op` text of its INTENT choosing the way. A
 * prune is finished here by repeating its deletions, rollback and attic restore are carried out by
 * the rollback code, and a backup increment is undone instead. In a prune the INTENT is cleared
 * last, so a failure in an earlier step leaves the record for another attempt.
 */
#include "persist/store/core/completion.hpp"

#include <fmt/format.h>

#include "persist/store/backup/backup.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"

namespace marrowvine::persist::store {

namespace {

Result<void> complete_prune(const DirPath& store, const Intent& intent) {
    for (const auto& name : intent.files) {
        auto path = safe_relative(store, name);
        if (!path)
            return std::unexpected(
                PersistError::corrupt(kIntentFile, 0, fmt::format("unsafe path {}", dir::quoted(name))));
        // An entry that is already gone counts as done, since the interrupted run may have removed
        // it.
        if (auto r = store.dir().remove_tree(path->rel()); !r && r.error().kind != dir::IoKind::NotFound)
            return std::unexpected(io_error("completing a prune", r.error()));
    }
    // The removals are synced before the INTENT goes; otherwise a power loss could bring files
    // back with no record left to finish the prune.
    if (auto s = sync_dirs_kept_after_removal(store, intent.files); !s) return s;
    if (auto s = sync_dir(store.join(kSnapshotsDir)); !s) return s;
    if (auto s = sync_dir(store.join(kWalDir)); !s) return s;
    return Intent::clear(store);
}

}  // namespace

Result<void> complete_intent(const DirPath& store, const Intent& intent) {
    if (intent.op == "prune") return complete_prune(store, intent);
    if (intent.op == "rollback") return rollback::apply_rollback(store, intent);
    if (intent.op == "attic_restore") return rollback::apply_restore(store, intent);
    if (intent.op == "backup_increment") return backup::undo_increment(store, intent);
    return std::unexpected(PersistError::corrupt(
        kIntentFile, 0, fmt::format("unknown operation {} (written by a newer Marrowvine?)", dir::quoted(intent.op))));
}

}  // namespace marrowvine::persist::store
