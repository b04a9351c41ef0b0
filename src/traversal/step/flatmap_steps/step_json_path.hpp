// json_path(): the one value a JSONPath addresses inside a traverser's value,
// or nothing when the path leads nowhere.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "traversal/step/step.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::traversal::flatmap_steps {

namespace step_json_path {
// The parsed path, or the parser's reason when it refuses the text.
std::variant<value::json_path::JsonPath, std::string> parse_eager(std::string_view text);
}  // namespace step_json_path

class StepJsonPath final : public GraphStepFlatMap {
 public:
    explicit StepJsonPath(std::string text) : path_(step_json_path::parse_eager(text)), text_(std::move(text)) {}
    void fmt(std::string& out) const override;
    Status process(TraverserContext& ctx, Traverser t, std::vector<Traverser>& out) const override;
    bool produces_unknown_keys() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepJsonPath>(*this); }

 private:
    std::variant<value::json_path::JsonPath, std::string> path_;
    std::string text_;
};

}  // namespace marrowvine::traversal::flatmap_steps
