// Building graphs from scripts: add_v, add_e with from()/to(), property() in
// its forms and the token properties, lowered and run end to end, with the
// errors a script sees and the rollback of a failed run.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

// Runs mutation scripts against a shared in-memory graph and reads the outcome back with further
// scripts. Within a test, build makes changes that must succeed, text returns a value in display
// form and error returns the message of a script expected to fail. All three go through run_on
// with the fixture's graph, so later scripts see what earlier ones wrote and the order of calls
// matters.
std::shared_ptr<graph::AnyGraph> empty_graph() { return source::make_shared_graph(graph::TraversalGraph()); }

eval::EvalResult run_on(const std::shared_ptr<graph::AnyGraph>& g, std::string_view script) {
    return eval::eval_value_with_limits(g, script, {}, ScriptLimits{}, nullptr);
}

// The display text of a script's value, or "error: " and the error text.
std::string text_of(const std::shared_ptr<graph::AnyGraph>& g, std::string_view script) {
    // The script is wrapped in to_string(...), so it has to be a single expression; statement
    // sequences go through run_on directly.
    auto v = run_on(g, "to_string(" + std::string(script) + ")");
    if (!v) return "error: " + v.error().text();
    // Copied into a string of its own because v ends with this function.
    return std::string(v->as_string());
}

class MutationScripts : public ::testing::Test {
 protected:
    // GoogleTest makes a new fixture for each test, so every test starts with an empty graph.
    std::shared_ptr<graph::AnyGraph> g = empty_graph();

    void build(std::string_view script) {
        auto v = run_on(g, script);
        // A fatal failure here leaves only build; the calling test carries on with its next line.
        ASSERT_TRUE(v) << script << ": " << v.error().text();
    }
    std::string text(std::string_view script) { return text_of(g, script); }
    // The error text of a script that must fail.
    std::string error(std::string_view script) {
        auto v = run_on(g, script);
        // A script that unexpectedly succeeds is reported as this fixed text, which the error test
        // checks for.
        if (v) return "no error";
        return v.error().text();
    }
};

}  // namespace

TEST_F(MutationScripts, AddVWithPropertiesAndIds) {
    build("g.add_v(\"person\").property(T.id, \"p1\").property(\"name\", \"x\").property(\"age\", 30).iterate()");
    // The integer id 2 is later found with the string "2".
    build("g.add_v(\"person\").property(T.id, 2).iterate()");
    build("g.add_v().iterate()");
    // The label list repeats "a"; the vertex is still created and can be found by its label "b".
    build("g.add_v([\"a\", \"b\", \"a\"]).property(T.id, \"ab\").iterate()");
    EXPECT_EQ(text("g.v().count().next()"), "4");
    EXPECT_EQ(text("g.v(\"p1\").values(\"name\").next()"), "x");
    EXPECT_EQ(text("g.v(\"p1\").values(\"age\").next()"), "30");
    EXPECT_EQ(text("g.v(\"2\").has_label(\"person\").count().next()"), "1");
    EXPECT_EQ(text("g.v(\"ab\").has_label(\"b\").count().next()"), "1");
    // T.label replaces the label given to add_v, so the vertex is a droid and no longer a robot.
    // to_list() runs the traversal and returns the one new vertex.
    EXPECT_EQ(text("g.add_v(\"robot\").property(T.label, \"droid\").property(T.id, \"r\").to_list().len()"), "1");
    EXPECT_EQ(text("g.v(\"r\").has_label(\"droid\").count().next()"), "1");
    EXPECT_EQ(text("g.v(\"r\").has_label(\"robot\").count().next()"), "0");
}

TEST_F(MutationScripts, AddEWithEndpoints) {
    build("g.add_v(\"person\").property(T.id, \"1\").property(\"n\", \"one\").iterate();"
          "g.add_v(\"person\").property(T.id, \"2\").property(\"n\", \"two\").iterate()");
    build("g.add_e(\"knows\").from(__.v(\"1\")).to(__.v(\"2\")).property(\"weight\", 0.5).iterate()");
    // Plain strings name the endpoints by vertex id here; the line above finds them with child
    // traversals.
    build("g.add_e(\"likes\").from(\"2\").to(\"1\").property(T.id, \"e1\").iterate()");
    // With no from() or to(), both ends are the incoming vertex, which makes a loop on "1".
    build("g.v(\"1\").add_e(\"self\").iterate()");
    // The walk stands on "2" after out("knows"), and to("a") resolves to the vertex labelled by
    // as("a"), so the edge runs from "2" to "1".
    build("g.v(\"1\").as(\"a\").out(\"knows\").add_e(\"back\").to(\"a\").iterate()");
    // One edge each for knows, likes, self and back. The "l" edge at the end is added after this
    // count.
    EXPECT_EQ(text("g.e().count().next()"), "4");
    EXPECT_EQ(text("g.v(\"1\").out(\"knows\").values(\"n\").next()"), "two");
    EXPECT_EQ(text("g.e().has_label(\"knows\").values(\"weight\").next()"), "0.5");
    EXPECT_EQ(text("g.e(\"e1\").out_v().values(\"n\").next()"), "two");
    EXPECT_EQ(text("g.v(\"1\").out(\"self\").values(\"n\").next()"), "one");
    EXPECT_EQ(text("g.v(\"2\").out(\"back\").values(\"n\").next()"), "one");
    EXPECT_EQ(text("g.v(\"1\").add_e(\"l\").to(\"2\").to_list().len()"), "1");
}

TEST_F(MutationScripts, PropertyForms) {
    build("g.add_v(\"p\").property(T.id, \"1\").property(\"name\", \"ann\").iterate()");
    build("g.v(\"1\").property(Cardinality.single, \"age\", 29).property(#{\"a\": 1, \"b\": \"two\"}).iterate()");
    // The first call takes its value from a traversal, the second its key: name holds "ann", so a
    // property called ann is set to true.
    build("g.v(\"1\").property(\"copy\", __.values(\"name\")).property(__.values(\"name\"), true).iterate()");
    // A path key builds the missing parent, so meta becomes a map holding k.
    build("g.v(\"1\").property(jpath(\"meta.k\"), 5).iterate()");
    EXPECT_EQ(text("g.v(\"1\").values(\"age\").next()"), "29");
    EXPECT_EQ(text("g.v(\"1\").values(\"b\").next()"), "two");
    EXPECT_EQ(text("g.v(\"1\").values(\"copy\").next()"), "ann");
    EXPECT_EQ(text("g.v(\"1\").values(\"ann\").next()"), "true");
    EXPECT_EQ(text("g.v(\"1\").values(\"meta\").next()"), "#{\"k\": 5}");
}

TEST_F(MutationScripts, ErrorsReachTheScriptAndTheRunWritesNothing) {
    // The starting state is two vertices and one edge; the counts at the end must match it.
    build("g.add_v(\"p\").property(T.id, \"1\").iterate(); g.add_v(\"p\").property(T.id, \"2\").iterate()");
    build("g.add_e(\"k\").from(\"1\").to(\"2\").property(T.id, \"e\").iterate()");
    struct Case {
        std::string script;
        std::string message;
    };
    // Several cases write before they fail. With two vertices, g.v().add_v("q") creates "dup" for
    // the first and collides on the second, so the first write has to be undone as well.
    const std::vector<Case> cases = {
        {"g.add_v(\"p\").property(T.id, \"1\").iterate()", "Vertex with ID '1' already exists in the graph"},
        {"g.v().add_v(\"q\").property(T.id, \"dup\").iterate()", "Vertex with ID 'dup' already exists in the graph"},
        {"g.add_v(\"p\").property(T.id, 1.5).iterate()",
         "Cast exception: expected type [string or integer], got type 'float64'"},
        {"g.add_v(\"p\").add_e(\"k\").to(\"missing\").iterate()",
         "Cast exception: expected type [vertex or vertex id], got type 'null'"},
        {"g.add_v(\"p\").add_e(\"k\").to(__.out_e()).iterate()",
         "Cast exception: expected type [vertex or vertex id], got type 'null'"},
        {"g.add_e(\"k\").to(\"2\").iterate()",
         "add_e() as a start step has no incoming vertex, so it needs from() (and to())"},
        {"g.e(\"e\").add_e(\"k\").to(\"2\").iterate()",
         "Cast exception: expected type [vertex or vertexProperty (linked) or computed (linked)], got type 'edge'"},
        {"g.add_v(\"p\").property(Cardinality.list, \"a\", 1).iterate()", "Cardinality.list is not supported"},
        {"g.add_v(\"p\").property(T.id, \"n\").property(Cardinality.set, \"a\", 1).iterate()",
         "Cardinality.set is not supported"},
        {"g.e(\"e\").property(Cardinality.single, \"w\", 1).iterate()",
         "Property cardinality can only be set for a Vertex"},
        {"g.e(\"e\").property(T.label, \"x\").iterate()", "can only set the label of a vertex add_v() is creating"},
        {"g.add_v(\"p\").property(#{\"T.id\": 1}).iterate()", "is reserved for a token"},
    };
    for (const auto& c : cases) {
        const std::string got = error(c.script);
        EXPECT_NE(got, "no error") << c.script;
        // Matched as a substring, because the full error text may hold more than the message.
        EXPECT_NE(got.find(c.message), std::string::npos) << c.script << "\n" << got;
    }
    // Checked once after all the cases, so a leftover from any of them would change these counts.
    EXPECT_EQ(text("g.v().count().next()"), "2");
    EXPECT_EQ(text("g.e().count().next()"), "1");
    EXPECT_EQ(text("g.v(\"n\").count().next()"), "0");
}

TEST_F(MutationScripts, ALoopInOneScriptBuildsAGraph) {
    // The ranges leave out their upper end: 0..50 makes vertices 0 to 49, and 0..49 makes 49
    // edges, the last from 48 to 49. Endpoints are passed as strings although the ids were set
    // from integers.
    build(
        "for i in 0..50 { g.add_v(\"n\").property(T.id, i).property(\"i\", i).iterate(); }"
        "for i in 0..49 { g.add_e(\"next\").from(to_string(i)).to(to_string(i + 1)).iterate(); }");
    EXPECT_EQ(text("g.v().count().next()"), "50");
    EXPECT_EQ(text("g.e().count().next()"), "49");
    // Two hops along the chain lead from 0 through 1 to 2.
    EXPECT_EQ(text("g.v(\"0\").out().out().values(\"i\").next()"), "2");
}

}  // namespace marrowvine::script
