// Help for failed math() expressions: the language summary and the user's query corrected where possible.
#include <algorithm>

#include "base/ascii.hpp"
#include "base/math_functions.hpp"
#include "error/help_builders.hpp"
#include "error/help_texts.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;

// The list is built from the function table itself on each call, so a function added to ENTRIES
// shows up in the help without touching the template text.
std::string language_text() {
  std::vector<std::string_view> names;
  for (const auto& f : base::math_functions::ENTRIES) names.push_back(f.name);
  return fill(t::kMathLanguageText, {{"functions", text::join(names, ", ")}});
}

using base::ascii::is_ident_char;
using base::ascii::is_ident_start;
}  // namespace

// Results keep the order in which close_entries yields them, and each carries its distance so that
// the caller can rank them.
std::vector<CloseFunction> math_close_functions(std::string_view name) {
  std::vector<CloseFunction> out;
  for (const auto& [distance, f] : base::math_functions::close_entries(name)) {
    out.push_back({distance, f->name, f->description});
  }
  return out;
}

// Copies expr in one pass and swaps whole identifiers equal to from, leaving quoted text and names
// after a dot as they are. With from "value" and to "_", the text value + values + a.value becomes
// _ + values + a.value. The result may be longer than expr, so the reserve is only a starting
// size.
std::string math_replace_identifier(std::string_view expr, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(expr.size());
  std::size_t i = 0;
  while (i < expr.size()) {
    char c = expr[i];
    if (c == '\'' || c == '"') {
      out.push_back(c);
      ++i;
      while (i < expr.size()) {
        char d = expr[i];
        // A backslash carries the next character with it, so an escaped quote does not end the
        // string. If the backslash is the last character, i steps one past the end, which both
        // loop conditions tolerate.
        if (d == '\\') {
          out.push_back(d);
          if (i + 1 < expr.size()) out.push_back(expr[i + 1]);
          i += 2;
          continue;
        }
        out.push_back(d);
        ++i;
        // Only the quote character that opened the string closes it; an unclosed string is copied
        // through to the end of expr.
        if (d == c) break;
      }
      continue;
    }
    if (is_ident_start(c)) {
      std::size_t end = i;
      while (end < expr.size() && is_ident_char(expr[end])) ++end;
      std::string_view word = expr.substr(i, end - i);
      // A name right after a dot belongs to a path such as a.value and is not a variable of its
      // own, so it must keep its spelling.
      bool after_dot = i > 0 && expr[i - 1] == '.';
      out.append(word == from && !after_dot ? to : word);
      // The loop advances here only because an identifier's start character also counts as an
      // identifier character, which puts end past i.
      i = end;
      continue;
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

// Rebuilds the whole query with one math() step changed, or gives nullopt when there are no steps
// or none matches expr exactly. Steps v() and math("x + 1") with insert as("x") and an unchanged
// expression give g.v().as("x").math("x + 1").
std::optional<std::string> math_rewrite_query(const StepTexts& steps, std::string_view expr,
                                              const std::optional<std::string>& insert, std::string_view replacement) {
  if (!steps) return std::nullopt;
  const std::string target = "math(\"" + std::string(expr) + "\")";
  std::vector<std::string> kept;
  bool replaced = false;
  for (const std::string& step : *steps) {
    // Steps marked this way are left out of the suggested query, before any comparison with the
    // target.
    if (text::ends_with(step, " [display]")) continue;
    // Only the first matching step is changed; later identical ones are copied as they stand.
    if (!replaced && step == target) {
      if (insert) kept.push_back(*insert);
      kept.push_back("math(\"" + std::string(replacement) + "\")");
      replaced = true;
      continue;
    }
    kept.push_back(step);
  }
  if (!replaced) return std::nullopt;
  return "g." + text::join(kept, ".");
}

std::string math_expression_help(std::string_view expr, const MathErrorKind& kind, const StepTexts& steps) {
  const std::string g = language_text();
  using K = MathErrorKind;
  if (std::holds_alternative<K::Syntax>(kind.kind)) return fill(t::kMathSyntaxHelp, {{"G", g}});
  if (const auto* f = std::get_if<K::UnknownFunction>(&kind.kind)) {
    // The lowered copy serves the lookup alone. The replacement below compares exactly, so it
    // needs the name as the user spelled it: SQRT is looked up as sqrt but replaced as SQRT.
    std::string lower = f->name;
    for (char& c : lower) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::vector<CloseFunction> candidates = math_close_functions(lower);
    // Nearest name first, ties in alphabetical order, so the suggested fix does not depend on the
    // order of the function table.
    std::stable_sort(candidates.begin(), candidates.end(), [](const CloseFunction& a, const CloseFunction& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.name < b.name;
    });
    if (candidates.empty()) return fill(t::kMathUnknownFunctionShortHelp, {{"name", f->name}, {"G", g}});
    std::string fixed = math_replace_identifier(expr, f->name, candidates.front().name);
    std::string example = math_rewrite_query(steps, expr, std::nullopt, fixed)
                              .value_or(fill(t::kMathFixedExample, {{"fixed", fixed}}));
    std::vector<std::string> shown;
    for (const CloseFunction& c : candidates) shown.push_back(std::string(c.name) + " (" + std::string(c.description) + ")");
    std::string list = text::join(shown, ", ");
    return fill(t::kMathUnknownFunctionHelp, {{"name", f->name}, {"list", list}, {"example", example}, {"G", g}});
  }
  if (const auto* v = std::get_if<K::UnknownVariable>(&kind.kind)) {
    if (v->name == "value") {
      std::string fixed = math_replace_identifier(expr, "value", "_");
      std::string example = math_rewrite_query(steps, expr, std::nullopt, fixed)
                                .value_or(fill(t::kMathFixedExample, {{"fixed", fixed}}));
      return fill(t::kMathValueHelp, {{"example", example}, {"G", g}});
    }
    // Two remedies are offered: label an earlier point of the query with the name, keeping the
    // expression as it is, or read the name from the current value, which turns x + 1 into _.x +
    // 1.
    std::string label = "as(\"" + v->name + "\")";
    std::string labelled = math_rewrite_query(steps, expr, label, expr)
                               .value_or(fill(t::kMathLabelledExample, {{"name", v->name}, {"expr", expr}}));
    std::string nested = math_replace_identifier(expr, v->name, "_." + v->name);
    return fill(t::kMathUnknownVariableHelp,
                {{"name", v->name}, {"labelled", labelled}, {"expr", expr}, {"nested", nested}});
  }
  if (const auto* b = std::get_if<K::BadPath>(&kind.kind)) return fill(t::kMathBadPathHelp, {{"path", b->path}});
  if (const auto* n = std::get_if<K::NotANumber>(&kind.kind)) {
    std::optional<std::string> example;
    // Converting ahead of math() is suggested only when the value itself, path "_", is not a
    // number; for a deeper path, or when the query cannot be rebuilt, the fixed example is used.
    if (n->path == "_") example = math_rewrite_query(steps, expr, std::string("as_number(GType.DOUBLE)"), expr);
    if (!example) example = fill(t::kMathNotANumberExample, {{"expr", expr}});
    return fill(t::kMathNotANumberHelp, {{"path", n->path}, {"actual", n->actual}, {"example", *example}});
  }
  if (const auto* z = std::get_if<K::Null>(&kind.kind)) {
    std::string_view shown = z->path == "_" ? expr : std::string_view("_ + 1");
    return fill(t::kMathNullHelp, {{"path", z->path}, {"shown", shown}});
  }
  if (std::holds_alternative<K::DivisionByZero>(kind.kind)) return fill(t::kMathDivisionByZeroHelp, {{"expr", expr}});
  return fill(t::kMathInternalHelp, {{"expr", expr}});
}

}  // namespace marrowvine::error
