/*
 * Exercises checkpoints of a real store kept in a scratch directory. The fixture commits three
 * vertices, and the tests then call checkpoint on the store's shared state and compare the
 * returned snapshot, the WAL size and the report of a later open. One test lets the background
 * thread take the checkpoint instead and polls the snapshot list for it. The crash tests close a
 * prepared store first, reopen it through a CrashEngine, and then check the directories left by a
 * power cut or a failing call with a plain open.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::StoreFailure;
using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;

// With checkpoint_bytes at zero the tests decide when a checkpoint runs, so the commit numbers
// they expect stay fixed. The one test that wants the thread spawns it by hand.
ps::StoreOptions no_thread() {
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    return o;
}

// Adds up the file lengths of the segments list_wal returns. The root must hold a listable WAL,
// since the results are dereferenced directly.
std::uint64_t wal_bytes(const ps::DirPath& root) {
    std::uint64_t total = 0;
    const auto segments = ps::list_wal(root);
    for (const auto& [n, p] : *segments) total += *root.dir().file_len(p.rel());
    return total;
}

class Checkpoint : public ::testing::Test {
 protected:
    // Declaration order matters: root is built from scratch.path(), and members are destroyed in
    // reverse, so the store goes before its directory does.
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    std::unique_ptr<OpenStore> store;
    void SetUp() override {
        create_store(root);
        auto s = open_store(root, no_thread());
        ASSERT_TRUE(s) << s.error().display();
        store = std::move(*s);
        // Three commits put the store at commit 3 with v0 to v2. The 3s and 4s expected in the
        // tests count from here.
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(store->commit_vertex("v" + std::to_string(i)));
    }
};

TEST_F(Checkpoint, WritesOnceAndReopensFromIt) {
    auto r = store->shared->checkpoint(std::nullopt, false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->written);
    EXPECT_FALSE(r->merged);
    EXPECT_EQ(r->snapshot.commit_seq, 3u);
    const auto bytes = wal_bytes(root);
    // Nothing was committed since the first checkpoint, so this call returns the existing snapshot
    // at commit 3 with written false instead of an error.
    auto again = store->shared->checkpoint(std::nullopt, true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->written);
    EXPECT_EQ(again->snapshot.commit_seq, 3u);
    EXPECT_EQ(wal_bytes(root), bytes) << "a checkpoint that writes nothing adds no WAL record";
    ASSERT_TRUE(store->commit_vertex("v3"));
    // The first store must be gone before the same directory is opened again.
    store.reset();
    auto s = open_store(root, no_thread());
    ASSERT_TRUE(s) << s.error().display();
    // The snapshot covers commits 1 to 3 and only v3 is replayed from the WAL, which gives 3 + 1 =
    // 4 vertices.
    EXPECT_EQ((*s)->report.snapshot_commit_seq, 3u);
    EXPECT_EQ((*s)->report.commits_replayed, 1u);
    EXPECT_EQ((*s)->vertex_ids().size(), 4u);
}

TEST_F(Checkpoint, Names) {
    auto named = store->shared->checkpoint(std::string("first"), false);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->snapshot.name, "first");
    // Asking again for the same name at the same commit counts as a repeat: it succeeds and writes
    // nothing.
    EXPECT_FALSE(store->shared->checkpoint(std::string("first"), false)->written);
    auto other = store->shared->checkpoint(std::string("other"), false);
    ASSERT_FALSE(other);
    EXPECT_EQ(marrowvine::persist::store::store_failure(other.error()), StoreFailure::SnapshotExists);
    EXPECT_EQ(
        other.error().display(),
        "Cannot write a checkpoint: a snapshot at commit 3 already exists (named \"first\"); commit something first");
    // Moves the store to commit 4, where no snapshot exists yet. The next refusal can then come
    // only from the name, which the snapshot at commit 3 holds.
    ASSERT_TRUE(store->commit_vertex("v3"));
    auto taken = store->shared->checkpoint(std::string("first"), false);
    ASSERT_FALSE(taken);
    EXPECT_EQ(marrowvine::persist::store::store_failure(taken.error()), StoreFailure::NameTaken);
    auto long_name = store->shared->checkpoint(std::string(256, 'n'), false);
    ASSERT_FALSE(long_name);
    EXPECT_EQ(marrowvine::persist::store::store_failure(long_name.error()), StoreFailure::NameTooLong);
    // 255 characters is the longest name accepted. The success also shows that the two refused
    // calls left no snapshot at commit 4, as one there would have made this call fail with
    // SnapshotExists.
    auto max_name = store->shared->checkpoint(std::string(255, 'n'), false);
    ASSERT_TRUE(max_name) << max_name.error().display();
}

TEST_F(Checkpoint, AClosedStoreRefuses) {
    // Sets only the flag, without a real close, to show that checkpoint itself looks at it before
    // writing.
    store->shared->wal->closed.store(true);
    auto r = store->shared->checkpoint(std::nullopt, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Cannot write a checkpoint: the store is closed");
}

TEST_F(Checkpoint, TheThreadCheckpointsOnceTheThresholdIsReached) {
    // The options left the threshold unset for the thread, so it is lowered before the thread
    // starts; one byte of WAL is enough to reach it.
    store->shared->wal->threshold = 1;
    auto thread = ps::spawn_checkpoint_thread(store->shared);
    ASSERT_TRUE(thread);
    ASSERT_TRUE(store->commit_vertex("v3"));
    bool seen = false;
    // Waits at most 500 × 10 ms, about five seconds, and leaves early once the snapshot shows up.
    // A listing that fails while the thread is writing counts as not seen yet.
    for (int i = 0; i < 500 && !seen; ++i) {
        auto snaps = ps::list_snapshots(root);
        seen = snaps && snaps->size() == 2 && snaps->back().first == 4;
        if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The flag is set before the wake, so the woken thread finds it and ends; join would otherwise
    // have to wait for it.
    store->shared->stop.store(true);
    store->shared->wal->wake();
    thread->join();
    EXPECT_TRUE(seen);
    std::lock_guard l(store->shared->status_mutex);
    EXPECT_FALSE(store->shared->auto_status);
}

TEST_F(Checkpoint, NowIsNeverNegative) {
    // Takes seconds and nanoseconds. Times before the epoch clamp to 0, a product too large for 64
    // bits clamps to INT64_MAX, and 2 s plus 5000 ns gives 2000000 + 5 microseconds.
    EXPECT_EQ(ps::micros_since_epoch(-1, 0), 0);
    EXPECT_EQ(ps::micros_since_epoch(INT64_MAX / 1000, 0), INT64_MAX);
    EXPECT_EQ(ps::micros_since_epoch(2, 5000), 2000005);
    EXPECT_GT(ps::now(), 0);
}

// A checkpoint cut by a power cut anywhere: the store reopens with every commit.
TEST(CheckpointCrash, EveryPowerCutReopensWithEveryCommit) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    // The store and its first two commits are written before the engine exists, so they belong to
    // the starting state and must survive each cut.
    create_store(fs_root(dir));
    {
        auto s = open_store(fs_root(dir), no_thread());
        ASSERT_TRUE(s);
        for (int i = 0; i < 2; ++i) ASSERT_TRUE((*s)->commit_vertex("v" + std::to_string(i)));
    }
    crash::CrashEngine engine(dir);
    {
        auto s = open_store(root_of(crash::crash_dir(dir, engine)), no_thread());
        ASSERT_TRUE(s);
        auto r = (*s)->shared->checkpoint(std::nullopt, false);
        ASSERT_TRUE(r) << r.error().display();
        // This commit may be missing from states cut before it was durable, so the callback below
        // asks only for v0 and v1.
        ASSERT_TRUE((*s)->commit_vertex("v2"));
    }
    std::size_t states = 0;
    ASSERT_EQ(crash::for_each_crash_state(engine, scratch.path(),
                                          [&](const std::string& d, const crash::DiskState& state) {
                                              ++states;
                                              auto s = open_store(fs_root(d), no_thread());
                                              ASSERT_TRUE(s) << state.description << ": " << s.error().display();
                                              auto got = (*s)->vertex_ids();
                                              EXPECT_TRUE(got.contains("v0") && got.contains("v1"))
                                                  << state.description;
                                              // Opening has to clear away a half-written snapshot,
                                              // so no tmp- entry may remain after it.
                                              for (const auto& e : fs::directory_iterator(d + "/snapshots"))
                                                  EXPECT_FALSE(e.path().filename().string().starts_with("tmp-"));
                                          }),
              std::nullopt);
    // Guards against passing because hardly any states were generated.
    EXPECT_GT(states, 5u);
}

TEST(CheckpointCrash, EveryFailingCallIsReportedAndTheStoreStaysUsable) {
    for (auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                      crash::OpKind::Open, crash::OpKind::Mkdir}) {
        // Each n gets a fresh store, so one failure can't affect the next. The lambda returns a
        // bool, which rules out the ASSERT macros inside it, hence the EXPECT checks with explicit
        // ifs.
        const auto faults = crash::fault_series([&](std::uint64_t n) {
            Scratch scratch;
            const std::string dir = scratch / "store";
            fs::create_directories(dir);
            create_store(fs_root(dir));
            {
                auto s = open_store(fs_root(dir), no_thread());
                EXPECT_TRUE(s);
                for (int i = 0; i < 2; ++i) EXPECT_TRUE((*s)->commit_vertex("v" + std::to_string(i)));
            }
            crash::CrashEngine engine(dir);
            const std::string why = std::string(crash::op_kind_name(kind)) + " #" + std::to_string(n);
            {
                auto s = open_store(root_of(crash::crash_dir(dir, engine)), no_thread());
                EXPECT_TRUE(s) << why;
                if (!s) return false;
                // Only the checkpoint's own calls fail.
                engine.inject(kind, n, EIO);
                auto r = (*s)->shared->checkpoint(std::nullopt, false);
                // Read before clear_fault, so the answer still belongs to the checkpoint.
                const bool fired = engine.fault_fired();
                engine.clear_fault();
                if (fired) {
                    // A failed open for reading a listing's head copy falls back to its tail copy.
                    if (kind != crash::OpKind::Open) {
                        EXPECT_FALSE(r) << why;
                    }
                } else {
                    EXPECT_TRUE(r) << why << ": " << (r ? "" : r.error().display());
                }
                // The checkpoint made fewer than n calls of this kind, so there is nothing further
                // to fail and the series ends.
                if (!fired) return false;
            }
            // Reopens without the engine, after the scope above has closed the damaged run. Both
            // commits must be there, and a new one must be accepted.
            auto again = open_store(fs_root(dir), no_thread());
            EXPECT_TRUE(again) << why << ": " << (again ? "" : again.error().display());
            if (again) {
                EXPECT_EQ((*again)->vertex_ids(), (std::set<std::string>{"v0", "v1"})) << why;
                EXPECT_TRUE((*again)->commit_vertex("v2")) << why;
            }
            for (const auto& e : fs::directory_iterator(dir + "/snapshots"))
                EXPECT_FALSE(e.path().filename().string().starts_with("tmp-")) << why;
            return true;
        });
        // Shows that the checkpoint really makes calls of this kind; a series with no faults would
        // prove nothing.
        EXPECT_GT(faults, 0u) << crash::op_kind_name(kind);
    }
}

}  // namespace
}  // namespace store_test
