/*
 * Checks help texts that are computed from a failing query, limit or expression: each test hands
 * inputs to a builder function and compares the string it returns. Full comparisons use the t::
 * text constants, with fill() putting in the values, while longer texts are searched for one
 * sentence or one example query, which after() cuts out. Steps holds a query as one string per
 * step, and std::nullopt stands for a query that is not known. Suggested limits follow one
 * pattern: twice the old bound, but at least 1 and no more than the integer type can hold.
 */
#include <gtest/gtest.h>

#include "error/help_builders.hpp"
#include "render_support.hpp"

namespace marrowvine::error {
namespace {

using namespace testing;
using Steps = std::vector<std::string>;
using TE = TraverserError;

// The example query that follows a fixed phrase of a help text, up to the next ".\n" or the end.
std::string after(const std::string& help, const std::string& phrase) {
  // An absent phrase gives the marker <missing>, so a test can also expect that a sentence was
  // left out. The search for the end starts behind the phrase, which keeps an earlier sentence end
  // from cutting the result. Only a full stop followed by a line break ends the query, since dots
  // also separate its steps. At the very end of a text the last full stop therefore stays in the
  // result.
  std::size_t at = help.find(phrase);
  if (at == std::string::npos) return "<missing>";
  at += phrase.size();
  std::size_t end = help.find(".\n", at);
  return help.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(TimeoutHelp, DefaultStepsAndSuggestedBudget) {
  // Without steps the examples are built on v().out().out().count(). Each phrase picks one piece
  // of advice: the first puts barrier() between the two hops, the second adds a label filter after
  // v(), the third a limit.
  std::string h = timeout_help(30000, std::nullopt);
  EXPECT_NE(h.find("budget of 30000 ms."), std::string::npos);
  EXPECT_EQ(after(h, "each distinct one once, for example g."), "v().out().barrier().out().count()");
  EXPECT_EQ(after(h, "has_id(), for example g."), "v().has_label(\"<label>\").out().out().count()");
  EXPECT_EQ(after(h, "with limit(), for example g."), "v().limit(1000).out().out().count()");
  EXPECT_NE(h.find("g.with(\"evaluationTimeout\", 60000).v().out().out().count()."), std::string::npos);
  // The advice on repeat() and on glob_path() depends on the query having such a step, and the
  // default query has neither.
  EXPECT_EQ(h.find("repeat() loop"), std::string::npos);
  EXPECT_EQ(h.find("glob_path() with max_depth"), std::string::npos);
  // The suggestion doubles the budget, so 30000 gives 60000. Doubling 0 would suggest 0 again, so
  // 1 is expected. Doubling 2^63 would not fit in 64 bits, so the result stays at 2^64 - 1, which
  // is 18446744073709551615.
  EXPECT_NE(timeout_help(0, std::nullopt).find("\"evaluationTimeout\", 1)"), std::string::npos);
  EXPECT_NE(timeout_help(std::uint64_t{1} << 63, std::nullopt).find("\"evaluationTimeout\", 18446744073709551615)"),
            std::string::npos);
  // An empty step list counts as an unknown query, not as a query without steps.
  EXPECT_EQ(timeout_help(5, Steps{}), timeout_help(5, std::nullopt));
}

TEST(TimeoutHelp, BarrierQueryAndSentences) {
  // The query v().count() has no hop next to which a barrier could go, so a fixed query with three
  // hops is expected. In the second case a barrier follows out() and in() but not out_e(), because
  // no further hop comes after the last one.
  EXPECT_EQ(after(timeout_help(1, Steps{"v()", "count()"}), "each distinct one once, for example g."),
            "v().out().barrier().out().barrier().out().count()");
  EXPECT_EQ(after(timeout_help(1, Steps{"v()", "out()", "in()", "out_e()"}), "each distinct one once, for example g."),
            "v().out().barrier().in().barrier().out_e()");
  // Puts one step behind v() and returns the example query of the depth advice, or <missing> when
  // that advice is not given.
  auto glob = [](std::string step) {
    return after(timeout_help(1, Steps{"v()", std::move(step)}), "the deepest level below the start vertex it visits, for example g.");
  };
  // The depth becomes the first entry of the options map, and the map is written with #{ in the
  // query although the step text shows a plain {. Options that are already there are kept, so {k:
  // 1} becomes #{max_depth: 3, k: 1}.
  EXPECT_EQ(glob("glob_path(\"**/*.rs\")"), "v().glob_path(\"**/*.rs\", #{max_depth: 3})");
  EXPECT_EQ(glob("glob_path(\"**\", {k: 1})"), "v().glob_path(\"**\", #{max_depth: 3, k: 1})");
  // A step that already sets max_depth gets no depth advice, and neither does a pattern without
  // **.
  EXPECT_EQ(glob("glob_path(\"**\", {max_depth: 9})"), "<missing>");
  EXPECT_EQ(glob("glob_path(\"src/*\")"), "<missing>");
  // The line break in front of the sentence is part of the search, so the sentence must also start
  // on a line of its own.
  EXPECT_NE(timeout_help(1, Steps{"v()", "repeat(__.out())"}).find("\n" + std::string(t::kTimeoutRepeatSentence)),
            std::string::npos);
}

TEST(SplitGlobPathStep, EscapedQuotesAndShortTexts) {
  // The step is cut right behind the quote that closes the pattern, so the second part holds the
  // options and the closing bracket but no pattern text. The quote after the letter a is escaped
  // and must not count as the closing one; cutting there would leave ** and the real closing quote
  // in the second part.
  auto split = split_glob_path_step("glob_path(\"a\\\"**\", {k: 1})");
  // Stops the test here when there is no split, since the next lines dereference the optional.
  ASSERT_TRUE(split);
  EXPECT_EQ(split->first, "glob_path(\"a\\\"**\"");
  EXPECT_EQ(split->second, ", {k: 1})");
  // No split is possible when the pattern is never closed, whether or not text follows the opening
  // quote, or when the step is not glob_path().
  EXPECT_FALSE(split_glob_path_step("glob_path(\""));
  EXPECT_FALSE(split_glob_path_step("glob_path(\"abc"));
  EXPECT_FALSE(split_glob_path_step("out(\"abcdefghij\")"));
}

TEST(RepeatLimitHelp, SuggestionsAndStart) {
  std::string h = repeat_limit_help(10000, std::nullopt, "__.out()", std::nullopt);
  // The limit is doubled from 10000 to 20000, and the loop body is copied into every example
  // checked here. times() goes behind repeat(), while simple_path() and barrier() are added at the
  // end of the body, because they have to act in each iteration.
  EXPECT_NE(h.find("g.with(\"repeat.max_loops\", 20000).v().repeat(__.out())."), std::string::npos);
  EXPECT_NE(h.find("for example repeat(__.out()).times(3)."), std::string::npos);
  EXPECT_NE(h.find("for example repeat(__.out().simple_path())."), std::string::npos);
  EXPECT_NE(h.find("for example repeat(__.out().barrier())."), std::string::npos);
  // Twice 3000000000 is 6000000000, which is above the 32-bit maximum, so 4294967295 is suggested.
  EXPECT_NE(repeat_limit_help(3000000000u, std::nullopt, "b", std::nullopt).find("\"repeat.max_loops\", 4294967295)"),
            std::string::npos);
  // With the steps known, the examples are made from the caller's own query. The glob_path()
  // example keeps the steps before repeat() and puts glob_path() in its place, while the raised
  // limit is shown on the complete query, count() included.
  std::string located =
      repeat_limit_help(5, std::nullopt, "__.out()", Steps{"v()", "has_label(\"person\")", "repeat(__.out())", "count()"});
  EXPECT_NE(located.find("g.v().has_label(\"person\").glob_path(\"**/*.rs\")"), std::string::npos);
  EXPECT_NE(located.find("\"repeat.max_loops\", 10).v().has_label(\"person\").repeat(__.out()).count()."), std::string::npos);
  // A loop label stays the first argument of repeat(), and barrier() still goes to the end of the
  // body.
  EXPECT_NE(repeat_limit_help(5, "l", "__.in()", std::nullopt).find("repeat(\"l\", __.in().barrier())"), std::string::npos);
  // When repeat() is the first step there is nothing in front of it to keep, so the example has to
  // supply v() itself.
  EXPECT_NE(repeat_limit_help(5, std::nullopt, "b", Steps{"repeat(b)"}).find("g.v().glob_path("), std::string::npos);
}

TEST(ResourceLimitHelp, ByLimitKey) {
  std::string traversers = resource_limit_help("traversal.max_traversers", std::nullopt, std::nullopt);
  // Without a bound the bracketed number is left out and 1000000 is suggested.
  EXPECT_EQ(traversers, fill(t::kResMaxTraversersHelp, {{"bound", ""}, {"v", "1000000"}}));
  // The suggestion is twice the bound, 14 for a bound of 7, which also leaves room for the
  // observed 9. This text does not print the observed value.
  EXPECT_EQ(resource_limit_help("traversal.max_traversers", 7, 9), fill(t::kResMaxTraversersHelp, {{"bound", " (7)"}, {"v", "14"}}));
  // A script limit appears in three spellings: the full key, the key without its script. prefix,
  // and that short name with hyphens for the flag.
  EXPECT_EQ(resource_limit_help("script.max_operations", 50000, std::nullopt),
            fill(t::kResScriptHelp, {{"limit", "script.max_operations"},
                                     {"bound", " of 50000"},
                                     {"name", "max_operations"},
                                     {"v", "100000"},
                                     {"flag", "max-operations"}}));
  // A doubled script. prefix must vanish completely, because the short name becomes part of a
  // method name, where a dot cannot stand.
  EXPECT_EQ(resource_limit_help("script.script.max_call_levels", std::nullopt, std::nullopt).find("with_max_call_levels(1000000)") !=
                std::string::npos,
            true);
  EXPECT_EQ(resource_limit_help("script.max_value_depth", 64, std::nullopt),
            fill(t::kResScriptValueDepthHelp, {{"bound", " (64 levels)"}, {"v", "128"}}));
  EXPECT_EQ(resource_limit_help("traversal.max_materialized_bytes", 10, 20),
            fill(t::kResMaxMaterializedHelp,
                 {{"bound", " (10 bytes)"}, {"observed", "; this one needed at least 20 bytes"}, {"v", "20"}}));
  // The observed 20 is printed but does not steer the suggestion: with no bound to double, 1000000
  // is used again.
  EXPECT_EQ(resource_limit_help("traversal.max_string_bytes", std::nullopt, 20),
            fill(t::kResMaxStringHelp, {{"bound", ""}, {"observed", "; this one would be 20 bytes"}, {"v", "1000000"}}));
  // A bound of 0 differs from no bound. It is printed as (0 levels), and 1 is suggested because
  // twice 0 would not raise anything.
  EXPECT_EQ(resource_limit_help("traversal.max_value_depth", 0, std::nullopt),
            fill(t::kResMaxValueDepthHelp, {{"bound", " (0 levels)"}, {"v", "1"}}));
  // A key without a text of its own falls back to a general sentence, which still doubles the
  // bound, from 3 to 6, and uses the key itself as the option name.
  EXPECT_EQ(resource_limit_help("other.limit", 3, std::nullopt),
            "The limit 'other.limit' was exceeded. Raise it through the option or configuration of the same name, for "
            "example g.with(\"other.limit\", 6).v().count().");
}

TEST(PermissionDeniedHelp, NotesByResourceAndAction) {
  // Fills the request with the enum values and with their display names, as the text needs both:
  // the enumerators for the C++ allow() call and the readable names for its first sentence.
  auto help = [](ActionKind a, ResourceKind r) {
    return permission_denied_help("drop()", AccessRequest{a, display_name(a), r, display_name(r)});
  };
  std::string read = help(ActionKind::Read, ResourceKind::Data);
  EXPECT_NE(read.find("allow(ActionKind::Read, ResourceKind::Data)"), std::string::npos);
  // A note follows directly on the sentence that ends with " in C++.". Execute on data and the
  // custom pair have no note, so their texts must stop at that sentence.
  EXPECT_TRUE(read.ends_with(" in C++." + std::string(t::kPermNoteDataRead)));
  EXPECT_TRUE(help(ActionKind::Execute, ResourceKind::Data).ends_with(" in C++."));
  EXPECT_TRUE(help(ActionKind::Custom, ResourceKind::Custom).ends_with(" in C++."));
  EXPECT_TRUE(help(ActionKind::Delete, ResourceKind::Data).ends_with("remove drop()() from the query to only read."));
  EXPECT_TRUE(help(ActionKind::Update, ResourceKind::Schema).ends_with(std::string(t::kPermNoteSchema)));
  EXPECT_TRUE(help(ActionKind::Read, ResourceKind::Definition).ends_with(std::string(t::kPermNoteDefinition)));
  EXPECT_TRUE(help(ActionKind::Update, ResourceKind::Option).ends_with(std::string(t::kPermNoteOption)));
  EXPECT_NE(help(ActionKind::Read, ResourceKind::File).find("GraphSource::file, Tendril's import) is decided per file."),
            std::string::npos);
  EXPECT_TRUE(help(ActionKind::Read, ResourceKind::Data).starts_with("'drop()' needs Read Data, which"));
}

TEST(GlobDepthHelp, CorrectsOutOfRangeDepths) {
  // The query is the last part of this text, so after() finds no line break and keeps the closing
  // full stop. That is why the expected strings end with a dot.
  auto query = [](std::string step) {
    return after(glob_path_max_depth_help(Steps{"v()", std::move(step)}), "For example g.");
  };
  // A depth outside 1 to 4294967295 is moved to the nearest end of that range: 0 and -3 become 1,
  // and 5000000000 becomes the maximum. Other options such as k: 1 are kept.
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: 0})"), "v().glob_path(\"**\", #{max_depth: 1}).");
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: -3, k: 1})"), "v().glob_path(\"**\", #{max_depth: 1, k: 1}).");
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: 5000000000})"), "v().glob_path(\"**\", #{max_depth: 4294967295}).");
  const std::string fallback = std::string(t::kGlobDepthDefaultQuery) + ".";
  // The default query is used when the given step offers nothing to correct. A depth of 7 is
  // already in range, x is not a number, and the long row of nines is not moved to the maximum as
  // 5000000000 is. Without steps there is no query to start from.
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: 7})"), fallback);
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: x})"), fallback);
  EXPECT_EQ(query("glob_path(\"**\", {max_depth: 999999999999999999999999999999999999999999})"), fallback);
  EXPECT_EQ(after(glob_path_max_depth_help(std::nullopt), "For example g."), fallback);
}

TEST(RepeatWithoutBodyHelp, PrefixForms) {
  // The same modulator is shown on both sides of repeat(), since its place decides whether it is
  // checked before or after each iteration. The prefix g. already ends with a dot and is used as
  // it stands.
  EXPECT_EQ(repeat_without_body_help("times(2)", "g."),
            "Write the loop body with repeat(). Before repeat(), times(2) is checked before each iteration, for example "
            "g.times(2).repeat(__.out()); after it, times(2) is checked after each iteration, for example "
            "g.repeat(__.out()).times(2).");
  // This prefix is a step without a closing dot, so one has to be put between it and the
  // modulator.
  EXPECT_NE(repeat_without_body_help("emit()", "__.out()").find("__.out().emit().repeat(__.out())"), std::string::npos);
}

TEST(MathHelp, UnknownFunctionCandidates) {
  auto names = [](std::string name) {
    std::vector<CloseFunction> c = math_close_functions(name);
    // Sorting by distance and then by name gives one fixed order, so the expectations do not
    // depend on the order in which the candidates are returned.
    std::stable_sort(c.begin(), c.end(), [](auto& a, auto& b) {
      return a.distance != b.distance ? a.distance < b.distance : a.name < b.name;
    });
    std::vector<std::string> out;
    for (auto& f : c) out.push_back(std::string(f.name) + ":" + std::to_string(f.distance));
    return out;
  };
  // The distance counts single-character edits. From lg it takes one insertion to reach log and
  // two to reach log2. From sine, dropping the e gives sin, replacing it with h gives sinh, and
  // asin needs an added a as well as the dropped e.
  EXPECT_EQ(names("lg"), (std::vector<std::string>{"log:1", "log2:2"}));
  EXPECT_EQ(names("sine"), (std::vector<std::string>{"sin:1", "sinh:1", "asin:2"}));
  EXPECT_EQ(names("sqrt"), (std::vector<std::string>{"sqrt:0", "cbrt:2"}));
  // Six letters have to go before logarithm becomes log, far more than in the other cases, yet log
  // is still expected as a candidate; the given name begins with it.
  EXPECT_EQ(names("logarithm"), (std::vector<std::string>{"log:6"}));
  // The name is compared without regard to case, so SQRT finds sqrt first and then cbrt, two
  // replacements away. The text quotes the name as written, while the example repeats the
  // expression with the corrected name.
  std::string sqrt = math_expression_help("SQRT(_)", MathErrorKind::UnknownFunction{"SQRT"}, std::nullopt);
  EXPECT_TRUE(sqrt.starts_with("'SQRT' is not a math() function; did you mean sqrt (square root), cbrt (cube root)? "
                               "For example g.v().values(\"age\").math(\"sqrt(_)\"). math() evaluates"));
  // With no candidate close enough, both the question and the example are left out, and the
  // general explanation follows at once.
  std::string none = math_expression_help("zzzzzz(_)", MathErrorKind::UnknownFunction{"zzzzzz"}, std::nullopt);
  EXPECT_TRUE(none.starts_with("'zzzzzz' is not a math() function. math() evaluates an equation"));
  EXPECT_TRUE(none.ends_with("The result is always a double."));
}

TEST(MathHelp, ReplaceIdentifierAndRewriteQuery) {
  // Only a free-standing identifier is replaced. value2 is a longer name, _.value is a property
  // behind a dot, and 'value' is a quoted literal, so all three stay.
  EXPECT_EQ(math_replace_identifier("value + value2 + _.value + 'value'", "value", "_"), "_ + value2 + _.value + 'value'");
  // The escaped quote does not end the literal, so the b inside it is kept and just the one after
  // the plus sign changes.
  EXPECT_EQ(math_replace_identifier("\"a\\\"b\" + b", "b", "c"), "\"a\\\"b\" + c");
  // There is no rewritten query without steps, nor when no math() step holds the failing
  // expression: here the query has math("b") but the error is about a + 1.
  EXPECT_FALSE(math_rewrite_query(std::nullopt, "a + 1", std::nullopt, "x"));
  EXPECT_FALSE(math_rewrite_query(Steps{"v()", "math(\"b\")"}, "a + 1", std::nullopt, "x"));
  // The extra step goes right before the math() step that holds the expression. The query ends
  // with that step, so the to_table() display step behind it does not reach the example.
  EXPECT_EQ(math_rewrite_query(Steps{"v()", "values(\"age\")", "math(\"a + 1\")", "to_table() [display]"}, "a + 1",
                               std::string("as(\"a\")"), "a + 1"),
            "g.v().values(\"age\").as(\"a\").math(\"a + 1\")");
}

TEST(MathHelp, VariablesPathsAndNulls) {
  std::string value = math_expression_help("value * 2", MathErrorKind::UnknownVariable{"value"}, std::nullopt);
  // The name value is replaced by _, the current value, so value * 2 turns into _ * 2.
  EXPECT_NE(value.find("For example g.v().values(\"age\").math(\"_ * 2\")."), std::string::npos);
  std::string missing = math_expression_help("a + 1", MathErrorKind::UnknownVariable{"a"}, std::nullopt);
  // An unknown variable can be meant in two ways, and both are offered: as a step label, set with
  // as("a") before math(), or as a property of the current map, written _.a.
  EXPECT_NE(missing.find("for example g.v().values(\"age\").as(\"a\").math(\"a + 1\"), or declare"), std::string::npos);
  EXPECT_NE(missing.find("g.v().element_map().math(\"_.a + 1\")."), std::string::npos);
  Steps steps{"v()", "values(\"age\")", "math(\"_ * 2\")"};
  // With the steps known, the conversion is placed in the caller's query just before math(). For
  // the plain operand _ one as_number() is enough, while the example for the path _.a goes through
  // as_string() first.
  EXPECT_NE(math_expression_help("_ * 2", MathErrorKind::NotANumber{"_", "string"}, steps)
                .find("for example g.v().values(\"age\").as_number(GType.DOUBLE).math(\"_ * 2\"), or inside"),
            std::string::npos);
  EXPECT_NE(math_expression_help("_.a * 2", MathErrorKind::NotANumber{"_.a", "string"}, steps)
                .find("g.v().values(\"age\").as_string().as_number(GType.DOUBLE).math(\"_.a * 2\")"),
            std::string::npos);
  // For a null value the example reads a property through by(). With the operand _ the expression
  // is kept, whereas for _.age a fixed expression is shown and the property name moves into by().
  EXPECT_NE(math_expression_help("_ * 2", MathErrorKind::Null{"_"}, std::nullopt).find("math(\"_ * 2\").by(\"age\")"),
            std::string::npos);
  EXPECT_NE(math_expression_help("_.age * 2", MathErrorKind::Null{"_.age"}, std::nullopt).find("math(\"_ + 1\").by(\"age\")"),
            std::string::npos);
  EXPECT_EQ(math_expression_help("x", MathErrorKind::Internal{}, std::nullopt), fill(t::kMathInternalHelp, {{"expr", "x"}}));
  EXPECT_EQ(math_expression_help("x", MathErrorKind::BadPath{"_.a.b"}, std::nullopt), fill(t::kMathBadPathHelp, {{"path", "_.a.b"}}));
  // A syntax error has no operand or name to report, so the text starts with the general
  // explanation.
  EXPECT_TRUE(math_expression_help("(", MathErrorKind::Syntax{}, std::nullopt).starts_with("math() evaluates an equation"));
}

TEST(ModulatorHelp, DispatchOnReasonAndStep) {
  auto help = [](std::string step, std::string_view modulator, std::string reason) {
    // The step name is passed without brackets; texts that show it as a call add them.
    return invalid_modulator_help(TE::InvalidModulator{std::move(step), 1, modulator, std::move(reason)});
  };
  // For with(), the reason decides the opening: it either says that no step comes before, or names
  // the step that cannot take the option. The same tail follows in both cases.
  EXPECT_EQ(help("value_map", "with()", "with() configures the step before it, and there is none"),
            std::string(t::kWithFirstNone) + std::string(t::kWithHelpTail));
  EXPECT_EQ(help("order", "with()", "x"), "order() cannot take this with() option." + std::string(t::kWithHelpTail));
  EXPECT_EQ(help("select", "by()", "select(Column.keys) does not take by() modulators"),
            "by() modulates the step right before it, and select(Column.keys) / select(Column.values) does not take one. " +
                std::string(t::kModNoBySelect) + " " + std::string(t::kBySteps));
  EXPECT_EQ(help("sack", "from()", "sack() does not take from()/to() modulators"),
            fill(t::kModNoFromToHelp, {{"step", "sack"}}) + std::string(t::kFromToSteps));
  // For glob_path() an unknown reason still gives the rules and the example. A known reason puts
  // its advice between these two.
  EXPECT_EQ(help("glob_path", "by()", "whatever"), std::string(t::kGlobByRules) + " " + std::string(t::kGlobExample));
  EXPECT_EQ(help("glob_path", "by()", "the vertex-label list is empty"),
            std::string(t::kGlobByRules) + " " + std::string(t::kGlobAdviceEmptyLabels) + " " + std::string(t::kGlobExample));
  // The ring reason is recognised before the texts chosen by step name, since order() with any
  // unknown reason gets the positional text below.
  EXPECT_EQ(help("order", "by()", std::string(t::kReasonRing)), ring_modulator_help("order"));
  EXPECT_NE(ring_modulator_help("order").find("one by() per value, cycling."), std::string::npos);
  EXPECT_NE(ring_modulator_help("cyclic_path").find(t::kRingExampleSimplePath), std::string::npos);
  EXPECT_EQ(help("order", "by()", "by() modulates the step before it, and there is none"),
            std::string(t::kModByNoneHelp) + std::string(t::kBySteps));
  EXPECT_EQ(help("path", "from()", "from()/to() of a path step takes exactly one step label"),
            fill(t::kModPathLabelHelp, {{"step", "path"}}) + std::string(t::kFromToSteps));
  EXPECT_EQ(help("order", "by()", "a Column (keys/values) is a sort key only order() takes"),
            fill(t::kModColumnHelp, {{"step", "order"}}) + std::string(t::kBySteps));
  EXPECT_EQ(help("sum", "by()", "sum() does not take by() modulators").find(t::kModNoByAggregate) != std::string::npos, true);
  // The reason x matches nothing, so from here the step name alone selects the text.
  EXPECT_EQ(help("aggregate", "by()", "x"), fill(t::kModStoreHelp, {{"step", "aggregate"}}));
  EXPECT_EQ(help("sample", "by()", "x"), std::string(t::kModSampleHelp));
  EXPECT_EQ(help("sack", "by()", "x"), std::string(t::kModSackHelp));
  EXPECT_EQ(help("order", "by()", "x"), fill(t::kModPositionalHelp, {{"step", "order"}}));
  EXPECT_EQ(help("dedup", "by()", "dedup() takes a single by()"),
            std::string(t::kDedupFirst) + " " + std::string(t::kDedupAdviceSingle) + " " + std::string(t::kDedupClosing));
  // The advice for a single by() is shared by grouping steps, and the example is written with the
  // name of the failing step.
  EXPECT_EQ(help("group_count", "by()", "group_count() takes a single by()"),
            std::string(t::kGroupRule) + " " + std::string(t::kGroupAdviceSingle) + " For example g.v().group_count().by(\"name\").");
  EXPECT_EQ(help("value_map", "by()", "x"),
            std::string(t::kValueMapFirst) + " " + std::string(t::kValueMapAdviceLabels) + " " + std::string(t::kValueMapClosing));
}

TEST(MergeHelp, MapsOverridesAndUnresolvedEnds) {
  auto map = [](std::string step, std::string reason) {
    return invalid_merge_map_help(TE::InvalidMergeMap{std::move(step), "m", std::move(reason)});
  };
  // An unknown reason adds no opening sentence, so the text starts with the map rules for the
  // step. Known reasons put a sentence in front of those rules.
  EXPECT_EQ(map("merge_e", "unknown"), std::string(t::kMergeMapE) + std::string(t::kMergeMapTail));
  EXPECT_EQ(map("merge_v", "has Direction.BOTH in a vertex lookup map"),
            std::string(t::kMergeFirstLookup) + std::string(t::kMergeMapV) + std::string(t::kMergeMapTail));
  // The hidden key ~id is translated to the reserved key T.id, and the example shows it inside the
  // map of the failing step.
  EXPECT_EQ(map("merge_v", "hidden key: ~id"),
            "Write the id with the reserved key \"T.id\" instead of \"~id\", for example g.merge_v(#{\"T.id\": \"1\"}). " +
                std::string(t::kMergeMapV) + std::string(t::kMergeMapTail));
  EXPECT_EQ(map("merge_e", "expects a map"),
            fill(t::kMergeFirstNoMap, {{"step", "merge_e"}}) + std::string(t::kMergeMapE) + std::string(t::kMergeMapTail));
  EXPECT_EQ(merge_override_help(TE::MergeOverride{"merge_e", "weight", "1", "2"}),
            fill(t::kMergeOverrideHelp, {{"key", "weight"}, {"example", t::kMergeOverrideExampleE}}));
  auto unresolved = [](Direction d, std::string reason) {
    return merge_vertex_unresolved_help(TE::MergeVertexUnresolved{d, std::move(reason)});
  };
  // BOTH does not name one end of the edge, so nothing specific can be said and just the common
  // tail remains. IN is named inV, after the merge option for that end.
  EXPECT_EQ(unresolved(Direction::BOTH, "x"), std::string(t::kMergeUnresolvedTail));
  EXPECT_EQ(unresolved(Direction::IN, "3 vertices matched"),
            fill(t::kMergeUnresolvedMatched, {{"end", "inV"}}) + std::string(t::kMergeUnresolvedTail));
  EXPECT_TRUE(unresolved(Direction::OUT, "option(Merge.outV) could not be resolved")
                  .starts_with("\"Direction.OUT\": Merge.outV is resolved from option(Merge.outV, ..)"));
}

}  // namespace
}  // namespace marrowvine::error
