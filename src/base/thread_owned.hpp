// A thread's own object reached through a plain thread-local pointer.
//
// The module is loaded with dlopen, so each use of a thread-local costs a call that finds the
// thread's block, and a thread-local with a destructor costs a second one, for its guard, at every
// use. A pointer has neither a guard nor a destructor: one call per use, and one in all for a
// function that binds the object once. (The initial-exec model would need no call, but it puts the
// module's whole thread-local block in the static area, which is far smaller than that block; the
// module would then fail to load.)
//
// Declare the slot as `constinit thread_local T* slot = nullptr;` and reach the object with
// `thread_owned(slot)`. The object is made at the thread's first use and destroyed when the thread
// exits, in the reverse order of making; the slot then reads null again.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace marrowvine::base {

namespace thread_owned_detail {

// A slot, and what empties it and destroys its object.
struct Owned {
    void* slot;
    void (*release)(void* slot);
};

// Set once the thread's objects are destroyed: one made after that (by a later thread-exit
// destructor) is not registered and lives until the process ends.
inline constinit thread_local bool t_owners_gone = false;

struct Owners {
    std::vector<Owned> owned;
    Owners() = default;
    Owners(const Owners&) = delete;
    Owners& operator=(const Owners&) = delete;
    ~Owners() {
        t_owners_gone = true;
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) it->release(it->slot);
    }
};

inline Owners& owners() {
    thread_local Owners o;
    return o;
}

}  // namespace thread_owned_detail

template <class T>
[[gnu::noinline, gnu::cold]] T& make_thread_owned(T*& slot) {
    auto made = std::make_unique<T>();
    if (!thread_owned_detail::t_owners_gone) {
        thread_owned_detail::owners().owned.push_back({&slot, [](void* at) {
            T*& s = *static_cast<T**>(at);
            delete std::exchange(s, nullptr);
        }});
    }
    slot = made.release();
    return *slot;
}

template <class T>
[[gnu::always_inline]] inline T& thread_owned(T*& slot) {
    if (T* object = slot) [[likely]] return *object;
    return make_thread_owned(slot);
}

}  // namespace marrowvine::base
