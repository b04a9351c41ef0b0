// Debug forms of the value, schema and definition errors and of their small enumerations: each
// variant by name with its fields in declaration order.
#include <variant>

#include "base/quoting.hpp"
#include "error/debug_form.hpp"
#include "error/overloaded.hpp"
#include "error/schema_error.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {

// Declared ahead because the header's templates find these by argument-dependent lookup and the
// debug() bodies below call them by plain name. A new record type used as a field needs an
// overload in this same namespace, or Record::field will not find it.
void debug_write(std::string& out, const ValueOrigin& o);
void debug_write(std::string& out, const OperatorFailure& f);
void debug_write(std::string& out, const std::unique_ptr<SchemaViolationReportBase>& report);

namespace debug_form {

// Both text overloads of the header end here, so quoting and escaping are decided in one place.
void debug_write(std::string& out, std::string_view text) { base::quoting::write_debug_string(out, text); }
// Only these two integer types are offered. A field of plain int would not compile, because
// converting it to either one ranks the same and the call is ambiguous.
void debug_write(std::string& out, std::uint64_t n) { out.append(std::to_string(n)); }
void debug_write(std::string& out, std::int64_t n) { out.append(std::to_string(n)); }

}  // namespace debug_form

using debug_form::Record;

// All four fields are written even when absent, so an origin that knows only its element type ends
// in element_id: None, element_label: None, property: None }.
void debug_write(std::string& out, const ValueOrigin& o) {
  // The Record is a temporary: its destructor adds the closing brace at the end of this statement,
  // before the caller appends anything more to out.
  Record(out, "ValueOrigin")
      .field("element_type", o.element_type)
      .field("element_id", o.element_id)
      .field("element_label", o.element_label)
      .field("property", o.property);
}

// Shows the failure as its variant alone; the name OperatorFailure does not appear. Overflow and
// DivisionByZero have no fields, so their records never open a brace and the destructor adds
// nothing.
void debug_write(std::string& out, const OperatorFailure& f) {
  // The overload set has one lambda per alternative and no catch-all, so an alternative added to
  // the variant stops the build here until it gets a form.
  std::visit(Overloaded{
                 [&](const OperatorFailure::Overflow&) { Record(out, "Overflow"); },
                 [&](const OperatorFailure::DivisionByZero&) { Record(out, "DivisionByZero"); },
                 [&](const OperatorFailure::IncompatibleOperands& x) {
                   Record(out, "IncompatibleOperands").field("expected", x.expected);
                 },
             },
             f.kind);
}

// Unlike an optional, a present report is not wrapped in Some(..): it writes its own form straight
// into out. A null pointer shows as None, the same word an empty optional gives.
void debug_write(std::string& out, const std::unique_ptr<SchemaViolationReportBase>& report) {
  if (report) report->write_debug(out);
  else out.append("None");
}

// Gives the report as one quoted text in parentheses instead of a braced record, so the display
// text goes through the same escaping as any other text field.
void SchemaViolationReportBase::write_debug(std::string& out) const {
  out.append("SchemaViolationReport(");
  // The qualifier is needed: plain lookup from this namespace stops at the overloads declared at
  // the top, and the std::string argument does not lead to debug_form.
  debug_form::debug_write(out, display());
  out.push_back(')');
}

// Goes through the same overload that serves a failure held as a field, so it reads alike in both
// places: an overflow gives just Overflow.
std::string OperatorFailure::debug() const {
  std::string out;
  debug_write(out, *this);
  return out;
}

// Builds the text in a local string that the lambdas reach by reference. The records must stay
// temporaries inside the lambdas: one declared beside out would be destroyed only after the return
// value is formed, and its closing brace could be lost.
std::string PathWriteFault::debug() const {
  std::string out;
  std::visit(Overloaded{
                 [&](const FirstSegmentNotName&) { Record(out, "FirstSegmentNotName"); },
                 [&](const KeyOnNonObject& x) { Record(out, "KeyOnNonObject").field("at", x.at).field("found", x.found); },
                 [&](const IndexOnNonArray& x) {
                   Record(out, "IndexOnNonArray").field("at", x.at).field("found", x.found);
                 },
                 [&](const IndexOutOfRange& x) {
                   // Fields appear in the order of the chained calls. With plain numbers 5 and 3
                   // the text ends in index: 5, len: 3 }, since the first field opens the brace
                   // and later ones add a comma.
                   Record(out, "IndexOutOfRange").field("at", x.at).field("index", x.index).field("len", x.len);
                 },
                 [&](const MissingArray& x) { Record(out, "MissingArray").field("at", x.at); },
                 [&](const CardinalityWithPath&) { Record(out, "CardinalityWithPath"); },
             },
             kind);
  return out;
}

// Visits the stored variant, and field() picks the writer from each member's type, so changing a
// member's type can change its text: a number 4 made optional turns into Some(4).
std::string ValueError::debug() const {
  std::string out;
  std::visit(
      Overloaded{
          [&](const CastException& x) {
            Record(out, "CastException")
                .field("expected", x.expected)
                .field("actual", x.actual)
                .field("value", x.value)
                .field("origin", x.origin);
          },
          [&](const IncomparableValues& x) {
            Record(out, "IncomparableValues")
                .field("step", x.step)
                .field("expected", x.expected)
                .field("actual", x.actual)
                .field("value", x.value)
                .field("origin", x.origin);
          },
          [&](const PropertyNotFound& x) {
            Record(out, "PropertyNotFound").field("key", x.key).field("element_type", x.element_type);
          },
          [&](const UndeclaredLabel& x) { Record(out, "UndeclaredLabel").field("label", x.label); },
          [&](const InvalidTypeOperation& x) {
            Record(out, "InvalidTypeOperation").field("op", x.op).field("type_a", x.type_a).field("type_b", x.type_b);
          },
          [&](const PathNotDefined&) { Record(out, "PathNotDefined"); },
          [&](const InvalidNumber& x) { Record(out, "InvalidNumber").field("reason", x.reason); },
          [&](const UnsupportedCastTarget& x) {
            Record(out, "UnsupportedCastTarget").field("target", x.target).field("reason", x.reason);
          },
          [&](const LocalElementType& x) {
            Record(out, "LocalElementType")
                .field("step", x.step)
                .field("accepts", x.accepts)
                .field("index", x.index)
                .field("actual", x.actual);
          },
          [&](const LabelStepElementKind& x) {
            Record(out, "LabelStepElementKind").field("step", x.step).field("expected", x.expected).field("actual", x.actual);
          },
          [&](const ListFunctionInput& x) {
            Record(out, "ListFunctionInput")
                .field("step", x.step)
                .field("operand", x.operand)
                .field("expected", x.expected)
                .field("actual", x.actual);
          },
          [&](const StringFunctionInput& x) {
            // Same four fields as ListFunctionInput, so the record name is all that tells the two
            // apart in the text.
            Record(out, "StringFunctionInput")
                .field("step", x.step)
                .field("operand", x.operand)
                .field("expected", x.expected)
                .field("actual", x.actual);
          },
          [&](const SampleWeight& x) { Record(out, "SampleWeight").field("actual", x.actual); },
          [&](const InvalidJsonPath& x) { Record(out, "InvalidJsonPath").field("path", x.path).field("reason", x.reason); },
          [&](const InvalidGlobPattern& x) {
            Record(out, "InvalidGlobPattern")
                .field("pattern", x.pattern)
                .field("position", x.position)
                .field("reason", x.reason);
          },
          [&](const InvalidRegex& x) { Record(out, "InvalidRegex").field("pattern", x.pattern).field("reason", x.reason); },
          [&](const NumericIdComparison& x) { Record(out, "NumericIdComparison").field("step", x.step).field("fix", x.fix); },
          [&](const OperatorFailed& x) {
            // The member carries a trailing underscore because operator is a C++ keyword; the text
            // shows the bare word.
            Record(out, "OperatorFailed")
                .field("operator", x.operator_)
                .field("kind", x.kind)
                .field("left", x.left)
                .field("right", x.right);
          },
      },
      kind_);
  return out;
}

// A vector field with no entries still shows, as [], so an empty list can be told from an absent
// optional, which shows as None.
std::string SchemaError::debug() const {
  std::string out;
  std::visit(
      Overloaded{
          [&](const UnknownVertexLabel& x) { Record(out, "UnknownVertexLabel").field("label", x.label).field("allowed", x.allowed); },
          [&](const UnknownEdgeLabel& x) { Record(out, "UnknownEdgeLabel").field("label", x.label).field("allowed", x.allowed); },
          [&](const InvalidEdgeTopology& x) {
            Record(out, "InvalidEdgeTopology")
                .field("source_label", x.source_label)
                .field("edge_label", x.edge_label)
                .field("target_label", x.target_label)
                .field("allowed", x.allowed);
          },
          [&](const UndeclaredProperty& x) {
            // This variant, MissingRequiredProperty and RequiredPropertyRemoval write the same
            // three fields; only the leading name says which rule failed, so the names must stay
            // distinct.
            Record(out, "UndeclaredProperty")
                .field("element_type", x.element_type)
                .field("label", x.label)
                .field("property_name", x.property_name);
          },
          [&](const MissingRequiredProperty& x) {
            Record(out, "MissingRequiredProperty")
                .field("element_type", x.element_type)
                .field("label", x.label)
                .field("property_name", x.property_name);
          },
          [&](const RequiredPropertyRemoval& x) {
            Record(out, "RequiredPropertyRemoval")
                .field("element_type", x.element_type)
                .field("label", x.label)
                .field("property_name", x.property_name);
          },
          [&](const TypeMismatch& x) {
            Record(out, "TypeMismatch")
                .field("element_type", x.element_type)
                .field("label", x.label)
                .field("property_name", x.property_name)
                .field("expected_type", x.expected_type)
                .field("actual_type", x.actual_type);
          },
          [&](const CoercionFailed& x) {
            Record(out, "CoercionFailed")
                .field("element_type", x.element_type)
                .field("label", x.label)
                .field("property_name", x.property_name)
                .field("declared_type", x.declared_type)
                .field("actual_value", x.actual_value)
                .field("reason", x.reason);
          },
          [&](const ConstraintViolation& x) {
            Record(out, "ConstraintViolation")
                .field("label", x.label)
                .field("property_name", x.property_name)
                .field("constraint_rule", x.constraint_rule)
                .field("actual_value", x.actual_value);
          },
          [&](const InvalidPattern& x) { Record(out, "InvalidPattern").field("pattern", x.pattern).field("reason", x.reason); },
          [&](const ExistingDataViolatesSchema& x) { Record(out, "ExistingDataViolatesSchema").field("report", x.report); },
          [&](const InvalidSchema& x) {
            Record(out, "InvalidSchema").field("path", x.path).field("reason", x.reason).field("hint", x.hint);
          },
      },
      kind_);
  return out;
}

// The result starts with the variant's name, with no DefinitionError around it. A limit of 10 held
// as a plain number gives TooManyDefinitions { limit: 10 }.
std::string DefinitionError::debug() const {
  std::string out;
  std::visit(
      Overloaded{
          [&](const InvalidName& x) { Record(out, "InvalidName").field("kind", x.kind).field("name", x.name).field("reason", x.reason); },
          [&](const InvalidFolder& x) {
            Record(out, "InvalidFolder").field("name", x.name).field("folder", x.folder).field("reason", x.reason);
          },
          [&](const InvalidField& x) {
            Record(out, "InvalidField").field("name", x.name).field("field", x.field).field("reason", x.reason);
          },
          [&](const InvalidParameter& x) {
            Record(out, "InvalidParameter").field("parameter", x.parameter).field("reason", x.reason);
          },
          [&](const TooManyDefinitions& x) { Record(out, "TooManyDefinitions").field("limit", x.limit); },
          [&](const NotFound& x) { Record(out, "NotFound").field("kind", x.kind).field("name", x.name); },
          [&](const Conflict& x) {
            Record(out, "Conflict").field("name", x.name).field("existing", x.existing).field("reason", x.reason);
          },
          [&](const Malformed& x) { Record(out, "Malformed").field("reason", x.reason); },
      },
      kind_);
  return out;
}

}  // namespace marrowvine::error
