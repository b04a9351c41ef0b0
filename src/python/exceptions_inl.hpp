#pragma once
#include <cxxabi.h>

#include <exception>
#include <new>

#include "base/internal_fault.hpp"

namespace marrowvine::python {

// Not noexcept, and a thread's forced unwinding passes through: the
// interpreter ends a thread that takes its lock back during finalisation by
// unwinding it, and stopping that unwinding would abort the process.
template <class F>
PyObject* guarded(F&& body) {
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal_fault(e.what());
    } catch (...) {
        return raise_internal_fault("unknown internal fault");
    }
}

}  // namespace marrowvine::python
