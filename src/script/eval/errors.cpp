/*
 * Turns an engine error into the one callers get: the limit test comes first and replaces the
 * whole error, otherwise the kind decides which texts have their type names rewritten.
 */
#include "script/eval/errors.hpp"

#include "error/diagnostic.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::eval {

lang::ScriptEvalError map_eval_error(lang::ScriptEvalError error, const ScriptLimits& limits) {
    // The replacement is a new error, so the position is handed over explicitly.
    if (auto limit = limits::resource_limit_from_engine_error(error, limits))
        return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(*limit)),
                                              error.position());
    switch (error.kind()) {
        case lang::ErrorKind::FunctionNotFound:
            error.set_text1(registry::display_type_names_in(error.text1()));
            break;
        case lang::ErrorKind::InFunctionCall:
            // Nested calls wrap errors in one another, so the recursion maps the innermost cause
            // too; a wrapper with no inner error stays unchanged.
            if (const lang::ScriptEvalError* inner = error.inner()) error.set_inner(map_eval_error(*inner, limits));
            break;
        case lang::ErrorKind::DataTypeMismatch:
        case lang::ErrorKind::OutputTypeMismatch:
            error.set_text1(registry::display_type_names_in(error.text1()));
            error.set_text2(registry::display_type_names_in(error.text2()));
            break;
        case lang::ErrorKind::IndexingType: error.set_text1(registry::display_type_names_in(error.text1())); break;
        default: break;
    }
    return error;
}

}  // namespace marrowvine::script::eval
