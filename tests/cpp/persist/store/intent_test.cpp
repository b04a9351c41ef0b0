/*
 * Tests the INTENT file, which names an operation that has begun on a store so that it can be
 * finished later: writing, parsing, reading and clearing it, then completing what it asks for.
 * Plain cases work on a scratch directory, read and status errors come from a FaultyDir wrapped
 * around the real one, and durability cases record file operations in a CrashEngine and check the
 * disk states a power cut could leave. The round-trip and crash cases compare against sample(), so
 * what they read back is either exactly that record or no intent. The Completion fixture lays out
 * a small store for prunes to work on.
 */
#include <gtest/gtest.h>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;

// The quote and the newline need escaping in JSON, started_at is negative and "target" occurs
// twice. Equality after a round trip therefore shows that escapes, sign, order and duplicate keys
// all survive.
ps::Intent sample() {
    ps::Intent i;
    i.op = "rollback";
    i.files = {"wal/00000000000000000005.wal", "snap\"shots"};
    i.started_at = -12;
    i.params = {{"target", "42"}, {"reason", "line\nbreak"}, {"target", "second"}};
    return i;
}

TEST(IntentFile, WriteReadRoundTrip) {
    Scratch scratch;
    auto root = fs_root(scratch.path());
    ASSERT_TRUE(ps::Intent::write(sample(), root));
    // Pins the layout on disk: "op" comes first, "files" second, with no spaces between the
    // tokens.
    EXPECT_TRUE(get_file(scratch / "INTENT").starts_with("{\"op\":\"rollback\",\"files\":["));
    auto r = ps::Intent::read(root);
    ASSERT_TRUE(r && *r);
    EXPECT_EQ(**r, sample());
    // With a duplicate key the first match wins: 42 stands before "second" in the sample.
    EXPECT_EQ(ps::Intent::param(**r, "target"), "42");
    EXPECT_FALSE(ps::Intent::param(**r, "missing"));
}

TEST(IntentFile, ParseCases) {
    struct Case {
        std::string text;
        std::optional<std::string> reason;  // none: accepted
    };
    // Offsets count from 0: in the third case the object fills bytes 0 to 13, the space is byte 14
    // and the stray x is byte 15. The first case shows what is tolerated, namely blanks around the
    // object and fields of an unexpected type. Only "op" has to be there and be a string.
    std::vector<Case> cases = {
        {R"( {"op":"prune","files":"x","started_at":1.5,"n":3,"s":"t"} )", std::nullopt},
        {"\xff", "the INTENT file is not UTF-8"},
        {R"({"op":"prune"} x)", "unexpected text after the JSON value at byte 15"},
        {R"([1])", "not a JSON object"},
        {R"({"files":[]})", "no \"op\""},
        {R"({"op":3})", "no \"op\""},
        {R"({"op":"prune","files":["a",1]})", "a file that is not a string"},
    };
    for (const auto& c : cases) {
        auto r = ps::Intent::parse(c.text);
        if (!c.reason) {
            ASSERT_TRUE(r) << c.text << ": " << r.error().display();
            continue;
        }
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().kind, PersistError::Kind::Corrupt);
        EXPECT_EQ(r.error().what, "INTENT");
        EXPECT_EQ(r.error().reason, *c.reason) << c.text;
    }
    auto r = ps::Intent::parse(R"({"op":"prune","files":"x","started_at":1.5,"n":3,"s":"t"})");
    // A "files" value that is no array gives an empty list, whereas an array with a non-string
    // element refuses the whole file.
    EXPECT_TRUE(r->files.empty());
    // 1.5 is not an integer, so started_at stays 0 and the file is still accepted.
    EXPECT_EQ(r->started_at, 0);
    // A string "files" value is kept as a parameter; the number "n" is not one.
    EXPECT_EQ(r->params, (std::vector<std::pair<std::string, std::string>>{{"files", "x"}, {"s", "t"}}));
    // The value is missing where the closing brace stands: the brace opening is byte 0, "op" fills
    // bytes 1 to 4 and the colon is byte 5, which puts the error at byte 6.
    auto bad = ps::Intent::parse("{\"op\":}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().reason.ends_with("at byte 6")) << bad.error().reason;
}

// An INTENT that is there but cannot be read is never taken for "no intent".
TEST(IntentFile, AnUnreadableIntentIsAnError) {
    Scratch scratch;
    put_file(scratch / "INTENT", R"({"op":"prune","files":[]})");
    auto faulty = std::make_shared<FaultyDir>(std::make_shared<pd::FsDir>(scratch.path()));
    auto root = root_of(faulty);
    faulty->fail_read.insert("INTENT");
    auto r = ps::Intent::read(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what, "reading the INTENT file");
    // The read fault has to go before the next one is set, so that the second error can only come
    // from the status lookup. Both report the same "what".
    faulty->fail_read.clear();
    faulty->fail_kind.insert("INTENT");
    r = ps::Intent::read(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what, "reading the INTENT file");
    faulty->fail_kind.clear();
    EXPECT_TRUE(ps::Intent::read(root)->has_value());
    // Only a file that is really absent gives an empty optional; the two faults above gave errors.
    fs::remove(scratch / "INTENT");
    EXPECT_FALSE(ps::Intent::read(root)->has_value());
}

TEST(IntentFile, ClearWithoutAFileSyncsNothing) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    crash::CrashEngine engine(dir);
    auto root = root_of(crash::crash_dir(dir, engine));
    // Clearing is a success when there is nothing to clear. No directory entry changed, so no
    // directory sync is due.
    EXPECT_TRUE(ps::Intent::clear(root));
    EXPECT_EQ(engine.count(crash::OpKind::SyncDir), 0u);
}

TEST(IntentFile, WriteAndClearUnderPowerCutsAndFaults) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir);
    crash::CrashEngine engine(dir);
    auto root = root_of(crash::crash_dir(dir, engine));
    ASSERT_TRUE(ps::Intent::write(sample(), root));
    ASSERT_TRUE(ps::Intent::clear(root));
    // Covers the states from before the write to after the clear. A half-written INTENT visible
    // under its final name would come back as a read error or as a record other than the sample,
    // and either fails here.
    ASSERT_EQ(crash::for_each_crash_state(engine, scratch.path(),
                                          [&](const std::string& d, const crash::DiskState& state) {
                                              auto r = ps::Intent::read(fs_root(d));
                                              ASSERT_TRUE(r) << state.description << r.error().display();
                                              if (*r) {
                                                  EXPECT_EQ(**r, sample()) << state.description;
                                              }
                                          }),
              std::nullopt);
    for (auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                      crash::OpKind::Unlink}) {
        // Makes the nth operation of one kind fail with EIO. The returned flag tells whether write
        // and clear got as far as an nth operation; once n is past the last one, no fault fires
        // and both must succeed without it.
        crash::fault_series([&](std::uint64_t n) {
            // Each n gets its own directory and engine, so nothing left by an earlier fault is
            // seen by a later run.
            Scratch s2;
            const std::string d = s2 / "store";
            fs::create_directories(d);
            crash::CrashEngine e(d);
            auto r2 = root_of(crash::crash_dir(d, e));
            e.inject(kind, n, EIO);
            auto w = ps::Intent::write(sample(), r2);
            // A failed write skips the clear and passes its own error on, so c stands for both
            // steps and the check below demands that a fault in either one is reported.
            auto c = w ? ps::Intent::clear(r2) : w;
            if (e.fault_fired()) {
                EXPECT_FALSE(c) << crash::op_kind_name(kind);
            }
            // Reads through the plain file system, outside the faulty engine. After a failure the
            // intent may be there or not, but one that is there must be whole.
            auto back = ps::Intent::read(fs_root(d));
            EXPECT_TRUE(back);
            if (back && *back) {
                EXPECT_EQ(**back, sample());
            }
            return e.fault_fired();
        });
    }
}

// Two snapshots and one WAL segment, so a test can tell listed entries that must go from unlisted
// ones that must stay. SetUp can run again on the same directory, because create_directories
// accepts directories that already exist.
class Completion : public ::testing::Test {
 protected:
    // Must stay above root, whose initializer reads scratch.path(): members are initialized in the
    // order of their declaration.
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    void SetUp() override {
        fs::create_directories(scratch / "snapshots/00000000000000000001");
        fs::create_directories(scratch / "snapshots/00000000000000000002");
        fs::create_directories(scratch / "wal");
        put_file(scratch / "wal/00000000000000000001.wal", "w");
    }
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void write(const ps::Intent& i) { ASSERT_TRUE(ps::Intent::write(i, root)); }
};

TEST_F(Completion, PruneRemovesItsFilesAndTheIntent) {
    // wal/gone.wal never existed. A missing entry counts as already removed, which is what lets a
    // prune that was interrupted halfway be run again.
    write({"prune", {"snapshots/00000000000000000001", "wal/00000000000000000001.wal", "wal/gone.wal"}, 0, {}});
    ASSERT_TRUE(ps::complete_intent(root, **ps::Intent::read(root)));
    EXPECT_FALSE(fs::exists(scratch / "snapshots/00000000000000000001"));
    EXPECT_FALSE(fs::exists(scratch / "wal/00000000000000000001.wal"));
    EXPECT_TRUE(fs::exists(scratch / "snapshots/00000000000000000002"));
    EXPECT_FALSE(fs::exists(scratch / "INTENT"));
    // A prune that lists nothing still has to end by removing its INTENT.
    write({"prune", {}, 0, {}});
    ASSERT_TRUE(ps::complete_intent(root, **ps::Intent::read(root)));
    EXPECT_FALSE(fs::exists(scratch / "INTENT"));
}

TEST_F(Completion, AnUnsafeNameStopsThePruneThere) {
    for (std::string bad :
         std::vector<std::string>{"/abs", "", "a//b", ".", "..", "a\\b", "a:b", std::string("a\0b", 3)}) {
        // Brings back snapshot 1, which the previous round's prune deleted before it stopped.
        SetUp();
        // The bad name sits between two good ones to show the order of work: entries are removed
        // one by one, so the first is gone, the bad one stops the run, and the third and the
        // INTENT remain.
        write({"prune", {"snapshots/00000000000000000001", bad, "snapshots/00000000000000000002"}, 0, {}});
        auto r = ps::complete_intent(root, **ps::Intent::read(root));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), "Corrupt INTENT at byte 0: unsafe path " + pd::quoted(bad));
        EXPECT_FALSE(fs::exists(scratch / "snapshots/00000000000000000001"));
        EXPECT_TRUE(fs::exists(scratch / "snapshots/00000000000000000002"));
        EXPECT_TRUE(fs::exists(scratch / "INTENT"));
    }
}

TEST_F(Completion, UnknownAndUnusableOperationsLeaveTheIntent) {
    write({"compact", {}, 0, {}});
    auto r = ps::complete_intent(root, **ps::Intent::read(root));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().reason, "unknown operation \"compact\" (written by a newer Marrowvine?)");
    EXPECT_TRUE(fs::exists(scratch / "INTENT"));
    // Each known operation is completed by its own code; one whose parameters are missing is refused.
    for (const char* op : {"rollback", "attic_restore", "backup_increment"}) {
        // Replaces the INTENT that the refused operation before it left behind.
        write({op, {}, 0, {}});
        EXPECT_FALSE(ps::complete_intent(root, **ps::Intent::read(root))) << op;
        EXPECT_TRUE(fs::exists(scratch / "INTENT")) << op;
    }
}

// A prune completed under power cuts: every state either still holds the INTENT
// (and completes again) or has every listed entry gone.
TEST(CompletionCrash, PruneCompletesAgainAfterAnyPowerCut) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    fs::create_directories(dir + "/snapshots/00000000000000000001/x");
    put_file(dir + "/snapshots/00000000000000000001/x/f", "data");
    fs::create_directories(dir + "/wal");
    put_file(dir + "/wal/00000000000000000001.wal", "w");
    const ps::Intent intent{"prune", {"snapshots/00000000000000000001", "wal/00000000000000000001.wal"}, 0, {}};
    // Written through the plain file system before the engine exists, so the recorded operations
    // are those of complete_intent alone.
    ASSERT_TRUE(ps::Intent::write(intent, fs_root(dir)));
    crash::CrashEngine engine(dir);
    auto root = root_of(crash::crash_dir(dir, engine));
    ASSERT_TRUE(ps::complete_intent(root, intent));
    ASSERT_EQ(crash::for_each_crash_state(engine, scratch.path(),
                                          [&](const std::string& d, const crash::DiskState& state) {
                                              auto r = fs_root(d);
                                              auto i = ps::Intent::read(r);
                                              ASSERT_TRUE(i) << state.description;
                                              // A state without an INTENT gets no second run, so
                                              // its entries must be gone already. This holds only
                                              // if the removals become durable before the removal
                                              // of the INTENT does.
                                              if (*i) {
                                                  ASSERT_TRUE(ps::complete_intent(r, **i)) << state.description;
                                              }
                                              EXPECT_FALSE(fs::exists(d + "/snapshots/00000000000000000001"));
                                              EXPECT_FALSE(fs::exists(d + "/wal/00000000000000000001.wal"));
                                              EXPECT_FALSE(fs::exists(d + "/INTENT"));
                                          }),
              std::nullopt);
}

}  // namespace
}  // namespace store_test
