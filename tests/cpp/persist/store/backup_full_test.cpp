// Full and incremental backups of a running store: a consistent cut while
// another thread commits, a chain of increments equal to a full backup at the
// same position, refusals of backups that do not continue the store's history,
// damage named with its side, restore, and the backup from memory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../dir/scratch.hpp"
#include "backup_support.hpp"
#include "persist/store/backup/backup_hex.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/intent.hpp"

namespace backup_full_test {

using namespace backup_support;
using marrowvine::persist::dir_test::Scratch;
using Kind = PersistError::Kind;

// Takes the path that sorts last among the `.wal` files, which is the newest as long as segment
// names sort in the order they are made. A store without segments gives an empty string, so
// callers need at least one.
std::string newest_wal(const std::string& store) {
    std::string last;
    for (const auto& e : std::filesystem::directory_iterator(store + "/wal"))
        if (e.path().extension() == ".wal" && e.path().string() > last) last = e.path().string();
    // Callers damage or shorten this segment by hand, so they shut the store down before asking
    // for it.
    return last;
}

// XOR with a nonzero mask changes the byte whatever it held (0x00 becomes 0x5a), and a second call
// at the same offset puts it back. `at` must lie inside the file: past the end the read fails, the
// later stream calls then do nothing, and no error is raised.
void flip_byte(const std::string& file, std::uint64_t at) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.read(&c, 1);
    c = static_cast<char>(c ^ 0x5a);
    // The read moved the shared file position one byte on, so the stream must seek back to
    // overwrite the same byte. A file stream also needs a seek between reading and writing.
    f.seekp(static_cast<std::streamoff>(at));
    f.write(&c, 1);
}

TEST(Backup, ACopyThatDoesNotReadBackIsBackupSideDamageAndIsNotKept) {
    Scratch s;
    ps::Store store = new_store(s / "store", 8);
    // Only the target goes through the garbling directory. The store itself is read and written
    // normally, so a mismatch can come from nowhere but the copy.
    auto garbled = [&](const std::string& path) {
        return ps::DirPath::root(std::make_shared<GarblingDir>(std::make_shared<pd::FsDir>(path)));
    };
    // The directory is made up front because `is_empty` throws on a path that does not exist. What
    // is tested is that the failed backup leaves nothing in it.
    std::filesystem::create_directories(s / "full");
    auto full = take_backup(store, garbled(s / "full"));
    ASSERT_FALSE(full);
    // The kind is asserted, not just expected, since the next lines dereference the damage details
    // that belong to this kind of error.
    ASSERT_EQ(full.error().kind, Kind::BackupDamaged) << full.error().display();
    EXPECT_EQ(ps::store_error_of(full.error())->damage->side, ps::DamageSide::Backup);
    EXPECT_FALSE(ps::store_error_of(full.error())->damage->from_memory);
    EXPECT_TRUE(std::filesystem::is_empty(s / "full"));
    // `take_backup` hands its result to the store through `after_backup`, so this shows that the
    // store does not take damage of the copy for its own.
    EXPECT_TRUE(store.core->damage_found().empty()) << "damage of the copy was reported to the store";

    // The second half repeats the fault on an increment: a good backup at commit 8 exists first,
    // and the 8 new commits go through the garbling directory.
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    commit_more(store, 8, 16);
    auto inc = take_backup(store, garbled(s / "b"));
    ASSERT_FALSE(inc);
    ASSERT_EQ(inc.error().kind, Kind::BackupDamaged) << inc.error().display();
    EXPECT_EQ(ps::store_error_of(inc.error())->damage->side, ps::DamageSide::Backup);
    // The failed increment has been undone completely: no INTENT remains, and the backup still
    // opens at commit 8 with 8 pairs.
    EXPECT_FALSE(std::filesystem::exists(s / "b/INTENT"));
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->marker, 8u);
    EXPECT_EQ(opened->pairs, 8u);
    EXPECT_TRUE(store.core->damage_found().empty());
    // The same directory takes an increment again once writes arrive whole, and catches up from 8
    // to 16.
    auto again = take_backup(store, plain(s / "b"));
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(again->commit_seq, 16u);
}

TEST(Backup, ABackupWithHistoryTheStoreRolledAwayIsRefused) {
    Scratch s;
    {
        // The store is shut down inside this block because its GRAPH file is rewritten by hand
        // afterwards.
        ps::Store store = new_store(s / "store", 6);
        ASSERT_TRUE(take_backup(store, plain(s / "b")));
        ASSERT_TRUE(store.core->shutdown());
    }
    // The store continued on a new lineage from commit 3, as an in-place rollback leaves it.
    auto read = ps::read_graph_file(plain(s / "store"));
    ASSERT_TRUE(read);
    ps::GraphFile file = read->file;
    // The newest lineage entry stands at the front, and `graph_id` is set to match it, so the file
    // stays consistent in itself. Only the history differs from what the backup recorded.
    file.lineage.insert(file.lineage.begin(), ps::LineageEntry{marrowvine::value::Uuid{7, 7}, 3, 1});
    file.graph_id = file.lineage.front().graph_id;
    ASSERT_TRUE(ps::write_graph_file(plain(s / "store"), file));
    // The store is closed, so there is no durable position to pass and `backup_into` works from
    // the files. The new lineage starts at commit 3 while the backup reaches 6, so commits 4 to 6
    // of the backup are no longer in the store's history.
    auto r = ps::backup::backup_into(plain(s / "store"), std::nullopt, plain(s / "b"), false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(),
              "Cannot back up the store: the store was rolled back in place to commit 3, before the backup's commit 6: "
              "the backup holds history the store no longer has (it is in the store's attic). Back up into a NEW "
              "directory (a full backup, --full); keep this backup as the archive of the abandoned history");
}

TEST(Backup, FullBackupOpensToTheStoreStateAndReportsWhatItWrote) {
    Scratch s;
    ps::Store store = new_store(s / "store", 12);
    // The mark gives the backup something to carry beside snapshots and segments. It is read back
    // from the opened backup at the end.
    ASSERT_TRUE(store.core->mark("twelve"));
    auto report = take_backup(store, plain(s / "b"));
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_FALSE(report->incremental);
    EXPECT_FALSE(report->from_memory);
    EXPECT_EQ(report->previous_commit_seq, 0u);
    EXPECT_EQ(report->commit_seq, 12u);
    // No checkpoint was taken, so snapshot 0 is the only one to copy and the 12 commits travel in
    // the WAL segments.
    EXPECT_EQ(report->snapshots_copied, std::vector<std::uint64_t>{0});
    EXPECT_FALSE(report->segments_copied.empty());
    // `bytes` must be exactly the sum of the listed lengths, so a file that was written but not
    // listed, or listed twice, would show here.
    std::uint64_t sum = 0;
    for (const auto& [name, len] : report->files) sum += len;
    EXPECT_EQ(sum, report->bytes);
    // Without this guard `n - 3` would wrap around for a shorter list, as the size is unsigned.
    ASSERT_GE(report->files.size(), 3u);
    const auto n = report->files.size();
    // The order of the last files matters: GRAPH comes at the very end, after its copy. A backup
    // that stops early therefore has no GRAPH yet, and one that stops between the two still has
    // GRAPH.copy to continue from.
    EXPECT_EQ(report->files[n - 3].first, "marks");
    EXPECT_EQ(report->files[n - 2].first, "GRAPH.copy");
    EXPECT_EQ(report->files[n - 1].first, "GRAPH");
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->marker, 12u);
    EXPECT_EQ(opened->pairs, 12u);
    // A plain open of a backup is refused; its graph refuses writes.
    auto live = ps::Store::open_at(plain(s / "b"), quiet_options());
    ASSERT_FALSE(live);
    EXPECT_EQ(live.error().kind, Kind::IsBackup);
    auto core = ps::StoreCore::open_backup_at(plain(s / "b"), quiet_options());
    ASSERT_TRUE(core);
    // Pair 99 is not among the 12 stored ones, so a clash with an existing pair cannot be the
    // cause of the refusal.
    EXPECT_FALSE(store_driver_support::commit_pair(*(*core)->graph(), 99));
    auto marks = (*core)->marks();
    ASSERT_TRUE(marks);
    ASSERT_EQ(marks->size(), 1u);
    EXPECT_EQ(marks->front().name, "twelve");
}

TEST(Backup, ABackupWhileAnotherThreadCommitsHoldsExactlyOneCommitPosition) {
    Scratch s;
    ps::Store store = new_store(s / "store", 3);
    std::atomic<bool> stop{false};
    // Starts at 3 because `new_store` has already committed pairs 0 to 2. The writer goes on with
    // index 3.
    std::atomic<std::uint32_t> committed{3};
    std::thread writer([&] {
        for (std::uint32_t i = 3; !stop.load() && i < 5000; ++i) {
            if (!store_driver_support::commit_pair(*store.graph, i)) break;
            // Stored only after the commit has returned, so the counter never runs ahead of the
            // store. After pair 3 it reads 4, which is also the number of commits.
            committed.store(i + 1);
            // A checkpoint after pairs 40, 80, 120 and so on changes the set of snapshots and
            // segments while a backup may be copying them. Its result is dropped, since the test
            // judges only the backups.
            if (i % 40 == 0) (void)store.core->checkpoint(std::nullopt);
        }
    });
    // A failed assertion returns early: the writer is stopped and joined on every path.
    struct JoinWriter {
        std::atomic<bool>& stop;
        std::thread& writer;
        // Destroying a thread that is still joinable ends the whole process. This object is
        // declared after the thread, so it is destroyed first. On the normal path the thread is
        // already joined, hence the `joinable` check.
        ~JoinWriter() {
            stop.store(true);
            if (writer.joinable()) writer.join();
        }
    } join_writer{stop, writer};
    std::vector<std::uint64_t> positions;
    for (int round = 0; round < 6; ++round) {
        // On a busy machine the writer may not run at all during a few quick backups: each
        // backup after the first waits (boundedly) for a commit past the one before it.
        if (!positions.empty()) {
            // The wait ends after 10 seconds even without progress, so a stalled writer cannot
            // hang the test. The comparison after the loop reports that case.
            const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (committed.load() <= positions.back() && std::chrono::steady_clock::now() < give_up)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Rounds alternate between b0 and b1. Rounds 0 and 1 make full backups, and rounds 2 to 5
        // are increments that each span the commits of two rounds.
        const std::string target = s / ("b" + std::to_string(round % 2));
        // Read before the backup begins: whatever was committed by now must be in it, which gives
        // the lower bound for the marker.
        const std::uint32_t before = committed.load();
        auto report = take_backup(store, plain(target));
        ASSERT_TRUE(report) << report.error().display();
        auto opened = open_backup(plain(target));
        ASSERT_TRUE(opened) << opened.error();
        // Every pair is a commit: the graph holds exactly the commits up to the marker.
        EXPECT_EQ(opened->pairs, opened->marker);
        // Compares two independent sources: the marker kept in the backup's identity file and the
        // commit number of the graph rebuilt from its snapshots and WAL.
        EXPECT_EQ(opened->last_commit, opened->marker);
        EXPECT_EQ(report->commit_seq, opened->marker);
        EXPECT_GE(opened->marker, before);
        positions.push_back(opened->marker);
    }
    // The writer has to be joined before the store goes out of scope, because it commits through
    // the store's graph.
    stop.store(true);
    writer.join();
    EXPECT_GT(positions.back(), positions.front()) << "the writer made no progress during the backups";
}

// Checkpoints that merge reference the files of earlier snapshots; when an increment copies both
// the referencing and the referenced snapshot, the referenced one arrives whole, once.
TEST(Backup, AnIncrementCopiesASnapshotThatANewerOneReferences) {
    Scratch s;
    ps::Store store = new_store(s / "store", 6);
    // The first backup then already holds a snapshot newer than 0, and the three checkpoints below
    // come after it.
    ASSERT_TRUE(store.core->checkpoint(std::nullopt));
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    // Snapshots above this commit number are missing from the backup. The search below looks for a
    // reference to one of those.
    const std::uint64_t backed_up = store.core->snapshots()->back().commit_seq;
    // Vertex-only changes leave the edge segments for the merge to reference.
    for (int round = 0; round < 3; ++round) {
        {
            // The write guard lives only in this block, so it is released before the checkpoint
            // runs.
            auto w = store.graph->write();
            ASSERT_TRUE(w);
            auto& g = w->graph();
            const auto pos = g.begin_undo_unit();
            auto v = g.find_vertex("a0");
            ASSERT_TRUE(v);
            // Changing a property adds a commit but no pair. The commit number rises while the
            // pair count stays at 6, so the two differ at the end of this test.
            ASSERT_TRUE(g.set_vertex_property(*v, "round", marrowvine::value::ElementProperty::integer(round)));
            ASSERT_TRUE(g.commit_undo_unit(pos));
        }
        ASSERT_TRUE(store.core->checkpoint(std::nullopt));
    }
    bool references_new_snapshot = false;
    auto listed = ps::list_snapshots(plain(s / "store"));
    ASSERT_TRUE(listed);
    for (const auto& [commit, dir] : *listed) {
        auto manifest = ps::read_manifest(dir);
        ASSERT_TRUE(manifest) << manifest.error().display();
        for (const auto& row : manifest->manifest.segments) {
            // A row naming a file of another snapshot has the form directory/file, and the
            // directory name is the commit number padded with zeros. A row without a slash is a
            // file of the snapshot itself. With a backup at 6, a directory ending in 07 parses to
            // 7 and counts.
            const auto slash = row.file.find('/');
            if (slash != std::string::npos && std::stoull(row.file.substr(0, slash)) > backed_up)
                references_new_snapshot = true;
        }
    }
    // Guards the test itself: if the merges had not produced such a reference, the increment below
    // would pass without touching the case at hand.
    ASSERT_TRUE(references_new_snapshot) << "no merged snapshot references one the backup lacks";
    auto inc = take_backup(store, plain(s / "b"));
    ASSERT_TRUE(inc) << inc.error().display();
    EXPECT_TRUE(inc->incremental);
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->pairs, 6u);
    // Compared with the report instead of the pair count, because the property changes were
    // commits as well.
    EXPECT_EQ(opened->marker, inc->commit_seq);
}

TEST(Backup, AChainOfIncrementsRestoresToTheGraphOfAFullBackupAtTheSamePosition) {
    Scratch s;
    ps::Store store = new_store(s / "store", 5);
    ASSERT_TRUE(take_backup(store, plain(s / "chain")));
    // Kept to compare with the first increment's time. Each step then replaces it with its own.
    std::int64_t last_taken = ps::read_graph_file(plain(s / "chain"))->file.backup_marker->taken_at;
    std::uint32_t next = 5;
    for (int step = 0; step < 5; ++step) {
        // Each step adds 7 pairs, so the chain passes commits 12, 19, 26, 33 and 40, and `next` is
        // 40 after the loop.
        commit_more(store, next, next + 7);
        next += 7;
        // The mark is set at commit 19, between the checkpoints at 12 and 26. This position
        // decides which of the two backups can still show it.
        if (step == 1) {
            ASSERT_TRUE(store.core->mark("m1"));
        }
        // Steps 0, 2 and 4 take checkpoints at commits 12, 26 and 40, so the increments alternate
        // between copying a new snapshot and extending the WAL alone.
        if (step % 2 == 0) {
            ASSERT_TRUE(store.core->checkpoint(std::nullopt));
        }
        auto inc = take_backup(store, plain(s / "chain"));
        ASSERT_TRUE(inc) << inc.error().display();
        // The marker's time grows with every backup, even within one microsecond.
        const auto marker = ps::read_graph_file(plain(s / "chain"))->file.backup_marker;
        ASSERT_TRUE(marker);
        EXPECT_GT(marker->taken_at, last_taken);
        last_taken = marker->taken_at;
        EXPECT_TRUE(inc->incremental);
        EXPECT_EQ(inc->commit_seq, next);
        EXPECT_LT(inc->previous_commit_seq, inc->commit_seq);
    }
    // Nothing new: only the marker moves.
    auto same = take_backup(store, plain(s / "chain"));
    ASSERT_TRUE(same);
    // `bytes` counts copied content only: the identity file is rewritten with a new marker, yet
    // the sum stays 0.
    EXPECT_EQ(same->bytes, 0u);
    EXPECT_EQ(same->commit_seq, same->previous_commit_seq);
    EXPECT_TRUE(same->segments_copied.empty() && same->snapshots_copied.empty());
    EXPECT_FALSE(std::filesystem::exists(s / "chain/INTENT"));

    // Taken at the same position 40 as the chain, into a new directory, so both must restore to
    // the same graph.
    ASSERT_TRUE(take_backup(store, plain(s / "full"), true));
    ASSERT_TRUE(store.core->shutdown());
    for (const char* dir : {"chain", "full"}) {
        // Restore works in place: it takes the marker out of the backup's GRAPH file and returns
        // it, and the same directory then opens as a normal store.
        auto marker = ps::backup::restore(plain(s / dir));
        ASSERT_TRUE(marker) << marker.error().display();
        EXPECT_EQ(marker->commit_seq, next);
        ps::Store restored = open_store(s / dir);
        auto pairs = store_driver_support::pairs_in(*restored.graph);
        ASSERT_TRUE(pairs) << pairs.error();
        EXPECT_EQ(*pairs, next) << dir;
        // The chain keeps the older snapshot the mark follows; the full backup starts after it.
        auto marks = restored.core->marks();
        ASSERT_TRUE(marks);
        // The newest snapshot is at 40, so the full backup does not reach back to the mark at 19.
        // The chain kept the snapshot at 12 and can.
        EXPECT_EQ(marks->size(), std::string(dir) == "chain" ? 1u : 0u) << dir;
        // The restored store is the live store again: it takes commits.
        EXPECT_TRUE(store_driver_support::commit_pair(*restored.graph, next)) << dir;
        ASSERT_TRUE(restored.core->shutdown());
    }
    // The first restore removed the marker, so a second one finds an ordinary store and must
    // refuse.
    auto again = ps::backup::restore(plain(s / "full"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, Kind::Store);
    EXPECT_EQ(marrowvine::persist::store::store_failure(again.error()), marrowvine::persist::StoreFailure::NotABackup);
    EXPECT_EQ(again.error().display(),
              fmt::format("Cannot restore the backup: {0} is not a backup (its GRAPH file has no backup marker); open "
                          "it as a store (Store::open; CLI: marrowvine --graph {0})",
                          s / "full"));
}

TEST(Backup, ABackupStoppedBetweenItsTwoIdentityWritesIsContinuedByAnIncrement) {
    Scratch s;
    ps::Store store = new_store(s / "store", 3);
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    // GRAPH.copy is written before GRAPH, so removing GRAPH gives the state of a backup stopped
    // between the two.
    std::filesystem::remove(s / "b/GRAPH");
    commit_more(store, 3, 7);
    auto inc = take_backup(store, plain(s / "b"));
    ASSERT_TRUE(inc) << inc.error().display();
    EXPECT_TRUE(inc->incremental);
    // The position 3 can only come from GRAPH.copy, as GRAPH was gone. The increment then adds
    // commits 4 to 7 and writes GRAPH again.
    EXPECT_EQ(inc->previous_commit_seq, 3u);
    EXPECT_TRUE(std::filesystem::exists(s / "b/GRAPH"));
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->pairs, 7u);
}

TEST(Backup, RefusalsNameWhatToDo) {
    Scratch s;
    ps::Store store = new_store(s / "store", 4);
    // The second store has the same number of commits, so its backup differs by identity and not
    // by position.
    ps::Store other = new_store(s / "other", 4);
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    ASSERT_TRUE(take_backup(other, plain(s / "ob")));
    std::filesystem::create_directories(s / "junk");
    { std::ofstream(s / "junk/x") << "x"; }

    auto full = take_backup(store, plain(s / "b"), true);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().display(), "Cannot back up the store: a full backup needs an empty or new directory, and " +
                                          (s / "b") + " is not empty");
    auto junk = take_backup(store, plain(s / "junk"));
    ASSERT_FALSE(junk);
    EXPECT_NE(junk.error().display().find("is not empty and holds no backup"), std::string::npos);
    // Another store of another graph.
    auto foreign = take_backup(store, plain(s / "ob"));
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().kind, Kind::BackupRefused);
    EXPECT_NE(foreign.error().display().find("is of another graph"), std::string::npos) << foreign.error().display();
    EXPECT_NE(foreign.error().display().find("1 lineage entry)"), std::string::npos);
    // The same graph under another store id (a copy of the store).
    std::filesystem::copy(s / "b", s / "b2", std::filesystem::copy_options::recursive);
    {
        auto read = ps::read_graph_file(plain(s / "b2"));
        ASSERT_TRUE(read);
        // Only the store id changes. Graph id and lineage still match, so the check for another
        // graph passes and the one for a different store is reached.
        read->file.store_id = marrowvine::value::Uuid{1, 2};
        ASSERT_TRUE(ps::write_graph_file(plain(s / "b2"), read->file));
    }
    auto copy = take_backup(store, plain(s / "b2"));
    ASSERT_FALSE(copy);
    EXPECT_NE(copy.error().display().find("is of a different store"), std::string::npos) << copy.error().display();
    // A live store as the target: while it is open, its lock keeps the backup out.
    auto in_use = take_backup(store, plain(s / "other"));
    ASSERT_FALSE(in_use);
    EXPECT_NE(in_use.error().display().find("is in use (another backup"), std::string::npos)
        << in_use.error().display();
    // Shutting down releases the lock. The same target now gets past the lock check and is refused
    // for holding a live store.
    ASSERT_TRUE(other.core->shutdown());
    auto live = take_backup(store, plain(s / "other"));
    ASSERT_FALSE(live);
    EXPECT_NE(live.error().display().find("holds a store that is not a backup"), std::string::npos);
    // A diverged history: the backup's last segment is longer than the store's.
    commit_more(store, 4, 6);
    // An ordinary increment to commit 6. Its last segment now equals the store's, which the next
    // steps undo.
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    ASSERT_TRUE(store.core->shutdown());
    const std::string seg = newest_wal(s / "store");
    const std::string backup_seg = s / "b/wal/" + std::filesystem::path(seg).filename().string();
    // Cutting one byte makes the store's segment shorter than the backup's copy, so the copy can
    // no longer be a prefix of it.
    std::filesystem::resize_file(seg, std::filesystem::file_size(seg) - 1);
    // The store still opens with the shortened segment, so the refusal comes from comparing the
    // segments and not from a failed open.
    ps::Store reopened = open_store(s / "store");
    auto diverged = take_backup(reopened, plain(s / "b"));
    ASSERT_FALSE(diverged);
    EXPECT_NE(diverged.error().display().find("is not a prefix of the store's segment"), std::string::npos)
        << diverged.error().display();
    // Every refusal left the backup as it was.
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->marker, 6u);
    (void)backup_seg;
}

TEST(Backup, DamageIsNamedWithItsSideAndKeepsNothing) {
    Scratch s;
    ps::Store store = new_store(s / "store", 6);
    ASSERT_TRUE(store.core->shutdown());
    // A damaged WAL record in the store: store side, found before anything is written.
    const std::string seg = newest_wal(s / "store");
    // The offset is 94, and the file must be longer than that for the flip to have an effect.
    flip_byte(seg, 64 + 30);
    // Backed up as its files are (no durable position): the whole WAL is read.
    auto r = ps::backup::backup_into(plain(s / "store"), std::nullopt, plain(s / "b"), false);
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, Kind::BackupDamaged);
    EXPECT_EQ(ps::store_error_of(r.error())->damage->side, ps::DamageSide::Store);
    // Asserted because `front` on an empty list is undefined.
    ASSERT_FALSE(ps::store_error_of(r.error())->damage->problems.empty());
    EXPECT_EQ(ps::store_error_of(r.error())->damage->problems.front().path,
              "wal/" + std::filesystem::path(seg).filename().string());
    // Not even the target directory was made: the damage stopped the backup before its first
    // write.
    EXPECT_FALSE(std::filesystem::exists(s / "b"));
}

TEST(Backup, StoreSideDamageFoundByABackupIsReportedToTheOpenStore) {
    Scratch s;
    ps::Store store = new_store(s / "store", 6);
    // Adds a second snapshot beside 0. The loop skips snapshot 0, so only the newer one is
    // damaged.
    ASSERT_TRUE(store.core->checkpoint(std::nullopt));
    // The snapshot's schema file is damaged under the open store.
    for (const auto& e : std::filesystem::directory_iterator(s / "store/snapshots"))
        if (std::filesystem::exists(e.path() / "schema.json") && e.path().filename() != "00000000000000000000")
            flip_byte((e.path() / "schema.json").string(), 1);
    std::filesystem::create_directories(s / "empty");
    auto r = take_backup(store, plain(s / "empty"));
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().kind, Kind::BackupDamaged);
    EXPECT_EQ(ps::store_error_of(r.error())->damage->side, ps::DamageSide::Store);
    // True here, unlike for damage of the copy: the store is open, so its graph can still be saved
    // from memory, as the second half does.
    EXPECT_TRUE(ps::store_error_of(r.error())->damage->from_memory);
    EXPECT_TRUE(std::filesystem::is_empty(s / "empty"));
    // The report reached the store through `after_backup`. There is exactly one entry, and the
    // store is frozen as a result.
    auto found = store.core->damage_found();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().found_by, "backup");
    EXPECT_TRUE(store.core->is_frozen_by_damage());

    // The graph in memory is saved into a backup that restores to it.
    ps::GraphFile identity;
    {
        // The identity is copied under its mutex and the lock dropped at once, so the backups
        // below work on their own copy.
        std::lock_guard l(store.core->shared()->identity->mutex);
        identity = store.core->shared()->identity->file;
    }
    const auto options =
        ps::checkpoint_write_options(*store.core->shared(), store.core->shared()->chunk_bytes, "from-memory");
    auto saved = [&](const std::string& target, bool full) {
        // The read view must outlive the call, since the backup walks the graph it refers to.
        auto view = store.graph->read();
        return ps::from_memory::backup_from_memory(store.core->shared()->dir, view->graph(), identity, options,
                                                   plain(target), full);
    };
    // The target does not exist yet, so this becomes a full backup although `full` is false.
    auto mem = saved(s / "mem", false);
    ASSERT_TRUE(mem) << mem.error().display();
    EXPECT_TRUE(mem->from_memory);
    EXPECT_FALSE(mem->incremental);
    EXPECT_EQ(mem->commit_seq, 6u);
    EXPECT_EQ(mem->files.back().first, "GRAPH");
    EXPECT_FALSE(std::filesystem::exists(s / "mem/marks"));
    auto again = saved(s / "mem", false);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->incremental);
    // The graph has not moved past commit 6, so the second save has nothing to copy.
    EXPECT_EQ(again->bytes, 0u);
    EXPECT_EQ(again->previous_commit_seq, 6u);
    // `full` demands an empty or new directory here too, and the target already holds a backup.
    auto full = saved(s / "mem", true);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, Kind::BackupRefused);
    auto opened = open_backup(plain(s / "mem"));
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(opened->pairs, 6u);
}

TEST(Backup, TheIntentOfAnIncrementIsCheckedBeforeAnythingChanges) {
    Scratch s;
    ps::Store store = new_store(s / "store", 3);
    ASSERT_TRUE(take_backup(store, plain(s / "b")));
    // The identity before any INTENT is written. Its encoded form goes into the intents as hex, as
    // the state to return to.
    const auto before = ps::read_graph_file(plain(s / "b"))->file;
    struct Case {
        std::vector<std::pair<std::string, std::string>> params;
        std::vector<std::string> files;
        std::string reason;  // empty: accepted
    };
    const std::string hex = ps::backup_hex::hex_bytes(before.encode());
    // Each case breaks one thing and names the first complaint expected. A sign is allowed but
    // needs digits: "+" alone fails, while "+12" and "-12" pass and the error comes from the next
    // fault. "abc" has an odd number of digits and so cannot be whole bytes. A `tail` needs its
    // `tail_len`.
    const std::vector<Case> cases = {
        {{{"graph_before", hex}}, {}, "no \"taken_at\""},
        {{{"taken_at", "+"}, {"graph_before", hex}}, {}, "no \"taken_at\""},
        {{{"taken_at", "-"}, {"graph_before", hex}}, {}, "no \"taken_at\""},
        {{{"taken_at", "12a"}, {"graph_before", hex}}, {}, "no \"taken_at\""},
        {{{"taken_at", ""}, {"graph_before", hex}}, {}, "no \"taken_at\""},
        {{{"taken_at", "-12"}, {"graph_before", hex}}, {"../x"}, "unsafe path \"../x\""},
        {{{"taken_at", "+12"}, {"graph_before", "abc"}}, {}, "no \"graph_before\""},
        {{{"taken_at", "12"}, {"graph_before", hex}, {"tail", "wal/x.wal"}}, {}, "no \"tail_len\""},
        {{{"taken_at", "12"}, {"graph_before", hex}}, {}, ""},
    };
    for (const auto& c : cases) {
        ps::Intent intent;
        intent.op = ps::kIncrementOp;
        intent.params = c.params;
        intent.files = c.files;
        ASSERT_TRUE(ps::Intent::write(intent, plain(s / "b")));
        auto r = ps::backup::recover_interrupted(plain(s / "b"));
        if (c.reason.empty()) {
            // The accepted intent lists no files and no tail, so recovery has nothing to remove or
            // shorten and ends by deleting INTENT.
            EXPECT_TRUE(r) << r.error().display();
            EXPECT_FALSE(std::filesystem::exists(s / "b/INTENT"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().display(), "Corrupt INTENT at byte 0: " + c.reason);
            // A rejected intent is left in place, so the test removes it before writing the next
            // one.
            EXPECT_TRUE(std::filesystem::exists(s / "b/INTENT"));
            std::filesystem::remove(s / "b/INTENT");
        }
    }
    auto opened = open_backup(plain(s / "b"));
    ASSERT_TRUE(opened) << opened.error();
    // Neither the rejected intents nor the accepted one changed the backup's content.
    EXPECT_EQ(opened->pairs, 3u);
}

}  // namespace backup_full_test
