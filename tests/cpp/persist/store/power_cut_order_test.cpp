// Orders of writes that a power cut exposes when each file's data and each
// directory's entries reach the disk on their own: a new WAL segment whose
// length came before its header, a prune whose holders' removals were not
// synced, and a conversion into a directory whose own name was not synced.
// (A rollback's attic directories are covered by rollback_crash_test.)
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "merge_support.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "persist/store/core/store_convert.hpp"
#include "persist/store/prune/prune.hpp"
#include "persist/store/verify/verify.hpp"
#include "store_driver_support.hpp"

namespace power_cut_order_test {

namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;
namespace pd = marrowvine::persist::dir;
namespace pm = marrowvine::persist::maintenance;
namespace ps = marrowvine::persist::store;
// These runs write many small stores; in memory where the system offers it.
using Scratch = merge_support::FastScratch;
using store_driver_support::commit_pair;
using store_driver_support::pairs_in;

// Small WAL segments make the twelve commits of the first test rotate more than once, and a
// checkpoint_bytes of 0 leaves checkpoints to the explicit calls, so a run has its segment starts
// where the test puts them.
ps::StoreOptions options() {
    ps::StoreOptions o = store_driver_support::small_options();
    o.checkpoint_bytes = 0;
    o.wal_segment_bytes = 600;
    return o;
}

// A root on the real file system with no crash engine in between. Materialised states and the
// conversion's source are opened through it, so that work adds nothing to a recorded history.
ps::DirPath plain(const std::string& path) { return ps::DirPath::root(std::make_shared<pd::FsDir>(path)); }

// The store in `dir` opens without damage and holds `pairs` pairs (at least `pairs` and at
// most `most` when `most` is given); its files verify.
void expect_whole(const std::string& dir, std::uint32_t pairs, std::uint32_t most, const std::string& label) {
    {
        // The store is opened and shut down in a scope of its own, so the verify below reads the
        // files after recovery and a finished shutdown, not while a store still holds them.
        auto store = ps::Store::open_at(plain(dir), options());
        ASSERT_TRUE(store) << store.error().display() << "; " << label;
        // An open that succeeds is not enough: a store that found damage can still open and report
        // it through maintenance(), so that must be empty too.
        ASSERT_FALSE(store->core->maintenance().has_value()) << store->core->maintenance()->text() << "; " << label;
        auto n = pairs_in(*store->graph);
        ASSERT_TRUE(n) << n.error() << "; " << label;
        EXPECT_GE(*n, pairs) << label;
        EXPECT_LE(*n, most) << label;
        ASSERT_TRUE(store->core->shutdown()) << label;
    }
    auto report = pm::verify(plain(dir));
    ASSERT_TRUE(report) << report.error().display() << "; " << label;
    EXPECT_TRUE(report->ok()) << (report->problems.empty() ? "" : report->problems[0].debug()) << "; " << label;
}

// True when some WAL file has at least 64 bytes and its first 64 are zeros, which is how a segment
// looks when its length reached the disk before its header. For a file of zeros alone
// find_first_not_of gives npos, which also passes the >= 64 test; a first nonzero byte at offset
// 10 gives 10 and fails it. Shorter files do not count.
bool zero_header(const crash::DiskState& state) {
    for (const auto& [name, e] : state.entries)
        if (name.starts_with("wal/") && e.content.size() >= 64 && e.content.find_first_not_of('\0') >= 64) return true;
    return false;
}

TEST(PowerCutOrder, ANewSegmentWhoseHeaderIsZerosIsCutAtOpen) {
    // Where a segment starts: with the store, at a checkpoint and when the WAL grows past its
    // segment size.
    Scratch scratch;
    const std::string path = scratch / "store";
    fs::create_directories(path);
    crash::CrashEngine engine(path);
    std::vector<std::pair<std::size_t, std::uint32_t>> acked_at;
    {
        // Creation, commits and the checkpoint go through the recording directory, so the engine
        // numbers their changes and can later rebuild what a power cut after any of them may
        // leave.
        auto dir = ps::DirPath::root(crash::crash_dir(path, engine));
        ASSERT_TRUE(store_driver_support::create_store_at(dir, options()));
        auto store = ps::Store::open_at(dir, options());
        ASSERT_TRUE(store) << store.error().display();
        for (std::uint32_t i = 0; i < 12; ++i) {
            ASSERT_TRUE(commit_pair(*store->graph, i));
            // The mark is taken after commit_pair returned, so the engine's count covers the
            // changes that made pair i durable. A cut at or after this mark must keep i + 1 pairs.
            acked_at.emplace_back(engine.change_count(), i + 1);
            // One checkpoint after the fourth pair gives the history a segment that starts for a
            // reason other than size.
            if (i == 3) {
                ASSERT_TRUE(store->core->checkpoint(std::nullopt));
            }
        }
        store->core->abandon();
    }
    // Guards the premise: with too few segments the loop below could pass without having met a
    // segment start caused by rotation.
    ASSERT_GT(store_driver_support::wal_segments(path), 2u) << "the WAL did not rotate";
    crash::CrashLimits limits;
    limits.max_cuts_per_append = 2;
    limits.max_combinations = 64;
    std::size_t torn = 0, states = 0;
    // The bound is inclusive, so n runs from no change at all to the complete history.
    for (std::size_t n = 0; n <= engine.change_count(); ++n) {
        std::uint32_t acked = 0;
        // Marks are in ascending order, so the last one not beyond n wins. With marks (40, 1) and
        // (55, 2), a cut at n = 50 gives acked = 1: the second pair was still being written and
        // may be lost.
        for (const auto& [at, count] : acked_at)
            if (at <= n) acked = count;
        for (const auto& state : engine.states_after(n, limits)) {
            // Only states with a zeroed header matter here. Those without the GRAPH file are
            // passed over as well, so a creation cut off before that file exists is not expected
            // to open.
            if (!zero_header(state) || !state.has_file("GRAPH")) continue;
            ++torn;
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            // The count is a range because a commit that had not yet returned at the cut may or
            // may not have survived. Fewer than acked would be a lost commit.
            expect_whole(there, acked, 12, state.description);
            fs::remove_all(there);
            // A failed ASSERT inside expect_whole returns from that helper only, so the loop has
            // to stop itself.
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    // The store's first segment, the checkpoint's and at least one rotation.
    EXPECT_GE(torn, 3u);
}

constexpr std::uint32_t kMergedPairs = 15;

// Merged checkpoints after pairs 12, 13 and 14, then one pair more: the newest snapshot reuses
// files of the first by reference, so a prune up to the end keeps the first as a holder.
void merged_store(const std::string& path) {
    auto store = merge_support::create_and_open(path);
    ASSERT_TRUE(store) << store.error().display();
    for (std::uint32_t i = 0; i < kMergedPairs; ++i) {
        ASSERT_TRUE(commit_pair(*store->graph, i));
        // The condition holds for i = 11, 12 and 13, that is after 12, 13 and 14 pairs. Pair 15
        // gets no checkpoint, so it has to come back from the WAL at the next open.
        if (i >= 11 && i + 1 < kMergedPairs) {
            auto c = store->core->shared()->checkpoint(std::nullopt, true);
            // The merge itself is required: a full snapshot would refer to no files of an older
            // one, and the prune tests would then have no holder to watch.
            ASSERT_TRUE(c && c->merged) << (c ? "not merged" : c.error().display());
        }
    }
    ASSERT_TRUE(store->core->shutdown());
}

// The count is exact here, unlike in expect_whole, because all 15 pairs were committed before the
// recorded changes began. No cut during a prune may lose one. The verify runs on the open store,
// after the open has dealt with whatever the cut left behind.
void expect_pruned_store(const std::string& dir, const std::string& label) {
    auto store = ps::Store::open_at(plain(dir), merge_support::merge_options());
    ASSERT_TRUE(store) << store.error().display() << "; " << label;
    ASSERT_FALSE(store->core->maintenance().has_value()) << store->core->maintenance()->text() << "; " << label;
    auto n = pairs_in(*store->graph);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(*n, kMergedPairs) << label;
    auto report = store->core->verify();
    ASSERT_TRUE(report) << report.error().display() << "; " << label;
    EXPECT_TRUE(report->ok()) << (report->problems.empty() ? "" : report->problems[0].debug()) << "; " << label;
    store->core->abandon();
}

// Builds the merged store once for the suite. Each test copies the template into a scratch
// directory of its own and prunes the copy, so the template must stay unchanged for the tests that
// follow.
class PruneHolders : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch();
        merged_store(*scratch_ / "template");
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static Scratch* scratch_;
};
Scratch* PruneHolders::scratch_ = nullptr;

TEST_F(PruneHolders, AfterAPruneNoHolderBecomesASnapshotAgain) {
    Scratch scratch;
    const std::string path = scratch / "store";
    fs::copy(*scratch_ / "template", path, fs::copy_options::recursive);
    // Created after the copy, so the recorded changes start with the open below and the copied
    // store is the state they build on.
    crash::CrashEngine engine(path);
    {
        auto store =
            ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), merge_support::merge_options());
        ASSERT_TRUE(store) << store.error().display();
        auto report = store->core->prune(kMergedPairs);
        ASSERT_TRUE(report) << report.error().display();
        // Without a retained file the prune would have removed the old snapshots whole, and the
        // states below would show nothing about holders.
        ASSERT_FALSE(report->retained_files.empty()) << "no snapshot was kept as a holder";
        store->core->abandon();
    }
    // Each state is written out, opened and verified in full, so these limits bound how many
    // combinations and cuts are tried.
    crash::CrashLimits limits;
    limits.max_combinations = 8;
    limits.max_cuts_per_append = 1;
    limits.samples = 4;
    std::size_t states = 0;
    const auto failed = crash::for_each_crash_state(
        engine, scratch.path(),
        [&](const std::string& there, const crash::DiskState& state) {
            ++states;
            expect_pruned_store(there, state.description);
        },
        limits);
    EXPECT_EQ(failed, std::nullopt);
    // Shows that the callback really ran; no reported failure would mean little if hardly any
    // state had been produced.
    EXPECT_GT(states, 2u);
}

TEST_F(PruneHolders, AfterThePrunesCompletionAtOpenNoHolderBecomesASnapshotAgain) {
    Scratch scratch;
    const std::string path = scratch / "store";
    fs::copy(*scratch_ / "template", path, fs::copy_options::recursive);
    {
        // The prune records its intent and fails at its first removal.
        crash::CrashEngine engine(path);
        // The failed unlink makes the prune return an error after its intent is on disk, which is
        // the situation that the next open has to finish.
        engine.inject(crash::OpKind::Unlink, 1, EIO);
        auto store =
            ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), merge_support::merge_options());
        ASSERT_TRUE(store) << store.error().display();
        ASSERT_FALSE(store->core->prune(kMergedPairs));
        store->core->abandon();
    }
    // The two INTENT checks frame the case: the file must still be there after the failed prune
    // and gone after the next open, which proves that the open completed the work.
    ASSERT_TRUE(fs::exists(path + "/INTENT"));
    // A second engine without the injected error records only this open, so the cuts below fall
    // inside the completion and not inside the first attempt.
    crash::CrashEngine engine(path);
    {
        auto store =
            ps::Store::open_at(ps::DirPath::root(crash::crash_dir(path, engine)), merge_support::merge_options());
        ASSERT_TRUE(store) << store.error().display();
        store->core->abandon();
    }
    ASSERT_FALSE(fs::exists(path + "/INTENT"));
    crash::CrashLimits limits;
    limits.max_combinations = 8;
    limits.max_cuts_per_append = 1;
    limits.samples = 4;
    const auto failed = crash::for_each_crash_state(
        engine, scratch.path(),
        [&](const std::string& there, const crash::DiskState& state) { expect_pruned_store(there, state.description); },
        limits);
    EXPECT_EQ(failed, std::nullopt);
}

// Where a conversion puts its copy: a new directory named below the watched one, a new
// directory that is a store root of its own, and a new container file.
struct ConvertTarget {
    const char* name;
    // Both functions must name the same place relative to their parent: recorded writes the copy
    // through the engine, and plain finds it again below the directory into which a state was
    // materialised.
    std::function<ps::DirPath(const std::string& parent, crash::CrashEngine&)> recorded;
    std::function<ps::DirPath(const std::string& parent)> plain;
};

std::vector<ConvertTarget> convert_targets() {
    return {
        {"a directory below another",
         [](const std::string& parent, crash::CrashEngine& e) {
             // Here the root is the watched parent and the copy is a joined path below it, whereas
             // the next target makes the copy itself the root, so its name lies in a directory
             // above that root.
             return ps::DirPath::root(crash::crash_dir(parent, e)).join("copy");
         },
         [](const std::string& parent) { return plain(parent + "/copy"); }},
        {"a directory of its own",
         [](const std::string& parent, crash::CrashEngine& e) {
             return ps::DirPath::root(crash::crash_dir(parent + "/copy", e));
         },
         [](const std::string& parent) { return plain(parent + "/copy"); }},
        {"a container file",
         [](const std::string& parent, crash::CrashEngine& e) {
             return ps::DirPath::root(crash::crash_container(parent + "/copy.mstore", e));
         },
         [](const std::string& parent) {
             return ps::DirPath::root(
                 std::make_shared<marrowvine::persist::single_file::SingleFileDir>(parent + "/copy.mstore"));
         }},
    };
}

TEST(PowerCutOrder, AConvertedCopyOutlivesAPowerCutAfterTheConversionReturned) {
    Scratch scratch;
    const std::string source = scratch / "source";
    fs::create_directories(source);
    ASSERT_TRUE(store_driver_support::create_store_at(plain(source), options()));
    {
        auto store = ps::Store::open_at(plain(source), options());
        ASSERT_TRUE(store) << store.error().display();
        for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(commit_pair(*store->graph, i));
        ASSERT_TRUE(store->core->shutdown());
    }
    for (const auto& target : convert_targets()) {
        SCOPED_TRACE(target.name);
        const std::string parent = scratch / (std::string("parent-") + target.name);
        fs::create_directories(parent);
        // The engine watches the parent, not the copy, so the entry that names the copy is among
        // the changes a cut can lose. A fresh parent per target keeps the histories apart.
        crash::CrashEngine engine(parent);
        auto converted = ps::convert_store(plain(source), target.recorded(parent, engine));
        ASSERT_TRUE(converted) << converted.error().display();
        std::size_t states = 0;
        // Only cuts after the last change are tried: convert_store has returned by then, so each
        // of these states must hold the whole copy with its 5 pairs.
        for (const auto& state : engine.states_after(engine.change_count())) {
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            auto store = ps::Store::open_at(target.plain(there), options());
            ASSERT_TRUE(store) << store.error().display() << "; " << state.description;
            EXPECT_FALSE(store->core->maintenance().has_value()) << state.description;
            auto n = pairs_in(*store->graph);
            EXPECT_TRUE(n && *n == 5u) << state.description;
            store->core->abandon();
            fs::remove_all(there);
        }
        // Keeps the loop from passing on an empty list of states.
        EXPECT_GT(states, 0u);
    }
}

}  // namespace power_cut_order_test
