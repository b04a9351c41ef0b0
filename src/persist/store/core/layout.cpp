/*
 * Reads a store directory's entries into numbered, sorted lists and does the small file operations
 * that creating, opening and cleaning a store are built from. Names come in through parse_seq and
 * go out through seq_name, and an entry whose name does not parse is passed over without an error.
 * Nothing is cached between calls: each function asks the directory behind its DirPath again, so a
 * list is only as fresh as the call that made it. I/O failures are returned through io_error with
 * the activity that failed, except in the undo and best-effort steps, which drop them.
 */
#include "persist/store/core/layout.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "persist/store/core/store_error.hpp"

namespace marrowvine::persist::store {

namespace {

// Ascending order puts the newest entry last; load_latest depends on this when it takes back() as
// the snapshot to load and as the last WAL segment.
void sort_numbered(std::vector<Numbered>& v) {
    std::stable_sort(v.begin(), v.end(), [](const Numbered& a, const Numbered& b) { return a.first < b.first; });
}

// Splits the snapshot directories by whether they hold a manifest. A directory
// whose manifest cannot be asked about is an error: counting it as a holder would
// let a cleanup delete a snapshot it merely failed to look at.
Result<std::pair<std::vector<Numbered>, std::vector<Numbered>>> split_snapshot_dirs(const DirPath& store) {
    auto all = list_snapshot_dirs(store);
    if (!all) return std::unexpected(all.error());
    std::pair<std::vector<Numbered>, std::vector<Numbered>> out;
    // The input is sorted and each path goes to one of the two lists in turn, so both results stay
    // sorted without another pass.
    for (auto& [n, path] : *all) {
        auto kind = store.dir().entry_kind(path.join(kManifestFile).rel());
        if (!kind) return std::unexpected(io_error("listing snapshots", kind.error()));
        (kind->has_value() ? out.first : out.second).emplace_back(n, std::move(path));
    }
    return out;
}

}  // namespace

std::optional<std::uint64_t> parse_seq(std::string_view name) {
    // Requiring the full width gives every number a single spelling, so "5" or a shortened name is
    // never taken for commit 5.
    if (name.size() != kSeqDigits) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Twenty digits can exceed 64 bits, so the step is checked before it is made. For
        // 18446744073709551616 the value before the last digit is 1844674407370955161, the bound
        // for digit 6 is 1844674407370955160, and the name is refused; with a last digit of 5 the
        // bound is ...161 and UINT64_MAX is accepted.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// The zero padding makes name order equal numeric order. UINT64_MAX itself has 20 digits, so every
// value fits the width parse_seq demands.
std::string seq_name(std::uint64_t seq) { return fmt::format("{:020}", seq); }

Result<std::vector<Numbered>> list_snapshot_dirs(const DirPath& store) {
    const DirPath snaps = store.join(kSnapshotsDir);
    auto entries = store.dir().list(snaps.rel());
    if (!entries) return std::unexpected(io_error("listing snapshots", entries.error()));
    std::vector<Numbered> out;
    for (const auto& e : *entries) {
        if (e.kind != dir::EntryKind::Dir) continue;
        // A directory under a "tmp-" name does not parse, so an unfinished snapshot never appears
        // in any of the lists built on this one.
        if (auto n = parse_seq(e.name)) out.emplace_back(*n, snaps.join(e.name));
    }
    sort_numbered(out);
    return out;
}

Result<std::vector<Numbered>> list_snapshots(const DirPath& store) {
    auto split = split_snapshot_dirs(store);
    if (!split) return std::unexpected(split.error());
    return std::move(split->first);
}

Result<std::vector<Numbered>> list_holders(const DirPath& store) {
    auto split = split_snapshot_dirs(store);
    if (!split) return std::unexpected(split.error());
    return std::move(split->second);
}

Result<std::vector<Numbered>> list_wal(const DirPath& store) {
    const DirPath wal = store.join(kWalDir);
    auto entries = store.dir().list(wal.rel());
    if (!entries) return std::unexpected(io_error("listing the WAL", entries.error()));
    std::vector<Numbered> out;
    for (const auto& e : *entries) {
        if (e.kind != dir::EntryKind::File || !e.name.ends_with(kWalSuffix)) continue;
        std::string_view stem = e.name;
        // The suffix has to go first because parse_seq accepts nothing but digits:
        // "00000000000000000008.wal" leaves the 20-digit stem and gives 8.
        stem.remove_suffix(std::string_view(kWalSuffix).size());
        if (auto n = parse_seq(stem)) out.emplace_back(*n, wal.join(e.name));
    }
    sort_numbered(out);
    return out;
}

// Judges the text of the name alone; the joined path need not exist.
std::optional<DirPath> safe_relative(const DirPath& base, std::string_view name) {
    if (name.empty() || name.front() == '/') return std::nullopt;
    // The explicit length of 3 keeps the NUL character in the set; built from the plain literal,
    // the view would stop before it.
    if (name.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos) return std::nullopt;
    std::string_view rest = name;
    while (true) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        // Checked for each part between slashes, so "wal/../GRAPH" and "snapshots//x" are refused.
        // "wal/" is refused too, because its trailing slash leaves an empty last part.
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return base.join(name);
}

Result<void> write_atomic(const DirPath& store, std::string_view name, std::string_view bytes) {
    auto w = store.dir().write_atomic(store.join(name).rel(), bytes);
    if (!w) return std::unexpected(io_error("writing a store file", w.error()));
    return {};
}

Result<void> sync_dir(const DirPath& path) {
    auto s = path.dir().sync_dir(path.rel());
    if (!s) return std::unexpected(io_error("syncing a store directory", s.error()));
    return {};
}

Result<void> sync_dirs_kept_after_removal(const DirPath& store, const std::vector<std::string>& names) {
    std::vector<std::string> synced;
    for (const auto& name : names) {
        const auto slash = name.rfind('/');
        // A name without a slash lay directly in the store directory, so it has no subdirectory to
        // sync here.
        if (slash == std::string::npos) continue;
        std::string parent = name.substr(0, slash);
        if (parent == kSnapshotsDir || parent == kWalDir ||
            std::find(synced.begin(), synced.end(), parent) != synced.end())
            continue;
        auto dir = safe_relative(store, parent);
        if (!dir) continue;
        auto kind = store.dir().entry_kind(dir->rel());
        if (!kind) return std::unexpected(io_error("syncing a store directory", kind.error()));
        // The parent may have been removed together with its files, and then nothing is left to
        // sync.
        if (!*kind || **kind != dir::EntryKind::Dir) continue;
        if (auto s = sync_dir(*dir); !s) return s;
        // Noted only after a successful sync. Several files removed from one snapshot directory
        // therefore cost one sync, not one each.
        synced.push_back(std::move(parent));
    }
    return {};
}

Result<bool> present(const DirPath& path) {
    auto kind = path.dir().entry_kind(path.rel());
    if (!kind) return std::unexpected(io_error("looking for a store file", kind.error()));
    return kind->has_value();
}

bool has_entries(const DirPath& path) {
    auto kind = path.dir().entry_kind(path.rel());
    // A path whose look fails holds something (a file that is no store, say):
    // taking it for empty would let a creation's undo remove what is there.
    if (!kind) return true;
    // An absent path counts as empty, so prepare_new_dir accepts a missing directory as well as an
    // existing empty one.
    if (!kind->has_value()) return false;
    auto entries = path.dir().list(path.rel());
    if (!entries) return true;
    return !entries->empty();
}

Result<void> prepare_new_dir(const DirPath& store) {
    // This has to come before anything is created: undo_new_dir deletes all it finds, so nothing
    // may be there that the creation did not put there.
    if (has_entries(store)) return std::unexpected(directory_not_empty(store.display()));
    for (const char* sub : {kSnapshotsDir, kWalDir}) {
        auto c = store.dir().create_dir_all(store.join(sub).rel());
        if (!c) return std::unexpected(io_error("creating the store directory", c.error()));
    }
    // A new store directory is durable only once its parent's entry is; best effort.
    if (store.is_root()) (void)store.dir().sync_root_entry();
    // Makes the entries of the two new subdirectories durable in the store directory.
    return sync_dir(store);
}

// Deletes every entry of the store directory without asking who made it, so call it only for a
// directory that prepare_new_dir found empty. Failures are dropped, and leftovers may remain. With
// existed_before set, the emptied directory itself stays.
void undo_new_dir(const DirPath& store, bool existed_before) {
    if (auto entries = store.dir().list(store.rel())) {
        for (const auto& e : *entries) (void)store.dir().remove_tree(store.join(e.name).rel());
    }
    if (!existed_before) (void)store.dir().remove_tree(store.rel());
}

void undo_create(const DirPath& store, bool existed_before) { undo_new_dir(store, existed_before); }

// Clears leftovers in three places and returns how many entries went. A failure under snapshots or
// in the store's root ends the call with an error, after earlier removals have already happened;
// calling again picks up the rest.
Result<std::uint64_t> remove_tmp(const DirPath& store) {
    std::uint64_t removed = 0;
    const DirPath snaps = store.join(kSnapshotsDir);
    auto entries = store.dir().list(snaps.rel());
    if (!entries) return std::unexpected(io_error("listing snapshots", entries.error()));
    for (const auto& e : *entries) {
        if (!e.name.starts_with(kTmpSnapshotPrefix)) continue;
        auto r = store.dir().remove_tree(snaps.join(e.name).rel());
        if (!r) return std::unexpected(io_error("removing a temporary snapshot", r.error()));
        ++removed;
    }
    auto root = store.dir().list(store.rel());
    if (!root) return std::unexpected(io_error("listing the store", root.error()));
    for (const auto& e : *root) {
        if (e.kind != dir::EntryKind::File || !e.name.ends_with(kTmpRootSuffix)) continue;
        auto r = store.dir().remove_file(store.join(e.name).rel());
        if (!r) return std::unexpected(io_error("removing a temporary file", r.error()));
        ++removed;
    }
    const DirPath attic = store.join(kAtticDir);
    // The attic may not exist, so a listing that fails just skips this part. A removal that fails
    // here is not counted and does not fail the call.
    if (auto att = store.dir().list(attic.rel())) {
        for (const auto& e : *att) {
            if (!e.name.starts_with(kRemovingAtticPrefix)) continue;
            if (store.dir().remove_tree(attic.join(e.name).rel())) ++removed;
        }
    }
    // With nothing removed no directory has changed, and the syncs are saved.
    if (removed > 0) {
        if (auto s = sync_dir(snaps); !s) return std::unexpected(s.error());
        if (auto s = sync_dir(store); !s) return std::unexpected(s.error());
    }
    return removed;
}

Result<DirLock> DirLock::exclusive(const DirPath& store) {
    auto token = store.dir().lock(dir::LockKind::Writer);
    if (!token) return std::unexpected(io_error("opening the store's LOCK file", token.error()));
    // Two outcomes are kept apart: an error means the lock could not be tried, while a null token
    // means another holder has it.
    if (!*token) return std::unexpected(locked(store.display()));
    return DirLock(std::move(*token));
}

Result<BackupPin> BackupPin::shared(const dir::StoreDir& dir) {
    auto token = dir.lock(dir::LockKind::BackupShared);
    if (!token) return std::unexpected(io_error("pinning the store for a backup", token.error()));
    // A null token means the shared lock was not granted, which is reported as a prune in progress
    // and not as an I/O error.
    if (!*token)
        return std::unexpected(store_refused("back up the store", StoreFailure::PruneRunning,
                                             "a prune is deleting its files; back up again when it has finished"));
    return BackupPin(std::move(*token));
}

}  // namespace marrowvine::persist::store
