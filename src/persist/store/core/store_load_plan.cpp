// Read-only loads of a store's state at a recovery target (backups, rollback,
// fork): a plan of the snapshot and WAL segments to read, then a recovery.
#include <fmt/format.h>

#include "persist/store/core/bytes.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/wal/marks_file.hpp"

namespace marrowvine::persist::store {

// Chooses what to read and changes nothing on disk. A mark is first turned into its commit number,
// then the last listed snapshot not past the target is taken, then the WAL segments from the one
// that continues it.
Result<wal::LoadPlan> StoreCore::load_plan_at(const DirPath& dir, journal::RecoveryTarget target,
                                              const StoreOptions& options) {
    if (auto r = refuse_other_version(dir); !r) return std::unexpected(std::move(r.error()));
    auto read = read_graph_file(dir);
    if (!read) return std::unexpected(std::move(read.error()));
    const GraphFile& gf = read->file;
    if (auto r = guard_version(dir, gf.format_version); !r) return std::unexpected(std::move(r.error()));

    auto wal = list_wal(dir);
    if (!wal) return std::unexpected(std::move(wal.error()));
    std::optional<std::uint64_t> cut_segment;
    if (gf.wal_cut) cut_segment = gf.wal_cut->segment;
    drop_refused_segments(*wal, cut_segment);

    auto snaps = list_snapshots(dir);
    if (!snaps) return std::unexpected(std::move(snaps.error()));

    if (auto* m = std::get_if<journal::RecoveryTarget::Mark>(&target.kind)) {
        std::optional<std::vector<graph::Mark>> marks = wal::read_marks(dir);
        // Without a stored marks list the segments themselves are scanned, which is slower but
        // gives the same kind of list.
        if (!marks) {
            std::vector<DirPath> paths;
            for (const auto& [n, p] : *wal) paths.push_back(p);
            marks = wal::scan_marks(paths, options.value_depth());
        }
        const graph::Mark* found = nullptr;
        for (const auto& mk : *marks)
            if (mk.name == m->name) {
                found = &mk;
                break;
            }
        if (found == nullptr)
            return std::unexpected(PersistError::target_not_reached(target.display(), "no such mark in the store"));
        // With the oldest snapshot at commit 10, a mark at commit 5 cannot be rebuilt, as loading
        // only moves forward from a snapshot. With no snapshots at all this test is skipped and
        // the search below reports the failure.
        if (!snaps->empty() && found->commit_seq < snaps->front().first)
            return std::unexpected(PersistError::target_not_reached(
                target.display(),
                fmt::format("the mark is at commit {}, before the oldest snapshot (commit {}): a prune "
                            "removed the history it needs",
                            found->commit_seq, snaps->front().first)));
        // From here on only commit, time or untargeted loads remain. The assignment destroys the
        // alternative that m points to, so m must not be used afterwards.
        target = journal::RecoveryTarget::commit(found->commit_seq);
    }

    std::optional<Numbered> chosen;
    // Each match replaces the previous one, so the result is the newest only because the list
    // ascends by commit. With snapshots at 10, 20 and 30, a target of commit 25 gives 20; a target
    // that is neither commit nor time gives 30. An unreadable listing fails the plan even if that
    // snapshot would not be chosen.
    for (const auto& [commit, path] : *snaps) {
        auto info = read_listing(path);
        if (!info) return std::unexpected(std::move(info.error()));
        bool qualifies = true;
        if (auto* c = std::get_if<journal::RecoveryTarget::Commit>(&target.kind)) qualifies = commit <= c->commit_seq;
        if (auto* t = std::get_if<journal::RecoveryTarget::Time>(&target.kind))
            qualifies = static_cast<std::int64_t>(info->created_at) <= t->micros;
        if (qualifies) chosen.emplace(commit, path);
    }
    if (!chosen)
        return std::unexpected(PersistError::target_not_reached(
            target.display(), "no snapshot at or before it (pruned, or before the store's start)"));

    // The first commit the snapshot lacks, held at the maximum instead of wrapping to 0.
    const std::uint64_t start = chosen->first == UINT64_MAX ? UINT64_MAX : chosen->first + 1;
    std::size_t first = 0;
    // Finds the last segment beginning at or before start. For snapshot 20, start is 21: segments
    // beginning at 1, 15 and 30 give the one at 15, which can hold commit 21. If none begins early
    // enough, reading starts at the first segment.
    for (std::size_t i = 0; i < wal->size(); ++i)
        if ((*wal)[i].first <= start) first = i;
    wal::LoadPlan plan;
    plan.memory_limit = options.memory_limit;
    plan.value_depth = options.value_depth();
    plan.snapshot_dir = chosen->second;
    // Segments past the target are included too; the target travels in the plan, and recovery
    // applies it.
    for (std::size_t i = first; i < wal->size(); ++i) {
        std::optional<std::uint64_t> limit;
        // Only the segment named by a pending cut is limited, to the cut's offset; the others are
        // read without a limit.
        if (gf.wal_cut && (*wal)[i].first == gf.wal_cut->segment) limit = gf.wal_cut->offset;
        plan.segments.push_back({(*wal)[i].second, limit});
    }
    for (const auto& [id, bound] : gf.chain()) plan.lineage.push_back({wide_id(id), bound});
    plan.target = std::move(target);
    return plan;
}

// Builds the state in a fresh recovery from the plan, without using an open store's graph.
Result<journal::Recovered> StoreCore::load_at(const DirPath& dir, journal::RecoveryTarget target,
                                              const StoreOptions& options) {
    auto plan = load_plan_at(dir, std::move(target), options);
    if (!plan) return std::unexpected(std::move(plan.error()));
    auto source = DirSnapshotReader::open(plan->snapshot_dir);
    if (!source) return std::unexpected(std::move(source.error()));
    journal::Recovery recovery;
    (void)std::move(recovery).snapshot(std::move(*source));
    recovery.target = plan->target;
    recovery.lineage = plan->lineage;
    recovery.memory_limit = plan->memory_limit;
    recovery.value_depth = plan->value_depth;
    auto readers = plan->journal_readers();
    if (!readers) return std::unexpected(std::move(readers.error()));
    // Readers are added in the plan's order, which is the order of the segments. The returned
    // value is dropped because the calls are made for their effect on recovery, which run() then
    // consumes.
    for (auto& r : *readers) (void)std::move(recovery).journal(std::move(r));
    return std::move(recovery).run();
}

}  // namespace marrowvine::persist::store
