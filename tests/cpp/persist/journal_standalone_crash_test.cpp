// A standalone journal file under the crash simulator: from the moment its
// start returned, every state a power cut could leave recovers, on top of the
// snapshot it started from, every acknowledged commit in order and never more
// than were made.
#include <gtest/gtest.h>

#include "crash/crash_engine.hpp"
#include "crash/recording_journal_calls.hpp"
#include "dir/scratch.hpp"
#include "journal_support.hpp"
#include "persist/journal/standalone.hpp"
#include "persist/snapshot.hpp"

namespace journal_standalone_crash_test {

namespace crash = marrowvine::persist::crash;
namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::persist::dir_test::Scratch;

constexpr int kCommits = 8;

TEST(StandaloneJournalCrash, EveryStateAfterTheStartRecoversEachAcknowledgedCommit) {
  for (const auto durability : {pj::Durability::every_commit(), pj::Durability::os()}) {
    const bool every = durability.mode == pj::Durability::Mode::EveryCommit;
    SCOPED_TRACE(every ? "every commit" : "os");
    Scratch scratch;
    const std::string snapshot = scratch / "base.msnap";
    const std::string journal = scratch / "j.wal";
    {
      mg::TraversalGraph g;
      ASSERT_TRUE(journal_support::commit_vertex(g, "base"));
      ASSERT_TRUE(snap::save_file(g, snapshot, snap::WriteOptions{}));
    }
    crash::CrashEngine engine(scratch.path());
    mg::TraversalGraph g;
    ASSERT_TRUE(snap::load_file(snapshot, snap::LoadLimits{}, g));
    auto started = pj::start_file_journal(g, journal, durability,
                                          std::make_shared<crash::RecordingJournalCalls>(engine, journal));
    ASSERT_TRUE(started);
    const std::size_t start = engine.change_count();
    std::vector<std::size_t> acked_at;
    for (int i = 0; i < kCommits; ++i) {
      ASSERT_TRUE(journal_support::commit_vertex(g, "v" + std::to_string(i)));
      acked_at.push_back(engine.change_count());
    }
    const std::string base = journal_support::read_file(snapshot);
    std::size_t states = 0;
    for (std::size_t n = start; n <= engine.change_count(); ++n) {
      std::size_t acked = 0;
      // A commit is durable on return only when each one is synced.
      while (every && acked < acked_at.size() && acked_at[acked] <= n) ++acked;
      for (const auto& state : engine.states_after(n)) {
        ++states;
        const auto bytes = state.file("j.wal");
        ASSERT_TRUE(bytes) << state.description;
        auto r = journal_support::recover({*bytes}, base);
        ASSERT_TRUE(r) << r.error().display() << "; " << state.description;
        const std::size_t replayed = r->report.commits_replayed;
        EXPECT_GE(replayed, acked) << state.description;
        EXPECT_LE(replayed, static_cast<std::size_t>(kCommits)) << state.description;
        std::vector<std::string> want;
        for (std::size_t i = 0; i < replayed; ++i) want.push_back("v" + std::to_string(i));
        EXPECT_EQ(journal_support::present(r->graph, kCommits), want) << state.description;
      }
    }
    EXPECT_GT(states, static_cast<std::size_t>(kCommits));
  }
}

}  // namespace journal_standalone_crash_test
