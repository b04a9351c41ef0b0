// Compaction advice: each rule deciding in its turn, the texts it gives, the
// size texts, the ratio setter and the freed bytes of a compaction.
#include <gtest/gtest.h>

#include <cmath>

#include "persist/dir/single_file_dir.hpp"
#include "persist/store/checkpoint/compaction.hpp"
#include "persist/store/checkpoint/snapshot_write.hpp"
#include "verify_support.hpp"

namespace prune_compaction_test {

using namespace verify_support;
namespace pc = marrowvine::persist::store::compaction;
using marrowvine::persist::dir_test::Scratch;

// The unit is chosen before rounding: 1048575 is still below 1 MiB, so it is divided by 1024 and
// 1023.999 is printed as 1024.0 KiB. Below 1024 the bytes are shown without a decimal. TiB is the
// largest unit in these cases, so 2^51 gives 2048.0 TiB and not a larger unit.
TEST(CompactionAdvice, SizeTexts) {
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0 B"},           {512, "512 B"},         {1023, "1023 B"},
        {1024, "1.0 KiB"},    {1536, "1.5 KiB"},      {1048575, "1024.0 KiB"},
        {1048576, "1.0 MiB"}, {67108864, "64.0 MiB"}, {1ULL << 51, "2048.0 TiB"},
    };
    for (const auto& [n, text] : cases) EXPECT_EQ(pc::size_text(n), text) << n;
}

// The ratio is kept within 0 to 1. NaN needs a case of its own because comparisons with it are
// false, so a plain clamp could let it through; it becomes 0.
TEST(CompactionAdvice, RatioSetterClamps) {
    EXPECT_EQ(pc::with_min_garbage_ratio({}, std::nan("")).min_ratio, 0.0);
    EXPECT_EQ(pc::with_min_garbage_ratio({}, -1).min_ratio, 0.0);
    EXPECT_EQ(pc::with_min_garbage_ratio({}, 2).min_ratio, 1.0);
    EXPECT_EQ(pc::with_min_garbage_ratio({}, 0.25).min_ratio, 0.25);
}

TEST(CompactionAdvice, BytesFreed) {
    pc::CompactReport r;
    EXPECT_EQ(r.bytes_freed(), 0u);
    r.compacted = true;
    r.bytes_before = 100;
    r.bytes_after = 40;
    EXPECT_EQ(r.bytes_freed(), 60u);
    // A compaction can leave a larger store, here 40 bytes grown to 100. The result is then 0, not
    // a negative or wrapped difference.
    r.bytes_before = 40;
    r.bytes_after = 100;
    EXPECT_EQ(r.bytes_freed(), 0u);
}

// A directory store with snapshots at 10, 20, 30, 40: a prune to now frees snapshots 10 and 20.
ps::DirPath four_snapshots(const std::string& path) {
    fs::create_directories(path + "/snapshots");
    fs::create_directories(path + "/wal");
    auto root = plain_root(path);
    // The snapshots are written straight into the tree and no store is opened, since advise()
    // works from the directory root alone.
    for (std::uint64_t c : {10, 20, 30, 40}) {
        mg::TraversalGraph g;
        // EXPECT is used because ASSERT returns without a value and so cannot stand in a function
        // that returns one.
        EXPECT_TRUE(g.add_vertex("v", {"x"}, {}));
        EXPECT_TRUE(ps::write_snapshot_dir(root, g, c, {}));
    }
    return root;
}

// The same tree is judged under changing policies, so a different decision comes from the policy
// or the refusal and not from the data.
TEST(CompactionAdvice, RulesDecideInOrder) {
    Scratch scratch;
    auto root = four_snapshots(scratch / "s");
    const std::string subject = "compact() (a prune for a directory store)";

    // The default policy stops at the total size, yet the advice still carries the prune estimate:
    // a directory store has no garbage of its own, so what can be reclaimed comes from pruning
    // snapshots 10 and 20.
    auto tiny = pc::advise(root, ps::CompactionPolicy{}, std::nullopt);
    ASSERT_TRUE(tiny) << tiny.error().display();
    EXPECT_EQ(tiny->decided_by, pc::DecidedBy::TotalBytes);
    EXPECT_EQ(tiny->reason, "the store is smaller than the minimum of 64.0 MiB");
    EXPECT_FALSE(tiny->compactable);
    EXPECT_EQ(tiny->garbage_bytes, 0u);
    EXPECT_EQ(tiny->free_space, std::nullopt);
    EXPECT_EQ(tiny->space_needed, 0u);
    EXPECT_EQ(tiny->total_bytes, pm::tree_bytes(root));
    EXPECT_EQ(tiny->live_bytes, tiny->total_bytes);
    EXPECT_GT(tiny->prune_bytes, 0u);
    EXPECT_TRUE(tiny->prune_first);
    EXPECT_EQ(tiny->reclaimable_bytes, std::min(tiny->total_bytes, tiny->prune_bytes));
    EXPECT_EQ(tiny->estimate.snapshots_removed, (std::vector<std::uint64_t>{10, 20}));

    // With all minimums at zero no threshold can hold the advice back, which makes this the
    // baseline for the cases below.
    ps::CompactionPolicy open{0.0, 0, 0};
    auto pass = pc::advise(root, open, std::nullopt);
    ASSERT_TRUE(pass);
    EXPECT_TRUE(pass->recommended);
    EXPECT_EQ(pass->decided_by, pc::DecidedBy::ThresholdsMet);
    EXPECT_EQ(pass->reason.rfind(subject + " would give back ", 0), 0u) << pass->reason;
    EXPECT_NE(pass->reason.find(" of it by pruning old snapshots and WAL"), std::string::npos) << pass->reason;

    ps::CompactionPolicy equal = open;
    // The minimum is set to exactly the measured ratio, so this fails if the rule asks for more
    // than the minimum instead of at least the minimum.
    equal.min_ratio = pass->reclaimable_ratio;
    auto eq = pc::advise(root, equal, std::nullopt);
    ASSERT_TRUE(eq);
    EXPECT_TRUE(eq->recommended) << "equality passes the ratio rule";

    ps::CompactionPolicy strict = open;
    // Snapshots 30 and 40 stay after a prune, so the reclaimable share is below 1 and a minimum of
    // 1.0 must refuse.
    strict.min_ratio = 1.0;
    auto ratio = pc::advise(root, strict, std::nullopt);
    ASSERT_TRUE(ratio);
    EXPECT_EQ(ratio->decided_by, pc::DecidedBy::GarbageRatio);
    EXPECT_NE(ratio->reason.find("% of the store (below the minimum of 100 %)"), std::string::npos) << ratio->reason;

    // The policy is the one that just passed, so only the refusal text can change the outcome. It
    // overrides met thresholds and is quoted in the reason, while the sizes are still measured.
    auto refused = pc::advise(root, open, std::string("Cannot compact the store: no"));
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->recommended);
    EXPECT_EQ(refused->decided_by, pc::DecidedBy::NotWritable);
    EXPECT_EQ(refused->reason, "the store cannot change now: Cannot compact the store: no");
    EXPECT_EQ(refused->total_bytes, pass->total_bytes);
}

// An empty tree has 0 bytes to give back, which is not below a minimum of 0. The advice must still
// stop at the reclaimable bytes, so that rule needs a check for zero besides its threshold.
TEST(CompactionAdvice, NothingToReclaimIsNeverRecommended) {
    Scratch scratch;
    const std::string path = scratch / "s";
    fs::create_directories(path + "/snapshots");
    fs::create_directories(path + "/wal");
    auto advice = pc::advise(plain_root(path), ps::CompactionPolicy{0.0, 0, 0}, std::nullopt);
    ASSERT_TRUE(advice);
    EXPECT_EQ(advice->decided_by, pc::DecidedBy::ReclaimableBytes);
    EXPECT_EQ(advice->reason,
              "compact() (a prune for a directory store) would give back 0 B (below the minimum of 0 B)");
}

}  // namespace prune_compaction_test

namespace prune_compaction_test {

// The garbage a single-file store holds after a prune of everything before its newest two
// snapshots, with and without compacting after the prune.
std::uint64_t garbage_after_prune(const std::string& path, bool compact_after_prune) {
    // The pointer is kept beside the root because space_usage() is asked of the same container
    // object that the store writes through.
    auto dir = std::make_shared<marrowvine::persist::single_file::SingleFileDir>(path);
    auto root = ps::DirPath::root(dir);
    ps::StoreOptions options = quiet_options();
    options.compact_after_prune = compact_after_prune;
    // Zero minimums let the advice recommend a compaction even for this tiny store, so
    // compact_after_prune alone decides whether one runs.
    options.compaction = ps::CompactionPolicy{0.0, 0, 0};
    EXPECT_TRUE(store_driver_support::create_store_at(root, options));
    auto store = ps::Store::open_at(root, options);
    EXPECT_TRUE(store) << store.error().display();
    if (!store) return 0;
    for (std::uint32_t i = 0; i < 12; ++i) {
        EXPECT_TRUE(store_driver_support::commit_pair(*store->graph, i));
        // True for i = 3, 7 and 11, giving snapshots at 4, 8 and 12 beside the one at 0 from
        // creation. The prune keeps 8 and 12, so it must report 0 and 4 as removed.
        if (i % 4 == 3) {
            EXPECT_TRUE(store->core->checkpoint(std::nullopt));
        }
    }
    auto pruned = store->core->prune(UINT64_MAX);
    EXPECT_TRUE(pruned) << pruned.error().display();
    if (pruned) {
        EXPECT_EQ(pruned->snapshots_removed, (std::vector<std::uint64_t>{0, 4}));
    }
    // Measured before the shutdown, so that nothing the shutdown writes is counted. The pairs are
    // read afterwards to show that neither the prune nor the compaction lost one.
    auto usage = dir->space_usage();
    EXPECT_TRUE(usage);
    auto pairs = store_driver_support::pairs_in(*store->graph);
    EXPECT_TRUE(pairs && *pairs == 12u);
    EXPECT_TRUE(store->core->shutdown());
    return usage ? usage->total - usage->live : 0;
}

// Both runs have the same history and differ only in the option. The first must leave garbage, or
// the comparison would have nothing to show; the second must leave less, though not necessarily
// none.
TEST(CompactAfterPrune, TheStoreOptionCompactsWhenAdviceRecommendsIt) {
    Scratch scratch;
    const auto kept = garbage_after_prune(scratch / "plain.mstore", false);
    const auto compacted = garbage_after_prune(scratch / "compacted.mstore", true);
    EXPECT_GT(kept, 0u);
    EXPECT_LT(compacted, kept);
}

}  // namespace prune_compaction_test
