// The traversal value's terminal methods: their registration order, aliases
// and parameter lists, and the value types they return.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lang/script_module.hpp"
#include "script/eval/eval.hpp"
#include "script/registry.hpp"
#include "script/terminal/render_terminals.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

using source::ScriptGraphTraversalSource;

// "name/arity" of every function on a traversal receiver, in registration order.
std::vector<std::string> traversal_functions() {
    // The receiver is left out of the count: to_list() has one parameter and reads to_list/0. The
    // result holds strings of its own, not pointers into the shared registry.
    std::vector<std::string> out;
    for (const auto& f : registry::shared()->main_module->functions())
        if (!f.params.empty() && f.params[0].custom == lang::custom_type_of<ScriptGraphTraversalSource>())
            out.push_back(f.name + "/" + std::to_string(f.params.size() - 1));
    return out;
}

// The list is compared by position, so a reordering fails even when every name is still there.
// Names repeat where overloads do: with/2 stands on both sides of with/1. Within a family, all
// spellings of one argument count come before the next count, as in to_table/0, toTable/0,
// to_table/1, toTable/1.
TEST(RegisterTerminals, RowsComeInTheirFixedOrderBeforeTheSteps) {
    const std::vector<std::string> all = traversal_functions();
    const std::vector<std::string> expected = {
        "to_string/0", "to_debug/0", "with/2", "with/1", "with/2",
        "to_list/0", "toList/0", "next/0", "iterate/0", "to_graph/0", "toGraph/0",
        "profile/0", "profile/1", "profile_with/1", "execute/0", "execute/1",
        "visualize/0", "visualize/1", "visualize/2",
        "to_table/0", "toTable/0", "to_table/1", "toTable/1",
        "to_markdown/0", "toMarkdown/0", "to_markdown/1", "toMarkdown/1",
        "to_mermaid/0", "toMermaid/0", "to_mermaid/1", "toMermaid/1",
        "to_plantuml/0", "toPlantuml/0", "toPlantUML/0", "to_plantuml/1", "toPlantuml/1", "toPlantUML/1",
        "to_json_schema/0", "toJsonSchema/0", "to_json_schema/1", "toJsonSchema/1",
        "to_json/0", "toJson/0", "to_json/1", "toJson/1",
        "to_tree/0", "toTree/0", "to_tree/1", "toTree/1",
        "set_visualizer/1", "setVisualizer/1",
    };
    // A list that is too short must stop the test before the iterator range below is formed.
    ASSERT_GE(all.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + expected.size()), expected);
    // The step table follows right after.
    EXPECT_EQ(all[expected.size()], "V/0");
}

TEST(RegisterTerminals, TerminalsCarryTheTraversalDocsExceptTheTexts) {
    // A name whose overloads differ in having a doc lands in both sets, so the checks below show
    // that at least one entry of the name is of the kind asked for.
    std::set<std::string> documented;
    std::set<std::string> undocumented;
    for (const auto& f : registry::shared()->main_module->functions()) {
        if (f.params.empty() || f.params[0].custom != lang::custom_type_of<ScriptGraphTraversalSource>()) continue;
        (f.doc.empty() ? undocumented : documented).insert(f.name);
    }
    EXPECT_TRUE(undocumented.contains("to_string"));
    EXPECT_TRUE(undocumented.contains("to_debug"));
    for (const char* n : {"to_list", "toList", "next", "iterate", "profile", "profile_with", "execute", "visualize",
                          "toPlantUML", "setVisualizer"})
        EXPECT_TRUE(documented.contains(n)) << n;
}

// Folds each outcome into a string, so a failed script shows its error message in the comparison
// instead of ending the test early.
std::string text_of(std::string_view script) {
    auto v = eval::eval_value_with_limits(nullptr, script, {}, ScriptLimits{}, nullptr);
    if (!v) return "error: " + v.error().text();
    // Copies the text because v, which holds the value, ends with this function.
    return v->is_string() ? std::string(v->as_string()) : "not a string";
}

TEST(RegisterTerminals, TraversalTexts) {
    // A traversal from g reads as its type name whatever steps it has, while one from __ is
    // rendered from its steps, with identity() standing for none.
    EXPECT_EQ(text_of("g.to_string()"), "GraphTraversalSource");
    EXPECT_EQ(text_of("_g.to_string()"), "GraphTraversalSource");
    EXPECT_EQ(text_of("g.v().out().to_string()"), "GraphTraversalSource");
    EXPECT_EQ(text_of("__.to_string()"), "__.identity()");
    // Only the prefix of this text is fixed; the whole then serves as the reference for to_debug()
    // and the closure case.
    const std::string out = text_of("__.out().to_string()");
    EXPECT_TRUE(out.starts_with("__.")) << out;
    EXPECT_EQ(text_of("__.out().to_debug()"), out);
    // A traversal captured by a closure still renders, and stays usable.
    EXPECT_EQ(text_of("let t = __.out(); let f = || t.to_string(); f(); t.to_string()"), out);
}

}  // namespace
}  // namespace marrowvine::script
