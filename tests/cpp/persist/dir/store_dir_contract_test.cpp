// What every store directory must do, run against each implementation: one
// row per implementation in `kStoreDirRows`, one test per part of the contract.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "persist/dir/fs_dir.hpp"
#include "persist/dir/single_file_entry.hpp"
#include "persist/dir/store_dir.hpp"
#include "scratch.hpp"

namespace marrowvine::persist::dir {
namespace store_dir_contract_test {

using dir_test::Scratch;

struct StoreDirRow {
    const char* name;
    // A store directory at a path below `scratch` that does not exist yet.
    std::function<SharedStoreDir(const std::string& scratch)> make;
};

const StoreDirRow kStoreDirRows[] = {
    {"FsDir", [](const std::string& s) { return std::make_shared<const FsDir>(s + "/store"); }},
    {"SingleFileDir", [](const std::string& s) { return single_file::single_file_dir_at(s + "/store.mstore"); }},
};

// Each test gets its own scratch directory and a new store in it, once per row of the table. The
// helpers go through the store's own interface, because an implementation need not keep its
// entries as separate files on disk.
class StoreDirContract : public ::testing::TestWithParam<StoreDirRow> {
 protected:
    void SetUp() override {
        dir = GetParam().make(scratch.path());
        // The row's factory only names a place; creating the empty name is what brings the store's
        // root into being.
        ASSERT_TRUE(dir->create_dir_all(""));
    }
    // Creates or overwrites a file, with flush before sync so that the bytes have left the writer
    // when they are made durable. A failed assertion here leaves only this helper, not the calling
    // test.
    void put(const std::string& name, const std::string& content) {
        auto f = dir->create(name, false);
        ASSERT_TRUE(f) << f.error().display();
        ASSERT_TRUE((*f)->write_all(content));
        ASSERT_TRUE((*f)->flush());
        ASSERT_TRUE((*f)->sync());
    }
    std::string get(const std::string& name) {
        auto r = dir->read(name, 1 << 20);
        EXPECT_TRUE(r) << r.error().display();
        // A failed read is recorded above and then yields an empty string, so the test can go on
        // without touching a missing value.
        return r ? *r : std::string();
    }
    std::vector<DirEntry> sorted_list(const std::string& name) {
        auto r = dir->list(name);
        EXPECT_TRUE(r) << r.error().display();
        auto v = r ? *r : std::vector<DirEntry>{};
        // Sorting by name makes the comparisons independent of the order in which an
        // implementation lists its entries.
        std::sort(v.begin(), v.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
        return v;
    }
    // Declared before `dir`, so the store is released before its directory is deleted.
    Scratch scratch;
    SharedStoreDir dir;
};

TEST_P(StoreDirContract, MissingStoreHasNoRoot) {
    // The factory is given a parent that does not exist either; asking for the root's kind still
    // succeeds and says that nothing is there.
    auto missing = GetParam().make(scratch.path() + "/other");
    auto k = missing->entry_kind("");
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->has_value());
    auto here = dir->entry_kind("");
    ASSERT_TRUE(here);
    EXPECT_EQ(*here, EntryKind::Dir);
}

TEST_P(StoreDirContract, EntryKindAndList) {
    ASSERT_TRUE(dir->create_dir_all("snapshots/00000000000000000001"));
    ASSERT_TRUE(dir->create_dir_all("snapshots"));  // existing: no error
    put("GRAPH", "g");
    put("snapshots/00000000000000000001/manifest", "m");
    EXPECT_EQ(*dir->entry_kind("GRAPH"), EntryKind::File);
    EXPECT_EQ(*dir->entry_kind("snapshots"), EntryKind::Dir);
    EXPECT_FALSE(dir->entry_kind("nothing")->has_value());
    EXPECT_EQ(sorted_list(""), (std::vector<DirEntry>{{"GRAPH", EntryKind::File}, {"snapshots", EntryKind::Dir}}));
    EXPECT_EQ(sorted_list("snapshots/00000000000000000001"), (std::vector<DirEntry>{{"manifest", EntryKind::File}}));
    // Listing an absent directory is an error, whereas asking for the kind of an absent name is a
    // success without a value.
    auto missing = dir->list("wal");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, IoKind::NotFound);
}

TEST_P(StoreDirContract, ReadLimitsAndRanges) {
    put("f", "0123456789");
    EXPECT_EQ(*dir->file_len("f"), 10u);
    EXPECT_EQ(*dir->read("f", 10), "0123456789");
    // The limit is inclusive: ten bytes pass with a limit of 10 and are refused with 9, not cut
    // short.
    auto over = dir->read("f", 9);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().kind, IoKind::InvalidData);
    EXPECT_EQ(over.error().display(), "f is larger than 9 bytes");
    EXPECT_EQ(*dir->read_range("f", 3, 4), "3456");
    EXPECT_EQ(*dir->read_range("f", 0, 0), "");
    // An empty range exactly at the end is valid. The next one fails because 8 + 3 = 11 passes the
    // ten bytes present.
    EXPECT_EQ(*dir->read_range("f", 10, 0), "");
    auto past = dir->read_range("f", 8, 3);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind, IoKind::UnexpectedEof);
    // Offset 1 plus this length is exactly UINT64_MAX, the largest end that does not wrap. It must
    // be refused by comparison with the file's length, before any buffer of that size is
    // requested.
    auto huge = dir->read_range("f", 1, UINT64_MAX - 1);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error().kind, IoKind::UnexpectedEof);
    auto reader = dir->open_read("f");
    ASSERT_TRUE(reader);
    std::string all;
    // Three bytes at a time, the ten-byte file takes at least four reads, so the reader has to
    // keep its position between calls.
    char buf[3];
    for (;;) {
        auto n = (*reader)->read(buf, sizeof buf);
        ASSERT_TRUE(n);
        if (*n == 0) break;
        all.append(buf, *n);
    }
    EXPECT_EQ(all, "0123456789");
}

TEST_P(StoreDirContract, MissingNames) {
    EXPECT_EQ(dir->file_len("none").error().kind, IoKind::NotFound);
    EXPECT_EQ(dir->remove_file("none").error().kind, IoKind::NotFound);
    EXPECT_EQ(dir->open_write("none", 0).error().kind, IoKind::NotFound);
    EXPECT_EQ(dir->read("none", 10).error().kind, IoKind::NotFound);
    // Removing a tree that is not there succeeds, even below a missing parent, so an interrupted
    // removal can be repeated. Removing a single file is stricter and gives NotFound.
    EXPECT_TRUE(dir->remove_tree("none"));
    EXPECT_TRUE(dir->remove_tree("none/below"));
}

TEST_P(StoreDirContract, CreateExclusiveAndTruncating) {
    put("f", "old");
    // The second argument asks for exclusive creation: an existing file is refused and keeps its
    // content.
    auto again = dir->create("f", true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, IoKind::AlreadyExists);
    EXPECT_EQ(get("f"), "old");
    {
        // Without exclusivity the old content is dropped by the creation itself, though nothing is
        // written afterwards.
        auto emptied = dir->create("f", false);
        ASSERT_TRUE(emptied);
        ASSERT_TRUE((*emptied)->flush());
    }
    EXPECT_EQ(get("f"), "");
    {
        auto fresh = dir->create("g", true);
        ASSERT_TRUE(fresh);
        ASSERT_TRUE((*fresh)->write_all("new"));
        ASSERT_TRUE((*fresh)->sync());
    }
    EXPECT_EQ(get("g"), "new");
}

TEST_P(StoreDirContract, OpenWriteAtAnOffset) {
    put("f", "abcdefgh");
    {
        // Offset 2 keeps "ab", and "XY" takes the place of "cd".
        auto f = dir->open_write("f", 2);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->write_all("XY"));
        ASSERT_TRUE((*f)->flush());
        ASSERT_TRUE((*f)->sync());
    }
    // What follows the written bytes is the implementation's; the rest is not.
    EXPECT_EQ(dir->read_range("f", 0, 4).value_or("?"), "abXY");
}

TEST_P(StoreDirContract, SetLenGoesOnAtTheNewEnd) {
    auto f = dir->create("f", false);
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->write_all("0123456789"));
    // No flush comes before this, so set_len must also account for bytes the writer may still
    // hold. The writing position moves back with the end: "ab" lands at offset 4 for six bytes in
    // all. Staying at offset 10 would leave a gap.
    ASSERT_TRUE((*f)->set_len(4));
    ASSERT_TRUE((*f)->write_all("ab"));
    ASSERT_TRUE((*f)->flush());
    ASSERT_TRUE((*f)->sync());
    // The writer is closed before the file is read back.
    f->reset();
    EXPECT_EQ(get("f"), "0123ab");
}

TEST_P(StoreDirContract, AppendCreatesAndExtends) {
    ASSERT_TRUE(dir->create_dir_all("wal"));
    EXPECT_FALSE(dir->entry_kind("wal/x")->has_value());
    ASSERT_TRUE(dir->append("wal/x", "ab"));
    ASSERT_TRUE(dir->append("wal/x", "cd"));
    EXPECT_EQ(get("wal/x"), "abcd");
}

TEST_P(StoreDirContract, WriteAtomicReplacesWhole) {
    ASSERT_TRUE(dir->write_atomic("GRAPH", "first"));
    EXPECT_EQ(get("GRAPH"), "first");
    // The new content is shorter than the old, so writing over it in place would show up as
    // "2ndst".
    ASSERT_TRUE(dir->write_atomic("GRAPH", "2nd"));
    EXPECT_EQ(get("GRAPH"), "2nd");
    ASSERT_TRUE(dir->create_dir_all("snapshots/1"));
    ASSERT_TRUE(dir->write_atomic("snapshots/1/manifest", "m"));
    EXPECT_EQ(get("snapshots/1/manifest"), "m");
    // The listing also proves that no temporary entry is left beside the replaced file.
    EXPECT_EQ(sorted_list(""), (std::vector<DirEntry>{{"GRAPH", EntryKind::File}, {"snapshots", EntryKind::Dir}}));
}

TEST_P(StoreDirContract, RenameFilesAndTrees) {
    put("a", "A");
    ASSERT_TRUE(dir->rename("a", "b"));
    EXPECT_FALSE(dir->entry_kind("a")->has_value());
    EXPECT_EQ(get("b"), "A");
    ASSERT_TRUE(dir->create_dir_all("t/u"));
    put("t/u/f", "F");
    ASSERT_TRUE(dir->rename("t", "moved"));
    EXPECT_FALSE(dir->entry_kind("t")->has_value());
    // Moving a directory takes along what lies below it, not only its own entry.
    EXPECT_EQ(get("moved/u/f"), "F");
    ASSERT_TRUE(dir->sync_dir(""));
}

TEST_P(StoreDirContract, TruncateShortens) {
    put("f", "0123456789");
    ASSERT_TRUE(dir->truncate("f", 3));
    EXPECT_EQ(get("f"), "012");
}

TEST_P(StoreDirContract, RemoveFileAndTree) {
    ASSERT_TRUE(dir->create_dir_all("t/u"));
    put("t/u/f", "F");
    put("t/g", "G");
    put("keep", "K");
    ASSERT_TRUE(dir->remove_file("t/g"));
    EXPECT_FALSE(dir->entry_kind("t/g")->has_value());
    ASSERT_TRUE(dir->remove_tree("t"));
    EXPECT_FALSE(dir->entry_kind("t")->has_value());
    EXPECT_EQ(get("keep"), "K");
}

TEST_P(StoreDirContract, WriterLockIsExclusiveEvenInOneProcess) {
    auto first = dir->lock(LockKind::Writer);
    ASSERT_TRUE(first);
    ASSERT_TRUE(*first);
    // The same process asks again and must be refused, so the lock cannot be of a kind that
    // belongs to the process as a whole. Refusal is an empty lock, not an error.
    auto second = dir->lock(LockKind::Writer);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    first->reset();
    auto third = dir->lock(LockKind::Writer);
    ASSERT_TRUE(third);
    EXPECT_TRUE(*third);
}

TEST_P(StoreDirContract, BackupLocks) {
    auto share = dir->lock(LockKind::BackupShared);
    ASSERT_TRUE(share && *share);
    auto share2 = dir->lock(LockKind::BackupShared);
    ASSERT_TRUE(share2 && *share2);
    // The exclusive kind waits for neither holder; it comes back empty at once, and succeeds only
    // after both shared locks are gone.
    auto prune = dir->lock(LockKind::BackupExclusive);
    ASSERT_TRUE(prune);
    EXPECT_FALSE(*prune);
    share->reset();
    share2->reset();
    auto prune2 = dir->lock(LockKind::BackupExclusive);
    ASSERT_TRUE(prune2);
    EXPECT_TRUE(*prune2);
    // The writer lock is another lock altogether.
    auto writer = dir->lock(LockKind::Writer);
    ASSERT_TRUE(writer && *writer);
}

TEST_P(StoreDirContract, BadNamesAreRefusedBeforeAnything) {
    const std::string bad = "../x";
    const std::string message = R"(not a store name: "../x")";
    auto expect_refused = [&](const IoError& e) {
        EXPECT_EQ(e.kind, IoKind::InvalidInput);
        EXPECT_EQ(e.display(), message);
    };
    // The calls cover reading, creating, changing and removing, and each must give the same kind
    // and text, whatever it would have done with a valid name.
    expect_refused(dir->entry_kind(bad).error());
    expect_refused(dir->list(bad).error());
    expect_refused(dir->create_dir_all(bad).error());
    expect_refused(dir->create(bad, false).error());
    expect_refused(dir->open_write(bad, 0).error());
    expect_refused(dir->append(bad, "x").error());
    expect_refused(dir->write_atomic(bad, "x").error());
    expect_refused(dir->rename(bad, "y").error());
    // No "y" exists, so a store that looked up the source first would answer NotFound. The
    // target's name has to be checked before that.
    expect_refused(dir->rename("y", bad).error());
    expect_refused(dir->truncate(bad, 0).error());
    expect_refused(dir->remove_file(bad).error());
    expect_refused(dir->remove_tree(bad).error());
    // From a store directory directly below the scratch directory, "../x" would have landed here.
    EXPECT_FALSE(dir_test::exists(scratch.path() + "/x"));
}

TEST_P(StoreDirContract, CheckFindsNothingInAHealthyStore) {
    put("GRAPH", "g");
    auto c = dir->check();
    EXPECT_TRUE(c.problems.empty());
}

TEST_P(StoreDirContract, ThreadsShareOneDirectory) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::vector<std::thread> threads;
    // Counted atomically because several threads add to it; the assertions run in the main thread
    // after the joins.
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        // `t` is captured by value, since the loop changes it while the threads are running.
        threads.emplace_back([&, t] {
            const std::string own = "f" + std::to_string(t);
            const std::string log = "log" + std::to_string(t);
            for (int r = 0; r < kRounds; ++r) {
                const std::string content = own + ":" + std::to_string(r);
                if (!dir->write_atomic(own, content)) ++failures;
                if (!dir->append(log, "x")) ++failures;
                auto back = dir->read(own, 1 << 10);
                // No other thread writes this file, so the read must give exactly the content just
                // written. What the threads share is the directory and whatever the store keeps
                // for it.
                if (!back || *back != content) ++failures;
                if (!dir->list("")) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    // Each log must hold 40 characters; an append lost between threads would leave it shorter.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(get("log" + std::to_string(t)), std::string(kRounds, 'x'));
}

// The row's name becomes the end of the test name, so it may contain only letters, digits and
// underscores and must differ between rows.
INSTANTIATE_TEST_SUITE_P(Rows, StoreDirContract, ::testing::ValuesIn(kStoreDirRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace store_dir_contract_test
}  // namespace marrowvine::persist::dir
