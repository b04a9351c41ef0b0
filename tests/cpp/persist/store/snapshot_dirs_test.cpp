/*
 * Writes a real snapshot to a scratch directory, then reads, damages, verifies, resolves and loads
 * it through the store's snapshot functions. The fixture gives each test its own store root
 * holding one snapshot, so a test may overwrite files freely. Damage is made by flipping a bit or
 * replacing a whole file on disk, and the next call has to notice it from the bytes alone.
 */
#include <gtest/gtest.h>

#include "../dir/scratch.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace fs = std::filesystem;
namespace pman = marrowvine::persist::manifest;

class SnapshotDirs : public ::testing::Test {
 protected:
    // Members initialise in declaration order: root needs the scratch path and snap5 needs root,
    // so these three must stay in this order.
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    ps::DirPath snap5 = root.join("snapshots/00000000000000000005");
    void SetUp() override {
        ASSERT_TRUE(ps::prepare_new_dir(root));
        mg::TraversalGraph g;
        g.set_graph_id(ps::wide_id(test_id(1)));
        // One undo unit per vertex gives five commits, matching the 5 passed to write_snapshot_dir
        // below.
        for (int i = 0; i < 5; ++i) {
            const auto pos = g.begin_undo_unit();
            ASSERT_TRUE(g.add_vertex("v" + std::to_string(i), {"node"}, PropertyMap{}));
            ASSERT_TRUE(g.commit_undo_unit(pos));
        }
        marrowvine::persist::snapshot::WriteOptions o;
        o.name = "five";
        ASSERT_TRUE(ps::write_snapshot_dir(root, g, 5, o));
    }
    std::string manifest_path() { return scratch / "snapshots/00000000000000000005/manifest"; }
};

TEST_F(SnapshotDirs, ListingFromEitherFixedCopy) {
    auto l = ps::read_listing(snap5);
    ASSERT_TRUE(l) << l.error().display();
    EXPECT_EQ(l->commit_seq, 5u);
    EXPECT_EQ(l->name, "five");
    // Byte 100 lies in the head copy, so this flip leaves the tail copy readable.
    std::string bytes = get_file(manifest_path());
    bytes[100] ^= 1;
    put_file(manifest_path(), bytes);
    l = ps::read_listing(snap5);
    ASSERT_TRUE(l) << "the tail copy is used";
    EXPECT_EQ(l->vertex_count, 5u);
    // The buffer still carries the first flip, so this write leaves both copies damaged and no
    // fallback remains.
    bytes[bytes.size() - 100] ^= 1;
    put_file(manifest_path(), bytes);
    l = ps::read_listing(snap5);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().display(), "Corrupt " + manifest_path() + " at byte 0: manifest checksum mismatch");
    put_file(manifest_path(), "short");
    EXPECT_EQ(ps::read_listing(snap5).error().kind, PersistError::Kind::Corrupt);
}

TEST_F(SnapshotDirs, VerifyCatchesAChangedSegmentByte) {
    auto v = ps::verify_snapshot_dir(snap5);
    ASSERT_TRUE(v) << v.error().display();
    EXPECT_EQ(v->vertex_count, 5u);
    const std::string seg = scratch / "snapshots/00000000000000000005/v-000000.seg";
    std::string bytes = get_file(seg);
    bytes[bytes.size() / 2] ^= 1;
    put_file(seg, bytes);
    EXPECT_FALSE(ps::verify_snapshot_dir(snap5));
    // The segment stays damaged from above, so verification now runs over two changed files.
    put_file(scratch / "snapshots/00000000000000000005/schema.json", "{}x");
    auto s = ps::verify_snapshot_dir(snap5);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().reason, "length or checksum differs from the manifest");
}

TEST_F(SnapshotDirs, SegmentPaths) {
    auto p = ps::segment_path(snap5, "00000000000000000003/v-000003.seg");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rel(), "snapshots/00000000000000000003/v-000003.seg");
    EXPECT_EQ(ps::segment_path(snap5, "v-000000.seg")->rel(), "snapshots/00000000000000000005/v-000000.seg");
    // None of these has the shape accepted above: 7 is not a padded number, a/b goes a level too
    // deep, and .. would climb out of the directory.
    EXPECT_FALSE(ps::segment_path(snap5, "7/x.seg"));
    EXPECT_FALSE(ps::segment_path(snap5, "00000000000000000003/a/b"));
    EXPECT_FALSE(ps::segment_path(snap5, "../x"));
    // Outside "snapshots": the sibling when the file is there, else the store's snapshots.
    auto elsewhere = root.join("attic/1/00000000000000000009");
    // Just v-000000.seg is placed beside the path, so the e-000000.seg lookup below takes the
    // fallback.
    fs::create_directories(scratch / "attic/1/00000000000000000005");
    put_file(scratch / "attic/1/00000000000000000005/v-000000.seg", "x");
    EXPECT_EQ(ps::segment_path(elsewhere, "00000000000000000005/v-000000.seg")->rel(),
              "attic/1/00000000000000000005/v-000000.seg");
    EXPECT_EQ(ps::segment_path(elsewhere, "00000000000000000005/e-000000.seg")->rel(),
              "snapshots/00000000000000000005/e-000000.seg");
}

TEST_F(SnapshotDirs, AStreamOverReferencesLoadsLikeTheOriginal) {
    auto read = ps::read_manifest(snap5);
    ASSERT_TRUE(read);
    pman::Manifest m = read->manifest;
    m.flags |= pman::kFlagIncremental;
    // Directory 7 gets no copies of these segments: v-000000.seg becomes
    // 00000000000000000005/v-000000.seg, which the reader must follow back to 5. Rows are edited
    // by reference, before encode() writes them out.
    for (auto& row : m.segments)
        if (row.kind == 1 || row.kind == 2) row.file = "00000000000000000005/" + row.file;
    fs::create_directories(scratch / "snapshots/00000000000000000007");
    put_file(scratch / "snapshots/00000000000000000007/manifest", m.encode());
    fs::copy_file(scratch / "snapshots/00000000000000000005/schema.json",
                  scratch / "snapshots/00000000000000000007/schema.json");
    auto stream = ps::DirSnapshotReader::open(root.join("snapshots/00000000000000000007"));
    ASSERT_TRUE(stream) << stream.error().display();
    mg::TraversalGraph g;
    auto loaded = marrowvine::persist::snapshot::load_snapshot(std::move(*stream), {}, g);
    ASSERT_TRUE(loaded) << loaded.error().display();
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(g.find_vertex("v" + std::to_string(i)));
    auto infos = ps::list_snapshot_infos(root);
    ASSERT_TRUE(infos);
    EXPECT_EQ(infos->size(), 2u);
}

TEST_F(SnapshotDirs, ExistingSnapshotAndNames) {
    auto infos = *ps::list_snapshot_infos(root);
    // The outer result reports a conflict and the inner one says whether a snapshot was found. An
    // empty name accepts whatever name is there, while commit 6 gives success with nothing inside.
    EXPECT_EQ((*ps::existing_snapshot(infos, 5, ""))->name, "five");
    EXPECT_EQ((*ps::existing_snapshot(infos, 5, "five"))->name, "five");
    EXPECT_FALSE(*ps::existing_snapshot(infos, 6, "x"));
    auto other = ps::existing_snapshot(infos, 5, "six");
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error().reason, "a snapshot at commit 5 already exists (named \"five\"); commit something first");
    // Clears the name in the in-memory list alone, to reach the message for an unnamed snapshot.
    infos[0].name.clear();
    EXPECT_EQ(ps::existing_snapshot(infos, 5, "six").error().reason,
              "a snapshot at commit 5 already exists; commit something first");
    // The list now has an unnamed entry, yet an empty name is not a duplicate. The length limit is
    // inclusive: 255 passes, 256 fails.
    EXPECT_TRUE(ps::check_snapshot_name(infos, ""));
    EXPECT_TRUE(ps::check_snapshot_name(infos, std::string(255, 'a')));
    EXPECT_FALSE(ps::check_snapshot_name(infos, std::string(256, 'a')));
}

}  // namespace
}  // namespace store_test
