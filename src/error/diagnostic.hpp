// Diagnostic rendering shared by every error type: detail blocks, cause chains and the help block.
#pragma once

#include <concepts>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace marrowvine::error {

class TraverserError;
class ValueError;
class GraphError;
class SchemaError;
class DefinitionError;
class ScriptError;
class IOError;
class DynError;
struct OsError;
struct JsonParseError;

// One detail block of a diagnostic: a short label and a text that may span several lines.
struct DetailEntry {
  std::string label{};
  std::string text{};
  bool operator==(const DetailEntry&) const = default;
};

// A borrowed view of any error that can stand in a cause chain. It must not outlive the error it views.
class ErrorRef {
 public:
  using Target = std::variant<const TraverserError*, const ValueError*, const GraphError*, const SchemaError*,
                              const DefinitionError*, const ScriptError*, const IOError*, const DynError*,
                              const OsError*, const JsonParseError*>;
  template <class E>
    requires std::constructible_from<Target, const E*>
  ErrorRef(const E& e) : target_(&e) {}  // NOLINT: implicit on purpose, any error converts to its view

  std::string message() const;
  std::optional<ErrorRef> source() const;
  const Target& target() const { return target_; }

 private:
  Target target_;
};

// An error of a kind this area cannot name statically (a commit hook's error, the persistence error);
// it carries its own message, cause and help.
class DynError {
 public:
  virtual ~DynError() = default;
  virtual std::string message() const = 0;
  virtual std::optional<ErrorRef> source() const { return std::nullopt; }
  virtual std::optional<std::string> help() const { return std::nullopt; }
  // Whether this is the persistence error, whose help a refused commit passes on (see refusal_help).
  virtual bool is_persistence_error() const noexcept { return false; }
};

using BoxedDynError = std::unique_ptr<DynError>;

// An operating-system I/O failure, kept as its error code and an optional note of the failing call.
struct OsError {
  std::error_code code{};
  // A failure that has no system error code (an encoder's refusal, say) carries its text here.
  std::string text{};
  std::string message() const;
  static OsError from_errno(int err) { return OsError{std::error_code(err, std::generic_category())}; }
};

// A failure of the JSON reader: its own message (wording belongs to the reader) and where it happened.
struct JsonParseError {
  std::string text{};
  std::size_t line = 0;
  std::size_t column = 0;
  std::string message() const;
};

// The error interface of this system: every error type offers its message, help, details, body and cause.
template <class E>
concept DiagnosticError = requires(const E& e) {
  { e.message() } -> std::convertible_to<std::string>;
  { e.help() } -> std::convertible_to<std::optional<std::string>>;
  { e.details() } -> std::convertible_to<std::vector<DetailEntry>>;
  { e.diagnostic_body() } -> std::convertible_to<std::string>;
};

// Splits help and detail texts into lines: "\n" ends a line, a "\r" right before it is dropped, a final "\n"
// opens no empty last line and the empty text has no lines.
std::vector<std::string_view> split_lines(std::string_view text);

// Appends the aligned detail blocks of the entries to out; entries with empty texts are left out.
void push_details(std::string& out, const std::vector<DetailEntry>& entries);

// Appends one "\nCaused by: " line per cause, starting at the given cause and following each cause's source.
void push_causes(std::string& out, std::optional<ErrorRef> cause);

// The body every error gets unless it renders its own: the message, its details, then its causes.
std::string default_diagnostic_body(std::string_view message, const std::vector<DetailEntry>& details,
                                    std::optional<ErrorRef> source);

// Appends the help block ("\nHelp: " then every further line indented by six spaces).
void push_help(std::string& out, std::string_view help);

// Renders the complete diagnostic text of an error: body, then help when there is one.
template <DiagnosticError E>
std::string format_diagnostic(const E& e) {
  std::string out = e.diagnostic_body();
  if (std::optional<std::string> help = e.help()) push_help(out, *help);
  return out;
}

template <DiagnosticError E>
std::string format_diagnostic(const std::unique_ptr<E>& e) {
  return format_diagnostic(*e);
}

// The diagnostic text of an error known only through DynError (the persistence error, a hook's error): its
// message, its causes and its help.
std::string format_diagnostic(const DynError& e);

// Number of Unicode scalar values in a UTF-8 text (a malformed byte counts as one).
std::size_t char_count(std::string_view text);

}  // namespace marrowvine::error
