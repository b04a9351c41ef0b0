// Jobs run in turn on a thread kept for the calling thread: work that can go on
// while its owner does something else, and that the owner waits for before it
// looks at what the work changes. The thread starts at the first job and ends
// with its owner thread; where it cannot start, or the process may use one
// processor only, post() refuses and the owner does the work itself.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace marrowvine::base {

class BackgroundJobs {
 public:
  using Fn = void (*)(void* state) noexcept;
  // At most this many jobs posted and not yet done.
  static constexpr std::size_t kWaiting = 8;

  BackgroundJobs() = default;
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;
  ~BackgroundJobs();

  // Queues fn(state) after the jobs posted before it, answering its number (numbers count up
  // from 1); 0, having queued nothing, when no thread can take it (the caller then does the
  // work). The owner thread only, with fewer than kWaiting jobs not done.
  std::uint64_t post(Fn fn, void* state) noexcept;
  // Returns once job `number` and every job before it are done: what they wrote is then seen
  // here. A job the kept thread has not taken yet (it may wait for a processor on a busy
  // machine) is run here instead, in its turn.
  void wait(std::uint64_t number) noexcept;
  void wait_all() noexcept { wait(posted_.load(std::memory_order_relaxed)); }
  bool done(std::uint64_t number) const noexcept { return done_.load(std::memory_order_acquire) >= number; }
  // Whether the thread runs already (the owner's earlier work started it).
  bool started() const noexcept { return thread_.joinable(); }
  bool idle() const noexcept { return done(posted_.load(std::memory_order_relaxed)); }

  // The calling thread's own.
  static BackgroundJobs& of_this_thread() noexcept;
  // Whether the calling thread is one kept for another thread: a job run there may hand work
  // on to this thread's own kept thread, while one run by its owner (wait() runs a job not
  // taken yet) must not, as the owner's later jobs queue before it there.
  static bool on_kept_thread() noexcept;
  // On a kept thread, the jobs it may offer back to its owner (none elsewhere): queued and
  // waited for as here, but no thread is started for them. The owner runs them in turn while
  // it waits for its own jobs, which then runs on a processor that would only spin; those it
  // does not take the kept thread runs itself when it waits for them.
  static BackgroundJobs* offers_to_owner() noexcept;

 private:
  struct Job {
    Fn fn = nullptr;
    void* state = nullptr;
  };
  struct Threadless {};
  explicit BackgroundJobs(Threadless) : threadless_(true) {}
  void serve() noexcept;
  // Takes the next job when every job before it is done (so that jobs never overlap) and runs
  // it on the calling thread; false when there is none to take.
  bool run_next() noexcept;

  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  std::thread thread_;
  bool refused_ = false;  // no thread could start: every job is refused
  bool threadless_ = false;  // offers: run only by the threads that wait for them
  std::unique_ptr<BackgroundJobs> offers_;  // made with the thread
  bool stop_ = false;     // under mutex_
  std::array<Job, kWaiting> jobs_;
  // Jobs posted, taken by either thread, and done: done_ <= taken_ <= done_ + 1.
  std::atomic<std::uint64_t> posted_{0}, taken_{0}, done_{0};
};

}  // namespace marrowvine::base
