// The full backup: a plan fixed from what is durable and complete when each
// file is planned (the newest snapshot plus the WAL after it, each to a set
// length), the copy, the identity files written last, and the read-back.
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>

#include "persist/store/backup/backup.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store {

namespace full_backup {

// name is the path relative to the backup's root. When bytes is set it is written instead of the
// source's content, and len must then be its size; otherwise exactly len bytes are copied from
// source.
struct File {
    std::string name;
    DirPath source;
    std::optional<std::string> bytes;
    std::uint64_t len = 0;
};

// graph holds the encoded identity written to both GRAPH copies. Empty marks mean that they are
// rebuilt from the copied WAL. segments keeps the results of checking the store, which check_copy
// later compares with the copies.
struct Plan {
    std::string graph;
    std::string marks;
    std::vector<File> files;
    std::vector<std::pair<std::uint64_t, SegmentCheck>> segments;
    std::vector<std::string> warnings;
    std::uint64_t snapshot_seq = 0;
    std::uint64_t commit_seq = 0;
    std::int64_t taken_at = 0;
};

// Saturates instead of wrapping, so the largest sequence number does not turn into 0 when segments
// are picked.
std::uint64_t next(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// Fixes the length now. If the file grows later, the extra bytes are not copied; if it shrinks,
// copy_exact refuses.
Result<void> plan_add(std::vector<File>& files, std::string name, const DirPath& source) {
    auto len = source.dir().file_len(source.rel());
    if (!len) return std::unexpected(io_error("reading a file to back up", len.error()));
    files.push_back(File{std::move(name), source, std::nullopt, *len});
    return {};
}

// The plan of a full backup; none when the store's files showed damage (in `findings`).
Result<std::optional<Plan>> plan_backup(const DirPath& store, const std::optional<DurablePosition>& durable,
                                        Findings& findings) {
    Plan plan;
    if (auto marks = backup_check::check_marks(store, findings)) plan.marks = std::move(*marks);
    auto identity = backup_check::check_graph_files(store, findings);
    if (!identity) return std::unexpected(std::move(identity.error()));
    // Neither GRAPH copy is usable; the problems are already in findings, and the caller turns
    // them into the damage error.
    if (!*identity) return std::optional<Plan>();
    GraphFile graph = std::move(**identity);
    // Each segment is copied only up to its last complete record, so the backup is marked as
    // closed even when the store is open or was cut off.
    graph.closed_cleanly = true;
    // The cut is taken out of the backup's identity but still applied here: the segment it names
    // is read and copied only up to its offset, so the copy has nothing behind the cut.
    const std::optional<WalCut> cut = std::exchange(graph.wal_cut, std::nullopt);

    auto snapshots = list_snapshots(store);
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    if (snapshots->empty())
        return std::unexpected(store_refused("back up the store", StoreFailure::NoSnapshot, "it has no snapshot"));
    // The last entry is taken as the newest snapshot, so the list has to be in ascending order.
    const auto& [s, snapshot_dir] = snapshots->back();
    plan.snapshot_seq = s;
    auto repaired = backup_check::check_snapshot(store, snapshot_dir, true, findings);
    if (findings.has_problems()) return std::optional<Plan>();
    auto manifest = read_manifest(snapshot_dir);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    const std::string snap_name = fmt::format("{}/{}", kSnapshotsDir, seq_name(s));
    if (auto r = full_backup::plan_add(plan.files, snap_name + "/" + kManifestFile, snapshot_dir.join(kManifestFile));
        !r)
        return std::unexpected(std::move(r.error()));
    // The planned source still has the damaged part, so the repaired bytes replace it, and len
    // follows them to keep the report's byte count right.
    if (repaired) {
        plan.files.back().len = repaired->size();
        plan.files.back().bytes = std::move(*repaired);
    }
    if (auto r = full_backup::plan_add(plan.files, snap_name + "/" + kSchemaFile, snapshot_dir.join(kSchemaFile)); !r)
        return std::unexpected(std::move(r.error()));
    // Only the files that this manifest names are planned, wherever they live below the snapshots
    // directory; other snapshots are left out.
    for (const auto& row : manifest->manifest.segments) {
        auto path = segment_path(snapshot_dir, row.file);
        if (!path)
            return std::unexpected(
                PersistError::corrupt("manifest", 0, fmt::format("unsafe segment path {}", dir::quoted(row.file))));
        // A row with a slash is relative to the snapshots directory and may point into another
        // snapshot's directory: x/y keeps its place there, while plain y belongs to this snapshot.
        // Keeping the layout lets the copied manifest find its files.
        std::string name = row.file.find('/') != std::string::npos ? fmt::format("{}/{}", kSnapshotsDir, row.file)
                                                                   : snap_name + "/" + row.file;
        if (auto r = full_backup::plan_add(plan.files, std::move(name), *path); !r)
            return std::unexpected(std::move(r.error()));
    }

    // The snapshot alone already covers commits up to s; the WAL can only raise this.
    plan.commit_seq = s;
    auto wal = list_wal(store);
    if (!wal) return std::unexpected(std::move(wal.error()));
    if (cut) drop_refused_segments(*wal, cut->segment);
    for (auto& p : wal::wal_set_problems(store, *wal, graph.wal_head)) findings.problem(p.file, std::nullopt, p.reason);
    // Finds the last segment that starts at or before commit s + 1, the first one the snapshot
    // lacks. With s = 40 and segments starting at 1, 30 and 45 this is the one at 30; with 1, 30
    // and 41 it is the one at 41. If none qualifies, the scan starts at the first segment and the
    // continuity check reports the gap.
    std::size_t first = 0;
    for (std::size_t i = 0; i < wal->size(); ++i)
        if ((*wal)[i].first <= full_backup::next(s)) first = i;
    for (std::size_t i = first; i < wal->size(); ++i) {
        const auto& [f, path] = (*wal)[i];
        std::optional<std::uint64_t> bound;
        if (cut && cut->segment == f) bound = cut->offset;
        bool tail = false;
        // With a durable position, later segments are ignored and the one it names is read only up
        // to its length. tail stays false, because all bytes up to that length must form complete
        // records.
        if (durable) {
            if (f > durable->segment) break;
            // When a cut falls in the same segment, the smaller of the two limits holds.
            if (f == durable->segment) bound = bound ? std::min(*bound, durable->length) : durable->length;
        } else if (i + 1 == wal->size()) {
            tail = true;
            auto len = path.dir().file_len(path.rel());
            const bool covered = graph.wal_head && f <= *graph.wal_head;
            // A last segment too short to hold anything is left out, unless the recorded WAL head
            // reaches it. In that case it goes on to check_segment, which decides whether it is
            // damage.
            if (len && *len < 64 && !covered) break;
        }
        auto check = backup_check::check_segment(store, f, path, bound, tail, &graph, findings);
        // Going on after a bad segment collects the problems of the remaining ones too; the plan
        // is dropped further down.
        if (!check) continue;
        if (!check->commits.empty()) plan.commit_seq = std::max(plan.commit_seq, check->commits.back().second);
        // The length is the end of the last complete record, not the file's size, so a torn tail
        // does not reach the backup.
        plan.files.push_back(
            File{fmt::format("{}/{}{}", kWalDir, seq_name(f), kWalSuffix), path, std::nullopt, check->end});
        plan.segments.emplace_back(f, std::move(*check));
    }
    backup_check::check_continuity(plan.segments, s, findings);
    // Every record can be intact and the WAL still end too early. This is asked only when nothing
    // else was found, since a skipped segment would lower commit_seq and add a misleading problem.
    if (durable && !findings.has_problems() && plan.commit_seq < durable->commit)
        findings.problem(kWalDir, std::nullopt,
                         fmt::format("the WAL ends at commit {}, before the durable commit {}: records are lost",
                                     plan.commit_seq, durable->commit));
    if (findings.has_problems()) return std::optional<Plan>();
    plan.taken_at = now();
    graph.backup_marker = BackupMarker{plan.commit_seq, plan.taken_at};
    // Names the last segment actually copied, or none, so that the backup's identity matches the
    // WAL beside it rather than the store's.
    graph.wal_head = plan.segments.empty() ? std::nullopt : std::optional<std::uint64_t>(plan.segments.back().first);
    graph.clean_close_commit = plan.commit_seq;
    plan.graph = graph.encode();
    // Warnings move into the plan only on success; on the earlier returns they stay with the
    // caller's findings.
    plan.warnings = std::move(findings.warnings);
    findings.warnings.clear();
    return std::optional<Plan>(std::move(plan));
}

// Reads the backup back from its files and collects every difference instead of stopping at the
// first.
Findings check_copy(const DirPath& target, const Plan& plan) {
    Findings f;
    for (const char* name : {kGraphFile, kGraphCopyFile}) {
        auto bytes = target.dir().read(target.join(name).rel(), kSmallFileLimit);
        if (!bytes)
            f.problem(name, std::nullopt, bytes.error().display());
        else if (*bytes != plan.graph)
            f.problem(name, std::nullopt, "differs from what was written");
    }
    const DirPath marks = target.join(kMarksFile);
    // With marks in the plan the file must exist and match them. Rebuilt marks are not in the
    // plan, so then the file only has to decode, and it may be absent.
    if (!plan.marks.empty() || marks.exists()) {
        auto bytes = marks.dir().read(marks.rel(), backup_check::kBigFileLimit);
        if (!bytes)
            f.problem(kMarksFile, std::nullopt, bytes.error().display());
        else if (!plan.marks.empty() && *bytes != plan.marks)
            f.problem(kMarksFile, std::nullopt, "differs from what was written");
        else if (!wal::decode_marks(*bytes))
            f.problem(kMarksFile, std::nullopt, "a damaged frame");
    }
    // The result can be ignored: without repair it is none in every case, and problems go into f.
    backup_check::check_snapshot(target, target.join(kSnapshotsDir).join(seq_name(plan.snapshot_seq)), false, f);
    auto identity = GraphFile::decode(plan.graph);
    for (const auto& [first, store_check] : plan.segments) {
        const DirPath copy = target.join(fmt::format("{}/{}{}", kWalDir, seq_name(first), kWalSuffix));
        // No bound and no tail: the copy was cut at a record end, so an incomplete record in it is
        // damage here, even where the store's segment was allowed one.
        auto check =
            backup_check::check_segment(target, first, copy, std::nullopt, false, identity ? &*identity : nullptr, f);
        // Intact records are not enough, since a copy that stops early at a record border would
        // pass too. The end offset and the list of offsets and commits must both equal what the
        // store showed.
        if (check && (check->end != store_check.end || check->commits != store_check.commits))
            f.problem(copy.relative_to(target), std::nullopt,
                      fmt::format("the copy ends at byte {} with {} commit(s), the store's segment at byte {} with {}",
                                  check->end, check->commits.size(), store_check.end, store_check.commits.size()));
    }
    return f;
}

// Decides which side to blame by planning the store again. If the store is still sound, the copy
// is at fault and the read-back problems are reported; if it now shows damage, that is reported
// instead. A failure of the new plan itself is returned as it is.
PersistError copy_damage(const DirPath& store, const std::optional<DurablePosition>& durable, const std::string& target,
                         Findings read_back) {
    Findings again;
    auto plan = full_backup::plan_backup(store, durable, again);
    if (!plan) return std::move(plan.error());
    if (*plan && !again.has_problems())
        return std::move(read_back).into_error(DamageSide::Backup, store, target, false);
    return std::move(again).into_error(DamageSide::Store, store, target, false);
}

Result<BackupReport> write_full(const DirPath& target, const Plan& plan, const DirPath& store,
                                const std::optional<DurablePosition>& durable) {
    BackupReport report;
    report.commit_seq = plan.commit_seq;
    report.snapshots_copied = {plan.snapshot_seq};
    for (const auto& [f, c] : plan.segments) report.segments_copied.push_back(f);
    report.warnings = plan.warnings;
    report.newest_snapshot = plan.snapshot_seq;
    report.taken_at = plan.taken_at;
    auto& dir = target.dir();
    // Both directories are created even when the plan has no WAL segments, because they are synced
    // and the WAL listed further down.
    for (const char* sub : {kSnapshotsDir, kWalDir})
        if (auto c = dir.create_dir_all(target.join(sub).rel()); !c)
            return std::unexpected(io_error("creating the backup directory", c.error()));
    for (const auto& file : plan.files) {
        const DirPath out = target.join(file.name);
        if (auto parent = out.parent())
            if (auto c = dir.create_dir_all(parent->rel()); !c)
                return std::unexpected(io_error("creating the backup directory", c.error()));
        auto created = dir.create(out.rel(), false);
        if (!created) return std::unexpected(io_error("writing the backup", created.error()));
        if (file.bytes) {
            if (auto w = (*created)->write_all(*file.bytes); !w)
                return std::unexpected(io_error("writing the backup", w.error()));
        } else if (auto c = backup::copy_exact(file.source, file.len, **created); !c) {
            return std::unexpected(std::move(c.error()));
        }
        // The content is synced here, file by file; the directory entries follow in a separate
        // pass.
        if (auto s = (*created)->sync(); !s) return std::unexpected(io_error("writing the backup", s.error()));
        report.files.emplace_back(file.name, file.len);
        report.bytes += file.len;
    }
    // Every copied file's directory entry is durable before the identity files are written, so a
    // power cut never leaves identity files over missing copies.
    std::vector<std::string> synced;
    // Many files share a directory, so each parent is synced once, at its first appearance.
    for (const auto& file : plan.files) {
        const DirPath parent = target.join(file.name).parent().value_or(target);
        if (std::find(synced.begin(), synced.end(), parent.rel()) != synced.end()) continue;
        synced.push_back(parent.rel());
        if (auto s = sync_dir(parent); !s) return std::unexpected(std::move(s.error()));
    }
    for (const DirPath& d : {target.join(kSnapshotsDir), target.join(kWalDir), target})
        if (auto s = sync_dir(d); !s) return std::unexpected(std::move(s.error()));
    if (auto s = backup::sync_parent_of(target); !s) return std::unexpected(std::move(s.error()));
    std::string marks = plan.marks;
    if (marks.empty()) {
        // The marks are rebuilt from the copied segments, not from the store's, so they cover just
        // the WAL that this backup holds.
        auto wal = list_wal(target);
        if (!wal) return std::unexpected(std::move(wal.error()));
        std::vector<DirPath> paths;
        for (const auto& [n, p] : *wal) paths.push_back(p);
        marks = wal::marks_bytes(backup_check::scan_marks(paths));
    }
    auto small = [&](const char* name, const std::string& bytes) -> Result<void> {
        if (auto w = write_atomic(target, name, bytes); !w) return w;
        report.files.emplace_back(name, bytes.size());
        report.bytes += bytes.size();
        return {};
    };
    if (!marks.empty())
        if (auto w = small(kMarksFile, marks); !w) return std::unexpected(std::move(w.error()));
    // GRAPH goes last. backup_into takes either identity file as the sign of a backup, so neither
    // may exist before the data is in place.
    if (auto w = small(kGraphCopyFile, plan.graph); !w) return std::unexpected(std::move(w.error()));
    if (auto w = small(kGraphFile, plan.graph); !w) return std::unexpected(std::move(w.error()));
    // The identity and marks files add entries after the first round of syncs, so the directories
    // are synced once more.
    for (const DirPath& d : {target.join(kSnapshotsDir).join(seq_name(plan.snapshot_seq)), target.join(kSnapshotsDir),
                             target.join(kWalDir), target})
        if (auto s = sync_dir(d); !s) return std::unexpected(std::move(s.error()));
    Findings read_back = full_backup::check_copy(target, plan);
    if (read_back.has_problems())
        return std::unexpected(full_backup::copy_damage(store, durable, target.display(), std::move(read_back)));
    return report;
}

// Looks only at whether an entry exists, not at its content. A lookup that fails counts as absent,
// which leads to a refusal rather than an increment.
bool has_identity(const DirPath& target) {
    for (const char* name : {kGraphFile, kGraphCopyFile}) {
        auto kind = target.dir().entry_kind(target.join(name).rel());
        if (kind && kind->has_value()) return true;
    }
    return false;
}

}  // namespace full_backup

namespace backup {

Result<void> copy_exact(const DirPath& source, std::uint64_t len, dir::StoreFile& out) {
    auto reader = source.dir().open_read(source.rel());
    if (!reader) return std::unexpected(io_error("reading a file to back up", reader.error()));
    std::vector<char> storage(kCopyBufferBytes);
    char* buffer = storage.data();
    const std::size_t buffer_size = storage.size();
    std::uint64_t copied = 0;
    while (copied < len) {
        // Never asks for more than what is left of len: if 100 bytes were planned and the file has
        // grown to 150, the copy still stops at 100.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_size, len - copied));
        auto n = (*reader)->read_retrying(buffer, want);
        if (!n) return std::unexpected(io_error("copying a file to the backup", n.error()));
        // End of file before len leaves the loop, and the test below turns the shortfall into a
        // refusal instead of a short copy.
        if (*n == 0) break;
        if (auto w = out.write_all(std::string_view(buffer, *n)); !w)
            return std::unexpected(io_error("copying a file to the backup", w.error()));
        copied += *n;
    }
    if (copied < len)
        return std::unexpected(store_refused("back up the store", StoreFailure::ChangedConcurrently,
                                             fmt::format("{} shrank while it was copied", source.display())));
    return {};
}

}  // namespace backup

namespace backup {

Result<void> sync_parent_of(const DirPath& target) {
    // Only a target that is itself the root of its directory handle is handled here; for others
    // this does nothing and succeeds.
    if (!target.is_root()) return {};
    auto synced = target.dir().sync_root_entry();
    // A parent this process may not read is not ours to sync; any other failure leaves the new
    // directory's entry possibly undurable, so the backup does not count as done.
    if (!synced && synced.error().os_errno != EACCES && synced.error().os_errno != EPERM)
        return std::unexpected(io_error("making the backup directory durable in its parent", synced.error()));
    return {};
}

Result<BackupReport> backup_into(const DirPath& store, std::optional<DurablePosition> durable, const DirPath& target,
                                 bool full) {
    if (auto r = refuse_other_version(store); !r) return std::unexpected(std::move(r.error()));
    if (has_entries(target)) {
        if (full)
            return std::unexpected(backup_refused(
                fmt::format("a full backup needs an empty or new directory, and {} is not empty", target.display())));
        // The identity files are written last, so a directory with files but without them was not
        // finished as a backup and cannot be extended.
        if (!full_backup::has_identity(target))
            return std::unexpected(backup_refused(fmt::format(
                "{} is not empty and holds no backup (no GRAPH file; an interrupted full backup? remove it and back up "
                "again)",
                target.display())));
        if (auto r = refuse_other_version(target); !r) return std::unexpected(std::move(r.error()));
        return increment(store, durable, target);
    }
    if (has_entries(target)) return std::unexpected(not_a_store(target.display(), "the backup directory is not empty"));
    // Held until this function returns, so it spans planning, copying, the read-back and a
    // possible second plan in copy_damage.
    auto pin = BackupPin::shared(store.dir());
    if (!pin) return std::unexpected(std::move(pin.error()));
    Findings findings;
    auto plan = full_backup::plan_backup(store, durable, findings);
    if (!plan) return std::unexpected(std::move(plan.error()));
    if (!*plan || findings.has_problems())
        return std::unexpected(std::move(findings).into_error(DamageSide::Store, store, target.display(), false));
    // Must be asked before write_full creates the directory; afterwards it would exist in any
    // case, and the undo could not tell a new directory from one the caller had made.
    auto kind = target.dir().entry_kind(target.rel());
    const bool existed = kind && kind->has_value();
    auto written = full_backup::write_full(target, **plan, store, durable);
    if (!written) undo_new_dir(target, existed);
    return written;
}

}  // namespace backup
}  // namespace marrowvine::persist::store
