// A short poll for another thread's next step, for two threads that hand work to each other,
// before the poller sleeps on it.
#pragma once

#include <atomic>

namespace marrowvine::base {

// Where a thread runs (for spin_until()), kNoProcessor while unknown.
constexpr int kNoProcessor = -1;
int this_processor() noexcept;

// Polls ready() until it holds or over() does (over() is asked every 64 polls), and stops early
// once the other thread was last seen on this one's processor (`other`, when given, written by
// that thread as it starts to wait or to work); answers ready() at the end. Polling pays only
// while the other thread runs meanwhile: the scheduler often wakes a thread on the processor of
// the one that woke it, and a poll there keeps the other from running until it ends or is
// preempted. A thread that finds the other on its own processor sleeps at once instead, which
// hands the processor over.
template <class Ready, class Over>
bool spin_until(Ready&& ready, Over&& over, const std::atomic<int>* other = nullptr) noexcept {
  const int here = other ? this_processor() : kNoProcessor;
  const auto shares = [&] { return here != kNoProcessor && other->load(std::memory_order_relaxed) == here; };
  if (shares()) return ready();
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    if (over() || shares()) return ready();
  }
}

}  // namespace marrowvine::base
