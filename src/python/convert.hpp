// Values across the Python boundary: the `params` dict into named graph values
// before a script runs, and a script's result into native Python objects after
// it has run. Both run on the calling thread with the interpreter lock held.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <expected>
#include <optional>

#include "lang/error.hpp"
#include "lang/value.hpp"
#include "script/eval/scope.hpp"

namespace marrowvine::python {

// Converts every entry of `params` (a dict, or null/None for none). Returns
// false with TypeError (a key that is not a str) or MarrowvineError (a value
// with no graph form) set.
bool params_from_dict(PyObject* params, script::eval::NamedParams& out);

// A new reference to the Python form of `value`, or null with an error set.
// Works with an explicit work list: no recursion, however deep the value.
PyObject* dynamic_to_pyobject(lang::ScriptValue value);
// The same, reading the value in place and leaving it to the caller.
PyObject* pyobject_of(const lang::ScriptValue& value);

// Sets and returns (as null) the MarrowvineError refusing a value with no Python form.
// Checked on the script's worker before the result is handed over (inside an
// atomic run's unit, so that a result Python cannot take rolls it back): the
// error naming, as scripts name it, the first value dynamic_to_pyobject could not
// convert; nothing when the whole value converts.
std::expected<void, lang::ScriptEvalError> check_convertible(const lang::ScriptValue& value);
PyObject* type_name_error(const lang::ScriptValue& value);

// The map form of a terminal's result object (an execution result or profile
// metrics), or none for any other value.
std::optional<lang::ScriptValue> terminal_result_map(const lang::ScriptValue& value);

}  // namespace marrowvine::python
