// A store's writing operations under the crash simulator: every state a power
// cut could leave during create, commits, WAL segment rotation, a checkpoint
// and a clean close opens to a consistent store holding every synced commit
// (or to maintenance mode with a damage report), and each write, sync, rename,
// directory sync and truncate of open and create failing in turn is reported
// and completed or undone by the next open.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "persist/dir/fs_dir.hpp"
#include "store_driver_support.hpp"

namespace store_crash_driver_test {

namespace crash = marrowvine::persist::crash;
namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
using marrowvine::persist::dir_test::Scratch;
using store_driver_support::commit_pair;
using store_driver_support::pairs_in;

ps::StoreOptions no_thread_options() {
    ps::StoreOptions o = store_driver_support::small_options();
    // The checkpoint thread would make the recorded changes depend on timing; checkpoints
    // here are asked for.
    o.checkpoint_bytes = 0;
    return o;
}

std::expected<ps::Store, marrowvine::persist::PersistError> open_plain(const std::string& path,
                                                                       const ps::StoreOptions& o) {
    return ps::Store::open_at(ps::DirPath::root(std::make_shared<pd::FsDir>(path)), o);
}

// A reopened crash state: a consistent store with at least `acked` pairs and at most `most`,
// or maintenance mode that says why.
void expect_consistent(const std::string& dir, const crash::DiskState& state, std::uint32_t acked, std::uint32_t most,
                       const std::vector<std::string>& marks) {
    auto store = open_plain(dir, no_thread_options());
    ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
    if (const auto& m = store->core->maintenance()) {
        ADD_FAILURE() << "maintenance: " << m->text() << "; " << state.description;
        return;
    }
    auto pairs = pairs_in(*store->graph);
    ASSERT_TRUE(pairs) << pairs.error() << "; " << state.description;
    EXPECT_GE(*pairs, acked) << state.description;
    EXPECT_LE(*pairs, most) << state.description;
    auto listed = store->core->marks();
    ASSERT_TRUE(listed) << listed.error().display();
    for (const auto& name : marks) {
        bool found = false;
        for (const auto& m : *listed) found = found || m.name == name;
        EXPECT_TRUE(found) << "mark " << name << " lost; " << state.description;
    }
    EXPECT_TRUE(store->core->shutdown());
}

TEST(StoreCrash, CreateLeavesNothingOrAWholeStore) {
    Scratch scratch;
    std::filesystem::create_directories(scratch / "store");
    crash::CrashEngine engine(scratch / "store");
    auto dir = crash::crash_dir(scratch / "store", engine);
    ASSERT_TRUE(store_driver_support::create_store_at(ps::DirPath::root(dir), no_thread_options()));
    std::size_t opened = 0, refused = 0;
    const auto failed = crash::for_each_crash_state(
        engine, scratch.path(), [&](const std::string& there, const crash::DiskState& state) {
            auto store = open_plain(there, no_thread_options());
            if (!state.has_file("GRAPH") && !state.has_file("GRAPH.copy")) {
                // No identity file yet: not a store, and nothing was created by the attempt.
                ASSERT_FALSE(store) << state.description;
                EXPECT_EQ(store.error().kind, marrowvine::persist::PersistError::Kind::NotAStore);
                EXPECT_FALSE(std::filesystem::exists(there + "/LOCK")) << state.description;
                ++refused;
                return;
            }
            ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
            ASSERT_FALSE(store->core->maintenance().has_value()) << state.description;
            auto pairs = pairs_in(*store->graph);
            ASSERT_TRUE(pairs) << pairs.error();
            EXPECT_EQ(*pairs, 0u);
            // It takes commits.
            EXPECT_TRUE(commit_pair(*store->graph, 0)) << state.description;
            EXPECT_TRUE(store->core->shutdown());
            ++opened;
        });
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_GT(opened, 0u);
    EXPECT_GT(refused, 0u);
}

TEST(StoreCrash, CommitsRotationCheckpointAndCloseKeepEverySyncedCommit) {
    Scratch scratch;
    const std::string path = scratch / "store";
    ASSERT_TRUE(store_driver_support::create_store_at(ps::DirPath::root(std::make_shared<pd::FsDir>(path)),
                                                      no_thread_options()));
    crash::CrashEngine engine(path);
    auto dir = crash::crash_dir(path, engine);
    // After change index i, how many pairs were acknowledged and which marks.
    std::vector<std::pair<std::size_t, std::uint32_t>> acked_at;
    std::vector<std::pair<std::size_t, std::string>> marks_at;
    constexpr std::uint32_t kPairs = 14;
    {
        auto store = ps::Store::open_at(ps::DirPath::root(dir), no_thread_options());
        ASSERT_TRUE(store) << store.error().display();
        for (std::uint32_t i = 0; i < kPairs; ++i) {
            ASSERT_TRUE(commit_pair(*store->graph, i));
            acked_at.emplace_back(engine.change_count(), i + 1);
            if (i == 4) {
                ASSERT_TRUE(store->core->mark("five"));
                marks_at.emplace_back(engine.change_count(), "five");
            }
            if (i == 8) {
                ASSERT_TRUE(store->core->checkpoint(std::string("nine")));
            }
        }
        ASSERT_TRUE(store->core->shutdown());
    }
    ASSERT_GT(store_driver_support::wal_segments(path), 1u) << "the WAL did not rotate";
    crash::CrashLimits limits;
    limits.max_cuts_per_append = 3;
    limits.max_combinations = 256;
    std::size_t states = 0;
    for (std::size_t n = 0; n <= engine.change_count(); ++n) {
        std::uint32_t acked = 0;
        for (const auto& [at, count] : acked_at)
            if (at <= n) acked = count;
        std::vector<std::string> marks;
        for (const auto& [at, name] : marks_at)
            if (at <= n) marks.push_back(name);
        for (const auto& state : engine.states_after(n, limits)) {
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            expect_consistent(there, state, acked, kPairs, marks);
            std::filesystem::remove_all(there);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(states, engine.change_count());
}

// A store left by a writer that did not close it: commits in the WAL after the snapshot, a
// leftover temporary, a torn last record.
void prepare_unclean(const std::string& path) {
    ASSERT_TRUE(store_driver_support::create_store_at(ps::DirPath::root(std::make_shared<pd::FsDir>(path)),
                                                      no_thread_options()));
    {
        auto store = open_plain(path, no_thread_options());
        ASSERT_TRUE(store) << store.error().display();
        for (std::uint32_t i = 0; i < 7; ++i) ASSERT_TRUE(commit_pair(*store->graph, i));
        store->core->abandon();
    }
    std::filesystem::create_directories(path + "/snapshots/tmp-0000");
    // The seventh commit's record loses its last bytes, as an interrupted write leaves it.
    std::filesystem::path last;
    for (const auto& e : std::filesystem::directory_iterator(path + "/wal"))
        if (last.empty() || e.path() > last) last = e.path();
    ASSERT_FALSE(last.empty());
    std::filesystem::resize_file(last, std::filesystem::file_size(last) - 5);
}

const crash::OpKind kOpenFaults[] = {crash::OpKind::Write,   crash::OpKind::Sync,     crash::OpKind::Rename,
                                     crash::OpKind::SyncDir, crash::OpKind::Truncate, crash::OpKind::Open,
                                     crash::OpKind::Rmdir};
const crash::OpKind kCreateFaults[] = {crash::OpKind::Write,   crash::OpKind::Sync, crash::OpKind::Rename,
                                       crash::OpKind::SyncDir, crash::OpKind::Open, crash::OpKind::Mkdir};

TEST(StoreFaults, EveryFailingCallOfOpenIsReportedAndTheNextOpenCompletes) {
    Scratch base;
    const std::string original = base / "store";
    prepare_unclean(original);
    for (const auto kind : kOpenFaults) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        std::size_t reported = 0;
        const auto faults = crash::fault_series([&](std::uint64_t nth) {
            Scratch scratch;
            const std::string path = scratch / "store";
            std::filesystem::copy(original, path, std::filesystem::copy_options::recursive);
            crash::CrashEngine engine(path);
            engine.inject(kind, nth, EIO);
            {
                auto store = ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), no_thread_options());
                if (!store) {
                    EXPECT_TRUE(engine.fault_fired());
                    EXPECT_FALSE(store.error().display().empty());
                    ++reported;
                } else {
                    // A failure that changes what is on disk is returned; the open passes over none. (A file
                    // it only reads may fail to open: a GRAPH copy or a version probe it can do without.)
                    if (kind != crash::OpKind::Open) {
                        EXPECT_FALSE(engine.fault_fired()) << "fault " << nth << " was passed over by the open";
                    }
                    auto pairs = pairs_in(*store->graph);
                    EXPECT_TRUE(pairs && *pairs == 6) << (pairs ? std::to_string(*pairs) : pairs.error());
                    // A fault in the close is reported by it.
                    const bool before = engine.fault_fired();
                    auto closed = store->core->shutdown();
                    if (!before && engine.fault_fired()) {
                        EXPECT_FALSE(closed) << "fault " << nth << " was passed over by the close";
                        ++reported;
                    }
                }
            }
            const bool fired = engine.fault_fired();
            engine.clear_fault();
            auto again = open_plain(path, no_thread_options());
            EXPECT_TRUE(again) << "after fault " << nth << ": " << again.error().display();
            if (again) {
                EXPECT_FALSE(again->core->maintenance().has_value()) << "after fault " << nth;
                auto pairs = pairs_in(*again->graph);
                EXPECT_TRUE(pairs && *pairs == 6) << "after fault " << nth;
                EXPECT_TRUE(again->core->shutdown());
            }
            return fired;
        });
        // The open of an unclean store writes, syncs, renames, truncates and removes: each kind
        // fails it at least once.
        EXPECT_GT(faults, 0u);
        EXPECT_GT(reported, 0u);
    }
}

TEST(StoreFaults, EveryFailingCallOfCreateIsReportedAndUndone) {
    for (const auto kind : kCreateFaults) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        for (const bool existed : {true, false}) {
            crash::fault_series([&](std::uint64_t nth) {
                Scratch scratch;
                const std::string path = scratch / "store";
                // The engine watches the parent so that a missing store directory can be created.
                crash::CrashEngine engine(scratch.path());
                if (existed) std::filesystem::create_directories(path);
                auto parent = crash::crash_dir(scratch.path(), engine);
                auto root = ps::DirPath::root(crash::crash_dir(path, engine));
                engine.inject(kind, nth, EIO);
                auto created = store_driver_support::create_store_at(root, no_thread_options());
                const bool fired = engine.fault_fired();
                // Passed over only: the sync of the directory that holds the new store (best effort) and
                // the opening of a file that is only read.
                if (created && fired) {
                    EXPECT_TRUE(kind == crash::OpKind::SyncDir || kind == crash::OpKind::Open) << "fault " << nth;
                }
                engine.clear_fault();
                (void)parent;
                if (!created) {
                    EXPECT_FALSE(created.error().empty());
                    // Undone: the directory is as it was (empty, or gone).
                    if (existed) {
                        EXPECT_TRUE(std::filesystem::is_empty(path)) << "fault " << nth;
                    } else {
                        EXPECT_FALSE(std::filesystem::exists(path)) << "fault " << nth;
                    }
                    EXPECT_TRUE(store_driver_support::create_store_at(
                        ps::DirPath::root(std::make_shared<pd::FsDir>(path)), no_thread_options()));
                }
                auto store = open_plain(path, no_thread_options());
                EXPECT_TRUE(store) << "fault " << nth << ": " << store.error().display();
                if (store) {
                    EXPECT_FALSE(store->core->maintenance().has_value());
                    EXPECT_TRUE(store->core->shutdown());
                }
                return fired;
            });
        }
    }
}

}  // namespace store_crash_driver_test

namespace store_crash_driver_test {

// Each failing call of a writer's whole run (open, commits, a mark, a checkpoint, the close) is
// reported by the operation it hits, and the next open holds every acknowledged commit and mark.
TEST(StoreFaults, EveryFailingCallOfAWriterIsReportedAndNothingAcknowledgedIsLost) {
    Scratch base;
    const std::string original = base / "store";
    ASSERT_TRUE(store_driver_support::create_store_at(ps::DirPath::root(std::make_shared<pd::FsDir>(original)),
                                                      no_thread_options()));
    const crash::OpKind kinds[] = {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename,
                                   crash::OpKind::SyncDir, crash::OpKind::Truncate};
    for (const auto kind : kinds) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        crash::fault_series([&](std::uint64_t nth) {
            Scratch scratch;
            const std::string path = scratch / "store";
            std::filesystem::copy(original, path, std::filesystem::copy_options::recursive);
            crash::CrashEngine engine(path);
            engine.inject(kind, nth, EIO);
            std::uint32_t acked = 0, tried = 0;
            bool mark_acked = false, refused = false;
            {
                auto store = ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), no_thread_options());
                if (!store) {
                    refused = true;
                } else {
                    for (std::uint32_t i = 0; i < 14; ++i) {
                        ++tried;
                        if (commit_pair(*store->graph, i))
                            ++acked;
                        else
                            refused = true;
                        if (i == 4) {
                            if (store->core->mark("five"))
                                mark_acked = true;
                            else
                                refused = true;
                        }
                        // The checkpoint also starts a new segment for the commits after it.
                        if (i == 9 && !store->core->checkpoint(std::nullopt)) refused = true;
                    }
                    if (!store->core->shutdown()) refused = true;
                }
            }
            const bool fired = engine.fault_fired();
            engine.clear_fault();
            // The one failure a writer passes over: appending to the marks file, a cache of the WAL's mark
            // records, which is then removed so that the next open rebuilds it from the segments.
            if (fired && !refused) {
                EXPECT_FALSE(std::filesystem::exists(path + "/marks")) << "fault " << nth << " was passed over";
            }
            auto again = open_plain(path, no_thread_options());
            EXPECT_TRUE(again) << "after fault " << nth << ": " << again.error().display();
            if (again) {
                EXPECT_FALSE(again->core->maintenance().has_value()) << "after fault " << nth;
                auto pairs = pairs_in(*again->graph);
                EXPECT_TRUE(pairs) << (pairs ? "" : pairs.error());
                if (pairs) {
                    EXPECT_GE(*pairs, acked) << "after fault " << nth;
                    EXPECT_LE(*pairs, tried) << "after fault " << nth;
                }
                if (mark_acked) {
                    auto marks = again->core->marks();
                    EXPECT_TRUE(marks && !marks->empty() && marks->front().name == "five") << "after fault " << nth;
                }
                EXPECT_TRUE(again->core->shutdown());
            }
            return fired;
        });
    }
}

}  // namespace store_crash_driver_test
