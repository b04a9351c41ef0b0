/*
 * Tests how a store's directory is laid out and handled: numbered names, checks on relative paths,
 * listings of snapshots, holders and WAL segments, making and undoing a new directory, clearing
 * leftovers, locks, and DirPath arithmetic. Most cases build a tree with plain file system calls
 * in a scratch directory and then compare what the layout functions report or leave behind.
 * FaultyDir supplies failing lookups and listings, and a CrashEngine counts directory syncs.
 */
#include <gtest/gtest.h>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;

// A name has exactly twenty digits, the length of UINT64_MAX. Twenty digits can still overflow:
// 18446744073709551615 fits and the next number is refused instead of wrapping to 0. A shorter
// string, a letter or a plus sign is refused as well.
TEST(ParseSeq, TwentyDigitsThatFit) {
    EXPECT_EQ(ps::parse_seq("00000000000000000042"), 42u);
    EXPECT_EQ(ps::parse_seq("18446744073709551615"), UINT64_MAX);
    EXPECT_FALSE(ps::parse_seq("18446744073709551616"));
    EXPECT_FALSE(ps::parse_seq("99999999999999999999"));
    EXPECT_FALSE(ps::parse_seq("0000000000000000042"));
    EXPECT_FALSE(ps::parse_seq("0000000000000000004a"));
    EXPECT_FALSE(ps::parse_seq("+0000000000000000042"));
    // Padding to the full width makes the order of names the same as the order of numbers.
    EXPECT_EQ(ps::seq_name(7), "00000000000000000007");
}

TEST(SafeRelative, Table) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    for (std::string ok : {"a", "snapshots/00000000000000000007/v-000000.seg", "wal/x.wal"})
        EXPECT_TRUE(ps::safe_relative(root, ok)) << ok;
    // Refuses what could leave the base directory or give one entry two spellings: absolute paths,
    // empty, "." and ".." parts, backslashes, colons and NUL bytes. A trailing slash counts as an
    // empty last part.
    for (std::string bad : std::vector<std::string>{"", "/abs", "a/", "a//b", "./a", "a/./b", "a/..", "..", "a\\b",
                                                    "c:d", std::string("a\0b", 3)})
        EXPECT_FALSE(ps::safe_relative(root, bad)) << bad;
    // The check applies to the name under the given base, but the result is relative to the root,
    // so it carries the "snapshots/" prefix.
    EXPECT_EQ(ps::safe_relative(root.join("snapshots"), "x/y")->rel(), "snapshots/x/y");
}

TEST(Listings, KeepNumberedEntriesOfTheRightKind) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    const std::string s = scratch / "snapshots";
    fs::create_directories(s + "/00000000000000000009");
    put_file(s + "/00000000000000000009/manifest", "m");
    fs::create_directories(s + "/00000000000000000003");           // a holder
    // What counts is that an entry called manifest exists, not its type, so 5 is listed as a
    // snapshot and not as a holder.
    fs::create_directories(s + "/00000000000000000005/manifest");  // a manifest that is a directory
    // None of the next four is listed: a tmp- prefix, a name of nineteen digits, a name ending in
    // a letter, and a plain file where a directory is expected.
    fs::create_directories(s + "/tmp-00000000000000000011");
    fs::create_directories(s + "/0000000000000000001");
    fs::create_directories(s + "/0000000000000000001x");
    put_file(s + "/00000000000000000013", "a file");
    const std::string w = scratch / "wal";
    fs::create_directories(w);
    // Created as 10 before 2, yet expected back as 2, 10: the listing sorts by number.
    put_file(w + "/00000000000000000010.wal", "");
    put_file(w + "/00000000000000000002.wal", "");
    // A segment needs the .wal suffix and must be a file, so this name and the directory below it
    // are both skipped.
    put_file(w + "/00000000000000000004", "");
    fs::create_directories(w + "/00000000000000000006.wal");
    auto numbers = [](const std::vector<ps::Numbered>& v) {
        std::vector<std::uint64_t> out;
        for (const auto& [n, p] : v) out.push_back(n);
        return out;
    };
    // The snapshot directories 3, 5 and 9 split into two groups without overlap: 5 and 9 have a
    // manifest, and 3 is the holder.
    EXPECT_EQ(numbers(*ps::list_snapshot_dirs(root)), (std::vector<std::uint64_t>{3, 5, 9}));
    EXPECT_EQ(numbers(*ps::list_snapshots(root)), (std::vector<std::uint64_t>{5, 9}));
    EXPECT_EQ(numbers(*ps::list_holders(root)), (std::vector<std::uint64_t>{3}));
    EXPECT_EQ(numbers(*ps::list_wal(root)), (std::vector<std::uint64_t>{2, 10}));
    EXPECT_EQ(ps::list_wal(root)->front().second.rel(), "wal/00000000000000000002.wal");
}

// A snapshot directory whose manifest cannot be looked at is neither listed as a
// snapshot nor as a holder (which a cleanup would delete): the listing fails.
TEST(Listings, AnUnreadableStatusIsAnError) {
    Scratch scratch;
    const std::string s = scratch / "snapshots";
    fs::create_directories(s + "/00000000000000000009");
    fs::create_directories(s + "/00000000000000000003");
    auto faulty = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(scratch.path()));
    // Only the lookup of this one manifest fails. Directory 9 can be looked at without trouble,
    // but a partial list is not returned.
    faulty->fail_kind.insert("snapshots/00000000000000000003/manifest");
    auto root = root_of(faulty);
    for (auto r : {ps::list_snapshots(root), ps::list_holders(root)}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, PersistError::Kind::Io);
        EXPECT_EQ(r.error().what, "listing snapshots");
    }
    faulty->fail_list.insert("snapshots");
    EXPECT_EQ(ps::list_snapshot_dirs(root).error().what, "listing snapshots");
    faulty->fail_list.insert("wal");
    EXPECT_EQ(ps::list_wal(root).error().what, "listing the WAL");
}

TEST(NewDir, HasEntriesPrepareAndUndo) {
    Scratch scratch;
    auto missing = fs_root(scratch / "new");
    // A directory that does not exist counts as empty, not as an error.
    EXPECT_FALSE(ps::has_entries(missing));
    ASSERT_TRUE(ps::prepare_new_dir(missing));
    EXPECT_TRUE(fs::is_directory(scratch / "new/snapshots"));
    EXPECT_TRUE(fs::is_directory(scratch / "new/wal"));
    EXPECT_TRUE(ps::has_entries(missing));
    // The snapshots and wal directories made by the first call are enough to make the second one
    // refuse.
    auto again = ps::prepare_new_dir(missing);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), "Cannot create a store in " + scratch / "new" + ": the directory is not empty");
    // With false the directory itself goes too; with true, as further down, it is emptied but
    // stays, and entries such as "sub" go with their contents.
    ps::undo_new_dir(missing, false);
    EXPECT_FALSE(fs::exists(scratch / "new"));
    fs::create_directories(scratch / "kept/sub");
    auto kept = fs_root(scratch / "kept");
    EXPECT_TRUE(ps::has_entries(kept));
    ps::undo_create(kept, true);
    EXPECT_TRUE(fs::is_directory(scratch / "kept"));
    EXPECT_FALSE(ps::has_entries(kept));
    EXPECT_TRUE(fs::is_empty(scratch / "kept"));
}

TEST(RemoveTmp, RemovesOnlyLeftovers) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    fs::create_directories(scratch / "snapshots/tmp-00000000000000000004/x");
    put_file(scratch / "snapshots/tmp-file.seg", "t");
    fs::create_directories(scratch / "snapshots/00000000000000000004");
    put_file(scratch / "GRAPH.tmp", "t");
    fs::create_directories(scratch / "keep.tmp");
    fs::create_directories(scratch / "wal");
    fs::create_directories(scratch / "attic/removing-3/z");
    fs::create_directories(scratch / "attic/3");
    auto n = ps::remove_tmp(root);
    ASSERT_TRUE(n) << n.error().display();
    // The four are the tmp- directory and the tmp- file under snapshots, GRAPH.tmp, and
    // attic/removing-3. A directory counts once, whatever it holds.
    EXPECT_EQ(*n, 4u);
    EXPECT_FALSE(fs::exists(scratch / "snapshots/tmp-00000000000000000004"));
    EXPECT_FALSE(fs::exists(scratch / "snapshots/tmp-file.seg"));
    EXPECT_FALSE(fs::exists(scratch / "GRAPH.tmp"));
    EXPECT_FALSE(fs::exists(scratch / "attic/removing-3"));
    // At the top level the .tmp suffix marks a leftover only on a file; this one is a directory
    // and stays.
    EXPECT_TRUE(fs::exists(scratch / "keep.tmp"));
    EXPECT_TRUE(fs::exists(scratch / "attic/3"));
    EXPECT_TRUE(fs::exists(scratch / "snapshots/00000000000000000004"));
}

TEST(RemoveTmp, ACleanStoreSyncsNothing) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir + "/snapshots");
    crash::CrashEngine engine(dir);
    auto root = root_of(crash::crash_dir(dir, engine));
    // The store here has no wal or attic directory, and their absence is no error. With nothing
    // removed there is nothing to make durable, hence no directory sync.
    EXPECT_EQ(*ps::remove_tmp(root), 0u);
    EXPECT_EQ(engine.count(crash::OpKind::SyncDir), 0u);
}

TEST(Locks, WriterLockIsExclusiveAndPinsShare) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    auto first = ps::DirLock::exclusive(root);
    ASSERT_TRUE(first) << first.error().display();
    // A separate DirPath for the same directory in the same process is still shut out, so the lock
    // is not tied to the process.
    auto other = fs_root(scratch.path());
    auto second = ps::DirLock::exclusive(other);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().display(), "The store " + scratch.path() + " is in use: another writer holds its lock");
    // Both pins are taken while first still holds the writer lock: pins conflict neither with each
    // other nor with the writer.
    auto a = ps::BackupPin::shared(root.dir());
    auto b = ps::BackupPin::shared(other.dir());
    EXPECT_TRUE(a);
    EXPECT_TRUE(b);
}

TEST(DirPathTest, Display) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    EXPECT_EQ(root.display(), scratch.path());
    auto p = root.join("snapshots").join("x");
    EXPECT_EQ(p.display(), scratch.path() + "/snapshots/x");
    EXPECT_EQ(p.parent()->rel(), "snapshots");
    // An entry directly under the root has the root as its parent, while the root itself has none.
    EXPECT_TRUE(root.join("GRAPH").parent()->is_root());
    EXPECT_FALSE(root.parent());
    EXPECT_EQ(p.file_name(), "x");
    EXPECT_EQ(root.file_name(), "");
    EXPECT_EQ(p.relative_to(root.join("snapshots")), "x");
    // A prefix is stripped only at a slash, so "snapshotsX/a" is not under "snapshots". A path
    // equal to the prefix comes back unchanged, not as an empty string.
    EXPECT_EQ(root.join("snapshotsX/a").relative_to("snapshots"), "snapshotsX/a");
    EXPECT_EQ(root.join("snapshots").relative_to("snapshots"), "snapshots");
    // Joining an empty name adds no trailing slash.
    EXPECT_EQ(root.join("snapshots").join("").rel(), "snapshots");
}

}  // namespace
}  // namespace store_test
