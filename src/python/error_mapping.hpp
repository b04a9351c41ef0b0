// Turning engine failures into the module's Python exceptions. This is the one
// place where the exception class is chosen.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string>
#include <string_view>

#include "lang/error.hpp"

namespace marrowvine::python {

struct MessageAndHelp {
    std::string message;
    std::optional<std::string> help;
};

// Splits a diagnostic text at its first "\nHelp: " marker; later help lines lose
// the six-blank indentation the renderer gave them. Pure; needs no interpreter lock.
MessageAndHelp split_message_and_help(std::string_view text);

// Which of the four exception classes a message selects: the first "Error: " or
// "Caused by: " line that opens with a known message decides.
enum class ErrorClass { Marrowvine, PermissionDenied, CommitRejected, ReturnedClosure };
ErrorClass classify_message(std::string_view message);

// A new (not raised) exception object; `help` and `cause` set as instance
// attributes. Needs the interpreter lock. Returns null only when Python itself
// cannot build the object (its error is then set).
PyObject* new_marrowvine_error(const std::string& message, const std::optional<std::string>& help);

// Maps a failed evaluation, looking through function-call and module wrappers to
// the innermost error first so a failure inside a script function keeps its class
// and help.
PyObject* map_eval_error(const lang::ScriptEvalError& error);

// Raises `exception` (a new reference, consumed) and returns null for the caller
// to hand back to Python.
PyObject* raise_exception(PyObject* exception);

}  // namespace marrowvine::python
