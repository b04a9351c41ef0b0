// The outcomes and refusals of a merge checkpoint, the reuse of unchanged
// segments (by reference to an identical, verified file of the snapshot before
// the base, else by a verified copy) and the chunk reading of the base.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "graph/events.hpp"
#include "merge_support.hpp"
#include "persist/store/checkpoint/merge/merge_checkpoint.hpp"
#include "persist/store/core/identity.hpp"
#include "persist/store/core/new_snapshot_dir.hpp"
#include "persist/store/wal/segments.hpp"

namespace merge_checkpoint_test {

using namespace merge_support;
namespace smerge = marrowvine::persist::store::merge;
namespace man = marrowvine::persist::manifest;

// The offset of 100 gives each id from index 0 to 899 three digits, so ids sort as strings in the
// order of their numbers: "v109" before "v110". The segment and chunk ranges compared in the tests
// rest on that order.
std::string vid(int i) { return "v" + std::to_string(100 + i); }

// 40 vertices "v100".."v139" and 40 edges.
bool base_graph(mg::TraversalGraph& g) {
    // Vertices go in first, because the edge loop looks both ends up and dereferences the results.
    for (int i = 0; i < 40; ++i)
        if (!g.add_vertex(vid(i), {"n"}, PropertyMap{{"k", ElementProperty::integer(i)}})) return false;
    for (int i = 0; i < 40; ++i) {
        auto a = g.find_vertex(vid(i));
        // 7 and 40 share no factor, so each vertex is the target of exactly one edge: edge 0 runs
        // from v100 to v103, edge 1 from v101 to v110. No edge is a loop, as 6i + 3 is odd and so
        // not a multiple of 40.
        auto b = g.find_vertex(vid((i * 7 + 3) % 40));
        if (!g.add_edge("e" + std::to_string(100 + i), std::string("r"), *a, *b, PropertyMap{})) return false;
    }
    return true;
}

// One call is one commit that rewrites a single property. Labels and edges stay untouched, so a
// merge after it finds every edge segment unchanged and can reuse it.
bool touch_vertex(mg::shared::Graph& graph, int i, int value) {
    return unit(graph, [&](mg::TraversalGraph& g) {
        auto v = g.find_vertex(vid(i));
        return v && g.set_vertex_property(*v, "k", ElementProperty::integer(value)).has_value();
    });
}

ps::CheckpointReport merged_checkpoint(ps::Store& store) {
    // The second argument asks for a merge. EXPECT is used because gtest's ASSERT macros return
    // without a value and so don't compile in a function that returns a report.
    auto r = store.core->shared()->checkpoint(std::nullopt, true);
    EXPECT_TRUE(r) << r.error().display();
    if (!r) return {};
    EXPECT_TRUE(r->merged);
    return *r;
}

man::Manifest manifest_at(const std::string& path, std::uint64_t commit) {
    auto m = ps::read_manifest(snapshot_dir(path, commit));
    EXPECT_TRUE(m) << m.error().display();
    // An unreadable manifest gives an empty one. Loops over its rows then check nothing, but the
    // failure recorded above still fails the test.
    return m ? m->manifest : man::Manifest{};
}

void flip_byte(const std::string& file, std::uint64_t at) {
    // Opening for reading and writing keeps the content and the length, and doesn't create a
    // missing file. Only the bytes differ afterwards, not the size.
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    char c = 0;
    f.read(&c, 1);
    // XOR with a nonzero value is sure to change the byte, and a second flip at the same place
    // restores it.
    c = static_cast<char>(c ^ 0x5a);
    // A file stream needs a seek between a read and a write. If the offset lay at or past the end,
    // the read would have failed, and this seek and the write would do nothing, leaving the file
    // unchanged.
    f.seekp(static_cast<std::streamoff>(at));
    f.write(&c, 1);
}

// A store with snapshots S0 (empty), S1 (the base graph), S2 (one vertex changed).
struct ThreeSnapshots {
    // Declared first, since the path is built from it, and so destroyed last, after the store that
    // works inside it.
    FastScratch scratch;
    std::string path = scratch / "store";
    std::optional<ps::Store> store;
    // Commit numbers of S1 and S2. They name the snapshot directories, through seq_name and
    // snapshot_dir.
    std::uint64_t s1 = 0, s2 = 0;

    ThreeSnapshots() {
        auto s = create_and_open(path);
        EXPECT_TRUE(s) << s.error().display();
        store.emplace(std::move(*s));
        EXPECT_TRUE(unit(*store->graph, base_graph));
        s1 = merged_checkpoint(*store).snapshot.commit_seq;
        // S2 differs from S1 in this one vertex, so most of its segments can have an identical
        // twin in S1, which the reuse tests depend on.
        EXPECT_TRUE(touch_vertex(*store->graph, 2, 1000));
        s2 = merged_checkpoint(*store).snapshot.commit_seq;
    }
    ~ThreeSnapshots() {
        // A test that closes the store itself resets the optional, and then nothing is shut down a
        // second time.
        if (store) (void)store->core->shutdown();
    }
};

TEST(MergeReuse, KeptSegmentsAreCopiedFirstThenReferencedInTheSnapshotBeforeTheBase) {
    ThreeSnapshots t;
    // S2's base is S1 and the snapshot before it is empty: every kept segment was copied.
    const auto m2 = manifest_at(t.path, t.s2);
    // A row's file name with a slash names a file in another snapshot's directory; a plain name is
    // a file of the snapshot's own.
    for (const auto& row : m2.segments) EXPECT_EQ(row.file.find('/'), std::string::npos) << row.file;
    EXPECT_EQ(m2.flags & man::kFlagIncremental, 0u);

    // S3's base is S2, whose copies have twins in S1: those are referenced, only the touched run
    // is rewritten, and every edge segment is reused.
    ASSERT_TRUE(touch_vertex(*t.store->graph, 30, 7));
    const auto r3 = merged_checkpoint(*t.store);
    const auto m3 = manifest_at(t.path, r3.snapshot.commit_seq);
    const std::string s1_name = ps::seq_name(t.s1);
    std::size_t references = 0, edge_rows = 0;
    for (const auto& row : m3.segments) {
        if (row.kind == 2) ++edge_rows;
        if (row.file.find('/') == std::string::npos) {
            // The commit changed only a vertex property, so an edge row with a plain name would
            // mean that an unchanged segment was written again.
            EXPECT_NE(row.kind, 2) << "edge segment " << row.file << " was not reused";
            continue;
        }
        ++references;
        // 21 characters take in the directory name and the slash, so the comparison can hold only
        // while seq_name gives 20 characters. With another length, the inequality checked for S4
        // below would hold without proving anything.
        EXPECT_EQ(row.file.substr(0, 21), s1_name + "/") << row.file;
    }
    EXPECT_GT(edge_rows, 1u);
    // Every edge row is a reference by now, so a larger count shows that untouched segments of
    // another kind are referenced too.
    EXPECT_GT(references, edge_rows);
    EXPECT_EQ(r3.statistics.values[0], references);  // reused
    EXPECT_EQ(r3.statistics.values[1], 0u);          // copied
    EXPECT_GE(r3.statistics.values[3], 1u);          // rewritten
    EXPECT_NE(m3.flags & man::kFlagIncremental, 0u);

    // S4's base S3 refers to S1's files; S1 is not the snapshot before S4's base, and a reference
    // to the very file the base already names is no twin: S4 refers to S2's copies instead.
    ASSERT_TRUE(touch_vertex(*t.store->graph, 30, 8));
    // The same vertex is touched again, so the segments S3 took from S1 are unchanged once more
    // and need a new place to refer to.
    const auto r4 = merged_checkpoint(*t.store);
    const auto m4 = manifest_at(t.path, r4.snapshot.commit_seq);
    const std::string s2_name = ps::seq_name(t.s2);
    std::size_t to_s2 = 0;
    for (const auto& row : m4.segments) {
        EXPECT_NE(row.file.substr(0, 21), s1_name + "/") << row.file;
        if (row.file.substr(0, 21) == s2_name + "/") ++to_s2;
    }
    EXPECT_GT(to_s2, 0u);

    // The store opens from it to the same graph.
    auto before = full_round_trip(*t.store->graph);
    ASSERT_TRUE(t.store->core->shutdown());
    // With the first store gone, the second can take the graph only from disk. The text to compare
    // with was read from the live graph before the shutdown.
    t.store.reset();
    auto again = ps::Store::open_at(fs_path(t.path), merge_options());
    ASSERT_TRUE(again) << again.error().display();
    auto after = full_round_trip(*again->graph);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(graph_text(*after), graph_text(*before));
    EXPECT_TRUE(again->core->shutdown());
}

TEST(MergeReuse, ATwinThatDoesNotVerifyIsNeverReferenced) {
    ThreeSnapshots t;
    // Every segment file of S1 loses one byte's worth of truth.
    const auto m1 = manifest_at(t.path, t.s1);
    // S1's rows can be joined to S1's own directory because its base was the empty S0, which had
    // no files to refer to. A segment must be longer than 70 bytes for the flip to reach it.
    for (const auto& row : m1.segments) flip_byte(t.path + "/snapshots/" + ps::seq_name(t.s1) + "/" + row.file, 70);
    ASSERT_TRUE(touch_vertex(*t.store->graph, 30, 7));
    const auto r3 = merged_checkpoint(*t.store);
    const auto m3 = manifest_at(t.path, r3.snapshot.commit_seq);
    for (const auto& row : m3.segments) EXPECT_EQ(row.file.find('/'), std::string::npos) << row.file;
    // The base S2 is intact, so each kept segment falls back from a reference to a copy: nothing
    // is counted as reused, and the copies verify below.
    EXPECT_EQ(r3.statistics.values[0], 0u);
    EXPECT_GT(r3.statistics.values[1], 0u);
    EXPECT_TRUE(ps::verify_snapshot_dir(snapshot_dir(t.path, r3.snapshot.commit_seq)));
}

TEST(MergeReuse, AKeptSegmentThatDoesNotMatchItsRowFailsTheMergeAndLeavesNoDirectory) {
    ThreeSnapshots t;
    // S2 is the base of the next merge; one of its copied segments is damaged.
    const auto m2 = manifest_at(t.path, t.s2);
    std::string victim;
    for (const auto& row : m2.segments)
        if (row.kind == 2) victim = row.file;
    ASSERT_FALSE(victim.empty());
    flip_byte(t.path + "/snapshots/" + ps::seq_name(t.s2) + "/" + victim, 80);
    // S1's twin would verify, so the reference path does not read the damaged copy ...
    ASSERT_TRUE(touch_vertex(*t.store->graph, 30, 7));
    auto ok = t.store->core->shared()->checkpoint(std::nullopt, true);
    ASSERT_TRUE(ok) << ok.error().display();
    // ... but without a twin the copy checks the bytes it moves.
    const auto m1 = manifest_at(t.path, t.s1);
    for (const auto& row : m1.segments) flip_byte(t.path + "/snapshots/" + ps::seq_name(t.s1) + "/" + row.file, 70);
    // S3 refers to S1's files, now damaged; the next merge (base S3, S2 before it) finds no twin of
    // the damaged S2 copy and reads the base's file, which does not match its row.
    ASSERT_TRUE(touch_vertex(*t.store->graph, 31, 7));
    // For the victim, S3's row names the file in S1, damaged just now, and the candidate twin in
    // S2 was damaged earlier. Neither source matches the row's checksum, so the merge must fail
    // rather than carry the bytes on.
    auto failed = t.store->core->shared()->checkpoint(std::nullopt, true);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, PersistError::Kind::Corrupt) << failed.error().display();
    for (const auto& e : std::filesystem::directory_iterator(t.path + "/snapshots"))
        EXPECT_EQ(e.path().filename().string().find("tmp-"), std::string::npos);
}

// Direct calls on a closed store: its GRAPH file and the WAL position at its end.
struct Closed {
    FastScratch scratch;
    std::string path = scratch / "store";
    ps::GraphFile graph_file;
    smerge::WalPosition position;
    // Small limits split even 40 vertices and 40 edges into several chunks and segments.
    snap::WriteOptions options = snap::WriteOptions{}.with_chunk_bytes(120).with_segment_bytes(400);

    explicit Closed(int commits) {
        auto s = create_and_open(path);
        EXPECT_TRUE(s) << s.error().display();
        EXPECT_TRUE(unit(*s->graph, base_graph));
        // The base graph is the first commit, so the loop adds one fewer than asked: Closed(3)
        // ends at commit 3. For i below 40 the value written equals the one already there, and the
        // step must still count as a commit.
        for (int i = 1; i < commits; ++i) EXPECT_TRUE(touch_vertex(*s->graph, i % 40, i));
        // Read while the store is open; the merges later run from this saved position, without the
        // store.
        const auto end = s->core->durable_position();
        position = {end->segment, end->position, end->commit};
        s->core->abandon();
        graph_file = ps::read_graph_file(fs_path(path))->file;
    }
    // The request is built from the members on each call, so a test can change the position or the
    // options between two merges. The default bound of 2^30 bytes is far above what these stores
    // write.
    ps::Result<smerge::MergeOutcome> merge(std::uint64_t bound = 1u << 30) {
        const ps::DirPath root = fs_path(path);
        return smerge::merge_checkpoint(smerge::MergeRequest{position, root, graph_file, options, 128, bound});
    }
    std::uint64_t wal_bytes() {
        std::uint64_t n = 0;
        // Whole file sizes are added, so the sum equals the merge's own count only while the
        // position is at the end of the last segment and the base is snapshot 0.
        for (const auto& e : std::filesystem::directory_iterator(path + "/wal"))
            n += std::filesystem::file_size(e.path());
        return n;
    }
};

TEST(MergeOutcomes, NoSnapshotCoveredTooLargeAndMerged) {
    Closed c(3);
    // Exactly the bound merges; one byte less refuses with the count.
    const std::uint64_t bytes = c.wal_bytes();
    // A refusal for size is a successful result holding TooLarge, not an error, which lets a
    // caller choose another way to checkpoint.
    auto large = c.merge(bytes - 1);
    ASSERT_TRUE(large) << large.error().display();
    ASSERT_TRUE(std::holds_alternative<smerge::TooLarge>(*large));
    EXPECT_EQ(std::get<smerge::TooLarge>(*large).bytes, bytes);
    // The live segment counts only its durable length.
    c.position.segment_length -= 10;
    // Were the WAL 1000 bytes long, the count would now be 990 and the bound 989, again one byte
    // short.
    auto shorter = c.merge(bytes - 11);
    ASSERT_TRUE(shorter) << shorter.error().display();
    ASSERT_TRUE(std::holds_alternative<smerge::TooLarge>(*shorter));
    EXPECT_EQ(std::get<smerge::TooLarge>(*shorter).bytes, bytes - 10);
    // Restored because the next merge needs the full length to meet its bound exactly and to cover
    // all three commits.
    c.position.segment_length += 10;

    auto merged = c.merge(bytes);
    ASSERT_TRUE(merged) << merged.error().display();
    ASSERT_TRUE(std::holds_alternative<smerge::Merged>(*merged));
    const auto& m = std::get<smerge::Merged>(*merged);
    EXPECT_EQ(m.info.commit_seq, c.position.last_commit);
    EXPECT_EQ(m.summary.base_commit, 0u);
    EXPECT_EQ(m.summary.commits, 3u);
    EXPECT_EQ(m.summary.wal_bytes, bytes);
    EXPECT_EQ(m.summary.vertices, 40u);
    EXPECT_EQ(m.summary.edges, 40u);

    // Now the newest snapshot stands at the position's commit.
    auto covered = c.merge();
    ASSERT_TRUE(covered);
    ASSERT_TRUE(std::holds_alternative<smerge::Covered>(*covered));
    EXPECT_EQ(std::get<smerge::Covered>(*covered).commit, c.position.last_commit);

    std::filesystem::remove_all(c.path + "/snapshots");
    std::filesystem::create_directories(c.path + "/snapshots");
    auto none = c.merge();
    ASSERT_TRUE(none);
    EXPECT_TRUE(std::holds_alternative<smerge::NoSnapshot>(*none));
}

TEST(MergeOutcomes, RefusalsOfTheBase) {
    struct Case {
        std::string name;
        std::function<void(Closed&)> damage;
        std::string expected;
    };
    const std::string base0 = "/snapshots/" + ps::seq_name(0);
    const std::vector<Case> cases = {
        {"a changed schema.json", [&](Closed& c) { flip_byte(c.path + base0 + "/schema.json", 3); },
         "schema.json at byte 0: length or checksum differs from the manifest"},
        {"a manifest of another commit",
         [&](Closed& c) { std::filesystem::rename(c.path + base0, c.path + "/snapshots/" + ps::seq_name(1)); },
         "manifest at byte 56: the manifest says commit 0, the directory's name 1"},
        {"a critical segment kind",
         [&](Closed& c) {
             // The manifest is decoded, extended and encoded again, so it reads as well formed and
             // the refusal comes from the kind. No x.bin exists: the kind is refused before the
             // file is missed.
             auto m = ps::read_manifest(snapshot_dir(c.path, 0));
             m->manifest.segments.push_back(man::SegmentEntry{200, "x.bin", "", "", 0, 0, 0});
             std::ofstream(c.path + base0 + "/manifest", std::ios::binary | std::ios::trunc) << m->manifest.encode();
         },
         "holds the file 'x.bin' of the critical segment kind 200, which this version does not know"},
        {"a name of 256 bytes", [&](Closed& c) { c.options.name = std::string(256, 'n'); },
         "a snapshot name has at most 255 bytes"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        // Damage lasts on disk and in the options, so each case gets a store of its own.
        Closed c(2);
        k.damage(c);
        auto r = c.merge();
        ASSERT_FALSE(r);
        EXPECT_NE(r.error().display().find(k.expected), std::string::npos) << r.error().display();
        for (const auto& e : std::filesystem::directory_iterator(c.path + "/snapshots"))
            EXPECT_EQ(e.path().filename().string().find("tmp-"), std::string::npos);
    }
}

TEST(MergeChunks, RowsHoldingReadChunkAndLabels) {
    ThreeSnapshots t;
    smerge::Base base{manifest_at(t.path, t.s2), t.s2, snapshot_dir(t.path, t.s2), ""};
    std::vector<man::ChunkRow> vrows;
    for (const auto& r : base.manifest.chunks)
        if (base.manifest.segments[r.segment].kind == 1) vrows.push_back(r);
    ASSERT_GE(vrows.size(), 3u);
    auto holding = [&](std::uint8_t kind, smerge::IdSet ids) { return smerge::rows_holding(base, kind, ids).size(); };
    // Rows are matched by id range in string order: "a" and "b" sort before "v100", "z" after
    // "v139".
    EXPECT_EQ(holding(1, {"a", "b"}), 0u);           // before every row
    EXPECT_EQ(holding(1, {"z"}), 0u);                // after every row
    EXPECT_EQ(holding(1, {vrows[1].first_id}), 1u);  // both ends count
    EXPECT_EQ(holding(1, {vrows[1].last_id}), 1u);
    // An id with "~" added sorts right after the id itself and before the next number: "v104" <
    // "v104~" < "v105".
    EXPECT_EQ(holding(1, {vrows[0].last_id + "~"}), 0u);  // between two rows
    // Edge ids start with "e", so no edge row's range can take in a vertex id.
    EXPECT_EQ(holding(2, {vrows[1].first_id}), 0u);       // the other kind
    EXPECT_EQ(holding(1, {}), 0u);

    auto chunk = smerge::read_chunk(base, vrows[1]);
    ASSERT_TRUE(chunk) << chunk.error().display();
    auto records = marrowvine::persist::segment::decode_vertex_chunk(chunk->raw(vrows[1].offset), 128);
    ASSERT_TRUE(records);
    EXPECT_EQ(records->front().id, vrows[1].first_id);

    man::ChunkRow past = vrows[1];
    const auto len = std::filesystem::file_size(t.path + "/snapshots/" + ps::seq_name(t.s2) + "/" +
                                                base.manifest.segments[past.segment].file);
    // Only ten bytes are left from here to the end of the file, fewer than the row's length asks
    // for.
    past.offset = len - 10;
    auto r1 = smerge::read_chunk(base, past);
    ASSERT_FALSE(r1);
    EXPECT_NE(r1.error().display().find("chunk runs past the file"), std::string::npos) << r1.error().display();
    man::ChunkRow other = vrows[1];
    // The row is altered instead of the file, which gives the same mismatch as damaged bytes and
    // leaves the snapshot whole.
    other.crc ^= 1;
    auto r2 = smerge::read_chunk(base, other);
    ASSERT_FALSE(r2);
    EXPECT_NE(r2.error().display().find("chunk checksum mismatch"), std::string::npos) << r2.error().display();

    // The repeated label isn't next to its twin, so a check of neighbours alone would miss it.
    marrowvine::persist::segment::VertexRecord v{"x", {"a", "b", "a"}, {}};
    auto bad = smerge::check_labels(v, "f", 5);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "Corrupt f at byte 5: vertex 'x' repeats the label 'a'");
    v.labels = {"a", "b"};
    EXPECT_TRUE(smerge::check_labels(v, "f", 5));
    v.labels = {};
    EXPECT_TRUE(smerge::check_labels(v, "f", 5));
}

}  // namespace merge_checkpoint_test

namespace merge_checkpoint_test {

std::vector<std::string>& merge_events() {
    static std::vector<std::string> events;
    return events;
}
std::vector<mg::events::Level>& merge_levels() {
    static std::vector<mg::events::Level> levels;
    return levels;
}
void merge_event_sink(mg::events::Level level, std::string_view message, std::optional<std::string_view>) {
    // The message is a view, so its text is copied into a string that outlives the call. Both
    // lists grow together: entry i of each belongs to the same event.
    merge_events().emplace_back(message);
    merge_levels().push_back(level);
}

TEST(MergeCheckpoint, TheStoresCheckpointMergesReportsAndFallsBackAboveTheBound) {
    FastScratch scratch;
    const std::string path = scratch / "store";
    {
        auto store = create_and_open(path);
        ASSERT_TRUE(store) << store.error().display();
        ASSERT_TRUE(unit(*store->graph, base_graph));
        mg::events::set_sink(&merge_event_sink);
        merge_events().clear();
        merge_levels().clear();
        auto r = store->core->shared()->checkpoint(std::nullopt, true);
        // Taken off before the first ASSERT, so a failing test can't leave the sink installed for
        // the tests after it.
        mg::events::set_sink(nullptr);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_TRUE(r->merged && r->written);
        const auto& s = r->statistics.values;
        ASSERT_EQ(merge_events().size(), 1u);
        EXPECT_EQ(merge_levels(), std::vector<mg::events::Level>{mg::events::Level::Debug});
        EXPECT_EQ(merge_events()[0], "merge checkpoint at commit " + std::to_string(r->snapshot.commit_seq) +
                                         ": 1 commits onto snapshot 0, " + std::to_string(s[0]) + " segments reused, " +
                                         std::to_string(s[1]) + " copied (" + std::to_string(s[2]) + " bytes), " +
                                         std::to_string(s[3]) + " rewritten into " + std::to_string(s[4]));
        // Nothing new: the snapshot that stands at the commit is the checkpoint.
        auto again = store->core->shared()->checkpoint(std::nullopt, true);
        ASSERT_TRUE(again);
        EXPECT_FALSE(again->written);
        EXPECT_EQ(again->snapshot.commit_seq, r->snapshot.commit_seq);
        ASSERT_TRUE(store->core->shutdown());
    }
    // Above the merge bound the loaded graph is encoded, and the store says so.
    ps::StoreOptions small = merge_options();
    // Ten bytes are fewer than a single commit takes in the WAL, so one touch is enough to exceed
    // the bound.
    small.merge_bound = 10;
    auto store = ps::Store::open_at(fs_path(path), small);
    ASSERT_TRUE(store) << store.error().display();
    // Without a new commit the snapshot already there would be returned, and the bound would not
    // come into play.
    ASSERT_TRUE(touch_vertex(*store->graph, 3, 3));
    mg::events::set_sink(&merge_event_sink);
    merge_events().clear();
    merge_levels().clear();
    auto r = store->core->shared()->checkpoint(std::nullopt, true);
    mg::events::set_sink(nullptr);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->written);
    EXPECT_FALSE(r->merged);
    ASSERT_EQ(merge_events().size(), 1u);
    EXPECT_EQ(merge_levels(), std::vector<mg::events::Level>{mg::events::Level::Info});
    EXPECT_NE(merge_events()[0].find("WAL bytes since the last snapshot exceed the merge bound; the loaded graph is "
                                     "encoded instead"),
              std::string::npos)
        << merge_events()[0];
    EXPECT_TRUE(store->core->shutdown());
}

}  // namespace merge_checkpoint_test

namespace merge_checkpoint_test {

TEST(MergeOutcomes, SegmentsStartedAfterThePositionAreNeitherCountedNorRead) {
    Closed c(200);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> segments;  // first commit, length
    for (const auto& e : std::filesystem::directory_iterator(c.path + "/wal"))
        segments.emplace_back(std::stoull(e.path().stem().string()), std::filesystem::file_size(e.path()));
    // A directory is listed in no particular order. The pairs sort by first commit, which puts the
    // segments in WAL order.
    std::sort(segments.begin(), segments.end());
    ASSERT_GE(segments.size(), 3u);
    // A position read while the second segment was the live one, at its end.
    const auto& [first, length] = segments[1];
    // Commits run on without a gap, so a third segment starting at commit 121 means that the
    // second ends at 120.
    const std::uint64_t last = segments[2].first - 1;
    c.position = {first, length, last};
    // A bound of zero forces the refusal, which shows the count: the first two segments, without
    // the later ones.
    auto large = c.merge(0);
    ASSERT_TRUE(large);
    ASSERT_TRUE(std::holds_alternative<smerge::TooLarge>(*large));
    EXPECT_EQ(std::get<smerge::TooLarge>(*large).bytes, segments[0].second + segments[1].second);
    auto merged = c.merge();
    ASSERT_TRUE(merged) << merged.error().display();
    ASSERT_TRUE(std::holds_alternative<smerge::Merged>(*merged));
    EXPECT_EQ(std::get<smerge::Merged>(*merged).info.commit_seq, last);
    // The base is snapshot 0, so the commits merged are 1 to last, and their number equals last.
    EXPECT_EQ(std::get<smerge::Merged>(*merged).summary.commits, last);
}

}  // namespace merge_checkpoint_test

namespace merge_checkpoint_test {

// Segment rows without their file names, for comparing two snapshots' layouts of a kind.
std::vector<std::string> layout(const man::Manifest& m, std::uint8_t kind) {
    std::vector<std::string> out;
    // Ranges, counts, lengths and checksums must all agree, so two equal layouts stand for the
    // same cuts and, as far as a checksum tells, the same bytes.
    for (const auto& r : m.segments)
        if (r.kind == kind)
            out.push_back(r.first_id + ".." + r.last_id + " " + std::to_string(r.count) + " " +
                          std::to_string(r.length) + " " + std::to_string(r.crc));
    return out;
}

TEST(MergeReuse, AKindTouchedAlmostEverywhereIsWrittenAsAFullCheckpointWritesIt) {
    FastScratch scratch;
    const std::string path = scratch / "store";
    auto store = create_and_open(path);
    ASSERT_TRUE(store) << store.error().display();
    ASSERT_TRUE(unit(*store->graph, [](mg::TraversalGraph& g) {
        for (int i = 0; i < 300; ++i)
            if (!g.add_vertex(vid(i), {"n"}, PropertyMap{{"k", ElementProperty::integer(i)}})) return false;
        return true;
    }));
    const auto first = merged_checkpoint(*store);
    // Every vertex changes but those of one segment in the middle; the edges stay as they are.
    std::vector<man::SegmentEntry> rows;
    for (const auto& row : manifest_at(path, first.snapshot.commit_seq).segments)
        if (row.kind == 1) rows.push_back(row);
    // With at least 11 segments and one left alone, more than nine in ten are touched.
    ASSERT_GE(rows.size(), 11u);
    const man::SegmentEntry kept = rows[rows.size() / 2];
    ASSERT_TRUE(unit(*store->graph, [&](mg::TraversalGraph& g) {
        for (int i = 0; i < 300; ++i) {
            // Comparing strings picks out the right vertices because all 300 ids, "v100" to
            // "v399", have the same length.
            if (vid(i) >= kept.first_id && vid(i) <= kept.last_id) continue;
            if (!g.set_vertex_property(*g.find_vertex(vid(i)), "k", ElementProperty::string("changed"))) return false;
        }
        return true;
    }));
    const auto r = merged_checkpoint(*store);
    // The untouched segment could have been reused, but with so little left to keep, the merge
    // writes the whole kind anew.
    EXPECT_EQ(r.statistics.values[0] + r.statistics.values[1], 0u);  // nothing kept
    const auto merged = manifest_at(path, r.snapshot.commit_seq);
    const std::string full_dir = scratch / "full";
    std::filesystem::create_directories(full_dir);
    {
        auto read = store->graph->read();
        // The options come from the store itself, so the full snapshot is cut with the limits its
        // own checkpoints use; others would make the layouts differ for no fault of the merge.
        const auto options =
            ps::checkpoint_write_options(*store->core->shared(), store->core->shared()->chunk_bytes, "");
        ASSERT_TRUE(ps::snapshot_dir::write_graph_snapshot(fs_path(full_dir), read->graph(), options));
    }
    auto full = ps::read_manifest(fs_path(full_dir));
    ASSERT_TRUE(full) << full.error().display();
    // Several segments are required first, so that two empty or single-segment layouts can't pass
    // as equal.
    EXPECT_GT(layout(merged, 1).size(), 3u);
    EXPECT_EQ(layout(merged, 1), layout(full->manifest, 1));
    EXPECT_TRUE(store->core->shutdown());
}

}  // namespace merge_checkpoint_test
