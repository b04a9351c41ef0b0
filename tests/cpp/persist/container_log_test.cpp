/*
 * Builds single-file containers in a scratch directory, harms the log in memory or in the file's
 * raw bytes, and checks what a fresh reader makes of the result. Most tests write through one
 * Container and then open the same path with a second one, so that the verdict comes from the file
 * and not from the writer's memory. Problems and notes are kept apart: harm to a table that the
 * log's other records make good gives a note, while a lost record gives a problem and stops
 * writes. Direct use of a container's open state is done with its mutex held.
 */
#include <gtest/gtest.h>

#include "dir/scratch.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace container_log_test {

using namespace marrowvine::persist;
using namespace marrowvine::persist::single_file;
using dir_test::Scratch;

// Returns a container whose file exists and whose open state is loaded, so tests may use c->open
// at once. The checks are EXPECT and not ASSERT because ASSERT needs a function that returns void.
std::shared_ptr<Container> make(const std::string& path) {
    auto c = std::make_shared<Container>(path, dir::FsOps::real());
    std::lock_guard lock(c->mutex);
    EXPECT_TRUE(c->create_file());
    EXPECT_TRUE(c->refresh());
    return c;
}

// Takes the container's mutex itself; the tests that already hold it call write_sequence directly
// instead.
Io<void> log(Container& c, const Op& op, std::string_view data = {}) {
    std::lock_guard lock(c.mutex);
    return c.write_sequence([&](Open& o) { return o.log(op, data); }, true);
}

// Checks through a new Container, so nothing the writing container still has in memory can hide a
// fault in the file.
std::vector<std::string> problems_of(const std::string& path) {
    return SingleFileDir(std::make_shared<Container>(path, dir::FsOps::real())).check().problems;
}

// Works on a bare Tree with no file behind it, so the data positions are only numbers. An empty
// result from apply means the operation fitted; a note means it was applied to, or met, something
// unexpected.
TEST(ContainerLog, TreeApplication) {
    Tree t;
    EXPECT_FALSE(t.apply(Op::replace("f"), 20000, 10));
    EXPECT_FALSE(t.apply(Op::append("f", 0), 30000, 4));  // at 0: replaces
    ASSERT_EQ(t.file("f")->length, 4u);
    EXPECT_EQ(t.file("f")->extents.size(), 1u);
    // g does not exist yet, so bytes 0 to 100 have no source. The append still counts: the length
    // becomes 100 + 5 = 105, with a hole in front of the data.
    auto note = t.apply(Op::append("g", 100), 40000, 5);
    ASSERT_TRUE(note);
    EXPECT_EQ(*note, "g: bytes 0..100 are missing (a lost record)");
    EXPECT_EQ(t.file("g")->extents[0].pos, 0u);  // a hole
    EXPECT_EQ(t.file("g")->length, 105u);
    // Truncating to more than the present length leaves the file as it is; it never grows to 200.
    EXPECT_FALSE(t.apply(Op::truncate("g", 200), 0, 0));
    EXPECT_EQ(t.file("g")->length, 105u);
    // The cut at 50 falls inside the hole 0..100, so the data extent behind it goes and only the
    // shortened hole remains.
    EXPECT_FALSE(t.apply(Op::truncate("g", 50), 0, 0));
    EXPECT_EQ(t.file("g")->length, 50u);
    EXPECT_EQ(t.file("g")->extents.size(), 1u);

    // No record made the directory a; appending to a/x brings it into being.
    EXPECT_FALSE(t.apply(Op::append("a/x", 0), 50000, 1));
    EXPECT_TRUE(t.is_dir("a"));
    EXPECT_TRUE(t.check(Op::rename("a", "a/sub")).error().display() == "a/sub is inside a");
    EXPECT_FALSE(t.apply(Op::rename("a", "b"), 0, 0));
    EXPECT_TRUE(t.file("b/x") != nullptr);
    EXPECT_TRUE(t.is_dir("b"));
    EXPECT_FALSE(t.is_dir("a"));
    EXPECT_EQ(t.check(Op::directory("f/c/d")).error().display(), "f is a file");
    EXPECT_FALSE(t.apply(Op::directory("b/c/d"), 0, 0));
    // Removing a directory takes its whole subtree, both the file b/x and the nested directories.
    EXPECT_FALSE(t.apply(Op::remove("b"), 0, 0));
    EXPECT_FALSE(t.is_dir("b/c"));
    EXPECT_EQ(t.file("b/x"), nullptr);
    EXPECT_FALSE(t.apply(Op::directory("dd"), 0, 0));
    // value_or turns a missing note into "-", so the comparison fails cleanly instead of reading
    // an empty optional.
    EXPECT_EQ(t.apply(Op::append("dd", 0), 1, 1).value_or("-"), "an append to dd, which is a directory");
}

// The gap is let through while the container is live and is found only when the log is read again.
TEST(ContainerLog, LostRecordOnReloadMakesTheContainerReadOnly) {
    Scratch s;
    auto c = make(s / "s.mstore");
    ASSERT_TRUE(log(*c, Op::append("f", 100), "data"));  // accepted live
    auto problems = problems_of(s / "s.mstore");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "f: bytes 0..100 are missing (a lost record)");
    SingleFileDir again(std::make_shared<Container>(s / "s.mstore", dir::FsOps::real()));
    // The damage is in f, yet an append to the unrelated g is refused too: one lost record stops
    // writes to the whole store.
    auto refused = again.append("g", "x");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "the single-file store " + (s / "s.mstore") +
                  " is damaged (f: bytes 0..100 are missing (a lost record)); it is read-only: open it (maintenance "
                  "mode) and repair it into a new store");
    // Compaction is refused with a message of its own.
    EXPECT_EQ(again.compact().error().display(),
              "the single-file store " + (s / "s.mstore") + " is damaged; repair it before compacting");
}

TEST(ContainerLog, MissingSequenceNumbers) {
    Scratch s;
    auto c = make(s / "s.mstore");
    {
        std::lock_guard lock(c->mutex);
        // The next number was 2, so the record for f is written as 4 and a reader finds 2 and 3
        // absent.
        c->open->next_seq += 2;  // as if two records had vanished
    }
    ASSERT_TRUE(log(*c, Op::create("f")));
    auto problems = problems_of(s / "s.mstore");
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "records 2..3 are missing before offset 12334");
}

// Tries four kinds of tail behind the same good bytes: zeros, a short scrap, a longer scrap and a
// record cut short. Only the longer scrap is a problem.
TEST(ContainerLog, GarbageAndZerosAfterTheLastRecord) {
    Scratch s;
    const std::string path = s / "s.mstore";
    auto c = make(path);
    ASSERT_TRUE(log(*c, Op::create("f")));
    const std::string good = dir_test::get_file(path);
    dir_test::put_file(path, good + std::string(100, '\0'));
    EXPECT_TRUE(problems_of(path).empty());
    // Fewer bytes than a record head read as a cut-off record; more are damage.
    dir_test::put_file(path, good + "x");
    EXPECT_TRUE(problems_of(path).empty());
    // One stray byte and 63 zeros make 64 bytes. The reported range covers them all, so zeros that
    // follow garbage are not passed over as plain zeros are.
    dir_test::put_file(path, good + "x" + std::string(63, '\0'));
    auto problems = problems_of(path);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0], "bytes " + std::to_string(good.size()) + ".." + std::to_string(good.size() + 64) +
                               " at the end of the file are not records");
    // A torn record: its head, its data cut off by the end of the file.
    dir_test::put_file(path, good);
    // The file was put back to the bytes c last wrote, so the container's view of the log's end
    // fits the file again.
    ASSERT_TRUE(log(*c, Op::replace("g"), "0123456789"));
    const std::string longer = dir_test::get_file(path);
    dir_test::put_file(path, longer.substr(0, longer.size() - 3));
    SingleFileDir d(std::make_shared<Container>(path, dir::FsOps::real()));
    EXPECT_TRUE(d.check().problems.empty());
    // The star unwraps the call's result; the optional inside is empty because the torn record was
    // never applied.
    EXPECT_FALSE(*d.entry_kind("g"));
    ASSERT_TRUE(d.append("h", "x"));  // cuts the torn record first
    EXPECT_TRUE(problems_of(path).empty());
}

TEST(ContainerLog, DamagedTableUnderADurableMarkIsOnlyANote) {
    Scratch s;
    const std::string path = s / "s.mstore";
    auto c = make(path);
    std::uint64_t table_at = 0;
    {
        std::lock_guard lock(c->mutex);
        ASSERT_TRUE(c->write_sequence([&](Open& o) { return o.log(Op::create("a"), {}); }, true));
        // Read before write_table, since the end of the log is where the table's record will
        // start.
        table_at = c->open->log_end;
        ASSERT_TRUE(c->open->write_table());
    }
    ASSERT_TRUE(log(*c, Op::create("b")));  // its durable mark lies beyond the table
    std::string bytes = dir_test::get_file(path);
    bytes[table_at + layout::RECORD_OVERHEAD] ^= 0x40;  // the table's data
    dir_test::put_file(path, bytes);
    SingleFileDir d(std::make_shared<Container>(path, dir::FsOps::real()));
    auto check = d.check();
    EXPECT_TRUE(check.problems.empty());
    ASSERT_FALSE(check.notes.empty());
    // The table is record 3 because the new file has used number 1 and the creation of a number 2.
    EXPECT_EQ(check.notes.back(), "the table record 3 at offset " + std::to_string(table_at) +
                                      " is damaged (a redundant copy; nothing is lost)");
    EXPECT_EQ(*d.entry_kind("a"), dir::EntryKind::File);
    EXPECT_EQ(*d.entry_kind("b"), dir::EntryKind::File);
}

TEST(ContainerLog, OlderTableWhenTheNewestIsDamaged) {
    Scratch s;
    const std::string path = s / "s.mstore";
    auto c = make(path);
    // A new file is at generation 1 and each table adds one, so the three rounds give 2, 3 and 4.
    std::uint64_t gen4_table = 0;
    {
        std::lock_guard lock(c->mutex);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(
                c->write_sequence([&](Open& o) { return o.log(Op::create("f" + std::to_string(i)), {}); }, true));
            if (i == 2) gen4_table = c->open->log_end;
            ASSERT_TRUE(c->open->write_table());
        }
        ASSERT_EQ(c->open->generation, 4u);
    }
    std::string bytes = dir_test::get_file(path);
    bytes[gen4_table + layout::RECORD_OVERHEAD + 1] ^= 1;  // the data of the table slot 0 points at
    dir_test::put_file(path, bytes);
    auto fresh = std::make_shared<Container>(path, dir::FsOps::real());
    SingleFileDir d(fresh);
    auto check = d.check();
    // front() is evaluated only when the check fails, that is, when there is a first problem to
    // print.
    EXPECT_TRUE(check.problems.empty()) << check.problems.front();
    ASSERT_EQ(check.notes.size(), 1u);
    EXPECT_EQ(check.notes[0],
              "the table of generation 4 is damaged (checksum mismatch); an "
              "older one and the records after it were used");
    // f2 was logged after the table of generation 3, so it can only come from replaying the
    // records behind that older table.
    EXPECT_EQ(*d.entry_kind("f2"), dir::EntryKind::File);
    std::lock_guard lock(fresh->mutex);
    ASSERT_TRUE(fresh->refresh());
    ASSERT_TRUE(fresh->open->prepare_write(fresh->location()));
    ASSERT_TRUE(fresh->open->write_table());
    // Numbering goes on from the damaged generation 4, not from the older table that was loaded.
    EXPECT_EQ(fresh->open->generation, 5u);
    // Reads the generation back from the file as well, so the check does not rest on the count in
    // memory.
    bytes = dir_test::get_file(path);
    EXPECT_EQ(static_cast<unsigned char>(bytes[8192 + 8]), 5u);
}

// Sets the counters by hand to avoid writing megabytes. The values fit a threshold that is the
// larger of 16 MiB and sixteen times the table's length: 512 KiB gives 16 MiB, 2 MiB gives 32 MiB.
// Each limit is tried one byte short and then exactly.
TEST(ContainerLog, TableThreshold) {
    Scratch s;
    auto c = make(s / "s.mstore");
    std::lock_guard lock(c->mutex);
    Open& o = *c->open;
    const std::uint64_t gen = o.generation;
    o.table_len = 512 * 1024;
    o.since_table = (16u << 20) - 1;
    o.maybe_table();
    EXPECT_EQ(o.generation, gen);
    o.since_table = 16u << 20;
    o.maybe_table();
    EXPECT_EQ(o.generation, gen + 1);
    o.table_len = 2u << 20;
    o.since_table = (32u << 20) - 1;
    o.maybe_table();
    EXPECT_EQ(o.generation, gen + 1);
    o.since_table = 32u << 20;
    o.maybe_table();
    EXPECT_EQ(o.generation, gen + 2);
}

TEST(ContainerLog, WriterLockReleaseWritesATableOnlyWhenOwed) {
    Scratch s;
    const std::string path = s / "s.mstore";
    SingleFileDir d(path);
    {
        auto lock = d.lock(dir::LockKind::Writer);
        ASSERT_TRUE(lock && *lock);
    }
    // Measured after a first lock and release, so that setting up the new file does not count as
    // growth.
    const auto untouched = std::filesystem::file_size(path);
    {
        auto lock = d.lock(dir::LockKind::Writer);
        ASSERT_TRUE(lock && *lock);
    }
    EXPECT_EQ(std::filesystem::file_size(path), untouched);
    {
        auto lock = d.lock(dir::LockKind::Writer);
        ASSERT_TRUE(d.append("f", "x"));
        const auto before = std::filesystem::file_size(path);
        // Releases the lock before the end of the block, so the size can be compared while the
        // path is still in use.
        lock->reset();
        EXPECT_GT(std::filesystem::file_size(path), before);
    }
}

}  // namespace container_log_test
