/*
 * Checks how step timings are gathered into a tree and how the finished metrics come out as text
 * or as a property map. ProfileContext keeps a stack of open steps: enter_step opens a node found
 * by its key, exit_step closes the innermost one and adds its figures, and take_back_step drops an
 * open step instead. Consuming the context with into_metrics yields a TraversalMetrics, which fmt
 * prints as a fixed-width table and to_property turns into ordered keys. The table and map tests
 * fill that structure by hand, so they do not depend on the recording side.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "value/element_property.hpp"
#include "value/property_map.hpp"

#include "traversal/metrics.hpp"
#include "traversal/step/profile.hpp"

namespace mt = marrowvine::traversal::metrics;
using marrowvine::traversal::ProfileContext;
using marrowvine::traversal::ProfileKey;
using namespace std::chrono_literals;

TEST(MetricsText, DurationsAndBytes) {
    // Durations change unit only above the boundary: 1000ns stays in nanoseconds and 1001ns
    // becomes 1.001µs. The same holds one unit up, where 1000000ns still prints as 1000.000µs.
    EXPECT_EQ(mt::format_duration(999ns), "999ns");
    EXPECT_EQ(mt::format_duration(1000ns), "1000ns");
    EXPECT_EQ(mt::format_duration(1001ns), "1.001\u00b5s");
    EXPECT_EQ(mt::format_duration(1000000ns), "1000.000\u00b5s");
    EXPECT_EQ(mt::format_duration(1000001ns), "1.000ms");
    EXPECT_EQ(mt::format_duration(2s), "2.000s");
    EXPECT_EQ(mt::format_duration(1500ms), "1.500s");
    EXPECT_EQ(mt::format_bytes(1023, true), "1023B");
    EXPECT_EQ(mt::format_bytes(1024, true), "1.00KB");
    // Bytes, unlike durations, change unit exactly at the boundary. The unit is picked before
    // rounding, so 1048575 / 1024 = 1023.999 prints as 1024.00KB and not as 1.00MB.
    EXPECT_EQ(mt::format_bytes(1048575, true), "1024.00KB");
    EXPECT_EQ(mt::format_bytes(1048576, true), "1.00MB");
    EXPECT_EQ(mt::format_bytes(2048, false), "~2.00KB");
    EXPECT_EQ(mt::format_signed_bytes(-1536), "-1.50KB");
}

TEST(MetricsTable, EmptyProfile) {
    mt::TraversalMetrics m;
    m.duration = 5ms;
    const std::string header =
        std::string("Step") + std::string(56, ' ') + " Call      In     Out       Time    % Dur";
    // The rule is as long as the header, so a change to any column width must be made in the
    // header text above.
    const std::string sep(header.size(), '=');
    // The total row lines up with the header: 54 spaces plus "TOTAL:" fill the 60-wide step
    // column, and the padded "execute:" covers Call, In and Out. With no rows the percentage is
    // 0.00, even though the duration is 5ms.
    const std::string total = std::string(54, ' ') + "TOTAL:" + " " + std::string(12, ' ') + "execute:" +
                              " " + "   5.000ms" + " " + "    0.00";
    EXPECT_EQ(m.fmt(), "Traversal Metrics\n" + header + "\n" + sep + "\n" + total + "\n" + sep + "\n");
}

TEST(MetricsTable, RowsNestedLabelsCutAndExtraLines) {
    mt::TraversalMetrics m;
    m.duration = 10ms;
    mt::Metrics row;
    row.id = "0";
    row.name = "v()";
    row.duration = 4ms;
    row.calls = 2;
    row.count_in = 0;
    row.traverser_count = 6;
    row.element_count = 9;
    row.percent_duration = 40.0;
    // The printed average is not stored; it follows from duration and calls, here 4ms / 2 =
    // 2.000ms.
    row.min_max_duration = std::make_pair(1500us, 3ms);
    mt::Metrics child;
    child.id = "0.0.0";
    child.name = std::string(70, 'x');
    child.calls = 1;
    child.traverser_count = 1;
    child.element_count = 1;
    row.nested.push_back(child);
    m.metrics.push_back(row);
    m.optimizer_rules_applied = {"count_pushdown", "lazy_barrier"};
    const std::string text = m.fmt();
    // Bulk is shown, the step column is 70 wide because a row has nested rows.
    EXPECT_NE(text.find("Step" + std::string(66, ' ') + " Call      In     Out Bulk"), std::string::npos);
    EXPECT_NE(text.find("[min: 1.500ms, avg: 2.000ms, max: 3.000ms]\n"), std::string::npos);
    // Depth 1: 2 spaces, "\> ", then 65 bytes of room: 62 bytes and "...".
    EXPECT_NE(text.find("  \\> " + std::string(62, 'x') + "...    1"), std::string::npos);
    EXPECT_NE(text.find("Optimizer rules applied: count_pushdown, lazy_barrier\n"), std::string::npos);
    EXPECT_NE(text.find("execute:"), std::string::npos);
}

TEST(ProfileContext, ReusesNodesSortsKeysAndMergesMemory) {
    ProfileContext p;
    int made = 0;
    auto label = [&](std::string text) {
        // The returned callback copies text, because the parameter is gone once label returns, but
        // refers to made so that each call is counted in the test's own variable.
        return [&made, text] {
            ++made;
            return std::make_pair(text, std::optional<std::string>());
        };
    };
    p.enter_step({std::nullopt, 3}, label("out()"));
    // Child 1 is entered before child 0 on purpose, so the order of the nested ids checked below
    // can only come from sorting by key.
    p.enter_step({1, 1}, label("b"));
    p.exit_step(1ms, 1, 1, 0, std::nullopt);
    p.enter_step({0, 1}, label("a"));
    p.exit_step(1ms, 1, 1, 0, std::nullopt);
    p.exit_step(2ms, 1, 2, 0, mt::MemoryMetrics{10, -4096, std::nullopt, mt::MemorySource::Tracked});
    // This key already has a node, so the callback is not run: the name stays out() and made ends
    // at 4, not 5.
    p.enter_step({std::nullopt, 3}, label("other"));
    p.exit_step(4ms, 1, 1, 0, mt::MemoryMetrics{5, 1024, 7, mt::MemorySource::Tracked});
    p.enter_step({std::nullopt, 0}, label("v()"));
    p.exit_step(1ms, 0, 1, 0, std::nullopt);
    EXPECT_EQ(made, 4);
    auto metrics = std::move(p).into_metrics(10ms);
    // A fatal assertion, since the lines after it index the vector and must not run if it is too
    // short.
    ASSERT_EQ(metrics.metrics.size(), 2u);
    EXPECT_EQ(metrics.metrics[0].id, "0");
    const auto& out = metrics.metrics[1];
    EXPECT_EQ(out.name, "out()");
    EXPECT_EQ(out.calls, 2u);
    EXPECT_EQ(out.min_max_duration->first, 2ms);
    EXPECT_EQ(out.min_max_duration->second, 4ms);
    // Retained bytes are signed and add up across calls: -4096 + 1024 = -3072. An absent
    // allocation count merged with 7 gives 7, not an absent value.
    EXPECT_EQ(*out.memory->bytes_retained, -3072);
    EXPECT_EQ(*out.memory->alloc_count, 7u);
    ASSERT_EQ(out.nested.size(), 2u);
    // A nested id is the parent's id, then the child index, then the step index, so key {0, 1}
    // under step 3 becomes 3.0.1.
    EXPECT_EQ(out.nested[0].id, "3.0.1");
    EXPECT_EQ(out.nested[1].id, "3.1.1");
    // Both visits count towards the share: (2ms + 4ms) / 10ms = 60%.
    EXPECT_DOUBLE_EQ(out.percent_duration, 60.0);
}

// Work given up before its node closed takes the node back when it made it (with what nested
// under it), and leaves a node it found; the node work done instead makes sits in its place.
TEST(ProfileContext, TakingBackAStepRemovesOnlyTheNodeItMade) {
    ProfileContext p;
    auto label = [](std::string text) { return [text] { return std::make_pair(text, std::optional<std::string>()); }; };
    p.enter_step({std::nullopt, 0}, label("v()"));
    p.exit_step(1ms, 0, 6, 0, std::nullopt);
    // The result of enter_step tells whether the node was newly made, and it is the value
    // take_back_step needs later to decide between removing and keeping the node.
    EXPECT_TRUE(p.enter_step({std::nullopt, 1}, label("walk_fold")));
    p.enter_step({0, 0}, label("child"));
    p.exit_step(1ms, 1, 1, 0, std::nullopt);
    p.take_back_step(true);
    EXPECT_TRUE(p.stack.empty());
    ASSERT_EQ(p.roots.size(), 1u);
    EXPECT_TRUE(p.enter_step({std::nullopt, 1}, label("out()")));
    p.exit_step(1ms, 6, 6, 0, std::nullopt);
    EXPECT_FALSE(p.enter_step({std::nullopt, 1}, label("walk_fold")));
    p.take_back_step(false);
    EXPECT_TRUE(p.stack.empty());
    ASSERT_EQ(p.roots.size(), 2u);
    EXPECT_EQ(p.roots[1].label, "out()");
    // The visit that was taken back leaves no mark on the found node: its label, call count and
    // children are as the finished out() step left them.
    EXPECT_EQ(p.roots[1].calls, 1u);
    EXPECT_TRUE(p.roots[1].children.empty());
    p.take_back_step(true);  // nothing open: nothing happens
    EXPECT_EQ(p.roots.size(), 2u);
}

TEST(ProfileContext, LoopSummaryAndRespell) {
    ProfileContext p;
    // The quoted argument holds an underscore and a parenthesis, so it looks like a step name;
    // respelling must change has_label and leave the string literal alone.
    p.enter_step({std::nullopt, 0}, [] { return std::make_pair(std::string("has_label(\"x_y(\")"), std::optional<std::string>("full")); });
    p.merge_loop_summary({3, 2, 1.5}, 0);
    p.merge_loop_summary({4, 5, 9.0}, 0);
    p.exit_step(1ms, 1, 1, 0, std::nullopt);
    p.respell(marrowvine::traversal::Spelling::Camel);
    ASSERT_EQ(p.roots.size(), 1u);
    EXPECT_EQ(p.roots[0].label, "hasLabel(\"x_y(\")");
    // Totals add up (3 + 4 = 7) and depth keeps the larger value (5). The average stays at the
    // first summary's 1.5, with 0 passed as the second argument both times.
    EXPECT_EQ(p.roots[0].loops->total_loops, 7u);
    EXPECT_EQ(p.roots[0].loops->max_depth, 5u);
    EXPECT_DOUBLE_EQ(p.roots[0].loops->avg_loops_per_traverser, 1.5);
    EXPECT_EQ(marrowvine::traversal::context::ProfileType{}.token_literal(), "ProfileType.none()");
    EXPECT_EQ(marrowvine::traversal::context::ProfileType{1}.token_literal(), "ProfileType.Memory");
}

TEST(MetricsMap, KeysInOrderWithOptionalParts) {
    mt::TraversalMetrics m;
    m.duration = 2s;
    m.optimizer_rules_applied = {"count_pushdown"};
    mt::Metrics row;
    row.id = "0";
    row.name = "v()";
    row.path_recording = "full";
    row.duration = 1500ns;
    // Negative zero compares equal to zero, so the check further down has to look at the sign bit
    // to see that the map holds plain zero.
    row.percent_duration = -0.0;
    row.calls = 2;
    row.min_max_duration = std::make_pair(mt::Duration(500ns), mt::Duration(1000ns));
    row.traverser_count = UINT64_MAX;
    row.memory = mt::MemoryMetrics{2048, std::nullopt, 3, mt::MemorySource::Estimated};
    mt::Metrics child;
    child.id = "0.0.0";
    child.name = "out()";
    row.nested.push_back(child);
    m.metrics.push_back(row);

    const auto p = m.to_property();
    std::vector<std::string> keys;
    for (const auto& e : p.map()) keys.emplace_back(e.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"duration_ns", "metrics", "optimizer_rules_applied"}));
    EXPECT_EQ(p.map().get("duration_ns")->number().as_int(), 2000000000);
    // This reference points into p, which therefore has to stay alive for the rest of the test.
    const auto& r = p.map().get("metrics")->items().at(0).map();
    keys.clear();
    for (const auto& e : r) keys.emplace_back(e.key.view());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "path_recording", "duration_ns", "percent_duration",
                                              "counts", "calls", "count_in", "timing", "memory", "nested"}));
    // The map's integers are signed 64-bit, so a larger unsigned count is capped at INT64_MAX
    // instead of wrapping to a negative number.
    EXPECT_EQ(r.get("counts")->map().get("traverser_count")->number().as_int(), INT64_MAX);
    EXPECT_FALSE(std::signbit(r.get("percent_duration")->number().as_float()));
    EXPECT_EQ(r.get("timing")->map().get("max_duration_ns")->number().as_int(), 1000);
    // Within the memory map a missing figure is kept as a null entry, whereas a part that is
    // missing from a whole row, such as timing, has no key at all.
    EXPECT_TRUE(r.get("memory")->map().get("bytes_retained")->is_null());
    EXPECT_EQ(*r.get("memory")->map().get("source")->as_str(), "estimated");
    const auto& nested = r.get("nested")->items().at(0).map();
    EXPECT_FALSE(nested.contains("timing"));
    EXPECT_FALSE(nested.contains("path_recording"));
    // A row without children still carries the nested key, with an empty list.
    EXPECT_TRUE(nested.get("nested")->items().empty());
}
