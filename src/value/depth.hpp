// Nesting depth of values: property_exceeds_depth (no recursion) and the guard that bounds
// every recursive walk over a value.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace marrowvine::value {

class ElementProperty;

namespace depth {

// True when some container nests deeper than `limit` (the outermost container is
// level 1; scalars have no depth). Works with an explicit stack.
bool property_exceeds_depth(const ElementProperty& value, std::size_t limit);

// Recursive walks over values (copy, equality, hashing, ordering, rendering,
// conversion) descend at most this many levels. Every way a value enters the
// system bounds its depth far below this, so reaching it is an internal fault.
inline constexpr std::size_t kWalkLimit = 1024;

// Counts the current walk depth of this thread; throws InternalFault past kWalkLimit.
class WalkGuard {
 public:
  WalkGuard();
  ~WalkGuard();
  WalkGuard(const WalkGuard&) = delete;
  WalkGuard& operator=(const WalkGuard&) = delete;
  static std::size_t current() noexcept;
};

// Destruction of nested values: past this many nested container levels a value
// being destroyed is handed to the outermost destruction on the thread, which frees
// it after unwinding, so freeing a deep value never recurses deeply.
inline constexpr int kDestroyInline = 256;

template <class T>
class DeferredDestruction {
 public:
  // True when `value` was taken over (moved out) for later destruction.
  static bool defer(T& value) noexcept {
    if (depth_ < kDestroyInline || pending_ == nullptr) return false;
    pending_->push_back(std::move(value));
    return true;
  }
  // Brackets the destruction of one container value.
  class Scope {
   public:
    Scope() noexcept : outer_(pending_ == nullptr) {
      if (outer_) pending_ = &local_;
      ++depth_;
    }
    ~Scope() {
      --depth_;
      if (!outer_) return;
      while (!local_.empty()) {
        T item = std::move(local_.back());
        local_.pop_back();
      }
      pending_ = nullptr;
    }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    bool outer_;
    std::vector<T> local_;
  };

 private:
  static inline thread_local int depth_ = 0;
  static inline thread_local std::vector<T>* pending_ = nullptr;
};

}  // namespace depth
}  // namespace marrowvine::value
