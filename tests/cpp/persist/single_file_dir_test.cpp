/*
 * Exercises a directory tree kept inside one container file, through handles that look like an
 * ordinary store directory. Handles in a process that name the same file share one container,
 * which holds the tree and the locks, and changes are added to the file as records. The tests
 * cover the plain operations and their error texts, buffered file handles, locks within and
 * between processes, reopening, recovery from a damaged header slot, and compaction. Several
 * reopen the file only after the earlier handles are gone, since a live one would keep its
 * container in memory. Tests with two processes use fork and report through the exit status.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "dir/scratch.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace single_file_dir_test {

using namespace marrowvine::persist;
using dir::EntryKind;
using dir::IoKind;
using dir::LockKind;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
using single_file::SingleFileDir;

// Warnings go to a list while a test runs.
struct Warnings {
    std::vector<std::string> texts;
    Warnings() {
        // The sink holds this object's address, so the destructor has to unset it; otherwise a
        // later warning would write to a list that no longer exists.
        single_file::set_warning_sink([this](std::string_view t) { texts.emplace_back(t); });
    }
    ~Warnings() { single_file::set_warning_sink(nullptr); }
};

std::string read_all(const dir::StoreDir& d, std::string_view name) {
    auto r = d.read(name, 1 << 30);
    EXPECT_TRUE(r) << (r ? "" : r.error().display());
    // A failed read is recorded and gives an empty string, so the calling test goes on and shows
    // its own comparison as well.
    return r ? *r : std::string();
}

TEST(SingleFileDir, WithoutContainerFile) {
    Scratch dir;
    SingleFileDir d(dir / "s.mstore");
    // For a missing file, entry_kind succeeds with no value, list fails, and check reports a
    // problem in its result. Removing a tree that is not there counts as done, and compact has
    // nothing to do. None of these may create the file.
    auto k = d.entry_kind("");
    ASSERT_TRUE(k);
    EXPECT_FALSE(*k);
    auto l = d.list("");
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().kind, IoKind::NotFound);
    EXPECT_EQ(l.error().display(), (dir / "s.mstore") + ": no such store file");
    EXPECT_FALSE(d.space_usage());
    auto c = d.check();
    ASSERT_EQ(c.problems.size(), 1u);
    EXPECT_TRUE(c.problems[0].starts_with("the file cannot be read: ")) << c.problems[0];
    EXPECT_TRUE(d.remove_tree("a/b"));
    EXPECT_TRUE(d.remove_tree(""));
    auto comp = d.compact();
    ASSERT_TRUE(comp);
    EXPECT_FALSE(*comp);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.mstore"));
    // A write-view operation creates the file even when it then refuses.
    auto rm = d.remove_file("missing");
    ASSERT_FALSE(rm);
    EXPECT_EQ(rm.error().display(), "missing: no such file");
    EXPECT_TRUE(std::filesystem::exists(dir / "s.mstore"));
    EXPECT_EQ(*d.entry_kind(""), EntryKind::Dir);
    auto usage = d.space_usage();
    ASSERT_TRUE(usage);
    // A new container has a 12288-byte header area followed by 46 bytes. Nothing has been replaced
    // or removed yet, so all of it is live.
    EXPECT_EQ(usage->total, 12288u + 46u);
    EXPECT_EQ(usage->live, 12288u + 46u);
}

TEST(SingleFileDir, OperationsAndErrors) {
    Scratch dir;
    SingleFileDir d(dir / "s.mstore");
    ASSERT_TRUE(d.create_dir_all("wal/old"));
    // append creates the file if it is missing and then extends it, but its directory must exist,
    // as the "nodir/x" case below shows. write_atomic replaces the whole content.
    ASSERT_TRUE(d.append("wal/1.wal", "hello"));
    ASSERT_TRUE(d.append("wal/1.wal", " world"));
    ASSERT_TRUE(d.write_atomic("GRAPH", "g1"));
    ASSERT_TRUE(d.write_atomic("GRAPH", "g2"));
    EXPECT_EQ(read_all(d, "wal/1.wal"), "hello world");
    EXPECT_EQ(read_all(d, "GRAPH"), "g2");
    EXPECT_EQ(*d.file_len("wal/1.wal"), 11u);
    EXPECT_EQ(*d.entry_kind("wal"), EntryKind::Dir);
    EXPECT_EQ(*d.entry_kind("GRAPH"), EntryKind::File);
    EXPECT_FALSE(*d.entry_kind("nothing"));

    auto root = d.list("");
    ASSERT_TRUE(root);
    // Only direct children are listed, so "wal/old" and "wal/1.wal" do not appear in the root.
    EXPECT_EQ(*root, (std::vector<dir::DirEntry>{{"GRAPH", EntryKind::File}, {"wal", EntryKind::Dir}}));
    auto wal = d.list("wal");
    EXPECT_EQ(*wal, (std::vector<dir::DirEntry>{{"1.wal", EntryKind::File}, {"old", EntryKind::Dir}}));
    EXPECT_EQ(d.list("GRAPH").error().display(), "GRAPH: no such file");

    // read limits and ranges
    EXPECT_TRUE(d.read("GRAPH", 2));
    auto big = d.read("GRAPH", 1);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().kind, IoKind::InvalidData);
    EXPECT_EQ(big.error().display(), "GRAPH is larger than 1 bytes");
    EXPECT_EQ(*d.read_range("wal/1.wal", 3, 5), "lo wo");
    // An empty range that starts exactly at the end of the 11 bytes is still valid.
    EXPECT_EQ(*d.read_range("wal/1.wal", 11, 0), "");
    // 1 + UINT64_MAX wraps round to 0 in 64 bits, so comparing the plain sum with the file length
    // would let this range through. It must end as UnexpectedEof.
    auto past = d.read_range("wal/1.wal", 1, UINT64_MAX);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().kind, IoKind::UnexpectedEof);
    EXPECT_EQ(past.error().display(), "wal/1.wal is shorter than 1 + 18446744073709551615 bytes");
    // A malformed name is simply not found when reading, while append below refuses it as invalid
    // input.
    EXPECT_EQ(d.file_len("a//b").error().display(), "a//b: no such file");

    // names
    auto bad = d.append("a//b", "x");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, IoKind::InvalidInput);
    EXPECT_EQ(bad.error().display(), "not a store name: \"a//b\"");

    // tree checks
    EXPECT_EQ(d.append("wal", "x").error().display(), "wal is a directory");
    EXPECT_EQ(d.append("nodir/x", "x").error().display(), "nodir/x: the directory does not exist");
    EXPECT_EQ(d.create_dir_all("GRAPH/sub").error().display(), "GRAPH is a file");
    EXPECT_EQ(d.rename("wal", "wal/inner").error().display(), "wal/inner is inside wal");
    EXPECT_EQ(d.rename("missing", "x").error().display(), "missing: no such file");

    // create
    auto ex = d.create("GRAPH", true);
    ASSERT_FALSE(ex);
    EXPECT_EQ(ex.error().kind, IoKind::AlreadyExists);
    EXPECT_EQ(ex.error().display(), "GRAPH exists");
    EXPECT_EQ(read_all(d, "GRAPH"), "g2");
    {
        auto f = d.create("GRAPH", false);
        ASSERT_TRUE(f);
        EXPECT_EQ(*d.file_len("GRAPH"), 0u);
        // There is no flush here. The buffered bytes reach the container when the handle goes out
        // of scope, which is why the content is read after the block.
        ASSERT_TRUE((*f)->write_all("fresh"));
    }
    EXPECT_EQ(read_all(d, "GRAPH"), "fresh");

    // truncate never lengthens, and logs nothing when nothing changes
    const auto size_before = std::filesystem::file_size(dir / "s.mstore");
    ASSERT_TRUE(d.truncate("wal/1.wal", 11));
    ASSERT_TRUE(d.truncate("wal/1.wal", 200));
    EXPECT_EQ(std::filesystem::file_size(dir / "s.mstore"), size_before);
    ASSERT_TRUE(d.truncate("wal/1.wal", 5));
    EXPECT_EQ(read_all(d, "wal/1.wal"), "hello");
    EXPECT_EQ(d.truncate("nope", 1).error().display(), "nope: no such file");

    // rename of a directory moves what is below it
    ASSERT_TRUE(d.rename("wal", "journal"));
    EXPECT_EQ(read_all(d, "journal/1.wal"), "hello");
    EXPECT_EQ(*d.entry_kind("journal/old"), EntryKind::Dir);
    EXPECT_FALSE(*d.entry_kind("wal"));

    // remove
    EXPECT_EQ(d.remove_file("journal").error().display(), "journal: no such file");
    ASSERT_TRUE(d.remove_tree("journal"));
    EXPECT_FALSE(*d.entry_kind("journal/1.wal"));
    EXPECT_FALSE(*d.entry_kind("journal/old"));
    ASSERT_TRUE(d.remove_file("GRAPH"));
    EXPECT_EQ(d.list("")->size(), 0u);

    // an append of nothing still logs a record
    const auto before_empty = std::filesystem::file_size(dir / "s.mstore");
    ASSERT_TRUE(d.append("e", ""));
    EXPECT_GT(std::filesystem::file_size(dir / "s.mstore"), before_empty);

    EXPECT_EQ(d.debug(), "SingleFileDir { path: \"" + (dir / "s.mstore") + "\", .. }");
    EXPECT_TRUE(d.check().problems.empty());
}

TEST(SingleFileDir, ReopenedFromTheFile) {
    Scratch dir;
    const std::string path = dir / "s.mstore";
    {
        SingleFileDir d(path);
        ASSERT_TRUE(d.create_dir_all("a/b"));
        ASSERT_TRUE(d.append("a/b/f", std::string(3000, 'x')));
        ASSERT_TRUE(d.append("a/b/f", "tail"));
        ASSERT_TRUE(d.write_atomic("g", "content"));
        // The lock is declared after the handle, so it is destroyed first at the end of the block,
        // while the container still exists. The append below happens before that release.
        auto lock = d.lock(LockKind::Writer);  // releasing it writes a table
        ASSERT_TRUE(lock && *lock);
        ASSERT_TRUE(d.append("after", "table"));
    }
    // The first handle was the only one, so its container is gone and the content must come from
    // the file itself. The 3000-byte and 4-byte appends have to join up again in order.
    SingleFileDir d(path);
    EXPECT_EQ(read_all(d, "a/b/f"), std::string(3000, 'x') + "tail");
    EXPECT_EQ(read_all(d, "g"), "content");
    EXPECT_EQ(read_all(d, "after"), "table");
    auto c = d.check();
    EXPECT_TRUE(c.problems.empty());
    EXPECT_TRUE(c.notes.empty());
}

TEST(SingleFileDir, ContainerFiles) {
    Scratch dir;
    Warnings warnings;
    SingleFileDir d(dir / "s.mstore");
    ASSERT_TRUE(d.write_atomic("f", "0123456789"));
    {
        // flush with nothing pending does nothing
        SingleFileDir none(dir / "none.mstore");
        ASSERT_TRUE(none.create_dir_all(""));
    }
    {
        auto f = d.open_write("f", 4);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->write_all("ab"));
        EXPECT_EQ(read_all(d, "f"), "0123456789");  // still pending
        ASSERT_TRUE((*f)->flush());
        // Opening at offset 4 keeps "0123" and drops the rest on flush, even though only two bytes
        // were written: the result is "0123ab", not "0123ab6789".
        EXPECT_EQ(read_all(d, "f"), "0123ab");  // cut at the offset
    }
    {
        auto f = d.create("big", true);
        ASSERT_TRUE(f);
        // One byte below 1 MiB stays in the buffer, so the file length still reads 0. The next
        // byte completes 1048576 and triggers a write without any flush. "tail" then waits for
        // sync, giving 1048580.
        std::string chunk(1048575, 'a');
        ASSERT_TRUE((*f)->write_all(chunk));
        EXPECT_EQ(*d.file_len("big"), 0u);
        ASSERT_TRUE((*f)->write_all("b"));
        EXPECT_EQ(*d.file_len("big"), 1048576u);
        ASSERT_TRUE((*f)->write_all("tail"));
        ASSERT_TRUE((*f)->sync());
        EXPECT_EQ(*d.file_len("big"), 1048580u);
        // After set_len(10) writing continues at the new end, so "Z" becomes the eleventh byte.
        ASSERT_TRUE((*f)->set_len(10));
        ASSERT_TRUE((*f)->write_all("Z"));
    }
    EXPECT_EQ(read_all(d, "big"), std::string(10, 'a') + "Z");
    {
        auto f = d.create("gone", true);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->write_all("lost bytes"));
        // The file disappears while ten bytes are still buffered. The flush reports that to its
        // caller; the destructor cannot return an error, so the loss goes to the warning sink.
        ASSERT_TRUE(d.remove_file("gone"));
        auto r = (*f)->flush();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "gone: no such file");
    }
    // The count covers the whole test so far, so the earlier handles, closed with their data
    // stored, must not have warned.
    ASSERT_EQ(warnings.texts.size(), 1u);
    EXPECT_EQ(warnings.texts[0], "10 bytes written to gone in the single-file store " + (dir / "s.mstore") +
                                     " were lost: gone: no such file");
    {
        // a reader over a large file reads across windows
        std::string data;
        for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
        ASSERT_TRUE(d.write_atomic("r", data));
        auto rd = d.open_read("r");
        ASSERT_TRUE(rd);
        std::string got;
        char buf[70000];
        while (true) {
            // A read may return less than the buffer holds; only 0 means the end. The 300000 bytes
            // need at least five reads of 70000.
            auto n = (*rd)->read(buf, sizeof buf);
            ASSERT_TRUE(n);
            if (*n == 0) break;
            got.append(buf, *n);
        }
        EXPECT_EQ(got, data);
    }
}

TEST(SingleFileDir, LocksInOneProcess) {
    Scratch dir;
    SingleFileDir a(dir / "s.mstore");
    SingleFileDir b(dir.path() + "/./s.mstore");  // same container through another spelling
    EXPECT_EQ(a.container(), b.container());
    auto w1 = a.lock(LockKind::Writer);
    ASSERT_TRUE(w1 && *w1);
    auto w2 = b.lock(LockKind::Writer);
    ASSERT_TRUE(w2);
    // A writer lock that is already held gives a successful result with an empty lock, not an
    // error, so callers must test both levels.
    EXPECT_FALSE(*w2);
    // Removing the root would delete the container itself, which is refused while a writer lock is
    // held.
    auto rm = a.remove_tree("");
    ASSERT_FALSE(rm);
    EXPECT_EQ(rm.error().display(), (dir / "s.mstore") + ": the store is open");
    w1->reset();
    auto w3 = b.lock(LockKind::Writer);
    ASSERT_TRUE(w3 && *w3);
    w3->reset();

    auto shared = a.lock(LockKind::BackupShared);
    ASSERT_TRUE(shared && *shared);
    auto ex = a.lock(LockKind::BackupExclusive);
    ASSERT_TRUE(ex);
    // The exclusive backup lock does not wait for the shared one; it comes back empty at once.
    EXPECT_FALSE(*ex);
    shared->reset();
    auto ex2 = a.lock(LockKind::BackupExclusive);
    ASSERT_TRUE(ex2 && *ex2);
    std::atomic<bool> got{false};
    // In the other direction the shared lock waits while the exclusive one is held, so it needs a
    // thread of its own. Resetting ex2 must come before join, or both threads would wait for ever.
    std::thread waiter([&] {
        auto s = b.lock(LockKind::BackupShared);
        got = s && *s;
    });
    // The pause gives the waiter time to reach the lock, so a shared lock wrongly granted would
    // have set the flag by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(got.load());
    ex2->reset();
    waiter.join();
    EXPECT_TRUE(got.load());
}

TEST(SingleFileDir, RegistrySharesAndForgets) {
    Scratch dir;
    // A weak pointer observes the container without keeping it alive, so it can show that the
    // registry does not keep it either once both handles are gone.
    std::weak_ptr<single_file::Container> first;
    {
        SingleFileDir a(dir / "s.mstore");
        first = a.container();
        SingleFileDir b(dir / "s.mstore");
        EXPECT_EQ(a.container(), b.container());
    }
    EXPECT_TRUE(first.expired());
    // The extension is matched without regard to case, and making the handle does not create a
    // file.
    auto via_location = single_file::single_file_dir_at(dir / "x.MSTORE");
    EXPECT_NE(dynamic_cast<const SingleFileDir*>(via_location.get()), nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "x.MSTORE"));
}

TEST(SingleFileDir, NamesSingleFile) {
    Scratch dir;
    std::filesystem::create_directory(dir / "d.mstore");
    put_file(dir / "plain", "x");
    // What exists on disk decides first: a regular file counts whatever its name, a directory
    // never does. A path that does not exist goes by its last extension, in any case, and
    // ".mstore" alone is not enough.
    struct Case {
        std::string path;
        bool expected;
    } cases[] = {
        {dir / "plain", true},           {dir / "d.mstore", false}, {dir / "new.MStore", true},
        {dir / "new.mstore.bak", false}, {dir / ".mstore", false},  {dir / "new", false},
    };
    for (auto& c : cases) EXPECT_EQ(single_file::names_single_file(c.path), c.expected) << c.path;
}

TEST(SingleFileDir, RefusedFiles) {
    Scratch dir;
    // 12287 is one byte short of the header, so the length is refused. The 12288 zero bytes below
    // pass that check and fail on the missing header instead.
    put_file(dir / "short.mstore", std::string(12287, '\0'));
    EXPECT_EQ(SingleFileDir(dir / "short.mstore").list("").error().display(),
              "not a single-file store: 12287 bytes, shorter than its header");
    put_file(dir / "zero.mstore", std::string(12288, '\0'));
    EXPECT_EQ(SingleFileDir(dir / "zero.mstore").list("").error().display(), "not a single-file store: no header");
    {
        // The block ends the handle before the file is edited, so the next one reads the changed
        // version at byte 8 and not a container still in memory.
        SingleFileDir d(dir / "v.mstore");
        ASSERT_TRUE(d.create_dir_all(""));
    }
    std::string b = get_file(dir / "v.mstore");
    b[8] = 2;
    put_file(dir / "v.mstore", b);
    EXPECT_EQ(SingleFileDir(dir / "v.mstore").list("").error().display(),
              "a single-file store of container version 2, written by a newer Marrowvine (this build reads up to "
              "version 1)");
}

TEST(SingleFileDir, DamagedSlotRebuildsTree) {
    Scratch dir;
    const std::string path = dir / "s.mstore";
    {
        SingleFileDir d(path);
        ASSERT_TRUE(d.append("f", "data"));
    }
    std::string b = get_file(path);
    b[8192] = 'X';  // slot 1 loses its magic; slot 0 is empty
    put_file(path, b);
    // With neither slot giving a table, the tree is rebuilt by reading the records from the start.
    // That costs no data, so check reports it as notes and leaves problems empty.
    SingleFileDir d(path);
    EXPECT_EQ(read_all(d, "f"), "data");
    auto c = d.check();
    EXPECT_TRUE(c.problems.empty());
    EXPECT_EQ(c.notes, (std::vector<std::string>{"header slot 1 is damaged (bad magic)",
                                                 "no usable table: the names were rebuilt from every record of the "
                                                 "file"}));
    ASSERT_TRUE(d.append("f", "!"));  // the first write writes a table and clears the notes
    EXPECT_TRUE(d.check().notes.empty());
}

TEST(SingleFileDir, CompactionKeepsContent) {
    Scratch dir;
    const std::string path = dir / "s.mstore";
    SingleFileDir d(path);
    ASSERT_TRUE(d.create_dir_all("empty/dir"));
    // Twenty versions of 1000 bytes leave nineteen replaced ones behind, which is the space
    // compaction can win back. The last one consists of 'a' + 19 = 't'.
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(d.write_atomic("g", std::string(1000, static_cast<char>('a' + i))));
    ASSERT_TRUE(d.append("w", "one"));
    ASSERT_TRUE(d.append("w", "two"));
    {
        // A file without any content, like the empty directory above, has no data to copy and must
        // still survive compaction.
        auto f = d.create("zero", true);
        ASSERT_TRUE(f);
    }
    auto lock = d.lock(LockKind::Writer);
    ASSERT_TRUE(lock && *lock);
    auto r = d.compact();
    ASSERT_TRUE(r && *r) << (r ? "" : r.error().display());
    EXPECT_LT((*r)->after, (*r)->before);
    EXPECT_EQ((*r)->after, std::filesystem::file_size(path));
    EXPECT_EQ(read_all(d, "g"), std::string(1000, 't'));
    EXPECT_EQ(read_all(d, "w"), "onetwo");
    EXPECT_EQ(*d.entry_kind("empty/dir"), EntryKind::Dir);
    // Appending through the same handle shows that it has moved on to the compacted file;
    // otherwise "three" would be missing from what is read afterwards.
    ASSERT_TRUE(d.append("w", "three"));
    lock->reset();
    SingleFileDir again(dir.path() + "//s.mstore");
    EXPECT_EQ(read_all(again, "w"), "onetwothree");
    EXPECT_EQ(*again.file_len("zero"), 0u);
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(SingleFileDir, LeftoversRemovedWhenLocking) {
    Scratch dir;
    put_file(dir / "s.mstore.compact-00000000000000ab.tmp", "x");
    put_file(dir / "s.mstore.create-00000000000000ab.tmp", "x");
    put_file(dir / "s.mstore.other.tmp", "x");
    SingleFileDir d(dir / "s.mstore");
    // Taking the writer lock clears the temporary files that a compaction or creation of this
    // store left behind. The third file has the store's prefix and the .tmp ending but neither of
    // those two markers, so it stays.
    auto lock = d.lock(LockKind::Writer);
    ASSERT_TRUE(lock && *lock);
    EXPECT_FALSE(std::filesystem::exists(dir / "s.mstore.compact-00000000000000ab.tmp"));
    EXPECT_FALSE(std::filesystem::exists(dir / "s.mstore.create-00000000000000ab.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dir / "s.mstore.other.tmp"));
}

TEST(SingleFileDir, ConcurrentHandlesInOneProcess) {
    Scratch dir;
    const std::string path = dir / "s.mstore";
    constexpr int kThreads = 4;
    constexpr int kAppends = 50;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            SingleFileDir d(path);  // each thread its own handle
            // Each thread appends to a file of its own, so its expected content is known exactly,
            // while "shared" is replaced by all threads at once and is only checked for being
            // readable.
            const std::string name = "f" + std::to_string(t);
            for (int i = 0; i < kAppends; ++i) {
                if (!d.append(name, std::string(1, static_cast<char>('a' + i % 26)))) ++failures;
                if (!d.write_atomic("shared", name + std::to_string(i))) ++failures;
                if (!d.read("shared", 100)) ++failures;
                auto f = d.create("tmp" + std::to_string(t), false);
                if (!f || !(*f)->write_all("x") || !(*f)->sync()) ++failures;
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    SingleFileDir d(path);
    for (int t = 0; t < kThreads; ++t) {
        // Every append must be there once and in order: the 50 letters run from a to z and then
        // from a to x.
        std::string expected;
        for (int i = 0; i < kAppends; ++i) expected += static_cast<char>('a' + i % 26);
        EXPECT_EQ(read_all(d, "f" + std::to_string(t)), expected);
    }
    EXPECT_TRUE(d.check().problems.empty());
}

TEST(SingleFileDir, SecondProcessWriterIsRefused) {
    Scratch dir;
    const std::string path = dir / "s.mstore";
    SingleFileDir d(path);
    auto lock = d.lock(LockKind::Writer);
    ASSERT_TRUE(lock && *lock);
    ASSERT_TRUE(d.append("f", "parent"));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A fresh container object, as another process would have.
        auto c = std::make_shared<single_file::Container>(path, dir::FsOps::real());
        SingleFileDir other(c);
        // Each failed check sets its own bit, so the exit status tells the parent which ones
        // failed. A GoogleTest failure recorded in the child would not reach the parent.
        int code = 0;
        auto l = other.lock(LockKind::Writer);
        if (!l || *l) code |= 1;
        auto w = other.append("f", "child");
        // The parent still holds the writer lock, so the write is refused with WouldBlock instead
        // of waiting.
        if (w || w.error().kind != IoKind::WouldBlock ||
            w.error().display() != path + " is in use by another process (it holds the writer lock)") {
            code |= 2;
        }
        auto r = other.read("f", 100);  // readers take no lock
        if (!r || *r != "parent") code |= 4;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    ::close(ready[0]);
    ::close(ready[1]);
    lock->reset();
    pid_t second = ::fork();
    ASSERT_GE(second, 0);
    // With the parent's lock released, a second child can lock and append. _exit runs no
    // destructors, so the bytes must already be in the file when append returns.
    if (second == 0) {
        auto c = std::make_shared<single_file::Container>(path, dir::FsOps::real());
        SingleFileDir other(c);
        auto l = other.lock(LockKind::Writer);
        ::_exit(l && *l && other.append("f", "+child") ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's handle was open all along and has to notice that another process has extended
    // the file.
    EXPECT_EQ(read_all(d, "f"), "parent+child");
}

TEST(SingleFileDir, RelativePathIsResolvedOnce) {
    Scratch dir;
    std::filesystem::create_directory(dir / "elsewhere");
    // The working directory changes only in a child process.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = 0;
        // The codes 100 and 101 mark a failed chdir and cannot be mixed up with the check bits,
        // whose sum is at most 15.
        if (::chdir(dir.path().c_str()) != 0) ::_exit(100);
        SingleFileDir d("s.mstore");
        if (!d.append("f", "one")) code |= 1;
        if (::chdir("elsewhere") != 0) ::_exit(101);
        // The working directory is now "elsewhere", yet the append must go to the file chosen
        // earlier. location still returns the path as it was given, not the resolved one.
        if (!d.append("f", "two")) code |= 2;
        if (d.location() != "s.mstore") code |= 4;
        auto r = d.read("f", 100);
        if (!r || *r != "onetwo") code |= 8;
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // A path resolved anew on each call would have created a second store here and left only "one"
    // in the first.
    EXPECT_FALSE(std::filesystem::exists(dir / "elsewhere/s.mstore"));
    SingleFileDir d(dir / "s.mstore");
    EXPECT_EQ(read_all(d, "f"), "onetwo");
}

}  // namespace single_file_dir_test
