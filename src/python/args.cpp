/*
 * Sorts a call's arguments into one slot per name in a Signature, and converts single values
 * between Python and C++. Both parsers take the same steps: clear the slots, copy the positional
 * arguments, place the keywords by name, then look for missing ones. The slots borrow their
 * references, so they are good only while the caller's arguments live. A failed parse or
 * conversion returns false or null with a Python exception set.
 */
#include "python/args.hpp"

#include <string_view>

namespace marrowvine::python {
namespace {

Py_ssize_t index_of(const Signature& sig, PyObject* name) {
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name, &size);
    if (text == nullptr) {
        // A name with no UTF-8 form, such as one with a lone surrogate, matches nothing. The error
        // is cleared so that place_keyword can report an unexpected keyword instead.
        PyErr_Clear();
        return -1;
    }
    std::string_view key(text, static_cast<size_t>(size));
    for (size_t i = 0; i < sig.names.size(); ++i)
        if (key == sig.names[i]) return static_cast<Py_ssize_t>(i);
    return -1;
}

bool too_many_positional(const Signature& sig, Py_ssize_t given) {
    if (sig.max_positional == 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes no positional arguments", sig.function);
    } else {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zu positional argument%s (%zd given)", sig.function,
                     sig.max_positional, sig.max_positional == 1 ? "" : "s", given);
    }
    // Returns false so that the parsers can return this call directly.
    return false;
}

bool place_keyword(const Signature& sig, PyObject* name, PyObject* value, PyObject** out) {
    Py_ssize_t i = index_of(sig, name);
    if (i < 0) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function, name);
        return false;
    }
    // A filled slot means the argument already came by position or by an earlier keyword. This
    // relies on the parsers having set every slot to null first.
    if (out[i] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function, sig.names[i]);
        return false;
    }
    out[i] = value;
    return true;
}

bool check_required(const Signature& sig, PyObject** out) {
    for (size_t i = 0; i < sig.required; ++i) {
        // Only an absent argument counts as missing; an explicit None passes.
        if (out[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", sig.function,
                         sig.names[i], i + 1);
            return false;
        }
    }
    return true;
}

}  // namespace

bool parse_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out) {
    for (size_t i = 0; i < sig.names.size(); ++i) out[i] = nullptr;
    // This must come before the copy, which has no bound of its own. It protects out only while
    // max_positional is no larger than the number of names.
    if (nargs > static_cast<Py_ssize_t>(sig.max_positional)) return too_many_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames != nullptr) {
        // Keyword values follow the positional ones in args: with two positional arguments, the
        // first keyword's value is args[2].
        Py_ssize_t count = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < count; ++k)
            if (!place_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
    }
    return check_required(sig, out);
}

bool parse_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
    for (size_t i = 0; i < sig.names.size(); ++i) out[i] = nullptr;
    // A null tuple or dict counts as empty.
    Py_ssize_t nargs = args == nullptr ? 0 : PyTuple_GET_SIZE(args);
    if (nargs > static_cast<Py_ssize_t>(sig.max_positional)) return too_many_positional(sig, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GET_ITEM(args, i);
    if (kwargs != nullptr) {
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            // A call with **mapping can bring keys that are not str, and index_of needs a str.
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
                return false;
            }
            if (!place_keyword(sig, key, value, out)) return false;
        }
    }
    return check_required(sig, out);
}

bool argument_type_error(const char* function, const char* name, const char* expected, PyObject* given) {
    PyErr_Format(PyExc_TypeError, "%s() argument '%s' must be %s, not %.200s", function, name, expected,
                 Py_TYPE(given)->tp_name);
    return false;
}

bool path_argument(const char* function, const char* name, PyObject* value, std::string& out) {
    if (value == nullptr || !PyUnicode_Check(value)) return argument_type_error(function, name, "str", value);
    Py_ssize_t size = 0;
    const char* text = PyUnicode_AsUTF8AndSize(value, &size);
    if (text == nullptr) return false;
    const std::string_view path(text, static_cast<std::size_t>(size));
    if (path.find('\0') != std::string_view::npos) {
        PyErr_SetString(PyExc_ValueError, "embedded null byte");
        return false;
    }
    out.assign(path);
    return true;
}

bool optional_u64(const char* function, const char* name, PyObject* value, std::optional<std::uint64_t>& out) {
    out.reset();
    if (absent(value)) return true;
    if (!PyLong_Check(value)) return argument_type_error(function, name, "int or None", value);
    unsigned long long n = PyLong_AsUnsignedLongLong(value);
    // The error value is also the largest valid input, 18446744073709551615, so only a pending
    // exception tells the two apart.
    if (n == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = static_cast<std::uint64_t>(n);
    return true;
}

bool optional_bool(const char* function, const char* name, PyObject* value, bool& out) {
    // An absent argument leaves out as it was, so the caller sets the default beforehand. None is
    // refused, unlike in optional_u64.
    if (value == nullptr) return true;
    if (!PyBool_Check(value)) return argument_type_error(function, name, "bool", value);
    out = value == Py_True;
    return true;
}

PyObject* new_str(std::string_view text) {
    return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

bool json_text(PyObject* value, std::string& out) {
    PyObject* text = nullptr;
    if (PyUnicode_Check(value)) {
        text = value;
        // Taking a reference here lets both branches share the single release at the end.
        Py_INCREF(text);
    } else {
        PyObject* json = PyImport_ImportModule("json");
        if (!json) return false;
        text = PyObject_CallMethod(json, "dumps", "(O)", value);
        Py_DECREF(json);
        if (!text) return false;
        if (!PyUnicode_Check(text)) {
            Py_DECREF(text);
            PyErr_SetString(PyExc_TypeError, "json.dumps did not return a str");
            return false;
        }
    }
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(text, &size);
    // The bytes belong to the str object, so they are copied before its reference is released.
    if (data) out.assign(data, static_cast<std::size_t>(size));
    Py_DECREF(text);
    return data != nullptr;
}

PyObject* json_loads(std::string_view text) {
    PyObject* json = PyImport_ImportModule("json");
    if (!json) return nullptr;
    // The length is passed along, so the text need not end in a null byte.
    PyObject* result = PyObject_CallMethod(json, "loads", "(s#)", text.data(), static_cast<Py_ssize_t>(text.size()));
    Py_DECREF(json);
    return result;
}

}  // namespace marrowvine::python
