// The visualizer a traversal source is configured with, and its setter. The
// rendering terminals through scripts are cases in tests/cases/render.test and
// tests/cases/execution.test.
#include <string>

#include <gtest/gtest.h>

#include "script/terminal/render_terminals.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace {

using terminal_result_testing::modern_graph;

// Checks how the visualizer option of a traversal source is read as a format and how the setter
// writes it. Reading ignores case and surrounding spaces, and gives nullopt for a missing option,
// an unknown name or a value that is not a string. The setter changes the source it is handed and
// also returns a copy, which shares the graph and access but has options of its own.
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
    // An earlier value is present so that the setter has to replace it; an insert that keeps
    // existing keys would leave "tree".
    g.options.emplace("visualizer", ElementProperty::string("tree"));
    source::ScriptGraphTraversalSource copy = terminal::set_visualizer(g, VisualizeFormat::PlantUML);
    EXPECT_EQ(*g.options.find("visualizer")->second.as_str(), "plantuml");
    EXPECT_EQ(*copy.options.find("visualizer")->second.as_str(), "plantuml");
    EXPECT_EQ(copy.graph, g.graph);
    EXPECT_EQ(copy.access, g.access);
    EXPECT_EQ(copy.private_graph, g.private_graph);
    terminal::set_visualizer(g, VisualizeFormat::JsonSchema);
    // The stored spelling has no underscore, though "json_schema" is read as the same format.
    EXPECT_EQ(*g.options.find("visualizer")->second.as_str(), "jsonschema");
    EXPECT_EQ(*copy.options.find("visualizer")->second.as_str(), "plantuml");  // the copy is its own
}

}  // namespace
}  // namespace marrowvine::script
