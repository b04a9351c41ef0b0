/*
 * Records the path-expression steps, refusing a malformed JSON path or bad glob options before any
 * step is added.
 */
#include "script/builder/path_steps.hpp"

#include <utility>

#include "error/diagnostic.hpp"
#include "script/builder/detail.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::source {

// The parsed form serves only as a check; the step keeps the text, which is why path is moved
// after parsing.
StepResult json_path(const Source& self, std::string path) {
    auto parsed = value::json_path::JsonPath::from_str(path);
    if (!parsed) return std::unexpected(lang::ScriptEvalError::runtime(error::format_diagnostic(parsed.error())));
    return add_step(self, step::JsonPathStep{std::move(path)});
}

Source glob_path(const Source& self, std::string pattern) {
    // Both optional settings stay unset here, while glob_path_with fills them from the script's
    // map.
    return add_step(self, step::GlobPath{std::move(pattern), std::nullopt, std::nullopt});
}

StepResult glob_path_with(const Source& self, std::string pattern, lang::ScriptObjectMap options) {
    auto read = dynamic::glob_path_options(std::move(options));
    if (!read) return std::unexpected(std::move(read.error()));
    return add_step(self, step::GlobPath{std::move(pattern), read->max_depth, std::move(read->prune)});
}

}  // namespace marrowvine::script::source
