// conjoin(): the text forms of a list's (or a path's) items joined with a
// delimiter; null items are left out without a delimiter of their own.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::map_steps {

namespace step_conjoin {
// The one text form of a value that conjoin() and format() print: element
// forms for vertices, edges and properties, else the value cast to a string.
TResult<std::string> element_string(const value::GraphReader& g, const TraverserValue& v);
}  // namespace step_conjoin

class StepConjoin final : public GraphStepMap {
 public:
    explicit StepConjoin(std::string_view delimiter) : delimiter_(delimiter) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepConjoin>(*this); }

 private:
    value::SmallString delimiter_;
};

}  // namespace marrowvine::traversal::map_steps
