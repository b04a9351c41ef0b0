/*
 * Checks the text a TraverserError turns into: its one-line message, its help, its labelled detail
 * entries and its full diagnostic body. The local helpers box an error and wrap it in StepFailed
 * levels, so one nested expression states a chain from the outermost query step down to the cause.
 * Readers such as message(), details() and help() are then called on the outermost box and look
 * down the chain themselves. Respelling changes the boxed error in place, so those tests respell
 * first and read afterwards. Expected help comes either from literal text or from the same
 * templates and builders the library exposes.
 */
#include <gtest/gtest.h>

#include "error/help_builders.hpp"
#include "error/traverser_error.hpp"
#include "render_support.hpp"

namespace marrowvine::error {
namespace {

using namespace testing;
using TE = TraverserError;

}  // namespace
// Sits between two unnamed namespace blocks because gtest finds PrintTo by argument-dependent
// lookup in the namespace of DetailEntry, and that lookup does not see into an unnamed namespace.
// Moved inside, it would no longer be picked up and failed comparisons of entries would print
// without label and text. It has external linkage, so a second definition in another source of the
// same test binary would clash at link time.
void PrintTo(const DetailEntry& e, std::ostream* os) { *os << "(" << e.label << ", " << e.text << ")"; }
namespace {

// Takes TE by value, so a TE alternative such as StepFailed or a separate error class such as
// ValueError converts implicitly at the call, and move-only contents are moved into the box.
BoxedTraverserError boxed(TE e) { return std::make_unique<TE>(std::move(e)); }

// Wraps source in one StepFailed level. Nested calls read from the outermost step on the left to
// the cause on the right. index is the step's position in its own traversal, and child says which
// child traversal of the level above holds it, so index 2 around child 0, index 1 is printed as
// #2.0.1. An std::nullopt leaves that part unknown.
BoxedTraverserError level(std::string name, std::optional<std::size_t> index, std::optional<std::size_t> child,
                          std::optional<StepFrame> frame, BoxedTraverserError source) {
  TE::StepFailed s;
  s.step_name = std::move(name);
  s.step_index = index;
  s.child_index = child;
  // frame is this function's own copy, so moving from it leaves a caller's StepFrame intact and
  // one frame can serve several chains. Without a frame the pointer stays null, which stands for a
  // level that shows no location text.
  if (frame) s.frame = std::make_unique<StepFrame>(std::move(*frame));
  s.source = std::move(source);
  return boxed(std::move(s));
}

// One sample per kind, each checked for its message and its help. Fixed help is compared with its
// constant, and help with slots is rebuilt through fill() or a builder with the same values, so a
// changed slot name or argument order shows up here.
TEST(TraverserErrorRendering, EveryTraversalSpecificKind) {
  expect_rendered(TE::wrong_query("bad"), "Query execution error: bad", "Review traversal query steps and conditions.");
  expect_rendered(TE(TE::NotImplemented{"tail(local)"}), "Feature not implemented yet: tail(local)",
                  "This feature is not yet supported in current release.");
  expect_rendered(TE(TE::PathArenaExhausted{100}),
                  "Path tracking exhausted: the traversal recorded more than 100 path positions",
                  std::string(t::kPathArenaExhaustedHelp));
  expect_rendered(TE(TE::SackArenaExhausted{5}), "Sack storage exhausted: the traversal stored more than 5 sack values",
                  std::string(t::kSackArenaExhaustedHelp));
  // The configured limit comes first and the time actually spent second; the help is built from
  // the limit alone. The std::nullopt says that no surrounding query is known, so the example
  // cannot be taken from one.
  expect_rendered(TE(TE::Timeout{30000, 30012}), "Traversal exceeded evaluationTimeout of 30000 ms (ran 30012 ms)",
                  timeout_help(30000, std::nullopt));
  expect_rendered(TE(TE::Cancelled{12}), "Traversal cancelled after 12 ms", std::string(t::kCancelledHelp));
  expect_rendered(TE(TE::InvalidOption{"path.analysis", "not a bool"}),
                  "Invalid value for option 'path.analysis': not a bool",
                  "Set 'path.analysis' to a non-negative integer number of milliseconds when the traversal source is "
                  "created, for example g.with(\"evaluationTimeout\", 5000).v().count(); 0 disables the timeout.");
  expect_rendered(TE(TE::LockedOption{"memory.limit"}),
                  "Option 'memory.limit' is locked by this instance's execution policy and cannot be set by a query",
                  fill(t::kLockedOptionHelp, {{"key", "memory.limit"}}));
  // Built as a named variable and moved in, because the unique_ptr to the request makes this kind
  // move-only. The error owns an AccessRequestBuf, while the help builder takes an AccessRequest
  // with the same four parts. The message joins the action and resource texts into 'Delete
  // Data(vertex)'.
  TE::PermissionDenied denied{"drop()", std::make_unique<AccessRequestBuf>(AccessRequestBuf{
                                            ActionKind::Delete, "Delete", ResourceKind::Data, "Data(vertex)"}),
                              "read-only host"};
  expect_rendered(TE(std::move(denied)), "Permission denied for 'drop()' (Delete Data(vertex)): read-only host",
                  permission_denied_help("drop()", AccessRequest{ActionKind::Delete, "Delete", ResourceKind::Data,
                                                                 "Data(vertex)"}));
  // The middle field is the loop's name. Without one the message says just repeat(); the
  // optional-pieces test below covers a named loop.
  expect_rendered(TE(TE::RepeatLimitExceeded{10000, std::nullopt, "__.out()"}),
                  "repeat() exceeded the loop limit of 10000 iterations",
                  repeat_limit_help(10000, std::nullopt, "__.out()", std::nullopt));
  // The bound in the message is the largest int64 value, 2^63 - 1.
  expect_rendered(TE(TE::BulkOverflow{"repeat"}),
                  "The number of traversers at step 'repeat' is too large to count (more than 2^63 - 1)",
                  fill(t::kBulkOverflowHelp, {{"step", "repeat"}}));
  expect_rendered(TE(TE::BulkExpansionLimit{"fold", 20000000, 10000000}),
                  "Step 'fold' would have to materialize 20000000 values, more than the limit of 10000000 "
                  "(bulk.max_expansion)",
                  fill(t::kBulkExpansionLimitHelp, {{"step", "fold"}, {"requested", "20000000"}, {"limit", "10000000"}}));
  // The limit comes first here and the amount reached second, while BulkExpansionLimit above takes
  // the requested amount before the limit. These are plain numbers, so swapping them would compile
  // and just print the wrong way round.
  expect_rendered(TE(TE::ResourceLimitExceeded{"traversal.max_traversers", 10, 11}),
                  "Resource limit 'traversal.max_traversers' exceeded (limit 10, reached 11)",
                  resource_limit_help("traversal.max_traversers", 10, 11));
  // The active loops are listed in the order given, and the first one, a, is reused in the help's
  // loops() example. The unknown name c goes into the suggestion to name a loop.
  expect_rendered(TE(TE::UnknownLoopName{"c", {"a", "b"}}),
                  "loops(\"c\") names no enclosing repeat() (active loops: a, b)",
                  "The enclosing named loops are: a, b. Read one of them, for example loops(\"a\"), or name the loop "
                  "that loops(\"c\") should read: repeat(\"c\", __.out()).");
  expect_rendered(TE(TE::RepeatWithoutBody{"times(2)"}),
                  "times(2) modulates a repeat() step, but the traversal has no repeat() for it",
                  "Write the loop body with repeat(). Before repeat(), times(2) is checked before each iteration, for "
                  "example g.v().times(2).repeat(__.out()); after it, times(2) is checked after each iteration, for "
                  "example g.v().repeat(__.out()).times(2).");
  expect_rendered(TE(TE::RepeatInject{"x"}), "inject() is not allowed as a step of a repeat() body",
                  std::string(t::kRepeatInjectHelp));
  expect_rendered(TE(TE::OptionWithoutBranch{"option(\"a\")"}),
                  "option(\"a\") modulates a choose(traversal)/branch(traversal) or merge_v()/merge_e() step, but the "
                  "traversal has none for it (or it already has choose(predicate, onTrue, onFalse)'s two fixed "
                  "branches)",
                  fill(t::kOptionWithoutBranchHelp, {{"modulator", "option(\"a\")"}}));
  expect_rendered(TE(TE::OtherVWithoutOrigin{"e[7]"}),
                  "other_v() found no vertex earlier in the traversal to compare against edge e[7]",
                  std::string(t::kOtherVWithoutOriginHelp));
  // The bounds are printed half-open and unchanged, so the inverted pair 5 and 2 appears as [5, 2)
  // and the reason text explains it.
  expect_rendered(TE(TE::InvalidRange{5, 2, "high is below low"}), "Invalid range [5, 2): high is below low",
                  std::string(t::kInvalidRangeHelp));
  // The number is printed as given, without adding one, so 1 stands for the first by() of the
  // step.
  expect_rendered(TE(TE::InvalidModulator{"count", 1, "by()", "count() does not take by() modulators"}),
                  "`count()` cannot use its by() #1: count() does not take by() modulators",
                  "by() modulates the step right before it, and count() does not take one. To count per value, use "
                  "group_count() with the by() instead, for example g.v().group_count().by(\"name\") rather than "
                  "g.v().count().by(\"name\"). " +
                      std::string(t::kBySteps));
  expect_rendered(TE(TE::SourceStepInChild{"with_bulk"}),
                  "`with_bulk()` configures the traversal source g and cannot be used inside a child traversal",
                  fill(t::kSourceStepInChildHelp, {{"step", "with_bulk"}, {"example", t::kSourceStepOtherExample}}));
  // The last field tells whether the target is an edge. With false the message speaks of one
  // stored value per key; with true it says that cardinality belongs to vertices, as the
  // optional-pieces test shows.
  expect_rendered(TE(TE::UnsupportedCardinality{"property", Cardinality::list, false}),
                  "Cardinality.list is not supported: Marrowvine stores one value per property key (property() would "
                  "write a second value)",
                  std::string(t::kCardinalitySingleHelp));
  expect_rendered(TE(TE::TokenPropertyOutsideAdd{"T.label"}),
                  "property(T.label, ..) can only set the label of a vertex add_v() is creating (an edge's label comes "
                  "from add_e(label))",
                  std::string(t::kTokenLabelHelp));
  // The message puts the reason first and then the place in parentheses, built from the second
  // field and the step name. The field order is step, place, reason, so the text runs in the
  // opposite order.
  expect_rendered(TE(TE::InvalidMergeMap{"merge_v", "the merge() map", "no map"}), "no map (in the merge() map of merge_v())",
                  std::string(t::kMergeMapV) + std::string(t::kMergeMapTail));
  // After the key comes the value from merge(), then the one from option(onCreate). Both values
  // arrive already quoted, so the message inserts them as they are.
  expect_rendered(TE(TE::MergeOverride{"merge_v", "name", "\"a\"", "\"b\""}),
                  "option(onCreate) cannot override values from merge() argument: name is \"a\" in merge_v() but \"b\" "
                  "in option(onCreate)",
                  fill(t::kMergeOverrideHelp, {{"key", "name"}, {"example", t::kMergeOverrideExampleV}}));
  // The message is the reason text alone. The direction shows up just in the help, which names the
  // map key to fill in.
  expect_rendered(TE(TE::MergeVertexUnresolved{Direction::IN, "vertex 9 could not be resolved"}),
                  "vertex 9 could not be resolved",
                  "Give \"Direction.IN\" the id of an existing vertex (check it with g.v(id)), or create the vertex "
                  "first, for example g.merge_v(#{\"T.id\": \"1\"}). " +
                      std::string(t::kMergeUnresolvedTail));
  expect_rendered(TE(TE::Fail{"no friends", "v[1]"}), "no friends (fail() reached by v[1])", std::string(t::kFailHelp));
  // The operator is at byte offset 2, so the column, counted from one, is 3. The caret line needs
  // 20 spaces: 12 for the indented 'equation: ' label, 6 for the text math(" and 2 for the offset.
  // The width of 1 gives a single caret.
  expect_rendered(TE::math_expression("a / b", 2, 1, MathErrorKind::DivisionByZero{}, "Division by zero!"),
                  "math(\"a / b\") failed at column 3: Division by zero!",
                  "math() follows TinkerPop: a zero divisor of / or % (or cot(x) where tan(x) is 0) is an error, not "
                  "infinity. Keep only traversers with a non-zero divisor before math(), for example "
                  "g.v().project(\"a\", \"b\").by(\"age\").by(__.out().count()).where(__.select(\"b\").is(P.neq(0)))."
                  "math(\"a / b\"). The failing equation was math(\"a / b\").",
                  "\n  equation: math(\"a / b\")\n                    ^");
}

// A TraverserError made from a lower-level error must render exactly like that error, with no
// prefix or extra detail. source() is empty for the value and graph cases, since the wrapped error
// is the failure itself and not a further cause beneath it.
TEST(TraverserErrorRendering, WrappingKindsShowTheWrappedError) {
  TE value = ValueError(ValueError::UndeclaredLabel{"a"});
  EXPECT_EQ(format_diagnostic(value), format_diagnostic(ValueError(ValueError::UndeclaredLabel{"a"})));
  TE graph = GraphError(GraphError::VertexNotFound{"1"});
  EXPECT_EQ(format_diagnostic(graph), format_diagnostic(GraphError(GraphError::VertexNotFound{"1"})));
  TE io = IOError(IOError::UnsupportedFormat{"x"});
  EXPECT_EQ(format_diagnostic(io), format_diagnostic(IOError(IOError::UnsupportedFormat{"x"})));
  TE script = ScriptError(ScriptError::UnsupportedStep{"x"});
  EXPECT_EQ(format_diagnostic(script), format_diagnostic(ScriptError(ScriptError::UnsupportedStep{"x"})));
  TE schema = SchemaError(SchemaError::InvalidPattern{"x", "y"});
  EXPECT_EQ(format_diagnostic(schema), format_diagnostic(SchemaError(SchemaError::InvalidPattern{"x", "y"})));
  EXPECT_FALSE(value.source());
  EXPECT_FALSE(graph.source());
}

// Absent parts must vanish together with their punctuation. The limit and the amount reached are
// independent: either may be missing, and with both gone the parentheses go too. An empty list of
// active loops drops its parentheses in the same way.
TEST(TraverserErrorMessages, OptionalPieces) {
  EXPECT_EQ(TE(TE::ResourceLimitExceeded{"x", std::nullopt, std::nullopt}).message(), "Resource limit 'x' exceeded");
  EXPECT_EQ(TE(TE::ResourceLimitExceeded{"x", 5, std::nullopt}).message(), "Resource limit 'x' exceeded (limit 5)");
  EXPECT_EQ(TE(TE::ResourceLimitExceeded{"x", std::nullopt, 6}).message(), "Resource limit 'x' exceeded (reached 6)");
  EXPECT_EQ(TE(TE::UnknownLoopName{"a", {}}).message(), "loops(\"a\") names no enclosing repeat()");
  EXPECT_EQ(TE(TE::RepeatLimitExceeded{3, "l1", "__.out()"}).message(),
            "repeat() loop 'l1' exceeded the loop limit of 3 iterations");
  EXPECT_EQ(TE(TE::TokenPropertyOutsideAdd{"T.id"}).message(),
            "property(T.id, ..) can only set the id of an element add_v()/add_e() is creating");
  // T.label is the token with wording of its own; T.key gets the same text about ids as T.id.
  EXPECT_EQ(TE(TE::TokenPropertyOutsideAdd{"T.key"}).message(),
            "property(T.key, ..) can only set the id of an element add_v()/add_e() is creating");
  EXPECT_EQ(TE(TE::UnsupportedCardinality{"property", Cardinality::single, true}).message(),
            "Property cardinality can only be set for a Vertex: property(Cardinality.single, ..) was applied to an edge");
  EXPECT_EQ(TE(TE::RepeatInject{"loop"}).message(), "inject() is not allowed as a step of a repeat() body");
}

TEST(TraverserErrorConstructors, CastExceptions) {
  // Index 3 of the kind name table reads 'edge', the same position Edge has in FakeValue::Kind at
  // the end. Reordering the table changes the type names users see.
  TE e = TE::cast_exception({"vertex", "map"}, kValueKindNames[3]);
  // TE::ValueError is the wrapping alternative inside TraverserError, and its error member holds
  // the separate ValueError class that the next as<>() searches.
  const auto* cast = e.as<TE::ValueError>()->error.as<ValueError::CastException>();
  ASSERT_NE(cast, nullptr);
  // The accepted types are joined with ' or ' when the error is created and stored as one string,
  // so the help later works from this joined text.
  EXPECT_EQ(cast->expected, "vertex or map");
  EXPECT_EQ(cast->actual, "edge");
  EXPECT_FALSE(cast->value);
  EXPECT_FALSE(cast->origin);
  TE at = TE::cast_exception_at({"int64"}, "string", "\"x\"", ValueOrigin{"vertex", "1", std::nullopt, "age"});
  // Both sides are cut to 130 characters, and the literal has 131, so the comparison ends one
  // letter short of the word Property. That covers the message, both detail lines and the start of
  // the help, which shows that the origin's key switched the help to its property form. The two
  // spaces after 'value:' align it with the longer 'origin:'.
  EXPECT_EQ(format_diagnostic(at).substr(0, 130),
            std::string("Error: Cast exception: expected type [int64], got type 'string'\n  value:  \"x\"\n  origin: "
                        "vertex id=\"1\" property=\"age\"\nHelp: Property")
                .substr(0, 130));
  TE str = TE::cast_exception_str({"a", "b", "c"}, "d");
  EXPECT_EQ(str.message(), "Cast exception: expected type [a or b or c], got type 'd'");
}

// Offsets passed to math_expression count bytes, while the stored column counts characters from
// one. In "éab" the é takes bytes 0 and 1, a is byte 2 and b is byte 3. Offset 3 has two
// characters before it, which gives column 3 and not 4. An offset inside a character or past the
// end has no character count, so the byte offset plus one is used.
TEST(TraverserErrorConstructors, MathColumnCountsCharacters) {
  auto col = [](std::string_view expr, std::size_t offset) {
    // The error is a temporary, and as<>() points into it. Reading column within the same
    // expression copies the number before the temporary is destroyed.
    return TE::math_expression(expr, offset, 0, MathErrorKind::Syntax{}, "m").as<TE::MathExpression>()->column;
  };
  EXPECT_EQ(col("abc", 0), 1u);
  EXPECT_EQ(col("éab", 3), 3u);  // just after the second character
  EXPECT_EQ(col("éab", 1), 2u);  // inside the two-byte character: the byte offset plus one
  EXPECT_EQ(col("éab", 4), 4u);  // the end of the text
  EXPECT_EQ(col("ab", 9), 10u);  // past the end
  // A width of 0 is raised to 1, so that the equation always has at least one caret.
  EXPECT_EQ(TE::math_expression("x", 0, 0, MathErrorKind::Syntax{}, "m").as<TE::MathExpression>()->width, 1u);
}

// The message quotes the expression as one short literal. Of 70 characters the first 64 are kept,
// followed by an ellipsis and the full length. Quotes and newlines are escaped, which keeps the
// message on one line.
TEST(TraverserErrorMessages, MathExpressionLiteralIsEscapedAndCut) {
  std::string long_expr(70, 'a');
  TE e = TE::math_expression(long_expr, 0, 1, MathErrorKind::Syntax{}, "bad");
  EXPECT_EQ(e.message(), "math(\"" + std::string(64, 'a') + "…\" (70 chars)) failed at column 1: bad");
  TE q = TE::math_expression("a \"b\"\n", 0, 1, MathErrorKind::Syntax{}, "bad");
  EXPECT_EQ(q.message(), "math(\"a \\\"b\\\"\\n\") failed at column 1: bad");
}

// The message joins the positions of the whole chain but names the innermost step. Here local has
// index 2, its child traversal is 0 and values has index 1, giving #2.0.1 'values'.
TEST(StepFailed, MessageNamesPositionAndInnermostStep) {
  TE::StepFailed inner;
  BoxedTraverserError e = level(
      "local", 2, std::nullopt, std::nullopt,
      level("values", 1, 0, std::nullopt, boxed(ValueError(ValueError::UndeclaredLabel{"a"}))));
  // The element id is set on the outer level, and still appears next to the name of the inner
  // step.
  e->as<TE::StepFailed>()->element_id = "7";
  EXPECT_EQ(e->message(), "Step #2.0.1 'values' execution failed for element ID '7'");
  // With no index known anywhere the position is left out altogether, instead of printing a lone
  // question mark.
  BoxedTraverserError unknown = level("out", std::nullopt, std::nullopt, std::nullopt, boxed(TE(TE::Cancelled{1})));
  EXPECT_EQ(unknown->message(), "Step 'out' execution failed");
  // An inner level without an index contributes "?" when another level is known.
  BoxedTraverserError mixed =
      level("local", 2, std::nullopt, std::nullopt, level("out", std::nullopt, 0, std::nullopt, boxed(TE(TE::Cancelled{1}))));
  EXPECT_EQ(mixed->message(), "Step #2.0.? 'out' execution failed");
}

// The body shows one location line for each level that has a frame, then the innermost cause with
// its own details. Labels are padded to the longest, so the code after 'at #1:' and 'at #1.0.1:'
// starts at column 13 in both. The carets under values("x") start 6 further right, after 'out().',
// which makes 19 spaces. The cause is printed without a second 'Error:'.
TEST(StepFailed, DiagnosticBodyShowsLocationsAndTheInnermostCause) {
  StepFrame outer{{"v()", "local(__.out().values(\"x\"))", "count()"}, 1, std::nullopt};
  StepFrame inner{{"out()", "values(\"x\")"}, 1, std::nullopt};
  BoxedTraverserError e =
      level("local", 1, std::nullopt, outer,
            level("values", 1, 0, inner,
                  boxed(TE::cast_exception_at({"int64"}, "string", "\"s\"", std::nullopt))));
  EXPECT_EQ(e->diagnostic_body(),
            "Error: Step #1.0.1 'values' execution failed"
            "\n  at #1:     v().local(__.out().values(\"x\")).count()"
            "\n                 ^^^^^^^^^^^^^^^^^^^^^^^^^^^"
            "\n  at #1.0.1: out().values(\"x\")"
            "\n                   ^^^^^^^^^^^"
            "\nCaused by: Cast exception: expected type [int64], got type 'string'"
            "\n  value: \"s\"");
  // A StepFailed level gives no advice of its own here: the help is that of the cause at the
  // bottom of the chain.
  EXPECT_EQ(e->help(), ValueError(ValueError::CastException{"int64", "string", "\"s\"", std::nullopt}).help());
}

// A frame holds the steps that ran and may also hold the logical steps with the positions they
// came from. If the two differ, the location shows the logical steps and a 'plan' entry shows
// those that ran. Here the failing step maps to logical positions 1 and 2, so 26 carets cover
// has_label("p").has("a", 1), while the plan entry marks the 11 characters of has("a", 1).
TEST(StepFailed, LogicalFrameAddsAPlanEntryOnlyWhenItDiffers) {
  StepFrame differs{{"v()", "has(\"a\", 1)"}, 1, LogicalFrame{{"v()", "has_label(\"p\")", "has(\"a\", 1)"}, {1, 2}}};
  BoxedTraverserError e = level("has", 1, std::nullopt, differs, boxed(TE(TE::Cancelled{1})));
  EXPECT_EQ(e->details(),
            (std::vector<DetailEntry>{{"at #1", "v().has_label(\"p\").has(\"a\", 1)\n    ^^^^^^^^^^^^^^^^^^^^^^^^^^"},
                                      {"plan", "v().has(\"a\", 1)\n    ^^^^^^^^^^^"}}));
  // Equal step lists would show the same text twice, so the plan entry is dropped and one entry is
  // left.
  StepFrame same{{"v()", "out()"}, 1, LogicalFrame{{"v()", "out()"}, {1}}};
  EXPECT_EQ(level("out", 1, std::nullopt, same, boxed(TE(TE::Cancelled{1})))->details().size(), 1u);
  // A logical frame without positions cannot mark anything. It is ignored, and the steps that ran
  // take the location entry.
  StepFrame no_positions{{"v()", "out()"}, 1, LogicalFrame{{"g()", "x()", "y()"}, {}}};
  EXPECT_EQ(level("out", 1, std::nullopt, no_positions, boxed(TE(TE::Cancelled{1})))->details(),
            (std::vector<DetailEntry>{{"at #1", "v().out()\n    ^^^^^"}}));
}

// Levels without a frame get no entry but still add their segments. The label reads from the
// outside in: index 2, child 1, index 0, child 0, index 0.
TEST(StepFailed, OnlyTheInnermostFrameGetsAllSegments) {
  StepFrame frame{{"out()"}, 0, std::nullopt};
  BoxedTraverserError e = level("a", 2, std::nullopt, std::nullopt,
                                level("b", 0, 1, std::nullopt, level("out", 0, 0, frame, boxed(TE(TE::Cancelled{1})))));
  EXPECT_EQ(e->details(), (std::vector<DetailEntry>{{"at #2.1.0.0.0", "out()\n^^^^^"}}));
}

// Positions may come in any order, and neighbours share one run of carets that includes the dot:
// {2, 1} gives 5 + 1 + 8 = 14. Separate positions get separate runs, so {0, 2} leaves 7 blanks
// under '.out().'. With no valid position, such as 3 of three steps, the caret line is left out.
// Columns count characters, so é takes one blank.
TEST(RenderMarked, CaretsUnderMarkedSteps) {
  std::vector<std::string> steps{"v()", "out()", "has(\"x\")"};
  EXPECT_EQ(render_marked(steps, {1}), "v().out().has(\"x\")\n    ^^^^^");
  EXPECT_EQ(render_marked(steps, {2, 1}), "v().out().has(\"x\")\n    ^^^^^^^^^^^^^^");
  EXPECT_EQ(render_marked(steps, {3}), "v().out().has(\"x\")");
  EXPECT_EQ(render_marked(steps, {}), "v().out().has(\"x\")");
  EXPECT_EQ(render_marked({"has(\"é\")", "out()"}, {1}), "has(\"é\").out()\n         ^^^^^");
  EXPECT_EQ(render_marked(steps, {0, 2}), "v().out().has(\"x\")\n^^^       ^^^^^^^^");
}

// An equation of up to 64 characters is shown whole, and a longer one through a window of 64. The
// 6 added to the blanks is the length of math(" before the text.
TEST(MathEquation, WindowAndCarets) {
  std::string expr64(64, 'x');
  auto equation = [](const TE& e) { return e.details().at(0).text; };
  EXPECT_EQ(equation(TE::math_expression(expr64, 63, 1, MathErrorKind::Syntax{}, "m")),
            "math(\"" + expr64 + "\")\n" + std::string(63 + 6, ' ') + "^");
  std::string expr100;
  // Neighbouring letters differ, so a window that starts one character off gives a different
  // string.
  for (int i = 0; i < 100; ++i) expr100 += static_cast<char>('a' + i % 26);
  std::string eq = equation(TE::math_expression(expr100, 49, 1, MathErrorKind::Syntax{}, "m"));
  // The window starts 32 characters before the offset: 49 - 32 = 17. The caret then needs 6 blanks
  // for math(", 1 for the leading ellipsis and 32 for the text before the offset, 39 in total.
  EXPECT_EQ(eq, "math(\"…" + expr100.substr(17, 64) + "…\")\n" + std::string(39, ' ') + "^");
  std::string wide = equation(TE::math_expression("abc", 0, 100, MathErrorKind::Syntax{}, "m"));
  // The caret run is capped at 64, and not at the length of the expression, which has just 3
  // characters here.
  EXPECT_EQ(wide, "math(\"abc\")\n      " + std::string(64, '^'));
  // Near the start the window cannot move left of 0, so there is no leading ellipsis and the caret
  // stays under the first character.
  std::string start = equation(TE::math_expression(expr100, 0, 1, MathErrorKind::Syntax{}, "m"));
  EXPECT_EQ(start, "math(\"" + expr100.substr(0, 64) + "…\")\n      ^");
}

// Respelling to camel case rewrites the step texts in the frames of the chain but sets the
// spelling mark on the outermost level alone. Rendering starts at that level, so one mark is
// enough for the help of the cause. The argument "x_y(" looks like a call yet must survive, since
// it is inside a string literal.
TEST(Respell, StepFailedChainMarksOnlyTheOutermostLevel) {
  StepFrame frame{{"v()", "has_label(\"x_y(\")", "out_e()"}, 2, LogicalFrame{{"v()", "out_e()"}, {1}}};
  BoxedTraverserError e = level("local", 1, std::nullopt, std::nullopt,
                                level("out_e", 2, 0, frame, boxed(TE(TE::InvalidOption{"bulk.one", "x"}))));
  TE::respell(e, true);
  const auto* top = e->as<TE::StepFailed>();
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->spelling, Spelling::Camel);
  const auto* inner = top->source->as<TE::StepFailed>();
  EXPECT_EQ(inner->spelling, Spelling::Snake);
  EXPECT_EQ(inner->step_name, "out_e");  // a bare name has no call parenthesis to respell
  EXPECT_EQ(inner->frame->steps, (std::vector<std::string>{"v()", "hasLabel(\"x_y(\")", "outE()"}));
  EXPECT_EQ(inner->frame->logical->steps, (std::vector<std::string>{"v()", "outE()"}));
  EXPECT_EQ(e->message(), "Step #1.0.2 'out_e' execution failed");
  // The frame has differing logical steps, so the location shows v().outE() rather than the longer
  // list of steps that ran.
  EXPECT_TRUE(e->diagnostic_body().starts_with("Error: Step #1.0.2 'out_e' execution failed\n  at #1.0.2: v().outE()"));
  EXPECT_EQ(*e->help(), spelling::respell(t::kOptBulkOneHelp, Spelling::Camel));
  EXPECT_NE(e->help()->find("withBulk(false)"), std::string::npos);
}

// An error that is not a StepFailed has no field for the spelling, so it is put inside a Spelled
// wrapper. Asking for snake case adds no wrapper, and respelling a wrapped error must not nest a
// second one. The message matches the unwrapped error, while help and body come out in camel case.
TEST(Respell, OtherErrorsAreWrappedOnceAndPermissionStepsRewritten) {
  BoxedTraverserError e = boxed(TE(TE::LockedOption{"bulk.one"}));
  TE::respell(e, false);
  EXPECT_FALSE(e->as<TE::Spelled>());
  TE::respell(e, true);
  ASSERT_TRUE(e->as<TE::Spelled>());
  TE::respell(e, true);
  EXPECT_FALSE(e->as<TE::Spelled>()->source->as<TE::Spelled>());
  EXPECT_EQ(e->message(), TE(TE::LockedOption{"bulk.one"}).message());
  EXPECT_EQ(*e->help(), spelling::respell(fill(t::kLockedOptionHelp, {{"key", "bulk.one"}}), Spelling::Camel));
  EXPECT_EQ(e->diagnostic_body(), spelling::respell(TE(TE::LockedOption{"bulk.one"}).diagnostic_body(), Spelling::Camel));

  auto denied = [](std::string step) {
    return boxed(TE(TE::PermissionDenied{std::move(step), std::make_unique<AccessRequestBuf>(), "no"}));
  };
  // A refused step is rewritten even as a bare name without parentheses, unlike the step_name of a
  // StepFailed. innermost() is needed to reach it beneath the wrapper.
  BoxedTraverserError bare = denied("add_label");
  TE::respell(bare, true);
  EXPECT_EQ(bare->innermost().as<TE::PermissionDenied>()->step, "addLabel");
  BoxedTraverserError call = denied("value_map(\"a_b\")");
  TE::respell(call, true);
  EXPECT_EQ(call->innermost().as<TE::PermissionDenied>()->step, "valueMap(\"a_b\")");
}

// These readers supply the query context from which help examples are built. The outermost level
// has no index, so the path begins at the second level: index 1, then child 0 and index 1, giving
// 1.0.1. Levels without a known position are left out of the entry list.
TEST(StepContextReaders, LocationOutermostStepsAndPrefix) {
  StepFrame outer{{"v()", "local(__.out())"}, 1, LogicalFrame{{"v()", "has(\"a\")", "local(__.out())"}, {2}}};
  StepFrame inner{{"out()", "limit(1)"}, 1, std::nullopt};
  BoxedTraverserError e = level("local", std::nullopt, std::nullopt, outer,
                                level("local", 1, 0, std::nullopt, level("limit", 1, 0, inner, boxed(TE(TE::Cancelled{1})))));
  auto location = e->step_location();
  ASSERT_TRUE(location);
  EXPECT_EQ(location->first, "1.0.1");
  EXPECT_EQ(location->second, (std::vector<StepPathEntry>{{"1", "local"}, {"1.0.1", "limit"}}));
  // The logical steps of the outermost frame are preferred over the steps that ran.
  EXPECT_EQ(e->outermost_steps(), (std::vector<std::string>{"v()", "has(\"a\")", "local(__.out())"}));
  // The prefix holds the steps before the failing one in the innermost frame. It starts with '__.'
  // because another frame lies above, which makes this one a child traversal.
  EXPECT_EQ(e->failing_level_prefix(), "__.out()");
  // No location exists for an error outside a StepFailed, nor for a chain in which no index is
  // known.
  EXPECT_FALSE(TE(TE::Cancelled{1}).step_location());
  EXPECT_FALSE(level("x", std::nullopt, std::nullopt, std::nullopt, boxed(TE(TE::Cancelled{1})))->step_location());

  StepFrame top{{"v()", "times(2)"}, 0, std::nullopt};
  BoxedTraverserError at_start = level("times", 0, std::nullopt, top, boxed(TE(TE::Cancelled{1})));
  // A failure at position 0 has nothing before it, so just the start 'g.' is left.
  EXPECT_EQ(at_start->failing_level_prefix(), "g.");
  StepFrame child{{"out()", "times(2)"}, 1, std::nullopt};
  BoxedTraverserError only_child = level("local", 1, std::nullopt, std::nullopt, level("times", 1, 0, child, boxed(TE(TE::Cancelled{1}))));
  // The level above has no frame, so the innermost frame is also the first one known and its
  // prefix starts at 'g.', even though it has a child index.
  EXPECT_EQ(only_child->failing_level_prefix(), "g.out()");
  StepFrame logical{{"a()"}, 0, LogicalFrame{{"x()", "y()"}, {}}};
  EXPECT_EQ(level("a", 0, std::nullopt, logical, boxed(TE(TE::Cancelled{1})))->failing_level_prefix(), "g.");
}

// The help of a cause changes when levels around it know the query. Timeout uses the outermost
// steps, while a modulator without repeat() uses the prefix of the failing level. Outside a chain
// the same errors use general examples.
TEST(TraverserHelp, StepContextRebuildsExamples) {
  StepFrame outer{{"v()", "local(__.out().out())", "count()"}, 1, std::nullopt};
  StepFrame inner{{"out()", "out()"}, 1, std::nullopt};
  BoxedTraverserError e = level("local", 1, std::nullopt, outer,
                                level("out", 1, 0, inner, level("x", 0, 0, std::nullopt, boxed(TE(TE::Timeout{100, 101})))));
  EXPECT_EQ(*e->help(), timeout_help(100, std::vector<std::string>{"v()", "local(__.out().out())", "count()"}));
  EXPECT_EQ(*TE(TE::Timeout{100, 1}).help(), timeout_help(100, std::nullopt));

  StepFrame body{{"out()", "times(2)"}, 1, std::nullopt};
  BoxedTraverserError without_body = level("local", 2, std::nullopt, outer, level("times", 1, 0, body, boxed(TE(TE::RepeatWithoutBody{"times(2)"}))));
  EXPECT_EQ(*without_body->help(), repeat_without_body_help("times(2)", "__.out()"));

  StepFrame glob{{"v()", "glob_path(\"**\", {max_depth: 0})"}, 1, std::nullopt};
  BoxedTraverserError depth = level("glob_path", 1, std::nullopt, glob, boxed(TE(TE::InvalidOption{"glob_path.max_depth", "0"})));
  // The example is the user's own query with the rejected depth 0 replaced by 1. Without a frame a
  // default query takes its place.
  EXPECT_NE(depth->help()->find("For example g.v().glob_path(\"**\", #{max_depth: 1})."), std::string::npos);
  EXPECT_NE(TE(TE::InvalidOption{"glob_path.max_depth", "0"}).help()->find(t::kGlobDepthDefaultQuery), std::string::npos);

  // A wrapped value error still gives its own help through the level, and a cause without help
  // leaves the whole chain without any.
  BoxedTraverserError value = level("v", 0, std::nullopt, std::nullopt, boxed(ValueError(ValueError::PathNotDefined{})));
  EXPECT_EQ(*value->help(), std::string(t::kVPathNotDefined));
  BoxedTraverserError io = level("io", 0, std::nullopt, std::nullopt,
                                 boxed(IOError(IOError::Snapshot{"x", nullptr})));
  EXPECT_FALSE(io->help());
}

// The help is chosen by the first field, and for some steps by the reason too. id needs one exact
// reason, and group gives the general text for 'other', while group_count and tree answer to a
// reason with 'already holds'. Nothing matching ends in the fallback.
TEST(TraverserHelp, QueryExecutionRules) {
  auto help = [](std::string query, std::string reason) {
    return *TE(TE::QueryExecution{std::move(query), std::move(reason)}).help();
  };
  const std::string fallback = "Review traversal query steps and conditions.";
  EXPECT_EQ(help("id", std::string(t::kQeIdReason)), std::string(t::kQeIdHelp));
  EXPECT_EQ(help("id", "other"), fallback);
  EXPECT_EQ(help("group", "other"), fallback);
  EXPECT_EQ(help("group_count", "key \"a\" already holds a list"),
            fill(t::kQeGroupHelp, {{"reason", "key \"a\" already holds a list"}}));
  EXPECT_EQ(help("tree", "x already holds y"), fill(t::kQeTreeHelp, {{"reason", "x already holds y"}}));
  EXPECT_EQ(help("add_e", "needs from()"), std::string(t::kAddEEndpointHelp));
  EXPECT_EQ(help("to_graph", "r"), fill(t::kQeToGraphHelp, {{"reason", "r"}}));
  EXPECT_EQ(help("subgraph", "r"), fill(t::kQeSubgraphHelp, {{"reason", "r"}}));
  // The parentheses matter: subgraph() has the help for a missing name, while subgraph without
  // them puts the reason into a different text.
  EXPECT_EQ(help("subgraph()", "r"), std::string(t::kQeSubgraphNoNameHelp));
  std::string label = help("by(T.label)", "r");
  EXPECT_TRUE(label.starts_with("T.label reads the label or id"));
  EXPECT_NE(label.find("which have no T.label"), std::string::npos);
  EXPECT_EQ(help("property(map)", "r"), std::string(t::kPropertyMapHelp));
}

TEST(TraverserHelp, OptionsPermissionsAndSteps) {
  auto option = [](std::string key) { return *TE(TE::InvalidOption{std::move(key), "r"}).help(); };
  EXPECT_EQ(option("max_items"), fill(t::kOptMaxRowsHelp, {{"key", "max_items"}}));
  EXPECT_NE(option("max_rows").find("g.v().to_table(#{max_rows: 20})"), std::string::npos);
  EXPECT_EQ(option("render.max_rows"), fill(t::kOptRenderMaxHelp, {{"key", "render.max_rows"}}));
  // The help lists the optimizer rule names in this order, so adding, renaming or moving a rule
  // means changing this string too.
  EXPECT_NE(option("optimizer.enabled")
                .find("(where_unnest, add_property_fold, filter_reorder, has_id_pushdown, source_filter_pushdown, "
                      "barrier_pushdown, group_count_pushdown, count_pushdown, lazy_barrier — see"),
            std::string::npos);
  EXPECT_EQ(option("evaluationTimeout"), fill(t::kOptDefaultHelp, {{"key", "evaluationTimeout"}}));
  // These keys have texts of their own. Losing one would let the key drop to the default text
  // about milliseconds, which does not suit them; the key is streamed so a failure names it.
  for (const char* key : {"options", "no_limit", "repeat.order", "repeat.max_loops", "bulk.one", "bulk.merge",
                          "bulk.max_expansion", "random.seed", "memory.limit", "memory.headroom", "render.spelling",
                          "choose().option", "traversal.max_traversers", "traversal.max_value_depth",
                          "traversal.max_string_bytes", "traversal.max_materialized_bytes"}) {
    EXPECT_EQ(option(key).find("non-negative integer number of milliseconds"), std::string::npos) << key;
  }

  auto denied = [](std::string reason) {
    auto request = std::make_unique<AccessRequestBuf>(AccessRequestBuf{ActionKind::Read, "Read", ResourceKind::Data, "Data"});
    return *TE(TE::PermissionDenied{"q", std::move(request), std::move(reason)}).help();
  };
  // The saved-query help also applies when the reason goes on after the known words, here with ':
  // drop()'. Any other reason shown gets a sentence built from the request's action and resource.
  EXPECT_EQ(denied("a saved query is read-only"), std::string(t::kSavedQueryReadOnlyHelp));
  EXPECT_EQ(denied("a saved query is read-only: drop()"), std::string(t::kSavedQueryReadOnlyHelp));
  EXPECT_TRUE(denied("other").starts_with("'q' needs Read Data, which the host"));

  EXPECT_EQ(*TE(TE::SourceStepInChild{"with_sack"}).help(),
            fill(t::kSourceStepInChildHelp, {{"step", "with_sack"}, {"example", t::kSourceStepWithSackExample}}));
  EXPECT_EQ(*TE(TE::SourceStepInChild{"with_path"}).help(),
            fill(t::kSourceStepInChildHelp, {{"step", "with_path"}, {"example", t::kSourceStepWithPathExample}}));
  // The merge_e text needs both the step name and an edge target. property on an edge gets the
  // edge text, and merge_e without an edge falls back to the single-value text.
  EXPECT_EQ(*TE(TE::UnsupportedCardinality{"merge_e", Cardinality::set, true}).help(), std::string(t::kCardinalityMergeEHelp));
  EXPECT_EQ(*TE(TE::UnsupportedCardinality{"property", Cardinality::set, true}).help(), std::string(t::kCardinalityEdgeHelp));
  EXPECT_EQ(*TE(TE::UnsupportedCardinality{"merge_e", Cardinality::set, false}).help(), std::string(t::kCardinalitySingleHelp));
  EXPECT_EQ(*TE(TE::TokenPropertyOutsideAdd{"T.id"}).help(), std::string(t::kTokenIdHelp));
  EXPECT_EQ(*TE(TE::UnknownLoopName{"x", {}}).help(),
            "No enclosing repeat() is named 'x'. Name the loop, for example repeat(\"x\", __.out()).until(__.loops(\"x\").is(2)), "
            "or read the innermost loop with loops().");
}

}  // namespace
}  // namespace marrowvine::error

namespace marrowvine::error {
namespace {

// The smallest type this cast_exception overload needs: it reads kind() and turns the result into
// a type name.
struct FakeValue {
  // The order carries meaning: Computed is 0 and must come out as 'computed', Edge is 3 and must
  // come out as 'edge', as in kValueKindNames[3].
  enum class Kind : std::uint8_t { Computed, VertexProperty, Vertex, Edge };
  Kind k;
  Kind kind() const { return k; }
};

TEST(TraverserErrorConstructors, CastExceptionNamesTheValueKind) {
  TraverserError e = TraverserError::cast_exception({"vertex", "map"}, FakeValue{FakeValue::Kind::Edge});
  EXPECT_EQ(e.message(), "Cast exception: expected type [vertex or map], got type 'edge'");
  EXPECT_EQ(TraverserError::cast_exception({"vertex"}, FakeValue{FakeValue::Kind::Computed}).message(),
            "Cast exception: expected type [vertex], got type 'computed'");
}

}  // namespace
}  // namespace marrowvine::error
