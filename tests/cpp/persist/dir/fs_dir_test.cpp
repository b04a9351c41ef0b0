/*
 * These tests run FsDir against real directories under a per-test Scratch and check both what it
 * returns and what is left on disk. Most build the store directly on the operating system. Others
 * put a CrashEngine in between, which logs the changing calls and can make a chosen one fail, or
 * HintedOps, which distorts file lengths and reads. Files are prepared and inspected with helpers
 * that bypass the store, so a mistake in its own reading cannot hide one in its writing. The
 * expected order of calls, the error texts and the leftovers of a failed step are all part of what
 * is pinned here.
 */
#include "persist/dir/fs_dir.hpp"

#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <climits>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "scratch.hpp"

namespace marrowvine::persist::dir {
namespace fs_dir_test {

using crash::CrashEngine;
using crash::OpKind;
using dir_test::exists;
using dir_test::get_file;
using dir_test::put_file;
using dir_test::Scratch;

std::string read_or(const StoreDir& d, const std::string& name) {
    auto r = d.read(name, 1 << 20);
    return r ? *r : "<" + r.error().display() + ">";
}

TEST(FsDir, ConstructingTouchesNothing) {
    Scratch scratch;
    FsDir d(scratch / "absent");
    EXPECT_FALSE(exists(scratch / "absent"));
    // The empty name stands for the root itself. An absent root is a successful answer holding no
    // value, not an error.
    auto k = d.entry_kind("");
    ASSERT_TRUE(k);
    EXPECT_FALSE(k->has_value());
    EXPECT_EQ(d.debug(), "FsDir { root: \"" + scratch.path() + "/absent\" }");
    EXPECT_EQ(d.location(), scratch / "absent");
}

TEST(FsDir, WriteAtomicSyncsTheFileThenTheHoldingDirectory) {
    Scratch scratch;
    ::mkdir((scratch / "snapshots").c_str(), 0777);
    ::mkdir((scratch / "snapshots/1").c_str(), 0777);
    // The two directories above were made by direct system calls before the engine existed, so the
    // log compared below holds only the steps of write_atomic.
    CrashEngine engine(scratch.path());
    auto d = crash::crash_dir(scratch.path(), engine);
    ASSERT_TRUE(d->write_atomic("GRAPH", "abc"));
    ASSERT_TRUE(d->write_atomic("snapshots/1/manifest", "m"));
    // The order carries the durability: the data is synced before the rename, so the final name
    // cannot come to stand for unsynced bytes, and the directory is synced last so that the rename
    // itself survives a crash. "@0+3" is the three bytes of "abc" at offset 0. For the nested name
    // the directory synced is snapshots/1, the one whose entry changed, not the root.
    EXPECT_EQ(
        engine.change_log(),
        (std::vector<std::string>{"create GRAPH.tmp", "write #1 @0+3", "sync #1", "rename GRAPH.tmp -> GRAPH",
                                  "sync dir .", "create snapshots/1/manifest.tmp", "write #2 @0+1", "sync #2",
                                  "rename snapshots/1/manifest.tmp -> snapshots/1/manifest", "sync dir snapshots/1"}));
    EXPECT_FALSE(exists(scratch / "GRAPH.tmp"));
}

TEST(FsDir, FailedReplaceLeavesNoTemporaryAndTheOldContent) {
    Scratch scratch;
    put_file(scratch / "GRAPH", "old");
    CrashEngine engine(scratch.path());
    auto d = crash::crash_dir(scratch.path(), engine);
    // The first write is the one that fills GRAPH.tmp, so the failure comes before the rename and
    // the old file has not been touched yet.
    engine.inject(OpKind::Write, 1, ENOSPC);
    auto r = d->write_atomic("GRAPH", "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno, ENOSPC);
    EXPECT_FALSE(exists(scratch / "GRAPH.tmp"));
    EXPECT_EQ(get_file(scratch / "GRAPH"), "old");
}

TEST(FsDir, SizeLimitAndShortRangeMessages) {
    Scratch scratch;
    FsDir d(scratch.path());
    put_file(scratch / "f", "abc");
    EXPECT_EQ(d.read("f", 2).error().display(), "f is larger than 2 bytes");
    // Of the three bytes only one lies at or after offset 2, so a request for five is an error and
    // not a short result.
    EXPECT_EQ(d.read_range("f", 2, 5).error().display(), "failed to fill whole buffer");
    // The largest limit means in effect no limit; it must neither overflow in the size check nor
    // be taken as a buffer size.
    EXPECT_EQ(*d.read("f", UINT64_MAX), "abc");
}

// The operating system, except that fstat reports a chosen length and a read gives at most
// a few thousand bytes: what a file that changes under the reader, or a file system with
// short reads, shows.
class HintedOps final : public FsOps {
 public:
    using R = const FsOps&;
    // Apart from read and fstat, the overrides hand their arguments unchanged to this
    // implementation and return its result.
    static R real() { return FsOps::real(); }
    std::optional<std::uint64_t> reported;  // none: fstat fails
    SysResult<int> open(const std::string& p, int f, mode_t m) const override { return real().open(p, f, m); }
    void close(int fd) const override { real().close(fd); }
    SysResult<std::size_t> read(int fd, char* b, std::size_t n) const override {
        // A read may legally give fewer bytes than asked. With this cap a caller has to loop until
        // it gets zero, since one call cannot fill a buffer above 7000 bytes.
        return real().read(fd, b, std::min<std::size_t>(n, 7000));
    }
    SysResult<std::size_t> write(int fd, const char* b, std::size_t n) const override { return real().write(fd, b, n); }
    SysResult<std::size_t> pread(int fd, char* b, std::size_t n, std::uint64_t o) const override {
        return real().pread(fd, b, n, o);
    }
    SysResult<std::size_t> pwrite(int fd, const char* b, std::size_t n, std::uint64_t o) const override {
        return real().pwrite(fd, b, n, o);
    }
    SysResult<std::uint64_t> lseek(int fd, std::int64_t o, int w) const override { return real().lseek(fd, o, w); }
    SysResult<void> fsync(int fd) const override { return real().fsync(fd); }
    SysResult<void> fdatasync(int fd) const override { return real().fdatasync(fd); }
    SysResult<void> ftruncate(int fd, std::uint64_t l) const override { return real().ftruncate(fd, l); }
    SysResult<void> fchmod(int fd, mode_t m) const override { return real().fchmod(fd, m); }
    SysResult<void> flock(int fd, int op) const override { return real().flock(fd, op); }
    SysResult<void> rename(const std::string& a, const std::string& b) const override { return real().rename(a, b); }
    SysResult<void> link(const std::string& a, const std::string& b) const override { return real().link(a, b); }
    SysResult<void> unlink(const std::string& p) const override { return real().unlink(p); }
    SysResult<void> mkdir(const std::string& p, mode_t m) const override { return real().mkdir(p, m); }
    SysResult<void> rmdir(const std::string& p) const override { return real().rmdir(p); }
    SysResult<struct stat> stat(const std::string& p) const override { return real().stat(p); }
    SysResult<struct stat> lstat(const std::string& p) const override { return real().lstat(p); }
    SysResult<struct stat> fstat(int fd) const override {
        auto st = real().fstat(fd);
        // An unset length turns even a successful fstat into EIO, while a real failure is passed
        // on below when a length is set.
        if (!reported) return std::unexpected(EIO);
        if (st) st->st_size = static_cast<off_t>(*reported);
        return st;
    }
    SysResult<std::vector<std::string>> list_dir(const std::string& p) const override { return real().list_dir(p); }
};

// The length the file system reports only sizes the buffer: whatever it says, a whole read
// gives the file's bytes and a limit below them is refused the same way.
TEST(FsDir, ReadGivesTheFileWhateverLengthIsReported) {
    Scratch scratch;
    // The store is built on this object by reference and sees later changes to `reported`, so one
    // FsDir serves all the combinations. Declared first, it also outlives the store.
    HintedOps ops;
    FsDir d(scratch.path(), ops);
    // Besides the empty and one-byte files, the sizes sit on and beside 65536 and 1048576, where a
    // buffer that grows in steps is likely to go wrong. The last is 2621443 bytes.
    for (const std::size_t size : {0, 1, 65535, 65536, 65537, 1 << 20, (1 << 20) + 1, (5 << 19) + 3}) {
        std::string content(size, '\0');
        // The letters repeat every 26 bytes, and neither 7000 nor 65536 is a multiple of 26, so
        // dropping or doubling a block of either size changes the content.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i * 7 % 26);
        put_file(scratch / "f", content);
        // In turn the report is exact, zero, half, too large, 2^40 bytes and a failure. The huge
        // one shows that the buffer is not simply allocated at the reported length.
        const std::optional<std::uint64_t> reports[] = {size,        0, size / 2, size * 3 + 5, std::uint64_t{1} << 40,
                                                        std::nullopt};
        for (const auto& reported : reports) {
            ops.reported = reported;
            SCOPED_TRACE(std::to_string(size) + " bytes reported as " +
                         (reported ? std::to_string(*reported) : "a failure"));
            auto whole = d.read("f", UINT64_MAX);
            ASSERT_TRUE(whole) << whole.error().display();
            // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of content.
            EXPECT_TRUE(*whole == content);
            // A limit equal to the true size still passes, even when the reported length is far
            // above it; the limit applies to the bytes actually read.
            auto exact = d.read("f", size);
            ASSERT_TRUE(exact) << exact.error().display();
            EXPECT_TRUE(*exact == content);
            // For an empty file size - 1 would wrap round to the largest value, and no limit lies
            // below zero bytes anyway.
            if (size > 0) {
                auto over = d.read("f", size - 1);
                ASSERT_FALSE(over);
                EXPECT_EQ(over.error().display(), "f is larger than " + std::to_string(size - 1) + " bytes");
            }
        }
    }
}

TEST(FsDir, ReaderAcrossItsBuffer) {
    Scratch scratch;
    FsDir d(scratch.path());
    std::string content;
    for (int i = 0; i < 200000; ++i) content += static_cast<char>('a' + i % 23);
    put_file(scratch / "big", content);
    auto reader = d.open_read("big");
    ASSERT_TRUE(reader);
    std::string got;
    std::string buf(100000, '\0');
    // The requests mix tiny ones with some of 64 KiB and more, so reads start at uneven offsets.
    // None exceeds the 100000 bytes of `buf`. One round asks for 169640 bytes, so the 200000-byte
    // file needs a second.
    const std::size_t sizes[] = {7, 65536, 1, 100000, 4096};
    for (std::size_t i = 0;; ++i) {
        auto n = (*reader)->read(buf.data(), sizes[i % 5]);
        ASSERT_TRUE(n);
        // Zero bytes is the only sign of the end. A shorter read than requested is accepted,
        // because just the returned count is appended.
        if (*n == 0) break;
        got.append(buf.data(), *n);
    }
    EXPECT_EQ(got, content);
}

TEST(FsDir, CreateDirAllThroughAFileFails) {
    Scratch scratch;
    FsDir d(scratch.path());
    put_file(scratch / "f", "");
    auto r = d.create_dir_all("f/sub");
    ASSERT_FALSE(r);
    // An existing directory would be fine here, but an existing file under that name is not, and
    // it is reported as AlreadyExists.
    auto r2 = d.create_dir_all("f");
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, IoKind::AlreadyExists);
    ASSERT_TRUE(d.create_dir_all("a/b/c"));
    EXPECT_EQ(*d.entry_kind("a/b/c"), EntryKind::Dir);
}

TEST(FsDir, OpenWriteKeepsTheTailAndTruncateMayExtend) {
    Scratch scratch;
    FsDir d(scratch.path());
    put_file(scratch / "f", "abcdef");
    {
        // Writing starts at offset 1, so "XY" replaces "bc" while "a" and "def" stay: opening for
        // write does not cut the file.
        auto f = d.open_write("f", 1);
        ASSERT_TRUE(f);
        ASSERT_TRUE((*f)->write_all("XY"));
    }
    EXPECT_EQ(get_file(scratch / "f"), "aXYdef");
    ASSERT_TRUE(d.truncate("f", 8));
    // Growing from six to eight bytes fills the gap with zeros. The explicit length is needed
    // because the literal would otherwise end at the first zero.
    EXPECT_EQ(get_file(scratch / "f"), std::string("aXYdef\0\0", 8));
}

TEST(FsDir, SymbolicLinks) {
    Scratch scratch;
    FsDir d(scratch / "store");
    ASSERT_TRUE(d.create_dir_all("t"));
    ::mkdir((scratch / "other").c_str(), 0777);
    put_file(scratch / "other/precious", "P");
    ASSERT_EQ(::symlink((scratch / "other").c_str(), (scratch / "store/t/link").c_str()), 0);
    ASSERT_EQ(::symlink((scratch / "nowhere").c_str(), (scratch / "store/dangling").c_str()), 0);
    // entry_kind follows links: a link to nothing counts as absent, and the link to a directory
    // below counts as a directory.
    EXPECT_FALSE(d.entry_kind("dangling")->has_value());
    EXPECT_EQ(*d.entry_kind("t/link"), EntryKind::Dir);
    auto listed = d.list("");
    ASSERT_TRUE(listed);
    for (const auto& e : *listed) {
        if (e.name == "dangling") {
            // Listing still shows the dangling link, as a file, although entry_kind reports
            // nothing for the same name.
            EXPECT_EQ(e.kind, EntryKind::File);
        }
    }
    // The tree holds a link to a directory outside the store. Removal must delete the link itself
    // and not descend through it, or `precious` would be lost.
    ASSERT_TRUE(d.remove_tree("t"));
    EXPECT_FALSE(exists(scratch / "store/t"));
    EXPECT_EQ(get_file(scratch / "other/precious"), "P");
}

TEST(FsDir, ListSkipsNamesThatAreNotUtf8) {
    Scratch scratch;
    FsDir d(scratch.path());
    put_file(scratch / "ok", "");
    // The byte 0xff never occurs in UTF-8, yet Linux file systems commonly accept it in a name.
    // Such an entry is left out without failing the listing.
    put_file(scratch / "bad\xff", "");
    auto listed = d.list("");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "ok");
}

// One attempt to rename a directory onto an existing one: the two trees beforehand, and whether
// the source may be dropped because the target already holds all of it.
struct DirMoveCase {
    const char* what;
    std::vector<std::pair<std::string, std::string>> source;  // name, content ("/" ends a directory)
    std::vector<std::pair<std::string, std::string>> target;
    bool succeeds;
};

// Creates the entries in the given order, so a directory such as "s/" must come before "s/b".
// Results of mkdir are not checked, and names must not be empty because their last character is
// read.
void build_tree(const std::string& root, const std::vector<std::pair<std::string, std::string>>& entries) {
    ::mkdir(root.c_str(), 0777);
    for (const auto& [name, content] : entries) {
        if (name.back() == '/')
            ::mkdir((root + "/" + name).c_str(), 0777);
        else
            put_file(root + "/" + name, content);
    }
}

TEST(FsDir, DirectoryOntoAnExistingOneRemovesTheSourceOnlyWhenTheTargetHoldsIt) {
    // The comparison goes one way only. A source holding just s/b matches a target that also has
    // `a`, as after a move interrupted while removing its source, so repeating the move can finish
    // it. An extra file in the source, by contrast, exists nowhere else and blocks the removal.
    const DirMoveCase cases[] = {
        {"equal trees", {{"a", "1"}, {"s/", ""}, {"s/b", "2"}}, {{"a", "1"}, {"s/", ""}, {"s/b", "2"}}, true},
        {"a source partly removed already", {{"s/", ""}, {"s/b", "2"}}, {{"a", "1"}, {"s/", ""}, {"s/b", "2"}}, true},
        {"an empty source", {}, {{"a", "1"}}, true},
        {"different content", {{"a", "1"}}, {{"a", "X"}}, false},
        {"different length", {{"a", "1"}}, {{"a", "11"}}, false},
        {"a file the target lacks", {{"a", "1"}, {"extra", "E"}}, {{"a", "1"}}, false},
        {"a file where the target has a directory", {{"a", "1"}}, {{"a/", ""}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        FsDir d(scratch.path());
        build_tree(scratch / "from", c.source);
        build_tree(scratch / "to", c.target);
        const auto target_before = CrashEngine::scan(scratch / "to").entries;
        const auto source_before = CrashEngine::scan(scratch / "from").entries;
        auto r = d.rename("from", "to");
        // The target must stay as it was in both outcomes; a successful move here only removes the
        // source.
        EXPECT_EQ(CrashEngine::scan(scratch / "to").entries, target_before);
        if (c.succeeds) {
            EXPECT_TRUE(r) << r.error().display();
            EXPECT_FALSE(exists(scratch / "from"));
        } else {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().kind, IoKind::AlreadyExists);
            EXPECT_EQ(
                r.error().display(),
                "cannot move \"from\" onto the existing directory \"to\": the existing directory does not hold the "
                "same files");
            // A refusal must come before anything is removed, so the source is compared as a whole
            // with its earlier scan.
            EXPECT_EQ(CrashEngine::scan(scratch / "from").entries, source_before);
        }
    }
}

TEST(FsDir, DirectoryOntoAnExistingOneNeverOpensAFifo) {
    Scratch scratch;
    FsDir d(scratch.path());
    build_tree(scratch / "from", {});
    build_tree(scratch / "to", {});
    // Opening a FIFO for reading normally blocks until a writer appears, so comparing contents by
    // opening these two would hang. They have to be told apart by type and count as not equal.
    ASSERT_EQ(::mkfifo((scratch / "from/pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((scratch / "to/pipe").c_str(), 0600), 0);
    auto r = d.rename("from", "to");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::AlreadyExists);
    EXPECT_TRUE(exists(scratch / "from/pipe"));
}

TEST(FsDir, DirectoryOntoItselfRemovesNothing) {
    Scratch scratch;
    FsDir d(scratch.path());
    build_tree(scratch / "snap", {{"manifest", "M"}});
    // Through the link both names lead to the same directory. A comparison of the trees would find
    // them equal, and removing the "source" would then destroy the only copy, so the check has to
    // be on identity and not on the spelling of the paths.
    ASSERT_EQ(::symlink((scratch / "snap").c_str(), (scratch / "alias").c_str()), 0);
    ASSERT_TRUE(d.rename("snap", "snap"));
    ASSERT_TRUE(d.rename("snap", "alias"));
    EXPECT_EQ(get_file(scratch / "snap/manifest"), "M");
}

TEST(FsDir, DefaultAnswersAndPaths) {
    Scratch scratch;
    FsDir d(scratch.path());
    EXPECT_FALSE(d.space_usage().has_value());
    auto compacted = d.compact();
    // Compacting is a success that has nothing to report, unlike the two space queries, which
    // simply have no value.
    ASSERT_TRUE(compacted);
    EXPECT_FALSE(compacted->has_value());
    EXPECT_FALSE(d.free_space().has_value());
    const auto c = d.check();
    EXPECT_TRUE(c.problems.empty());
    EXPECT_TRUE(c.notes.empty());
    EXPECT_EQ(d.local_path(), scratch.path());
    EXPECT_STREQ(FsDir::lock_file(LockKind::Writer), "LOCK");
    // Both backup kinds use one file, which is what lets a shared and an exclusive holder shut
    // each other out. The writer has its own.
    EXPECT_STREQ(FsDir::lock_file(LockKind::BackupShared), "BACKUP");
    EXPECT_STREQ(FsDir::lock_file(LockKind::BackupExclusive), "BACKUP");
}

TEST(FsDir, CrossDeviceRenameCopiesAndReplacesAStaleStagingEntry) {
    Scratch scratch;
    build_tree(scratch / "snap", {{"manifest", "M"}, {"seg/", ""}, {"seg/0", "S"}});
    ::chmod((scratch / "snap/manifest").c_str(), 0640);
    build_tree(scratch / "attic", {});
    // This is the name under which the copy is staged, next to the target. A leftover from an
    // earlier attempt must not block the move or remain after it.
    build_tree(scratch / "attic/tmp-xdev-snap", {{"junk", "J"}});
    CrashEngine engine(scratch.path());
    auto d = crash::crash_dir(scratch.path(), engine);
    // Only the first rename fails, as if the target were on another device. The copy is then
    // staged under the temporary name, and the later rename to the final name goes through.
    engine.inject(OpKind::Rename, 1, EXDEV);
    auto r = d->rename("snap", "attic/snap");
    ASSERT_TRUE(r) << r.error().display();
    // Without this check the test could pass through a plain rename and never reach the copying
    // path.
    EXPECT_TRUE(engine.fault_fired());
    EXPECT_FALSE(exists(scratch / "snap"));
    EXPECT_FALSE(exists(scratch / "attic/tmp-xdev-snap"));
    EXPECT_EQ(get_file(scratch / "attic/snap/manifest"), "M");
    EXPECT_EQ(get_file(scratch / "attic/snap/seg/0"), "S");
    struct stat st {};
    ASSERT_EQ(::stat((scratch / "attic/snap/manifest").c_str(), &st), 0);
    // The mode was set to 0640 before the move, so the copy has to carry the permissions over as
    // well as the bytes.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // A file moves the same way.
    put_file(scratch / "GRAPH", "G");
    engine.inject(OpKind::Rename, 1, EXDEV);
    ASSERT_TRUE(d->rename("GRAPH", "attic/GRAPH"));
    EXPECT_EQ(get_file(scratch / "attic/GRAPH"), "G");
    EXPECT_FALSE(exists(scratch / "GRAPH"));
}

TEST(FsDir, FailedCrossDeviceCopyLeavesTheSourceForTheNextAttempt) {
    Scratch scratch;
    build_tree(scratch / "snap", {{"a", "A"}, {"b", "B"}});
    CrashEngine engine(scratch.path());
    auto d = crash::crash_dir(scratch.path(), engine);
    engine.inject(OpKind::Rename, 1, EXDEV);
    // Both faults are armed together: the first rename sends the move into copying, and the second
    // write then breaks that copy off partway.
    engine.inject(OpKind::Write, 2, EIO);
    auto r = d->rename("snap", "moved");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().os_errno, EIO);
    EXPECT_EQ(get_file(scratch / "snap/a"), "A");
    EXPECT_EQ(get_file(scratch / "snap/b"), "B");
    // The partial copy stays under its staging name and the final name does not appear, so an
    // incomplete tree cannot be mistaken for a finished move.
    EXPECT_TRUE(exists(scratch / "tmp-xdev-moved"));
    EXPECT_FALSE(exists(scratch / "moved"));
    engine.clear_fault();
    engine.inject(OpKind::Rename, 1, EXDEV);
    // The retry meets the staging entry left above, replaces it and completes; the source is gone
    // only now.
    ASSERT_TRUE(d->rename("snap", "moved"));
    EXPECT_EQ(get_file(scratch / "moved/b"), "B");
    EXPECT_FALSE(exists(scratch / "tmp-xdev-moved"));
    EXPECT_FALSE(exists(scratch / "snap"));
}

TEST(FsDir, LockFilesStayAndKeepTheirContent) {
    Scratch scratch;
    FsDir d(scratch.path());
    {
        auto held = d.lock(LockKind::Writer);
        // The result has two levels: the outer one says whether the call worked, the inner one
        // whether the lock was obtained. A lock held elsewhere is a success with an empty inner
        // value.
        ASSERT_TRUE(held && *held);
        // This opens and closes the lock file through another descriptor. A flock lock belongs to
        // the open file it was taken on, so the holder keeps it and the second attempt below is
        // still refused.
        put_file(scratch / "LOCK", "pid 1");
        auto second = d.lock(LockKind::Writer);
        ASSERT_TRUE(second);
        EXPECT_FALSE(*second);
    }
    // Neither taking nor releasing the lock truncates or deletes the file. Deleting it would let
    // two holders lock different files under one name.
    EXPECT_EQ(get_file(scratch / "LOCK"), "pid 1");
    auto again = d.lock(LockKind::Writer);
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(get_file(scratch / "LOCK"), "pid 1");
    auto backup = d.lock(LockKind::BackupShared);
    ASSERT_TRUE(backup && *backup);
    EXPECT_TRUE(exists(scratch / "BACKUP"));
}

TEST(FsDir, LockThatCannotBeSetUpIsAnError) {
    Scratch scratch;
    FsDir d(scratch / "missing/deeper");
    // Locking does not create the missing parent directories. The outcome is an error and not an
    // empty lock, which would wrongly say that someone else holds it.
    auto r = d.lock(LockKind::Writer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::NotFound);
}

TEST(FsDir, FailingLockCalls) {
    Scratch scratch;
    CrashEngine engine(scratch.path());
    auto d = crash::crash_dir(scratch.path(), engine);
    // An exclusive kind takes any failure of flock for a lock held elsewhere.
    engine.inject(OpKind::Lock, 1, EIO);
    auto writer = d->lock(LockKind::Writer);
    ASSERT_TRUE(writer);
    EXPECT_FALSE(*writer);
    // The shared kind reports it.
    engine.inject(OpKind::Lock, 1, EIO);
    auto shared = d->lock(LockKind::BackupShared);
    ASSERT_FALSE(shared);
    EXPECT_EQ(shared.error().os_errno, EIO);
    // A lock file that cannot be opened is an error for every kind.
    engine.inject(OpKind::Open, 1, EACCES);
    auto unopened = d->lock(LockKind::BackupExclusive);
    ASSERT_FALSE(unopened);
    EXPECT_EQ(unopened.error().os_errno, EACCES);
    // Nothing was left holding a lock.
    auto free = d->lock(LockKind::Writer);
    ASSERT_TRUE(free && *free);
}

TEST(FsDir, ASecondProcessIsRefusedTheWriterLock) {
    Scratch scratch;
    FsDir d(scratch.path());
    auto held = d.lock(LockKind::Writer);
    ASSERT_TRUE(held && *held);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the lock file afresh. The descriptor inherited through fork shares the
        // parent's lock, so only a new one can be refused.
        FsDir other(scratch.path());
        auto r = other.lock(LockKind::Writer);
        // Assertions in the child would not reach the parent, so the outcome travels in the exit
        // code: 0 refused, 1 obtained, 2 error. Leaving by _exit skips the destructors, which
        // would delete the scratch directory under the parent.
        const int code = !r ? 2 : (*r ? 1 : 0);
        ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child got the lock (1) or an error (2)";
    // The first child has already exited, so no inherited copy of the descriptor is left when the
    // lock is released.
    held->reset();
    const pid_t child2 = ::fork();
    ASSERT_GE(child2, 0);
    if (child2 == 0) {
        FsDir other(scratch.path());
        auto r = other.lock(LockKind::Writer);
        ::_exit(r && *r ? 0 : 1);
    }
    ASSERT_EQ(::waitpid(child2, &status, 0), child2);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "released, the lock is free for another process";
}

// Restores the working directory however the test ends.
class WorkingDirectory {
 public:
    WorkingDirectory() {
        char buf[PATH_MAX];
        // If the directory cannot be read, `saved_` stays empty and the destructor changes
        // nothing.
        if (::getcwd(buf, sizeof buf) != nullptr) saved_ = buf;
    }
    ~WorkingDirectory() {
        if (!saved_.empty()) (void)::chdir(saved_.c_str());
    }

 private:
    std::string saved_;
};

TEST(FsDir, RelativeRootIsResolvedOnceAndShownAsWritten) {
    Scratch scratch;
    ::mkdir((scratch / "one").c_str(), 0777);
    ::mkdir((scratch / "two").c_str(), 0777);
    ::mkdir((scratch / "one/store").c_str(), 0777);
    ::mkdir((scratch / "two/store").c_str(), 0777);
    // Declared after the scratch directory, so it is destroyed first and the process has left that
    // directory before it is removed.
    WorkingDirectory restore;
    ASSERT_EQ(::chdir((scratch / "one").c_str()), 0);
    FsDir d("store");
    auto held = d.lock(LockKind::Writer);
    ASSERT_TRUE(held && *held);
    ASSERT_EQ(::chdir((scratch / "two").c_str()), 0);
    // The lock was taken below `one`. If the relative root were resolved again here, the write
    // would land below `two`, in a store this lock does not cover.
    ASSERT_TRUE(d.write_atomic("GRAPH", "g"));
    EXPECT_EQ(get_file(scratch / "one/store/GRAPH"), "g");
    EXPECT_FALSE(exists(scratch / "two/store/GRAPH"));
    // The names shown to people keep the spelling passed in; only local_path gives the resolved
    // location.
    EXPECT_EQ(d.location(), "store");
    EXPECT_EQ(d.root(), "store");
    EXPECT_EQ(d.debug(), "FsDir { root: \"store\" }");
    EXPECT_EQ(d.local_path(), scratch / "one/store");
    EXPECT_EQ(d.read("GRAPH", 0).error().display(), "GRAPH is larger than 0 bytes");
}

TEST(FsDir, CopyAllRefusesAnExistingTargetDirectory) {
    Scratch scratch;
    build_tree(scratch / "a", {{"f", "F"}});
    build_tree(scratch / "b", {});
    // Even an empty directory is refused as a target, unlike in the rename system call, which may
    // replace one.
    auto r = copy_all(FsOps::real(), scratch / "a", scratch / "b");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, IoKind::AlreadyExists);
}

}  // namespace fs_dir_test
}  // namespace marrowvine::persist::dir
