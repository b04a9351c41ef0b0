/*
 * Checks how the text of a script error becomes a Python exception. The text is split into a
 * message and an optional help part, the message's labelled lines select an exception class, and
 * the exception object carries the help and cause as attributes. The pieces are tested one by one
 * first, then together through map_eval_error, and last the classes themselves. Tests that touch
 * Python objects take the GIL for their whole body.
 */
#include <string>

#include "python/error_mapping.hpp"
#include "python/exceptions.hpp"
#include "python_env.hpp"

namespace marrowvine::python {
namespace {

// One row of the table below. A null help means that no marker was found, while an empty one means
// that the marker was there with nothing after it.
struct SplitCase {
    const char* text;
    const char* message;
    const char* help;  // null: none
};

TEST(SplitMessageAndHelp, CutsAtTheFirstMarkerAndUnindentsLaterLines) {
    // Later help lines lose a six-space indent as often as it fits: 6 spaces leave none, 8 leave
    // two and 12 leave none again. A doubled marker is removed in the same way, but a marker on a
    // later line stays as text. With CRLF input the message keeps its carriage return, while the
    // help lines drop theirs.
    const SplitCase cases[] = {
        {"Error: plain", "Error: plain", nullptr},
        {"Error: x\nHelp: do this", "Error: x", "do this"},
        {"Error: x\nHelp: one\n      two\n        three\n            four\n", "Error: x", "one\ntwo\n  three\nfour"},
        {"Help: at the start has no newline before it", "Help: at the start has no newline before it", nullptr},
        {"Error: x\nHelp: ", "Error: x", ""},
        {"Error: x\nHelp: Help: doubled", "Error: x", "doubled"},
        {"Error: x\r\nHelp: a\r\n      b\r\n", "Error: x\r", "a\nb"},
        {"Error: x\nHelp: first\nHelp: second marker stays", "Error: x", "first\nHelp: second marker stays"},
    };
    for (const auto& c : cases) {
        auto got = split_message_and_help(c.text);
        EXPECT_EQ(got.message, c.message) << c.text;
        if (c.help == nullptr) {
            EXPECT_FALSE(got.help.has_value()) << c.text;
        } else {
            // This must be an ASSERT, because the next line dereferences the optional.
            ASSERT_TRUE(got.help.has_value()) << c.text;
            EXPECT_EQ(*got.help, c.help) << c.text;
        }
    }
}

TEST(ClassifyMessage, TheFirstLabelledLineWithAKnownOpeningDecides) {
    // Matching is case-sensitive, and the opening must directly follow an "Error:" or "Caused by:"
    // label. Labelled lines without a known opening are passed over, so in the long case the third
    // line decides before the fourth is reached. Text that matches nothing falls back to the
    // general class. The literal split before "Error" is needed: E is a hex digit and would
    // otherwise be read as part of the escape.
    const std::pair<const char*, ErrorClass> cases[] = {
        {"Error: Permission denied for 'add_v' (create data): no", ErrorClass::PermissionDenied},
        {"Error: failed\n   Caused by: The commit was rejected by the commit hook 'audit': no",
         ErrorClass::CommitRejected},
        {"Error: A script run as one unit cannot return a closure", ErrorClass::ReturnedClosure},
        {"\xE3\x80\x80\xC2\xA0" "Error: Permission denied for 'x' (r): y", ErrorClass::PermissionDenied},
        {"Error: permission denied for 'x' (r): y", ErrorClass::Marrowvine},
        {"Error: oops Permission denied for 'x'", ErrorClass::Marrowvine},
        {"Warning: Permission denied for 'x' (r): y", ErrorClass::Marrowvine},
        {"Error: The commit was rejected by the commit hook", ErrorClass::Marrowvine},
        {"Error: one\nCaused by: two\nCaused by: Permission denied for 'x' (r)\nError: A script run as one unit "
         "cannot return a closure",
         ErrorClass::PermissionDenied},
        {"", ErrorClass::Marrowvine},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(classify_message(text), expected) << text;
}

// Returns distinct marks for a missing attribute and for None, so a test can tell them apart. Any
// other value has to be a str.
std::string attr_text(PyObject* object, const char* name) {
    PyObject* value = PyObject_GetAttrString(object, name);
    if (value == nullptr) {
        // The failed lookup leaves an AttributeError pending, which would disturb later Python
        // calls if it were not cleared.
        PyErr_Clear();
        return "<missing>";
    }
    // The text is copied before the reference is released, since the UTF-8 buffer belongs to the
    // Python object.
    std::string out = value == Py_None ? "<None>" : PyUnicode_AsUTF8(value);
    Py_DECREF(value);
    return out;
}

std::string type_name(PyObject* object) { return Py_TYPE(object)->tp_name; }

TEST(NewMarrowvineError, BuildsTheSelectedClassWithHelpAndCause) {
    // PyGILState_Ensure works whether or not this thread already holds the GIL, and needs the
    // matching release at the end.
    PyGILState_STATE gil = PyGILState_Ensure();
    PyObject* e = new_marrowvine_error("Error: Permission denied for 'v' (read data): no", std::string("ask"));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(type_name(e), "PermissionDeniedError");
    EXPECT_EQ(attr_text(e, "help"), "ask");
    // The attribute exists even when there is no cause, so Python code can read it without
    // checking first.
    EXPECT_EQ(attr_text(e, "cause"), "<None>");
    EXPECT_TRUE(PyObject_IsInstance(e, marrowvine_error_type()));
    PyObject* s = PyObject_Str(e);
    EXPECT_STREQ(PyUnicode_AsUTF8(s), "Error: Permission denied for 'v' (read data): no");
    Py_DECREF(s);
    Py_DECREF(e);

    e = new_marrowvine_error("Error: plain", std::nullopt);
    EXPECT_EQ(type_name(e), "MarrowvineError");
    EXPECT_EQ(attr_text(e, "help"), "<None>");
    Py_DECREF(e);
    PyGILState_Release(gil);
}

TEST(MapEvalError, LooksThroughFunctionWrappersToTheCarriedText) {
    PyGILState_STATE gil = PyGILState_Ensure();
    auto inner = lang::ScriptEvalError::runtime(
        lang::ScriptValue::string("Error: Permission denied for 'v' (read data): no\nHelp: grant it"));
    // The outer error only names the function; the class and help expected below can come only
    // from the inner text.
    auto wrapped = lang::ScriptEvalError::in_function_call("helper", "", std::move(inner));
    PyObject* e = map_eval_error(wrapped);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(type_name(e), "PermissionDeniedError");
    EXPECT_EQ(attr_text(e, "help"), "grant it");
    Py_DECREF(e);

    // A raised number has no diagnostic text: the engine's own rendering, no help.
    e = map_eval_error(lang::ScriptEvalError::runtime(lang::ScriptValue::integer(42)));
    EXPECT_EQ(type_name(e), "MarrowvineError");
    EXPECT_EQ(attr_text(e, "help"), "<None>");
    Py_DECREF(e);

    // A string held in a shared cell counts as the string.
    auto cell = lang::ScriptValue::shared_cell(
        lang::ScriptValue::string("Error: A script run as one unit cannot return a closure"));
    // A termination is classified by its carried text just as a runtime error is.
    e = map_eval_error(lang::ScriptEvalError::termination(cell));
    EXPECT_EQ(type_name(e), "ReturnedClosureError");
    Py_DECREF(e);
    PyGILState_Release(gil);
}

TEST(ExceptionClasses, AreCreatedOnceWithTheirHierarchy) {
    PyGILState_STATE gil = PyGILState_Ensure();
    // The same pointer from both calls matters: an except clause compares class identity, so a
    // second copy of the class would not catch errors made from the first.
    EXPECT_EQ(marrowvine_error_type(), marrowvine_error_type());
    for (PyObject* sub : {permission_denied_error_type(), commit_rejected_error_type(),
                          returned_closure_error_type()}) {
        // PyObject_IsSubclass returns -1 on an error, so comparing with 1 keeps a failure from
        // passing as true.
        EXPECT_EQ(PyObject_IsSubclass(sub, marrowvine_error_type()), 1);
    }
    // The default sits on the class itself, so help can be read even without an instance that sets
    // it.
    EXPECT_EQ(attr_text(marrowvine_error_type(), "help"), "<None>");
    EXPECT_EQ(attr_text(marrowvine_error_type(), "__module__"), "marrowvine");
    PyGILState_Release(gil);
}

}  // namespace
}  // namespace marrowvine::python
