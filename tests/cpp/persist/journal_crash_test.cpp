// Crash safety: a child process commits in a loop with every_commit durability and
// reports each acknowledged commit over a pipe; the parent kills it with SIGKILL at
// random moments and recovers from the snapshot and the journal each time.
// MV_JOURNAL_CRASH_KILLS sets the number of kills (scripts/journal-crash-soak runs many),
// MV_JOURNAL_CRASH_SEED the plan of waits.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <random>

#include "journal_support.hpp"
#include "persist/snapshot.hpp"

namespace journal_crash_test {

namespace mg = marrowvine::graph;
namespace pj = marrowvine::persist::journal;
namespace snap = marrowvine::persist::snapshot;
using marrowvine::value::ElementProperty;
using marrowvine::value::PropertyMap;

constexpr std::uint32_t kStarted = 0xFFFFFFFFu;
constexpr int kBaseVertices = 5;

// One unit: two vertices and the edge between them, so a partial commit would show.
bool commit_pair(mg::TraversalGraph& g, std::uint32_t i) {
    const auto pos = g.begin_undo_unit();
    const std::string n = std::to_string(i);
    auto a = g.add_vertex("a" + n, {"a"}, PropertyMap{{"i", ElementProperty::integer(i)}});
    auto b = g.add_vertex("b" + n, {"b"}, PropertyMap{{"pad", ElementProperty::string(std::string(i % 300, 'p'))}});
    if (!a || !b) return false;
    if (!g.add_edge("e" + n, std::string("pair"), *a, *b, PropertyMap{})) return false;
    return g.commit_undo_unit(pos).has_value();
}

bool write_all(int fd, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

[[noreturn]] void child(const std::string& snapshot, const std::string& journal, int out) {
    mg::TraversalGraph g;
    if (!snap::load_file(snapshot, snap::LoadLimits{}, g)) ::_exit(3);
    if (!pj::start_file_journal(g, journal, pj::Durability::every_commit())) ::_exit(4);
    if (!write_all(out, &kStarted, 4)) ::_exit(5);
    for (std::uint32_t i = 0;; ++i) {
        if (!commit_pair(g, i)) ::_exit(6);
        if (!write_all(out, &i, 4)) ::_exit(7);
    }
}

int kill_count() {
    const char* env = std::getenv("MV_JOURNAL_CRASH_KILLS");
    if (env == nullptr) return 200;
    const int n = std::atoi(env);
    return n > 0 ? n : 200;
}

// The plan of waits is fixed unless MV_JOURNAL_CRASH_SEED asks for another; the kill moments
// still vary with timing, and every one of them must pass.
std::uint64_t seed() {
    const char* env = std::getenv("MV_JOURNAL_CRASH_SEED");
    return env == nullptr ? 20261219u : std::strtoull(env, nullptr, 10);
}

TEST(JournalCrash, KilledWriterKeepsEveryAcknowledgedCommit) {
    const auto dir = journal_support::scratch("crash");
    const std::string snapshot = (dir / "base.msnap").string();
    const std::string journal = (dir / "j.wal").string();
    {
        mg::TraversalGraph g;
        for (int i = 0; i < kBaseVertices; ++i)
            ASSERT_TRUE(journal_support::commit_vertex(g, "base" + std::to_string(i)));
        auto saved = snap::save_file(g, snapshot, snap::WriteOptions{});
        ASSERT_TRUE(saved) << saved.error().display();
    }
    std::mt19937_64 rng(seed());
    RecordProperty("seed", std::to_string(seed()));
    const int kills = kill_count();
    int started_runs = 0;
    std::uint64_t most = 0;
    for (int k = 0; k < kills; ++k) {
        std::filesystem::remove(journal);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            child(snapshot, journal, fds[1]);
        }
        ::close(fds[1]);
        // Let it acknowledge a random number of commits, then kill it a random moment later.
        const std::uint32_t wait_for = static_cast<std::uint32_t>(rng() % 12);
        std::int64_t acked = -1;  // the highest acknowledged commit index
        bool started = false;
        bool eof = false;
        while (!eof && (!started || acked + 1 < static_cast<std::int64_t>(wait_for)) && wait_for > 0) {
            std::uint32_t v = 0;
            const ssize_t n = ::read(fds[0], &v, 4);
            if (n != 4) {
                eof = true;
                break;
            }
            if (v == kStarted)
                started = true;
            else
                acked = v;
        }
        const auto spin = std::chrono::microseconds(rng() % 1500);
        const auto until = std::chrono::steady_clock::now() + spin;
        while (std::chrono::steady_clock::now() < until) {}
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        // Everything it acknowledged before it died.
        for (;;) {
            std::uint32_t v = 0;
            const ssize_t n = ::read(fds[0], &v, 4);
            if (n != 4) break;
            if (v == kStarted)
                started = true;
            else
                acked = v;
        }
        ::close(fds[0]);
        if (!started) continue;  // killed inside start_journal: nothing was promised
        ++started_runs;

        pj::Recovery rec;
        (void)std::move(rec).snapshot(
            std::make_unique<journal_support::OwnedSource>(journal_support::read_file(snapshot)));
        (void)std::move(rec).journal(
            std::make_unique<journal_support::OwnedSource>(journal_support::read_file(journal)));
        auto r = std::move(rec).run();
        ASSERT_TRUE(r) << "kill " << k << ": " << r.error().display();
        const std::uint64_t applied = r->report.commits_replayed;
        // Every acknowledged commit, and at most the one that was under way.
        ASSERT_GE(static_cast<std::int64_t>(applied), acked + 1) << "kill " << k;
        ASSERT_LE(static_cast<std::int64_t>(applied), acked + 2) << "kill " << k;
        ASSERT_EQ(r->report.commit_seq, kBaseVertices + applied);
        ASSERT_EQ(r->graph.vertex_count(), kBaseVertices + 2 * applied) << "kill " << k;
        ASSERT_EQ(r->graph.edge_count(), applied) << "kill " << k;
        for (std::uint64_t i = 0; i < applied; ++i) {
            const std::string n = std::to_string(i);
            ASSERT_TRUE(r->graph.find_vertex("a" + n) && r->graph.find_vertex("b" + n))
                << "kill " << k << " commit " << i;
        }
        most = std::max(most, applied);
    }
    EXPECT_GT(started_runs, kills / 2);
    EXPECT_GT(most, 0u);
}

}  // namespace journal_crash_test
