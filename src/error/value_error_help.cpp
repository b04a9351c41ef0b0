// The help texts of value errors: which conversion, filter or rewrite would make the query work.
#include "error/help_texts.hpp"
#include "error/overloaded.hpp"
#include "error/text_util.hpp"
#include "error/value_error.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::contains;
using text::fill;
using text::starts_with;

// Matches the bare name and the form with an element kind, such as "array<int64>". The "<" in the
// prefix keeps out other names that merely begin with "array".
bool is_list_kind(std::string_view actual) { return actual == "array" || starts_with(actual, "array<"); }

// Appends the conversion pieces for a key: in the query and in place, then the note on borderline inputs.
void push_key_conversion(std::string& out, std::string_view key, std::string_view expected) {
  // A kind without a conversion step, such as "vertex", leaves out untouched. For "int64" both
  // pieces carry as_number(GType.LONG) and the note follows on a new line; for "string" there are
  // two pieces and no note.
  if (auto step = coercion_step(expected)) {
    out += fill(t::kVConvertQuery, {{"key", key}, {"step_text", *step}});
    out += fill(t::kVFixData, {{"key", key}, {"step_text", *step}});
    if (auto note = coercion_note(expected)) {
      out += "\n";
      out += *note;
    }
  }
}

// The counterpart for a value with no known property: there is no key to name, so it adds one
// piece instead of two.
void push_stream_conversion(std::string& out, std::string_view expected) {
  if (auto step = coercion_step(expected)) {
    out += fill(t::kVConvertStream, {{"step_text", *step}});
    if (auto note = coercion_note(expected)) {
      out += "\n";
      out += *note;
    }
  }
}

// Gives a key only if the origin is set and names a property. The view copies no text, so it must
// not be used after the error is gone.
std::optional<std::string_view> origin_key(const std::optional<Box<ValueOrigin>>& origin) {
  if (origin && (*origin)->property) return std::string_view(*(*origin)->property);
  return std::nullopt;
}

// Assembles the advice from pieces in a fixed order: a head, the conversion, a filter that finds
// the offending values, then pieces for particular pairs of expected and actual kinds. A value
// read from a property takes the keyed branch and returns early, so the pieces after it are for
// values without a key.
std::string cast_help(const ValueError::CastException& e) {
  const std::string& expected = e.expected;
  const std::string& actual = e.actual;
  // Matched as a whole text, so this wording must stay identical to the one the error is raised
  // with. It drops the filter hint and, without a key, adds a piece of its own further down.
  const bool q = expected == "vertexProperty or edgeProperty or pathProperty or map entry";
  // The token comes from the actual kind and the conversion from the expected one. With expected
  // "int64" and actual "string", the filter looks for STRING while the step is
  // as_number(GType.LONG).
  const auto token = gtype_token(actual);
  std::string out;
  if (auto key = origin_key(e.origin)) {
    // A key exists only when the origin is set, so the origin needs no second check here.
    std::string element = (*e.origin)->element();
    out = fill(t::kVCastKeyHead, {{"key", *key}, {"actual", actual}, {"element", element}, {"expected", expected}});
    push_key_conversion(out, *key, expected);
    if (token && !q) out += fill(t::kVFindKey, {{"key", *key}, {"token", *token}});
    if (expected == "uuid") out += t::kVUuidPiece;
    // The two tests overlap: "array<int64>" gets both pieces, "object" only the nested one and a
    // bare "array" only the list one.
    if (actual == "object" || starts_with(actual, "array<")) out += fill(t::kVNestedPiece, {{"key", *key}});
    if (is_list_kind(actual)) out += fill(t::kVListKeyPiece, {{"key", *key}});
    return out;
  }
  out = t::kVCastCheck;
  push_stream_conversion(out, expected);
  if (token && !q) out += fill(t::kVFindStream, {{"token", *token}});
  // For a graph element where text or a computed value was wanted. expects_an_element() rules out
  // expectations that would accept a vertex or an edge anyway.
  if ((actual == "edge" || actual == "vertex") &&
      (expected == "string" || (contains(expected, "computed") && !expects_an_element(expected)))) {
    out += t::kVElementString;
  }
  if (expected == "uuid") {
    out += t::kVUuidPiece;
  } else if (expected == t::kVExpectedSack) {
    out += t::kVSackPiece;
  }
  if (q) out += t::kVTokenKeyValuePiece;
  if (expected == t::kVExpectedPropertyKinds) {
    out += t::kVValueKeyPiece;
  } else if (expected == t::kVExpectedDrop) {
    // A pathProperty is held back here because it gets its own drop piece further down.
    if (actual != "pathProperty") out += t::kVDropPiece;
  } else if (expected == t::kVExpectedNavigation) {
    if (actual == "edge") {
      out += t::kVNavigationPiece;
      return out;
    }
  } else if (expected == t::kVExpectedHas) {
    if (actual == "pathProperty") out += t::kVHasPathPiece;
    if (actual == "entry") out += t::kVHasEntryPiece;
  }
  // For map-like values where an element was wanted. Drop is excluded, and so is an entry under
  // the has expectation, which already received its own piece above.
  if ((actual == "object" || actual == "record" || actual == "entry") &&
      (contains(expected, "vertex") || contains(expected, "edge")) && expected != t::kVExpectedDrop &&
      !(expected == t::kVExpectedHas && actual == "entry")) {
    out += t::kVMapPiece;
  }
  if (actual == "pathProperty" && expected == t::kVExpectedDrop) out += t::kVPathPropertyDropPiece;
  if (expected == t::kVExpectedMapOrEntry) out += t::kVSelectColumnPiece;
  // Drop is excluded here as well, so a list that cannot be dropped gets the drop piece without
  // the list advice.
  if (is_list_kind(actual) && expected != t::kVExpectedDrop) out += t::kVListPiece;
  return out;
}

// Follows the same split as cast_help: with a key the head, filter and conversion name the
// property, without one they speak of the stream. The ordering rule and the closing piece on mixed
// values are added either way.
std::string order_help(const ValueError::IncomparableValues& e) {
  const auto key = origin_key(e.origin);
  const auto token = gtype_token(e.actual);
  std::string out;
  if (key) {
    out = fill(t::kVOrderKeyHead, {{"key", *key}, {"actual", e.actual}, {"step", e.step}, {"expected", e.expected}});
  } else {
    out = fill(t::kVOrderHead, {{"step", e.step}, {"expected", e.expected}, {"actual", e.actual}});
  }
  out += fill(t::kVOrderRule, {{"step", e.step}});
  if (key) {
    out += fill(t::kVOrderFilter, {{"key", *key}});
    push_key_conversion(out, *key, e.expected);
    if (token) out += fill(t::kVFindKey, {{"key", *key}, {"token", *token}});
  } else {
    push_stream_conversion(out, e.expected);
    if (token) out += fill(t::kVFindStream, {{"token", *token}});
  }
  out += fill(t::kVOrderMixed, {{"step", e.step}});
  return out;
}

// Starts from the general text and replaces it for three element types. At most one comparison can
// match, so their order does not matter.
std::string property_not_found_help(const ValueError::PropertyNotFound& e) {
  std::string_view tpl = t::kVPropOther;
  if (e.element_type == "path") tpl = t::kVPropPath;
  if (e.element_type == "list") tpl = t::kVPropList;
  if (e.element_type == "side_effect") tpl = t::kVPropSideEffect;
  return fill(tpl, {{"key", e.key}});
}

// Puts "_" before each ASCII capital and lowers it: "toUpper" becomes "to_upper". Each capital
// counts by itself, so a leading one yields a leading underscore.
std::string snake_form(std::string_view step) {
  std::string out;
  for (char c : step) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back('_');
      out.push_back(static_cast<char>(c - 'A' + 'a'));
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Step names arrive here in camel case, hence the test for "asString" and the snake form passed
// beside the original name.
std::string local_element_help(const ValueError::LocalElementType& e) {
  std::string index = std::to_string(e.index);
  if (e.step == "asString") {
    return fill(t::kVLocalAsString, {{"step", e.step}, {"index", index}, {"actual", e.actual}});
  }
  std::string snake = snake_form(e.step);
  return fill(t::kVLocalOther, {{"step", e.step}, {"index", index}, {"actual", e.actual}, {"snake", snake}});
}

// Step names are in snake case here. The special cases are set_label on a vertex and add_label or
// drop_label on an edge; the rest, such as set_label on another kind, gets the text that carries
// both notes.
std::string label_step_help(const ValueError::LabelStepElementKind& e) {
  if (e.step == "set_label" && e.actual == "vertex") return fill(t::kVSetLabelVertex, {{"vertex_note", t::kVVertexNote}});
  if (e.actual == "edge" && (e.step == "add_label" || e.step == "drop_label")) {
    return fill(t::kVLabelEdge, {{"step", e.step}, {"edge_note", t::kVEdgeNote}});
  }
  return fill(t::kVLabelOther,
              {{"step", e.step}, {"actual", e.actual}, {"vertex_note", t::kVVertexNote}, {"edge_note", t::kVEdgeNote}});
}

// Decides by operand first, then by expected kind, and by actual kind last. An incoming null where
// "list or map" is expected therefore gets the map advice, not the null text.
std::string list_function_help(const ValueError::ListFunctionInput& e) {
  // A sample argument for the step: conjoin is shown with a text, the others with a list. Only the
  // two incoming-value texts further down use it.
  std::string_view example = e.step == "conjoin" ? std::string_view("\"-\"") : std::string_view("[\"x\"]");
  if (e.operand == "traversal argument") return fill(t::kVListTraversalArg, {{"step", e.step}, {"expected", e.expected}});
  if (e.operand == "incoming value") {
    if (e.expected == "list or map") {
      std::string out = fill(t::kVListOrMapHead, {{"step", e.step}});
      // Appended after fill() has run, so the braces of the map literal are never taken for a
      // placeholder.
      out += " (as a ";
      out += text::kScriptLanguage;
      out += " map literal: #{\"other\": \"blueprint\"}).";
      return out;
    }
    if (e.actual == "null") return fill(t::kVListNull, {{"step", e.step}, {"example", example}});
    return fill(t::kVListIncoming, {{"step", e.step}, {"example", example}});
  }
  // Reached only for operands other than the traversal argument and the incoming value, which have
  // returned by now.
  if (e.expected == "map") {
    std::string out = fill(t::kVListMapMergeHead, {{"step", e.step}});
    out += fill(R"(g.v().has("name", "marko").element_map().{step}(__.v().has("name", "lop").element_map()))",
                {{"step", e.step}});
    out += t::kVListMapMergeTail;
    return out;
  }
  return fill(t::kVListOther, {{"step", e.step}, {"expected", e.expected}});
}

std::string string_function_help(const ValueError::StringFunctionInput& e) {
  if (e.operand == "traversal argument") {
    // Goes by the start of the text, so anything may follow "no result" in actual.
    if (starts_with(e.actual, "no result")) return fill(t::kVStrNoResult, {{"step", e.step}});
    return fill(t::kVStrTraversal, {{"step", e.step}});
  }
  return fill(t::kVStrOther, {{"step", e.step}});
}

// Rewrites every segment that holds a run of two or more unescaped "*" around a "**" segment of its own;
// none when no segment needed it.
std::optional<std::string> rewrite_star_star(std::string_view pattern) {
  // First splits the pattern at unescaped slashes. Empty segments are kept, so joining with "/"
  // restores the parts that were not rewritten.
  std::vector<std::string> segments;
  std::string current;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    // Copies the backslash together with the character after it, so an escaped "/" does not split.
    // A lone backslash at the very end has no partner and is kept as an ordinary character.
    if (c == '\\' && i + 1 < pattern.size()) {
      current.push_back(c);
      current.push_back(pattern[++i]);
      continue;
    }
    if (c == '/') {
      segments.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next segment is
      // collected.
      current.clear();
      continue;
    }
    current.push_back(c);
  }
  segments.push_back(std::move(current));

  bool changed = false;
  for (std::string& seg : segments) {
    // Already in the wanted form. Skipping it keeps changed false, so a pattern with no other runs
    // yields no rewrite.
    if (seg == "**") continue;
    std::size_t first_start = std::string::npos;
    std::size_t last_end = std::string::npos;
    for (std::size_t i = 0; i < seg.size();) {
      if (seg[i] == '\\') {
        // Steps over the escaped character, so the "*" in "\*" never starts a run. After a
        // trailing backslash i passes the end and the loop stops.
        i += 2;
        continue;
      }
      if (seg[i] == '*') {
        std::size_t j = i;
        while (j < seg.size() && seg[j] == '*') ++j;
        // A single "*" is an ordinary wildcard and is left alone. first_start stays at the first
        // longer run while last_end moves on to the end of the latest one.
        if (j - i >= 2) {
          if (first_start == std::string::npos) first_start = i;
          last_end = j;
        }
        i = j;
        continue;
      }
      ++i;
    }
    if (first_start == std::string::npos) continue;
    std::string before = seg.substr(0, first_start);
    std::string after = seg.substr(last_end);
    std::string replacement;
    if (!before.empty()) replacement += before + "*/";
    replacement += "**";
    if (!after.empty()) replacement += "/*" + after;
    seg = std::move(replacement);
    changed = true;
  }
  if (!changed) return std::nullopt;
  return text::join(segments, "/");
}

// The reason is compared with the shared reason texts as a whole. One that matches none of them,
// even by a small change of wording, gets the general text. The summary closes the help in each
// case.
std::string glob_help(const ValueError::InvalidGlobPattern& e) {
  const std::string& r = e.reason;
  std::string out;
  if (r == t::kGlobRsEmpty) {
    out = t::kGlobPEmpty;
  } else if (r == t::kGlobRsEmptyClass) {
    out = t::kGlobPEmptyClass;
  } else if (r == t::kGlobRsInverted) {
    out = t::kGlobPInverted;
  } else if (r == t::kGlobRsUnclosedAlt) {
    out = t::kGlobPUnclosedAlt;
  } else if (r == t::kGlobRsUnclosedClass) {
    out = t::kGlobPUnclosedClass;
  } else if (r == t::kGlobRsStarStar) {
    // Shows the corrected pattern when one can be formed; otherwise the general advice on "**" is
    // given.
    if (auto rewritten = rewrite_star_star(e.pattern)) {
      out = fill(t::kGlobStarStarRewrite, {{"rewritten", *rewritten}});
    } else {
      out = t::kGlobStarStarDefault;
    }
  } else if (r == t::kGlobRsEndSlash || r == t::kGlobRsEmptySegment || r == t::kGlobRsStartSlash) {
    out = t::kGlobPSlashes;
  } else if (r == t::kGlobRsTrailingEscape) {
    out = t::kGlobPTrailingEscape;
  } else if (r == t::kGlobRsNested) {
    out = t::kGlobPNested;
  } else if (r == t::kGlobRsTooMany) {
    out = t::kGlobPTooMany;
  } else if (r == t::kGlobRsAltSlash) {
    out = t::kGlobPAltSlash;
  } else if (r == t::kGlobRsDots) {
    out = t::kGlobPDots;
  } else if (r == t::kGlobRsExpand) {
    out = t::kGlobPExpand;
  } else {
    out = t::kGlobPOther;
  }
  out += t::kVGlobSummary;
  return out;
}

// Only the head depends on the reason for the failure; the pieces on operators, sack and fold
// follow for all three.
std::string operator_help(const ValueError::OperatorFailed& e) {
  std::string out;
  if (std::holds_alternative<OperatorFailure::Overflow>(e.kind.kind)) {
    out = fill(t::kVOpOverflow, {{"operator", e.operator_}});
  } else if (std::holds_alternative<OperatorFailure::DivisionByZero>(e.kind.kind)) {
    out = fill(t::kVOpDivZero, {{"operator", e.operator_}});
  } else {
    // Relies on IncompatibleOperands being the only alternative left. A fourth one would still
    // compile but make std::get throw, so it needs its own branch above.
    const auto& k = std::get<OperatorFailure::IncompatibleOperands>(e.kind.kind);
    out = fill(t::kVOpIncompatible, {{"operator", e.operator_}, {"expected", k.expected}});
  }
  out += t::kVOpOperators;
  out += t::kVOpSack;
  out += t::kVOpFold;
  if (e.operator_ == "normSack") out += t::kVOpNormSack;
  return out;
}

}  // namespace

// Each lambda returns a std::string, so the optional is set for all kinds. As in message(), a new
// kind does not compile until it has a lambda here.
std::optional<std::string> ValueError::help() const {
  return std::visit(
      Overloaded{
          [](const CastException& e) { return cast_help(e); },
          [](const IncomparableValues& e) { return order_help(e); },
          [](const PropertyNotFound& e) { return property_not_found_help(e); },
          [](const UndeclaredLabel& e) { return fill(t::kVUndeclaredLabel, {{"label", e.label}}); },
          [](const InvalidTypeOperation&) { return std::string(t::kVInvalidTypeOperation); },
          [](const PathNotDefined&) { return std::string(t::kVPathNotDefined); },
          [](const InvalidNumber&) { return std::string(t::kVInvalidNumber); },
          [](const UnsupportedCastTarget& e) {
            return fill(t::kVUnsupportedCastTarget, {{"target", e.target}, {"reason", e.reason}});
          },
          [](const LocalElementType& e) { return local_element_help(e); },
          [](const LabelStepElementKind& e) { return label_step_help(e); },
          [](const ListFunctionInput& e) { return list_function_help(e); },
          [](const StringFunctionInput& e) { return string_function_help(e); },
          [](const SampleWeight&) { return std::string(t::kVSampleWeight); },
          [](const InvalidJsonPath&) { return std::string(t::kVInvalidJsonPath); },
          [](const InvalidGlobPattern& e) { return glob_help(e); },
          [](const InvalidRegex&) {
            std::string out(t::kVInvalidRegexHead);
            out += text::kRegexEngine;
            out += " (";
            out += text::kRegexSyntaxDoc;
            out += ")";
            out += t::kVInvalidRegexTail;
            return out;
          },
          [](const NumericIdComparison& e) { return fill(t::kVNumericIdHelp, {{"fix", e.fix}}); },
          [](const OperatorFailed& e) { return operator_help(e); },
      },
      kind_);
}

}  // namespace marrowvine::error
