// Recovery and journal replay: starting points, targets, gaps, lineages, torn tails.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "journal_support.hpp"
#include "persist/snapshot.hpp"

namespace journal_recovery_test {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace wal = marrowvine::persist::wal;
namespace snap = marrowvine::persist::snapshot;
using journal_support::commit_vertex;
using journal_support::present;
using journal_support::read_file;
using journal_support::recover;
using journal_support::source;
using marrowvine::persist::PersistError;

// Collects the snapshot in memory by appending each piece the writer passes to the callback. The
// content is the graph's state at the time of the call, so where a test calls this decides which
// commit the snapshot stands at.
std::string snapshot_of(const mg::TraversalGraph& g) {
    std::string out;
    auto r = snap::write_snapshot(
        g,
        [&](std::string_view b) -> std::expected<void, PersistError> {
            out.append(b);
            return {};
        },
        snap::WriteOptions{});
    // The streamed message is evaluated only when the check fails, so error() is not touched on
    // success.
    EXPECT_TRUE(r) << r.error().display();
    return out;
}

// A graph with a journal file; commits add vertices v<first>.. .
struct Journaled {
    std::filesystem::path path;
    mg::TraversalGraph graph;
    // The graph may arrive with commits already in it. The journal is started in the body, once
    // the member exists, and so records only what is committed from then on.
    explicit Journaled(const std::string& name, mg::TraversalGraph g = mg::TraversalGraph()) : graph(std::move(g)) {
        path = journal_support::scratch(name) / "j.wal";
        EXPECT_TRUE(pj::start_file_journal(graph, path.string(), pj::Durability::os()));
    }
    // The range is half open and names vertices, not commits. On an empty graph commits(0, 5) adds
    // v0 to v4 as commits 1 to 5; on a graph at commit 1, commits(10, 12) makes commits 2 and 3.
    void commits(int from, int to) {
        for (int i = from; i < to; ++i) ASSERT_TRUE(commit_vertex(graph, "v" + std::to_string(i), i));
    }
    // Reads the file anew on each call, so the result holds the commits made up to that moment.
    std::string bytes() const { return read_file(path); }
};

// Gives an empty string on success, so one comparison checks both whether a recovery failed and
// with which message.
std::string error_of(const std::expected<pj::Recovered, PersistError>& r) { return r ? "" : r.error().display(); }

// Stands in for an input that recovery should leave alone: every read fails, so a run that
// succeeds did not need its bytes.
class FailingSource final : public pj::ByteSource {
 public:
    std::expected<std::size_t, std::string> read(char*, std::size_t) override {
        return std::unexpected(std::string("must not be read"));
    }
};

TEST(JournalRecovery, NothingGivesAnEmptyGraph) {
    auto r = recover({});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->graph.vertex_count(), 0u);
    EXPECT_EQ(r->report.snapshot_commit_seq, 0u);
    EXPECT_EQ(r->report.commit_seq, 0u);
    EXPECT_EQ(r->report.commits_replayed, 0u);
    EXPECT_TRUE(r->report.marks.empty());
    EXPECT_FALSE(r->report.torn_tail);
    // With no journals and no particular target, the end counts as reached.
    EXPECT_TRUE(r->report.reached_end);
}

TEST(JournalRecovery, SnapshotInTheMiddleOfAJournal) {
    Journaled j("mid");
    j.commits(0, 5);
    // Taken between the two batches, so the snapshot stands at commit 5 while the journal still
    // holds commits 1 to 10. Recovery must pass over the first five and replay the other five.
    const std::string snapshot = snapshot_of(j.graph);
    j.commits(5, 10);
    auto r = recover({j.bytes()}, snapshot);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->report.snapshot_commit_seq, 5u);
    EXPECT_EQ(r->report.commit_seq, 10u);
    EXPECT_EQ(r->report.commits_replayed, 5u);
    EXPECT_TRUE(r->report.reached_end);
    EXPECT_EQ(present(r->graph, 10).size(), 10u);
    // The graph's own counter has to agree with the report, since the next commit takes its number
    // from it.
    EXPECT_EQ(r->graph.undo_log().commit_seq, 10u);
    EXPECT_EQ(r->report.committed_at, j.graph.undo_log().last_commit_at);
}

TEST(JournalRecovery, StartGraphWinsOverASnapshot) {
    Journaled j("startgraph");
    j.commits(0, 4);
    auto base = recover({j.bytes()}, std::nullopt, pj::RecoveryTarget::commit(2));
    ASSERT_TRUE(base);
    // The setters are called on an rvalue, but rec itself goes on being used. The test relies on
    // each call changing rec in place and drops what it returns.
    pj::Recovery rec;
    (void)std::move(rec).start_graph(std::move(base->graph));
    (void)std::move(rec).snapshot(std::make_unique<FailingSource>());
    (void)std::move(rec).journal(source(j.bytes()));
    auto r = std::move(rec).run();
    ASSERT_TRUE(r) << error_of(r);
    // The report names the commit the run started from, here 2, even though it came from a graph
    // and not from a snapshot.
    EXPECT_EQ(r->report.snapshot_commit_seq, 2u);
    EXPECT_EQ(r->report.commits_replayed, 2u);
}

TEST(JournalRecovery, CommitTargetAtTheSnapshotOpensNoJournal) {
    Journaled j("attarget");
    j.commits(0, 3);
    pj::Recovery rec;
    // The snapshot already stands at commit 3, so there is nothing left to replay and the journal
    // source must stay unread.
    rec.target = pj::RecoveryTarget::commit(3);
    (void)std::move(rec).snapshot(source(snapshot_of(j.graph)));
    (void)std::move(rec).journal(std::make_unique<FailingSource>());
    auto r = std::move(rec).run();
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->report.commits_replayed, 0u);
    // The run stopped at its target without looking for the end of the journal.
    EXPECT_FALSE(r->report.reached_end);
}

TEST(JournalRecovery, Targets) {
    Journaled j("targets");
    j.commits(0, 2);
    // Both marks point at commit 2, one after the other, which lets the cases tell stopping at the
    // first from stopping at the second.
    ASSERT_TRUE(j.graph.mark("two"));
    ASSERT_TRUE(j.graph.mark("dup"));
    j.commits(2, 4);
    const std::int64_t t3 = j.graph.undo_log().last_commit_at;  // commit 4's time
    // Commit times are microseconds: make sure the later commits carry later ones.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    j.commits(4, 6);
    const std::string bytes = j.bytes();
    struct Case {
        const char* name;
        pj::RecoveryTarget target;
        std::uint64_t commit;
        bool reached_end;
        std::size_t marks;
        std::string error;
    };
    // reached_end is true only where replay runs off the end, as for latest and for a time after
    // everything. A time target includes the commit made at that very time, so t3 stops at commit
    // 4. Marks count up to the stopping point: "two" has seen one mark, "dup" two, and commit 0
    // none.
    const std::vector<Case> cases = {
        {"latest", pj::RecoveryTarget::latest(), 6, true, 2, ""},
        {"commit 3", pj::RecoveryTarget::commit(3), 3, false, 2, ""},
        {"commit 0", pj::RecoveryTarget::commit(0), 0, false, 0, ""},
        {"beyond", pj::RecoveryTarget::commit(9), 0, false, 0,
         "Recovery target commit 9 not reached: the journals end at commit 6"},
        {"time of commit 4", pj::RecoveryTarget::time(t3), 4, false, 2, ""},
        {"time after everything", pj::RecoveryTarget::time(INT64_MAX), 6, true, 2, ""},
        {"mark", pj::RecoveryTarget::mark("two"), 2, false, 1, ""},
        {"second mark", pj::RecoveryTarget::mark("dup"), 2, false, 2, ""},
        {"missing mark", pj::RecoveryTarget::mark("nope"), 0, false, 0,
         "Recovery target mark \"nope\" not reached: no such mark in the journals"},
    };
    for (const auto& c : cases) {
        auto r = recover({bytes}, std::nullopt, c.target);
        EXPECT_EQ(error_of(r), c.error) << c.name;
        // A failed recovery has no report to look at, so the other columns of the error cases are
        // unused.
        if (!r) continue;
        EXPECT_EQ(r->report.commit_seq, c.commit) << c.name;
        EXPECT_EQ(r->graph.undo_log().commit_seq, c.commit) << c.name;
        EXPECT_EQ(r->report.reached_end, c.reached_end) << c.name;
        EXPECT_EQ(r->report.marks.size(), c.marks) << c.name;
    }
}

TEST(JournalRecovery, TargetsAgainstTheSnapshot) {
    Journaled j("snaptargets");
    j.commits(0, 2);
    ASSERT_TRUE(j.graph.mark("early"));
    j.commits(2, 4);
    const std::int64_t t4 = j.graph.undo_log().last_commit_at;
    const std::string snapshot = snapshot_of(j.graph);
    // Made after the snapshot was written but still at commit 4, so the mark's commit equals the
    // snapshot's and can be reached without replay.
    ASSERT_TRUE(j.graph.mark("at"));
    j.commits(4, 5);
    EXPECT_EQ(error_of(recover({j.bytes()}, snapshot, pj::RecoveryTarget::commit(1))),
              "Recovery target commit 1 not reached: the snapshot is at commit 4, after the target");
    // Time 5 is five microseconds after the epoch, which the message shows as a date. The
    // snapshot's own time appears in it as a plain number.
    EXPECT_EQ(error_of(recover({j.bytes()}, snapshot, pj::RecoveryTarget::time(5))),
              fmt::format("Recovery target time 1970-01-01T00:00:00.000005Z not reached: the snapshot's last commit is "
                          "at {}, after the target",
                          t4));
    EXPECT_EQ(
        error_of(recover({j.bytes()}, snapshot, pj::RecoveryTarget::mark("early"))),
        "Recovery target mark \"early\" not reached: the mark points at commit 2, before the snapshot (commit 4)");
    auto at = recover({j.bytes()}, snapshot, pj::RecoveryTarget::mark("at"));
    ASSERT_TRUE(at) << error_of(at);
    EXPECT_EQ(at->report.commits_replayed, 0u);
    // Both marks are listed, including "early", which points at a commit before the snapshot.
    EXPECT_EQ(at->report.marks.size(), 2u);
}

TEST(JournalRecovery, GapsAndFirstCommits) {
    Journaled a("gap_a");
    a.commits(0, 3);
    // A second journal that starts again at commit 2.
    auto two = recover({a.bytes()}, std::nullopt, pj::RecoveryTarget::commit(1));
    ASSERT_TRUE(two);
    // Continues from commit 1, so this journal begins at commit 2 and overlaps the first one,
    // which runs to commit 3.
    Journaled b("gap_b", std::move(two->graph));
    b.commits(10, 12);
    auto r = recover({a.bytes(), b.bytes()});
    // The second journal is refused at its first record, byte 64, because commit 4 would have to
    // follow.
    EXPECT_EQ(error_of(r), "Journal 1 at byte 64: expected commit 4, found commit 2");
    // An empty start needs a journal from commit 1 (0 is accepted too).
    auto r2 = recover({b.bytes()});
    // As the first journal it is refused at offset 0 instead, since an empty graph can only
    // continue with commit 1.
    EXPECT_EQ(error_of(r2), "Journal 0 at byte 0: expected commit 1, found commit 2");
}

TEST(JournalRecovery, LineageChecks) {
    Journaled old("lin_old");
    old.commits(0, 4);
    const auto x = old.graph.graph_id();
    // A snapshot of a newer lineage Y that branched off X at commit 2.
    auto at2 = recover({old.bytes()}, std::nullopt, pj::RecoveryTarget::commit(2));
    ASSERT_TRUE(at2);
    // Any id other than x will do; it marks the graph as belonging to another lineage.
    const pj::Uint128 y = x + 1;
    at2->graph.set_graph_id(y);
    const std::string snap_y = snapshot_of(at2->graph);
    const std::string mismatch = error_of(recover({old.bytes()}, snap_y));
    // The ids in the message are not fixed by the test, so only the text around them is compared.
    // rfind from position 0 returning 0 means that the string starts with it.
    EXPECT_EQ(mismatch.rfind("Journal 0 belongs to graph ", 0), 0u) << mismatch;
    EXPECT_NE(mismatch.find(", not to graph "), std::string::npos) << mismatch;
    // The newest lineage comes first, and each entry carries the last commit that counts for it: y
    // has no limit, while x counts only up to commit 2, where y branched off.
    const std::vector<pj::LineageItem> chain = {{y, UINT64_MAX}, {x, 2}};
    // The newer lineage's journal onto a snapshot of the older: the graph moves onto it.
    auto x2 = recover({old.bytes()}, std::nullopt, pj::RecoveryTarget::commit(2));
    ASSERT_TRUE(x2);
    // Taken before the id changes, so the snapshot still belongs to x.
    const std::string snap_x = snapshot_of(x2->graph);
    x2->graph.set_graph_id(y);
    // Commits 3 and 4 of the new lineage, adding v20 and v21. They continue the numbering of the
    // older snapshot, so only the chain is needed to join the two.
    Journaled newer("lin_new", std::move(x2->graph));
    newer.commits(20, 22);
    pj::Recovery rec;
    rec.lineage = chain;
    (void)std::move(rec).snapshot(source(snap_x));
    (void)std::move(rec).journal(source(newer.bytes()));
    auto moved = std::move(rec).run();
    ASSERT_TRUE(moved) << error_of(moved);
    EXPECT_TRUE(moved->graph.graph_id() == y);
    EXPECT_EQ(moved->report.commit_seq, 4u);
    EXPECT_TRUE(moved->graph.find_vertex("v21"));
}

TEST(JournalRecovery, BranchLimitOfAnOlderLineage) {
    Journaled old("branch_old");
    old.commits(0, 4);
    const auto x = old.graph.graph_id();
    auto at2 = recover({old.bytes()}, std::nullopt, pj::RecoveryTarget::commit(2));
    ASSERT_TRUE(at2);
    const pj::Uint128 y = x ^ 0xFF;
    at2->graph.set_graph_id(y);
    pj::Recovery rec;
    rec.lineage = std::vector<pj::LineageItem>{{y, UINT64_MAX}, {x, 2}};
    (void)std::move(rec).snapshot(source(snapshot_of(at2->graph)));
    (void)std::move(rec).journal(source(old.bytes()));
    // Commits 1 and 2 of the old journal are covered by the snapshot. Commit 3 has the right
    // number to come next, but it lies past the limit of 2 set for x and belongs to history that y
    // does not share.
    const std::string e = error_of(std::move(rec).run());
    EXPECT_EQ(e.rfind("Corrupt journal 0 at byte ", 0), 0u) << e;
    EXPECT_NE(e.find(": commit 3 lies beyond the branch point (commit 2) of its lineage"), std::string::npos) << e;
}

TEST(JournalRecovery, TornTailsOnlyAtTheVeryEnd) {
    Journaled a("torn_a");
    a.commits(0, 2);
    // Recovering the first journal gives the graph that the second one continues, so a, b and c
    // hold commits 1 to 2, 3 to 4, and 5.
    auto mid = recover({a.bytes()});
    ASSERT_TRUE(mid);
    Journaled b("torn_b", std::move(mid->graph));
    b.commits(2, 4);
    auto last = recover({a.bytes(), b.bytes()});
    ASSERT_TRUE(last);
    Journaled c("torn_c", std::move(last->graph));
    c.commits(4, 5);
    // The sync marker and one more byte, the start of a record that was never finished. The same
    // tail would be accepted in the last journal; here another journal follows, so commits might
    // be missing in between.
    const std::string torn = b.bytes() + std::string("WVRM\x05", 5);
    EXPECT_EQ(error_of(recover({a.bytes(), torn, c.bytes()})),
              fmt::format("Corrupt journal 1 at byte {}: incomplete record in a journal that is not the last one",
                          b.bytes().size()));
    auto ok = recover({a.bytes(), b.bytes(), c.bytes() + std::string(100, '\0')});
    ASSERT_TRUE(ok) << error_of(ok);
    // The first number is the position of the journal in the list, counted from 0. The tail begins
    // where the intact bytes end, and commit 5 before it is kept.
    EXPECT_EQ(ok->report.torn_tail, (pj::TornTail{2, c.bytes().size(), 100}));
    EXPECT_EQ(ok->report.commit_seq, 5u);
    EXPECT_EQ(error_of(recover({a.bytes() + std::string(30, '\0'), b.bytes()})),
              fmt::format("Corrupt journal 0 at byte {}: incomplete record in a journal that is not the last one",
                          a.bytes().size()));
    // Damage in the third journal leaves nothing but the error.
    std::string damaged = c.bytes();
    // A failed payload checksum is damage even in the last record of the last journal, so it is
    // not forgiven as a torn tail.
    damaged.back() ^= 1;
    EXPECT_EQ(error_of(recover({a.bytes(), b.bytes(), damaged})).rfind("Corrupt journal 2 at byte ", 0), 0u);
}

TEST(JournalRecovery, EmptyJournalList) {
    // With no journals a mark or a later commit cannot be reached, and that is an error. Only the
    // latest target accepts an empty result.
    EXPECT_EQ(error_of(recover({}, std::nullopt, pj::RecoveryTarget::mark("m"))),
              "Recovery target mark \"m\" not reached: no such mark in the journals");
    EXPECT_EQ(error_of(recover({}, std::nullopt, pj::RecoveryTarget::commit(1))),
              "Recovery target commit 1 not reached: the journals end at commit 0");
}

TEST(JournalRecovery, CheckpointRecordsChangeNothing) {
    Journaled j("checkpoint");
    j.commits(0, 1);
    // The call returns null when it succeeds. The record is placed between commits 1 and 2 to show
    // that it neither counts as a commit nor interrupts their numbering.
    ASSERT_EQ(j.graph.undo_log().commit_hooks.journal->record_checkpoint(1, 5), nullptr);
    j.commits(1, 2);
    auto r = recover({j.bytes()});
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(r->report.commits_replayed, 2u);
}

TEST(JournalRecovery, BeforeImagesAreCheckedOnRequest) {
    Journaled j("before");
    j.commits(0, 1);
    {
        const auto pos = j.graph.begin_undo_unit();
        auto v = j.graph.find_vertex("v0");
        // Commit 2 changes a property that commit 1 set, so its record carries the value from
        // before the change, and that is what gets compared.
        ASSERT_TRUE(j.graph.set_vertex_property(*v, "n", marrowvine::value::ElementProperty::integer(7)));
        ASSERT_TRUE(j.graph.commit_undo_unit(pos));
    }
    // A snapshot whose v0 already holds another value than the journal's before image.
    mg::TraversalGraph other = mg::TraversalGraph().with_graph_id(j.graph.graph_id());
    {
        const auto pos = other.begin_undo_unit();
        ASSERT_TRUE(other.add_vertex(
            "v0", {"node"}, marrowvine::value::PropertyMap{{"n", marrowvine::value::ElementProperty::integer(99)}}));
        ASSERT_TRUE(other.commit_undo_unit(pos));
    }
    pj::Recovery rec;
    // Has to be requested before the run; the test covers only recovery with the check switched
    // on.
    rec.check_before_images = true;
    (void)std::move(rec).snapshot(source(snapshot_of(other)));
    (void)std::move(rec).journal(source(j.bytes()));
    const std::string e = error_of(std::move(rec).run());
    EXPECT_NE(e.find("commit 2 does not continue the state it is replayed onto: "), std::string::npos) << e;
}

// The fraction appears only when it is not zero, and then with six digits. Time -1 must round down
// to the previous second, giving 59.999999 and not a negative fraction. The year 2000 case is a
// leap day in a century year, and the mark name needs its quote, backslash and line feed escaped.
TEST(JournalRecoveryTarget, DisplayForms) {
    EXPECT_EQ(pj::RecoveryTarget::latest().display(), "latest");
    EXPECT_EQ(pj::RecoveryTarget::commit(42).display(), "commit 42");
    EXPECT_EQ(pj::RecoveryTarget::time(0).display(), "time 1970-01-01T00:00:00Z");
    EXPECT_EQ(pj::RecoveryTarget::time(1).display(), "time 1970-01-01T00:00:00.000001Z");
    EXPECT_EQ(pj::RecoveryTarget::time(-1).display(), "time 1969-12-31T23:59:59.999999Z");
    EXPECT_EQ(pj::RecoveryTarget::time(951782400000000).display(), "time 2000-02-29T00:00:00Z");
    EXPECT_EQ(pj::RecoveryTarget::mark("a\"b\\c\nd").display(), "mark \"a\\\"b\\\\c\\nd\"");
}

}  // namespace journal_recovery_test
