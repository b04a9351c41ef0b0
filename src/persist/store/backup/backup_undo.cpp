// The undo of an interrupted increment, decided from its INTENT alone: finished
// exactly when the identity carries the marker whose time the INTENT recorded;
// otherwise everything it created is removed, the tail cut back, a replaced
// segment put back and the old identity written again. Every step can be
// repeated after a partial run. Also the recovery and the restore of a backup
// directory.
#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "graph/events.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/backup/backup_hex.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/completion.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/wal/marks_file.hpp"

namespace marrowvine::persist::store {

namespace backup_undoing {

PersistError intent_corrupt(std::string reason) { return PersistError::corrupt(kIntentFile, 0, std::move(reason)); }

// An optional "+" (or "-" when signed), then digits only, without overflow.
template <class T>
std::optional<T> parse_int(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || (std::is_signed_v<T> && text.front() == '-'))) {
        if (text.size() == 1) return std::nullopt;
    }
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    // from_chars takes no plus sign, so it is left out and only a minus is put back: +42 is read
    // as 42. For an unsigned type the minus makes from_chars fail, so -5 gives none, as does a
    // number too large for T.
    std::string number = negative ? "-" + std::string(digits) : std::string(digits);
    T value{};
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// Unfinished snapshots are known by a prefix and other unfinished entries by a suffix, so the test
// depends on the directory. The length test keeps size() - 4 from going below zero.
bool is_tmp(std::string_view sub, std::string_view name) {
    if (sub == kSnapshotsDir) return name.substr(0, 4) == kTmpSnapshotPrefix;
    return name.size() >= 4 && name.substr(name.size() - 4) == kTmpRootSuffix;
}

// A path that is already gone counts as removed, so an undo can run again after it stopped
// half-way.
Result<void> remove(const DirPath& path, std::string_view activity) {
    if (auto r = path.dir().remove_tree(path.rel()); !r && r.error().kind != dir::IoKind::NotFound)
        return std::unexpected(io_error(activity, r.error()));
    return {};
}

constexpr char kRollingBack[] = "rolling back an incremental backup";

}  // namespace backup_undoing

namespace backup {

// The names in an INTENT are used for deleting, renaming and cutting, so one that safe_relative
// refuses stops the undo as a corrupt INTENT.
Result<DirPath> intent_path(const DirPath& dir, std::string_view name) {
    auto path = safe_relative(dir, name);
    if (!path) return std::unexpected(backup_undoing::intent_corrupt(fmt::format("unsafe path {}", dir::quoted(name))));
    return *path;
}

// Both ways out end with clearing the INTENT, and the errors of the earlier steps return before
// that, so the next recovery starts again from the same INTENT. A missing or unreadable taken_at
// is refused before anything is touched, since without it the two cases cannot be told apart.
Result<void> undo_increment(const DirPath& dir, const Intent& intent) {
    auto taken_text = Intent::param(intent, "taken_at");
    std::optional<std::int64_t> taken_at =
        taken_text ? backup_undoing::parse_int<std::int64_t>(*taken_text) : std::nullopt;
    if (!taken_at) return std::unexpected(backup_undoing::intent_corrupt("no \"taken_at\""));
    bool finished = false;
    if (auto read = read_graph_file(dir); read && read->file.backup_marker)
        finished = read->file.backup_marker->taken_at == *taken_at;

    std::optional<DirPath> replaced, saved;
    // A replaced segment waits beside its old place, under its own name with .replaced added. The
    // path is worked out for both outcomes: a finished increment deletes that file, an unfinished
    // one moves it back.
    if (auto name = Intent::param(intent, "replaced")) {
        auto path = intent_path(dir, *name);
        if (!path) return std::unexpected(std::move(path.error()));
        replaced = *path;
        const std::string file = std::string(path->file_name()) + ".replaced";
        auto parent = path->parent();
        saved = parent ? parent->join(file) : dir.join(file);
    }
    if (finished) {
        if (saved)
            if (auto r = backup_undoing::remove(*saved, "removing a replaced WAL segment"); !r) return r;
        return Intent::clear(dir);
    }

    // Deleting comes before the rename below, so that a new file under the replaced segment's name
    // is out of the way and no deletion can hit the segment just put back.
    for (const auto& name : intent.files) {
        auto path = intent_path(dir, name);
        if (!path) return std::unexpected(std::move(path.error()));
        if (auto r = backup_undoing::remove(*path, backup_undoing::kRollingBack); !r) return r;
    }
    // Half-made entries have temporary names that the INTENT need not list, so they are found by
    // going through the directory. A directory that cannot be listed is passed over.
    for (const char* sub : {kSnapshotsDir, kWalDir}) {
        const DirPath d = dir.join(sub);
        auto entries = d.dir().list(d.rel());
        if (!entries) continue;
        for (const auto& e : *entries)
            if (backup_undoing::is_tmp(sub, e.name))
                if (auto r = backup_undoing::remove(d.join(e.name), backup_undoing::kRollingBack); !r) return r;
    }
    if (saved && saved->exists())
        if (auto r = dir.dir().rename(saved->rel(), replaced->rel()); !r)
            return std::unexpected(io_error(backup_undoing::kRollingBack, r.error()));
    if (auto name = Intent::param(intent, "tail")) {
        auto path = intent_path(dir, *name);
        if (!path) return std::unexpected(std::move(path.error()));
        auto len_text = Intent::param(intent, "tail_len");
        auto tail_len = len_text ? backup_undoing::parse_int<std::uint64_t>(*len_text) : std::nullopt;
        if (!tail_len) return std::unexpected(backup_undoing::intent_corrupt("no \"tail_len\""));
        auto len = path->dir().file_len(path->rel());
        if (!len) return std::unexpected(io_error(backup_undoing::kRollingBack, len.error()));
        // The tail is only shortened, not extended: with a tail_len of 4096 a file of 5000 bytes
        // is cut to 4096, and a repeated run finds 4096 bytes and leaves them.
        if (*tail_len < *len)
            if (auto t = path->dir().truncate(path->rel(), *tail_len); !t)
                return std::unexpected(io_error(backup_undoing::kRollingBack, t.error()));
    }
    // The removals and the rename are made durable before the old identity is written, so that it
    // does not come back beside files it does not know.
    for (const char* sub : {kSnapshotsDir, kWalDir})
        if (auto s = sync_dir(dir.join(sub)); !s) return s;
    auto before_text = Intent::param(intent, "graph_before");
    auto before_bytes = before_text ? backup_hex::parse_hex_bytes(*before_text) : std::nullopt;
    if (!before_bytes) return std::unexpected(backup_undoing::intent_corrupt("no \"graph_before\""));
    auto before = GraphFile::decode(*before_bytes);
    if (!before) return std::unexpected(backup_undoing::intent_corrupt(before.error()));
    if (auto w = write_graph_file(dir, *before); !w) return w;
    // The marks are derived from the WAL, so they are rebuilt from the segments as they are after
    // the cut. When these hold none, the marks file is removed, so that no mark of the undone
    // increment stays.
    auto wal = list_wal(dir);
    if (!wal) return std::unexpected(std::move(wal.error()));
    std::vector<DirPath> paths;
    for (const auto& [n, p] : *wal) paths.push_back(p);
    auto marks = backup_check::scan_marks(paths);
    if (!marks.empty()) {
        if (auto w = wal::write_marks(dir, marks); !w) return w;
    } else if (auto r = backup_undoing::remove(dir.join(kMarksFile), backup_undoing::kRollingBack); !r) {
        return r;
    }
    return Intent::clear(dir);
}

// Writes the old identity first, because the new one may already be on disk with the INTENT's
// time, and undo_increment would then take the increment as finished. If that write fails, the
// undo is not tried. A failure here is only emitted as an event, which leaves the caller free to
// return the error that started the rollback.
void roll_back_increment(const DirPath& dir, const Intent& intent, const GraphFile& before) {
    auto r = write_graph_file(dir, before);
    if (r) r = undo_increment(dir, intent);
    if (!r)
        graph::events::emit(fmt::format(
            "rolling back the failed incremental backup in {} failed too ({}); it is rolled back at the next backup, "
            "restore or prune of it",
            dir.display(), r.error().display()));
}

Result<std::optional<std::string>> recover_interrupted(const DirPath& dir) {
    auto intent = Intent::read(dir);
    if (!intent) return std::unexpected(std::move(intent.error()));
    if (!*intent) return std::optional<std::string>();
    if (auto c = complete_intent(dir, **intent); !c) return std::unexpected(std::move(c.error()));
    return std::optional<std::string>((*intent)->op);
}

PersistError not_a_backup(const DirPath& dir, std::string_view operation) {
    return store_refused(operation, StoreFailure::NotABackup,
                         fmt::format("{0} is not a backup (its GRAPH file has no backup marker); open it as a store "
                                     "(Store::open; CLI: marrowvine --graph {0})",
                                     dir.display()));
}

// Turns the backup into a store by taking the marker out of its identity; the snapshots and
// segments stay where they are. The lock is held to the end, and the marker taken out is returned
// to the caller.
Result<BackupMarker> restore(const DirPath& dir) {
    constexpr char kOp[] = "restore the backup";
    if (auto r = refuse_other_version(dir); !r) return std::unexpected(std::move(r.error()));
    auto lock = DirLock::exclusive(dir);
    if (!lock) return std::unexpected(std::move(lock.error()));
    auto read = read_graph_file(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    // Checked before the recovery, so that a directory that is no backup is refused without its
    // INTENT being acted on.
    if (!read->file.backup_marker) return std::unexpected(not_a_backup(dir, kOp));
    if (auto r = recover_interrupted(dir); !r) return std::unexpected(std::move(r.error()));
    // The recovery may have written another identity, so the first read can be out of date.
    read = read_graph_file(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto g = guard_version(dir, read->file.format_version); !g) return std::unexpected(std::move(g.error()));
    const GraphFile before = read->file;
    GraphFile file = std::move(read->file);
    auto marker = std::exchange(file.backup_marker, std::nullopt);
    if (!marker) return std::unexpected(not_a_backup(dir, kOp));
    file.closed_cleanly = true;
    if (auto w = write_graph_file(dir, file); !w) {
        // GRAPH.copy may already be without the marker; put the backup's identity back so that the
        // directory stays a backup and the restore can be run again.
        (void)write_graph_file(dir, before);
        return std::unexpected(std::move(w.error()));
    }
    return *marker;
}

// A fork can share its graph history with the store, so the store ids are compared besides the
// lineage.
Result<void> check_same_store(const GraphFile& backup, const GraphFile& store, const DirPath& target) {
    if (backup.store_id == store.store_id) return {};
    return std::unexpected(backup_refused(fmt::format(
        "the backup in {} is of a different store (a fork, repair or copy of the backed-up store; store id {}, this "
        "store's is {}): back it up into a new directory (a full backup, --full)",
        target.display(), std::string(value::uuid::format_canonical(backup.store_id)),
        std::string(value::uuid::format_canonical(store.store_id)))));
}

std::int64_t now() { return store::now(); }

}  // namespace backup
}  // namespace marrowvine::persist::store
