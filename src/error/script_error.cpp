/*
 * Turns a stored script failure into text for the user: one visit over the active kind builds the
 * message and another picks the help. Where a text carries details, fill usually puts the fields
 * of that kind into a template from the shared text table. Argument mismatches take one more step,
 * because their help depends on the step name and for a few steps on the wording of the actual
 * argument. The special members and the comparison are defaulted here, so the variant's operations
 * are instantiated in this file and not in every includer.
 */
#include "error/script_error.hpp"

#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;

// Picks the help by exact, case-sensitive step name, and a name without a branch gets the default
// text. Only the value map step is listed in both spellings, so a camelCase "hasKey" falls through
// to the default while "has_key" does not.
std::string argument_mismatch_help(const ScriptError::ArgumentMismatch& e) {
  const std::string& s = e.step_name;
  // The phrase "predicate mixed" is a contract with the code that fills in the actual text. With
  // it, has_id gets H10, without it H1; rewording the phrase on one side only would silently
  // change the help of has_id, has_key and has_label.
  const bool mixed = text::contains(e.actual, "predicate mixed");
  if (s == "V" || s == "E") return std::string(t::kArgHelpH1);
  if (s == "has_id") return std::string(mixed ? t::kArgHelpH10 : t::kArgHelpH1);
  if (s == "has_key" || s == "has_label") {
    return std::string(mixed ? t::kArgHelpH10 : t::kScriptArgumentMismatchDefaultHelp);
  }
  if (s == "and" || s == "or" || s == "not" || s == "negate") return std::string(t::kArgHelpH2);
  if (s == "has" || s == "has_not" || s == "has_property" || s == "property" || s == "values") {
    return std::string(t::kArgHelpH3);
  }
  if (s == "add_e") return std::string(t::kArgHelpH4);
  if (s == "query" || s == "move_query" || s == "define_query" || s == "define_queries" || s == "describe_query") {
    return std::string(t::kArgHelpH5);
  }
  if (s == "choose" || s == "branch") return std::string(t::kArgHelpH6);
  if (s == "to_map") {
    std::string out(t::kArgHelpH7Head);
    // The space before the language name is added here, but nothing is added after it, so any
    // separator that follows the name has to come from the tail text.
    out += " ";
    out += text::kScriptLanguage;
    out += t::kArgHelpH7Tail;
    return out;
  }
  if (s == "Set.of") return std::string(t::kArgHelpH8);
  if (s == "select") return std::string(t::kArgHelpH9);
  if (s == "valueMap" || s == "value_map") return std::string(t::kArgHelpH11);
  if (s == "glob_path") return std::string(t::kArgHelpH12);
  if (s == "property_json") return std::string(t::kArgHelpH13);
  if (s == "remove_property") return std::string(t::kArgHelpH14);
  return std::string(t::kScriptArgumentMismatchDefaultHelp);
}
}  // namespace

std::string ScriptError::message() const {
  // The overload set has no catch-all, so a kind added to the variant without a lambda here does
  // not compile. std::visit also needs one common return type, which is why each branch yields a
  // std::string.
  return std::visit(
      Overloaded{
          [](const Eval& e) {
            return fill(t::kMsgScriptEval, {{"script_snippet", e.script_snippet}, {"message", e.message}});
          },
          [](const UnsupportedStep& e) { return fill(t::kMsgScriptUnsupportedStep, {{"step_name", e.step_name}}); },
          [](const ArgumentMismatch& e) {
            return fill(t::kMsgScriptArgumentMismatch,
                        {{"step_name", e.step_name}, {"expected", e.expected}, {"actual", e.actual}});
          },
          [](const InvalidParameter& e) {
            return fill(t::kMsgScriptInvalidParameter, {{"parameter", e.parameter}, {"message", e.message}});
          },
          [](const ReturnedClosure& e) { return fill(t::kMsgScriptReturnedClosure, {{"location", e.location}}); },
          [](const QueryNotAtStart& e) {
            // With name "friends" and position "out()" this reads: query("friends") can only start
            // a traversal, it cannot follow out().
            return "query(\"" + e.name + "\") can only start a traversal, it cannot follow " + e.position;
          },
          [](const QueryDepthExceeded& e) {
            // A binding holds string views, so the digits live in a named string while fill reads
            // them.
            std::string limit = std::to_string(e.limit);
            return fill(t::kMsgScriptQueryDepthExceeded, {{"limit", limit}, {"name", e.name}});
          },
          [](const UnknownQueryArgument& e) {
            return fill(t::kMsgScriptUnknownQueryArgument, {{"query", e.query}, {"argument", e.argument}});
          },
          [](const MissingQueryArgument& e) {
            return fill(t::kMsgScriptMissingQueryArgument,
                        {{"query", e.query}, {"parameter", e.parameter}, {"expected", e.expected}});
          },
          [](const InvalidQueryArgument& e) {
            return fill(t::kMsgScriptInvalidQueryArgument,
                        {{"parameter", e.parameter}, {"query", e.query}, {"reason", e.reason}});
          },
          [](const InvalidQueryBody& e) {
            return fill(t::kMsgScriptInvalidQueryBody, {{"query", e.query}, {"reason", e.reason}});
          },
          [](const QueryReturnedWrite& e) {
            return fill(t::kMsgScriptQueryReturnedWrite, {{"query", e.query}, {"location", e.location}});
          },
      },
      kind_);
}

std::optional<std::string> ScriptError::help() const {
  // Every branch returns a string, so the optional always holds a value for a script error.
  return std::visit(
      Overloaded{
          [](const Eval&) { return std::string(t::kScriptEvalHelp); },
          [](const UnsupportedStep&) { return std::string(t::kScriptUnsupportedStepHelp); },
          [](const ArgumentMismatch& e) { return argument_mismatch_help(e); },
          [](const InvalidParameter&) { return std::string(t::kScriptInvalidParameterHelp); },
          [](const ReturnedClosure& e) { return fill(t::kScriptReturnedClosureHelp, {{"location", e.location}}); },
          [](const QueryNotAtStart& e) { return fill(t::kScriptQueryNotAtStartHelp, {{"name", e.name}}); },
          [](const QueryDepthExceeded& e) {
            std::string limit = std::to_string(e.limit);
            return fill(t::kScriptQueryDepthExceededHelp, {{"limit", limit}});
          },
          [](const UnknownQueryArgument& e) {
            // The empty list must be handled first, since front() below is undefined on an empty
            // vector. With parameters "name" and "limit", names becomes "name, limit" and first
            // becomes "name".
            if (e.parameters.empty()) return fill(t::kScriptUnknownQueryArgumentNoParamsHelp, {{"query", e.query}});
            std::string names = text::join(e.parameters, ", ");
            return fill(t::kScriptUnknownQueryArgumentHelp,
                        {{"query", e.query}, {"names", names}, {"first", e.parameters.front()}});
          },
          [](const MissingQueryArgument& e) {
            return fill(t::kScriptMissingQueryArgumentHelp, {{"query", e.query}, {"parameter", e.parameter}});
          },
          [](const InvalidQueryArgument& e) {
            return fill(t::kScriptInvalidQueryArgumentHelp, {{"query", e.query}, {"parameter", e.parameter}});
          },
          [](const InvalidQueryBody& e) {
            std::string out(t::kScriptInvalidQueryBodyHelpHead);
            out += " ";
            out += text::kScriptLanguage;
            // Only the tail goes through fill; a placeholder written into the head text would be
            // shown literally.
            out += fill(t::kScriptInvalidQueryBodyHelpTail, {{"query", e.query}});
            return out;
          },
          [](const QueryReturnedWrite&) { return std::string(t::kScriptQueryReturnedWriteHelp); },
      },
      kind_);
}

// Hands over the message alone, with no detail entries and an empty last argument, so a caller
// that wants the help has to ask help() for it.
std::string ScriptError::diagnostic_body() const { return default_diagnostic_body(message(), {}, std::nullopt); }

bool ScriptError::operator==(const ScriptError&) const = default;

// The move members below promise not to throw. A new kind whose move can throw is stopped here at
// compile time; otherwise the throw would end in std::terminate.
static_assert(std::is_nothrow_move_constructible_v<ScriptError::Kind> &&
              std::is_nothrow_move_assignable_v<ScriptError::Kind>);
ScriptError::ScriptError(const ScriptError&) = default;
ScriptError& ScriptError::operator=(const ScriptError&) = default;
ScriptError::ScriptError(ScriptError&&) noexcept = default;
ScriptError& ScriptError::operator=(ScriptError&&) noexcept = default;
ScriptError::~ScriptError() = default;

}  // namespace marrowvine::error
