// The backup of the graph held in memory, for a store whose files were found
// damaged while it is open: one snapshot of the graph, an empty WAL segment
// after it and an identity with a backup marker. No store file is read.
#include <fmt/format.h>

#include "error/graph_error.hpp"
#include "persist/store/backup/backup.hpp"
#include "persist/store/backup/backup_hex.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/new_snapshot_dir.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::from_memory {

namespace memory_backup {

// Saturates instead of wrapping: the segment after commit 41 starts at 42, while UINT64_MAX stays
// as it is. write_files refuses that value before it makes a segment.
std::uint64_t next(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

std::string below(const DirPath& root, std::string_view location) {
    const std::string base = root.display();
    if (location.substr(0, base.size()) != base) return std::string(location);
    location.remove_prefix(base.size());
    while (!location.empty() && location.front() == '/') location.remove_prefix(1);
    return std::string(location);
}

using Files = std::vector<std::pair<std::string, std::uint64_t>>;

// Writes the snapshot of commit m and the empty segment for the commits after it, and returns file
// names relative to the target with their lengths. The new marker is left to the caller, who
// writes it afterwards. m is read here and again by the callers, so the graph must not take
// commits while a backup runs.
Result<Files> write_files(const DirPath& store, const graph::TraversalGraph& graph, value::Uuid graph_id,
                          const snapshot::WriteOptions& options, const DirPath& target) {
    const std::uint64_t m = graph.undo_log().commit_seq;
    if (m == UINT64_MAX)
        return std::unexpected(PersistError::graph(
            marrowvine::error::GraphError(marrowvine::error::GraphError::SequenceOverflow{"commit sequence number"})));
    auto begun = NewSnapshotDir::begin(target, m);
    if (!begun) return std::unexpected(std::move(begun.error()));
    if (auto w = snapshot_dir::write_graph_snapshot(begun->temp_path(), graph, options); !w)
        return std::unexpected(std::move(w.error()));
    auto finished = std::move(*begun).finish();
    if (!finished) {
        // Damage found while finishing the snapshot becomes a finding on the backup's side, with
        // its place made relative to the target. Any other kind of error is passed on as it is.
        const PersistError& e = finished.error();
        if (e.kind != PersistError::Kind::Corrupt) return std::unexpected(e);
        Findings f;
        f.problem(memory_backup::below(target, e.what), e.offset, e.reason);
        return std::unexpected(std::move(f).into_error(DamageSide::Backup, store, target.display(), true));
    }
    const DirPath& snapshot = finished->first;
    auto entries = snapshot.dir().list(snapshot.rel());
    if (!entries) return std::unexpected(io_error("listing the backup's snapshot", entries.error()));
    Files files;
    for (const auto& e : *entries) {
        auto len = snapshot.dir().file_len(snapshot.join(e.name).rel());
        if (!len) return std::unexpected(io_error("reading the backup's snapshot", len.error()));
        files.emplace_back(fmt::format("{}/{}/{}", kSnapshotsDir, seq_name(m), e.name), *len);
    }
    auto segment = wal::create_segment(target, graph_id, memory_backup::next(m));
    if (!segment)
        return std::unexpected(
            PersistError::io_while("starting the backup's WAL segment", segment.error().display_short()));
    segment->reset();
    files.emplace_back(wal::segment_name(memory_backup::next(m)), 64);
    return files;
}

Findings check_written(const DirPath& target, const GraphFile& identity, std::uint64_t m) {
    Findings f;
    const DirPath segment = target.join(wal::segment_name(memory_backup::next(m)));
    // No bound and no tail allowance, so an incomplete record counts as damage. A null result
    // needs no report here, because check_segment has then already added its problem to f.
    auto check =
        backup_check::check_segment(target, memory_backup::next(m), segment, std::nullopt, false, &identity, f);
    if (check && (check->end != 64 || !check->commits.empty()))
        f.problem(segment.relative_to(target), std::nullopt, "the new WAL segment is not empty");
    const std::string encoded = identity.encode();
    for (const char* name : {kGraphFile, kGraphCopyFile}) {
        auto bytes = target.dir().read(target.join(name).rel(), kSmallFileLimit);
        if (!bytes)
            f.problem(name, std::nullopt, bytes.error().display());
        else if (*bytes != encoded)
            f.problem(name, std::nullopt, "differs from what was written");
    }
    return f;
}

// Makes the backup's identity from the store's, with the WAL head at the segment write_files made:
// for m = 41 the clean close is 41 and the head 42. undo_increment later compares the marker's
// time with the one in the INTENT.
GraphFile identity(const GraphFile& copy, std::uint64_t m, std::int64_t taken_at) {
    GraphFile g = copy;
    g.wal_cut.reset();
    g.closed_cleanly = true;
    g.clean_close_commit = m;
    g.wal_head = memory_backup::next(m);
    g.backup_marker = BackupMarker{m, taken_at};
    return g;
}

std::uint64_t sum(const Files& files) {
    std::uint64_t n = 0;
    for (const auto& [name, len] : files) n += len;
    return n;
}

Result<BackupReport> full_backup(const DirPath& store, const graph::TraversalGraph& graph, const GraphFile& copy,
                                 const snapshot::WriteOptions& options, const DirPath& target) {
    // Looked up before anything is created, since afterwards the target exists in both cases and
    // undo_new_dir could not be told whether it was there before.
    auto kind = target.dir().entry_kind(target.rel());
    const bool existed = kind && kind->has_value();
    auto run = [&]() -> Result<BackupReport> {
        for (const char* sub : {kSnapshotsDir, kWalDir})
            if (auto c = target.dir().create_dir_all(target.join(sub).rel()); !c)
                return std::unexpected(io_error("creating the backup directory", c.error()));
        // The two directories' entries are durable before anything in them counts on them.
        if (auto s = sync_dir(target); !s) return std::unexpected(std::move(s.error()));
        if (auto s = backup::sync_parent_of(target); !s) return std::unexpected(std::move(s.error()));
        const std::uint64_t m = graph.undo_log().commit_seq;
        const std::int64_t taken_at = now();
        auto files = write_files(store, graph, copy.graph_id, options, target);
        if (!files) return std::unexpected(std::move(files.error()));
        // The identity comes after the snapshot and the segment, so a run cut off before this
        // point leaves no GRAPH file that passes for a complete backup.
        const GraphFile identity = memory_backup::identity(copy, m, taken_at);
        if (auto w = write_graph_file(target, identity); !w) return std::unexpected(std::move(w.error()));
        if (auto s = sync_dir(target); !s) return std::unexpected(std::move(s.error()));
        Findings f = check_written(target, identity, m);
        if (f.has_problems())
            return std::unexpected(std::move(f).into_error(DamageSide::Backup, store, target.display(), true));
        BackupReport report;
        report.from_memory = true;
        report.snapshots_copied = {m};
        report.segments_copied = {memory_backup::next(m)};
        report.files = std::move(*files);
        const std::uint64_t n = identity.encode().size();
        report.files.emplace_back(kGraphCopyFile, n);
        report.files.emplace_back(kGraphFile, n);
        report.bytes = memory_backup::sum(report.files);
        report.newest_snapshot = m;
        report.commit_seq = m;
        report.taken_at = taken_at;
        return report;
    };
    // Every failure after the first directory is made leaves through the lambda, so this one undo
    // serves them all.
    auto r = run();
    if (!r) undo_new_dir(target, existed);
    return r;
}

// Adds a snapshot of the whole graph and a new empty segment to an existing backup. The refusals
// come before this function's first write; once the INTENT is written, a failure is rolled back to
// the identity held in before.
Result<BackupReport> increment(const DirPath& store, const graph::TraversalGraph& graph, const GraphFile& copy,
                               const snapshot::WriteOptions& options, const DirPath& target) {
    auto opened = backup::lock_increment_target(target);
    if (!opened) return std::unexpected(std::move(opened.error()));
    const GraphFile before = std::move(opened->identity);
    // The backup's lineage must be exactly the rest of the store's, from the entry with the
    // backup's graph id on. With a store lineage of C, B, A and a backup of B, at is 1 and the
    // backup must list B, A; one that lists B, X is refused.
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < copy.lineage.size() && !at; ++i)
        if (copy.lineage[i].graph_id == before.graph_id) at = i;
    bool on_history = at && copy.lineage.size() - *at == before.lineage.size();
    for (std::size_t k = 0; on_history && k < before.lineage.size(); ++k)
        on_history = copy.lineage[*at + k] == before.lineage[k];
    if (!on_history)
        return std::unexpected(
            backup_refused(fmt::format("the backup in {} is of another graph (graph id {}), not of this store: back up "
                                       "into a new, empty directory",
                                       target.display(), std::string(value::uuid::format_canonical(before.graph_id)))));
    if (auto r = backup::check_same_store(before, copy, target); !r) return std::unexpected(std::move(r.error()));
    // The entries ahead of at are graphs that came after the backup's, and the lowest base_commit
    // among them limits what the backup may hold. With a base of 30, a backup at commit 35 is
    // refused even when the graph is at 50. When at is 0 there is no such limit.
    std::optional<std::uint64_t> floor;
    for (std::size_t i = 0; i < *at; ++i)
        floor = floor ? std::min(*floor, copy.lineage[i].base_commit) : copy.lineage[i].base_commit;
    auto snapshots = list_snapshots(target);
    if (!snapshots) return std::unexpected(std::move(snapshots.error()));
    const std::uint64_t newest = snapshots->empty() ? 0 : snapshots->back().first;
    // A snapshot can be newer than the marker, so the later of the two counts as what the backup
    // holds. The marker is used without a test, so lock_increment_target must hand over an
    // identity that has one.
    const std::uint64_t p = std::max(before.backup_marker->commit_seq, newest);
    const std::uint64_t m = graph.undo_log().commit_seq;
    if (p > m || (floor && p > *floor))
        return std::unexpected(
            backup_refused(fmt::format("the backup in {} holds commit {}, after the graph in memory (commit {} of its "
                                       "lineage): back up into a new, "
                                       "empty directory",
                                       target.display(), p, m)));
    const bool lineage_changed = before.lineage != copy.lineage;
    const std::int64_t old = before.backup_marker->taken_at;
    // The time must differ from the old marker's, because undo_increment tells a finished
    // increment from an unfinished one by it. With an old time of 1000 and a clock gone back to
    // 990, the new time is 1001; only at INT64_MAX can it not grow.
    const std::int64_t taken_at = std::max(old == INT64_MAX ? INT64_MAX : old + 1, now());
    BackupReport report;
    report.from_memory = true;
    report.incremental = true;
    report.previous_commit_seq = p;
    report.commit_seq = p;
    report.newest_snapshot = newest;
    report.taken_at = taken_at;
    report.lineage_changed = lineage_changed;
    if (p == m && !lineage_changed) {
        report.lineage_changed = false;
        GraphFile file = before;
        file.backup_marker = BackupMarker{p, taken_at};
        if (auto w = write_graph_file(target, file); !w) return std::unexpected(std::move(w.error()));
        return report;
    }
    auto wal = list_wal(target);
    if (!wal) return std::unexpected(std::move(wal.error()));
    // A segment at next(m) or later would share the new segment's name or follow it, and a
    // rollback deletes whatever has that name. With m = 41 a segment starting at 42 is refused,
    // one starting at 41 is not.
    for (const auto& [f, path] : *wal)
        if (f >= memory_backup::next(m))
            return std::unexpected(backup_refused(fmt::format(
                "the backup in {} has a WAL segment at or after commit {}: back up into a new, empty directory",
                target.display(), memory_backup::next(m))));
    // Written before the first change, so that an interrupted run can be undone from it: files
    // names what to delete, graph_before the identity to put back, and taken_at the time that
    // shows the increment as finished.
    Intent intent;
    intent.op = kIncrementOp;
    intent.files = {fmt::format("{}/{}", kSnapshotsDir, seq_name(m)), wal::segment_name(memory_backup::next(m))};
    intent.started_at = taken_at;
    intent.params.emplace_back("graph_before", backup_hex::hex_bytes(before.encode()));
    intent.params.emplace_back("taken_at", std::to_string(taken_at));
    if (auto w = Intent::write(intent, target); !w) return std::unexpected(std::move(w.error()));
    auto run = [&]() -> Result<Files> {
        // The new graph id and lineage go in with the old marker still in place, so an undo at
        // this stage sees the old time and rolls back.
        if (lineage_changed) {
            GraphFile file = before;
            file.graph_id = copy.graph_id;
            file.lineage = copy.lineage;
            if (auto w = write_graph_file(target, file); !w) return std::unexpected(std::move(w.error()));
        }
        auto files = write_files(store, graph, copy.graph_id, options, target);
        if (!files) return files;
        const GraphFile identity = memory_backup::identity(copy, m, taken_at);
        // From this write on the identity carries the INTENT's time, and an undo after a crash
        // would keep the increment. A failed read-back below therefore has to go through
        // roll_back_increment, which writes the old identity first.
        if (auto w = write_graph_file(target, identity); !w) return std::unexpected(std::move(w.error()));
        Findings f = check_written(target, identity, m);
        if (f.has_problems())
            return std::unexpected(std::move(f).into_error(DamageSide::Backup, store, target.display(), true));
        if (auto c = Intent::clear(target); !c) return std::unexpected(std::move(c.error()));
        return files;
    };
    auto files = run();
    if (!files) {
        backup::roll_back_increment(target, intent, before);
        return std::unexpected(std::move(files.error()));
    }
    report.snapshots_copied = {m};
    report.segments_copied = {memory_backup::next(m)};
    report.newest_snapshot = m;
    report.commit_seq = m;
    report.bytes = memory_backup::sum(*files);
    report.files = std::move(*files);
    return report;
}

}  // namespace memory_backup

// Picks the kind of backup from what the target holds. A target with entries is refused when a
// full backup was asked for, or when neither GRAPH nor its copy is there; one of the two is enough
// for an increment.
Result<BackupReport> backup_from_memory(const DirPath& store, const graph::TraversalGraph& graph,
                                        const GraphFile& identity, const snapshot::WriteOptions& options,
                                        const DirPath& target, bool full) {
    if (has_entries(target)) {
        if (full)
            return std::unexpected(backup_refused(
                fmt::format("a full backup needs an empty or new directory, and {} is not empty", target.display())));
        bool held = false;
        for (const char* name : {kGraphFile, kGraphCopyFile}) {
            auto kind = target.dir().entry_kind(target.join(name).rel());
            held = held || (kind && kind->has_value());
        }
        if (!held)
            return std::unexpected(backup_refused(
                fmt::format("{} is not empty and holds no backup (no GRAPH file); back up into a new, empty directory",
                            target.display())));
        return memory_backup::increment(store, graph, identity, options, target);
    }
    return memory_backup::full_backup(store, graph, identity, options, target);
}

}  // namespace marrowvine::persist::store::from_memory
