// RwLock: a writer-preferring, non-reentrant reader-writer lock.
//
// Writers are preferred so a steady stream of readers cannot starve a commit.
// The lock is not reentrant: taking it again on a thread that already holds it
// would deadlock, so callers ask `held_by_this_thread()` first and fail cleanly.
// `poison()` marks the protected state as suspect after a fault unwound through
// a holder; later users check `poisoned()`.
//
// Across fork(): the child has only the forking thread. A lock that another
// thread held at the fork stays "orphaned" in the child (taking it fails
// instead of waiting forever for a thread that does not exist); every other
// lock starts afresh there, without the parent's waiters.
#pragma once

#include <atomic>
#include <pthread.h>

namespace marrowvine::base {

class RwLock {
public:
    RwLock();
    ~RwLock();
    RwLock(const RwLock&) = delete;
    RwLock& operator=(const RwLock&) = delete;

    void lock_shared();
    // lock_shared() and lock() for a caller that has just asked held_by_this_thread() and
    // orphaned() itself (and refused on either): the lock is not asked again.
    void lock_shared_unheld();
    void lock_unheld();
    void unlock_shared();
    bool try_lock_shared();
    void lock();
    void unlock();
    bool try_lock();

    // True when the calling thread holds this lock, shared or exclusive.
    bool held_by_this_thread() const noexcept;

    // True in a forked child when another thread of the parent held the lock at
    // the fork: what it guards may be half-changed and can never be unlocked.
    bool orphaned() const noexcept { return orphaned_.load(std::memory_order_acquire); }

    void poison() noexcept { poisoned_.store(true, std::memory_order_release); }
    bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
    void clear_poison() noexcept { poisoned_.store(false, std::memory_order_release); }

private:
    friend struct RwLockRegistry;
    void acquired();
    void releasing() noexcept;

    pthread_rwlock_t lock_;
    // Threads inside the lock: counted after taking it and before giving it back.
    std::atomic<int> holders_{0};
    std::atomic<bool> poisoned_{false};
    std::atomic<bool> orphaned_{false};
    // Every live lock, for the fork handlers.
    RwLock* prev_ = nullptr;
    RwLock* next_ = nullptr;
};

// RAII guards.
class SharedGuard {
public:
    explicit SharedGuard(RwLock& lock) : lock_(&lock) { lock_->lock_shared(); }
    ~SharedGuard() { if (lock_) lock_->unlock_shared(); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;

private:
    RwLock* lock_;
};

class ExclusiveGuard {
public:
    explicit ExclusiveGuard(RwLock& lock) : lock_(&lock) { lock_->lock(); }
    ~ExclusiveGuard() { if (lock_) lock_->unlock(); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;

private:
    RwLock* lock_;
};

}  // namespace marrowvine::base
