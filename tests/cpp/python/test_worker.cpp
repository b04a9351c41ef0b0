#include <pthread.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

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

}  // namespace
}  // namespace marrowvine::python
