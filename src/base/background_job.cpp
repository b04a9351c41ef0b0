#include "base/background_job.hpp"

#include "base/parallel_batches.hpp"
#include "base/processors.hpp"

namespace marrowvine::base {

namespace {

// How long either side looks at the other's count before it sleeps: the jobs of a loading
// loop follow each other every few tens of microseconds, and a sleep and a wake cost about
// as much as a short job.
constexpr int kSpins = 4000;

template <class Ready>
bool spin_until(Ready&& ready) noexcept {
  for (int i = 0; i < kSpins; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
  return ready();
}

}  // namespace

BackgroundJobs::~BackgroundJobs() {
  if (!thread_.joinable()) return;
  wait_all();
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

BackgroundJobs& BackgroundJobs::of_this_thread() noexcept {
  thread_local BackgroundJobs jobs;
  return jobs;
}

std::uint64_t BackgroundJobs::post(Fn fn, void* state) noexcept {
  if (refused_) return 0;
  if (!thread_.joinable()) {
    if (usable_processors() < 2) {
      refused_ = true;
      return 0;
    }
    auto thread = start_thread("marrowvine-rows", [this] { serve(); });
    if (!thread) {
      refused_ = true;
      return 0;
    }
    thread_ = std::move(*thread);
  }
  const std::uint64_t number = posted_.load(std::memory_order_relaxed) + 1;
  jobs_[number % kWaiting] = Job{fn, state};
  {
    std::lock_guard lock(mutex_);
    posted_.store(number, std::memory_order_release);
  }
  wake_.notify_one();
  return number;
}

void BackgroundJobs::wait(std::uint64_t number) noexcept {
  if (spin_until([&] { return done(number); })) return;
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return done(number); });
}

void BackgroundJobs::serve() noexcept {
  std::uint64_t next = 1;
  for (;;) {
    const auto posted = [&] { return posted_.load(std::memory_order_acquire) >= next; };
    if (!spin_until(posted)) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || posted(); });
      if (!posted()) return;  // stopped, nothing left
    }
    const Job job = jobs_[next % kWaiting];
    job.fn(job.state);
    {
      std::lock_guard lock(mutex_);
      done_.store(next, std::memory_order_release);
    }
    finished_.notify_all();
    ++next;
  }
}

}  // namespace marrowvine::base
