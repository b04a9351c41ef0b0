// The profile of one run: one row per profiled step, nested rows for the steps
// of child traversals, rendered as a fixed-width table or as a property map.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace marrowvine::value {
class ElementProperty;
}

namespace marrowvine::traversal::metrics {

using Duration = std::chrono::nanoseconds;

enum class MemorySource : std::uint8_t { Tracked, Estimated };

struct MemoryMetrics {
    std::uint64_t bytes_materialized = 0;
    std::optional<std::int64_t> bytes_retained;
    std::optional<std::uint64_t> alloc_count;
    MemorySource source = MemorySource::Tracked;
};

struct LoopSummary {
    std::uint64_t total_loops = 0;
    std::uint64_t max_depth = 0;
    double avg_loops_per_traverser = 0.0;
};

struct Metrics {
    std::string id;
    std::string name;
    std::optional<std::string> path_recording;
    Duration duration{0};
    std::optional<std::pair<Duration, Duration>> min_max_duration;
    double percent_duration = 0.0;
    std::uint64_t calls = 0;
    std::uint64_t count_in = 0;
    std::uint64_t traverser_count = 0;
    std::uint64_t element_count = 0;
    std::optional<LoopSummary> loops;
    std::optional<MemoryMetrics> memory;
    std::vector<Metrics> nested;

    value::ElementProperty to_property() const;
};

struct TraversalMetrics {
    std::vector<Metrics> metrics;
    std::vector<std::string> optimizer_rules_applied;
    Duration duration{0};

    // The text table shown for the value.
    std::string fmt() const;
    value::ElementProperty to_property() const;
};

// Cell and row helpers of the table.
std::string format_duration(Duration d);
std::string format_bytes(std::uint64_t n, bool tracked);
std::string format_signed_bytes(std::int64_t v);
std::string allocs_column(const Metrics& row);
void walk(const Metrics& row, std::vector<const Metrics*>& out);
bool has_memory(const Metrics& row);
bool has_bulk(const Metrics& row);

}  // namespace marrowvine::traversal::metrics
