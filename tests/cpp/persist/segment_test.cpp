/*
 * Encodes vertices and edges into chunks, checks the exact bytes and header fields, and decodes
 * them again. An encoder gathers elements and hands out a chunk either from the call that reaches
 * its target size or from finish. A helper turns such a chunk into the form the decoders take, and
 * the damage tests then alter one field or byte of that form. Decoding errors give the chunk's
 * file offset as position and the place inside the payload in the message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persist/segment.hpp"
#include "value/property_map.hpp"

namespace seg = marrowvine::persist::segment;
namespace scodec = marrowvine::persist::codec;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace segment_cases {

std::string hex(std::string_view s) {
    std::string out;
    static const char* d = "0123456789abcdef";
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// The head is parsed back from its encoded bytes, so a decoder sees only what a file would hold.
// The offset does not affect decoding; it comes back as the position of an error.
seg::RawChunk raw(const seg::EncodedChunk& c, std::uint64_t offset = 0) {
    auto h = seg::parse_head(scodec::as_bytes(c.head));
    seg::RawChunk raw;
    raw.bytes = scodec::as_bytes(c.bytes);
    raw.offset = offset;
    raw.raw_len = h.raw_len;
    raw.count = h.count;
    raw.crc = h.crc;
    raw.codec = h.codec;
    return raw;
}

}  // namespace segment_cases

TEST(PersistSegment, ChunkLayoutOfOneVertexAndOneEdge) {
    seg::ChunkEncoder ve(seg::kKindVertices, true, 1 << 20);
    PropertyMap props{{"age", ElementProperty::integer(29)}};
    // The outer result says whether the vertex was accepted, the inner optional holds a chunk once
    // the target is reached. With a target of 1 << 20 bytes nothing is due yet.
    ASSERT_FALSE(ve.vertex("1", {"person"}, &props)->has_value());
    auto vc = ve.finish();
    ASSERT_TRUE(vc.has_value());
    // The string table comes first: count 2, then "person" and "age", each after its length byte,
    // 12 bytes in all. The vertex record takes 8 more and refers to strings by table index, which
    // gives the raw_len of 20 checked below.
    EXPECT_EQ(segment_cases::hex(vc->bytes),
              "0206706572736f6e03616765"
              "0131010001010"
              "33a");
    auto vh = seg::parse_head(scodec::as_bytes(vc->head));
    EXPECT_EQ(vh.raw_len, 20u);
    EXPECT_EQ(vh.stored_len, 20u);
    // Compression was requested, but this chunk is stored with codec 0 and equal lengths; the 200
    // similar vertices in the next test do get codec 1.
    EXPECT_EQ(vh.codec, 0);
    EXPECT_EQ(vh.count, 1u);
    EXPECT_EQ(vh.crc, seg::chunk_crc(scodec::as_bytes(vc->head), scodec::as_bytes(vc->bytes)));
    // finish has emptied the encoder, so a second call has no chunk to return.
    EXPECT_FALSE(ve.finish().has_value());

    seg::ChunkEncoder ee(seg::kKindEdges, true, 1 << 20);
    ASSERT_TRUE(ee.edge("7", "knows", "1", "2", nullptr).has_value());
    auto ec = ee.finish();
    // The edge refers to the table's first string as 1, whereas the vertex above used 0 for its
    // first label. An edge label is optional.
    EXPECT_EQ(segment_cases::hex(ec->bytes),
              "01056b6e6f7773"
              "0137010131013200");
    auto edges = seg::decode_edge_chunk(segment_cases::raw(*ec), 128);
    ASSERT_TRUE(edges.has_value()) << edges.error().message;
    ASSERT_EQ(edges->size(), 1u);
    EXPECT_EQ((*edges)[0].label, std::optional<std::string>("knows"));
    EXPECT_EQ((*edges)[0].out_id, "1");
    EXPECT_EQ((*edges)[0].in_id, "2");
}

TEST(PersistSegment, TargetsAndCompressedRoundTrip) {
    seg::ChunkEncoder one(seg::kKindVertices, false, 0);
    // A target of 0 is raised to 1, so every element fills its chunk and is returned at once, as
    // both first and last id.
    EXPECT_EQ(one.target(), 1u);
    auto first = one.vertex("a", {}, nullptr);
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ((*first)->first_id, "a");
    EXPECT_EQ((*first)->last_id, "a");

    seg::ChunkEncoder enc(seg::kKindVertices, true, 1 << 20);
    std::vector<std::string> ids;
    for (int i = 0; i < 200; ++i) {
        ids.push_back("v" + std::to_string(1000 + i));
        PropertyMap p{{"name", ElementProperty::string("same text repeated again")},
                      {"nested", ElementProperty::property_map(PropertyMap{{"k", ElementProperty::integer(i)}})}};
        ASSERT_FALSE(enc.vertex(ids.back(), {"person", "employee"}, &p)->has_value());
    }
    auto c = enc.finish();
    auto h = seg::parse_head(scodec::as_bytes(c->head));
    EXPECT_EQ(h.codec, 1);
    EXPECT_LT(h.stored_len, h.raw_len);
    auto back = seg::decode_vertex_chunk(segment_cases::raw(*c), 128);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    ASSERT_EQ(back->size(), 200u);
    EXPECT_EQ((*back)[7].id, ids[7]);
    EXPECT_EQ((*back)[7].labels, (std::vector<std::string>{"person", "employee"}));
    EXPECT_EQ((*back)[7].properties.get("nested")->map().get("k")->number().as_int(), 7);
}

TEST(PersistSegment, RefusedPropertyLeavesTheChunkAsItWas) {
    seg::ChunkEncoder enc(seg::kKindVertices, false, 1 << 20);
    ASSERT_TRUE(enc.vertex("a", {"l"}, nullptr).has_value());
    PropertyMap bad{{"p", ElementProperty::vertex_ref(PropertyMap{{"id", ElementProperty::integer(1)}})}};
    // The vertex is refused because of its property, after encoding it has begun. Nothing of "x"
    // may remain, or the count and the bytes would disagree; the single vertex "a" must still
    // decode.
    auto r = enc.vertex("x", {}, &bad);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "Cannot encode vertex 'x': property 'p': a vertex is not a storable value");
    auto c = enc.finish();
    EXPECT_EQ(c->count, 1u);
    EXPECT_EQ(c->last_id, "a");
    EXPECT_EQ(seg::decode_vertex_chunk(segment_cases::raw(*c), 128)->size(), 1u);
}

TEST(PersistSegment, DamagedChunksReportTheirOffset) {
    seg::ChunkEncoder enc(seg::kKindEdges, false, 1 << 20);
    ASSERT_TRUE(enc.edge("e1", std::nullopt, "a", "b", nullptr).has_value());
    ASSERT_TRUE(enc.edge("e2", std::nullopt, "a", "b", nullptr).has_value());
    auto c = enc.finish();

    auto fewer = segment_cases::raw(*c, 4242);
    // The payload still holds two records while the count says one, so decoding ends with bytes
    // left over.
    fewer.count = 1;
    auto e = seg::decode_edge_chunk(fewer, 128);
    ASSERT_FALSE(e.has_value());
    // Records start after the one-byte empty table; the second record is 9 bytes in.
    EXPECT_EQ(e.error().message, "bytes after the chunk's last element (payload byte 9)");
    EXPECT_EQ(e.error().position, 4242u);

    std::string bytes = c->bytes;
    // Byte 0 is the empty table, bytes 1 to 3 are the length and text of "e1", and byte 4 is the
    // label reference. Positions in records are counted after the table, so the message says 4 - 1
    // = 3.
    bytes[4] = 5;  // e1's label reference: 5 with an empty table
    auto raw = segment_cases::raw(*c, 99);
    raw.bytes = scodec::as_bytes(bytes);
    auto l = seg::decode_edge_chunk(raw, 128);
    ASSERT_FALSE(l.has_value());
    EXPECT_EQ(l.error().message, "label reference out of range (payload byte 3)");
    EXPECT_EQ(l.error().position, 99u);

    // The whole payload is a table count of 9 with nothing after it. The count is checked against
    // the bytes that remain, so it is refused at byte 0 before any string is read.
    std::string table_count("\x09", 1);
    seg::RawChunk t;
    t.bytes = scodec::as_bytes(table_count);
    t.raw_len = 1;
    auto te = seg::decode_vertex_chunk(t, 128);
    ASSERT_FALSE(te.has_value());
    EXPECT_EQ(te.error().message, "count 9 exceeds what the remaining bytes can hold (payload byte 0)");

    auto shrunk = segment_cases::raw(*c);
    // The chunk is stored uncompressed, so the declared raw length must equal the stored one; a
    // single byte more is refused.
    shrunk.raw_len += 1;
    auto se = seg::decode_edge_chunk(shrunk, 128);
    ASSERT_FALSE(se.has_value());
    EXPECT_NE(se.error().message.find("declares"), std::string::npos);
}
