// to_lower() and to_upper(): the default full Unicode case mappings, the same
// in every environment (no locale rules); one character may become several.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "traversal/step/map_steps/string_frame.hpp"

namespace marrowvine::traversal::map_steps {

namespace step_to_lower {
value::ElementProperty transform(std::string_view text);
}  // namespace step_to_lower
namespace step_to_upper {
value::ElementProperty transform(std::string_view text);
}  // namespace step_to_upper

class StepToLower final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "to_lower", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepToLower>(*this); }
};

class StepToUpper final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "to_upper", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepToUpper>(*this); }
};

}  // namespace marrowvine::traversal::map_steps
