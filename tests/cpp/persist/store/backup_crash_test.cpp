// An increment interrupted at every step: every state a power cut can leave in
// the backup directory, and each write, sync, rename, directory sync, truncate,
// open, mkdir and removal failing in turn, is finished or undone by the next
// backup into the directory or its restore, and never opens to a wrong state.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "backup_support.hpp"
#include "persist/store/checkpoint/checkpoint.hpp"
#include "persist/store/core/store_convert.hpp"

namespace backup_crash_test {

using namespace backup_support;
namespace crash = marrowvine::persist::crash;
using marrowvine::persist::dir_test::Scratch;

// A store with a backup at `kOld` commits and, since, more commits, a mark, a checkpoint and
// a WAL that rotated: an increment has a tail, new segments, a snapshot and marks to copy.
constexpr std::uint32_t kOld = 6;
// In these stores the commit number and the number of pairs in the graph are equal, so 6 and 22
// serve for both when a recovered state is checked.
constexpr std::uint32_t kNew = 22;

// The live store stays open as the source of further backups, while `original` is the finished
// backup at 6 commits. Tests work on copies of `original` or on new directories and leave it
// alone, so each copy starts from the same old backup.
struct Fixture {
    Scratch scratch;
    std::string store_path = scratch / "store";
    std::string original = scratch / "original";
    std::optional<ps::Store> store;

    // The order makes the increment do all its kinds of work: the backup at 6 comes first, commits
    // 7 to 12 and the mark follow, the checkpoint makes a snapshot at 12 that the backup lacks,
    // and commits 13 to 22 leave WAL records after it.
    Fixture() {
        store.emplace(new_store(store_path, kOld));
        EXPECT_TRUE(take_backup(*store, plain(original)));
        commit_more(*store, kOld, 12);
        EXPECT_TRUE(store->core->mark("twelve"));
        EXPECT_TRUE(store->core->checkpoint(std::nullopt));
        commit_more(*store, 12, kNew);
    }
    // The same name is used round after round, and a recursive copy without an overwrite option
    // fails on files already there, so the old copy has to be removed first.
    std::string fresh_copy(const std::string& name) {
        const std::string path = scratch / name;
        std::filesystem::remove_all(path);
        std::filesystem::copy(original, path, std::filesystem::copy_options::recursive);
        return path;
    }
};

// After recovery the backup is the old one or the new one, whole.
void expect_old_or_new(const ps::DirPath& root, const std::string& what) {
    auto opened = open_backup(root);
    ASSERT_TRUE(opened) << opened.error() << "; " << what;
    EXPECT_TRUE(opened->marker == kOld || opened->marker == kNew) << opened->marker << "; " << what;
    EXPECT_EQ(opened->pairs, opened->marker) << what;
}

// The next increment into the directory completes it up to the store's state.
void expect_next_backup_completes(Fixture& f, const std::string& path, const std::string& what) {
    // The source store is still open and unchanged, so whatever the interruption left, old or new,
    // the result has to be the state at 22.
    auto r = take_backup(*f.store, plain(path));
    ASSERT_TRUE(r) << r.error().display() << "; " << what;
    EXPECT_FALSE(std::filesystem::exists(path + "/INTENT")) << what;
    auto core = ps::StoreCore::open_backup_at(plain(path), quiet_options());
    ASSERT_TRUE(core) << core.error().display() << "; " << what;
    EXPECT_EQ((*core)->backup_marker()->commit_seq, kNew) << what;
    auto pairs = store_driver_support::pairs_in(*(*core)->graph());
    ASSERT_TRUE(pairs) << pairs.error() << "; " << what;
    EXPECT_EQ(*pairs, kNew) << what;
    auto listed = (*core)->marks();
    // The mark was made after the old backup, so finding it shows that the marks were copied as
    // well.
    ASSERT_TRUE(listed && listed->size() == 1 && listed->front().name == "twelve") << what;
}

// A backup from memory into the directory finishes or undoes the increment first.
void expect_memory_backup_completes(Fixture& f, const std::string& path, const std::string& what) {
    ps::GraphFile identity;
    {
        std::lock_guard l(f.store->core->shared()->identity->mutex);
        // Copied under its mutex, so the lock is held for the copy alone and not through the
        // backup that uses the identity.
        identity = f.store->core->shared()->identity->file;
    }
    const auto options =
        ps::checkpoint_write_options(*f.store->core->shared(), f.store->core->shared()->chunk_bytes, "from-memory");
    // The read view has to live while the backup reads the graph through it. The lambda ends it as
    // soon as the backup returns, before the directory is opened for the checks.
    auto r = [&] {
        auto view = f.store->graph->read();
        return ps::from_memory::backup_from_memory(f.store->core->shared()->dir, view->graph(), identity, options,
                                                   plain(path), false);
    }();
    ASSERT_TRUE(r) << r.error().display() << "; " << what;
    EXPECT_FALSE(std::filesystem::exists(path + "/INTENT")) << what;
    auto opened = open_backup(plain(path));
    ASSERT_TRUE(opened) << opened.error() << "; " << what;
    EXPECT_EQ(opened->marker, kNew) << what;
    EXPECT_EQ(opened->pairs, kNew) << what;
}

// A restore of the directory finishes or undoes the increment first.
void expect_restore_is_whole(const std::string& path, const std::string& what) {
    // The restore works in place, turning the backup directory into a live store, and returns the
    // marker the backup had. That marker says which state was restored, so the pairs are compared
    // with it: 6 or 22 are both allowed, but marker and graph must agree.
    auto marker = ps::backup::restore(plain(path));
    ASSERT_TRUE(marker) << marker.error().display() << "; " << what;
    EXPECT_TRUE(marker->commit_seq == kOld || marker->commit_seq == kNew) << what;
    auto live = ps::Store::open_at(plain(path), quiet_options());
    ASSERT_TRUE(live) << live.error().display() << "; " << what;
    EXPECT_FALSE(live->core->maintenance().has_value()) << what;
    auto pairs = store_driver_support::pairs_in(*live->graph);
    ASSERT_TRUE(pairs) << pairs.error() << "; " << what;
    EXPECT_EQ(*pairs, marker->commit_seq) << what;
    EXPECT_TRUE(live->core->shutdown());
}

TEST(BackupCrash, EveryPowerCutStateOfAnIncrementIsFinishedOrUndone) {
    Fixture f;
    const std::string path = f.fresh_copy("watched");
    // The engine is set up after the copy is in place, so the recorded changes start from the
    // finished old backup and not from an empty directory.
    crash::CrashEngine engine(path);
    {
        auto r = take_backup(*f.store, ps::DirPath::root(crash::crash_dir(path, engine)));
        ASSERT_TRUE(r) << r.error().display();
        // Without these the recorded run might have left out a step, and the power cuts in that
        // step would go untested without anything failing.
        ASSERT_FALSE(r->segments_copied.empty());
        ASSERT_FALSE(r->snapshots_copied.empty());
        ASSERT_GT(r->tail_bytes, 0u);
    }
    crash::CrashLimits limits;
    // The limits hold down the number of states, as each one is recovered and opened for real.
    limits.max_cuts_per_append = 2;
    limits.max_combinations = 32;
    std::size_t states = 0;
    const auto failed = crash::for_each_crash_state(
        engine, f.scratch.path(),
        [&](const std::string& there, const crash::DiskState& state) {
            const std::string what = state.description;
            // A check changes the directory it is given, so each state gets one of the three: the
            // first goes to the restore, the second to the next backup, the third to the backup
            // from memory, the fourth to the restore again. Neighbouring states thus go through
            // different ways of recovery.
            switch (states++ % 3) {
                case 0: expect_restore_is_whole(there, what); break;
                case 1: expect_next_backup_completes(f, there, what); break;
                default: expect_memory_backup_completes(f, there, what);
            }
        },
        limits);
    EXPECT_EQ(failed, std::nullopt);
    // Guards against a walk that visits too little: there must be more states than recorded
    // changes.
    EXPECT_GT(states, engine.change_count());
}

// A full backup writes its identity files last: a power cut leaves a directory without them,
// which later backups refuse to guess about, or a backup that opens to its marker's state.
TEST(BackupCrash, EveryPowerCutStateOfAFullBackupIsNoBackupOrAWholeOne) {
    Fixture f;
    const std::string path = f.scratch / "full";
    std::filesystem::create_directories(path);
    crash::CrashEngine engine(path);
    ASSERT_TRUE(take_backup(*f.store, ps::DirPath::root(crash::crash_dir(path, engine))));
    crash::CrashLimits limits;
    limits.max_cuts_per_append = 2;
    limits.max_combinations = 32;
    std::size_t whole = 0, refused = 0;
    const auto failed = crash::for_each_crash_state(
        engine, f.scratch.path(),
        [&](const std::string& there, const crash::DiskState& state) {
            // Either copy of the identity is enough to count as a backup. With neither, the full
            // backup had not got to its last step.
            if (!state.has_file("GRAPH") && !state.has_file("GRAPH.copy")) {
                // An empty directory is a proper target for a first backup, so there is no refusal
                // to expect.
                if (state.entries.empty()) return;
                auto r = take_backup(*f.store, plain(there));
                ASSERT_FALSE(r) << state.description;
                EXPECT_NE(r.error().display().find("holds no backup"), std::string::npos) << state.description;
                ++refused;
                return;
            }
            auto opened = open_backup(plain(there));
            ASSERT_TRUE(opened) << opened.error() << "; " << state.description;
            EXPECT_EQ(opened->marker, kNew) << state.description;
            EXPECT_EQ(opened->pairs, kNew) << state.description;
            ++whole;
        },
        limits);
    EXPECT_EQ(failed, std::nullopt);
    // Both outcomes must have come up, or one branch of the callback would have passed by not
    // running.
    EXPECT_GT(whole, 0u);
    EXPECT_GT(refused, 0u);
}

// The same for a full backup from memory.
TEST(BackupCrash, EveryPowerCutStateOfAFullBackupFromMemoryIsNoBackupOrAWholeOne) {
    Fixture f;
    const std::string path = f.scratch / "memory";
    std::filesystem::create_directories(path);
    crash::CrashEngine engine(path);
    ps::GraphFile identity;
    {
        std::lock_guard l(f.store->core->shared()->identity->mutex);
        identity = f.store->core->shared()->identity->file;
    }
    const auto options =
        ps::checkpoint_write_options(*f.store->core->shared(), f.store->core->shared()->chunk_bytes, "from-memory");
    {
        auto view = f.store->graph->read();
        ASSERT_TRUE(ps::from_memory::backup_from_memory(f.store->core->shared()->dir, view->graph(), identity, options,
                                                        ps::DirPath::root(crash::crash_dir(path, engine)), false));
    }
    std::size_t whole = 0;
    const auto failed = crash::for_each_crash_state(
        engine, f.scratch.path(), [&](const std::string& there, const crash::DiskState& state) {
            if (!state.has_file("GRAPH") && !state.has_file("GRAPH.copy")) return;
            auto opened = open_backup(plain(there));
            ASSERT_TRUE(opened) << opened.error() << "; " << state.description;
            EXPECT_EQ(opened->marker, kNew) << state.description;
            EXPECT_EQ(opened->pairs, kNew) << state.description;
            ++whole;
        });
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_GT(whole, 0u);
}

// A restore rewrites only the identity: a power cut leaves the backup or the restored store.
TEST(BackupCrash, EveryPowerCutStateOfARestoreIsTheBackupOrTheRestoredStore) {
    Fixture f;
    const std::string path = f.fresh_copy("restored");
    crash::CrashEngine engine(path);
    ASSERT_TRUE(ps::backup::restore(ps::DirPath::root(crash::crash_dir(path, engine))));
    std::size_t states = 0;
    const auto failed = crash::for_each_crash_state(
        engine, f.scratch.path(), [&](const std::string& there, const crash::DiskState& state) {
            ++states;
            auto read = ps::read_graph_file(plain(there));
            ASSERT_TRUE(read) << read.error().display() << "; " << state.description;
            // The marker tells the two allowed states apart: with it the directory is still a
            // backup and has to be restored before it opens as a live store, without it the
            // restore had taken effect.
            if (read->file.backup_marker) {
                ASSERT_TRUE(ps::backup::restore(plain(there))) << state.description;
            }
            auto live = ps::Store::open_at(plain(there), quiet_options());
            ASSERT_TRUE(live) << live.error().display() << "; " << state.description;
            auto pairs = store_driver_support::pairs_in(*live->graph);
            ASSERT_TRUE(pairs) << pairs.error();
            // The copy is the backup at 6 commits and the restore adds none, whatever the live
            // store has reached since.
            EXPECT_EQ(*pairs, kOld) << state.description;
            EXPECT_TRUE(live->core->shutdown());
        });
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_GT(states, 1u);
}

// A conversion writes the copy's identity after every other file is durable.
TEST(BackupCrash, EveryPowerCutStateOfAConversionIsNoStoreOrTheWholeStore) {
    Fixture f;
    // An open store is refused as locked, so the source is closed before it is converted.
    ASSERT_TRUE(f.store->core->shutdown());
    const std::string path = f.scratch / "converted";
    std::filesystem::create_directories(path);
    crash::CrashEngine engine(path);
    ASSERT_TRUE(ps::convert_store(plain(f.store_path), ps::DirPath::root(crash::crash_dir(path, engine))));
    crash::CrashLimits limits;
    limits.max_cuts_per_append = 2;
    limits.max_combinations = 32;
    std::size_t opened = 0;
    const auto failed = crash::for_each_crash_state(
        engine, f.scratch.path(),
        [&](const std::string& there, const crash::DiskState& state) {
            // The open is tried before the identity is looked for, because a directory with
            // neither copy has to fail here: a half-written conversion must not pass for a store.
            auto store = ps::Store::open_at(plain(there), quiet_options());
            if (!state.has_file("GRAPH") && !state.has_file("GRAPH.copy")) {
                ASSERT_FALSE(store) << state.description;
                return;
            }
            ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
            EXPECT_FALSE(store->core->maintenance().has_value()) << state.description;
            auto pairs = store_driver_support::pairs_in(*store->graph);
            ASSERT_TRUE(pairs) << pairs.error();
            EXPECT_EQ(*pairs, kNew) << state.description;
            EXPECT_TRUE(store->core->shutdown());
            ++opened;
        },
        limits);
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_GT(opened, 0u);
}

// The calls that an increment is made to fail at, one kind per series. The removals are among them
// because an increment also clears away what it saved or what was left over.
const crash::OpKind kFaults[] = {crash::OpKind::Write,   crash::OpKind::Sync,     crash::OpKind::Rename,
                                 crash::OpKind::SyncDir, crash::OpKind::Truncate, crash::OpKind::Open,
                                 crash::OpKind::Mkdir,   crash::OpKind::Unlink,   crash::OpKind::Rmdir};

TEST(BackupFaults, EveryFailingCallOfAnIncrementIsReportedAndUndone) {
    Fixture f;
    for (const auto kind : kFaults) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        std::size_t reported = 0;
        // Every fault number starts from a fresh copy, so the fault hits the increment itself and
        // not the repair of an earlier one.
        crash::fault_series([&](std::uint64_t nth) {
            const std::string path = f.fresh_copy("faulty");
            const std::string what = "fault " + std::to_string(nth);
            crash::CrashEngine engine(path);
            engine.inject(kind, nth, EIO);
            auto r = take_backup(*f.store, ps::DirPath::root(crash::crash_dir(path, engine)));
            const bool fired = engine.fault_fired();
            engine.clear_fault();
            // An `ASSERT` returns from the function it is in, with no value. The inner lambda
            // returns nothing, so a failed check leaves it alone and the outer one still reaches
            // the next backup and returns `fired`.
            [&] {
                if (!r) {
                    EXPECT_TRUE(fired) << what;
                    EXPECT_FALSE(r.error().display().empty());
                    ++reported;
                    // Rolled back at once, or (when the roll-back failed too) at the next recovery.
                    {
                        // The recovery runs under the exclusive lock of the directory. The block
                        // gives the lock up before `open_backup` opens the same directory.
                        auto lock = ps::DirLock::exclusive(plain(path));
                        ASSERT_TRUE(lock);
                        auto rec = ps::backup::recover_interrupted(plain(path));
                        ASSERT_TRUE(rec) << rec.error().display() << "; " << what;
                    }
                    auto opened = open_backup(plain(path));
                    ASSERT_TRUE(opened) << opened.error() << "; " << what;
                    // A reported failure has to mean the old state: an increment that reached 22
                    // and still returned an error would fail here.
                    EXPECT_EQ(opened->marker, kOld) << what;
                    EXPECT_EQ(opened->pairs, kOld) << what;
                } else if (fired) {
                    // Passed over only: the removal of the replaced segment's saved copy and of leftovers.
                    EXPECT_TRUE(kind == crash::OpKind::Unlink || kind == crash::OpKind::Rmdir ||
                                kind == crash::OpKind::Open)
                        << what << " was passed over";
                }
            }();
            // Runs after success, failure and a passed-over fault alike: each has to leave a
            // directory the next increment can bring to 22.
            expect_next_backup_completes(f, path, what);
            return fired;
        });
        // For truncation and the two removals a series without a reported failure is accepted: a
        // failed removal may be passed over, and nothing here demands that a truncation came up.
        // The other kinds must have made at least one backup fail, or the series tested nothing.
        if (kind != crash::OpKind::Truncate && kind != crash::OpKind::Unlink && kind != crash::OpKind::Rmdir) {
            EXPECT_GT(reported, 0u);
        }
    }
}

TEST(BackupFaults, EveryFailingCallOfAFullBackupIsReportedAndLeavesNothing) {
    Fixture f;
    for (const auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                            crash::OpKind::Open, crash::OpKind::Mkdir}) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        // Whether the target existed matters to the clean-up only; writes show it often enough.
        for (const bool existed : {false, true}) {
            if (existed && kind != crash::OpKind::Write) continue;
            crash::fault_series([&](std::uint64_t nth) {
                const std::string path = f.scratch / "fullfault";
                std::filesystem::remove_all(path);
                if (existed) std::filesystem::create_directories(path);
                // Rooted at the scratch directory, because the target itself may not exist yet and
                // making it is among the calls that can fail.
                crash::CrashEngine engine(f.scratch.path());
                engine.inject(kind, nth, EIO);
                auto r = take_backup(*f.store, ps::DirPath::root(crash::crash_dir(path, engine)));
                const bool fired = engine.fault_fired();
                engine.clear_fault();
                [&] {
                    if (!r) {
                        EXPECT_TRUE(fired) << "fault " << nth;
                        // A first backup has no old state to go back to, so undoing it means an
                        // empty directory if there was one and none if there was not.
                        EXPECT_EQ(std::filesystem::exists(path), existed) << "fault " << nth;
                        if (existed) {
                            EXPECT_TRUE(std::filesystem::is_empty(path)) << "fault " << nth;
                        }
                        // Only the target goes through the engine. Its fault must not be put down
                        // as damage to the store being backed up.
                        EXPECT_TRUE(f.store->core->damage_found().empty())
                            << "fault " << nth << ": " << r.error().display();
                        return;
                    }
                    auto opened = open_backup(plain(path));
                    ASSERT_TRUE(opened) << opened.error() << "; fault " << nth;
                    EXPECT_EQ(opened->pairs, kNew) << "fault " << nth;
                }();
                return fired;
            });
        }
    }
}

TEST(BackupFaults, EveryFailingCallOfARestoreLeavesABackupOrTheRestoredStore) {
    Fixture f;
    for (const auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                            crash::OpKind::Open}) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        crash::fault_series([&](std::uint64_t nth) {
            const std::string path = f.fresh_copy("restorefault");
            crash::CrashEngine engine(path);
            engine.inject(kind, nth, EIO);
            auto r = ps::backup::restore(ps::DirPath::root(crash::crash_dir(path, engine)));
            const bool fired = engine.fault_fired();
            engine.clear_fault();
            if (!r) {
                EXPECT_TRUE(fired) << "fault " << nth;
                // Still a backup; the next restore completes.
                expect_restore_is_whole(path, "fault " + std::to_string(nth));
            } else {
                // Success has to mean a live store at 6 commits, whether or not a fault was hit on
                // the way.
                auto live = ps::Store::open_at(plain(path), quiet_options());
                EXPECT_TRUE(live) << "fault " << nth;
                if (live) {
                    auto pairs = store_driver_support::pairs_in(*live->graph);
                    EXPECT_TRUE(pairs && *pairs == kOld) << "fault " << nth;
                    EXPECT_TRUE(live->core->shutdown());
                }
            }
            return fired;
        });
    }
}

// The backup from memory writes an increment under an INTENT too.
TEST(BackupFaults, EveryFailingCallOfABackupFromMemoryIsReportedAndUndone) {
    Fixture f;
    // Identity and options are taken once: the live store does not change during the series, so
    // they hold for every round.
    ps::GraphFile identity;
    {
        std::lock_guard l(f.store->core->shared()->identity->mutex);
        identity = f.store->core->shared()->identity->file;
    }
    const auto options =
        ps::checkpoint_write_options(*f.store->core->shared(), f.store->core->shared()->chunk_bytes, "from-memory");
    for (const auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                            crash::OpKind::Mkdir}) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        crash::fault_series([&](std::uint64_t nth) {
            const std::string path = f.fresh_copy("memory");
            const std::string what = "fault " + std::to_string(nth);
            crash::CrashEngine engine(path);
            engine.inject(kind, nth, EIO);
            ps::Result<ps::BackupReport> r = [&] {
                auto view = f.store->graph->read();
                return ps::from_memory::backup_from_memory(f.store->core->shared()->dir, view->graph(), identity,
                                                           options, ps::DirPath::root(crash::crash_dir(path, engine)),
                                                           false);
            }();
            const bool fired = engine.fault_fired();
            engine.clear_fault();
            [&] {
                {
                    // Recovery runs after success too, where it must leave the new state as it is.
                    auto lock = ps::DirLock::exclusive(plain(path));
                    ASSERT_TRUE(lock);
                    auto rec = ps::backup::recover_interrupted(plain(path));
                    ASSERT_TRUE(rec) << rec.error().display() << "; " << what;
                }
                auto opened = open_backup(plain(path));
                ASSERT_TRUE(opened) << opened.error() << "; " << what;
                EXPECT_EQ(opened->pairs, opened->marker) << what;
                // The result decides the state: 22 after success, even with a fault passed over,
                // and 6 after an error. Nothing between the two is allowed, and the line above
                // rules out a marker that does not fit the pairs.
                if (r) {
                    EXPECT_EQ(opened->marker, kNew) << what;
                } else {
                    EXPECT_TRUE(fired) << what;
                    EXPECT_EQ(opened->marker, kOld) << what;
                }
            }();
            return fired;
        });
    }
}

}  // namespace backup_crash_test
