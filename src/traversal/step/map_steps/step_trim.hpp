// trim(), l_trim() and r_trim(): white space (the Unicode White_Space
// property) removed at both ends, at the start or at the end of each string.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "traversal/step/map_steps/string_frame.hpp"

namespace marrowvine::traversal::map_steps {

namespace step_trim {
// Takes a whole code point, so a caller must decode its text first: U+3000 is three bytes in
// UTF-8, and none of them alone would be recognised.
bool is_white_space(char32_t c);
// The same signature stands in three namespaces, one for each step, so the names do not clash.
value::ElementProperty transform(std::string_view text);
}  // namespace step_trim
namespace step_ltrim {
value::ElementProperty transform(std::string_view text);
}  // namespace step_ltrim
namespace step_rtrim {
value::ElementProperty transform(std::string_view text);
}  // namespace step_rtrim

// The inherited constructor takes the scope flag, true for local scope, and copying the step in
// clone_box() carries that flag along.
class StepTrim final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    // The flag alone picks the text: "trim()" when it is false, "trim(Scope.local)" when it is
    // true.
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "trim", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepTrim>(*this); }
};

class StepLTrim final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    // The name matches the one l_trim_scoped() gives the step.
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "l_trim", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLTrim>(*this); }
};

class StepRTrim final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    // Matches the name used by r_trim_scoped().
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "r_trim", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepRTrim>(*this); }
};

}  // namespace marrowvine::traversal::map_steps
