// The memory budget of a run or a unit of work: a limit with the usage
// measured when it started, observed from the allocation counters when they
// exist and from the graph's footprint estimate otherwise.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "error/graph_error.hpp"
#include "graph/execution_policy.hpp"
#include "traversal/option_map.hpp"
#include "traversal/failure.hpp"

namespace marrowvine::traversal {

class RunGraph;

struct BudgetBaseline {
    std::uint64_t limit = 0;
    std::uint64_t baseline_footprint = 0;
    std::uint64_t baseline_elements = 0;
    std::uint64_t bytes_per_element = 128;
    std::uint64_t baseline_live = 0;
    bool tracked = false;

    static BudgetBaseline measure(std::uint64_t limit, const RunGraph& graph);
    // The same with the process-wide live bytes given: 0 means no allocation
    // counts exist and usage is estimated from the graph.
    static BudgetBaseline measure_with(std::uint64_t limit, const RunGraph& graph, std::uint64_t live);
    // None: usage has not grown.
    std::optional<std::uint64_t> observed(const RunGraph& graph) const;
    // The usage a run's checks start from: live bytes now when tracked, else
    // the footprint measured at the start.
    std::uint64_t current_base() const;
};

struct UnitBudget {
    std::string_view operation;
    std::optional<BudgetBaseline> budget;
    std::uint32_t countdown = 4096;

    static UnitBudget start(const RunGraph& graph, const OptionMap* options, std::string_view operation);
    std::expected<void, error::GraphError> tick(const RunGraph& graph);
    std::expected<void, error::GraphError> check(const RunGraph& graph) const;
};

namespace memory_budget {

std::optional<std::uint64_t> parse_cgroup_value(std::string_view text);
// The container limit, read once per process.
std::optional<std::uint64_t> cgroup_limit();
// The same reading with a supplied file reader (none: the file cannot be read).
std::optional<std::uint64_t> cgroup_limit_with(
    const std::function<std::optional<std::string>(const char* path)>& read_file);

// The limit of a unit: resolved only when the policy or the options hold
// "memory.limit"; a configuration that does not resolve gives none.
std::optional<std::uint64_t> unit_limit(const graph::ExecutionPolicy& policy, const OptionMap* options);
error::GraphError unit_limit_error(std::string_view operation, std::uint64_t limit, std::uint64_t observed);
BoxedError memory_limit_error(std::uint64_t limit, std::uint64_t observed);
// The process-wide live heap bytes (negative readings as 0).
std::uint64_t live_bytes();

}  // namespace memory_budget
}  // namespace marrowvine::traversal
