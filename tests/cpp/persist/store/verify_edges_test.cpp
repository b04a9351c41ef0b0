// Verification's finer cases: an empty store, the two fixed copies of a
// manifest, a gap between WAL segments, a pending operation, holders with and
// without files, and an open store verified up to its durable end with the
// problems handed to its damage policy.
#include <gtest/gtest.h>

#include "persist/store/core/identity.hpp"
#include "persist/store/core/intent.hpp"
#include "verify_support.hpp"

namespace verify_edges_test {

using namespace verify_support;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// The result points into the report's own list, so it lasts only until that report is reassigned
// or destroyed. The first match wins, and null means that no reason contains the text.
const ps::VerifyProblem* find_problem(const pm::VerifyReport& r, std::string_view part) {
    for (const auto& p : r.problems)
        if (p.reason.find(part) != std::string::npos) return &p;
    return nullptr;
}

// The store is made by hand from two empty directories and an identity file, so there is neither a
// manifest nor a segment to read. That must count as a valid store, not as one that lost its
// contents.
TEST(VerifyEdges, EmptyStoreIsOkWithZeroCounts) {
    Scratch scratch;
    const std::string path = scratch / "s";
    fs::create_directories(path + "/snapshots");
    fs::create_directories(path + "/wal");
    ps::GraphFile f;
    f.lineage.push_back({marrowvine::value::Uuid{1, 2}, 0, 0});
    f.graph_id = f.lineage[0].graph_id;
    // A store that was not closed cleanly is still expected to give no problem and no note.
    f.closed_cleanly = false;
    f.store_id = marrowvine::value::Uuid{3, 4};
    f.created_at = 1;
    auto w = ps::write_graph_file(plain_root(path), f);
    ASSERT_TRUE(w) << w.error().display();
    auto r = pm::verify(plain_root(path));
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->ok()) << r->problems[0].debug();
    EXPECT_TRUE(r->notes.empty());
    EXPECT_EQ(r->snapshots_read, 0u);
    EXPECT_EQ(r->wal_segments_read, 0u);
    EXPECT_EQ(r->wal_records_read, 0u);
    EXPECT_EQ(r->wal_first_commit, 0u);
}

class VerifyHistory : public ::testing::Test {
 protected:
    // gtest builds a new fixture for each test, so damage done in one test cannot reach the next.
    // If the helper fails an ASSERT here, gtest skips the test body.
    void SetUp() override {
        path_ = scratch_ / "s";
        make_history_store(path_);
    }
    Scratch scratch_;
    std::string path_;
};

TEST_F(VerifyHistory, EachFixedCopyOfAManifestIsNamed) {
    const std::string manifest = path_ + "/snapshots/00000000000000000010/manifest";
    const std::string original = get_file(manifest);
    // Two copies of 4096 bytes need at least 8192, so the head and tail copies cannot overlap.
    ASSERT_GE(original.size(), 8192u);
    std::string head = original;
    // Flipping one bit inside the head copy leaves the file's length and the tail copy as they
    // were.
    head[20] = static_cast<char>(head[20] ^ 1);
    put_file(manifest, head);
    auto r = pm::verify(plain_root(path_));
    ASSERT_TRUE(r);
    const auto* p = find_problem(*r, "head copy: ");
    ASSERT_TRUE(p) << (r->problems.empty() ? "" : r->problems[0].debug());
    EXPECT_EQ(p->path, "snapshots/00000000000000000010/manifest");
    ASSERT_TRUE(p->offset);
    EXPECT_LT(*p->offset, 4096u);

    // Starting again from the original bytes heals the head, so only the tail copy is damaged now.
    // In a file of 8192 bytes the changed byte is at 8192 - 4096 + 20 = 4116, and the reported
    // offset must be 4096 or more.
    std::string tail = original;
    tail[tail.size() - 4096 + 20] = static_cast<char>(tail[tail.size() - 4096 + 20] ^ 1);
    put_file(manifest, tail);
    r = pm::verify(plain_root(path_));
    ASSERT_TRUE(r);
    // The assignment to r replaced the report that p pointed into, so the problem has to be looked
    // up again.
    p = find_problem(*r, "tail copy: ");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->offset);
    EXPECT_GE(*p->offset, original.size() - 4096);
}

TEST_F(VerifyHistory, AMissingSegmentIsAGapAtTheNextRecord) {
    std::vector<std::string> wal;
    for (const auto& e : fs::directory_iterator(path_ + "/wal")) wal.push_back(e.path().string());
    // Directory iteration has no fixed order. Sorting makes wal[1] a segment with neighbours on
    // both sides, which is why at least three are required.
    std::sort(wal.begin(), wal.end());
    ASSERT_GE(wal.size(), 3u);
    fs::remove(wal[1]);
    auto r = pm::verify(plain_root(path_));
    ASSERT_TRUE(r);
    const auto* p = find_problem(*r, "(a gap)");
    ASSERT_TRUE(p) << (r->problems.empty() ? "no problem" : r->problems[0].debug());
    // The gap is charged to the segment after it, where the next record was found, and not to the
    // removed file.
    EXPECT_EQ(p->path, fs::relative(wal[2], path_).generic_string());
    EXPECT_TRUE(p->offset.has_value());
}

TEST_F(VerifyHistory, PendingIntentAndHolders) {
    ps::Intent intent{"prune", {"snapshots/00000000000000000000"}, 0, {}};
    ASSERT_TRUE(ps::Intent::write(intent, plain_root(path_)));
    // A snapshot directory with nothing in it is tolerated, so the report stays ok until a file is
    // put inside.
    fs::create_directories(path_ + "/snapshots/00000000000000000003");
    auto r = pm::verify(plain_root(path_));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->ok()) << r->problems[0].debug();
    ASSERT_FALSE(r->notes.empty());
    // Comparing rfind at position 0 with 0 is a prefix test; the rest of the note is left open.
    EXPECT_EQ(r->notes[0].rfind("an interrupted operation (prune) is pending: ", 0), 0u) << r->notes[0];
    put_file(path_ + "/snapshots/00000000000000000003/v-000000.seg", "x");
    r = pm::verify(plain_root(path_));
    ASSERT_TRUE(r);
    const auto* p = find_problem(*r, "a snapshot directory without a manifest whose files no snapshot uses");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, "snapshots/00000000000000000003");
}

TEST(VerifyOpenStore, ReadsToTheDurableEndAndReportsDamage) {
    Scratch scratch;
    const std::string path = scratch / "s";
    // The clean variant shuts the first store down before this test opens the same path again.
    make_history_store(path, true);
    auto store = open_plain(path);
    ASSERT_TRUE(store) << store.error().display();
    // Pair i is commit i + 1. The history ends at pair 29, commit 30, so pairs 30 to 32 become
    // commits 31 to 33, and verification of the open store has to reach 33.
    for (std::uint32_t i = 30; i < 33; ++i) ASSERT_TRUE(store_driver_support::commit_pair(*store->graph, i));
    auto r = store->core->verify();
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_TRUE(r->ok()) << r->problems[0].debug();
    EXPECT_EQ(r->wal_last_commit, 33u);
    EXPECT_TRUE(store->core->damage_found().empty());

    const std::string schema = path + "/snapshots/00000000000000000010/schema.json";
    // A trailing space keeps the JSON's meaning but changes the file's bytes, so a check that
    // merely parsed the schema would miss it.
    put_file(schema, get_file(schema) + " ");
    r = store->core->verify();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->ok());
    auto found = store->core->damage_found();
    // One changed file must give exactly one entry, marked with the operation that found it.
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].found_by, "verify");
    store->core->abandon();
}

}  // namespace verify_edges_test
