/*
 * Checks the wording of ValueError and the lookups and path faults around it. The first tests fix
 * message, help and details for the variants; the later ones go through the branches that assemble
 * help from pieces. Those pieces depend on the expected type text, the actual type and whether an
 * origin with a property key is known, and their order is part of what is checked. Comparisons of
 * the complete help therefore also prove that no other piece was added, while searches with find()
 * look at single pieces.
 */
#include <gtest/gtest.h>

#include "error/formatter.hpp"
#include "error/graph_error.hpp"
#include "error/value_error.hpp"
#include "render_support.hpp"

namespace marrowvine::error {
namespace {

using namespace testing;
using VE = ValueError;

// The help of the operator failures below ends with these three pieces in this order. A
// step-specific piece, as for normSack, comes after them.
const std::string kOperatorTail = std::string(t::kVOpOperators) + std::string(t::kVOpSack) + std::string(t::kVOpFold);

// One sample per variant, with message and help. Where help depends on the input, a single branch
// is taken here and the tests further down cover others.
TEST(ValueErrorRendering, EveryVariant) {
  // No conversion line appears, because a number cannot be turned into a vertex or edge. The
  // search line remains and names the actual type, where int64 is written GType.LONG.
  expect_rendered(VE(VE::CastException{"vertex or edge", "int64", std::nullopt, std::nullopt}),
                  "Cast exception: expected type [vertex or edge], got type 'int64'",
                  "Check the value type before performing conversion or cast operation."
                  "\nFind every offending value with .is(typeOf(GType.LONG)).");
  // The expected type drives the conversion advice and the actual type drives the search:
  // as_number(GType.LONG) comes from int64, typeOf(GType.STRING) from string. Without an origin
  // the advice speaks of the stream instead of a property, and the closing example uses the
  // failing step, order().
  expect_rendered(VE(VE::IncomparableValues{"order", "int64", "string", std::nullopt, std::nullopt}),
                  "Step 'order' cannot order a string value among int64 values",
                  "'order' can only order [int64] values here, but the stream holds a string."
                  "\norder() compares numbers with numbers and text with text (booleans and uuids with their own "
                  "kind); graph elements, paths and collections are not ordered."
                  "\nConvert the stream first with .as_number(GType.LONG)."
                  "\nas_number(GType.LONG) truncates a float toward zero."
                  "\nFind every offending value with .is(typeOf(GType.STRING))."
                  "\nTo compare a mixed property read it as one kind first, with values(\"p\").as_string() or "
                  "values(\"p\").as_number(GType.LONG), for example g.v().values(\"name\").order().");
  expect_rendered(VE(VE::PropertyNotFound{"age", "vertex"}), "Property 'age' not found on element type 'vertex'",
                  fill(t::kVPropOther, {{"key", "age"}}));
  expect_rendered(VE(VE::UndeclaredLabel{"a"}), "Step label 'a' is never declared in this query",
                  fill(t::kVUndeclaredLabel, {{"label", "a"}}));
  expect_rendered(VE(VE::InvalidTypeOperation{"add", "string", "int64"}),
                  "Invalid operation 'add' between types 'string' and 'int64'",
                  "Ensure operand types are compatible for operation, or convert one side first with .as_string(), "
                  ".as_bool() or .as_number(GType.LONG).");
  expect_rendered(VE(VE::PathNotDefined{}), "Path is not defined or initialized for traverser",
                  std::string(t::kVPathNotDefined));
  expect_rendered(VE(VE::InvalidNumber{"NaN"}), "Invalid numeric value or conversion: NaN",
                  "Verify that numeric values are within valid bounds and correct type format.");
  expect_rendered(VE(VE::UnsupportedCastTarget{"date", "no date type"}), "Unsupported cast target 'date'",
                  "'date' cannot be produced by a conversion yet: no date type.\nThe supported targets are "
                  "as_string(), as_bool(), as_number(), as_number(GType.LONG) and as_number(GType.DOUBLE).");
  // The index is printed unchanged, and the snake slot needs the step name converted from toUpper
  // to to_upper, because the message and the suggested call use different spellings.
  expect_rendered(VE(VE::LocalElementType{"toUpper", "strings", 2, "int64"}),
                  "Cast exception: The toUpper(local) step can only take strings, but element 2 of the list has "
                  "type 'int64'",
                  fill(t::kVLocalOther, {{"step", "toUpper"}, {"index", "2"}, {"actual", "int64"}, {"snake", "to_upper"}}));
  // The element kind received decides the advice. A vertex given to set_label() leads to the steps
  // that change a vertex's label set.
  expect_rendered(VE(VE::LabelStepElementKind{"set_label", "an edge", "vertex"}),
                  "The set_label() step takes an edge, but got a value of type 'vertex'",
                  "set_label() changes the label of an edge; a vertex carries a label set, changed with add_label() "
                  "and drop_label(), for example g.v().has_label(\"person\").add_label(\"employee\") or "
                  "g.v(1).drop_label(\"person\").");
  // The fields are step, role, expected type and actual type. A null input has a help text of its
  // own, and the example argument depends on the step: a list for combine.
  expect_rendered(VE(VE::ListFunctionInput{"combine", "incoming value", "list", "null"}),
                  "The combine() step takes a list as its incoming value, but got null",
                  fill(t::kVListNull, {{"step", "combine"}, {"example", "[\"x\"]"}}));
  expect_rendered(VE(VE::StringFunctionInput{"concat", "argument", "string", "int64"}),
                  "The concat() step takes a string as its argument, but got int64",
                  fill(t::kVStrOther, {{"step", "concat"}}));
  expect_rendered(VE(VE::SampleWeight{"-1"}),
                  "The sample() step weighs each traverser by its by() value, which must be a number of at least 0, "
                  "but got -1",
                  std::string(t::kVSampleWeight));
  expect_rendered(VE(VE::InvalidJsonPath{"a..b", "empty segment"}), "Invalid JSONPath 'a..b': empty segment",
                  std::string(t::kVInvalidJsonPath));
  expect_rendered(VE(VE::InvalidGlobPattern{"a**b/c", 1, "'**' must be a whole segment"}),
                  "Invalid glob pattern 'a**b/c' at position 1: '**' must be a whole segment",
                  "'**' spans whole levels, so it must stand alone between slashes. Write glob_path(\"a*/**/*b/c\") "
                  "instead, or plain glob_path(\"**\") to match every level below the start vertex. A literal '*' is "
                  "written '\\*'." +
                      std::string(t::kVGlobSummary));
  expect_rendered(VE(VE::InvalidRegex{"(", "missing )"}), "Invalid regular expression '(': missing )",
                  std::string(t::kVInvalidRegexHead) + "RE2 (https://github.com/google/re2/wiki/Syntax)" +
                      std::string(t::kVInvalidRegexTail));
  // The second field is the suggested replacement, with the number quoted because ids are strings.
  // It reaches the help through the fix slot.
  expect_rendered(VE(VE::NumericIdComparison{"has_id(P.gt(3))", "has_id(P.gt(\"3\"))"}),
                  "has_id(P.gt(3)) compares element ids with a number, but element ids are strings",
                  fill(t::kVNumericIdHelp, {{"fix", "has_id(P.gt(\"3\"))"}}));
  // The left operand is the largest int64, so adding 1 already leaves the range.
  expect_rendered(VE(VE::OperatorFailed{"sum", OperatorFailure{OperatorFailure::Overflow{}}, "9223372036854775807", "1"}),
                  "Operator 'sum' overflowed the int64 range combining 9223372036854775807 with 1",
                  fill(t::kVOpOverflow, {{"operator", "sum"}}) + kOperatorTail);
}

// Each kind of failure has its own verb: overflowed, cannot divide, cannot combine. The operands
// are inserted as they were given, so the quotes around a string are part of the argument.
// IncompatibleOperands carries the expected type, which both the message and the help repeat.
TEST(ValueErrorRendering, OperatorFailureWording) {
  VE div = VE::OperatorFailed{"div", OperatorFailure{OperatorFailure::DivisionByZero{}}, "1", "0"};
  EXPECT_EQ(div.message(), "Operator 'div' cannot divide 1 by 0: division by zero");
  EXPECT_EQ(*div.help(), "'div' of two integers is an integer division, so a zero divisor is an error. Filter the zero "
                         "out first, or divide by a float (1.0 / 0.0 is infinity)." +
                             kOperatorTail);
  VE inc = VE::OperatorFailed{"normSack", OperatorFailure{OperatorFailure::IncompatibleOperands{"number"}}, "\"a\"", "()"};
  EXPECT_EQ(inc.message(), "Operator 'normSack' cannot combine \"a\" with (): expected number");
  EXPECT_EQ(*inc.help(), "'normSack' expects number." + kOperatorTail + std::string(t::kVOpNormSack));
}

// The offending value and its origin appear as detail lines, not in the message. Labels are padded
// to the longest one present: 'value:' has two spaces next to 'origin:' and one space when it is
// alone. Variants that hold neither, such as InvalidJsonPath, have an empty list.
TEST(ValueErrorDetails, ValueAndOriginOnlyForCastAndOrdering) {
  VE both = VE::CastException{"int64", "string", "\"x\"", Box(ValueOrigin{"vertex", "1", std::nullopt, "age"})};
  EXPECT_EQ(both.details(), (std::vector<DetailEntry>{{"value", "\"x\""}, {"origin", "vertex id=\"1\" property=\"age\""}}));
  EXPECT_EQ(both.diagnostic_body(),
            "Error: Cast exception: expected type [int64], got type 'string'\n  value:  \"x\"\n  origin: vertex id=\"1\" "
            "property=\"age\"");
  VE value_only = VE::IncomparableValues{"order", "int64", "string", "\"x\"", std::nullopt};
  EXPECT_EQ(value_only.diagnostic_body(),
            "Error: Step 'order' cannot order a string value among int64 values\n  value: \"x\"");
  EXPECT_TRUE(VE(VE::InvalidJsonPath{"p", "r"}).details().empty());
}

// The article follows the type name: 'an' for array and int64, 'a' for string. The extra
// parentheses around each F{...} are needed because the preprocessor does not treat braces as
// grouping, so a comma inside them would split the macro argument.
TEST(PathWriteFault, MessagesAndArticles) {
  using F = PathWriteFault;
  EXPECT_EQ((F{F::FirstSegmentNotName{}}).message(), "the first segment must name the property, not an index");
  EXPECT_EQ((F{F::KeyOnNonObject{"$.p", "array"}}).message(),
            "'$.p' is an array, not an object, so a key cannot be set on it");
  EXPECT_EQ((F{F::KeyOnNonObject{"$.p", "string"}}).message(),
            "'$.p' is a string, not an object, so a key cannot be set on it");
  // An empty type name must not be read for its first letter; it falls back to 'a', which leaves a
  // gap before the comma.
  EXPECT_EQ((F{F::KeyOnNonObject{"$.p", ""}}).message(), "'$.p' is a , not an object, so a key cannot be set on it");
  EXPECT_EQ((F{F::IndexOnNonArray{"$.m", "int64"}}).message(),
            "'$.m' is an int64, not an array, so an index cannot be used on it");
  // A negative index is printed as written, together with the array's length.
  EXPECT_EQ((F{F::IndexOutOfRange{"$.p.list", -4, 3}}).message(),
            "index -4 is out of range for the array '$.p.list' of length 3");
  EXPECT_EQ((F{F::MissingArray{"$.p.t"}}).message(),
            "the array '$.p.t' does not exist, and an index segment never creates one");
  EXPECT_EQ((F{F::CardinalityWithPath{}}).message(), "property(Cardinality, jpath(..), value) is not supported");
}

// These lookups compare whole names and respect case, so Int64 and INT64 give nothing. They supply
// the conversion and search lines of the help, and an empty result drops the line.
TEST(KindNames, ExactLookups) {
  EXPECT_EQ(gtype_token("int64"), "LONG");
  EXPECT_EQ(gtype_token("Int64"), std::nullopt);
  EXPECT_EQ(gtype_token("null"), "NULL");
  // number is not a concrete type, but it is still converted with the int64 form. uuid has no as_
  // step and uses cast().
  EXPECT_EQ(coercion_step("number"), "as_number(GType.LONG)");
  EXPECT_EQ(coercion_step("INT64"), std::nullopt);
  EXPECT_EQ(coercion_step("uuid"), "cast(GType.UUID)");
  EXPECT_EQ(coercion_note("float64"), std::nullopt);
  // Looks for vertex or edge as a whole alternative in the ' or ' list. vertexProperty alone does
  // not count, nor does the word vertex inside 'computed (linked to vertex)'.
  EXPECT_TRUE(expects_an_element("vertex or vertexProperty"));
  EXPECT_TRUE(expects_an_element("computed or vertexProperty or edgeProperty or vertex or edge"));
  EXPECT_FALSE(expects_an_element("vertexProperty or edgeProperty or pathProperty"));
  EXPECT_FALSE(expects_an_element("computed (linked to vertex)"));
  EXPECT_FALSE(expects_an_element("computed"));
  EXPECT_TRUE(expects_an_element("edge"));
}

// Supplies the origin that switches help from stream advice to property advice. The element is
// fixed as vertex 1 with the label person, so just the key varies.
Box<ValueOrigin> origin_with_key(std::string key) { return Box(ValueOrigin{"vertex", "1", "person", std::move(key)}); }

// With a key the help runs in a fixed order: where the value is, how to filter or declare it, how
// to convert it in the query, how to rewrite the data, the note on truncation, and the search. The
// key is repeated in each suggested call, so the lines can be used as they stand.
TEST(ValueErrorHelp, CastWithKeyConvertsAndSearches) {
  VE e = VE::CastException{"int64", "string", std::nullopt, origin_with_key("age")};
  EXPECT_EQ(*e.help(),
            "Property 'age' holds a string on vertex id=\"1\" label=\"person\", but [int64] is required here."
            "\nFilter the stream before this step (for example with .has(\"age\", ...)), or declare 'age' in the "
            "graph schema so the type is enforced on write."
            "\nConvert the values in the query instead: values(\"age\").as_number(GType.LONG)."
            "\nOr fix the data in place: property(\"age\", __.values(\"age\").as_number(GType.LONG))."
            "\nas_number(GType.LONG) truncates a float toward zero."
            "\nFind every offending value with values(\"age\").is(typeOf(GType.STRING)).");
}

// The same cast without an origin. The lines that need a key disappear, and conversion and search
// apply to the stream itself, with no values("age") in front.
TEST(ValueErrorHelp, CastWithoutKeyUsesStreamConversion) {
  VE e = VE::CastException{"int64", "string", std::nullopt, std::nullopt};
  EXPECT_EQ(*e.help(),
            "Check the value type before performing conversion or cast operation."
            "\nConvert the stream first with .as_number(GType.LONG)."
            "\nas_number(GType.LONG) truncates a float toward zero."
            "\nFind every offending value with .is(typeOf(GType.STRING)).");
}

// int64 normally leads to a typeOf search, as in the first rendering test. With this expected text
// of property kinds and map entries the search is left out, and a piece on tokens, keys and values
// is added instead.
TEST(ValueErrorHelp, PropertyKindsTextNeverSearchesAndExplainsTokens) {
  VE e = VE::CastException{"vertexProperty or edgeProperty or pathProperty or map entry", "int64", std::nullopt,
                           std::nullopt};
  std::string help = *e.help();
  EXPECT_EQ(help.find("typeOf"), std::string::npos);
  EXPECT_NE(help.find(t::kVTokenKeyValuePiece), std::string::npos);
}

// This expected text selects advice about dropping. The actual type then decides between two
// pieces: a path property has its own, while objects and arrays share one. The full comparison
// shows that neither conversion nor search lines are added.
TEST(ValueErrorHelp, DropPiecesByActualKind) {
  const std::string drop = "vertex or vertexProperty or edge or edgeProperty";
  std::string path = *VE(VE::CastException{drop, "pathProperty", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(path, std::string(t::kVCastCheck) + std::string(t::kVPathPropertyDropPiece));
  std::string object = *VE(VE::CastException{drop, "object", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(object, std::string(t::kVCastCheck) + std::string(t::kVDropPiece));
  std::string list = *VE(VE::CastException{drop, "array", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(list, std::string(t::kVCastCheck) + std::string(t::kVDropPiece));
}

// The two pieces are chosen independently. array<int64> where a string is needed gets both; a
// plain array where a vertex is needed gets just the list piece, and an object just the one on
// nested fields. Both need the key to name the property.
TEST(ValueErrorHelp, ListAndNestedPiecesWithKey) {
  std::string both = *VE(VE::CastException{"string", "array<int64>", std::nullopt, origin_with_key("tags")}).help();
  EXPECT_NE(both.find(fill(t::kVNestedPiece, {{"key", "tags"}})), std::string::npos);
  EXPECT_NE(both.find(fill(t::kVListKeyPiece, {{"key", "tags"}})), std::string::npos);
  std::string array = *VE(VE::CastException{"vertex", "array", std::nullopt, origin_with_key("tags")}).help();
  EXPECT_EQ(array.find("Reach one nested field"), std::string::npos);
  EXPECT_NE(array.find("holds a list"), std::string::npos);
  std::string object = *VE(VE::CastException{"vertex", "object", std::nullopt, origin_with_key("m")}).help();
  EXPECT_NE(object.find("Reach one nested field"), std::string::npos);
  EXPECT_EQ(object.find("holds a list"), std::string::npos);
}

// An edge where a vertex is needed has one clear answer, moving to the vertex, so the help stops
// after that piece and adds neither conversion nor search.
TEST(ValueErrorHelp, NavigationFromAnEdgeEndsTheHelp) {
  VE e = VE::CastException{"vertex or vertexProperty or computed (linked to vertex)", "edge", std::nullopt, std::nullopt};
  EXPECT_EQ(*e.help(), std::string(t::kVCastCheck) + std::string(t::kVNavigationPiece));
}

// An entry and a record each get one piece and no search line. For 'map or entry' the search line
// stays and comes before the select piece.
TEST(ValueErrorHelp, MapEntryAndSelectPieces) {
  std::string entry = *VE(VE::CastException{"computed or vertexProperty or edgeProperty or vertex or edge", "entry",
                                            std::nullopt, std::nullopt})
                           .help();
  EXPECT_EQ(entry, std::string(t::kVCastCheck) + std::string(t::kVHasEntryPiece));
  std::string record =
      *VE(VE::CastException{"vertex or edge", "record", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(record, std::string(t::kVCastCheck) + std::string(t::kVMapPiece));
  std::string select = *VE(VE::CastException{"map or entry", "int64", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(select, std::string(t::kVCastCheck) + "\nFind every offending value with .is(typeOf(GType.LONG))." +
                        std::string(t::kVSelectColumnPiece));
  // The uuid piece comes last, after the conversion with cast() and the search for strings.
  std::string uuid = *VE(VE::CastException{"uuid", "string", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(uuid, std::string(t::kVCastCheck) + "\nConvert the stream first with .cast(GType.UUID)." +
                      "\nFind every offending value with .is(typeOf(GType.STRING))." + std::string(t::kVUuidPiece));
}

// The ordering help with a known key. It opens with the property and the failing step, then has
// the rule for comparable kinds, then the same lines as a cast with that key. The closing example
// ends in min(), the step that failed. Unlike the cast help, the first sentence does not name the
// vertex.
TEST(ValueErrorHelp, OrderingWithKeyEndsWithMixedPiece) {
  VE e = VE::IncomparableValues{"min", "number", "string", std::nullopt, origin_with_key("age")};
  EXPECT_EQ(*e.help(),
            "Property 'age' holds a string where 'min' can only order [number] values."
            "\nmin() compares numbers with numbers and text with text (booleans and uuids with their own kind); "
            "graph elements, paths and collections are not ordered."
            "\nFilter the stream before this step (for example with .has(\"age\", ...)), or declare 'age' in the "
            "graph schema so the type is enforced on write."
            "\nConvert the values in the query instead: values(\"age\").as_number(GType.LONG)."
            "\nOr fix the data in place: property(\"age\", __.values(\"age\").as_number(GType.LONG))."
            "\nas_number(GType.LONG) truncates a float toward zero."
            "\nFind every offending value with values(\"age\").is(typeOf(GType.STRING))."
            "\nTo compare a mixed property read it as one kind first, with values(\"p\").as_string() or "
            "values(\"p\").as_number(GType.LONG), for example g.v().values(\"name\").min().");
}

// The element type picks the template: path, list and side_effect have their own, and vertex got
// the general one in the rendering test above.
TEST(ValueErrorHelp, PropertyNotFoundByElementType) {
  EXPECT_EQ(*VE(VE::PropertyNotFound{"a", "path"}).help(), fill(t::kVPropPath, {{"key", "a"}}));
  EXPECT_EQ(*VE(VE::PropertyNotFound{"a", "list"}).help(), fill(t::kVPropList, {{"key", "a"}}));
  EXPECT_EQ(*VE(VE::PropertyNotFound{"a", "side_effect"}).help(), fill(t::kVPropSideEffect, {{"key", "a"}}));
}

// The help for asString and the help for other string steps are built differently. Here the
// conversion call may be offered once: find and rfind reaching the same position rules out a
// second copy.
TEST(ValueErrorHelp, LocalElementTypeAsString) {
  std::string help = *VE(VE::LocalElementType{"asString", "values", 0, "null"}).help();
  EXPECT_TRUE(help.starts_with("asString(local) converts each element"));
  EXPECT_EQ(help.find("as_string(Scope.local)"), help.rfind("as_string(Scope.local)"));
  std::string upper = *VE(VE::LocalElementType{"toUpper", "strings", 1, "int64"}).help();
  EXPECT_TRUE(upper.starts_with("toUpper(local) transforms"));
  // In this form the call does appear twice, first as one of two choices and again at the very
  // end, so both places are checked.
  EXPECT_NE(upper.find(".fold().to_upper(Scope.local), or keep"), std::string::npos);
  EXPECT_TRUE(upper.ends_with(".fold().to_upper(Scope.local)."));
}

// For an edge the advice points to set_label(), the reverse of the vertex case above. An actual
// type that is no graph element gets a sentence naming that type before the rules for both
// elements.
TEST(ValueErrorHelp, LabelSteps) {
  EXPECT_EQ(*VE(VE::LabelStepElementKind{"add_label", "a vertex", "edge"}).help(),
            "add_label() changes the label set of a vertex; an edge has exactly one label, changed with set_label(), "
            "for example g.e().has_label(\"knows\").set_label(\"met\").");
  EXPECT_TRUE(VE(VE::LabelStepElementKind{"add_label", "a vertex", "int64"})
                  .help()
                  ->starts_with("add_label() changes the label of a graph element, not of a value of type 'int64': a "
                                "vertex carries"));
}

// The role, the expected type and the actual type together choose the text. The closing example
// must suit the step: conjoin takes a delimiter string, merge a list.
TEST(ValueErrorHelp, ListFunctionInputForms) {
  EXPECT_TRUE(VE(VE::ListFunctionInput{"conjoin", "incoming value", "list", "null"}).help()->ends_with("conjoin(\"-\")."));
  EXPECT_TRUE(VE(VE::ListFunctionInput{"merge", "incoming value", "list", "int64"}).help()->ends_with("merge([\"x\"])."));
  // When a map is accepted too, the help has a different opening and shows a map literal in
  // Tendril syntax.
  EXPECT_EQ(*VE(VE::ListFunctionInput{"merge", "incoming value", "list or map", "int64"}).help(),
            fill(t::kVListOrMapHead, {{"step", "merge"}}) + " (as a Tendril map literal: #{\"other\": \"blueprint\"}).");
  // The traversal role goes ahead of the null check: null from a traversal argument gets the
  // traversal text, not the one for null input.
  EXPECT_EQ(*VE(VE::ListFunctionInput{"merge", "traversal argument", "list", "null"}).help(),
            fill(t::kVListTraversalArg, {{"step", "merge"}, {"expected", "list"}}));
  EXPECT_EQ(*VE(VE::ListFunctionInput{"merge", "argument", "map", "int64"}).help(),
            fill(t::kVListMapMergeHead, {{"step", "merge"}}) +
                "g.v().has(\"name\", \"marko\").element_map().merge(__.v().has(\"name\", \"lop\").element_map())" +
                std::string(t::kVListMapMergeTail));
  // Neither null, nor a traversal, nor a map, so the general text is used, filled with the step
  // and the expected type.
  EXPECT_EQ(*VE(VE::ListFunctionInput{"combine", "argument", "list", "int64"}).help(),
            fill(t::kVListOther, {{"step", "combine"}, {"expected", "list"}}));
}

// The last field is not always a type name. 'no result for v[1]' says that the traversal gave
// nothing, which calls for different advice than a result of the wrong type.
TEST(ValueErrorHelp, StringFunctionInputForms) {
  EXPECT_EQ(*VE(VE::StringFunctionInput{"concat", "traversal argument", "string", "no result for v[1]"}).help(),
            fill(t::kVStrNoResult, {{"step", "concat"}}));
  EXPECT_EQ(*VE(VE::StringFunctionInput{"concat", "traversal argument", "string", "int64"}).help(),
            fill(t::kVStrTraversal, {{"step", "concat"}}));
}

// The suggested pattern is worked out from the pattern text. The position passed here is 0
// throughout, so the rewrite cannot depend on it.
TEST(ValueErrorHelp, GlobPatternRewrites) {
  auto help_of = [](std::string pattern, std::string reason) {
    return *VE(VE::InvalidGlobPattern{std::move(pattern), 0, std::move(reason)}).help();
  };
  const std::string star = "'**' must be a whole segment";
  // The left side already ends at a slash, so it is kept without a star and just the right side
  // gets one.
  EXPECT_NE(help_of("x/**y", star).find("glob_path(\"x/**/*y\")"), std::string::npos);
  // The text before the first '**' and after the last one is kept, and the b in between is covered
  // by the single '**' segment.
  EXPECT_NE(help_of("a**b**c", star).find("glob_path(\"a*/**/*c\")"), std::string::npos);
  EXPECT_NE(help_of("a\\**b", star).find("glob_path(\"a*/**/*b\") instead of glob_path(\"a**b\")"), std::string::npos);
  // Known reasons have their own opening sentence, and an unknown one gets a general sentence
  // about the reported position. The summary of the glob syntax follows in all three cases.
  EXPECT_EQ(help_of("p", "the pattern is empty"), std::string(t::kGlobPEmpty) + std::string(t::kVGlobSummary));
  EXPECT_EQ(help_of("/a", "a pattern cannot start with '/'"), std::string(t::kGlobPSlashes) + std::string(t::kVGlobSummary));
  EXPECT_EQ(help_of("p", "something new"), "Fix the pattern at the reported position." + std::string(t::kVGlobSummary));
}

}  // namespace
}  // namespace marrowvine::error

namespace marrowvine::error {
namespace {

// A vertex can be turned into text, so the as_string() line appears, followed by the piece on
// elements. No search line is given. An expected type of computed reaches the same piece.
TEST(ValueErrorHelp, ElementWhereAStringIsNeeded) {
  std::string help = *ValueError(ValueError::CastException{"string", "vertex", std::nullopt, std::nullopt}).help();
  EXPECT_EQ(help, "Check the value type before performing conversion or cast operation."
                  "\nConvert the stream first with .as_string()." +
                      std::string(texts::kVElementString));
  std::string computed = *ValueError(ValueError::CastException{"computed", "edge", std::nullopt, std::nullopt}).help();
  EXPECT_NE(computed.find("This step needs a string"), std::string::npos);
}

// Formatting through fmt gives the message alone, without the 'Error:' prefix, details or help.
// The formatter header included at the top provides this; without it these calls would not
// compile.
TEST(ErrorFormatting, FmtWritesTheMessage) {
  EXPECT_EQ(fmt::format("[{}]", ValueError(ValueError::UndeclaredLabel{"a"})), "[Step label 'a' is never declared in this query]");
  EXPECT_EQ(fmt::format("{}", GraphError(GraphError::EdgeNotFound{"e"})), "Edge with ID 'e' was not found in the graph");
}

}  // namespace
}  // namespace marrowvine::error
