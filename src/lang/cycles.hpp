// Reclaims reference cycles through closures. Counting alone cannot free a
// closure stored in a variable it captures (closure -> cell -> closure), or in a
// constant of its own script (closure -> script instance -> constant -> closure).
// The engine keeps every closure it creates in a tracker; a collection finds
// the tracked closures, cells, arrays, maps and script instances that only
// reference each other (no count from anywhere else) and breaks their links.
#pragma once

#include <cstddef>
#include <vector>

#include "lang/value.hpp"

namespace marrowvine::lang {

class ClosureTracker {
public:
    ClosureTracker() = default;
    ClosureTracker(const ClosureTracker&) = delete;
    ClosureTracker& operator=(const ClosureTracker&) = delete;
    ~ClosureTracker();

    // Keeps a closure under watch; collects when enough have gathered since the
    // last collection.
    void track(const ScriptValue& closure) {
        tracked_.push_back(closure);
        if (tracked_.size() >= next_collection_) collect();
    }
    // Frees every cycle of tracked closures that nothing outside reaches.
    void collect();
    // What destroying the tracker does, leaving it as a new one: the cycles freed, the other
    // closures no longer held.
    void release_all();
    size_t tracked() const { return tracked_.size(); }

private:
    std::vector<ScriptValue> tracked_;
    size_t next_collection_ = 256;
};

}  // namespace marrowvine::lang
