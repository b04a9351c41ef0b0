/*
 * Fixes the debug form of the error types: the variant name, followed by its fields in braces with
 * their names. Each case builds an error and compares debug() with the full string, so a renamed
 * or reordered field shows up here. Optional fields are written as None or Some(..), and variants
 * without fields as their bare name.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error/schema_error.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {
namespace {

using VE = ValueError;
using SE = SchemaError;
using DE = DefinitionError;

TEST(ErrorDebugForm, ValueErrorVariants) {
  // The expected strings are raw literals, so a backslash in them is a real character of the
  // output. Neighbouring literals are joined into one string, which is how the long cases are
  // split over lines. The second cast case holds quotes and a line break and expects both in
  // escaped form, and it also shows an origin nested inside Some(..).
  const std::vector<std::pair<VE, std::string>> cases = {
      {VE(VE::CastException{"vertex or edge", "int64", std::nullopt, std::nullopt}),
       R"(CastException { expected: "vertex or edge", actual: "int64", value: None, origin: None })"},
      {VE(VE::CastException{"vertex", "string", std::string("\"x\"\n"),
                            Box<ValueOrigin>(ValueOrigin{"vertex", std::string("7"), std::nullopt, std::string("age")})}),
       R"(CastException { expected: "vertex", actual: "string", value: Some("\"x\"\n"), )"
       R"(origin: Some(ValueOrigin { element_type: "vertex", element_id: Some("7"), element_label: None, )"
       R"(property: Some("age") }) })"},
      {VE(VE::IncomparableValues{"order", "int64", "string", std::nullopt, std::nullopt}),
       R"(IncomparableValues { step: "order", expected: "int64", actual: "string", value: None, origin: None })"},
      {VE(VE::PathNotDefined{}), "PathNotDefined"},
      {VE(VE::LocalElementType{"sum", "list", 3, "string"}),
       R"(LocalElementType { step: "sum", accepts: "list", index: 3, actual: "string" })"},
      {VE(VE::InvalidGlobPattern{"a/**b", 4, "bad"}), R"(InvalidGlobPattern { pattern: "a/**b", position: 4, reason: "bad" })"},
      {VE(VE::OperatorFailed{"sum", OperatorFailure{OperatorFailure::Overflow{}}, "1", "2"}),
       R"(OperatorFailed { operator: "sum", kind: Overflow, left: "1", right: "2" })"},
      {VE(VE::OperatorFailed{"div", OperatorFailure{OperatorFailure::IncompatibleOperands{"number"}}, "a", "b"}),
       R"(OperatorFailed { operator: "div", kind: IncompatibleOperands { expected: "number" }, left: "a", right: "b" })"},
  };
  // The pairs are taken by reference, so the errors are not copied out of the list.
  for (const auto& [error, expected] : cases) EXPECT_EQ(error.debug(), expected);
}

TEST(ErrorDebugForm, SmallEnumerations) {
  EXPECT_EQ(OperatorFailure{OperatorFailure::DivisionByZero{}}.debug(), "DivisionByZero");
  // The faults cover both shapes, with and without fields. The index -4 is printed with its sign
  // and not converted to a position: in an array of length 3 the lowest valid index is -3, the
  // first element.
  const std::vector<std::pair<PathWriteFault, std::string>> faults = {
      {PathWriteFault{PathWriteFault::FirstSegmentNotName{}}, "FirstSegmentNotName"},
      {PathWriteFault{PathWriteFault::KeyOnNonObject{"$.p", "array"}}, R"(KeyOnNonObject { at: "$.p", found: "array" })"},
      {PathWriteFault{PathWriteFault::IndexOutOfRange{"$.p.list", -4, 3}},
       R"(IndexOutOfRange { at: "$.p.list", index: -4, len: 3 })"},
      {PathWriteFault{PathWriteFault::CardinalityWithPath{}}, "CardinalityWithPath"},
  };
  for (const auto& [fault, expected] : faults) EXPECT_EQ(fault.debug(), expected);
}

// The smallest report that can be put into a schema error. Its display text is what the debug form
// is expected to show, in quotes, and it has no groups to name.
class OneViolationReport : public SchemaViolationReportBase {
 public:
  std::string display() const override { return "1 violation"; }
  std::vector<std::string> group_labels() const override { return {}; }
};

TEST(ErrorDebugForm, SchemaAndDefinitionErrors) {
  // Lists are printed in brackets with each entry quoted, and an empty list as [].
  EXPECT_EQ(SE(SE::UnknownVertexLabel{"x", {"person", "software"}}).debug(),
            R"(UnknownVertexLabel { label: "x", allowed: ["person", "software"] })");
  EXPECT_EQ(SE(SE::UnknownEdgeLabel{"x", {}}).debug(), R"(UnknownEdgeLabel { label: "x", allowed: [] })");
  // The actual value already contains quotes, so they appear escaped inside the outer pair.
  EXPECT_EQ(SE(SE::CoercionFailed{"vertex", "person", "id", "uuid", "\"abc\"", "not canonical"}).debug(),
            R"(CoercionFailed { element_type: "vertex", label: "person", property_name: "id", declared_type: "uuid", )"
            R"(actual_value: "\"abc\"", reason: "not canonical" })");
  // The error takes ownership of the report through the unique_ptr. Its debug form wraps the
  // report's display text in SchemaViolationReport(..) rather than listing fields.
  EXPECT_EQ(SE(SE::ExistingDataViolatesSchema{std::make_unique<OneViolationReport>()}).debug(),
            R"(ExistingDataViolatesSchema { report: SchemaViolationReport("1 violation") })");
  // An empty hint is still printed, as a pair of quotes, so the field does not disappear.
  EXPECT_EQ(SE(SE::InvalidSchema{"/mode", "bad", ""}).debug(), R"(InvalidSchema { path: "/mode", reason: "bad", hint: "" })");
  EXPECT_EQ(DE(DE::TooManyDefinitions{4096}).debug(), "TooManyDefinitions { limit: 4096 }");
  EXPECT_EQ(DE(DE::Conflict{"new", "old", "same path"}).debug(),
            R"(Conflict { name: "new", existing: "old", reason: "same path" })");
  // The input holds a real tab, while the raw literal expects a backslash and the letter t.
  EXPECT_EQ(DE(DE::Malformed{"tab\there"}).debug(), R"(Malformed { reason: "tab\there" })");
}

}  // namespace
}  // namespace marrowvine::error
