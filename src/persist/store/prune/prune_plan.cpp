// Planning a prune: the kept boundary, the snapshots and WAL segments that go,
// the files that kept manifests still use, and the estimate of what a prune
// would free.
#include <algorithm>

#include "base/saturating.hpp"
#include "persist/manifest.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/wal/marks_file.hpp"

namespace marrowvine::persist::maintenance {

using namespace marrowvine::persist::store;

namespace prune_planning {

// The number after the last "-" of an attic entry name: an optional "+", then decimal digits.
std::optional<std::uint64_t> name_number(std::string_view name) {
    const auto dash = name.rfind('-');
    if (dash == std::string_view::npos) return std::nullopt;
    return rollback::parse_u64(name.substr(dash + 1));
}

// Names that start with the prefix sort directly from the prefix onwards, so looking at the first
// entry not below it is enough.
bool has_prefix_in(const ReferencedFiles& set, const std::string& prefix) {
    auto it = set.lower_bound(prefix);
    return it != set.end() && it->starts_with(prefix);
}

}  // namespace prune_planning

// Only reads, so a failure leaves the store as it was. The choices below rely on snapshots and WAL
// segments being listed in ascending order. A store without snapshots gives an empty plan.
Result<PrunePlan> plan_prune(const DirPath& root, std::uint64_t up_to, const std::vector<AtticPair>& pairs) {
    PrunePlan plan;
    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(snaps.error());
    plan.snapshot_list = std::move(*snaps);
    const auto& s = plan.snapshot_list;
    const std::size_t n = s.size();
    if (n == 0) return plan;
    std::optional<std::size_t> k;
    // Ends on the newest snapshot at or below the limit. If there is none, the oldest snapshot
    // becomes the boundary and nothing is planned.
    for (std::size_t i = 0; i < n; ++i)
        if (s[i].first <= up_to) k = i;
    if (!k) {
        plan.report.kept_from = s[0].first;
        return plan;
    }
    // The boundary never passes the second newest snapshot, so the newest two survive any limit.
    // With snapshots 10, 20, 30 and 40, a limit of 25 gives 20, while a limit of 100 picks 40 but
    // is held down to 30. A single snapshot is its own boundary.
    const std::uint64_t second_newest = n >= 2 ? s[n - 2].first : s[*k].first;
    const std::uint64_t boundary = std::min(s[*k].first, second_newest);
    std::uint64_t kept_from = boundary;
    // Each base is compared with the boundary and not with the falling kept_from, so every entry
    // that holds history back is reported. With a boundary of 30 and bases 20 and 10, both are
    // listed and kept_from becomes 10.
    for (const auto& [id, base] : pairs) {
        if (base < boundary) {
            plan.report.held_by_attic.push_back(id);
            kept_from = std::min(kept_from, base);
        }
    }
    plan.report.kept_from = kept_from;

    auto wal = list_wal(root);
    if (!wal) return std::unexpected(wal.error());
    std::optional<std::uint64_t> oldest_kept;
    // Replay after the oldest kept snapshot starts at the next commit, so the last segment that
    // begins at or before that commit must stay. With kept_from 30 and segments starting at 1, 25
    // and 40, the one at 25 is the oldest kept and only the one at 1 goes. The saturating add
    // keeps the largest number from wrapping to 0.
    const std::uint64_t next = base::sat_add(kept_from, 1);
    for (const auto& [first, path] : *wal)
        if (first <= next) oldest_kept = first;
    // When every segment starts later than that commit, the first one becomes the oldest kept and
    // no segment is removed.
    if (!oldest_kept && !wal->empty()) oldest_kept = wal->front().first;

    for (const auto& [commit, path] : s) {
        if (commit >= kept_from) continue;
        plan.report.snapshots_removed.push_back(commit);
        plan.planned_files.push_back(path.relative_to(root));
    }
    for (const auto& [first, path] : *wal) {
        if (!oldest_kept || first >= *oldest_kept) continue;
        plan.report.segments_removed.push_back(first);
        plan.planned_files.push_back(path.relative_to(root));
    }
    if (!plan.report.snapshots_removed.empty()) {
        // A marks file that is missing holds no marks; one that cannot be read or decoded is a
        // failure, so that a prune never reports fewer unreachable marks than it makes.
        auto bytes = root.dir().read(root.join(kMarksFile).rel(), store::wal::kMarksReadLimit);
        if (!bytes && bytes.error().kind != dir::IoKind::NotFound)
            return std::unexpected(io_error("reading the marks file", bytes.error()));
        if (bytes) {
            auto marks = store::wal::decode_marks(*bytes);
            if (!marks)
                return std::unexpected(PersistError::corrupt(
                    kMarksFile, 0, "the marks file does not decode; the next open rebuilds it from the WAL"));
            // Marks below the oldest snapshot are left out, as are those from kept_from on. With
            // an oldest snapshot of 10 and kept_from 30, marks at 10 to 29 are reported.
            for (const auto& m : *marks)
                if (m.commit_seq >= s[0].first && m.commit_seq < kept_from)
                    plan.report.marks_unreachable.push_back(m.name);
        }
    }
    return plan;
}

Result<ReferencedFiles> referenced_files(const DirPath& root, const std::vector<DirPath>& dirs) {
    ReferencedFiles out;
    for (const auto& d : dirs) {
        auto read = read_manifest(d);
        if (!read) return std::unexpected(read.error());
        for (const auto& row : read->manifest.segments) {
            // A name without "/" lies in the snapshot's own directory and stays or goes with it;
            // only files borrowed from elsewhere need protection.
            if (row.file.find('/') == std::string::npos) continue;
            auto path = segment_path(d, row.file);
            if (!path) continue;
            out.insert(path->relative_to(root));
        }
    }
    return out;
}

// Splits the planned paths into snapshot directories, which may hold files that others use, and
// the rest, which are removed as planned. Holders below kept_from join the directories, so files
// that an earlier prune retained go once nothing uses them.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>> spare_retained(
    const DirPath& root, const std::vector<std::string>& planned_files, const ReferencedFiles& referenced,
    std::uint64_t kept_from) {
    std::vector<std::string> candidates;
    std::vector<std::string> others;
    const std::string snaps_prefix = std::string(kSnapshotsDir) + "/";
    for (const auto& p : planned_files) (p.starts_with(snaps_prefix) ? candidates : others).push_back(p);
    auto holders = list_holders(root);
    if (!holders) return std::unexpected(holders.error());
    for (const auto& [commit, path] : *holders)
        if (commit < kept_from) candidates.push_back(path.relative_to(root));

    std::pair<std::vector<std::string>, std::vector<std::string>> out;
    auto& [removal, retained] = out;
    for (const auto& c : candidates) {
        // The closing "/" keeps a directory ending in 1 from matching files of the one ending in
        // 10.
        const std::string prefix = c + "/";
        // A directory with no file in use is removed whole, as a single path; otherwise its
        // entries are sorted out one by one.
        if (!prune_planning::has_prefix_in(referenced, prefix)) {
            removal.push_back(c);
            continue;
        }
        auto entries = root.dir().list(root.join(c).rel());
        if (!entries) return std::unexpected(io_error("listing a snapshot directory", entries.error()));
        std::vector<std::string> names;
        for (const auto& e : *entries) names.push_back(e.name);
        // The manifest comes first because the prune removes in list order: stopping after it
        // leaves a holder, not a snapshot that looks complete but lacks files.
        std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
            if ((a == kManifestFile) != (b == kManifestFile)) return a == kManifestFile;
            return a < b;
        });
        for (const auto& name : names) {
            std::string path = prefix + name;
            (referenced.contains(path) ? retained : removal).push_back(std::move(path));
        }
    }
    // WAL segments go to the end of the list, so the old snapshots are gone before the segments
    // they would need.
    for (auto& o : others) removal.push_back(std::move(o));
    return out;
}

// Goes through the same planning and splitting as the prune but takes no lock and verifies no
// snapshot, so a prune can still refuse where this gives a figure.
Result<std::pair<PruneReport, std::uint64_t>> prune_estimate(const DirPath& root, std::uint64_t up_to) {
    auto snaps = list_snapshots(root);
    if (!snaps) return std::unexpected(snaps.error());
    std::vector<AtticPair> pairs;
    if (auto entries = root.dir().list(root.join("attic").rel())) {
        for (const auto& e : *entries) {
            if (e.kind != dir::EntryKind::Dir || e.name.starts_with("removing-")) continue;
            auto m = prune_planning::name_number(e.name);
            if (!m) continue;
            const DirPath entry = root.join("attic").join(e.name);
            // The entry's base is worked out from its first commit, the lower of the number in its
            // name and the start of its first WAL segment. With 31 in the name, a segment at 25
            // and snapshots 10, 20 and 30, the commit before is 24 and the base is 20. The test
            // for 0 prevents a wrap below zero, and the base stays 0 when no snapshot is old
            // enough.
            if (auto w = list_wal(entry); w && !w->empty()) *m = std::min(*m, w->front().first);
            const std::uint64_t v = *m == 0 ? 0 : *m - 1;
            std::uint64_t base = 0;
            for (const auto& [commit, path] : *snaps)
                if (commit <= v) base = commit;
            pairs.emplace_back(e.name, base);
        }
    }
    auto plan = plan_prune(root, up_to, pairs);
    if (!plan) return std::unexpected(plan.error());
    auto holders = list_holders(root);
    if (!holders) return std::unexpected(holders.error());
    const std::uint64_t kept_from = plan->report.kept_from;
    const bool old_holder =
        std::any_of(holders->begin(), holders->end(), [&](const Numbered& h) { return h.first < kept_from; });
    // Old holders matter here even when the plan is empty, since spare_retained may still find
    // files in them to free.
    if (plan->planned_files.empty() && !old_holder) return std::pair{std::move(plan->report), std::uint64_t{0}};

    std::vector<DirPath> dirs;
    for (const auto& [commit, path] : plan->snapshot_list)
        if (commit >= kept_from) dirs.push_back(path);
    if (auto attic = rollback::attic_snapshot_dirs(root)) dirs.insert(dirs.end(), attic->begin(), attic->end());
    ReferencedFiles referenced;
    // If a manifest cannot be read, the set stays empty and every candidate directory is counted
    // in full.
    if (auto r = referenced_files(root, dirs)) referenced = std::move(*r);

    auto spared = spare_retained(root, plan->planned_files, referenced, kept_from);
    if (!spared) return std::unexpected(spared.error());
    plan->report.retained_files = std::move(spared->second);
    std::uint64_t bytes = 0;
    for (const auto& p : spared->first) bytes = base::sat_add(bytes, tree_bytes(root.join(p)));
    return std::pair{std::move(plan->report), bytes};
}

}  // namespace marrowvine::persist::maintenance
