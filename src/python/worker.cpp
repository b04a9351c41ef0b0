#include "python/worker.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <string>
#include <vector>

#include "base/after_answer.hpp"
#include "base/warm_blocks.hpp"

namespace marrowvine::python {

WorkerStartError::WorkerStartError(int error)
    : std::runtime_error("cannot start a script worker thread: " + std::string(std::strerror(error))),
      error_(error) {}

bool WorkerStartError::out_of_resources() const noexcept { return error_ == EAGAIN || error_ == ENOMEM; }

namespace worker_detail {
namespace {

constexpr size_t worker_stack_size = 64u * 1024u * 1024u;

// Task states.
constexpr std::uint32_t task_pending = 0;
constexpr std::uint32_t task_answered = 1;
// Worker start states.
constexpr std::uint32_t start_done = 1;
constexpr std::uint32_t start_failed = 2;

// Both sides block while they wait: an idle caller or worker costs no CPU, and
// a wake-up call is made only when the other side sleeps. Both sides use
// sequentially consistent accesses on the word and the sleeper's flag, so
// either the sleeper sees the new word or the waker sees the flag.

// Sleeps while `word` holds `seen`, at most `timeout_ms` when it is positive.
void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen, int timeout_ms) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    timespec limit{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000L};
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen,
                  timeout_ms > 0 ? &limit : nullptr, nullptr, 0);
}

// How long a side polls before it sleeps: a short job, or a caller's next
// request right after the last answer, is then handed over without a sleep
// and a wake-up on each side, which cost more than a small script itself.
constexpr std::chrono::microseconds caller_spin{60};
// A caller whose last job was answered soon after this polls for twice as long as that job took,
// up to this much: a loop of small queries, each a little longer than the plain poll, is then
// not put to sleep and woken once per query (on a busy machine the wake-up alone can cost more
// than the query). A longer job than this is waited for asleep, as before.
constexpr std::chrono::microseconds caller_spin_longest{400};
constexpr std::chrono::microseconds worker_spin{40};
// How long a caller that took a job's news polls for the next before it sleeps.
constexpr std::chrono::microseconds news_spin{200};

// The processor each side of a channel last ran on (kNoProcessor while unknown). Polling
// pays only while the other side runs meanwhile: the scheduler often puts a worker on its
// caller's processor (it wakes the worker there), and a side polling there keeps the other
// from running at all until its poll ends or it is preempted, which made a loop of small
// queries several times slower (a one-line script ten times). A side that finds the other
// on its own processor sleeps at once instead, which hands the processor over.
constexpr int kNoProcessor = -1;

int this_processor() noexcept { return sched_getcpu(); }

// Polls `word` until it no longer holds `seen` or `budget` has passed, and stops early once the
// other side is seen on this processor (`other`, when given); true when the word changed.
bool spin_while(const std::atomic<std::uint32_t>& word, std::uint32_t seen, std::chrono::microseconds budget,
                const std::atomic<int>* other = nullptr) {
    const int here = other ? this_processor() : kNoProcessor;
    const auto shares = [&] { return here != kNoProcessor && other->load(std::memory_order_relaxed) == here; };
    if (shares()) return word.load() != seen;
    const auto until = std::chrono::steady_clock::now() + budget;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (word.load(std::memory_order_relaxed) != seen) return true;
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        if (std::chrono::steady_clock::now() >= until || shares()) return word.load() != seen;
    }
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                  0);
}

// Bumped in a forked child: every worker made before belongs to a thread that
// did not survive the fork.
std::atomic<std::uint64_t> fork_generation{0};

// The end of the process. Once `process_exiting` is set (under
// `running_mutex`) no worker starts a job and no worker is closed: a job run,
// or a worker thread ending (its thread-local destructors), while the exit
// destroys the module's static state would use what is gone. The jobs running
// when it is set, and the worker threads already ending, are waited for.
// A plain pthread mutex: the fork handlers hold it across the fork and the
// child makes it anew.
pthread_mutex_t running_mutex = PTHREAD_MUTEX_INITIALIZER;
std::atomic<bool> process_exiting{false};
Task* running_head = nullptr;    // the jobs being run right now
std::uint64_t ending_workers = 0;  // closed workers whose threads have not ended yet

struct RunningLock : base::Pinned {
    RunningLock() { pthread_mutex_lock(&running_mutex); }
    ~RunningLock() { pthread_mutex_unlock(&running_mutex); }
};

// False once the process is ending: the job must not run.
bool note_running(Task* task) {
    RunningLock lock;
    if (process_exiting.load()) return false;
    task->running_prev = nullptr;
    task->running_next = running_head;
    if (running_head != nullptr) running_head->running_prev = task;
    running_head = task;
    return true;
}

void note_finished(Task* task) {
    RunningLock lock;
    if (task->running_prev != nullptr) {
        task->running_prev->running_next = task->running_next;
    } else if (running_head == task) {
        running_head = task->running_next;
    }
    if (task->running_next != nullptr) task->running_next->running_prev = task->running_prev;
    task->running_prev = task->running_next = nullptr;
}

// False once the process is ending: the worker must be left as it is.
bool note_closing() {
    RunningLock lock;
    if (process_exiting.load()) return false;
    ++ending_workers;
    return true;
}

// A worker thread left with the process's end: it takes no signal and touches
// nothing until the process is gone.
[[noreturn]] void park_for_exit() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) pause();
}

// The last thread-local destructor of a worker thread that was closed: it
// runs after every other one of that thread (it was made first), so once it
// has run the thread touches nothing of the module any more.
struct EndingMark : base::Pinned {
    bool closed = false;
    ~EndingMark() {
        if (!closed) return;
        RunningLock lock;
        if (ending_workers > 0) --ending_workers;
    }
};
thread_local EndingMark t_ending_mark;

// Takes this thread's thread-local storage while memory is known to be there.
// The C library makes a thread's share of a loaded module's thread-locals on
// first use, and ends the process when it cannot: a freed block of room just
// before is what that first use then takes. False when there is no room.
// A thread that has done so is marked in a thread-specific key, which the C
// library keeps in the thread's own descriptor (reading it allocates nothing).
thread_local volatile bool t_storage_ready = false;

bool prepare_thread_storage() {
    static pthread_key_t prepared_key;
    static const bool have_key = pthread_key_create(&prepared_key, nullptr) == 0;
    if (have_key && pthread_getspecific(prepared_key) != nullptr) return true;
    constexpr size_t room_size = 64 * 1024;
    void* room = std::malloc(room_size);
    if (room == nullptr) return false;
    std::free(room);
    // The C++ runtime's own (every throw uses it), then this module's.
    abi::__cxa_eh_globals* volatile runtime = abi::__cxa_get_globals();
    (void)runtime;
    t_storage_ready = true;
    if (have_key) (void)pthread_setspecific(prepared_key, &prepared_key);
    return true;
}

// The one-job channel between a calling thread and its worker. At most one job
// is in flight: the caller waits for each answer before it sends the next.
struct Mailbox {
    // Written by the caller before it advances `posted`; taken by the worker after.
    std::shared_ptr<Task> task;
    // Atomic: a job posted without a wait may still be starting when the caller closes the channel.
    std::atomic<bool> closed{false};
    alignas(64) std::atomic<std::uint32_t> posted{0};  // the worker's futex word
    std::atomic<std::uint32_t> worker_asleep{0};
    // Set when the worker thread has left its loop.
    std::atomic<bool> gone{false};
    // How the worker's start went: 0 while starting, then started or failed.
    std::atomic<std::uint32_t> start_state{0};
    // Where each side last ran, for spin_while(): written as a side starts to wait.
    std::atomic<int> worker_processor{kNoProcessor};
    std::atomic<int> caller_processor{kNoProcessor};

    void post() {
        posted.fetch_add(1);
        if (worker_asleep.load() != 0) futex_wake(posted);
    }
};

// The caller sleeps on `news`, which every change it waits for advances.
void tell(Task& task) {
    task.news.fetch_add(1);
    if (task.caller_asleep.load() != 0) futex_wake(task.news);
}

void finish_task(Task& task, std::uint32_t state) {
    task.state.store(state);
    tell(task);
}

// The job this worker thread runs right now.
thread_local Task* t_running_task = nullptr;

// Sets the job's token as the thread's current one while the job runs.
struct CurrentCancel : base::Pinned {
    explicit CurrentCancel(const traversal::CancelToken& token) { traversal::CancelToken::set_current(token); }
    ~CurrentCancel() { traversal::CancelToken::set_current(std::nullopt); }
};

// Runs one job; nothing leaves it by exception, so nothing is thrown out of the thread.
void run_one(Task& task) noexcept {
    std::exception_ptr fault;
    // The job is left as it is, and its caller waiting: the process is ending.
    if (!note_running(&task)) park_for_exit();
    try {
        CurrentCancel current(task.cancel);
        t_running_task = &task;
        task.body();
    } catch (...) {
        fault = std::current_exception();
    }
    t_running_task = nullptr;
    task.body = nullptr;  // what the job owned goes here, on the worker
    task.fault = std::move(fault);
    finish_task(task, task_answered);
    // What the job handed over to be freed after its answer, while the caller goes on.
    base::after_answer::release_held();
    note_finished(&task);
}

void* worker_loop(void* arg) {
    // First, before anything else of the thread makes a thread-local object.
    EndingMark& ending = t_ending_mark;
    std::shared_ptr<Mailbox> mailbox;
    {
        auto* held = static_cast<std::shared_ptr<Mailbox>*>(arg);
        mailbox = std::move(*held);
        delete held;
    }
    if (!prepare_thread_storage()) {
        mailbox->gone.store(true);
        mailbox->start_state.store(start_failed);
        futex_wake(mailbox->start_state);
        return nullptr;
    }
    // The worker runs query after query: its large batches stay mapped between them.
    base::warm_blocks::keep_on_this_thread();
    base::after_answer::keep_on_this_thread();
    mailbox->start_state.store(start_done);
    futex_wake(mailbox->start_state);
    std::uint32_t seen = 0;
    for (;;) {
        mailbox->worker_processor.store(this_processor(), std::memory_order_relaxed);
        if (mailbox->posted.load() == seen &&
            !spin_while(mailbox->posted, seen, worker_spin, &mailbox->caller_processor)) {
            mailbox->worker_asleep.store(1);
            while (mailbox->posted.load() == seen) futex_wait(mailbox->posted, seen, 0);
            mailbox->worker_asleep.store(0);
            // Woken where the scheduler put it, often on the caller's processor.
            mailbox->worker_processor.store(this_processor(), std::memory_order_relaxed);
        }
        seen = mailbox->posted.load();
        if (mailbox->closed.load()) {
            ending.closed = true;
            break;
        }
        std::shared_ptr<Task> task = std::move(mailbox->task);
        if (task) run_one(*task);
    }
    mailbox->gone.store(true);
    return nullptr;
}

// The asynchronous signals a worker never takes: they are the interpreter's to
// handle, on its own threads.
sigset_t worker_blocked_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGWINCH, SIGPIPE})
        sigaddset(&set, s);
    return set;
}

class Worker : base::Pinned {
public:
    Worker(std::shared_ptr<Mailbox> mailbox, std::uint64_t generation)
        : mailbox_(std::move(mailbox)), generation_(generation) {}
    // Closing the channel ends the worker loop. At the end of the process the
    // worker is left asleep: ending its thread then would run its thread-local
    // destructors while the process destroys the state they use.
    ~Worker() {
        if (generation_ != fork_generation.load() || mailbox_->gone.load() || !note_closing()) return;
        mailbox_->closed.store(true);
        mailbox_->post();
    }

    static std::unique_ptr<Worker> start() {
        auto mailbox = std::make_shared<Mailbox>();
        auto arg = std::make_unique<std::shared_ptr<Mailbox>>(mailbox);
        auto worker = std::make_unique<Worker>(mailbox, fork_generation.load());
        pthread_attr_t attr;
        int rc = pthread_attr_init(&attr);
        if (rc != 0) failed_start(*mailbox, rc);
        pthread_attr_setstacksize(&attr, worker_stack_size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        // The new thread inherits the mask in force when it is made.
        const sigset_t blocked = worker_blocked_signals();
        sigset_t before;
        pthread_sigmask(SIG_BLOCK, &blocked, &before);
        pthread_t thread;
        rc = pthread_create(&thread, &attr, worker_loop, arg.get());
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
        pthread_attr_destroy(&attr);
        if (rc != 0) failed_start(*mailbox, rc);
        (void)arg.release();  // the thread owns it now
        pthread_setname_np(thread, "marrowvine-scri");  // the kernel keeps 15 bytes
        // Waits once, for the thread to have its storage (or to have found no room for it).
        std::uint32_t state;
        while ((state = mailbox->start_state.load()) == 0) futex_wait(mailbox->start_state, 0, 0);
        if (state == start_failed) throw WorkerStartError(ENOMEM);
        return worker;
    }

    bool current() const { return generation_ == fork_generation.load() && !mailbox_->gone.load(); }

private:
    // No thread was made: marked gone, closing the worker counts no thread as ending, which
    // the exit would wait for in vain.
    [[noreturn]] static void failed_start(Mailbox& mailbox, int rc) {
        mailbox.gone.store(true);
        throw WorkerStartError(rc);
    }

public:

    // Sends the task and waits for its answer. False when the worker thread
    // has ended, before or during the task: no answer came.
    bool run(const std::shared_ptr<Task>& task, const WaitPoll* poll) {
        Mailbox& m = *mailbox_;
        settle();
        if (m.gone.load()) return false;
        m.task = task;
        std::uint32_t seen = task->news.load();
        const auto posted = std::chrono::steady_clock::now();
        m.caller_processor.store(this_processor(), std::memory_order_relaxed);
        m.post();
        (void)spin_while(task->news, seen, spin_budget_, &m.worker_processor);
        bool polling = poll != nullptr && *poll;
        const WaitPoll* on_news = task->on_news;
        auto polled = posted;
        for (;;) {
            const std::uint32_t state = task->state.load();
            if (state != task_pending) {
                learn_spin(std::chrono::steady_clock::now() - posted);
                return state == task_answered;
            }
            if (const std::uint32_t now = task->news.load(); now != seen) {
                seen = now;
                // The job has more for the caller: taken now, and the next news is often close behind.
                if (on_news != nullptr && (*on_news)()) on_news = nullptr;
                // A caller kept busy by news still polls at the plain interval.
                const auto at = std::chrono::steady_clock::now();
                if (polling && at - polled >= std::chrono::milliseconds(wait_poll_interval_ms)) {
                    polled = at;
                    if (task->state.load() == task_pending && (*poll)()) {
                        task->cancel.cancel();
                        polling = false;
                    }
                }
                if (on_news != nullptr) (void)spin_while(task->news, seen, news_spin, &m.worker_processor);
                continue;
            }
            if (m.gone.load()) return task->state.load() == task_answered;
            task->caller_asleep.store(1);
            if (task->state.load() == task_pending && task->news.load() == seen)
                futex_wait(task->news, seen, polling ? wait_poll_interval_ms : 0);
            task->caller_asleep.store(0);
            // Woken where the scheduler put it: the worker's poll for the next job reads this.
            m.caller_processor.store(this_processor(), std::memory_order_relaxed);
            if (generation_ != fork_generation.load()) {
                // A signal handler forked while this thread waited: the worker is in the parent.
                return false;
            }
            polled = std::chrono::steady_clock::now();
            if (polling && task->state.load() == task_pending && (*poll)()) {
                task->cancel.cancel();
                polling = false;
            }
        }
    }

    // Sends the task without waiting for it; the next task sent waits for it first. False when
    // the worker thread has ended.
    bool post(std::shared_ptr<Task> task) {
        Mailbox& m = *mailbox_;
        settle();
        if (m.gone.load()) return false;
        m.task = task;
        unanswered_ = std::move(task);
        m.post();
        return true;
    }

private:
    // The next wait's poll: twice the last job's time when that is short enough, else the plain poll.
    void learn_spin(std::chrono::steady_clock::duration took) {
        const auto twice = std::chrono::duration_cast<std::chrono::microseconds>(2 * took);
        spin_budget_ = twice > caller_spin_longest ? caller_spin : std::max(twice, caller_spin);
    }

    // Waits for the task sent without a wait, if any: the channel holds one task at a time.
    void settle() {
        if (!unanswered_) return;
        const std::shared_ptr<Task> task = std::move(unanswered_);
        mailbox_->caller_processor.store(this_processor(), std::memory_order_relaxed);
        if (spin_while(task->state, task_pending, caller_spin, &mailbox_->worker_processor)) return;
        while (task->state.load() == task_pending && !mailbox_->gone.load() &&
               generation_ == fork_generation.load()) {
            const std::uint32_t seen = task->news.load();
            task->caller_asleep.store(1);
            // Timed: a worker thread that ends meanwhile wakes no one.
            if (task->state.load() == task_pending && task->news.load() == seen)
                futex_wait(task->news, seen, wait_poll_interval_ms);
            task->caller_asleep.store(0);
        }
    }

    std::shared_ptr<Mailbox> mailbox_;
    std::uint64_t generation_;
    std::shared_ptr<Task> unanswered_;
    std::chrono::microseconds spin_budget_ = caller_spin;
};

// One worker per nesting level of the calling thread: a signal handler that
// runs a script while this thread waits for another gets a worker of its own.
thread_local std::vector<std::unique_ptr<Worker>> worker_slots;
thread_local size_t waiting_depth = 0;

struct DepthGuard : base::Pinned {
    DepthGuard() { ++waiting_depth; }
    ~DepthGuard() { --waiting_depth; }
};

void before_fork() { pthread_mutex_lock(&running_mutex); }
void after_fork_parent() { pthread_mutex_unlock(&running_mutex); }
void after_fork_child() {
    fork_generation.fetch_add(1);
    // The jobs listed ran, and the workers ending were ending, on threads the child does not have.
    running_head = nullptr;
    ending_workers = 0;
    pthread_mutex_t fresh = PTHREAD_MUTEX_INITIALIZER;
    running_mutex = fresh;
}

}  // namespace

void run_task(const std::shared_ptr<Task>& task, const WaitPoll* poll) {
    if (!prepare_thread_storage()) throw std::bad_alloc();
    const size_t level = waiting_depth;
    if (worker_slots.size() <= level) worker_slots.resize(level + 1);
    std::unique_ptr<Worker>& slot = worker_slots[level];
    if (slot && !slot->current()) {
        // Its thread is gone (ended, or left behind in the parent of a fork):
        // nothing may be sent to it, and closing it would wait for no one.
        (void)slot.release();
    }
    if (!slot) {
        // No thread is started while the process ends; none would run the job.
        if (process_exiting.load()) throw InternalFault(worker_ended_message);
        slot = Worker::start();
    }
    bool answered = false;
    {
        DepthGuard nested;
        answered = slot->run(task, poll);
    }
    if (!answered) {
        // The job did not run to its end here and will not; the next request starts a new worker.
        if (!slot->current()) (void)slot.release();
        throw InternalFault(worker_ended_message);
    }
    if (task->fault) std::rethrow_exception(task->fault);
}

void tell_caller() noexcept {
    if (t_running_task != nullptr) tell(*t_running_task);
}

bool post_task(std::shared_ptr<Task> task) {
    const size_t level = waiting_depth;
    if (worker_slots.size() <= level) return false;
    std::unique_ptr<Worker>& slot = worker_slots[level];
    if (!slot || !slot->current() || process_exiting.load()) return false;
    return slot->post(std::move(task));
}

}  // namespace worker_detail

void install_worker_fork_handlers() {
    static std::once_flag once;
    std::call_once(once, [] {
        pthread_atfork(&worker_detail::before_fork, &worker_detail::after_fork_parent,
                       &worker_detail::after_fork_child);
    });
}

void stop_workers_for_exit() noexcept {
    using namespace worker_detail;
    {
        RunningLock lock;
        process_exiting.store(true);
    }
    // Long enough for any cancelled job to notice; a job still running after it
    // is left to the exit.
    constexpr int wait_ms = 10'000;
    constexpr int step_ms = 1;
    for (int waited = 0; waited <= wait_ms; waited += step_ms) {
        bool idle;
        {
            RunningLock lock;
            idle = running_head == nullptr && ending_workers == 0;
            for (Task* task = running_head; task != nullptr; task = task->running_next) task->cancel.cancel();
        }
        if (idle) return;
        timespec pause{0, step_ms * 1'000'000L};
        nanosleep(&pause, nullptr);
    }
}

}  // namespace marrowvine::python
