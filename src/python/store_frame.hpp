// The pieces every Store member shares: the frame that runs a call on the open store with the
// interpreter lock released, the failure it hands back and how that is raised, and the
// argument and dict helpers of the members.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <fmt/format.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "python/args.hpp"
#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python/store.hpp"

namespace marrowvine::python {

inline constexpr const char* kClosedText = "Error: the store is closed";
inline constexpr const char* kPoisonedText = "Error: the store lock is poisoned";

// Adds the note "while processing '{name}'" to the exception being raised.
inline void store_note(const char* name) {
    PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyErr_NormalizeException(&type, &value, &traceback);
    if (value != nullptr) {
        PyObject* done =
            PyObject_CallMethod(value, "add_note", "s", fmt::format("while processing '{}'", name).c_str());
        if (done == nullptr) PyErr_Clear();
        Py_XDECREF(done);
    }
    PyErr_Restore(type, value, traceback);
}

// The outcome of one argument's conversion; a failure gets the note naming the parameter.
inline bool store_noted(bool converted, const char* name) {
    if (!converted) store_note(name);
    return converted;
}

// A str argument; false with TypeError (noted with the parameter) set.
inline bool store_text(const char* function, const char* name, PyObject* value, std::string& out) {
    if (value == nullptr || !PyUnicode_Check(value)) {
        argument_type_error(function, name, "str", value);
        store_note(name);
        return false;
    }
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) {
        store_note(name);
        return false;
    }
    out.assign(text, static_cast<std::size_t>(size));
    return true;
}

// A path argument of a Store method (path_argument), with the note naming it.
inline bool store_path(const char* function, const char* name, PyObject* value, std::string& out) {
    if (path_argument(function, name, value, out)) return true;
    store_note(name);
    return false;
}

inline PyObject* raise_with_cause(const std::string& text, const std::optional<std::string>& cause) {
    const MessageAndHelp parts = split_message_and_help(text);
    PyObject* exc = new_marrowvine_error(parts.message, parts.help);
    if (exc == nullptr) return nullptr;
    PyObject* value = cause ? new_str(*cause) : Py_NewRef(Py_None);
    if (value == nullptr || PyObject_SetAttrString(exc, "cause", value) < 0) PyErr_Clear();
    Py_XDECREF(value);
    return raise_exception(exc);
}

// A failure of a store call, computed while the interpreter lock is released.
struct StoreCallFailure {
    std::string text;
    std::optional<std::string> cause;
    bool internal = false;
};

inline StoreCallFailure store_failure_of(const persist::PersistError& e) { return StoreCallFailure{store_diagnostic(e), store_cause(e), false}; }

inline PyObject* raise_store_failure(const StoreCallFailure& f) {
    if (f.internal) return raise_internal_fault(f.text.c_str());
    return raise_with_cause(f.text, f.cause);
}

// The frame of every member that touches the open store: the interpreter lock released, the
// slot's mutex held for the core call. `core` fills its result and returns a failure or none.
template <class Core>
std::optional<StoreCallFailure> store_in_frame(PyObject* self, Core&& core) {
    std::shared_ptr<StoreSlot> slot = store_slot_of(self);
    std::optional<StoreCallFailure> failure;
    Py_BEGIN_ALLOW_THREADS
    std::unique_lock lock(slot->mutex);
    if (slot->poisoned) {
        failure = StoreCallFailure{kPoisonedText, "lock_poisoned", false};
    } else if (!slot->store) {
        failure = StoreCallFailure{kClosedText, "closed", false};
    } else {
        try {
            failure = core(*slot->store);
        } catch (const std::exception& e) {
            slot->poisoned = true;
            failure = StoreCallFailure{fmt::format("a store operation failed unexpectedly: {}", e.what()), std::nullopt, true};
        } catch (...) {
            slot->poisoned = true;
            failure = StoreCallFailure{"a store operation failed unexpectedly", std::nullopt, true};
        }
    }
    lock.unlock();
    slot.reset();
    Py_END_ALLOW_THREADS
    return failure;
}

inline PyObject* store_dict_set(PyObject* dict, const char* key, PyObject* value) {
    if (dict == nullptr) {
        Py_XDECREF(value);
        return nullptr;
    }
    if (value == nullptr || PyDict_SetItemString(dict, key, value) < 0) {
        Py_XDECREF(value);
        Py_DECREF(dict);
        return nullptr;
    }
    Py_DECREF(value);
    return dict;
}

inline PyObject* snapshot_dict(const persist::snapshot::SnapshotInfo& info) {
    PyObject* d = PyDict_New();
    d = store_dict_set(d, "commit_seq", PyLong_FromUnsignedLongLong(info.commit_seq));
    d = store_dict_set(d, "name", new_str(info.name));
    d = store_dict_set(d, "created_at", PyLong_FromLongLong(static_cast<long long>(info.created_at)));
    d = store_dict_set(d, "last_commit_at", PyLong_FromLongLong(info.last_commit_at));
    d = store_dict_set(d, "vertex_count", PyLong_FromUnsignedLongLong(info.vertex_count));
    d = store_dict_set(d, "edge_count", PyLong_FromUnsignedLongLong(info.edge_count));
    return d;
}

// A list of one Python value per item, in order; null with the error set.
template <class T, class Make>
PyObject* list_of(const std::vector<T>& items, Make make) {
    PyObject* list = PyList_New(0);
    for (const auto& item : items) {
        if (list == nullptr) return nullptr;
        PyObject* v = make(item);
        if (v == nullptr || PyList_Append(list, v) < 0) {
            Py_XDECREF(v);
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(v);
    }
    return list;
}

}  // namespace marrowvine::python
