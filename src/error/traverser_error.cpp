/*
 * Creates and renders the failures of a traversal. Constructors and factories put a lower-layer
 * error or fresh details into one kind, and message() renders that kind, delegating to the wrapped
 * error where there is one. StepFailed and Spelled may hold another TraverserError as their
 * source, which forms a chain. message() folds a run of nested step failures into one position
 * path, source() exposes the next link, and innermost() follows the links to their end.
 */
#include "error/traverser_error.hpp"

#include <fmt/format.h>

#include "base/quoting.hpp"
#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;

// The result carries its own leading space, so it adds nothing to the message when neither number
// is known. A maximum of 10 with 11 observed gives " (limit 10, reached 11)".
std::string limit_bounds(std::optional<std::uint64_t> max, std::optional<std::uint64_t> observed) {
  if (max && observed) return fmt::format(" (limit {}, reached {})", *max, *observed);
  if (max) return fmt::format(" (limit {})", *max);
  if (observed) return fmt::format(" (reached {})", *observed);
  return {};
}

// Folds a run of directly nested step failures into one line. If the top failed at step 2 and its
// source at child 0, step 3, the segments are 2, 0, 3 and the line starts with "Step #2.0.3 ". The
// position, the step name and the element ID are chosen by separate rules, so they can come from
// different levels.
std::string step_failed_message(const TraverserError::StepFailed& top) {
  std::vector<std::string> segments;
  bool all_unknown = true;
  for (const TraverserError::StepFailed* level = &top; level != nullptr;) {
    for (std::string& s : level_segments(level->child_index, level->step_index)) {
      // One known index is enough to show the path, with "?" for unknown levels, as in "#2.?".
      // When all are unknown the position is dropped altogether.
      if (s != "?") all_unknown = false;
      segments.push_back(std::move(s));
    }
    // The walk ends at a missing source or at one of another kind, so step failures behind a
    // Spelled wrapper do not add segments.
    level = level->source ? level->source->as<TraverserError::StepFailed>() : nullptr;
  }
  std::string position = all_unknown ? std::string() : "#" + text::join(segments, ".") + " ";

  // The name comes from the deepest level that can be reached through Snake-spelled sources. A
  // source in another spelling stops the walk, and the level just outside it supplies the name.
  // The spelling of the top itself is not checked.
  const TraverserError::StepFailed* named = &top;
  while (named->source) {
    const auto* next = named->source->as<TraverserError::StepFailed>();
    if (next == nullptr || next->spelling != Spelling::Snake) break;
    named = next;
  }
  // Only the outermost level contributes an element ID; IDs stored on nested levels are not shown
  // in this line.
  std::string element = top.element_id ? fmt::format(" for element ID '{}'", *top.element_id) : std::string();
  return fmt::format("Step {}'{}' execution failed{}", position, named->step_name, element);
}

std::string joined_or(const std::vector<std::string_view>& names) { return text::join(names, " or "); }

// Turns a byte offset into a column that starts at 1 and counts characters. In "é+1", where é
// takes two bytes in UTF-8, offset 2 has one character before it and gives column 2. An offset
// inside a character or past the end cannot be counted that way and falls back to the byte
// position plus 1.
std::size_t math_column(std::string_view expr, std::size_t offset) {
  if (offset == 0) return 1;
  // The end of the text is a valid place for an error and is tested first, because there is no
  // byte to read there. Elsewhere, a byte of the form 10xxxxxx continues a UTF-8 character and so
  // is no boundary.
  bool boundary = offset == expr.size() ||
                  (offset < expr.size() && (static_cast<unsigned char>(expr[offset]) & 0xC0) != 0x80);
  if (boundary) return char_count(expr.substr(0, offset)) + 1;
  return offset + 1;
}
}  // namespace

// The qualified name is the wrapped error type, while plain ValueError is the kind of this class
// that holds it. The cast factories below return an error::ValueError directly and rely on this
// conversion.
TraverserError::TraverserError(error::ValueError e) : KindHolder(ValueError{std::move(e)}) {}
TraverserError::TraverserError(GraphError e) : KindHolder(Graph{std::move(e)}) {}
TraverserError::TraverserError(IOError e) : KindHolder(Io{std::move(e)}) {}
TraverserError::TraverserError(ScriptError e) : KindHolder(Script{std::move(e)}) {}
TraverserError::TraverserError(SchemaError e) : KindHolder(Schema{std::move(e)}) {}

TraverserError TraverserError::wrong_query(std::string_view reason) {
  // The first field gets a fixed text that message() does not print; only the reason is shown.
  return QueryExecution{"<query>", std::string(reason)};
}

TraverserError TraverserError::cast_exception(const std::vector<std::string_view>& expected,
                                              std::string_view actual_kind_name) {
  // The expected names are joined, so "a" and "b" read "a or b". The two empty optionals mean that
  // neither the offending value nor its origin is known.
  return error::ValueError(value_error::CastException{joined_or(expected), std::string(actual_kind_name), std::nullopt, std::nullopt});
}

// Takes the expected text already joined. The two factories below join their lists and then come
// through here, so a change to how the exception is assembled affects them as well.
TraverserError TraverserError::cast_exception_target(std::string expected, std::string actual,
                                                     std::optional<std::string> value,
                                                     std::optional<ValueOrigin> origin) {
  // The exception keeps its origin in a Box, so a given origin is moved into one, and a missing
  // origin stays an empty optional.
  std::optional<Box<ValueOrigin>> boxed;
  if (origin) boxed.emplace(std::move(*origin));
  return error::ValueError(
      value_error::CastException{std::move(expected), std::move(actual), std::move(value), std::move(boxed)});
}

TraverserError TraverserError::cast_exception_at(const std::vector<std::string_view>& expected, std::string actual,
                                                 std::optional<std::string> value, std::optional<ValueOrigin> origin) {
  return cast_exception_target(joined_or(expected), std::move(actual), std::move(value), std::move(origin));
}

TraverserError TraverserError::cast_exception_str(const std::vector<std::string_view>& expected, std::string actual) {
  return cast_exception_target(joined_or(expected), std::move(actual), std::nullopt, std::nullopt);
}

// Callers give the byte offset and the column is derived here from the same expression, which
// keeps the two consistent.
TraverserError TraverserError::math_expression(std::string_view expr, std::size_t offset, std::size_t width,
                                               MathErrorKind kind, std::string message) {
  MathExpression e;
  e.expr = std::string(expr);
  e.offset = offset;
  e.column = math_column(expr, offset);
  // A width of 0 is raised to 1, so an expression error made here spans at least one position.
  e.width = width == 0 ? 1 : width;
  e.kind = std::move(kind);
  e.message = std::move(message);
  return e;
}

// Wrapped lower-layer errors speak for themselves, with their text returned unchanged. A
// StepFailed message tells where the traversal failed but not why, so the cause has to be read
// through source() or innermost().
std::string TraverserError::message() const {
  return std::visit(
      Overloaded{
          [](const ValueError& e) { return e.error.message(); },
          [](const Graph& e) { return e.error.message(); },
          [](const Io& e) { return e.error.message(); },
          [](const Script& e) { return e.error.message(); },
          [](const Schema& e) { return e.error.message(); },
          [](const StepFailed& e) { return step_failed_message(e); },
          [](const QueryExecution& e) { return fill(t::kMsgTraverserQueryExecution, {{"reason", e.reason}}); },
          [](const NotImplemented& e) { return fill(t::kMsgTraverserNotImplemented, {{"feature", e.feature}}); },
          [](const PathArenaExhausted& e) {
            std::string capacity = std::to_string(e.capacity);
            return fill(t::kMsgTraverserPathArenaExhausted, {{"capacity", capacity}});
          },
          [](const SackArenaExhausted& e) {
            std::string capacity = std::to_string(e.capacity);
            return fill(t::kMsgTraverserSackArenaExhausted, {{"capacity", capacity}});
          },
          [](const Timeout& e) {
            std::string limit = std::to_string(e.limit_ms);
            std::string elapsed = std::to_string(e.elapsed_ms);
            return fill(t::kMsgTraverserTimeout, {{"limit_ms", limit}, {"elapsed_ms", elapsed}});
          },
          [](const Cancelled& e) {
            std::string elapsed = std::to_string(e.elapsed_ms);
            return fill(t::kMsgTraverserCancelled, {{"elapsed_ms", elapsed}});
          },
          [](const InvalidOption& e) {
            return fill(t::kMsgTraverserInvalidOption, {{"key", e.key}, {"reason", e.reason}});
          },
          [](const LockedOption& e) { return fill(t::kMsgTraverserLockedOption, {{"key", e.key}}); },
          [](const PermissionDenied& e) {
            // A denial without a request fills the placeholder with empty text instead of leaving
            // its name in the message.
            std::string request = e.request ? e.request->display() : std::string();
            return fill(t::kMsgTraverserPermissionDenied, {{"step", e.step}, {"request", request}, {"reason", e.reason}});
          },
          [](const RepeatLimitExceeded& e) {
            // An unnamed loop gives an empty string, and a named one brings its own leading space.
            std::string name = e.loop_name ? fmt::format(" loop '{}'", *e.loop_name) : std::string();
            std::string max = std::to_string(e.max_loops);
            return fill(t::kMsgTraverserRepeatLimitExceeded, {{"name", name}, {"max_loops", max}});
          },
          [](const BulkOverflow& e) { return fill(t::kMsgTraverserBulkOverflow, {{"step", e.step}}); },
          [](const BulkExpansionLimit& e) {
            std::string requested = std::to_string(e.requested);
            std::string limit = std::to_string(e.limit);
            return fill(t::kMsgTraverserBulkExpansionLimit, {{"step", e.step}, {"requested", requested}, {"limit", limit}});
          },
          [](const ResourceLimitExceeded& e) {
            std::string bounds = limit_bounds(e.max, e.observed);
            return fill(t::kMsgTraverserResourceLimitExceeded, {{"limit", e.limit}, {"bounds", bounds}});
          },
          [](const UnknownLoopName& e) {
            // With loops "a" and "b" active and "x" asked for, this yields: loops("x") names no
            // enclosing repeat() (active loops: a, b). Outside any loop the bracketed part is left
            // out.
            std::string active = e.active.empty() ? std::string() : " (active loops: " + text::join(e.active, ", ") + ")";
            return "loops(\"" + e.name + "\") names no enclosing repeat()" + active;
          },
          [](const RepeatWithoutBody& e) { return fill(t::kMsgTraverserRepeatWithoutBody, {{"modulator", e.modulator}}); },
          [](const RepeatInject&) { return std::string(t::kMsgTraverserRepeatInject); },
          [](const OptionWithoutBranch& e) {
            return fill(t::kMsgTraverserOptionWithoutBranch, {{"modulator", e.modulator}});
          },
          [](const OtherVWithoutOrigin& e) { return fill(t::kMsgTraverserOtherVWithoutOrigin, {{"edge", e.edge}}); },
          [](const InvalidRange& e) {
            std::string low = std::to_string(e.low);
            std::string high = std::to_string(e.high);
            return fill(t::kMsgTraverserInvalidRange, {{"low", low}, {"high", high}, {"reason", e.reason}});
          },
          [](const InvalidModulator& e) {
            std::string position = std::to_string(e.position);
            return fill(t::kMsgTraverserInvalidModulator,
                        {{"step", e.step}, {"modulator", e.modulator}, {"position", position}, {"reason", e.reason}});
          },
          [](const SourceStepInChild& e) { return fill(t::kMsgTraverserSourceStepInChild, {{"step", e.step}}); },
          [](const UnsupportedCardinality& e) {
            // On an edge the separate edge text is used whatever the cardinality is.
            return fill(e.on_edge ? t::kMsgCardinalityOnEdge : t::kMsgCardinalityUnsupported,
                        {{"step", e.step}, {"cardinality", base::tokens::cardinality::display(e.cardinality)}});
          },
          [](const TokenPropertyOutsideAdd& e) {
            // Any token other than exactly "T.label" gets the ID text, so a further token would
            // need its own case here.
            return fill(e.token == "T.label" ? t::kMsgTokenLabelOutsideAdd : t::kMsgTokenIdOutsideAdd,
                        {{"token", e.token}});
          },
          [](const InvalidMergeMap& e) {
            return fill(t::kMsgTraverserInvalidMergeMap, {{"reason", e.reason}, {"argument", e.argument}, {"step", e.step}});
          },
          [](const MergeOverride& e) {
            return fill(t::kMsgTraverserMergeOverride, {{"key", e.key},
                                                        {"merge_value", e.merge_value},
                                                        {"step", e.step},
                                                        {"on_create_value", e.on_create_value}});
          },
          [](const MergeVertexUnresolved& e) { return e.reason; },
          [](const Fail& e) { return fill(t::kMsgTraverserFail, {{"message", e.message}, {"value", e.value}}); },
          [](const MathExpression& e) {
            // The expression is turned into a script string literal before it is inserted. The
            // placeholder name "expr literal" contains a space, which works because fill compares
            // everything between the braces.
            std::string literal = base::quoting::script_string(e.expr);
            std::string column = std::to_string(e.column);
            return fill(t::kMsgTraverserMathExpression,
                        {{"expr literal", literal}, {"column", column}, {"message", e.message}});
          },
          [](const Spelled& e) { return e.source ? e.source->message() : std::string(); },
      },
      kind_);
}

// Graph and Io pass on the source of the error they wrap, not that error itself, because message()
// already shows its text. StepFailed and Spelled expose the next TraverserError of the chain.
std::optional<ErrorRef> TraverserError::source() const {
  // The generic lambda at the end answers for all remaining kinds. A new kind that carries a cause
  // therefore compiles without a change here but reports no source until it gets its own lambda.
  return std::visit(Overloaded{
                        [](const Graph& e) { return e.error.source(); },
                        [](const Io& e) { return e.error.source(); },
                        [](const StepFailed& e) -> std::optional<ErrorRef> {
                          if (!e.source) return std::nullopt;
                          return ErrorRef(*e.source);
                        },
                        [](const Spelled& e) -> std::optional<ErrorRef> {
                          if (!e.source) return std::nullopt;
                          return ErrorRef(*e.source);
                        },
                        [](const auto&) -> std::optional<ErrorRef> { return std::nullopt; },
                    },
                    kind_);
}

// Follows StepFailed and Spelled links in a loop and stops at another kind or at a link without a
// source, which may be this error itself. The reference points into this error's own chain, so it
// must not outlive the error.
const TraverserError& TraverserError::innermost() const {
  const TraverserError* current = this;
  while (true) {
    if (const auto* s = current->as<StepFailed>(); s && s->source) {
      current = s->source.get();
    } else if (const auto* w = current->as<Spelled>(); w && w->source) {
      current = w->source.get();
    } else {
      return *current;
    }
  }
}

// Looks at the outermost link only and does not search the chain; kinds that store no spelling
// count as Snake.
Spelling TraverserError::spelling() const {
  if (const auto* s = as<StepFailed>()) return s->spelling;
  if (const auto* w = as<Spelled>()) return w->spelling;
  return Spelling::Snake;
}

// Guards the noexcept moves below: a kind whose move may throw fails here instead of terminating
// the program at run time.
static_assert(std::is_nothrow_move_constructible_v<TraverserError::Kind> &&
              std::is_nothrow_move_assignable_v<TraverserError::Kind>);
TraverserError::TraverserError(TraverserError&&) noexcept = default;
TraverserError& TraverserError::operator=(TraverserError&&) noexcept = default;
TraverserError::~TraverserError() = default;

// MathExpression stores a MathErrorKind, so the assertion on the TraverserError variant above
// holds only while this type's moves are noexcept as well.
static_assert(std::is_nothrow_move_constructible_v<MathErrorKind::Kind> &&
              std::is_nothrow_move_assignable_v<MathErrorKind::Kind>);
MathErrorKind::MathErrorKind(const MathErrorKind&) = default;
MathErrorKind& MathErrorKind::operator=(const MathErrorKind&) = default;
MathErrorKind::MathErrorKind(MathErrorKind&&) noexcept = default;
MathErrorKind& MathErrorKind::operator=(MathErrorKind&&) noexcept = default;
MathErrorKind::~MathErrorKind() = default;

}  // namespace marrowvine::error
