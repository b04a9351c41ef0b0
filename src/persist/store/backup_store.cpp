// What an open store does around a backup of its files.
#include "persist/store/backup.hpp"
#include "persist/store/store_core.hpp"

namespace marrowvine::persist::store {

// Gives no position while backup_ is set or when the cell has no durable end, so a caller must
// handle the empty result.
std::optional<DurablePosition> StoreCore::backup_durable_position() const {
  if (backup_) return std::nullopt;
  auto end = shared_->cell.durable_end();
  if (!end) return std::nullopt;
  return DurablePosition::of(end->read());
}

Result<BackupReport> StoreCore::after_backup(Result<BackupReport> result) {
  if (result || result.error().kind != PersistError::Kind::BackupDamaged || !result.error().backup_damage) return result;
  const BackupDamage& damage = *result.error().backup_damage;
  if (damage.side != DamageSide::Store || backup_ || maintenance_) return result;
  shared_->report_damage("backup", damage.problems);
  // The damage is held through a pointer to const, so it is copied, marked and put into a copied
  // error. Other results pass through unchanged, as does store damage found while backup_ or
  // maintenance_ is set.
  BackupDamage marked = damage;
  marked.from_memory = true;
  PersistError error = result.error();
  error.backup_damage = std::make_shared<const BackupDamage>(std::move(marked));
  return std::unexpected(std::move(error));
}

}  // namespace marrowvine::persist::store
