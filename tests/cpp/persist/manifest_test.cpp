/*
 * Encodes manifests, damages their bytes or arranges their rows, and checks what decode makes of
 * the result. The tests start from one small manifest, pass it through encode and decode, and
 * compare either the decoded value or the exact error text. The first test covers the byte layout:
 * a head copy, a variable part and a tail copy. The second covers the rules for segment rows,
 * chunk rows and file paths. Encode returns plain bytes and has no way to refuse a row, so those
 * rules show up as decode errors.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "persist/codec.hpp"
#include "persist/manifest.hpp"

namespace man = marrowvine::persist::manifest;
namespace mcodec = marrowvine::persist::codec;

namespace manifest_cases {

man::Manifest sample() {
    man::Manifest m;
    m.commit_seq = 7;
    m.name = "n";
    return m;
}

mcodec::Decoded<man::Manifest> roundtrip(man::Manifest m) {
    std::string b = m.encode();
    return man::Manifest::decode(mcodec::as_bytes(b));
}

// Callers choose only the kind and the file; the other values stay fixed, so the cases in the
// table below differ just in row order, kind and path.
man::SegmentEntry row(std::uint8_t kind, std::string file) {
    return man::SegmentEntry{kind, std::move(file), "a", "b", 1, 100, 0};
}

}  // namespace manifest_cases

TEST(PersistManifest, EmptyManifestAndItsTwoFixedCopies) {
    man::Manifest m = manifest_cases::sample();
    std::string b = m.encode();
    // 8199 is 2 * 4096 for the two fixed copies plus a 7-byte variable part between them, so the
    // tail copy starts at 4103.
    EXPECT_EQ(b.size(), 8199u);
    auto back = man::Manifest::decode(mcodec::as_bytes(b));
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(*back, m);

    // Damage in the head copy falls back to the tail copy; in both, the head's error.
    for (std::size_t i : {0u, 8u, 100u, 4091u}) {
        std::string one = b;
        one[i] = static_cast<char>(one[i] ^ 1);
        auto r = man::Manifest::decode(mcodec::as_bytes(one));
        ASSERT_TRUE(r.has_value()) << i;
        EXPECT_EQ(*r, m);
        // The same offset is now changed in the tail copy too, at 4103 + i, which leaves decode no
        // intact copy to fall back on.
        one[b.size() - 4096 + i] = static_cast<char>(one[b.size() - 4096 + i] ^ 1);
        auto both = man::Manifest::decode(mcodec::as_bytes(one));
        ASSERT_FALSE(both.has_value()) << i;
        EXPECT_EQ(both.error().message, "manifest checksum mismatch");
    }
    std::string var = b;
    // The variable part is stored once, so a change to its first byte, 4096, cannot be made good.
    // The reported position is 8199 - 4100 = 4099, four bytes before the tail copy.
    var[4096] = static_cast<char>(var[4096] ^ 1);
    auto v = man::Manifest::decode(mcodec::as_bytes(var));
    ASSERT_FALSE(v.has_value());
    EXPECT_EQ(v.error().message, "manifest variable part checksum mismatch");
    EXPECT_EQ(v.error().position, b.size() - 4100);

    man::Manifest named = manifest_cases::sample();
    // 254 + 2 bytes make 256, one more than the limit of 255. A cut at 255 would leave half of the
    // two-byte character, so the whole character goes and 254 bytes remain. The ASCII name below
    // is cut at exactly 255.
    named.name = std::string(254, 'x') + "\xc3\xa9";
    EXPECT_EQ(manifest_cases::roundtrip(named)->name, std::string(254, 'x'));
    named.name = std::string(300, 'y');
    EXPECT_EQ(manifest_cases::roundtrip(named)->name, std::string(255, 'y'));
}

TEST(PersistManifest, SegmentRowOrderAndReferences) {
    // The snapshot part is padded to 20 digits: 18 zeros and "42". The cases below show that the
    // unpadded "42/", an empty file name and a second slash are each refused, even in an
    // incremental manifest.
    const std::string ref = std::string(18, '0') + "42/v-000000.seg";
    struct Case {
        std::vector<man::SegmentEntry> rows;
        bool incremental;
        std::string error;  // empty: decodes
    };
    // Vertex rows (kind 1) come before edge rows (kind 2), and both before other kinds. A vertex
    // row after kind 5 gets the same message as one after an edge row.
    const Case cases[] = {
        {{manifest_cases::row(1, "v"), manifest_cases::row(2, "e"), manifest_cases::row(1, "v2")},
         false,
         "vertex segment after an edge segment"},
        {{manifest_cases::row(1, "v"), manifest_cases::row(5, "x"), manifest_cases::row(2, "e")},
         false,
         "edge segment after a segment of another kind"},
        {{manifest_cases::row(5, "x"), manifest_cases::row(1, "v")}, false, "vertex segment after an edge segment"},
        {{manifest_cases::row(1, ref)}, true, ""},
        {{manifest_cases::row(1, ref)},
         false,
         "a segment path names another snapshot's file, but the manifest is not incremental or the reference is not "
         "`<snapshot>/<file>`"},
        {{manifest_cases::row(1, "42/v-000000.seg")},
         true,
         "a segment path names another snapshot's file, but the manifest is not incremental or the reference is not "
         "`<snapshot>/<file>`"},
        {{manifest_cases::row(1, std::string(18, '0') + "42/")},
         true,
         "a segment path names another snapshot's file, but the manifest is not incremental or the reference is not "
         "`<snapshot>/<file>`"},
        {{manifest_cases::row(1, ref + "/x")},
         true,
         "a segment path names another snapshot's file, but the manifest is not incremental or the reference is not "
         "`<snapshot>/<file>`"},
        {{manifest_cases::row(3, "a/b")}, true, "a file of another segment kind lies outside its snapshot's directory"},
        {{manifest_cases::row(128, "future.bin")}, false, ""},
    };
    for (const auto& c : cases) {
        man::Manifest m = manifest_cases::sample();
        m.flags = c.incremental ? man::kFlagIncremental : 0;
        m.segments = c.rows;
        auto r = manifest_cases::roundtrip(m);
        if (c.error.empty()) {
            ASSERT_TRUE(r.has_value()) << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.error;
        EXPECT_EQ(r.error().message, c.error);
    }

    // Decode accepts the unknown kind 128, as the last case above shows; it is
    // critical_segment_reason that tells a caller why the manifest cannot be used. The 7 in its
    // text is the sample's commit_seq.
    man::Manifest critical = manifest_cases::sample();
    critical.segments = {manifest_cases::row(128, "future.bin")};
    EXPECT_EQ(manifest_cases::roundtrip(critical)->critical_segment_reason(),
              "its snapshot 7 holds the file 'future.bin' of the critical segment kind 128, which this version does "
              "not know");

    man::Manifest chunks = manifest_cases::sample();
    // Two rows have the indexes 0 and 1. A chunk row for index 2 therefore names nothing, while
    // index 1 exists but has kind 3, which may not have chunk rows.
    chunks.segments = {manifest_cases::row(1, "v"), manifest_cases::row(3, "x")};
    chunks.chunks = {man::ChunkRow{2, 64, "a", "b", 0}};
    EXPECT_EQ(manifest_cases::roundtrip(chunks).error().message, "chunk index names a missing segment");
    chunks.chunks = {man::ChunkRow{1, 64, "a", "b", 0}};
    EXPECT_EQ(manifest_cases::roundtrip(chunks).error().message,
              "chunk index names a segment that is not a vertex or edge segment");
}
