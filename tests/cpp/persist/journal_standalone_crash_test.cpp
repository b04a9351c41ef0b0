// A standalone journal file under the crash simulator: from the moment its
// start returned, every state a power cut could leave recovers, on top of the
// snapshot it started from, every acknowledged commit in order and never more
// than were made; with each of its file-system calls failing in turn, the start
// or the commit is refused, the graph is unchanged, and every state the disk can
// be left in recovers exactly what the refusal allows.
#include <gtest/gtest.h>

#include <cerrno>

#include "crash/crash_engine.hpp"
#include "crash/recording_fs.hpp"
#include "dir/scratch.hpp"
#include "journal_support.hpp"
#include "persist/journal/standalone.hpp"
#include "persist/snapshot.hpp"

namespace journal_standalone_crash_test {

namespace crash = marrowvine::persist::crash;
namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using crash::OpKind;
using marrowvine::persist::dir_test::Scratch;

constexpr int kCommits = 8;

// A snapshot with one vertex, and a graph loaded from it.
struct Base {
    std::string snapshot;
    std::string bytes;
    explicit Base(const Scratch& scratch) : snapshot(scratch / "base.msnap") {
        mg::TraversalGraph g;
        EXPECT_TRUE(journal_support::commit_vertex(g, "base"));
        EXPECT_TRUE(snap::save_file(g, snapshot, snap::WriteOptions{}));
        bytes = journal_support::read_file(snapshot);
    }
};

// A graph loaded from the base, and the engine that records the calls of its journal file (made
// after the base, which counts as durable).
struct Journaled {
    Scratch scratch;
    Base base{scratch};
    std::string journal = scratch / "j.wal";
    crash::CrashEngine engine{scratch.path()};
    crash::RecordingFsOps ops{engine};
    mg::TraversalGraph g;
    Journaled() { EXPECT_TRUE(snap::load_file(base.snapshot, snap::LoadLimits{}, g)); }
};

// Recovery of `journal` on top of the base gives v0 .. v(n-1) for some n in [low, high].
void expect_recovers(const std::string& journal, const std::string& base, std::size_t low, std::size_t high,
                     const std::string& label) {
    auto r = journal_support::recover({journal}, base);
    ASSERT_TRUE(r) << r.error().display() << "; " << label;
    const std::size_t replayed = r->report.commits_replayed;
    EXPECT_GE(replayed, low) << label;
    EXPECT_LE(replayed, high) << label;
    std::vector<std::string> want;
    for (std::size_t i = 0; i < replayed; ++i) want.push_back("v" + std::to_string(i));
    EXPECT_EQ(journal_support::present(r->graph, kCommits), want) << label;
}

TEST(StandaloneJournalCrash, EveryStateAfterTheStartRecoversEachAcknowledgedCommit) {
    for (const auto durability : {pj::Durability::every_commit(), pj::Durability::os()}) {
        const bool every = durability.mode == pj::Durability::Mode::EveryCommit;
        SCOPED_TRACE(every ? "every commit" : "os");
        Journaled run;
        crash::CrashEngine& engine = run.engine;
        mg::TraversalGraph& g = run.g;
        auto started = pj::start_file_journal(g, run.journal, durability, run.ops);
        ASSERT_TRUE(started);
        const std::size_t start = engine.change_count();
        std::vector<std::size_t> acked_at;
        for (int i = 0; i < kCommits; ++i) {
            ASSERT_TRUE(journal_support::commit_vertex(g, "v" + std::to_string(i)));
            acked_at.push_back(engine.change_count());
        }
        std::size_t states = 0;
        for (std::size_t n = start; n <= engine.change_count(); ++n) {
            std::size_t acked = 0;
            // A commit is durable on return only when each one is synced.
            while (every && acked < acked_at.size() && acked_at[acked] <= n) ++acked;
            for (const auto& state : engine.states_after(n)) {
                ++states;
                const auto bytes = state.file("j.wal");
                ASSERT_TRUE(bytes) << state.description;
                expect_recovers(*bytes, run.base.bytes, acked, kCommits, state.description);
            }
        }
        EXPECT_GT(states, static_cast<std::size_t>(kCommits));
    }
}

TEST(StandaloneJournalCrash, EachCallFailingInTurn) {
    struct Series {
        OpKind kind;
        bool with_truncate;  // the cut of the refused record fails too
        std::size_t min_fired;
    };
    const std::string rejected =
        "The commit was rejected by the commit hook 'journal': The journal is poisoned by an earlier failure: ";
    const std::string cut = " (the refused record was cut off again)";
    const std::string zeroed = "so it was overwritten with zeros, which a recovery reads as the end of the journal";
    const std::string survives = "a recovery from it would replay that commit although it was refused";
    // The journal renames nothing: its series has no call to fail.
    for (const Series series : {Series{OpKind::Open, false, 1}, Series{OpKind::Write, false, kCommits + 1},
                                Series{OpKind::Sync, false, kCommits + 1}, Series{OpKind::SyncDir, false, 1},
                                Series{OpKind::Write, true, kCommits + 1}, Series{OpKind::Sync, true, kCommits + 1},
                                Series{OpKind::Rename, false, 0}}) {
        const std::size_t fired = crash::fault_series([&](std::uint64_t nth) {
            const std::string label = std::string(crash::op_kind_name(series.kind)) + " #" + std::to_string(nth) +
                                      (series.with_truncate ? " and the cut" : "");
            Journaled run;
            crash::CrashEngine& engine = run.engine;
            mg::TraversalGraph& g = run.g;
            engine.inject(series.kind, nth, EIO);
            if (series.with_truncate) engine.inject(OpKind::Truncate, 1, EIO);
            auto started = pj::start_file_journal(g, run.journal, pj::Durability::every_commit(), run.ops);
            if (!started) {
                EXPECT_TRUE(engine.fault_fired()) << label;
                EXPECT_FALSE(g.undo_log().commit_hooks.journal) << label;
                EXPECT_EQ(g.undo_log().commit_seq, 1u) << label;
                return true;  // refused before anything was promised
            }
            std::size_t acked = 0;
            std::optional<std::string> refusal;
            for (int i = 0; i < kCommits; ++i) {
                auto r = journal_support::commit_vertex(g, "v" + std::to_string(i));
                if (!r) {
                    refusal = r.error().message();
                    break;
                }
                ++acked;
            }
            const bool fault = engine.fault_fired();
            engine.clear_fault();
            if (!fault) {
                EXPECT_EQ(acked, static_cast<std::size_t>(kCommits)) << label;
                return false;
            }
            if (!refusal) {
                ADD_FAILURE() << label << ": a failed call was reported as success";
                return true;
            }
            // The graph holds the acknowledged commits only, and the journal refuses from here on.
            EXPECT_EQ(refusal->rfind(rejected, 0), 0u) << label << ": " << *refusal;
            EXPECT_EQ(g.undo_log().commit_seq, 1 + acked) << label;
            EXPECT_EQ(journal_support::present(g, kCommits).size(), acked) << label;
            EXPECT_FALSE(journal_support::commit_vertex(g, "after")) << label;
            const bool kept = refusal->ends_with(cut) || refusal->find(zeroed) != std::string::npos;
            EXPECT_TRUE(kept || refusal->find(survives) != std::string::npos) << label << ": " << *refusal;
            // What the disk holds now and every state a power cut now could leave.
            const std::size_t high = kept ? acked : acked + 1;
            expect_recovers(journal_support::read_file(run.journal), run.base.bytes, acked, high, label);
            for (const auto& state : engine.states_after(engine.change_count())) {
                const auto bytes = state.file("j.wal");
                EXPECT_TRUE(bytes) << label << ": " << state.description;
                if (bytes) expect_recovers(*bytes, run.base.bytes, acked, high, label + ": " + state.description);
            }
            return true;
        });
        EXPECT_GE(fired, series.min_fired) << crash::op_kind_name(series.kind);
    }
}

}  // namespace journal_standalone_crash_test
