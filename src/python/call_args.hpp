// The named arguments of call_query made into one script map straight from the Python values,
// where that gives exactly what parse_json reads from their json.dumps text.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>

#include "lang/value.hpp"
#include "script/limits.hpp"

namespace marrowvine::python {

// The map parse_json would read from json.dumps(params, default=str), made without the text.
// Nothing when that cannot be sure to be the same value: a type json.dumps treats its own way
// (a dict subclass, a list or tuple subclass, a value it would pass to str), an int past the
// double range, a string CPython cannot give as UTF-8 (a lone surrogate), nesting the reader
// refuses, or a string, list or map over the size limits. The caller then takes the text route,
// which meets and reports each of these as before. Runs no Python code; no error is left set.
std::optional<lang::ScriptValue> direct_call_args(PyObject* params, const script::ScriptLimits& limits);

// JSON text that parse_json reads back into `args` (a value direct_call_args made): for a run
// that must read its arguments from text after all.
std::string call_args_json(const lang::ScriptValue& args);

}  // namespace marrowvine::python
