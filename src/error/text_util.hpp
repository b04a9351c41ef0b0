// Small text helpers of the error area: placeholder filling, joining and the names the help texts insert.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marrowvine::error::text {

// The names that help texts insert: the script language, the host and implementation language, the
// regular-expression engine and a pointer to its syntax.
inline constexpr std::string_view kScriptLanguage = "Tendril";
inline constexpr std::string_view kHostLanguage = "C++";
inline constexpr std::string_view kRegexEngine = "RE2";
inline constexpr std::string_view kRegexSyntaxDoc = "https://github.com/google/re2/wiki/Syntax";

using Binding = std::pair<std::string_view, std::string_view>;

// Replaces every "{name}" whose name is bound, in one pass (inserted values are not scanned again); every
// other brace is copied as it is.
std::string fill(std::string_view tpl, std::initializer_list<Binding> bindings);

std::string join(const std::vector<std::string>& items, std::string_view sep);
std::string join(const std::vector<std::string_view>& items, std::string_view sep);

bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);

// Twice a limit, saturating at the largest unsigned 64-bit value and raised to 1 when the result is 0.
std::uint64_t doubled_limit(std::uint64_t value);

}  // namespace marrowvine::error::text
