/*
 * Builds a run's deadline from an optional timeout and an optional cancel token, and makes the
 * errors that end the run. A token reaches a run through a per-thread slot: set_current() fills
 * the slot and start_current() copies its token into the deadline, so replacing the slot's token
 * later leaves a started run with the one it had. The inline check() looks at the token first and
 * comes here only for a cancelled token or a set deadline.
 */
#include "traversal/cancel.hpp"

#include <limits>

#include "base/thread_owned.hpp"

namespace marrowvine::traversal {
namespace {

// The calling thread's slot; none until a token is first put there.
constinit thread_local std::optional<CancelToken>* t_cancel_slot = nullptr;

// Rounds down, so 1,999,999 ns gives 1 ms; zero and negative durations give 0.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
    if (d.count() <= 0) return 0;
    const auto ns = std::uint64_t(d.count());
    const std::uint64_t secs = ns / 1000000000ull;
    const std::uint64_t sub = ns % 1000000000ull;
    std::uint64_t ms;
    if (__builtin_mul_overflow(secs, 1000ull, &ms) || __builtin_add_overflow(ms, sub / 1000000ull, &ms)) {
        return std::numeric_limits<std::uint64_t>::max();
    }
    return ms;
}

}  // namespace

std::optional<CancelToken> CancelToken::current() {
    const std::optional<CancelToken>* slot = t_cancel_slot;
    return slot != nullptr ? *slot : std::nullopt;
}

bool CancelToken::current_cancelled() {
    const std::optional<CancelToken>* slot = t_cancel_slot;
    return slot != nullptr && *slot && (*slot)->is_cancelled();
}

void CancelToken::set_current(std::optional<CancelToken> token) {
    std::optional<CancelToken>* slot = t_cancel_slot;
    // Clearing a slot that was never made is already done, so a thread that uses no tokens gets no
    // slot.
    if (slot == nullptr && !token) return;
    base::thread_owned(t_cancel_slot) = std::move(token);
}

std::optional<Deadline> Deadline::start(std::optional<std::chrono::nanoseconds> timeout,
                                        std::optional<CancelToken> cancel) {
    const bool timed = timeout && timeout->count() > 0;
    // Neither a timeout nor a token: nothing to watch, and no clock read.
    if (!timed && !cancel) return std::nullopt;
    const auto now = Clock::now();
    Deadline d;
    d.started_ = now;
    if (timed) {
        d.timeout_ = *timeout;
        const auto room = Clock::time_point::max() - now;
        // The sum is formed only when it fits before the clock's last time point, since signed
        // overflow would be undefined. A longer timeout leaves deadline_at_ empty and never
        // expires.
        if (std::chrono::duration_cast<std::chrono::nanoseconds>(room) > *timeout) {
            d.deadline_at_ = now + std::chrono::duration_cast<Clock::duration>(*timeout);
        }
    }
    // A timeout too long to expire, with no token, leaves nothing to watch.
    if (!cancel && !d.deadline_at_) return std::nullopt;
    d.cancel_ = std::move(cancel);
    return d;
}

std::optional<Deadline> Deadline::start_current(std::optional<std::chrono::nanoseconds> timeout) {
    const std::optional<CancelToken>* slot = t_cancel_slot;
    const bool timed = timeout && timeout->count() > 0;
    const bool cancel = slot != nullptr && slot->has_value();
    // As start(): neither a timeout nor a token, nothing to watch and no clock read.
    if (!timed && !cancel) return std::nullopt;
    if (timed) return start(timeout, cancel ? *slot : std::nullopt);
    std::optional<Deadline> d(std::in_place);
    d->started_ = Clock::now();
    d->cancel_ = *slot;
    return d;
}

Status Deadline::cancelled() const {
    return fail(TraverserError::Cancelled{whole_ms(Clock::now() - started_)});
}

// Needs deadline_at_ to be set, which check() tests first. Reaching the exact deadline already
// counts as a timeout.
Status Deadline::timed_check() const {
    const auto now = Clock::now();
    if (now < *deadline_at_) return {};
    return fail(TraverserError::Timeout{whole_ms(timeout_), whole_ms(now - started_)});
}

}  // namespace marrowvine::traversal
