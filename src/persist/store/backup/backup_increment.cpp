// The incremental backup: both sides checked, what the backup lacks planned,
// refused rather than guessed whenever the backup does not continue into the
// store's history, then carried out under an INTENT that undoes it.
#include <fmt/format.h>

#include "persist/store/backup/backup_hex.hpp"
#include "persist/store/backup/backup_increment.hpp"
#include "persist/store/core/loading.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/wal/segments.hpp"

namespace marrowvine::persist::store::backup {

namespace increment_backup {

// The largest value stays as it is, so a follow-up commit can't wrap round to 0 and pass as an
// early one: next(41) is 42, next(UINT64_MAX) is UINT64_MAX.
std::uint64_t next(std::uint64_t v) { return v == UINT64_MAX ? v : v + 1; }
std::string uuid(value::Uuid id) { return std::string(value::uuid::format_canonical(id)); }
std::string segment_file(std::uint64_t first) { return seq_name(first) + kWalSuffix; }

// One commit that the plan would add to the backup, kept with its segment and byte offset so that
// a gap can be reported at the exact place where it shows.
struct CopiedCommit {
    std::uint64_t segment = 0;
    std::uint64_t offset = 0;
    std::uint64_t commit = 0;
};

// Puts the planned commits in the order in which they would follow the backup's own: the grown
// segment or its replacement first, then the later segments. A plan has a tail or a replacement,
// not both, because increment sets them in opposite branches.
std::vector<CopiedCommit> copied_commits(const std::optional<TailCopy>& tail,
                                         const std::optional<SegmentCopy>& replaced,
                                         const std::vector<SegmentCopy>& segments) {
    std::vector<CopiedCommit> out;
    // The tail's check covers the segment from its start, so commits the backup already holds must
    // be filtered out by offset. With old_len 400 and commits at offsets 64, 250 and 400, just the
    // one at 400 counts as copied.
    if (tail)
        for (const auto& [o, c] : tail->check.commits)
            if (o >= tail->old_len) out.push_back({tail->first_commit, o, c});
    if (replaced)
        for (const auto& [o, c] : replaced->check.commits) out.push_back({replaced->first_commit, o, c});
    for (const auto& s : segments)
        for (const auto& [o, c] : s.check.commits) out.push_back({s.first_commit, o, c});
    return out;
}

// Walks the planned commits and demands that they run on without a hole from `previous`, the last
// commit in the backup's WAL (0 if it has none). `position` also takes the backup's newest
// snapshot into account. The walk stops at the first break, since later ones would merely follow
// from it.
void check_wal_continues(std::uint64_t previous, std::uint64_t position, const std::vector<CopiedCommit>& commits,
                         Findings& findings) {
    std::uint64_t p = previous;
    bool first = true;
    for (const auto& c : commits) {
        // A backup without WAL commits may receive a segment that starts before its snapshot ends,
        // so the first commit may overlap but not leave a gap: with position 10, a first commit of
        // 8 or 11 passes and 12 fails. In the other cases the number must be exactly one higher
        // than the one before.
        const bool ok =
            (first && p == 0) ? c.commit <= increment_backup::next(position) : c.commit == increment_backup::next(p);
        if (!ok) {
            findings.problem(
                fmt::format("{}/{}", kWalDir, increment_backup::segment_file(c.segment)), c.offset,
                fmt::format("commit {} after commit {}: the store's WAL does not continue the backup's (a gap "
                            "or an overlap)",
                            c.commit, p));
            return;
        }
        p = c.commit;
        first = false;
    }
}

PersistError not_a_prefix(const DirPath& backup, std::uint64_t first) {
    return backup_refused(fmt::format(
        "the backup's WAL segment {} is not a prefix of the store's segment of that name (the backup in {} holds a "
        "history the store does not have, its last increment was a backup from memory, or an attic restore split that "
        "segment anew); back up into a new, empty directory (--full)",
        increment_backup::segment_file(first), backup.display()));
}

PersistError wal_pruned(std::uint64_t position, std::uint64_t segment) {
    return backup_refused(fmt::format(
        "the store no longer has the WAL after the backup's commit {} (it was pruned: the store's WAL continues at "
        "segment {}; or the backup's last increment was a backup from memory); a full backup is needed: back up into "
        "a new, empty directory (--full)",
        position, segment));
}

// NotRead means that the segment starts after the durable position, which is not damage. Failed
// means that the check gave no result. The callers treat the two differently.
enum class SourceRead { Checked, NotRead, Failed };

struct SourceSegment {
    SourceRead state = SourceRead::Failed;
    SegmentCheck check;
};

// Checks one store segment up to the point where its content counts for this backup. That point is
// the WAL cut, the durable length or the smaller of both: with a cut at 900 and a durable length
// of 700 in the same segment, the check is bounded at 700.
SourceSegment check_source_segment(const DirPath& store, std::uint64_t first, const DirPath& path,
                                   const std::optional<DurablePosition>& durable, const std::optional<WalCut>& cut,
                                   bool tail, const GraphFile& identity, Findings& findings) {
    std::optional<std::uint64_t> bound;
    if (cut && cut->segment == first) bound = cut->offset;
    if (durable) {
        if (first > durable->segment) return {SourceRead::NotRead, {}};
        if (first == durable->segment) bound = bound ? std::min(*bound, durable->length) : durable->length;
        // With a durable position the bound decides where reading ends, so the caller's flag for
        // the newest segment no longer applies.
        tail = false;
    }
    auto check = backup_check::check_segment(store, first, path, bound, tail, &identity, findings);
    if (!check) return {SourceRead::Failed, {}};
    return {SourceRead::Checked, std::move(*check)};
}

}  // namespace increment_backup

PersistError backup_damage(const DirPath& store, const DirPath& backup, Findings findings) {
    return std::move(findings).into_error(DamageSide::Backup, store, backup.display(), false);
}

// Takes the target for an increment: lock, recovery, identity, then the version and marker checks.
// The order matters, because the identity must be read under the lock and after recovery has dealt
// with an interrupted operation; otherwise the plan could rest on a state that recovery then
// changes.
Result<IncrementTarget> lock_increment_target(const DirPath& target) {
    auto lock = DirLock::exclusive(target);
    if (!lock) {
        // Just the lock conflict is turned into a refusal with advice; other errors from taking
        // the lock reach the caller unchanged.
        if (lock.error().kind == PersistError::Kind::Locked)
            return std::unexpected(backup_refused(
                fmt::format("the backup directory {} is in use (another backup, a restore or a prune of it runs); try "
                            "again when it "
                            "has finished",
                            store_error_of(lock.error()) ? store_error_of(lock.error())->path : std::string())));
        return std::unexpected(std::move(lock.error()));
    }
    if (auto r = recover_interrupted(target); !r) return std::unexpected(std::move(r.error()));
    auto read = read_graph_file(target);
    if (!read) return std::unexpected(std::move(read.error()));
    GraphFile backup_identity = std::move(read->file);
    if (auto g = guard_version(target, backup_identity.format_version); !g)
        return std::unexpected(std::move(g.error()));
    if (!backup_identity.backup_marker)
        return std::unexpected(backup_refused(fmt::format(
            "{} holds a store that is not a backup (it is never written to): back up into a backup directory "
            "of this store or into an empty one",
            target.display())));
    // The lock travels with the identity, so the directory stays locked for as long as the caller
    // keeps the returned object.
    return IncrementTarget{std::move(*lock), std::move(backup_identity)};
}

// Plans first and writes later. The backup's position is worked out from its snapshots and WAL,
// the missing WAL parts and snapshots are gathered in a plan, and then the INTENT is written and
// the plan applied. Store problems collect in store_findings so that several can be reported at
// once, while a backup that doesn't fit the store's history is refused at once.
Result<BackupReport> increment(const DirPath& store, std::optional<DurablePosition> durable, const DirPath& target) {
    auto opened = lock_increment_target(target);
    if (!opened) return std::unexpected(std::move(opened.error()));
    // Moves out the identity alone. The lock stays inside `opened` and is held until this function
    // returns, which covers the rollback too.
    const GraphFile backup_identity = std::move(opened->identity);
    auto pin = BackupPin::shared(store.dir());
    if (!pin) return std::unexpected(std::move(pin.error()));

    Findings store_findings;
    std::optional<std::string> marks = backup_check::check_marks(store, store_findings);
    auto checked_identity = backup_check::check_graph_files(store, store_findings);
    if (!checked_identity) return std::unexpected(std::move(checked_identity.error()));
    // Two levels of failure: the outer error means that the check itself could not be done, an
    // empty inner value that it ran and yielded no identity. Without an identity nothing below can
    // be compared, so the findings are returned here and not collected further.
    if (!*checked_identity)
        return std::unexpected(std::move(store_findings).into_error(DamageSide::Store, store, target.display(), false));
    const GraphFile store_identity = std::move(**checked_identity);

    // Lineage: the backup's entries must be the tail of the store's.
    std::optional<std::size_t> at;
    // Finds the backup's graph id in the store's lineage. Entries before that index were added to
    // the store after the backup's identity was written.
    for (std::size_t i = 0; i < store_identity.lineage.size() && !at; ++i)
        if (store_identity.lineage[i].graph_id == backup_identity.graph_id) at = i;
    // The rest of the store's lineage must have the same length and equal entries. A store with C,
    // B, A accepts a backup with B, A (index 1, 3 - 1 = 2), but not one with B alone, since 2 is
    // not 1.
    bool on_history = at.has_value() && store_identity.lineage.size() - *at == backup_identity.lineage.size();
    for (std::size_t k = 0; on_history && k < backup_identity.lineage.size(); ++k)
        on_history = store_identity.lineage[*at + k] == backup_identity.lineage[k];
    if (!on_history) {
        const std::size_t n = store_identity.lineage.size();
        return std::unexpected(
            backup_refused(fmt::format("the backup in {} is of another graph (graph id {}), not of this store (graph "
                                       "id {}, {} lineage entr{}): back "
                                       "up into a new, empty directory",
                                       target.display(), increment_backup::uuid(backup_identity.graph_id),
                                       increment_backup::uuid(store_identity.graph_id), n, n == 1 ? "y" : "ies")));
    }
    if (auto r = check_same_store(backup_identity, store_identity, target); !r)
        return std::unexpected(std::move(r.error()));
    // The lowest base commit among the entries the backup doesn't know, which is the furthest back
    // the store went since. It stays empty if the backup has the store's current graph id, and an
    // empty floor later also rules out replacing a segment.
    std::optional<std::uint64_t> floor;
    for (std::size_t i = 0; i < *at; ++i)
        floor = floor ? std::min(*floor, store_identity.lineage[i].base_commit) : store_identity.lineage[i].base_commit;

    auto backup_snapshots = list_snapshots(target);
    if (!backup_snapshots) return std::unexpected(std::move(backup_snapshots.error()));
    auto backup_wal = list_wal(target);
    if (!backup_wal) return std::unexpected(std::move(backup_wal.error()));

    Findings backup_findings;
    // Ends up as the last listed segment whose check gave a result; the increment continues from
    // this one.
    std::optional<std::pair<std::uint64_t, SegmentCheck>> last_segment;
    for (const auto& [f, path] : *backup_wal) {
        auto check =
            backup_check::check_segment(target, f, path, std::nullopt, false, &backup_identity, backup_findings);
        if (check) last_segment.emplace(f, std::move(*check));
    }
    // Damage in the backup ends the run before the store's WAL is compared, because offsets and
    // commits from a damaged segment can't serve as a starting point.
    if (backup_findings.has_problems())
        return std::unexpected(backup_damage(store, target, std::move(backup_findings)));
    std::uint64_t last_backup_commit = 0;
    // Goes from the newest segment backwards, because the newest may hold no commit yet. The value
    // stays 0 if no segment has one, and check_wal_continues reads that 0 as "no WAL commits".
    // Findings go to a scratch object, as the segments were already checked above.
    for (auto it = backup_wal->rbegin(); it != backup_wal->rend(); ++it) {
        Findings scratch;
        auto check = backup_check::check_segment(target, it->first, it->second, std::nullopt, true, nullptr, scratch);
        if (check && !check->commits.empty()) {
            last_backup_commit = check->commits.back().second;
            break;
        }
    }
    const std::uint64_t newest_backup_snapshot = backup_snapshots->empty() ? 0 : backup_snapshots->back().first;
    // Either side can be ahead: a snapshot at 40 with WAL up to 55 gives 55, a snapshot at 60 with
    // the same WAL gives 60.
    const std::uint64_t position = std::max(newest_backup_snapshot, last_backup_commit);
    // A backup exactly at the floor is still shared history and may go on. With a floor of 50,
    // position 50 passes and position 60 is refused, because commits 51 to 60 were abandoned by
    // the store.
    if (floor && position > *floor)
        return std::unexpected(backup_refused(fmt::format(
            "the store was rolled back in place to commit {}, before the backup's commit {}: the backup holds history "
            "the store no longer has (it is in the store's attic). Back up into a NEW directory (a full backup, "
            "--full); "
            "keep this backup as the archive of the abandoned history",
            *floor, position)));

    auto store_wal = list_wal(store);
    if (!store_wal) return std::unexpected(std::move(store_wal.error()));
    const std::optional<WalCut> cut = store_identity.wal_cut;
    // Alters the list in place, so it must come before the set check, before is_newest and before
    // the loops that choose segments by index.
    drop_refused_segments(*store_wal, cut ? std::optional<std::uint64_t>(cut->segment) : std::nullopt);
    for (auto& p : wal::wal_set_problems(store, *store_wal, store_identity.wal_head))
        store_findings.problem(p.file, std::nullopt, p.reason);

    // What of the WAL to copy.
    IncrementPlan plan;
    plan.marks = std::move(marks);
    // The first commit that the backup lacks. A store segment that is to join on must start at or
    // before it.
    const std::uint64_t need = increment_backup::next(position);
    std::optional<std::uint64_t> threshold;
    const auto is_newest = [&](std::size_t i) { return i + 1 == store_wal->size(); };
    // Without a segment in the backup, copying starts at the last store segment that begins at or
    // before `need`. With need 11 and segments starting at 1, 8 and 15, that is 8, so 8 and 15 are
    // copied whole. If even the first one starts later, the WAL in between is gone and the
    // increment is refused. An empty store WAL leaves the threshold unset and no segment is
    // planned.
    if (!last_segment) {
        if (!store_wal->empty()) {
            std::optional<std::size_t> taken;
            for (std::size_t i = 0; i < store_wal->size(); ++i)
                if ((*store_wal)[i].first <= need) taken = i;
            const std::size_t t = taken.value_or(0);
            if ((*store_wal)[t].first > need)
                return std::unexpected(increment_backup::wal_pruned(position, (*store_wal)[t].first));
            threshold = (*store_wal)[t].first;
        }
    } else {
        const auto& [f, cb] = *last_segment;
        std::optional<std::size_t> same;
        for (std::size_t i = 0; i < store_wal->size(); ++i)
            if ((*store_wal)[i].first == f) same = i;
        if (same) {
            const DirPath& store_path = (*store_wal)[*same].second;
            auto source = increment_backup::check_source_segment(store, f, store_path, durable, cut, is_newest(*same),
                                                                 store_identity, store_findings);
            // The backup's last segment starts beyond what the store holds durably, so it cannot
            // be a prefix of a store segment.
            if (source.state == increment_backup::SourceRead::NotRead)
                return std::unexpected(increment_backup::not_a_prefix(target, f));
            if (source.state == increment_backup::SourceRead::Failed)
                return std::unexpected(
                    std::move(store_findings).into_error(DamageSide::Store, store, target.display(), false));
            const SegmentCheck& cs = source.check;
            const DirPath backup_path = target.join(wal::segment_name(f));
            auto bh = target.dir().read_range(backup_path.rel(), 0, 64);
            if (!bh) return std::unexpected(io_error("reading a WAL segment header", bh.error()));
            auto sh = store.dir().read_range(store_path.rel(), 0, 64);
            if (!sh) return std::unexpected(io_error("reading a WAL segment header", sh.error()));
            // Equal first 64 bytes mark both files as the same segment. It then counts as a prefix
            // if the store's copy is at least as long and has the same frame bytes at the offset
            // of the backup's last record.
            if (*bh == *sh) {
                if (cs.end < cb.end) return std::unexpected(increment_backup::not_a_prefix(target, f));
                if (cb.last_record) {
                    auto bf = target.dir().read_range(backup_path.rel(), *cb.last_record, 25);
                    if (!bf) return std::unexpected(io_error("reading a WAL record frame", bf.error()));
                    auto sf = store.dir().read_range(store_path.rel(), *cb.last_record, 25);
                    if (!sf) return std::unexpected(io_error("reading a WAL record frame", sf.error()));
                    if (*bf != *sf) return std::unexpected(increment_backup::not_a_prefix(target, f));
                }
                // Equal ends mean that there is nothing to append and no tail is planned. With
                // ends at 400 and 900, the tail starts at old_len 400 and adds 500 bytes.
                if (cs.end > cb.end) {
                    TailCopy tail;
                    tail.check = cs;
                    tail.path = store_path;
                    tail.first_commit = f;
                    tail.old_len = cb.end;
                    plan.tail = std::move(tail);
                }
            } else {
                // A different header under the same name is accepted in one case: the backup's
                // segment has no commits and the store was rolled back since the backup. Then no
                // history is lost by replacing the file whole; otherwise the two histories have
                // parted.
                if (!cb.commits.empty() || !floor) return std::unexpected(increment_backup::not_a_prefix(target, f));
                plan.replaced = SegmentCopy{cs, store_path, f};
            }
        } else {
            // The store no longer has the backup's last segment, so a later one must take over
            // without a gap. For position 30, a next segment starting at 31 is fine, while one
            // starting at 35 means that commits 31 to 34 were pruned.
            std::optional<std::size_t> later;
            for (std::size_t i = 0; i < store_wal->size() && !later; ++i)
                if ((*store_wal)[i].first > f) later = i;
            if (!later) return std::unexpected(increment_backup::not_a_prefix(target, f));
            if ((*store_wal)[*later].first > need)
                return std::unexpected(increment_backup::wal_pruned(position, (*store_wal)[*later].first));
        }
        // Segment f has been dealt with above as tail, replacement or unchanged, so the copying of
        // whole segments starts after it.
        threshold = increment_backup::next(f);
    }
    if (threshold) {
        for (std::size_t i = 0; i < store_wal->size(); ++i) {
            const auto& [f, path] = (*store_wal)[i];
            if (f < *threshold) continue;
            auto source = increment_backup::check_source_segment(store, f, path, durable, cut, is_newest(i),
                                                                 store_identity, store_findings);
            // Later segments start even further beyond the durable position, so the loop can end
            // here. A failed check, by contrast, moves on to the next segment so that its problems
            // are found as well.
            if (source.state == increment_backup::SourceRead::NotRead) break;
            if (source.state == increment_backup::SourceRead::Failed) continue;
            plan.segments.push_back(SegmentCopy{std::move(source.check), path, f});
        }
    }

    // Which snapshots to copy.
    auto store_snapshots = list_snapshots(store);
    if (!store_snapshots) return std::unexpected(std::move(store_snapshots.error()));
    for (const auto& [s, dir_path] : *store_snapshots) {
        // The test for an empty list is needed because newest_backup_snapshot is 0 both for "none"
        // and for a snapshot at commit 0; without it, a first snapshot at commit 0 would be
        // skipped.
        if (!backup_snapshots->empty() && s <= newest_backup_snapshot) continue;
        auto repaired = backup_check::check_snapshot(store, dir_path, true, store_findings);
        // Once the store has a problem, from the WAL checks or a snapshot, the increment can't go
        // ahead. The loop then goes on checking snapshots but plans no more copies.
        if (store_findings.has_problems()) continue;
        auto manifest = read_manifest(dir_path);
        if (!manifest) return std::unexpected(std::move(manifest.error()));
        SnapshotCopy copy{dir_path, {kManifestFile, kSchemaFile}, std::move(repaired), s};
        const DirPath in_backup = target.join(kSnapshotsDir).join(seq_name(s));
        for (const auto& row : manifest->manifest.segments) {
            // A name without a slash belongs to this snapshot's own directory. One with a slash
            // points into the directory of another snapshot, and that file must be in the backup
            // too, or the copied snapshot would be incomplete.
            if (row.file.find('/') == std::string::npos) {
                copy.files.push_back(row.file);
                continue;
            }
            const std::string name = fmt::format("{}/{}", kSnapshotsDir, row.file);
            if (auto held = segment_path(in_backup, row.file)) {
                auto len = held->dir().file_len(held->rel());
                // Presence with the length given in the manifest is enough to reuse the backup's
                // file.
                if (len && *len == row.length) continue;
                // A file of that name that the increment cannot use: it is never overwritten (the undo
                // removes only what the increment created), so the increment stops here.
                if (held->exists())
                    return std::unexpected(
                        backup_refused(fmt::format("the backup's file {} differs in length from the one the snapshot "
                                                   "at commit {} uses: back up into a "
                                                   "new, empty directory (--full)",
                                                   name, s)));
            }
            bool planned = false;
            // Two new snapshots may use the same older file. It must enter the plan once, since
            // the plan's names also become the INTENT's list of created files.
            for (const auto& r : plan.referenced) planned = planned || r.name == name;
            // A file of a snapshot this increment copies whole arrives with that snapshot; copying it
            // ahead would leave a partial directory where the snapshot's own must go.
            const std::string_view holder = std::string_view(row.file).substr(0, row.file.find('/'));
            for (const auto& earlier : plan.snapshots) planned = planned || seq_name(earlier.commit_seq) == holder;
            if (planned) continue;
            auto source = segment_path(dir_path, row.file);
            std::optional<std::uint64_t> len;
            if (source)
                if (auto l = source->dir().file_len(source->rel())) len = *l;
            // The manifest's length decides here too: a source that can't be resolved, can't be
            // measured or has another length counts as not held.
            if (!source || !len || *len != row.length)
                return std::unexpected(
                    backup_refused(fmt::format("the snapshot at commit {} uses the file {} of an older snapshot that "
                                               "neither the backup nor the store "
                                               "holds",
                                               s, row.file)));
            plan.referenced.push_back(ReferencedFile{name, *source, row.length});
        }
        plan.snapshots.push_back(std::move(copy));
    }

    // Runs after the whole WAL plan is known, since a gap may lie between two segments that are
    // each sound by themselves.
    increment_backup::check_wal_continues(last_backup_commit, position,
                                          increment_backup::copied_commits(plan.tail, plan.replaced, plan.segments),
                                          store_findings);
    // The last point at which collected store problems stop the increment, ahead of the writes of
    // its own that follow.
    if (store_findings.has_problems())
        return std::unexpected(std::move(store_findings).into_error(DamageSide::Store, store, target.display(), false));

    BackupReport report;
    const std::int64_t old_taken = backup_identity.backup_marker->taken_at;
    // Keeps the time strictly rising even if the clock went back: with an old time of 1000 and a
    // clock at 990, the result is 1001. At INT64_MAX it stays put so that the addition can't
    // overflow.
    report.taken_at = std::max(old_taken == INT64_MAX ? INT64_MAX : old_taken + 1, now());
    report.incremental = true;
    report.commit_seq = position;
    report.previous_commit_seq = position;
    report.newest_snapshot = newest_backup_snapshot;
    report.lineage_changed = backup_identity.lineage != store_identity.lineage;
    report.warnings = std::move(store_findings.warnings);

    // A changed lineage counts as work even without files to copy, because the backup must then
    // take over the store's new identity.
    const bool nothing = !plan.tail && !plan.replaced && plan.segments.empty() && plan.snapshots.empty() &&
                         plan.referenced.empty() && !report.lineage_changed;
    if (nothing) {
        // Starts from the backup's own identity and renews the marker and the clean-close commit.
        // This is a single file write, done without an INTENT.
        GraphFile file = backup_identity;
        file.backup_marker = BackupMarker{position, report.taken_at};
        file.clean_close_commit = position;
        if (auto w = write_graph_file(target, file); !w) return std::unexpected(std::move(w.error()));
        return report;
    }

    Intent intent;
    intent.op = kIncrementOp;
    // Lists what the increment will create: referenced files, whole snapshot directories and new
    // segments. The tail and the replaced segment exist beforehand, so they go into the parameters
    // instead; an undo that removed them as created files would destroy backup data.
    for (const auto& r : plan.referenced) intent.files.push_back(r.name);
    for (const auto& s : plan.snapshots)
        intent.files.push_back(fmt::format("{}/{}", kSnapshotsDir, seq_name(s.commit_seq)));
    for (const auto& s : plan.segments) intent.files.push_back(wal::segment_name(s.first_commit));
    intent.started_at = report.taken_at;
    intent.params.emplace_back("graph_before", backup_hex::hex_bytes(backup_identity.encode()));
    intent.params.emplace_back("taken_at", std::to_string(report.taken_at));
    if (plan.tail) {
        intent.params.emplace_back("tail", wal::segment_name(plan.tail->first_commit));
        // The length before the append, without which the old end of the grown segment could not
        // be found again.
        intent.params.emplace_back("tail_len", std::to_string(plan.tail->old_len));
    }
    if (plan.replaced) intent.params.emplace_back("replaced", wal::segment_name(plan.replaced->first_commit));
    // Must succeed before apply_increment touches the backup. Without it, an interruption halfway
    // would leave no record of what to undo.
    if (auto w = Intent::write(intent, target); !w) return std::unexpected(std::move(w.error()));

    auto applied = apply_increment(target, backup_identity, store_identity, report, plan);
    // There are three outcomes: an error, a value with findings, and an empty value, which alone
    // means success.
    if (applied && !*applied) return report;
    PersistError failure = applied ? [&] {
    // Bad findings after copying can come from either side. The sources are checked again first:
    // if they now show a problem, the store is reported as damaged, otherwise the findings are put
    // down to the backup.
    if (auto bad = recheck_sources(store, plan, store_identity))
      return std::move(*bad).into_error(DamageSide::Store, store, target.display(), false);
    return backup_damage(store, target, std::move(**applied));
  }()
                                 : std::move(applied.error());
    // Undoes the work with the same intent and the earlier identity while the target is still
    // locked. The caller receives the failure that led here.
    roll_back_increment(target, intent, backup_identity);
    return std::unexpected(std::move(failure));
}

}  // namespace marrowvine::persist::store::backup
