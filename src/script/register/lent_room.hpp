#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

#include "lang/engine.hpp"

namespace marrowvine::script::register_ {

// A runner of type T made in a room its owner keeps, for one run: the engine destroys it where
// it lets go of the runner, as it would one of its own, but nothing is freed, and the room serves
// the owner's next run. Such a runner is only ever made by a LentRoom.
template <class T>
class InRoom final : public T {
public:
    template <class... A>
    explicit InRoom(bool& taken, A&&... a) : T(std::forward<A>(a)...), taken_(taken) {
        taken_ = true;
    }
    ~InRoom() override { taken_ = false; }
    static void operator delete(void*) noexcept {}

private:
    bool& taken_;
};

template <class T>
class LentRoom {
public:
    LentRoom() = default;
    LentRoom(const LentRoom&) = delete;
    LentRoom& operator=(const LentRoom&) = delete;
    // The runner lent must be gone before its room.
    ~LentRoom() = default;

    // A runner made in the room; on the heap while the room is taken (a run inside a run).
    template <class... A>
    std::unique_ptr<lang::ChainRunner> make(A&&... a) {
        if (taken_) return std::make_unique<T>(std::forward<A>(a)...);
        return std::unique_ptr<lang::ChainRunner>(::new (static_cast<void*>(bytes_))
                                                      InRoom<T>(taken_, std::forward<A>(a)...));
    }

private:
    alignas(InRoom<T>) std::byte bytes_[sizeof(InRoom<T>)];
    bool taken_ = false;
};

}  // namespace marrowvine::script::register_
