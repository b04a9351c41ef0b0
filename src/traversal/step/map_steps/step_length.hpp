// length(): the number of Unicode scalar values of each string. Outside a
// list it reads stored values, labels and ids in place and names the types of
// what it cannot measure in words of its own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "traversal/step/map_steps/string_frame.hpp"

namespace marrowvine::traversal::map_steps {

namespace step_length {
std::uint64_t char_count(std::string_view text);
value::ElementProperty string_length(std::string_view text);
BoxedError not_a_string(std::string_view type_name);
// None for null, else the count or the cast error.
TResult<std::optional<std::uint64_t>> string_length_of(const value::ElementProperty& p);
}  // namespace step_length

class StepLength final : public ScopedStringStep {
 public:
    using ScopedStringStep::ScopedStringStep;
    void fmt(std::string& out) const override { string_frame::write_scoped_name(out, "length", local_); }
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepLength>(*this); }
};

}  // namespace marrowvine::traversal::map_steps
