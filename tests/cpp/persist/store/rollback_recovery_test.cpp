// Rollbacks, attic restores and forks give exactly the graph that recovery to
// the same target gives, element by element; the history after the target
// stays rebuildable from the attic; marks after the target leave with the
// rollback and come back with its restore; forks start without marks.
#include <gtest/gtest.h>

#include <filesystem>

#include "../dir/scratch.hpp"
#include "persist/dir/single_file_dir.hpp"
#include "rollback_support.hpp"

namespace rollback_recovery_test {

using namespace rollback_support;
using marrowvine::persist::PersistError;
using marrowvine::persist::StoreFailure;
using marrowvine::persist::dir_test::Scratch;

// The checkpoints end at 35 and the marks at 30, so commits 36 to 40 lie only in the WAL. The
// number also stands as literal text in the expected "the store is at commit 40" message, which
// has to change with it.
constexpr std::uint32_t kCommits = 40;

// One history for every test: built once, copied per case.
struct History {
    // Members initialise in declaration order: path is made from scratch, and build_history writes
    // to path, so these three must keep their order.
    Scratch scratch;
    std::string path;
    // Entry 0 is a placeholder 0, so times[i] is the time of commit i and the vector holds
    // kCommits + 1 entries.
    std::vector<std::int64_t> times;
    // The first list gives the checkpoints, the second the marks. Commit 10 is in both, and
    // build_history takes the checkpoint first, so m10 is set after it. The marks are repeated in
    // marks_up_to and the checkpoints in before_a_rotated_segment; the lists must change together.
    History() : path(scratch / "base"), times(build_history(path, kCommits, {10, 25, 35}, {8, 10, 20, 30})) {}
};

const History& history() {
    // Built on first use, so a test run alone gets it too. If build_history throws, the static
    // stays uninitialised and the next call tries again.
    static History h;
    return h;
}

// Shared by the tests, which only load, list, fork or copy it. A test that writes must do so on a
// copy, or its commits would show up in the tests that run after it.
const std::string& base_store() { return history().path; }
// The lookup is bounds-checked: a commit above kCommits throws instead of reading past the vector.
std::int64_t time_of(std::uint32_t commit) { return history().times.at(commit); }

// Resolves a mark, time or commit target to a commit number by running the recovery and reading
// its report. A failed load returns 0, which is also the true answer for commit(0); the EXPECT
// marks the test as failed, so the two are not confused.
std::uint64_t commit_of(const std::string& path, pj::RecoveryTarget target) {
    auto loaded = ps::StoreCore::load_at(fs_root(path), std::move(target), history_options());
    EXPECT_TRUE(loaded) << loaded.error().display();
    return loaded ? loaded->report.commit_seq : 0;
}

// The names are built in commit order because callers compare the vector with mark_names element
// by element. A mark set at the target commit itself stays: 10 gives m8 and m10, 12 gives the same
// two, 17 too, and 20 adds m20.
std::vector<std::string> marks_up_to(std::uint64_t commit) {
    std::vector<std::string> out;
    for (std::uint32_t m : {8u, 10u, 20u, 30u})
        if (m <= commit) out.push_back("m" + std::to_string(m));
    return out;
}

struct RollbackCase {
    const char* name;
    pj::RecoveryTarget target;
    // False keeps the rolled-back commits as an attic entry; true drops them, and the report then
    // carries no entry id.
    bool delete_history;
};

// The commit before a segment that a rotation started (its first record a commit): the cut
// falls on the segment's first record, and the segment leaves whole.
std::uint64_t before_a_rotated_segment() {
    auto wal = ps::list_wal(fs_root(base_store()));
    EXPECT_TRUE(wal) << wal.error().display();
    // The excluded numbers are the segment that starts the history and the ones that follow the
    // checkpoints at 10, 25 and 35. A segment with another first commit began because the small
    // wal_segment_bytes limit was reached. If one began at commit 14, say, the target would be 13.
    for (const auto& [first, path] : *wal)
        if (first != 1 && first != 11 && first != 26 && first != 36) return first - 1;
    // Returning 0 alone would silently repeat the empty-start case, so the missing segment is
    // reported as a failure.
    ADD_FAILURE() << "the history has no rotated segment";
    return 0;
}

// Made at run time, since the segment boundary and the time of commit 30 are known only once the
// shared history is built. Commit 5 lies before the first checkpoint, 17 between those at 10 and
// 25, and 36 just after the last one at 35.
std::vector<RollbackCase> rollback_cases() {
    return {
        {"at a segment boundary", pj::RecoveryTarget::commit(before_a_rotated_segment()), false},
        {"to the empty start", pj::RecoveryTarget::commit(0), false},
        {"inside the first segments", pj::RecoveryTarget::commit(5), false},
        {"at a checkpoint with a mark after it", pj::RecoveryTarget::commit(10), false},
        {"between checkpoints", pj::RecoveryTarget::commit(17), false},
        {"to a mark", pj::RecoveryTarget::mark("m20"), false},
        {"to a time", pj::RecoveryTarget::time(time_of(30)), false},
        {"past the last checkpoint", pj::RecoveryTarget::commit(36), false},
        {"the last commit only", pj::RecoveryTarget::commit(kCommits - 1), false},
        {"deleting, between checkpoints", pj::RecoveryTarget::commit(17), true},
        {"deleting, at a checkpoint", pj::RecoveryTarget::commit(25), true},
    };
}

TEST(RollbackRecovery, EachRollbackGivesTheGraphRecoveryGivesAndKeepsTheLaterHistory) {
    Scratch scratch;
    // Taken once from the shared store: the text holds elements, commit and id counters but no
    // path, so it can be compared with what each copy rebuilds.
    const std::string original_text = recovered_text(base_store(), pj::RecoveryTarget::latest());
    for (const auto& c : rollback_cases()) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch / "store";
        // copy_tree removes the destination first, so each case starts from the full 40 commits
        // and not from what the case before it left.
        copy_tree(base_store(), path);
        // Both expectations are read before the rollback, while the files still hold the whole
        // history.
        const std::string expected = recovered_text(path, c.target);
        const std::uint64_t t = commit_of(path, c.target);
        {
            ps::Store store = open_history(path);
            auto report = store.core->rollback_to(c.target, c.delete_history);
            ASSERT_TRUE(report) << report.error().display();
            // The report gives the target as a commit number whatever form was asked for: mark m20
            // must come back as 20.
            EXPECT_EQ(report->target, t);
            EXPECT_EQ(report->previous_commit_seq, kCommits);
            EXPECT_EQ(live_text(store), expected);
            EXPECT_EQ(mark_names(store), marks_up_to(t));
            auto entries = store.core->attic_list();
            ASSERT_TRUE(entries) << entries.error().display();
            if (c.delete_history) {
                EXPECT_FALSE(report->attic.has_value());
                EXPECT_TRUE(entries->empty());
            } else {
                // These two are ASSERTs because the lines below dereference the id and take the
                // first entry.
                ASSERT_TRUE(report->attic.has_value());
                ASSERT_EQ(entries->size(), 1u);
                EXPECT_EQ(entries->front().id, *report->attic);
                EXPECT_EQ(entries->front().target, t);
                EXPECT_EQ(entries->front().last_commit, kCommits);
                // Nothing of the later history is lost: the entry rebuilds the state before the rollback.
                EXPECT_EQ(attic_text(path, *report->attic), original_text);
            }
            // An INTENT file must not outlive the finished rollback.
            EXPECT_FALSE(std::filesystem::exists(path + "/INTENT"));
            // The store goes on from the target on its new lineage.
            history_commit(*store.graph, 100);
            ASSERT_TRUE(store.core->shutdown());
        }
        // The first handle was shut down and left its scope, so from here the state comes from the
        // files.
        ps::Store again = open_history(path);
        EXPECT_EQ(live_text(again), recovered_text(path, pj::RecoveryTarget::latest()));
        // The commit number follows the target, not the 100 passed to history_commit: after a
        // rollback to 17 it is 18.
        EXPECT_EQ(again.graph->read()->graph().undo_log().commit_seq, t + 1);
        EXPECT_EQ(mark_names(again), marks_up_to(t));
        // The entry must survive both the commit made on top of the target and the reopening, and
        // still rebuild commit 40.
        if (!c.delete_history) {
            auto entries = again.core->attic_list();
            ASSERT_TRUE(entries && entries->size() == 1u);
            EXPECT_EQ(attic_text(path, entries->front().id), original_text);
        }
        ASSERT_TRUE(again.core->shutdown());
    }
}

// Rollbacks one after another, with and without commits between: older entries stay
// rebuildable (their WAL copied and base moved when a later rollback takes their ground), and
// restores undo them newest first.
TEST(RollbackRecovery, RepeatedRollbacksKeepEveryEntryAndRestoreNewestFirst) {
    Scratch scratch;
    const std::string path = scratch / "store";
    copy_tree(base_store(), path);
    const std::string at40 = recovered_text(path, pj::RecoveryTarget::latest());
    ps::Store store = open_history(path);

    auto first = store.core->rollback_to(pj::RecoveryTarget::commit(30), false);
    ASSERT_TRUE(first) << first.error().display();
    EXPECT_EQ(live_text(store), recovered_text(base_store(), pj::RecoveryTarget::commit(30)));
    // Three commits on the new lineage, so the store stands at 33 with contents that differ from
    // the original commit 33.
    for (std::uint32_t i = 200; i < 203; ++i) history_commit(*store.graph, i);
    const std::string at33 = live_text(store);

    // Read from this store's own files after the first rollback, so it also checks that recovery
    // follows the new lineage down to commit 20.
    const std::string expect20 = recovered_text(path, pj::RecoveryTarget::commit(20));
    auto second = store.core->rollback_to(pj::RecoveryTarget::commit(20), false);
    ASSERT_TRUE(second) << second.error().display();
    EXPECT_EQ(live_text(store), expect20);

    const std::string expect12 = recovered_text(path, pj::RecoveryTarget::commit(12));
    auto third = store.core->rollback_to(pj::RecoveryTarget::commit(12), false);
    ASSERT_TRUE(third) << third.error().display();
    EXPECT_EQ(live_text(store), expect12);
    EXPECT_EQ(mark_names(store), marks_up_to(12));

    // Each entry rebuilds the state just before its own rollback: 40, 33 and 20. The second
    // includes the three commits made after the first rollback.
    EXPECT_EQ(attic_text(path, *first->attic), at40);
    EXPECT_EQ(attic_text(path, *second->attic), at33);
    EXPECT_EQ(attic_text(path, *third->attic), expect20);
    ASSERT_TRUE(store.core->shutdown());

    store = open_history(path);
    EXPECT_EQ(live_text(store), expect12);
    EXPECT_EQ(attic_text(path, *first->attic), at40);
    EXPECT_EQ(attic_text(path, *second->attic), at33);

    // Newest first: the older entry names the newer one to restore first.
    auto refused = store.core->attic_restore(*second->attic);
    ASSERT_FALSE(refused);
    EXPECT_EQ(marrowvine::persist::store::store_failure(refused.error()), StoreFailure::AtticLineageChanged);
    EXPECT_NE(refused.error().reason.find("restore the newer entry " + *third->attic + " first"), std::string::npos)
        << refused.error().display();

    // Restoring returns the commit the store is at afterwards. Going from 12 back to 20 also
    // brings m20 back.
    auto back20 = store.core->attic_restore(*third->attic);
    ASSERT_TRUE(back20) << back20.error().display();
    EXPECT_EQ(*back20, 20u);
    EXPECT_EQ(live_text(store), expect20);
    EXPECT_EQ(mark_names(store), marks_up_to(20));

    // This works now because the previous restore put the store back at commit 20 with nothing
    // added, exactly where the second rollback had left it.
    auto back33 = store.core->attic_restore(*second->attic);
    ASSERT_TRUE(back33) << back33.error().display();
    EXPECT_EQ(*back33, 33u);
    EXPECT_EQ(live_text(store), at33);

    // The first rollback's lineage has commits since: only a fork can bring it back.
    auto changed = store.core->attic_restore(*first->attic);
    ASSERT_FALSE(changed);
    EXPECT_EQ(marrowvine::persist::store::store_failure(changed.error()), StoreFailure::ChangedSinceRollback);
    auto left = store.core->attic_list();
    // The two restored entries have left the list and the refused one is still there.
    ASSERT_TRUE(left && left->size() == 1u);
    ASSERT_TRUE(store.core->shutdown());

    store = open_history(path);
    EXPECT_EQ(live_text(store), at33);
    EXPECT_EQ(attic_text(path, *first->attic), at40);
    ASSERT_TRUE(store.core->shutdown());
}

TEST(RollbackRecovery, RestoreRightAfterTheRollbackBringsBackHistoryMarksAndLineage) {
    Scratch scratch;
    const std::string path = scratch / "store";
    copy_tree(base_store(), path);
    const std::string at40 = recovered_text(path, pj::RecoveryTarget::latest());
    ps::Store store = open_history(path);
    // Read from the graph file on disk, so the later comparison covers what a reopening would see
    // and not just the state in memory.
    const auto lineage_before = ps::read_graph_file(fs_root(path))->file.lineage;
    // One store serves all four targets: each restore returns it to commit 40 with an empty attic,
    // so the next rollback starts from the same state. Commit 17 drops m20 and m30, commit 10
    // drops the same two, while m30 and 36 drop no mark.
    for (const auto& target : {pj::RecoveryTarget::commit(17), pj::RecoveryTarget::commit(10),
                               pj::RecoveryTarget::mark("m30"), pj::RecoveryTarget::commit(36)}) {
        SCOPED_TRACE(target.display());
        auto r = store.core->rollback_to(target, false);
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(mark_names(store), marks_up_to(r->target));
        auto restored = store.core->attic_restore(*r->attic);
        ASSERT_TRUE(restored) << restored.error().display();
        EXPECT_EQ(*restored, kCommits);
        EXPECT_EQ(live_text(store), at40);
        EXPECT_EQ(mark_names(store), marks_up_to(kCommits));
        EXPECT_TRUE(store.core->attic_list()->empty());
        EXPECT_EQ(ps::read_graph_file(fs_root(path))->file.lineage, lineage_before);
        EXPECT_FALSE(std::filesystem::exists(path + "/INTENT"));
    }
    // The store continues on its old lineage.
    history_commit(*store.graph, 300);
    const std::string at41 = live_text(store);
    ASSERT_TRUE(store.core->shutdown());
    store = open_history(path);
    EXPECT_EQ(live_text(store), at41);
    ASSERT_TRUE(store.core->shutdown());
}

TEST(RollbackRecovery, RestoreIsRefusedOnceAnythingHappenedSinceTheRollback) {
    Scratch scratch;
    const std::string path = scratch / "store";
    {
        copy_tree(base_store(), path);
        ps::Store store = open_history(path);
        auto r = store.core->rollback_to(pj::RecoveryTarget::commit(20), false);
        ASSERT_TRUE(r);
        // One commit moves the store from 20 to 21, the two numbers the message has to name.
        history_commit(*store.graph, 400);
        auto refused = store.core->attic_restore(*r->attic);
        ASSERT_FALSE(refused);
        EXPECT_EQ(marrowvine::persist::store::store_failure(refused.error()), StoreFailure::ChangedSinceRollback);
        EXPECT_NE(refused.error().display().find("it is at commit 21, the rollback went to 20"), std::string::npos)
            << refused.error().display();
        ASSERT_TRUE(store.core->shutdown());
    }
    {
        copy_tree(base_store(), path);
        ps::Store store = open_history(path);
        auto r = store.core->rollback_to(pj::RecoveryTarget::commit(20), false);
        ASSERT_TRUE(r);
        // A mark does not advance the commit number, so comparing commits would miss this change;
        // the refusal has to look at the marks as well.
        ASSERT_TRUE(store.core->mark("after"));
        auto refused = store.core->attic_restore(*r->attic);
        ASSERT_FALSE(refused);
        EXPECT_EQ(marrowvine::persist::store::store_failure(refused.error()), StoreFailure::ChangedSinceRollback);
        EXPECT_NE(refused.error().display().find("marks were set since the rollback"), std::string::npos);
        auto unknown = store.core->attic_restore("no-such-entry");
        ASSERT_FALSE(unknown);
        EXPECT_EQ(marrowvine::persist::store::store_failure(unknown.error()), StoreFailure::UnknownAtticEntry);
        // Nothing changed by the refusals.
        EXPECT_EQ(store.core->attic_list()->size(), 1u);
        ASSERT_TRUE(store.core->shutdown());
    }
}

TEST(RollbackRecovery, RollbackWithNothingAfterTheTargetIsRefusedAndChangesNothing) {
    Scratch scratch;
    const std::string path = scratch / "store";
    copy_tree(base_store(), path);
    ps::Store store = open_history(path);
    // Three ways to name the end: the latest state, commit 40 itself, and commit 45, which lies
    // past the end. The last is refused as having nothing after it, not as a target that was not
    // reached.
    for (const auto& target : {pj::RecoveryTarget::latest(), pj::RecoveryTarget::commit(kCommits),
                               pj::RecoveryTarget::commit(kCommits + 5)}) {
        auto r = store.core->rollback_to(target, false);
        ASSERT_FALSE(r);
        EXPECT_EQ(marrowvine::persist::store::store_failure(r.error()), StoreFailure::NothingAfterTarget);
        EXPECT_NE(r.error().display().find("the store is at commit 40: there is nothing after commit"),
                  std::string::npos);
    }
    // An unknown mark fails differently: it resolves to no commit, so the error is the general
    // TargetNotReached kind.
    auto missing = store.core->rollback_to(pj::RecoveryTarget::mark("nope"), false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, PersistError::Kind::TargetNotReached);
    // The shared history was built without a rollback, so an attic directory here could only come
    // from the refused calls.
    EXPECT_FALSE(std::filesystem::exists(path + "/attic"));
    EXPECT_FALSE(std::filesystem::exists(path + "/INTENT"));
    EXPECT_EQ(live_text(store), recovered_text(base_store(), pj::RecoveryTarget::latest()));
    // Still writable.
    history_commit(*store.graph, 500);
    ASSERT_TRUE(store.core->shutdown());
}

TEST(RollbackRecovery, ForkAtATargetIsTheRecoveredGraphOnANewLineageWithoutMarks) {
    Scratch scratch;
    const auto source_lineage = ps::read_graph_file(fs_root(base_store()))->file.lineage;
    struct ForkCase {
        const char* name;
        pj::RecoveryTarget target;
    };
    const ForkCase cases[] = {{"at a commit", pj::RecoveryTarget::commit(17)},
                              {"at a time", pj::RecoveryTarget::time(time_of(30))},
                              {"at a mark", pj::RecoveryTarget::mark("m20")},
                              {"at the latest state", pj::RecoveryTarget::latest()}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A separate directory per fork, since fork_at refuses one that already holds files.
        const std::string dest = scratch / ("fork" + std::to_string(n++));
        const std::uint64_t t = commit_of(base_store(), c.target);
        auto report = ps::StoreCore::fork_at(fs_root(base_store()), c.target, fs_root(dest));
        ASSERT_TRUE(report) << report.error().display();
        EXPECT_EQ(report->snapshot.commit_seq, t);
        std::vector<std::string> not_carried;
        // The marks left behind are those up to the target, including one set at it: forking at
        // m20 reports m8, m10 and m20.
        for (const auto& m : report->marks_not_carried) not_carried.push_back(m.name);
        EXPECT_EQ(not_carried, marks_up_to(t));
        ps::Store fork = open_history(dest);
        EXPECT_EQ(live_text(fork), recovered_text(base_store(), c.target));
        EXPECT_TRUE(mark_names(fork).empty());
        const auto gf = ps::read_graph_file(fs_root(dest))->file;
        // The newest lineage entry comes first, followed by those of the source. The size is an
        // ASSERT so that front() below has an entry to read.
        ASSERT_EQ(gf.lineage.size(), source_lineage.size() + 1);
        EXPECT_EQ(gf.lineage.front().graph_id, gf.graph_id);
        EXPECT_EQ(gf.lineage.front().base_commit, t);
        // The fork gets a graph id and a store id of its own, so its files cannot be taken for the
        // source's.
        EXPECT_NE(gf.graph_id, source_lineage.front().graph_id);
        EXPECT_NE(gf.store_id, ps::read_graph_file(fs_root(base_store()))->file.store_id);
        history_commit(*fork.graph, 600);
        ASSERT_TRUE(fork.core->shutdown());
    }
    // A fork into a directory that holds something fails and leaves it as it was.
    const std::string busy = scratch / "busy";
    std::filesystem::create_directories(busy);
    marrowvine::persist::dir_test::put_file(busy + "/keep", "x");
    auto refused = ps::StoreCore::fork_at(fs_root(base_store()), pj::RecoveryTarget::latest(), fs_root(busy));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, PersistError::Kind::DirectoryNotEmpty);
    EXPECT_TRUE(std::filesystem::exists(busy + "/keep"));
    // A target the source cannot reach creates nothing.
    const std::string none = scratch / "none";
    auto unreachable = ps::StoreCore::fork_at(fs_root(base_store()), pj::RecoveryTarget::mark("nope"), fs_root(none));
    ASSERT_FALSE(unreachable);
    // The destination must not even be created, so the target has to be resolved before anything
    // is written there.
    EXPECT_FALSE(std::filesystem::exists(none));
}

// A fork of an attic entry's history: the rolled-back state forked from the store's files
// after the rollback is the state the entry rebuilds.
TEST(RollbackRecovery, AForkAfterARollbackFollowsTheNewLineage) {
    Scratch scratch;
    const std::string path = scratch / "store";
    copy_tree(base_store(), path);
    ps::Store store = open_history(path);
    ASSERT_TRUE(store.core->rollback_to(pj::RecoveryTarget::commit(22), false));
    history_commit(*store.graph, 700);
    const std::string live = live_text(store);
    // Forks from the files while the store is still open, so the commit just made must already be
    // readable there.
    auto report = ps::StoreCore::fork_at(fs_root(path), pj::RecoveryTarget::latest(), fs_root(scratch / "fork"));
    ASSERT_TRUE(report) << report.error().display();
    // Latest means the end of the new lineage: the rollback target 22 plus one commit, not the 40
    // kept in the attic.
    EXPECT_EQ(report->snapshot.commit_seq, 23u);
    ps::Store fork = open_history(scratch / "fork");
    EXPECT_EQ(live_text(fork), live);
    ASSERT_TRUE(fork.core->shutdown());
    ASSERT_TRUE(store.core->shutdown());
}

// The same operations inside a single-file container, whose directories and renames are
// the container's own.
TEST(RollbackRecovery, ASingleFileStoreRollsBackRestoresAndForks) {
    Scratch scratch;
    const std::string file = scratch / "store.mstore";
    // The same root serves every operation on the container below. The helpers that take a path
    // would open it as a plain directory, which is why this test calls load_at, open_at and
    // attic_state itself.
    auto root = ps::DirPath::root(std::make_shared<marrowvine::persist::single_file::SingleFileDir>(file));
    {
        mg::TraversalGraph empty;
        ASSERT_TRUE(ps::StoreCore::create_lineage(root, empty,
                                                  {ps::LineageEntry{ps::narrow_id(empty.graph_id()), 0, ps::now()}},
                                                  marrowvine::persist::snapshot::WriteOptions{}, history_options()));
    }
    // A failed load returns its error as text, which cannot equal a graph's text, so the
    // comparison fails and prints the reason.
    auto text_at = [&](pj::RecoveryTarget t) {
        auto loaded = ps::StoreCore::load_at(root, std::move(t), history_options());
        return loaded ? graph_text(loaded->graph) : "load failed: " + loaded.error().display();
    };
    auto store = ps::Store::open_at(root, history_options());
    ASSERT_TRUE(store) << store.error().display();
    for (std::uint32_t i = 1; i <= 16; ++i) {
        history_commit(*store->graph, i);
        if (i == 6) {
            ASSERT_TRUE(store->core->checkpoint(std::nullopt));
        }
        if (i == 9) {
            ASSERT_TRUE(store->core->mark("m9"));
        }
    }
    const std::string at16 = live_text(*store);
    const std::string at7 = text_at(pj::RecoveryTarget::commit(7));
    // Commit 7 lies one past the checkpoint at 6 and before the mark at 9, so the rollback has to
    // replay a commit and drop m9.
    auto r = store->core->rollback_to(pj::RecoveryTarget::commit(7), false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(live_text(*store), at7);
    EXPECT_TRUE(mark_names(*store).empty());
    auto state = ps::rollback::attic_state(root, *r->attic, {});
    ASSERT_TRUE(state) << state.error().display();
    EXPECT_EQ(graph_text(state->graph), at16);
    auto back = store->core->attic_restore(*r->attic);
    ASSERT_TRUE(back) << back.error().display();
    EXPECT_EQ(live_text(*store), at16);
    EXPECT_EQ(mark_names(*store), std::vector<std::string>{"m9"});
    // The source is the container and the destination a plain directory, so the fork also crosses
    // between the two kinds of storage.
    auto fork = ps::StoreCore::fork_at(root, pj::RecoveryTarget::mark("m9"), fs_root(scratch / "fork"));
    ASSERT_TRUE(fork) << fork.error().display();
    ps::Store forked = open_history(scratch / "fork");
    // m9 was set right after commit 9, so the two targets name the same state. The right side is
    // read after the restore, which brought that commit back.
    EXPECT_EQ(live_text(forked), text_at(pj::RecoveryTarget::commit(9)));
    ASSERT_TRUE(forked.core->shutdown());
    ASSERT_TRUE(store->core->shutdown());
}

}  // namespace rollback_recovery_test
