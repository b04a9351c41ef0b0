#include "python/worker_wait.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

namespace marrowvine::python {
namespace {

bool interpreter_finalizing() {
#if PY_VERSION_HEX >= 0x030D0000
    return Py_IsFinalizing() != 0;
#else
    return _Py_IsFinalizing() != 0;
#endif
}

// A daemon thread back from its script after finalisation began: taking the
// lock would end the thread by unwinding it from inside the interpreter, and
// anything it then touched would be gone. It sleeps instead, taking no signal,
// until the process ends.
[[noreturn]] void sleep_until_exit() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

}  // namespace

WorkerWait::WorkerWait() : handles_signals_(_PyOS_IsMainThread() != 0) {
    state_ = PyEval_SaveThread();
    if (handles_signals_) {
        poll_ = [this]() -> bool {
            PyEval_RestoreThread(state_);
            if (PyErr_CheckSignals() < 0) {
                PyErr_Fetch(&type_, &value_, &traceback_);
                raised_ = true;
            }
            state_ = PyEval_SaveThread();
            return raised_;
        };
    }
}

bool WorkerWait::with_lock(const WaitPoll& f) {
    if (interpreter_finalizing()) return true;
    // Another thread running Python code gives the lock up only at its switch interval: a wait
    // that long, once, and this wait asks for it no more (what is left is converted at the end).
    constexpr auto kSlowLock = std::chrono::microseconds(500);
    const auto asked = std::chrono::steady_clock::now();
    PyEval_RestoreThread(state_);
    const bool slow = std::chrono::steady_clock::now() - asked > kSlowLock;
    const bool done = f();
    state_ = PyEval_SaveThread();
    return done || slow;
}

void WorkerWait::reacquire() {
    if (interpreter_finalizing()) sleep_until_exit();
    PyEval_RestoreThread(state_);
    if (raised_) PyErr_Restore(type_, value_, traceback_);
}

bool install_worker_hooks() {
    static bool installed = false;  // set with the interpreter lock held
    if (installed) return true;
    install_worker_fork_handlers();
    if (Py_AtExit(&stop_workers_for_exit) < 0 && std::atexit(&stop_workers_for_exit) != 0) {
        PyErr_SetString(PyExc_RuntimeError, "cannot register the script workers' exit handler");
        return false;
    }
    installed = true;
    return true;
}

}  // namespace marrowvine::python
