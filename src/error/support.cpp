/*
 * Holds the display helpers for access requests, step frames and value origins, and the index
 * segments from which step failure messages build their position. Absent parts are left out of the
 * text, except a missing step index, which shows as "?".
 */
#include <fmt/format.h>

#include "error/access_request.hpp"
#include "error/error_context.hpp"

namespace marrowvine::error {

std::string_view display_name(ActionKind kind) {
  switch (kind) {
    case ActionKind::Read: return "Read";
    case ActionKind::Create: return "Create";
    case ActionKind::Update: return "Update";
    case ActionKind::Delete: return "Delete";
    case ActionKind::Execute: return "Execute";
    case ActionKind::Custom: return "Custom";
  }
  // Reached only by a value outside the listed enumerators, such as one made by a cast.
  return "Custom";
}

std::string_view display_name(ResourceKind kind) {
  switch (kind) {
    case ResourceKind::Data: return "Data";
    case ResourceKind::Schema: return "Schema";
    case ResourceKind::File: return "File";
    case ResourceKind::Option: return "Option";
    case ResourceKind::Definition: return "Definition";
    case ResourceKind::Custom: return "Custom";
  }
  return "Custom";
}

std::string AccessRequest::display() const { return fmt::format("{} {}", action, resource); }

// Called on a temporary, this reuses the frame and moves it out, while the overload below copies
// and leaves the original unchanged.
StepFrame StepFrame::with_logical(LogicalFrame frame) && {
  logical = std::move(frame);
  return std::move(*this);
}

StepFrame StepFrame::with_logical(LogicalFrame frame) const& {
  StepFrame copy = *this;
  copy.logical = std::move(frame);
  return copy;
}

std::string ValueOrigin::element() const {
  std::string out(element_type);
  // Each part brings its own leading space, so a type alone gives no trailing blank.
  if (element_id) out += fmt::format(" id=\"{}\"", *element_id);
  if (element_label) out += fmt::format(" label=\"{}\"", *element_label);
  return out;
}

std::string ValueOrigin::display() const {
  std::string out = element();
  if (property) out += fmt::format(" property=\"{}\"", *property);
  return out;
}

std::vector<std::string> level_segments(std::optional<std::size_t> child_index, std::optional<std::size_t> step_index) {
  std::vector<std::string> out;
  // Child 2 and step 5 give "2", "5"; with neither known the result is "?", so it is never empty.
  if (child_index) out.push_back(std::to_string(*child_index));
  out.push_back(step_index ? std::to_string(*step_index) : std::string("?"));
  return out;
}

}  // namespace marrowvine::error
