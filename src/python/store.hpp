// The Python class Store: a durable store directory (or container file) open
// read-write until close(). Its state is one StoreSlot; every member that
// touches the open store runs in the slot's frame.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/pinned.hpp"
#include "persist/store/core/store_core.hpp"

namespace marrowvine::python {

// The open store of one Python Store object. The mutex is poisoned when a call that held it
// ended abnormally; it is never cleared.
struct StoreSlot : base::Pinned {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<persist::store::Store> store;

    // The store still held is dropped, which closes it; a poisoned slot's store is not trusted to
    // record a clean close and is abandoned instead (the next open recovers from the files).
    ~StoreSlot();
};

// What a close did: nothing to say, or the diagnostic text and cause name of its failure.
struct CloseOutcome {
    std::optional<std::string> failure;
    std::optional<std::string> cause;
};

// Closes the slot's store; needs no interpreter lock. A poisoned slot's store is not trusted
// to record a clean close: its lock is released and the next open runs the full recovery, and
// the close reports the poisoned lock.
CloseOutcome close_slot(const std::shared_ptr<StoreSlot>& slot);

// The cause name of a refused store operation, none for other errors.
std::optional<std::string> store_cause(const persist::PersistError& error);
// The diagnostic text of a store error.
std::string store_diagnostic(const persist::PersistError& error);

// The slot of a Store object, and a new Store object over an opened store (null with an error set).
std::shared_ptr<StoreSlot> store_slot_of(PyObject* self);
PyObject* new_store_object_for(persist::store::Store store);

// The class object (borrowed), created on first use; null with an error set.
PyObject* store_type();

}  // namespace marrowvine::python
