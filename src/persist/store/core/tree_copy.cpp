/*
 * Recreates one directory level of the source below the target, calls itself for the
 * subdirectories it does not skip, and syncs the level's own directory last. The totals and the
 * list of identity names are passed by reference through the whole recursion, so they add up
 * across levels. The first failure ends the copy and leaves whatever was already written in the
 * target.
 */
#include "persist/store/core/tree_copy.hpp"

#include <algorithm>

#include "persist/store/backup/backup.hpp"
#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

Result<void> copy_tree(const DirPath& source, const DirPath& target, const DirPath& dir, CopyTotals& totals,
                       std::vector<std::string>& identity) {
    const std::string rel = dir.relative_to(source);
    const DirPath out_dir = rel.empty() ? target : target.join(rel);
    if (auto c = target.dir().create_dir_all(out_dir.rel()); !c)
        return std::unexpected(io_error("copying the store", c.error()));
    auto entries = dir.dir().list(dir.rel());
    if (!entries) return std::unexpected(io_error("copying the store", entries.error()));
    std::sort(entries->begin(), entries->end(),
              [](const dir::DirEntry& a, const dir::DirEntry& b) { return a.name < b.name; });
    const std::string_view tmp_suffix = kTmpRootSuffix;
    for (const auto& e : *entries) {
        if (e.kind == dir::EntryKind::Dir) {
            if (e.name.starts_with(kTmpSnapshotPrefix)) continue;
            if (auto r = copy_tree(source, target, dir.join(e.name), totals, identity); !r) return r;
            continue;
        }
        // These exclusions hold only at the top of the source, where the relative name is empty; a
        // nested file with one of these names is copied like any other. The directory prefix above
        // is tested at every depth.
        if (rel.empty()) {
            if (e.name == kLockFile || e.name == kBackupFile) continue;
            if (e.name == kGraphFile || e.name == kGraphCopyFile) {
                identity.push_back(e.name);
                continue;
            }
            if (e.name.ends_with(tmp_suffix)) continue;
        }
        const DirPath from = dir.join(e.name);
        const DirPath to = out_dir.join(e.name);
        auto len = from.dir().file_len(from.rel());
        if (!len) return std::unexpected(io_error("copying the store", len.error()));
        auto file = to.dir().create(to.rel(), false);
        if (!file) return std::unexpected(io_error("copying the store", file.error()));
        if (auto c = backup::copy_exact(from, *len, **file); !c) return c;
        if (auto s = (*file)->sync(); !s) return std::unexpected(io_error("copying the store", s.error()));
        totals.files += 1;
        totals.bytes += *len;
    }
    // The directory sync comes after the loop so that it covers the names of the files and
    // subdirectories created in it.
    return sync_dir(out_dir);
}

}  // namespace marrowvine::persist::store
