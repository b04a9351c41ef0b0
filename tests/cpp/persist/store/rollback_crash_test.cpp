// Rollbacks and attic restores cut short: every state a power cut could leave
// during one, and each write, sync, rename, directory sync, truncate, creation
// and removal failing in turn, opens to exactly the store before the operation
// or exactly the store after it, never to a mixture, and never loses the history
// the rollback moved aside.
#include <gtest/gtest.h>

#include <filesystem>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "rollback_support.hpp"

namespace rollback_crash_test {

using namespace rollback_support;
namespace crash = marrowvine::persist::crash;
using marrowvine::persist::dir_test::Scratch;

constexpr std::uint32_t kCommits = 14;

const std::string& base_store() {
    static Scratch scratch;
    static const std::string path = [] {
        const std::string p = scratch / "base";
        build_history(p, kCommits, {6}, {6, 9});
        return p;
    }();
    return path;
}

std::vector<std::string> marks_up_to(std::uint64_t commit) {
    std::vector<std::string> out;
    for (std::uint32_t m : {6u, 9u})
        if (m <= commit) out.push_back("m" + std::to_string(m));
    return out;
}

// What the store must show before and after the operation under test.
struct Outcome {
    std::string graph;
    std::vector<std::string> marks;
    // Attic entries by target, each with the graph it rebuilds.
    std::map<std::uint64_t, std::string> attic;
};

Outcome outcome_of(const std::string& path) {
    Outcome o;
    ps::Store store = open_history(path);
    o.graph = live_text(store);
    o.marks = mark_names(store);
    auto entries = store.core->attic_list();
    if (entries)
        for (const auto& e : *entries) o.attic[e.target] = attic_text(path, e.id);
    else
        o.attic[UINT64_MAX] = entries.error().display();
    if (auto r = store.core->shutdown(); !r) o.graph += "close failed: " + r.error().display();
    return o;
}

std::string describe(const Outcome& o) {
    std::string out = o.graph.substr(0, 200) + " marks:";
    for (const auto& m : o.marks) out += m + ",";
    out += " attic:";
    for (const auto& [t, g] : o.attic) out += std::to_string(t) + ",";
    return out;
}

bool same(const Outcome& a, const Outcome& b) { return a.graph == b.graph && a.marks == b.marks && a.attic == b.attic; }

// One operation under test on an open store.
using Operation = std::function<bool(ps::Store&)>;

struct Scenario {
    const char* name;
    // Runs before the recording starts, on a copy of the base store (closed afterwards).
    std::function<void(const std::string&)> prepare;
    Operation operation;
};

std::vector<Scenario> scenarios() {
    auto rollback = [](std::uint64_t t, bool del) {
        return [t, del](ps::Store& s) { return s.core->rollback_to(pj::RecoveryTarget::commit(t), del).has_value(); };
    };
    auto none = [](const std::string&) {};
    return {
        {"a rollback to a checkpoint, moving the history", none, rollback(6, false)},
        {"a rollback splitting a segment, deleting the history", none, rollback(4, true)},
        {"a rollback under an older attic entry",
         [](const std::string& path) {
             ps::Store s = open_history(path);
             ASSERT_TRUE(s.core->rollback_to(pj::RecoveryTarget::commit(11), false));
             history_commit(*s.graph, 50);
             history_commit(*s.graph, 51);
             ASSERT_TRUE(s.core->shutdown());
         },
         rollback(5, false)},
        {"an attic restore",
         [](const std::string& path) {
             ps::Store s = open_history(path);
             ASSERT_TRUE(s.core->rollback_to(pj::RecoveryTarget::commit(7), false));
             ASSERT_TRUE(s.core->shutdown());
         },
         [](ps::Store& s) {
             auto entries = s.core->attic_list();
             return entries && entries->size() == 1 && s.core->attic_restore(entries->front().id).has_value();
         }},
    };
}

struct Prepared {
    std::string path;
    Outcome before;
    Outcome after;
};

// The scenario's store, and what it shows before and after an uninterrupted run.
Prepared prepare(const Scenario& s, const std::string& dir) {
    Prepared p;
    p.path = dir + "/prepared";
    copy_tree(base_store(), p.path);
    s.prepare(p.path);
    p.before = outcome_of(p.path);
    const std::string done = dir + "/done";
    copy_tree(p.path, done);
    {
        ps::Store store = open_history(done);
        EXPECT_TRUE(s.operation(store)) << s.name;
        EXPECT_TRUE(store.core->shutdown());
    }
    p.after = outcome_of(done);
    std::filesystem::remove_all(done);
    EXPECT_FALSE(same(p.before, p.after)) << s.name;
    return p;
}

void expect_before_or_after(const std::string& path, const Prepared& p, bool must_be_after, const std::string& what) {
    const Outcome got = outcome_of(path);
    const bool before = same(got, p.before), after = same(got, p.after);
    std::string detail;
    if (!before && !after) {
        detail +=
            got.graph == p.after.graph ? " graph as after;" : (got.graph == p.before.graph ? " graph as before;" : "");
        detail += got.marks == p.after.marks ? " marks as after;" : "";
        for (const auto& [t, g] : got.attic) {
            auto a = p.after.attic.find(t);
            if (a != p.after.attic.end() && a->second != g)
                detail += " attic " + std::to_string(t) + " differs: " + g.substr(0, 300);
        }
    }
    EXPECT_TRUE(before || after) << what << detail << "\n got: " << describe(got) << "\n before: " << describe(p.before)
                                 << "\n after: " << describe(p.after);
    if (must_be_after) {
        EXPECT_TRUE(after) << what << " should have completed";
    }
    EXPECT_FALSE(std::filesystem::exists(path + "/INTENT")) << what;
}

// Runs the scenario's operation under the crash engine and opens every state a power cut
// during it could leave.
void expect_every_power_cut_state_before_or_after(const Scenario& s) {
    Scratch scratch;
    const Prepared p = prepare(s, scratch.path());
    if (::testing::Test::HasFailure()) return;
    const std::string path = scratch / "store";
    copy_tree(p.path, path);
    crash::CrashEngine engine(path);
    std::size_t first = 0;
    {
        auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(path, engine)), history_options());
        ASSERT_TRUE(store) << store.error().display();
        first = engine.change_count();
        ASSERT_TRUE(s.operation(*store));
        store->core->abandon();
    }
    crash::CrashLimits limits;
    limits.max_combinations = 8;
    limits.max_cuts_per_append = 1;
    std::size_t states = 0;
    for (std::size_t n = first; n <= engine.change_count(); ++n) {
        for (const auto& state : engine.states_after(n, limits)) {
            const std::string there = scratch / ("state" + std::to_string(states++));
            ASSERT_EQ(crash::CrashEngine::materialise(state, there), std::nullopt);
            expect_before_or_after(there, p, state.has_file("INTENT"), state.description);
            std::filesystem::remove_all(there);
            if (::testing::Test::HasFailure()) return;
        }
    }
    EXPECT_GT(states, engine.change_count() - first);
}

TEST(RollbackCrash, EveryPowerCutStateOpensToTheStoreBeforeOrAfter) {
    for (const auto& s : scenarios()) {
        SCOPED_TRACE(s.name);
        expect_every_power_cut_state_before_or_after(s);
        if (::testing::Test::HasFailure()) return;
    }
}

// An older entry without a wal directory of its own gets one from the copies of a later
// rollback that keeps the entry's base snapshot (so its rebase writes nothing): the deleted
// live segments must not outlast the new directory's name.
TEST(RollbackCrash, CopiesIntoADirectoryTheRollbackCreatesSurviveAPowerCut) {
    const Scenario s{
        "a deleting rollback under an older attic entry without its wal directory",
        [](const std::string& path) {
            {
                ps::Store st = open_history(path);
                ASSERT_TRUE(st.core->rollback_to(pj::RecoveryTarget::commit(11), false));
                history_commit(*st.graph, 50);
                ASSERT_TRUE(st.core->shutdown());
            }
            std::size_t entries = 0;
            for (const auto& e : std::filesystem::directory_iterator(path + "/attic")) {
                std::filesystem::remove_all(e.path() / "wal");
                ++entries;
            }
            ASSERT_EQ(entries, 1u);
        },
        [](ps::Store& st) { return st.core->rollback_to(pj::RecoveryTarget::commit(8), true).has_value(); }};
    expect_every_power_cut_state_before_or_after(s);
}

TEST(RollbackCrash, EveryFailingCallIsReportedAndTheNextOpenCompletesOrUndoes) {
    const crash::OpKind kinds[] = {crash::OpKind::Write,   crash::OpKind::Sync,     crash::OpKind::Rename,
                                   crash::OpKind::SyncDir, crash::OpKind::Truncate, crash::OpKind::Mkdir,
                                   crash::OpKind::Unlink,  crash::OpKind::Rmdir,    crash::OpKind::Open};
    for (const auto& s : scenarios()) {
        SCOPED_TRACE(s.name);
        Scratch scratch;
        const Prepared p = prepare(s, scratch.path());
        if (::testing::Test::HasFailure()) return;
        for (const auto kind : kinds) {
            // Failing opens of files only read: where a read feeds what is written (an older entry's
            // copies, the marks rebuilt by a restore).
            if (kind == crash::OpKind::Open && s.name != std::string("a rollback under an older attic entry") &&
                s.name != std::string("an attic restore"))
                continue;
            SCOPED_TRACE(std::string(crash::op_kind_name(kind)));
            std::size_t failed = 0;
            const std::size_t faults = crash::fault_series([&](std::uint64_t nth) {
                const std::string path = scratch / "store";
                copy_tree(p.path, path);
                crash::CrashEngine engine(path);
                bool ok = false, fired = false;
                {
                    auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(path, engine)), history_options());
                    EXPECT_TRUE(store) << store.error().display();
                    if (!store) return false;
                    engine.inject(kind, nth, EIO);
                    ok = s.operation(*store);
                    fired = engine.fault_fired();
                    engine.clear_fault();
                    if (!ok) {
                        ++failed;
                        // A failed operation leaves the store refusing writes, or unchanged and writable.
                        if (store->core->stopped_reason()) {
                            EXPECT_FALSE(store->core->writable("test"));
                        }
                    }
                    store->core->abandon();
                }
                // A failure the operation passed over may only be one that changed nothing on disk:
                // opening a file it only reads.
                if (ok && fired) {
                    EXPECT_EQ(kind, crash::OpKind::Open) << "fault " << nth << " was passed over";
                }
                expect_before_or_after(path, p, ok, "after fault " + std::to_string(nth));
                std::filesystem::remove_all(path);
                return fired;
            });
            // Every one of these operations writes, syncs, renames and syncs directories.
            if (kind == crash::OpKind::Write || kind == crash::OpKind::Sync || kind == crash::OpKind::Rename ||
                kind == crash::OpKind::SyncDir) {
                EXPECT_GT(faults, 0u);
                EXPECT_GT(failed, 0u);
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace rollback_crash_test
