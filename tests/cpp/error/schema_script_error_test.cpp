/*
 * Pins the exact message and help wording of SchemaError, DefinitionError and ScriptError. The
 * rendering tests build an error from one of its nested structs and hand it to expect_rendered,
 * which compares message() and the full output of format_diagnostic, then looks for leftover
 * placeholders. The help tests skip the rendering and read help() directly, to cover the choices
 * it makes from field values such as a type, a path or a step name. Expected help is either
 * spelled out or built by filling the same shared template the library header offers, so an edit
 * to a shared template changes both sides while an edit to a spelled-out text must be repeated
 * here. Cases share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "error/schema_error.hpp"
#include "error/script_error.hpp"
#include "render_support.hpp"

namespace marrowvine::error {
namespace {

using namespace testing;
using SE = SchemaError;
using DE = DefinitionError;
using SC = ScriptError;

// Minimal report for ExistingDataViolatesSchema. It lets a test choose the group labels freely,
// without validating a graph to obtain them.
class LabelledReport : public SchemaViolationReportBase {
 public:
  explicit LabelledReport(std::vector<std::string> labels) : labels_(std::move(labels)) {}
  // The text is fixed whatever labels were given, so a difference in help between two reports can
  // come only from group_labels().
  std::string display() const override { return "2 violations in 1 group"; }
  // Returns a copy, so the caller may keep or change the list without touching the report.
  std::vector<std::string> group_labels() const override { return labels_; }

 private:
  std::vector<std::string> labels_;
};

// Help is passed in its plain form: expected_text adds the "Help: " prefix and puts six spaces
// after each inner newline, so the expected strings here must not be indented by hand.
TEST(SchemaErrorRendering, EveryVariant) {
  // With no declared labels the list still prints as "[]". The "#{vertices: ..}" sample also
  // passes the placeholder check: a word is read after the brace, but it ends at ':' and not at
  // '}', and "{}" holds no word at all.
  expect_rendered(SE(SE::UnknownVertexLabel{"x", {}}), "Unknown vertex label 'x' is not declared in the closed schema",
                  "A closed schema admits only declared vertex labels: use one of [], declare the label "
                  "(g.patch_schema(#{vertices: #{label: #{}}})), or set mode \"open\".");
  expect_rendered(SE(SE::UnknownEdgeLabel{"likes", {"knows"}}),
                  "Unknown edge label 'likes' is not declared in the closed schema",
                  "A closed schema admits only declared edge labels: use one of [knows], declare the label "
                  "(g.patch_schema(#{edges: #{label: #{}}})), or set mode \"open\".");
  // The allowed connections are joined with ", " into one value before they fill the template; the
  // rejected one appears only in the message.
  expect_rendered(SE(SE::InvalidEdgeTopology{"person", "created", "person", {"person->software", "*->x"}}),
                  "Disallowed edge connection: '(:person)-[:created]->(:person)' is not defined in schema",
                  fill(t::kSInvalidEdgeTopologyHelp, {{"connections", "person->software, *->x"}}));
  // The leading "$." marks a path inside a property, which selects the nested help text instead of
  // the plain one.
  expect_rendered(SE(SE::UndeclaredProperty{"vertex", "person", "$.meta.k"}),
                  "Undeclared property '$.meta.k' on vertex 'person' is not declared and not admitted by the schema",
                  fill(t::kSUndeclaredNestedHelp, {{"property_name", "$.meta.k"}}));
  expect_rendered(SE(SE::MissingRequiredProperty{"vertex", "person", "name"}),
                  "Missing required property 'name' on vertex 'person'", fill(t::kSMissingHelp, {{"property_name", "name"}}));
  expect_rendered(SE(SE::RequiredPropertyRemoval{"edge", "knows", "since"}),
                  "Cannot remove required property 'since' from edge 'knows'",
                  "'since' is in \"required\" of edge label 'knows', so it cannot be removed in open or closed mode. "
                  "Overwrite it with a new value instead (null only when its type admits null), remove it from "
                  "\"required\" in the schema (g.patch_schema(..)), or set the schema mode to \"none\".");
  // One mismatch gives three help lines: the advice, a conversion step derived from the expected
  // type (int64 gives GType.LONG) and a search step derived from the actual type (string gives
  // GType.STRING).
  expect_rendered(SE(SE::TypeMismatch{"vertex", "person", "age", "int64", "string"}),
                  "Type mismatch on vertex 'person.age': expected int64, got string",
                  "Convert value to expected type 'int64' before inserting."
                  "\nIn a query, convert the values with values(\"age\").as_number(GType.LONG)."
                  "\nFind every offending value with values(\"age\").is(typeOf(GType.STRING)).");
  // The offending value is inserted as given, so its quotes are part of the argument. A uuid
  // target gets a format hint in place of the general advice checked further down.
  expect_rendered(SE(SE::CoercionFailed{"vertex", "person", "id2", "uuid", "\"abc\"", "not a UUID"}),
                  "Cannot store \"abc\" in vertex 'person.id2' declared as uuid: not a UUID",
                  "UUIDs are written as 8-4-4-4-12 lowercase hex, e.g. `550e8400-e29b-41d4-a716-446655440000`.");
  // The constraint text is used in both message and help, while the actual value -1 is shown in
  // the message alone.
  expect_rendered(SE(SE::ConstraintViolation{"person", "age", "minimum 0", "-1"}),
                  "Constraint violation on 'person.age': minimum 0 (actual: -1)",
                  "Ensure value complies with validation constraint: minimum 0.");
  // The engine name is joined in between two shared halves, so the halves must carry the spacing
  // around it.
  expect_rendered(SE(SE::InvalidPattern{"(", "missing )"}), "Invalid schema pattern '(': missing )",
                  std::string(t::kSInvalidPatternHead) + "RE2" + std::string(t::kSInvalidPatternTail));
  // The error takes ownership of the report through the unique_ptr, and its message is the
  // report's display() text unchanged.
  expect_rendered(SE(SE::ExistingDataViolatesSchema{std::make_unique<LabelledReport>(std::vector<std::string>{"person"})}),
                  "2 violations in 1 group", std::string(t::kSExistingDataHelp));
  expect_rendered(SE(SE::InvalidSchema{"$.vertices", "not an object", ""}), "Invalid schema at $.vertices: not an object",
                  std::string(t::kSInvalidSchemaFormat));
}

TEST(SchemaErrorHelp, TypeMismatchLines) {
  // Vertex and label stay fixed, so the result varies only with property name, expected type and
  // actual type. The result of help() is dereferenced unchecked, so this suits only errors that do
  // have a help text.
  auto help = [](std::string name, std::string expected, std::string actual) {
    return *SE(SE::TypeMismatch{"vertex", "L", std::move(name), std::move(expected), std::move(actual)}).help();
  };
  // Type names are matched without regard to this capital: "Int64" still maps to GType.LONG, yet
  // the first line repeats the spelling it was given.
  EXPECT_EQ(help("age", "Int64", "string"),
            "Convert value to expected type 'Int64' before inserting."
            "\nIn a query, convert the values with values(\"age\").as_number(GType.LONG)."
            "\nFind every offending value with values(\"age\").is(typeOf(GType.STRING)).");
  // A uuid target uses cast(GType.UUID) instead of as_number, and a non-string actual type such as
  // int64 adds the line on canonical strings.
  EXPECT_EQ(help("u", "uuid", "int64"),
            "Convert value to expected type 'uuid' before inserting."
            "\nIn a query, convert the values with values(\"u\").cast(GType.UUID)."
            "\nOnly a canonical UUID string is converted to a uuid on write; convert a string value explicitly with "
            ".cast(GType.UUID)."
            "\nFind every offending value with values(\"u\").is(typeOf(GType.LONG)).");
  // With a string as the actual type, that extra line must be absent.
  EXPECT_EQ(help("u", "uuid", "string").find("Only a canonical"), std::string::npos);
  // An actual type of null replaces the first line with its own template, and a "$." path is
  // wrapped in jpath(..) in both query lines, since it is not a plain property name.
  EXPECT_EQ(help("$.m.k", "int64", "null"),
            fill(t::kSTypeNullHelp, {{"property_name", "$.m.k"}, {"expected_type", "int64"}}) +
                "\nIn a query, convert the values with values(jpath(\"$.m.k\")).as_number(GType.LONG)."
                "\nFind every offending value with values(jpath(\"$.m.k\")).is(typeOf(GType.NULL)).");
  // Neither object nor array yields a query line here, so only the first line remains, with no
  // trailing newline.
  EXPECT_EQ(help("x", "object", "array"), "Convert value to expected type 'object' before inserting.");
}

TEST(SchemaErrorHelp, NestedKeysAndOtherChoices) {
  // An index right after "$" counts as nested too. The next two cases mark the limit: "$" alone
  // and a dotted name without "$" are treated as ordinary property names.
  EXPECT_EQ(*SE(SE::UndeclaredProperty{"vertex", "L", "$[0]"}).help(),
            fill(t::kSUndeclaredNestedHelp, {{"property_name", "$[0]"}}));
  EXPECT_EQ(*SE(SE::UndeclaredProperty{"vertex", "L", "$"}).help(), fill(t::kSUndeclaredHelp, {{"property_name", "$"}}));
  EXPECT_EQ(*SE(SE::UndeclaredProperty{"vertex", "L", "meta.k"}).help(),
            fill(t::kSUndeclaredHelp, {{"property_name", "meta.k"}}));
  EXPECT_EQ(*SE(SE::MissingRequiredProperty{"vertex", "L", "$.a"}).help(),
            fill(t::kSMissingNestedHelp, {{"property_name", "$.a"}}));
  // 9007199254740993 is 2^53 + 1, the smallest positive integer that a float64 cannot hold
  // exactly; it would round to 9007199254740992.
  EXPECT_EQ(*SE(SE::CoercionFailed{"vertex", "L", "n", "float64", "9007199254740993", "too large"}).help(),
            "The integer is too large to be represented exactly as float64; store it in an int64 field.");
  EXPECT_EQ(*SE(SE::CoercionFailed{"vertex", "L", "n", "int64", "x", "r"}).help(),
            "Store a value of type 'int64' in 'n', or change the declared type in the schema.");
  // The specific hint comes first, followed by a newline and the general format text.
  EXPECT_EQ(*SE(SE::InvalidSchema{"$", "r", "Use an object."}).help(), "Use an object.\n" + std::string(t::kSInvalidSchemaFormat));
  // "<unlabeled>" occurs twice among three labels, yet the extra piece is expected once: its
  // presence matters, not its count.
  SE unlabeled =
      SE::ExistingDataViolatesSchema{std::make_unique<LabelledReport>(std::vector<std::string>{"<unlabeled>", "x", "<unlabeled>"})};
  EXPECT_EQ(*unlabeled.help(), std::string(t::kSExistingDataHelp) + std::string(t::kSUnlabeledPiece));
}

TEST(DefinitionErrorRendering, EveryVariant) {
  // The kind "compression" selects the naming rules shown here; the kind "query" has a different
  // text, checked in the next test.
  expect_rendered(DE(DE::InvalidName{"compression", "1x", "must start with a letter"}),
                  "Invalid compression name '1x': must start with a letter",
                  "A compression rule's name is an identifier of 1 to 128 bytes (ASCII letters, digits and '_', "
                  "starting with a letter or '_'), for example \"customer_cv\". It names the rule for "
                  "g.drop_compression and g.recompress.");
  expect_rendered(DE(DE::InvalidFolder{"top", "/a", "leading '/'"}), "Invalid folder '/a' of 'top': leading '/'",
                  "A folder is a '/'-separated path such as \"reports/sales\": non-empty segments without surrounding "
                  "spaces, no leading or trailing '/', at most 8 segments and 255 bytes. Leave the folder out (or pass "
                  "an empty one) for the root.");
  // The field name picks the help, so the accepted range 1 to 16777216 is stated even though the
  // reason is just "0".
  expect_rendered(DE(DE::InvalidField{"top", "min_bytes", "0"}), "Invalid min_bytes of 'top': 0",
                  "min_bytes is the shortest string (in UTF-8 bytes) that is compressed: 1 to 16777216 (default 256); "
                  "shorter strings stay plain.");
  expect_rendered(DE(DE::InvalidParameter{"g", "shadows a global"}), "Invalid parameter 'g': shadows a global",
                  std::string(t::kDInvalidParameterHead) + "Tendril" +
                      fill(t::kDInvalidParameterTail, {{"max", "64"}}));
  expect_rendered(DE(DE::TooManyDefinitions{4096}), "The catalog already holds 4096 definitions, the maximum",
                  "Remove definitions that are no longer used before adding new ones.");
  expect_rendered(DE(DE::NotFound{"query", "top"}), "There is no query named 'top'",
                  std::string(t::kDNotFoundHead) + "C++" + std::string(t::kDNotFoundTail));
  // The new rule is named only in the message. The help names the existing one twice, because that
  // is the rule to redefine or drop.
  expect_rendered(DE(DE::Conflict{"new_rule", "old_rule", "same path"}),
                  "Conflicting compression rule 'new_rule': same path",
                  "One rule per element kind, label and path: change the existing rule instead (define it again "
                  "under its name 'old_rule' with the new parameters), or drop it first with "
                  "g.drop_compression(\"old_rule\").");
  expect_rendered(DE(DE::Malformed{"no kind"}), "Malformed definition: no kind", std::string(t::kDMalformedHelp));
}

TEST(DefinitionErrorHelp, FieldsAndQueryNames) {
  // Name and reason are fixed, so the field name alone decides which text comes back.
  auto field = [](std::string f) { return *DE(DE::InvalidField{"q", std::move(f), "r"}).help(); };
  EXPECT_EQ(field("path"), std::string(t::kDFieldPathHelp));
  EXPECT_EQ(field("label"), std::string(t::kDFieldLabelHelp));
  EXPECT_EQ(field("source"), "The source is the text of one Tendril function, at most 65536 bytes; split a larger "
                             "body into several saved queries that call each other.");
  EXPECT_EQ(field("dialect"), "The dialect names the language of the source; this version writes \"marrowvine-tendril/1\".");
  EXPECT_EQ(field("description"), "Keep the description to at most 4096 bytes; longer documentation belongs in the "
                                  "query's source as comments.");
  // "folder" has no text of its own as a field name and gets the general one; bad folders have
  // their own error, InvalidFolder.
  EXPECT_EQ(field("folder"), std::string(t::kDFieldOtherHelp));
  std::string name = *DE(DE::InvalidName{"query", "1x", "r"}).help();
  EXPECT_EQ(name, "A saved query's name is also its Tendril function name and its MCP tool name: 1 to 128 bytes of "
                  "ASCII letters, digits and '_', starting with a letter or '_' (a letter before the first digit), not "
                  "a Tendril keyword, for example \"top_customers\". Names are case-sensitive and unique per kind; "
                  "group queries with a folder instead of a prefix in the name.");
}

TEST(ScriptErrorRendering, EveryVariant) {
  expect_rendered(SC(SC::Eval{"g.v(", 1, 5, "unexpected end"}), "Script evaluation error near 'g.v(': unexpected end",
                  "Check script syntax and expressions at indicated line/column.");
  expect_rendered(SC(SC::UnsupportedStep{"frob"}), "Unsupported step 'frob' in script context",
                  "Verify step name and DSL script compatibility.");
  expect_rendered(SC(SC::ArgumentMismatch{"has_label", "strings", "int64"}),
                  "Argument mismatch for step 'has_label': expected strings, got int64",
                  "Check function call signature and argument types in script.");
  // Takes the same two values as the DefinitionError case above, but has its own message prefix
  // and help text.
  expect_rendered(SC(SC::InvalidParameter{"g", "shadows a global"}), "Invalid script parameter 'g': shadows a global",
                  std::string(t::kScriptInvalidParameterHelp));
  // The location is used twice, in parentheses at the end of the message and inside the help.
  expect_rendered(SC(SC::ReturnedClosure{"the script's result"}),
                  "A script run as one unit cannot return a closure or function pointer (the script's result)",
                  fill(t::kScriptReturnedClosureHelp, {{"location", "the script's result"}}));
  expect_rendered(SC(SC::QueryNotAtStart{"top", "v()"}),
                  "query(\"top\") can only start a traversal, it cannot follow v()",
                  fill(t::kScriptQueryNotAtStartHelp, {{"name", "top"}}));
  expect_rendered(SC(SC::QueryDepthExceeded{"loop", 16}), "Saved query calls nested deeper than 16 levels (calling 'loop')",
                  fill(t::kScriptQueryDepthExceededHelp, {{"limit", "16"}}));
  // The help lists the declared parameters and builds its sample call from a real one, limit; the
  // unknown name lim stays in the message.
  expect_rendered(SC(SC::UnknownQueryArgument{"top", "lim", {"limit", "offset"}}),
                  "Saved query 'top' has no parameter 'lim'",
                  "Arguments are named after the parameters of 'top': limit, offset. For example g.query(\"top\", "
                  "#{limit: ..}). g.get_query(\"top\") shows each parameter's schema and default; names are "
                  "case-sensitive.");
  expect_rendered(SC(SC::MissingQueryArgument{"top", "limit", "integer"}),
                  "Saved query 'top' needs the argument 'limit' (integer), it has no default",
                  "Pass every parameter without a default by name, for example g.query(\"top\", #{limit: ..}). A "
                  "parameter with a default may be left out; give one a default by redefining the query with params: "
                  "#{limit: #{schema: .., default: ..}}.");
  expect_rendered(SC(SC::InvalidQueryArgument{"top", "limit", "not an integer"}),
                  "Invalid argument 'limit' for saved query 'top': not an integer",
                  fill(t::kScriptInvalidQueryArgumentHelp, {{"query", "top"}, {"parameter", "limit"}}));
  // The literal stops right after "Tendril" and the shared tail continues the sentence, so the
  // tail has to begin with its own separator.
  expect_rendered(SC(SC::InvalidQueryBody{"top", "two functions"}), "Invalid body of saved query 'top': two functions",
                  "The body of a saved query is the text of ONE Tendril" +
                      fill(t::kScriptInvalidQueryBodyHelpTail, {{"query", "top"}}));
  expect_rendered(SC(SC::QueryReturnedWrite{"q", "drop()"}),
                  "Saved query 'q' returned a traversal with a writing step (drop())",
                  std::string(t::kScriptQueryReturnedWriteHelp));
}

TEST(ScriptErrorHelp, ArgumentMismatchByStepName) {
  // The expected text is always "x", which leaves the step name and, for some steps, the actual
  // text to choose the help.
  auto help = [](std::string step, std::string actual = "int64") {
    return *SC(SC::ArgumentMismatch{std::move(step), "x", std::move(actual)}).help();
  };
  const std::string fallback = "Check function call signature and argument types in script.";
  EXPECT_EQ(help("V"), std::string(t::kArgHelpH1));
  EXPECT_EQ(help("has_id"), std::string(t::kArgHelpH1));
  // For the same step, an actual text about a mixed predicate outranks the step's usual help:
  // has_id moves from kArgHelpH1 to kArgHelpH10.
  EXPECT_EQ(help("has_id", "values and predicate mixed"), std::string(t::kArgHelpH10));
  EXPECT_EQ(help("has_label"), fallback);
  EXPECT_EQ(help("has_key", "predicate mixed"), std::string(t::kArgHelpH10));
  EXPECT_EQ(help("negate"), std::string(t::kArgHelpH2));
  EXPECT_EQ(help("has_property"), std::string(t::kArgHelpH3));
  EXPECT_EQ(help("add_e"), std::string(t::kArgHelpH4));
  EXPECT_EQ(help("describe_query"), std::string(t::kArgHelpH5));
  EXPECT_EQ(help("branch"), std::string(t::kArgHelpH6));
  // Only the opening of this text is pinned, so its remainder can change without breaking the
  // test.
  EXPECT_TRUE(help("to_map").starts_with("to_map() turns a map into a Tendril object map, whose keys are strings"));
  EXPECT_EQ(help("Set.of"), std::string(t::kArgHelpH8));
  EXPECT_EQ(help("select"), std::string(t::kArgHelpH9));
  EXPECT_EQ(help("valueMap"), std::string(t::kArgHelpH11));
  EXPECT_EQ(help("glob_path"), std::string(t::kArgHelpH12));
  EXPECT_EQ(help("property_json"), std::string(t::kArgHelpH13));
  EXPECT_EQ(help("remove_property"), std::string(t::kArgHelpH14));
  // Step names must match exactly: a capital letter, or the trailing space in the next case, leads
  // to the fallback.
  EXPECT_EQ(help("Has"), fallback);
  EXPECT_EQ(help("values "), fallback);
}

TEST(ScriptErrorHelp, UnknownArgumentWithoutParameters) {
  // With an empty parameter list there is nothing to list or use in a sample, so a separate text
  // shows the call without arguments.
  EXPECT_EQ(*SC(SC::UnknownQueryArgument{"q", "a", {}}).help(),
            "'q' takes no arguments: call it as g.query(\"q\"). g.get_query(\"q\") shows its declaration.");
  EXPECT_TRUE(SC(SC::ReturnedClosure{"x"}).message().starts_with("A script run as one unit cannot return a closure"));
}

}  // namespace
}  // namespace marrowvine::error
