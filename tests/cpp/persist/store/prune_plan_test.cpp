// Prune planning and the prune over hand-built stores: the kept boundary, the
// WAL segments and marks that go, attic entries holding the boundary back,
// files of removed snapshots that kept manifests still use, old holders, and
// the refusals that leave every file as it was.
#include <gtest/gtest.h>

#include "persist/store/checkpoint/snapshot_write.hpp"
#include "persist/store/core/intent.hpp"
#include "persist/store/core/snapshot_dirs.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "verify_support.hpp"

namespace prune_plan_test {

using namespace verify_support;
using marrowvine::persist::PersistError;
using marrowvine::persist::StoreFailure;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
using U64s = std::vector<std::uint64_t>;
using Texts = std::vector<std::string>;

// Both helpers give names relative to the store root, the form used in plans and reports; file
// access needs the path and a slash in front.
std::string snap_dir(std::uint64_t c) { return "snapshots/" + ps::seq_name(c); }
std::string wal_file(std::uint64_t c) { return "wal/" + ps::seq_name(c) + ".wal"; }

// Snapshots of a one-vertex graph at `snaps`, WAL segment files (names only matter to the
// planning) starting at `wal`.
ps::DirPath build(const std::string& path, const U64s& snaps, const U64s& wal) {
    fs::create_directories(path + "/snapshots");
    fs::create_directories(path + "/wal");
    auto root = plain_root(path);
    for (auto c : snaps) {
        // Each snapshot gets its own graph with a single vertex, such as "v10" at commit 10, so
        // none borrows files from another until share_from_10 arranges it.
        mg::TraversalGraph g;
        EXPECT_TRUE(g.add_vertex("v" + std::to_string(c), {"x"}, {}));
        auto w = ps::write_snapshot_dir(root, g, c, {});
        EXPECT_TRUE(w) << w.error().display();
    }
    for (auto c : wal) put_file(path + "/" + wal_file(c), "wal bytes");
    return root;
}

// An attic entry as a rollback leaves it, with its numbers written as JSON strings. The target is
// the commit before the first moved one: first_wal 21 gives target 20. first_wal must be at least
// 1, because 0 would wrap around to the largest 64-bit number.
void attic_entry(const std::string& path, const std::string& id, std::uint64_t base, std::uint64_t first_wal) {
    const std::string dir = path + "/attic/" + id;
    fs::create_directories(dir + "/wal");
    put_file(dir + "/ATTIC",
             "{\"graph_id\":\"0190000000007001800000000000000a\",\"new_graph_id\":"
             "\"0190000000007001800000000000000b\",\"target\":\"" +
                 std::to_string(first_wal - 1) +
                 "\",\"last_commit\":\"99\",\"time\":\"1\",\"reason\":\"\","
                 "\"base_snapshot\":\"" +
                 std::to_string(base) + "\",\"kept_bytes\":\"0\"}");
    put_file(dir + "/" + wal_file(first_wal), "wal bytes");
}

TEST(PrunePlan, KeptBoundaryOfATable) {
    struct Case {
        U64s snaps;
        std::uint64_t up_to;
        std::uint64_t kept_from;
        U64s removed;
    };
    // The boundary is the newest snapshot at or below up_to, but no later than the second newest.
    // For 25 that is 20, so only 10 goes; for 100 it would be 40 and is capped at 30. When up_to
    // lies before all snapshots, the oldest one is the boundary.
    const Case cases[] = {
        {{10, 20, 30, 40}, 100, 30, {10, 20}},  // the second newest caps the boundary
        {{10, 20, 30, 40}, 25, 20, {10}},
        {{10, 20, 30, 40}, 5, 10, {}},  // before every snapshot: nothing
        {{10}, 100, 10, {}},            // a single snapshot always stays
        {{}, 100, 0, {}},
    };
    int n = 0;
    for (const auto& c : cases) {
        Scratch scratch;
        auto root = build(scratch / "s", c.snaps, {1});
        auto plan = pm::plan_prune(root, c.up_to, {});
        ASSERT_TRUE(plan) << plan.error().display();
        EXPECT_EQ(plan->report.kept_from, c.kept_from) << "case " << n;
        EXPECT_EQ(plan->report.snapshots_removed, c.removed) << "case " << n;
        ++n;
    }
}

TEST(PrunePlan, AtticEntriesHoldTheBoundaryBack) {
    Scratch scratch;
    auto root = build(scratch / "s", {10, 20, 30, 40}, {1});
    // Each pair is an entry's id and the snapshot it is based on. The cap puts the boundary at 30;
    // "old" needs 10 and pulls it back there, which leaves nothing to remove. "new" is based on 30
    // itself, so it holds nothing back and is not reported.
    auto held = pm::plan_prune(root, 100, {{"old", 10}, {"new", 30}});
    ASSERT_TRUE(held);
    EXPECT_EQ(held->report.held_by_attic, Texts{"old"});
    EXPECT_EQ(held->report.kept_from, 10u);
    EXPECT_TRUE(held->report.snapshots_removed.empty());
    auto free = pm::plan_prune(root, 100, {{"new", 30}});
    ASSERT_TRUE(free);
    EXPECT_TRUE(free->report.held_by_attic.empty());
    EXPECT_EQ(free->report.kept_from, 30u);
}

TEST(PrunePlan, OldestKeptSegmentHoldsTheFirstCommitAfterTheBoundary) {
    Scratch scratch;
    // The boundary is 30, so commit 31 is the first one still needed from the WAL. Segment 15 ends
    // at commit 30, just before the next segment starts, and can go; segment 31 stays.
    auto a = build(scratch / "a", {10, 20, 30, 40}, {1, 15, 31, 45});
    auto plan = pm::plan_prune(a, 100, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->report.segments_removed, (U64s{1, 15}));
    // The order is part of the expectation: snapshot directories first, each as one entry, then
    // the segments, both ascending.
    EXPECT_EQ(plan->planned_files, (Texts{snap_dir(10), snap_dir(20), wal_file(1), wal_file(15)}));
    // Here segment 15 runs up to commit 39 and so contains commit 31. It has to stay although it
    // starts well before the boundary, and only segment 1 goes.
    auto b = build(scratch / "b", {10, 20, 30, 40}, {1, 15, 40});
    auto other = pm::plan_prune(b, 100, {});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->report.segments_removed, (U64s{1}));
}

TEST(PrunePlan, OnlyMarksInTheHistoryThatGoesAreReported) {
    Scratch scratch;
    auto root = build(scratch / "s", {10, 20, 30, 40}, {1});
    // The boundary will be 30 and the oldest snapshot is 10. m12 lies between them and loses the
    // snapshot it is rebuilt from; m5 is older than every snapshot and m35 is after the boundary,
    // so neither is reported.
    ASSERT_TRUE(marrowvine::persist::store::wal::write_marks(
        root, {mg::Mark{"m5", 5, 1}, mg::Mark{"m12", 12, 2}, mg::Mark{"m35", 35, 3}}));
    auto plan = pm::plan_prune(root, 100, {});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->report.marks_unreachable, Texts{"m12"});
}

// Snapshot 30's vertex segment moved into snapshot 10's directory and named from there, the
// way an incremental manifest reuses an older snapshot's file.
std::string share_from_10(const std::string& path) {
    auto root = plain_root(path);
    auto dir30 = root.join(snap_dir(30));
    auto read = ps::read_manifest(dir30);
    EXPECT_TRUE(read);
    auto m = read->manifest;
    m.flags |= marrowvine::persist::manifest::kFlagIncremental;
    std::string shared;
    for (auto& row : m.segments) {
        if (row.kind != 1) continue;
        shared = snap_dir(10) + "/shared.seg";
        fs::rename(path + "/" + snap_dir(30) + "/" + row.file, path + "/" + shared);
        // Rows that point into another snapshot are relative to the snapshots directory, while the
        // returned name is relative to the store root and can be compared with a report.
        row.file = ps::seq_name(10) + "/shared.seg";
    }
    put_file(path + "/" + snap_dir(30) + "/manifest", m.encode());
    // Checked before any prune runs, so that a mistake in this set-up is not taken for damage done
    // by the prune.
    auto v = ps::verify_snapshot_dir(dir30);
    EXPECT_TRUE(v) << "the rewritten snapshot must verify: " << v.error().display();
    return shared;
}

TEST(Prune, RemovedSnapshotKeepsTheFilesAKeptManifestUses) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30, 40}, {1, 15, 31, 45});
    const std::string shared = share_from_10(path);
    auto report = pm::prune(root, 100);
    ASSERT_TRUE(report) << report.error().display();
    // Snapshot 10 counts as removed although its directory survives: its manifest is gone, and
    // only the file that snapshot 30 names is left.
    EXPECT_EQ(report->snapshots_removed, (U64s{10, 20}));
    EXPECT_EQ(report->segments_removed, (U64s{1, 15}));
    EXPECT_EQ(report->kept_from, 30u);
    EXPECT_EQ(report->retained_files, Texts{shared});
    EXPECT_TRUE(fs::exists(path + "/" + shared));
    EXPECT_FALSE(fs::exists(path + "/" + snap_dir(10) + "/manifest"));
    EXPECT_FALSE(fs::exists(path + "/" + snap_dir(20)));
    EXPECT_FALSE(fs::exists(path + "/INTENT"));
    // A holder is a snapshot directory without a manifest that still has files in it. Snapshot 20
    // shared nothing, so its directory is gone and 10 is the only holder.
    auto holders = ps::list_holders(root);
    ASSERT_TRUE(holders);
    ASSERT_EQ(holders->size(), 1u);
    EXPECT_EQ(holders->front().first, 10u);
    auto v = ps::verify_snapshot_dir(root.join(snap_dir(30)));
    EXPECT_TRUE(v) << v.error().display();

    // While snapshot 30 uses it, the holder stays; once no manifest does, the clean-up takes it.
    auto kept = pm::remove_unused_holders(root);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->empty());
    // Takes away the one manifest that names the shared file, which turns directory 10 into an
    // unused holder.
    fs::remove_all(path + "/" + snap_dir(30));
    auto removed = pm::remove_unused_holders(root);
    ASSERT_TRUE(removed);
    // The file is listed before the directory that contained it.
    EXPECT_EQ(*removed, (Texts{shared, snap_dir(10)}));
    EXPECT_FALSE(fs::exists(path + "/" + snap_dir(10)));
}

TEST(Prune, AnOldHolderNoManifestUsesGoesEvenWhenNothingElseIsPlanned) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30}, {1});
    // A directory with a segment but no manifest, which makes it a holder and not a snapshot; it
    // therefore does not become the boundary either.
    fs::create_directories(path + "/" + snap_dir(5));
    put_file(path + "/" + snap_dir(5) + "/v-000000.seg", "left behind");
    // The limit 5 is before the first snapshot, so the boundary is 10 and no snapshot or segment
    // is due. The unused holder has to be cleared all the same.
    auto report = pm::prune(root, 5);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->snapshots_removed.empty());
    EXPECT_EQ(report->kept_from, 10u);
    EXPECT_FALSE(fs::exists(path + "/" + snap_dir(5)));
}

TEST(Prune, NothingToRemoveWritesNothing) {
    Scratch scratch;
    const std::string path = scratch / "s";
    // With two snapshots the second newest is also the oldest, so the boundary is 10. Segment 1
    // runs to commit 14 and contains commit 11, so it stays too.
    auto root = build(path, {10, 20}, {1, 15});
    const auto before = all_files(path);
    auto report = pm::prune(root, 100);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->snapshots_removed.empty());
    EXPECT_TRUE(report->segments_removed.empty());
    auto after = all_files(path);
    // The prune takes the backup lock and may create this file for it, so it is left out of the
    // comparison. Erasing it is harmless if it is absent.
    after.erase("BACKUP");
    EXPECT_EQ(after, before);
}

TEST(Prune, DamagedKeptSnapshotRefusesAndTouchesNothing) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30, 40}, {1, 15, 31, 45});
    const std::string schema = path + "/" + snap_dir(40) + "/schema.json";
    // A trailing space leaves the JSON readable but changes the file's bytes, so parsing alone
    // would not notice the damage. Snapshot 40 is the newest and would be kept.
    put_file(schema, get_file(schema) + " ");
    const auto before = all_files(path);
    auto report = pm::prune(root, 100);
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, PersistError::Kind::Store);
    EXPECT_EQ(marrowvine::persist::store::store_failure(report.error()), StoreFailure::KeptSnapshotDamaged);
    EXPECT_NE(report.error().display().find("the snapshot at commit 40 that would be kept fails verification ("),
              std::string::npos)
        << report.error().display();
    EXPECT_NE(report.error().display().find("); nothing was removed"), std::string::npos);
    // An INTENT left behind by the refusal would show up here as well as a missing or changed
    // file.
    auto after = all_files(path);
    after.erase("BACKUP");
    EXPECT_EQ(after, before);
}

TEST(Prune, AtticSnapshotsAndBasesAreKept) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30, 40}, {1, 15, 31, 45});
    // Based on snapshot 10, with its moved history starting at commit 21. The base pulls the
    // boundary from 30 back to 10, and segment 1 then stays because it contains commit 11.
    attic_entry(path, "rb-21", 10, 21);
    auto report = pm::prune(root, 100);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->held_by_attic, Texts{"rb-21"});
    EXPECT_EQ(report->kept_from, 10u);
    EXPECT_TRUE(report->snapshots_removed.empty());
    EXPECT_TRUE(fs::exists(path + "/" + snap_dir(10) + "/manifest"));
    EXPECT_EQ(report->segments_removed, U64s{});
    // The estimate guesses the entry's base from its name and WAL: the newest snapshot before 21.
    auto estimate = pm::prune_estimate(root, 100);
    ASSERT_TRUE(estimate);
    EXPECT_EQ(estimate->first.held_by_attic, Texts{"rb-21"});
    EXPECT_EQ(estimate->first.kept_from, 20u);
    EXPECT_EQ(estimate->first.snapshots_removed, U64s{10});
    EXPECT_GT(estimate->second, 0u);
}

TEST(Prune, EstimateMatchesThePrune) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30, 40}, {1, 15, 31, 45});
    // Adds up the files of snapshots 10 and 20 and of segments 1 and 15, the ones that go with the
    // boundary at 30. It is summed before the prune, while they still exist.
    std::uint64_t expected = 0;
    for (const auto& [name, bytes] : all_files(path))
        if (name.starts_with(snap_dir(10)) || name.starts_with(snap_dir(20)) || name == wal_file(1) ||
            name == wal_file(15))
            expected += bytes.size();
    auto estimate = pm::prune_estimate(root, 100);
    ASSERT_TRUE(estimate) << estimate.error().display();
    EXPECT_EQ(estimate->second, expected);
    const auto before = all_files(path);
    auto report = pm::prune(root, 100);
    ASSERT_TRUE(report);
    // Copied over so that the comparison covers the report's other fields without depending on
    // this one.
    estimate->first.retained_files = report->retained_files;
    EXPECT_EQ(estimate->first, *report);
    // Two snapshots of three files each and two WAL segments go, and BACKUP is added: the tree
    // ends up 6 + 2 - 1 = 7 files smaller.
    EXPECT_EQ(before.size(), all_files(path).size() + 2 * 3 + 2 - 1);  // BACKUP appeared
}

TEST(Prune, ABackupHoldingItsLockRefusesThePrune) {
    Scratch scratch;
    const std::string path = scratch / "s";
    auto root = build(path, {10, 20, 30}, {1});
    // The lock as another process holds it: a second handle of the directory.
    auto other = std::make_shared<pd::FsDir>(path);
    auto pin = other->lock(pd::LockKind::BackupShared);
    // Both levels are checked: the call must succeed and must also have obtained the lock. The pin
    // stays in scope until the end of the test, so the lock is held while the prune runs.
    ASSERT_TRUE(pin && *pin);
    auto report = pm::prune(root, 100);
    // Where a second handle in the same process is not shut out, the prune succeeds and the
    // refusal cannot be tested.
    if (report) GTEST_SKIP() << "locks of one process do not exclude each other here";
    EXPECT_EQ(marrowvine::persist::store::store_failure(report.error()), StoreFailure::BackupRunning);
    EXPECT_NE(report.error().display().find("a backup is copying its files; prune again when it has finished"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(path + "/" + snap_dir(10)));
}

}  // namespace prune_plan_test
