// A prune under the crash simulator and with each of its writes, syncs,
// removals and directory syncs failing in turn: a failure is returned, and
// whatever the prune left, the next open completes it: the newest two
// snapshots and every commit stay, no INTENT remains and the store verifies.
#include <gtest/gtest.h>

#include <cerrno>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "persist/store/prune/prune.hpp"
#include "verify_support.hpp"

namespace prune_crash_test {

namespace crash = marrowvine::persist::crash;
using namespace verify_support;
using marrowvine::persist::dir_test::Scratch;

// The store after the interrupted or failed prune has been opened again.
void check_completed(const std::string& path, const std::string& label) {
    {
        // This open is the step that finishes the prune, so it must come before the file checks
        // below. The scope ends after the shutdown, so the store is closed when the directory is
        // verified.
        auto store = open_plain(path);
        ASSERT_TRUE(store) << label << ": " << store.error().display();
        ASSERT_FALSE(store->core->maintenance().has_value()) << label << ": " << store->core->maintenance()->text();
        auto pairs = store_driver_support::pairs_in(*store->graph);
        ASSERT_TRUE(pairs) << label << ": " << pairs.error();
        EXPECT_EQ(*pairs, 30u) << label;
        ASSERT_TRUE(store->core->shutdown()) << label;
    }
    EXPECT_FALSE(fs::exists(path + "/INTENT")) << label;
    // The history has snapshots at 0, 10 and 20. The newest two must keep their manifests whatever
    // point the prune had reached.
    for (const char* kept : {"snapshots/00000000000000000010/manifest", "snapshots/00000000000000000020/manifest"})
        EXPECT_TRUE(fs::exists(path + "/" + kept)) << label << ": " << kept;
    // An error from verify means the check itself could not run; problems it found in the store
    // are listed in the report, so both are tested.
    auto report = pm::verify(plain_root(path));
    ASSERT_TRUE(report) << label << ": " << report.error().display();
    EXPECT_TRUE(report->ok()) << label << ": " << (report->problems.empty() ? "" : report->problems[0].debug());
}

class PruneCrash : public ::testing::Test {
 protected:
    // The history is built once and only copied by the tests, because each prune changes the tree
    // it runs on.
    static void SetUpTestSuite() {
        scratch_ = new Scratch();
        make_history_store(*scratch_ / "template", /*clean=*/true);
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static Scratch* scratch_;
};
Scratch* PruneCrash::scratch_ = nullptr;

TEST_F(PruneCrash, EveryPowerCutStateCompletesAtTheNextOpen) {
    Scratch scratch;
    const std::string path = scratch / "store";
    copy_tree(*scratch_ / "template", path);
    crash::CrashEngine engine(path);
    // The prune runs through the recording directory, so the engine sees its changes and can
    // rebuild the disk as it stood between them. With 30 as the limit, snapshot 20 would be the
    // boundary, but the second newest caps it at 10 and only snapshot 0 goes.
    auto report = pm::prune(ps::DirPath::root(crash::crash_dir(path, engine)), 30);
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->kept_from, 10u);
    EXPECT_EQ(report->snapshots_removed, std::vector<std::uint64_t>{0});
    EXPECT_FALSE(report->segments_removed.empty());
    EXPECT_FALSE(fs::exists(path + "/snapshots/00000000000000000000"));
    std::size_t states = 0, pending = 0;
    const auto failed = crash::for_each_crash_state(
        engine, scratch.path(), [&](const std::string& there, const crash::DiskState& state) {
            ++states;
            // Read from the recorded state and not from the directory, since check_completed opens
            // the copy and the INTENT is gone afterwards.
            const bool intent = state.has_file("INTENT");
            if (intent) ++pending;
            check_completed(there, state.description);
            // Once the INTENT is durable the prune is carried through; before, nothing had gone.
            if (intent) {
                EXPECT_FALSE(fs::exists(there + "/snapshots/00000000000000000000")) << state.description;
            }
        });
    EXPECT_EQ(failed, std::nullopt);
    // Without these counts the test would pass with no state visited, or with no cut falling while
    // the INTENT was on disk.
    EXPECT_GT(states, 2u);
    EXPECT_GT(pending, 0u);
}

TEST_F(PruneCrash, EachFailingCallIsReturnedAndCompletedAtTheNextOpen) {
    const crash::OpKind kinds[] = {crash::OpKind::Write,   crash::OpKind::Sync,   crash::OpKind::Rename,
                                   crash::OpKind::SyncDir, crash::OpKind::Unlink, crash::OpKind::Rmdir,
                                   crash::OpKind::Open,    crash::OpKind::Read,   crash::OpKind::Lock};
    for (const auto kind : kinds) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        std::size_t refused = 0;
        const auto faults = crash::fault_series(
            [&](std::uint64_t nth) {
                Scratch scratch;
                const std::string path = scratch / "store";
                // A fresh copy for each fault, so that each run starts from the same unpruned
                // store and differs only in the call that fails.
                copy_tree(*scratch_ / "template", path);
                crash::CrashEngine engine(path);
                engine.inject(kind, nth, EIO);
                auto report = pm::prune(ps::DirPath::root(crash::crash_dir(path, engine)), 30);
                // False when the prune makes fewer than nth calls of this kind; it then ran
                // undisturbed and has to succeed. An error without a fired fault is a failure too.
                const bool fired = engine.fault_fired();
                if (!report) {
                    EXPECT_TRUE(fired) << "fault " << nth << ": " << report.error().display();
                    ++refused;
                } else {
                    EXPECT_FALSE(fired) << "fault " << nth << " was passed over by the prune";
                }
                engine.clear_fault();
                // Checked after a successful prune as well as after a refused one.
                check_completed(path, "after fault " + std::to_string(nth));
                return fired;
            },
            400);
        // A kind of call the prune does not make yields no faults, and then no refusal can be
        // expected.
        if (faults > 0) {
            EXPECT_GT(refused, 0u);
        }
    }
}

}  // namespace prune_crash_test
