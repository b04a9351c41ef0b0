// The clean-up at the end of a rollback: holder directories (snapshot
// directories without a manifest, kept only for files newer manifests reused)
// lose the files no manifest uses any more, and go when nothing is left.
#include <set>

#include "persist/store/rollback.hpp"
#include "persist/store/snapshot_dirs.hpp"
#include "persist/store/store_error.hpp"

namespace marrowvine::persist::store::rollback {

namespace {

// The files manifests of `dirs` use outside their own directory; none when a manifest is unreadable.
std::optional<std::set<std::string>> rh_referenced(const std::vector<DirPath>& dirs) {
  std::set<std::string> out;
  for (const auto& d : dirs) {
    auto read = read_manifest(d);
    if (!read) return std::nullopt;
    for (const auto& row : read->manifest.segments) {
      if (row.file.find('/') == std::string::npos) continue;
      if (auto p = segment_path(d, row.file)) out.insert(p->rel());
    }
  }
  return out;
}

}  // namespace

Result<std::vector<std::string>> remove_unused_holders(const DirPath& root) {
  auto holders = list_holders(root);
  if (!holders) return std::unexpected(std::move(holders.error()));
  std::vector<std::string> removed;
  if (holders->empty()) return removed;
  auto live = list_snapshots(root);
  if (!live) return std::unexpected(std::move(live.error()));
  auto attic = attic_snapshot_dirs(root);
  if (!attic) return std::unexpected(std::move(attic.error()));
  std::vector<DirPath> dirs;
  for (auto& [n, p] : *live) dirs.push_back(std::move(p));
  for (auto& p : *attic) dirs.push_back(std::move(p));
  auto referenced = rh_referenced(dirs);
  // What cannot be proved unused stays.
  if (!referenced) return removed;
  const auto& d = root.dir();
  for (const auto& [n, holder] : *holders) {
    auto entries = d.list(holder.rel());
    if (!entries) return std::unexpected(io_error("listing a snapshot directory", entries.error()));
    bool kept = false;
    for (const auto& e : *entries) {
      const DirPath path = holder.join(e.name);
      if (referenced->contains(path.rel())) {
        kept = true;
        continue;
      }
      if (auto r = d.remove_tree(path.rel()); !r) return std::unexpected(io_error("removing an unused file", r.error()));
      removed.push_back(path.rel());
    }
    if (!kept) {
      if (auto r = d.remove_tree(holder.rel()); !r)
        return std::unexpected(io_error("removing an unused file", r.error()));
      removed.push_back(holder.rel());
    }
  }
  if (!removed.empty())
    if (auto s = sync_dir(root.join(kSnapshotsDir)); !s) return std::unexpected(std::move(s.error()));
  return removed;
}

}  // namespace marrowvine::persist::store::rollback
