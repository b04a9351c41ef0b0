// Merge checkpoints under the crash simulator: every state a power cut leaves
// while a merge writes, references and copies opens to a store holding every
// acknowledged commit; each write, sync, rename, directory sync and truncate of
// a merge failing in turn is returned, leaves the store's files as they were
// but for the unfinished directory, which is gone, and the next open is whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "merge_support.hpp"
#include "store_driver_support.hpp"

namespace merge_crash_test {

using namespace merge_support;
namespace crash = marrowvine::persist::crash;
using store_driver_support::commit_pair;
using store_driver_support::pairs_in;

// A store with two snapshots (the empty one of its creation and a merged one at 6 pairs) and
// four more pairs in the WAL, so the next merge copies and rewrites segments.
void prepare(const std::string& path) {
    auto store = create_and_open(path);
    ASSERT_TRUE(store) << store.error().display();
    for (std::uint32_t i = 0; i < 6; ++i) ASSERT_TRUE(commit_pair(*store->graph, i));
    auto first = store->core->shared()->checkpoint(std::nullopt, true);
    ASSERT_TRUE(first && first->merged) << (first ? "not merged" : first.error().display());
    for (std::uint32_t i = 6; i < 12; ++i) ASSERT_TRUE(commit_pair(*store->graph, i));
    auto second = store->core->shared()->checkpoint(std::nullopt, true);
    ASSERT_TRUE(second && second->merged) << (second ? "not merged" : second.error().display());
    for (std::uint32_t i = 12; i < 16; ++i) ASSERT_TRUE(commit_pair(*store->graph, i));
    ASSERT_TRUE(store->core->shutdown());
}

// Every file below the store root with its content.
std::map<std::string, std::string> tree(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        const std::string rel = std::filesystem::relative(e.path(), root).string();
        if (e.is_directory()) {
            out[rel + "/"] = "";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            out[rel] = std::string(std::istreambuf_iterator<char>(in), {});
        }
    }
    return out;
}

std::uint32_t pair_count(const ps::Store& store) {
    auto n = pairs_in(*store.graph);
    EXPECT_TRUE(n) << n.error();
    return n ? *n : 0;
}

TEST(MergeCrash, EveryCrashStateOfAMergeOpensWithEveryCommit) {
    FastScratch scratch;
    const std::string path = scratch / "store";
    prepare(path);
    if (::testing::Test::HasFatalFailure()) return;
    crash::CrashEngine engine(path);
    std::vector<std::pair<std::size_t, std::uint32_t>> acked_at;
    {
        auto store = ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), merge_options());
        ASSERT_TRUE(store) << store.error().display();
        acked_at.emplace_back(engine.change_count(), 16);
        auto report = store->core->shared()->checkpoint(std::nullopt, true);
        ASSERT_TRUE(report) << report.error().display();
        ASSERT_TRUE(report->merged);
        ASSERT_TRUE(commit_pair(*store->graph, 16));
        acked_at.emplace_back(engine.change_count(), 17);
        store->core->abandon();
    }
    crash::CrashLimits limits;
    limits.max_cuts_per_append = 2;
    limits.max_combinations = 64;
    std::size_t states = 0;
    for (std::size_t n = 0; n <= engine.change_count(); ++n) {
        std::uint32_t acked = 16;
        for (const auto& [at, count] : acked_at)
            if (at <= n) acked = count;
        for (const auto& state : engine.states_after(n, limits)) {
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            {
                auto store = ps::Store::open_at(fs_path(there), merge_options());
                ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
                ASSERT_FALSE(store->core->maintenance().has_value())
                    << store->core->maintenance()->text() << "; " << state.description;
                const auto pairs = pair_count(*store);
                EXPECT_GE(pairs, acked) << state.description;
                EXPECT_LE(pairs, 17u) << state.description;
                store->core->abandon();
            }
            std::filesystem::remove_all(there);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    EXPECT_GT(states, engine.change_count());
}

TEST(MergeFaults, EveryFailingCallOfAMergeIsReturnedAndLeavesTheFilesAsTheyWere) {
    FastScratch base;
    const std::string original = base / "store";
    prepare(original);
    if (::testing::Test::HasFatalFailure()) return;
    const crash::OpKind kinds[] = {crash::OpKind::Write,   crash::OpKind::Sync,     crash::OpKind::Rename,
                                   crash::OpKind::SyncDir, crash::OpKind::Truncate, crash::OpKind::Open,
                                   crash::OpKind::Mkdir};
    for (const auto kind : kinds) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        std::size_t failed = 0;
        const auto faults = crash::fault_series([&](std::uint64_t nth) {
            FastScratch scratch;
            const std::string path = scratch / "store";
            std::filesystem::copy(original, path, std::filesystem::copy_options::recursive);
            crash::CrashEngine engine(path);
            bool fired = false;
            {
                auto store = ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), merge_options());
                EXPECT_TRUE(store) << store.error().display();
                if (!store) return false;
                // Everything but the checkpoint's own WAL record: the merge alone.
                const auto before = tree(path);
                const auto durable = store->core->durable_position();
                engine.inject(kind, nth, EIO);
                auto report = store->core->shared()->checkpoint(std::nullopt, false);
                fired = engine.fault_fired();
                engine.clear_fault();
                if (fired) {
                    const std::string snapshot = "snapshots/" + ps::seq_name(durable->commit);
                    const auto after = tree(path);
                    if (!report) {
                        ++failed;
                        // A failed merge leaves no directory of its own behind.
                        for (const auto& [name, content] : after)
                            EXPECT_EQ(name.find("snapshots/tmp-"), std::string::npos)
                                << "fault " << nth << " left " << name;
                        if (!after.contains(snapshot + "/")) {
                            EXPECT_EQ(after, before) << "fault " << nth;
                        } else {
                            // Failed after the rename: the finished snapshot verifies.
                            EXPECT_TRUE(ps::verify_snapshot_dir(fs_path(path).join(snapshot))) << "fault " << nth;
                        }
                    } else {
                        // Only a file opened for reading may fail and be done without (a probe); the snapshot is whole.
                        EXPECT_EQ(kind, crash::OpKind::Open) << "fault " << nth << " was passed over";
                        EXPECT_TRUE(report->merged) << "fault " << nth;
                        EXPECT_TRUE(ps::verify_snapshot_dir(fs_path(path).join(snapshot))) << "fault " << nth;
                    }
                } else {
                    EXPECT_TRUE(report) << report.error().display();
                }
                store->core->abandon();
            }
            auto again = ps::Store::open_at(fs_path(path), merge_options());
            EXPECT_TRUE(again) << "after fault " << nth << ": " << again.error().display();
            if (again) {
                EXPECT_FALSE(again->core->maintenance().has_value()) << "after fault " << nth;
                EXPECT_EQ(pair_count(*again), 16u) << "after fault " << nth;
                // And it merges again.
                EXPECT_TRUE(commit_pair(*again->graph, 16));
                auto report = again->core->shared()->checkpoint(std::nullopt, true);
                EXPECT_TRUE(report && report->written) << (report ? "" : report.error().display());
                EXPECT_TRUE(again->core->shutdown());
            }
            return fired;
        });
        if (kind != crash::OpKind::Truncate) {
            EXPECT_GT(faults, 0u);
        }
        if (kind == crash::OpKind::Write || kind == crash::OpKind::Sync) {
            EXPECT_GT(failed, 0u);
        }
    }
}

}  // namespace merge_crash_test
