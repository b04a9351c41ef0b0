/*
 * Writes a small graph as a packed snapshot stream, cuts out its first vertex segment and checks
 * that the streaming reader judges it as the in-memory verifier does. Segments are damaged byte by
 * byte and by random edits, with the manifest row either left as it was or adjusted to the new
 * bytes, which decides whether the whole-file comparison or the structural checks speak. The last
 * test feeds the same graph twice, first to a planner and then to an emitter that follows the
 * plans, and expects the encoder's own bytes. Feeding the emitter other input than the planner saw
 * has to fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "persist/codec.hpp"
#include "persist/encoder.hpp"
#include "persist/segment_stream.hpp"
#include "persist/snapshot.hpp"
#include "value/property_map.hpp"

namespace snap = marrowvine::persist::snapshot;
namespace pman = marrowvine::persist::manifest;
namespace penc = marrowvine::persist::encoder;
namespace pseg = marrowvine::persist::segment;
namespace pcodec = marrowvine::persist::codec;
using marrowvine::graph::TraversalGraph;
using marrowvine::persist::PersistError;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace stream_cases {

struct Section {
    std::uint8_t kind;
    std::string body;
};

// The sections of a packed stream, without header and trailer.
std::vector<Section> sections(const std::string& s) {
    std::vector<Section> out;
    // The stream header takes 16 bytes. Each section is then one kind byte, eight length bytes and
    // the body, so the next section starts 9 + len further on. The loop stops once no more than
    // the four trailer bytes are left.
    std::size_t at = 16;
    while (at + 4 < s.size()) {
        std::uint64_t len = 0;
        // The length is little-endian, so reading starts at the highest byte, at + 8, and goes
        // down to at + 1. The bytes 2C 01 followed by six zeros give 0x012C = 300.
        for (int i = 8; i >= 1; --i) len = (len << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
        out.push_back({static_cast<std::uint8_t>(s[at]), s.substr(at + 9, static_cast<std::size_t>(len))});
        at += 9 + static_cast<std::size_t>(len);
    }
    return out;
}

std::string write(const TraversalGraph& g, const snap::WriteOptions& o) {
    std::string out;
    auto r = snap::write_snapshot(
        g,
        [&](std::string_view b) -> std::expected<void, PersistError> {
            out.append(b);
            return {};
        },
        o);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and so
    // only fit functions that return void.
    EXPECT_TRUE(r.has_value());
    return out;
}

// Builds a chain v0 to v5 with five edges e0 to e4, each from vertex i to i + 1. Every vertex and
// edge carries one integer property, which is where the six vertex properties counted in the
// planner test come from.
TraversalGraph graph() {
    TraversalGraph g;
    std::vector<marrowvine::graph::VertexHandle> vs;
    for (int i = 0; i < 6; ++i) {
        auto v = g.add_vertex("v" + std::to_string(i), {"l"}, PropertyMap{{"n", ElementProperty::integer(i)}});
        EXPECT_TRUE(v.has_value());
        vs.push_back(*v);
    }
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(g.add_edge("e" + std::to_string(i), std::string("x"), vs[static_cast<std::size_t>(i)],
                               vs[static_cast<std::size_t>(i) + 1], PropertyMap{{"w", ElementProperty::integer(i)}}));
    return g;
}

snap::WriteOptions options() {
    snap::WriteOptions o;
    o.created_at = 1;
    // Forty bytes is small enough that even six vertices spread over several chunks; with a single
    // chunk, the checks on chunk order and on stopping early would show nothing.
    return o.with_chunk_bytes(40);
}

// Both verifiers over one segment whose manifest row is made to match the bytes.
std::pair<std::string, std::string> verify_both(pman::Manifest m, std::size_t index, const std::string& bytes) {
    // The manifest is taken by value, so the caller's row stays as it was. Without the new length
    // and checksum, both verifiers could stop at the whole-file comparison and the structural
    // checks would never be compared.
    m.segments[index].length = bytes.size();
    m.segments[index].crc = pcodec::crc(bytes);
    auto mem = pseg::check_segment(m, index, pcodec::as_bytes(bytes), "seg");
    snap::MemorySource src(bytes);
    auto stream = snap::check_segment_stream(m, index, src, "seg");
    return {mem ? "ok" : mem.error().display(), stream ? "ok" : stream.error().display()};
}

// Wraps a memory source and adds up the bytes really handed out, so a test can tell whether the
// reader stopped early. With fail set, each read returns an error before the inner source is
// touched.
class CountingSource : public snap::ByteSource {
 public:
    explicit CountingSource(std::string_view b, bool fail = false) : inner_(b), fail_(fail) {}
    std::expected<std::size_t, std::string> read(char* buffer, std::size_t size) override {
        if (fail_) return std::unexpected(std::string("device gone"));
        auto n = inner_.read(buffer, size);
        if (n) consumed += *n;
        return n;
    }
    std::size_t consumed = 0;

 private:
    snap::MemorySource inner_;
    bool fail_;
};

}  // namespace stream_cases

TEST(PersistSegmentStream, AgreesWithTheInMemoryVerifier) {
    std::string stream = stream_cases::write(stream_cases::graph(), stream_cases::options());
    auto secs = stream_cases::sections(stream);
    // Section 0 holds the encoded manifest and section 2 the first vertex segment, which is row 0
    // of that manifest; the index 0 used from here on relies on this pairing.
    auto m = pman::Manifest::decode(pcodec::as_bytes(secs[0].body));
    ASSERT_TRUE(m.has_value());
    ASSERT_EQ(secs[2].kind, snap::kSectionVertices);
    const std::string seg = secs[2].body;

    // Intact: every chunk visited in order, each against its own row.
    snap::MemorySource ok(seg);
    std::vector<std::uint64_t> offsets;
    auto r = snap::read_segment_stream(
        *m, 0, ok, "seg",
        [&](const pman::ChunkRow& row, const pseg::RawChunk& c) -> std::expected<void, snap::StreamFault> {
            EXPECT_EQ(row.offset, c.offset);
            offsets.push_back(c.offset);
            return {};
        });
    ASSERT_TRUE(r.has_value()) << r.error().display();
    ASSERT_GT(offsets.size(), 1u);
    // Compared with the manifest's own list, so a chunk that was skipped or visited twice would
    // show up.
    EXPECT_EQ(offsets.size(), m->chunks_of(0).size());

    // Any changed byte under the intact row: the file differs from the manifest.
    for (std::size_t i = 0; i < seg.size(); ++i) {
        std::string bad = seg;
        // One flipped bit always changes a CRC. Whatever structure the byte belongs to, the answer
        // must be the whole-file error at byte 0 and not some parse error met on the way.
        bad[i] = static_cast<char>(bad[i] ^ 0x10);
        snap::MemorySource src(bad);
        auto e = snap::check_segment_stream(*m, 0, src, "seg");
        ASSERT_FALSE(e.has_value()) << i;
        EXPECT_EQ(e.error().display(), "Corrupt seg at byte 0: segment length or checksum differs from the manifest");
    }
    // Too long or too short under the intact row: the same.
    for (const std::string& bad : {seg + "x", seg.substr(0, seg.size() - 1), std::string()}) {
        snap::MemorySource src(bad);
        auto e = snap::check_segment_stream(*m, 0, src, "seg");
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().display(), "Corrupt seg at byte 0: segment length or checksum differs from the manifest");
    }

    // With the row made to match, a structural fault is reported alike by both
    // verifiers, wherever the byte was changed.
    for (std::size_t i = 0; i < seg.size(); ++i) {
        std::string bad = seg;
        bad[i] = static_cast<char>(bad[i] ^ 0x01);
        auto [mem, str] = stream_cases::verify_both(*m, 0, bad);
        // A matching manifest row does not make the segment valid: each byte is still covered by
        // some check inside it. The next line compares the full texts, so both verifiers must also
        // agree on position and wording.
        EXPECT_NE(mem, "ok") << i;
        EXPECT_EQ(mem, str) << "byte " << i;
    }

    // Bounded mutation loop: inserted, removed and rewritten bytes never crash
    // either verifier, and both accept or refuse alike.
    std::mt19937_64 rng(0x5e9);
    for (int iter = 0; iter < 2000; ++iter) {
        std::string bad = seg;
        // Makes one to four edits. The test for empty comes before each one because rng() %
        // bad.size() would divide by zero once everything has been erased.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0 && !bad.empty(); --k) {
            std::size_t at = rng() % bad.size();
            switch (rng() % 3) {
                case 0: bad[at] = static_cast<char>(rng()); break;
                case 1: bad.insert(bad.begin() + static_cast<std::ptrdiff_t>(at), static_cast<char>(rng())); break;
                // Erasing up to eight bytes near the end is well defined, since std::string::erase
                // clamps the count to what is left.
                default: bad.erase(at, 1 + rng() % 8); break;
            }
        }
        auto [mem, str] = stream_cases::verify_both(*m, 0, bad);
        // Only the verdict is compared here, not the text: several edits can break several things
        // at once, and the two verifiers may meet them in a different order. An edit can also
        // write back the same byte, so "ok" from both is a valid outcome.
        EXPECT_EQ(mem == "ok", str == "ok") << iter << ": " << mem << " / " << str;
    }
}

TEST(PersistSegmentStream, HeaderFieldsVisitorFaultsAndIo) {
    std::string stream = stream_cases::write(stream_cases::graph(), stream_cases::options());
    auto secs = stream_cases::sections(stream);
    auto m = pman::Manifest::decode(pcodec::as_bytes(secs[0].body));
    ASSERT_TRUE(m.has_value());
    const std::string seg = secs[2].body;
    // The header checksum covers bytes 0 to 59 and is stored little-endian in bytes 60 to 63. It
    // has to be renewed after a header edit, or the checksum error would hide the field being
    // tested.
    auto with_header_crc = [](std::string b) {
        std::uint32_t c = pcodec::crc(std::string_view(b.data(), 60));
        for (int i = 0; i < 4; ++i) b[60 + static_cast<std::size_t>(i)] = static_cast<char>((c >> (8 * i)) & 0xFF);
        return b;
    };

    std::string v2 = seg;
    // Byte 8 is the lowest byte of the format version. A newer version is reported as unsupported,
    // while version 0, tried below, counts as corruption.
    v2[8] = 2;
    auto [mem2, str2] = stream_cases::verify_both(*m, 0, with_header_crc(v2));
    EXPECT_EQ(
        str2,
        "Unsupported format version 2 of the seg: written by a newer Marrowvine (this build reads up to version 1)");
    EXPECT_EQ(mem2, str2);
    std::string v0 = seg;
    v0[8] = 0;
    EXPECT_EQ(stream_cases::verify_both(*m, 0, with_header_crc(v0)).second,
              "Corrupt seg at byte 8: segment format version 0");
    // Reserved header bytes may hold anything the header checksum agrees with.
    std::string reserved = seg;
    reserved[14] = 7;
    reserved[50] = 9;
    EXPECT_EQ(stream_cases::verify_both(*m, 0, with_header_crc(reserved)).second, "ok");

    // A vertex segment offered as an edge segment row.
    pman::Manifest as_edge = *m;
    // Only the manifest's kind is changed. The bytes still match the row's length and checksum, so
    // the kind stored at byte 12 of the segment is what disagrees.
    as_edge.segments[0].kind = 2;
    snap::MemorySource src(seg);
    auto k = snap::check_segment_stream(as_edge, 0, src, "seg");
    ASSERT_FALSE(k.has_value());
    EXPECT_EQ(k.error().display(), "Corrupt seg at byte 12: segment kind 1, expected 2");

    // A visitor's own failure ends the read at once.
    stream_cases::CountingSource counting(seg);
    int seen = 0;
    auto v = snap::read_segment_stream(
        *m, 0, counting, "seg",
        [&](const pman::ChunkRow&, const pseg::RawChunk&) -> std::expected<void, snap::StreamFault> {
            if (++seen == 2)
                return std::unexpected(snap::StreamFault::persist(PersistError::encode("a chunk", "stop")));
            return {};
        });
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().display(), "Cannot encode a chunk: stop");
    EXPECT_EQ(seen, 2);
    // Fewer bytes consumed than the segment holds shows that the rest was not read merely to
    // finish the checksum.
    EXPECT_LT(counting.consumed, seg.size());

    // A source that cannot be read gives an Io error, kept apart from Corrupt: it says nothing
    // about the content of the segment.
    stream_cases::CountingSource failing(seg, true);
    auto io = snap::check_segment_stream(*m, 0, failing, "seg");
    ASSERT_FALSE(io.has_value());
    EXPECT_EQ(io.error().kind, PersistError::Kind::Io);
    EXPECT_EQ(io.error().display(), "I/O error while reading a snapshot segment: device gone");
}

namespace stream_cases {

// Collects each segment as a pair of file name and bytes, and enforces the call order begin, any
// number of put, end. A call out of turn returns an error, which the emitter's caller then sees.
class Files : public penc::SegmentSink {
 public:
    std::expected<void, PersistError> begin(const penc::SegmentPlan& plan) override {
        if (open) return std::unexpected(PersistError::encode("a segment", "begun twice"));
        files.push_back({plan.entry.file, {}});
        open = true;
        return {};
    }
    std::expected<void, PersistError> put(std::string_view b) override {
        if (!open) return std::unexpected(PersistError::encode("a segment", "written before it began"));
        files.back().second.append(b);
        return {};
    }
    std::expected<void, PersistError> end() override {
        if (!open) return std::unexpected(PersistError::encode("a segment", "ended before it began"));
        open = false;
        return {};
    }
    std::vector<std::pair<std::string, std::string>> files;
    bool open = false;
};

// Feeds the graph's vertices in id order; `skip` leaves one out, `bump` changes one.
std::expected<void, PersistError> feed(const TraversalGraph& g, penc::ElementSink& sink, int skip = -1, int bump = -1) {
    std::vector<std::string> ids;
    g.for_each_vertex([&](marrowvine::graph::VertexHandle h) { ids.emplace_back(g.vertex_id_at(h.index)); });
    // Plan and output can only match if both passes see the vertices in the same order, so the ids
    // are sorted instead of relying on the graph's own iteration order.
    std::sort(ids.begin(), ids.end());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (static_cast<int>(i) == skip) continue;
        auto h = g.find_vertex(ids[i]);
        std::vector<std::string_view> labels;
        auto label_list = g.vertex_labels(*h);
        for (auto l : *label_list) labels.push_back(l);
        // A copy, so the bump changes only what the sink is given; the graph itself stays the same
        // for the next feed.
        PropertyMap props = *g.vertex_properties(*h);
        if (static_cast<int>(i) == bump)
            props.insert(marrowvine::value::SmallString("bump"), ElementProperty::integer(99));
        if (auto r = sink.vertex(ids[i], labels, props); !r) return r;
    }
    return {};
}

}  // namespace stream_cases

TEST(PersistSegmentStream, MergePlannerAndEmitterReproduceTheEncoder) {
    TraversalGraph g = stream_cases::graph();
    // A limit of 120 bytes per segment splits the six vertices over more than one segment, so the
    // plans must also reproduce the segment boundaries.
    auto o = stream_cases::options().with_segment_bytes(120);
    std::string stream = stream_cases::write(g, o);
    auto secs = stream_cases::sections(stream);
    std::vector<std::string> vertex_segments;
    for (const auto& s : secs)
        if (s.kind == snap::kSectionVertices) vertex_segments.push_back(s.body);
    ASSERT_GT(vertex_segments.size(), 1u);

    // The encoder gave the graph its lineage id; the segments carry it.
    const auto lineage = g.graph_id();
    // The 128-bit lineage id is passed as its upper and lower 64 bits. It is read only after the
    // stream was written, because that write is what assigns it; a different id would give
    // different segment bytes.
    penc::KindPlanner planner(
        pseg::kKindVertices,
        marrowvine::value::Uuid{static_cast<std::uint64_t>(lineage >> 64), static_cast<std::uint64_t>(lineage)}, o);
    ASSERT_TRUE(stream_cases::feed(g, planner).has_value());
    // finish closes the last chunk and segment, so it has to come before take_plans.
    planner.finish();
    EXPECT_EQ(planner.elements(), 6u);
    EXPECT_EQ(planner.properties(), 6u);
    auto plans = planner.take_plans();
    ASSERT_EQ(plans.size(), vertex_segments.size());

    stream_cases::Files files;
    penc::KindEmitter emitter(pseg::kKindVertices, o, files, plans);
    ASSERT_TRUE(stream_cases::feed(g, emitter).has_value());
    ASSERT_TRUE(emitter.finish().has_value());
    ASSERT_EQ(files.files.size(), plans.size());
    for (std::size_t i = 0; i < plans.size(); ++i) {
        EXPECT_EQ(files.files[i].first, plans[i].entry.file);
        EXPECT_TRUE(files.files[i].second == vertex_segments[i]) << i;
    }

    const std::string changed =
        "Cannot encode a snapshot: the input changed while the snapshot was written (a chunk differs from its plan)";
    // Vertex v5 is missing at the end, v2 has an extra property, or v0 is missing at the start.
    // The plans stay those of the unchanged graph.
    for (auto [skip, bump] : {std::pair{5, -1}, std::pair{-1, 2}, std::pair{0, -1}}) {
        stream_cases::Files out;
        penc::KindEmitter e(pseg::kKindVertices, o, out, plans);
        auto fed = stream_cases::feed(g, e, skip, bump);
        // A change can surface while feeding or, as with a missing last vertex, only when finish
        // finds the plan incomplete. finish is called only if the feed succeeded, so the first
        // error is the one compared.
        auto done = fed ? e.finish() : fed;
        ASSERT_FALSE(done.has_value()) << skip << " " << bump;
        EXPECT_EQ(done.error().display(), changed);
    }
}
