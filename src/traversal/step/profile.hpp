// The profile tree a profiled run records: one node per executed step, nested
// under the step whose child traversal ran it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "traversal/metrics.hpp"
#include "traversal/spelling.hpp"
#include "value/traverser_value.hpp"

namespace marrowvine::traversal {

namespace context {
// Flag set of what a profile records beyond counts and times.
struct ProfileType {
    static constexpr std::uint32_t Memory = 1u << 0;
    std::uint32_t bits = 0;

    bool has_memory() const { return (bits & Memory) != 0; }
    std::string token_literal() const;
};
}  // namespace context

struct ProfileKey {
    std::optional<std::uint64_t> child_index;
    std::uint64_t step_index = 0;
    friend bool operator<(const ProfileKey& a, const ProfileKey& b);
    friend bool operator==(const ProfileKey& a, const ProfileKey& b) = default;
};

struct ProfileNode {
    ProfileKey key;
    std::string label;
    std::optional<std::string> path_recording;
    std::vector<ProfileNode> children;
    metrics::Duration duration{0};
    metrics::Duration min_duration{0};
    metrics::Duration max_duration{0};
    std::uint64_t calls = 0;
    std::uint64_t count_in = 0;
    std::uint64_t traverser_count = 0;
    std::uint64_t element_count = 0;
    std::optional<metrics::LoopSummary> loops;
    std::optional<metrics::MemoryMetrics> memory;

    metrics::Metrics into_metrics(std::string id, metrics::Duration total) &&;
};

// Label maker: called only when a node is first made; returns its label and
// the text of the path requirement (none when no path is kept).
using LabelMaker = std::function<std::pair<std::string, std::optional<std::string>>()>;

class ProfileContext {
 public:
    std::vector<ProfileNode> roots;
    std::vector<std::string> optimizer_rules_applied;
    std::vector<std::size_t> stack;

    // Whether the node was made by this call (rather than found).
    bool enter_step(ProfileKey key, const LabelMaker& make_label);
    // Undoes an enter_step whose work was given up before it was closed: the
    // node is popped, and removed when that enter_step made it, so the work
    // that runs in its place makes its own.
    void take_back_step(bool made);
    // Gives the node the last enter_step() entered (and not yet exited) another label.
    void relabel_step(std::string label);
    void exit_step(metrics::Duration elapsed, std::uint64_t in, std::uint64_t out, std::uint64_t extra_bulk,
                   std::optional<metrics::MemoryMetrics> memory);
    void merge_loop_summary(const metrics::LoopSummary& summary, std::uint64_t weight);
    void respell(Spelling spelling);
    metrics::TraversalMetrics into_metrics(metrics::Duration total) &&;
    bool empty() const { return roots.empty() && optimizer_rules_applied.empty(); }

 private:
    std::vector<ProfileNode>* list_at_depth(std::size_t depth);
};

namespace profile {
// Heap-size estimate of a traverser value for the expansion, loop and memory checks.
std::uint64_t estimate_traverser_value_bytes(const value::TraverserValue& v);
}  // namespace profile

}  // namespace marrowvine::traversal
