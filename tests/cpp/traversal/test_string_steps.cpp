// The string steps run one traverser at a time on a small graph: a table per
// step over ASCII, multi-byte, combining and astral text, empty strings,
// nulls, values without text, stored properties and local scope over lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "traversal/graph_run.hpp"
#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/map_steps/step_case.hpp"
#include "traversal/step/map_steps/step_concat.hpp"
#include "traversal/step/map_steps/step_conjoin.hpp"
#include "traversal/step/map_steps/step_format.hpp"
#include "traversal/step/map_steps/step_length.hpp"
#include "traversal/step/map_steps/step_replace.hpp"
#include "traversal/step/map_steps/step_reverse.hpp"
#include "traversal/step/map_steps/step_split.hpp"
#include "traversal/step/map_steps/step_substring.hpp"
#include "traversal/step/map_steps/step_trim.hpp"
#include "traversal/traverser_context.hpp"
#include "value/compressed.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"

namespace {

namespace mv = marrowvine;
namespace ss = marrowvine::traversal::map_steps;
using mv::traversal::GraphStepMap;
using mv::traversal::Traverser;
using mv::traversal::TraverserContext;
using mv::value::ElementProperty;
using mv::value::PathRef;
using mv::value::SackRef;
using mv::value::TraverserValue;

// The five builders below give table rows a short spelling. The ss_ helpers that return an
// ElementProperty make a bare property value, as stored in a graph or held in a list. Those that
// return a TraverserValue wrap one as a computed value that a step can take in, so a list argument
// reads ss_val(ss_list({...})).
ElementProperty ss_str(std::string_view s) { return ElementProperty::string(s); }
ElementProperty ss_int(std::int64_t n) { return ElementProperty::integer(n); }
ElementProperty ss_list(std::vector<ElementProperty> items) { return ElementProperty::array(std::move(items)); }
TraverserValue ss_val(ElementProperty p) { return TraverserValue::computed(std::move(p)); }
TraverserValue ss_text(std::string_view s) { return TraverserValue::computed_string(s); }
TraverserValue ss_null() { return TraverserValue::computed(ElementProperty::null()); }

// Spells out the wording the steps must produce, so a change to the message text or to a type name
// fails the comparisons. The same helper serves type names such as int64, number or array<string>,
// because the steps do not all name a type alike.
std::string ss_cast(std::string_view expected, std::string_view got) {
    return "Cast exception: expected type [" + std::string(expected) + "], got type '" + std::string(got) + "'";
}
// The index is zero-based and points at the first element the step could not take: for a list of a
// string and then a number it is 1.
std::string ss_element(std::string_view step, int index, std::string_view type) {
    return "Cast exception: The " + std::string(step) + "(local) step can only take string or list of strings, but element " +
           std::to_string(index) + " of the list has type '" + std::string(type) + "'";
}
// The reached figure is a size in bytes, not characters: two İ lower-cased under a limit of 4
// report 6.
std::string ss_limit(std::uint64_t limit, std::uint64_t reached) {
    return "Resource limit 'traversal.max_string_bytes' exceeded (limit " + std::to_string(limit) + ", reached " +
           std::to_string(reached) + ")";
}
// The answer of the text steps to a value that is neither computed nor a property. StepLength
// words it differently and expects plain string, so its table does not use this constant.
const std::string kNoText = ss_cast("computed or vertexProperty or edgeProperty", "vertex");

// A text long and repetitive enough to be stored compressed.
const std::string kLongText = "  " + std::string(300, 'q') + "  ";

// GoogleTest builds a new fixture object for each test, so a test may lower
// ctx.options.max_string_bytes or change the graph without touching the next one. The tests share
// the small graph built in SetUp and compare steps through outcome, which turns a result or an
// error into one string.
class StringStepsTest : public ::testing::Test {
 protected:
    // Members are initialised in the order they are declared: run is built from g and ctx from
    // run, so these three must stay in this order.
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};
    // The handles are filled in SetUp. The vertex behind gone is dropped there on purpose, and its
    // handle is kept to show what a step does with an element that no longer exists.
    mv::graph::VertexHandle person, gone;
    mv::graph::EdgeHandle knows, unlabelled;

    void SetUp() override {
        // Compression hands back an optional, and the assertion has to come before the dereference
        // below. It also stops the setup if kLongText ever becomes a text that does not compress,
        // since the compressed rows would then test nothing.
        auto packed = mv::value::CompressedText::compress(kLongText);
        ASSERT_TRUE(packed.has_value());
        // Each property stands for one storage case: text with outer spaces, a number, a stored
        // null, a list, a compressed text, and compressed parts that cannot be read back. Many
        // expected values depend on the spaces in " Ann ", " a" and "b ", so trimming them here
        // would break tests far below.
        person = *g.add_vertex(
            "1", {"Person"},
            mv::value::PropertyMap{{"name", ss_str(" Ann ")},
                                   {"age", ss_int(30)},
                                   {"nick", ElementProperty::null()},
                                   {"tags", ss_list({ss_str(" a"), ss_str("b ")})},
                                   {"bio", ElementProperty::compressed(std::move(*packed))},
                                   {"broken", ElementProperty::compressed(mv::value::CompressedText::from_parts(
                                                  {1, 2, 3}, {}, 40))}});
        gone = *g.add_vertex("2", {"person"}, mv::value::PropertyMap{{"name", ss_str("x")}});
        // Both edges run from person to itself, which is why their text form names vertex 1 at
        // either end, as in e[7][1-Knows->1]. The second has no label and covers reads of a label
        // that is not there.
        knows = *g.add_edge("7", std::string("Knows"), person, person,
                            mv::value::PropertyMap{{"since", ss_str(" 2010 ")}});
        unlabelled = *g.add_edge("8", std::nullopt, person, person, {});
        // Dropping comes last, after its handle was taken. Neither edge touches this vertex, so
        // both survive the removal.
        EXPECT_TRUE(g.drop_vertex(gone).has_value());
    }

    // With the flag true the value stands for what the property holds; with false it stands for
    // the property as an element. Conjoin shows the difference for the name of person: the first
    // joins as " Ann ", the second as "vp[name-> Ann ]".
    TraverserValue vp(std::string_view key, mv::graph::VertexHandle h) {
        return TraverserValue::vertex_property(mv::value::SmallString(key), h, true);
    }
    TraverserValue ep(std::string_view key, mv::graph::EdgeHandle h) {
        return TraverserValue::edge_property(mv::value::SmallString(key), h, true);
    }

    // The result as a script literal, or the error's message.
    std::string outcome(const GraphStepMap& step, TraverserValue v) {
        // Bulk 3, path 5 and sack 9 are arbitrary marks, and the returned string does not show
        // them. The test on the outgoing traverser checks that they are carried through.
        auto r = step.process(ctx, Traverser(std::move(v), PathRef{5}, 3, SackRef{9}));
        if (!r) return r.error()->message();
        // The literal form keeps kinds apart that would look alike as plain text: a string comes
        // out in quotes, a number without them and null as (). An empty string is therefore "" in
        // quotes and cannot be mistaken for null.
        if (const auto* c = r->as<mv::value::tv::Computed>()) {
            std::string out;
            mv::value::literal::write_literal(out, c->value);
            return out;
        }
        // The array prefix separates a list of traverser values from a computed list, which prints
        // as plain brackets. Reverse gives the first kind and split the second, so swapping the
        // two kinds fails a test even when the items agree.
        if (const auto* a = r->as<mv::value::tv::Array>()) {
            std::string out = "array[";
            for (std::size_t i = 0; i < a->items.size(); ++i) {
                if (i) out += ", ";
                if (const auto* c = a->items[i].as<mv::value::tv::Computed>()) {
                    mv::value::literal::write_literal(out, c->value);
                } else {
                    // Items that are not computed, such as a vertex, have no literal form here and
                    // fall back to their debug text.
                    out += a->items[i].debug();
                }
            }
            return out + "]";
        }
        // Reached by a result that is neither computed nor an array, for instance a vertex that
        // was passed on as it came.
        return "unchanged " + r->debug();
    }
};

// One table row: name labels a failure through SCOPED_TRACE, in is the incoming value and out the
// expected string from outcome. The rows are read as const and outcome takes its value by copy, so
// a row is not used up by a step.
struct SsRow {
    std::string name;
    TraverserValue in;
    std::string out;
};

TEST_F(StringStepsTest, TrimsRemoveWhiteSpaceAtTheirEnds) {
    ss::StepTrim trim(false);
    ss::StepLTrim ltrim(false);
    ss::StepRTrim rtrim(false);
    struct Row {
        std::string in, both, left, right;
    };
    // Expected texts are literals, hence the inner quotes. In the row with NEL, lTrim removes the
    // two leading spaces but leaves the trailing NEL, which the literal writer prints as an
    // escape, while rTrim removes it. Space inside the text stays, and a combining mark stays with
    // its letter.
    const std::vector<Row> rows = {
        {"  a  ", "\"a\"", "\"a  \"", "\"  a\""},
        {" a b ", "\"a b\"", "\"a b \"", "\" a b\""},
        {"\t\n \r", "\"\"", "\"\"", "\"\""},
        {"", "\"\"", "\"\"", "\"\""},
        // no-break and ideographic spaces are white space, NEL too
        {"\u00a0\u3000é\u0085", "\"é\"", "\"é\\u0085\"", "\"\u00a0\u3000é\""},
        // zero width space and the byte order mark are not
        {"\u200bx\ufeff", "\"\u200bx\ufeff\"", "\"\u200bx\ufeff\"", "\"\u200bx\ufeff\""},
        {" e\u0301 ", "\"e\u0301\"", "\"e\u0301 \"", "\" e\u0301\""},
        {"\u2003😀\u2003", "\"😀\"", "\"😀\u2003\"", "\"\u2003😀\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(outcome(trim, ss_text(row.in)), row.both);
        EXPECT_EQ(outcome(ltrim, ss_text(row.in)), row.left);
        EXPECT_EQ(outcome(rtrim, ss_text(row.in)), row.right);
    }
}

TEST_F(StringStepsTest, SharedFrameOverValueKinds) {
    ss::StepTrim trim(false);
    // Null, a missing key and a property of a removed vertex all give null rather than an error,
    // while a value of the wrong type is a cast error. A list counts as a wrong type in global
    // scope. The bio row holds 304 characters; trim takes two spaces from either end, and the
    // literal of the remaining 300 is cut to 64 with the count behind it. Compressed text that
    // cannot be read acts as an empty string.
    const std::vector<SsRow> rows = {
        {"null", ss_null(), "()"},
        {"number", ss_val(ss_int(5)), ss_cast("string", "int64")},
        {"list in global scope", ss_val(ss_list({ss_str("a")})), ss_cast("string", "array<string>")},
        {"vertex", TraverserValue::vertex(person), kNoText},
        {"stored string", vp("name", person), "\"Ann\""},
        {"stored number", vp("age", person), ss_cast("string", "int64")},
        {"stored null", vp("nick", person), "()"},
        {"missing key", vp("nope", person), "()"},
        {"removed vertex", vp("name", gone), "()"},
        {"label", vp("label", person), "\"Person\""},
        {"edge property", ep("since", knows), "\"2010\""},
        {"edge label", ep("label", knows), "\"Knows\""},
        {"edge without label", ep("label", unlabelled), ss_cast("string", "string")},
        {"compressed", vp("bio", person), "\"" + std::string(64, 'q') + "…\" (300 chars)"},
        {"unreadable compressed", vp("broken", person), "\"\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(trim, row.in), row.out);
    }
}

TEST_F(StringStepsTest, LocalScopeMapsListsElementByElement) {
    ss::StepTrim trim(true);
    ss::StepLTrim ltrim(true);
    ss::StepRTrim rtrim(true);
    // A null element keeps its place, so the result has as many items as the list that came in.
    EXPECT_EQ(outcome(trim, ss_val(ss_list({ss_str(" a"), ElementProperty::null(), ss_str("b ")}))),
              "[\"a\", (), \"b\"]");
    // One element of the wrong type fails the whole list, although the element before it could be
    // trimmed. The step calls itself lTrim in this message, while the builder test further down
    // knows it as l_trim.
    EXPECT_EQ(outcome(ltrim, ss_val(ss_list({ss_str(" a"), ss_int(5)}))), ss_element("lTrim", 1, "int64"));
    EXPECT_EQ(outcome(rtrim, ss_val(ss_list({}))), "[]");
    EXPECT_EQ(outcome(ltrim, vp("tags", person)), "[\"a\", \"b \"]");
    // Local scope changes the handling of lists alone: a single string is trimmed just as in
    // global scope.
    EXPECT_EQ(outcome(trim, vp("name", person)), "\"Ann\"");
    EXPECT_EQ(outcome(trim, ss_text(" x ")), "\"x\"");
    // Mapping goes one level deep. The inner list is an element of the wrong type, even though it
    // holds nothing but strings.
    EXPECT_EQ(outcome(trim, ss_val(ss_list({ss_list({ss_str("a")})}))), ss_element("trim", 0, "array<string>"));
    // A list made of traverser values is accepted like a computed one, and its elements are
    // checked by the same rule.
    EXPECT_EQ(outcome(trim, TraverserValue::array({ss_text(" a "), TraverserValue::vertex(person)})),
              ss_element("trim", 1, "vertex"));
    EXPECT_EQ(outcome(trim, ss_null()), "()");
    // the stored list is read, not changed
    EXPECT_EQ(outcome(ss::StepTrim(false), vp("name", person)), "\"Ann\"");
    // Reads the tags back from the graph after lTrim has run over them: the leading space of the
    // first item must still be there, so the step has to work on its own copy.
    EXPECT_EQ(run.reader().vertex(person)->properties->get("tags")->items()[0].str().view(), " a");
}

TEST_F(StringStepsTest, StringResultsAreBoundedByTheRunLimit) {
    ctx.options.max_string_bytes = 4;
    // The limit applies to what the step produces, not to what it receives. The first text shrinks
    // from 7 bytes to 5 and fails; the next shrinks from 6 to 4 and passes, since reaching the
    // limit exactly is allowed.
    EXPECT_EQ(outcome(ss::StepTrim(false), ss_text(" abcde ")), ss_limit(4, 5));
    EXPECT_EQ(outcome(ss::StepTrim(false), ss_text(" abcd ")), "\"abcd\"");
    // Elements are measured one by one: the figure reported is 5 for the second string, not 7 for
    // both together.
    EXPECT_EQ(outcome(ss::StepTrim(true), ss_val(ss_list({ss_str("ab"), ss_str("abcde")}))), ss_limit(4, 5));
    // İ lower-cases to i and a combining dot: 2 bytes become 3
    EXPECT_EQ(outcome(ss::StepToLower(false), ss_text("İİ")), ss_limit(4, 6));
    // Growth and limit meet exactly: 3 bytes for the mapped İ and 1 for a make 4.
    EXPECT_EQ(outcome(ss::StepToLower(false), ss_text("İa")), "\"i\u0307a\"");
    // Length returns a number, so a text of 8 bytes is counted although no string of that size
    // could be returned.
    EXPECT_EQ(outcome(ss::StepLength(false), ss_text("abcdefgh")), "8");
    EXPECT_EQ(outcome(ss::StepReverse(), ss_text("abcd")), "\"dcba\"");
    EXPECT_EQ(outcome(ss::StepReverse(), ss_text("abcde")), ss_limit(4, 5));
    EXPECT_EQ(outcome(ss::StepSubstring(false, 0, std::nullopt), ss_text("abcde")), ss_limit(4, 5));
    // lists are never measured
    EXPECT_EQ(outcome(ss::StepSplit(std::string_view(""), false), ss_text("abcdef")),
              "[\"a\", \"b\", \"c\", \"d\", \"e\", \"f\"]");
}

TEST_F(StringStepsTest, OutgoingTraverserKeepsBulkPathAndSack) {
    ss::StepToUpper upper(false);
    Traverser t(ss_text("a"), PathRef{5}, 3, SackRef{9});
    // Two layers come back from process_filter: the outer one tells whether the step failed, the
    // inner one whether the traverser was kept. Both must be asserted before the traverser is
    // read.
    auto r = upper.process_filter(ctx, t);
    ASSERT_TRUE(r.has_value());
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->bulk, 3u);
    EXPECT_EQ((*r)->path, PathRef{5});
    EXPECT_EQ((*r)->sack, SackRef{9});
}

TEST_F(StringStepsTest, CaseMappingIsFullAndLocaleFree) {
    ss::StepToLower lower(false);
    ss::StepToUpper upper(false);
    struct Row {
        std::string in, lower, upper;
    };
    // Mapping may change the number of characters, as ß to SS shows, so a result cannot be written
    // over its input in place. Lower-casing also looks at context: Σ at the end of a word becomes
    // the final form ς, but a lone Σ becomes σ. The 𐐀 row covers letters outside the 16-bit range.
    const std::vector<Row> rows = {
        {"ABC def", "\"abc def\"", "\"ABC DEF\""},
        {"ß", "\"ß\"", "\"SS\""},
        {"ΟΔΟΣ", "\"οδος\"", "\"ΟΔΟΣ\""},
        {"Σ", "\"σ\"", "\"Σ\""},
        {"İ", "\"i\u0307\"", "\"İ\""},
        // Turkish dotless i is not applied: no locale
        {"I", "\"i\"", "\"I\""},
        {"e\u0301", "\"e\u0301\"", "\"E\u0301\""},
        {"𐐀𐐨", "\"𐐨𐐨\"", "\"𐐀𐐀\""},
        {"", "\"\"", "\"\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(outcome(lower, ss_text(row.in)), row.lower);
        EXPECT_EQ(outcome(upper, ss_text(row.in)), row.upper);
    }
    EXPECT_EQ(outcome(upper, ss_val(ss_int(5))), ss_cast("string", "int64"));
    EXPECT_EQ(outcome(upper, ss_null()), "()");
    EXPECT_EQ(outcome(upper, TraverserValue::vertex(person)), kNoText);
    // Elements go through the same full mapping, so ß grows to two letters inside a list too, and
    // null stays where it was.
    EXPECT_EQ(outcome(ss::StepToUpper(true), ss_val(ss_list({ss_str("a"), ElementProperty::null(), ss_str("ß")}))),
              "[\"A\", (), \"SS\"]");
    EXPECT_EQ(outcome(ss::StepToLower(true), ss_val(ss_list({ss_str("A"), ElementProperty::boolean(true)}))),
              ss_element("toLower", 1, "boolean"));
    EXPECT_EQ(outcome(ss::StepToUpper(true), ss_val(ss_list({ss_int(1)}))), ss_element("toUpper", 0, "int64"));
}

TEST_F(StringStepsTest, LengthCountsScalarValuesAndNamesTypesItsOwnWay) {
    ss::StepLength length(false);
    // One scalar value counts as one, whatever its byte length: é written as one code point is 1,
    // e with a combining mark is 2, and an emoji with a skin tone is 2. Type names are coarser
    // here than in trim: number instead of int64, array instead of array<string>. The bio row
    // gives 304 because its outer spaces count. A label or id is measured as text, and one that
    // cannot be found gives null.
    const std::vector<SsRow> rows = {
        {"ascii", ss_text("marko"), "5"},
        {"multi-byte", ss_text("héllo"), "5"},
        {"combining", ss_text("e\u0301"), "2"},
        {"astral with modifier", ss_text("👍🏽"), "2"},
        {"empty", ss_text(""), "0"},
        {"null", ss_null(), "()"},
        {"number", ss_val(ss_int(5)), ss_cast("string", "number")},
        {"boolean", ss_val(ElementProperty::boolean(true)), ss_cast("string", "boolean")},
        {"list", ss_val(ss_list({})), ss_cast("string", "array")},
        {"vertex", TraverserValue::vertex(person), ss_cast("string", "vertex")},
        {"edge", TraverserValue::edge(knows), ss_cast("string", "edge")},
        {"path property", TraverserValue::path_property(mv::value::SmallString("k"), ss_str("v")),
         ss_cast("string", "path property")},
        {"path", TraverserValue::path({}), ss_cast("string", "path")},
        {"entry", TraverserValue::entry(ss_text("a"), ss_text("b")), ss_cast("string", "map entry")},
        {"array", TraverserValue::array({}), ss_cast("string", "array")},
        {"label", vp("label", person), "6"},
        {"id", vp("id", person), "1"},
        {"label of removed vertex", vp("label", gone), "()"},
        {"id of removed vertex", vp("id", gone), "()"},
        {"edge without label", ep("label", unlabelled), "()"},
        {"stored string", vp("name", person), "5"},
        {"stored number", vp("age", person), ss_cast("string", "number")},
        {"missing key", vp("nope", person), "()"},
        {"compressed", vp("bio", person), std::to_string(kLongText.size())},
        {"unreadable compressed", vp("broken", person), "0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(length, row.in), row.out);
    }
    ss::StepLength local(true);
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_str("a"), ElementProperty::null(), ss_str("bc")}))), "[1, (), 2]");
    // Inside a list the element message goes back to the detailed type names, int64 here against
    // number for a single value.
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_str("a"), ss_int(5)}))), ss_element("length", 1, "int64"));
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_list({ss_str("a")})}))), ss_element("length", 0, "array<string>"));
    EXPECT_EQ(outcome(local, TraverserValue::array({TraverserValue::array({})})), ss_element("length", 0, "array"));
    EXPECT_EQ(outcome(local, ss_val(ss_list({}))), "[]");
    EXPECT_EQ(outcome(local, ss_text("héllo")), "5");
    EXPECT_EQ(outcome(local, vp("tags", person)), "[2, 2]");
}

TEST_F(StringStepsTest, ReverseTurnsStringsAndListsAndPassesTheRest) {
    ss::StepReverse reverse;
    // Text is reversed by scalar value, so a precomposed ñ survives while a separate tilde ends up
    // in front of its n. A list comes back as an array of traverser values, with its items in
    // reverse order but not reversed themselves: "b " stays "b ".
    const std::vector<SsRow> rows = {
        {"ascii", ss_text("abc"), "\"cba\""},
        {"empty", ss_text(""), "\"\""},
        {"precomposed", ss_text("a\u00f1b"), "\"b\u00f1a\""},
        {"combining", ss_text("n\u0303"), "\"\u0303n\""},
        {"astral", ss_text("a😀b"), "\"b😀a\""},
        {"list", ss_val(ss_list({ss_int(1), ss_int(2), ss_int(3)})), "array[3, 2, 1]"},
        {"even list", ss_val(ss_list({ss_int(1), ss_int(2)})), "array[2, 1]"},
        {"empty list", ss_val(ss_list({})), "array[]"},
        {"stored list", vp("tags", person), "array[\"b \", \" a\"]"},
        {"label", vp("label", person), "\"nosreP\""},
        {"id", vp("id", person), "\"1\""},
        {"stored string", vp("name", person), "\" nnA \""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(outcome(reverse, row.in), row.out);
    }
    // A path is reversed like a list. Its steps hold a vertex with a label, an edge and a string,
    // so the string must come first and the vertex last.
    mv::value::TraverserPath path;
    path.steps.emplace_back(TraverserValue::vertex(person), std::vector<mv::value::SmallString>{mv::value::SmallString("a")});
    path.steps.emplace_back(TraverserValue::edge(knows), std::nullopt);
    path.steps.emplace_back(ss_text("x"), std::nullopt);
    auto reversed = reverse.process(ctx, Traverser(TraverserValue::path(path), PathRef{5}, 1, SackRef{9}));
    ASSERT_TRUE(reversed.has_value());
    const auto* items = reversed->as<mv::value::tv::Array>();
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(items->items.size(), 3u);
    EXPECT_EQ(items->items[0].debug(), ss_text("x").debug());
    EXPECT_EQ(items->items[2].debug(), TraverserValue::vertex(person).debug());
    // Conjoin takes a path as well and joins the text form of its steps in their own order, which
    // also shows that reversing left this path as it was.
    EXPECT_EQ(outcome(ss::StepConjoin(";"), TraverserValue::path(path)), "\"v[1];e[7][1-Knows->1];x\"");
    // what cannot be reversed passes as it came
    for (const TraverserValue& same : {ss_null(), ss_val(ss_int(5)), TraverserValue::vertex(person), vp("age", person),
                                       vp("nope", person), vp("name", gone)}) {
        SCOPED_TRACE(same.debug());
        // Calls process directly and compares debug texts, because outcome would turn a computed
        // value into a literal and hide whether the value itself was passed on.
        auto r = reverse.process(ctx, Traverser(same, PathRef{5}, 1, SackRef{9}));
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->debug(), same.debug());
    }
    // The id of a removed vertex is an error that mentions the removal, whereas its name, in the
    // loop above, passes through untouched.
    EXPECT_NE(outcome(reverse, vp("id", gone)).find("removed"), std::string::npos);
}

TEST_F(StringStepsTest, SplitHasThreeModes) {
    const auto split = [&](std::optional<std::string_view> sep, std::string_view text) {
        return outcome(ss::StepSplit(sep, false), ss_text(text));
    };
    struct Row {
        // The row owns its separator as a string. The loop makes a view of it for the call, and
        // the row outlives that view. An absent separator is a mode of its own and differs from an
        // empty one.
        std::optional<std::string> sep;
        std::string in, out;
    };
    // With a separator, empty pieces are dropped except at the very end: "a,b," keeps a last empty
    // string, ",a,b" loses its first, and ",," leaves one. Empty input gives an empty list. An
    // empty separator cuts after each scalar value, and there empty input gives one empty string.
    // Without a separator, runs of white space divide the text and leave no empty pieces; no-break
    // space and NEL do not divide here, though trim removes both.
    const std::vector<Row> rows = {
        {",", "a,b,c", "[\"a\", \"b\", \"c\"]"},
        {",", "a,b,", "[\"a\", \"b\", \"\"]"},
        {",", ",a,b", "[\"a\", \"b\"]"},
        {",", "a,,b", "[\"a\", \"b\"]"},
        {",", ",,", "[\"\"]"},
        {",", "", "[]"},
        {"ab", "xabyab", "[\"x\", \"y\", \"\"]"},
        {"ab", "aab", "[\"a\", \"\"]"},
        {"long separator", "abc", "[\"abc\"]"},
        {"é", "aébéc", "[\"a\", \"b\", \"c\"]"},
        {"", "héllo", "[\"h\", \"é\", \"l\", \"l\", \"o\"]"},
        {"", "e\u0301😀", "[\"e\", \"\u0301\", \"😀\"]"},
        {"", "", "[\"\"]"},
        {std::nullopt, "  a \t b\n", "[\"a\", \"b\"]"},
        {std::nullopt, "   ", "[]"},
        {std::nullopt, "", "[]"},
        {std::nullopt, "a\u00a0b", "[\"a\u00a0b\"]"},
        {std::nullopt, "a\u3000b\u001fc", "[\"a\", \"b\", \"c\"]"},
        {std::nullopt, "a\u0085b", "[\"a\\u0085b\"]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(split(row.sep ? std::optional<std::string_view>(*row.sep) : std::nullopt, row.in), row.out);
    }
    ss::StepSplit comma(std::string_view(","), false);
    ss::StepSplit local(std::string_view(","), true);
    EXPECT_EQ(outcome(comma, ss_null()), "()");
    EXPECT_EQ(outcome(comma, vp("name", gone)), "()");
    EXPECT_EQ(outcome(comma, ss_val(ss_int(1))), ss_cast("string", "int64"));
    EXPECT_EQ(outcome(comma, TraverserValue::vertex(person)), kNoText);
    // In local scope each string becomes a list of its own, so the result is a list of lists with
    // null kept between them.
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_str("a,b"), ElementProperty::null(), ss_str("c")}))),
              "[[\"a\", \"b\"], (), [\"c\"]]");
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_str("a"), ss_int(1)}))), ss_element("split", 1, "int64"));
    EXPECT_EQ(outcome(local, ss_val(ss_list({}))), "[]");
    EXPECT_EQ(outcome(local, ss_text("a,b")), "[\"a\", \"b\"]");
    // The 300 separators stand side by side between two pairs of spaces. The 299 empty pieces
    // between them are dropped, and the two pairs remain.
    EXPECT_EQ(outcome(ss::StepSplit(std::string_view("q"), false), vp("bio", person)), "[\"  \", \"  \"]");
    EXPECT_EQ(ss::StepSplit(std::nullopt, true).text(), "split(Scope.local, ())");
    EXPECT_EQ(ss::StepSplit(std::string_view("a\"b"), false).text(), "split(\"a\\\"b\")");
}

TEST_F(StringStepsTest, SubstringCountsCharactersAndClampsPositions) {
    struct Row {
        std::int32_t start;
        std::optional<std::int32_t> end;
        std::string in, out;
    };
    // Positions count scalar values and end is exclusive. A negative position counts from the end:
    // -3 in garden is 6 - 3 = 3 and gives den, and an end of -1 is 5 and gives garde. What falls
    // outside is clamped to the text, so -10 in abc becomes 0, and a start at or past the end
    // gives an empty string. The INT32 rows hold the same rule at the extremes of the type.
    const std::vector<Row> rows = {
        {1, 3, "garden", "\"ar\""},
        {-3, std::nullopt, "garden", "\"den\""},
        {0, -1, "garden", "\"garde\""},
        {2, 2, "garden", "\"\""},
        {3, 1, "garden", "\"\""},
        {10, std::nullopt, "abc", "\"\""},
        {-10, std::nullopt, "abc", "\"abc\""},
        {-10, 1, "abc", "\"a\""},
        {1, 100, "abc", "\"bc\""},
        {INT32_MIN, std::nullopt, "abc", "\"abc\""},
        {0, INT32_MAX, "abc", "\"abc\""},
        {1, 3, "héllo", "\"él\""},
        {1, 2, "a😀b", "\"😀\""},
        {-2, std::nullopt, "ae\u0301", "\"e\u0301\""},
        {0, 1, "", "\"\""},
        {-1, std::nullopt, "", "\"\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in + " " + std::to_string(row.start));
        EXPECT_EQ(outcome(ss::StepSubstring(false, row.start, row.end), ss_text(row.in)), row.out);
    }
    ss::StepSubstring local(true, 0, 1);
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_str("ab"), ElementProperty::null(), ss_str("éa")}))),
              "[\"a\", (), \"é\"]");
    EXPECT_EQ(outcome(local, ss_val(ss_list({ss_int(3)}))), ss_element("substring", 0, "int64"));
    EXPECT_EQ(outcome(local, ss_null()), "()");
    EXPECT_EQ(outcome(ss::StepSubstring(false, 0, 1), ss_val(ss_int(3))), ss_cast("string", "int64"));
    // An open end is left out of the text form, while negative positions print as they were given
    // and not as resolved positions.
    EXPECT_EQ(ss::StepSubstring(true, -2, std::nullopt).text(), "substring(Scope.local, -2)");
    EXPECT_EQ(ss::StepSubstring(false, 1, 3).text(), "substring(1, 3)");
    EXPECT_EQ(ss::StepSubstring(true, 0, -1).text(), "substring(Scope.local, 0, -1)");
}

TEST_F(StringStepsTest, ReplaceIsNonOverlappingAndChecksTheProjectedLength) {
    const auto replace = [&](std::optional<std::string_view> search, std::optional<std::string_view> with,
                             std::string_view text) { return outcome(ss::StepReplace(false, search, with), ss_text(text)); };
    EXPECT_EQ(replace("an", "AN", "banana"), "\"bANANa\"");
    EXPECT_EQ(replace("a", "", "banana"), "\"bnn\"");
    // Matches are taken from the left and do not overlap: aa at position 0 is replaced, the search
    // goes on at position 2, and the last a stays.
    EXPECT_EQ(replace("aa", "b", "aaa"), "\"ba\"");
    // An empty search, a null search and a null replacement each leave the text unchanged.
    EXPECT_EQ(replace("", "x", "abc"), "\"abc\"");
    EXPECT_EQ(replace(std::nullopt, "x", "abc"), "\"abc\"");
    EXPECT_EQ(replace("a", std::nullopt, "abc"), "\"abc\"");
    EXPECT_EQ(replace("z", "y", "abc"), "\"abc\"");
    EXPECT_EQ(replace("é", "e\u0301", "café"), "\"cafe\u0301\"");
    EXPECT_EQ(replace("😀", "!", "a😀b😀"), "\"a!b!\"");
    EXPECT_EQ(replace("a", "b", ""), "\"\"");
    ctx.options.max_string_bytes = 6;
    // 3 + 2 * (3 - 1) = 7 bytes would be built
    EXPECT_EQ(replace("a", "xyz", "aba"), ss_limit(6, 7));
    // Here the projected size is 3 + 2 * (2 - 1) = 5, which is within 6.
    EXPECT_EQ(replace("a", "xy", "aba"), "\"xybxy\"");
    // a text already over the limit fails when the replacement is longer, even without occurrences
    EXPECT_EQ(replace("q", "qq", "abcdefg"), ss_limit(6, 7));
    // A replacement of the same length cannot make the text grow, and the 7 bytes pass in global
    // scope. In local scope, just below, the same text and replacement fail against the limit.
    EXPECT_EQ(replace("q", "r", "abcdefg"), "\"abcdefg\"");
    EXPECT_EQ(outcome(ss::StepReplace(true, "q", "r"), ss_val(ss_list({ss_str("abcdefg")}))), ss_limit(6, 7));
    ctx.options.max_string_bytes = 16777216;
    ss::StepReplace local(true, "a", std::nullopt);
    EXPECT_EQ(outcome(ss::StepReplace(true, "a", "b"), ss_val(ss_list({ss_str("aa"), ElementProperty::null()}))),
              "[\"bb\", ()]");
    EXPECT_EQ(outcome(ss::StepReplace(true, "a", "b"), ss_val(ss_list({ss_int(1)}))), ss_element("replace", 0, "int64"));
    EXPECT_EQ(outcome(local, ss_null()), "()");
    EXPECT_EQ(local.text(), "replace(Scope.local, \"a\", ())");
    EXPECT_EQ(ss::StepReplace(false, "an", "AN").text(), "replace(\"an\", \"AN\")");
}

TEST_F(StringStepsTest, ConjoinJoinsTextFormsAndSkipsNulls) {
    ss::StepConjoin comma(",");
    // Nulls are skipped together with their separator, so a null between a and b still gives "a,b"
    // and a list of nulls alone gives an empty string. A float without a fraction prints without a
    // decimal point. In the property row the missing key reads as null, so five items give four
    // texts. An empty out marks a row that must fail with a cast error.
    const std::vector<SsRow> rows = {
        {"strings", ss_val(ss_list({ss_str("a"), ss_str("b"), ss_str("c")})), "\"a,b,c\""},
        {"one item", ss_val(ss_list({ss_str("a")})), "\"a\""},
        {"empty", ss_val(ss_list({})), "\"\""},
        {"nulls only", ss_val(ss_list({ElementProperty::null(), ElementProperty::null()})), "\"\""},
        {"nulls at the ends", ss_val(ss_list({ElementProperty::null(), ss_str("a"), ElementProperty::null(), ss_str("b"),
                                              ElementProperty::null()})),
         "\"a,b\""},
        {"scalars", ss_val(ss_list({ss_int(1), ElementProperty::floating(2.5), ElementProperty::boolean(true),
                                    ElementProperty::floating(2.0)})),
         "\"1,2.5,true,2\""},
        {"stored list", vp("tags", person), "\" a,b \""},
        {"elements", TraverserValue::array({TraverserValue::vertex(person), TraverserValue::edge(knows),
                                            TraverserValue::edge(unlabelled)}),
         "\"v[1],e[7][1-Knows->1],e[8][1-->1]\""},
        {"property elements",
         TraverserValue::array({TraverserValue::vertex_property(mv::value::SmallString("name"), person, false),
                                TraverserValue::edge_property(mv::value::SmallString("since"), knows, false),
                                vp("name", person), vp("nope", person), vp("label", person)}),
         "\"vp[name-> Ann ],p[since-> 2010 ], Ann ,Person\""},
        {"nested list", ss_val(ss_list({ss_list({ss_str("a")})})), ""},
        {"map", TraverserValue::array({ss_val(ElementProperty::property_map({}))}), ""},
        {"string", ss_text("x"), "The conjoin() step takes a list as its incoming value, but got string"},
        {"null", ss_null(), "The conjoin() step takes a list as its incoming value, but got null"},
        {"vertex", TraverserValue::vertex(person), "The conjoin() step takes a list as its incoming value, but got vertex"},
        {"stored string", vp("name", person), "The conjoin() step takes a list as its incoming value, but got string"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string got = outcome(comma, row.in);
        // No successful result can be an empty string, as outcome puts quotes around text, so an
        // empty out is free to serve as the marker.
        if (row.out.empty()) {
            // Calling rfind with position 0 tests whether the message starts with this text. The
            // type name behind it is left open.
            EXPECT_EQ(got.rfind("Cast exception: expected type [string], got type '", 0), 0u) << got;
        } else {
            EXPECT_EQ(got, row.out);
        }
    }
    EXPECT_EQ(outcome(ss::StepConjoin(""), ss_val(ss_list({ss_str("a"), ss_str("b")}))), "\"ab\"");
    ctx.options.max_string_bytes = 5;
    // Separators count towards the limit: 2 + 1 + 2 = 5 passes, and one more byte fails on the
    // next line.
    EXPECT_EQ(outcome(comma, ss_val(ss_list({ss_str("ab"), ss_str("cd")}))), "\"ab,cd\"");
    EXPECT_EQ(outcome(comma, ss_val(ss_list({ss_str("ab"), ss_str("cde")}))), ss_limit(5, 6));
    EXPECT_EQ(ss::StepConjoin("\n").text(), "conjoin(\"\\n\")");
}

TEST_F(StringStepsTest, ConcatAppendsPartsAfterTheIncomingText) {
    using Part = ss::ConcatPart;
    const auto text = [](std::string_view s) { return Part{Part::Text{mv::value::SmallString(s)}}; };
    const auto concat = [&](std::vector<Part> parts, TraverserValue in) {
        // The parts are moved into a step built for this one call, so each check starts from its
        // own list of parts.
        return outcome(ss::StepConcat(std::move(parts)), std::move(in));
    };
    EXPECT_EQ(concat({text("c"), text("d")}, ss_text("ab")), "\"abcd\"");
    EXPECT_EQ(concat({}, ss_text("ab")), "\"ab\"");
    EXPECT_EQ(concat({}, ss_text("")), "\"\"");
    // A null counts as nothing rather than as an error, whether it comes in or is given as a part.
    // The result is null when no text took part at all; a single empty string among the parts is
    // enough to make it an empty string instead.
    EXPECT_EQ(concat({text("x")}, ss_null()), "\"x\"");
    EXPECT_EQ(concat({}, ss_null()), "()");
    EXPECT_EQ(concat({Part{Part::Null{}}}, ss_null()), "()");
    EXPECT_EQ(concat({text("")}, ss_null()), "\"\"");
    EXPECT_EQ(concat({text("é😀")}, vp("label", person)), "\"Personé😀\"");
    // The name of a removed vertex reads as null, so the part alone remains.
    EXPECT_EQ(concat({text("x")}, vp("name", gone)), "\"x\"");
    EXPECT_EQ(concat({}, TraverserValue::vertex(person)), kNoText);
    EXPECT_EQ(concat({}, ss_val(ss_int(5))), ss_cast("string", "int64"));
    // An argument that is not a string can be held by the step and is reported by plan_check,
    // without any traverser being processed. The result is optional, and a value in it is the
    // error.
    ss::StepConcat with_value({text("a"), Part{Part::Value{ss_int(1)}}});
    ASSERT_TRUE(with_value.plan_check().has_value());
    EXPECT_EQ((*with_value.plan_check())->message(),
              "The concat() step takes a string or null as its argument, but got int64");
    EXPECT_EQ(with_value.text(), "concat(\"a\", 1)");
    ctx.options.max_string_bytes = 4;
    EXPECT_EQ(concat({text("cd")}, ss_text("ab")), "\"abcd\"");
    EXPECT_EQ(concat({text("cde")}, ss_text("ab")), ss_limit(4, 5));
    // The incoming text is measured even when there is nothing to append.
    EXPECT_EQ(concat({}, ss_text("abcde")), ss_limit(4, 5));
}

TEST_F(StringStepsTest, FormatFillsFromTheElementOrDropsTheTraverser) {
    const auto fill = [&](std::string_view pattern, TraverserValue in) {
        return outcome(ss::StepFormat(pattern), std::move(in));
    };
    // The stored value goes in as it is, with its own spaces, which explains the two blanks after
    // Hello and the one before the exclamation mark.
    EXPECT_EQ(fill("Hello %{name}!", TraverserValue::vertex(person)), "\"Hello  Ann !\"");
    // a stored null prints as null; the vertex id is not a property
    EXPECT_EQ(fill("%{nick}", TraverserValue::vertex(person)), "\"null\"");
    // A property that exists but holds a list is a cast error, unlike a missing one, which drops
    // the traverser.
    EXPECT_EQ(fill("%{tags}", TraverserValue::vertex(person)), ss_cast("string", "array<string>"));
    EXPECT_EQ(fill("%{since}", TraverserValue::edge(knows)), "\" 2010 \"");
    // The placeholder _ stands for the incoming value itself in its text form: the edge prints as
    // an element, and a string prints as its own text.
    EXPECT_EQ(fill("%{_}", TraverserValue::edge(knows)), "\"e[7][1-Knows->1]\"");
    EXPECT_EQ(fill("%{_}", ss_text("é")), "\"é\"");
    // A pattern without placeholders does not look at the incoming value, so a number or a null
    // gives the pattern's text as well.
    EXPECT_EQ(fill("abc", ss_val(ss_int(1))), "\"abc\"");
    EXPECT_EQ(fill("", ss_null()), "\"\"");
    // nothing found: process_filter drops, process reports it
    ss::StepFormat missing("%{id}");
    auto dropped = missing.process_filter(ctx, Traverser(TraverserValue::vertex(person), PathRef::none(), 1, SackRef{9}));
    // Success on the outside with nothing inside means the traverser was filtered out without an
    // error.
    ASSERT_TRUE(dropped.has_value());
    EXPECT_FALSE(dropped->has_value());
    // Unlike process_filter, process has no way to answer with no value, so the same unresolved
    // placeholder becomes an error here.
    EXPECT_EQ(fill("%{id}", TraverserValue::vertex(person)),
              "Query execution error: a placeholder of format() resolved to nothing");
    // An incoming null resolves to nothing, in contrast to a property stored as null, which prints
    // as the word null.
    EXPECT_EQ(fill("%{_}", ss_null()), "Query execution error: a placeholder of format() resolved to nothing");
    // a template without placeholders is never measured
    ctx.options.max_string_bytes = 2;
    EXPECT_EQ(fill("abc", ss_null()), "\"abc\"");
    EXPECT_EQ(fill("%{name}", TraverserValue::vertex(person)), ss_limit(2, 5));
}

TEST_F(StringStepsTest, ScopedBuildersAppendTheirSteps) {
    // Each call appends one step, and the chain has to follow the order of the expected table
    // below. Mixing local and global scope shows that the scope reaches the step it was given to.
    auto level = mv::traversal::AnonymousTraversal()
                     .trim_scoped(mv::value::Scope::local)
                     .l_trim_scoped(mv::value::Scope::global)
                     .r_trim_scoped(mv::value::Scope::local)
                     .to_lower_scoped(mv::value::Scope::global)
                     .to_upper_scoped(mv::value::Scope::local)
                     .length_scoped(mv::value::Scope::local)
                     .substring_scoped(mv::value::Scope::local, 1, std::nullopt);
    // The first text is the step's plain name, the second its form with arguments. Global scope is
    // the default and is left out, so l_trim prints empty parentheses.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"trim", "trim(Scope.local)"},         {"l_trim", "l_trim()"},
        {"r_trim", "r_trim(Scope.local)"},     {"to_lower", "to_lower()"},
        {"to_upper", "to_upper(Scope.local)"}, {"length", "length(Scope.local)"},
        {"substring", "substring(Scope.local, 1)"},
    };
    // Asserted rather than expected, because the loop below indexes the steps by the size of the
    // table.
    ASSERT_EQ(level.steps.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_TRUE(level.steps[i].is(mv::traversal::StepKind::Map));
        EXPECT_EQ(level.steps[i].name(), expected[i].first);
        EXPECT_EQ(level.steps[i].get_name(), expected[i].second);
    }
    // Trim stands first in the chain and takes no options; the refusal comes back as a message in
    // the return value.
    EXPECT_EQ(level.steps[0].map().push_with_option({}), "this step does not take with(WithOptions..) options");
}

}  // namespace
