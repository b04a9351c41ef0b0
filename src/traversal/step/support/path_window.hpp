// The from()/to() window of the path steps, the projection of one path object
// by a by() argument, and the repeat test of simple_path() and cyclic_path().
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "traversal/step/by.hpp"
#include "traversal/traverser.hpp"
#include "traversal/traverser_context.hpp"

namespace marrowvine::traversal::step::support {

// The first refused by() of a step: its 1-based position and the reason.
struct ByModulatorCheck {
    std::uint64_t by_count = 0;
    std::uint64_t rejected_at = 0;
    std::optional<std::string_view> rejected_reason;

    void reject(std::string_view reason) {
        if (!rejected_reason) {
            rejected_at = by_count;
            rejected_reason = reason;
        }
    }
    std::optional<BoxedError> check(std::string_view step) const;
};

class PathWindow {
 public:
    std::uint64_t modulator_count = 0;
    std::uint64_t rejected_at = 0;
    std::optional<std::string_view> rejected_reason;
    std::optional<std::string> from_label;
    std::optional<std::string> to_label;

    // One from() or to(): exactly one label is taken, the last of each end wins.
    void push(LabelList labels, EndpointSide side);
    std::optional<BoxedError> check(std::string_view step) const;
    // Cuts a materialised path to the window, in place; unchanged on error.
    Status slice(value::TraverserPath& path) const;
    // ".from(..)" then ".to(..)" for the labels set; empty without labels.
    std::string render() const;
    bool has_labels() const { return from_label || to_label; }
};

// One path object projected by one by(): through a temporary traverser of bulk
// 1 with the run's initial sack, given a one-position path when `with_path`
// and the by() is a child traversal.
value::Fetched project_object(const By& by, bool with_path, TraverserContext& ctx, const TraverserValue& object);

// The 64-bit hash of a path object that equal objects share.
std::uint64_t path_object_hash(const value::PathObject& o);

class SimplicityFilter {
 public:
    std::vector<By> projections;
    PathWindow window;
    ByModulatorCheck by_check;
    bool projections_need_path = false;

    void push_by(By by);
    PathRequirement analyze(PathAnalysis& analysis);
    // True: simple; false: some object repeats; none: a projection gave no value.
    TResult<std::optional<bool>> is_simple(std::string_view step, TraverserContext& ctx, PathRef path) const;
    std::string render_modulators() const;
    std::vector<AnonymousTraversal*> child_traversals_mut();
    std::optional<BoxedError> plan_check(std::string_view step) const;

 private:
    TResult<std::optional<bool>> windowed(std::string_view step, TraverserContext& ctx, PathRef path) const;
};

}  // namespace marrowvine::traversal::step::support
