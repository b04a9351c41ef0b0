// A mutex that remembers that a holder unwound while it held it (a fault that
// left the guarded state half changed). Later holders still get the lock and
// are told; each decides whether to go on or refuse.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>

namespace marrowvine::persist::store {

class PoisonMutex {
 public:
  class Guard {
   public:
    explicit Guard(PoisonMutex& m) : m_(&m), lock_(m.mutex_), unwinding_(std::uncaught_exceptions()) {}
    Guard(Guard&& other) noexcept = default;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > unwinding_) m_->poison();
    }
    // Whether an earlier holder unwound (at the time the lock was taken or since).
    bool poisoned() const noexcept { return m_->poisoned(); }
    void unlock() { lock_.unlock(); }

   private:
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int unwinding_;
  };

  Guard lock() { return Guard(*this); }
  bool poisoned() const noexcept { return poisoned_.load(std::memory_order_acquire); }
  void poison() noexcept { poisoned_.store(true, std::memory_order_release); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

// A value behind a PoisonMutex.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  class Access {
   public:
    explicit Access(Guarded& g) : guard_(g.mutex_.lock()), value_(&g.value_) {}
    bool poisoned() const noexcept { return guard_.poisoned(); }
    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

   private:
    PoisonMutex::Guard guard_;
    T* value_;
  };
  Access lock() { return Access(*this); }
  bool poisoned() const noexcept { return mutex_.poisoned(); }
  PoisonMutex& mutex() noexcept { return mutex_; }

 private:
  PoisonMutex mutex_;
  T value_{};
};

}  // namespace marrowvine::persist::store
