// The interpreter's cyclic collector held off while many new objects are made in C++.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "base/pinned.hpp"

namespace marrowvine::python {

// The interpreter's cyclic collector held off while a result's objects are
// made: they are new, hold one another only as a tree, and no Python code
// runs meanwhile, so a collection in between (one every few hundred new lists
// or dicts) would only walk them again and again. The collector's state is
// the interpreter's: it is given back before any Python code runs (the making
// of a UUID) and read anew after, so that a change made there is kept.
class CollectorPause : base::Pinned {
public:
    CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
    ~CollectorPause() { resume(); }

    template <class F>
    auto around_python_code(F&& f) {
        resume();
        auto out = f();
        was_enabled_ = PyGC_Disable() != 0;
        return out;
    }

private:
    void resume() {
        if (was_enabled_) PyGC_Enable();
        was_enabled_ = false;
    }
    bool was_enabled_;
};

}  // namespace marrowvine::python
