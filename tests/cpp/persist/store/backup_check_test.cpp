// The read-back checks of the backups on real store files: how far a WAL
// segment is read and what it holds, torn and damaged records, another
// segment's bytes, gaps between segments, and manifests with a damaged copy of
// their fixed part.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../dir/scratch.hpp"
#include "backup_support.hpp"
#include "persist/store/backup/backup_check.hpp"

namespace backup_check_test {

using namespace backup_support;
namespace bc = ps::backup_check;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// A closed store of 30 commits with its WAL segments listed. It is shut down before a test gets
// it, so a test can overwrite its files with no writer at work.
struct Segments {
    Scratch scratch;
    std::string store = scratch / "store";
    std::vector<std::pair<std::uint64_t, std::string>> wal;  // first commit, file
    ps::GraphFile identity;

    Segments() {
        {
            ps::Store s = new_store(store, 0);
            commit_more(s, 0, 30);
            EXPECT_TRUE(s.core->mark("nine"));
            EXPECT_TRUE(s.core->shutdown());
        }
        for (const auto& e : std::filesystem::directory_iterator(store + "/wal"))
            wal.emplace_back(std::stoull(e.path().stem().string()), e.path().string());
        // A directory is listed in no set order. Sorting the pairs puts the lowest first commit in
        // front, which the tests rely on when they take `front()` and `back()` and when the
        // segments are checked for gaps.
        std::sort(wal.begin(), wal.end());
        identity = ps::read_graph_file(plain(store))->file;
    }
    // `first` is given apart from the file name, so a test can claim a wrong first commit for good
    // bytes. The path is joined from the store's root, which is why findings name a file as
    // `wal/...` and not by its full path.
    std::optional<ps::SegmentCheck> check(const std::string& file, std::uint64_t first, bool tail, ps::Findings& f,
                                          std::optional<std::uint64_t> bound = std::nullopt) {
        const auto root = plain(store);
        const std::string rel = std::filesystem::relative(file, store).string();
        return bc::check_segment(root, first, root.join(rel), bound, tail, &identity, f);
    }
};

TEST(BackupCheck, ASegmentIsReadToItsLastWholeRecord) {
    Segments s;
    ASSERT_GE(s.wal.size(), 2u) << "the WAL did not rotate";
    std::vector<std::pair<std::uint64_t, ps::SegmentCheck>> checks;
    for (const auto& [first, file] : s.wal) {
        ps::Findings f;
        auto c = s.check(file, first, false, f);
        ASSERT_TRUE(c) << (f.problems.empty() ? "" : f.problems.front().reason);
        EXPECT_EQ(c->end, std::filesystem::file_size(file));
        if (!c->commits.empty()) {
            EXPECT_EQ(c->commits.front().second, first);
            EXPECT_TRUE(c->last_record);
        }
        checks.emplace_back(first, *c);
    }
    ps::Findings f;
    bc::check_continuity(checks, 0, f);
    EXPECT_TRUE(f.problems.empty());
    // A segment left out is a gap: the commits no longer follow the snapshot.
    checks.erase(checks.begin());
    bc::check_continuity(checks, 0, f);
    ASSERT_EQ(f.problems.size(), 1u);
    EXPECT_NE(f.problems.front().reason.find("(a gap in the WAL)"), std::string::npos);
    // The read bound stops the read: a bound inside a record is an incomplete record.
    const auto& [first, file] = s.wal.back();
    ps::Findings bounded;
    // The header takes 64 bytes, so a bound of 74 leaves 10 bytes of the first record: the problem
    // is placed at offset 64, where that record begins, and names 10 bytes.
    EXPECT_FALSE(s.check(file, first, false, bounded, 64 + 10));
    ASSERT_EQ(bounded.problems.size(), 1u);
    EXPECT_EQ(bounded.problems.front().offset, 64u);
    EXPECT_EQ(bounded.problems.front().reason, "an incomplete record (10 bytes) before the end the backup copies");
}

TEST(BackupCheck, TornDamagedAndForeignSegments) {
    Segments s;
    const auto [first, file] = s.wal.front();
    const std::string bytes = get_file(file);
    // Every case replaces the whole file under this one name, so no case builds on the damage of
    // another. `bytes` is read first because all the contents are made from it.
    const std::string work = s.store + "/wal/" + ps::seq_name(first) + ".wal";
    struct Case {
        std::string name;
        std::string content;
        std::uint64_t first;
        bool tail;
        std::string reason;  // of the first problem; empty: none
    };
    ps::Findings clean;
    // Read before any damage: `last_record` is where the last record starts, the place a torn tail
    // has to be cut back to.
    const auto whole = s.check(file, first, false, clean);
    ASSERT_TRUE(whole && whole->last_record);
    std::string flipped = bytes;
    flipped[bytes.size() - 3] ^= 0x11;
    // The torn and zero-filled contents appear twice, differing in `tail` alone: an unfinished end
    // is accepted with `tail` set and is a problem without it.
    const std::vector<Case> cases = {
        {"header only", bytes.substr(0, 64), first, false, ""},
        {"torn, not tail", bytes.substr(0, bytes.size() - 5), first, false, "an incomplete record"},
        {"torn, tail", bytes.substr(0, bytes.size() - 5), first, true, ""},
        {"zeros after, tail", bytes + std::string(100, '\0'), first, true, ""},
        {"zeros after, not tail", bytes + std::string(100, '\0'), first, false, "an incomplete record"},
        {"payload damaged", flipped, first, false, "checksum mismatch"},
        {"another segment's bytes", bytes, first + 1, false, "its header says first commit"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_file(work, c.content);
        ps::Findings f;
        auto check = s.check(work, c.first, c.tail, f);
        if (c.reason.empty()) {
            ASSERT_TRUE(check) << f.problems.front().reason;
            // The header-only content has to be tested for first: it is shorter than `bytes` too,
            // but it has no record, so `last_record` is empty and the read ends at the header's 64
            // bytes.
            if (c.content.size() == 64) {
                EXPECT_EQ(check->end, 64u);
                EXPECT_FALSE(check->last_record);
                EXPECT_TRUE(check->commits.empty());
            } else if (c.content.size() < bytes.size()) {
                // The copy ends where the torn last record begins.
                EXPECT_EQ(check->end, *whole->last_record);
            } else {
                EXPECT_EQ(check->end, bytes.size());
            }
        } else {
            EXPECT_FALSE(check);
            ASSERT_FALSE(f.problems.empty());
            EXPECT_NE(f.problems.front().reason.find(c.reason), std::string::npos) << f.problems.front().reason;
            EXPECT_EQ(f.problems.front().path, "wal/" + ps::seq_name(first) + ".wal");
        }
    }
    // The foreign segment is still read to its end: its commits, before its named first commit, are reported too.
    put_file(work, bytes);
    ps::Findings f;
    EXPECT_FALSE(s.check(work, first + 1, false, f));
    ASSERT_GE(f.problems.size(), 2u);
    // Offset 28 lies inside the 64-byte header, so the wrong first commit is reported ahead of the
    // records. The commit numbered `first` is below the claimed `first + 1` and gives the second
    // problem.
    EXPECT_EQ(f.problems[0].offset, 28u);
    EXPECT_NE(f.problems[1].reason.find("before the segment's first commit"), std::string::npos);
}

TEST(BackupCheck, AManifestWithOneDamagedFixedPartIsRepairedOnlyWhenAsked) {
    Segments s;
    const auto root = plain(s.store);
    const auto snap = root.join("snapshots").join(ps::seq_name(0));
    const std::string manifest = s.store + "/snapshots/" + ps::seq_name(0) + "/manifest";
    const std::string good = get_file(manifest);
    ASSERT_GE(good.size(), 8192u);
    {
        ps::Findings f;
        // An empty result has two meanings, which only the findings tell apart: here nothing is
        // wrong and there is nothing to repair, further down the manifest is refused with a
        // problem.
        EXPECT_FALSE(bc::check_snapshot(root, snap, true, f));
        EXPECT_TRUE(f.problems.empty() && f.warnings.empty());
    }
    std::string head_damaged = good;
    head_damaged[100] ^= 0x01;
    put_file(manifest, head_damaged);
    {
        ps::Findings f;
        // The repaired bytes are handed back and not written to the file: the next block still
        // finds the same damage there.
        auto repaired = bc::check_snapshot(root, snap, true, f);
        ASSERT_TRUE(repaired) << (f.problems.empty() ? "" : f.problems.front().reason);
        EXPECT_EQ(*repaired, good);
        ASSERT_EQ(f.warnings.size(), 1u);
        EXPECT_NE(f.warnings.front().find("one copy of the fixed part is damaged"), std::string::npos);
    }
    {
        ps::Findings f;
        EXPECT_FALSE(bc::check_snapshot(root, snap, false, f));
        ASSERT_EQ(f.problems.size(), 1u);
        EXPECT_EQ(f.problems.front().path, "snapshots/" + ps::seq_name(0) + "/manifest");
        EXPECT_EQ(f.problems.front().reason.rfind("head copy: ", 0), 0u) << f.problems.front().reason;
    }
}

TEST(BackupCheck, TheStoreIdentityAndMarksAsABackupReadsThem) {
    Segments s;
    const auto root = plain(s.store);
    ps::Findings f;
    auto marks = bc::check_marks(root, f);
    ASSERT_TRUE(marks);
    EXPECT_TRUE(f.warnings.empty());
    put_file(s.store + "/marks", *marks + "x");
    EXPECT_FALSE(bc::check_marks(root, f));
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_NE(f.warnings.front().find("the store's marks file is damaged"), std::string::npos);
    std::filesystem::remove(s.store + "/marks");
    // `f` keeps its one warning, so an unchanged count shows that a missing marks file passes in
    // silence, unlike a damaged one.
    EXPECT_FALSE(bc::check_marks(root, f));
    EXPECT_EQ(f.warnings.size(), 1u);

    put_file(s.store + "/GRAPH", "junk");
    ps::Findings g;
    auto identity = bc::check_graph_files(root, g);
    // The outer value says the check ran through, the inner one whether a usable identity was
    // found. One good copy gives an identity and a warning; with both copies bad the inner value
    // is empty and each copy gives a problem.
    ASSERT_TRUE(identity && *identity);
    EXPECT_TRUE(g.problems.empty());
    ASSERT_EQ(g.warnings.size(), 1u);
    EXPECT_EQ(g.warnings.front().rfind("one copy of GRAPH is not usable (", 0), 0u);
    put_file(s.store + "/GRAPH.copy", "junk");
    ps::Findings h;
    auto none = bc::check_graph_files(root, h);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    ASSERT_EQ(h.problems.size(), 2u);
    EXPECT_EQ(h.problems[0].path, "GRAPH");
    EXPECT_EQ(h.problems[1].path, "GRAPH.copy");
}

}  // namespace backup_check_test
