// A script job run on the worker while the calling Python thread waits without
// the interpreter lock: Ctrl-C cancels the job, and a thread that comes back
// while the interpreter is being finalised never touches it again.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cxxabi.h>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/pinned.hpp"
#include "python/worker.hpp"

namespace marrowvine::python {

// The interpreter lock given up for one wait and taken back after it.
class WorkerWait : base::Pinned {
public:
    // Needs the interpreter lock; releases it.
    WorkerWait();

    // What the wait polls: Python's signal handlers, on the one thread that runs
    // them; none elsewhere (another thread's wait has nothing to poll).
    const WaitPoll* poll() const { return handles_signals_ ? &poll_ : nullptr; }
    // Runs `f` with the lock taken back meanwhile, and gives the result of `f`: true when
    // nothing more is wanted. True as well when the lock was long in coming (another thread held
    // it), and without running `f` while the interpreter is being finalised.
    bool with_lock(const WaitPoll& f);
    // Takes the lock back. When the interpreter is being finalised the thread
    // never returns: it sleeps until the process ends.
    void reacquire();
    // After reacquire: true when a signal handler raised while the thread
    // waited; its exception (KeyboardInterrupt for Ctrl-C) is set again.
    bool interrupted() const { return raised_; }

private:
    PyThreadState* state_;
    bool handles_signals_;
    WaitPoll poll_;
    bool raised_ = false;
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Runs `job` on the calling thread's worker with the interpreter lock released
// and returns its value. Nullopt with a Python exception set when a signal
// handler raised during the wait (the job was cancelled and its answer
// dropped) or when no worker thread could be started (MemoryError when the
// system lacked the resources). Other faults are rethrown for `guarded`.
// With `on_news`, the job's news (worker_detail::tell_caller()) is taken while it waits by
// calling `on_news` with the interpreter lock held; it must not throw.
template <class F>
auto run_released(F job, const WaitPoll* on_news = nullptr) -> std::optional<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    std::optional<T> answer;
    std::exception_ptr failure;
    WorkerWait wait;
    std::optional<WaitPoll> locked_news;
    if (on_news != nullptr) locked_news.emplace([&wait, on_news]() { return wait.with_lock(*on_news); });
    try {
        answer.emplace(on_script_thread(std::move(job), wait.poll(), locked_news ? &*locked_news : nullptr));
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    wait.reacquire();
    if (wait.interrupted()) return std::nullopt;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const WorkerStartError& e) {
            PyErr_SetString(e.out_of_resources() ? PyExc_MemoryError : PyExc_RuntimeError, e.what());
            return std::nullopt;
        }
    }
    return answer;
}

// The process-wide hooks of the workers: fork handlers, and the stop at the
// end of the interpreter. Needs the interpreter lock; false with an error set.
bool install_worker_hooks();

}  // namespace marrowvine::python
