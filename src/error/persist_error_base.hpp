// PersistErrorBase: what the error area needs of the persistence error (message, help, cause), so that it
// can wrap one and recognise one behind a commit hook's error without depending on the persistence area.
#pragma once

#include "error/diagnostic.hpp"

namespace marrowvine::error {

// The persistence error type derives from this: a commit refused with it shows its help.
class PersistErrorBase : public DynError {
 public:
  bool is_persistence_error() const noexcept final { return true; }
};

using BoxedPersistError = std::unique_ptr<PersistErrorBase>;

}  // namespace marrowvine::error
