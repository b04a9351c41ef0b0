// Path analysis: what each step needs kept of the paths of its traversers, and
// whether a level changes the graph or writes side effects.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/result.hpp"

namespace marrowvine::traversal {

class GraphStep;

class PathAnalysis {
 public:
    std::vector<std::string> declared_labels;
    std::vector<std::string> used_labels;
    std::shared_ptr<const SmallLabelSet> restrict_set;
    std::optional<BoxedError> rejected_modulator;
    bool restricting = false;
    bool mutates = false;
    bool side_effects = false;
    bool no_path_analysis = false;
    bool skip_undeclared_check = false;

    // One requirement per step, and the requirement of the level's input.
    std::pair<std::vector<PathRequirement>, PathRequirement> analyze_level(std::vector<GraphStep>& steps,
                                                                          const PathRequirement& after);
    // A label a step reads that nothing in the traversal declares.
    Status check_undeclared_labels() const;
};

}  // namespace marrowvine::traversal
