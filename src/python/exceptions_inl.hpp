#pragma once
#include <exception>
#include <new>

#include "base/internal_fault.hpp"

namespace marrowvine::python {

template <class F>
PyObject* guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    } catch (const std::exception& e) {
        return raise_internal_fault(e.what());
    } catch (...) {
        return raise_internal_fault("unknown internal fault");
    }
}

}  // namespace marrowvine::python
