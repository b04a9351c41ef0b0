// The documentation index: one built-in table of rows (section, name, summary,
// example, result), looked up by a function's receiver section and a name key
// that ignores underscores and case, so a snake_case name and its camelCase
// alias share one row.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

namespace marrowvine::script::docs {

// The result text of an example that is not run (it needs files).
inline constexpr std::string_view kNotRun{"\0not run", 8};

struct DocRow {
    std::string_view section;
    std::string_view name;
    std::string_view summary;
    std::string_view example;
    std::string_view result;
};

// The built-in table, in its fixed order.
std::span<const DocRow> table();

// The name without "_" and with ASCII capitals lowered.
std::string key(std::string_view name);
// The section of a function whose first parameter has this type; "global" for none.
std::string receiver_of(std::optional<std::string_view> type_name);

class DocIndex {
public:
    // The three comment lines of the row found for (section, name), or none.
    std::vector<std::string> get(std::string_view section, std::string_view name);
    size_t cached() const { return cache_.size(); }

private:
    absl::flat_hash_map<std::pair<std::string, std::string>, std::vector<std::string>> cache_;
};

// The text without its leading and trailing blanks (space, tab, line breaks).
std::string_view trim(std::string_view s);

}  // namespace marrowvine::script::docs
