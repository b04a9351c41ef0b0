/*
 * Tests the packed snapshot format by writing graphs to bytes, loading those bytes into fresh
 * graphs and comparing what comes back. Small helpers supply a repeatable graph and repeatable
 * write options, save through a collecting sink and load from memory. Damage is tested in two
 * ways: raw bytes are cut or changed, which the loader has to refuse, or a stream is split into
 * its manifest and sections, altered and packed again with a matching checksum so that a deeper
 * check is reached. Tests that write files share one directory per process and remove it at their
 * end.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>

#include "graph/schema/schema.hpp"
#include "graph/traversal_graph.hpp"
#include "persist/snapshot.hpp"
#include "persist/store/core/store_error.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace snap = marrowvine::persist::snapshot;
using marrowvine::graph::TraversalGraph;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// A fixed creation time and name keep these manifest values equal between saves, so two writes of
// the same graph can be compared byte for byte. Tests that need another layout start from these
// options and change only what they are about.
snap::WriteOptions snap_test_options() {
    snap::WriteOptions o;
    o.created_at = 1700000000000000ULL;
    o.name = "test";
    return o;
}

// write_snapshot hands its output to the callback in pieces, and the lambda appends them in order,
// so the string ends up as the whole stream. The check is an EXPECT because gtest's ASSERT macros
// need a function returning void; after a failed write the caller still gets the bytes collected
// so far.
std::string snap_test_bytes(const TraversalGraph& g, snap::WriteOptions o = snap_test_options()) {
    std::string out;
    auto r = snap::write_snapshot(
        g,
        [&](std::string_view b) -> std::expected<void, PersistError> {
            out.append(b);
            return {};
        },
        o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
    return out;
}

// The target graph belongs to the caller, so a test can inspect it after a failed load as well. It
// must hold no elements before the call, because loading into a filled graph is refused.
std::expected<void, PersistError> snap_test_load(std::string_view bytes, TraversalGraph& g) {
    return snap::load_snapshot(std::make_unique<snap::MemorySource>(bytes), snap::LoadLimits{}, g);
}

// A graph holding every storable value kind, labels, a schema, definitions, a
// lineage id, a commit position and auto-id sequences.
TraversalGraph snap_test_graph() {
    // The 128-bit lineage id is built from a high half of 0x1234 and a low half of 0x5678, so a
    // swap or loss of either half would show when the ids are compared.
    TraversalGraph g = TraversalGraph().with_graph_id((static_cast<marrowvine::graph::Uint128>(0x1234) << 64) | 0x5678);
    auto text = marrowvine::value::CompressedText::compress(std::string(300, 'z'));
    // These nine entries and the compressed text added below make up the ten properties that the
    // round-trip test counts on vertex "b".
    PropertyMap all{{"null", ElementProperty::null()},
                    {"yes", ElementProperty::boolean(true)},
                    {"no", ElementProperty::boolean(false)},
                    {"int", ElementProperty::integer(-42)},
                    {"float", ElementProperty::floating(2.5)},
                    {"str", ElementProperty::string("héllo")},
                    {"uuid", ElementProperty::uuid({0xdeadbeef, 0xfeed})},
                    {"arr", ElementProperty::array({ElementProperty::integer(1), ElementProperty::string("x")})},
                    {"map", ElementProperty::property_map(PropertyMap{{"k", ElementProperty::floating(-0.0)}})}};
    // The entry is added only if compression gave a result. Without it the graph is still usable,
    // but the round-trip test then fails on its property count.
    if (text) all.insert(marrowvine::value::SmallString("compressed"), ElementProperty::compressed(*text));
    // The ids are added as "b", "a", "ab", which is not byte order, and "a" is a prefix of "ab".
    // The writer therefore has to sort them; keeping insertion order would give a stream that
    // loading refuses.
    auto a = g.add_vertex("b", {"person", "employee"}, all);
    auto b = g.add_vertex("a", {}, PropertyMap{});
    auto c = g.add_vertex("ab", {"person"}, PropertyMap{{"name", ElementProperty::string("c")}});
    EXPECT_TRUE(a && b && c);
    EXPECT_TRUE(g.add_edge("e1", std::string("knows"), *a, *b, PropertyMap{{"w", ElementProperty::floating(0.5)}}));
    // An edge without a label, added after "e1" although its id sorts before it, so the edge side
    // covers both the absent label and the sorting.
    EXPECT_TRUE(g.add_edge("e0", std::nullopt, *b, *c, PropertyMap{}));
    EXPECT_TRUE(g.set_schema(marrowvine::graph::schema::GraphSchema::with_meta(
        ElementProperty::property_map(PropertyMap{{"note", ElementProperty::string("doc")}}))));
    EXPECT_TRUE(g.set_definition(marrowvine::graph::definition::Definition{
        marrowvine::graph::definition::DefinitionKind::Query, "q1",
        ElementProperty::property_map(PropertyMap{{"source", ElementProperty::string("g.V()")}})}));
    // These counters come after the additions and are read back by the round-trip test: 9 and 11
    // for the two sequences, and a commit number of at least 77.
    g.raise_position(77, 1234567);
    g.raise_node_sequence(9);
    g.raise_edge_sequence(11);
    return g;
}

// The process id in the name keeps test processes that run at the same time out of each other's
// files. Tests within one process share the directory, which works because gtest runs them one
// after another.
std::filesystem::path snap_test_dir() {
    auto dir = std::filesystem::temp_directory_path() / ("mv_snap_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

// Reads the whole file in binary mode, so the result can be compared with the bytes of a save held
// in memory.
std::string snap_read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

TEST(PersistSnapshot, RoundTripKeepsEverythingAndResavesByteForByte) {
    TraversalGraph g = snap_test_graph();
    std::string bytes = snap_test_bytes(g);
    TraversalGraph back;
    auto r = snap_test_load(bytes, back);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(back.vertex_count(), 3u);
    EXPECT_EQ(back.edge_count(), 2u);
    auto b = back.find_vertex("b");
    ASSERT_TRUE(b.has_value());
    std::vector<std::string> labels;
    auto label_list = back.vertex_labels(*b);
    ASSERT_TRUE(label_list.has_value());
    for (auto l : *label_list) labels.emplace_back(l);
    EXPECT_EQ(labels, (std::vector<std::string>{"person", "employee"}));
    const PropertyMap* props = back.vertex_properties(*b);
    ASSERT_NE(props, nullptr);
    ASSERT_EQ(props->size(), 10u);
    // gtest evaluates the streamed message only when the check fails, so the debug text of the
    // properties is built just in that case.
    ASSERT_NE(props->get("uuid"), nullptr) << [&] {
        std::string d;
        props->write_debug(d);
        return d;
    }();
    EXPECT_EQ(props->get("uuid")->uuid_value(), (marrowvine::value::Uuid{0xdeadbeef, 0xfeed}));
    EXPECT_EQ(props->get("int")->number().as_int(), -42);
    ASSERT_TRUE(props->contains("compressed"));
    EXPECT_EQ(props->get("compressed")->text()->view(), std::string(300, 'z'));
    EXPECT_EQ(*props->get("arr"), *g.vertex_properties(*g.find_vertex("b"))->get("arr"));
    auto e0 = back.find_edge("e0");
    ASSERT_TRUE(e0.has_value());
    EXPECT_FALSE(back.edge_label_at(e0->index).has_value());
    EXPECT_EQ(back.get_schema(), g.get_schema());
    EXPECT_EQ(back.catalog().all(), g.catalog().all());
    EXPECT_EQ(back.graph_id_if_set(), g.graph_id_if_set());
    EXPECT_EQ(back.undo_log().commit_seq, g.undo_log().commit_seq);
    // The equality above would also hold if both graphs had lost their position. The lower bound
    // ties it to the 77 set by raise_position.
    EXPECT_GE(back.undo_log().commit_seq, 77u);
    EXPECT_EQ(back.undo_log().last_commit_at, g.undo_log().last_commit_at);
    EXPECT_EQ(back.node_sequence(), 9u);
    EXPECT_EQ(back.edge_sequence(), 11u);
    // The memory estimate follows container capacities, which a load shrinks;
    // from the first load on, load then save gives the same bytes.
    std::string canonical = snap_test_bytes(back);
    TraversalGraph again;
    ASSERT_TRUE(snap_test_load(canonical, again).has_value());
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch does not print two long binary
    // strings, as EXPECT_EQ would.
    EXPECT_TRUE(snap_test_bytes(again) == canonical);

    // Many small chunks and segments, uncompressed, round-trip the same way.
    auto tiny = snap_test_options().with_chunk_bytes(0).with_segment_bytes(100);
    // With a chunk size of 0 a chunk closes after one element, so the three vertices and two edges
    // make five chunks instead of the two that the default size gives.
    tiny.compress = false;
    std::string split = snap_test_bytes(g, tiny);
    TraversalGraph back2;
    ASSERT_TRUE(snap_test_load(split, back2).has_value());
    // back2 is saved with the default options, not with the tiny ones. Equal bytes show that a
    // loaded graph keeps no trace of how its snapshot was cut into chunks or whether it was
    // compressed.
    EXPECT_TRUE(snap_test_bytes(back2) == canonical);
}

TEST(PersistSnapshot, EmptyGraphAndRefusals) {
    TraversalGraph empty;
    std::string bytes = snap_test_bytes(empty);
    TraversalGraph back;
    ASSERT_TRUE(snap_test_load(bytes, back).has_value());
    EXPECT_EQ(back.vertex_count(), 0u);

    TraversalGraph full = snap_test_graph();
    // The snapshot is the valid, empty one that loaded just above, so the refusal can only come
    // from the elements already in the target graph.
    auto r = snap_test_load(bytes, full);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "This graph storage does not support loading a snapshot into a storage that holds elements");

    snap::LoadLimits tight;
    // A limit of one byte is below what this graph needs, so the load has to stop with the limit
    // named in its message instead of filling the graph.
    tight.memory_limit = 1;
    TraversalGraph g2;
    auto m = snap::load_snapshot(std::make_unique<snap::MemorySource>(snap_test_bytes(snap_test_graph())), tight, g2);
    ASSERT_FALSE(m.has_value());
    EXPECT_NE(m.error().display().find("more than the memory limit of 1 bytes"), std::string::npos);
}

TEST(PersistSnapshot, EveryTruncationAndEveryFlippedByteIsDamage) {
    TraversalGraph small;
    // The graph is tiny but still has a label, a property and an edge. Its size matters because
    // the loops below run two loads for every byte of the snapshot.
    auto a = small.add_vertex("a", {"l"}, PropertyMap{{"p", ElementProperty::integer(1)}});
    auto b = small.add_vertex("b", {}, PropertyMap{});
    ASSERT_TRUE(small.add_edge("e", std::string("x"), *a, *b, PropertyMap{}));
    std::string bytes = snap_test_bytes(small);
    // Lengths run from 0, the empty input, to one byte short of the full stream. The full length
    // is left out because it would load.
    for (std::size_t len = 0; len < bytes.size(); ++len) {
        // A new target for each round keeps the rounds independent: elements left from an earlier
        // load would cause a refusal of another kind.
        TraversalGraph g;
        auto r = snap_test_load(std::string_view(bytes).substr(0, len), g);
        ASSERT_FALSE(r.has_value()) << "truncated to " << len;
        EXPECT_EQ(r.error().kind, PersistError::Kind::Corrupt) << len << ": " << r.error().display();
    }
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        std::string damaged = bytes;
        // The bit to flip moves with the position: byte 0 has bit 0 flipped, byte 7 has bit 7,
        // byte 8 has bit 0 again. The XOR always changes the byte, so no round tests an undamaged
        // stream.
        damaged[i] = static_cast<char>(damaged[i] ^ (1 << (i % 8)));
        TraversalGraph g;
        auto r = snap_test_load(damaged, g);
        ASSERT_FALSE(r.has_value()) << "flipped byte " << i;
        // A flip inside the format version can look like a snapshot of another version, so that
        // error counts as a correct refusal next to Corrupt.
        EXPECT_TRUE(r.error().kind == PersistError::Kind::Corrupt ||
                    r.error().kind == PersistError::Kind::UnsupportedVersion)
            << i << ": " << r.error().display();
    }
}

TEST(PersistSnapshot, ForeignFilesAreNotPackedSnapshots) {
    auto dir = snap_test_dir();
    const std::pair<const char*, const char*> files[] = {
        {"g.graphml", "<?xml version=\"1.0\"?><graphml xmlns=\"http://graphml.graphdrawing.org/xmlns\"></graphml>"},
        {"g.json", "{\"vertices\":[]}"},
    };
    for (const auto& [name, text] : files) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before load_file opens it.
        std::ofstream(dir / name) << text;
        TraversalGraph g;
        auto path = (dir / name).string();
        auto r = snap::load_file(path, snap::LoadLimits{}, g);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().display(),
                  "Snapshot '" + path + "': Corrupt packed snapshot at byte 0: not a packed snapshot (bad magic)");
    }
    TraversalGraph g;
    // A path to a directory gets its own reason in the message, though it is reported at byte 0
    // like the foreign files.
    auto d = snap::load_file(dir.string(), snap::LoadLimits{}, g);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().display(), "Snapshot '" + dir.string() +
                                       "': Corrupt packed snapshot at byte 0: not a packed snapshot (a directory)");

    // Damage inside a file names the file, the part and the offset.
    auto saved = (dir / "g.msnap").string();
    std::string bytes = snap_test_bytes(snap_test_graph());
    // The last four bytes are the trailer checksum, so the tenth byte from the end lies in the
    // body of the last section, the edge segment. The error is expected to name that segment and
    // not just the checksum of the whole stream.
    bytes[bytes.size() - 10] = static_cast<char>(bytes[bytes.size() - 10] ^ 1);
    std::ofstream(saved, std::ios::binary) << bytes;
    TraversalGraph g2;
    auto e = snap::load_file(saved, snap::LoadLimits{}, g2);
    ASSERT_FALSE(e.has_value());
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // message starts with this text. The exact offset that follows is left open.
    EXPECT_EQ(e.error().display().rfind("Snapshot '" + saved + "': Corrupt edge segment 1 (e-000000.seg) at byte ", 0),
              0u)
        << e.error().display();
    std::filesystem::remove_all(dir);
}

TEST(PersistSnapshot, SavingNeverDestroysTheFileItReplaces) {
    auto dir = snap_test_dir();
    auto path = (dir / "g.msnap").string();
    TraversalGraph g = snap_test_graph();
    ASSERT_TRUE(snap::save_file(g, path, snap_test_options()).has_value());
    std::string before = snap_read(path);
    // Saving to a file and writing through a callback must give the same bytes. The copy in before
    // is also what the failed save below is measured against.
    EXPECT_EQ(before, snap_test_bytes(g));

    // A compressed text that no longer expands fails the save with a clear error.
    TraversalGraph broken;
    // These parts are put together without compressing any text and do not expand, so the failure
    // comes up while the vertex is being encoded, after the save has been asked to replace an
    // existing file.
    auto bad = marrowvine::value::CompressedText::from_parts({0xff, 0xff}, {}, 50);
    ASSERT_TRUE(broken.add_vertex("v", {}, PropertyMap{{"t", ElementProperty::compressed(bad)}}));
    auto r = snap::save_file(broken, path, snap_test_options());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(),
              "Cannot encode vertex 'v': property 't': compressed property: the value does not decompress");
    // The failed save must leave the earlier file as it was, and the next check makes sure that no
    // temporary file stays beside it.
    EXPECT_EQ(snap_read(path), before);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    // The parent directory does not exist, so this save fails on the file system and not on the
    // graph, which saved well before. The kind must therefore be Io.
    auto missing = (dir / "no-such-dir" / "g.msnap").string();
    auto m = snap::save_file(g, missing, snap_test_options());
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().kind, PersistError::Kind::Io);

    // After two failed saves the first file must still load as a full graph.
    TraversalGraph back;
    ASSERT_TRUE(snap::load_file(path, snap::LoadLimits{}, back).has_value());
    EXPECT_EQ(back.vertex_count(), 3u);
    std::filesystem::remove_all(dir);
}

// Bounded mutation loop over the reader: any input either fails with an error
// or loads a graph that saves back to the same bytes.
TEST(PersistSnapshot, MutationFuzzOfTheReader) {
    std::string first = snap_test_bytes(snap_test_graph());
    TraversalGraph loaded;
    ASSERT_TRUE(snap_test_load(first, loaded).has_value());
    // The seed is the save of a graph that was itself loaded. Saving the original graph can give a
    // different memory estimate, and then even an unchanged input would not match when saved
    // again.
    std::string seed = snap_test_bytes(loaded);
    // The fixed seed gives the same sequence of edits on every run, so the iteration number in a
    // failure message is enough to repeat the case.
    std::mt19937_64 rng(0x5eed);
    for (int iter = 0; iter < 3000; ++iter) {
        std::string m = seed;
        int edits = 1 + static_cast<int>(rng() % 8);
        for (int k = 0; k < edits; ++k) {
            // The modulo needs a string that is not empty, which the refill at the end of this
            // loop ensures for the next edit.
            std::size_t at = rng() % m.size();
            switch (rng() % 4) {
                case 0: m[at] = static_cast<char>(rng()); break;
                // Cuts the stream at a random place. With at equal to 0 nothing is left.
                case 1: m.resize(at); break;
                case 2: m.insert(m.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng())); break;
                // erase stops at the end of the string, so a count of up to 16 is valid even when
                // fewer bytes remain.
                default: m.erase(at, 1 + rng() % 16); break;
            }
            if (m.empty()) m.push_back('\0');
        }
        TraversalGraph g;
        auto r = snap_test_load(m, g);
        // A load may succeed when the edits cancel out or write a byte that was already there. The
        // result is compared with the seed and not with the mutated input, so a damaged stream
        // that loads as some other graph is caught.
        if (r) {
            EXPECT_TRUE(snap_test_bytes(g) == seed) << "mutation " << iter << " loaded a different graph";
        }
    }
}

namespace {

// Rebuilds a packed stream from its manifest and section bodies, with a fresh trailer.
std::string snap_pack(marrowvine::persist::manifest::Manifest m,
                      const std::vector<std::pair<std::uint8_t, std::string>>& rest) {
    namespace pc = marrowvine::persist::codec;
    // The manifest is encoded anew, so changes a test made to its fields reach the stream. Nothing
    // here corrects its lengths, counts or checksums; a test that changes a body has to update
    // those itself if it wants them to agree.
    std::string mbytes = m.encode();
    std::string out("MRVNPACK", 8);
    pc::put_u32(out, 1);
    // The section count is one per segment row plus two, for the manifest and the schema. A test
    // that adds a segment row must therefore also pass a body for it.
    pc::put_u32(out, static_cast<std::uint32_t>(m.segments.size() + 2));
    // Each section is one kind byte, an eight-byte length and the body, so a body starts nine
    // bytes after its section does. snap_split and the offset checks below rely on this.
    auto section = [&](std::uint8_t kind, const std::string& body) {
        pc::put_u8(out, kind);
        pc::put_u64(out, body.size());
        out += body;
    };
    section(snap::kSectionManifest, mbytes);
    for (const auto& [kind, body] : rest) section(kind, body);
    // The checksum covers everything written so far, including the magic and the header, and is
    // computed before its own four bytes are appended.
    pc::put_u32(out, pc::crc(out));
    return out;
}

// Splits a packed stream into its decoded manifest and the other section bodies.
std::optional<marrowvine::persist::manifest::Manifest> snap_split(
    const std::string& bytes, std::vector<std::pair<std::uint8_t, std::string>>& rest) {
    namespace pc = marrowvine::persist::codec;
    std::string mbody;
    // Starts behind the 16 header bytes (magic, version, section count) and ends when only the
    // four trailer bytes are left. The lengths are taken as they are, so the input has to be a
    // well-formed stream.
    for (std::size_t at = 16; at + 4 < bytes.size();) {
        std::uint64_t len = 0;
        // The length is stored with its lowest byte first, so it is read from the last byte back.
        // For the bytes 2c 01 followed by six zeros, len stays 0 until 01 is read, and then
        // becomes (1 << 8) | 0x2c = 300.
        for (int i = 8; i >= 1; --i)
            len = (len << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        auto kind = static_cast<std::uint8_t>(bytes[at]);
        std::string body = bytes.substr(at + 9, static_cast<std::size_t>(len));
        // The manifest is kept apart because it is decoded, while the other bodies keep their
        // stream order in rest. Tests depend on that order: the schema comes first, then the
        // segments.
        if (kind == snap::kSectionManifest)
            mbody = body;
        else
            rest.emplace_back(kind, body);
        at += 9 + static_cast<std::size_t>(len);
    }
    auto m = marrowvine::persist::manifest::Manifest::decode(pc::as_bytes(mbody));
    if (!m) return std::nullopt;
    return *m;
}

}  // namespace

// Planning and emitting each count the chunks they close; the peak follows the largest chunk.
TEST(PersistSnapshot, WriteStatisticsCountChunksAndTheirPeak) {
    auto stats_of = [](const TraversalGraph& g, snap::WriteOptions o) {
        snap::WriteStatistics st;
        // A starting value other than zero shows that write_snapshot resets the statistics and
        // does not add to what the caller passed in.
        st.chunk_count = 999;
        auto r = snap::write_snapshot(
            g, [](std::string_view) -> std::expected<void, PersistError> { return {}; }, o, &st);
        EXPECT_TRUE(r.has_value());
        return st;
    };
    TraversalGraph empty;
    auto none = stats_of(empty, snap_test_options());
    EXPECT_EQ(none.chunk_count, 0u);
    EXPECT_EQ(none.peak_chunk_bytes, 0u);
    EXPECT_EQ(none.id_list_bytes, 0u);

    TraversalGraph g = snap_test_graph();  // 3 vertices, 2 edges
    auto whole = stats_of(g, snap_test_options());
    EXPECT_EQ(whole.chunk_count, 4u);  // one chunk per kind, planned and emitted
    // Each of the five elements takes 24 bytes in the id list, 120 in total. The empty graph above
    // accordingly needs none.
    EXPECT_EQ(whole.id_list_bytes, 5u * 24);
    EXPECT_GT(whole.peak_chunk_bytes, 17u);
    auto single = stats_of(g, snap_test_options().with_chunk_bytes(0));
    // Five elements make five chunks, counted once when planned and once when emitted.
    EXPECT_EQ(single.chunk_count, 10u);  // one element per chunk
    EXPECT_LE(single.peak_chunk_bytes, whole.peak_chunk_bytes);

    auto o = snap_test_options();
    o.compress = false;
    ASSERT_TRUE(g.add_vertex("big", {}, PropertyMap{{"text", ElementProperty::string(std::string(200000, 'q'))}}));
    auto big = stats_of(g, o);
    // One value of 200000 bytes does not add a chunk: there is still one for vertices and one for
    // edges, each counted twice.
    EXPECT_EQ(big.chunk_count, 4u);
    EXPECT_GE(big.peak_chunk_bytes, 2u * 200000);  // the record buffer and the stored bytes both hold it
    EXPECT_LT(whole.peak_chunk_bytes, 200000u);
}

// A schema.json whose manifest fields agree with it is still read strictly: a key
// given twice at any level is damage, not a choice between the two copies.
TEST(PersistSnapshot, SchemaTextIsReadStrictly) {
    namespace pc = marrowvine::persist::codec;
    TraversalGraph g = snap_test_graph();
    std::vector<std::pair<std::uint8_t, std::string>> rest;
    auto m = snap_split(snap_test_bytes(g), rest);
    ASSERT_TRUE(m.has_value());
    // The loop below replaces the first entry of rest, so that entry has to be the schema.
    ASSERT_EQ(rest.front().first, snap::kSectionSchema);
    struct Case {
        std::string schema;
        std::string reason;  // a part of the reason; empty: loads
    };
    const Case cases[] = {
        {R"({"mode":"open","vertices":{"person":{}}})", ""},
        {"{}", ""},
        {R"({"mode":"open","mode":"closed"})", "duplicate key 'mode'"},
        {R"({"vertices":{"person":{},"person":{}}})", "duplicate key 'person'"},
        {R"({"meta":{"a":1,"a":2}})", "duplicate key 'a'"},
        {R"({"mode":"open",})", "invalid schema: "},
        {"[]", "invalid schema: "},
        {"{\"mode\":\"\xff\"}", "not UTF-8"},
    };
    for (const auto& c : cases) {
        auto with = rest;
        with.front().second = c.schema;
        // Length and checksum are brought in line with the new text. Otherwise the load would fail
        // on the mismatch, and the parser's own reasons would not be tested.
        auto fixed = *m;
        fixed.schema_len = c.schema.size();
        fixed.schema_crc = pc::crc(c.schema);
        std::string packed = snap_pack(fixed, with);
        TraversalGraph loaded;
        auto r = snap_test_load(packed, loaded);
        if (c.reason.empty()) {
            ASSERT_TRUE(r.has_value()) << c.schema << ": " << r.error().display();
            EXPECT_EQ(loaded.vertex_count(), 3u);
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.schema;
        EXPECT_EQ(r.error().kind, PersistError::Kind::Corrupt);
        EXPECT_EQ(r.error().what, "schema.json");
        // The error must point at the first byte of the schema text: 16 header bytes, 9 bytes in
        // front of the manifest, the manifest itself, then 9 bytes in front of the schema.
        EXPECT_EQ(r.error().offset, 16 + 9 + fixed.encode().size() + 9) << c.schema;
        EXPECT_NE(r.error().reason.find(c.reason), std::string::npos) << r.error().display();
        EXPECT_EQ(r.error().display().rfind("Corrupt schema.json at byte ", 0), 0u) << r.error().display();
    }
}

TEST(PersistSnapshot, NamedExtraFilesAndUnknownDefinitionsTravelWithTheSnapshot) {
    namespace pc = marrowvine::persist::codec;
    namespace gd = marrowvine::graph::definition;
    TraversalGraph g = snap_test_graph();
    // The definition has kind number 9 and carries raw bytes. The length of 7 is the byte 0x01
    // plus the six letters of "opaque".
    gd::Definition future{static_cast<gd::DefinitionKind>(9), "future", ElementProperty::property_map(PropertyMap{}), 1,
                          std::string("\x01opaque", 7)};
    ASSERT_TRUE(g.set_definition(future));
    std::string bytes = snap_test_bytes(g);
    TraversalGraph back;
    ASSERT_TRUE(snap_test_load(bytes, back).has_value());
    // Kind and raw bytes must come back unchanged, even for a definition whose kind is not known.
    EXPECT_EQ(back.catalog().all(), g.catalog().all());
    auto again = snap_test_bytes(back);
    TraversalGraph third;
    ASSERT_TRUE(snap_test_load(again, third).has_value());
    EXPECT_TRUE(snap_test_bytes(third) == again);

    std::vector<std::pair<std::uint8_t, std::string>> rest;
    auto m = snap_split(bytes, rest);
    ASSERT_TRUE(m.has_value());
    const std::string file = "attic-000000.bin";
    const std::string content = "bytes of a kind this build does not read";
    // The row's length and checksum describe the content alone, without the name prefix that
    // stands in front of it in the section body. The first case below loads because of this.
    m->segments.push_back({7, file, "", "", 0, content.size(), pc::crc(content)});

    const std::string prefix = snap::extra_file_prefix(file);
    const std::string quoted = "\"" + file + "\"";
    struct Case {
        std::string body;
        std::string reason;  // empty: loads
    };
    // The failing cases separate the checks: another name of the same length, a prefix cut to
    // three bytes, content of the right length with other bytes, and content one byte short. The
    // first two must fail on the name, the last two on length or checksum.
    const Case cases[] = {
        {prefix + content, ""},
        {snap::extra_file_prefix("other-000000.bin") + content,
         "the named extra file does not carry the name " + quoted + " of its manifest row"},
        {prefix.substr(0, 3), "the named extra file does not carry the name " + quoted + " of its manifest row"},
        {prefix + content.substr(1) + "X",
         "the named extra file " + quoted + ": length or checksum differs from the manifest"},
        {prefix + content.substr(1),
         "the named extra file " + quoted + ": length or checksum differs from the manifest"},
    };
    for (const auto& c : cases) {
        auto with = rest;
        with.emplace_back(snap::kSectionExtra, c.body);
        std::string packed = snap_pack(*m, with);
        TraversalGraph loaded;
        auto r = snap_test_load(packed, loaded);
        if (c.reason.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().display();
            EXPECT_EQ(loaded.vertex_count(), 3u);
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.reason;
        EXPECT_EQ(r.error().reason, c.reason);
        // The extra section is the last one, so its body starts its own length plus the four
        // trailer bytes before the end of the stream.
        EXPECT_EQ(r.error().offset, packed.size() - 4 - c.body.size());
    }
}

// Whatever a save accepts loads back: values nested deeper than the loader reads
// are refused when saving.
TEST(PersistSnapshot, SavingRefusesValuesNestedDeeperThanLoadingAccepts) {
    // Wraps an integer in the given number of arrays: nested(2) is [[1]]. The test uses 128 and
    // 129 to hit both sides of the limit.
    auto nested = [](int levels) {
        ElementProperty v = ElementProperty::integer(1);
        for (int i = 0; i < levels; ++i) v = ElementProperty::array({v});
        return v;
    };
    TraversalGraph deepest;
    ASSERT_TRUE(deepest.add_vertex("v", {}, PropertyMap{{"deep", nested(128)}}));
    TraversalGraph back;
    auto r = snap_test_load(snap_test_bytes(deepest), back);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*back.vertex_properties(*back.find_vertex("v"))->get("deep"), nested(128));

    TraversalGraph too_deep;
    ASSERT_TRUE(too_deep.add_vertex("v", {}, PropertyMap{{"deep", nested(129)}}));
    auto w = snap::write_snapshot(
        too_deep, [](std::string_view) -> std::expected<void, PersistError> { return {}; }, snap_test_options());
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error().display(), "Cannot encode vertex 'v': property 'deep': a value nests deeper than 128 levels");
}

// The loader resolves endpoints while decoding; an edge naming no vertex still fails at its
// own chunk, naming the edge, before any edge is in the graph.
TEST(PersistSnapshot, EdgesNamingAbsentVerticesAreDamageAtTheirChunk) {
    // Both graphs below get the same lineage id, so the parts taken from one and put into the
    // other do not differ in it.
    const auto id = (static_cast<marrowvine::graph::Uint128>(0xabc) << 64) | 0xdef;
    auto build = [&](bool with_c) {
        TraversalGraph g = TraversalGraph().with_graph_id(id);
        auto a = g.add_vertex("a", {"v"}, PropertyMap{});
        auto b = g.add_vertex("b", {"v"}, PropertyMap{});
        // Without c the graph has only the vertices a and b and no edges; with c it also has e1
        // from a to b, e2 from b to c and e3 from c to a. Only e1 can be resolved once c is gone.
        if (with_c) {
            auto c = g.add_vertex("c", {"v"}, PropertyMap{});
            EXPECT_TRUE(g.add_edge("e1", std::string("l"), *a, *b, PropertyMap{{"w", ElementProperty::integer(1)}}));
            EXPECT_TRUE(g.add_edge("e2", std::string("l"), *b, *c, PropertyMap{}));
            EXPECT_TRUE(g.add_edge("e3", std::nullopt, *c, *a, PropertyMap{}));
        }
        return g;
    };
    // One element a chunk, so each edge sits in a chunk of its own.
    auto o = snap_test_options().with_chunk_bytes(1);
    std::vector<std::pair<std::uint8_t, std::string>> full_rest, small_rest;
    auto full = snap_split(snap_test_bytes(build(true), o), full_rest);
    auto small = snap_split(snap_test_bytes(build(false), o), small_rest);
    ASSERT_TRUE(full && small);
    ASSERT_EQ(full->segments.size(), 2u);
    ASSERT_EQ(full_rest.size(), 3u);  // schema, vertices, edges
    // The edge segment of the graph with c behind the vertex segment of the graph without it.
    auto m = *full;
    // The row and chunk list of the vertex segment come from the small graph, followed by the edge
    // chunks of the full one. The vertex counts are adjusted as well, so that the manifest agrees
    // with the spliced bodies and the missing endpoint is the only thing wrong.
    m.segments[0] = small->segments[0];
    m.chunks = small->chunks;
    for (const auto& row : full->chunks)
        if (row.segment == 1) m.chunks.push_back(row);
    m.vertex_count = small->vertex_count;
    m.vertex_property_count = small->vertex_property_count;
    auto spliced = snap_pack(m, {full_rest[0], small_rest[1], full_rest[2]});
    // Stays 0 if no edge chunk starts with "e2", which the check after the loop catches. With one
    // element a chunk, the first id of a chunk is its only id.
    std::uint64_t e2_at = 0;
    for (const auto& row : m.chunks)
        if (row.segment == 1 && row.first_id == "e2") e2_at = row.offset;
    ASSERT_NE(e2_at, 0u);
    TraversalGraph g;
    auto r = snap_test_load(spliced, g);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Corrupt edge segment 1 (" + m.segments[1].file + ") at byte " +
                                       std::to_string(e2_at) + ": edge 'e2' names a missing endpoint");
    // Both vertices are already in the graph when the load fails, but e1 is not, although its own
    // endpoints exist.
    EXPECT_EQ(g.vertex_count(), 2u);
    EXPECT_EQ(g.edge_count(), 0u);
}

// Whatever the number of threads, chunks come back in chunk order and the error reported is
// that of the earliest damaged chunk.
TEST(PersistSnapshot, DecodingOnManyThreadsKeepsChunkOrderAndTheEarliestError) {
    namespace seg = marrowvine::persist::segment;
    namespace pc = marrowvine::persist::codec;
    std::vector<seg::EncodedChunk> encoded;
    // Ten chunks with one edge each, where the id and the property both carry the chunk number, so
    // a result in the wrong place is noticed.
    for (int i = 0; i < 10; ++i) {
        seg::ChunkEncoder enc(seg::kKindEdges, false, 1 << 20);
        PropertyMap p{{"n", ElementProperty::integer(i)}};
        ASSERT_TRUE(enc.edge("e" + std::to_string(i), "l", "a", "b", &p).has_value());
        encoded.push_back(*enc.finish());
    }
    std::vector<seg::RawChunk> chunks;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        auto h = seg::parse_head(pc::as_bytes(encoded[i].head));
        seg::RawChunk raw;
        raw.bytes = pc::as_bytes(encoded[i].bytes);
        // The offsets are made up so that they tell the chunks apart: chunk 0 is at 100, chunk 3
        // at 400 and chunk 7 at 800.
        raw.offset = 100 * (i + 1);
        raw.raw_len = h.raw_len;
        raw.count = h.count;
        raw.codec = h.codec;
        chunks.push_back(raw);
    }
    // The counts range from a single thread to 16, more than there are chunks, and include ones
    // that do not divide ten evenly.
    for (std::size_t threads : {1u, 2u, 3u, 4u, 8u, 16u}) {
        auto ok = snap::decode_chunks<seg::EdgeRecord>(chunks, 128, &seg::decode_edge_chunk, threads);
        ASSERT_TRUE(ok.has_value()) << ok.error().message;
        ASSERT_EQ(ok->size(), 10u);
        for (std::size_t i = 0; i < 10; ++i) {
            ASSERT_EQ((*ok)[i].size(), 1u);
            EXPECT_EQ((*ok)[i][0].id, "e" + std::to_string(i));
            EXPECT_EQ((*ok)[i][0].properties.get("n")->number().as_int(), static_cast<std::int64_t>(i));
        }
        auto damaged = chunks;
        // Chunk 7 is damaged as well as chunk 3, so with several threads the later error may be
        // found first. The result must still be position 400, that of chunk 3, and not 800.
        damaged[7].count = 2;  // a record more than the chunk holds
        damaged[3].count = 2;
        auto bad = snap::decode_chunks<seg::EdgeRecord>(damaged, 128, &seg::decode_edge_chunk, threads);
        ASSERT_FALSE(bad.has_value());
        EXPECT_EQ(bad.error().position, 400u) << threads << " threads";
    }
}

// Saving writes ids in byte order (which loading checks), also where ids share their first
// eight bytes, one is a prefix of another, or bytes lie above 0x7f or at zero.
TEST(PersistSnapshot, IdsAreWrittenInByteOrder) {
    // The strings with a zero byte are built with an explicit length, since a plain literal would
    // end at the zero. "ab" and "ab\0c" then differ only in what follows their common start.
    const std::vector<std::string> ids = {"abcdefgh1", "abcdefgh", "abcdefgh0", std::string("ab\0c", 4),
                                          "ab",        "é",        "z",         "abcdefgi",
                                          "10",        "9",        "",          std::string("\0", 1)};
    // A size of 1 puts each element in its own chunk, so the order is checked from chunk to chunk;
    // the large size puts neighbours in the same chunk.
    for (std::uint32_t chunk_bytes : {1u, 1u << 20}) {
        TraversalGraph g;
        std::vector<marrowvine::graph::VertexHandle> vs;
        for (const auto& id : ids) {
            auto v = g.add_vertex(id, {}, PropertyMap{});
            // An id that the graph does not accept is skipped, and the counts further down use vs
            // instead of ids. At least ten of the twelve must be accepted for the test to mean
            // anything.
            if (v) vs.push_back(*v);
        }
        ASSERT_GE(vs.size(), 10u);
        // Each vertex gets an edge to the next one, and the last points back to the first. The
        // edge takes the id of its source vertex, so edge ids go through the same ordering cases.
        for (std::size_t i = 0; i < vs.size(); ++i)
            ASSERT_TRUE(g.add_edge(std::string(g.vertex_id_at(vs[i].index)), std::nullopt, vs[i],
                                   vs[(i + 1) % vs.size()], PropertyMap{}));
        auto bytes = snap_test_bytes(g, snap_test_options().with_chunk_bytes(chunk_bytes));
        TraversalGraph back;
        auto r = snap_test_load(bytes, back);
        ASSERT_TRUE(r.has_value()) << r.error().display();
        EXPECT_EQ(back.vertex_count(), vs.size());
        EXPECT_EQ(back.edge_count(), vs.size());
    }
}

TEST(PersistSnapshot, AGraphWithoutSchemaOrLineageIsWrittenWithTheDefaultsAndItsNewId) {
    TraversalGraph g;
    ASSERT_TRUE(g.add_vertex("a", {"person"}, PropertyMap{{"name", ElementProperty::string("x")}}));
    ASSERT_FALSE(g.graph_id_if_set());
    std::string out;
    snap::WriteOptions o = snap_test_options();
    o.note = "n";
    auto info = snap::write_snapshot(
        g,
        [&](std::string_view b) -> std::expected<void, PersistError> {
            out.append(b);
            return {};
        },
        o);
    ASSERT_TRUE(info.has_value()) << info.error().display();
    // The write gave the graph its lineage id, and the snapshot names it.
    ASSERT_TRUE(g.graph_id_if_set());
    const auto id = *g.graph_id_if_set();
    EXPECT_NE(id, 0u);
    // The 128-bit id is split into its high and low 64 bits, in that order, to compare it with the
    // Uuid in the returned info.
    EXPECT_EQ(info->graph_id,
              (marrowvine::value::Uuid{static_cast<std::uint64_t>(id >> 64), static_cast<std::uint64_t>(id)}));
    std::vector<std::pair<std::uint8_t, std::string>> rest;
    auto m = snap_split(out, rest);
    ASSERT_TRUE(m.has_value());
    // The schema text is the empty default schema's document.
    ASSERT_EQ(rest.front().first, snap::kSectionSchema);
    auto expected =
        marrowvine::value::physical::to_json_text(marrowvine::graph::schema::GraphSchema::default_().to_value());
    ASSERT_TRUE(expected);
    EXPECT_EQ(rest.front().second, *expected);
    // Rules out that a graph without a schema is written as an empty object, which the loader
    // would accept too.
    EXPECT_NE(rest.front().second, "{}");
    // The listing holds every field of the manifest it was taken from.
    EXPECT_EQ(*info, snap::SnapshotInfo::from_manifest(*m));
    EXPECT_EQ(info->vertex_count, 1u);
    EXPECT_EQ(info->vertex_property_count, 1u);
    EXPECT_EQ(info->note, "n");
    EXPECT_EQ(info->name, "test");
    EXPECT_EQ(info->segment_count, m->segment_count);
    EXPECT_EQ(info->chunk_bytes, m->chunk_bytes);
    EXPECT_GT(info->memory_bytes, 0u);
    TraversalGraph back;
    ASSERT_TRUE(snap_test_load(out, back).has_value());
    EXPECT_EQ(back.graph_id_if_set(), std::optional(id));
    EXPECT_EQ(back.vertex_count(), 1u);
}

TEST(PersistSnapshot, AFailedReadIsAnIoErrorWithTheSourcesTextAsItsCause) {
    class Failing : public snap::ByteSource {
     public:
        explicit Failing(std::string bytes) : bytes_(std::move(bytes)) {}
        std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
            // Once the stored bytes are used up, read returns an error instead of a count, so the
            // loader sees a broken source and not the end of the input. Before that it hands out
            // whatever is left, which may be less than was asked for.
            if (pos_ >= bytes_.size()) return std::unexpected(std::string("Input/output error"));
            const std::size_t n = std::min(size, bytes_.size() - pos_);
            std::memcpy(buffer, bytes_.data() + pos_, n);
            pos_ += n;
            return n;
        }

     private:
        std::string bytes_;
        std::size_t pos_ = 0;
    };
    const std::string whole = snap_test_bytes(snap_test_graph());
    // The source breaks before the header, right after its 16 bytes, in the middle, and just
    // before the last trailer byte. The result must be an Io error in each case, where the same
    // cut with a normal end of input is Corrupt.
    for (std::size_t cut : {std::size_t{0}, std::size_t{16}, whole.size() / 2, whole.size() - 1}) {
        TraversalGraph g;
        auto r = snap::load_snapshot(std::make_unique<Failing>(whole.substr(0, cut)), snap::LoadLimits{}, g);
        ASSERT_FALSE(r.has_value()) << cut;
        EXPECT_EQ(r.error().kind, PersistError::Kind::Io) << cut;
        EXPECT_EQ(r.error().display(), "I/O error while reading the snapshot: Input/output error") << cut;
        EXPECT_TRUE(marrowvine::persist::store::diagnostic_text(r.error()).starts_with(
            "Error: I/O error while reading the snapshot: Input/output error\n"
            "Caused by: Input/output error\nHelp: "))
            << cut;
    }
}

// A loaded graph's edges answer liveness and label from their label bytes: each byte must
// agree with the slot the load filled, for narrow, wide and absent labels, and every edge
// must read back the label it was saved with.
TEST(PersistSnapshot, LoadedEdgesLabelBytesAgreeWithTheirSlots) {
    namespace mg = marrowvine::graph;
    TraversalGraph g;
    std::vector<mg::VertexHandle> vs;
    for (int i = 0; i < 40; ++i) vs.push_back(*g.add_vertex("v" + std::to_string(i), {}, PropertyMap{}));
    // 300 labels: numbers past what a byte holds; every seventh edge without one.
    for (int i = 0; i < 900; ++i) {
        std::optional<std::string> label;
        // Labels repeat after 300 edges, so "l5" belongs to edges 5, 305 and 605. The edges 0, 7,
        // 14 and so on get none.
        if (i % 7 != 0) label = "l" + std::to_string(i % 300);
        ASSERT_TRUE(g.add_edge("e" + std::to_string(i), label, vs[i % 40], vs[(i * 3) % 40], PropertyMap{}));
    }
    // Drops every eleventh edge before saving, so the saved graph has gaps and the final loop also
    // meets ids that must be missing after the load.
    for (int i = 0; i < 900; i += 11) ASSERT_TRUE(g.drop_edge(*g.find_edge("e" + std::to_string(i))));
    TraversalGraph back;
    auto r = snap_test_load(snap_test_bytes(g), back);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_EQ(back.edge_count(), g.edge_count());
    const auto& slots = back.slots();
    bool wide = false;
    for (std::uint32_t e = 0; e < back.edge_slot_count(); ++e) {
        // A slot without a source holds no edge, and its byte must say vacant. The label of such a
        // slot is not looked at.
        if (slots.source(e) == mg::kNoIndex) {
            EXPECT_EQ(slots.edge_label_byte(e), mg::kByteVacant) << e;
            continue;
        }
        EXPECT_EQ(slots.edge_label_byte(e), mg::edge_label_byte_of(slots.edge(e).label)) << e;
        // Records that at least one label number was too large for its byte. Without the check
        // after the loop the test could pass without having covered that case.
        wide = wide || slots.edge_label_byte(e) == mg::kByteReadTag;
    }
    EXPECT_TRUE(wide);
    // Reading one position past the last slot is expected to give the vacant mark.
    EXPECT_EQ(slots.edge_label_byte(back.edge_slot_count()), mg::kByteVacant);
    for (int i = 0; i < 900; ++i) {
        const std::string id = "e" + std::to_string(i);
        const auto was = g.find_edge(id);
        const auto now = back.find_edge(id);
        // A dropped edge must be missing from both graphs and is then skipped. Edges are matched
        // by id, because a slot number in one graph need not name the same edge in the other.
        ASSERT_EQ(was.has_value(), now.has_value()) << id;
        if (!was) continue;
        EXPECT_TRUE(back.is_live(*now)) << id;
        EXPECT_EQ(back.edge_label(*now), g.edge_label(*was)) << id;
    }
}
