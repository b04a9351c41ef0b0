/*
 * Turns an engine error into a Python exception object. map_eval_error() picks the text,
 * split_message_and_help() cuts a help section off it where the text came from a string value, and
 * new_marrowvine_error() chooses the exception class by reading the message lines and attaches the
 * help. raise_exception() then sets the finished object as the current error. The choice of class
 * rests on the wording of the message alone, so the phrases compared in classify_message() must
 * match the engine's texts.
 */
#include "python/error_mapping.hpp"

#include <cstdint>
#include <vector>

#include "python/exceptions.hpp"

namespace marrowvine::python {
namespace {

// The leading newline is part of the marker, so help is split off only where it starts a line
// after the first.
constexpr std::string_view help_marker = "\nHelp: ";

// Lines end at '\n'; a '\r' just before it goes with it; a final newline makes
// no empty last line.
std::vector<std::string_view> cut_lines(std::string_view text) {
    // The views point into the text, which must outlive them. "a\r\n\nb\n" gives "a", "" and "b":
    // inner empty lines are kept.
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        size_t end = nl;
        // The bound keeps an empty line from looking at the byte before its own start.
        if (end > start && text[end - 1] == '\r') --end;
        lines.push_back(text.substr(start, end - start));
        start = nl + 1;
    }
    return lines;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// Decodes one UTF-8 character at `i`; returns its length, or 0 when the bytes
// do not form one (such a byte is not white space).
size_t decode(std::string_view s, size_t i, char32_t& out) {
    // The lead byte gives the length and each following byte adds six bits. For C2 A0 the length
    // is 2, the lead leaves 2, and (2 << 6) | 0x20 is 0xA0, a no-break space.
    auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    out = c;
    return len;
}

std::string_view trim_leading_white_space(std::string_view line) {
    size_t i = 0;
    while (i < line.size()) {
        char32_t c = 0;
        size_t len = decode(line, i, c);
        if (len == 0 || !is_white_space(c)) break;
        i += len;
    }
    return line.substr(i);
}

}  // namespace

// "Error: x\nHelp: a\n      b" gives the message "Error: x" and the help "a\nb". Continuation
// lines lose indentation in steps of six, the width of "Help: ", so eight spaces leave two.
// Without a marker the help is absent; with a marker and nothing after it, the help is an empty
// string.
MessageAndHelp split_message_and_help(std::string_view text) {
    size_t p = text.find(help_marker);
    if (p == std::string_view::npos) return {std::string(text), std::nullopt};
    MessageAndHelp out{std::string(text.substr(0, p)), std::string()};
    auto lines = cut_lines(text.substr(p + 1));
    std::string help;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (i == 0) {
            while (line.starts_with("Help: ")) line.remove_prefix(6);
        } else {
            while (line.starts_with("      ")) line.remove_prefix(6);
        }
        if (i > 0) help += '\n';
        help += line;
    }
    out.help = std::move(help);
    return out;
}

// The first matching line decides, whether it is the error itself or one of its causes, however
// far indented. "Error: x\n  Caused by: Permission denied for 'y'" is PermissionDenied, but the
// same phrase without either prefix is passed over.
ErrorClass classify_message(std::string_view message) {
    for (std::string_view line : cut_lines(message)) {
        line = trim_leading_white_space(line);
        std::string_view tail;
        if (line.starts_with("Error: ")) {
            tail = line.substr(7);
        } else if (line.starts_with("Caused by: ")) {
            tail = line.substr(11);
        } else {
            continue;
        }
        if (tail.starts_with("Permission denied for '")) return ErrorClass::PermissionDenied;
        if (tail.starts_with("The commit was rejected by the commit hook '")) return ErrorClass::CommitRejected;
        if (tail.starts_with("A script run as one unit cannot return a closure")) return ErrorClass::ReturnedClosure;
    }
    return ErrorClass::Marrowvine;
}

// Returns a new reference, or null when the class, the text or the exception object could not be
// made. Bytes that are not UTF-8 become replacement characters instead of failing the conversion.
PyObject* new_marrowvine_error(const std::string& message, const std::optional<std::string>& help) {
    PyObject* type = nullptr;
    switch (classify_message(message)) {
        case ErrorClass::PermissionDenied: type = permission_denied_error_type(); break;
        case ErrorClass::CommitRejected: type = commit_rejected_error_type(); break;
        case ErrorClass::ReturnedClosure: type = returned_closure_error_type(); break;
        case ErrorClass::Marrowvine: type = marrowvine_error_type(); break;
    }
    if (type == nullptr) return nullptr;
    PyObject* text = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace");
    if (text == nullptr) return nullptr;
    PyObject* exception = PyObject_CallOneArg(type, text);
    Py_DECREF(text);
    if (exception == nullptr) return nullptr;
    PyObject* help_value = Py_None;
    Py_INCREF(help_value);
    if (help) {
        Py_DECREF(help_value);
        help_value = PyUnicode_DecodeUTF8(help->data(), static_cast<Py_ssize_t>(help->size()), "replace");
    }
    // A failure to set an attribute leaves the exception without it; the
    // exception itself is still what the caller raises.
    if (help_value == nullptr || PyObject_SetAttrString(exception, "help", help_value) < 0) PyErr_Clear();
    // May be null here, when decoding the help failed.
    Py_XDECREF(help_value);
    if (PyObject_SetAttrString(exception, "cause", Py_None) < 0) PyErr_Clear();
    return exception;
}

// A string carried by the innermost error is used as it stands, even when empty, which is why a
// flag and not the text tells whether one was found. Other kinds and values that are not strings
// fall back to the text of the outer error, unsplit and with no help.
PyObject* map_eval_error(const lang::ScriptEvalError& error) {
    const lang::ScriptEvalError& inner = error.innermost();
    MessageAndHelp parts;
    bool carries_text = false;
    if (inner.kind() == lang::ErrorKind::Runtime || inner.kind() == lang::ErrorKind::Termination) {
        const lang::ScriptValue& value = inner.value();
        if (value.is_string()) {
            parts = split_message_and_help(value.as_string());
            carries_text = true;
        } else if (value.is_shared()) {
            // A cell being written cannot be read; the engine's own text serves then.
            if (auto content = value.try_read(); content && content->is_string()) {
                parts = split_message_and_help(content->as_string());
                carries_text = true;
            }
        }
    }
    if (!carries_text) parts = {error.text(true), std::nullopt};
    return new_marrowvine_error(parts.message, parts.help);
}

// Takes over the reference: PyErr_SetObject keeps its own, so this one is released. A null
// argument passes through, leaving the error that making the exception had set.
PyObject* raise_exception(PyObject* exception) {
    if (exception == nullptr) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exception)), exception);
    Py_DECREF(exception);
    return nullptr;
}

}  // namespace marrowvine::python
