/*
 * Builds, copies and prints the errors that script compilation and evaluation report. The
 * factories fill one value type whose kind decides which of its payload fields carry meaning:
 * texts, an index and length, or a script value. Function-call and module errors own the error
 * they wrap, which forms a chain that copying duplicates, innermost() walks and text() prints
 * recursively. A caller may build an error without a position and set one later, and the message
 * is put together only when text() is called.
 */
#include "lang/error.hpp"

#include <fmt/format.h>

#include "lang/display_text.hpp"

namespace marrowvine::lang {

ScriptPosition ScriptPosition::at(uint32_t line, uint32_t column) {
    if (line == 0 || column == 0 || line > 65535 || column > 65535) return {};
    return {static_cast<uint16_t>(line), static_cast<uint16_t>(column)};
}

std::string ScriptPosition::to_string() const { return fmt::format("line {}, position {}", line, column); }

// The wrapped error sits in a unique_ptr, so it is cloned; make_unique calls this constructor
// again for each level, and the two chains share no nodes.
ScriptEvalError::ScriptEvalError(const ScriptEvalError& o)
    : kind_(o.kind_), pos_(o.pos_), text1_(o.text1_), text2_(o.text2_), index_(o.index_), length_(o.length_),
      value_(o.value_), inner_(o.inner_ ? std::make_unique<ScriptEvalError>(*o.inner_) : nullptr) {}

ScriptEvalError& ScriptEvalError::operator=(const ScriptEvalError& o) {
    // The temporary is complete before this object changes, so a throwing copy leaves it intact,
    // and assigning from an error inside its own chain works. Being an rvalue, it selects the move
    // assignment rather than recursing here.
    if (this != &o) *this = ScriptEvalError(o);
    return *this;
}

// A moved-from wrapper keeps its kind but has a null inner_, a state that innermost() and text()
// both accept.
ScriptEvalError::ScriptEvalError(ScriptEvalError&&) noexcept = default;
ScriptEvalError& ScriptEvalError::operator=(ScriptEvalError&&) noexcept = default;
ScriptEvalError::~ScriptEvalError() = default;

void ScriptEvalError::set_inner(ScriptEvalError inner) { inner_ = std::make_unique<ScriptEvalError>(std::move(inner)); }

// Leaves index_, length_, value_ and inner_ at their defaults; factories that need them fill them
// in afterwards.
ScriptEvalError ScriptEvalError::make(ErrorKind kind, std::string t1, std::string t2, ScriptPosition pos) {
    ScriptEvalError e;
    e.kind_ = kind;
    e.pos_ = pos;
    e.text1_ = std::move(t1);
    e.text2_ = std::move(t2);
    return e;
}

ScriptEvalError ScriptEvalError::parse(std::string d, ScriptPosition p) {
    return make(ErrorKind::Parse, std::move(d), "", p);
}
ScriptEvalError ScriptEvalError::variable_not_found(std::string n, ScriptPosition p) {
    return make(ErrorKind::VariableNotFound, std::move(n), "", p);
}
ScriptEvalError ScriptEvalError::function_not_found(std::string s, ScriptPosition p) {
    return make(ErrorKind::FunctionNotFound, std::move(s), "", p);
}
ScriptEvalError ScriptEvalError::in_function_call(std::string name, std::string source, ScriptEvalError inner,
                                                  ScriptPosition p) {
    // The wrapper takes its own position and the inner error keeps its own. The source goes to
    // text2_, which text() does not print.
    auto e = make(ErrorKind::InFunctionCall, std::move(name), std::move(source), p);
    e.set_inner(std::move(inner));
    return e;
}
ScriptEvalError ScriptEvalError::in_module(std::string name, ScriptEvalError inner, ScriptPosition p) {
    auto e = make(ErrorKind::InModule, std::move(name), "", p);
    e.set_inner(std::move(inner));
    return e;
}
// Both types are plain strings, so swapped arguments would compile and merely reverse the message:
// found comes first, expected second.
ScriptEvalError ScriptEvalError::data_type_mismatch(std::string found, std::string expected, ScriptPosition p) {
    return make(ErrorKind::DataTypeMismatch, std::move(found), std::move(expected), p);
}
ScriptEvalError ScriptEvalError::output_type_mismatch(std::string found, std::string expected, ScriptPosition p) {
    return make(ErrorKind::OutputTypeMismatch, std::move(found), std::move(expected), p);
}
ScriptEvalError ScriptEvalError::indexing_type(std::string t, ScriptPosition p) {
    return make(ErrorKind::IndexingType, std::move(t), "", p);
}
ScriptEvalError ScriptEvalError::array_index_out_of_bounds(int64_t i, int64_t len, ScriptPosition p) {
    auto e = make(ErrorKind::ArrayIndexOutOfBounds, "", "", p);
    e.index_ = i;
    e.length_ = len;
    return e;
}
ScriptEvalError ScriptEvalError::string_index_out_of_bounds(int64_t i, int64_t len, ScriptPosition p) {
    // Same payload as the array error; only the kind differs, which makes text() say "characters"
    // instead of "elements".
    auto e = array_index_out_of_bounds(i, len, p);
    e.kind_ = ErrorKind::StringIndexOutOfBounds;
    return e;
}
ScriptEvalError ScriptEvalError::property_not_found(std::string n, ScriptPosition p) {
    return make(ErrorKind::PropertyNotFound, std::move(n), "", p);
}
ScriptEvalError ScriptEvalError::assignment_to_constant(std::string n, ScriptPosition p) {
    return make(ErrorKind::AssignmentToConstant, std::move(n), "", p);
}
ScriptEvalError ScriptEvalError::arithmetic(std::string d, ScriptPosition p) {
    return make(ErrorKind::Arithmetic, std::move(d), "", p);
}
ScriptEvalError ScriptEvalError::too_many_operations(ScriptPosition p) {
    return make(ErrorKind::TooManyOperations, "", "", p);
}
ScriptEvalError ScriptEvalError::stack_overflow(ScriptPosition p) {
    return make(ErrorKind::StackOverflow, "", "", p);
}
ScriptEvalError ScriptEvalError::data_too_large(std::string what, ScriptPosition p) {
    return make(ErrorKind::DataTooLarge, std::move(what), "", p);
}
ScriptEvalError ScriptEvalError::variable_in_use(std::string n, ScriptPosition p) {
    return make(ErrorKind::VariableInUse, std::move(n), "", p);
}
// The payload is the script value itself, so text1() and text2() stay empty and readers must use
// value().
ScriptEvalError ScriptEvalError::runtime(ScriptValue v, ScriptPosition p) {
    ScriptEvalError e;
    e.kind_ = ErrorKind::Runtime;
    e.value_ = std::move(v);
    e.pos_ = p;
    return e;
}
ScriptEvalError ScriptEvalError::runtime(std::string message, ScriptPosition p) {
    // The message becomes a string value, so host messages and thrown script values are read the
    // same way.
    return runtime(ScriptValue::string(std::move(message)), p);
}
ScriptEvalError ScriptEvalError::termination(ScriptValue v, ScriptPosition p) {
    auto e = runtime(std::move(v), p);
    e.kind_ = ErrorKind::Termination;
    return e;
}

// Stops at the first error that is not a wrapper, or at a wrapper holding nothing, so a plain
// error returns itself. InModule around InFunctionCall around VariableNotFound gives the last. The
// reference points into this error's chain and must not outlive it.
const ScriptEvalError& ScriptEvalError::innermost() const {
    const ScriptEvalError* e = this;
    while ((e->kind_ == ErrorKind::InFunctionCall || e->kind_ == ErrorKind::InModule) && e->inner_) e = e->inner_.get();
    return *e;
}

std::string ScriptEvalError::text(bool with_position) const {
    std::string body;
    // Every kind has a case and there is no default; a kind added without one would print an empty
    // body.
    switch (kind_) {
        case ErrorKind::Runtime:
        // Returning here skips the position suffix added after the switch.
        case ErrorKind::Termination: return display_text(value_);
        case ErrorKind::Parse: body = "Syntax error: " + text1_; break;
        case ErrorKind::VariableNotFound: body = "Variable not found: " + text1_; break;
        case ErrorKind::FunctionNotFound: body = "Function not found: " + text1_; break;
        case ErrorKind::InFunctionCall:
            body = fmt::format("Error in call to function '{}': {}", text1_, inner_ ? inner_->text(true) : "");
            break;
        case ErrorKind::InModule:
            body = fmt::format("Error in module '{}': {}", text1_, inner_ ? inner_->text(true) : "");
            break;
        case ErrorKind::DataTypeMismatch: body = fmt::format("Data type incorrect: {} (expecting {})", text1_, text2_); break;
        case ErrorKind::OutputTypeMismatch:
            body = fmt::format("Output type incorrect: {} (expecting {})", text1_, text2_);
            break;
        case ErrorKind::IndexingType: body = "Indexing not supported for " + text1_; break;
        case ErrorKind::ArrayIndexOutOfBounds:
            // The index is printed as it was passed in, so a negative one stays negative: -4 with
            // length 3 reads "Array index -4 out of bounds: 3 elements".
            body = fmt::format("Array index {} out of bounds: {} elements", index_, length_);
            break;
        case ErrorKind::StringIndexOutOfBounds:
            body = fmt::format("String index {} out of bounds: {} characters", index_, length_);
            break;
        case ErrorKind::PropertyNotFound: body = "Property not found: " + text1_; break;
        case ErrorKind::AssignmentToConstant: body = "Cannot modify constant " + text1_; break;
        case ErrorKind::Arithmetic: body = "Arithmetic error: " + text1_; break;
        case ErrorKind::TooManyOperations: body = "Too many operations"; break;
        case ErrorKind::StackOverflow: body = "Stack overflow"; break;
        // Here text1_ opens the sentence, so data_too_large() needs a noun phrase naming what grew
        // too large.
        case ErrorKind::DataTooLarge: body = text1_ + " exceeds maximum limit"; break;
        case ErrorKind::VariableInUse: body = fmt::format("Variable '{}' is in use by a running call", text1_); break;
    }
    if (with_position && !pos_.is_none()) body += " (" + pos_.to_string() + ")";
    return body;
}

}  // namespace marrowvine::lang
