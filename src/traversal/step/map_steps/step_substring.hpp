// substring: the characters between a start and an optional end position,
// end exclusive; negative positions count from the end of the string.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/map_steps/string_frame.hpp"

namespace marrowvine::traversal::map_steps {

class StepSubstring final : public ScopedStringStep {
 public:
    StepSubstring(bool local, std::int32_t start, std::optional<std::int32_t> end)
        : ScopedStringStep(local), start_(start), end_(end) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepSubstring>(*this); }

    value::ElementProperty transform(std::string_view text) const;

 private:
    std::int32_t start_;
    std::optional<std::int32_t> end_;
};

}  // namespace marrowvine::traversal::map_steps
