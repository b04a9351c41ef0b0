#include "base/rwlock.hpp"

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/internal_fault.hpp"

namespace marrowvine::base {
namespace {

// Locks held by the current thread; a thread rarely holds more than two.
thread_local std::vector<const RwLock*> held_locks;

void note_acquired(const RwLock* lock) { held_locks.push_back(lock); }

void note_released(const RwLock* lock) {
    auto it = std::find(held_locks.rbegin(), held_locks.rend(), lock);
    if (it != held_locks.rend()) held_locks.erase(std::next(it).base());
}

void check(int rc, const char* what) {
    if (rc != 0) throw InternalFault(what);
}

}  // namespace

RwLock::RwLock() {
    pthread_rwlockattr_t attr;
    check(pthread_rwlockattr_init(&attr), "rwlock attribute init failed");
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    int rc = pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    check(rc, "rwlock init failed");
}

RwLock::~RwLock() { pthread_rwlock_destroy(&lock_); }

void RwLock::lock_shared() {
    if (held_by_this_thread()) throw InternalFault("reader-writer lock taken twice by one thread");
    check(pthread_rwlock_rdlock(&lock_), "rwlock read lock failed");
    note_acquired(this);
}

bool RwLock::try_lock_shared() {
    if (held_by_this_thread()) return false;
    if (pthread_rwlock_tryrdlock(&lock_) != 0) return false;
    note_acquired(this);
    return true;
}

void RwLock::unlock_shared() {
    note_released(this);
    check(pthread_rwlock_unlock(&lock_), "rwlock unlock failed");
}

void RwLock::lock() {
    if (held_by_this_thread()) throw InternalFault("reader-writer lock taken twice by one thread");
    check(pthread_rwlock_wrlock(&lock_), "rwlock write lock failed");
    note_acquired(this);
}

bool RwLock::try_lock() {
    if (held_by_this_thread()) return false;
    if (pthread_rwlock_trywrlock(&lock_) != 0) return false;
    note_acquired(this);
    return true;
}

void RwLock::unlock() {
    note_released(this);
    check(pthread_rwlock_unlock(&lock_), "rwlock unlock failed");
}

bool RwLock::held_by_this_thread() const noexcept {
    return std::find(held_locks.begin(), held_locks.end(), this) != held_locks.end();
}

}  // namespace marrowvine::base
