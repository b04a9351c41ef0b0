// Error context records: the query text of a failing traversal level, where a failing value came from.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::error {

// A traversal level as the user wrote it, when the optimizer changed it before running.
struct LogicalFrame {
  std::vector<std::string> steps{};
  // The written steps that the failing plan step stands for (several when folded into one).
  std::vector<std::size_t> positions{};
  bool operator==(const LogicalFrame&) const = default;
};

// The query text of one traversal level as it ran.
struct StepFrame {
  std::vector<std::string> steps{};
  std::size_t position = 0;
  std::optional<LogicalFrame> logical{};

  StepFrame with_logical(LogicalFrame frame) &&;
  StepFrame with_logical(LogicalFrame frame) const&;
  bool operator==(const StepFrame&) const = default;
};

// Where a value that failed a cast or an ordering came from. element_type must be a static text.
struct ValueOrigin {
  std::string_view element_type{};
  std::optional<std::string> element_id{};
  std::optional<std::string> element_label{};
  std::optional<std::string> property{};

  // The element for help texts: `vertex id="7" label="person"`.
  std::string element() const;
  // The element, then ` property="age"` when the origin names a property.
  std::string display() const;
  bool operator==(const ValueOrigin&) const = default;
};

// One located level of an error: its location ("2.0.1") and the level's step name.
struct StepPathEntry {
  std::string location{};
  std::string step_name{};
  bool operator==(const StepPathEntry&) const = default;
};

// The location segments of one failing level: the child index when present, then the step index or "?".
std::vector<std::string> level_segments(std::optional<std::size_t> child_index, std::optional<std::size_t> step_index);

}  // namespace marrowvine::error
