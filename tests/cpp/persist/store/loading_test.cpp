/*
 * Tests opening a store from its files: which WAL segments are replayed, which flaws at the end of
 * the WAL are repaired and reported, and which count as damage that stops the open. The usual
 * course is to create a store, commit a few vertices, close it, change its files or its GRAPH
 * record, and open it again. What GRAPH records decides many cases, since a flaw in something it
 * vouches for is a loss, while the same flaw in an unrecorded tail can be cut away. The functions
 * that choose, drop and cut segments are also tested alone.
 */
#include <gtest/gtest.h>

#include "../dir/scratch.hpp"
#include "fault_support.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace fs = std::filesystem;

ps::StoreOptions quiet() {
    ps::StoreOptions o;
    o.checkpoint_bytes = 0;
    return o;
}

class Loading : public ::testing::Test {
 protected:
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    void SetUp() override { create_store(root); }
    // Commits the vertices from up to but not including to, so commit(0, 2) makes v0 and v1. The
    // store closes when s goes out of scope, and the caller can then edit the files.
    void commit(int from, int to, ps::StoreOptions o = quiet()) {
        auto s = open_store(root, o);
        ASSERT_TRUE(s) << s.error().display();
        for (int i = from; i < to; ++i) ASSERT_TRUE((*s)->commit_vertex("v" + std::to_string(i)));
    }
    // Reads GRAPH from disk on each call, so a test sees what the last open or close wrote.
    ps::GraphFile graph_file() { return ps::read_graph_file(root)->file; }
    std::string wal(std::uint64_t n) { return scratch / ("wal/" + ps::seq_name(n) + ".wal"); }
};

TEST_F(Loading, AShortUnrecordedLastSegmentIsRemoved) {
    commit(0, 2);
    // A segment header takes 64 bytes, so a file of 40 cannot hold a commit, and GRAPH does not
    // record segment 50. It is removed whole: 0 bytes kept, 40 removed.
    put_file(wal(50), std::string(40, 'x'));
    auto s = open_store(root, quiet());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->report.torn_tail);
    EXPECT_EQ(*(*s)->report.torn_tail, (ps::TornTailReport{50, 0, 40}));
    EXPECT_FALSE(fs::exists(wal(50)));
    EXPECT_EQ((*s)->vertex_ids().size(), 2u);
}

TEST_F(Loading, ARecordedSegmentShorterThanItsHeaderIsDamage) {
    commit(0, 2);
    auto head = *graph_file().wal_head;
    // The same 40 bytes as in the unrecorded case, but GRAPH names this segment as its head.
    // Commits are known to have been there, so removing it would hide a loss.
    fs::resize_file(wal(head), 40);
    auto s = open_store(root, quiet());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, PersistError::Kind::Corrupt);
    EXPECT_TRUE(ps::is_damage(s.error()));
    EXPECT_NE(s.error().reason.find("shorter than its header (40 bytes)"), std::string::npos) << s.error().display();
}

TEST_F(Loading, AMissingRecordedSegmentIsDamage) {
    commit(0, 1);
    auto f = graph_file();
    // The only segment on disk starts at commit 1, so the recorded head 9 points at a file that
    // does not exist.
    f.wal_head = 9;
    ASSERT_TRUE(ps::write_graph_file(root, f));
    auto s = open_store(root, quiet());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().reason,
              "the newest WAL segment GRAPH records (first commit 9) is missing: the commits from 9 on are lost");
}

TEST_F(Loading, AHalfWrittenLastRecordIsCutBack) {
    commit(0, 3);
    const auto head = *graph_file().wal_head;
    const std::string path = wal(head);
    const auto full = fs::file_size(path);
    {
        // The start of a copy of the first record: a whole frame head, a cut payload.
        const std::string first = get_file(path).substr(64, 30);
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << first;
    }
    auto s = open_store(root, quiet());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->report.torn_tail);
    EXPECT_EQ((*s)->report.torn_tail->removed, 30u);
    EXPECT_EQ((*s)->report.torn_tail->kept, full);
    EXPECT_EQ(fs::file_size(path), full);
}

TEST_F(Loading, ACleanCloseAfterTheWalsEndIsDamage) {
    commit(0, 2);
    auto f = graph_file();
    f.closed_cleanly = true;
    // The WAL ends at commit 2. A clean close at 3 proves that one more commit existed, so the
    // missing end cannot pass for a torn tail.
    f.clean_close_commit = 3;
    ASSERT_TRUE(ps::write_graph_file(root, f));
    auto s = open_store(root, quiet());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().reason,
              "the store was closed cleanly at commit 3, but its files end at commit 2: the WAL after it is lost");
    EXPECT_EQ(s.error().what, scratch / "wal");
}

TEST_F(Loading, AnotherLineageIsDamage) {
    auto f = graph_file();
    f.graph_id = test_id(7);
    // Changed together with graph_id, so GRAPH agrees with itself and the conflict is with the
    // snapshot and the WAL.
    f.lineage.front().graph_id = test_id(7);
    ASSERT_TRUE(ps::write_graph_file(root, f));
    auto s = open_store(root, quiet());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().offset, 16u);
    EXPECT_EQ(s.error().reason, "the snapshot and the WAL end in another lineage than the store's GRAPH file");
}

TEST_F(Loading, NoSnapshotIsNotAStore) {
    // A new store has only snapshot 0, so nothing is left to load from.
    fs::remove_all(scratch / "snapshots/00000000000000000000");
    auto s = open_store(root, quiet());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().display(), scratch.path() + " is not a Marrowvine store: it has no snapshot");
    EXPECT_TRUE(ps::is_damage(s.error()));
}

// A refused record that could not be cut off at once is recorded in GRAPH, cut
// at the next open, and never replayed.
TEST_F(Loading, ARefusedRecordThatCouldNotBeCutIsCutAtTheNextOpen) {
    commit(0, 2);
    store_faults::FaultOps ops;
    {
        auto s = open_store(root_of(std::make_shared<pd::FsDir>(scratch.path(), ops)), quiet());
        ASSERT_TRUE(s);
        // The commit's sync fails, and so does every truncate: the cut after it too.
        ops.arm_calls(1, EIO, false, false, store_faults::Call::Fdatasync);
        ops.fail_every(store_faults::Call::Ftruncate, EIO);
        EXPECT_FALSE((*s)->commit_vertex("v2"));
        // Lifts the faults before the scope ends, so the store closes with working file
        // operations.
        ops.disarm();
    }
    auto f = graph_file();
    // The refused record is still in the segment; this entry in GRAPH is what keeps the next open
    // from replaying it.
    ASSERT_TRUE(f.wal_cut);
    const auto cut = *f.wal_cut;
    auto s = open_store(root, quiet());
    ASSERT_TRUE(s) << s.error().display();
    ASSERT_TRUE((*s)->report.wal_cut);
    EXPECT_TRUE((*s)->report.wal_cut->truncated);
    EXPECT_EQ((*s)->report.wal_cut->kept, cut.offset);
    EXPECT_EQ((*s)->vertex_ids().size(), 2u);
    EXPECT_FALSE(graph_file().wal_cut) << "the open's write of GRAPH no longer records the cut";
}

TEST_F(Loading, ApplyWalCutShortensAndRemoves) {
    fs::create_directories(scratch / "wal");
    put_file(wal(1), std::string(100, 'a'));
    put_file(wal(50), std::string(100, 'b'));
    put_file(wal(120), std::string(100, 'c'));
    // Cuts segment 50 at byte 70: 100 - 70 = 30 bytes go. Segment 1 lies before the cut and keeps
    // its size, and segment 120 lies after it and is removed whole.
    auto r = ps::apply_wal_cut(root, 50, 70);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (ps::WalCutReport{true, 50, 70, 30}));
    EXPECT_EQ(fs::file_size(wal(1)), 100u);
    EXPECT_EQ(fs::file_size(wal(50)), 70u);
    EXPECT_FALSE(fs::exists(wal(120)));
    // The file is already shorter than 90 bytes. It must be left alone, because truncating to a
    // larger size would pad it with zeros. This also makes a repeated cut harmless.
    r = ps::apply_wal_cut(root, 50, 90);
    EXPECT_FALSE(r->truncated);
    EXPECT_EQ(fs::file_size(wal(50)), 70u);
}

TEST(DropRefused, KeepsSegmentsUpToTheCut) {
    std::vector<ps::Numbered> v;
    for (std::uint64_t n : {1, 50, 120}) v.emplace_back(n, ps::DirPath());
    ps::drop_refused_segments(v, std::nullopt);
    EXPECT_EQ(v.size(), 3u);
    // The segment with the cut stays in the list, because the part before the cut holds accepted
    // commits; only later segments are dropped.
    ps::drop_refused_segments(v, 50);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v.back().first, 50u);
}

TEST_F(Loading, ManifestCopyWarnings) {
    EXPECT_TRUE(ps::manifest_copy_warnings(root).empty());
    const std::string m = scratch / "snapshots/00000000000000000000/manifest";
    std::string bytes = get_file(m);
    ASSERT_GE(bytes.size(), 8192u);
    // Flips one bit near the end of the file. The size check above keeps that byte far from the
    // copy at the head.
    bytes[bytes.size() - 100] ^= 1;
    put_file(m, bytes);
    auto w = ps::manifest_copy_warnings(root);
    ASSERT_EQ(w.size(), 1u);
    EXPECT_EQ(w[0],
              "snapshot 0: one copy of the manifest's fixed part is damaged (the other one was used); run "
              "`marrowvine store verify` and plan a repair");
    // The store still opens from the good head copy.
    EXPECT_TRUE(open_store(root, quiet()));
}

TEST(ReplayChoice, FromTheSegmentHoldingTheSnapshotsNextCommit) {
    auto firsts = [](std::vector<std::uint64_t> ns, std::uint64_t snapshot) {
        std::vector<ps::Numbered> v;
        for (auto n : ns) v.emplace_back(n, ps::DirPath());
        std::vector<std::uint64_t> out;
        for (const auto& [n, p] : ps::segments_to_replay(v, snapshot)) out.push_back(n);
        return out;
    };
    // The snapshot holds commits up to 100, so 101 is needed next. Segment 50 runs up to commit
    // 119 and contains it; segment 1 ends at 49 and is skipped.
    EXPECT_EQ(firsts({1, 50, 120}, 100), (std::vector<std::uint64_t>{50, 120}));
    // Segment 101 starts exactly at the next commit, so 50 is not needed.
    EXPECT_EQ(firsts({1, 50, 101, 150}, 100), (std::vector<std::uint64_t>{101, 150}));
    // No segment starts at or before 101. All are returned, and the gap from 101 to 149 is not
    // judged here.
    EXPECT_EQ(firsts({150, 200}, 100), (std::vector<std::uint64_t>{150, 200}));
    EXPECT_EQ(firsts({}, 100), (std::vector<std::uint64_t>{}));
    // Adding 1 to UINT64_MAX would wrap to 0 and select both segments; the last one alone is
    // expected.
    EXPECT_EQ(firsts({1, 5}, UINT64_MAX), (std::vector<std::uint64_t>{5}));
}

TEST_F(Loading, ReplayStartsAtTheSegmentHoldingTheSnapshotsNextCommit) {
    commit(0, 1);
    auto s = open_store(root, quiet());
    ASSERT_TRUE(s);
    EXPECT_EQ((*s)->loaded.replayed_segments.size(), 1u);
    // The snapshot of a new store is number 0, so its next commit is 1 and replay starts at
    // segment 1.
    EXPECT_EQ((*s)->loaded.replayed_segments.front().first, 1u);
}

TEST_F(Loading, TheFirstCommitOfANewStoreGoesIntoSegmentOne) {
    commit(0, 1);
    auto segments = ps::list_wal(root);
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ(segments->front().first, 1u);
    EXPECT_EQ(graph_file().wal_head, 1u);
}

TEST_F(Loading, ALastSegmentWhoseHeaderDoesNotCheckIsLeftAndANewOneStarted) {
    // As long as a full header and starting with the right eight bytes, but the rest does not
    // check. Unlike a file that is too short, such a segment is left as it is.
    std::string bad(64, '\0');
    std::copy_n("MRVNWALS", 8, bad.begin());
    put_file(wal(3), bad);
    mg::TraversalGraph g;
    g.set_graph_id(ps::wide_id(test_id(1)));
    ps::LoadedFiles loaded;
    loaded.wal_segments = *ps::list_wal(root);
    auto identity = std::make_shared<ps::SharedGraphFile>();
    identity->file = graph_file();
    auto wal_shared = std::make_shared<sw::WalShared>(0);
    sw::JournalCell cell;
    auto end = ps::attach_journal(root, g, cell, quiet(), wal_shared, identity, loaded, {});
    ASSERT_TRUE(end) << end.error().display();
    // The graph has no commits yet, so the new segment is number 1 although a file numbered 3
    // exists. Position 64 is the first byte after its header.
    EXPECT_EQ(end->segment, 1u);
    EXPECT_EQ(end->position, 64u);
    EXPECT_EQ(get_file(wal(3)), bad);
    EXPECT_TRUE(fs::exists(wal(1)));
    EXPECT_EQ(graph_file().wal_head, 1u);
    EXPECT_FALSE(cell.empty());
    // Empties the cell while the graph and the shared state are still alive.
    cell.set(nullptr);
}

}  // namespace
}  // namespace store_test
