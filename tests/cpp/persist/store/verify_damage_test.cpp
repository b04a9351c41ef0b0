// Each file of a small store with history truncated, deleted or with one bit
// flipped in turn: verification classifies the damage (a problem, or a note
// for a torn last WAL record or a damaged marks file) and changes no byte;
// salvage into a new directory gives a store that opens cleanly and whose
// report names exactly what was lost.
#include <gtest/gtest.h>

#include "verify_support.hpp"

namespace verify_damage_test {

using namespace verify_support;
using marrowvine::persist::PersistError;
using marrowvine::persist::dir_test::Scratch;

enum class Harm { Truncate, Delete, Flip };

const char* harm_name(Harm h) { return h == Harm::Truncate ? "truncate" : h == Harm::Delete ? "delete" : "flip"; }

// Damages one file in place. Deletion needs no content and returns early; the other two read the
// file, change the bytes and write it back. The flip needs a file with at least one byte.
void apply_harm(const std::string& file, Harm h) {
    if (h == Harm::Delete) {
        fs::remove(file);
        return;
    }
    std::string bytes = marrowvine::persist::dir_test::get_file(file);
    // A file of 20 bytes keeps 13, and one of 7 bytes or fewer becomes empty instead of wrapping
    // round to a huge size.
    if (h == Harm::Truncate) {
        // Seven bytes off the end: inside the last record of a WAL segment, past the tail copy
        // of a manifest, inside the footer of a segment.
        bytes.resize(bytes.size() > 7 ? bytes.size() - 7 : 0);
    } else {
        // XOR with a one-bit mask is certain to change the byte and leaves the length alone: in a
        // file of 20 bytes, byte 10 goes from 0x41 to 0x51.
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    }
    marrowvine::persist::dir_test::put_file(file, bytes);
}

// Text for failure messages; an intact report gives an empty string.
std::string describe(const pm::VerifyReport& r) {
    std::string out;
    for (const auto& p : r.problems) out += "  problem " + p.debug() + "\n";
    for (const auto& n : r.notes) out += "  note " + n + "\n";
    return out;
}

bool has_note(const pm::VerifyReport& r, std::string_view part) {
    for (const auto& n : r.notes)
        if (n.find(part) != std::string::npos) return true;
    return false;
}

// The history store is built once for the suite and shared by the tests, so a test must harm only
// its own copy; a change to the template would leak into the tests run after it.
class DamageTable : public ::testing::Test {
 protected:
    static void SetUpTestSuite() {
        scratch_ = new Scratch();
        make_history_store(*scratch_ / "template");
    }
    static void TearDownTestSuite() {
        delete scratch_;
        scratch_ = nullptr;
    }
    static Scratch* scratch_;
};
Scratch* DamageTable::scratch_ = nullptr;

// The control for the tests below: without harm there must be no problem and no loss, otherwise
// their findings would prove nothing.
TEST_F(DamageTable, IntactStoreVerifiesAndSalvagesLosslessly) {
    const std::string path = *scratch_ / "intact";
    copy_tree(*scratch_ / "template", path);
    auto report = pm::verify(plain_root(path));
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_TRUE(report->ok()) << describe(*report);
    EXPECT_EQ(report->snapshots_read, 3u);
    // A lower bound only, so the test does not depend on exactly where the WAL moves to a new
    // segment.
    EXPECT_GE(report->wal_segments_read, 3u);
    EXPECT_EQ(report->wal_first_commit, 1u);
    EXPECT_EQ(report->wal_last_commit, 30u);
    auto salvaged = dmg::salvage(plain_root(path));
    ASSERT_TRUE(salvaged) << salvaged.error().display();
    EXPECT_TRUE(salvaged->report.damages.empty()) << dmg::display(salvaged->report);
    EXPECT_EQ(salvaged->report.commit, 30u);
    // Salvage starts from the newest snapshot, at commit 20, and the WAL supplies commits 21 to 30
    // to reach the 30 checked above.
    EXPECT_EQ(salvaged->report.snapshot, std::optional<std::uint64_t>(20));
}

TEST_F(DamageTable, EveryFileHarmedInTurn) {
    const std::string tmpl = *scratch_ / "template";
    const auto files = all_files(tmpl);
    // Ends up as the last wal/ name met, so it relies on all_files giving names in ascending
    // order. Only in that segment is a cut tail read as an interrupted write.
    std::string last_wal;
    for (const auto& [name, bytes] : files)
        if (name.starts_with("wal/")) last_wal = name;
    std::size_t cases = 0;
    for (const auto& [name, original] : files) {
        for (Harm h : {Harm::Truncate, Harm::Delete, Harm::Flip}) {
            const std::string label = name + " " + harm_name(h);
            const std::string path = *scratch_ / ("case" + std::to_string(cases++));
            copy_tree(tmpl, path);
            apply_harm(path + "/" + name, h);
            // Taken after the harm, so the comparisons below show what verify and repair did and
            // not what apply_harm did.
            const auto before = all_files(path);
            auto report = pm::verify(plain_root(path));
            // Damage belongs in the report, not in the error: verify itself has to succeed for
            // each of these cases.
            ASSERT_TRUE(report) << label << ": " << report.error().display();
            EXPECT_EQ(all_files(path), before) << label << ": verify changed the store";
            // Marks can be rebuilt from the WAL, so harm to this file is a note and the store
            // still counts as ok. The text tells a missing file from a damaged one.
            if (name == "marks") {
                EXPECT_TRUE(report->ok()) << label << "\n" << describe(*report);
                EXPECT_TRUE(has_note(*report, h == Harm::Delete
                                                  ? "marks: missing; rebuilt from the WAL at the next open"
                                                  : "marks: damaged; rebuilt from the WAL at the next open"))
                    << label << "\n"
                    << describe(*report);
            } else if (name == last_wal && h == Harm::Truncate) {
                EXPECT_TRUE(report->ok()) << label << "\n" << describe(*report);
                EXPECT_TRUE(has_note(*report, "an incomplete last record at byte")) << label << "\n"
                                                                                    << describe(*report);
            } else {
                // Everything else is a problem, including the last WAL segment when it is deleted
                // or has a bit flipped.
                EXPECT_FALSE(report->ok()) << label << " is not reported\n" << describe(*report);
            }

            const std::string repaired = path + "-repaired";
            auto repair = ps::StoreCore::repair_at(plain_root(path), plain_root(repaired));
            ASSERT_TRUE(repair) << label << ": " << repair.error().display();
            EXPECT_EQ(all_files(path), before) << label << ": repair changed the store";
            // A torn last record is an interrupted write, not a lost commit: the files hold commit 29.
            const bool torn = name == last_wal && h == Harm::Truncate;
            // The history ends at commit 30. Seven bytes off the last segment break into that
            // commit's record, which leaves 29 as the last whole one.
            check_repaired(repaired, *repair, torn ? 29 : 30, label);
            fs::remove_all(path);
            fs::remove_all(repaired);
        }
    }
    // Keeps the loop from passing on next to nothing: with three harms per file, more than 30
    // cases means at least 11 files.
    EXPECT_GT(cases, 30u);
}

TEST_F(DamageTable, NoUsableIdentityFailsVerifyButSalvageRebuildsIt) {
    const std::string path = *scratch_ / "no-identity";
    copy_tree(*scratch_ / "template", path);
    // Both identity copies have to go, one by overwriting and one by removal; the table above
    // harms just one file at a time.
    marrowvine::persist::dir_test::put_file(path + "/GRAPH", "garbage");
    fs::remove(path + "/GRAPH.copy");
    const auto before = all_files(path);
    auto report = pm::verify(plain_root(path));
    // Unlike other damage, this makes verify return an error and no report at all.
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error().kind, PersistError::Kind::NotAStore) << report.error().display();
    EXPECT_EQ(all_files(path), before);

    const std::string repaired = path + "-repaired";
    auto repair = ps::StoreCore::repair_at(plain_root(path), plain_root(repaired));
    ASSERT_TRUE(repair) << repair.error().display();
    // The approximate part ends at commit 20, the newest snapshot. The graph itself is not
    // affected, so the repaired store is still checked at commit 30.
    EXPECT_EQ(repair->damage.lineage_approximate_before, std::optional<std::uint64_t>(20));
    EXPECT_NE(dmg::display(repair->damage)
                  .find("  note: lineage before commit 20 is approximate (both GRAPH copies "
                        "damaged)\n"),
              std::string::npos);
    check_repaired(repaired, *repair, 30, "no identity");
}

TEST_F(DamageTable, DamagedNewestChunkIsRebuiltFromTheOlderSnapshot) {
    const std::string path = *scratch_ / "chunk";
    copy_tree(*scratch_ / "template", path);
    const std::string dir = path + "/snapshots/00000000000000000020";
    // Directory iteration has no fixed order, so any of the "v-" files may be picked. That is why
    // the checks further down name the snapshot but not the file.
    std::string seg;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("v-")) seg = e.path().string();
    ASSERT_FALSE(seg.empty());
    std::string bytes = marrowvine::persist::dir_test::get_file(seg);
    // Flips the lowest bit of byte 100, so the chosen file must be longer than 100 bytes.
    bytes[100] = static_cast<char>(bytes[100] ^ 1);
    marrowvine::persist::dir_test::put_file(seg, bytes);

    auto opened = open_plain(path);
    ASSERT_TRUE(opened) << opened.error().display();
    // The open succeeds in spite of the damage, but the store comes up in maintenance with a text
    // that explains why.
    ASSERT_TRUE(opened->core->maintenance().has_value());
    const std::string text = opened->core->maintenance()->text();
    // Snapshot 10 with commits 11 to 20 from the WAL gives the state snapshot 20 held; commits 21
    // to 30 follow from the WAL as usual.
    EXPECT_NE(text.find("; donor: snapshot 10 plus the WAL up to commit 20"), std::string::npos) << text;
    EXPECT_NE(text.find("a repair loses nothing"), std::string::npos) << text;
    // The maintenance store holds the salvaged graph: every pair.
    auto pairs = store_driver_support::pairs_in(*opened->graph);
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, 30u);
    // The opened store is given up before repair_at works on the same directory.
    opened->core->abandon();

    auto repair = ps::StoreCore::repair_at(plain_root(path), plain_root(path + "-repaired"));
    ASSERT_TRUE(repair) << repair.error().display();
    // Lossless speaks of the graph: it holds although one file had to be rebuilt and the mark m1
    // is listed as not carried.
    EXPECT_TRUE(repair->lossless()) << dmg::display(*repair);
    ASSERT_EQ(repair->repaired.size(), 1u);
    EXPECT_NE(repair->repaired[0].find("of snapshot 20 ("), std::string::npos) << repair->repaired[0];
    ASSERT_EQ(repair->marks_not_carried.size(), 1u);
    EXPECT_EQ(repair->marks_not_carried[0].name, "m1");
    check_repaired(path + "-repaired", *repair, 30, "chunk");
}

TEST_F(DamageTable, RepairOfADirectoryThatIsNoStoreCreatesNothing) {
    const std::string path = *scratch_ / "empty";
    // The directory exists but is empty, so the refusal is about its content and not about a
    // missing path.
    fs::create_directories(path);
    auto repair = ps::StoreCore::repair_at(plain_root(path), plain_root(path + "-repaired"));
    ASSERT_FALSE(repair);
    EXPECT_EQ(repair.error().kind, PersistError::Kind::NotAStore);
    EXPECT_NE(repair.error().display().find("it has no GRAPH file and no snapshots"), std::string::npos);
    // The refusal has to come before the target is created, so a mistaken path leaves no empty
    // directory behind.
    EXPECT_FALSE(fs::exists(path + "-repaired"));
}

}  // namespace verify_damage_test
