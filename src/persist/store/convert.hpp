// Copying a closed store into a new place (a plain directory or one container
// file) byte for byte, under a store id of its own, verified before success.
#pragma once

#include <functional>
#include <vector>

#include "persist/store/dir_path.hpp"
#include "persist/store/store_error.hpp"
#include "persist/store/tree_copy.hpp"

namespace marrowvine::persist::store {

// The problems a verification of the store at the root finds; an error when it cannot run.
using StoreVerifier = std::function<Result<std::vector<VerifyProblem>>(const DirPath& root)>;

// The verification a conversion runs on its copy. Empty: the checks the backups use (identity
// copies, every snapshot directory, every WAL segment and the marks file) are run instead.
StoreVerifier& convert_verifier();

// Every file and checksum of the store read once, nothing changed.
Result<std::vector<VerifyProblem>> scrub_store(const DirPath& root);

Result<CopyTotals> convert_store(const DirPath& source, const DirPath& target);

}  // namespace marrowvine::persist::store
