// The execution result: error data, map form, JSON form and display text,
// built from prepared run outcomes.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "lang/map.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/terminal/result.hpp"
#include "test_terminal_result_support.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::terminal {
namespace {

using error::TraverserError;
using lang::ScriptValue;
using traversal::metrics::TraversalMetrics;
using value::ElementProperty;

std::vector<ListItem> numbers(std::initializer_list<std::int64_t> values) {
    std::vector<ListItem> out;
    for (auto v : values) out.push_back(ListItem::property(ElementProperty::integer(v)));
    return out;
}

// A null box stands for "no error", which is why make() can default its error to nullptr.
error::BoxedTraverserError boxed(TraverserError e) { return std::make_unique<TraverserError>(std::move(e)); }

// A failure not tied to a step, used to check that the step fields stay empty.
error::BoxedTraverserError option_error() {
    return boxed(TraverserError::InvalidOption{"max_rows", "0 is not a positive number of rows"});
}

// A failure at step 1 of child traversal 0 of top-level step 2.
error::BoxedTraverserError nested_failure() {
    // Built from the inside out, because each failure owns its cause through source and has to be
    // complete before it is moved into the outer one. The inner child_index says which child
    // traversal of the outer step failed; the outer one stays unset for a top-level step.
    TraverserError::StepFailed inner;
    inner.step_name = "fail";
    inner.step_index = 1;
    inner.child_index = 0;
    inner.source = boxed(TraverserError::Fail{"stop", "1"});
    TraverserError::StepFailed outer;
    outer.step_name = "local";
    outer.step_index = 2;
    outer.source = boxed(TraverserError(std::move(inner)));
    return boxed(TraverserError(std::move(outer)));
}

// The duration of 1500 ns and the rule name are the values that the map and JSON checks look for.
TraversalMetrics sample_metrics() {
    TraversalMetrics m;
    m.optimizer_rules_applied = {"count_pushdown"};
    m.duration = std::chrono::nanoseconds(1500);
    return m;
}

// With the defaults this is a successful run without profile or source options. The origin is
// empty, so it knows no graph, which matters in GraphResults.
ScriptExecution make(std::vector<ListItem> results, error::BoxedTraverserError error = nullptr,
                     std::optional<TraversalMetrics> profile = std::nullopt, traversal::OptionMap options = {}) {
    return ScriptExecution::create(std::move(results), std::move(error), std::move(profile), std::move(options),
                                   source::GraphOrigin{});
}

// Checks the forms of a plain success against each other: the script values, the JSON text and the
// map.
TEST(TerminalExecution, SuccessfulRun) {
    ScriptExecution run = make(numbers({6}));
    EXPECT_TRUE(run.is_ok());
    EXPECT_TRUE(run.error_value().is_unit());
    EXPECT_TRUE(run.profile_value().is_unit());
    EXPECT_FALSE(run.mutated);
    // The JSON form has three members, with results first. The mutated flag and the changes appear
    // only in the map form.
    EXPECT_EQ(run.to_json().value(), "{\"results\":[6],\"error\":null,\"profile\":null}");
    ScriptValue map = run.to_map();
    ASSERT_TRUE(map.is_map());
    std::vector<std::string> keys;
    for (const auto& [k, v] : map.as_map()) keys.push_back(k);
    // Map iteration yields the keys in sorted order, so the expected list is alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"changes", "error", "mutated", "profile", "results"}));
    EXPECT_TRUE(map.as_map().at("error").is_unit());
    EXPECT_TRUE(map.as_map().at("profile").is_unit());
    EXPECT_EQ(map.as_map().at("results").as_array().at(0).as_int(), 6);
    EXPECT_FALSE(map.as_map().at("mutated").as_bool());
    const auto& changes = map.as_map().at("changes").as_map();
    EXPECT_EQ(changes.size(), 3u);
    for (const char* k : {"data", "schema", "definitions"}) EXPECT_FALSE(changes.at(k).as_bool()) << k;
}

// Without results the forms still hold an empty array, while the display text is empty and not
// "[]".
TEST(TerminalExecution, NoResults) {
    ScriptExecution run = make({});
    EXPECT_EQ(run.to_json().value(), "{\"results\":[],\"error\":null,\"profile\":null}");
    EXPECT_TRUE(run.to_map().as_map().at("results").as_array().empty());
    EXPECT_EQ(run.render(VisualizeFormat::Auto, RenderOptions{}), "");
}

// An error outside any step still gives a message, help and a diagnostic, but has no step id and
// an empty path.
TEST(TerminalExecution, ErrorThatIsNoStepFailure) {
    ScriptExecution run = make({}, option_error());
    ASSERT_FALSE(run.is_ok());
    const ExecutionErrorData& e = *run.error;
    EXPECT_EQ(e.message, "Invalid value for option 'max_rows': 0 is not a positive number of rows");
    ASSERT_TRUE(e.help);
    EXPECT_TRUE(e.diagnostic.starts_with("Error: Invalid value for option 'max_rows'"));
    EXPECT_FALSE(e.step_id);
    EXPECT_TRUE(e.step_path.empty());
    ElementProperty p = e.to_property();
    std::vector<std::string> keys;
    for (const auto& entry : p.map()) keys.emplace_back(entry.key.view());
    // Step fields that have no content are left out, not written as null. The entries keep the
    // order in which they were added, which is not alphabetical.
    EXPECT_EQ(keys, (std::vector<std::string>{"message", "help", "diagnostic"}));
    // When the run failed, the diagnostic takes the place of the results in the display text.
    EXPECT_EQ(run.render(VisualizeFormat::Auto, RenderOptions{}), e.diagnostic);
}

TEST(TerminalExecution, NestedStepFailure) {
    error::BoxedTraverserError error = nested_failure();
    // These texts must be read before the error is moved into make(), since the moved-from pointer
    // is null afterwards.
    const std::string outer_message = error->message();
    const std::string inner_message = error->innermost().message();
    const std::string diagnostic = error::format_diagnostic(*error);
    ScriptExecution run = make({}, std::move(error));
    const ExecutionErrorData& e = *run.error;
    // The message joins the outermost and the innermost text, so it names both the failed step and
    // the root cause.
    EXPECT_EQ(e.message, outer_message + ": " + inner_message);
    EXPECT_EQ(e.diagnostic, diagnostic);
    // The id is read from the outside in: top-level step 2, its child traversal 0, step 1 in that
    // child, giving "2.0.1". It equals the location of the last path entry.
    EXPECT_EQ(e.step_id, "2.0.1");
    // The path runs from the outermost failure to the innermost, and each location is complete in
    // itself, not relative to the one before.
    ASSERT_EQ(e.step_path.size(), 2u);
    EXPECT_EQ(e.step_path[0].location, "2");
    EXPECT_EQ(e.step_path[0].step_name, "local");
    EXPECT_EQ(e.step_path[1].location, "2.0.1");
    EXPECT_EQ(e.step_path[1].step_name, "fail");

    ScriptValue map = run.error_value();
    ASSERT_TRUE(map.is_map());
    EXPECT_EQ(map.as_map().at("step_id").as_string(), "2.0.1");
    const auto& path = map.as_map().at("step_path").as_array();
    ASSERT_EQ(path.size(), 2u);
    // The map form calls these fields "id" and "name", where the struct has location and
    // step_name.
    EXPECT_EQ(path[1].as_map().at("id").as_string(), "2.0.1");
    EXPECT_EQ(path[1].as_map().at("name").as_string(), "fail");
    ElementProperty p = e.to_property();
    std::vector<std::string> keys;
    for (const auto& entry : p.map()) keys.emplace_back(entry.key.view());
    std::vector<std::string> expected{"message"};
    // Help is optional for this error. When present it must come straight after the message, so
    // the expected list is built to match.
    if (e.help) expected.push_back("help");
    expected.insert(expected.end(), {"step_id", "step_path", "diagnostic"});
    EXPECT_EQ(keys, expected);
    auto json = run.to_json();
    ASSERT_TRUE(json);
    // Checks only the start and end of the JSON, since the middle depends on the error texts
    // compared above.
    EXPECT_TRUE(json->starts_with("{\"results\":[],\"error\":{\"message\":")) << *json;
    EXPECT_TRUE(json->ends_with(",\"profile\":null}")) << *json;
}

// The cause is not itself a step failure, so it adds no path entry, and the id is the bare step
// index.
TEST(TerminalExecution, TopLevelStepFailureHasOneEntry) {
    TraverserError::StepFailed f;
    f.step_name = "fail";
    f.step_index = 3;
    f.source = boxed(TraverserError::Fail{"stop", "1"});
    ScriptExecution run = make({}, boxed(TraverserError(std::move(f))));
    EXPECT_EQ(run.error->step_id, "3");
    EXPECT_EQ(run.error->step_path.size(), 1u);
}

// The profile has three forms: a metrics object for scripts, a plain map inside to_map(), and a
// JSON object. The display text adds it as a table.
TEST(TerminalExecution, Profile) {
    ScriptExecution run = make(numbers({6}), nullptr, sample_metrics());
    ScriptValue profile = run.profile_value();
    // Fatal, because the next check dereferences the result of the cast.
    ASSERT_NE(profile.try_cast<TraversalMetrics>(), nullptr);
    EXPECT_EQ(profile.try_cast<TraversalMetrics>()->optimizer_rules_applied,
              std::vector<std::string>{"count_pushdown"});
    // Copied into a value of its own, because the map returned by to_map() is a temporary that
    // ends with this statement.
    ScriptValue map = run.to_map().as_map().at("profile");
    ASSERT_TRUE(map.is_map());
    EXPECT_EQ(map.as_map().at("duration_ns").as_int(), 1500);
    EXPECT_EQ(map.as_map().at("optimizer_rules_applied").as_array().at(0).as_string(), "count_pushdown");
    auto json = run.to_json();
    ASSERT_TRUE(json);
    EXPECT_TRUE(json->find("\"profile\":{\"duration_ns\":1500,") != std::string::npos) << *json;

    const std::string table = sample_metrics().fmt();
    // The table follows the main text after one blank line. The cases below show that it stands
    // without that blank line when there are no results, and that it follows the diagnostic when
    // the run failed.
    EXPECT_EQ(run.render(VisualizeFormat::Auto, RenderOptions{}), "6\n\n" + table);
    ScriptExecution empty = make({}, nullptr, sample_metrics());
    EXPECT_EQ(empty.render(VisualizeFormat::Auto, RenderOptions{}), table);
    ScriptExecution failed = make({}, option_error(), sample_metrics());
    EXPECT_EQ(failed.render(VisualizeFormat::Auto, RenderOptions{}), failed.error->diagnostic + "\n\n" + table);
}

TEST(TerminalExecution, DurationIsCapped) {
    TraversalMetrics m;
    // The largest duration must come out as the largest 64-bit integer and not wrap to a negative
    // number.
    m.duration = std::chrono::nanoseconds::max();
    EXPECT_EQ(execution::duration_ns(m), std::numeric_limits<std::int64_t>::max());
    m.duration = std::chrono::nanoseconds(42);
    EXPECT_EQ(execution::duration_ns(m), 42);
}

// The render calls here mostly pass empty options, so limits and format come from the options
// stored with the run.
TEST(TerminalExecution, DisplayTextUnderSourceOptions) {
    traversal::OptionMap rows;
    // Five results under a limit of 2 give two lines, and the text carries no note about the three
    // dropped ones.
    rows.emplace("render.max_rows", ElementProperty::integer(2));
    EXPECT_EQ(make(numbers({1, 2, 3, 4, 5}), nullptr, std::nullopt, rows).render(VisualizeFormat::Auto, RenderOptions{}),
              "1\n2");

    traversal::OptionMap json;
    // The format name is matched without regard to case or surrounding spaces, so this selects the
    // JSON layout.
    json.emplace("visualizer", ElementProperty::string(" JSON "));
    EXPECT_EQ(make(numbers({1}), nullptr, std::nullopt, json).render(VisualizeFormat::Auto, RenderOptions{}),
              "[\n  1\n]");

    traversal::OptionMap unknown;
    // An unknown format name is not an error. A single integer prints as "1" both as a tree and as
    // a line, so the check doesn't tell which of the two was used.
    unknown.emplace("visualizer", ElementProperty::string("pie"));
    EXPECT_EQ(make(numbers({1}), nullptr, std::nullopt, unknown).render(VisualizeFormat::Tree, RenderOptions{}), "1");

    // A failing rendering shows alone, without the profile table.
    traversal::OptionMap bad;
    // The string "10" is refused and not parsed as a number. The run has a profile, so an unwanted
    // table would show up in the comparison.
    bad.emplace("render.max_items", ElementProperty::string("10"));
    std::string text = make(numbers({1}), nullptr, sample_metrics(), bad).render(VisualizeFormat::Auto, RenderOptions{});
    EXPECT_EQ(text,
              "Error: Invalid value for option 'render.max_items': expected a positive integer, got \"10\"\n"
              "Help: Set 'render.max_items' to a positive integer, for example g.with(\"render.max_items\", 20).v(). "
              "It is the session default of a display limit; to show everything for one call, use "
              "g.v().to_table(#{no_limit: true}).");

    // Here the limit comes from the call, with no source options set. The one result is a list of
    // two items, cut to "[1]".
    RenderOptions items;
    items.max_items = 1;
    std::vector<ListItem> nested;
    nested.push_back(ListItem::property(ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)})));
    EXPECT_EQ(make(std::move(nested)).render(VisualizeFormat::Table, items), "[1]");
}

// A graph among the results is written out as vertices and edges in the data forms, but reaches a
// script as a traversal.
TEST(TerminalExecution, GraphResults) {
    auto graph = terminal_result_testing::modern_graph();
    std::vector<ListItem> items;
    items.push_back(ListItem::graph(graph));
    ScriptExecution run = ScriptExecution::create(std::move(items), nullptr, std::nullopt, {}, source::GraphOrigin{});
    auto json = run.to_json();
    ASSERT_TRUE(json) << json.error().text();
    // On failure only the first 80 characters are printed, since the JSON holds the whole graph.
    EXPECT_TRUE(json->starts_with("{\"results\":[{\"vertices\":[")) << json->substr(0, 80);
    EXPECT_NE(json->find("\"edges\":["), std::string::npos);
    auto listed = execution::list_items_property(run.results);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    // The property form has the same shape as the JSON one, a map with a "vertices" entry.
    EXPECT_TRUE((*listed)[0].map().contains("vertices"));

    lang::ScriptArray results = run.results_value();
    ASSERT_EQ(results.size(), 1u);
    const auto* t = source::traversal_of(results[0]);
    // Fatal, because t is dereferenced below and is null when the value holds no traversal.
    ASSERT_NE(t, nullptr);
    // The traversal refers to the very graph of the result item and not to a copy, so changes made
    // through it would reach that graph.
    EXPECT_EQ(t->graph, graph);
    EXPECT_TRUE(t->private_graph);  // not one of the origin's graphs
}

// Checks the conversion on its own; the "profile" entry of to_map() holds the same duration.
TEST(TerminalExecution, MetricsToMap) {
    ScriptValue map = execution::metrics_to_map(sample_metrics());
    ASSERT_TRUE(map.is_map());
    EXPECT_EQ(map.as_map().at("duration_ns").as_int(), 1500);
    EXPECT_TRUE(map.as_map().at("metrics").is_array());
}

}  // namespace
}  // namespace marrowvine::script::terminal
