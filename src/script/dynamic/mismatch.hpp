// The two ways an argument converter refuses a script argument: the argument
// mismatch error naming the step (rendered diagnostic text carried by a runtime
// error without position), and the engine's data-type mismatch error.
#pragma once

#include <string>
#include <string_view>

#include "lang/error.hpp"
#include "lang/value.hpp"

namespace marrowvine::script::dynamic {

lang::ScriptEvalError argument_mismatch(std::string step, std::string expected, std::string found);
// Expected text, and the found type text of the value.
lang::ScriptEvalError type_mismatch(std::string expected, const lang::ScriptValue& value);

lang::ScriptEvalError has_t_mismatch(std::string expected, std::string found);
lang::ScriptEvalError choose_mismatch(std::string step, std::string expected, const lang::ScriptValue& value);
lang::ScriptEvalError select_pop_mismatch(std::string found);
lang::ScriptEvalError by_labels_mismatch(std::string element_type);
lang::ScriptEvalError glob_path_mismatch(std::string expected, std::string found);
// "a value of type {} (`{}`)".
std::string glob_path_found(const lang::ScriptValue& value);

}  // namespace marrowvine::script::dynamic
