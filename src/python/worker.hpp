// The per-calling-thread script worker: scripts run on a long-lived thread with
// a 64 MiB stack, so deep evaluation never meets the caller's (often small)
// stack, and the per-thread script registrations are built once per caller.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/internal_fault.hpp"

namespace marrowvine::python {

namespace worker_detail {

// Hands `job` to the calling thread's worker and waits for it. Returns false
// when no worker could be started: the job is then handed back, untouched, to
// run on the calling thread. Throws InternalFault when the worker ended before
// answering, and rethrows any fault the job raised.
bool run_on_worker(std::move_only_function<void()>& job);

}  // namespace worker_detail

constexpr const char* worker_ended_message = "the script worker thread ended before it answered";

// Runs `job` on the calling thread's script worker and returns its value. Call
// it without the interpreter lock; the job must own everything it uses.
template <class F>
auto on_script_thread(F job) -> std::invoke_result_t<F&> {
    using T = std::invoke_result_t<F&>;
    std::optional<T> result;
    std::move_only_function<void()> box = [&result, job = std::move(job)]() mutable { result.emplace(job()); };
    if (!worker_detail::run_on_worker(box)) {
        box();  // no thread could be created: run right here
    }
    if (!result) throw InternalFault(worker_ended_message);
    return std::move(*result);
}

}  // namespace marrowvine::python
