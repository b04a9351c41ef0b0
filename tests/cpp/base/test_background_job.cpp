#include "base/background_job.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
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

namespace {

void bump(void* state) noexcept { static_cast<std::atomic<std::uint64_t>*>(state)->fetch_add(1); }

}  // namespace

// Short jobs waited for one by one: the kept thread often takes a job and ends it between the
// owner's two looks at the count of jobs done, and the owner must still see it done. The wait
// runs on a thread of its own, so that an owner left waiting fails the test instead of hanging it.
TEST(BackgroundJobs, AJobEndedWhileTheOwnerLooksIsSeenDone) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "one processor: every job is refused";
  std::atomic<bool> finished{false};
  std::atomic<std::uint64_t> ran{0};
  constexpr std::uint64_t kJobs = 1000000;
  std::thread owner([&] {
    BackgroundJobs jobs;
    for (std::uint64_t i = 0; i < kJobs; ++i) {
      const std::uint64_t number = jobs.post(&bump, &ran);
      if (number == 0) {
        bump(&ran);
        continue;
      }
      jobs.wait(number);
    }
    finished = true;
  });
  for (int waited = 0; waited < 600 && !finished; ++waited) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (!finished) {
    ADD_FAILURE() << "the owner still waits after " << ran.load() << " of " << kJobs << " jobs";
    // A thread left waiting cannot be joined: the process ends with the failure reported.
    std::fflush(stdout);
    std::_Exit(1);
  }
  owner.join();
  EXPECT_EQ(ran.load(), kJobs);
}
