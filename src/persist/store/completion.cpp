/*
 * Carries an interrupted store operation, described by an Intent, through to its end.
 * complete_intent picks the handler by the operation's name: a prune is finished here, while the
 * other known operations go to callbacks held in a Completions. An error from the dispatch itself
 * leaves the INTENT in place.
 */
#include "persist/store/completion.hpp"

#include <fmt/format.h>

#include "persist/store/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

// Can be run again after a crash at any step, because the intent is cleared last and names already
// removed are skipped.
Result<void> complete_prune(const DirPath& store, const Intent& intent) {
  for (const auto& name : intent.files) {
    // A name that safe_relative refuses stops the loop before anything is removed under it; names
    // earlier in the list are already gone by then.
    auto path = safe_relative(store, name);
    if (!path)
      return std::unexpected(PersistError::corrupt(kIntentFile, 0, fmt::format("unsafe path {}", dir::quoted(name))));
    if (auto r = store.dir().remove_tree(path->rel()); !r && r.error().kind != dir::IoKind::NotFound)
      return std::unexpected(io_error("completing a prune", r.error()));
  }
  // The removals must be durable before the INTENT goes, or a crash could bring back files with
  // nothing left to say they should be deleted.
  if (auto s = sync_dir(store.join(kSnapshotsDir)); !s) return s;
  if (auto s = sync_dir(store.join(kWalDir)); !s) return s;
  return Intent::clear(store);
}

Result<void> delegated(const std::function<Result<void>(const DirPath&, const Intent&)>& completion,
                       const DirPath& store, const Intent& intent) {
  if (!completion)
    return std::unexpected(PersistError::other(fmt::format(
        "completing the interrupted operation {} of {} is not available in this build; its INTENT file stays",
        dir::quoted(intent.op), store.display())));
  return completion(store, intent);
}

}  // namespace

// One instance for the whole process, created on first use and returned by reference, so a
// registration is seen by later calls that use the default argument.
Completions& registered_completions() {
  static Completions completions;
  return completions;
}

Result<void> complete_intent(const DirPath& store, const Intent& intent, const Completions& completions) {
  if (intent.op == "prune") return complete_prune(store, intent);
  if (intent.op == "rollback") return delegated(completions.rollback, store, intent);
  if (intent.op == "attic_restore") return delegated(completions.attic_restore, store, intent);
  if (intent.op == "backup_increment") return delegated(completions.backup_increment, store, intent);
  return std::unexpected(PersistError::corrupt(
      kIntentFile, 0, fmt::format("unknown operation {} (written by a newer Marrowvine?)", dir::quoted(intent.op))));
}

}  // namespace marrowvine::persist::store
