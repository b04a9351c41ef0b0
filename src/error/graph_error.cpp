/*
 * Turns each kind of graph error into its message, its help and its cause. Message and help visit
 * the stored variant and fill text templates with its fields, while wrapped schema and definition
 * errors answer for themselves. Refusals by a hook may own a further error, which source() lends
 * to the cause chain. diagnostic_body joins message, details and causes; help stays apart, since
 * format_diagnostic appends it.
 */
#include "error/graph_error.hpp"

#include <fmt/format.h>

#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;

// Lower-case word for use inside sentences; debug_name below gives the capitalised form. Any value
// other than Edge reads as a vertex.
std::string_view kind_word(GraphNodeType kind) { return kind == GraphNodeType::Edge ? "edge" : "vertex"; }

// A non-empty result brings its own leading space, so when both figures are absent nothing is left
// behind in the message. Presence is tested, not value: a limit of 0 is still shown. Limit 100
// with 120 observed gives " (limit 100, reached 120)".
std::string bounds(std::optional<std::uint64_t> max, std::optional<std::uint64_t> observed) {
  if (max && observed) return fmt::format(" (limit {}, reached {})", *max, *observed);
  if (max) return fmt::format(" (limit {})", *max);
  if (observed) return fmt::format(" (reached {})", *observed);
  return {};
}

// Picks the help by the kind of fault, not by the path. The visit has no catch-all lambda, so a
// new fault kind does not compile until it has a help text.
std::string path_help(const GraphError::InvalidPropertyPath& e) {
  std::string_view tpl = std::visit(Overloaded{
                                        [](const PathWriteFault::FirstSegmentNotName&) { return t::kGPathFirstSegmentHelp; },
                                        [](const PathWriteFault::KeyOnNonObject&) { return t::kGPathKeyHelp; },
                                        [](const PathWriteFault::IndexOnNonArray&) { return t::kGPathIndexHelp; },
                                        [](const PathWriteFault::IndexOutOfRange&) { return t::kGPathRangeHelp; },
                                        [](const PathWriteFault::MissingArray&) { return t::kGPathMissingArrayHelp; },
                                        [](const PathWriteFault::CardinalityWithPath&) { return t::kGPathCardinalityHelp; },
                                    },
                                    e.fault.kind);
  return fill(tpl, {{"path", e.path}});
}

// Has two forms: when the source is the persistence error and that error has help, its help is
// passed on in a short frame; otherwise the longer text with the dry-run call is built. A null
// source takes the second form too.
std::string commit_rejected_help(const GraphError::CommitRejected& e) {
  if (e.source) {
    if (std::optional<std::string> help = refusal_help(*e.source)) {
      return fill(t::kGCommitRejectedShortHelp, {{"hook", e.hook}, {"help", *help}});
    }
  }
  std::string out(t::kGCommitRejectedHead);
  out += text::kHostLanguage;
  out += ": Transactional::dry_run(graph, work)";
  out += t::kGCommitRejectedTail;
  return out;
}

// The optional figures become ready-made fragments, empty when unknown. For a limit of 1000 and
// 1200 reached they are " (1000 bytes)" and "; it reached 1200 bytes".
std::string graph_resource_limit_help(const GraphError::ResourceLimitExceeded& e) {
  std::string max_text = e.max ? fmt::format(" ({} bytes)", *e.max) : std::string();
  std::string observed_text = e.observed ? fmt::format("; it reached {} bytes", *e.observed) : std::string();
  // The example figure is derived from the known limit; with no limit recorded, 1000000 is shown
  // instead.
  std::string example = std::to_string(e.max ? text::doubled_limit(*e.max) : 1000000);
  std::string out = fill(t::kGResourceLimitHelp, {{"operation", e.operation},
                                                  {"limit", e.limit},
                                                  {"max_text", max_text},
                                                  {"observed_text", observed_text},
                                                  {"example", example}});
  out += t::kGBudgetNoteHead;
  out += text::kHostLanguage;
  out += " host ExecutionPolicy::with_default(\"memory.limit\", bytes)";
  out += t::kGBudgetNoteTail;
  return out;
}
}  // namespace

std::string_view debug_name(GraphNodeType kind) { return kind == GraphNodeType::Edge ? "Edge" : "Vertex"; }

// Wraps the error in its own variant kind; message() and help() then hand through what the wrapped
// error says.
GraphError::GraphError(SchemaError e) : KindHolder(Schema{std::move(e)}) {}
GraphError::GraphError(DefinitionError e) : KindHolder(Definition{std::move(e)}) {}

std::string GraphError::message() const {
  return std::visit(
      Overloaded{
          [](const VertexNotFound& e) { return fill(t::kMsgGraphVertexNotFound, {{"id", e.id}}); },
          [](const EdgeNotFound& e) { return fill(t::kMsgGraphEdgeNotFound, {{"id", e.id}}); },
          [](const VertexIdUniqueConstraint& e) { return fill(t::kMsgGraphVertexIdUniqueConstraint, {{"id", e.id}}); },
          [](const EdgeIdUniqueConstraint& e) { return fill(t::kMsgGraphEdgeIdUniqueConstraint, {{"id", e.id}}); },
          [](const ElementRemoved& e) { return fill(t::kMsgGraphElementRemoved, {{"kind", kind_word(e.kind)}}); },
          [](const InvalidElementState& e) { return fill(t::kMsgGraphInvalidElementState, {{"reason", e.reason}}); },
          [](const InvalidLabel& e) { return fill(t::kMsgGraphInvalidLabel, {{"label", e.label}}); },
          [](const InvalidPropertyValue& e) {
            // The vertex wording is the default, and kind is a text here, not a GraphNodeType. The
            // edge case changes the noun alone; the map case changes both noun and reason. A kind
            // spelled otherwise is described as a vertex.
            std::string_view description = "a vertex";
            std::string_view why = "vertices and edges are not property values";
            if (e.kind == "edge") description = "an edge";
            if (e.kind == "map with a non-string key") {
              description = "a map with a non-string key";
              why = "a property map is keyed by strings";
            }
            return fill(t::kMsgGraphInvalidPropertyValue,
                        {{"property_name", e.property_name}, {"description", description}, {"why", why}});
          },
          [](const InvalidPropertyPath& e) {
            std::string fault = e.fault.message();
            return fill(t::kMsgGraphInvalidPropertyPath, {{"path", e.path}, {"fault", fault}});
          },
          [](const Schema& e) { return e.error.message(); },
          [](const Definition& e) { return e.error.message(); },
          [](const CommitRejected& e) {
            std::string source = e.source ? e.source->message() : std::string();
            return fill(t::kMsgGraphCommitRejected, {{"hook", e.hook}, {"source", source}});
          },
          [](const MarkUnavailable& e) { return fill(t::kMsgGraphMarkUnavailable, {{"reason", e.reason}}); },
          [](const MarkRejected& e) {
            std::string source = e.source ? e.source->message() : std::string();
            return fill(t::kMsgGraphMarkRejected, {{"hook", e.hook}, {"source", source}});
          },
          [](const Unsupported& e) { return fill(t::kMsgGraphUnsupported, {{"operation", e.operation}}); },
          [](const SequenceOverflow& e) {
            // The figure is 2^64 - 1, the largest value of an unsigned 64-bit counter.
            return fill(t::kMsgGraphSequenceOverflow, {{"sequence", e.sequence}, {"max", "18446744073709551615"}});
          },
          [](const InvalidChangeSet& e) { return fill(t::kMsgGraphInvalidChangeSet, {{"reason", e.reason}}); },
          [](const ResourceLimitExceeded& e) {
            std::string b = bounds(e.max, e.observed);
            return fill(t::kMsgGraphResourceLimitExceeded,
                        {{"limit", e.limit}, {"operation", e.operation}, {"bounds", b}});
          },
      },
      kind_);
}

// Only the two hook refusals carry a cause. The view borrows from the error owned by this object,
// so it must not be used after this GraphError is destroyed or assigned over. Schema and
// definition errors are not given as causes, since message() already speaks with their words.
std::optional<ErrorRef> GraphError::source() const {
  if (const auto* e = as<CommitRejected>(); e && e->source) return ErrorRef(*e->source);
  if (const auto* e = as<MarkRejected>(); e && e->source) return ErrorRef(*e->source);
  return std::nullopt;
}

// The lambdas spell out their return type because std::visit needs the same type from all of them,
// and a plain string would differ from the optional that the wrapped errors return.
std::optional<std::string> GraphError::help() const {
  return std::visit(
      Overloaded{
          [](const VertexNotFound&) -> std::optional<std::string> { return std::string(t::kGVertexNotFoundHelp); },
          [](const EdgeNotFound&) -> std::optional<std::string> { return std::string(t::kGEdgeNotFoundHelp); },
          [](const VertexIdUniqueConstraint&) -> std::optional<std::string> {
            return std::string(t::kGVertexIdUniqueHelp);
          },
          [](const EdgeIdUniqueConstraint&) -> std::optional<std::string> { return std::string(t::kGEdgeIdUniqueHelp); },
          [](const ElementRemoved& e) -> std::optional<std::string> {
            bool edge = e.kind == GraphNodeType::Edge;
            return fill(t::kGElementRemovedHelp,
                        {{"kind", kind_word(e.kind)},
                         {"example", edge ? t::kGElementRemovedEdgeExample : t::kGElementRemovedVertexExample}});
          },
          [](const InvalidElementState&) -> std::optional<std::string> {
            return std::string(t::kGInvalidElementStateHelp);
          },
          [](const InvalidLabel&) -> std::optional<std::string> { return std::string(t::kGInvalidLabelHelp); },
          [](const InvalidPropertyValue& e) -> std::optional<std::string> {
            if (e.kind == "map with a non-string key") {
              return fill(t::kGInvalidPropertyMapHelp, {{"property_name", e.property_name}});
            }
            // For an edge the help shows out_e("knows") and g.e(id); any other kind that gets this
            // far is given the vertex pair, out("knows") and g.v(id).
            bool edge = e.kind == "edge";
            return fill(t::kGInvalidPropertyElementHelp,
                        {{"kind", e.kind},
                         {"property_name", e.property_name},
                         {"navigation", edge ? "out_e(\"knows\")" : "out(\"knows\")"},
                         {"lookup", edge ? "g.e(id)" : "g.v(id)"}});
          },
          [](const InvalidPropertyPath& e) -> std::optional<std::string> { return path_help(e); },
          [](const Schema& e) { return e.error.help(); },
          [](const Definition& e) { return e.error.help(); },
          [](const CommitRejected& e) -> std::optional<std::string> { return commit_rejected_help(e); },
          [](const MarkUnavailable&) -> std::optional<std::string> {
            std::string out(t::kGMarkUnavailableHead);
            out += text::kHostLanguage;
            out += ": graph.attach_journal(Journal::create(path, Durability::EveryCommit))";
            out += t::kGMarkUnavailableTail;
            return out;
          },
          [](const MarkRejected&) -> std::optional<std::string> { return std::string(t::kGMarkRejectedHelp); },
          [](const Unsupported& e) -> std::optional<std::string> {
            // Compares against the shared constant, so the operation text given where the error is
            // raised must match it exactly to get the subgraph help.
            if (e.operation == t::kGUnsupportedSubgraphOperation) return std::string(t::kGUnsupportedSubgraphHelp);
            return fill(t::kGUnsupportedHelp, {{"operation", e.operation}});
          },
          [](const SequenceOverflow& e) -> std::optional<std::string> {
            // The branch hangs on the exact sequence name; any other name falls through to the
            // second text.
            if (e.sequence == "commit sequence number") {
              std::string out(t::kGSequenceCommitHead);
              out += "TraversalGraph::with_last_commit_seq(std::numeric_limits<std::uint64_t>::max())";
              out += t::kGSequenceCommitTail;
              return out;
            }
            return std::string(t::kGSequenceAutoIdHelp);
          },
          [](const InvalidChangeSet&) -> std::optional<std::string> { return std::string(t::kGInvalidChangeSetHelp); },
          [](const ResourceLimitExceeded& e) -> std::optional<std::string> { return graph_resource_limit_help(e); },
      },
      kind_);
}

std::string GraphError::diagnostic_body() const { return default_diagnostic_body(message(), details(), source()); }

// The move operations below are noexcept, so a kind whose move throws would end the program; this
// check turns that into a build error.
static_assert(std::is_nothrow_move_constructible_v<GraphError::Kind> &&
              std::is_nothrow_move_assignable_v<GraphError::Kind>);
GraphError::GraphError(GraphError&&) noexcept = default;
GraphError& GraphError::operator=(GraphError&&) noexcept = default;
GraphError::~GraphError() = default;

// Lets only the persistence error's help through. An empty result means either another kind of
// error or a persistence error with no help, and commit_rejected_help treats both alike.
std::optional<std::string> refusal_help(const DynError& error) {
  if (error.is_persistence_error()) return error.help();
  return std::nullopt;
}

}  // namespace marrowvine::error
