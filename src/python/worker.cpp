#include "python/worker.hpp"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

namespace marrowvine::python::worker_detail {
namespace {

constexpr size_t worker_stack_size = 64u * 1024u * 1024u;

// Both sides block while they wait (no polling): an idle caller or worker
// costs no CPU. A wake-up call is made only when the other side sleeps.

// Set in the reply word when the worker thread ends; sequence numbers stay below it.
constexpr std::uint32_t gone_bit = 0x8000'0000u;
constexpr std::uint32_t sequence_mask = gone_bit - 1;

void futex_wait(std::atomic<std::uint32_t>& word, std::uint32_t seen) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr, nullptr, 0);
}

void futex_wake(std::atomic<std::uint32_t>& word) {
    (void)syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr,
                  0);
}

// One side's wait for `word` to leave `seen`: futex sleeps without a time limit.
// `asleep` tells the other side that a wake-up call is needed; both sides use
// sequentially consistent accesses, so either the sleeper sees the new word or
// the waker sees the flag.
void await_change(std::atomic<std::uint32_t>& word, std::atomic<std::uint32_t>& asleep, std::uint32_t seen) {
    if (word.load() != seen) return;
    asleep.store(1);
    while (word.load() == seen) futex_wait(word, seen);
    asleep.store(0);
}

void wake(std::atomic<std::uint32_t>& word, std::atomic<std::uint32_t>& asleep) {
    if (asleep.load() != 0) futex_wake(word);
}

// The one-job channel between a calling thread and its worker. At most one job
// is ever in flight: the caller waits for each answer before it sends the next,
// so a single slot holds the whole queue.
struct Mailbox {
    // Written by the caller before it advances `posted`; read by the worker after.
    std::move_only_function<void()>* job = nullptr;
    bool closed = false;
    // Written by the worker before it advances `answered`; read by the caller after.
    std::exception_ptr fault;

    alignas(64) std::atomic<std::uint32_t> posted{0};  // the worker's futex word
    std::atomic<std::uint32_t> worker_asleep{0};
    alignas(64) std::atomic<std::uint32_t> answered{0};  // the caller's futex word
    std::atomic<std::uint32_t> caller_asleep{0};

    void post(std::uint32_t ticket) {
        posted.store(ticket);
        wake(posted, worker_asleep);
    }
};

// Marks the mailbox when the worker thread leaves its loop by any way, so a
// caller still waiting learns that no answer will come.
struct LeaveGuard {
    Mailbox& mailbox;
    ~LeaveGuard() {
        mailbox.answered.fetch_or(gone_bit);
        futex_wake(mailbox.answered);
    }
};

void* worker_loop(void* arg) {
    auto* held = static_cast<std::shared_ptr<Mailbox>*>(arg);
    std::shared_ptr<Mailbox> mailbox = std::move(*held);
    delete held;
    LeaveGuard guard{*mailbox};
    std::uint32_t seen = 0;
    for (;;) {
        await_change(mailbox->posted, mailbox->worker_asleep, seen);
        seen = mailbox->posted.load();
        if (mailbox->closed) break;
        std::exception_ptr fault;
        try {
            (*mailbox->job)();
        } catch (...) {
            fault = std::current_exception();
        }
        mailbox->job = nullptr;
        mailbox->fault = std::move(fault);
        mailbox->answered.store(seen);
        wake(mailbox->answered, mailbox->caller_asleep);
    }
    return nullptr;
}

class Worker {
public:
    explicit Worker(std::shared_ptr<Mailbox> mailbox) : mailbox_(std::move(mailbox)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    // Closing the channel ends the worker loop.
    ~Worker() {
        mailbox_->closed = true;
        mailbox_->post(next_ticket());
    }

    static std::unique_ptr<Worker> start() {
        auto mailbox = std::make_shared<Mailbox>();
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return nullptr;
        pthread_attr_setstacksize(&attr, worker_stack_size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        auto* arg = new std::shared_ptr<Mailbox>(mailbox);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, worker_loop, arg);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete arg;
            return nullptr;
        }
        pthread_setname_np(thread, "marrowvine-scri");  // the kernel keeps 15 bytes
        return std::make_unique<Worker>(std::move(mailbox));
    }

    // Sends the job and waits for its answer. False when the worker thread has
    // ended, before or during the job: no answer came.
    bool run(std::move_only_function<void()>& job, std::exception_ptr& fault) {
        Mailbox& m = *mailbox_;
        if ((m.answered.load() & gone_bit) != 0) return false;
        const std::uint32_t ticket = next_ticket();
        const std::uint32_t before = m.answered.load();
        m.job = &job;
        m.post(ticket);
        std::uint32_t now = before;
        while ((now & gone_bit) == 0 && now != ticket) {
            await_change(m.answered, m.caller_asleep, now);
            now = m.answered.load();
        }
        if ((now & sequence_mask) != ticket) return false;
        fault = std::move(m.fault);
        m.fault = nullptr;
        return true;
    }

private:
    std::uint32_t next_ticket() {
        ticket_ = (ticket_ + 1) & sequence_mask;
        if (ticket_ == 0) ticket_ = 1;  // 0 is the start value of both words
        return ticket_;
    }

    std::shared_ptr<Mailbox> mailbox_;
    std::uint32_t ticket_ = 0;
};

// Dropped when the calling thread ends, which closes the worker's channel.
thread_local std::unique_ptr<Worker> worker_slot;

}  // namespace

bool run_on_worker(std::move_only_function<void()>& job) {
    if (!worker_slot) worker_slot = Worker::start();
    if (!worker_slot) return false;
    std::exception_ptr fault;
    if (worker_slot->run(job, fault)) {
        if (fault) std::rethrow_exception(fault);
        return true;
    }
    // The worker has ended: the job did not run here and will not; the next
    // request starts a new worker.
    worker_slot.reset();
    throw InternalFault(worker_ended_message);
}

}  // namespace marrowvine::python::worker_detail
