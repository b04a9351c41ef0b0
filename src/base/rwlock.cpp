#include "base/rwlock.hpp"

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "base/internal_fault.hpp"
#include "base/thread_owned.hpp"

namespace marrowvine::base {
namespace {

// Locks held by the current thread; a thread rarely holds more than two. None until its first lock.
constinit thread_local std::vector<const RwLock*>* t_held_locks = nullptr;

void note_acquired(const RwLock* lock) { thread_owned(t_held_locks).push_back(lock); }

void note_released(const RwLock* lock) {
    std::vector<const RwLock*>* held = t_held_locks;
    if (held == nullptr) return;
    // Locks are mostly let go in the order opposite to their taking: the last one first.
    if (!held->empty() && held->back() == lock) {
        held->pop_back();
        return;
    }
    auto it = std::find(held->rbegin(), held->rend(), lock);
    if (it != held->rend()) held->erase(std::next(it).base());
}

void check(int rc, const char* what) {
    if (rc != 0) throw InternalFault(what);
}

constexpr const char* orphaned_message =
    "a reader-writer lock was held by another thread when this process was forked; what it guards cannot be used "
    "in this process";

void init_writer_preferring(pthread_rwlock_t& lock) {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "rwlock attribute init failed");
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    int rc = pthread_rwlock_init(&lock, &attr);
    pthread_rwlockattr_destroy(&attr);
    check(rc, "rwlock init failed");
}

}  // namespace

// The list of live locks and the fork handlers that walk it. A plain pthread
// mutex: the child re-initialises it, whatever state the fork caught it in.
struct RwLockRegistry {
    static inline pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    static inline RwLock* head = nullptr;

    static void install_fork_handlers() {
        static std::once_flag once;
        std::call_once(once, [] { pthread_atfork(&before_fork, &after_fork_parent, &after_fork_child); });
    }

    static void add(RwLock* lock) {
        install_fork_handlers();
        pthread_mutex_lock(&mutex);
        lock->next_ = head;
        if (head) head->prev_ = lock;
        head = lock;
        pthread_mutex_unlock(&mutex);
    }

    static void remove(RwLock* lock) {
        pthread_mutex_lock(&mutex);
        if (lock->prev_) lock->prev_->next_ = lock->next_;
        else head = lock->next_;
        if (lock->next_) lock->next_->prev_ = lock->prev_;
        pthread_mutex_unlock(&mutex);
    }

    // Held across the fork so the child sees a whole list.
    static void before_fork() { pthread_mutex_lock(&mutex); }
    static void after_fork_parent() { pthread_mutex_unlock(&mutex); }

    // Only the forking thread lives on: a lock held by any other thread stays
    // held forever, so it is marked; the others are made anew, forgetting
    // waiters that no longer exist (a queued writer would block every reader).
    static void after_fork_child() {
        for (RwLock* lock = head; lock != nullptr; lock = lock->next_) {
            const int mine = lock->held_by_this_thread() ? 1 : 0;
            if (lock->holders_.load() > mine) {
                lock->orphaned_.store(true);
            } else if (mine == 0) {
                // Nobody holds it: a fresh lock is the same lock without the parent's waiters.
                pthread_rwlockattr_t attr;
                if (pthread_rwlockattr_init(&attr) == 0) {
                    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
                    if (pthread_rwlock_init(&lock->lock_, &attr) != 0) lock->orphaned_.store(true);
                    pthread_rwlockattr_destroy(&attr);
                } else {
                    lock->orphaned_.store(true);
                }
            }
        }
        pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
        mutex = fresh;
    }
};

RwLock::RwLock() {
    init_writer_preferring(lock_);
    RwLockRegistry::add(this);
}

RwLock::~RwLock() {
    RwLockRegistry::remove(this);
    pthread_rwlock_destroy(&lock_);
}

void RwLock::acquired() {
    holders_.fetch_add(1);
    try {
        note_acquired(this);
    } catch (...) {
        // Out of memory for the bookkeeping: give the lock back rather than keep it unnoted.
        holders_.fetch_sub(1);
        pthread_rwlock_unlock(&lock_);
        throw;
    }
}

void RwLock::releasing() noexcept {
    note_released(this);
    holders_.fetch_sub(1);
}

void RwLock::lock_shared() {
    if (held_by_this_thread()) throw InternalFault("reader-writer lock taken twice by one thread");
    if (orphaned()) throw InternalFault(orphaned_message);
    lock_shared_unheld();
}

void RwLock::lock_shared_unheld() {
    check(pthread_rwlock_rdlock(&lock_), "rwlock read lock failed");
    acquired();
}

bool RwLock::try_lock_shared() {
    if (held_by_this_thread() || orphaned()) return false;
    if (pthread_rwlock_tryrdlock(&lock_) != 0) return false;
    acquired();
    return true;
}

void RwLock::unlock_shared() {
    releasing();
    check(pthread_rwlock_unlock(&lock_), "rwlock unlock failed");
}

void RwLock::lock() {
    if (held_by_this_thread()) throw InternalFault("reader-writer lock taken twice by one thread");
    if (orphaned()) throw InternalFault(orphaned_message);
    lock_unheld();
}

void RwLock::lock_unheld() {
    check(pthread_rwlock_wrlock(&lock_), "rwlock write lock failed");
    acquired();
}

bool RwLock::try_lock() {
    if (held_by_this_thread() || orphaned()) return false;
    if (pthread_rwlock_trywrlock(&lock_) != 0) return false;
    acquired();
    return true;
}

void RwLock::unlock() {
    releasing();
    check(pthread_rwlock_unlock(&lock_), "rwlock unlock failed");
}

bool RwLock::held_by_this_thread() const noexcept {
    // A thread holding the lock has counted itself in, and sees its own count: with none
    // inside, this thread holds nothing and its list need not be reached.
    if (holders_.load(std::memory_order_relaxed) == 0) return false;
    const std::vector<const RwLock*>* held = t_held_locks;
    return held != nullptr && std::find(held->begin(), held->end(), this) != held->end();
}

}  // namespace marrowvine::base
