/*
 * Reads a damage policy from text such as a setting; a result holds one of the two policies, and a
 * failure holds a message ready to show.
 */
#include "persist/store/store_options.hpp"

#include <fmt/format.h>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::store {

std::expected<DamagePolicy, std::string> DamagePolicy::parse(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  std::string lowered(text);
  // Lowers by hand, independent of the locale, so " Continue\n" matches "continue".
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (lowered == "maintenance") return DamagePolicy(Maintenance);
  if (lowered == "continue") return DamagePolicy(Continue);
  // Empty and all-blank text ends here too, and the message quotes the trimmed, lowered form.
  return std::unexpected(fmt::format(
      "unknown damage policy {}: expected \"maintenance\" (the default) or \"continue\"", dir::quoted(lowered)));
}

}  // namespace marrowvine::persist::store
