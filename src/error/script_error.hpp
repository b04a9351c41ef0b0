// ScriptError: failures of the script layer (evaluation, step arguments, parameters, returned closures,
// saved-query calls), with their messages and help texts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "error/diagnostic.hpp"
#include "error/kind_holder.hpp"

namespace marrowvine::error {

namespace script_error {
struct Eval {
  std::string script_snippet{};
  // Neither position is part of message() or help(), so code that wants to show where evaluation
  // failed has to read these two fields.
  std::optional<std::size_t> line{};
  std::optional<std::size_t> column{};
  std::string message{};
  // A new kind needs such a comparison too, because the defaulted equality of ScriptError compares
  // the active alternatives field by field.
  bool operator==(const Eval&) const = default;
};
struct UnsupportedStep {
  std::string step_name{};
  bool operator==(const UnsupportedStep&) const = default;
};
// step_name selects the help by exact match and actual is searched for a fixed phrase, so both
// steer the output as well as being printed.
struct ArgumentMismatch {
  std::string step_name{};
  std::string expected{};
  std::string actual{};
  bool operator==(const ArgumentMismatch&) const = default;
};
struct InvalidParameter {
  std::string parameter{};
  std::string message{};
  bool operator==(const InvalidParameter&) const = default;
};
struct ReturnedClosure {
  // Inserted into the message and the help alike.
  std::string location{};
  bool operator==(const ReturnedClosure&) const = default;
};
struct QueryNotAtStart {
  std::string name{};
  // Ends the sentence "it cannot follow ...", so it has to read as the thing that came before the
  // query.
  std::string position{};
  bool operator==(const QueryNotAtStart&) const = default;
};
struct QueryDepthExceeded {
  std::string name{};
  // Printed in both the message and the help, while the name appears in the message only.
  std::size_t limit = 0;
  bool operator==(const QueryDepthExceeded&) const = default;
};
struct UnknownQueryArgument {
  std::string query{};
  std::string argument{};
  // The names the help lists, in this order, with the first one also used on its own. An empty
  // list is valid and selects a separate help text.
  std::vector<std::string> parameters{};
  bool operator==(const UnknownQueryArgument&) const = default;
};
struct MissingQueryArgument {
  std::string query{};
  std::string parameter{};
  // Reaches the user through the message only; the help names just the query and the parameter.
  std::string expected{};
  bool operator==(const MissingQueryArgument&) const = default;
};
struct InvalidQueryArgument {
  std::string query{};
  std::string parameter{};
  std::string reason{};
  bool operator==(const InvalidQueryArgument&) const = default;
};
struct InvalidQueryBody {
  std::string query{};
  // Shown in the message; the help is built from the query name alone.
  std::string reason{};
  bool operator==(const InvalidQueryBody&) const = default;
};
struct QueryReturnedWrite {
  std::string query{};
  // Shown in the message only, as the help for this kind is a fixed text.
  std::string location{};
  bool operator==(const QueryReturnedWrite&) const = default;
};
}  // namespace script_error

// The error of the script layer.
class ScriptError : public KindHolder<script_error::Eval, script_error::UnsupportedStep,
                                      script_error::ArgumentMismatch, script_error::InvalidParameter,
                                      script_error::ReturnedClosure, script_error::QueryNotAtStart,
                                      script_error::QueryDepthExceeded, script_error::UnknownQueryArgument,
                                      script_error::MissingQueryArgument, script_error::InvalidQueryArgument,
                                      script_error::InvalidQueryBody, script_error::QueryReturnedWrite> {
 public:
  using Eval = script_error::Eval;
  using UnsupportedStep = script_error::UnsupportedStep;
  using ArgumentMismatch = script_error::ArgumentMismatch;
  using InvalidParameter = script_error::InvalidParameter;
  using ReturnedClosure = script_error::ReturnedClosure;
  using QueryNotAtStart = script_error::QueryNotAtStart;
  using QueryDepthExceeded = script_error::QueryDepthExceeded;
  using UnknownQueryArgument = script_error::UnknownQueryArgument;
  using MissingQueryArgument = script_error::MissingQueryArgument;
  using InvalidQueryArgument = script_error::InvalidQueryArgument;
  using InvalidQueryBody = script_error::InvalidQueryBody;
  using QueryReturnedWrite = script_error::QueryReturnedWrite;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  ScriptError(const ScriptError&);
  ScriptError& operator=(const ScriptError&);
  // Being noexcept lets a growing std::vector move its errors instead of copying them.
  ScriptError(ScriptError&&) noexcept;
  ScriptError& operator=(ScriptError&&) noexcept;
  ~ScriptError();

  // Builds the text anew on each call from the active kind, and the caller owns the result.
  std::string message() const;
  // Always empty: the fields that are shown go into the message or the help.
  std::vector<DetailEntry> details() const { return {}; }
  std::optional<std::string> help() const;
  std::string diagnostic_body() const;
  bool operator==(const ScriptError&) const;  // defaulted out of line: it instantiates the whole variant
};

}  // namespace marrowvine::error
