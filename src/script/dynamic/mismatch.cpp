/*
 * Builds the errors that argument converters return when a script argument has the wrong type or
 * form. Most helpers fill in a step name, expected text or found text and pass it to
 * argument_mismatch, which renders a structured error to text at once; type_mismatch instead uses
 * the engine's own error kind. Nothing is thrown here, so a converter has to return the result
 * itself, as in std::unexpected.
 */
#include "script/dynamic/mismatch.hpp"

#include <fmt/format.h>

#include "error/diagnostic.hpp"
#include "error/script_error.hpp"
#include "script/dynamic/text.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::dynamic {

lang::ScriptEvalError argument_mismatch(std::string step, std::string expected, std::string found) {
    error::ScriptError e(error::ScriptError::ArgumentMismatch{std::move(step), std::move(expected), std::move(found)});
    // Formatting happens here, so scripts receive plain text and the step, expected and found
    // fields can no longer be read apart.
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e)));
}

lang::ScriptEvalError type_mismatch(std::string expected, const lang::ScriptValue& value) {
    // The engine call takes the found type first and the expected text second, the reverse of this
    // function's parameters.
    return lang::ScriptEvalError::data_type_mismatch(registry::found_type_text(value), std::move(expected));
}

lang::ScriptEvalError has_t_mismatch(std::string expected, std::string found) {
    return argument_mismatch("has", std::move(expected), std::move(found));
}

lang::ScriptEvalError choose_mismatch(std::string step, std::string expected, const lang::ScriptValue& value) {
    return argument_mismatch(std::move(step), std::move(expected), registry::found_type_text(value));
}

lang::ScriptEvalError select_pop_mismatch(std::string found) {
    return argument_mismatch(
        "select", "select(\"a\"), select(Pop.all, \"a\") or select(Column.keys): a Pop first, then step labels as strings",
        std::move(found));
}

lang::ScriptEvalError by_labels_mismatch(std::string element_type) {
    return argument_mismatch("by", "a list of vertex-label strings",
                             fmt::format("a list with an element of type {}", element_type));
}

lang::ScriptEvalError glob_path_mismatch(std::string expected, std::string found) {
    return argument_mismatch("glob_path", std::move(expected), std::move(found));
}

std::string glob_path_found(const lang::ScriptValue& value) {
    return fmt::format("a value of type {} (`{}`)", registry::found_type_text(value), dynamic_text(value));
}

}  // namespace marrowvine::script::dynamic
