// split(): each string into a list of strings, at a separator, into single
// characters (empty separator) or at runs of whitespace (null separator).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/map_steps/string_frame.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::map_steps {

class StepSplit final : public GraphStepMap {
 public:
    StepSplit(std::optional<std::string_view> separator, bool local);
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSplit>(*this); }

    value::ElementProperty transform(std::string_view text) const;
    const std::optional<value::SmallString>& separator() const { return separator_; }
    bool local() const { return local_; }

 private:
    std::optional<value::SmallString> separator_;
    bool local_;
};

namespace step_split {
// The whitespace of the null separator (not the trims' set).
bool is_java_whitespace(char32_t c);
}  // namespace step_split

}  // namespace marrowvine::traversal::map_steps
