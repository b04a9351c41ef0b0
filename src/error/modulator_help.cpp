// Help for modulators a step refuses (by(), from()/to(), with()) and for the merge steps' maps and options.
#include "error/help_builders.hpp"
#include "error/help_texts.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::contains;
using text::fill;

// Parts are joined exactly as given, with no placeholder filling, so a template has to go through
// fill before it is passed in.
std::string concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out += p;
  return out;
}

// Starts from the general advice and lets a matching step name overwrite it. The names tested are
// distinct, so the order of the tests does not matter. Apart from select, which has its own
// display text, a step is shown with parentheses: count becomes count().
std::string no_by_help(std::string_view step) {
  std::string shown = step == "select" ? std::string(t::kModNoBySelectShown) : std::string(step) + "()";
  std::string_view advice = t::kModNoByOther;
  if (step == "sum" || step == "max" || step == "min" || step == "mean" || step == "median") advice = t::kModNoByAggregate;
  if (step == "count") advice = t::kModNoByCount;
  if (step == "select") advice = t::kModNoBySelect;
  return concat({fill(t::kModNoByHead, {{"shown", shown}}), advice, " ", t::kBySteps});
}

// Reasons are matched by their full text against the shared constants, so the code that raises the
// error has to use those same constants to get specific advice.
std::string glob_modulator_help(std::string_view reason) {
  std::string_view advice;
  if (reason == t::kGlobReasonEmptyLabels) advice = t::kGlobAdviceEmptyLabels;
  if (reason == t::kGlobReasonThirdBy) advice = t::kGlobAdviceThirdBy;
  if (reason == t::kGlobReasonSecondList) advice = t::kGlobAdviceSecondList;
  if (reason == t::kGlobReasonNoKey) advice = t::kGlobAdviceNoKey;
  if (reason == t::kGlobReasonKeyKind) advice = t::kGlobAdviceKeyKind;
  if (reason == t::kGlobReasonKeyOrder) advice = t::kGlobAdviceKeyOrder;
  if (reason == t::kGlobReasonJpath) advice = t::kGlobAdviceJpath;
  // An unrecognised reason leaves advice empty; joining without it avoids two spaces in a row.
  if (advice.empty()) return concat({t::kGlobByRules, " ", t::kGlobExample});
  return concat({t::kGlobByRules, " ", advice, " ", t::kGlobExample});
}
}  // namespace

// When the reason is kReasonWithNone the opening text is fixed and step is not used; otherwise the
// opening names the step. The tail is the same for both.
std::string with_modulator_help(std::string_view step, std::string_view reason) {
  std::string first = reason == t::kReasonWithNone ? std::string(t::kWithFirstNone) : fill(t::kWithFirstStep, {{"step", step}});
  return first + std::string(t::kWithHelpTail);
}

// Rule and example are chosen as a pair, so a new step needs both set together. simple_path and
// cyclic_path share one pair, while the step name filled in at the end still tells them apart.
std::string ring_modulator_help(std::string_view step) {
  std::string_view rule = t::kRingRuleOther;
  std::string_view example = t::kRingExampleOther;
  if (step == "path") rule = t::kRingRulePath, example = t::kRingExamplePath;
  if (step == "tree") rule = t::kRingRuleTree, example = t::kRingExampleTree;
  if (step == "math") rule = t::kRingRuleMath, example = t::kRingExampleMath;
  if (step == "where") rule = t::kRingRuleWhere, example = t::kRingExampleWhere;
  if (step == "select") rule = t::kRingRuleSelect, example = t::kRingExampleSelect;
  if (step == "project") rule = t::kRingRuleProject, example = t::kRingExampleProject;
  if (step == "simple_path" || step == "cyclic_path") rule = t::kRingRuleSimplePath, example = t::kRingExampleSimplePath;
  return fill(t::kRingHelp, {{"step", step}, {"rule", rule}, {"example", example}});
}

// Any reason other than the two tested here gets the advice about labels, including one added
// later without a branch of its own.
std::string dedup_modulator_help(std::string_view reason) {
  std::string_view advice = t::kDedupAdviceLabels;
  if (reason == t::kDedupReasonSingle) advice = t::kDedupAdviceSingle;
  if (reason == t::kDedupReasonOrder) advice = t::kDedupAdviceOrder;
  return concat({t::kDedupFirst, " ", advice, " ", t::kDedupClosing});
}

// The step name goes into the closing example, so group_count ends with
// g.v().group_count().by("name").
std::string group_modulator_help(std::string_view step, std::string_view reason) {
  std::string_view advice = t::kGroupAdviceLabels;
  if (reason == t::kGroupReasonSingle) advice = t::kGroupAdviceSingle;
  if (reason == t::kGroupReasonOrder) advice = t::kGroupAdviceOrder;
  return concat({t::kGroupRule, " ", advice, " For example g.v().", step, "().by(\"name\")."});
}

std::string value_map_modulator_help(std::string_view reason) {
  std::string_view advice = t::kValueMapAdviceLabels;
  if (reason == t::kValueMapReasonSingle) advice = t::kValueMapAdviceSingle;
  if (reason == t::kValueMapReasonTraversal) advice = t::kValueMapAdviceTraversal;
  return concat({t::kValueMapFirst, " ", advice, " ", t::kValueMapClosing});
}

// The order of the tests decides the text. The with() modulator comes first, then reasons that
// mean the same for every step, then the step's own help, and last the generic texts. A sack error
// whose reason ends in kReasonNoBySuffix therefore gets the by() help, not the sack help.
std::string invalid_modulator_help(const TraverserError::InvalidModulator& e) {
  const std::string& step = e.step;
  const std::string& reason = e.reason;
  if (e.modulator == "with()") return with_modulator_help(step, reason);
  if (reason == t::kReasonByNone) return concat({t::kModByNoneHelp, t::kBySteps});
  if (reason == t::kReasonFromToNone) return concat({t::kModFromToNoneHelp, t::kFromToSteps});
  if (reason == t::kReasonPathLabel) return fill(t::kModPathLabelHelp, {{"step", step}}) + std::string(t::kFromToSteps);
  // Only the end of the reason is compared, because the text in front of it may vary; the same
  // holds for the by() suffix below.
  if (text::ends_with(reason, t::kReasonNoFromToSuffix)) {
    return fill(t::kModNoFromToHelp, {{"step", step}}) + std::string(t::kFromToSteps);
  }
  if (text::ends_with(reason, t::kReasonNoBySuffix)) return no_by_help(step);
  if (reason == t::kReasonColumn) return fill(t::kModColumnHelp, {{"step", step}}) + std::string(t::kBySteps);
  if (step == "sack") return std::string(t::kModSackHelp);
  if (step == "sample") return std::string(t::kModSampleHelp);
  if (step == "dedup") return dedup_modulator_help(reason);
  if (step == "store" || step == "aggregate") return fill(t::kModStoreHelp, {{"step", step}});
  if (step == "group" || step == "group_count") return group_modulator_help(step, reason);
  if (step == "value_map") return value_map_modulator_help(reason);
  if (step == "glob_path") return glob_modulator_help(reason);
  // Reached only by steps without a branch above, so a group error with this reason still gets the
  // group help.
  if (reason == t::kReasonRing) return ring_modulator_help(step);
  return fill(t::kModPositionalHelp, {{"step", step}});
}

// Recognises the cause by phrases inside the reason, so rewording a reason where it is raised
// silently loses its opening sentence here. The first matching phrase wins. With no match, first
// stays empty and the help starts directly with the description of the map.
std::string invalid_merge_map_help(const TraverserError::InvalidMergeMap& e) {
  const std::string& r = e.reason;
  std::string first;
  if (contains(r, "hidden key: ~id")) {
    first = fill(t::kMergeFirstHiddenId, {{"step", e.step}});
  } else if (contains(r, "hidden key: ~label") || contains(r, "Label can not be a hidden key")) {
    first = fill(t::kMergeFirstHiddenLabel, {{"step", e.step}});
  } else if (contains(r, "option(onMatch)")) {
    first = fill(t::kMergeFirstOnMatch, {{"step", e.step}});
  } else if (contains(r, "vertex lookup map")) {
    first = t::kMergeFirstLookup;
  } else if (contains(r, "Direction.BOTH")) {
    first = t::kMergeFirstBoth;
  } else if (contains(r, "cannot take the placeholder")) {
    first = t::kMergeFirstPlaceholder;
  } else if (contains(r, "resolves an edge vertex of merge_e()")) {
    first = t::kMergeFirstResolves;
  } else if (contains(r, "Direction keys")) {
    first = t::kMergeFirstDirection;
  } else if (contains(r, "produced no map") || contains(r, "expects a map")) {
    first = fill(t::kMergeFirstNoMap, {{"step", e.step}});
  }
  // Every step other than merge_e gets the vertex form of the map.
  std::string_view map = e.step == "merge_e" ? t::kMergeMapE : t::kMergeMapV;
  return first + std::string(map) + std::string(t::kMergeMapTail);
}

std::string merge_override_help(const TraverserError::MergeOverride& e) {
  std::string_view example = e.step == "merge_e" ? t::kMergeOverrideExampleE : t::kMergeOverrideExampleV;
  return fill(t::kMergeOverrideHelp, {{"key", e.key}, {"example", example}});
}

// Picks the opening sentence from phrases in the reason and names the edge end in two spellings,
// for example Direction.IN and inV. A direction other than IN reads as OUT.
std::string merge_vertex_unresolved_help(const TraverserError::MergeVertexUnresolved& e) {
  const bool in = e.direction == Direction::IN;
  std::string_view dir = in ? "Direction.IN" : "Direction.OUT";
  std::string_view end = in ? "inV" : "outV";
  const std::string& r = e.reason;
  std::string first;
  // A reason that also mentions option( is kept out of this branch, so an option that could not be
  // resolved reaches the option text below, unless the reason contains "matched", which is tested
  // before it.
  if (contains(r, "could not be resolved") && !contains(r, "option(")) {
    first = fill(t::kMergeUnresolvedNotResolved, {{"dir", dir}});
  } else if (contains(r, "matched")) {
    first = fill(t::kMergeUnresolvedMatched, {{"end", end}});
  } else if (contains(r, "option(")) {
    // The direction is quoted by hand in front of the filled tail, giving "Direction.IN" followed
    // by the text that names inV.
    first.push_back('"');
    first.append(dir);
    first.push_back('"');
    first.append(fill(t::kMergeUnresolvedOptionTail, {{"end", end}}));
  }
  // When no phrase matched, the shared tail is the whole help.
  return first + std::string(t::kMergeUnresolvedTail);
}

}  // namespace marrowvine::error
