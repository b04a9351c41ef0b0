// Removing history a store no longer needs: planning which snapshots and WAL
// segments a prune up to a commit removes, the files that kept manifests still
// use, the estimate compaction advice asks for, the prune itself under an
// INTENT, and the clean-up of holder directories after a rollback.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/layout.hpp"
#include "persist/store/rollback/rollback.hpp"

namespace marrowvine::persist::maintenance {

using store::DirPath;
using store::Numbered;
using store::Result;

struct PruneReport {
    std::vector<std::uint64_t> snapshots_removed;
    std::vector<std::uint64_t> segments_removed;
    std::vector<std::string> held_by_attic;
    std::vector<std::string> retained_files;
    std::vector<std::string> marks_unreachable;
    std::uint64_t kept_from = 0;
    friend bool operator==(const PruneReport&, const PruneReport&) = default;
};

struct PrunePlan {
    PruneReport report;
    std::vector<std::string> planned_files;
    std::vector<Numbered> snapshot_list;
};

// (attic entry id, base snapshot commit).
using AtticPair = std::pair<std::string, std::uint64_t>;
// Store-relative paths in byte order.
using ReferencedFiles = std::set<std::string>;

Result<PrunePlan> plan_prune(const DirPath& root, std::uint64_t up_to, const std::vector<AtticPair>& pairs);
// The files outside their own directory that the manifests of `dirs` use; the first manifest failure.
Result<ReferencedFiles> referenced_files(const DirPath& root, const std::vector<DirPath>& dirs);
// (paths to remove, retained files).
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> spare_retained(
    const DirPath& root, const std::vector<std::string>& planned_files, const ReferencedFiles& referenced,
    std::uint64_t kept_from);
// The report a prune up to `up_to` would give, and the bytes it would free.
Result<std::pair<PruneReport, std::uint64_t>> prune_estimate(const DirPath& root, std::uint64_t up_to);

Result<PruneReport> prune(const DirPath& root, std::uint64_t up_to);
// Holders (snapshot directories without a manifest) whose files no manifest uses any more are
// removed, file by file and then the holder; the removed store-relative names in removal order.
// The clean-up at the end of an in-place rollback.
Result<std::vector<std::string>> remove_unused_holders(const DirPath& root);

// Total bytes of the files below a path; what cannot be read counts 0.
using store::rollback::tree_bytes;

}  // namespace marrowvine::persist::maintenance
