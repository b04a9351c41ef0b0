// Completing or undoing a store operation that an INTENT shows was interrupted.
#pragma once

#include <functional>

#include "persist/store/intent.hpp"

namespace marrowvine::persist::store {

// The completions that other parts of the store provide. An operation left
// empty is refused as not available in this build, and its INTENT stays.
struct Completions {
  std::function<Result<void>(const DirPath&, const Intent&)> rollback;
  std::function<Result<void>(const DirPath&, const Intent&)> attic_restore;
  std::function<Result<void>(const DirPath&, const Intent&)> backup_increment;
};

// The completions registered by the store's other parts (empty by default).
Completions& registered_completions();

// Finishes or undoes the operation; on success the INTENT is gone.
Result<void> complete_intent(const DirPath& store, const Intent& intent,
                             const Completions& completions = registered_completions());

}  // namespace marrowvine::persist::store
