// The documentation index, the registry's parameter display types and the
// display names of types in messages.
#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "script/docs.hpp"
#include "script/registry.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

TEST(DocsKey, IgnoresUnderscoresAndAsciiCase) {
    EXPECT_EQ(docs::key("has_label"), "haslabel");
    EXPECT_EQ(docs::key("hasLabel"), docs::key("has_label"));
    EXPECT_EQ(docs::key("to_JSON_schema"), "tojsonschema");
}

TEST(DocsReceiver, MapsTypeNamesToSections) {
    struct Case {
        std::optional<std::string_view> type;
        std::string_view section;
    };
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
    for (const auto& c : cases) EXPECT_EQ(docs::receiver_of(c.type), c.section) << (c.type ? *c.type : "none");
}

TEST(DocIndex, BuildsThreeLinesFromTheRow) {
    docs::DocIndex index;
    auto lines = index.get("traversal", "fail");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "/// Stops the traversal with an error carrying the given message when a traverser reaches it.");
    EXPECT_EQ(lines[1], "///");
    EXPECT_EQ(lines[2], "/// Example: `g.v(1).fail(\"stop here\").to_list()` fails with `stop here`");
    auto merge = index.get("traversal", "merge");
    ASSERT_EQ(merge.size(), 3u);
    EXPECT_EQ(merge[2], "/// Example: `g.inject([1, 2]).merge([2, 3]).next()` returns `[1, 2, 3]`");
}

TEST(DocIndex, NotRunExampleHasNoResultPart) {
    docs::DocIndex index;
    auto lines = index.get("GraphSource", "file");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "/// Example: `GraphSource::file(\"modern.graphml\").v().count().next()`");
}

TEST(DocIndex, GlobalSectionReachesGraphSourceRows) {
    docs::DocIndex index;
    EXPECT_EQ(index.get("global", "empty"), index.get("GraphSource", "empty"));
    EXPECT_FALSE(index.get("global", "empty").empty());
}

TEST(DocIndex, SkippedNamesAreNotCached) {
    docs::DocIndex index;
    for (std::string_view name : {"to_string", "to_debug", "get$name", "set$x", "index$get$", "==", "", "_x"})
        EXPECT_TRUE(index.get("traversal", name).empty()) << name;
    EXPECT_EQ(index.cached(), 0u);
    EXPECT_TRUE(index.get("NoSuchSection", "fail").empty());
    EXPECT_EQ(index.cached(), 1u);
}

TEST(DocTable, SectionAndKeyAreUnique) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : docs::table())
        EXPECT_TRUE(seen.emplace(std::string(row.section), docs::key(row.name)).second) << row.section << " " << row.name;
}

struct Probe {
    int x = 0;
};

TEST(RegistryParamType, MutableReceiverShowsDisplayNameOnlyWhenRenamed) {
    registry::Registry reg;
    const std::string impl = registry::type_name<Probe>();
    EXPECT_EQ(reg.param_type("&mut " + impl), "&mut " + impl);
    EXPECT_EQ(reg.param_type("&mut i64"), "&mut i64");
    reg.register_type_with_name<Probe>("Probe");
    EXPECT_EQ(reg.param_type("&mut " + impl), "&mut Probe");
    EXPECT_EQ(reg.param_type(impl), "Probe");
}

TEST(RegistryRegisterFn, ParameterInfoEndsWithTheResultAndAliasesShareDocs) {
    registry::Registry reg;
    auto noop = [](lang::ScriptCallContext&, std::span<lang::ScriptValue>) -> lang::NativeResult {
        return lang::ScriptValue::unit();
    };
    const auto receiver = registry::mut_param<source::ScriptGraphTraversalSource>();
    reg.register_fn("fail", {receiver, lang::t_string()}, "i64", noop);
    reg.register_fn("Fail", {receiver, lang::t_string()}, "i64", noop);
    reg.register_get("name", registry::param<Probe>(), "string", noop);
    const auto& fns = reg.main_module().functions();
    ASSERT_EQ(fns.size(), 3u);
    ASSERT_EQ(fns[0].param_info.size(), 3u);
    EXPECT_EQ(fns[0].param_info[1], "_: string");
    EXPECT_EQ(fns[0].param_info[2], "i64");
    EXPECT_EQ(fns[0].param_info[0], "_: &mut " + registry::type_name<source::ScriptGraphTraversalSource>());
    EXPECT_FALSE(fns[0].doc.empty());
    EXPECT_EQ(fns[0].doc, fns[1].doc);
    EXPECT_EQ(fns[2].name, "get$name");
    EXPECT_TRUE(fns[2].doc.empty());
}

TEST(DisplayTypeName, FixedNamesAndPaths) {
    struct Case {
        std::string_view impl;
        std::string_view shown;
    };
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

TEST(DisplayTypeNamesIn, RewritesPathsAndEngineNamesOnly) {
    EXPECT_EQ(registry::display_type_names_in(
                  "Function not found: out (marrowvine::script::source::ScriptGraphTraversalSource, i64)"),
              "Function not found: out (GraphTraversalSource, int64)");
    EXPECT_EQ(registry::display_type_names_in("a string and a map of bool"), "a string and a map of boolean");
    EXPECT_EQ(registry::display_type_names_in("x::ScriptVec<a::ScriptB>"), "Vec<B>");
    EXPECT_EQ(registry::display_type_names_in("std::string_view | string | std::string"), "string");
}

}  // namespace
}  // namespace marrowvine::script
