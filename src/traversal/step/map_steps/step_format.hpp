// format(): a template whose %{name} placeholders are filled, per traverser,
// from the element's properties, the map's keys, side effects, path labels or
// by() projections; a placeholder that finds nothing drops the traverser.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/step.hpp"
#include "traversal/traverser.hpp"
#include "value/small_string.hpp"

namespace marrowvine::traversal::map_steps {

struct Segment {
    struct Literal {
        std::string text;
    };
    struct Placeholder {
        value::SmallString name;
    };
    std::variant<Literal, Placeholder> part;
};

namespace step_format {
std::vector<Segment> parse_pattern(std::string_view pattern);
}  // namespace step_format

class StepFormat final : public GraphStepMap {
 public:
    explicit StepFormat(std::string_view pattern)
        : template_(pattern), segments_(step_format::parse_pattern(pattern)) {}
    void fmt(std::string& out) const override;
    TResult<TraverserValue> process(TraverserContext& ctx, const Traverser& t) const override;
    bool push_modulator_by(By by, std::string_view modulator_name) override;
    std::vector<AnonymousTraversal*> child_traversals_mut() override;
    PathRequirement path_requirement() const override;
    bool may_filter() const override { return true; }
    TResult<std::optional<Traverser>> process_filter(TraverserContext& ctx, Traverser t) const override;
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepFormat>(*this); }

    const std::vector<Segment>& segments() const { return segments_; }

 private:
    std::string template_;
    std::vector<Segment> segments_;
    std::vector<By> projections_;
    ByModulatorCheck by_check_;
};

}  // namespace marrowvine::traversal::map_steps
