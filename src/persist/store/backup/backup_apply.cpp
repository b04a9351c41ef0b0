// Carrying out an increment's plan in a fixed order, the identity with the new
// marker last: older snapshots' files, snapshots (complete under a temporary
// name before their rename), the tail, a replaced segment (the old one kept
// aside), new segments (complete under ".tmp" before their rename), marks,
// identity. Every copy is read back.
#include <fmt/format.h>

#include "persist/store/backup/backup_increment.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "persist/store/wal/segments.hpp"
#include "value/uuid.hpp"

namespace marrowvine::persist::store::backup {

namespace backup_applying {

// Copies bytes `first` up to but not including `end`. The reader is read from its start, so the
// part before `first` is read and dropped, and a late `first` still costs reading all that
// precedes it.
Result<void> copy_range(const DirPath& source, std::uint64_t first, std::uint64_t end, dir::StoreFile& out) {
    auto reader = source.dir().open_read(source.rel());
    if (!reader) return std::unexpected(io_error("reading a file to back up", reader.error()));
    std::vector<char> storage(kCopyBufferBytes);
    char* buffer = storage.data();
    std::uint64_t at = 0;
    while (at < end) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(storage.size(), end - at));
        // A read before `first` is cut to stop exactly there, so one buffer is either dropped
        // whole or written whole. With first 1,500,000, end 3,000,000 and full reads, 1,048,576
        // and 451,424 bytes are dropped, then 1,048,576 and 451,424 are written.
        const std::size_t take =
            at < first ? static_cast<std::size_t>(std::min<std::uint64_t>(want, first - at)) : want;
        auto n = (*reader)->read_retrying(buffer, take);
        if (!n) return std::unexpected(io_error("reading a file to back up", n.error()));
        if (*n == 0) break;
        if (at >= first) {
            if (auto w = out.write_all(std::string_view(buffer, *n)); !w)
                return std::unexpected(io_error("copying a file to the backup", w.error()));
        }
        at += *n;
    }
    // Only a source that ended early gets here with `at` short of `end`; short reads just make the
    // loop go round again.
    if (at < end)
        return std::unexpected(backup_refused(fmt::format("{} shrank while it was copied", source.display())));
    return {};
}

// Checks a copied segment from its file in the backup and compares it with what the store's own
// segment gave. `first` is passed separately because `copy` may still carry a temporary name.
// Nothing returned means the copy matches.
std::optional<Findings> read_back(const DirPath& backup, std::uint64_t first, const DirPath& copy,
                                  const SegmentCheck& store_check, const GraphFile& store_identity) {
    Findings f;
    auto check = backup_check::check_segment(backup, first, copy, std::nullopt, false, &store_identity, f);
    // The whole commit lists are compared, offsets and numbers, though the message shows only
    // their counts. Two segments with equal ends and equal counts can therefore still differ here.
    if (check && (check->end != store_check.end || check->commits != store_check.commits))
        f.problem(copy.relative_to(backup), std::nullopt,
                  fmt::format("the copy ends at byte {} with {} commit(s), the store's segment at byte {} with {}",
                              check->end, check->commits.size(), store_check.end, store_check.commits.size()));
    if (f.has_problems()) return f;
    return std::nullopt;
}

using Copied = Result<std::variant<DirPath, Findings>>;

// Returns the temporary path of a synced and checked copy, or the findings that rule it out. The
// rename to the final name is left to the caller, because a replaced segment needs its old file
// moved away first.
Copied copy_segment(const DirPath& backup, const SegmentCopy& copy, const GraphFile& store_identity) {
    const DirPath tmp = backup.join(wal::segment_name(copy.first_commit) + kTmpRootSuffix);
    auto file = tmp.dir().create(tmp.rel(), false);
    if (!file) return std::unexpected(io_error("writing the backup", file.error()));
    // The copy stops at the end the check found, not at the file's current length, so bytes after
    // that point stay out of the backup.
    if (auto c = backup_applying::copy_range(copy.path, 0, copy.check.end, **file); !c)
        return std::unexpected(std::move(c.error()));
    if (auto s = (*file)->sync(); !s) return std::unexpected(io_error("writing the backup", s.error()));
    // The writing handle is given up before the file is opened again for the check.
    file->reset();
    if (auto bad = backup_applying::read_back(backup, copy.first_commit, tmp, copy.check, store_identity))
        return std::move(*bad);
    return tmp;
}

std::string tmp_name() {
    const value::Uuid id = value::uuid::new_v7();
    return fmt::format("{}{:016x}{:016x}", kTmpSnapshotPrefix, id.hi, id.lo);
}

Result<void> sync(const DirPath& d) { return sync_dir(d); }

}  // namespace backup_applying

// Has three outcomes: an error when a step failed, findings when a copy was written but does not
// check out, and an empty optional on success. The first failure stops the work, and nothing is
// undone here; the INTENT stays until the last step so that the increment can still be finished or
// undone.
Result<std::optional<Findings>> apply_increment(const DirPath& backup, const GraphFile& backup_identity,
                                                const GraphFile& store_identity, BackupReport& report,
                                                const IncrementPlan& plan) {
    using Out = Result<std::optional<Findings>>;
    // The local names `dir`, `wal` and `backup` match namespaces used below. Name lookup before
    // `::` ignores variables, so `dir::IoError`, `wal::segment_name` and `backup::copy_exact`
    // still mean the namespaces.
    auto& dir = backup.dir();
    auto fail_io = [](std::string_view activity, const dir::IoError& e) -> Out {
        return std::unexpected(io_error(activity, e));
    };
    // Only the graph id and lineage are taken over at this point. The rest of the backup's
    // identity, its old marker included, stays until the final identity is written.
    if (report.lineage_changed) {
        GraphFile file = backup_identity;
        file.graph_id = store_identity.graph_id;
        file.lineage = store_identity.lineage;
        if (auto w = write_graph_file(backup, file); !w) return std::unexpected(std::move(w.error()));
    }
    const DirPath snapshots = backup.join(kSnapshotsDir);
    const DirPath wal = backup.join(kWalDir);
    if (auto c = dir.create_dir_all(snapshots.rel()); !c) return fail_io("creating the backup directory", c.error());
    for (const auto& r : plan.referenced) {
        const DirPath out = backup.join(r.name);
        const DirPath parent = out.parent().value_or(backup);
        if (auto c = dir.create_dir_all(parent.rel()); !c)
            return fail_io("creating a snapshot in the backup", c.error());
        auto file = dir.create(out.rel(), true);
        if (!file) return fail_io("writing the backup", file.error());
        if (auto c = backup::copy_exact(r.source, r.len, **file); !c) return std::unexpected(std::move(c.error()));
        if (auto s = (*file)->sync(); !s) return fail_io("writing the backup", s.error());
        // Syncing a file does not by itself make its name durable, so the directory holding the
        // new entry is synced as well.
        if (auto s = backup_applying::sync(parent); !s) return std::unexpected(std::move(s.error()));
        report.files.emplace_back(r.name, r.len);
        report.bytes += r.len;
    }
    for (const auto& s : plan.snapshots) {
        const DirPath tmp = snapshots.join(backup_applying::tmp_name());
        if (auto c = dir.create_dir_all(tmp.rel()); !c) return fail_io("creating a snapshot in the backup", c.error());
        const std::string final_name = snapshots.join(seq_name(s.commit_seq)).rel();
        for (const auto& name : s.files) {
            auto file = dir.create(tmp.join(name).rel(), true);
            if (!file) return fail_io("writing the backup", file.error());
            std::uint64_t len = 0;
            // The plan may carry the manifest's bytes itself; those are then written in place of
            // the store's file. Other files, and a manifest the plan does not carry, are copied at
            // the length they have now.
            if (name == kManifestFile && s.manifest) {
                if (auto w = (*file)->write_all(*s.manifest); !w) return fail_io("writing the backup", w.error());
                len = s.manifest->size();
            } else {
                const DirPath source = s.dir.join(name);
                auto l = source.dir().file_len(source.rel());
                if (!l) return fail_io("reading a file to back up", l.error());
                len = *l;
                if (auto c = backup::copy_exact(source, len, **file); !c) return std::unexpected(std::move(c.error()));
            }
            if (auto sy = (*file)->sync(); !sy) return fail_io("writing the backup", sy.error());
            report.files.emplace_back(fmt::format("{}/{}/{}", kSnapshotsDir, seq_name(s.commit_seq), name), len);
            report.bytes += len;
        }
        // The order matters: file contents, then the temporary directory's entries, then the
        // check, then the rename, then the parent's entries. A stop before the rename leaves
        // nothing under the final name, so a directory with that name is a full, checked snapshot.
        if (auto sy = backup_applying::sync(tmp); !sy) return std::unexpected(std::move(sy.error()));
        Findings f;
        backup_check::check_snapshot(backup, tmp, false, f);
        if (f.has_problems()) return std::optional<Findings>(std::move(f));
        if (auto r = dir.rename(tmp.rel(), final_name); !r)
            return fail_io("renaming a snapshot in the backup", r.error());
        if (auto sy = backup_applying::sync(snapshots); !sy) return std::unexpected(std::move(sy.error()));
        report.snapshots_copied.push_back(s.commit_seq);
        // Taking the maximum keeps both numbers right whatever order the plan lists its snapshots
        // in.
        report.newest_snapshot = std::max(report.newest_snapshot, s.commit_seq);
        report.commit_seq = std::max(report.commit_seq, s.commit_seq);
    }
    if (auto c = dir.create_dir_all(wal.rel()); !c) return fail_io("creating the backup directory", c.error());
    if (plan.tail) {
        const auto& t = *plan.tail;
        const DirPath out = backup.join(wal::segment_name(t.first_commit));
        auto file = dir.open_write(out.rel(), t.old_len);
        if (!file) return fail_io("appending to the backup's WAL", file.error());
        // Only the bytes past the backup's old length are written. With old_len 4096 and a checked
        // end of 10240, the first 4096 bytes of the store's segment are read and dropped, and 6144
        // are added and reported as tail_bytes.
        if (auto c = backup_applying::copy_range(t.path, t.old_len, t.check.end, **file); !c)
            return std::unexpected(std::move(c.error()));
        if (auto sy = (*file)->sync(); !sy) return fail_io("appending to the backup's WAL", sy.error());
        file->reset();
        // The check covers the joined segment from its start, so an old part that does not fit the
        // new tail is caught too.
        if (auto bad = backup_applying::read_back(backup, t.first_commit, out, t.check, store_identity))
            return std::optional<Findings>(std::move(*bad));
        report.tail_bytes = t.check.end - t.old_len;
        report.bytes += report.tail_bytes;
        report.files.emplace_back(wal::segment_name(t.first_commit), report.tail_bytes);
    }
    if (plan.replaced) {
        const auto& r = *plan.replaced;
        auto copied = backup_applying::copy_segment(backup, r, store_identity);
        if (!copied) return std::unexpected(std::move(copied.error()));
        if (auto* bad = std::get_if<Findings>(&*copied)) return std::optional<Findings>(std::move(*bad));
        const std::string name = backup.join(wal::segment_name(r.first_commit)).rel();
        // The old segment is moved aside only once its replacement is synced and checked. Between
        // the two renames no file has the segment's name, but the old bytes are still there under
        // ".replaced".
        if (auto m = dir.rename(name, name + ".replaced"); !m)
            return fail_io("replacing a WAL segment of the backup", m.error());
        if (auto m = dir.rename(std::get<DirPath>(*copied).rel(), name); !m)
            return fail_io("replacing a WAL segment of the backup", m.error());
        if (auto sy = backup_applying::sync(wal); !sy) return std::unexpected(std::move(sy.error()));
        report.segments_copied.push_back(r.first_commit);
        report.bytes += r.check.end;
        report.files.emplace_back(wal::segment_name(r.first_commit), r.check.end);
    }
    for (const auto& s : plan.segments) {
        auto copied = backup_applying::copy_segment(backup, s, store_identity);
        if (!copied) return std::unexpected(std::move(copied.error()));
        if (auto* bad = std::get_if<Findings>(&*copied)) return std::optional<Findings>(std::move(*bad));
        const std::string name = backup.join(wal::segment_name(s.first_commit)).rel();
        if (auto m = dir.rename(std::get<DirPath>(*copied).rel(), name); !m)
            return fail_io("renaming a WAL segment in the backup", m.error());
        // Syncing after each rename makes one segment's name durable before the next is copied.
        if (auto sy = backup_applying::sync(wal); !sy) return std::unexpected(std::move(sy.error()));
        report.segments_copied.push_back(s.first_commit);
        report.bytes += s.check.end;
        report.files.emplace_back(wal::segment_name(s.first_commit), s.check.end);
    }
    // Finds the last commit this run added to the WAL. Tail, replaced segment and new segments are
    // visited in that order and a later one overwrites the earlier value, so this relies on commit
    // numbers rising along it.
    std::uint64_t last_copied = 0;
    bool any = false;
    if (plan.tail)
        for (const auto& [o, c] : plan.tail->check.commits)
            if (o >= plan.tail->old_len) last_copied = c, any = true;
    if (plan.replaced && !plan.replaced->check.commits.empty())
        last_copied = plan.replaced->check.commits.back().second, any = true;
    for (const auto& s : plan.segments)
        if (!s.check.commits.empty()) last_copied = s.check.commits.back().second, any = true;
    // A copied snapshot may be newer than the last WAL commit: with snapshot 15 and last commit 12
    // the result stays 15. Without new commits the number is left as it was.
    if (any) report.commit_seq = std::max(report.commit_seq, last_copied);

    // Listed after the renames, so the new segments count towards both the marks and the WAL head
    // below.
    auto listed = list_wal(backup);
    if (!listed) return std::unexpected(std::move(listed.error()));
    std::string marks;
    if (plan.marks) {
        marks = *plan.marks;
    } else {
        std::vector<DirPath> paths;
        for (const auto& [n, p] : *listed) paths.push_back(p);
        marks = wal::marks_bytes(backup_check::scan_marks(paths));
    }
    if (auto w = write_atomic(backup, kMarksFile, marks); !w) return std::unexpected(std::move(w.error()));
    // Starts from the store's identity but describes a closed store: no WAL cut, the newest listed
    // segment as head, or none without segments, and one commit number for both marker and clean
    // close. Writing it after all data means the new marker never names commits that are not yet
    // in the backup.
    GraphFile identity = store_identity;
    identity.closed_cleanly = true;
    identity.wal_cut.reset();
    identity.backup_marker = BackupMarker{report.commit_seq, report.taken_at};
    identity.wal_head = listed->empty() ? std::nullopt : std::optional<std::uint64_t>(listed->back().first);
    identity.clean_close_commit = report.commit_seq;
    if (auto w = write_graph_file(backup, identity); !w) return std::unexpected(std::move(w.error()));

    Findings f;
    const std::string encoded = identity.encode();
    for (const auto& [name, expected] : {std::pair<const char*, const std::string*>{kGraphFile, &encoded},
                                         {kGraphCopyFile, &encoded},
                                         {kMarksFile, &marks}}) {
        auto bytes = dir.read(backup.join(name).rel(), backup_check::kBigFileLimit);
        // A file that cannot be read back counts as a finding, not as an error, just like one with
        // different bytes.
        if (!bytes)
            f.problem(name, std::nullopt, bytes.error().display());
        else if (*bytes != *expected)
            f.problem(name, std::nullopt, "differs from what was written");
    }
    if (f.has_problems()) return std::optional<Findings>(std::move(f));
    // The old segment is given up only after the new identity has been read back. A failed removal
    // is ignored and does not fail the increment.
    if (plan.replaced)
        (void)dir.remove_tree(backup.join(wal::segment_name(plan.replaced->first_commit)).rel() + ".replaced");
    // This comes last because a remaining INTENT tells recovery that the increment is still
    // pending.
    if (auto c = Intent::clear(backup); !c) return std::unexpected(std::move(c.error()));
    return std::optional<Findings>();
}

// Runs the checks on the store's own files instead of the copies, so findings here point at the
// source. It changes nothing, and problems from all checked items are gathered in one result.
std::optional<Findings> recheck_sources(const DirPath& store, const IncrementPlan& plan,
                                        const GraphFile& store_identity) {
    Findings f;
    for (const auto& s : plan.snapshots) backup_check::check_snapshot(store, s.dir, true, f);
    auto again = [&](const SegmentCopy& c) {
        // The end found at planning is passed on, where read_back passes none: a copy stops at
        // that byte, while the store's segment may hold more.
        backup_check::check_segment(store, c.first_commit, c.path, c.check.end, false, &store_identity, f);
    };
    if (plan.tail) again(*plan.tail);
    if (plan.replaced) again(*plan.replaced);
    for (const auto& s : plan.segments) again(s);
    if (f.has_problems()) return f;
    return std::nullopt;
}

}  // namespace marrowvine::persist::store::backup
