// The documentation index, the registry's parameter display types and the
// display names of types in messages.
#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "script/docs.hpp"
#include "script/registry.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

// Checks the path by which a registered function gets its documentation and readable signature. A
// receiver type name is mapped to a section, a function name is reduced to a key, and together
// they select a row of docs::table() that DocIndex renders as three lines. The registry tests then
// register functions and read param_info and doc back from the main module, and the last tests
// cover type names inside messages. Each test builds its own DocIndex or Registry, so cache counts
// and display names do not carry over. Much of the table's wording is pinned literally, so editing
// a pinned summary means editing it here too.
TEST(DocsKey, IgnoresUnderscoresAndAsciiCase) {
    EXPECT_EQ(docs::key("has_label"), "haslabel");
    EXPECT_EQ(docs::key("hasLabel"), docs::key("has_label"));
    // Underscores are dropped and capitals lowered, so to_JSON_schema becomes tojsonschema. The
    // snake_case and camelCase spellings of a step therefore meet at one key.
    EXPECT_EQ(docs::key("to_JSON_schema"), "tojsonschema");
}

// A type name is reduced from the outside in. In "  &mut &x::ScriptP " the spaces, both reference
// marks, the path and the Script prefix go, which leaves P.
TEST(DocsReceiver, MapsTypeNamesToSections) {
    struct Case {
        // No type stands for a function without a receiver, which belongs to the global section.
        std::optional<std::string_view> type;
        std::string_view section;
    };
    // Some names do not follow the general reduction: ArgP gives Predicate and ScriptObjectMap
    // gives the lower-case map, while ScriptMap<int> loses its type argument and gives Map.
    // Section names are case-sensitive, so map and Map, or UUID and Uuid, are different sections.
    // A type that matches no section, such as i64 or x::Unknown, falls back to global.
    const Case cases[] = {
        {std::nullopt, "global"},
        {"&mut marrowvine::script::source::ScriptGraphTraversalSource", "traversal"},
        {"  &mut &x::ScriptP ", "P"},
        {"ArgP", "Predicate"},
        {"map", "map"},
        {"marrowvine::lang::ScriptObjectMap", "map"},
        {"x::ScriptMap<int>", "Map"},
        {"UUIDTokens", "UUID"},
        {"x::y::ScriptUuid", "Uuid"},
        {"CardinalityTokens", "Cardinality"},
        {"i64", "global"},
        {"x::Unknown", "global"},
    };
    // The failure text tests the optional first, because the first case has no type to print.
    for (const auto& c : cases) EXPECT_EQ(docs::receiver_of(c.type), c.section) << (c.type ? *c.type : "none");
}

// A row's summary, a bare separator and its example become exactly three lines. The wording
// between call and outcome depends on the row: fail is shown with "fails with", merge with
// "returns".
TEST(DocIndex, BuildsThreeLinesFromTheRow) {
    docs::DocIndex index;
    auto lines = index.get("traversal", "fail");
    // This has to be an ASSERT: with fewer lines the indexing below would read past the end of the
    // vector.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/// Stops the traversal with an error carrying the given message when a traverser reaches it.");
    EXPECT_EQ(lines[1], "///");
    EXPECT_EQ(lines[2], "/// Example: `g.v(1).fail(\"stop here\").to_list()` fails with `stop here`");
    auto merge = index.get("traversal", "merge");
    ASSERT_EQ(merge.size(), 3u);
    EXPECT_EQ(merge[2], "/// Example: `g.inject([1, 2]).merge([2, 3]).next()` returns `[1, 2, 3]`");
}

// When a row has no recorded result, the example line stops after the call's closing backtick.
// There are still three lines, so code that relies on that count is unaffected.
TEST(DocIndex, NotRunExampleHasNoResultPart) {
    docs::DocIndex index;
    auto lines = index.get("GraphSource", "file");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "/// Example: `GraphSource::file(\"modern.graphml\").v().count().next()`");
}

// A lookup in global also finds rows stored under GraphSource, so the same three lines come back
// for either section name.
TEST(DocIndex, GlobalSectionReachesGraphSourceRows) {
    docs::DocIndex index;
    EXPECT_EQ(index.get("global", "empty"), index.get("GraphSource", "empty"));
    // Without this check, two lookups that both found nothing would compare equal and the test
    // would pass.
    EXPECT_FALSE(index.get("global", "empty").empty());
}

// Two kinds of empty answer are told apart. A name that is skipped outright leaves no cache entry,
// while a lookup that searches and finds nothing is remembered.
TEST(DocIndex, SkippedNamesAreNotCached) {
    docs::DocIndex index;
    // The skipped names are the two conversion functions, property and index accessors containing
    // '$', an operator, the empty name and a name with a leading underscore.
    for (std::string_view name : {"to_string", "to_debug", "get$name", "set$x", "index$get$", "==", "", "_x"})
        EXPECT_TRUE(index.get("traversal", name).empty()) << name;
    EXPECT_EQ(index.cached(), 0u);
    // The section does not exist but the name is an ordinary one, so the miss itself is cached and
    // the count goes from 0 to 1.
    EXPECT_TRUE(index.get("NoSuchSection", "fail").empty());
    EXPECT_EQ(index.cached(), 1u);
}

// Uniqueness is checked on the reduced key, not on the spelling. Rows named has_label and hasLabel
// in one section would both give haslabel and fail here, since a lookup could not tell them apart.
TEST(DocTable, SectionAndKeyAreUnique) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : docs::table())
        EXPECT_TRUE(seen.emplace(std::string(row.section), docs::key(row.name)).second) << row.section << " " << row.name;
}

// A host type that a new Registry has no display name for, which lets the tests compare its shown
// name before and after registration.
struct Probe {
    int x = 0;
};

// Pins the exact summaries of selected rows, then applies the size and line limits to the whole
// table.
TEST(DocTable, FixedSummariesAndTextLimits) {
    struct Fixed {
        std::string_view section, name, summary;
    };
    // Section and name must match the row's own spelling, including case, because the search below
    // compares them directly and not through docs::key.
    const Fixed fixed[] = {
        {"P", "eq", "Predicate: equal to the value."},
        {"P", "neq", "Predicate: not equal to the value."},
        {"P", "lt", "Predicate: less than the value."},
        {"P", "lte", "Predicate: less than or equal to the value."},
        {"P", "gt", "Predicate: greater than the value."},
        {"P", "gte", "Predicate: greater than or equal to the value."},
        {"P", "inside", "Predicate: strictly between the two values (both excluded)."},
        {"P", "outside", "Predicate: below the first or above the second value."},
        {"P", "between", "Predicate: at least the first and less than the second value."},
        {"P", "within", "Predicate: equal to one of the values (given as arguments or one list)."},
        {"P", "without", "Predicate: equal to none of the values (given as arguments or one list)."},
        {"P", "not", "Predicate: the complement of the given predicate (see the book page Predicates for the deviation from TinkerPop)."},
        {"P", "typeOf", "Predicate: the value is of the given GType or type name (String, Integer, Double, UUID, ...)."},
        {"TextP", "starting_with", "Text predicate: the string starts with the given text."},
        {"TextP", "not_starting_with", "Text predicate: the string does not start with the given text."},
        {"TextP", "ending_with", "Text predicate: the string ends with the given text."},
        {"TextP", "not_ending_with", "Text predicate: the string does not end with the given text."},
        {"TextP", "containing", "Text predicate: the string contains the given text."},
        {"TextP", "not_containing", "Text predicate: the string does not contain the given text."},
        {"TextP", "not_regex", "Text predicate: the string does not match the regular expression."},
        {"Predicate", "and", "Combines two predicates: both must match."},
        {"Predicate", "or", "Combines two predicates: at least one must match."},
        {"Predicate", "negate", "The complement of the predicate (see the book page Predicates for the deviation from TinkerPop)."},
        {"global", "UUID", "Returns a new random UUID value."},
        {"UUID", "from_string", "Parses a UUID value from its canonical text."},
        {"Uuid", "as_string", "The canonical text of the UUID value."},
        {"By", "Property", "A by() argument that reads the named property (the same as by(\"name\"))."},
        {"By", "Traversal", "A by() argument that runs a child traversal (the same as by(__.x()))."},
        {"By", "JsonPath", "A by() argument that reads a nested value by a JSONPath."},
        {"Cardinality", "single", "A property value tagged with Cardinality.single, for merge_v()/merge_e() option maps."},
        {"Cardinality", "list", "A property value tagged with Cardinality.list; writing it fails (one value per key, see the book page Upserts)."},
        {"Cardinality", "set", "A property value tagged with Cardinality.set; writing it fails (one value per key, see the book page Upserts)."},
        {"CastPolicy", "Default", "A cast policy that replaces a value that does not convert with the given fallback."},
        {"Set", "of", "A set value (duplicates dropped) of the given values, e.g. to seed a set side effect."},
        {"Set", "of_list", "A set value (duplicates dropped) of the elements of the given list."},
        {"V", "Auto", "The default display format: chosen by the result's shape."},
        {"V", "Table", "Display format: a text table."},
        {"V", "Markdown", "Display format: a Markdown table."},
        {"V", "Json", "Display format: JSON text."},
        {"V", "JsonSchema", "Display format: the JSON Schema of the results (a schema map as JSON Schema; other results as JSON per line)."},
        {"V", "Mermaid", "Display format: Mermaid (a schema map as a diagram; other results as JSON per line)."},
        {"V", "PlantUML", "Display format: PlantUML (a schema map as a diagram; other results as JSON per line)."},
        {"V", "Tree", "Display format: an indented tree."},
        {"Execution", "to_map", "The execution as a map: results, error, profile, mutated, changes."},
        {"TraversalMetrics", "to_json", "The profile as JSON text."},
        {"TraversalMetrics", "to_map", "The profile as a map: duration_ns, metrics per step, optimizer_rules_applied."},
        {"TraversalMetrics", "to_table", "The profile as the text table that profile() shows."},
        {"traversal", "to_list", "Runs the traversal and returns all results as a list."},
        {"traversal", "format", "Builds a string from a template, filling %{key} with the element's properties or map values (see the book page Step - format)."},
        {"traversal", "next", "Runs the traversal and returns its first result (unit when there is none)."},
        {"traversal", "iterate", "Runs the traversal for its side effects and returns unit; the results are discarded, never materialized."},
        {"traversal", "to_graph", "Runs the traversal and builds a new graph from the edges it yields, both endpoints included (Marrowvine terminal)."},
        {"traversal", "execute", "Runs the traversal and returns an Execution with results, error and optionally the profile; it never throws (see the book page Profiling and execute())."},
        {"traversal", "profile", "Runs the traversal and returns its metrics per step of the optimized plan (time, traverser counts; ProfileType.Memory adds memory; see the book page Profiling and execute())."},
        {"traversal", "profile_with", "The library-interface name of profile(ProfileType): profiles with the given extra metric sections."},
        {"traversal", "visualize", "Runs the traversal and renders its results in the given V format (default: the session's)."},
        {"traversal", "to_table", "Runs the traversal and renders its results as a text table."},
        {"traversal", "to_markdown", "Runs the traversal and renders its results as a Markdown table."},
        {"traversal", "to_json", "Runs the traversal and renders its results as JSON text."},
        {"traversal", "to_json_schema", "Runs the traversal and renders the JSON Schema of its results (a schema map as JSON Schema; other results as JSON per line)."},
        {"traversal", "to_mermaid", "Runs the traversal and renders its results in Mermaid format (a schema map as a diagram; other results as JSON per line)."},
        {"traversal", "to_plantuml", "Runs the traversal and renders its results in PlantUML format (a schema map as a diagram; other results as JSON per line)."},
        {"traversal", "to_tree", "Runs the traversal and renders its results as an indented tree."},
        {"traversal", "set_visualizer", "Sets how results of g are displayed in this session (a V token such as V.Table or V.Json)."},
        {"global", "Fake", "A seeded generator of English test data and random numbers: the same seed and calls give the same values; without a seed it picks one (see the book page Generating test data)."},
        {"global", "jpath", "Builds a JSONPath property key for nested values, usable wherever a property name is (see the book page Path keys (jpath))."},
        {"GraphSource", "empty", "Creates a new empty graph, private to the script, and returns its traversal source."},
        {"GraphSource", "tinkerpop_modern", "Creates a private copy of TinkerPop's modern sample graph (6 vertices, 6 edges)."},
        {"GraphSource", "file_tree", "Creates a private sample graph of a file tree (directories, files, symlinks), as used by glob_path()."},
        {"GraphSource", "file", "Loads a graph file (.xml/.graphml, GraphSON .json) into a new private graph (needs file access)."},
        {"traversal", "fail", "Stops the traversal with an error carrying the given message when a traverser reaches it."},
        {"traversal", "merge", "Merges the given list (union without duplicates) or map (keys of the argument win) into the incoming one."},
        {"traversal", "add_label", "Adds a label to the label set of each incoming vertex and passes it on (Marrowvine extension; edges use set_label())."},
        {"Execution", "to_json", "The execution (results, error, profile) as JSON text."},
        {"map", "to_graph", "Builds the meta-graph of a schema map: one vertex per label, one edge per declared connection (private to the script)."},
        {"map", "subgraph", "The meta-graph of one label of a schema map (private to the script)."},
        {"map", "subgraph_labels", "The meta-graph of the given labels of a schema map (private to the script)."},
    };
    // The inner loop keeps the last match. The uniqueness test above rules out a second row with
    // the same section and name, so which match is kept makes no difference.
    for (const auto& f : fixed) {
        const docs::DocRow* found = nullptr;
        for (const auto& row : docs::table())
            if (row.section == f.section && row.name == f.name) found = &row;
        // Stops at the first missing row, because the next line dereferences the pointer.
        ASSERT_NE(found, nullptr) << f.section << "." << f.name;
        EXPECT_EQ(found->summary, f.summary) << f.section << "." << f.name;
    }
    // Adding or removing a row means changing this count as well, even if the row is not in the
    // list above.
    EXPECT_EQ(docs::table().size(), 280u);
    for (const auto& row : docs::table()) {
        // The limits count bytes, not characters, so a non-ASCII letter uses up more than one.
        EXPECT_LE(row.summary.size(), 212u) << row.section << "." << row.name;
        EXPECT_LE(row.example.size(), 186u) << row.section << "." << row.name;
        // The result is printed inside the single example line, so a newline in it would push the
        // rest of the text out of its "///" line.
        EXPECT_EQ(row.result.find('\n'), std::string_view::npos) << row.section << "." << row.name;
    }
}

// param_type replaces only names registered with a display name, and it does so behind a "&mut "
// prefix too, keeping the prefix. Before registration the implementation name passes through
// unchanged.
TEST(RegistryParamType, MutableReceiverShowsDisplayNameOnlyWhenRenamed) {
    registry::Registry reg;
    const std::string impl = registry::type_name<Probe>();
    EXPECT_EQ(reg.param_type("&mut " + impl), "&mut " + impl);
    // Built-in names stay as they are here. display_type_name, tested below, turns the same text
    // into int64 and drops the prefix.
    EXPECT_EQ(reg.param_type("&mut i64"), "&mut i64");
    reg.register_type_with_name<Probe>("Probe");
    EXPECT_EQ(reg.param_type("&mut " + impl), "&mut Probe");
    EXPECT_EQ(reg.param_type(impl), "Probe");
}

// param_info holds one entry per parameter and then the result type, so the two parameters of fail
// give three entries.
TEST(RegistryRegisterFn, ParameterInfoEndsWithTheResultAndAliasesShareDocs) {
    registry::Registry reg;
    // A body that returns unit is enough, because the test reads only what registration recorded.
    auto noop = [](lang::ScriptCallContext&, std::span<lang::ScriptValue>) -> lang::NativeResult {
        return lang::ScriptValue::unit();
    };
    // The receiver type leads to the traversal section, where the row for fail is found.
    const auto receiver = registry::mut_param<source::ScriptGraphTraversalSource>();
    reg.register_fn("fail", {receiver, lang::t_string()}, "i64", noop);
    // Fail and fail reduce to the same key, so both registrations pick up the same documentation
    // row.
    reg.register_fn("Fail", {receiver, lang::t_string()}, "i64", noop);
    reg.register_get("name", registry::param<Probe>(), "string", noop);
    // Functions are read by position, so the indices below rely on registration order: fail, Fail,
    // then the getter.
    const auto& fns = reg.main_module().functions();
    ASSERT_EQ(fns.size(), 3u);
    ASSERT_EQ(fns[0].param_info.size(), 3u);
    EXPECT_EQ(fns[0].param_info[1], "_: string");
    EXPECT_EQ(fns[0].param_info[2], "i64");
    // This registry was given no display name for the source type, so its implementation name is
    // shown.
    EXPECT_EQ(fns[0].param_info[0], "_: &mut " + registry::type_name<source::ScriptGraphTraversalSource>());
    // Makes the comparison on the next line meaningful, since two empty documents would be equal
    // as well.
    EXPECT_FALSE(fns[0].doc.empty());
    EXPECT_EQ(fns[0].doc, fns[1].doc);
    // A getter is stored under its accessor name. Names containing '$' are skipped by the index,
    // which is why its documentation is empty.
    EXPECT_EQ(fns[2].name, "get$name");
    EXPECT_TRUE(fns[2].doc.empty());
}

// Reference prefixes are removed however often they repeat, then fixed names are replaced; other
// names keep only their last path segment, without a leading Script.
TEST(DisplayTypeName, FixedNamesAndPaths) {
    struct Case {
        std::string_view impl;
        std::string_view shown;
    };
    // ScriptUuid shows the fixed names at work: the general rule would give Uuid, but uuid is
    // expected. ScriptThing has no fixed name and becomes Thing, and a path ending in "::" has an
    // empty last segment and gives empty text.
    const Case cases[] = {
        {"&mut i64", "int64"},
        {"&mut &mut bool", "boolean"},
        {"f64", "float64"},
        {"()", "()"},
        {"std::string", "string"},
        {"marrowvine::lang::ScriptArray", "array"},
        {"Map", "map"},
        {"marrowvine::script::tokens::uuid::ScriptUuid", "uuid"},
        {"some::path::ScriptThing", "Thing"},
        {"some::path::", ""},
        {"plain", "plain"},
        {"marrowvine::script::source::ScriptGraphTraversalSource", "GraphTraversalSource"},
        {"&mut marrowvine::script::source::ScriptGraphTraversalSource", "GraphTraversalSource"},
    };
    for (const auto& c : cases) EXPECT_EQ(registry::display_type_name(c.impl), c.shown) << c.impl;
}

// Works on running text, so names are found between punctuation and ordinary words are left alone.
TEST(DisplayTypeNamesIn, RewritesPathsAndEngineNamesOnly) {
    EXPECT_EQ(registry::display_type_names_in(
                  "Function not found: out (marrowvine::script::source::ScriptGraphTraversalSource, i64)"),
              "Function not found: out (GraphTraversalSource, int64)");
    // Only bool changes; string and map already are the shown names.
    EXPECT_EQ(registry::display_type_names_in("a string and a map of bool"), "a string and a map of boolean");
    // The outer type and its argument are shortened separately, and the angle brackets stay.
    EXPECT_EQ(registry::display_type_names_in("x::ScriptVec<a::ScriptB>"), "Vec<B>");
    // All three alternatives become string, and the repeated ones are then merged into one.
    EXPECT_EQ(registry::display_type_names_in("std::string_view | string | std::string"), "string");
}

}  // namespace
}  // namespace marrowvine::script
