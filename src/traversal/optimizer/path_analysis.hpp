// Path analysis: what each step needs kept of the paths of its traversers, the
// labels a traversal declares and reads, and whether a level changes the graph
// or writes side effects.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traversal/optimizer/path_requirement.hpp"
#include "traversal/failure.hpp"

namespace marrowvine::traversal {

class GraphStep;

class PathAnalysis {
 public:
    // Labels declared anywhere: initial side-effect names, as() labels and
    // side-effect keys, in recording order.
    std::vector<std::string> declared;
    // Labels that map steps read and need declared, in recording order.
    std::vector<std::string> used;
    // When set, label requirements are narrowed to these labels.
    std::shared_ptr<const SmallLabelSet> restrict_to;
    std::optional<BoxedError> rejected_modulator;
    bool mutates = false;
    bool has_side_effects = false;
    // Some step asked for labels.
    bool restricted = false;
    bool skip_undeclared_check = false;
    // Every step keeps whole paths (path analysis switched off).
    bool full_paths = false;

    // One requirement per step, and the requirement of the level's input.
    std::pair<std::vector<PathRequirement>, PathRequirement> analyze_level(std::vector<GraphStep>& steps,
                                                                          PathRequirement after);
    // The same with the per-step requirements written into `out`, whose storage is reused.
    PathRequirement analyze_level_into(std::vector<GraphStep>& steps, PathRequirement after,
                                       std::vector<PathRequirement>& out);
    // A label requirement narrowed to `restrict_to`.
    PathRequirement restrict(PathRequirement r);
    // The step's own requirement, narrowed.
    PathRequirement own_requirement(const GraphStep& step);
    // A label a step reads that nothing in the traversal declares.
    Status check_undeclared_labels() const;
    // The kept modulator or plan-check error, taken out.
    std::optional<BoxedError> check_rejected_modulator() {
        std::optional<BoxedError> e = std::move(rejected_modulator);
        rejected_modulator.reset();
        return e;
    }
};

}  // namespace marrowvine::traversal
