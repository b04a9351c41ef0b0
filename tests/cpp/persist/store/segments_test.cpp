/*
 * Checks the store's WAL segments and its marks file, from single byte strings up to whole stores
 * that are opened, broken and opened again. The WAL is the authority on marks: the marks file is a
 * cache that may be removed and rebuilt from it, and several tests compare the two. Faults come
 * from a directory wrapper that fails chosen names or from an engine that fails the nth call of a
 * kind, while results are mostly read back through a plain root that the faults do not touch. The
 * segment choice tests drive the WAL file chooser directly, without opening a store.
 */
#include <gtest/gtest.h>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "base/crc32c.hpp"
#include "persist/journal/wal.hpp"
#include "persist/store/wal/marks_file.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace fs = std::filesystem;
namespace wf = sw;

// Decoding is all or nothing: one bad frame makes the whole file unusable instead of yielding the
// marks before it.
TEST(MarksFile, Decoding) {
    // A name with a non-ASCII letter and a negative last field make sure that both survive the
    // round trip.
    const std::vector<mg::Mark> marks = {{"a", 3, 10}, {"bé", 7, -1}};
    const std::string bytes = wf::marks_bytes(marks);
    EXPECT_EQ(*wf::decode_marks(bytes), marks);
    EXPECT_EQ(wf::decode_marks("")->size(), 0u);
    EXPECT_FALSE(wf::decode_marks(bytes.substr(0, bytes.size() - 1))) << "a cut last frame damages the whole file";
    std::string bad = bytes;
    // Byte 4 is the first byte of the first frame's checksum, after the four length bytes.
    bad[4] ^= 1;
    EXPECT_FALSE(wf::decode_marks(bad));
    // A payload with a byte after the name.
    std::string payload = marrowvine::persist::wal::encode_mark(marks[0]) + "x";
    // The frame is built by hand, as length, checksum and payload, with both numbers matching the
    // longer payload. Only the check for bytes left over after the name can refuse it.
    std::string frame;
    for (std::uint32_t v : {static_cast<std::uint32_t>(payload.size()), marrowvine::base::crc32c::value(payload)})
        for (int i = 0; i < 4; ++i) frame.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    EXPECT_FALSE(wf::decode_marks(frame + payload));
}

// Keeps names and order only, so the comparisons do not depend on the other fields of a mark.
std::vector<std::string> mark_names(const std::vector<mg::Mark>& marks) {
    std::vector<std::string> out;
    for (const auto& m : marks) out.push_back(m.name);
    return out;
}

// A mark is set once the WAL has it. If the append to the cache fails, the cache is removed, since
// a stale file would hide the new mark.
TEST(MarksFile, AFailedAppendRemovesTheCache) {
    Scratch scratch;
    create_store(fs_root(scratch.path()));
    auto faulty = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(scratch.path()));
    auto root = root_of(faulty);
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    auto s = open_store(root, o);
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->commit_vertex("v0"));
    ASSERT_TRUE((*s)->graph->mark("one"));
    EXPECT_TRUE(fs::exists(scratch / "marks"));
    // From here on, appends to the marks file fail while those to the WAL still succeed.
    faulty->fail_append.insert("marks");
    ASSERT_TRUE((*s)->commit_vertex("v1"));
    auto m = (*s)->graph->mark("two");
    ASSERT_TRUE(m) << "the mark is in the WAL; only its cache failed";
    EXPECT_FALSE(fs::exists(scratch / "marks"));
    // Read through a plain root. With the marks file gone, both marks have to come from the WAL.
    auto all = ps::all_marks(fs_root(scratch.path()));
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[1].name, "two");
    // The next mark starts no marks file of its own, which would hide the marks before it.
    faulty->fail_append.clear();
    // Appends work again, but a file created now would hold "three" alone and be read as the full
    // list.
    ASSERT_TRUE((*s)->graph->mark("three"));
    EXPECT_FALSE(fs::exists(scratch / "marks"));
    all = ps::all_marks(fs_root(scratch.path()));
    ASSERT_TRUE(all);
    EXPECT_EQ(mark_names(*all), (std::vector<std::string>{"one", "two", "three"}));
}

// A mark with each write, sync and open failing in turn, alone and with the marks file's removal
// failing too: a mark reported as set is listed by the store at once, and once the store is open
// again its marks are exactly those of its WAL.
TEST(MarksFile, EachFailingCallOfAMark) {
    namespace crash = marrowvine::persist::crash;
    using crash::OpKind;
    struct Series {
        OpKind kind;
        bool removal_fails;
    };
    for (const Series series : {Series{OpKind::Write, false}, Series{OpKind::Sync, false}, Series{OpKind::Open, false},
                                Series{OpKind::Write, true}, Series{OpKind::Sync, true}, Series{OpKind::Open, true}}) {
        const std::string label =
            std::string(crash::op_kind_name(series.kind)) + (series.removal_fails ? " and the removal" : "");
        std::size_t refused = 0;
        // The callback returns whether the fault was hit, which tells the series whether the run
        // got as far as call number nth.
        const std::size_t fired = crash::fault_series(
            [&](std::uint64_t nth) {
                const std::string at = label + " #" + std::to_string(nth);
                Scratch scratch;
                create_store(fs_root(scratch.path()));
                crash::CrashEngine engine(scratch.path());
                ps::StoreOptions o;
                o.checkpoint_bytes = 0;
                // Declared outside the block because the store is closed at its end, while the
                // value is still needed after the second open.
                bool fault = false;
                {
                    auto s = open_store(root_of(crash::crash_dir(scratch.path(), engine)), o);
                    EXPECT_TRUE(s) << at;
                    if (!s) return false;
                    EXPECT_TRUE((*s)->commit_vertex("v0")) << at;
                    EXPECT_TRUE((*s)->graph->mark("one")) << at;
                    engine.inject(series.kind, nth, EIO);  // counted from here on
                    // The marks file cannot be removed either, so a cache that missed the mark
                    // would stay in place.
                    if (series.removal_fails) engine.inject(OpKind::Unlink, 1, EIO);
                    auto m = (*s)->graph->mark("two");
                    // Read before the fault is cleared; clearing it lets the store close without
                    // further failures.
                    fault = engine.fault_fired();
                    engine.clear_fault();
                    // Success has to show at once in a listing read from disk, before any
                    // reopening could rebuild the cache.
                    if (m) {
                        auto listed = ps::all_marks(fs_root(scratch.path()));
                        EXPECT_TRUE(listed) << at;
                        if (listed) {
                            EXPECT_EQ(mark_names(*listed), (std::vector<std::string>{"one", "two"}))
                                << at << ": a mark reported as set is not listed";
                        }
                    } else {
                        // A mark may be refused only when a fault was really hit.
                        EXPECT_TRUE(fault) << at;
                        ++refused;
                    }
                }
                auto again = open_store(fs_root(scratch.path()), o);
                EXPECT_TRUE(again) << at << ": " << again.error().display();
                if (!again) return fault;
                auto segments = ps::list_wal(fs_root(scratch.path()));
                EXPECT_TRUE(segments) << at;
                if (!segments) return fault;
                std::vector<ps::DirPath> paths;
                for (const auto& [n, path] : *segments) paths.push_back(path);
                auto listed = ps::all_marks(fs_root(scratch.path()));
                EXPECT_TRUE(listed) << at;
                if (listed) {
                    // The expected names are scanned from the WAL and not written out, so the
                    // check holds whether "two" was set or refused.
                    EXPECT_EQ(mark_names(*listed), mark_names(wf::scan_marks(paths, 128))) << at;
                }
                return fault;
            },
            40);
        EXPECT_GT(fired, 0u) << label;
        // If neither the append nor the removal works, success cannot be reported truthfully. At
        // least one run has to refuse the mark, or the case was not reached.
        if (series.removal_fails) {
            EXPECT_GT(refused, 0u) << label;
        }
    }
}

// The journal's messages name an OS error by the system's text alone, the store's own messages with
// the number too.
TEST(SegmentFile, AFailedSyncNamesTheSystemTextAlone) {
    Scratch scratch;
    create_store(fs_root(scratch.path()));
    auto faulty = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(scratch.path()));
    // Limits the failing syncs to the WAL directory.
    faulty->fail_sync_under = "wal/";
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    auto s = open_store(root_of(faulty), o);
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->commit_vertex("v0"));
    // Switched on only after the open and the first commit, so the failure hits a running journal.
    faulty->fail_sync->store(true);
    auto refused = (*s)->commit_vertex("v1");
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find(
                  "syncing the journal failed: No space left on device (the refused record was cut off again)"),
              std::string::npos)
        << refused.error().message();

    // A new store's first segment that cannot be started when the journal is attached.
    Scratch fresh;
    create_store(fs_root(fresh.path()));
    auto faulty_fresh = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(fresh.path()));
    faulty_fresh->fail_sync_under = "wal/";
    // Here the fault is active before the open, so starting the first segment already fails. This
    // message comes from the store and carries the number 28 as well.
    faulty_fresh->fail_sync->store(true);
    auto refused_open = open_store(root_of(faulty_fresh), o);
    ASSERT_FALSE(refused_open);
    EXPECT_NE(refused_open.error().display().find("starting a WAL segment: No space left on device (os error 28)"),
              std::string::npos)
        << refused_open.error().display();
}

// The mark "early" is at commit 1 and "late" at commit 2, where the checkpoint writes a snapshot.
// Once snapshot 0 is gone, no state before commit 2 can be rebuilt, so only "late" is offered,
// while all_marks still lists both.
TEST(MarksListing, MarksBeforeTheOldestSnapshotAreUnreachable) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    {
        auto s = open_store(root, o);
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->commit_vertex("v0"));
        ASSERT_TRUE((*s)->graph->mark("early"));
        ASSERT_TRUE((*s)->commit_vertex("v1"));
        ASSERT_TRUE((*s)->shared->checkpoint(std::nullopt, false));
        ASSERT_TRUE((*s)->graph->mark("late"));
    }
    fs::remove_all(scratch / "snapshots/00000000000000000000");  // as a prune would
    EXPECT_EQ(ps::all_marks(root)->size(), 2u);
    auto listed = ps::list_marks(root);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].name, "late");
    // Commit 1 is below the oldest snapshot, so even the mark exactly at it is left out.
    EXPECT_EQ(ps::marks_up_to(root, 1).size(), 0u);
    EXPECT_EQ(ps::marks_up_to(root, 2).size(), 1u);
    // Without a marks file the open rebuilds it from the WAL.
    fs::remove(scratch / "marks");
    auto s = open_store(root, o);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_TRUE((*s)->report.marks_rebuilt);
    EXPECT_TRUE(fs::exists(scratch / "marks"));
}

TEST(SegmentSet, Problems) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    fs::create_directories(scratch / "wal");
    // The header says commit 7, but the file below is named for commit 5.
    marrowvine::persist::wal::WalHeader h{1, 7, 0};
    put_file(scratch / "wal/00000000000000000005.wal", h.encode());
    // 40 bytes is less than the 64-byte header.
    put_file(scratch / "wal/00000000000000000009.wal", std::string(40, '\0'));
    auto segments = *ps::list_wal(root);
    // The last argument is the newest segment that GRAPH records. With 9 the short file counts as
    // lost data; with 5, further down, it may be a segment whose start never finished.
    auto p = wf::wal_set_problems(root, segments, 9);
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].reason,
              "its header names first commit 7, its file name 5: the file holds another segment's bytes, "
              "its own records are lost");
    EXPECT_EQ(p[1].reason,
              "the segment is shorter than its header (40 bytes), but it was started and made durable "
              "before (GRAPH records segment 9 as the newest): its records are lost");
    EXPECT_EQ(wf::wal_set_problems(root, segments, 5).size(), 1u) << "a short segment GRAPH does not know yet is fine";
    // Now the segment recorded in GRAPH is missing from the list, and the problem is reported
    // under the file name it would have.
    p = wf::wal_set_problems(root, {segments[1]}, 5);
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].file, "wal/00000000000000000005.wal");
}

// before_record has three outcomes: an error, an empty value to stay in the current segment, or a
// new segment to go on in. The target size here is 1000 bytes.
TEST(SegmentChoice, NewSegmentsStartAtTheTargetOrOnRequest) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    auto graph = std::make_shared<ps::SharedGraphFile>();
    // The shared copy is filled from disk first, because starting a segment writes GRAPH again
    // with the new head.
    graph->file = ps::read_graph_file(root)->file;
    auto shared = std::make_shared<sw::WalShared>(0);
    auto first = wf::create_segment(root, test_id(1), 1);
    ASSERT_TRUE(first);
    sw::WalSegmentFile writer(std::move(*first));
    sw::StoreWalFiles files(test_id(1), root, shared, graph, 1000, 1);
    // 1001 is over the target, but commit 1 is the one the segment starts with. A new segment
    // would get the same name.
    EXPECT_EQ(*files.before_record(writer, 1001, 1), std::nullopt) << "never inside one commit's segment";
    // Exactly 1000 does not yet exceed the target.
    EXPECT_EQ(*files.before_record(writer, 1000, 5), std::nullopt);
    auto started = files.before_record(writer, 1001, 5);
    ASSERT_TRUE(started && *started);
    EXPECT_EQ((*started)->first_commit, 5u);
    // Writing goes on right after the header.
    EXPECT_EQ((*started)->position, 64u);
    EXPECT_TRUE(fs::exists(scratch / "wal/00000000000000000005.wal"));
    // GRAPH on disk names the new segment as soon as the call returns.
    EXPECT_EQ(ps::read_graph_file(root)->file.wal_head, 5u);
    // A request starts a new segment at any size, here at 100 bytes, and is used up by it, so the
    // next record does not start another.
    shared->rotate.store(true);
    started = files.before_record(writer, 100, 6);
    ASSERT_TRUE(started && *started);
    EXPECT_FALSE(shared->rotate.load());
    shared->closed.store(true);
    auto refused = files.before_record(writer, 100, 7);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display_short(), "the store is closed");
}

TEST(SegmentChoice, JournalBytesWakeTheCheckpointThread) {
    sw::WalShared off(0);
    Scratch scratch;
    auto root = fs_root(scratch.path());
    auto graph = std::make_shared<ps::SharedGraphFile>();
    auto none = std::make_shared<sw::WalShared>(0);
    sw::StoreWalFiles quiet(test_id(1), root, none, graph, 1000, 1);
    // A threshold of 0 turns the wake-up off, however many bytes are written.
    quiet.record_written(1u << 20);
    EXPECT_FALSE(none->pending);
    auto some = std::make_shared<sw::WalShared>(100);
    sw::StoreWalFiles loud(test_id(1), root, some, graph, 1000, 1);
    // Bytes add up across calls and the threshold is inclusive: 99 is not enough, 99 + 1 = 100 is.
    loud.record_written(99);
    EXPECT_FALSE(some->pending);
    loud.record_written(1);
    EXPECT_TRUE(some->pending);
    // Taking off more than was counted stops at 0. The counter would otherwise wrap to a huge
    // value.
    some->subtract_bytes(1000);
    EXPECT_EQ(some->journal_bytes.load(), 0u);
}

// The same commit is written with and without compression and judged by the size of the WAL on
// disk.
TEST(StoreJournal, CompressesCommitBodiesOnlyWhenTheStoreDoes) {
    // A body of 20000 repeated bytes: LZ4 takes it to a few hundred.
    for (bool compress : {true, false}) {
        Scratch scratch;
        auto root = fs_root(scratch.path());
        create_store(root);
        ps::StoreOptions o;
        o.checkpoint_bytes = 0;
        o.compress = compress;
        {
            auto s = open_store(root, o);
            ASSERT_TRUE(s);
            ASSERT_TRUE((*s)->commit_vertex("v0", ElementProperty::string(std::string(20000, 'a'))));
        }
        // Summed over all segments after the store is closed, so the result does not depend on how
        // records are split among files.
        std::uintmax_t wal_bytes = 0;
        for (const auto& e : fs::directory_iterator(scratch / "wal")) wal_bytes += e.file_size();
        // The two limits are far apart: 5000 leaves room for headers and framing around the
        // compressed body, and an uncompressed body alone takes 20000.
        if (compress)
            EXPECT_LT(wal_bytes, 5000u);
        else
            EXPECT_GT(wal_bytes, 20000u);
    }
}

}  // namespace
}  // namespace store_test
