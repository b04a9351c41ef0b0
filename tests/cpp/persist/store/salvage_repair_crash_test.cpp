// Writing a repaired copy under the crash simulator and with each write,
// sync, rename and directory sync of the copy failing in turn: the damaged
// source is never changed, a power cut leaves no store or a whole one, and a
// failed repair is reported and leaves a directory a new repair can use.
#include <gtest/gtest.h>

#include <cerrno>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "verify_support.hpp"

namespace salvage_repair_crash_test {

namespace crash = marrowvine::persist::crash;
using namespace verify_support;
using marrowvine::persist::PersistError;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// A store whose newest snapshot has a damaged chunk: the repair rebuilds it from the older one.
void damaged_source(const std::string& path) {
    make_history_store(path);
    const std::string dir = path + "/snapshots/00000000000000000020";
    for (const auto& e : fs::directory_iterator(dir)) {
        if (!e.path().filename().string().starts_with("e-")) continue;
        std::string bytes = get_file(e.path().string());
        bytes[100] = static_cast<char>(bytes[100] ^ 4);
        put_file(e.path().string(), bytes);
    }
}

TEST(RepairCrash, EveryPowerCutLeavesNoStoreOrAWholeOne) {
    Scratch scratch;
    const std::string source = scratch / "source";
    damaged_source(source);
    const auto before = all_files(source);
    const std::string target = scratch / "target";
    fs::create_directories(target);
    crash::CrashEngine engine(target);
    auto repair = ps::StoreCore::repair_at(plain_root(source), ps::DirPath::root(crash::crash_dir(target, engine)));
    ASSERT_TRUE(repair) << repair.error().display();
    EXPECT_TRUE(repair->lossless()) << dmg::display(*repair);
    EXPECT_EQ(all_files(source), before);
    std::size_t whole = 0, none = 0;
    const auto failed = crash::for_each_crash_state(
        engine, scratch.path(), [&](const std::string& there, const crash::DiskState& state) {
            auto store = open_plain(there);
            if (!state.has_file("GRAPH") && !state.has_file("GRAPH.copy")) {
                ASSERT_FALSE(store) << state.description;
                EXPECT_EQ(store.error().kind, PersistError::Kind::NotAStore) << state.description;
                ++none;
                return;
            }
            ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
            ASSERT_FALSE(store->core->maintenance().has_value()) << state.description;
            auto pairs = store_driver_support::pairs_in(*store->graph);
            ASSERT_TRUE(pairs) << pairs.error();
            EXPECT_EQ(*pairs, 30u) << state.description;
            store->core->abandon();
            ++whole;
        });
    EXPECT_EQ(failed, std::nullopt);
    EXPECT_GT(whole, 0u);
    EXPECT_GT(none, 0u);
}

TEST(RepairCrash, EachFailingCallIsReportedAndUndone) {
    Scratch base;
    const std::string source = base / "source";
    damaged_source(source);
    const auto before = all_files(source);
    for (const auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                            crash::OpKind::Mkdir, crash::OpKind::Open}) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        const auto faults = crash::fault_series(
            [&](std::uint64_t nth) {
                Scratch scratch;
                const std::string target = scratch / "target";
                fs::create_directories(target);
                crash::CrashEngine engine(target);
                engine.inject(kind, nth, EIO);
                auto repair =
                    ps::StoreCore::repair_at(plain_root(source), ps::DirPath::root(crash::crash_dir(target, engine)));
                const bool fired = engine.fault_fired();
                // A failure that changes what is on disk is returned. (The check of the copy may do
                // without a file it only reads, such as an absent marks file; the first directory sync,
                // of the directory that holds the new store, is best effort.)
                const bool best_effort = kind == crash::OpKind::Open || (kind == crash::OpKind::SyncDir && nth == 1);
                if (fired && !best_effort) {
                    EXPECT_FALSE(repair) << "fault " << nth << " was passed over by the repair";
                } else if (!fired) {
                    EXPECT_TRUE(repair) << repair.error().display();
                }
                EXPECT_EQ(all_files(source), before);
                const auto failure = repair ? std::nullopt : marrowvine::persist::store::store_failure(repair.error());
                if (failure == marrowvine::persist::StoreFailure::CopyDoesNotVerify) {
                    // The copy was written whole; only its check could not read it. It keeps what was written.
                    auto opened = open_plain(target);
                    if (!opened) {
                        ADD_FAILURE() << "fault " << nth << ": " << opened.error().display();
                        return fired;
                    }
                    auto pairs = store_driver_support::pairs_in(*opened->graph);
                    EXPECT_TRUE(pairs && *pairs == 30u) << "fault " << nth;
                    opened->core->abandon();
                } else if (!repair) {
                    EXPECT_FALSE(fs::exists(target + "/GRAPH")) << "fault " << nth;
                    auto again = ps::StoreCore::repair_at(plain_root(source), plain_root(target));
                    EXPECT_TRUE(again) << "after fault " << nth << ": " << again.error().display();
                }
                return fired;
            },
            400);
        EXPECT_GT(faults, 0u);
    }
}

}  // namespace salvage_repair_crash_test
