/*
 * Checks the persistence layer's binary formats through GoogleTest, pinning exact bytes, error
 * texts and error positions. The codec tests encode into a Buffer, wrap the bytes in a Reader and
 * compare the decoded value with the input, or feed hand-written bytes to provoke one chosen
 * failure. The definition tests build on that: a property map becomes a payload, payloads sit in
 * records, and records sit in an ordered table or convert to and from catalog definitions. Tests
 * share no mutable state, so they can run in any order. A change that breaks a pinned byte string
 * here also changes how existing stored data is read.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "persist/codec.hpp"
#include "persist/definitions.hpp"
#include "persist/persist_error.hpp"
#include "value/property_map.hpp"
#include "value/uuid.hpp"

namespace codec = marrowvine::persist::codec;
namespace defs = marrowvine::persist::definitions;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

namespace {

// Renders bytes as lowercase hex, two digits a byte, so binary encodings can be compared and
// printed in failure messages.
std::string codec_hex(const std::string& s) {
    std::string out;
    // Iterating as unsigned char matters: where plain char is signed, a byte such as 0xff would be
    // negative and c >> 4 would index before the digit table.
    for (unsigned char c : s) {
        static const char* d = "0123456789abcdef";
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// Encodes one value with its leading tag. A failed write is recorded with EXPECT and not ASSERT,
// because ASSERT needs a void function; the caller still gets whatever the buffer holds, so the
// test carries on after the failure.
std::string codec_encode(const ElementProperty& v) {
    codec::Buffer b;
    auto r = codec::put_value(b, v);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    return b;
}

// Wraps the integer 1 in the given number of single-element arrays, building from the inside out.
// With 2 levels the result is [[1]]; with 0 it is the bare integer. The nesting tests use it to
// sit exactly on and just past the depth limit.
ElementProperty codec_nested_arrays(std::size_t levels) {
    ElementProperty v = ElementProperty::integer(1);
    for (std::size_t i = 0; i < levels; ++i) v = ElementProperty::array({v});
    return v;
}

}  // namespace

TEST(PersistCodec, ScalarEncodings) {
    struct Case {
        ElementProperty value;
        std::string hex;
    };
    // Each value starts with a tag byte. Integers follow tag 03 as a zigzag varint, which keeps
    // small negative numbers short: 0 becomes 0, -1 becomes 1, 1 becomes 2. INT64_MIN maps to the
    // largest u64, hence nine ff bytes and a final 01. Booleans are carried by the tag alone (01
    // or 02), and a UUID is its 16 bytes, high half first, with no length in front.
    std::vector<Case> cases = {
        {ElementProperty::string(""), "0500"},
        {ElementProperty::integer(0), "0300"},
        {ElementProperty::integer(-1), "0301"},
        {ElementProperty::integer(1), "0302"},
        {ElementProperty::integer(INT64_MIN), "03ffffffffffffffffff01"},
        {ElementProperty::null(), "00"},
        {ElementProperty::boolean(false), "01"},
        {ElementProperty::boolean(true), "02"},
        {ElementProperty::uuid({0x0102030405060708ULL, 0x090a0b0c0d0e0f10ULL}), "060102030405060708090a0b0c0d0e0f10"},
    };
    // Both directions are checked against the same case: the value must give the pinned bytes, and
    // those bytes must give the value back with nothing left over in the reader.
    for (const auto& c : cases) {
        std::string bytes = codec_encode(c.value);
        EXPECT_EQ(codec_hex(bytes), c.hex) << c.value.debug();
        codec::Reader r(bytes);
        auto back = codec::read_value(r, 128);
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, c.value);
        EXPECT_TRUE(r.at_end());
    }
}

TEST(PersistCodec, EveryValueKindRoundTrips) {
    // The inner map adds a nested level and a non-ASCII string, whose byte length is larger than
    // its character count.
    PropertyMap inner{{"x", ElementProperty::floating(-0.5)}, {"y", ElementProperty::string("héllo")}};
    PropertyMap props{{"n", ElementProperty::null()},
                      {"b", ElementProperty::boolean(true)},
                      {"i", ElementProperty::integer(INT64_MAX)},
                      {"f", ElementProperty::floating(1e300)},
                      {"s", ElementProperty::string("a long string that does not fit inline anywhere")},
                      {"u", ElementProperty::uuid({1, 2})},
                      {"a", ElementProperty::array({ElementProperty::integer(1), ElementProperty::string("two")})},
                      {"m", ElementProperty::property_map(inner)}};
    codec::Buffer b;
    // put_properties writes a bare map without the value tag that put_value puts first, so the
    // result must be read with read_properties and not read_value.
    ASSERT_TRUE(codec::put_properties(b, &props).has_value());
    codec::Reader r(b);
    auto back = codec::read_properties(r, 128);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, props);
    // Stored order is kept.
    std::size_t i = 0;
    // Compares keys position by position, so a reader that returned the right entries in another
    // order would fail here.
    for (const auto& e : *back) EXPECT_EQ(e.key.view(), props.at(i++).key.view());

    // A null map pointer is accepted and written as a map that reads back with no entries.
    codec::Buffer empty;
    ASSERT_TRUE(codec::put_properties(empty, nullptr).has_value());
    codec::Reader er(empty);
    EXPECT_TRUE(codec::read_properties(er, 128)->empty());
}

TEST(PersistCodec, CompressedTextIsStoredExpandedAndDamageFailsTheWrite) {
    std::string text(5000, 'q');
    auto ct = marrowvine::value::CompressedText::compress(text);
    ASSERT_TRUE(ct.has_value());
    // The compressed form exists only in memory. The writer expands it, so the reader returns an
    // ordinary string with the full 5000 characters and cannot tell that it was ever compressed.
    std::string bytes = codec_encode(ElementProperty::compressed(*ct));
    codec::Reader r(bytes);
    auto back = codec::read_value(r, 128);
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->is_string());
    EXPECT_EQ(back->str().view(), text);

    // A block that does not expand must fail the write, not become "".
    auto broken = marrowvine::value::CompressedText::from_parts({0xff, 0xff, 0xff}, {}, 100);
    PropertyMap props{{"bad", ElementProperty::compressed(broken)}};
    codec::Buffer b;
    auto w = codec::put_properties(b, &props);
    ASSERT_FALSE(w.has_value());
    // The property key is put in front of the message, so a failed write names the value that
    // caused it.
    EXPECT_EQ(w.error(), "property 'bad': compressed property: the value does not decompress");
}

// Graph references and maps with non-string keys can be held in an ElementProperty but have no
// stored form. The write has to fail with a message naming the property.
TEST(PersistCodec, RefusedKinds) {
    PropertyMap vm{{"id", ElementProperty::integer(1)}};
    struct Case {
        ElementProperty value;
        std::string message;
    };
    std::vector<Case> cases = {
        {ElementProperty::vertex_ref(vm), "property 'p': a vertex is not a storable value"},
        {ElementProperty::edge_ref(vm), "property 'p': an edge is not a storable value"},
        {ElementProperty::from_entries({{ElementProperty::integer(1), ElementProperty::integer(2)}}),
         "property 'p': a map with a non-string key is not a storable value"},
    };
    for (const auto& c : cases) {
        PropertyMap props{{"p", c.value}};
        codec::Buffer b;
        auto w = codec::put_properties(b, &props);
        ASSERT_FALSE(w.has_value());
        EXPECT_EQ(w.error(), c.message);
    }
}

TEST(PersistCodec, NestingWriteBoundMatchesWhatReadersAccept) {
    codec::Buffer ok;
    // Whatever the writer accepts, the loader's limit of 128 reads back.
    EXPECT_TRUE(codec::put_value(ok, codec_nested_arrays(128)).has_value());
    codec::Buffer too_deep;
    // One array more than the limit is refused at write time; otherwise data could be stored that
    // a reader using the limit of 128 would reject.
    auto w = codec::put_value(too_deep, codec_nested_arrays(129));
    ASSERT_FALSE(w.has_value());
    EXPECT_EQ(w.error(), "a value nests deeper than 128 levels");

    std::string b128 = codec_encode(codec_nested_arrays(128));
    codec::Reader r1(b128);
    EXPECT_TRUE(codec::read_value(r1, 128).has_value());
    std::string b129;
    // The writer refuses this depth, so the bytes are built by hand: 07 01 is an array tag with a
    // count of one, repeated 129 times around a final null. Each level takes two bytes, so the
    // 129th tag sits at offset 2 * 128 = 256, which is the position the reader must report.
    for (int i = 0; i < 129; ++i) b129 += std::string("\x07\x01", 2);
    b129 += std::string("\x00", 1);
    codec::Reader r2(b129);
    auto e = codec::read_value(r2, 128);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "value nests deeper than 128 levels");
    EXPECT_EQ(e.error().position, 256u);  // the 129th tag
}

TEST(PersistCodec, DecodeErrorsCarryTheirPositions) {
    struct Case {
        std::string bytes;
        std::string message;
        std::uint64_t position;
    };
    using S = std::string;
    // Lengths are given explicitly because several inputs contain zero bytes. Positions point at
    // the start of the offending field, not where reading stopped: a bad length or count after the
    // tag is reported at 1. Counts are checked against the bytes left before elements are read. An
    // array element needs at least one byte, so 5 cannot fit in 4; a map entry needs at least two,
    // a key length and a value tag, so 3 entries cannot fit in 5. Nine varint bytes carry 63 bits,
    // so a tenth byte of 02 overflows.
    std::vector<Case> cases = {
        {S("\x09", 1), "unknown value tag 9", 0},
        {S("\x03", 1), "1 bytes needed, 0 left (truncated)", 1},
        {S("\x04\x00\x00", 3), "8 bytes needed, 2 left (truncated)", 1},
        {S("\x05\x05"
           "abc",
           5),
         "string of 5 bytes runs past the end", 1},
        {S("\x05\x02\xc3\x28", 4), "invalid UTF-8 in a string", 1},
        {S("\x07\x05\x00\x00\x00\x00", 6), "count 5 exceeds what the remaining bytes can hold", 1},
        {S("\x08\x03\x00\x00\x00\x00\x00", 7), "count 3 exceeds what the remaining bytes can hold", 1},
        {S("\x08\x02\x01k\x00\x01k\x00", 8), "duplicate key in an object", 5},
        {S("\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 11), "varint overflows u64", 1},
        {S("\x03\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80", 11), "varint longer than 10 bytes", 1},
    };
    for (const auto& c : cases) {
        codec::Reader r(c.bytes);
        auto v = codec::read_value(r, 128);
        ASSERT_FALSE(v.has_value()) << codec_hex(c.bytes);
        EXPECT_EQ(v.error().message, c.message) << codec_hex(c.bytes);
        EXPECT_EQ(v.error().position, c.position) << codec_hex(c.bytes);
    }
    // The same repeated key as in the object case above, but without the 08 tag. Every offset
    // moves down by one, so the second key is at 4 instead of 5, and the wording differs between
    // property maps and nested objects.
    std::string dup("\x02\x01k\x00\x01k\x00", 7);
    codec::Reader r(dup);
    auto m = codec::read_properties(r, 128);
    ASSERT_FALSE(m.has_value());
    EXPECT_EQ(m.error().message, "duplicate property key");
    EXPECT_EQ(m.error().position, 4u);
}

TEST(PersistCodec, Varints) {
    // Zero written in two bytes is longer than needed but still accepted: the reader does not
    // insist on the shortest form.
    std::string zero("\x80\x00", 2);
    codec::Reader r(zero);
    EXPECT_EQ(*r.uvar(), 0u);
    // Nine ff bytes fill bits 0 to 62 and the final 01 sets bit 63, which makes this the largest
    // varint that fits.
    std::string big("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 10);
    codec::Reader r2(big);
    EXPECT_EQ(*r2.uvar(), UINT64_MAX);
    // The values sit on the size boundaries: 127 is the last to fit in one byte, 128 the first to
    // need two (80 01), 300 becomes ac 02, and bit 63 alone needs all ten bytes.
    for (std::uint64_t v : {0ULL, 127ULL, 128ULL, 300ULL, 1ULL << 63}) {
        codec::Buffer b;
        codec::put_uvar(b, v);
        codec::Reader rr(b);
        EXPECT_EQ(*rr.uvar(), v);
        EXPECT_TRUE(rr.at_end());
    }
}

TEST(PersistCodec, BlockCompression) {
    // Three inputs separate the reasons a block stays uncompressed. The first is one byte under
    // the 4096 threshold, the second reaches it and is highly repetitive, and the third reaches it
    // but is random, so compression gains nothing.
    std::vector<std::uint8_t> small(4095, 7), same(4096, 7), noise(4096);
    std::mt19937 rng(11);
    for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(codec::compress(small, true).codec, 0);
    EXPECT_EQ(codec::compress(noise, true).codec, 0);
    // The flag wins over size and content: with compression off, even an ideal block is stored as
    // codec 0.
    EXPECT_EQ(codec::compress(same, false).codec, 0);
    auto c = codec::compress(same, true);
    ASSERT_EQ(c.codec, 1);
    auto e = codec::decompress(1, codec::as_bytes(c.bytes), 4096);
    ASSERT_TRUE(e.has_value()) << e.error();
    // The four-iterator form of std::equal also compares lengths, so a short result cannot pass as
    // a matching prefix.
    EXPECT_TRUE(std::equal(e->data().begin(), e->data().end(), same.begin(), same.end()));

    struct Case {
        std::uint8_t codec;
        std::uint64_t declared;
        std::string message;
    };
    std::vector<std::uint8_t> four(4, 1);
    // The declared size is checked before any expansion. The second case also mismatches the 4
    // input bytes, yet must report the limit, so the limit is tested first. For LZ4 the bound is
    // 255 times the input plus 64: 4 bytes allow 1084, and 1085 is one too many.
    std::vector<Case> cases = {
        {0, 5, "uncompressed block of 4 bytes declares 5"},
        {0, 1073741825, "declared size 1073741825 exceeds the limit of 1073741824 bytes"},
        {1, 4 * 255 + 65, "declared size 1085 is beyond what 4 LZ4 bytes can hold"},
        {2, 4, "zstd block (codec 2), but this build has no `persist-zstd` feature"},
        {3, 4, "unknown codec 3"},
    };
    for (const auto& k : cases) {
        auto d = codec::decompress(k.codec, four, k.declared);
        ASSERT_FALSE(d.has_value());
        EXPECT_EQ(d.error(), k.message);
    }
    // Damaged LZ4 input fails with a message, never reads out of bounds.
    auto bad = codec::decompress(1, four, 100);
    // A declared size of 100 is within the 1084 that 4 bytes allow, so this input passes the size
    // checks and fails in the LZ4 step itself. Only the start of the message is compared.
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().rfind("LZ4", 0), 0u);
}

TEST(PersistCodec, DecodeErrorConversion) {
    // at() attaches the name of the damaged item to a decode error. A version error keeps its own
    // wording and shows no byte position, while an ordinary one is displayed as corruption at a
    // byte.
    auto newer = codec::DecodeError::newer_version("manifest", 2, 1);
    auto p = newer.at("manifest");
    EXPECT_EQ(p.display(),
              "Unsupported format version 2 of the manifest: written by a newer Marrowvine (this build reads up to "
              "version 1)");
    auto plain = codec::DecodeError::make("oops", 17).at("v-000001.seg");
    EXPECT_EQ(plain.display(), "Corrupt v-000001.seg at byte 17: oops");
}

TEST(PersistDefinitions, RecordsAndTables) {
    // The fields are name, payload, kind and flags. Table order is by kind and then name, so the
    // third record may reuse the name "a" and follow "b", because its kind 9 is higher than 1.
    defs::DefinitionRecord a{"a", std::string("\x01\x02", 2), 1, 0};
    defs::DefinitionRecord b{"b", "", 1, 0xFE};
    defs::DefinitionRecord c{"a", "opaque", 9, 1};
    codec::Buffer t;
    defs::put_table(t, {a, b, c});
    codec::Reader r(t);
    auto back = defs::read_table(r);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, (std::vector<defs::DefinitionRecord>{a, b, c}));

    // The writer stores the records as given and the reader enforces the order. Requiring strictly
    // increasing records catches a repeated entry ({a, a}) and a misplaced one ({b, a}) with the
    // same check.
    for (auto order : {std::vector<defs::DefinitionRecord>{a, a}, std::vector<defs::DefinitionRecord>{b, a}}) {
        codec::Buffer bad;
        defs::put_table(bad, order);
        codec::Reader br(bad);
        auto e = defs::read_table(br);
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().message, "definitions out of order or repeated (kind, then name)");
    }
    // A record takes at least four bytes: two single-byte fields, a name length and a payload
    // length. Three records need 12 and only 11 follow, so the count is refused before a record is
    // read.
    std::string count3 = std::string("\x03", 1) + std::string(11, '\0');
    codec::Reader cr(count3);
    EXPECT_EQ(defs::read_table(cr).error().message, "count 3 exceeds what the remaining bytes can hold");

    // The payload length 9 sits at offset 4, after two single-byte fields and the one-letter name
    // with its length, and only two bytes follow it. The literal is split so that the letters a
    // and b are not taken as part of the hex escape.
    std::string overrun(
        "\x01\x00\x01x\x09"
        "ab",
        7);
    codec::Reader orr(overrun);
    auto o = defs::read(orr);
    ASSERT_FALSE(o.has_value());
    EXPECT_EQ(o.error().message, "a definition payload of 9 bytes runs past the end");
    EXPECT_EQ(o.error().position, 4u);
}

TEST(PersistDefinitions, Payloads) {
    PropertyMap reserved{{"flags", ElementProperty::integer(1)}};
    EXPECT_EQ(defs::encode_payload(reserved).error(), "the payload key 'flags' is reserved");
    PropertyMap named{{"name", ElementProperty::string("x")}};
    // encode_payload would refuse the reserved key, so the map is written with put_properties
    // directly. This shows that the read side makes the check for itself and does not rely on the
    // writer.
    codec::Buffer raw;
    ASSERT_TRUE(codec::put_properties(raw, &named).has_value());
    auto e = defs::decode_payload(raw, 128);
    ASSERT_FALSE(e.has_value());
    EXPECT_EQ(e.error().message, "the payload key 'name' is reserved");
    EXPECT_EQ(e.error().position, 0u);

    PropertyMap ok{{"source", ElementProperty::string("g.V()")}};
    auto p = defs::encode_payload(ok);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(*defs::decode_payload(*p, 128), ok);
    // The payload must be used up exactly. The error position is the size of the valid part, which
    // is the offset of the first extra byte.
    auto trailing = defs::decode_payload(*p + "x", 128);
    ASSERT_FALSE(trailing.has_value());
    EXPECT_EQ(trailing.error().message, "trailing bytes after the payload map");
    EXPECT_EQ(trailing.error().position, p->size());
    EXPECT_EQ(defs::decode_payload("", 128).error().message, "1 bytes needed, 0 left (truncated)");
}

// Mutations of valid encodings never crash the reader and never read past the input.
TEST(PersistCodec, MutatedInputNeverCrashesTheValueReader) {
    PropertyMap props{{"a", ElementProperty::array({ElementProperty::integer(5), ElementProperty::string("xyz")})},
                      {"m", ElementProperty::property_map(PropertyMap{{"k", ElementProperty::floating(2.5)}})},
                      {"u", ElementProperty::uuid({3, 4})}};
    codec::Buffer seed;
    ASSERT_TRUE(codec::put_properties(seed, &props).has_value());
    // The fixed seed repeats the same sequence of edits on each run, so a failure can be
    // reproduced.
    std::mt19937_64 rng(20261217);
    for (int iter = 0; iter < 20000; ++iter) {
        std::string m = seed;
        int edits = 1 + static_cast<int>(rng() % 4);
        for (int k = 0; k < edits; ++k) {
            switch (rng() % 3) {
                case 0:
                    // An earlier edit in this round may have cut the string to nothing, and taking
                    // a remainder by zero would be undefined.
                    if (!m.empty()) m[rng() % m.size()] = static_cast<char>(rng());
                    break;
                // The new size lies between 0 and the current size, so this step only shortens the
                // input or leaves it as it is.
                case 1: m.resize(rng() % (m.size() + 1)); break;
                default:
                    m.insert(m.begin() + static_cast<std::ptrdiff_t>(rng() % (m.size() + 1)), static_cast<char>(rng()));
            }
        }
        codec::Reader r(m);
        auto v = codec::read_properties(r, 128);
        if (!v) {
            // A position equal to the size is valid, since truncated input is reported at its end.
            EXPECT_LE(v.error().position, m.size());
        }
    }
}

TEST(PersistDefinitions, CatalogDefinitionsKeepFlagsAndUnknownKinds) {
    namespace gd = marrowvine::graph::definition;
    auto payload = defs::encode_payload(PropertyMap{{"source", ElementProperty::string("g.V()")}});
    ASSERT_TRUE(payload.has_value());
    // Read as a payload map, the leading zero would be a count of no entries with trailing bytes
    // after it, which decode_payload refuses. Keeping these bytes therefore depends on the record
    // being carried as opaque data and not parsed.
    const std::string index_bytes("\x00\xff opaque", 8);
    const std::vector<defs::DefinitionRecord> records = {
        {"q", *payload, 1, 0xFE},  // flags of another build on a saved query
        {"idx", index_bytes, 2, 0},
        {"future", "whatever", 9, 1},
    };
    std::vector<gd::Definition> catalog;
    for (const auto& rec : records) {
        auto d = defs::decode(rec, 128);
        ASSERT_TRUE(d.has_value()) << d.error().message;
        EXPECT_EQ(d->flags, rec.flags);
        // Of these three records only the saved query is parsed into a document; the index and the
        // unknown kind keep their raw bytes, so they can be written back unchanged.
        EXPECT_EQ(d->opaque.has_value(), rec.kind != 1);
        catalog.push_back(std::move(*d));
    }
    // The full comparison covers the opaque bytes and the flags as well, including flag bits that
    // have no meaning to this code.
    auto back = defs::records_of(catalog);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, records);

    // Bit 0 of the flags marks a definition as critical. The query's 0xFE leaves that bit clear,
    // so the record of kind 9 is the one reported.
    EXPECT_EQ(defs::critical_unknown(catalog),
              "it holds the critical definition 'future' of kind 9, which this version does not know (a writer that "
              "does not maintain it would corrupt it)");
    catalog[2].flags = 0;
    EXPECT_EQ(defs::critical_unknown(catalog), std::nullopt);  // the query's bit 0 is clear; set it:
    // The query is now critical too, but its kind is one this code understands, so nothing is
    // reported.
    catalog[0].flags = 1;
    EXPECT_EQ(defs::critical_unknown(catalog), std::nullopt);
    // Kind 2 has a printable name but is carried as opaque bytes, so a critical one is still
    // reported. The record of kind 9 had its flag cleared earlier, which leaves this as the only
    // candidate.
    catalog[1].flags = 1;
    EXPECT_NE(defs::critical_unknown(catalog)->find("'idx' of property_index"), std::string::npos);

    // A document that repeats the record's own fields (a saved query's does) is written without them.
    gd::Definition repeats{gd::DefinitionKind::Compression, "c",
                           ElementProperty::property_map(PropertyMap{{"kind", ElementProperty::string("x")},
                                                                     {"name", ElementProperty::string("c")},
                                                                     {"label", ElementProperty::string("P")},
                                                                     {"path", ElementProperty::string("$.cv")},
                                                                     {"min_bytes", ElementProperty::integer(64)}})};
    // Encoding has to drop these fields first, because encode_payload refuses the reserved key
    // 'name'. The document's own kind, "x", is dropped without being compared with the
    // definition's kind, and the decoded document does not get the fields back.
    auto e = defs::records_of({repeats});
    ASSERT_TRUE(e.has_value());
    auto decoded = defs::decode((*e)[0], 128);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->document,
              ElementProperty::property_map(PropertyMap{{"label", ElementProperty::string("P")},
                                                        {"path", ElementProperty::string("$.cv")},
                                                        {"min_bytes", ElementProperty::integer(64)}}));
    auto empty = defs::decode(defs::DefinitionRecord{"q", "", 1, 0}, 128);
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().message, "1 bytes needed, 0 left (truncated)");
}

TEST(PersistDefinitions, SavedQueryParamsTravelAsJsonText) {
    namespace gd = marrowvine::graph::definition;
    const auto u = *marrowvine::value::uuid::parse_canonical("67e55044-10b1-426f-9247-bb680e5fe0c8");
    // JSON has no UUID type, so the default is stored as its canonical text. The format entry in
    // this schema is what sets it apart from an ordinary string in the stored form.
    PropertyMap uuid_schema{{"type", ElementProperty::string("string")}, {"format", ElementProperty::string("uuid")}};
    PropertyMap params{
        {"who", ElementProperty::property_map(PropertyMap{{"schema", ElementProperty::property_map(uuid_schema)},
                                                          {"default", ElementProperty::uuid(u)}})},
        {"n", ElementProperty::property_map(PropertyMap{
                  {"schema", ElementProperty::property_map(PropertyMap{{"type", ElementProperty::string("number")}})},
                  {"default", ElementProperty::floating(1.5)}})}};
    PropertyMap doc{{"kind", ElementProperty::string("query")},
                    {"name", ElementProperty::string("q")},
                    {"source", ElementProperty::string("fn q(who, n) { n }")},
                    {"params", ElementProperty::property_map(params)}};
    const gd::Definition d{gd::DefinitionKind::Query, "q", ElementProperty::property_map(doc)};

    auto rec = defs::encode(d);
    ASSERT_TRUE(rec.has_value()) << rec.error();
    // Reads the payload with the lower-level function to see what is really stored, before decode
    // turns the text back into an object. The exact comparison also pins the key order: "who"
    // stays ahead of "n", as inserted.
    auto stored = defs::decode_payload(rec->payload, 128);
    ASSERT_TRUE(stored.has_value());
    const ElementProperty* text = stored->get("params");
    ASSERT_TRUE(text != nullptr && text->is_string());
    EXPECT_EQ(text->str().view(),
              R"({"who":{"schema":{"type":"string","format":"uuid"},"default":"67e55044-10b1-426f-9247-bb680e5fe0c8"},)"
              R"("n":{"schema":{"type":"number"},"default":1.5}})");

    // Read back: the object again, the uuid default a UUID again.
    auto back = defs::decode(*rec, 128);
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back->document.map_if()->get("params"), ElementProperty::property_map(params));

    // A record written with the object itself still reads.
    PropertyMap old_form{{"source", ElementProperty::string("fn q() { 1 }")},
                         {"params", ElementProperty::property_map(params)}};
    // encode would turn params into text, so the payload is built with encode_payload to store the
    // object form. Decoding must give the same document value for either form.
    auto old_back = defs::decode({"q", *defs::encode_payload(old_form), 1, 0}, 128);
    ASSERT_TRUE(old_back.has_value()) << old_back.error().message;
    EXPECT_EQ(*old_back->document.map_if()->get("params"), ElementProperty::property_map(params));
}

TEST(PersistDefinitions, UnreadablePayloadsAreRefused) {
    struct Case {
        std::uint8_t kind;
        PropertyMap payload;
        std::string message;
    };
    // Kind 1 is a query and kind 3 a compression definition. A null folder counts as present with
    // the wrong type, not as absent. Params fail in three ways: text that parses to an array, a
    // value that is not text at all, and text with something left after the object. In "{} x" the
    // extra letter is at byte 3, counted within the JSON text and not within the payload.
    const Case cases[] = {
        {1, PropertyMap{{"dialect", ElementProperty::string("d")}},
         "invalid query payload: Malformed definition: 'source' is missing"},
        {1, PropertyMap{{"source", ElementProperty::integer(5)}},
         "invalid query payload: Malformed definition: /source: must be a string"},
        {1, PropertyMap{{"source", ElementProperty::string("s")}, {"folder", ElementProperty::null()}},
         "invalid query payload: Malformed definition: /folder: must be a string"},
        {1, PropertyMap{{"source", ElementProperty::string("s")}, {"params", ElementProperty::string("[]")}},
         "invalid query payload: Malformed definition: /params: must be an object"},
        {1, PropertyMap{{"source", ElementProperty::string("s")}, {"params", ElementProperty::integer(7)}},
         "invalid query payload: Malformed definition: /params: must be the JSON text of an object"},
        {1, PropertyMap{{"source", ElementProperty::string("s")}, {"params", ElementProperty::string("{} x")}},
         "invalid query payload: Malformed definition: /params: not valid JSON: unexpected text after the JSON value "
         "at byte 3"},
        {3, PropertyMap{{"path", ElementProperty::string("$.cv")}},
         "invalid compression payload: Malformed definition: 'label' is missing"},
        {3,
         PropertyMap{{"label", ElementProperty::string("P")},
                     {"path", ElementProperty::string("$.cv")},
                     {"codec", ElementProperty::string("LZ4")}},
         "invalid compression payload: Malformed definition: /codec: unknown codec 'LZ4'"},
    };
    for (const auto& c : cases) {
        // Encoding succeeds for every case because it does not check the shape a kind requires.
        // The refusal comes from decode, which knows the record's kind.
        auto payload = defs::encode_payload(c.payload);
        ASSERT_TRUE(payload.has_value());
        auto d = defs::decode({"x", *payload, c.kind, 0}, 128);
        ASSERT_FALSE(d.has_value()) << c.message;
        EXPECT_EQ(d.error().message, c.message);
    }
}
