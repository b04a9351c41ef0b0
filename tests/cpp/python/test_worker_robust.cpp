// The worker under a waiting caller's poll (cancellation, a nested request from
// inside the poll) and across fork().
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/internal_fault.hpp"
#include "python/worker.hpp"
#include "traversal/cancel.hpp"

namespace marrowvine::python {
namespace {

using traversal::CancelToken;

TEST(ScriptWorkerRobust, APollThatGivesUpCancelsTheJobThroughItsToken) {
    int polls = 0;
    WaitPoll poll = [&] { return ++polls == 3; };
    const bool cancelled = on_script_thread(
        [] {
            std::optional<CancelToken> token = CancelToken::current();
            if (!token) return false;
            while (!token->is_cancelled()) sched_yield();
            return true;
        },
        &poll);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(polls, 3);
    // The next job has a fresh token, and the worker's slot is empty between jobs.
    EXPECT_TRUE(on_script_thread([] { return CancelToken::current() && !CancelToken::current()->is_cancelled(); }));
    EXPECT_FALSE(CancelToken::current().has_value());
}

TEST(ScriptWorkerRobust, ARequestMadeFromInsideThePollGetsAWorkerOfItsOwn) {
    std::atomic<bool> outer_may_end{false};
    pthread_t nested_thread{};
    bool nested_ran = false;
    WaitPoll poll = [&] {
        if (!nested_ran) {
            nested_thread = on_script_thread([] { return pthread_self(); });
            nested_ran = true;
            outer_may_end.store(true);
        }
        return false;
    };
    pthread_t outer_thread = on_script_thread(
        [&] {
            while (!outer_may_end.load()) sched_yield();
            return pthread_self();
        },
        &poll);
    EXPECT_TRUE(nested_ran);
    EXPECT_FALSE(pthread_equal(outer_thread, nested_thread));
    EXPECT_TRUE(pthread_equal(outer_thread, on_script_thread([] { return pthread_self(); })));
}

TEST(ScriptWorkerRobust, AForkedChildStartsANewWorker) {
    install_worker_fork_handlers();
    const pthread_t parent_worker = on_script_thread([] { return pthread_self(); });
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);  // a hang ends the child, and the parent sees the signal
        const pid_t seen = on_script_thread([] { return getpid(); });
        _exit(seen == getpid() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    EXPECT_TRUE(pthread_equal(parent_worker, on_script_thread([] { return pthread_self(); })));
}

TEST(ScriptWorkerRobust, AChildForkedFromAnotherThreadRunsJobs) {
    install_worker_fork_handlers();
    (void)on_script_thread([] { return 0; });
    int status = -1;
    std::thread forker([&] {
        (void)on_script_thread([] { return 0; });
        const pid_t pid = fork();
        if (pid == 0) {
            alarm(30);  // a hang ends the child, and the parent sees the signal
            const pid_t seen = on_script_thread([] { return getpid(); });
            _exit(seen == getpid() ? 0 : 1);
        }
        waitpid(pid, &status, 0);
    });
    forker.join();
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

TEST(ScriptWorkerRobust, OnceTheProcessIsEndingNoJobStartsAndNoWorkerIsStarted) {
    // The end of the process is for good: it is tried in a child.
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(30);
        int failures = 0;
        std::atomic<bool> late_job_ran{false};
        std::atomic<bool> handed_over{false};
        // A caller whose worker exists before the end; its next job comes after it.
        std::atomic<bool> ready{false};
        std::thread early([&] {
            (void)on_script_thread([] { return 0; });
            ready.store(true);
            while (!handed_over.load()) sched_yield();
            (void)on_script_thread([&] { return late_job_ran.exchange(true); });
        });
        early.detach();
        while (!ready.load()) sched_yield();
        stop_workers_for_exit();
        handed_over.store(true);
        // A thread with no worker yet gets none.
        std::thread fresh([&] {
            try {
                (void)on_script_thread([] { return 0; });
                ++failures;
            } catch (const InternalFault&) {
            }
        });
        fresh.join();
        usleep(200 * 1000);
        if (late_job_ran.load()) ++failures;
        _exit(failures == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "the child hung or crashed";
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
}  // namespace marrowvine::python
