// ExecutionPolicy: the host's default values for execution options and the
// option keys scripts may not override. The run driver resolves each option:
// a locked key set by a script fails the run, an unlocked one set by a script
// wins, otherwise the default applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/text_hash.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph {

struct ExecutionPolicy {
  absl::flat_hash_map<std::string, value::ElementProperty, TextHash, TextEq> defaults;
  absl::flat_hash_set<std::string, TextHash, TextEq> locked;

  std::optional<value::ElementProperty> default_for(std::string_view key) const {
    if (defaults.empty()) return std::nullopt;
    auto it = defaults.find(key);
    if (it == defaults.end()) return std::nullopt;
    return it->second;
  }
  bool is_locked(std::string_view key) const { return !locked.empty() && locked.contains(key); }
  void set_default(std::string_view key, value::ElementProperty v) { defaults.insert_or_assign(std::string(key), std::move(v)); }
  // Forbids scripts to set the key. "memory.headroom" decides the limit that "memory.limit" "auto" resolves
  // to, so locking the limit locks the headroom with it.
  void lock(std::string_view key) {
    locked.insert(std::string(key));
    if (key == "memory.limit") locked.insert("memory.headroom");
  }
  ExecutionPolicy clone() const { return *this; }
};

}  // namespace marrowvine::graph
