/*
 * Checks what makes a store or graph refuse commits: reported damage, the mode hooks, and a
 * journal cell with nothing in it. The Damage tests feed problems straight into the store's shared
 * state, then look at its damage log, at the messages caught by an event sink, and at whether a
 * commit still goes through. The later tests need no store on disk: they attach a hook or a
 * journal slot to a bare graph and check that the refused commit is undone.
 */
#include <gtest/gtest.h>

#include "../dir/scratch.hpp"
#include "graph/events.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::Scratch;

// The sink is a plain function and can't capture a fixture, so the messages live in one static
// vector shared by the tests.
std::vector<std::string>& events() {
    static std::vector<std::string> e;
    return e;
}
void collect(mg::events::Level, std::string_view m, std::optional<std::string_view>) { events().emplace_back(m); }

class Damage : public ::testing::Test {
 protected:
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    std::unique_ptr<OpenStore> store;
    void SetUp() override {
        create_store(root);
        ps::StoreOptions o;
        o.checkpoint_bytes = 0;
        auto s = open_store(root, o);
        ASSERT_TRUE(s) << s.error().display();
        store = std::move(*s);
        // Drops what an earlier test collected. The sink is installed after the open, so messages
        // from opening the store are not collected.
        events().clear();
        mg::events::set_sink(&collect);
    }
    // The sink is global, so it is removed before tests outside this fixture run.
    void TearDown() override { mg::events::set_sink(nullptr); }
};

TEST_F(Damage, AtticProblemsChangeNothing) {
    // Problems at attic itself or below it are dropped. Nothing remains of this report, so there
    // is no log entry, no event and no freeze.
    store->shared->report_damage("verify", {{"attic/1/x", std::nullopt, "bad"}, {"attic", 3, "bad"}});
    EXPECT_TRUE(store->shared->damage.log().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(store->commit_vertex("v0"));
}

TEST_F(Damage, UnderMaintenanceTheFirstDamageFreezesTheStore) {
    ASSERT_TRUE(store->commit_vertex("v0"));
    // The attic problem is filtered out, so the report counts one problem, not two, in the log and
    // in the messages.
    store->shared->report_damage("verify", {{"wal/x.wal", 5, "bad"}, {"attic/y", std::nullopt, "bad"}});
    // A store already frozen still logs later reports, but the refusal below keeps naming the
    // first one, from verify.
    store->shared->report_damage("backup", {{"GRAPH", std::nullopt, "worse"}});
    const auto log = store->shared->damage.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].problems.size(), 1u);
    ASSERT_FALSE(events().empty());
    EXPECT_EQ(events()[0], "verify found damage in the store " + scratch.path() +
                               " (1 problem(s), first: wal/x.wal: bad); damage policy maintenance: the store is "
                               "read-only from now on");
    auto c = store->commit_vertex("v1");
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message().find("The store " + scratch.path() +
                                       " is read-only: verify found damage on disk (1 problem(s)) and its damage "
                                       "policy is \"maintenance\""),
              std::string::npos)
        << c.error().message();
    // The checkpoint thread has nothing to do and a checkpoint of a frozen store writes no record.
    EXPECT_TRUE(store->shared->wal->frozen());
}

TEST_F(Damage, UnderContinueCommitsGoOn) {
    {
        // The policy is shared state guarded by this mutex. The inner scope releases it before
        // report_damage runs.
        std::lock_guard l(store->shared->identity->mutex);
        store->shared->identity->file.damage_policy = ps::DamagePolicy::keep_going();
    }
    store->shared->report_damage("verify", {{"wal/x.wal", 5, "bad"}});
    EXPECT_EQ(store->shared->damage.log().size(), 1u);
    EXPECT_FALSE(store->shared->wal->frozen());
    EXPECT_TRUE(store->commit_vertex("v0"));
}

TEST_F(Damage, CheckpointFailures) {
    // A failure to write, such as EACCES, says nothing about the bytes on disk and is not logged
    // as damage; only the corrupt error that follows is.
    store->shared->report_checkpoint_damage(ps::io_error("writing", pd::IoError::from_errno(EACCES)));
    EXPECT_TRUE(store->shared->damage.log().empty());
    store->shared->report_checkpoint_damage(
        PersistError::corrupt(scratch.path() + "/snapshots/00000000000000000000/manifest", 12, "bad"));
    const auto log = store->shared->damage.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].found_by, "checkpoint");
    // The error carried the full path; the log holds it relative to the store's root.
    EXPECT_EQ(log[0].problems[0].path, "snapshots/00000000000000000000/manifest");
    EXPECT_EQ(log[0].problems[0].offset, 12u);
}

TEST(ModeHooks, RefuseEveryCommit) {
    mg::TraversalGraph g;
    g.register_commit_hook(std::make_unique<ps::ReadOnlyHook>("/s", "it holds the critical definition 'x'"));
    const auto pos = g.begin_undo_unit();
    // Changes inside the undo unit succeed; the hook refuses only at the commit, which then rolls
    // the unit back, so v can't be found afterwards.
    ASSERT_TRUE(g.add_vertex("v", {"node"}, PropertyMap{}));
    auto c = g.commit_undo_unit(pos);
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message().find("The store /s is read-only: it holds the critical definition 'x'"),
              std::string::npos)
        << c.error().message();
    EXPECT_FALSE(g.find_vertex("v"));
    EXPECT_EQ(ps::MaintenanceHook("m", "/s", 2).name(), "maintenance");
    EXPECT_EQ(ps::BackupHook("/s", 4).name(), "backup");
    // The change set is empty, which shows that these hooks refuse whatever the commit contains. A
    // returned value is the refusal.
    mg::ChangeSet cs;
    auto refusal = ps::BackupHook("/b", 4).before_commit(cs);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->message(), "/b is a backup (up to commit 4): it opens read-only");
    auto m = ps::MaintenanceHook("m", "/s", 2).before_commit(cs);
    EXPECT_EQ(
        m->message(),
        "The store /s is in maintenance mode: 2 damaged item(s) were found when it was opened, so it is read-only");
}

TEST(JournalCellTest, AnEmptySlotRefusesCommitsAndSkipsSyncs) {
    sw::JournalCell cell;
    EXPECT_FALSE(cell.sync_now());
    EXPECT_FALSE(cell.record_checkpoint(1, 2));
    mg::TraversalGraph g;
    // An empty slot can be attached like a full one. The refusal comes at the commit, and the
    // added vertex is undone with it.
    ASSERT_TRUE(g.attach_journal(cell.slot()));
    const auto pos = g.begin_undo_unit();
    ASSERT_TRUE(g.add_vertex("v", {"node"}, PropertyMap{}));
    auto c = g.commit_undo_unit(pos);
    ASSERT_FALSE(c);
    EXPECT_NE(
        c.error().message().find("Cannot journal a commit: the store's journal is detached (a rollback or restore "
                                 "failed, or the store went read-only): reopen the store"),
        std::string::npos)
        << c.error().message();
    EXPECT_FALSE(g.find_vertex("v"));
}

}  // namespace
}  // namespace store_test
