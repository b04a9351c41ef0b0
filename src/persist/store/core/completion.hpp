// Completing or undoing a store operation that an INTENT shows was interrupted.
#pragma once

#include "persist/store/core/intent.hpp"

namespace marrowvine::persist::store {

// Finishes or undoes the operation; on success the INTENT is gone.
Result<void> complete_intent(const DirPath& store, const Intent& intent);

}  // namespace marrowvine::persist::store
