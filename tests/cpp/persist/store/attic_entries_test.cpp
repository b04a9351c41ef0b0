// The attic read side and the care of older entries: names, listing order,
// malformed ATTIC files, what a later rollback plans for an older entry, the
// rebase of its base snapshot, the refusals of a state that cannot be rebuilt,
// and a rollback completion that runs again after it had already finished.
#include <gtest/gtest.h>

#include <filesystem>

#include "../crash/crash_engine.hpp"
#include "../dir/scratch.hpp"
#include "persist/store/prune/prune.hpp"
#include "rollback_support.hpp"

namespace attic_entries_test {

using namespace rollback_support;
namespace rb = ps::rollback;
using marrowvine::persist::PersistError;
using marrowvine::persist::StoreFailure;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

const std::string kId1(32, '1');
const std::string kId2(32, '2');

std::string attic_json(const std::string& target, const std::string& extra = "") {
    return "{\"graph_id\":\"" + kId1 + "\",\"new_graph_id\":\"" + kId2 + "\",\"target\":\"" + target +
           "\",\"last_commit\":\"9\",\"base_snapshot\":\"0\"" + extra + "}";
}

void make_entry(const std::string& store, const std::string& name, const std::string& attic) {
    std::filesystem::create_directories(store + "/attic/" + name);
    put_file(store + "/attic/" + name + "/ATTIC", attic);
}

TEST(AtticEntries, NamesListingOrderAndMalformedFiles) {
    Scratch scratch;
    const std::string s = scratch / "s";
    std::filesystem::create_directories(s);
    const auto root = fs_root(s);
    EXPECT_TRUE(rb::attic_list(root)->empty());
    EXPECT_TRUE(rb::attic_snapshot_dirs(root)->empty());
    for (const char* name : {"b", "ab", "a", "a1", "removing"}) make_entry(s, name, attic_json("3"));
    make_entry(s, "removing-x", attic_json("3"));
    put_file(s + "/attic/file", "x");
    auto listed = rb::attic_list(root);
    ASSERT_TRUE(listed) << listed.error().display();
    std::vector<std::string> ids;
    for (const auto& e : *listed) ids.push_back(e.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"a", "a1", "ab", "b", "removing"}));
    const auto& a = listed->front();
    EXPECT_EQ(a.target, 3u);
    EXPECT_EQ(a.last_commit, 9u);
    EXPECT_EQ(a.time, 0);
    EXPECT_EQ(a.reason, "");
    EXPECT_TRUE(a.snapshots.empty() && a.wal_segments.empty());
    EXPECT_EQ(a.bytes, attic_json("3").size());

    struct Refusal {
        const char* name;
        StoreFailure cause;
        const char* text;
    };
    const Refusal refusals[] = {
        {"", StoreFailure::UnknownAtticEntry, "\"\" is not an attic entry name"},
        {"removing-x", StoreFailure::UnknownAtticEntry, "\"removing-x\" is not an attic entry name"},
        {"a/b", StoreFailure::UnknownAtticEntry, "\"a/b\" is not an attic entry name"},
        {"file", StoreFailure::UnknownAtticEntry, "the store has no attic entry file"},
        {"zzz", StoreFailure::UnknownAtticEntry, "the store has no attic entry zzz"},
    };
    for (const auto& r : refusals) {
        auto e = rb::read_entry(root, r.name);
        ASSERT_FALSE(e) << r.name;
        EXPECT_EQ(marrowvine::persist::store::store_failure(e.error()), r.cause);
        EXPECT_NE(e.error().display().find(r.text), std::string::npos) << e.error().display();
    }

    struct Bad {
        std::string content;
        std::string reason;
    };
    const Bad bad[] = {
        {"{\"graph_id\":\"" + kId1 + "\",\"new_graph_id\":\"" + kId2 + "\",\"last_commit\":\"9\"}",
         "no number \"target\""},
        {attic_json("x"), "no number \"target\""},
        {"{\"graph_id\":\"" + std::string(31, '1') + "\"}", "no lineage id \"graph_id\""},
        {"[1]", "not a JSON object"},
        {"\xff\xfe", "not UTF-8"},
    };
    for (const auto& b : bad) {
        make_entry(s, "bad", b.content);
        auto e = rb::read_entry(root, "bad");
        ASSERT_FALSE(e) << b.content;
        EXPECT_EQ(e.error().kind, PersistError::Kind::Corrupt);
        EXPECT_EQ(e.error().what, "attic/bad/ATTIC");
        EXPECT_EQ(e.error().reason, b.reason);
        // One damaged entry fails the whole listing.
        EXPECT_FALSE(rb::attic_list(root));
    }
}

TEST(AtticEntries, RebaseWritesOnlyWhatChangesAndPutsTheBaseLast) {
    Scratch scratch;
    const std::string s = scratch / "s";
    make_entry(s, "e", attic_json("3", ",\"time\":\"12\""));
    const auto root = fs_root(s);
    ASSERT_TRUE(rb::rebase_entry(root, "e", "0"));
    EXPECT_EQ(marrowvine::persist::dir_test::get_file(s + "/attic/e/ATTIC"), attic_json("3", ",\"time\":\"12\""));
    ASSERT_TRUE(rb::rebase_entry(root, "e", "7"));
    const std::string text = marrowvine::persist::dir_test::get_file(s + "/attic/e/ATTIC");
    EXPECT_TRUE(text.ends_with(",\"base_snapshot\":\"7\"}")) << text;
    EXPECT_EQ(rb::read_entry(root, "e")->base_snapshot, 7u);
    EXPECT_EQ(rb::read_entry(root, "e")->time, 12);
    // An entry that is gone: nothing to do.
    EXPECT_TRUE(rb::rebase_entry(root, "gone", "7"));
}

// A later rollback to T plans for an older entry by its reach (its target, or the commit
// before its first own segment): reach T is left alone, reach T+1 gets the split tail copied
// and is rebased.
TEST(AtticEntries, PlanForOlderEntriesFollowsTheirReach) {
    Scratch scratch;
    const std::string s = scratch / "s";
    std::filesystem::create_directories(s + "/wal");
    put_file(s + "/wal/00000000000000000001.wal", "x");
    put_file(s + "/wal/00000000000000000009.wal", "x");
    make_entry(s, "at5", attic_json("5"));
    make_entry(s, "at6", attic_json("6"));
    make_entry(s, "own", attic_json("20"));
    std::filesystem::create_directories(s + "/attic/own/wal");
    put_file(s + "/attic/own/wal/00000000000000000012.wal", "x");
    const std::vector<std::string> moved{"wal/00000000000000000009.wal"};
    auto plan = rb::plan_entries(fs_root(s), 5, moved, std::string("wal/00000000000000000001.wal"));
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->rebase, (std::vector<std::string>{"at6", "own"}));
    EXPECT_EQ(plan->copies,
              (std::vector<std::string>{"wal/00000000000000000001.wal attic/at6/wal/00000000000000000006.wal",
                                        "wal/00000000000000000001.wal attic/own/wal/00000000000000000006.wal",
                                        // Reach 11: the moved segment starting at 9 is copied; none after the reach is.
                                        "wal/00000000000000000009.wal attic/own/wal/00000000000000000009.wal"}));
    EXPECT_TRUE(plan->drop.empty());
    auto none = rb::plan_entries(fs_root(s), 30, {}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->rebase.empty() && none->copies.empty() && none->drop.empty());
}

TEST(AtticEntries, AStateThatCannotBeRebuiltIsRefusedWithItsCause) {
    Scratch scratch;
    const std::string s = scratch / "s";
    build_history(s, 6, {3}, {});
    {
        ps::Store store = open_history(s);
        ASSERT_TRUE(store.core->rollback_to(pj::RecoveryTarget::commit(4), false));
        ASSERT_TRUE(store.core->shutdown());
    }
    auto entries = rb::attic_list(fs_root(s));
    ASSERT_TRUE(entries && entries->size() == 1u);
    const std::string id = entries->front().id;
    EXPECT_EQ(entries->front().base_snapshot, 3u);
    ASSERT_TRUE(rb::attic_state(fs_root(s), id, {}));
    // The base snapshot it continues is gone.
    const std::string base = s + "/snapshots/00000000000000000003";
    std::filesystem::rename(base, s + "/moved-away");
    auto missing = rb::attic_state(fs_root(s), id, {});
    ASSERT_FALSE(missing);
    EXPECT_EQ(marrowvine::persist::store::store_failure(missing.error()), StoreFailure::AtticBaseMissing);
    EXPECT_NE(missing.error().display().find("the base snapshot at commit 3 it continues is missing"),
              std::string::npos);
    std::filesystem::rename(s + "/moved-away", base);
    // Its lineage is not on the store's chain.
    const std::string file = s + "/attic/" + id + "/ATTIC";
    std::string text = marrowvine::persist::dir_test::get_file(file);
    const std::string old_id = rb::id_hex(entries->front().graph_id);
    text.replace(text.find(old_id), 32, std::string(32, 'c'));
    put_file(file, text);
    auto lineage = rb::attic_state(fs_root(s), id, {});
    ASSERT_FALSE(lineage);
    EXPECT_EQ(marrowvine::persist::store::store_failure(lineage.error()), StoreFailure::AtticLineageChanged);
}

// The completion of a rollback run again after everything but the removal of its INTENT:
// no file changes (ATTIC and marks are rewritten with the same content), and the INTENT goes.
TEST(AtticEntries, ARollbackCompletionRunAgainChangesNothing) {
    namespace crash = marrowvine::persist::crash;
    for (const std::uint64_t target : {0u, 3u, 4u, 6u}) {
        SCOPED_TRACE(target);
        Scratch scratch;
        const std::string s = scratch / "s";
        build_history(s, 8, {3}, {3, 5});
        // How many removals the rollback makes: its last one is the INTENT's.
        std::uint64_t unlinks = 0;
        {
            const std::string probe = scratch / "probe";
            copy_tree(s, probe);
            crash::CrashEngine engine(probe);
            auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(probe, engine)), history_options());
            ASSERT_TRUE(store);
            const auto before = engine.count(crash::OpKind::Unlink);
            ASSERT_TRUE(store->core->rollback_to(pj::RecoveryTarget::commit(target), false));
            unlinks = engine.count(crash::OpKind::Unlink) - before;
            store->core->abandon();
        }
        crash::CrashEngine engine(s);
        {
            auto store = ps::Store::open_at(ps::DirPath::root(fast_crash_dir(s, engine)), history_options());
            ASSERT_TRUE(store);
            engine.inject(crash::OpKind::Unlink, unlinks, EIO);
            auto r = store->core->rollback_to(pj::RecoveryTarget::commit(target), false);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().what, "removing the INTENT file");
            EXPECT_TRUE(store->core->stopped_reason().has_value());
            store->core->abandon();
        }
        auto intent = ps::Intent::read(fs_root(s));
        ASSERT_TRUE(intent && *intent);
        const auto done = crash::CrashEngine::scan(s).entries;
        ASSERT_TRUE(rb::apply_rollback(fs_root(s), **intent));
        auto again = crash::CrashEngine::scan(s).entries;
        EXPECT_FALSE(again.contains("INTENT"));
        auto expected = done;
        expected.erase("INTENT");
        EXPECT_EQ(again, expected);
    }
}

// The marks a restore rebuilds from the WAL are those of every mark record, also when a
// segment ends in a torn record.
TEST(AtticEntries, WalMarksAreEveryMarkRecord) {
    Scratch scratch;
    const std::string s = scratch / "s";
    build_history(s, 12, {4}, {2, 4, 7, 11});
    auto segments = ps::list_wal(fs_root(s));
    ASSERT_TRUE(segments && segments->size() > 2u);
    auto names = [](const std::vector<mg::Mark>& marks) {
        std::vector<std::string> out;
        for (const auto& m : marks) out.push_back(m.name + "@" + std::to_string(m.commit_seq));
        return out;
    };
    auto marks = rb::wal_marks(*segments);
    ASSERT_TRUE(marks) << marks.error().display();
    EXPECT_EQ(names(*marks), (std::vector<std::string>{"m2@2", "m4@4", "m7@7", "m11@11"}));
    const std::string last = s + "/" + segments->back().second.rel();
    std::filesystem::resize_file(last, std::filesystem::file_size(last) - 3);
    std::vector<ps::DirPath> paths;
    for (const auto& [n, p] : *segments) paths.push_back(p);
    auto torn = rb::wal_marks(*segments);
    ASSERT_TRUE(torn) << torn.error().display();
    EXPECT_EQ(names(*torn), names(marrowvine::persist::store::wal::scan_marks(paths, 4096)));
}

// Holders (snapshot directories without a manifest) that no manifest uses go at the end of a
// rollback; one after the target leaves with the rolled-back history.
TEST(AtticEntries, UnusedHoldersGoAtTheEndOfARollback) {
    Scratch scratch;
    const std::string s = scratch / "s";
    build_history(s, 8, {3}, {});
    auto none = marrowvine::persist::maintenance::remove_unused_holders(fs_root(s));
    ASSERT_TRUE(none) << none.error().display();
    EXPECT_TRUE(none->empty());
    for (const char* holder : {"00000000000000000002", "00000000000000000007"}) {
        std::filesystem::create_directories(s + "/snapshots/" + holder);
        put_file(s + "/snapshots/" + holder + "/v-0.seg", "unused");
    }
    ps::Store store = open_history(s);
    auto r = store.core->rollback_to(pj::RecoveryTarget::commit(5), false);
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_FALSE(std::filesystem::exists(s + "/snapshots/00000000000000000002"));
    EXPECT_TRUE(std::filesystem::exists(s + "/attic/" + *r->attic + "/snapshots/00000000000000000007/v-0.seg"));
    // Not a snapshot: not counted among the rolled-back ones.
    EXPECT_TRUE(r->rolled_back_snapshots.empty());
    ASSERT_TRUE(store.core->shutdown());
}

}  // namespace attic_entries_test

namespace attic_verify_test {

using namespace rollback_support;
namespace fs = std::filesystem;
namespace pm = marrowvine::persist::maintenance;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// The files of a directory, ascending by name.
std::vector<std::string> av_files(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Verification rebuilds every attic entry's history: intact, the store verifies clean; with
// one of the entry's files damaged, the entry's problem (and, for a file of its snapshot, the
// snapshot's) is reported, and nothing on disk changes.
TEST(VerifyAttic, AnEntryWhoseHistoryCannotBeRebuiltIsItsProblem) {
    Scratch scratch;
    const std::string s = scratch / "s";
    build_history(s, 9, {3, 6}, {});
    std::string id;
    {
        ps::Store store = open_history(s);
        auto r = store.core->rollback_to(pj::RecoveryTarget::commit(4), false);
        ASSERT_TRUE(r && r->attic) << (r ? "no attic entry" : r.error().display());
        id = *r->attic;
        ASSERT_TRUE(store.core->shutdown());
    }
    const std::string entry = s + "/attic/" + id;
    const std::string snap = entry + "/snapshots/00000000000000000006";
    ASSERT_TRUE(fs::exists(snap + "/manifest"));
    const auto wal = av_files(entry + "/wal");
    ASSERT_FALSE(wal.empty());
    std::string segment_file;
    for (const auto& f : av_files(snap))
        if (f != "manifest" && f != "schema.json" &&
            (segment_file.empty() || fs::file_size(snap + "/" + f) > fs::file_size(snap + "/" + segment_file)))
            segment_file = f;
    ASSERT_FALSE(segment_file.empty());

    auto intact = pm::verify(fs_root(s));
    ASSERT_TRUE(intact) << intact.error().display();
    EXPECT_TRUE(intact->ok()) << intact->problems[0].debug();

    enum class Harm { Flip, Truncate };
    struct Case {
        std::string file;
        Harm harm;
        bool snapshot_problem;
        std::string history_text;  // part of the entry's problem; empty: any
    };
    const std::vector<Case> cases = {
        {entry + "/wal/" + wal.back(), Harm::Flip, false, ""},
        // A torn last record would end a recovery quietly, one commit short.
        {entry + "/wal/" + wal.back(), Harm::Truncate, false,
         "the history ends at commit 8, not at the entry's last commit 9"},
        {snap + "/" + segment_file, Harm::Flip, true, ""},
        {snap + "/" + segment_file, Harm::Truncate, true, ""},
        {snap + "/manifest", Harm::Truncate, true, ""},
    };
    const std::string pristine = scratch / "pristine";
    copy_tree(s, pristine);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + (c.harm == Harm::Flip ? " flipped" : " truncated"));
        copy_tree(pristine, s);
        std::string bytes = get_file(c.file);
        ASSERT_GT(bytes.size(), 16u);
        if (c.harm == Harm::Flip)
            bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
        else
            bytes.resize(bytes.size() - 5);
        put_file(c.file, bytes);
        namespace crash = marrowvine::persist::crash;
        const auto before = crash::CrashEngine::scan(s).entries;
        auto r = pm::verify(fs_root(s));
        ASSERT_TRUE(r) << r.error().display();
        EXPECT_EQ(crash::CrashEngine::scan(s).entries, before);
        bool history = false;
        bool snapshot = false;
        for (const auto& p : r->problems) {
            EXPECT_EQ(p.offset, std::nullopt) << p.debug();
            if (p.path == "attic/" + id) {
                EXPECT_EQ(p.reason.rfind("its history cannot be rebuilt: ", 0), 0u) << p.debug();
                EXPECT_NE(p.reason.find(c.history_text), std::string::npos) << p.debug();
                history = true;
            } else if (p.path == "attic/" + id + "/snapshots/00000000000000000006") {
                snapshot = true;
            } else {
                ADD_FAILURE() << "a problem outside the entry: " << p.debug();
            }
        }
        EXPECT_TRUE(history);
        EXPECT_EQ(snapshot, c.snapshot_problem);
    }
}

// An entry with no snapshot of its own continues the live base snapshot and the live WAL up to
// its target: intact it verifies clean, a flipped bit in its own WAL is its problem.
TEST(VerifyAttic, AnEntryOnTheLiveBaseIsRebuiltFromTheLiveHistory) {
    Scratch scratch;
    const std::string s = scratch / "s";
    build_history(s, 6, {3}, {});
    std::string id;
    {
        ps::Store store = open_history(s);
        auto r = store.core->rollback_to(pj::RecoveryTarget::commit(4), false);
        ASSERT_TRUE(r && r->attic) << (r ? "no attic entry" : r.error().display());
        id = *r->attic;
        ASSERT_TRUE(store.core->shutdown());
    }
    const std::string entry = s + "/attic/" + id;
    auto listed = ps::rollback::attic_list(fs_root(s));
    ASSERT_TRUE(listed && listed->size() == 1u);
    ASSERT_TRUE(listed->front().snapshots.empty());
    auto intact = pm::verify(fs_root(s));
    ASSERT_TRUE(intact) << intact.error().display();
    EXPECT_TRUE(intact->ok()) << intact->problems[0].debug();
    const auto wal = av_files(entry + "/wal");
    ASSERT_FALSE(wal.empty());
    const std::string file = entry + "/wal/" + wal.back();
    std::string bytes = get_file(file);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x10);
    put_file(file, bytes);
    auto r = pm::verify(fs_root(s));
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_EQ(r->problems.size(), 1u) << r->problems[1].debug();
    EXPECT_EQ(r->problems[0].path, "attic/" + id);
    EXPECT_EQ(r->problems[0].reason.rfind("its history cannot be rebuilt: ", 0), 0u) << r->problems[0].debug();
}

}  // namespace attic_verify_test
