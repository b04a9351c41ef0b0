// Crash safety of a store: a child process commits, sets marks, checkpoints on demand and by
// byte threshold, compacts and rotates WAL segments, in a plain directory or in one container
// file (whose log grows, writes its table and is rewritten by compaction); the parent kills it with SIGKILL at a random moment
// and reopens the store. Every acknowledged commit and mark is there and nothing partial.
// MV_STORE_CRASH_KILLS sets the number of kills (scripts/store-crash-soak runs many).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>

#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/store_core.hpp"
#include "store_driver_support.hpp"

namespace store_kill_driver_test {

namespace mg = marrowvine::graph;
namespace ps = marrowvine::persist::store;
using store_driver_support::commit_pair;
using store_driver_support::small_options;

// Acknowledgements over the pipe: a commit's index, or a mark's index with the high bit set.
constexpr std::uint32_t kStarted = 0xFFFFFFFFu;
constexpr std::uint32_t kMarkBit = 0x80000000u;
constexpr int kEpoch = 25;

bool ack(int fd, std::uint32_t v) {
    const char* p = reinterpret_cast<const char*>(&v);
    std::size_t n = 4;
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

[[noreturn]] void child(const std::string& path, std::uint32_t first, std::uint64_t seed, int out) {
    auto store = ps::Store::open_at(ps::DirPath::root(marrowvine::persist::dir::store_dir_at(path)), small_options());
    if (!store) ::_exit(3);
    if (!ack(out, kStarted)) ::_exit(4);
    std::mt19937_64 rng(seed);
    for (std::uint32_t i = first;; ++i) {
        if (!commit_pair(*store->graph, i)) ::_exit(5);
        if (!ack(out, i)) ::_exit(6);
        const auto roll = rng() % 16;
        if (roll == 0) {
            if (!store->core->checkpoint(std::nullopt)) ::_exit(7);
        } else if (roll == 1) {
            if (!store->core->mark("m" + std::to_string(i))) ::_exit(8);
            if (!ack(out, kMarkBit | i)) ::_exit(9);
        } else if (roll == 2 && rng() % 4 == 0) {
            if (!store->core->compact()) ::_exit(10);
        }
    }
}

int kill_count(int fallback) {
    const char* env = std::getenv("MV_STORE_CRASH_KILLS");
    if (env == nullptr) return fallback;
    const int n = std::atoi(env);
    return n > 0 ? n : fallback;
}

// A killed process leaves the page cache behind it: what a kill tests (no acknowledged write
// lost, nothing partial) holds the same in memory, where syncs cost nothing. Power cuts are the
// crash simulator's.
std::filesystem::path kill_scratch() {
    std::error_code ec;
    if (std::filesystem::is_directory("/dev/shm", ec)) {
        auto dir = std::filesystem::path("/dev/shm") / ("mv_storedrv_kill_" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir, ec);
        if (std::filesystem::create_directories(dir, ec)) return dir;
    }
    return store_driver_support::scratch("kill");
}

struct Form {
    const char* name;
    const char* file;  // the store's name: a directory, or a container file by its suffix
    int kills;
};

class StoreKill : public ::testing::TestWithParam<Form> {};

TEST_P(StoreKill, KilledWriterKeepsEveryAcknowledgedCommitAndMark) {
    const auto dir = kill_scratch();
    const std::string path = (dir / GetParam().file).string();
    std::mt19937_64 rng(std::random_device{}());
    const int kills = kill_count(GetParam().kills);
    std::uint32_t committed = 0;  // commits 0..committed-1 are in the store
    std::set<std::uint32_t> marks;
    std::uint64_t checkpoints_seen = 0, segments_seen = 0, total_commits = 0;
    for (int k = 0; k < kills; ++k) {
        // A store of a few hundred commits has every kind of history; a fresh one every so often
        // keeps the run's cost linear in the kills.
        if (k % kEpoch == 0) {
            total_commits += committed;
            committed = 0;
            marks.clear();
            std::filesystem::remove_all(path);
            store_driver_support::create_store(path);
        }
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            child(path, committed, rng(), fds[1]);
        }
        ::close(fds[1]);
        const std::uint32_t wait_for = static_cast<std::uint32_t>(rng() % 40);
        std::int64_t acked = static_cast<std::int64_t>(committed) - 1;
        std::set<std::uint32_t> acked_marks;
        std::uint32_t seen = 0;
        while (seen < wait_for) {
            std::uint32_t v = 0;
            if (::read(fds[0], &v, 4) != 4) break;
            if (v == kStarted) continue;
            if (v & kMarkBit) {
                acked_marks.insert(v & ~kMarkBit);
            } else {
                acked = v;
                ++seen;
            }
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(rng() % 3000);
        while (std::chrono::steady_clock::now() < until) {}
        ::kill(pid, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself, status " << status;
        for (;;) {
            std::uint32_t v = 0;
            if (::read(fds[0], &v, 4) != 4) break;
            if (v == kStarted) continue;
            if (v & kMarkBit)
                acked_marks.insert(v & ~kMarkBit);
            else
                acked = v;
        }
        ::close(fds[0]);

        auto store =
            ps::Store::open_at(ps::DirPath::root(marrowvine::persist::dir::store_dir_at(path)), small_options());
        ASSERT_TRUE(store) << "kill " << k << ": " << store.error().display();
        ASSERT_FALSE(store->core->maintenance().has_value()) << "kill " << k;
        const auto pairs = store_driver_support::pairs_in(*store->graph);
        ASSERT_TRUE(pairs) << "kill " << k << ": " << pairs.error();
        // Every acknowledged commit; at most the one in flight besides; no half of one.
        ASSERT_GE(static_cast<std::int64_t>(*pairs), acked + 1) << "kill " << k;
        ASSERT_LE(static_cast<std::int64_t>(*pairs), acked + 2) << "kill " << k;
        committed = static_cast<std::uint32_t>(*pairs);
        for (auto m : acked_marks) marks.insert(m);
        auto listed = store->core->marks();
        ASSERT_TRUE(listed) << listed.error().display();
        std::set<std::uint32_t> found;
        for (const auto& m : *listed) found.insert(static_cast<std::uint32_t>(std::stoul(m.name.substr(1))));
        // A compaction makes the marks before the oldest snapshot it keeps unreachable; mark m<i>
        // is at commit i + 1.
        auto snapshots = store->core->snapshots();
        ASSERT_TRUE(snapshots) << snapshots.error().display();
        const std::uint64_t oldest = snapshots->empty() ? 0 : snapshots->front().commit_seq;
        for (const auto& s : *snapshots) ASSERT_GE(s.commit_seq, oldest) << "snapshots out of order";
        for (auto m : marks) {
            if (m + 1 >= oldest) {
                ASSERT_TRUE(found.contains(m)) << "kill " << k << ": mark m" << m << " lost";
            }
        }
        // A mark the child set but could not acknowledge may be there too.
        marks = found;
        checkpoints_seen = std::max<std::uint64_t>(checkpoints_seen, snapshots->size());
        segments_seen = std::max<std::uint64_t>(segments_seen, store_driver_support::wal_segments(path));
        ASSERT_TRUE(store->core->shutdown());
    }
    // The run covered what it was meant to: snapshots by threshold and on demand, several segments.
    EXPECT_GT(checkpoints_seen, 1u);
    EXPECT_GT(segments_seen, 1u);
    total_commits += committed;
    std::cout << kills << " kills, " << total_commits << " commits, " << checkpoints_seen << " snapshots and "
              << segments_seen << " WAL segments at most in one store\n";
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Forms, StoreKill,
                         ::testing::Values(Form{"Directory", "store", 200}, Form{"SingleFile", "store.mstore", 100}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace store_kill_driver_test
