#include "python/worker.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

namespace marrowvine::python::worker_detail {
namespace {

constexpr size_t worker_stack_size = 64u * 1024u * 1024u;

// What the caller waits on for one request.
struct Reply {
    std::mutex mutex;
    std::condition_variable ready;
    bool answered = false;
    bool gone = false;  // the job was dropped without an answer
    std::exception_ptr fault;
};

// A job with the reply it owes; dropping it unanswered tells the caller.
struct JobBox {
    std::move_only_function<void()>* job = nullptr;
    std::shared_ptr<Reply> reply;
    bool sent = false;

    JobBox() = default;
    JobBox(const JobBox&) = delete;
    JobBox& operator=(const JobBox&) = delete;

    void run() {
        std::exception_ptr fault;
        try {
            (*job)();
        } catch (...) {
            fault = std::current_exception();
        }
        answer(false, std::move(fault));
    }
    void answer(bool gone, std::exception_ptr fault) {
        {
            std::lock_guard lock(reply->mutex);
            if (gone) {
                reply->gone = true;
            } else {
                reply->answered = true;
                reply->fault = std::move(fault);
            }
        }
        sent = true;
        reply->ready.notify_all();
    }
    ~JobBox() {
        if (!sent && reply) answer(true, nullptr);
    }
};

// The job channel: unbounded FIFO; closing it ends the worker loop once drained.
struct Channel {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::unique_ptr<JobBox>> jobs;
    bool closed = false;
    bool receiver_gone = false;

    bool send(std::unique_ptr<JobBox>& box) {
        {
            std::lock_guard lock(mutex);
            if (receiver_gone) return false;
            jobs.push_back(std::move(box));
        }
        ready.notify_one();
        return true;
    }
    void close() {
        {
            std::lock_guard lock(mutex);
            closed = true;
        }
        ready.notify_all();
    }
};

void* worker_loop(void* arg) {
    auto* held = static_cast<std::shared_ptr<Channel>*>(arg);
    std::shared_ptr<Channel> channel = std::move(*held);
    delete held;
    for (;;) {
        std::unique_ptr<JobBox> box;
        {
            std::unique_lock lock(channel->mutex);
            channel->ready.wait(lock, [&] { return !channel->jobs.empty() || channel->closed; });
            if (channel->jobs.empty()) {
                channel->receiver_gone = true;
                break;
            }
            box = std::move(channel->jobs.front());
            channel->jobs.pop_front();
        }
        box->run();
    }
    return nullptr;
}

class Worker {
public:
    explicit Worker(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker() { channel_->close(); }

    static std::unique_ptr<Worker> start() {
        auto channel = std::make_shared<Channel>();
        pthread_attr_t attr;
        if (pthread_attr_init(&attr) != 0) return nullptr;
        pthread_attr_setstacksize(&attr, worker_stack_size);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        auto* arg = new std::shared_ptr<Channel>(channel);
        pthread_t thread;
        int rc = pthread_create(&thread, &attr, worker_loop, arg);
        pthread_attr_destroy(&attr);
        if (rc != 0) {
            delete arg;
            return nullptr;
        }
        pthread_setname_np(thread, "marrowvine-scri");  // the kernel keeps 15 bytes
        return std::make_unique<Worker>(std::move(channel));
    }

    bool send(std::unique_ptr<JobBox>& box) { return channel_->send(box); }

private:
    std::shared_ptr<Channel> channel_;
};

// Dropped when the calling thread ends, which closes the worker's channel.
thread_local std::unique_ptr<Worker> worker_slot;

}  // namespace

bool run_on_worker(std::move_only_function<void()>& job) {
    auto reply = std::make_shared<Reply>();
    if (!worker_slot) worker_slot = Worker::start();
    if (!worker_slot) return false;
    auto box = std::make_unique<JobBox>();
    box->job = &job;
    box->reply = reply;
    bool handed_over = worker_slot->send(box);
    box.reset();  // a refused box reports itself gone
    std::unique_lock lock(reply->mutex);
    reply->ready.wait(lock, [&] { return reply->answered || reply->gone; });
    if (reply->answered) {
        if (reply->fault) std::rethrow_exception(reply->fault);
        return true;
    }
    lock.unlock();
    (void)handed_over;
    worker_slot.reset();
    throw InternalFault(worker_ended_message);
}

}  // namespace marrowvine::python::worker_detail
