// ValueError: failures of values (wrong kind, bad cast, bad path or pattern, operator failure), with
// OperatorFailure, PathWriteFault and the kind-name helpers gtype_token/coercion_step/coercion_note.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "error/box.hpp"
#include "error/error_context.hpp"
#include "error/diagnostic.hpp"
#include "error/kind_holder.hpp"

namespace marrowvine::error {

// Why an operator failed; worded by ValueError::OperatorFailed.
struct OperatorFailure {
  struct Overflow {
    bool operator==(const Overflow&) const = default;
  };
  struct DivisionByZero {
    bool operator==(const DivisionByZero&) const = default;
  };
  struct IncompatibleOperands {
    std::string_view expected;  // what the operator accepts, such as "number"
    bool operator==(const IncompatibleOperands&) const = default;
  };
  std::variant<Overflow, DivisionByZero, IncompatibleOperands> kind{};
  // `Overflow`, `IncompatibleOperands { expected: "number" }`.
  std::string debug() const;
  bool operator==(const OperatorFailure&) const = default;
};

// Why a write below a JSON path failed.
struct PathWriteFault {
  struct FirstSegmentNotName {
    bool operator==(const FirstSegmentNotName&) const = default;
  };
  struct KeyOnNonObject {
    std::string at{};
    std::string_view found{};
    bool operator==(const KeyOnNonObject&) const = default;
  };
  struct IndexOnNonArray {
    std::string at{};
    std::string_view found{};
    bool operator==(const IndexOnNonArray&) const = default;
  };
  struct IndexOutOfRange {
    std::string at{};
    std::int64_t index = 0;
    std::size_t len = 0;
    bool operator==(const IndexOutOfRange&) const = default;
  };
  struct MissingArray {
    std::string at{};
    bool operator==(const MissingArray&) const = default;
  };
  struct CardinalityWithPath {
    bool operator==(const CardinalityWithPath&) const = default;
  };
  using Kind =
      std::variant<FirstSegmentNotName, KeyOnNonObject, IndexOnNonArray, IndexOutOfRange, MissingArray, CardinalityWithPath>;
  Kind kind{};

  std::string message() const;
  // The member and its fields: `IndexOutOfRange { at: "$.p", index: -4, len: 3 }`.
  std::string debug() const;
  bool operator==(const PathWriteFault&) const = default;
};

namespace value_error {
struct CastException {
  std::string expected{};
  std::string actual{};
  std::optional<std::string> value{};
  std::optional<Box<ValueOrigin>> origin{};
  bool operator==(const CastException&) const = default;
};
struct IncomparableValues {
  std::string_view step{};
  std::string expected{};
  std::string actual{};
  std::optional<std::string> value{};
  std::optional<Box<ValueOrigin>> origin{};
  bool operator==(const IncomparableValues&) const = default;
};
struct PropertyNotFound {
  std::string key{};
  std::string_view element_type{};
  bool operator==(const PropertyNotFound&) const = default;
};
struct UndeclaredLabel {
  std::string label{};
  bool operator==(const UndeclaredLabel&) const = default;
};
struct InvalidTypeOperation {
  std::string_view op{};
  std::string_view type_a{};
  std::string_view type_b{};
  bool operator==(const InvalidTypeOperation&) const = default;
};
struct PathNotDefined {
  bool operator==(const PathNotDefined&) const = default;
};
struct InvalidNumber {
  std::string reason{};
  bool operator==(const InvalidNumber&) const = default;
};
struct UnsupportedCastTarget {
  std::string target{};
  std::string_view reason{};
  bool operator==(const UnsupportedCastTarget&) const = default;
};
struct LocalElementType {
  std::string_view step{};
  std::string_view accepts{};
  std::size_t index = 0;
  std::string actual{};
  bool operator==(const LocalElementType&) const = default;
};
struct LabelStepElementKind {
  std::string_view step{};
  std::string_view expected{};
  std::string actual{};
  bool operator==(const LabelStepElementKind&) const = default;
};
struct ListFunctionInput {
  std::string_view step{};
  std::string_view operand{};
  std::string_view expected{};
  std::string actual{};
  bool operator==(const ListFunctionInput&) const = default;
};
struct StringFunctionInput {
  std::string_view step{};
  std::string_view operand{};
  std::string_view expected{};
  std::string actual{};
  bool operator==(const StringFunctionInput&) const = default;
};
struct SampleWeight {
  std::string actual{};
  bool operator==(const SampleWeight&) const = default;
};
struct InvalidJsonPath {
  std::string path{};
  std::string reason{};
  bool operator==(const InvalidJsonPath&) const = default;
};
struct InvalidGlobPattern {
  std::string pattern{};
  std::size_t position = 0;
  std::string reason{};
  bool operator==(const InvalidGlobPattern&) const = default;
};
struct InvalidRegex {
  std::string pattern{};
  std::string reason{};
  bool operator==(const InvalidRegex&) const = default;
};
struct NumericIdComparison {
  std::string step{};
  std::string fix{};
  bool operator==(const NumericIdComparison&) const = default;
};
struct OperatorFailed {
  std::string_view operator_{};
  OperatorFailure kind{};
  std::string left{};
  std::string right{};
  bool operator==(const OperatorFailed&) const = default;
};
}  // namespace value_error

// The error of a value rather than of the graph, a file or the script. Static-text fields (string_view)
// must refer to texts that live for the whole program.
class ValueError : public KindHolder<value_error::CastException, value_error::IncomparableValues,
                                     value_error::PropertyNotFound, value_error::UndeclaredLabel,
                                     value_error::InvalidTypeOperation, value_error::PathNotDefined,
                                     value_error::InvalidNumber, value_error::UnsupportedCastTarget,
                                     value_error::LocalElementType, value_error::LabelStepElementKind,
                                     value_error::ListFunctionInput, value_error::StringFunctionInput,
                                     value_error::SampleWeight, value_error::InvalidJsonPath,
                                     value_error::InvalidGlobPattern, value_error::InvalidRegex,
                                     value_error::NumericIdComparison, value_error::OperatorFailed> {
 public:
  using CastException = value_error::CastException;
  using IncomparableValues = value_error::IncomparableValues;
  using PropertyNotFound = value_error::PropertyNotFound;
  using UndeclaredLabel = value_error::UndeclaredLabel;
  using InvalidTypeOperation = value_error::InvalidTypeOperation;
  using PathNotDefined = value_error::PathNotDefined;
  using InvalidNumber = value_error::InvalidNumber;
  using UnsupportedCastTarget = value_error::UnsupportedCastTarget;
  using LocalElementType = value_error::LocalElementType;
  using LabelStepElementKind = value_error::LabelStepElementKind;
  using ListFunctionInput = value_error::ListFunctionInput;
  using StringFunctionInput = value_error::StringFunctionInput;
  using SampleWeight = value_error::SampleWeight;
  using InvalidJsonPath = value_error::InvalidJsonPath;
  using InvalidGlobPattern = value_error::InvalidGlobPattern;
  using InvalidRegex = value_error::InvalidRegex;
  using NumericIdComparison = value_error::NumericIdComparison;
  using OperatorFailed = value_error::OperatorFailed;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  ValueError(const ValueError&);
  ValueError& operator=(const ValueError&);
  ValueError(ValueError&&) noexcept;
  ValueError& operator=(ValueError&&) noexcept;
  ~ValueError();

  std::string message() const;
  std::vector<DetailEntry> details() const;
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
  // The variant and its fields in declaration order: `UndeclaredLabel { label: "a" }`.
  std::string debug() const;
  bool operator==(const ValueError&) const;  // defaulted out of line: it instantiates the whole variant
};

// The GType token that tests for a kind name ("int64" -> "LONG"), exact match.
std::optional<std::string_view> gtype_token(std::string_view kind_name);
// The script step that converts a value to a kind ("int64" -> "as_number(GType.LONG)").
std::optional<std::string_view> coercion_step(std::string_view kind_name);
// A remark on how that conversion treats borderline inputs.
std::optional<std::string_view> coercion_note(std::string_view kind_name);
// Whether an expected-kinds text ("vertex or edge") lists a graph element.
bool expects_an_element(std::string_view expected);

}  // namespace marrowvine::error
