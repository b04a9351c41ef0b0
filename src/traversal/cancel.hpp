// Deadline and cancellation of one run. The clock is read directly before each
// step and on every 1,024th tick of the run's shared work counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "traversal/failure.hpp"

namespace marrowvine::traversal {

// A shared flag; clones share it and it may be set from any thread.
class CancelToken {
 public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}
    void cancel() const { flag_->store(true, std::memory_order_release); }
    bool is_cancelled() const { return flag_->load(std::memory_order_acquire); }

    // A clone of the token in the calling thread's slot, or none.
    static std::optional<CancelToken> current();
    // Whether the token in the calling thread's slot, if any, is cancelled (no clone made).
    static bool current_cancelled();
    // Puts a token into (or clears) the calling thread's slot; the embedding's
    // way to make its next run cancellable.
    static void set_current(std::optional<CancelToken> token);

 private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

class Deadline {
 public:
    using Clock = std::chrono::steady_clock;

    static std::optional<Deadline> start(std::optional<std::chrono::nanoseconds> timeout,
                                         std::optional<CancelToken> cancel);
    // start() with the token in the calling thread's slot, cloned once, into the deadline.
    static std::optional<Deadline> start_current(std::optional<std::chrono::nanoseconds> timeout);
    // Inline up to the clock: a run checks before each step, and a run with no timeout whose
    // token is not set reads neither the clock nor anything out of line.
    Status check() const {
        if (cancel_ && cancel_->is_cancelled()) [[unlikely]] return cancelled();
        if (!deadline_at_) return {};
        return timed_check();
    }
    // Adds n units; checks when n >= 1024 or the counter passed a multiple of 1024.
    // Inline: every traverser of a run ticks, and only one tick in 1,024 reads the clock.
    Status tick(std::uint32_t n = 1) {
        const std::uint32_t before = ticks_;
        ticks_ += n;
        if (n >= 1024 || (before / 1024u) != (ticks_ / 1024u) || ticks_ < before) [[unlikely]] return check();
        return {};
    }

    std::uint32_t ticks() const { return ticks_; }
    // Sets the counter back to what ticks() read: work that is to be counted again
    // (a shortcut that declined, before the plain run) leaves it as it found it.
    void rewind(std::uint32_t ticks) { ticks_ = ticks; }
    Clock::time_point started() const { return started_; }

 private:
    Clock::time_point started_{};
    std::chrono::nanoseconds timeout_{0};
    std::optional<Clock::time_point> deadline_at_;
    std::optional<CancelToken> cancel_;
    std::uint32_t ticks_ = 0;

    Status cancelled() const;
    Status timed_check() const;
};

// Ticks an optional deadline; nothing happens without one.
inline Status tick(std::optional<Deadline>& deadline, std::uint32_t n = 1) {
    if (!deadline) return {};
    return deadline->tick(n);
}

}  // namespace marrowvine::traversal
