// The help of a traversal error: a text for every kind, chosen by its fields, built from the failing query
// where it can be, and respelled for camelCase queries.
#include "error/help_builders.hpp"
#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"
#include "error/traverser_error.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::contains;
using text::fill;
using Opt = std::optional<std::string>;

// Picks the text by query first and, for several queries, by a phrase in the reason as well. A
// known query with an unmatched reason, such as "tree" without "already holds", runs through the
// remaining tests and ends at the default help.
std::string query_execution_help(const TraverserError::QueryExecution& e) {
  const std::string& q = e.query;
  const std::string& r = e.reason;
  // The whole reason must equal the shared constant, unlike the phrase searches below, so whatever
  // raises this error has to use the same constant for this help to appear.
  if (q == "id" && r == t::kQeIdReason) return std::string(t::kQeIdHelp);
  if (q == "tree" && contains(r, "already holds")) return fill(t::kQeTreeHelp, {{"reason", r}});
  if (q == "add_e" && contains(r, "from()")) return add_e_endpoint_help();
  // Two different failures of the grouping steps share one text; the filled-in reason is what
  // tells the reader which of them occurred.
  if ((q == "group" || q == "group_count") && (contains(r, "already holds") || contains(r, "reduce differently"))) {
    return fill(t::kQeGroupHelp, {{"reason", r}});
  }
  if (q == "to_graph") return fill(t::kQeToGraphHelp, {{"reason", r}});
  if (q == "subgraph") return fill(t::kQeSubgraphHelp, {{"reason", r}});
  // Distinct from "subgraph" above: the comparisons are exact, so the parentheses alone select the
  // text for a missing name, and the order of the two tests does not matter.
  if (q == "subgraph()") return std::string(t::kQeSubgraphNoNameHelp);
  if (q == "by(T.id)" || q == "by(T.label)") {
    // Drops the leading "by(" and the closing parenthesis. "by(T.id)" has 8 characters, so
    // substr(3, 4) gives "T.id"; "by(T.label)" has 11, so substr(3, 7) gives "T.label". The view
    // points into e.query, which outlives the call.
    std::string_view token = std::string_view(q).substr(3, q.size() - 4);
    return fill(t::kQeByTokenHelp, {{"token", token}});
  }
  if (q == "property(map)") return property_map_help();
  return std::string(t::kQeDefaultHelp);
}

// Keys are matched whole, so the order of the tests does not matter. A key without its own text
// gets the default help with the key filled in, which means a new option works without a change
// here but shows only the general text.
std::string invalid_option_help(const std::string& key) {
  if (key == "options") return std::string(t::kOptOptionsHelp);
  if (key == "no_limit") return std::string(t::kOptNoLimitHelp);
  // Two keys share one text, and the key is filled in so that the help repeats the one the caller
  // used.
  if (key == "max_rows" || key == "max_items") return fill(t::kOptMaxRowsHelp, {{"key", key}});
  if (key == "render.max_rows" || key == "render.max_items") return fill(t::kOptRenderMaxHelp, {{"key", key}});
  if (key == "repeat.order") return std::string(t::kOptRepeatOrderHelp);
  if (key == "repeat.max_loops") return std::string(t::kOptRepeatMaxLoopsHelp);
  if (key == "bulk.one") return std::string(t::kOptBulkOneHelp);
  if (key == "bulk.merge") return std::string(t::kOptBulkMergeHelp);
  if (key == "bulk.max_expansion") return std::string(t::kOptBulkMaxExpansionHelp);
  if (key == "random.seed") return std::string(t::kOptRandomSeedHelp);
  if (key == "memory.limit") return std::string(t::kOptMemoryLimitHelp);
  if (key == "memory.headroom") return std::string(t::kOptMemoryHeadroomHelp);
  if (key == "render.spelling") return std::string(t::kOptRenderSpellingHelp);
  if (key == "choose().option") return std::string(t::kOptChooseOptionHelp);
  // Enabling and disabling accept the same rule names. The list is written out here by hand, so a
  // rule that is added or renamed must be changed here too.
  if (key == "optimizer.disabled" || key == "optimizer.enabled") {
    return fill(t::kOptOptimizerHelp,
                {{"rules",
                  "where_unnest, add_property_fold, filter_reorder, has_id_pushdown, source_filter_pushdown, "
                  "barrier_pushdown, group_count_pushdown, count_pushdown, lazy_barrier"}});
  }
  // Passes no steps because this function has no access to the query. kind_help handles the same
  // key itself when step context exists, and reaches this line otherwise.
  if (key == "glob_path.max_depth") return glob_path_max_depth_help(std::nullopt);
  if (key == "traversal.max_traversers") return std::string(t::kOptMaxTraversersHelp);
  if (key == "traversal.max_value_depth") return std::string(t::kOptMaxValueDepthHelp);
  if (key == "traversal.max_string_bytes") return std::string(t::kOptMaxStringBytesHelp);
  if (key == "traversal.max_materialized_bytes") return std::string(t::kOptMaxMaterializedHelp);
  return fill(t::kOptDefaultHelp, {{"key", key}});
}

std::string source_step_help(const std::string& step) {
  // Starts with the general example, which the two tests below replace for the steps that have
  // their own.
  std::string_view example = t::kSourceStepOtherExample;
  if (step == "with_sack") example = t::kSourceStepWithSackExample;
  if (step == "with_path") example = t::kSourceStepWithPathExample;
  return fill(t::kSourceStepInChildHelp, {{"step", step}, {"example", example}});
}

std::string unknown_loop_help(const TraverserError::UnknownLoopName& e) {
  // The empty case has to return first: the other text names the first active loop, and front() on
  // an empty vector is undefined. With active loops "a" and "b", the text below gets "a, b" as the
  // list and "a" as the example.
  if (e.active.empty()) return fill(t::kUnknownLoopNameNoneHelp, {{"name", e.name}});
  std::string active = text::join(e.active, ", ");
  return fill(t::kUnknownLoopNameHelp, {{"active", active}, {"first", e.active.front()}, {"name", e.name}});
}

std::string cardinality_help(const TraverserError::UnsupportedCardinality& e) {
  // The edge test comes first, so merge_e gets its own text only when the cardinality was used on
  // an edge; on anything else it gets the same help as other steps.
  if (!e.on_edge) return std::string(t::kCardinalitySingleHelp);
  if (e.step == "merge_e") return std::string(t::kCardinalityMergeEHelp);
  return std::string(t::kCardinalityEdgeHelp);
}

std::string permission_help(const TraverserError::PermissionDenied& e) {
  // Compares the beginning only, so the reason may carry further detail after the shared text.
  if (e.reason.starts_with(t::kSavedQueryReadOnlyReason)) return std::string(t::kSavedQueryReadOnlyHelp);
  // Stands in for a null request. Both branches of the conditional below are lvalues, so neither
  // buffer is copied, and the one chosen lives until the help has been built.
  AccessRequestBuf none;
  return permission_denied_help(e.step, (e.request ? *e.request : none).as_request());
}

// The help of a traversal-specific kind; steps are the outermost level's texts when the error carries them.
Opt kind_help(const TraverserError& whole, const TraverserError& inner) {
  // Compares addresses, not contents. canonical_help passes the same object twice for an error
  // without step context, and the outer and innermost errors otherwise.
  const bool located = &whole != &inner;
  // Empty without step context, and also when no level carries a frame, so the builders that take
  // steps must cope with their absence.
  const StepTexts steps = located ? whole.outermost_steps() : std::nullopt;
  // There is no catch-all handler, so a kind added to TraverserError without a handler here fails
  // to compile. Handlers that need the query capture steps or whole; the others depend on the
  // fields of their own kind.
  return std::visit(
      Overloaded{
          [](const TraverserError::ValueError& e) -> Opt { return e.error.help(); },
          [](const TraverserError::Graph& e) -> Opt { return e.error.help(); },
          [](const TraverserError::Io& e) -> Opt { return e.error.help(); },
          [](const TraverserError::Script& e) -> Opt { return e.error.help(); },
          [](const TraverserError::Schema& e) -> Opt { return e.error.help(); },
          [](const TraverserError::StepFailed&) -> Opt { return std::nullopt; },
          [](const TraverserError::Spelled&) -> Opt { return std::nullopt; },
          [](const TraverserError::QueryExecution& e) -> Opt { return query_execution_help(e); },
          [](const TraverserError::NotImplemented&) -> Opt { return std::string(t::kNotImplementedHelp); },
          [](const TraverserError::PathArenaExhausted&) -> Opt { return std::string(t::kPathArenaExhaustedHelp); },
          [](const TraverserError::SackArenaExhausted&) -> Opt { return std::string(t::kSackArenaExhaustedHelp); },
          [&](const TraverserError::Timeout& e) -> Opt { return timeout_help(e.limit_ms, steps); },
          [](const TraverserError::Cancelled&) -> Opt { return std::string(t::kCancelledHelp); },
          [&](const TraverserError::InvalidOption& e) -> Opt {
            // With step context the example can be built from the failing query. Without it,
            // invalid_option_help answers the same key with a help that has no steps.
            if (located && e.key == "glob_path.max_depth") return glob_path_max_depth_help(steps);
            return invalid_option_help(e.key);
          },
          [](const TraverserError::LockedOption& e) -> Opt { return fill(t::kLockedOptionHelp, {{"key", e.key}}); },
          [](const TraverserError::PermissionDenied& e) -> Opt { return permission_help(e); },
          [&](const TraverserError::RepeatLimitExceeded& e) -> Opt {
            return repeat_limit_help(e.max_loops, e.loop_name, e.body, steps);
          },
          [](const TraverserError::BulkOverflow& e) -> Opt { return fill(t::kBulkOverflowHelp, {{"step", e.step}}); },
          [](const TraverserError::BulkExpansionLimit& e) -> Opt {
            std::string requested = std::to_string(e.requested);
            std::string limit = std::to_string(e.limit);
            return fill(t::kBulkExpansionLimitHelp, {{"step", e.step}, {"requested", requested}, {"limit", limit}});
          },
          [](const TraverserError::ResourceLimitExceeded& e) -> Opt {
            return resource_limit_help(e.limit, e.max, e.observed);
          },
          [](const TraverserError::UnknownLoopName& e) -> Opt { return unknown_loop_help(e); },
          [&](const TraverserError::RepeatWithoutBody& e) -> Opt {
            // Passes the query text in front of the failing step, taken from the deepest framed
            // level; without step context there is no such text.
            return repeat_without_body_help(e.modulator, located ? whole.failing_level_prefix() : std::nullopt);
          },
          [](const TraverserError::RepeatInject&) -> Opt { return repeat_inject_help(); },
          [](const TraverserError::OptionWithoutBranch& e) -> Opt {
            return fill(t::kOptionWithoutBranchHelp, {{"modulator", e.modulator}});
          },
          [](const TraverserError::OtherVWithoutOrigin&) -> Opt { return std::string(t::kOtherVWithoutOriginHelp); },
          [](const TraverserError::InvalidRange&) -> Opt { return std::string(t::kInvalidRangeHelp); },
          [](const TraverserError::InvalidModulator& e) -> Opt { return invalid_modulator_help(e); },
          [](const TraverserError::SourceStepInChild& e) -> Opt { return source_step_help(e.step); },
          [](const TraverserError::UnsupportedCardinality& e) -> Opt { return cardinality_help(e); },
          [](const TraverserError::TokenPropertyOutsideAdd& e) -> Opt {
            return std::string(e.token == "T.label" ? t::kTokenLabelHelp : t::kTokenIdHelp);
          },
          [](const TraverserError::InvalidMergeMap& e) -> Opt { return invalid_merge_map_help(e); },
          [](const TraverserError::MergeOverride& e) -> Opt { return merge_override_help(e); },
          [](const TraverserError::MergeVertexUnresolved& e) -> Opt { return merge_vertex_unresolved_help(e); },
          [](const TraverserError::Fail&) -> Opt { return std::string(t::kFailHelp); },
          [&](const TraverserError::MathExpression& e) -> Opt { return math_expression_help(e.expr, e.kind, steps); },
      },
      inner.kind());
}
}  // namespace

std::optional<std::string> TraverserError::canonical_help() const {
  // The wrapper adds nothing to the canonical text, so the request goes straight to the wrapped
  // error. Respelling is left to help().
  if (const auto* w = as<Spelled>()) return w->source ? w->source->canonical_help() : std::nullopt;
  if (as<StepFailed>()) {
    const TraverserError& inner = innermost();
    // Below step context only some kinds rebuild their examples from the query; the others give the
    // innermost error's own help.
    const bool contextual = inner.as<Timeout>() || inner.as<RepeatLimitExceeded>() || inner.as<RepeatWithoutBody>() ||
                            inner.as<RepeatInject>() || inner.as<OptionWithoutBranch>() || inner.as<MathExpression>() ||
                            (inner.as<InvalidOption>() && inner.as<InvalidOption>()->key == "glob_path.max_depth");
    // The outer error supplies the query steps, while the innermost one selects the text and
    // supplies its fields.
    if (contextual) return kind_help(*this, inner);
    return inner.help();
  }
  // Passing this error as both arguments marks it as having no step context.
  return kind_help(*this, *this);
}

std::optional<std::string> TraverserError::help() const {
  std::optional<std::string> canonical = canonical_help();
  // An absent help stays absent; respelling applies only to an existing text.
  if (!canonical) return std::nullopt;
  // The texts are chosen and filled first and respelled as a whole afterwards, so examples built
  // from the query and fixed wording come out in one spelling.
  return spelling::respell(*canonical, spelling());
}

}  // namespace marrowvine::error
