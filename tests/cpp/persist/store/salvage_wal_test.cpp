// What salvage makes of damaged WAL segments (a lost segment between others is
// a gap that carries the loss; a damaged last record loses the commits from
// the last good one on; a damaged checkpoint record loses nothing) and the
// donors it picks for damaged snapshots (a damaged schema rebuilt from the
// older snapshot plus the WAL, an unusable newest manifest covered the same
// way, damage in an older snapshot that the newest one makes unneeded).
#include <gtest/gtest.h>

#include "verify_support.hpp"

namespace salvage_wal_test {

using namespace verify_support;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// Directory order is unspecified. The names are zero-padded commit numbers, so sorting them as
// text gives commit order, which the tests rely on when they take wal[1] or back().
std::vector<std::string> wal_files(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(path + "/wal")) out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Byte offsets of the records of a segment, in order.
std::vector<std::size_t> record_offsets(const std::string& bytes) {
    std::vector<std::size_t> out;
    // The first record follows the 64-byte segment header.
    std::size_t pos = 64;
    // Every record starts with 25 fixed bytes. The loop ends when fewer are left, but it does not
    // check that the body fits, so a last record with a cut body is still listed.
    while (pos + 25 <= bytes.size()) {
        out.push_back(pos);
        std::uint32_t len = 0;
        // The body length is little-endian at bytes 4 to 7 of the record. The unsigned cast keeps
        // bytes of 0x80 and above from being sign-extended. With a length of 10 at offset 64, the
        // next record is at 99.
        for (int i = 3; i >= 0; --i) len = (len << 8) | static_cast<unsigned char>(bytes[pos + 4 + i]);
        pos += 25 + len;
    }
    return out;
}

// Returns the first item of the kind in report order, or null. The pointer refers into the report
// and is valid only as long as that is.
const dmg::Damage* find(const dmg::DamageReport& r, dmg::DamageKind kind) {
    for (const auto& d : r.damages)
        if (d.kind == kind) return &d;
    return nullptr;
}

// Snapshot 20 already holds commits 11 to 20, so replay needs only the segment that starts at 21
// and still reaches commit 30.
TEST(SalvageWal, ALostSegmentBetweenSnapshotsIsAGapTheNewerSnapshotCovers) {
    Scratch scratch;
    const std::string path = scratch / "s";
    make_history_store(path);
    auto wal = wal_files(path);
    ASSERT_EQ(wal.size(), 3u);  // from commits 1, 11 and 21
    // The segment that starts at commit 11.
    fs::remove(wal[1]);
    auto s = dmg::salvage(plain_root(path));
    ASSERT_TRUE(s) << s.error().display();
    const auto* gap = find(s->report, dmg::DamageKind::WalGap);
    ASSERT_TRUE(gap) << dmg::display(s->report);
    EXPECT_EQ(gap->location, "wal");
    EXPECT_EQ(gap->reason, "commits 11..=20 are missing");
    EXPECT_EQ(gap->lost, (dmg::CommitRange{11, 20}));
    EXPECT_EQ(gap->donor, std::optional<dmg::Donor>(dmg::donor::NotNeeded{20}));
    EXPECT_FALSE(s->report.loses_data()) << dmg::display(s->report);
    // The item still names the missing range, but the donor keeps it out of the list of lost
    // commits.
    EXPECT_TRUE(s->lost_commits.empty());
    EXPECT_EQ(s->report.commit, 30u);
}

// No later segment bounds the gap from above, so its range is open, and the readable state ends at
// snapshot 20.
TEST(SalvageWal, TheLostNewestSegmentLosesItsCommits) {
    Scratch scratch;
    const std::string path = scratch / "s";
    make_history_store(path);
    fs::remove(wal_files(path).back());
    auto s = dmg::salvage(plain_root(path));
    ASSERT_TRUE(s) << s.error().display();
    const auto* gap = find(s->report, dmg::DamageKind::WalGap);
    ASSERT_TRUE(gap) << dmg::display(s->report);
    EXPECT_EQ(gap->location, "wal/" + ps::seq_name(21) + ".wal");
    EXPECT_EQ(gap->lost, (dmg::CommitRange{21, dmg::kOpenEnd}));
    EXPECT_TRUE(s->report.loses_data());
    EXPECT_EQ(s->report.commit, 20u);
    // The repair writes to a sibling directory and leaves the damaged store as it is.
    auto repair = ps::StoreCore::repair_at(plain_root(path), plain_root(path + "-r"));
    ASSERT_TRUE(repair) << repair.error().display();
    EXPECT_FALSE(repair->lossless());
    EXPECT_NE(dmg::display(*repair).find(
                  ": DATA LOST OR DIVERGED, see below\n  lost      commits from 21 on (unknown count)\n"),
              std::string::npos)
        << dmg::display(*repair);
    check_repaired(path + "-r", *repair, 30, "lost newest segment");
}

TEST(SalvageWal, ADamagedLastRecordLosesTheCommitsFromThereOn) {
    Scratch scratch;
    const std::string path = scratch / "s";
    make_history_store(path);
    const std::string last = wal_files(path).back();
    std::string bytes = get_file(last);
    // The offsets are taken before the damage, because the walk follows the very length field that
    // is changed below.
    const auto offsets = record_offsets(bytes);
    // Two records at least, so that an intact one remains in front of the damaged one.
    ASSERT_GE(offsets.size(), 2u);
    const std::size_t at = offsets.back();
    bytes[at + 5] = static_cast<char>(bytes[at + 5] ^ 0x40);  // its length: the head checksum fails
    put_file(last, bytes);
    auto s = dmg::salvage(plain_root(path));
    ASSERT_TRUE(s) << s.error().display();
    const auto* rec = find(s->report, dmg::DamageKind::WalRecord);
    ASSERT_TRUE(rec) << dmg::display(s->report);
    EXPECT_EQ(rec->offset, std::optional<std::uint64_t>(at));
    ASSERT_TRUE(rec->lost);
    // With its length damaged, the end of the record is unknown, and so is whether more followed.
    // The loss is therefore open from 30 on, although the store was written up to 30 only.
    EXPECT_TRUE(rec->lost->open());
    EXPECT_EQ(rec->lost->first, 30u);
    EXPECT_EQ(s->report.commit, 29u);
    EXPECT_NE(dmg::display(*rec).find("; commits from 30 on; no donor: LOST"), std::string::npos) << dmg::display(*rec);
}

// In contrast to the damaged length above, only bytes after the record's head change. Its kind and
// length stay readable, so salvage can tell that no commit was in it and go on to commit 30.
TEST(SalvageWal, ADamagedCheckpointRecordLosesNothing) {
    Scratch scratch;
    const std::string path = scratch / "s";
    make_history_store(path);
    // The segment after the checkpoint at commit 20 begins with its checkpoint record.
    std::string segment;
    for (const auto& w : wal_files(path))
        if (w.ends_with(ps::seq_name(21) + ".wal")) segment = w;
    ASSERT_FALSE(segment.empty());
    std::string bytes = get_file(segment);
    const std::size_t at = record_offsets(bytes).front();
    // Byte 16 of a record is its kind. The check keeps the test from damaging a commit record if
    // the order of records ever changes.
    ASSERT_EQ(static_cast<int>(bytes[at + 16]), 3) << "the first record is the checkpoint record";
    // Byte 30 lies behind the 25 fixed bytes, so the record checksum fails and the head checksum
    // does not.
    bytes[at + 30] = static_cast<char>(bytes[at + 30] ^ 1);
    put_file(segment, bytes);
    auto s = dmg::salvage(plain_root(path));
    ASSERT_TRUE(s);
    const auto* rec = find(s->report, dmg::DamageKind::WalRecord);
    ASSERT_TRUE(rec) << dmg::display(s->report);
    EXPECT_FALSE(rec->lost.has_value());
    EXPECT_FALSE(s->report.loses_data()) << dmg::display(s->report);
    EXPECT_NE(dmg::display(*rec).find("record checksum mismatch; "), std::string::npos);
    EXPECT_NE(dmg::display(*rec).find("; no commit lost"), std::string::npos);
    EXPECT_EQ(s->report.commit, 30u);
}

// Changes one bit in place and keeps the file's length; a second call with the same offset would
// undo it.
void flip(const std::string& file, std::size_t at) {
    std::string bytes = get_file(file);
    bytes[at] = static_cast<char>(bytes[at] ^ 2);
    put_file(file, bytes);
}

// Every test gets a store of its own with snapshots at commits 10 and 20 and a WAL up to 30, so
// what is damaged in one of them can be rebuilt from the other.
class SalvageRebuild : public ::testing::Test {
 protected:
    void SetUp() override {
        path_ = scratch_ / "s";
        make_history_store(path_);
    }
    std::string snap(std::uint64_t c, const std::string& file) const {
        return path_ + "/snapshots/" + ps::seq_name(c) + "/" + file;
    }
    Scratch scratch_;
    std::string path_;
};

// Snapshot 20 stays the base. Its schema alone is rebuilt, by replaying commits 11 to 20 on top of
// snapshot 10.
TEST_F(SalvageRebuild, DamagedSchemaOfTheNewestSnapshot) {
    flip(snap(20, "schema.json"), 0);
    auto s = dmg::salvage(plain_root(path_));
    ASSERT_TRUE(s) << s.error().display();
    const auto* item = find(s->report, dmg::DamageKind::Schema);
    ASSERT_TRUE(item) << dmg::display(s->report);
    EXPECT_EQ(item->reason, "length or checksum differs from the manifest");
    EXPECT_EQ(item->donor, std::optional<dmg::Donor>(dmg::donor::SnapshotPlusWal{10, 20}));
    EXPECT_EQ(s->repaired, std::vector<std::string>{"the schema of snapshot 20 from snapshot 10 plus the WAL"});
    EXPECT_FALSE(s->report.loses_data());
    EXPECT_EQ(s->report.commit, 30u);
}

// Without a manifest the whole snapshot drops out: the base moves back to snapshot 10, and commits
// 11 to 30 are replayed from the WAL. The final state is the same, only the way to it is longer.
TEST_F(SalvageRebuild, UnusableNewestManifest) {
    flip(snap(20, "manifest"), 4100);  // its variable part, between the two fixed copies
    auto s = dmg::salvage(plain_root(path_));
    ASSERT_TRUE(s) << s.error().display();
    const auto* item = find(s->report, dmg::DamageKind::ManifestFile);
    ASSERT_TRUE(item) << dmg::display(s->report);
    EXPECT_NE(item->reason.find(" (the snapshot is unusable)"), std::string::npos) << item->reason;
    EXPECT_EQ(item->snapshot, std::optional<std::uint64_t>(20));
    EXPECT_EQ(item->donor, std::optional<dmg::Donor>(dmg::donor::SnapshotPlusWal{10, 20}));
    EXPECT_EQ(s->report.snapshot, std::optional<std::uint64_t>(10));
    EXPECT_EQ(s->report.commit, 30u);
    EXPECT_FALSE(s->report.loses_data()) << dmg::display(s->report);
    EXPECT_NE(dmg::display(s->report).find("readable state: snapshot 10 + WAL at commit 30; a repair loses nothing"),
              std::string::npos);
}

// The newest snapshot is intact, so nothing is read from snapshot 10. The damage is still
// reported, but nothing has to be rebuilt and the repaired list stays empty.
TEST_F(SalvageRebuild, DamageInAnOlderSnapshotIsNotNeeded) {
    std::string seg;
    // If several files match, the last one visited is used; any vertex segment will do.
    for (const auto& e : fs::directory_iterator(path_ + "/snapshots/" + ps::seq_name(10)))
        if (e.path().filename().string().starts_with("v-")) seg = e.path().string();
    ASSERT_FALSE(seg.empty());
    flip(seg, 100);
    auto s = dmg::salvage(plain_root(path_));
    ASSERT_TRUE(s);
    const auto* item = find(s->report, dmg::DamageKind::Chunk);
    ASSERT_TRUE(item) << dmg::display(s->report);
    EXPECT_EQ(item->donor, std::optional<dmg::Donor>(dmg::donor::NotNeeded{20}));
    EXPECT_FALSE(s->report.loses_data());
    EXPECT_TRUE(s->repaired.empty());
}

}  // namespace salvage_wal_test
