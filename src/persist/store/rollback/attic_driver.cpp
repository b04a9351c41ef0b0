// The open store's side of the attic: listing the entries, and undoing a
// rollback from its entry in place (planned into an INTENT "attic_restore",
// carried out by the routine the next open runs for an interrupted one, then
// the live graph reloaded).
#include <fmt/format.h>

#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"

namespace marrowvine::persist::store {

namespace {

constexpr char kRestoreActivity[] = "restore the attic entry";

}  // namespace

Result<std::vector<AtticEntry>> StoreCore::attic_list() const { return rollback::attic_list(shared_->dir); }

Result<std::uint64_t> StoreCore::attic_restore(std::string_view id) {
    if (auto r = writable(kRestoreActivity); !r) return std::unexpected(std::move(r.error()));
    std::unique_lock op(shared_->operation_lock);
    auto live = shared_->graph->write();
    if (!live) return std::unexpected(PersistError::graph(std::move(live.error())));
    if (auto e = shared_->cell.sync_now())
        return std::unexpected(store_refused(kRestoreActivity, StoreFailure::JournalSyncFailed, e->display()));
    const DirPath& root = shared_->dir;
    auto intent = rollback::plan_restore(root, id, live->graph().undo_log().commit_seq);
    if (!intent) return std::unexpected(std::move(intent.error()));
    if (auto w = begin_intent(*intent, "attic restore"); !w) return std::unexpected(std::move(w.error()));
    // The journal lets go of the new lineage's segment the restore removes.
    shared_->cell.set(nullptr);
    if (auto a = rollback::apply_restore(root, *intent); !a) {
        stop(fmt::format("{} failed ({}); close and reopen the store to complete or undo it", "the attic restore",
                         a.error().display()));
        return std::unexpected(std::move(a.error()));
    }
    auto reloaded = reload_in_place(live->graph());
    if (!reloaded)
        return std::unexpected(stop_after_failed_reload(kRestoreActivity, "restore", std::move(reloaded.error())));
    return live->graph().undo_log().commit_seq;
}

}  // namespace marrowvine::persist::store
