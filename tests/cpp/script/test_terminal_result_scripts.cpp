// The rendering terminals, RenderedText and the Execution and TraversalMetrics
// script types, through scripts.
#include <string>

#include <gtest/gtest.h>

#include "script/terminal/render.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace {

using terminal_result_testing::eval_on;
using terminal_result_testing::modern_graph;
using terminal_result_testing::text_on_modern;

struct ScriptCase {
    std::string script;
    std::string expected;
};

void expect_texts(const std::vector<ScriptCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(text_on_modern(c.script), c.expected) << c.script;
}

TEST(TerminalRenderScripts, RenderingsOfOneCount) {
    expect_texts({
        {"g.v().count().to_table().to_string()", "6"},
        {"g.v().count().toTable().to_string()", "6"},
        {"g.v().count().to_markdown().to_string()", "6"},
        {"g.v().count().to_json().to_string()", "[\n  6\n]"},
        {"g.v().count().toJson(#{max_rows: 3}).to_string()", "[\n  6\n]"},
        {"g.v().count().to_json_schema().to_string()", "6"},
        {"g.v().count().to_mermaid().to_string()", "6"},
        {"g.v().count().to_plantuml().to_string()", "6"},
        {"g.v().count().toPlantuml().to_string()", "6"},
        {"g.v().count().toPlantUML().to_string()", "6"},
        {"g.v().count().to_tree().to_string()", "6"},
        {"g.v().count().visualize(V.Json).to_string()", "[\n  6\n]"},
        {"g.v().count().visualize(V.Tree, #{no_limit: true}).to_string()", "6"},
        {"type_of(g.v().count().to_table())", "RenderedText"},
        {"g.v().count().to_table().to_debug()", "\"6\""},
    });
}

TEST(TerminalRenderScripts, RenderedTextComparesAndConcatenates) {
    expect_texts({
        {"(g.v().count().to_table() == \"6\").to_string()", "true"},
        {"(\"6\" == g.v().count().to_table()).to_string()", "true"},
        {"(g.v().count().to_table() == \"7\").to_string()", "false"},
        {"(g.v().count().to_table() != \"7\").to_string()", "true"},
        {"(g.v().count().to_table() == g.v().count().to_tree()).to_string()", "true"},
        {"(g.v().count().to_table() != g.v().count().to_json()).to_string()", "true"},
        {"g.v().count().to_table() + \"!\"", "6!"},
        {"\"n=\" + g.v().count().to_table()", "n=6"},
        {"g.v().count().to_table() + g.v().count().to_tree()", "66"},
        {"type_of(\"n=\" + g.v().count().to_table())", "string"},
    });
}

TEST(TerminalRenderScripts, Visualizer) {
    expect_texts({
        {"g.v().count().visualize().to_string()", "6"},
        {"g.set_visualizer(V.Json); g.v().count().visualize().to_string()", "[\n  6\n]"},
        {"g.setVisualizer(V.Tree); g.v().count().visualize().to_string()", "6"},
        {"let t = g.set_visualizer(V.Json); t.v().count().visualize().to_string()", "[\n  6\n]"},
        {"let h = g; h.set_visualizer(V.Json); g.v().count().visualize().to_string()", "6"},
        {"g.with(\"visualizer\", \" Json \").v().count().visualize().to_string()", "[\n  6\n]"},
        {"g.with(\"visualizer\", \"pie\").v().count().visualize().to_string()", "6"},
        {"g.with(\"visualizer\", 3).v().count().visualize().to_string()", "6"},
        // The configured visualizer does not change an explicit format.
        {"g.set_visualizer(V.Json); g.v().count().to_table().to_string()", "6"},
    });
}

TEST(TerminalRenderScripts, DisplayOptionErrors) {
    std::string raised = text_on_modern("g.v().to_table(#{max_rows: 0})");
    EXPECT_TRUE(raised.starts_with("error: ")) << raised;
    EXPECT_NE(raised.find("Invalid value for option 'max_rows': 0 is not a positive number of rows"), std::string::npos)
        << raised;
    std::string shown = text_on_modern("g.with(\"render.max_rows\", 0).v().to_table(#{max_rows: 5}).to_string()");
    EXPECT_TRUE(shown.starts_with("Error: Invalid value for option 'render.max_rows': expected a positive integer, "
                                  "got 0\nHelp: "))
        << shown;
    std::string shown_bad_call = text_on_modern("g.with(\"render.max_rows\", 0).v().to_table(#{max_rows: 0}).to_string()");
    EXPECT_TRUE(shown_bad_call.starts_with("Error: Invalid value for option 'render.max_rows'")) << shown_bad_call;
    std::string plain = text_on_modern("g.with(\"render.max_items\", \"10\").v().to_tree().to_string()");
    EXPECT_TRUE(plain.starts_with("Error: Invalid value for option 'render.max_items': expected a positive integer, "
                                  "got \"10\""))
        << plain;
    std::string options = text_on_modern("g.v().to_json(\"table\")");
    EXPECT_NE(options.find("Invalid value for option 'options'"), std::string::npos) << options;
    EXPECT_EQ(text_on_modern("(g.v().values(\"name\").to_table([\"name\", \"age\"]) == "
                             "g.v().values(\"name\").to_table()).to_string()"),
              "true");
}

TEST(TerminalRenderScripts, RowsAndItemsLimits) {
    expect_texts({
        {"g.v().has_label(\"person\").values(\"age\").to_table(#{max_rows: 2}).to_string()", "29\n27"},
        {"g.with(\"render.max_rows\", 1).v().has_label(\"person\").values(\"age\").to_table().to_string()", "29"},
        {"g.with(\"render.max_rows\", 1).v().has_label(\"person\").values(\"age\")"
         ".to_table(#{no_limit: true}).to_string()",
         "29\n27\n32\n35"},
        {"g.with(\"render.max_rows\", 1).v().has_label(\"person\").values(\"age\").execute().to_string()", "29"},
        {"g.inject([1, 2, 3]).to_table(#{max_items: 2}).to_string()", "[1,2]"},
    });
}

TEST(TerminalRenderScripts, RunFailureIsTheText) {
    // The script goes on after the failed run.
    std::string text = text_on_modern("let t = g.v().fail(\"stop\").to_table(); t.to_string() + \"|after\"");
    EXPECT_TRUE(text.starts_with("Error: ")) << text;
    EXPECT_NE(text.find("fail()"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with("|after")) << text;
}

TEST(TerminalRenderScripts, MutatingRenderingPersists) {
    auto graph = modern_graph();
    auto first = eval_on(graph, "g.add_v(\"x\").count().to_json().to_string()");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->as_string(), "[\n  1\n]");
    auto count = eval_on(graph, "g.v().count().next()");
    ASSERT_TRUE(count) << count.error().text();
    EXPECT_EQ(count->as_int(), 7);
}

TEST(TerminalExecutionScripts, ExecutionObject) {
    expect_texts({
        {"g.v().count().execute().to_json()", "{\"results\":[6],\"error\":null,\"profile\":null}"},
        {"g.v().count().execute().toJson()", "{\"results\":[6],\"error\":null,\"profile\":null}"},
        {"g.v().count().execute().to_debug()", "{\"results\":[6],\"error\":null,\"profile\":null}"},
        {"g.v().count().execute().to_string()", "6"},
        {"g.v().count().execute().to_map()[\"results\"].to_string()", "[6]"},
        {"g.v().count().execute().toMap().mutated.to_string()", "false"},
        {"g.v().count().execute().results.to_string()", "[6]"},
        {"g.v().count().execute().is_ok.to_string()", "true"},
        {"g.v().count().execute().isOk.to_string()", "true"},
        {"type_of(g.v().count().execute().error)", "()"},
        {"type_of(g.v().count().execute().profile)", "()"},
        {"g.v().count().execute().changes.data.to_string()", "false"},
        {"type_of(g.v().count().execute())", "Execution"},
    });
    std::string no_method = text_on_modern("g.v().count().execute().is_ok()");
    EXPECT_TRUE(no_method.starts_with("error: ")) << no_method;
}

TEST(TerminalExecutionScripts, FailedExecution) {
    expect_texts({
        {"g.v().fail(\"stop\").execute().is_ok.to_string()", "false"},
        {"type_of(g.v().fail(\"stop\").execute().error)", "map"},
        {"g.v().fail(\"stop\").execute().error.diagnostic.starts_with(\"Error: \").to_string()", "true"},
    });
}

TEST(TerminalExecutionScripts, MetricsObject) {
    expect_texts({
        {"type_of(g.v().count().profile())", "TraversalMetrics"},
        {"type_of(g.v().count().execute(#{profile: true}).profile)", "TraversalMetrics"},
        {"(g.v().count().profile().duration_ns >= 0).to_string()", "true"},
        {"type_of(g.v().count().profile().metrics)", "array"},
        {"type_of(g.v().count().profile().optimizer_rules_applied)", "array"},
        {"g.v().count().profile().to_map().keys().to_string()", "[\"duration_ns\", \"metrics\", \"optimizer_rules_applied\"]"},
        {"g.v().count().profile().toJson().starts_with(\"{\\\"duration_ns\\\":\").to_string()", "true"},
        {"let p = g.v().count().profile(); (p.to_string() == p.to_table() && p.to_debug() == p.toTable()).to_string()",
         "true"},
        {"g.v().count().profile().to_table().contains(\"count\").to_string()", "true"},
    });
}

TEST(TerminalVisualizer, ConfiguredFormatAndSetter) {
    using graph::schema::visualize::VisualizeFormat;
    using value::ElementProperty;
    struct Case {
        std::optional<ElementProperty> option;
        std::optional<VisualizeFormat> format;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {ElementProperty::string(" Mermaid "), VisualizeFormat::Mermaid},
        {ElementProperty::string("json_schema"), VisualizeFormat::JsonSchema},
        {ElementProperty::string("PLANTUML"), VisualizeFormat::PlantUML},
        {ElementProperty::string("pie"), std::nullopt},
        {ElementProperty::integer(3), std::nullopt},
    };
    for (const auto& c : cases) {
        source::ScriptGraphTraversalSource t;
        if (c.option) t.options.emplace("visualizer", *c.option);
        EXPECT_EQ(terminal::configured_visualizer(t), c.format);
    }

    source::ScriptGraphTraversalSource g = source::ScriptGraphSource::graph(modern_graph());
    g.options.emplace("visualizer", ElementProperty::string("tree"));
    source::ScriptGraphTraversalSource copy = terminal::set_visualizer(g, VisualizeFormat::PlantUML);
    EXPECT_EQ(*g.options.find("visualizer")->second.as_str(), "plantuml");
    EXPECT_EQ(*copy.options.find("visualizer")->second.as_str(), "plantuml");
    EXPECT_EQ(copy.graph, g.graph);
    EXPECT_EQ(copy.access, g.access);
    EXPECT_EQ(copy.private_graph, g.private_graph);
    terminal::set_visualizer(g, VisualizeFormat::JsonSchema);
    EXPECT_EQ(*g.options.find("visualizer")->second.as_str(), "jsonschema");
    EXPECT_EQ(*copy.options.find("visualizer")->second.as_str(), "plantuml");  // the copy is its own
}

}  // namespace
}  // namespace marrowvine::script
