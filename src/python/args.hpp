// Argument parsing for the binding's methods in the fast-call convention with
// keywords, and the small conversions every method shares. Errors follow the
// interpreter's own wording, so a caller sees the same TypeError a Python
// function of the same signature would raise.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace marrowvine::python {

struct Signature {
    const char* function;                  // "execute", shown as "execute()"
    std::span<const char* const> names;    // every argument, positional ones first
    std::size_t max_positional = 0;        // how many may come by position
    std::size_t required = 0;              // the first `required` must be given
};

// Fills `out[i]` (borrowed, or null when absent) for every name. Returns false
// with a TypeError set for missing, surplus, repeated or unknown arguments.
bool parse_fastcall(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    PyObject** out);
// The same for the (tuple, dict) convention of type constructors.
bool parse_tuple_dict(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Null or None.
inline bool absent(PyObject* value) { return value == nullptr || value == Py_None; }

// TypeError "{function}() argument '{name}' must be {expected}, not {type}"; returns false.
bool argument_type_error(const char* function, const char* name, const char* expected, PyObject* given);

// A path argument: a str, taken as UTF-8. An embedded NUL is a ValueError
// ("embedded null byte", as the interpreter's own file functions say): the
// operating system would see the path cut there, and so another file.
bool path_argument(const char* function, const char* name, PyObject* value, std::string& out);

// An optional unsigned 64-bit count: absent or None gives none; an int in range
// gives its value; another type is a TypeError naming the argument; an int out
// of range is the interpreter's own OverflowError. Returns false on error.
bool optional_u64(const char* function, const char* name, PyObject* value, std::optional<std::uint64_t>& out);

// A bool that must be exactly True or False when given.
bool optional_bool(const char* function, const char* name, PyObject* value, bool& out);

// A new str from UTF-8 bytes (invalid bytes replaced); null with an error set on failure.
PyObject* new_str(std::string_view text);

// The text of a str unchanged, otherwise json.dumps of the object; false with
// an error set on failure.
bool json_text(PyObject* value, std::string& out);

// json.loads(text); null with an error set on failure.
PyObject* json_loads(std::string_view text);

}  // namespace marrowvine::python
