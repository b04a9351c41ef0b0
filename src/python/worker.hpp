// The per-calling-thread script worker: scripts run on a long-lived thread with
// a 64 MiB stack, so deep evaluation never meets the caller's (often small)
// stack, and the per-thread script registrations are built once per caller.
//
// Each job carries a cancellation token, current on the worker while the job
// runs, so traversals and script loops stop when the caller gives up on it.
// The process-wide hooks (fork, interpreter exit) keep workers from hanging a
// forked child or running on while the process tears down its static state.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "base/pinned.hpp"
#include "base/internal_fault.hpp"
#include "traversal/cancel.hpp"

namespace marrowvine::python {

constexpr const char* worker_ended_message = "the script worker thread ended before it answered";

// No worker thread could be started: the system refused a new thread (its
// memory or its thread count). Nothing of the job ran.
class WorkerStartError : public std::runtime_error {
public:
    explicit WorkerStartError(int error);
    int error() const noexcept { return error_; }
    // True when the refusal was for want of memory or thread resources.
    bool out_of_resources() const noexcept;

private:
    int error_;
};

// Called while a caller waits, every poll interval, with no lock held; true
// cancels the job (its token), after which it is not called again.
using WaitPoll = std::function<bool()>;

namespace worker_detail {

// One job, shared by its caller and the worker, so neither outlives what the
// other still uses.
struct Task {
    std::move_only_function<void()> body;
    traversal::CancelToken cancel;
    // Written by the worker before it sets `state`; read by the caller after.
    std::exception_ptr fault;
    // 0 while pending; then answered or abandoned (the worker thread ended).
    std::atomic<std::uint32_t> state{0};
    // Advanced when `state` is set and when the job has news for its caller (tell_caller()):
    // the word the caller sleeps on.
    std::atomic<std::uint32_t> news{0};
    std::atomic<std::uint32_t> caller_asleep{0};
    // Called on the caller, with no lock held, when it sees news while the job runs; true when
    // it wants no more calls.
    const std::function<bool()>* on_news = nullptr;
    // Links in the list of running jobs, under that list's lock: noting a job
    // allocates nothing, so every job that runs can be cancelled at exit.
    Task* running_prev = nullptr;
    Task* running_next = nullptr;
};

// A job and its answer in the one block of its task: a call allocates once. The job is
// destroyed on the worker as soon as it has run (or failed), so what it owns is freed there.
template <class F, class T>
struct JobTask final : Task, base::Pinned {
    explicit JobTask(F&& f) : job(std::move(f)) {
        body = [this]() {
            struct Drop {
                std::optional<F>& job;
                ~Drop() { job.reset(); }
            } drop{job};
            result.emplace((*job)());
        };
    }
    std::optional<F> job;
    std::optional<T> result;
};

// Runs `task` on the calling thread's worker and waits for it, calling `poll`
// (when given) at intervals. Throws WorkerStartError when no worker thread
// could be started, InternalFault when the worker ended before answering, and
// rethrows any fault the job raised.
void run_task(const std::shared_ptr<Task>& task, const WaitPoll* poll);

// On a worker, inside a job: wakes the job's caller for its on_news (nothing outside a job).
void tell_caller() noexcept;

// Hands `task` to the calling thread's worker without waiting for its answer (the next task
// on that worker waits for it first). False, leaving the task unrun, when the thread has no
// worker running.
bool post_task(std::shared_ptr<Task> task);

}  // namespace worker_detail

// The interval at which a waiting caller's poll runs.
constexpr int wait_poll_interval_ms = 50;

// Runs `job` on the calling thread's script worker and returns its value. Call
// it without the interpreter lock; the job must own everything it uses.
// `on_news`, when given, is called as the task's on_news.
template <class F>
auto on_script_thread(F job, const WaitPoll* poll = nullptr, const WaitPoll* on_news = nullptr)
    -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    auto owned = std::make_shared<worker_detail::JobTask<F, T>>(std::move(job));
    owned->on_news = on_news;
    worker_detail::JobTask<F, T>& done = *owned;
    const std::shared_ptr<worker_detail::Task> task = std::move(owned);
    worker_detail::run_task(task, poll);
    if (!done.result) throw InternalFault(worker_ended_message);
    return std::move(*done.result);
}

// Installs the fork handlers (a child starts new workers; the parent's are
// gone with their threads) once per process. Safe to call more than once.
void install_worker_fork_handlers();

// For the end of the process: from here on no worker starts a job or ends its
// thread. Cancels every job still running and waits a while for the workers to
// finish them, and for the threads of workers closed before to have ended.
// Workers never touch the interpreter, so this may run after it has been
// finalised.
void stop_workers_for_exit() noexcept;

}  // namespace marrowvine::python
