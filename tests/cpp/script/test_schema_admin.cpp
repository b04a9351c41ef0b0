// The schema functions of scripts and the infer_schema() step, on the modern graph.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace {

using terminal_result_testing::text_on_modern;

// Runs short scripts through text_on_modern and compares the text each one gives with a table. The
// rows cover reading, setting, comparing and validating a schema, and inferring one from the whole
// graph or from what a traversal yields. One row stands apart, since it must end in an error.
TEST(SchemaAdminScripts, FunctionsAndTheStep) {
    // The last two rows differ in kind: injected numbers reach the step and still yield a schema,
    // though one without vertex labels, while a traversal that finds nothing yields no schema at
    // all.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"(g.get_schema() == ()).to_string()", "true"},
        {"g.infer_schema().vertices.keys().to_string()", "[\"person\", \"software\"]"},
        {"g.set_schema(g.infer_schema(), SchemaMode.closed); g.get_schema().mode", "closed"},
        {"g.set_schema(#{mode: \"closed\", vertices: #{person: #{schema: #{type: \"object\"}}}})",
         "error: "},
        {"g.diff_schema(#{mode: \"closed\"}).changes[0].kind", "mode_changed"},
        {"g.validate_schema(#{}, \"open\").diff[0].after", "open"},
        {"g.v().has_label(\"software\").infer_schema().next().vertices.keys().to_string()", "[\"software\"]"},
        {"g.v(\"1\").properties(\"name\").infer_schema().next().vertices.person.schema.required.to_string()",
         "[\"name\", \"age\"]"},
        {"g.e().has_label(\"knows\").infer_schema().next().edges.knows.connections[0].to", "person"},
        {"g.inject(1, 2).infer_schema().next().vertices.keys().len().to_string()", "0"},
        {"g.v().has_label(\"nobody\").infer_schema().count().next().to_string()", "0"},
    };
    for (const auto& [script, expected] : cases) {
        const std::string got = text_on_modern(script);
        // This expected text is a marker, not a full answer. Only the prefix and one phrase are
        // checked, so the rest of the message may change. The closed schema in that row names only
        // person, while the graph also holds software.
        if (expected == "error: ") {
            EXPECT_TRUE(got.starts_with("error: ")) << script << " gave " << got;
            EXPECT_NE(got.find("Cannot apply the Closed schema"), std::string::npos) << got;
        } else {
            EXPECT_EQ(got, expected) << script;
        }
    }
}

}  // namespace
}  // namespace marrowvine::script
