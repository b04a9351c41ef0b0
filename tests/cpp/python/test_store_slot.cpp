// The Python Store's slot: a clean close, a second close, and the close of a slot
// whose mutex a failed call poisoned (it reports that, releases the store's lock
// and records no clean close, so the next open recovers from the files).
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/bytes.hpp"
#include "persist/store/core/store_core.hpp"
#include "python/store.hpp"
#include "python_env.hpp"

namespace marrowvine::python {
namespace {

namespace ps = persist::store;

// Keeps one test's store directory. The pid in the name separates test processes that run at once;
// tests within one process reuse the name. Declare it before any slot, so that locals are
// destroyed in reverse order and the slot goes before its files are removed.
struct TempStore {
    TempStore() {
        path = (std::filesystem::temp_directory_path() / ("mv_store_slot_" + std::to_string(::getpid()))).string();
        // A run that was killed never reached the destructor, so its files may still lie here.
        std::filesystem::remove_all(path);
        graph::TraversalGraph g;
        const auto id = ps::narrow_id(g.graph_id());
        // The lineage holds one entry, for the empty graph's own id, so that opened() finds a
        // store to open.
        auto r = ps::StoreCore::create_lineage(root(), g, {ps::LineageEntry{id, 0, ps::now()}},
                                               persist::snapshot::WriteOptions{}, ps::StoreOptions{});
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
    }
    ~TempStore() { std::filesystem::remove_all(path); }
    ps::DirPath root() const { return ps::DirPath::root(std::make_shared<persist::dir::FsDir>(path)); }
    std::string path;
};

std::shared_ptr<StoreSlot> opened(const TempStore& t) {
    auto slot = std::make_shared<StoreSlot>();
    auto s = ps::Store::open_at(t.root(), ps::StoreOptions{});
    EXPECT_TRUE(s) << (s ? "" : s.error().display());
    // A refused open leaves the slot empty, so callers check store before they use it.
    if (s) slot->store = std::move(*s);
    return slot;
}

// Adds one vertex as a single undo unit. The result is false whether the write access, the vertex
// or the commit is refused.
bool commit_vertex(graph::shared::Graph& g, const std::string& id) {
    auto w = g.write();
    if (!w) return false;
    auto& tg = w->graph();
    const auto pos = tg.begin_undo_unit();
    if (!tg.add_vertex(id, {"v"}, value::PropertyMap{})) return false;
    return tg.commit_undo_unit(pos).has_value();
}

TEST(StoreSlot, CloseIsCleanAndASecondCloseDoesNothing) {
    TempStore t;
    auto slot = opened(t);
    ASSERT_TRUE(commit_vertex(*slot->store->graph, "a"));
    EXPECT_EQ(close_slot(slot).failure, std::nullopt);
    EXPECT_FALSE(slot->store.has_value());
    // The first close emptied the slot, so there is nothing left to close and no failure to
    // report.
    EXPECT_EQ(close_slot(slot).failure, std::nullopt);
    auto again = opened(t);
    ASSERT_TRUE(again->store);
    // The report tells how the previous session ended, which is why the store has to be opened
    // again to read it.
    EXPECT_TRUE(again->store->core->report().clean_close);
}

TEST(StoreSlot, APoisonedSlotReportsItsCloseAndLeavesTheRecoveryToTheNextOpen) {
    TempStore t;
    auto slot = opened(t);
    ASSERT_TRUE(commit_vertex(*slot->store->graph, "a"));
    // Taken before the close, because slot->store is empty afterwards.
    auto graph = slot->store->graph;
    // The flag is set by hand; no call fails here.
    slot->poisoned = true;
    const CloseOutcome out = close_slot(slot);
    ASSERT_TRUE(out.failure.has_value());
    EXPECT_EQ(*out.failure, "Error: the store lock is poisoned");
    EXPECT_EQ(out.cause, std::optional<std::string>("lock_poisoned"));
    EXPECT_FALSE(slot->store.has_value());
    // The graph taken before refuses commits; the lock is free; the open runs the recovery.
    EXPECT_FALSE(commit_vertex(*graph, "b"));
    auto again = opened(t);
    ASSERT_TRUE(again->store);
    EXPECT_FALSE(again->store->core->report().clean_close);
    // "a" was committed and "b" was refused, so one commit is replayed.
    EXPECT_EQ(again->store->core->report().commits_replayed, 1u);
    EXPECT_EQ(close_slot(again).failure, std::nullopt);
}

TEST(StoreSlot, APoisonedSlotThatIsDroppedRecordsNoCleanClose) {
    TempStore t;
    {
        auto slot = opened(t);
        ASSERT_TRUE(commit_vertex(*slot->store->graph, "a"));
        // The scope ends without close_slot, so the slot is destroyed while still poisoned.
        slot->poisoned = true;
    }
    auto again = opened(t);
    ASSERT_TRUE(again->store);
    EXPECT_FALSE(again->store->core->report().clean_close);
    EXPECT_EQ(close_slot(again).failure, std::nullopt);
}

TEST(StoreSlot, CauseNamesFollowTheRefusals) {
    persist::PersistError e = ps::store_refused("set a mark", persist::StoreFailure::NameTaken, "taken");
    EXPECT_EQ(store_cause(e), std::optional<std::string>("name_taken"));
    // Only the failure kind changes, not the text, so the cause must come from the kind.
    e = ps::store_refused("set a mark", persist::StoreFailure::Stopped, "taken");
    EXPECT_EQ(store_cause(e), std::optional<std::string>("stopped"));
    EXPECT_EQ(store_cause(ps::locked("/x")), std::nullopt);
    // rfind from position 0 compared with 0 is a prefix test; text may follow.
    EXPECT_EQ(store_diagnostic(ps::store_refused("write a checkpoint", persist::StoreFailure::Closed,
                                                 "the store is closed"))
                  .rfind("Error: Cannot write a checkpoint: the store is closed", 0),
              0u);
}

}  // namespace
}  // namespace marrowvine::python
