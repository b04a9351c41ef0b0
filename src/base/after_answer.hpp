// What a job leaves behind, released once its caller has the answer: on a
// thread that answers jobs (a script worker), the values a run is done with
// (its traversers, the lists its result was read from) are freed after the
// answer is handed over, while the caller goes on, instead of inside the
// caller's wait. Anywhere else they are freed at once.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace marrowvine::base::after_answer {

namespace detail {

struct Held {
    virtual ~Held() = default;
};

template <class T>
struct HeldValue final : Held {
    explicit HeldValue(T&& v) : value(std::move(v)) {}
    T value;
};

struct Queue {
    bool enabled = false;
    std::vector<std::unique_ptr<Held>> held;
};

inline Queue& queue() {
    thread_local Queue q;
    return q;
}

}  // namespace detail

// Makes the calling thread keep what is handed to `release` until `release_held`.
inline void keep_on_this_thread() { detail::queue().enabled = true; }

// Takes `value` to be freed after the current job's answer (at once where nothing is kept, or
// where keeping it finds no memory).
template <class T>
void release(T value) noexcept {
    detail::Queue& q = detail::queue();
    if (!q.enabled) return;
    try {
        q.held.push_back(std::make_unique<detail::HeldValue<T>>(std::move(value)));
    } catch (...) {
        // Freed here, with the parameter.
    }
}

// Frees everything kept, in the order it was handed over.
inline void release_held() {
    detail::Queue& q = detail::queue();
    // Taken out first: a destructor that hands over more is served by the next round.
    while (!q.held.empty()) {
        std::vector<std::unique_ptr<detail::Held>> now;
        now.swap(q.held);
        now.clear();
    }
}

}  // namespace marrowvine::base::after_answer
