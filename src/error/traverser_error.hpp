// TraverserError: the error of everything that runs a traversal (35 kinds: wrapped area errors, step
// context, traversal-specific failures), MathErrorKind, and its constructors, rendering and help.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/tokens.hpp"
#include "error/access_request.hpp"
#include "error/error_context.hpp"
#include "error/diagnostic.hpp"
#include "error/kind_holder.hpp"
#include "error/graph_error.hpp"
#include "error/io_error.hpp"
#include "error/schema_error.hpp"
#include "error/value_kinds.hpp"
#include "error/script_error.hpp"
#include "error/spelling.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {

// The traversal tokens that traversal errors carry, from the token leaf below both the error and the value areas.
using Cardinality = base::tokens::cardinality::Cardinality;
using Direction = base::tokens::direction::Direction;

// The kind names of the traversal value kinds, in their declaration order.
#define MV_VALUE_KIND_NAME(kind, name) name,
// Both entry shapes of MV_VALUE_KINDS expand to the name followed by a comma, so the position of a
// name equals the position of its entry. cast_exception indexes this table with the numeric value
// of a kind, so the two orders must stay the same.
inline constexpr std::string_view kValueKindNames[] = {MV_VALUE_KINDS(MV_VALUE_KIND_NAME, MV_VALUE_KIND_NAME)};
#undef MV_VALUE_KIND_NAME

// Declared ahead because StepFailed and Spelled hold a box of the class whose variant contains
// them. The pointer breaks that recursion; a member by value would need the complete type.
class TraverserError;
using BoxedTraverserError = std::unique_ptr<TraverserError>;

// The class of a failed math() expression.
struct MathErrorKind {
  // First alternative of Kind, so a value-initialized Kind holds it.
  struct Syntax {
    bool operator==(const Syntax&) const = default;
  };
  struct UnknownFunction {
    std::string name{};
    bool operator==(const UnknownFunction&) const = default;
  };
  struct UnknownVariable {
    std::string name{};
    bool operator==(const UnknownVariable&) const = default;
  };
  struct BadPath {
    std::string path{};
    bool operator==(const BadPath&) const = default;
  };
  // Carries the found type as text in addition to the path, so equality tells two failures at the
  // same path apart when their actual types differ.
  struct NotANumber {
    std::string path{};
    std::string actual{};
    bool operator==(const NotANumber&) const = default;
  };
  struct Null {
    std::string path{};
    bool operator==(const Null&) const = default;
  };
  struct DivisionByZero {
    bool operator==(const DivisionByZero&) const = default;
  };
  struct Internal {
    bool operator==(const Internal&) const = default;
  };
  using Kind = std::variant<Syntax, UnknownFunction, UnknownVariable, BadPath, NotANumber, Null, DivisionByZero, Internal>;
  // The initializer does not make MathErrorKind default-constructible: the constructors declared
  // below suppress the implicit default one, so a holder must name a starting kind, as
  // MathExpression does.
  Kind kind{};

  // Not explicit, so an alternative such as DivisionByZero{} can be passed directly where a
  // MathErrorKind is expected. The constraint drops this constructor from overload resolution for
  // arguments that Kind cannot be built from, instead of failing inside the initializer.
  template <class K>
    requires std::constructible_from<Kind, K&&>
  MathErrorKind(K&& k) : kind(std::forward<K>(k)) {}  // NOLINT: every variant converts
  // The copy, move and destroy members are declared without a body, so an includer does not have
  // to expand the variant's own versions of them.
  MathErrorKind(const MathErrorKind&);
  MathErrorKind& operator=(const MathErrorKind&);
  MathErrorKind(MathErrorKind&&) noexcept;
  MathErrorKind& operator=(MathErrorKind&&) noexcept;
  ~MathErrorKind();
  // Compares the active alternative first and then its fields: Null{"a"} equals Null{"a"}, but
  // differs from BadPath{"a"} although both hold the same path.
  bool operator==(const MathErrorKind&) const = default;
};

namespace traverser {
// The five area wrappers, from here to Schema, give each wrapped error a distinct alternative in
// the variant. Help for them is delegated to the wrapped error's own help().
struct ValueError {
  // The qualified name is required: inside this struct, plain ValueError means the wrapper itself.
  error::ValueError error;
};
struct Graph {
  GraphError error;
};
struct Io {
  IOError error;
};
struct Script {
  ScriptError error;
};
struct Schema {
  SchemaError error;
};
// One level of step context around another error. Nested traversals give a chain of these through
// source, outermost level first; the readers of the step context walk that chain inwards and
// combine what each level contributes.
struct StepFailed {
  std::string step_name{};
  // A level without an index is left out of the path that step_location builds.
  std::optional<std::size_t> step_index{};
  // Becomes a segment of the location path between the index of the enclosing step and the index
  // of the failing step; step_location drops it when no segment precedes it.
  std::optional<std::size_t> child_index{};
  // Holds the step texts and the marked position for rendering. It may be null; location_entries,
  // outermost_steps and failing_level_prefix then pass over the level.
  std::unique_ptr<StepFrame> frame{};
  std::optional<std::string> element_id{};
  // Owns the next level inwards. It may itself be a StepFailed, a Spelled or the failure proper.
  BoxedTraverserError source{};
  // TraverserError::respell sets this on the outermost level of a chain and leaves the inner
  // levels' values as they were.
  Spelling spelling = Spelling::Snake;
};
// Both fields select the help: query_execution_help compares query exactly and searches reason for
// certain phrases, so rewording a reason can change which help is shown.
struct QueryExecution {
  std::string query{};
  std::string reason{};
};
struct NotImplemented {
  // A view, not a copy: the text must outlive the error, as a string literal does.
  std::string_view feature{};
};
struct PathArenaExhausted {
  std::uint64_t capacity = 0;
};
struct SackArenaExhausted {
  std::uint64_t capacity = 0;
};
// The help is built from limit_ms and the steps of the query; elapsed_ms plays no part in it.
struct Timeout {
  std::uint64_t limit_ms = 0;
  std::uint64_t elapsed_ms = 0;
};
struct Cancelled {
  std::uint64_t elapsed_ms = 0;
};
// The key picks the help by exact comparison, so it must be spelled in full, for example
// "repeat.max_loops" rather than "max_loops".
struct InvalidOption {
  std::string key{};
  std::string reason{};
};
struct LockedOption {
  std::string key{};
};
struct PermissionDenied {
  std::string step{};
  // May be null; permission_help then works from an empty request.
  std::unique_ptr<AccessRequestBuf> request{};
  std::string reason{};
};
struct RepeatLimitExceeded {
  std::uint32_t max_loops = 0;
  std::optional<std::string> loop_name{};
  std::string body{};
};
struct BulkOverflow {
  std::string step{};
};
struct BulkExpansionLimit {
  std::string step{};
  std::uint64_t requested = 0;
  std::uint64_t limit = 0;
};
// Either number may be absent, and both are handed to the help builder as optionals, so a missing
// value is distinguishable from zero.
struct ResourceLimitExceeded {
  std::string limit{};
  std::optional<std::uint64_t> max{};
  std::optional<std::uint64_t> observed{};
};
struct UnknownLoopName {
  std::string name{};
  // The loop names offered as alternatives in the help. The first one also serves as the example,
  // and an empty list selects a different text.
  std::vector<std::string> active{};
};
struct RepeatWithoutBody {
  std::string modulator{};
};
struct RepeatInject {
  std::optional<std::string> loop_name{};
};
struct OptionWithoutBranch {
  std::string modulator{};
};
struct OtherVWithoutOrigin {
  std::string edge{};
};
// The bounds are signed, so negative input can be reported as it was given. The help is one fixed
// text for every range.
struct InvalidRange {
  std::int64_t low = 0;
  std::int64_t high = 0;
  std::string reason{};
};
struct InvalidModulator {
  std::string step{};
  std::size_t position = 0;
  // A view like NotImplemented::feature, with the same lifetime rule, while step and reason beside
  // it are owned copies.
  std::string_view modulator{};
  std::string reason{};
};
struct SourceStepInChild {
  std::string step{};
};
// on_edge decides the help before step does: with on_edge false, the step name has no influence on
// the text.
struct UnsupportedCardinality {
  std::string step{};
  Cardinality cardinality = Cardinality::single;
  bool on_edge = false;
};
// "T.label" selects the label help; any other token gets the id help.
struct TokenPropertyOutsideAdd {
  std::string token{};
};
struct InvalidMergeMap {
  std::string step{};
  std::string argument{};
  std::string reason{};
};
struct MergeOverride {
  std::string step{};
  std::string key{};
  std::string merge_value{};
  std::string on_create_value{};
};
struct MergeVertexUnresolved {
  Direction direction = Direction::OUT;
  std::string reason{};
};
struct Fail {
  std::string message{};
  std::string value{};
};
struct MathExpression {
  std::string expr{};
  std::size_t offset = 0;
  // Counted in characters from 1, as equation() uses it to place the caret; a value of 0 is
  // treated there as 1.
  std::size_t column = 1;
  // Number of carets drawn under the expression. equation() draws at least one and at most 64.
  std::size_t width = 1;
  // The explicit starting kind is needed because MathErrorKind has no default constructor.
  MathErrorKind kind = MathErrorKind::Syntax{};
  std::string message{};
};
// Wraps an error that has no StepFailed on top to carry a spelling. respell() creates it; help and
// details look through it to source.
struct Spelled {
  Spelling spelling = Spelling::Camel;
  BoxedTraverserError source{};
};
}  // namespace traverser

// The error of running a traversal; always passed boxed. Move-only.
class TraverserError : public KindHolder<traverser::ValueError, traverser::Graph, traverser::Io, traverser::Script,
                                         traverser::Schema, traverser::StepFailed, traverser::QueryExecution,
                                         traverser::NotImplemented, traverser::PathArenaExhausted,
                                         traverser::SackArenaExhausted, traverser::Timeout, traverser::Cancelled,
                                         traverser::InvalidOption, traverser::LockedOption,
                                         traverser::PermissionDenied, traverser::RepeatLimitExceeded,
                                         traverser::BulkOverflow, traverser::BulkExpansionLimit,
                                         traverser::ResourceLimitExceeded, traverser::UnknownLoopName,
                                         traverser::RepeatWithoutBody, traverser::RepeatInject,
                                         traverser::OptionWithoutBranch, traverser::OtherVWithoutOrigin,
                                         traverser::InvalidRange, traverser::InvalidModulator,
                                         traverser::SourceStepInChild, traverser::UnsupportedCardinality,
                                         traverser::TokenPropertyOutsideAdd, traverser::InvalidMergeMap,
                                         traverser::MergeOverride, traverser::MergeVertexUnresolved, traverser::Fail,
                                         traverser::MathExpression, traverser::Spelled> {
 public:
  using ValueError = traverser::ValueError;
  using Graph = traverser::Graph;
  using Io = traverser::Io;
  using Script = traverser::Script;
  using Schema = traverser::Schema;
  using StepFailed = traverser::StepFailed;
  using QueryExecution = traverser::QueryExecution;
  using NotImplemented = traverser::NotImplemented;
  using PathArenaExhausted = traverser::PathArenaExhausted;
  using SackArenaExhausted = traverser::SackArenaExhausted;
  using Timeout = traverser::Timeout;
  using Cancelled = traverser::Cancelled;
  using InvalidOption = traverser::InvalidOption;
  using LockedOption = traverser::LockedOption;
  using PermissionDenied = traverser::PermissionDenied;
  using RepeatLimitExceeded = traverser::RepeatLimitExceeded;
  using BulkOverflow = traverser::BulkOverflow;
  using BulkExpansionLimit = traverser::BulkExpansionLimit;
  using ResourceLimitExceeded = traverser::ResourceLimitExceeded;
  using UnknownLoopName = traverser::UnknownLoopName;
  using RepeatWithoutBody = traverser::RepeatWithoutBody;
  using RepeatInject = traverser::RepeatInject;
  using OptionWithoutBranch = traverser::OptionWithoutBranch;
  using OtherVWithoutOrigin = traverser::OtherVWithoutOrigin;
  using InvalidRange = traverser::InvalidRange;
  using InvalidModulator = traverser::InvalidModulator;
  using SourceStepInChild = traverser::SourceStepInChild;
  using UnsupportedCardinality = traverser::UnsupportedCardinality;
  using TokenPropertyOutsideAdd = traverser::TokenPropertyOutsideAdd;
  using InvalidMergeMap = traverser::InvalidMergeMap;
  using MergeOverride = traverser::MergeOverride;
  using MergeVertexUnresolved = traverser::MergeVertexUnresolved;
  using Fail = traverser::Fail;
  using MathExpression = traverser::MathExpression;
  using Spelled = traverser::Spelled;

  using KindHolder::KindHolder;
  // Special members out of line: inline, each would instantiate the variant's in every includer.
  TraverserError(TraverserError&&) noexcept;
  TraverserError& operator=(TraverserError&&) noexcept;
  ~TraverserError();
  // Area errors convert into their wrapping kinds. Defined out of line: each one instantiates the
  // variant's converting constructor, which costs every includer seconds.
  TraverserError(error::ValueError e);  // NOLINT
  TraverserError(GraphError e);         // NOLINT
  TraverserError(IOError e);            // NOLINT
  TraverserError(ScriptError e);        // NOLINT
  TraverserError(SchemaError e);        // NOLINT

  // Constructors other areas call.
  static TraverserError wrong_query(std::string_view reason);
  // The value-kind names are those of the traversal value kinds, such as "edge" (see kValueKindNames).
  static TraverserError cast_exception(const std::vector<std::string_view>& expected, std::string_view actual_kind_name);
  // The same for a traversal value: its kind (by declaration order) names the actual type.
  template <class V>
    requires requires(const V& v) { static_cast<std::size_t>(v.kind()); }
  static TraverserError cast_exception(const std::vector<std::string_view>& expected, const V& value) {
    // The enum value is used directly as the table index, so a kind numbered 0 is named by the
    // first entry of kValueKindNames.
    const auto index = static_cast<std::size_t>(value.kind());
    // The bound check covers kinds numbered past the end of the table; those are reported as
    // "computed" instead of reading outside the array.
    return cast_exception(expected, index < std::size(kValueKindNames) ? kValueKindNames[index] : "computed");
  }
  static TraverserError cast_exception_target(std::string expected, std::string actual, std::optional<std::string> value,
                                              std::optional<ValueOrigin> origin);
  static TraverserError cast_exception_at(const std::vector<std::string_view>& expected, std::string actual,
                                          std::optional<std::string> value, std::optional<ValueOrigin> origin);
  static TraverserError cast_exception_str(const std::vector<std::string_view>& expected, std::string actual);
  static TraverserError math_expression(std::string_view expr, std::size_t offset, std::size_t width,
                                        MathErrorKind kind, std::string message);

  // DiagnosticError.
  std::string message() const;
  std::optional<ErrorRef> source() const;
  std::vector<DetailEntry> details() const;
  std::string diagnostic_body() const;
  std::optional<std::string> help() const;
  std::optional<std::string> canonical_help() const;

  // Rewrites the error for a run that renders step names in camelCase.
  static void respell(BoxedTraverserError& error, bool camel);

  // Readers of the step context.
  std::optional<std::pair<std::string, std::vector<StepPathEntry>>> step_location() const;
  std::optional<std::vector<std::string>> outermost_steps() const;
  std::optional<std::string> failing_level_prefix() const;

  // The error reached by following StepFailed and Spelled levels.
  const TraverserError& innermost() const;
  // The spelling the whole error renders with.
  Spelling spelling() const;
};


// The query text of a level with "^" under the marked steps.
std::string render_marked(const std::vector<std::string>& steps, const std::vector<std::size_t>& marks);

}  // namespace marrowvine::error
