// Help texts composed from the failing query: suggested larger limits, rewritten example queries, the math()
// language help and the modulator and merge-map helps of traversal errors.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/access_request.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::error {

using StepTexts = std::optional<std::vector<std::string>>;

std::string timeout_help(std::uint64_t limit_ms, const StepTexts& steps);
std::string repeat_limit_help(std::uint32_t max_loops, const std::optional<std::string>& loop_name,
                              std::string_view body, const StepTexts& steps);
std::string resource_limit_help(std::string_view limit, std::optional<std::uint64_t> max,
                                std::optional<std::uint64_t> observed);
std::string permission_denied_help(std::string_view step, const AccessRequest& request);
std::string glob_path_max_depth_help(const StepTexts& steps);
std::string repeat_without_body_help(std::string_view modulator, const std::optional<std::string>& prefix);
std::string property_map_help();
std::string repeat_inject_help();
std::string add_e_endpoint_help();

// (head, rest) of a glob_path("pattern"...) step text, split after the unescaped closing quote.
std::optional<std::pair<std::string_view, std::string_view>> split_glob_path_step(std::string_view step);

std::string math_expression_help(std::string_view expr, const MathErrorKind& kind, const StepTexts& steps);
std::optional<std::string> math_rewrite_query(const StepTexts& steps, std::string_view expr,
                                              const std::optional<std::string>& insert, std::string_view replacement);
std::string math_replace_identifier(std::string_view expr, std::string_view from, std::string_view to);

// A math() function close to a misspelt name: its edit distance, name and description.
struct CloseFunction {
  std::size_t distance;
  std::string_view name;
  std::string_view description;
};
std::vector<CloseFunction> math_close_functions(std::string_view name);

std::string with_modulator_help(std::string_view step, std::string_view reason);
std::string ring_modulator_help(std::string_view step);
std::string dedup_modulator_help(std::string_view reason);
std::string group_modulator_help(std::string_view step, std::string_view reason);
std::string value_map_modulator_help(std::string_view reason);
std::string invalid_modulator_help(const TraverserError::InvalidModulator& e);
std::string invalid_merge_map_help(const TraverserError::InvalidMergeMap& e);
std::string merge_override_help(const TraverserError::MergeOverride& e);
std::string merge_vertex_unresolved_help(const TraverserError::MergeVertexUnresolved& e);

}  // namespace marrowvine::error
