/*
 * Checks the reader-writer lock's sharing and exclusion, its knowledge of which thread holds it,
 * its preference for waiting writers and its poison flag. A thread that already holds the lock is
 * refused a second hold, so the tests use other threads wherever they probe a lock the main thread
 * holds.
 */
#include "base/rwlock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "base/internal_fault.hpp"

using marrowvine::base::ExclusiveGuard;
using marrowvine::base::RwLock;
using marrowvine::base::SharedGuard;

TEST(RwLock, ReadersShareWritersExclude) {
    RwLock lock;
    lock.lock_shared();
    std::thread other([&] {
        EXPECT_TRUE(lock.try_lock_shared());
        lock.unlock_shared();
        EXPECT_FALSE(lock.try_lock());
    });
    other.join();
    lock.unlock_shared();
    std::thread writer([&] {
        EXPECT_TRUE(lock.try_lock());
        lock.unlock();
    });
    writer.join();
}

TEST(RwLock, KnowsWhichThreadHoldsIt) {
    RwLock lock;
    EXPECT_FALSE(lock.held_by_this_thread());
    {
        ExclusiveGuard guard(lock);
        EXPECT_TRUE(lock.held_by_this_thread());
        std::thread other([&] { EXPECT_FALSE(lock.held_by_this_thread()); });
        other.join();
    }
    EXPECT_FALSE(lock.held_by_this_thread());
}

// A thread may let its locks go in any order: each then knows it is no longer held here.
TEST(RwLock, LocksLetGoInAnyOrderAreNoLongerHeld) {
    RwLock a, b, c;
    a.lock_shared();
    b.lock();
    c.lock_shared();
    b.unlock();
    EXPECT_TRUE(a.held_by_this_thread());
    EXPECT_FALSE(b.held_by_this_thread());
    EXPECT_TRUE(c.held_by_this_thread());
    a.unlock_shared();
    EXPECT_FALSE(a.held_by_this_thread());
    EXPECT_TRUE(c.held_by_this_thread());
    EXPECT_TRUE(b.try_lock());  // neither refused as taken twice
    b.unlock();
    c.unlock_shared();
    EXPECT_FALSE(c.held_by_this_thread());
    EXPECT_TRUE(a.try_lock_shared());
    a.unlock_shared();
}

TEST(RwLock, TakingItTwiceOnOneThreadFailsInsteadOfDeadlocking) {
    RwLock lock;
    SharedGuard guard(lock);
    EXPECT_FALSE(lock.try_lock());
    EXPECT_FALSE(lock.try_lock_shared());
    // The blocking calls report a second hold by throwing, where waiting could never end: the
    // thread would be waiting for itself.
    EXPECT_THROW(lock.lock(), marrowvine::InternalFault);
    EXPECT_THROW(lock.lock_shared(), marrowvine::InternalFault);
}

TEST(RwLock, WaitingWriterIsPreferredOverNewReaders) {
    RwLock lock;
    lock.lock_shared();
    std::atomic<bool> writer_done{false};
    std::thread writer([&] {
        lock.lock();
        writer_done = true;
        lock.unlock();
    });
    // Once the writer queues, a new reader must not get in ahead of it.
    bool reader_blocked = false;
    // The writer may not have queued yet, so a reader that gets in lets go at once and another
    // tries a millisecond later, up to 2000 times.
    for (int i = 0; i < 2000 && !reader_blocked; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::thread reader([&] {
            if (lock.try_lock_shared()) {
                lock.unlock_shared();
            } else {
                // A plain bool is enough, because the main thread reads it only after joining this
                // reader.
                reader_blocked = true;
            }
        });
        reader.join();
    }
    EXPECT_TRUE(reader_blocked);
    // The shared hold must go before the join: the writer is waiting for it and would otherwise
    // never finish.
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(writer_done);
}

TEST(RwLock, PoisonFlagSticksUntilCleared) {
    RwLock lock;
    EXPECT_FALSE(lock.poisoned());
    lock.poison();
    EXPECT_TRUE(lock.poisoned());
    lock.clear_poison();
    EXPECT_FALSE(lock.poisoned());
}
