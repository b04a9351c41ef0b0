// Schema maps in scripts: the meta-graph methods of object maps, and schema
// values rendered by the rendering terminals.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "graph/schema/operations.hpp"
#include "graph/schema/render.hpp"
#include "lang/display_text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/terminal/run.hpp"
#include "test_terminal_result_support.hpp"
#include "value/graph_reader.hpp"
#include "value/hash.hpp"

namespace marrowvine::script {
namespace {

using terminal_result_testing::eval_on;

// person, software, and created from person to software and from "*" to software.
constexpr std::string_view kSchemaMap =
    "let s = #{mode: \"open\", vertices: #{person: #{schema: #{type: \"object\", description: \"a human\"}},"
    " software: #{schema: #{type: \"object\"}}},"
    " edges: #{created: #{connections: [#{from: \"person\", to: \"software\"}, #{from: \"*\", to: \"software\"}]}}};\n";

// Puts the definition of s before the body, so each case can use s without declaring it. The null
// graph means the scripts have only the map to work from. A string comes back without quotes, any
// other value as display text, and an error with a prefix, so every result compares as plain text.
std::string outcome(std::string_view body) {
    auto v = eval_on(nullptr, std::string(kSchemaMap) + std::string(body));
    if (!v) return "error: " + v.error().text();
    return v->is_string() ? std::string(v->as_string()) : lang::display_text(*v);
}

// In the meta-graph each vertex label becomes a vertex whose id is the label, and each connection
// between two named labels becomes an edge. The "*" connection adds none, hence one edge from two
// connections. A subgraph keeps an edge only if both ends are kept: person alone loses created,
// while person with software keeps it.
TEST(SchemaMap, MetaGraphMethods) {
    struct Case {
        const char* script;
        const char* expected;
    };
    // Numbers are expected as text because outcome renders them. The length 3 counts the keys
    // mode, vertices and edges. In the last row the added vertex makes 3 in the first graph, while
    // a second call still gives 2.
    for (const Case& c : std::vector<Case>{
             {"s.to_graph().v().count().next()", "2"},
             {"s.toGraph().e().count().next()", "1"},
             {"s.to_graph().v(\"person\").values(\"description\").next()", "a human"},
             {"s.to_graph().v().has_label(\"schema_vertex\").count().next()", "2"},
             {"s.to_graph().e().label().next()", "created"},
             {"s.to_graph().v(\"person\").out(\"created\").id().next()", "software"},
             {"s.subgraph(\"person\").v().count().next()", "1"},
             {"s.subgraph(\"person\").e().count().next()", "0"},
             {"s.subgraph_labels([\"software\", \"person\"]).e().count().next()", "1"},
             {"s.subgraph_labels([]).v().count().next()", "0"},
             {"s.subgraph_labels([\"ghost\"]).v().count().next()", "0"},
             // The methods only read the map: a constant can receive them, and the map keeps its entries.
             {"const c = s; c.to_graph().v().count().next()", "2"},
             {"s.to_graph(); s.len()", "3"},
             // Every call builds a graph of its own.
             {"let a = s.to_graph(); a.add_v(\"x\").iterate(); [a.v().count().next(), s.to_graph().v().count().next()]",
              "[3, 2]"},
         })
        EXPECT_EQ(outcome(c.script), c.expected) << c.script;
}

// The first script spoils a single entry of a valid map, the second uses a map of its own and
// ignores s. Only fragments of the messages are checked, so their wording around them is free to
// change.
TEST(SchemaMap, AMapThatIsNoSchemaFailsWithTheReadersGuidance) {
    const std::string text = outcome("s.mode = \"strict\"; s.to_graph()");
    EXPECT_NE(text.find("unknown mode 'strict'"), std::string::npos) << text;
    EXPECT_NE(outcome("#{vertices: 1}.subgraph(\"x\")").find("must be an object"), std::string::npos);
}

// Covers three states in turn: a graph with no stored schema gives unit, an anonymous source gives
// an error, and a stored schema comes back as a map.
TEST(SchemaMap, GetSchemaReadsTheStoredSchema) {
    using terminal_result_testing::modern_graph;
    auto none = eval_on(modern_graph(), "g.get_schema() == ()");
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_TRUE(none->as_bool());
    // The evaluation does have a graph, but __ is not tied to it, so the call must fail all the
    // same. The message uses the snake_case name even though the script calls getSchema.
    auto anonymous = eval_on(modern_graph(), "__.getSchema()");
    ASSERT_FALSE(anonymous);
    EXPECT_NE(anonymous.error().text().find("get_schema: no graph associated with this source"), std::string::npos);

    graph::TraversalGraph stored = graph::TraversalGraph::tinkerpop_modern();
    // With "s" as its whole body the script returns the map itself, which is then converted to a
    // graph value and parsed into a GraphSchema.
    auto doc = eval_on(nullptr, std::string(kSchemaMap) + "s");
    ASSERT_TRUE(doc);
    auto schema = graph::schema::GraphSchema::from_property(*dynamic::convert_bounded(*doc, 128));
    ASSERT_TRUE(schema);
    // The schema is stored while the test still owns the graph directly; the next statement moves
    // the graph into a shared one.
    ASSERT_TRUE(graph::schema_ops::set_in_unit(stored, *schema));
    // The last item feeds the map that was read back into to_graph, which shows that get_schema
    // returns a form the schema reader accepts.
    auto read = eval_on(source::make_shared_graph(std::move(stored)),
                        "let s = g.get_schema(); [s.mode, s.vertices.person.schema.description, s.to_graph().v().count().next()]");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(lang::display_text(*read), "[\"open\", \"a human\", 2]");
}

// A schema result of a run, as the schema inference step would hand it over.
class DocumentPayload final : public value::SchemaPayload {
 public:
    explicit DocumentPayload(value::ElementProperty doc) : doc_(std::move(doc)) {}
    // Copies the document, so the clone does not depend on the lifetime of its source.
    std::unique_ptr<value::SchemaPayload> clone() const override { return std::make_unique<DocumentPayload>(doc_); }
    // Compares through to_value, so the concrete type of the other payload does not matter.
    bool eq(const value::SchemaPayload& other) const override { return to_value() == other.to_value(); }
    // Adds nothing to the hash. Equal payloads therefore still contribute alike, at the price of
    // unequal ones doing so too.
    void hash_summary(value::FnvHasher&) const override {}
    std::string debug() const override { return "schema"; }
    value::ElementProperty to_value() const override { return doc_; }

 private:
    value::ElementProperty doc_;
};

// Builds a traverser as a run would deliver it, with the schema as its value and no sack.
traversal::Traverser schema_result(const graph::schema::GraphSchema& s) {
    return traversal::Traverser::fresh(value::TraverserValue::schema(std::make_unique<DocumentPayload>(s.to_value())),
                                       value::SackRef::none());
}

// The results hold the integer 7, a full schema and an empty one. The integer must leave no trace
// in the output, and the two schemas must appear in order with a blank line between them. The
// empty one still shows its bare heading, so it is not mistaken for a missing result.
TEST(SchemaMap, RenderingRunsShowOnlyTheSchemas) {
    auto doc = eval_on(nullptr, std::string(kSchemaMap) + "s");
    ASSERT_TRUE(doc);
    auto parsed = graph::schema::GraphSchema::from_property(
        *dynamic::convert_bounded(*doc, 128));
    ASSERT_TRUE(parsed);
    std::vector<traversal::Traverser> results;
    results.push_back(traversal::Traverser::fresh(value::TraverserValue::from(value::ElementProperty::integer(7)),
                                                  value::SackRef::none()));
    results.push_back(schema_result(*parsed));
    results.push_back(schema_result(graph::schema::GraphSchema{}));
    auto text = terminal::render_schemas(results, graph::schema::VisualizeFormat::Mermaid);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, graph::schema::visualize::to_mermaid(*parsed) + "\n\nerDiagram");
    // Auto is expected to give the same text as the tree form.
    auto tree = terminal::render_schemas(results, graph::schema::VisualizeFormat::Auto);
    ASSERT_TRUE(tree);
    EXPECT_EQ(*tree, graph::schema::visualize::to_tree(*parsed) + "\n\nSchema (mode: none)");

    // A payload whose document the reader refuses fails the rendering instead of showing nothing.
    std::vector<traversal::Traverser> bad;
    value::PropertyMap broken;
    // DocumentPayload does not check its document, so the unknown mode goes unnoticed until
    // rendering reads it.
    broken.insert(value::SmallString("mode"), value::ElementProperty::string("strict"));
    bad.push_back(traversal::Traverser::fresh(
        value::TraverserValue::schema(std::make_unique<DocumentPayload>(value::ElementProperty::property_map(broken))),
        value::SackRef::none()));
    auto failed = terminal::render_schemas(bad, graph::schema::VisualizeFormat::Tree);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error()->message().find("strict"), std::string::npos);
}

}  // namespace
}  // namespace marrowvine::script
