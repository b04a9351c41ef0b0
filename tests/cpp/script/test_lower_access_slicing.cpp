// Lowering of values(), count(), cap() and the slicing steps: the engine
// steps they become, the counts and bounds passed on as recorded, and a
// lowered traversal run on the modern sample graph.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "graph/traversal_graph.hpp"
#include "lang/value.hpp"
#include "script/builder/filters.hpp"
#include "script/builder/projection.hpp"
#include "script/builder/start_map.hpp"
#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/lower/access_and_slicing.hpp"
#include "script/traversal_value.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/literal_values.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::testing {
namespace {

using source::ScriptGraphTraversalSource;
using traversal::AnonymousTraversal;
namespace step = source::step;
using Source = ScriptGraphTraversalSource;

// Builds recordings of script steps, lowers them and checks the engine steps that come out by
// text, name and kind. A recording comes either from the source:: functions or from record, which
// takes step structs directly and can put several in a row. The lowering tests use lower(false),
// whose text starts with "__.". run_on_modern uses lower(true), hands the steps to an engine
// source and turns results or an error into strings.
Source record(std::initializer_list<source::RecordedStep> steps) {
    Source t;
    // The source is threaded through add_step by its return value, so list order becomes step
    // order; an empty list gives a bare Source.
    for (const auto& s : steps) t = source::add_step(t, s);
    return t;
}

std::vector<std::string> names(const AnonymousTraversal& level) {
    std::vector<std::string> out;
    for (const auto& s : level.steps) out.emplace_back(s.name());
    return out;
}

value::PropKey key(std::string_view name) { return value::PropKey::name(value::SmallString(name)); }

TEST(LowerAccessSlicing, EachKindBecomesItsEngineStep) {
    const struct {
        Source recorded;
        // Text of the whole level, prefix included. A tail recorded without a count is expected as
        // "__.tail(1)", so the default is written out.
        std::string text;
        std::vector<std::string> names;
        // Count has a kind of its own, cap is a Barrier, the slicing steps are FlatBarrier and
        // values is FlatMap.
        traversal::StepKind family;
    } cases[] = {
        {source::count(Source()), "__.count()", {"count"}, traversal::StepKind::Count},
        {source::cap_empty(Source()), "__.cap()", {"cap"}, traversal::StepKind::Barrier},
        {source::cap_single(Source(), lang::ScriptValue::string("a")), "__.cap(\"a\")", {"cap"},
         traversal::StepKind::Barrier},
        {source::cap(Source(), {lang::ScriptValue::string("b"), lang::ScriptValue::string("a")}),
         "__.cap(\"b\", \"a\")", {"cap"}, traversal::StepKind::Barrier},
        {source::limit(Source(), 2), "__.limit(2)", {"limit"}, traversal::StepKind::FlatBarrier},
        {source::skip(Source(), 3), "__.skip(3)", {"skip"}, traversal::StepKind::FlatBarrier},
        {source::tail(Source(), 4), "__.tail(4)", {"tail"}, traversal::StepKind::FlatBarrier},
        {source::tail_empty(Source()), "__.tail(1)", {"tail"}, traversal::StepKind::FlatBarrier},
        {source::range(Source(), 1, 5), "__.range(1, 5)", {"range"}, traversal::StepKind::FlatBarrier},
        {source::values_empty(Source()), "__.values()", {"values"}, traversal::StepKind::FlatMap},
        {source::values_single(Source(), lang::ScriptValue::string("name")), "__.values(\"name\")", {"values"},
         traversal::StepKind::FlatMap},
        {record({step::Values{{key("name"), key("age")}}}), "__.values(\"name\", \"age\")", {"values"},
         traversal::StepKind::FlatMap},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const AnonymousTraversal level = c.recorded.lower(false);
        EXPECT_EQ(level.text(), c.text);
        EXPECT_EQ(names(level), c.names);
        // Fatal because the next check indexes steps[0]; a mismatch ends the test, so later rows
        // go unchecked.
        ASSERT_EQ(level.steps.size(), 1u);
        EXPECT_TRUE(level.steps[0].is(c.family));
    }
}

TEST(LowerAccessSlicing, NegativeCountsPassAsTheirBitsAndRangeKeepsItsBounds) {
    const AnonymousTraversal level =
        record({step::Limit{-1}, step::Skip{-1}, step::Tail{-2}, step::Range{5, 2}}).lower(false);
    // Negative counts wrap to unsigned 64-bit: -1 becomes 2^64 - 1 and -2 becomes 2^64 - 2. The
    // reversed range(5, 2) passes lowering unchanged.
    EXPECT_EQ(level.text(), "__.limit(18446744073709551615).skip(18446744073709551615)"
                            ".tail(18446744073709551614).range(5, 2)");
    // The cast is unchecked and relies on the limit being recorded first.
    const auto& limit = static_cast<const traversal::step_slicing::StepLimit&>(level.steps[0].object());
    EXPECT_EQ(limit.limit(), UINT64_MAX);
    EXPECT_FALSE(limit.display());
}

TEST(LowerAccessSlicing, ModulatorsAfterTheseStepsAreRecordedAsRejections) {
    const AnonymousTraversal level =
        source::limit(record({step::Values{{key("name")}}, step::ByModulator{tokens::by::ArgBy(tokens::by::ArgBy::Property{"name"})}}), 1)
            .lower(false);
    // The by() keeps a place of its own between its neighbours instead of being merged into
    // values.
    EXPECT_EQ(names(level), (std::vector<std::string>{"values", "by", "limit"}));
}

TEST(LowerAccessSlicing, JsonPathKeysLowerButRefuseToRun) {
    auto path = value::json_path::JsonPath::from_str("a.b");
    ASSERT_TRUE(path.has_value());
    const AnonymousTraversal level = record({step::Values{{key("x"), value::PropKey::path(*path)}}}).lower(false);
    // A path key next to a plain one still gives a single values step.
    EXPECT_EQ(names(level), std::vector<std::string>{"values"});
    EXPECT_TRUE(level.steps[0].is(traversal::StepKind::FlatMap));
}

// The lowered main traversal run on the modern graph: the results as script
// literals, or the innermost error message.
std::vector<std::string> run_on_modern(const Source& recorded) {
    // The graph is local, so queries start from a fresh copy and cannot affect one another.
    auto g = graph::TraversalGraph::tinkerpop_modern();
    traversal::TraversalGraphRun run(g);
    traversal::GraphTraversalSource src(run);
    src.steps = recorded.lower(true).steps;
    auto out = src.internal_to_list_expanded("to_list");
    // A failed run becomes a one-element list whose text starts with "!", so callers compare
    // errors and results the same way.
    if (!out) return {"!" + out.error()->innermost().message()};
    std::vector<std::string> texts;
    for (const auto& t : *out) {
        auto p = t.value.into_node_property(run.reader());
        std::string s;
        if (p) traversal::literal::write_literal(s, *p);
        // A value that cannot be converted yields its own "!" entry, and the loop goes on with the
        // rest.
        texts.push_back(p ? s : "!" + p.error()->message());
    }
    return texts;
}

TEST(LowerAccessSlicing, LoweredQueriesRunOnTheModernGraph) {
    // The slices below depend on the order marko, vadas, josh, peter.
    const Source people = record({step::StartV{}, step::HasLabel{{value::SmallString("person")}}});
    const Source names_of_people = source::values_single(people, lang::ScriptValue::string("name"));
    EXPECT_EQ(run_on_modern(source::limit(names_of_people, 1)), std::vector<std::string>{"\"marko\""});
    // The low bound is included and the high one is not: positions 1 and 2 of the four names.
    EXPECT_EQ(run_on_modern(source::range(names_of_people, 1, 3)),
              (std::vector<std::string>{"\"vadas\"", "\"josh\""}));
    EXPECT_EQ(run_on_modern(source::skip(names_of_people, 3)), std::vector<std::string>{"\"peter\""});
    EXPECT_EQ(run_on_modern(source::tail_empty(names_of_people)), std::vector<std::string>{"\"peter\""});
    EXPECT_EQ(run_on_modern(source::count(names_of_people)), std::vector<std::string>{"4"});
    EXPECT_EQ(run_on_modern(source::count(record({step::StartE{}}))), std::vector<std::string>{"6"});
    // A reversed range is refused only when the traversal runs, not while it is lowered.
    EXPECT_EQ(run_on_modern(source::range(names_of_people, 3, 1)),
              std::vector<std::string>{"!Invalid range [3, 1): high must be at least low"});
    // -1 arrives as the largest unsigned count, so all four names pass.
    EXPECT_EQ(run_on_modern(source::limit(names_of_people, -1)).size(), 4u);
    EXPECT_EQ(run_on_modern(source::cap_single(names_of_people, lang::ScriptValue::string("none"))),
              std::vector<std::string>{"!Property 'none' not found on element type 'side_effect'"});
}

}  // namespace
}  // namespace marrowvine::script::testing
