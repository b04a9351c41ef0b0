// Reader-writer locks across fork(): the child has only the forking thread, so
// a lock another thread held must fail in the child instead of waiting forever,
// and the other locks must work there as usual.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "base/internal_fault.hpp"
#include "base/rwlock.hpp"

namespace {

// Runs `body` in a forked child (under an alarm, so a hang ends it) and
// returns the child's exit code: 0 when every check held.
int rwlock_fork_child_exit(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}

// Holds `lock` (shared or exclusive) on another thread until released.
struct RwLockForkHolder {
    RwLockForkHolder(marrowvine::base::RwLock& lock, bool exclusive) {
        thread = std::thread([&lock, exclusive, this] {
            if (exclusive) lock.lock();
            else lock.lock_shared();
            held.store(true);
            while (!release.load()) std::this_thread::yield();
            if (exclusive) lock.unlock();
            else lock.unlock_shared();
        });
        while (!held.load()) std::this_thread::yield();
    }
    ~RwLockForkHolder() {
        release.store(true);
        thread.join();
    }
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    std::thread thread;
};

TEST(RwLockFork, ALockHeldByAnotherThreadIsOrphanedInTheChild) {
    for (bool exclusive : {true, false}) {
        marrowvine::base::RwLock held;
        marrowvine::base::RwLock free;
        RwLockForkHolder holder(held, exclusive);
        const int code = rwlock_fork_child_exit([&] {
            if (!held.orphaned() || free.orphaned()) return 1;
            if (held.try_lock() || held.try_lock_shared()) return 2;
            try {
                held.lock();
                return 3;
            } catch (const marrowvine::InternalFault&) {
            }
            try {
                held.lock_shared();
                return 4;
            } catch (const marrowvine::InternalFault&) {
            }
            free.lock();
            free.unlock();
            free.lock_shared();
            free.unlock_shared();
            return 0;
        });
        EXPECT_EQ(code, 0) << (exclusive ? "exclusive" : "shared");
        // The parent is untouched.
        EXPECT_FALSE(held.orphaned());
    }
}

TEST(RwLockFork, ALockTheForkingThreadHoldsStaysItsOwn) {
    marrowvine::base::RwLock lock;
    lock.lock_shared();
    const int code = rwlock_fork_child_exit([&] {
        if (lock.orphaned() || !lock.held_by_this_thread()) return 1;
        lock.unlock_shared();
        if (!lock.try_lock()) return 2;
        lock.unlock();
        return 0;
    });
    lock.unlock_shared();
    EXPECT_EQ(code, 0);
}

TEST(RwLockFork, ALockReleasedBeforeTheForkWorksInTheChild) {
    marrowvine::base::RwLock lock;
    { RwLockForkHolder holder(lock, true); }
    EXPECT_EQ(rwlock_fork_child_exit([&] {
                  if (lock.orphaned()) return 1;
                  lock.lock();
                  lock.unlock();
                  return 0;
              }),
              0);
}

}  // namespace
