/*
 * Checks how a map of named options becomes typed execution limits, and how the memory budget, the
 * deadline and the traverser context then apply such limits. Most option tests call
 * ExecutionOptions::parse with a one-entry map and compare either a parsed field or the exact
 * error text, so rewording a message breaks them. A policy passed beside the map supplies defaults
 * and locks. The budget and deadline tests feed in limits, live byte counts, file contents and
 * cancellation by hand, which keeps the results independent of the machine. A trace sink is
 * installed for one test and detached again before its assertions.
 */
#include <gtest/gtest.h>

#include "base/alloc_tracking.hpp"
#include "traversal/trace.hpp"

#include <thread>

#include "fake_graph.hpp"
#include "traversal/cancel.hpp"
#include "traversal/context.hpp"
#include "traversal/memory_budget.hpp"
#include "traversal/traverser_context.hpp"

using namespace marrowvine::traversal;
using marrowvine::value::ElementProperty;

namespace {

// Returns the literal "ok" when parsing succeeds, so a value that is accepted by mistake shows up
// as a readable text mismatch instead of a dereferenced missing error.
std::string parse_error(OptionMap options, marrowvine::graph::ExecutionPolicy policy = {}) {
    auto r = ExecutionOptions::parse(options, policy);
    return r ? std::string("ok") : r.error()->message();
}
OptionMap one(std::string key, ElementProperty v) {
    OptionMap m;
    m.emplace(std::move(key), std::move(v));
    return m;
}

}  // namespace

TEST(ExecutionOptions, DefaultsAndAcceptedValues) {
    auto d = ExecutionOptions::parse({}, {});
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->evaluation_timeout);
    EXPECT_EQ(d->max_loops, 10000u);
    EXPECT_EQ(d->max_expansion, 10000000u);
    EXPECT_EQ(d->max_string_bytes, 16777216u);
    // A floating value is accepted when it is a whole number: 1500.0 becomes 1500 ms, while 1500.5
    // is refused in RejectionTexts.
    auto t = ExecutionOptions::parse(one("evaluationTimeout", ElementProperty::floating(1500.0)), {});
    EXPECT_EQ(*t->evaluation_timeout, std::chrono::milliseconds(1500));
    // Zero is valid and means no timeout, the same result as leaving the option out; a negative
    // number is an error instead.
    EXPECT_FALSE(ExecutionOptions::parse(one("evaluationTimeout", ElementProperty::integer(0)), {})->evaluation_timeout);
    // The word is matched without regard to case here, and the mixed-case spelling below is too.
    // Optimizer rule names are stricter: "ALL" is refused.
    EXPECT_EQ(ExecutionOptions::parse(one("repeat.order", ElementProperty::string("DFS")), {})->repeat_order,
              RepeatOrder::Dfs);
    // A negative seed keeps its 64-bit pattern, so -1 wraps to the largest unsigned value rather
    // than being rejected.
    EXPECT_EQ(*ExecutionOptions::parse(one("random.seed", ElementProperty::integer(-1)), {})->random_seed, UINT64_MAX);
    EXPECT_EQ(ExecutionOptions::parse(one("render.spelling", ElementProperty::string("CaMeL")), {})->spelling,
              Spelling::Camel);
    // A string that is not a boolean still switches this option on, unlike bulk.merge, which
    // refuses "no".
    EXPECT_TRUE(ExecutionOptions::parse(one("path.analysis", ElementProperty::string("x")), {})->path_analysis);
    // The single word "all" expands to the nine rule names listed in the unknown-rule message
    // below. Adding a rule means changing both this count and that text.
    auto all = ExecutionOptions::parse(
        one("optimizer.disabled", ElementProperty::array({ElementProperty::string("all")})), {});
    EXPECT_EQ(all->optimizer_disabled.size(), 9u);
    EXPECT_EQ(ExecutionOptions::parse(one("repeat.max_loops", ElementProperty::floating(25.0)), {})->max_loops, 25u);
}

// Few set options are looked up by comparing keys, many by hashing: every option set must be read
// whichever way the map is searched, and an unset one must keep its default.
TEST(ExecutionOptions, EverySetOptionIsReadAtAnyNumberOfOptions) {
    // The numbers are all different, so an option stored into the wrong field cannot pass by
    // coincidence. The order matters as well: the expectations below depend on each entry's
    // position.
    const std::pair<const char*, ElementProperty> set[] = {
        {"traversal.max_traversers", ElementProperty::integer(7)},
        {"repeat.max_loops", ElementProperty::integer(8)},
        {"bulk.max_expansion", ElementProperty::integer(9)},
        {"random.seed", ElementProperty::integer(10)},
        {"traversal.max_value_depth", ElementProperty::integer(11)},
        {"traversal.max_materialized_bytes", ElementProperty::integer(12)},
        {"traversal.max_string_bytes", ElementProperty::integer(13)},
        {"bulk.merge", ElementProperty::boolean(false)},
    };
    const auto defaults = *ExecutionOptions::parse({}, {});
    OptionMap options;
    // The map grows by one entry per round and is parsed at sizes 0 to 8. At n = 3 it holds the
    // first three entries, so max_traversers, max_loops and max_expansion must be 7, 8 and 9 while
    // the remaining fields still equal the defaults.
    for (std::size_t n = 0; n <= std::size(set); ++n) {
        if (n > 0) options.emplace(set[n - 1].first, set[n - 1].second);
        auto o = ExecutionOptions::parse(options, {});
        ASSERT_TRUE(o.has_value()) << n;
        EXPECT_EQ(o->max_traversers, n > 0 ? 7u : defaults.max_traversers) << n;
        EXPECT_EQ(o->max_loops, n > 1 ? 8u : defaults.max_loops) << n;
        EXPECT_EQ(o->max_expansion, n > 2 ? 9u : defaults.max_expansion) << n;
        // The optional type is spelled out because the seed may be unset, and both branches of the
        // conditional need a common type.
        EXPECT_EQ(o->random_seed, n > 3 ? std::optional<std::uint64_t>(10) : defaults.random_seed) << n;
        EXPECT_EQ(o->max_value_depth, n > 4 ? 11u : defaults.max_value_depth) << n;
        EXPECT_EQ(o->max_materialized_bytes, n > 5 ? 12u : defaults.max_materialized_bytes) << n;
        EXPECT_EQ(o->max_string_bytes, n > 6 ? 13u : defaults.max_string_bytes) << n;
        EXPECT_EQ(o->bulk_merge, n > 7 ? false : defaults.bulk_merge) << n;
        // repeat.order is never put in the map, so it has to stay at its default at each size.
        EXPECT_EQ(o->repeat_order, defaults.repeat_order) << n;
    }
}

TEST(ExecutionOptions, RejectionTexts) {
    // Each case pairs one bad entry with its full message. Several sit right at an edge:
    // 4294967296 is one more than the largest 32-bit value, "auto " differs from the accepted word
    // by a trailing space, and the seed 7.0 is refused although it is whole, because a seed must
    // be of integer type.
    const std::pair<OptionMap, std::string> cases[] = {
        {one("evaluationTimeout", ElementProperty::floating(1500.5)),
         "Invalid value for option 'evaluationTimeout': expected an integer number of milliseconds, got 1500.5"},
        {one("evaluationTimeout", ElementProperty::integer(-1)),
         "Invalid value for option 'evaluationTimeout': expected a non-negative number of milliseconds, got -1"},
        {one("evaluationTimeout", ElementProperty::string("5s")),
         "Invalid value for option 'evaluationTimeout': expected an integer number of milliseconds, got string \"5s\""},
        {one("repeat.order", ElementProperty::string("depth")),
         "Invalid value for option 'repeat.order': expected \"bfs\" or \"dfs\", got \"depth\""},
        {one("repeat.order", ElementProperty::integer(1)),
         "Invalid value for option 'repeat.order': expected \"bfs\" or \"dfs\", got value 1"},
        {one("repeat.max_loops", ElementProperty::integer(4294967296)),
         "Invalid value for option 'repeat.max_loops': expected a positive integer number of iterations up to "
         "4294967295, got 4294967296"},
        {one("optimizer.disabled", ElementProperty::string("all")),
         "Invalid value for option 'optimizer.disabled': expected an array of optimizer rule names, got string "
         "\"all\""},
        {one("optimizer.disabled", ElementProperty::array({ElementProperty::string("ALL")})),
         "Invalid value for option 'optimizer.disabled': unknown optimizer rule \"ALL\"; valid names are: "
         "where_unnest, add_property_fold, filter_reorder, has_id_pushdown, source_filter_pushdown, "
         "barrier_pushdown, group_count_pushdown, count_pushdown, lazy_barrier, all"},
        {one("bulk.merge", ElementProperty::string("no")),
         "Invalid value for option 'bulk.merge': expected true or false, got string \"no\""},
        {one("traversal.max_traversers", ElementProperty::integer(0)),
         "Invalid value for option 'traversal.max_traversers': expected a positive integer number of traversers, "
         "got 0"},
        {one("bulk.max_expansion", ElementProperty::floating(2.5)),
         "Invalid value for option 'bulk.max_expansion': expected a positive integer number of values, got 2.5"},
        {one("random.seed", ElementProperty::floating(7.0)),
         "Invalid value for option 'random.seed': expected an integer seed, got 7"},
        {one("render.spelling", ElementProperty::string("kebab")),
         "Invalid value for option 'render.spelling': expected \"snake\" or \"camel\", got string \"kebab\""},
        {one("memory.limit", ElementProperty::string("auto ")),
         "Invalid value for option 'memory.limit': expected a positive integer number of bytes or \"auto\", got "
         "\"auto \""},
    };
    for (const auto& [options, text] : cases) EXPECT_EQ(parse_error(options), text);

    // Naming a rule in both lists is a conflict between two options, which a single-entry case
    // cannot show. The error is reported under 'optimizer.enabled'.
    OptionMap both;
    both.emplace("optimizer.enabled", ElementProperty::array({ElementProperty::string("count_pushdown")}));
    both.emplace("optimizer.disabled", ElementProperty::array({ElementProperty::string("count_pushdown")}));
    EXPECT_EQ(parse_error(both),
              "Invalid value for option 'optimizer.enabled': \"count_pushdown\" is in both 'optimizer.enabled' and "
              "'optimizer.disabled'; a rule cannot be both enabled and disabled for the same execution");
    OptionMap two;
    two.emplace("bulk.one", ElementProperty::string("x"));
    two.emplace("random.seed", ElementProperty::string("x"));
    // Just the quoted key is searched for, so this pins which option the message mentions and
    // leaves the rest of the wording free.
    EXPECT_NE(parse_error(two).find("'bulk.one'"), std::string::npos);
}

TEST(ExecutionOptions, PolicyLocksAndDefaults) {
    marrowvine::graph::ExecutionPolicy policy;
    policy.locked.insert("bulk.merge");
    policy.set_default("bulk.merge", ElementProperty::boolean(false));
    // The lock applies to the presence of the key, not to its value: the query asks for false,
    // which is already the policy's default, and is still refused.
    EXPECT_EQ(parse_error(one("bulk.merge", ElementProperty::boolean(false)), policy),
              "Option 'bulk.merge' is locked by this instance's execution policy and cannot be set by a query");
    // A locked option still takes the policy's default when the query does not set it.
    EXPECT_FALSE(ExecutionOptions::parse({}, policy)->bulk_merge);
    policy.set_default("render.spelling", ElementProperty::string("camel"));
    // requested_spelling is given the query's options and not the policy, so the camel default set
    // just above has no effect on it.
    EXPECT_EQ(context::requested_spelling({}), Spelling::Snake);
    EXPECT_EQ(context::requested_spelling(one("render.spelling", ElementProperty::string("camel"))), Spelling::Camel);
    EXPECT_TRUE(context::is_admin_option("memory.headroom"));
    EXPECT_FALSE(context::is_admin_option("bulk.one"));
}

TEST(MemoryBudget, CgroupValues) {
    using memory_budget::parse_cgroup_value;
    // Surrounding whitespace is trimmed before the comparison, and "max" stands for no limit.
    EXPECT_EQ(parse_cgroup_value(" max\n"), std::nullopt);
    EXPECT_EQ(parse_cgroup_value("+1024\n"), 1024u);
    EXPECT_EQ(parse_cgroup_value("-5"), std::nullopt);
    EXPECT_EQ(parse_cgroup_value("1e9"), std::nullopt);
    EXPECT_EQ(parse_cgroup_value(""), std::nullopt);
    // The number fits in 64 bits but is treated as no limit, so a very large value does not become
    // a budget.
    EXPECT_EQ(parse_cgroup_value("9223372036854771712"), std::nullopt);
    // Zero is a real parsed value and must stay distinct from nullopt.
    EXPECT_EQ(parse_cgroup_value("0"), 0u);
    int v1_reads = 0;
    // The file reader is passed in, so no real cgroup files are touched. Here the first file says
    // "max", which settles the answer: reading any other path would raise the counter and offer
    // 100 as a wrong limit.
    auto limit = memory_budget::cgroup_limit_with([&](const char* path) -> std::optional<std::string> {
        if (std::string_view(path) == "/sys/fs/cgroup/memory.max") return std::string("max\n");
        ++v1_reads;
        return std::string("100");
    });
    EXPECT_EQ(limit, std::nullopt);
    EXPECT_EQ(v1_reads, 0);
    // With memory.max unreadable, the lookup has to fall back to the v1 file. An absent file and
    // one that says "max" are therefore different cases.
    auto v1 = memory_budget::cgroup_limit_with([](const char* path) -> std::optional<std::string> {
        if (std::string_view(path) == "/sys/fs/cgroup/memory/memory.limit_in_bytes") return std::string("4096");
        return std::nullopt;
    });
    EXPECT_EQ(v1, 4096u);
}

TEST(MemoryBudget, EstimatedUnitBudget) {
    testing_support::FakeGraph graph;
    graph.add("a", {"x"});
    graph.policy.set_default("memory.limit", ElementProperty::integer(2000));
    ASSERT_TRUE(UnitBudget::start(graph, nullptr, "GraphML import").budget.has_value());
    // Without allocation counts the usage is estimated from the graph.
    UnitBudget budget;
    // The budget is assembled by hand because the zero live count passed to measure_with forces
    // the estimate, even in a build where allocations are counted.
    budget.operation = "GraphML import";
    budget.budget = BudgetBaseline::measure_with(2000, graph, 0);
    EXPECT_FALSE(budget.budget->tracked);
    EXPECT_EQ(budget.budget->bytes_per_element, 1000u);
    EXPECT_TRUE(budget.check(graph).has_value());
    graph.add("b", {"x"});
    // Three elements at 1000 bytes each give 3000, above the limit of 2000. The check is not made
    // at two elements, so the case of exactly 2000 is not covered here.
    graph.add("c", {"x"});
    auto over = budget.check(graph);
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error().message(),
              "Resource limit 'memory.limit' exceeded by the GraphML import (limit 2000, reached 3000)");
    testing_support::FakeGraph plain;
    EXPECT_FALSE(UnitBudget::start(plain, nullptr, "GraphML import").budget.has_value());
}

TEST(MemoryBudget, CountedLiveBytesMakeATrackedBudget) {
    testing_support::FakeGraph graph;
    // A non-zero live count selects tracking, where the zero in the previous test selected the
    // estimate. The count itself is kept as the baseline.
    const BudgetBaseline b = BudgetBaseline::measure_with(5000, graph, 1234);
    EXPECT_TRUE(b.tracked);
    EXPECT_EQ(b.baseline_live, 1234u);
    EXPECT_EQ(b.baseline_footprint, 0u);
    EXPECT_EQ(b.bytes_per_element, 128u);
#if MV_COUNTS_OPERATOR_NEW
    // The module's allocator counts, so a run's budget reads the live bytes.
    EXPECT_TRUE(BudgetBaseline::measure(5000, graph).tracked);
    EXPECT_GT(marrowvine::base::alloc_tracking::thread_alloc_count(), 0u);
#endif
}

TEST(MemoryBudget, InvalidUnitConfigurationWarnsAndRunsWithoutBudget) {
    // Collects copies of the events so that they can be examined after the sink has been detached.
    struct Sink final : trace::Sink {
        std::vector<trace::Event> events;
        bool enabled(trace::Level level, std::string_view) const override { return level <= trace::Level::Warn; }
        void emit(const trace::Event& e) override { events.push_back(e); }
    };
    auto sink = std::make_shared<Sink>();
    trace::set_sink(sink);
    marrowvine::graph::ExecutionPolicy policy;
    policy.set_default("memory.limit", ElementProperty::string("lots"));
    const auto limit = memory_budget::unit_limit(policy, nullptr);
    // Detaching comes before the assertions because a failed ASSERT returns from the test at once
    // and would otherwise leave this sink installed for later tests.
    trace::set_sink(nullptr);
    EXPECT_FALSE(limit.has_value());
    // Must be an ASSERT: the next line indexes the first event.
    ASSERT_EQ(sink->events.size(), 1u);
    const auto& e = sink->events[0];
    EXPECT_EQ(e.level, trace::Level::Warn);
    EXPECT_EQ(e.target, "marrowvine::traversal::memory_budget");
    EXPECT_EQ(e.message, "invalid memory budget configuration; the unit runs without one");
    ASSERT_EQ(e.fields.size(), 1u);
    EXPECT_EQ(e.fields[0].first, "err");
    EXPECT_NE(e.fields[0].second.find("memory.limit"), std::string::npos);
}

TEST(Deadline, ChecksAndCancellation) {
    // With neither a timeout nor a token there is nothing to check, so no deadline is created.
    EXPECT_FALSE(Deadline::start(std::nullopt, std::nullopt).has_value());
    // Adding the largest duration to the current time would overflow; such a timeout is treated as
    // no timeout at all.
    EXPECT_FALSE(Deadline::start(std::chrono::nanoseconds::max(), std::nullopt).has_value());
    CancelToken token;
    // One hour is far longer than the test runs, so a failure can come from the token alone.
    auto d = Deadline::start(std::chrono::hours(1), token);
    ASSERT_TRUE(d.has_value());
    for (int i = 0; i < 1023; ++i) ASSERT_TRUE(d->tick().has_value());
    token.cancel();
    // The deadline received the token before cancel() was called, so this also shows that it sees
    // later changes to it. check() reports them at once, without further ticks.
    auto r = d->check();
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error()->message().find("Traversal cancelled after"), std::string::npos);
    // The sleep makes sure the one-nanosecond limit has passed. Being shorter than a millisecond,
    // it is printed as 0 ms.
    auto expired = Deadline::start(std::chrono::nanoseconds(1), std::nullopt);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    auto t = expired->check();
    ASSERT_FALSE(t.has_value());
    EXPECT_NE(t.error()->message().find("Traversal exceeded evaluationTimeout of 0 ms"), std::string::npos);
}

TEST(TraverserContext, SeededGeneratorAndDepthChecks) {
    testing_support::FakeGraph graph;
    TraverserContext a(graph), b(graph);
    a.options.random_seed = 42;
    b.options.random_seed = 42;
    // The generator is created on the first call to rng(), which is why a seed assigned after
    // construction still takes effect.
    EXPECT_FALSE(a.rng_slot.has_value());
    EXPECT_EQ(a.rng().next_u64(), b.rng().next_u64());
    a.options.max_value_depth = 2;
    // Wraps the number 1 in the given number of arrays, so nested(2) is [[1]]. With a limit of 2
    // that passes, and [[[1]]] fails.
    const auto nested = [](int levels) {
        ElementProperty v = ElementProperty::integer(1);
        for (int i = 0; i < levels; ++i) v = ElementProperty::array({v});
        return Traverser::fresh(TraverserValue::computed(v), SackRef::none());
    };
    EXPECT_TRUE(a.check_loop_traverser(nested(2)).has_value());
    auto deep = a.check_loop_traverser(nested(3));
    ASSERT_FALSE(deep.has_value());
    EXPECT_EQ(deep.error()->message(), "Resource limit 'traversal.max_value_depth' exceeded (limit 2)");
    a.options.max_value_depth = 1;
    // An empty inner array still counts as a level: [[]] has depth 2 and exceeds the limit of 1,
    // though it holds no scalar.
    auto empty_inner = Traverser::fresh(TraverserValue::array({TraverserValue::array({})}), SackRef::none());
    EXPECT_FALSE(a.check_loop_traverser(empty_inner).has_value());
}
