// replace(): every non-overlapping occurrence of a search text, found from
// the left, replaced; a result that would grow past the run's string limit is
// refused before it is built.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/map_steps/string_frame.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::map_steps {

class StepReplace final : public ScopedStringStep {
 public:
    StepReplace(bool local, std::optional<std::string_view> search, std::optional<std::string_view> replacement);
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepReplace>(*this); }

    TResult<value::ElementProperty> transform(std::string_view text, std::uint64_t limit) const;

 private:
    std::optional<value::SmallString> search_;
    std::optional<value::SmallString> replacement_;
};

}  // namespace marrowvine::traversal::map_steps
