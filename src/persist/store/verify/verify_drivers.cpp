// The open store's verification: its own files scrubbed, up to the durable end
// of the segment being written, and the problems handed to its damage policy.
#include <fmt/format.h>

#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/core/version_refusal.hpp"
#include "persist/store/verify/salvage.hpp"
#include "persist/store/wal/marks.hpp"

namespace marrowvine::persist::store {

Result<maintenance::VerifyReport> StoreCore::verify() {
    std::optional<maintenance::LiveTail> tail;
    // A backup gets no tail, and neither does a store without a durable end; the WAL is then read
    // without that bound.
    if (!backup_)
        if (auto end = shared_->cell.durable_end()) {
            // Segment and position come from a single read, so they belong together even if the
            // writer moves on meanwhile.
            const auto v = end->read();
            tail = maintenance::LiveTail{v.segment, v.position};
        }
    auto report = maintenance::verify(shared_->dir, tail);
    // Backups and stores opened for maintenance get their findings only through the return value;
    // the damage policy is not involved.
    const bool reports = !backup_ && !maintenance_;
    if (!report) {
        // Of the errors that stop a verification, only this kind is passed on as damage; the
        // others, such as a failed read, just go back to the caller.
        if (reports && report.error().kind == PersistError::Kind::NotAStore)
            shared_->report_damage("verify", {problem_of(shared_->dir, report.error())});
        return report;
    }
    if (reports && !report->problems.empty()) shared_->report_damage("verify", report->problems);
    return report;
}

namespace verify_driving {

constexpr std::uint64_t kRepairSegmentBytes = 268435456;
constexpr std::uint32_t kRepairChunkBytes = 1048576;

// A failed lookup and an absent entry both give false; an entry of any kind, even a directory,
// gives true.
bool has_entry(const DirPath& root, const char* name) {
    auto kind = root.dir().entry_kind(root.join(name).rel());
    return kind && kind->has_value();
}

}  // namespace verify_driving

// The source is only read: no lock of it is taken and nothing of it changes.
Result<damage::RepairReport> StoreCore::repair_at(const DirPath& source, const DirPath& destination) {
    if (auto r = refuse_other_version(source); !r) return std::unexpected(r.error());
    if (verify_driving::has_entry(source, kGraphFile) || verify_driving::has_entry(source, kGraphCopyFile)) {
        auto read = read_graph_file(source);
        // Only an older format stops the repair here. Any other failure to read the identity goes
        // on to salvage, since a damaged GRAPH file is one of the things to be repaired.
        if (!read && read.error().kind == PersistError::Kind::OlderFormat) return std::unexpected(read.error());
        if (read)
            if (auto g = guard_version(source, read->file.format_version); !g) return std::unexpected(g.error());
    } else {
        // With both identity files gone, a snapshots directory is the remaining sign of a store; a
        // plain file of that name does not count.
        auto kind = source.dir().entry_kind(source.join(kSnapshotsDir).rel());
        if (!kind || !kind->has_value() || **kind != dir::EntryKind::Dir)
            return std::unexpected(not_a_store(source.display(), "it has no GRAPH file and no snapshots"));
    }

    auto salvaged = damage::salvage(source, damage::SalvageLimits{4096});
    if (!salvaged) return std::unexpected(salvaged.error());
    // Copied out because the report is moved away below, while the commit is needed up to the end.
    const std::uint64_t commit = salvaged->report.commit;

    StoreOptions options;
    options.damage_policy = salvaged->graph_file.damage_policy;
    // A recorded size of 0 becomes 1. This is the setting of the new store; the snapshot written
    // here uses kRepairChunkBytes instead.
    options.chunk_bytes = salvaged->graph_file.chunk_bytes == 0 ? 1 : salvaged->graph_file.chunk_bytes;
    options.segment_bytes = verify_driving::kRepairSegmentBytes;

    graph::TraversalGraph& graph = salvaged->graph;
    // Must be taken before set_graph_id replaces it, as the new snapshot names it as its parent.
    const value::Uuid old_id = narrow_id(graph.graph_id());
    const value::Uuid new_id = value::uuid::new_v7();
    graph.set_graph_id(wide_id(new_id));
    // The new id goes first and the salvaged history follows, so the repaired store continues the
    // old chain under an id of its own.
    std::vector<LineageEntry> lineage{LineageEntry{new_id, commit, now()}};
    for (const auto& e : salvaged->graph_file.lineage) lineage.push_back(e);

    snapshot::WriteOptions write;
    write.name = "repaired";
    write.parent_graph_id = old_id;
    write.parent_commit_seq = commit;
    write.segment_bytes = verify_driving::kRepairSegmentBytes;
    write.chunk_bytes = verify_driving::kRepairChunkBytes;
    if (auto r = create_lineage(destination, graph, std::move(lineage), write, options); !r)
        return std::unexpected(r.error());

    // The copy is read back in full before success is reported, and a single problem turns the
    // repair into an error. What was written stays in the destination.
    auto check = maintenance::verify(destination);
    if (!check) return std::unexpected(check.error());
    if (!check->problems.empty()) {
        std::string list;
        for (const auto& p : check->problems) list += (list.empty() ? "" : ", ") + p.debug();
        return std::unexpected(
            store_refused("repair the store", StoreFailure::CopyDoesNotVerify,
                          fmt::format("the repaired store in {} does not verify: [{}]", destination.display(), list)));
    }

    damage::RepairReport report;
    report.graph_id = new_id;
    report.damage = std::move(salvaged->report);
    report.path = destination.display();
    report.repaired = std::move(salvaged->repaired);
    report.lost_commits = std::move(salvaged->lost_commits);
    report.lost_ids = std::move(salvaged->lost_ids);
    report.lost_elements = std::move(salvaged->lost_elements);
    report.diverged = std::move(salvaged->diverged);
    // Read from the source, because the new store is created without its marks; the caller learns
    // here which ones were left behind.
    report.marks_not_carried = marks_up_to(source, commit);
    report.commit_seq = commit;
    return report;
}

}  // namespace marrowvine::persist::store
