#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <memory>

#include "python/worker.hpp"

namespace marrowvine::python {
namespace {

pthread_t current() { return pthread_self(); }

std::string thread_name(pthread_t t) {
    char name[32] = {};
    pthread_getname_np(t, name, sizeof name);
    return name;
}

TEST(ScriptWorker, RunsJobsOnOneLongLivedWorkerPerCallingThread) {
    pthread_t first = on_script_thread([] { return current(); });
    pthread_t second = on_script_thread([] { return current(); });
    EXPECT_TRUE(pthread_equal(first, second));
    EXPECT_FALSE(pthread_equal(first, pthread_self()));
    EXPECT_EQ(on_script_thread([] { return thread_name(current()); }), "marrowvine-scri");

    pthread_t other{};
    std::thread caller([&] { other = on_script_thread([] { return current(); }); });
    caller.join();
    EXPECT_FALSE(pthread_equal(first, other));
}

TEST(ScriptWorker, HasADeepStack) {
    size_t stack = on_script_thread([] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        size_t size = 0;
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
        return size;
    });
    EXPECT_GE(stack, size_t{64} * 1024 * 1024);
}

TEST(ScriptWorker, AFaultReachesTheCallerAndTheWorkerKeepsServing) {
    pthread_t before = on_script_thread([] { return current(); });
    EXPECT_THROW(on_script_thread([]() -> int { throw InternalFault("broken"); }), InternalFault);
    try {
        on_script_thread([]() -> int { throw InternalFault("broken invariant"); });
    } catch (const InternalFault& e) {
        EXPECT_STREQ(e.what(), "broken invariant");
    }
    EXPECT_TRUE(pthread_equal(before, on_script_thread([] { return current(); })));
}

TEST(ScriptWorker, EndsWhenItsCallingThreadEnds) {
    std::atomic<bool> worker_ended{false};
    std::thread caller([&] {
        on_script_thread([&] {
            // Runs at the worker's thread exit, after its loop saw the channel close.
            static thread_local struct Flag {
                std::atomic<bool>* flag = nullptr;
                ~Flag() {
                    if (flag) flag->store(true);
                }
            } f;
            f.flag = &worker_ended;
            return 0;
        });
    });
    caller.join();
    for (int i = 0; i < 500 && !worker_ended.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(worker_ended.load());
}

TEST(ScriptWorker, MovesOnlyResultsAndJobs) {
    auto owned = std::make_unique<int>(7);
    auto result = on_script_thread([p = std::move(owned)]() mutable { return std::move(p); });
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 7);
}

// A caller and its worker on one processor (a process limited to one, or the two put together
// by the scheduler): neither side may wait for the other by polling, which would keep the other
// from running. Jobs answered at once, jobs that sleep (so the caller's next poll is learnt
// short, then long), and jobs handed over without a wait all run, each once and in order, with
// no wait left hanging. The worker inherits the calling thread's processor mask.
TEST(ScriptWorker, ACallerAndItsWorkerOnOneProcessorHandJobsOverBothWays) {
    cpu_set_t mask;
    ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
    int cpu = 0;
    while (cpu < CPU_SETSIZE && !CPU_ISSET(cpu, &mask)) ++cpu;
    ASSERT_LT(cpu, CPU_SETSIZE);
    std::vector<int> seen;
    bool pinned = false;
    std::thread caller([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
        if (!pinned) return;
        auto ran = std::make_shared<std::vector<int>>();
        for (int i = 0; i < 600; ++i) {
            if (i % 3 == 2) {
                auto task = std::make_shared<worker_detail::Task>();
                task->body = [ran, i] { ran->push_back(-i); };
                ASSERT_TRUE(worker_detail::post_task(std::move(task)));
                continue;
            }
            const int got = on_script_thread([ran, i] {
                if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
                ran->push_back(i);
                return i * 2;
            });
            ASSERT_EQ(got, i * 2);
        }
        // The last job handed over runs before this one.
        on_script_thread([ran] { return ran->size(); });
        seen = *ran;
    });
    caller.join();
    if (!pinned) GTEST_SKIP() << "cannot limit a thread to one processor here";
    ASSERT_EQ(seen.size(), 600u);
    for (int i = 0; i < 600; ++i) EXPECT_EQ(seen[static_cast<std::size_t>(i)], i % 3 == 2 ? -i : i) << i;
}

}  // namespace
}  // namespace marrowvine::python
