// A store opened, written and reopened through the store's primitives, with
// power cuts at every point and every failing call in turn.
#include <gtest/gtest.h>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;

std::set<std::string> ids(int n) {
    std::set<std::string> out;
    for (int i = 0; i < n; ++i) out.insert("v" + std::to_string(i));
    return out;
}

ps::StoreOptions small_segments() {
    ps::StoreOptions o;
    o.wal_segment_bytes = 80;  // every commit past the first in a segment starts a new one
    o.checkpoint_bytes = 0;
    return o;
}

// What a reopened store must hold: every acknowledged commit, and only a prefix
// of the attempted ones (a refused or unacknowledged commit may or may not be there,
// but no later one without an earlier one).
void expect_prefix(const std::set<std::string>& got, int acked, int attempted, const std::string& why) {
    for (int i = 0; i < acked; ++i) EXPECT_TRUE(got.contains("v" + std::to_string(i))) << why << ": lost v" << i;
    int k = 0;
    while (got.contains("v" + std::to_string(k))) ++k;
    EXPECT_EQ(got.size(), static_cast<std::size_t>(k)) << why << ": not a prefix";
    EXPECT_LE(k, attempted) << why;
}

TEST(StoreOpen, CommitsReopenWithTheirMarksAndSegments) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    {
        auto s = open_store(root, small_segments());
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_TRUE((*s)->report.clean_close);
        for (int i = 0; i < 4; ++i) ASSERT_TRUE((*s)->commit_vertex("v" + std::to_string(i)));
        auto w = (*s)->graph->mark("m1");
        ASSERT_TRUE(w) << w.error().message();
    }
    auto segments = ps::list_wal(root);
    ASSERT_TRUE(segments);
    EXPECT_GE(segments->size(), 3u);
    auto s = open_store(root, small_segments());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_FALSE((*s)->report.clean_close);
    EXPECT_EQ((*s)->vertex_ids(), ids(4));
    EXPECT_EQ((*s)->report.commits_replayed, 4u);
    EXPECT_EQ((*s)->report.commit_seq, 4u);
    ASSERT_EQ((*s)->marks.size(), 1u);
    EXPECT_EQ((*s)->marks[0].name, "m1");
    EXPECT_EQ((*s)->marks[0].commit_seq, 4u);
    auto all = ps::all_marks(root);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->size(), 1u);
    // The marks file is a cache: without it the marks come from the WAL.
    fs::remove(scratch / "marks");
    auto again = ps::all_marks(root);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *all);
}

TEST(StoreOpen, TheLastSegmentOfTheLineageIsContinued) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    {
        auto s = open_store(root);
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->commit_vertex("v0"));
    }
    auto before = ps::list_wal(root);
    ASSERT_EQ(before->size(), 1u);
    const std::string first_bytes = marrowvine::persist::dir_test::get_file(scratch / before->front().second.rel());
    {
        auto s = open_store(root);
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->commit_vertex("v1"));
    }
    auto after = ps::list_wal(root);
    ASSERT_EQ(after->size(), 1u) << "the last segment of the same lineage is continued";
    EXPECT_TRUE(
        marrowvine::persist::dir_test::get_file(scratch / after->front().second.rel()).starts_with(first_bytes));
}

TEST(StoreOpen, AttachCountsReplayedWalBytes) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    {
        auto s = open_store(root);
        ASSERT_TRUE(s);
        ASSERT_TRUE((*s)->commit_vertex("v0"));
    }
    auto s = open_store(root);
    ASSERT_TRUE(s);
    auto seg = ps::list_wal(root)->front().second;
    EXPECT_EQ((*s)->shared->wal->journal_bytes.load(), *root.dir().file_len(seg.rel()) - 64);
}

TEST(StoreOpen, DeepValuesThatCommitAlsoReplay) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    auto nested = [](int levels) {
        ElementProperty v = ElementProperty::integer(1);
        for (int i = 0; i < levels; ++i) v = ElementProperty::array({v});
        return v;
    };
    ps::StoreOptions shallow;
    shallow.reader_depth = 8;  // a lower reader setting must not make committed values unreadable
    int committed = 0;
    {
        auto s = open_store(root, shallow);
        ASSERT_TRUE(s);
        for (int levels : {100, 128, 129, 200}) {
            auto c = (*s)->commit_vertex("v" + std::to_string(committed), nested(levels));
            if (c) ++committed;
        }
    }
    EXPECT_EQ(committed, 2) << "values of 100 and 128 levels commit, deeper ones are refused";
    auto s = open_store(root, shallow);
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_EQ((*s)->vertex_ids(), ids(committed));
}

// Power cuts at every point of a run of commits that rotates segments.
TEST(StoreCrash, CommitsAndRotationSurviveEveryPowerCut) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    create_store(fs_root(dir));
    crash::CrashEngine engine(dir);
    int acked = 0;
    const int attempted = 3;
    {
        auto s = open_store(root_of(crash::crash_dir(dir, engine)), small_segments());
        ASSERT_TRUE(s) << s.error().display();
        for (int i = 0; i < attempted; ++i)
            if ((*s)->commit_vertex("v" + std::to_string(i))) ++acked;
    }
    ASSERT_EQ(acked, attempted);
    // Commits acknowledged by the k-th point are those whose sync came before it;
    // checked loosely: every state holds a prefix, the final state all of them.
    std::size_t states = 0;
    ASSERT_EQ(crash::for_each_crash_state(engine, scratch.path(),
                                          [&](const std::string& d, const crash::DiskState& state) {
                                              ++states;
                                              auto s = open_store(fs_root(d), small_segments());
                                              ASSERT_TRUE(s) << state.description << ": " << s.error().display();
                                              expect_prefix((*s)->vertex_ids(), 0, attempted, state.description);
                                          }),
              std::nullopt);
    EXPECT_GT(states, 10u);
    auto final_state = open_store(fs_root(dir), small_segments());
    ASSERT_TRUE(final_state);
    EXPECT_EQ((*final_state)->vertex_ids(), ids(attempted));
}

// Each commit is durable when acknowledged: a power cut right after it keeps it.
TEST(StoreCrash, AnAcknowledgedCommitSurvivesACutRightAfterIt) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    create_store(fs_root(dir));
    crash::CrashEngine engine(dir);
    auto s = open_store(root_of(crash::crash_dir(dir, engine)), small_segments());
    ASSERT_TRUE(s);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE((*s)->commit_vertex("v" + std::to_string(i)));
        const auto states = engine.states_after(engine.change_count());
        for (const auto& state : states) {
            Scratch work;
            const std::string d = work / "s";
            ASSERT_EQ(crash::CrashEngine::materialise(state, d), std::nullopt);
            auto again = open_store(fs_root(d), small_segments());
            ASSERT_TRUE(again) << state.description << ": " << again.error().display();
            expect_prefix((*again)->vertex_ids(), i + 1, i + 1, state.description);
        }
    }
}

// Every injectable failure during open and commits: the failing operation is
// refused, and the files reopen with every acknowledged commit.
TEST(StoreCrash, EveryFailingCallDuringCommitsIsReportedAndReopens) {
    for (auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                      crash::OpKind::Truncate, crash::OpKind::Open}) {
        crash::fault_series([&](std::uint64_t n) {
            Scratch scratch;
            const std::string dir = scratch / "store";
            fs::create_directories(dir);
            create_store(fs_root(dir));
            crash::CrashEngine engine(dir);
            engine.inject(kind, n, EIO);
            int acked = 0, attempted = 0;
            {
                auto s = open_store(root_of(crash::crash_dir(dir, engine)), small_segments());
                if (s) {
                    for (int i = 0; i < 3; ++i) {
                        ++attempted;
                        if (!(*s)->commit_vertex("v" + std::to_string(i))) break;
                        ++acked;
                    }
                }
            }
            const std::string why = std::string(crash::op_kind_name(kind)) + " #" + std::to_string(n);
            if (!engine.fault_fired()) {
                EXPECT_EQ(acked, 3) << why;
            }
            auto again = open_store(fs_root(dir), small_segments());
            EXPECT_TRUE(again) << why << ": " << (again ? "" : again.error().display());
            if (again) expect_prefix((*again)->vertex_ids(), acked, attempted, why);
            return engine.fault_fired();
        });
    }
}

// The second commit of a store with small segments starts a new segment; `fail`
// arms faults of the crash engine before it. That commit must fail, and every
// later one fail with the stopped journal's message until a reopen, which finds
// the first commit and takes new ones.
void second_segment_start_fails(const std::function<void(crash::CrashEngine&)>& fail,
                                const std::string& first_message) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    create_store(fs_root(dir));
    crash::CrashEngine engine(dir);
    auto s = open_store(root_of(crash::crash_dir(dir, engine)), small_segments());
    ASSERT_TRUE(s);
    ASSERT_TRUE((*s)->commit_vertex("v0"));
    fail(engine);
    auto c = (*s)->commit_vertex("v1");
    ASSERT_FALSE(c);
    EXPECT_NE(c.error().message().find(first_message), std::string::npos) << c.error().message();
    engine.clear_fault();
    auto d = (*s)->commit_vertex("v1");
    ASSERT_FALSE(d);
    EXPECT_NE(d.error().message().find("an earlier WAL segment could not be started; reopen the store"),
              std::string::npos)
        << d.error().message();
    s->reset();
    auto again = open_store(fs_root(dir), small_segments());
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ((*again)->vertex_ids(), ids(1));
    EXPECT_TRUE((*again)->commit_vertex("v1"));
}

// When GRAPH cannot record a new segment, the commit that started it fails, and
// no record ever goes into a segment GRAPH does not name.
TEST(StoreCrash, ANewSegmentGraphCannotRecordFailsTheCommit) {
    // The GRAPH.copy rename of the rotation fails.
    second_segment_start_fails([](crash::CrashEngine& e) { e.inject(crash::OpKind::Rename, 1, EIO); },
                               "recording the new WAL segment 2 in GRAPH failed");
}

// A segment start that failed and whose partial file cannot be removed stops the
// journal until the store is reopened.
TEST(StoreCrash, APartialSegmentThatCannotBeRemovedStopsTheJournal) {
    // The old segment's sync passes, the new one's header sync fails, and both
    // removals of the partial file fail.
    second_segment_start_fails(
        [](crash::CrashEngine& e) {
            e.inject(crash::OpKind::Sync, 2, EIO);
            e.inject(crash::OpKind::Unlink, 1, EIO);
            e.inject(crash::OpKind::Unlink, 2, EIO);
        },
        "");
}

TEST(StoreOpen, APendingIntentIsCompletedAndAnUnreadableOneStopsTheOpen) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    create_store(root);
    fs::create_directories(scratch / "snapshots/00000000000000000001");
    ASSERT_TRUE(ps::Intent::write({"prune", {"snapshots/00000000000000000001"}, 0, {}}, root));
    {
        auto s = open_store(root);
        ASSERT_TRUE(s) << s.error().display();
    }
    EXPECT_FALSE(fs::exists(scratch / "INTENT"));
    EXPECT_FALSE(fs::exists(scratch / "snapshots/00000000000000000001"));
    marrowvine::persist::dir_test::put_file(scratch / "INTENT", "{\"op\":");
    auto s = open_store(root);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().kind, PersistError::Kind::Corrupt);
    EXPECT_EQ(s.error().what, "INTENT");
    auto faulty = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(scratch.path()));
    faulty->fail_read.insert("INTENT");
    marrowvine::persist::dir_test::put_file(scratch / "INTENT", R"({"op":"prune","files":[]})");
    auto t = open_store(root_of(faulty));
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().what, "reading the INTENT file");
    EXPECT_TRUE(fs::exists(scratch / "INTENT"));
}

}  // namespace
}  // namespace store_test
