/*
 * Flattens key selections and string arguments, held as variants, into plain lists of strings,
 * handing the keys back untouched where a path among them has no plain-name form.
 */
#include "value/prop_key.hpp"

namespace marrowvine::value {

PropKeys::IntoNames PropKeys::into_names() && {
  if (std::holds_alternative<All>(v_)) return All{};
  std::vector<PropKey> keys;
  if (auto* one = std::get_if<PropKey>(&v_)) keys.push_back(std::move(*one));
  else keys = std::move(std::get<std::vector<PropKey>>(v_));
  // One path is enough to return the whole list as keys, so as_name() below, which throws on a
  // path, only ever meets names.
  for (const auto& k : keys)
    if (k.is_path()) return keys;
  Names names;
  names.reserve(keys.size());
  for (const auto& k : keys) names.push_back(k.as_name().str());
  return names;
}

ArgStrings ArgStrings::from(std::vector<SmallString>&& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (auto& s : list) out.push_back(s.str());
  // Leaves the caller's vector empty, as the rvalue overload consumes it.
  list.clear();
  return ArgStrings(std::move(out));
}

ArgStrings ArgStrings::from(const std::vector<SmallString>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& s : list) out.push_back(s.str());
  return ArgStrings(std::move(out));
}

std::optional<std::vector<std::string>> ArgStrings::to_list() const {
  if (std::holds_alternative<Absent>(v_)) return std::nullopt;
  if (const auto* one = std::get_if<std::string>(&v_)) return std::vector<std::string>{*one};
  return std::get<std::vector<std::string>>(v_);
}

}  // namespace marrowvine::value
