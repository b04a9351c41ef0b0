// Execution options: the query's option map and the graph's execution policy
// turned into one checked record, with the shared lookup and count parsers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <absl/container/flat_hash_map.h>
#include <absl/container/flat_hash_set.h>

#include "graph/execution_policy.hpp"
#include "graph/text_hash.hpp"
#include "traversal/memory_budget.hpp"
#include "traversal/option_map.hpp"
#include "traversal/failure.hpp"
#include "traversal/spelling.hpp"
#include "traversal/optimizer/rule_list.hpp"
#include "value/element_property.hpp"

namespace marrowvine::traversal {

using RuleNameSet = absl::flat_hash_set<std::string, graph::TextHash, graph::TextEq>;

// The rule names a run's options name, never changed once parsed: every copy of the parse (each
// run's context takes one) shares them, and two copies of one parse are told equal at a glance.
class RuleNames {
 public:
    RuleNames() = default;
    explicit RuleNames(RuleNameSet names);
    // The names, the same empty set for none.
    const RuleNameSet& set() const;
    bool empty() const { return names_ == nullptr; }
    std::size_t size() const { return names_ ? names_->size() : 0; }
    bool contains(std::string_view name) const { return names_ && names_->contains(name); }
    friend bool operator==(const RuleNames& a, const RuleNames& b) {
        return a.names_ == b.names_ || (a.names_ && b.names_ && *a.names_ == *b.names_);
    }

 private:
    std::shared_ptr<const RuleNameSet> names_;  // none when empty
};

enum class RepeatOrder : std::uint8_t { Bfs, Dfs };

struct ExecutionOptions {
    std::optional<std::chrono::nanoseconds> evaluation_timeout;
    RepeatOrder repeat_order = RepeatOrder::Bfs;
    std::uint32_t max_loops = 10000;
    RuleNames optimizer_disabled;
    RuleNames optimizer_enabled;
    bool path_analysis = true;
    bool bulk_merge = true;
    bool bulk_one = false;
    std::uint64_t max_expansion = 10000000;
    std::uint64_t max_traversers = 10000000;
    std::optional<std::uint64_t> random_seed;
    Spelling spelling = Spelling::Snake;
    std::uint64_t max_value_depth = 128;
    std::uint64_t max_materialized_bytes = 1073741824;
    std::uint64_t max_string_bytes = 16777216;
    std::optional<BudgetBaseline> memory;
    // Whether shortcut operators may stand for runs of steps. Set by the host
    // (tests and benchmarks comparing them with the general executor), never
    // by a script option.
    bool shortcuts = true;

    static ExecutionOptions default_() { return {}; }
    static TResult<ExecutionOptions> parse(const OptionMap& options, const graph::ExecutionPolicy& policy);
};

// The optimizer rule names, in the order the run applies them.
#define MV_OPTIMIZER_RULE_NAME(rule, name) name,
inline constexpr std::string_view kOptimizerRuleNames[] = {MV_OPTIMIZER_RULES(MV_OPTIMIZER_RULE_NAME)};
#undef MV_OPTIMIZER_RULE_NAME

// A rule's name written outside the list, checked against it when compiled.
consteval std::string_view optimizer_rule(std::string_view name) {
    for (std::string_view n : kOptimizerRuleNames) {
        if (n == name) return name;
    }
    throw "not the name of an optimizer rule";
}

namespace context {

// The value in force: kind 13 for a locked key the query sets, else the
// query's value, else the policy's default, else none.
TResult<std::optional<value::ElementProperty>> resolve_option(std::string_view key, const OptionMap& options,
                                                              const graph::ExecutionPolicy& policy);
TResult<std::uint64_t> parse_positive_count(std::string_view key, const value::ElementProperty& v,
                                            std::string_view unit);
// "null", "string", "boolean", "object", "array" or "value".
std::string_view kind_word(const value::ElementProperty& v);
// "{kind word} {script literal}".
std::string kind_and_literal(const value::ElementProperty& v);

bool is_admin_option(std::string_view key);
Spelling requested_spelling(const OptionMap& options);
TResult<RuleNameSet> parse_rule_names(std::string_view key, const value::ElementProperty& v);
TResult<std::uint64_t> parse_random_seed(const value::ElementProperty& v);
TResult<Spelling> parse_spelling(const value::ElementProperty& v);
TResult<std::optional<std::chrono::nanoseconds>> parse_timeout(const value::ElementProperty& v);
TResult<std::uint32_t> parse_max_loops(const value::ElementProperty& v);
BoxedError string_bytes_error(std::uint64_t limit, std::uint64_t observed);

// The run's memory limit from "memory.limit" and "memory.headroom".
TResult<std::optional<std::uint64_t>> resolve_memory_limit(const OptionMap& options,
                                                           const graph::ExecutionPolicy& policy);

}  // namespace context
}  // namespace marrowvine::traversal
