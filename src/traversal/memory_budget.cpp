/*
 * Resolves memory limits and measures use against them. Starting a unit's budget resolves its
 * limit and, only when there is one, takes a baseline; each tick then counts down to an occasional
 * check of the observed use against that limit. Use is the process-wide live byte count if that is
 * above zero at the start, and otherwise an estimate from the growth in graph elements. The
 * baseline fixes this choice, and later readings follow it.
 */
#include "traversal/memory_budget.hpp"

#include <fstream>
#include <limits>
#include <mutex>
#include <sstream>

#include "base/alloc_tracking.hpp"
#include "base/saturating.hpp"
#include "base/warm_blocks.hpp"
#include "traversal/context.hpp"
#include "traversal/run_graph.hpp"
#include "traversal/trace.hpp"

namespace marrowvine::traversal {
namespace {

std::optional<std::string> read_whole_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return s.str();
}

}  // namespace

namespace memory_budget {

std::uint64_t live_bytes() {
    return base::alloc_tracking::global_live_bytes();
}

// Accepts one leading plus sign and then digits alone, with outer whitespace ignored: "1024\n" and
// "+1024" give 1024, while "-1", "1k" and "+" give none. A number too large for 64 bits also gives
// none.
std::optional<std::uint64_t> parse_cgroup_value(std::string_view text) {
    const auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (text.empty() || text == "max") return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        if (__builtin_mul_overflow(v, 10ull, &v) || __builtin_add_overflow(v, std::uint64_t(c - '0'), &v)) {
            return std::nullopt;
        }
    }
    // Cgroup v1 shows an unset limit as a number close to 2^63 rather than as a word, so values
    // from 2^62 up count as no limit.
    if (v >= (1ull << 62)) return std::nullopt;
    return v;
}

std::optional<std::uint64_t> cgroup_limit_with(
    const std::function<std::optional<std::string>(const char* path)>& read_file) {
    // A readable v2 file decides alone: if it says "max", the v1 file is not tried.
    if (auto v2 = read_file("/sys/fs/cgroup/memory.max")) return parse_cgroup_value(*v2);
    if (auto v1 = read_file("/sys/fs/cgroup/memory/memory.limit_in_bytes")) return parse_cgroup_value(*v1);
    return std::nullopt;
}

std::optional<std::uint64_t> cgroup_limit() {
    static const std::optional<std::uint64_t> limit = cgroup_limit_with(read_whole_file);
    return limit;
}

std::optional<std::uint64_t> unit_limit(const graph::ExecutionPolicy& policy, const OptionMap* options) {
    // Most runs set no option at all: nothing to look the key up in.
    if (policy.defaults.empty() && (!options || options->empty())) return std::nullopt;
    const bool present = policy.defaults.contains(std::string_view("memory.limit")) ||
                         (options && options->contains(std::string_view("memory.limit")));
    if (!present) return std::nullopt;
    static const OptionMap kEmpty;
    auto limit = context::resolve_memory_limit(options ? *options : kEmpty, policy);
    if (!limit) {
        trace::emit(trace::Level::Warn, "marrowvine::traversal::memory_budget",
                    "invalid memory budget configuration; the unit runs without one",
                    {{"err", limit.error()->message()}});
        return std::nullopt;
    }
    return *limit;
}

error::GraphError unit_limit_error(std::string_view operation, std::uint64_t limit, std::uint64_t observed) {
    return error::GraphError(error::GraphError::ResourceLimitExceeded{operation, "memory.limit", limit, observed});
}

BoxedError memory_limit_error(std::uint64_t limit, std::uint64_t observed) {
    return boxed(TraverserError::ResourceLimitExceeded{"memory.limit", limit, observed});
}

}  // namespace memory_budget

BudgetBaseline BudgetBaseline::measure(std::uint64_t limit, const RunGraph& graph) {
    // What the worker keeps warm between runs stays a small share of the run's budget.
    base::warm_blocks::bound(limit / 8);
    return measure_with(limit, graph, memory_budget::live_bytes());
}

BudgetBaseline BudgetBaseline::measure_with(std::uint64_t limit, const RunGraph& graph, std::uint64_t live) {
    BudgetBaseline b;
    b.limit = limit;
    if (live > 0) {
        b.tracked = true;
        b.baseline_live = live;
        return b;
    }
    b.baseline_footprint = graph.footprint_bytes();
    b.baseline_elements = graph.element_count();
    // The floor of 128 bytes also serves an empty graph, where there is nothing to divide by.
    // 10,000 bytes over 50 elements give 200 each; 1,000 bytes over 50 give 20, raised to 128.
    b.bytes_per_element =
        b.baseline_elements == 0 ? 128 : std::max<std::uint64_t>(b.baseline_footprint / b.baseline_elements, 128);
    return b;
}

std::optional<std::uint64_t> BudgetBaseline::observed(const RunGraph& graph) const {
    if (tracked) {
        const std::uint64_t live = memory_budget::live_bytes();
        // Use at or below the baseline counts as no growth, so a unit that starts above its limit
        // passes its checks until it grows. Beyond that the whole live count is returned, not the
        // growth.
        if (live <= baseline_live) return std::nullopt;
        return live;
    }
    const std::uint64_t current = graph.element_count();
    const std::uint64_t growth = current > baseline_elements ? current - baseline_elements : 0;
    // From a baseline of 10,000 bytes and 50 elements at 200 bytes each, 60 elements give 2,000
    // extra and 12,000 in all. A graph that shrank counts as zero growth.
    const std::uint64_t extra = base::sat_mul(growth, bytes_per_element);
    if (extra == 0) return std::nullopt;
    return base::sat_add(baseline_footprint, extra);
}

std::uint64_t BudgetBaseline::current_base() const {
    return tracked ? memory_budget::live_bytes() : baseline_footprint;
}

// `operation` is kept as a view, so its text must outlive the budget.
UnitBudget UnitBudget::start(const RunGraph& graph, const OptionMap* options, std::string_view operation) {
    UnitBudget u;
    u.operation = operation;
    if (auto limit = memory_budget::unit_limit(graph.execution_policy(), options)) {
        u.budget = BudgetBaseline::measure(*limit, graph);
    }
    return u;
}

std::expected<void, error::GraphError> UnitBudget::check(const RunGraph& graph) const {
    if (!budget) return {};
    if (auto used = budget->observed(graph); used && *used > budget->limit) {
        return std::unexpected(memory_budget::unit_limit_error(operation, budget->limit, *used));
    }
    return {};
}

// Checks on every 4096th call: the count runs down from 4096, and the call that finds it at 1
// resets it and checks. The reset comes first, so a failed check also starts a new count.
std::expected<void, error::GraphError> UnitBudget::tick(const RunGraph& graph) {
    if (!budget) return {};
    const std::uint32_t before = countdown;
    if (countdown > 0) --countdown;
    if (before > 1) return {};
    countdown = 4096;
    return check(graph);
}

}  // namespace marrowvine::traversal
