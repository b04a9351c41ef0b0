// The store's open, its degraded openings, the writability guard, shutdown and
// the checkpoint and mark operations of an open store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../dir/scratch.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/store_error.hpp"
#include "store_driver_support.hpp"

namespace store_open_driver_test {

namespace fs = std::filesystem;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
namespace pj = marrowvine::persist::journal;
namespace sw = marrowvine::persist::store::wal;
namespace mg = marrowvine::graph;
using marrowvine::persist::PersistError;
using marrowvine::persist::StoreFailure;
using marrowvine::persist::dir_test::Scratch;
using store_driver_support::commit_pair;
using store_driver_support::pairs_in;

// A checkpoint_bytes of zero means the open starts no checkpoint thread, so the snapshots in a
// test are the one made at creation plus those it asks for itself. Tests that need the thread pass
// small_options() instead.
ps::StoreOptions quiet() {
    ps::StoreOptions o = store_driver_support::small_options();
    o.checkpoint_bytes = 0;
    return o;
}

// Each call builds its own FsDir, so two opens in one test share no directory object and meet only
// through the files on disk.
ps::DirPath root_of(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

// Creates the store but leaves it closed, and returns its path so that a test can open it or alter
// its files first. The check is an EXPECT because gtest's ASSERT macros need a function returning
// void.
std::string make_store(const Scratch& scratch, const ps::StoreOptions& o = quiet()) {
    const std::string path = scratch / "store";
    EXPECT_TRUE(store_driver_support::create_store_at(root_of(path), o));
    return path;
}

ps::Result<ps::Store> open(const std::string& path, const ps::StoreOptions& o = quiet()) {
    return ps::Store::open_at(root_of(path), o);
}

// A store closed cleanly after `commits` committed pairs.
std::string make_closed_store(const Scratch& scratch, std::uint32_t commits) {
    // Made with quiet(), so the commits stay in the WAL and no later snapshot covers them. Pair i
    // becomes commit i + 1: with commits = 80 the last commit is 80.
    const auto path = make_store(scratch);
    auto a = open(path);
    EXPECT_TRUE(a) << a.error().display();
    // The EXPECT above does not leave the function, so this return keeps a failed open from being
    // dereferenced.
    if (!a) return path;
    for (std::uint32_t i = 0; i < commits; ++i) EXPECT_TRUE(commit_pair(*a->graph, i));
    EXPECT_TRUE(a->core->shutdown());
    return path;
}

// The open has to recognise the directory before it writes there: a LOCK file created first would
// make the final is_empty check fail.
TEST(StoreDriverOpen, ForeignOrEmptyDirectoryIsNotAStoreAndGetsNoLock) {
    Scratch scratch;
    fs::create_directories(scratch / "empty");
    auto r = open(scratch / "empty");
    // Stops the test here if the open succeeded, since error() may be read only from a result that
    // holds no value.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PersistError::Kind::NotAStore);
    EXPECT_NE(r.error().display().find("it has no GRAPH file"), std::string::npos) << r.error().display();
    EXPECT_TRUE(fs::is_empty(scratch / "empty"));
}

TEST(StoreDriverOpen, SecondOpenIsLockedAndACloseIsRecordedClean) {
    Scratch scratch;
    const auto path = make_store(scratch);
    {
        auto a = open(path);
        ASSERT_TRUE(a) << a.error().display();
        EXPECT_TRUE(a->core->report().clean_close);
        ASSERT_TRUE(commit_pair(*a->graph, 0));
        // The second open comes from the same process while `a` is still alive, so the lock has to
        // hold between two handles of one process, not just between processes.
        auto b = open(path);
        ASSERT_FALSE(b);
        EXPECT_EQ(b.error().kind, PersistError::Kind::Locked);
        ASSERT_TRUE(a->core->shutdown());
        EXPECT_TRUE(a->core->shutdown()) << "a second close does nothing";
        // The graph handle outlives the shutdown and can still be called; the refusal comes back
        // as a failed commit.
        EXPECT_FALSE(commit_pair(*a->graph, 1)) << "a closed store's graph refuses commits";
    }
    auto again = open(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->core->report().clean_close);
    EXPECT_EQ(again->core->report().commit_seq, 1u);
    // A clean close is not a checkpoint. The newest snapshot is still the one at commit 0, so
    // commit 1 comes back from the WAL even though the close was clean.
    EXPECT_EQ(again->core->report().commits_replayed, 1u);
}

TEST(StoreDriverOpen, AnOpenAfterACrashIsNotClean) {
    Scratch scratch;
    const auto path = make_store(scratch);
    {
        auto a = open(path);
        ASSERT_TRUE(a);
        ASSERT_TRUE(commit_pair(*a->graph, 0));
        // Ends the store without recording a clean close, which is the state a crash leaves. The
        // commit was acknowledged before, so the reopen must still show its pair.
        a->core->abandon();
    }
    auto again = open(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_FALSE(again->core->report().clean_close);
    EXPECT_EQ(*pairs_in(*again->graph), 1u);
}

TEST(StoreDriverOpen, GraphCopyAloneOpens) {
    Scratch scratch;
    const auto path = make_store(scratch);
    // Creation writes GRAPH and GRAPH.copy with the same bytes, so losing one of them costs no
    // information: the open succeeds outside maintenance and just leaves a note in the report.
    fs::remove(path + "/GRAPH");
    auto r = open(path);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(r->core->maintenance().has_value());
    ASSERT_TRUE(r->core->report().graph_note.has_value());
    EXPECT_NE(r->core->report().graph_note->find("GRAPH.copy is used"), std::string::npos)
        << *r->core->report().graph_note;
}

// With even the snapshot at commit 0 gone there is no base state to replay the WAL onto. The open
// still returns a store, but one that refuses writes and names the damage.
TEST(StoreDriverOpen, EmptySnapshotsDirectoryOpensInMaintenance) {
    Scratch scratch;
    const auto path = make_store(scratch);
    fs::remove_all(path + "/snapshots");
    fs::create_directories(path + "/snapshots");
    auto r = open(path);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(r->core->maintenance().has_value());
    EXPECT_TRUE(r->core->report().maintenance);
    // rfind with position 0 can match at the start alone, so a result of 0 means the note begins
    // with this text.
    EXPECT_EQ(r->core->maintenance()->notes.front().rfind("the open found damage: ", 0), 0u);
    EXPECT_EQ(r->core->maintenance()->damaged.size(), 1u);
    EXPECT_EQ(r->core->maintenance()->damaged.front().location, ".");
    // Commits and writing operations are refused with the maintenance message.
    EXPECT_FALSE(commit_pair(*r->graph, 0));
    auto c = r->core->checkpoint(std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, PersistError::Kind::Maintenance);
    // The count in the message agrees with the single entry in the damaged list checked above.
    EXPECT_NE(c.error().display().find("1 damaged item(s)"), std::string::npos);
    EXPECT_FALSE(r->core->has_checkpoint_thread());
    // Closing it records no clean close.
    ASSERT_TRUE(r->core->shutdown());
    auto gf = ps::read_graph_file(root_of(path));
    ASSERT_TRUE(gf);
    // Creation already writes closed_cleanly as true, and no writable open has followed, so true
    // here shows that the maintenance session left the flag untouched.
    EXPECT_TRUE(gf->file.closed_cleanly) << "GRAPH keeps what the last writer left";
}

// Edits GRAPH by hand to hold a pending cut, then checks that the next open truncates the named
// segment, removes those after it, and has dropped the record by the time the store is closed.
TEST(StoreDriverOpen, RecordedWalCutIsAppliedAndCleared) {
    Scratch scratch;
    const auto path = make_closed_store(scratch, 80);
    auto wal = ps::list_wal(root_of(path));
    ASSERT_TRUE(wal);
    ASSERT_GE(wal->size(), 3u) << "the WAL should have rotated";
    // A segment is numbered by the first commit it holds, which the pair count below relies on.
    // Index 1 is the segment to cut and index 2 one that has to vanish entirely.
    const auto cut_segment = (*wal)[1].first;
    const auto later = (*wal)[2].second;
    {
        auto gf = ps::read_graph_file(root_of(path));
        ASSERT_TRUE(gf);
        // The store was closed cleanly after commit 80, and with a cut in place the log no longer
        // reaches that commit, so the clean-close fields are reset along with setting the cut.
        gf->file.wal_cut = ps::WalCut{cut_segment, 64};
        gf->file.closed_cleanly = false;
        gf->file.clean_close_commit.reset();
        ASSERT_TRUE(ps::write_graph_file(root_of(path), gf->file));
    }
    auto r = open(path);
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_TRUE(r->core->report().wal_cut.has_value());
    EXPECT_EQ(r->core->report().wal_cut->segment, cut_segment);
    EXPECT_TRUE(r->core->report().wal_cut->truncated);
    EXPECT_FALSE(later.exists()) << "later segments are removed";
    // The commits of the first segment survive, the rest are cut away.
    EXPECT_EQ(*pairs_in(*r->graph), cut_segment - 1);
    ASSERT_TRUE(r->core->shutdown());
    auto gf = ps::read_graph_file(root_of(path));
    ASSERT_TRUE(gf);
    // An open applies the cut it finds in GRAPH, so a record left behind would be applied again to
    // commits written after this one.
    EXPECT_FALSE(gf->file.wal_cut.has_value());
    ASSERT_TRUE(gf->file.wal_head.has_value());
}

// The journal's segments follow the WAL segment target, never the snapshot
// segment target of checkpoints.
TEST(StoreDriverOpen, WalSegmentsRotateAtTheWalSegmentSize) {
    // The defaults are 16 MiB (16 * 1024 * 1024) for a WAL segment and 64 MiB for a snapshot
    // segment. They differ, so using one in place of the other changes when the journal rotates.
    EXPECT_EQ(ps::StoreOptions{}.wal_segment_bytes, 16777216u);
    EXPECT_EQ(ps::StoreOptions{}.segment_bytes, 67108864u);
    struct Case {
        std::uint64_t wal_segment_bytes;
        std::uint64_t segment_bytes;
        bool rotates;
    };
    // The two cases swap the same values, 1200 bytes and 1 GiB. A journal that followed
    // segment_bytes would get both wrong: one segment in the first case and several in the second.
    for (const Case c : {Case{1200, 1u << 30, true}, Case{1u << 30, 1200, false}}) {
        SCOPED_TRACE(c.wal_segment_bytes);
        Scratch scratch;
        ps::StoreOptions o = quiet();
        o.wal_segment_bytes = c.wal_segment_bytes;
        o.segment_bytes = c.segment_bytes;
        const auto path = make_store(scratch, o);
        std::uint64_t last_commit = 0;
        {
            auto a = open(path, o);
            ASSERT_TRUE(a) << a.error().display();
            for (std::uint32_t i = 0; i < 60; ++i) ASSERT_TRUE(commit_pair(*a->graph, i));
            ASSERT_TRUE(a->core->shutdown());
            last_commit = 60;
        }
        auto wal = ps::list_wal(root_of(path));
        ASSERT_TRUE(wal);
        if (!c.rotates) {
            // The second case ends here, as the length checks below need closed segments to
            // measure.
            EXPECT_EQ(wal->size(), 1u) << "a segment below its target does not rotate";
            continue;
        }
        ASSERT_GE(wal->size(), 3u);
        // Stops before the last segment, which is still being filled at the close and may be
        // shorter than the target.
        for (std::size_t k = 0; k + 1 < wal->size(); ++k) {
            const auto len = fs::file_size(fs::path(path) / (*wal)[k].second.rel());
            // A segment is closed by the first record that finds it past its target.
            EXPECT_GT(len, c.wal_segment_bytes) << k;
            // The overshoot is what the last records added after the target was nearly reached, so
            // it stays small: with a target of 1200 a closed segment measures between 1201 and
            // 2199 bytes.
            EXPECT_LT(len, c.wal_segment_bytes + 1000) << k;
        }
        auto r = open(path, o);
        ASSERT_TRUE(r) << r.error().display();
        // Replaying all 60 commits also shows that the log reads on correctly from one segment
        // into the next.
        EXPECT_EQ(r->core->report().commit_seq, last_commit);
        EXPECT_EQ(*pairs_in(*r->graph), 60u);
        ASSERT_TRUE(r->core->shutdown());
    }
}

TEST(StoreDriverOpen, ThresholdZeroHasNoThreadAndAFullWalCheckpointsAtOnce) {
    Scratch scratch;
    const auto path = make_store(scratch);
    {
        auto a = open(path);
        ASSERT_TRUE(a);
        EXPECT_FALSE(a->core->has_checkpoint_thread());
        for (std::uint32_t i = 0; i < 80; ++i) ASSERT_TRUE(commit_pair(*a->graph, i));
        // The single snapshot is the one creation made at commit 0.
        EXPECT_EQ(a->core->snapshots()->size(), 1u) << "nothing checkpoints by itself";
        ASSERT_TRUE(a->core->shutdown());
    }
    ps::StoreOptions o = store_driver_support::small_options();
    auto b = open(path, o);
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_TRUE(b->core->has_checkpoint_thread());
    // The WAL already holds more than the threshold: the thread checkpoints right after the open.
    for (int i = 0; i < 500 && b->core->snapshots()->size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above polls up to 500 times with 10 ms between tries, about five seconds, and ends
    // early once the second snapshot appears. If it never does, this check fails instead of the
    // test hanging.
    EXPECT_EQ(b->core->snapshots()->size(), 2u);
    // No commit follows the reopen, so the thread's snapshot has to cover exactly the 80 commits
    // found in the WAL.
    EXPECT_EQ(b->core->snapshots()->back().commit_seq, 80u);
}

TEST(StoreDriverOpen, CheckpointThreadThatCannotStartFailsTheOpen) {
    Scratch scratch;
    const auto path = make_store(scratch);
    // The switch is static and so affects every store in the process. It is turned off right after
    // the open and before the first ASSERT, because an early return would leave it on for later
    // tests.
    ps::StoreCore::fail_thread_starts_for_testing(true);
    // small_options() is needed here: under quiet() the open starts no thread, so there would be
    // no start to fail.
    auto r = open(path, store_driver_support::small_options());
    ps::StoreCore::fail_thread_starts_for_testing(false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PersistError::Kind::Io);
    EXPECT_NE(r.error().display().find("while starting the checkpoint thread \"marrowvine-checkpoint\": the system has "
                                       "no thread to spare"),
              std::string::npos)
        << r.error().display();
    // The lock was released and the store is whole.
    auto again = open(path, store_driver_support::small_options());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->core->has_checkpoint_thread());
    EXPECT_TRUE(commit_pair(*again->graph, 0));
}

// The marker in GRAPH decides which opening accepts a directory. The same files are tried without
// it and with it, and the two openings swap their answers.
TEST(StoreDriverOpen, BackupMarkerRefusesTheOpenAndOpensAsABackup) {
    Scratch scratch;
    const auto path = make_closed_store(scratch, 1);
    auto store_as_backup = ps::StoreCore::open_backup_at(root_of(path), quiet());
    ASSERT_FALSE(store_as_backup);
    EXPECT_NE(store_as_backup.error().display().find("it is a store, not a backup"), std::string::npos);
    {
        auto gf = ps::read_graph_file(root_of(path));
        ASSERT_TRUE(gf);
        gf->file.backup_marker = ps::BackupMarker{1, 12345};
        ASSERT_TRUE(ps::write_graph_file(root_of(path), gf->file));
    }
    auto refused = open(path);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PersistError::Kind::IsBackup);
    // The earlier store opening left a LOCK file behind. Removing it lets the check further down
    // show that opening a backup creates none.
    fs::remove(path + "/LOCK");
    auto backup = ps::StoreCore::open_backup_at(root_of(path), quiet());
    ASSERT_TRUE(backup) << backup.error().display();
    EXPECT_TRUE((*backup)->report().clean_close);
    EXPECT_EQ((*backup)->report().commit_seq, 1u);
    EXPECT_FALSE((*backup)->durable_position().has_value());
    EXPECT_FALSE(fs::exists(path + "/LOCK"));
    auto c = (*backup)->checkpoint(std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind, PersistError::Kind::IsBackup);
}

// A store graph that is not the shared graph: it guards one, but answers another handle.
class ForeignGraph final : public sw::StoreGraph {
 public:
    explicit ForeignGraph(std::shared_ptr<mg::shared::Graph> inner) : inner_(std::move(inner)) {}
    // The any holds a std::string, so a cast to the shared graph's handle cannot succeed. That is
    // why the core's graph() is null in the test below.
    std::any into_any() const override { return std::string("foreign"); }
    // Reads and writes go to a real shared graph, so loading and replay work as usual and only the
    // handle's type is foreign.
    std::expected<mg::shared::GraphRead, marrowvine::error::GraphError> read() const override { return inner_->read(); }
    std::expected<mg::shared::GraphWrite, marrowvine::error::GraphError> write() override { return inner_->write(); }

 private:
    std::shared_ptr<mg::shared::Graph> inner_;
};

class ForeignGraphs final : public sw::GraphMaker {
 public:
    explicit ForeignGraphs(bool refuse = false) : refuse_(refuse) {}
    // The refusal is returned from here rather than from empty() or salvaged(), which have no way
    // to report an error.
    ps::Result<void> check() const override {
        if (refuse_) return std::unexpected(PersistError::poisoned("no graphs today"));
        return {};
    }
    // Goes through salvaged() with a fresh graph, so both ways of making a graph give the same
    // foreign wrapper.
    sw::StoreGraphRef empty() const override { return salvaged(mg::TraversalGraph{}); }
    sw::StoreGraphRef salvaged(mg::TraversalGraph graph) const override {
        return std::make_shared<ForeignGraph>(mg::shared::Graph::new_(std::move(graph)));
    }

 private:
    bool refuse_;
};

// The core opens with whatever graph the maker supplies; it is adopt() that insists on the shared
// graph. Its refusal must also close the core it was given, or the lock would stay held.
TEST(StoreDriverOpen, AGraphOfAnotherKindIsRefusedAndTheStoreClosed) {
    Scratch scratch;
    const auto path = make_closed_store(scratch, 1);
    auto core = ps::StoreCore::open_at(root_of(path), quiet(), ForeignGraphs{});
    ASSERT_TRUE(core) << core.error().display();
    EXPECT_EQ((*core)->graph(), nullptr);
    EXPECT_EQ((*core)->report().commit_seq, 1u) << "the maker's graph holds the loaded store";
    // The core is moved into adopt(), so `core` must not be used after this line whether or not
    // the call succeeds.
    auto refused = ps::Store::adopt(std::move(*core));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PersistError::Kind::Graph);
    EXPECT_EQ(refused.error().display(),
              "This graph storage does not support a store whose graph is not of the store's storage type");
    // The refused store was closed: its lock is free and it reopens cleanly.
    auto again = open(path);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_TRUE(again->core->report().clean_close);
    auto pairs = pairs_in(*again->graph);
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, 1u);
    ASSERT_TRUE(again->core->shutdown());

    // A maker that cannot make graphs fails both openings before anything is touched.
    for (bool backup : {false, true}) {
        // The directory is a store without a backup marker, which open_backup_at refuses with
        // another error. Getting Poisoned there too shows that the maker's check() comes first.
        auto r = backup ? ps::StoreCore::open_backup_at(root_of(path), quiet(), ForeignGraphs{true})
                        : ps::StoreCore::open_at(root_of(path), quiet(), ForeignGraphs{true});
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, PersistError::Kind::Poisoned) << backup;
    }
}

TEST(StoreLifecycle, WritableRefusesInOrderAndCloseRecordsNoCleanCloseForAStoppedStore) {
    Scratch scratch;
    const auto path = make_store(scratch);
    {
        auto a = open(path);
        ASSERT_TRUE(a);
        // The argument is the phrase the refusal is built from: "Cannot " + "write a checkpoint" +
        // ": " + the reason, which is "testing" after the stop below.
        ASSERT_TRUE(a->core->writable("write a checkpoint"));
        a->core->stop("testing");
        auto r = a->core->writable("write a checkpoint");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, PersistError::Kind::Store);
        EXPECT_EQ(marrowvine::persist::store::store_failure(r.error()), StoreFailure::Stopped);
        EXPECT_EQ(r.error().display(), "Cannot write a checkpoint: testing");
        auto m = a->core->mark("x");
        ASSERT_FALSE(m);
        EXPECT_EQ(marrowvine::persist::store::store_failure(m.error()), StoreFailure::Stopped);
        // Shutting down a stopped store succeeds and frees the lock, yet it leaves no clean-close
        // record, as the next open's report shows.
        ASSERT_TRUE(a->core->shutdown());
    }
    auto again = open(path);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->core->report().clean_close);
    ASSERT_TRUE(again->core->shutdown());
    // This store was shut down without being stopped, so the failure is Closed here where the
    // first store gave Stopped.
    auto c = again->core->checkpoint(std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(marrowvine::persist::store::store_failure(c.error()), StoreFailure::Closed);
    EXPECT_EQ(c.error().display(), "Cannot write a checkpoint: the store is closed");
}

TEST(StoreLifecycle, FailedReloadStopsTheStore) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    // Returns the error for the caller whose reload failed and stops the store in the same call.
    // That caller sees ReloadFailed with the cause, while later writers get the general Stopped
    // refusal.
    const PersistError e = a->core->stop_after_failed_reload(
        "roll the store back", "rollback", PersistError::io_while("reading the snapshot", "disk gone"));
    EXPECT_EQ(ps::store_failure(e), StoreFailure::ReloadFailed);
    EXPECT_NE(
        e.display().find(
            "the reload of the graph after the rollback failed (I/O error while reading the snapshot: disk gone)"),
        std::string::npos);
    ASSERT_TRUE(a->core->stopped_reason().has_value());
    auto r = a->core->writable("set a mark");
    ASSERT_FALSE(r);
    EXPECT_EQ(marrowvine::persist::store::store_failure(r.error()), StoreFailure::Stopped);
    EXPECT_EQ(a->core->damage_policy(), ps::DamagePolicy::maintenance());
}

// A commit has at most one snapshot. Asking again with the same name gives back the existing one,
// and asking with a different name is refused instead of renaming it.
TEST(StoreCheckpoints, ExplicitCheckpointsAndTheirNames) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    ASSERT_TRUE(commit_pair(*a->graph, 0));
    auto first = a->core->checkpoint(std::string("one"));
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(first->commit_seq, 1u);
    EXPECT_EQ(first->name, "one");
    // Again at the same commit: the same snapshot; another name is refused.
    auto same = a->core->checkpoint(std::string("one"));
    ASSERT_TRUE(same);
    // An equal creation time shows that the first snapshot was returned, not written anew.
    EXPECT_EQ(same->created_at, first->created_at);
    auto other = a->core->checkpoint(std::string("two"));
    ASSERT_FALSE(other);
    EXPECT_EQ(marrowvine::persist::store::store_failure(other.error()), StoreFailure::SnapshotExists);
    auto snaps = a->core->snapshots();
    ASSERT_TRUE(snaps);
    ASSERT_EQ(snaps->size(), 2u);
    // The list runs from oldest to newest: creation's snapshot at commit 0, then "one" at commit
    // 1.
    EXPECT_EQ(snaps->front().commit_seq, 0u);
    EXPECT_FALSE(a->core->is_frozen_by_damage());
}

TEST(StoreCheckpoints, ASnapshotNameHeldByAFileIsRefusedAndIsNoDamage) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    // Snapshot directories are named by commit number, padded with zeros to 20 digits. This is
    // commit 1, so the next checkpoint wants the name ending in 1 that the file below occupies.
    ASSERT_TRUE(commit_pair(*a->graph, 0));
    // The new snapshot's name is held by a file.
    std::ofstream(path + "/snapshots/00000000000000000001") << "x";
    auto c = a->core->checkpoint(std::nullopt);
    ASSERT_FALSE(c);
    EXPECT_EQ(marrowvine::persist::store::store_failure(c.error()), StoreFailure::SnapshotExists);
    EXPECT_FALSE(a->core->is_frozen_by_damage()) << "a refusal is not damage";
}

// Builds commits 1 to 3 with the mark "early" at commit 1 and snapshots at 0, 2 and 3. Once
// snapshot 0 is removed, the oldest left is at commit 2 and the mark lies before the reachable
// history.
TEST(StoreMarks, NamesStayUniqueAcrossPrunedHistory) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    ASSERT_TRUE(commit_pair(*a->graph, 0));
    auto m = a->core->mark("early");
    ASSERT_TRUE(m) << m.error().display();
    EXPECT_EQ(m->commit_seq, 1u);
    ASSERT_TRUE(commit_pair(*a->graph, 1));
    ASSERT_TRUE(a->core->checkpoint(std::nullopt));
    ASSERT_TRUE(commit_pair(*a->graph, 2));
    ASSERT_TRUE(a->core->checkpoint(std::nullopt));
    // A live mark's name goes on to the journal, which refuses it.
    auto dup = a->core->mark("early");
    ASSERT_FALSE(dup);
    EXPECT_NE(dup.error().display().find("already exists"), std::string::npos) << dup.error().display();
    // The history before the oldest snapshot goes, as a prune would take it.
    fs::remove_all(path + "/snapshots/00000000000000000000");
    // The list leaves out the mark whose history is gone, so an empty list does not mean that its
    // name is free.
    auto listed = a->core->marks();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());
    auto taken = a->core->mark("early");
    ASSERT_FALSE(taken);
    EXPECT_EQ(marrowvine::persist::store::store_failure(taken.error()), StoreFailure::NameTaken);
    EXPECT_EQ(taken.error().display(),
              "Cannot set a mark: the name \"early\" belongs to the mark at commit 1, whose history a prune removed; "
              "mark names stay unique along the store's whole history");
    auto fresh = a->core->mark("late");
    ASSERT_TRUE(fresh);
    // A mark takes the number of the last commit and adds none of its own: after three commits it
    // sits at 3.
    EXPECT_EQ(fresh->commit_seq, 3u);
    auto empty = a->core->mark("");
    ASSERT_FALSE(empty);
}

TEST(StoreCreate, LayoutIdentityAndRefusals) {
    Scratch scratch;
    // Neither "new" nor "deeper" exists yet, so creation has to make the parent directory as well.
    const std::string path = scratch / "new/deeper";
    ps::StoreOptions o = quiet();
    o.damage_policy = ps::DamagePolicy::keep_going();
    ASSERT_TRUE(store_driver_support::create_store_at(root_of(path), o));
    EXPECT_TRUE(fs::is_directory(path + "/snapshots/00000000000000000000"));
    EXPECT_TRUE(fs::is_empty(path + "/wal"));
    EXPECT_FALSE(fs::exists(path + "/LOCK"));
    EXPECT_FALSE(fs::exists(path + "/marks"));
    // Byte equality is what lets an open fall back on the copy when GRAPH is missing.
    EXPECT_EQ(marrowvine::persist::dir_test::get_file(path + "/GRAPH"),
              marrowvine::persist::dir_test::get_file(path + "/GRAPH.copy"));
    auto gf = ps::read_graph_file(root_of(path));
    ASSERT_TRUE(gf);
    EXPECT_TRUE(gf->file.closed_cleanly);
    EXPECT_EQ(gf->file.lineage.size(), 1u);
    EXPECT_EQ(gf->file.lineage.front().base_commit, 0u);
    EXPECT_TRUE(gf->file.damage_policy.is_continue());
    EXPECT_EQ(gf->file.chunk_bytes, o.chunk_bytes);
    // A directory holding anything is refused and left alone.
    fs::create_directories(scratch / "full/sub");
    auto full = store_driver_support::create_store_at(root_of(scratch / "full"), o);
    ASSERT_FALSE(full);
    EXPECT_NE(full.error().find("the directory is not empty"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(scratch / "full/sub"));
    auto a = open(path);
    ASSERT_TRUE(a);
    // This open passes quiet(), and a store created with those options has the maintenance policy.
    // Finding the continue policy shows that it was read from GRAPH and not taken from the caller.
    EXPECT_TRUE(a->core->damage_policy().is_continue());
}

}  // namespace store_open_driver_test

namespace store_open_driver_test {

// The history is snapshot 0, commit 1 with mark "one", commit 2, snapshot 2, commit 3. A target
// loads from the newest snapshot at or before it and replays the WAL from there. The plans and
// loads run while `a` is open, so they do not need its lock.
TEST(StoreLoadPlan, TargetsPickTheirSnapshotAndSegments) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    ASSERT_TRUE(commit_pair(*a->graph, 0));
    ASSERT_TRUE(a->core->mark("one"));
    ASSERT_TRUE(commit_pair(*a->graph, 1));
    ASSERT_TRUE(a->core->checkpoint(std::nullopt));
    ASSERT_TRUE(commit_pair(*a->graph, 2));
    namespace pj = marrowvine::persist::journal;
    auto latest = ps::StoreCore::load_plan_at(root_of(path), pj::RecoveryTarget::latest(), quiet());
    ASSERT_TRUE(latest) << latest.error().display();
    // Latest means commit 3, so the plan starts at snapshot 2 and has one commit left to replay.
    EXPECT_EQ(latest->snapshot_dir.file_name(), "00000000000000000002");
    auto early = ps::StoreCore::load_at(root_of(path), pj::RecoveryTarget::commit(1), quiet());
    ASSERT_TRUE(early) << early.error().display();
    // A pair adds two vertices: commit 1 gives 2 here, and the three commits of the latest state
    // give 6 below.
    EXPECT_EQ(early->graph.vertex_count(), 2u);
    auto by_mark = ps::StoreCore::load_at(root_of(path), pj::RecoveryTarget::mark("one"), quiet());
    ASSERT_TRUE(by_mark) << by_mark.error().display();
    EXPECT_EQ(by_mark->report.commit_seq, 1u);
    auto now = ps::StoreCore::load_at(root_of(path), pj::RecoveryTarget::latest(), quiet());
    ASSERT_TRUE(now) << now.error().display();
    EXPECT_EQ(now->graph.vertex_count(), 6u);
    // The options' memory limit is the plan's, which hands it to the snapshot's load.
    ps::StoreOptions tight = quiet();
    // One byte is too little for a load, but planning reads no graph and just carries the limit
    // along, so the plan still succeeds.
    tight.memory_limit = 1;
    auto planned = ps::StoreCore::load_plan_at(root_of(path), pj::RecoveryTarget::latest(), tight);
    ASSERT_TRUE(planned) << planned.error().display();
    EXPECT_EQ(planned->memory_limit, std::optional<std::uint64_t>(1));
    auto none = ps::StoreCore::load_plan_at(root_of(path), pj::RecoveryTarget::mark("two"), quiet());
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().display().find("no such mark in the store"), std::string::npos);
    // Without the history before the newest snapshot, older targets are out of reach.
    fs::remove_all(path + "/snapshots/00000000000000000000");
    // The mark's name is still known although snapshot 2, the oldest one left, is past commit 1.
    // The error therefore speaks of removed history and not of an unknown mark, as it does for
    // "two".
    auto pruned = ps::StoreCore::load_plan_at(root_of(path), pj::RecoveryTarget::mark("one"), quiet());
    ASSERT_FALSE(pruned);
    EXPECT_NE(pruned.error().display().find("a prune removed the history it needs"), std::string::npos)
        << pruned.error().display();
    auto older = ps::StoreCore::load_plan_at(root_of(path), pj::RecoveryTarget::commit(1), quiet());
    ASSERT_FALSE(older);
    EXPECT_NE(older.error().display().find("no snapshot at or before it"), std::string::npos);
}

TEST(StoreLifecycle, ReloadInPlaceKeepsTheStateAndTheJournal) {
    Scratch scratch;
    const auto path = make_store(scratch);
    auto a = open(path);
    ASSERT_TRUE(a);
    for (std::uint32_t i = 0; i < 3; ++i) ASSERT_TRUE(commit_pair(*a->graph, i));
    {
        // The write guard is held for the whole reload, so no other writer can commit while the
        // graph is being replaced. The block ends before the checks below take their own access to
        // the graph.
        auto w = a->graph->write();
        ASSERT_TRUE(w);
        auto lineage = a->core->reload_in_place(w->graph());
        ASSERT_TRUE(lineage) << lineage.error().display();
        EXPECT_EQ(ps::wide_id(*lineage), w->graph().graph_id());
    }
    EXPECT_EQ(*pairs_in(*a->graph), 3u);
    // A commit after the reload must still reach the journal. If the reload had detached the graph
    // from it, the reopened store would show 3 pairs instead of 4.
    ASSERT_TRUE(commit_pair(*a->graph, 3));
    ASSERT_TRUE(a->core->shutdown());
    auto b = open(path);
    ASSERT_TRUE(b);
    EXPECT_EQ(*pairs_in(*b->graph), 4u);
}

}  // namespace store_open_driver_test

namespace store_open_driver_test {

// Read-only is a state apart from maintenance: nothing is damaged, but the store holds a
// definition the build cannot interpret, so the open succeeds and writes are refused with the
// reason.
TEST(StoreDriverOpen, ACriticalDefinitionThisBuildDoesNotKnowOpensReadOnly) {
    Scratch scratch;
    const std::string path = scratch / "store";
    {
        marrowvine::graph::TraversalGraph g;
        marrowvine::graph::definition::Definition d;
        // The cast gives a kind outside the known ones, as a store written by a newer build might
        // hold.
        d.kind = static_cast<marrowvine::graph::definition::DefinitionKind>(200);
        d.name = "future";
        d.flags = 1;
        d.opaque = std::string("payload");
        g.catalog_mut().insert(std::move(d));
        const auto id = ps::narrow_id(g.graph_id());
        // Writes the prepared graph as a new store, since the usual helper takes no graph. The
        // lineage entry carries the graph's own id in its narrow form and starts at commit 0.
        ASSERT_TRUE(ps::StoreCore::create_lineage(root_of(path), g, {ps::LineageEntry{id, 0, ps::now()}},
                                                  marrowvine::persist::snapshot::WriteOptions{}, quiet()));
    }
    // Taken before the first open, so the comparison at the end covers both the open and the
    // shutdown.
    const auto before = marrowvine::persist::dir_test::get_file(path + "/GRAPH");
    {
        auto r = open(path);
        ASSERT_TRUE(r) << r.error().display();
        ASSERT_TRUE(r->core->read_only_reason().has_value());
        EXPECT_NE(r->core->read_only_reason()->find("critical definition 'future'"), std::string::npos)
            << *r->core->read_only_reason();
        EXPECT_FALSE(r->core->maintenance().has_value());
        EXPECT_FALSE(r->core->has_checkpoint_thread());
        EXPECT_FALSE(commit_pair(*r->graph, 0));
        auto m = r->core->mark("x");
        ASSERT_FALSE(m);
        EXPECT_EQ(m.error().kind, PersistError::Kind::ReadOnly);
        ASSERT_TRUE(r->core->shutdown());
    }
    // Neither the open nor the close rewrote GRAPH.
    EXPECT_EQ(marrowvine::persist::dir_test::get_file(path + "/GRAPH"), before);
}

}  // namespace store_open_driver_test
