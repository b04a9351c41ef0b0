// Rendering result lists: element lines, the pretty JSON array, the tree,
// cell texts, cutting to the item limit and the truncation facts.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "script/terminal/elements.hpp"
#include "value/element_property.hpp"
#include "value/property_map.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::terminal {
namespace {

using graph::schema::visualize::VisualizeFormat;
using value::ElementProperty;
using P = ElementProperty;

// The trailing underscore is needed because int is a keyword.
P int_(std::int64_t i) { return P::integer(i); }
P str(std::string_view s) { return P::string(s); }
P arr(std::vector<P> items) { return P::array(std::move(items)); }
// The entries arrive by value and are walked by non-const reference, so each value can be moved
// into the map and only the key text is copied.
P pmap(std::vector<std::pair<std::string, P>> entries) {
    value::PropertyMap m;
    for (auto& [k, v] : entries) m.insert(value::SmallString(k), std::move(v));
    return P::property_map(std::move(m));
}
// Keys are full property values here, so a map can mix key types, such as the integer 29 and the
// string "k" in CellTexts.
P vmap(std::vector<std::pair<P, P>> entries) {
    value::ValueMap m;
    for (auto& [k, v] : entries) m.insert(std::move(k), std::move(v));
    return P::value_map(std::move(m));
}
// The id and label are ordinary entries of the map, so a case can leave them out to see the
// placeholder, as in v[-].
P vertex(std::vector<std::pair<std::string, P>> entries) {
    value::PropertyMap m;
    for (auto& [k, v] : entries) m.insert(value::SmallString(k), std::move(v));
    return P::vertex_ref(std::move(m));
}
// The endpoints are entries too, under "_from" and "_to", and may be left out in the same way.
P edge(std::vector<std::pair<std::string, P>> entries) {
    value::PropertyMap m;
    for (auto& [k, v] : entries) m.insert(value::SmallString(k), std::move(v));
    return P::edge_ref(std::move(m));
}

RenderOptions items_limit(std::optional<std::uint64_t> n) {
    RenderOptions o;
    o.max_items = n;
    return o;
}

// Folds a failure into the returned text, so cases that fail and cases that succeed are compared
// the same way. The last two arguments say that the row count is the full result size and that no
// rows were cut beforehand.
std::string rendered(const std::vector<P>& results, VisualizeFormat format, std::optional<std::uint64_t> max_items = {}) {
    auto r = render_elements(results, format, items_limit(max_items), results.size(), false);
    if (!r) return "error: " + r.error()->message();
    return r->text;
}

TEST(TerminalRenderElements, FormatsDispatchToTheirLayouts) {
    const std::vector<P> results{int_(1), str("a"), pmap({{"k", P::boolean(true)}})};
    // These formats have no layout of their own for a plain result list. They share one: a line of
    // compact JSON per result, with strings in quotes.
    for (auto f : {VisualizeFormat::Auto, VisualizeFormat::Table, VisualizeFormat::Markdown,
                   VisualizeFormat::JsonSchema, VisualizeFormat::Mermaid, VisualizeFormat::PlantUML})
        EXPECT_EQ(rendered(results, f), "1\n\"a\"\n{\"k\":true}");
    EXPECT_EQ(rendered(results, VisualizeFormat::Json), "[\n  1,\n  \"a\",\n  {\n    \"k\": true\n  }\n]");
    // In a tree, scalars are bare lines without quotes. A map among several results gets its
    // zero-based index as a heading, so the third result is headed [2].
    EXPECT_EQ(rendered(results, VisualizeFormat::Tree), "1\na\n[2]\n\u2514\u2500 k: true");
}

// Only the JSON format writes something for no results, so that its output is still a valid
// document.
TEST(TerminalRenderElements, EmptyResults) {
    EXPECT_EQ(rendered({}, VisualizeFormat::Table), "");
    EXPECT_EQ(rendered({}, VisualizeFormat::Tree), "");
    EXPECT_EQ(rendered({}, VisualizeFormat::Json), "[]");
    auto r = render_elements({}, VisualizeFormat::Table, RenderOptions{}, 0, false);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->truncation);
}

// Line output has a fallback for floats that JSON can't express, while the JSON format fails as a
// whole.
TEST(TerminalRenderElements, NonFiniteFloats) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // One non-finite float replaces the entire line of its result: the list of 1 and NaN becomes
    // "NaN", and the map holding infinity becomes "inf".
    EXPECT_EQ(rendered({arr({int_(1), P::floating(nan)}), P::floating(-inf), pmap({{"x", P::floating(inf)}})},
                       VisualizeFormat::Table),
              "NaN\n-inf\ninf");
    EXPECT_EQ(rendered({arr({P::floating(nan)})}, VisualizeFormat::Json),
              "error: JSON parsing error: non-finite float cannot be represented in JSON");
    // A NaN in a cut-away entry is not written.
    EXPECT_EQ(rendered({arr({int_(1), P::floating(nan)})}, VisualizeFormat::Json, 1), "[\n  [\n    1\n  ]\n]");
}

// Empty containers stay closed on one line. Others put each entry on its own line, two spaces
// deeper per level.
TEST(TerminalRenderElements, JsonLayoutNesting) {
    EXPECT_EQ(rendered({arr({}), pmap({}), pmap({{"a", arr({int_(1), int_(2)})}})}, VisualizeFormat::Json),
              "[\n  [],\n  {},\n  {\n    \"a\": [\n      1,\n      2\n    ]\n  }\n]");
}

TEST(TerminalRenderElements, CellTexts) {
    struct Case {
        P value;
        std::optional<std::uint64_t> max_items;
        std::string cell;
    };
    // Cells show null as "-" and strings without quotes. A cut adds an ellipsis after the kept
    // entries, so three items under a limit of 1 give "[1, …]". An edge with only an id writes "-"
    // for its source, label and target, which with the fixed "-" and "->" between them reads
    // "---->-". The last case applies the limit inside the id, while the vertex's other properties
    // don't appear at all.
    const Case cases[] = {
        {P::null(), {}, "-"},
        {str("a \"b\""), {}, "a \"b\""},
        {int_(-3), {}, "-3"},
        {P::floating(2.5), {}, "2.5"},
        {P::boolean(false), {}, "false"},
        {arr({}), {}, "[]"},
        {pmap({}), {}, "{}"},
        {arr({int_(1), int_(2), int_(3)}), 1, "[1, \u2026]"},
        {pmap({{"a", int_(1)}, {"b", int_(2)}, {"c", int_(3)}}), 2, "{a: 1, b: 2, \u2026}"},
        {vmap({{int_(29), str("x")}, {str("k"), P::null()}}), {}, "{29: x, k: -}"},
        {vertex({{"id", str("1")}, {"label", str("person")}}), {}, "v[1]"},
        {vertex({{"label", str("person")}}), {}, "v[-]"},
        {edge({{"id", str("7")}, {"_from", str("1")}, {"label", str("knows")}, {"_to", str("2")}}), {},
         "e[7][1-knows->2]"},
        {edge({{"id", str("7")}}), {}, "e[7][---->-]"},
        {vertex({{"id", arr({int_(1), int_(2)})}, {"a", int_(1)}, {"b", int_(2)}}), 1, "v[[1, \u2026]]"},
    };
    for (const auto& c : cases) {
        // Built anew for each case because the limit object also carries the truncated flag, which
        // would otherwise stay set from an earlier cut.
        CutLimit limit{c.max_items, false};
        EXPECT_EQ(table::format_cell(c.value, limit), c.cell);
    }
}

TEST(TerminalRenderElements, CutNestedKeepsElementReferencesWhole) {
    CutLimit limit{2, false};
    // The limit of 2 drops the third outer entry. The vertex has three properties and keeps them
    // all, since its property count isn't limited, but the list inside "b" is still cut from three
    // items to two.
    P cut = cut::cut_nested(
        arr({vertex({{"id", str("1")}, {"a", int_(1)}, {"b", arr({int_(1), int_(2), int_(3)})}}), int_(2), int_(3)}),
        limit);
    EXPECT_TRUE(limit.truncated);
    ASSERT_EQ(cut.items().size(), 2u);
    const P& v = cut.items()[0];
    EXPECT_EQ(v.kind(), value::PropertyKind::VertexRef);
    EXPECT_EQ(v.map().size(), 3u);
    EXPECT_EQ(v.map().get("b")->items().size(), 2u);

    // Two items under a limit of 5 come back equal to the input, and the flag stays false.
    CutLimit whole{5, false};
    P same = cut::cut_nested(arr({int_(1), int_(2)}), whole);
    EXPECT_FALSE(whole.truncated);
    EXPECT_EQ(same, arr({int_(1), int_(2)}));
}

TEST(TerminalRenderElements, Trees) {
    struct Case {
        std::vector<P> results;
        std::optional<std::uint64_t> max_items;
        std::string text;
    };
    // A lone map prints its top entries without branch marks, and marks start one level down. With
    // a limit of 2, "size" and "tags" both fit, but "tags" has three entries, so x and y are kept
    // and an ellipsis takes the last branch. An empty property map prints "{}", an empty value map
    // prints nothing, yet two empty value maps still print their headings [0] and [1]. Spaces at
    // the end of the text are removed.
    const Case cases[] = {
        {{int_(5)}, {}, "5"},
        {{pmap({})}, {}, "{}"},
        {{vmap({})}, {}, ""},
        {{int_(5), pmap({{"a", int_(1)}})}, {}, "5\n[1]\n\u2514\u2500 a: 1"},
        {{pmap({{"size", int_(3)}, {"tags", pmap({{"x", P::boolean(true)}, {"y", P::boolean(true)}, {"z", P::boolean(true)}})}})},
         2,
         "size: 3\ntags\n\u251c\u2500 x: true\n\u251c\u2500 y: true\n\u2514\u2500 \u2026"},
        {{pmap({{"a", int_(1)}, {"b", int_(2)}})}, 1, "a: 1\n\u2026"},
        {{pmap({{"l", arr({int_(1), int_(2), int_(3)})}})}, 1, "l: [1, \u2026]"},
        {{pmap({{"a", pmap({{"b", pmap({{"c", int_(1)}})}, {"d", int_(2)}})}})},
         {},
         "a\n\u251c\u2500 b\n\u2502  \u2514\u2500 c: 1\n\u2514\u2500 d: 2"},
        {{vmap({{int_(29), int_(1)}, {str("x"), P::null()}})}, {}, "29: 1\nx: -"},
        {{vmap({{int_(1), int_(1)}, {int_(2), int_(2)}})}, 1, "1: 1\n\u2026"},
        {{vmap({}), vmap({})}, {}, "[0]\n[1]"},
        {{str("a"), P::null(), vertex({{"label", str("x")}})}, {}, "a\n-\nv[-]"},
        {{str("trailing  ")}, {}, "trailing"},
    };
    for (const auto& c : cases) EXPECT_EQ(rendered(c.results, VisualizeFormat::Tree, c.max_items), c.text);
}

// Unlike a tree, lines keep the spaces of a string inside its quotes. A cut list has no ellipsis
// here, so the text alone doesn't show that an item is gone; the truncation facts do.
TEST(TerminalRenderElements, ElementLinesAreNotTrimmed) {
    EXPECT_EQ(rendered({str(" a "), int_(1)}, VisualizeFormat::Table), "\" a \"\n1");
    EXPECT_EQ(rendered({pmap({{"a", arr({int_(1), int_(2), int_(3)})}})}, VisualizeFormat::Table, 2),
              "{\"a\":[1,2]}");
}

TEST(TerminalRenderElements, TruncationFacts) {
    // One row of three items, so a limit of 2 cuts it and a limit of 5 does not.
    const std::vector<P> long_list{arr({int_(1), int_(2), int_(3)})};
    {
        auto r = render_elements(long_list, VisualizeFormat::Table, items_limit(2), 1, false);
        ASSERT_TRUE(r && r->truncation);
        EXPECT_EQ(r->truncation->max_items, 2u);
        EXPECT_EQ(r->truncation->rows, 1u);
        EXPECT_FALSE(r->truncation->rows_truncated);
        EXPECT_TRUE(r->truncation->items_truncated);
    }
    {
        // Rows are dropped before this call, so the renderer learns of it from the last argument.
        // It reports the cut even when no item limit is set.
        auto r = render_elements(long_list, VisualizeFormat::Table, RenderOptions{}, 1, true);
        ASSERT_TRUE(r && r->truncation);
        EXPECT_FALSE(r->truncation->max_items);
        EXPECT_TRUE(r->truncation->rows_truncated);
        EXPECT_FALSE(r->truncation->items_truncated);
    }
    {
        // A limit that cut nothing leaves no truncation record at all.
        auto r = render_elements(long_list, VisualizeFormat::Tree, items_limit(5), 1, false);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->truncation);
    }
}

}  // namespace
}  // namespace marrowvine::script::terminal
