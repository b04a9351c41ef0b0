#include "base/background_job.hpp"

#include "base/parallel_batches.hpp"
#include "base/processors.hpp"

namespace marrowvine::base {

namespace {

// How long either side looks at the other's count before it sleeps: the jobs of a loading
// loop follow each other every few tens of microseconds, and a sleep and a wake cost about
// as much as a short job.
constexpr int kSpins = 2000;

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

namespace {
thread_local bool kept_thread = false;  // set by serve()
thread_local BackgroundJobs* kept_offers = nullptr;  // set by serve()
}  // namespace

bool BackgroundJobs::on_kept_thread() noexcept { return kept_thread; }
BackgroundJobs* BackgroundJobs::offers_to_owner() noexcept { return kept_offers; }

BackgroundJobs& BackgroundJobs::of_this_thread() noexcept {
  thread_local BackgroundJobs jobs;
  return jobs;
}

std::uint64_t BackgroundJobs::post(Fn fn, void* state) noexcept {
  if (refused_) return 0;
  if (!thread_.joinable() && !threadless_) {
    if (usable_processors() < 2) {
      refused_ = true;
      return 0;
    }
    offers_.reset(new BackgroundJobs(Threadless{}));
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

bool BackgroundJobs::run_next() noexcept {
  std::uint64_t done = done_.load(std::memory_order_acquire);
  if (posted_.load(std::memory_order_acquire) <= done) return false;
  std::uint64_t taken = done;
  if (!taken_.compare_exchange_strong(taken, done + 1, std::memory_order_acq_rel)) return false;
  const Job job = jobs_[(done + 1) % kWaiting];
  job.fn(job.state);
  {
    std::lock_guard lock(mutex_);
    done_.store(done + 1, std::memory_order_release);
  }
  finished_.notify_all();
  return true;
}

void BackgroundJobs::wait(std::uint64_t number) noexcept {
  for (;;) {
    // A job nobody has taken is run here: the kept thread is not running one.
    while (!done(number) && run_next()) {
    }
    // The kept thread runs one: it is waited for. The count is read once, for the check and
    // the sleep: a job that ends in between then moves it past what the sleep waits on.
    const std::uint64_t before = done_.load(std::memory_order_acquire);
    if (before >= number) return;
    // Meanwhile the kept thread's offers are run here.
    const auto moved = [&] { return done_.load(std::memory_order_acquire) != before; };
    if (!spin_until([&] { return moved() || (offers_ != nullptr && offers_->run_next() && moved()); })) {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) != before; });
    }
  }
}

void BackgroundJobs::serve() noexcept {
  kept_thread = true;
  kept_offers = offers_.get();
  for (;;) {
    const auto untaken = [&] {
      return posted_.load(std::memory_order_acquire) > taken_.load(std::memory_order_acquire);
    };
    if (!spin_until(untaken)) {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || untaken(); });
      // Only a stop ends the thread: a job the owner took meanwhile (its wait runs one nobody
      // has taken) leaves it to wait for the next, not to end and leave every later job undone
      // until its owner waits.
      if (stop_ && !untaken()) return;
    }
    // Read before the take: should the owner end its job in between, this is not slept on.
    const std::uint64_t before = done_.load(std::memory_order_acquire);
    if (run_next()) continue;
    // The owner runs one (or took the last): its end is waited for before the next is taken.
    const auto moved = [&] { return done_.load(std::memory_order_acquire) != before || !untaken(); };
    if (!spin_until(moved)) {
      std::unique_lock lock(mutex_);
      finished_.wait(lock, moved);
    }
  }
}

}  // namespace marrowvine::base
