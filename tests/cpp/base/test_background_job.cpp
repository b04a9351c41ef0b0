#include "base/background_job.hpp"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/processors.hpp"

using marrowvine::base::BackgroundJobs;

namespace {

// A job that appends its number to a list no one else writes until the owner waits; jobs that
// overlapped would count more than one running.
struct Step {
  std::vector<int>* out;
  int value;
  std::thread::id* ran_on;
  std::atomic<int>* running;
  bool* overlapped;
};

void append(void* state) noexcept {
  auto& s = *static_cast<Step*>(state);
  if (s.running->fetch_add(1) != 0) *s.overlapped = true;
  // Slow enough that the owner posts the next ones before this one ends.
  volatile std::uint64_t spin = 0;
  for (int i = 0; i < 20000; ++i) spin = spin + 1;
  s.out->push_back(s.value);
  *s.ran_on = std::this_thread::get_id();
  s.running->fetch_sub(1);
}

}  // namespace

// The owner runs a job the kept thread has not taken yet while it waits, so a job runs on either
// thread; never two at once, always in the order posted.
TEST(BackgroundJobs, RunOneAtATimeInTheOrderPostedAndAreSeenAfterTheWait) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "one processor: every job is refused";
  BackgroundJobs jobs;
  EXPECT_FALSE(jobs.started());
  std::vector<int> out;
  std::thread::id ran_on;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::vector<Step> steps;
  steps.reserve(100);
  std::uint64_t last = 0;
  for (int round = 0; round < 25; ++round) {
    // Up to kWaiting - 1 posted ahead, waited for by number.
    for (int k = 0; k < 4; ++k) {
      steps.push_back(Step{&out, round * 4 + k, &ran_on, &running, &overlapped});
      const std::uint64_t number = jobs.post(&append, &steps.back());
      ASSERT_EQ(number, last + 1);
      last = number;
    }
    jobs.wait(last - 2);
    EXPECT_TRUE(jobs.done(last - 2));
    jobs.wait_all();
    EXPECT_TRUE(jobs.idle());
    ASSERT_EQ(out.size(), static_cast<std::size_t>(round * 4 + 4));
  }
  EXPECT_TRUE(jobs.started());
  for (int k = 0; k < 100; ++k) EXPECT_EQ(out[k], k);
  EXPECT_FALSE(overlapped);
}

TEST(BackgroundJobs, EndsWithJobsStillRunning) {
  std::vector<int> out;
  std::thread::id ran_on;
  std::atomic<int> running{0};
  bool overlapped = false;
  Step step{&out, 7, &ran_on, &running, &overlapped};
  {
    BackgroundJobs jobs;
    if (jobs.post(&append, &step) == 0) append(&step);
  }  // waits for the job, then the thread ends
  EXPECT_EQ(out, std::vector<int>{7});
}

// The owner waits for each job as soon as it is posted, while the kept thread may end it at any
// moment around the owner's look at the count: a job that ends between the owner's check and its
// sleep must still wake it. Each job takes a different short time, so the two meet at every
// point; a lost wake-up hangs, which the watchdog turns into a failure.
TEST(BackgroundJobs, AWaitForAJobEndingMeanwhileReturns) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "one processor: every job is refused";
  std::atomic<bool> finished{false};
  std::thread watchdog([&] {
    for (int i = 0; i < 1200 && !finished.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!finished.load()) {
      std::fprintf(stderr, "a wait for a job that ended never returned\n");
      std::_Exit(1);
    }
  });
  struct Spin {
    std::uint32_t rounds = 0;
  };
  const auto job = [](void* state) noexcept {
    volatile std::uint32_t n = 0;
    for (std::uint32_t i = 0; i < static_cast<Spin*>(state)->rounds; ++i) n = n + 1;
  };
  {
    BackgroundJobs jobs;
    std::array<Spin, 4> spins;
    std::uint32_t seed = 12345;
    for (int k = 0; k < 1000000; ++k) {
      seed = seed * 1103515245u + 12345u;
      Spin& s = spins[k % spins.size()];
      s.rounds = (seed >> 16) % 512;
      const std::uint64_t t = jobs.post(job, &s);
      if (t == 0) break;
      jobs.wait(t);
      ASSERT_TRUE(jobs.done(t));
    }
  }
  finished.store(true);
  watchdog.join();
}
