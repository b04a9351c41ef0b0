// Help texts that suggest a larger limit or rebuild the failing query: timeouts, loops, resource limits,
// permissions and glob_path() depths.
#include <fmt/format.h>

#include <limits>

#include "error/help_builders.hpp"
#include "error/help_texts.hpp"
#include "error/text_util.hpp"

namespace marrowvine::error {

namespace {
namespace t = texts;
using text::fill;
using text::starts_with;

// The steps joined with ".", a map argument after a string argument written as a map literal.
std::string render(const std::vector<std::string>& steps) {
  // Joining comes first, so the search below runs over one string for the whole query.
  std::string joined = text::join(steps, ".");
  std::string out;
  // Each rewritten map argument adds one character, so this leaves room for eight before the
  // string has to grow.
  out.reserve(joined.size() + 8);
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // The pattern is a closing quote, comma, space and opening brace. For example, glob_path("**",
    // {max_depth: 3}) becomes glob_path("**", #{max_depth: 3}).
    if (joined.compare(i, 4, "\", {") == 0) {
      out += "\", #{";
      // The pattern has four characters; three are skipped here and the loop's own increment skips
      // the last.
      i += 3;
      continue;
    }
    out.push_back(joined[i]);
  }
  return out;
}

// Each prefix includes the opening parenthesis, so "out(" does not match out_e(...), which needs
// its own entry. Only the start of the step counts: where(out()) is not navigation.
bool is_navigation(std::string_view step) {
  for (std::string_view prefix : {"out(", "in(", "both(", "out_e(", "in_e(", "both_e(", "out_v(", "in_v(", "both_v(",
                                  "other_v("}) {
    if (starts_with(step, prefix)) return true;
  }
  return false;
}

// Works on a copy, so the caller's steps stay unchanged for the next suggestion. The new step goes
// after the first one: v(), out() with limit(1000) gives v(), limit(1000), out(). An empty list
// takes it at the front, since the index is capped at the size.
std::vector<std::string> with_second(const std::vector<std::string>& steps, std::string inserted) {
  std::vector<std::string> copy = steps;
  copy.insert(copy.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(1, copy.size())), std::move(inserted));
  return copy;
}

constexpr std::string_view kMaxDepthPrefix = ", {max_depth: ";
}  // namespace

// Both views point into the given step, so its string must outlive them and stay unmodified. For
// glob_path("**", {max_depth: 3}) the head is glob_path("**" and the rest is , {max_depth: 3})
// with its leading comma. A step of another kind, or one whose quote never closes, gives nullopt.
std::optional<std::pair<std::string_view, std::string_view>> split_glob_path_step(std::string_view step) {
  constexpr std::string_view opening = "glob_path(\"";
  if (step.size() <= 10 || !starts_with(step, opening)) return std::nullopt;
  for (std::size_t i = opening.size(); i < step.size(); ++i) {
    if (step[i] == '\\') {
      // Skips the character after a backslash, so an escaped quote inside the pattern does not end
      // it.
      ++i;
      continue;
    }
    if (step[i] == '"') return std::make_pair(step.substr(0, i + 1), step.substr(i + 1));
  }
  return std::nullopt;
}

// Builds several variants of one query, each from its own copy of the steps, and puts them in a
// single text. When no steps are known, a sample query stands in, so the later code can rely on at
// least one step.
std::string timeout_help(std::uint64_t limit_ms, const StepTexts& steps) {
  const std::vector<std::string> s =
      steps && !steps->empty() ? *steps : std::vector<std::string>{"v()", "out()", "out()", "count()"};
  const std::string query = render(s);
  const std::string n = std::to_string(text::doubled_limit(limit_ms));

  std::string glob;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto split = split_glob_path_step(s[i]);
    // Looks for a recursive pattern that does not yet open its options with a depth. Only the
    // first such step is rewritten; if there is none, glob stays empty and its sentence drops out
    // of the help.
    if (!split || !text::contains(split->first, "**") || starts_with(split->second, kMaxDepthPrefix)) continue;
    auto [head, rest] = *split;
    std::vector<std::string> copy = s;
    // An existing options map keeps its entries: the leading comma, space and brace are cut off
    // and the depth is put in front of them. Without a map, a new one goes before the closing
    // parenthesis, so glob_path("**") becomes glob_path("**", {max_depth: 3}).
    copy[i] = starts_with(rest, ", {") ? std::string(head) + ", {max_depth: 3, " + std::string(rest.substr(3))
                                       : std::string(head) + ", {max_depth: 3}" + std::string(rest);
    glob = fill(t::kTimeoutGlobSentence, {{"query", render(copy)}});
    break;
  }
  std::string repeat = text::contains(query, "repeat(") ? std::string(t::kTimeoutRepeatSentence) : std::string();

  std::vector<std::string> barriers;
  bool added = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    barriers.push_back(s[i]);
    // A barrier goes between two neighbouring navigation steps. The sample v(), out(), out(),
    // count() gives v().out().barrier().out().count(). With no such pair, added stays false and a
    // fixed example is used.
    if (i + 1 < s.size() && is_navigation(s[i]) && is_navigation(s[i + 1])) {
      barriers.push_back("barrier()");
      added = true;
    }
  }
  std::string barrier = added ? render(barriers) : std::string(t::kTimeoutDefaultBarrier);
  std::string label = render(with_second(s, "has_label(\"<label>\")"));
  std::string limit = render(with_second(s, "limit(1000)"));
  std::string budget = std::to_string(limit_ms);
  return fill(t::kTimeoutHelp, {{"limit_ms", budget},
                                {"repeat", repeat},
                                {"glob", glob},
                                {"barrier", barrier},
                                {"label", label},
                                {"limit", limit},
                                {"n", n},
                                {"query", query}});
}

std::string repeat_limit_help(std::uint32_t max_loops, const std::optional<std::string>& loop_name,
                              std::string_view body, const StepTexts& steps) {
  // Rebuilds the loop with its name, if it has one, as the first argument. The suffix lands inside
  // the parentheses, so body out() with .barrier() gives repeat(out().barrier()), which applies to
  // each round and not to the finished loop.
  auto loop = [&](std::string_view suffix) {
    if (loop_name) return fmt::format("repeat(\"{}\", {}{})", *loop_name, body, suffix);
    return fmt::format("repeat({}{})", body, suffix);
  };
  std::string r1 = loop("");
  std::string r2 = loop(".simple_path()");
  std::string r3 = loop(".barrier()");
  // Doubling in 64 bits avoids wrapping round. A limit of 3000000000 becomes 6000000000 and is
  // then capped at 4294967295, the largest 32-bit value.
  std::string n = std::to_string(std::min<std::uint64_t>(std::uint64_t{max_loops} * 2, 4294967295u));
  std::string query;
  std::string start = "v()";
  if (steps && !steps->empty()) {
    query = text::join(*steps, ".");
    for (std::size_t i = 0; i < steps->size(); ++i) {
      const std::string& step = (*steps)[i];
      // The modulators may be written before repeat(), so the first of these four steps marks
      // where the loop begins. For v(), has_label("a"), emit(), repeat(out()), start becomes
      // v().has_label("a").
      if (starts_with(step, "repeat(") || starts_with(step, "emit(") || starts_with(step, "until(") ||
          starts_with(step, "times(")) {
        // If the loop is the first step there is nothing before it, and start keeps its default
        // v().
        if (i > 0) start = text::join(std::vector<std::string>(steps->begin(), steps->begin() + static_cast<std::ptrdiff_t>(i)), ".");
        break;
      }
    }
  } else {
    query = "v()." + r1;
  }
  std::string max = std::to_string(max_loops);
  return fill(t::kRepeatLimitHelp,
              {{"max_loops", max}, {"r1", r1}, {"r2", r2}, {"r3", r3}, {"n", n}, {"query", query}, {"start", start}});
}

std::string resource_limit_help(std::string_view limit, std::optional<std::uint64_t> max,
                                std::optional<std::uint64_t> observed) {
  // The suggested value derives from the current maximum; when that is unknown, one million is
  // proposed.
  const std::string v = std::to_string(max ? text::doubled_limit(*max) : 1000000);
  // Gives an empty string for a missing number, so the phrase with its brackets or lead-in
  // disappears as a whole from the help.
  auto shown = [](std::optional<std::uint64_t> value, std::string_view tpl) {
    return value ? fill(tpl, {{"v", std::to_string(*value)}}) : std::string();
  };
  if (limit == "memory.limit") {
    std::string bound = shown(max, " ({v} bytes)");
    std::string seen = shown(observed, "; it reached {v} bytes");
    std::string host = std::string(t::kResMemoryHostHead) + std::string(text::kHostLanguage) + std::string(t::kResMemoryHostTail);
    return fill(t::kResMemoryHelp, {{"bound", bound}, {"observed", seen}, {"v", v}, {"host", host}});
  }
  if (limit == "traversal.max_traversers") {
    return fill(t::kResMaxTraversersHelp, {{"bound", shown(max, " ({v})")}, {"v", v}});
  }
  if (limit == "traversal.max_materialized_bytes") {
    std::string bound = shown(max, " ({v} bytes)");
    std::string seen = shown(observed, "; this one needed at least {v} bytes");
    return fill(t::kResMaxMaterializedHelp, {{"bound", bound}, {"observed", seen}, {"v", v}});
  }
  if (limit == "traversal.max_string_bytes") {
    std::string bound = shown(max, " ({v} bytes)");
    std::string seen = shown(observed, "; this one would be {v} bytes");
    return fill(t::kResMaxStringHelp, {{"bound", bound}, {"observed", seen}, {"v", v}});
  }
  if (limit == "traversal.max_value_depth") {
    return fill(t::kResMaxValueDepthHelp, {{"bound", shown(max, " ({v} levels)")}, {"v", v}});
  }
  // Has to be tested before the general "script." branch below, which would otherwise take this
  // name too.
  if (limit == "script.max_value_depth") {
    return fill(t::kResScriptValueDepthHelp, {{"bound", shown(max, " ({v} levels)")}, {"v", v}});
  }
  if (starts_with(limit, "script.")) {
    std::string_view name = limit;
    while (starts_with(name, "script.")) name.remove_prefix(7);
    // The setting name without its prefix is also shown as a flag, with hyphens for underscores:
    // script.max_call_depth gives the name max_call_depth and the flag max-call-depth.
    std::string flag(name);
    for (char& c : flag) {
      if (c == '_') c = '-';
    }
    std::string bound = shown(max, " of {v}");
    return fill(t::kResScriptHelp, {{"limit", limit}, {"bound", bound}, {"name", name}, {"v", v}, {"flag", flag}});
  }
  // Unrecognised limit names still get a suggestion, but the maximum and the observed value are
  // not shown.
  return fill(t::kResDefaultHelp, {{"limit", limit}, {"v", v}});
}

// Builds the general advice first and adds a note chosen by the kind of resource. The note stays
// empty for custom resources and for data actions other than read, create, update and delete.
std::string permission_denied_help(std::string_view step, const AccessRequest& request) {
  std::string note;
  switch (request.resource_kind) {
    case ResourceKind::Data:
      if (request.action_kind == ActionKind::Read) {
        note = t::kPermNoteDataRead;
      } else if (request.action_kind == ActionKind::Create || request.action_kind == ActionKind::Update ||
                 request.action_kind == ActionKind::Delete) {
        note = fill(t::kPermNoteDataWrite, {{"step", step}});
      }
      break;
    case ResourceKind::Schema: note = t::kPermNoteSchema; break;
    case ResourceKind::Definition: note = t::kPermNoteDefinition; break;
    case ResourceKind::File:
      note = std::string(t::kPermNoteFileHead) + std::string(text::kScriptLanguage) + "'s import" +
             std::string(t::kPermNoteFileTail);
      break;
    case ResourceKind::Option: note = t::kPermNoteOption; break;
    case ResourceKind::Custom: break;
  }
  std::string shown = request.display();
  std::string out = fill(t::kPermissionHelpHead, {{"step", step},
                                                  {"request", shown},
                                                  {"action", display_name(request.action_kind)},
                                                  {"resource", display_name(request.resource_kind)}});
  // The host language's name and the full stop complete the sentence begun by the head text, so
  // they must come before the note.
  out += text::kHostLanguage;
  out += ".";
  out += note;
  return out;
}

// Finds the first glob_path() step whose max_depth lies outside 1 to 4294967295 and shows the
// query with that number corrected. Steps with a usable depth are passed over, and if none needs
// correcting a default query is shown.
std::string glob_path_max_depth_help(const StepTexts& steps) {
  std::optional<std::vector<std::string>> corrected;
  if (steps) {
    for (std::size_t i = 0; i < steps->size() && !corrected; ++i) {
      auto split = split_glob_path_step((*steps)[i]);
      if (!split || !starts_with(split->second, kMaxDepthPrefix)) continue;
      std::string_view after = split->second.substr(kMaxDepthPrefix.size());
      std::size_t len = (!after.empty() && after[0] == '-') ? 1 : 0;
      std::size_t digits_from = len;
      while (len < after.size() && after[len] >= '0' && after[len] <= '9') ++len;
      // No digits follow, as with a variable name or a lone minus sign, so there is no number to
      // correct.
      if (len == digits_from) continue;
      // A run too long for a 128-bit integer is left alone.
      const __int128 max128 = ((static_cast<__int128>(1) << 126) - 1) + (static_cast<__int128>(1) << 126);
      __int128 value = 0;
      bool fits = true;
      for (std::size_t k = digits_from; k < len; ++k) {
        int digit = after[k] - '0';
        // Tested before the multiplication, because signed overflow is undefined. The bound is
        // 2^127 - 1, built from two halves so that computing it does not overflow either.
        if (value > (max128 - digit) / 10) {
          fits = false;
          break;
        }
        value = value * 10 + digit;
      }
      if (!fits) continue;
      if (digits_from == 1) value = -value;
      std::string fixed;
      // Moves the value to the nearer end of the range: -3 and 0 become 1, and 5000000000 becomes
      // 4294967295.
      if (value <= 0) {
        fixed = "1";
      } else if (value > 4294967295) {
        fixed = "4294967295";
      } else {
        continue;
      }
      std::vector<std::string> copy = *steps;
      // Only the digits and their sign are replaced; whatever follows them, such as further
      // options and the closing brackets, is carried over from the original step.
      copy[i] = std::string(split->first) + std::string(kMaxDepthPrefix) + fixed + std::string(after.substr(len));
      corrected = std::move(copy);
    }
  }
  std::string query = corrected ? render(*corrected) : std::string(t::kGlobDepthDefaultQuery);
  return fill(t::kGlobDepthHelp, {{"query", query}});
}

// Shows the modulator wrongly placed before repeat() and then after it. With times(2) and no
// prefix, the pair is g.v().times(2).repeat(__.out()) and g.v().repeat(__.out()).times(2).
std::string repeat_without_body_help(std::string_view modulator, const std::optional<std::string>& prefix) {
  std::string p = prefix ? *prefix : std::string("g.v()");
  // The prefix may or may not end in a dot; adding it only when absent avoids a double dot in both
  // queries.
  if (!text::ends_with(p, ".")) p += ".";
  std::string before = p + std::string(modulator) + ".repeat(__.out())";
  std::string after = p + "repeat(__.out())." + std::string(modulator);
  return fill(t::kRepeatWithoutBodyHelp, {{"modulator", modulator}, {"before", before}, {"after", after}});
}

// This text and the next two do not depend on the failing query, so they are returned as they
// stand, without filling placeholders.
std::string property_map_help() { return std::string(t::kPropertyMapHelp); }
std::string repeat_inject_help() { return std::string(t::kRepeatInjectHelp); }
std::string add_e_endpoint_help() { return std::string(t::kAddEEndpointHelp); }

}  // namespace marrowvine::error
