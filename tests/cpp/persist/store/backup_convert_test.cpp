// The store tree copy and the conversion of a closed store between a plain
// directory and a single container file: what is skipped, the new store id,
// the same graph, the refusals, and a failed copy that leaves the target empty.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "backup_support.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "persist/store/core/store_convert.hpp"
#include "persist/store/core/tree_copy.hpp"

namespace backup_convert_test {

using namespace backup_support;
namespace crash = marrowvine::persist::crash;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
using Kind = PersistError::Kind;

// Gives a container file as a store root. Each call makes its own `SingleFileDir`, so a conversion
// and the later open share nothing but the file at `path`.
ps::DirPath container(const std::string& path) {
    return ps::DirPath::root(std::make_shared<marrowvine::persist::single_file::SingleFileDir>(path));
}

TEST(TreeCopy, CopiesEveryStoreFileInNameOrderAndSkipsLocksTemporariesAndIdentity) {
    Scratch s;
    const std::string src = s / "src";
    for (const char* d : {"snapshots/00000000000000000001", "snapshots/tmp-abc", "wal"})
        std::filesystem::create_directories(src + "/" + d);
    // Each file holds its own path as its content, so the byte total follows from the names:
    // `marks` 5, `snapshots/a.tmp` 15, the manifest 39 and `wal/1.wal` 9 make 68.
    for (const char* f : {"LOCK", "BACKUP", "GRAPH", "GRAPH.copy", "GRAPH.tmp", "marks", "snapshots/a.tmp",
                          "snapshots/tmp-abc/x", "snapshots/00000000000000000001/manifest", "wal/1.wal"})
        put_file(src + "/" + f, std::string(f));
    ps::CopyTotals totals;
    std::vector<std::string> identity;
    auto r = ps::copy_tree(plain(src), plain(s / "dst"), plain(src), totals, identity);
    ASSERT_TRUE(r) << r.error().display();
    // The identity files are not copied but named to the caller, so that the copy's own identity
    // can be written once everything else is in place.
    EXPECT_EQ(identity, (std::vector<std::string>{"GRAPH", "GRAPH.copy"}));
    EXPECT_EQ(totals.files, 4u);
    EXPECT_EQ(totals.bytes, std::string("marks").size() + std::string("snapshots/a.tmp").size() +
                                std::string("snapshots/00000000000000000001/manifest").size() +
                                std::string("wal/1.wal").size());
    for (const char* gone : {"LOCK", "BACKUP", "GRAPH", "GRAPH.copy", "GRAPH.tmp", "snapshots/tmp-abc"})
        EXPECT_FALSE(std::filesystem::exists(s / "dst/" + gone)) << gone;
    // A name ending in `.tmp` is passed over at the top of the store but copied inside
    // `snapshots`, where the `tmp-` prefix of a directory is what keeps it out.
    EXPECT_EQ(marrowvine::persist::dir_test::get_file(s / "dst/snapshots/a.tmp"), "snapshots/a.tmp");
}

TEST(Convert, BothWaysGiveTheSameGraphUnderANewStoreId) {
    Scratch s;
    std::vector<marrowvine::value::Uuid> ids;
    {
        ps::Store store = new_store(s / "dir", 9);
        ASSERT_TRUE(store.core->mark("nine"));
        ASSERT_TRUE(store.core->checkpoint(std::nullopt));
        // Four commits after the checkpoint leave part of the state in the WAL alone, so the
        // copies need both the snapshot and the segments to reach 13 pairs.
        commit_more(store, 9, 13);
        ids.push_back(store.core->store_id());
        ASSERT_TRUE(store.core->shutdown());
    }
    auto to_file = ps::convert_store(plain(s / "dir"), container(s / "one.mstore"));
    ASSERT_TRUE(to_file) << to_file.error().display();
    EXPECT_GT(to_file->files, 3u);
    auto back = ps::convert_store(container(s / "one.mstore"), plain(s / "again"));
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(back->files, to_file->files);
    EXPECT_EQ(back->bytes, to_file->bytes);
    // `ids` ends up holding the source, the container and the second directory, in that order. All
    // three pairs are compared below, because an id shared by any two would be a failure.
    for (const auto& root : {container(s / "one.mstore"), plain(s / "again")}) {
        auto store = ps::Store::open_at(root, quiet_options());
        ASSERT_TRUE(store) << store.error().display();
        auto pairs = store_driver_support::pairs_in(*store->graph);
        ASSERT_TRUE(pairs) << pairs.error();
        EXPECT_EQ(*pairs, 13u);
        auto marks = store->core->marks();
        ASSERT_TRUE(marks && marks->size() == 1 && marks->front().name == "nine");
        ids.push_back(store->core->store_id());
        ASSERT_TRUE(store->core->shutdown());
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(ids[1], ids[2]);
    EXPECT_NE(ids[0], ids[2]);
    // The graph id stays the same through both conversions: the copy is another store of the same
    // graph.
    EXPECT_EQ(ps::read_graph_file(plain(s / "dir"))->file.graph_id,
              ps::read_graph_file(plain(s / "again"))->file.graph_id);
}

// `t` is the target of three of the calls. The first two are refused and the last one succeeds,
// which also shows that a refusal leaves nothing in the target that would make it count as not
// empty.
TEST(Convert, RefusesWhatIsNoClosedStoreOrNoEmptyTarget) {
    Scratch s;
    auto missing = ps::convert_store(plain(s / "nothing"), plain(s / "t"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, Kind::NotAStore);
    EXPECT_NE(missing.error().display().find("it has no GRAPH file"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(s / "t"));
    ps::Store store = new_store(s / "dir", 2);
    auto open = ps::convert_store(plain(s / "dir"), plain(s / "t"));
    ASSERT_FALSE(open);
    EXPECT_EQ(open.error().kind, Kind::Locked);
    ASSERT_TRUE(store.core->shutdown());
    auto itself = ps::convert_store(plain(s / "dir"), plain(s / "dir"));
    ASSERT_FALSE(itself);
    EXPECT_EQ(itself.error().kind, Kind::DirectoryNotEmpty);
    ASSERT_TRUE(ps::convert_store(plain(s / "dir"), plain(s / "t")));
}

TEST(Convert, ACopyThatDoesNotVerifyIsRemoved) {
    Scratch s;
    {
        ps::Store store = new_store(s / "dir", 4);
        ASSERT_TRUE(store.core->shutdown());
    }
    // The directory is made beforehand so that it must outlive the failure: the copied files go,
    // the target itself stays and is empty.
    std::filesystem::create_directories(s / "t");
    auto r = ps::convert_store(plain(s / "dir"),
                               ps::DirPath::root(std::make_shared<GarblingDir>(std::make_shared<pd::FsDir>(s / "t"))));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, Kind::Store);
    EXPECT_EQ(marrowvine::persist::store::store_failure(r.error()),
              marrowvine::persist::StoreFailure::CopyDoesNotVerify);
    EXPECT_NE(r.error().display().find("does not verify: [VerifyProblem { path: \"wal/"), std::string::npos)
        << r.error().display();
    EXPECT_TRUE(std::filesystem::is_empty(s / "t"));
}

TEST(ConvertFaults, AFailedConversionLeavesTheTargetAsItWas) {
    Scratch s;
    {
        ps::Store store = new_store(s / "dir", 5);
        ASSERT_TRUE(store.core->shutdown());
    }
    for (const auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                            crash::OpKind::Open, crash::OpKind::Mkdir}) {
        SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
        for (const bool existed : {true, false}) {
            crash::fault_series([&](std::uint64_t nth) {
                const std::string target = s / "target";
                std::filesystem::remove_all(target);
                // The engine is rooted at the scratch directory and not at the target, which does
                // not exist yet in the second round.
                crash::CrashEngine engine(s.path());
                if (existed) std::filesystem::create_directories(target);
                engine.inject(kind, nth, EIO);
                auto r = ps::convert_store(plain(s / "dir"), ps::DirPath::root(crash::crash_dir(target, engine)));
                const bool fired = engine.fault_fired();
                engine.clear_fault();
                // A failure must come from the injected fault, and undoing it includes the target
                // directory itself: one that was there stays, empty, and one the conversion made
                // is gone.
                if (!r) {
                    EXPECT_TRUE(fired);
                    EXPECT_EQ(std::filesystem::exists(target), existed) << "fault " << nth;
                    if (existed) {
                        EXPECT_TRUE(std::filesystem::is_empty(target)) << "fault " << nth;
                    }
                } else {
                    // Reached when the conversion had fewer than `nth` calls of this kind, or when
                    // a fault was passed over; either way the result must be the whole store. The
                    // checks are `EXPECT`s because an `ASSERT` returns without a value, which a
                    // lambda returning bool cannot do.
                    auto store = ps::Store::open_at(plain(target), quiet_options());
                    EXPECT_TRUE(store) << "fault " << nth << ": " << store.error().display();
                    if (store) {
                        auto pairs = store_driver_support::pairs_in(*store->graph);
                        EXPECT_TRUE(pairs && *pairs == 5u) << "fault " << nth;
                        EXPECT_TRUE(store->core->shutdown());
                    }
                }
                // The source is never changed.
                auto again = ps::Store::open_at(plain(s / "dir"), quiet_options());
                EXPECT_TRUE(again);
                if (again) {
                    EXPECT_TRUE(again->core->shutdown());
                }
                // Tells `fault_series` whether there was an `nth` call of this kind to fail.
                return fired;
            });
        }
    }
}

}  // namespace backup_convert_test
