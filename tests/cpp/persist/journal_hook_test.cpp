// The journal as a graph's journal hook: durabilities and the durable end, marks
// and checkpoints, the cut and poison after a failed write or sync, and the start
// of a standalone journal file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include <fmt/format.h>

#include "journal_support.hpp"

namespace journal_hook_test {

namespace mg = marrowvine::graph;
namespace pd = marrowvine::persist::dir;
namespace pj = marrowvine::persist::journal;
namespace wal = marrowvine::persist::wal;
using journal_support::commit_vertex;
using journal_support::FailingCalls;
using journal_support::read_file;
using journal_support::recover;
using Op = FailingCalls::Op;

// Member order matters: members are destroyed in reverse, so the graph, and the journal it owns,
// goes before the FailingCalls object that start_file_journal was given by reference. Moving calls
// below graph would leave the journal with a dangling reference while it shuts down.
struct Fixture {
    std::filesystem::path path;
    std::shared_ptr<FailingCalls> calls = std::make_shared<FailingCalls>();
    mg::TraversalGraph graph;

    // EXPECT_TRUE is used because the ASSERT macros contain a return statement and cannot be used
    // in a constructor. A failed start is therefore recorded but does not stop the test, and
    // journal() would then dereference an empty hook.
    explicit Fixture(const std::string& name, pj::Durability d = pj::Durability::every_commit()) {
        path = journal_support::scratch(name) / "j.wal";
        auto started = pj::start_file_journal(graph, path.string(), d, *calls);
        EXPECT_TRUE(started);
    }
    // An unchecked downcast from the hook type to the concrete journal. It holds only because the
    // constructor attached a pj::Journal to this graph; with another kind of hook in that slot it
    // would be undefined behaviour.
    pj::Journal& journal() { return static_cast<pj::Journal&>(*graph.undo_log().commit_hooks.journal); }
    // Asks the file system, not the journal, so the result covers only bytes that have left the
    // process. Comparing it with a position the journal reports shows that nothing is still
    // buffered.
    std::uint64_t file_size() const { return std::filesystem::file_size(path); }
};

// A success gives the empty string, so error() is never called on a result that holds no error. A
// test that searches this text for a message then fails normally if the commit was unexpectedly
// accepted.
std::string rejection(const mg::GraphResult<void>& r) { return r ? "" : r.error().message(); }

TEST(JournalHook, EveryCommitSyncsAndPublishesEachCommit) {
    Fixture f("every");
    // A fresh journal is its 64 byte header and nothing else, so 64 is both the first record's
    // offset and the durable position before any commit. The last two values in the next check are
    // that position and the durable commit, 0.
    EXPECT_EQ(f.file_size(), 64u);
    EXPECT_EQ(f.journal().durable_end()->read(), (pj::DurableEnd::Value{1, 64, 0}));
    for (int i = 0; i < 3; ++i) {
        // Read again in every round because the start has already synced the header once, so an
        // absolute count would include that call. The difference of exactly one also rules out a
        // second sync per commit.
        const int syncs = f.calls->count(Op::DataSync);
        ASSERT_TRUE(commit_vertex(f.graph, "v" + std::to_string(i)));
        EXPECT_EQ(f.calls->count(Op::DataSync), syncs + 1);
        const auto end = f.journal().durable_end()->read();
        EXPECT_EQ(end.commit, static_cast<std::uint64_t>(i + 1));
        // The durable end lies behind the whole record, not at its beginning: it equals the size
        // of the file after the append.
        EXPECT_EQ(end.position, f.file_size());
    }
    auto r = recover({read_file(f.path)});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(journal_support::present(r->graph, 3).size(), 3u);
    EXPECT_EQ(r->report.commit_seq, 3u);
    // The identity is stored in the journal's header, so a graph rebuilt from the file alone has
    // the same id as the one that wrote it.
    EXPECT_EQ(r->graph.graph_id(), f.graph.graph_id());
}

TEST(JournalHook, OsDurabilityPublishesWithoutSyncing) {
    Fixture f("os", pj::Durability::os());
    const int syncs = f.calls->count(Op::DataSync);
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
    ASSERT_TRUE(commit_vertex(f.graph, "v1"));
    // Under this durability the durable end means handed to the operating system. It moves to
    // commit 2 and the end of the file although the number of syncs has not changed since the
    // start.
    EXPECT_EQ(f.calls->count(Op::DataSync), syncs);
    EXPECT_EQ(f.journal().durable_end()->read().commit, 2u);
    EXPECT_EQ(f.journal().durable_end()->read().position, f.file_size());
}

TEST(JournalHook, IntervalWritesWithoutSyncUntilDueAndSyncNowPublishes) {
    // An hour is far longer than the test runs, so no interval sync can come due and the only one
    // possible is the explicit sync_now() below.
    Fixture f("interval", pj::Durability::every(std::chrono::seconds(3600)));
    const int syncs = f.calls->count(Op::DataSync);
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
    EXPECT_EQ(f.calls->count(Op::DataSync), syncs);
    // The record is in the file, as the size check below shows, but the published end must stay
    // behind the header until a sync has covered it. A reader of the durable end would otherwise
    // rely on a commit that a power loss can take away.
    EXPECT_EQ(f.journal().durable_end()->read(), (pj::DurableEnd::Value{1, 64, 0}));
    EXPECT_GT(f.file_size(), 64u);
    // The journal's calls report failure through a returned error pointer, so null means success.
    // The sync covers all that was written before it, which moves the durable end from commit 0 at
    // 64 to commit 1 at the end of the file.
    EXPECT_EQ(f.journal().sync_now(), nullptr);
    EXPECT_EQ(f.journal().durable_end()->read().commit, 1u);
    EXPECT_EQ(f.journal().durable_end()->read().position, f.file_size());
}

// Whatever the durability, a commit is in the file once it is acknowledged, synced or not: a
// recovery from the live file (or after the process died) finds every acknowledged commit.
TEST(JournalHook, LazierDurabilitiesWriteEachCommitBeforeItIsAcknowledged) {
    const struct {
        const char* name;
        pj::Durability durability;
    } cases[] = {{"lazy_os", pj::Durability::os()},
                 {"lazy_interval", pj::Durability::every(std::chrono::seconds(3600))}};
    for (const auto& c : cases) {
        Fixture f(c.name, c.durability);
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(commit_vertex(f.graph, "v" + std::to_string(i))) << c.name;
            // position() is where the next record would go. Its equality with the size on disk,
            // checked before any sync or shutdown, proves that the acknowledged commit is not
            // waiting in a buffer of the process.
            EXPECT_EQ(f.journal().position(), f.file_size()) << c.name;
            // The journal is still open and attached here, so no destructor has had a chance to
            // flush or sync. Reading the file at this moment stands for what a killed process
            // would leave behind.
            auto r = recover({read_file(f.path)});
            ASSERT_TRUE(r) << c.name << ": " << r.error().display();
            EXPECT_EQ(r->report.commit_seq, static_cast<std::uint64_t>(i + 1)) << c.name;
            // The file ends exactly on a record boundary. A half-written last record would show up
            // as a torn tail even if the commits before it were recovered.
            EXPECT_FALSE(r->report.torn_tail.has_value()) << c.name;
        }
    }
}

TEST(JournalHook, ZeroIntervalSyncsEveryCommit) {
    // With an interval of zero a sync is due at each commit, so it happens inside the commit and
    // the durable end has moved by the time the commit returns, with no wait as in the idle test.
    Fixture f("interval0", pj::Durability::every(std::chrono::nanoseconds(0)));
    const int syncs = f.calls->count(Op::DataSync);
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
    EXPECT_EQ(f.calls->count(Op::DataSync), syncs + 1);
    EXPECT_EQ(f.journal().durable_end()->read().commit, 1u);
}

// An idle journal does not keep unsynced commits: they are synced once the interval has run out.
TEST(JournalHook, IntervalSyncsAnIdleJournal) {
    Fixture f("idle", pj::Durability::every(std::chrono::milliseconds(30)));
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));  // the first sync after the start is not yet due
    ASSERT_TRUE(commit_vertex(f.graph, "v1"));
    // Wait for the idle sync (bounded, generously, so a slow machine does not fail the test).
    for (int i = 0; i < 2000 && f.journal().durable_end()->read().commit < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above ends either when commit 2 is durable or after 2000 waits of 5 ms, at least 10
    // seconds. Running out of rounds is not an error in itself, so this check decides the test.
    EXPECT_EQ(f.journal().durable_end()->read().commit, 2u);
    EXPECT_EQ(f.journal().durable_end()->read().position, f.file_size());
}

TEST(JournalHook, AFailedIdleSyncPoisons) {
    Fixture f("idlefail", pj::Durability::every(std::chrono::milliseconds(20)));
    // Armed only after the fixture is built, because the start syncs the header with the same
    // operation and would fail otherwise. The failure is permanent, so it does not matter which
    // later sync meets it.
    f.calls->fail_always(Op::DataSync);
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
    for (int i = 0; i < 2000 && !f.journal().poisoned(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Has to be an ASSERT: poison_reason() is an optional, and the next line dereferences it.
    ASSERT_TRUE(f.journal().poisoned());
    // rfind with position 0 looks only at the beginning, so a result of 0 means the text starts
    // with this prefix. The system's own error text follows it and is left open.
    EXPECT_EQ(f.journal().poison_reason()->rfind("syncing the journal failed: ", 0), 0u);
    // The commit was acknowledged before the sync failed, yet it is never published as durable.
    // The two promises are separate under an interval durability, and the durable end is the one
    // to trust after a crash.
    EXPECT_EQ(f.journal().durable_end()->read().commit, 0u);
    EXPECT_FALSE(commit_vertex(f.graph, "v1"));
}

TEST(JournalHook, MarksAndCheckpoints) {
    Fixture f("marks");
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
    auto m = f.graph.mark("first");
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->commit_seq, 1u);
    const auto size = f.file_size();
    auto again = f.graph.mark("first");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "The mark was rejected by 'journal': the mark 'first' already exists in this journal");
    // The duplicate name is detected before anything is appended, so the refused mark leaves no
    // bytes. It does not poison the journal either: the checkpoint and the commit below still
    // succeed.
    EXPECT_EQ(f.file_size(), size);
    // The checkpoint names commit 0 while commit 1 is already durable. Taking the durable commit
    // from the latest record would set it back from 1 to 0.
    EXPECT_EQ(f.journal().record_checkpoint(0, 5), nullptr);
    // Neither a mark nor a checkpoint of an older commit lowers the durable commit.
    EXPECT_EQ(f.journal().durable_end()->read().commit, 1u);
    ASSERT_TRUE(commit_vertex(f.graph, "v1"));
    ASSERT_TRUE(f.graph.mark("second"));
    auto r = recover({read_file(f.path)});
    ASSERT_TRUE(r);
    // Two marks, not three: the refused second "first" is not in the file. The ASSERT also guards
    // the indexing below.
    ASSERT_EQ(r->report.marks.size(), 2u);
    EXPECT_EQ(r->report.marks[0].name, "first");
    EXPECT_EQ(r->report.marks[1].commit_seq, 2u);
}

TEST(JournalHook, AnEncodingFailureLeavesTheJournalHealthy) {
    Fixture f("encode");
    mg::ChangeSet cs;
    // The hook is called directly, without a commit of the graph. The number 1 is what the graph's
    // own first commit will use, so the successful commit at the end also shows that a refused
    // change set does not use up its number.
    cs.commit_seq = 1;
    cs.mutations.emplace_back(
        mg::mutation::SetDefinition{mg::definition::DefinitionKind::Query, "q", std::nullopt, std::nullopt});
    auto refused = f.journal().before_commit(cs);
    ASSERT_NE(refused, nullptr);
    EXPECT_NE(refused->message().find("Cannot encode the change set of commit 1"), std::string::npos);
    // Encoding comes before the append, so at this point the file holds the header alone and its
    // state is known. Poisoning is needed only where a write or sync leaves doubt about what the
    // file contains.
    EXPECT_FALSE(f.journal().poisoned());
    EXPECT_EQ(f.file_size(), 64u);
    ASSERT_TRUE(commit_vertex(f.graph, "v0"));
}

// Every write, sync and truncate a commit makes fails in turn: the commit is refused, the graph
// is unchanged, the journal is poisoned with a truthful reason, and recovery gives exactly the
// commits that were acknowledged.
TEST(JournalHook, EachFailingCallOfACommit) {
    // One failure scenario. arm runs after two good commits; reason_start names the call that
    // failed first, and reason_end tells what became of the refused record. The two are matched
    // separately because the system's error text lies between them.
    struct Case {
        const char* name;
        std::function<void(FailingCalls&)> arm;
        std::string reason_start;
        std::string reason_end;
        bool refused_record_survives;
    };
    const std::string cut = " (the refused record was cut off again)";
    const std::string zeroed = "so it was overwritten with zeros, which a recovery reads as the end of the journal";
    const std::vector<Case> cases = {
        {"write", [](FailingCalls& c) { c.fail(Op::Write, 0); }, "writing a journal record failed: ", cut, false},
        {"partial write",
         [](FailingCalls& c) {
             c.partial = 10;
             c.fail(Op::Write, 0);
         },
         "writing a journal record failed: ", cut, false},
        {"data sync", [](FailingCalls& c) { c.fail(Op::DataSync, 0); }, "syncing the journal failed: ", cut, false},
        {"truncate of the cut",
         [](FailingCalls& c) {
             // The record has been written completely when its sync fails, so it would replay if
             // left alone. With truncation blocked, the journal falls back to overwriting it with
             // zeros.
             c.fail(Op::DataSync, 0);
             c.fail_always(Op::Truncate);
         },
         "syncing the journal failed: ", zeroed, false},
        {"sync of the cut",
         [](FailingCalls& c) {
             // The cut is synced with Sync and the records with DataSync, which lets a test fail
             // one without the other. A truncate whose sync fails does not count as done, because
             // the old length could come back after a crash, so zeros are written here too.
             c.fail(Op::Write, 0);
             c.fail_always(Op::Sync);
         },
         "writing a journal record failed: ", zeroed, false},
        {"cut and blanking",
         [](FailingCalls& c) {
             // The order is: record written, data sync fails, cut fails, zeros fail. Both ways of
             // removing the record are gone while its bytes are complete and valid, so this is the
             // case in which the reason has to warn of a replay.
             c.fail(Op::DataSync, 0);
             c.fail_always(Op::Truncate);
             c.fail_always(Op::Sync);
             c.fail(Op::Write, 1);  // the record's write succeeds, the zeros' write fails
         },
         "syncing the journal failed: ",
         "the journal file may still hold the refused record, and a recovery from it would replay that commit although "
         "it was refused",
         true},
    };
    for (const auto& c : cases) {
        // The offset from cases.data() is the index of the case and gives each one its own scratch
        // directory. It works only because c is a reference into the vector; a copy would make the
        // subtraction meaningless.
        Fixture f(std::string("fail_") + std::to_string(&c - cases.data()));
        ASSERT_TRUE(commit_vertex(f.graph, "v0"));
        ASSERT_TRUE(commit_vertex(f.graph, "v1"));
        const auto size = f.file_size();
        c.arm(*f.calls);
        auto refused = commit_vertex(f.graph, "v2");
        // The standing failures are lifted before the later checks, so that the refusals of v3 and
        // of the mark below come from the poison and not from a call that fails again.
        f.calls->clear_always();
        f.calls->partial = 0;
        ASSERT_FALSE(refused) << c.name;
        const std::string text = rejection(refused);
        // Even the first refusal speaks of an earlier failure, because the journal poisons itself
        // before it answers the commit that hit the error.
        EXPECT_EQ(
            text.rfind("The commit was rejected by the commit hook 'journal': The journal is poisoned by an earlier "
                       "failure: " +
                           c.reason_start,
                       0),
            0u)
            << c.name << ": " << text;
        EXPECT_NE(text.find(c.reason_end), std::string::npos) << c.name << ": " << text;
        EXPECT_FALSE(f.graph.find_vertex("v2")) << c.name;
        // The refused commit would have been number 3. The sequence stays at 2, in step with the
        // last record that was acknowledged.
        EXPECT_EQ(f.graph.undo_log().commit_seq, 2u) << c.name;
        EXPECT_TRUE(f.journal().poisoned()) << c.name;
        if (c.reason_end == cut) {
            // Only a successful cut restores the old length. Where zeros were written instead, the
            // file may stay longer, and recovery has to stop at them by itself.
            EXPECT_EQ(f.file_size(), size) << c.name;
        }
        // Later commits and marks are refused with the same reason.
        auto next = commit_vertex(f.graph, "v3");
        ASSERT_FALSE(next);
        EXPECT_NE(rejection(next).find("The journal is poisoned by an earlier failure: " + c.reason_start),
                  std::string::npos);
        EXPECT_FALSE(f.graph.mark("m"));
        auto r = recover({read_file(f.path)});
        ASSERT_TRUE(r) << c.name << ": " << r.error().display();
        const std::vector<std::string> acknowledged = {"v0", "v1"};
        if (c.refused_record_survives) {
            // What the reason says: the refused commit is still in the file.
            EXPECT_EQ(journal_support::present(r->graph, 4), (std::vector<std::string>{"v0", "v1", "v2"})) << c.name;
        } else {
            EXPECT_EQ(journal_support::present(r->graph, 4), acknowledged) << c.name;
            EXPECT_EQ(r->report.commit_seq, 2u) << c.name;
        }
    }
}

// A store's file plugs in with a file set; a failed sync is cut off through the file set, and a
// failed cut is recorded by it, or said to be unrecorded.
TEST(JournalHook, PluggedFileWithFailingSyncAndCut) {
    // A journal file held in a string, with switches for a failing sync and a failing truncate.
    // Only successful syncs are counted, so the counter still reads 1 after the failed one below.
    struct MemoryFile final : pj::JournalFile {
        std::string bytes;
        int syncs = 0;
        bool fail_sync = false;
        bool fail_truncate = false;
        pd::IoResult<void> append(std::string_view b) override {
            bytes.append(b);
            return {};
        }
        pd::IoResult<void> flush() override { return {}; }
        pd::IoResult<void> sync() override {
            if (fail_sync)
                return std::unexpected(pd::IoError::with_message(pd::IoKind::Other, "injected fsync failure"));
            ++syncs;
            return {};
        }
        pd::IoResult<void> truncate(std::uint64_t length) override {
            if (fail_truncate)
                return std::unexpected(pd::IoError::with_message(pd::IoKind::Other, "injected truncate failure"));
            bytes.resize(length);
            return {};
        }
    };
    struct Files final : pj::JournalFiles {
        int written = 0;
        std::vector<std::uint64_t> discarded;
        // An empty optional inside a successful result means that the record goes into the current
        // file, which is different from the error case. This file set never starts a new segment.
        std::expected<std::optional<pj::NewSegment>, pd::IoError> before_record(pj::JournalFile&, std::uint64_t,
                                                                                std::uint64_t) override {
            return std::optional<pj::NewSegment>();
        }
        void record_written(std::uint64_t) override { ++written; }
        std::optional<marrowvine::persist::PersistError> mark_written(const mg::Mark&) override {
            return std::nullopt;
        }
        // Passed on in the DiscardFailure when the truncate fails. The journal words its reason by
        // it: the position of the refused record was recorded, or a recovery may replay the
        // commit. It must be set before the file set is moved into the journal.
        bool can_record = true;
        std::expected<void, pj::DiscardFailure> discard(pj::JournalFile& file, std::uint64_t,
                                                        std::uint64_t start) override {
            if (auto t = file.truncate(start); !t) return std::unexpected(pj::DiscardFailure{t.error(), can_record});
            discarded.push_back(start);
            return {};
        }
    };
    auto file = std::make_unique<MemoryFile>();
    // mem, and f and j below, are borrowed pointers taken before ownership moves away. The file
    // and the file set go into the journal and the journal into g, so they stay valid only as long
    // as g keeps its journal.
    MemoryFile* mem = file.get();
    auto files = std::make_unique<Files>();
    Files* f = files.get();
    // The encoded header fills the first 64 bytes, so the length of the string agrees with
    // set_position(64, 1, 0). Without it every offset the journal passes on would be 64 too high,
    // and the cut would lengthen the string instead of removing the record.
    mem->bytes = wal::WalHeader{}.encode();
    auto journal = std::make_unique<pj::Journal>(std::move(file), pj::Durability::every_commit());
    journal->set_files(std::move(files));
    journal->set_position(64, 1, 0);
    pj::Journal* j = journal.get();
    mg::TraversalGraph g;
    ASSERT_TRUE(g.attach_journal(std::move(journal)));
    ASSERT_TRUE(commit_vertex(g, "v0"));
    EXPECT_EQ(mem->syncs, 1);
    EXPECT_EQ(f->written, 1);
    const std::size_t good = mem->bytes.size();
    mem->fail_sync = true;
    auto refused = commit_vertex(g, "v1");
    ASSERT_FALSE(refused);
    EXPECT_NE(rejection(refused).find("syncing the journal failed: injected fsync failure (the refused record was cut "
                                      "off again)"),
              std::string::npos)
        << rejection(refused);
    // The file set is given the offset at which the refused record begins, which is the end of
    // v0's record. Cutting there keeps the first commit whole.
    EXPECT_EQ(f->discarded, (std::vector<std::uint64_t>{good}));
    EXPECT_EQ(mem->bytes.size(), good);
    // The durable end neither advances to the refused commit nor falls back because of the cut: it
    // still names commit 1 and the end of its record.
    EXPECT_EQ(j->durable_end()->read(), (pj::DurableEnd::Value{1, good, 1}));
    EXPECT_EQ(mem->syncs, 1);

    // A failing truncate makes the cut fail; the store's file set records the position instead.
    auto file2 = std::make_unique<MemoryFile>();
    file2->fail_sync = true;
    file2->fail_truncate = true;
    auto journal2 = std::make_unique<pj::Journal>(std::move(file2), pj::Durability::every_commit());
    journal2->set_files(std::make_unique<Files>());
    // This file holds no header bytes although the position says 64. That makes no difference
    // here, since its truncate fails before it touches the string and nothing reads the contents.
    journal2->set_position(64, 1, 0);
    mg::TraversalGraph g2;
    ASSERT_TRUE(g2.attach_journal(std::move(journal2)));
    auto refused2 = commit_vertex(g2, "v0");
    EXPECT_NE(rejection(refused2).find("syncing the journal failed: injected fsync failure; cutting the refused "
                                       "record off failed too (injected truncate failure), its position is recorded so "
                                       "a recovery never replays it"),
              std::string::npos)
        << rejection(refused2);

    // A file set that could not record the place says so.
    auto files3 = std::make_unique<Files>();
    files3->can_record = false;
    auto file3 = std::make_unique<MemoryFile>();
    file3->fail_sync = true;
    file3->fail_truncate = true;
    auto journal3 = std::make_unique<pj::Journal>(std::move(file3), pj::Durability::every_commit());
    journal3->set_files(std::move(files3));
    journal3->set_position(64, 1, 0);
    mg::TraversalGraph g3;
    ASSERT_TRUE(g3.attach_journal(std::move(journal3)));
    auto refused3 = commit_vertex(g3, "v0");
    EXPECT_NE(rejection(refused3).find("cutting the refused record off failed too (injected truncate failure) and its "
                                       "position could not be recorded: a recovery may replay that commit although it "
                                       "was refused"),
              std::string::npos)
        << rejection(refused3);
}

TEST(JournalHook, APanicPoisonsTheJournalAndUnwinds) {
    struct Throwing final : pj::JournalFile {
        pd::IoResult<void> append(std::string_view) override { throw std::runtime_error("boom"); }
        pd::IoResult<void> flush() override { return {}; }
        pd::IoResult<void> sync() override { return {}; }
        pd::IoResult<void> truncate(std::uint64_t) override { return {}; }
    };
    // The journal runs without a graph and without a file set, so the exception reaches the test
    // directly, and the cut goes to the file's own truncate, which succeeds.
    pj::Journal j(std::make_unique<Throwing>(), pj::Durability::every_commit());
    j.set_position(64, 1, 0);
    mg::ChangeSet cs;
    cs.commit_seq = 1;
    cs.mutations.emplace_back(mg::mutation::AddVertex{"v", {}, {}});
    // The journal poisons itself and cuts the record off, then lets the exception continue to the
    // caller instead of turning it into a refusal.
    EXPECT_THROW((void)j.before_commit(cs), std::runtime_error);
    EXPECT_EQ(j.poison_reason(), std::optional<std::string>("a panic while writing a commit record: boom (the refused "
                                                            "record was cut off again)"));
    // This file's sync() would succeed, so the error can only come from the poison. It repeats the
    // first reason word for word.
    auto later = j.sync_now();
    ASSERT_NE(later, nullptr);
    EXPECT_EQ(later->message(),
              "The journal is poisoned by an earlier failure: a panic while writing a commit record: boom "
              "(the refused record was cut off again)");
}

TEST(JournalHook, FailedSyncNowPoisons) {
    Fixture f("syncnow", pj::Durability::os());
    // Index 0 means the next data sync from now on; the header's sync during the start is already
    // past. No commit has been made, so this also shows that sync_now() calls the sync even when
    // there are no new records.
    f.calls->fail(Op::DataSync, 0);
    auto e = f.journal().sync_now();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->message().rfind("The journal is poisoned by an earlier failure: syncing the journal failed: ", 0), 0u);
    EXPECT_FALSE(commit_vertex(f.graph, "v0"));
}

// ---- start ----

TEST(JournalStart, WritesAndSyncsTheHeaderThenTheDirectory) {
    auto calls = std::make_shared<FailingCalls>();  // outlives the journal in the graph
    mg::TraversalGraph g;
    // These two commits happen before a journal exists and are not written to it: the file is 64
    // bytes long after the start. Its header gives 3 as the first commit, the number that follows
    // them.
    ASSERT_TRUE(commit_vertex(g, "a"));
    ASSERT_TRUE(commit_vertex(g, "b"));
    const auto path = journal_support::scratch("start") / "j.wal";
    ASSERT_TRUE(pj::start_file_journal(g, path.string(), pj::Durability::every_commit(), *calls));
    // The order is part of the promise. The header must be durable before the directory entry is,
    // or a crash could leave a named journal file without a valid header; without the directory
    // sync the new file's name itself could be lost.
    EXPECT_EQ(calls->log, (std::vector<Op>{Op::Write, Op::DataSync, Op::DirSync}));
    const std::string bytes = read_file(path);
    ASSERT_EQ(bytes.size(), 64u);
    auto h = wal::WalHeader::decode(marrowvine::persist::codec::as_bytes(bytes));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->first_commit, 3u);
    EXPECT_TRUE(h->graph_id == g.graph_id());
    ASSERT_TRUE(commit_vertex(g, "c"));
    EXPECT_GT(std::filesystem::file_size(path), 64u);
}

TEST(JournalStart, RefusalsLeaveAnExistingFileUntouched) {
    const auto dir = journal_support::scratch("refuse");
    const auto existing = dir / "existing.wal";
    journal_support::write_file(existing, "precious bytes");
    struct Case {
        const char* name;
        // Brings a fresh graph into the state that must be refused. An ASSERT inside such a lambda
        // leaves only the lambda, so after a failed preparation the loop still goes on with that
        // graph.
        std::function<void(mg::TraversalGraph&)> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"second journal",
         [&](mg::TraversalGraph& g) {
             ASSERT_TRUE(pj::start_file_journal(g, (dir / "first.wal").string(), pj::Durability::every_commit()));
         },
         "This graph storage does not support a second journal on one graph"},
        {"unit open", [](mg::TraversalGraph& g) { g.begin_undo_unit(); },
         "This graph storage does not support attaching a journal while a unit is open"},
        {"sequence exhausted", [](mg::TraversalGraph& g) { g.raise_position(UINT64_MAX, 0); },
         "The commit sequence number of this graph is exhausted: it reached 18446744073709551615 and cannot advance"},
    };
    for (const auto& c : cases) {
        mg::TraversalGraph g;
        c.prepare(g);
        auto r = pj::start_file_journal(g, existing.string(), pj::Durability::every_commit());
        ASSERT_FALSE(r) << c.name;
        // The error has to be the graph's own refusal and not an I/O error. The check must come
        // before the file is opened for writing, since creating the journal would replace the
        // bytes already there.
        const auto* ge = std::get_if<marrowvine::error::GraphError>(&r.error().kind);
        ASSERT_NE(ge, nullptr) << c.name;
        EXPECT_EQ(ge->message(), c.message) << c.name;
        EXPECT_EQ(read_file(existing), "precious bytes") << c.name;
    }
    // The attached journal's own file is not truncated by a second start on the same path.
    mg::TraversalGraph g;
    const auto own = dir / "own.wal";
    ASSERT_TRUE(pj::start_file_journal(g, own.string(), pj::Durability::every_commit()));
    ASSERT_TRUE(commit_vertex(g, "v0"));
    const std::string before = read_file(own);
    // The refusal matters most on this path: creating the file anew would wipe the commit that the
    // attached journal has already acknowledged and leave that journal writing behind a lost
    // beginning.
    EXPECT_FALSE(pj::start_file_journal(g, own.string(), pj::Durability::every_commit()));
    EXPECT_EQ(read_file(own), before);
}

TEST(JournalStart, FileAndSyncFailures) {
    const auto dir = journal_support::scratch("startfail");
    {
        mg::TraversalGraph g;
        auto r = pj::start_file_journal(g, (dir / "missing" / "j.wal").string(), pj::Durability::every_commit());
        ASSERT_FALSE(r);
        const auto* cc = std::get_if<pj::StartFailure::CannotCreate>(&r.error().kind);
        ASSERT_NE(cc, nullptr);
        EXPECT_EQ(cc->error, "No such file or directory");
        // A failed start must leave the graph without a hook. Otherwise its later commits would go
        // to a journal that never came into being.
        EXPECT_FALSE(g.undo_log().commit_hooks.journal);
    }
    struct Case {
        Op op;
        std::string message;
    };
    // The three rounds use the same path, so whatever a failed start leaves there must not stop
    // the next one. Write and DataSync share a message because both belong to writing the header.
    for (const Case& c :
         {Case{Op::Write, "I/O error while writing the journal header: Input/output error"},
          Case{Op::DataSync, "I/O error while writing the journal header: Input/output error"},
          Case{Op::DirSync, "I/O error while syncing the directory of the journal file: Input/output error"}}) {
        auto calls = std::make_shared<FailingCalls>();
        mg::TraversalGraph g;
        calls->fail(c.op, 0);
        auto r = pj::start_file_journal(g, (dir / "j.wal").string(), pj::Durability::every_commit(), *calls);
        ASSERT_FALSE(r);
        const auto* pe = std::get_if<marrowvine::persist::PersistError>(&r.error().kind);
        ASSERT_NE(pe, nullptr);
        EXPECT_EQ(pe->display(), c.message);
        // Holds for the directory sync too, where the header is already written and synced: the
        // journal is attached only after the last of the three steps has succeeded.
        EXPECT_FALSE(g.undo_log().commit_hooks.journal);
    }
}

}  // namespace journal_hook_test
