#include "base/background_job.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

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

namespace {

bool pin_to(int cpu) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0;
}

// Waits, without helping, until a job the owner does not run itself is done: only the kept
// thread can end it. A kept thread that stopped serving fails here instead of hanging.
bool ended_by_the_kept_thread(const BackgroundJobs& jobs, std::uint64_t number) {
  for (int i = 0; i < 30000 && !jobs.done(number); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return jobs.done(number);
}

// Two levels as loading uses them: the owner's jobs run on its kept thread, and each hands parts
// on to that thread's own kept thread, settling them before it ends.
struct Pinned {
  int cpu = 0;
  std::atomic<int> pinned{0};  // threads pinned to `cpu`
  bool inner_ended = false;    // the inner kept thread ended a job left to it
  std::vector<int> outer, inner;
};

struct Part {
  Pinned* p;
  int value;
};

void inner_part(void* state) noexcept {
  auto& part = *static_cast<Part*>(state);
  if (part.value % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  part.p->inner.push_back(part.value);
}

struct Outer {
  Pinned* p;
  int value;
};

// Runs on either thread: on the kept one its parts go to that thread's kept thread (posting
// ahead, some waited for at once), on the owner they run in place.
void outer_job(void* state) noexcept {
  auto& job = *static_cast<Outer*>(state);
  job.p->outer.push_back(job.value);
  std::array<Part, 3> parts;
  BackgroundJobs* inner = BackgroundJobs::on_kept_thread() ? &BackgroundJobs::of_this_thread() : nullptr;
  for (int j = 0; j < 3; ++j) {
    parts[j] = Part{job.p, job.value * 10 + j};
    const std::uint64_t t = inner ? inner->post(&inner_part, &parts[j]) : 0;
    if (t == 0) {
      if (inner) inner->wait_all();  // the ones before it first
      inner_part(&parts[j]);
    } else if ((job.value + j) % 4 == 0) {
      inner->wait(t);
    }
  }
  if (inner) inner->wait_all();
}

// Started while two processors are free (a thread kept for one limited to a single processor is
// refused), then pinned to the owner's processor from a job of its own.
void pin_inner(void* state) noexcept {
  auto& p = *static_cast<Pinned*>(state);
  if (pin_to(p.cpu)) ++p.pinned;
}

void pin_kept(void* state) noexcept {
  auto& p = *static_cast<Pinned*>(state);
  BackgroundJobs& inner = BackgroundJobs::of_this_thread();
  const std::uint64_t t = inner.post(&pin_inner, &p);
  if (t != 0 && ended_by_the_kept_thread(inner, t)) p.inner_ended = true;
  if (pin_to(p.cpu)) ++p.pinned;
}

}  // namespace

// An owner, its kept thread and that thread's own kept thread all on one processor, so that a
// waiter's poll and sleep always meet the others in turn rather than at once. Jobs still run in
// the order posted at both levels, and both kept threads still take jobs left to them after many
// waits (the owner's wait takes a job the kept thread was about to: that must not end it).
TEST(BackgroundJobs, AnOwnerAndItsKeptThreadsOnOneProcessorHandJobsOverBothWays) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "one processor: every job is refused";
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  Pinned p;
  while (p.cpu < CPU_SETSIZE && !CPU_ISSET(p.cpu, &mask)) ++p.cpu;
  ASSERT_LT(p.cpu, CPU_SETSIZE);
  constexpr int kJobs = 400;
  bool started = true, owner_pinned = false, kept_ended = false, last_ended = false;
  std::thread owner([&] {
    BackgroundJobs jobs;
    const std::uint64_t first = jobs.post(&pin_kept, &p);
    if (first == 0 || !ended_by_the_kept_thread(jobs, first)) {
      started = false;
      return;
    }
    owner_pinned = pin_to(p.cpu);
    if (!owner_pinned || p.pinned.load() != 2) return;
    std::array<Outer, BackgroundJobs::kWaiting> slots;
    std::uint64_t last = first;
    for (int i = 0; i < kJobs; ++i) {
      // A slot is reused only once the job that had it is done: at most four in flight.
      if (i >= 4) jobs.wait(last - 3);
      Outer& slot = slots[static_cast<std::size_t>(i) % slots.size()];
      slot = Outer{&p, i};
      const std::uint64_t t = jobs.post(&outer_job, &slot);
      ASSERT_EQ(t, last + 1);
      last = t;
      if (i % 3 == 0) jobs.wait(t);
      if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    jobs.wait_all();
    // One more left to the kept thread alone: it hands a part on and leaves it to its own.
    slots[0] = Outer{&p, kJobs};
    const std::uint64_t t = jobs.post(&outer_job, &slots[0]);
    kept_ended = ended_by_the_kept_thread(jobs, t);
    jobs.wait_all();
    p.inner_ended = false;
    const std::uint64_t again = jobs.post(&pin_kept, &p);
    last_ended = ended_by_the_kept_thread(jobs, again);
  });
  owner.join();
  if (!started) GTEST_SKIP() << "no kept thread here";
  if (!owner_pinned || p.pinned.load() < 2) GTEST_SKIP() << "cannot limit a thread to one processor here";
  EXPECT_TRUE(p.inner_ended);
  EXPECT_TRUE(kept_ended);
  EXPECT_TRUE(last_ended);
  ASSERT_EQ(p.outer.size(), static_cast<std::size_t>(kJobs + 1));
  for (int i = 0; i <= kJobs; ++i) EXPECT_EQ(p.outer[static_cast<std::size_t>(i)], i) << i;
  ASSERT_EQ(p.inner.size(), static_cast<std::size_t>(3 * (kJobs + 1)));
  for (int i = 0; i < 3 * (kJobs + 1); ++i) EXPECT_EQ(p.inner[static_cast<std::size_t>(i)], (i / 3) * 10 + i % 3) << i;
}

namespace {

// A kept thread's job that offers `count` jobs back to its owner, four in flight at most, and
// waits for them all. With `first_to_owner` it does not run the first itself: only a wait of
// the owner's can (bounded, so that an owner that never takes it fails the test, not hangs it).
struct Offering {
  struct Offer {
    Offering* from;
    int value;
  };
  int count = 0;
  bool first_to_owner = false;
  std::atomic<bool> started{false};
  bool had_offers = false;
  std::vector<int> out;
  std::vector<std::thread::id> ran_on;
  std::atomic<int> running{0};
  bool overlapped = false;
  std::array<Offer, BackgroundJobs::kWaiting> slots{};
};

void offered(void* state) noexcept {
  auto& [o, value] = *static_cast<Offering::Offer*>(state);
  if (o->running.fetch_add(1) != 0) o->overlapped = true;
  volatile std::uint64_t spin = 0;
  for (int i = 0; i < 20000; ++i) spin = spin + 1;
  o->out.push_back(value);
  o->ran_on.push_back(std::this_thread::get_id());
  o->running.fetch_sub(1);
}

void offering(void* state) noexcept {
  auto& o = *static_cast<Offering*>(state);
  BackgroundJobs* offers = BackgroundJobs::offers_to_owner();
  o.had_offers = offers != nullptr;
  o.started.store(true);
  if (offers == nullptr) return;
  std::uint64_t last = 0;
  for (int i = 0; i < o.count; ++i) {
    if (i >= 4) offers->wait(last - 3);
    Offering::Offer& slot = o.slots[static_cast<std::size_t>(i) % o.slots.size()];
    slot = {&o, i};
    last = offers->post(&offered, &slot);
    if (i == 0 && o.first_to_owner) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!offers->done(last) && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    }
  }
  offers->wait_all();
}

}  // namespace

// Jobs a kept thread offers back to its owner run one at a time in the order offered: on the
// owner while it waits for its own job (the first, left to it, must run there), else on the
// kept thread itself when it waits for them. No other thread has offers to make.
TEST(BackgroundJobs, AKeptThreadsOffersRunInTurnOnItsOwnerWhileItWaitsOrOnTheKeptThread) {
  if (marrowvine::base::usable_processors() < 2) GTEST_SKIP() << "one processor: every job is refused";
  EXPECT_EQ(BackgroundJobs::offers_to_owner(), nullptr);
  constexpr int kOffers = 40;
  for (const bool owner_waits : {true, false}) {
    SCOPED_TRACE(owner_waits ? "the owner waits" : "the owner is busy");
    BackgroundJobs jobs;
    Offering o;
    o.count = kOffers;
    o.first_to_owner = owner_waits;
    const std::uint64_t t = jobs.post(&offering, &o);
    ASSERT_NE(t, 0u);
    // Taken by the kept thread before the owner waits: the owner does not run it itself.
    while (!o.started.load()) std::this_thread::yield();
    if (!owner_waits) {
      while (!jobs.done(t)) std::this_thread::yield();
    }
    jobs.wait(t);
    EXPECT_TRUE(o.had_offers);
    EXPECT_FALSE(o.overlapped);
    ASSERT_EQ(o.out.size(), static_cast<std::size_t>(kOffers));
    for (int i = 0; i < kOffers; ++i) EXPECT_EQ(o.out[static_cast<std::size_t>(i)], i) << i;
    const std::thread::id owner = std::this_thread::get_id();
    if (owner_waits) {
      EXPECT_EQ(o.ran_on[0], owner);
    } else {
      for (const std::thread::id ran : o.ran_on) EXPECT_NE(ran, owner);
    }
  }
}
