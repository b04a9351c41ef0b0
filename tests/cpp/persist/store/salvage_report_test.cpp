// The display texts of damage and repair reports, byte for byte, and the rule
// that decides whether a repair loses data.
#include <gtest/gtest.h>

#include "persist/segment.hpp"
#include "persist/store/verify/damage_report.hpp"
#include "persist/store/verify/salvage.hpp"

namespace salvage_report_test {

namespace dmg = marrowvine::persist::store::damage;
namespace mg = marrowvine::graph;

// Sets only the three common fields. The cases fill in offset, lost range, ids, snapshot and donor
// themselves, since each of these changes the text.
dmg::Damage item(dmg::DamageKind kind, std::string loc, std::string reason) {
    return dmg::Damage::make(kind, loc, std::move(reason));
}

// With no snapshot set, the head says that none is readable and the commit stays 0. Notes follow
// one per line, in the order they were added.
TEST(DamageReport, EmptyReportWithNotes) {
    dmg::DamageReport r;
    r.notes = {"first", "second"};
    EXPECT_EQ(dmg::display(r),
              "0 damaged item(s); readable state: no snapshot readable at commit 0; a repair loses nothing\n"
              "  note: first\n  note: second\n");
}

// What a missing donor means depends on the kind. A WAL record without a lost range reads "no
// commit lost", while a damaged schema without a donor is LOST although it has no range either. A
// donor of any of the four sorts used here turns the item into one that loses nothing.
TEST(DamageReport, ItemTextsAndTheLossRule) {
    struct Case {
        dmg::Damage damage;
        std::string text;
        bool loses;
    };
    auto wal_record = item(dmg::DamageKind::WalRecord, "wal/00000000000000000001.wal", "record checksum mismatch");
    wal_record.offset = 64;
    // The variants are copies, so each must be taken after the fields it shares are set and before
    // its own are.
    auto wal_lost = wal_record;
    // Both ends are inclusive: 7 to 7 is one commit and prints in the singular, 3 to 5 prints as
    // "3..=5".
    wal_lost.lost = dmg::CommitRange{7, 7};
    auto gap = item(dmg::DamageKind::WalGap, "wal", "commits 3..=5 are missing");
    gap.lost = dmg::CommitRange{3, 5};
    auto gap_covered = gap;
    gap_covered.donor = dmg::donor::NotNeeded{10};
    auto open = item(dmg::DamageKind::WalRecord, "wal/x", "bad");
    // The extreme case: the start equals the open-end marker itself. It must still print as an
    // open range "from ... on" and not as the single commit 18446744073709551615.
    open.lost = dmg::CommitRange{dmg::kOpenEnd, dmg::kOpenEnd};
    auto chunk = item(dmg::DamageKind::Chunk, "snapshots/00000000000000000010/v-000000.seg", "chunk checksum mismatch");
    chunk.offset = 64;
    chunk.snapshot = 10;
    // The quote and the backslash check that ids are escaped in the text. The last field chooses
    // the wording: false prints "vertex ids", true "edge ids".
    chunk.ids = dmg::IdRange{"a\"1", "b\\2", false};
    chunk.donor = dmg::donor::SnapshotPlusWal{5, 10};
    auto graph = item(dmg::DamageKind::Graph, "GRAPH", "GRAPH.copy is not usable (x); GRAPH is used");
    graph.donor = dmg::donor::OtherCopy{};
    auto segment = item(dmg::DamageKind::Segment, "s/e.seg", "framing");
    segment.ids = dmg::IdRange{"1", "9", true};
    segment.donor = dmg::donor::IntactData{};
    auto schema = item(dmg::DamageKind::Schema, "s/schema.json", "not UTF-8");
    const Case cases[] = {
        {wal_record, "wal/00000000000000000001.wal at byte 64: record checksum mismatch; no commit lost", false},
        {wal_lost, "wal/00000000000000000001.wal at byte 64: record checksum mismatch; commit 7; no donor: LOST", true},
        {gap, "wal: commits 3..=5 are missing; commits 3..=5; no donor: LOST", true},
        {gap_covered, "wal: commits 3..=5 are missing; commits 3..=5; donor: not needed: snapshot 10 covers it", false},
        {open, "wal/x: bad; commits from 18446744073709551615 on; no donor: LOST", true},
        {chunk,
         "snapshots/00000000000000000010/v-000000.seg at byte 64: chunk checksum mismatch; vertex ids "
         "\"a\\\"1\"..=\"b\\\\2\"; "
         "donor: snapshot 5 plus the WAL up to commit 10",
         false},
        {graph, "GRAPH: GRAPH.copy is not usable (x); GRAPH is used; donor: the other copy", false},
        {segment, "s/e.seg: framing; edge ids \"1\"..=\"9\"; donor: intact data (only the framing is damaged)", false},
        {schema, "s/schema.json: not UTF-8; no donor: LOST", true},
    };
    // Each item is checked alone and then inside a report. Snapshot 10 and commit 12 are the same
    // for all cases, so the head differs only in its verdict, which has to agree with the item's
    // own text.
    for (const auto& c : cases) {
        EXPECT_EQ(dmg::display(c.damage), c.text);
        dmg::DamageReport r;
        r.snapshot = 10;
        r.commit = 12;
        r.damages = {c.damage};
        const std::string head =
            std::string("1 damaged item(s); readable state: snapshot 10 + WAL at commit 12; ") +
            (c.loses ? "a repair LOSES data (see the items without a donor)" : "a repair loses nothing") +
            "\n  DAMAGE " + c.text + "\n";
        EXPECT_EQ(dmg::display(r), head);
    }
}

// The report is displayed twice: first with nothing but a mark that was not carried, then with the
// loss and divergence lists filled.
TEST(RepairReport, TextsAndLossless) {
    dmg::RepairReport r;
    r.graph_id = marrowvine::value::Uuid{0x0123456789abcdefULL, 0x0011223344556677ULL};
    r.path = "/tmp/x";
    r.commit_seq = 42;
    // A mark left behind is listed but does not count as loss, so the report stays lossless.
    r.marks_not_carried = {mg::Mark{"m", 3, 0}};
    EXPECT_TRUE(r.lossless());
    EXPECT_EQ(dmg::display(r),
              "Repaired store /tmp/x at commit 42 (graph 01234567-89ab-cdef-0011-223344556677): nothing lost\n"
              "  mark not carried: m @ commit 3\n");
    r.repaired = {"the schema of snapshot 5 from snapshot 3 plus the WAL"};
    // One range of each shape: a single commit, a closed range, an open one, and an open one that
    // starts at the marker. The open ones add "unknown count", since no end is known to count to.
    r.lost_commits = {{7, 7}, {9, 12}, {20, dmg::kOpenEnd}, {dmg::kOpenEnd, dmg::kOpenEnd}};
    r.lost_ids = {{"a", "z", false}};
    r.lost_elements = {{mg::ElementRefKind::Edge, "e\"1"}};
    // The trailing 8 is the commit at which the divergence is reported.
    r.diverged = {{{mg::ElementRefKind::Vertex, "v1"}, "the vertex is missing", 8}};
    EXPECT_FALSE(r.lossless());
    EXPECT_EQ(dmg::display(r),
              "Repaired store /tmp/x at commit 42 (graph 01234567-89ab-cdef-0011-223344556677): DATA LOST OR DIVERGED, "
              "see below\n"
              "  repaired  the schema of snapshot 5 from snapshot 3 plus the WAL\n"
              "  lost      commit 7\n"
              "  lost      commits 9..=12\n"
              "  lost      commits from 20 on (unknown count)\n"
              "  lost      commits from 18446744073709551615 on (unknown count)\n"
              "  lost      vertex ids \"a\"..=\"z\"\n"
              "  lost      edge \"e\\\"1\"\n"
              "  diverged  vertex \"v1\" at commit 8: the vertex is missing\n"
              "  mark not carried: m @ commit 3\n");
    // This note comes from the lineage field. The notes list of the report is empty here.
    dmg::DamageReport lineage;
    lineage.lineage_approximate_before = 4;
    EXPECT_NE(
        dmg::display(lineage).find("  note: lineage before commit 4 is approximate (both GRAPH copies damaged)\n"),
        std::string::npos);
}

// A chunk head: raw length, payload length, codec, count, checksum over head bytes 0..12 and the payload.
std::string chunk_file(std::string payload, std::uint32_t& crc) {
    // 13 head bytes, with the lengths at 0 and 4, the codec at 8 and the count at 9. The codec
    // byte stays 0 and both lengths are the payload's size.
    std::string head(13, '\0');
    // Little-endian: the count 3 is stored as 03 00 00 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) head[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(0, static_cast<std::uint32_t>(payload.size()));
    put32(4, static_cast<std::uint32_t>(payload.size()));
    put32(9, 3);
    // The checksum covers the head, so it can be computed only once the fields are in place. It is
    // also handed back to the caller, because chunk_at takes the expected value as an argument.
    crc = marrowvine::persist::segment::chunk_crc(
        {reinterpret_cast<const std::uint8_t*>(head.data()), head.size()},
        {reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()});
    std::string c(4, '\0');
    for (int i = 0; i < 4; ++i) c[i] = static_cast<char>((crc >> (8 * i)) & 0xFF);
    // Eight filler bytes put the chunk at offset 8. For "payload!" the file is 8 + 13 + 4 + 8 = 33
    // bytes long.
    return std::string(8, 'H') + head + c + payload;
}

// The bounds of the head are checked first, then those of the payload, then the checksum; each
// step reads only bytes the one before it has shown to exist.
TEST(ChunkAt, ChecksInOrder) {
    std::uint32_t crc = 0;
    const std::string file = chunk_file("payload!", crc);
    auto ok = dmg::chunk_at(file, 8, crc);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->raw.bytes.size(), 8u);
    EXPECT_EQ(ok->raw.count, 3u);
    // Offset 23 of 33 leaves 10 bytes, fewer than the 17 of head and checksum.
    EXPECT_EQ(dmg::chunk_at(file, file.size() - 10, crc).error(), "the chunk lies past the end of the file");
    // Adding 17 to this offset wraps around to 13, so a bounds check written as a plain sum would
    // accept it.
    EXPECT_EQ(dmg::chunk_at(file, UINT64_MAX - 3, crc).error(), "the chunk lies past the end of the file");
    // One byte short: the head still fits, ending at 25 of 32, but the payload would end at 33.
    EXPECT_EQ(dmg::chunk_at(file.substr(0, file.size() - 1), 8, crc).error(),
              "the chunk runs past the end of the file");
    // The file is intact here; only the expected checksum given by the caller differs.
    EXPECT_EQ(dmg::chunk_at(file, 8, crc ^ 1).error(), "chunk checksum mismatch");
    std::string flipped = file;
    // Now the payload is changed, while the stored and the expected checksum still agree with each
    // other.
    flipped[flipped.size() - 1] ^= 1;
    EXPECT_EQ(dmg::chunk_at(flipped, 8, crc).error(), "chunk checksum mismatch");
}

}  // namespace salvage_report_test
