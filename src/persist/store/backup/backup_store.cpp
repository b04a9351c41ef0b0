// What an open store does around a backup of its files.
#include "persist/store/backup/backup.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

// Gives none while backup_ is set, and also when the durable end is not to be had.
std::optional<DurablePosition> StoreCore::backup_durable_position() const {
    if (backup_) return std::nullopt;
    auto end = shared_->cell.durable_end();
    if (!end) return std::nullopt;
    return DurablePosition::of(end->read());
}

// Acts only on damage of the store's side while backup_ and maintenance_ are unset. A success,
// another error or damage of the backup comes back unchanged.
Result<BackupReport> StoreCore::after_backup(Result<BackupReport> result) {
    const StoreError* details = result ? nullptr : store_error_of(result.error());
    if (result || result.error().kind != PersistError::Kind::BackupDamaged || !details || !details->damage)
        return result;
    const BackupDamage& damage = *details->damage;
    if (damage.side != DamageSide::Store || backup_ || maintenance_) return result;
    shared_->report_damage("backup", damage.problems);
    // The damage inside the error is const, so the flag is set on a copy that becomes the new
    // error.
    BackupDamage marked = damage;
    marked.from_memory = true;
    return std::unexpected(backup_damaged(std::move(marked)));
}

}  // namespace marrowvine::persist::store
