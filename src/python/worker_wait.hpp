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

#include "python/worker.hpp"

namespace marrowvine::python {

// The interpreter lock given up for one wait and taken back after it.
class WorkerWait {
public:
    // Needs the interpreter lock; releases it.
    WorkerWait();
    WorkerWait(const WorkerWait&) = delete;
    WorkerWait& operator=(const WorkerWait&) = delete;

    // What the wait polls: Python's signal handlers, on the one thread that runs
    // them; none elsewhere (another thread's wait has nothing to poll).
    const WaitPoll* poll() const { return handles_signals_ ? &poll_ : nullptr; }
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
template <class F>
auto run_released(F job) -> std::optional<std::invoke_result_t<F&>> {
    using T = std::invoke_result_t<F&>;
    std::optional<T> answer;
    std::exception_ptr failure;
    WorkerWait wait;
    try {
        answer.emplace(on_script_thread(std::move(job), wait.poll()));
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
