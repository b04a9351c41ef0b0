/*
 * Exercises the step that turns a traverser into the property values of what it carries: graph
 * elements, references to a property, maps and records. Most tests go through the fixture, where
 * apply runs one step on one traverser and read flattens the result into a list of texts that can
 * be compared in one line. A few tests build whole step lists and run them through query instead,
 * to check the step among its neighbours. Keys, repeats, missing entries and refusals behave
 * differently by input kind, so the expectations are grouped by kind.
 */
#include <gtest/gtest.h>

#include "access_slicing_support.hpp"
#include "traversal/step/by.hpp"
#include "value/compressed.hpp"
#include "value/stream_map.hpp"

using namespace access_slicing_testing;
using step_values::StepValues;
namespace tv = marrowvine::value::tv;

namespace {

// The start of the refusal message for an unsupported input; the tests append the quoted kind
// word, giving for example a message that ends in got type 'path'.
const std::string kCastPrefix = "Cast exception: expected type [vertex or edge or object], got type ";

// Holds the result of the latest run only: each apply overwrites outputs and error, so a test must
// check one run before it starts the next.
class ValuesTest : public ModernGraphTest {
 protected:
    // Runs the step on one traverser; the outputs or the error message.
    std::vector<Traverser> outputs;
    // Empty means that the step succeeded, since apply fills it only from a failed result.
    std::string error;
    void apply(const GraphStepFlatMap& step, TraverserValue v, std::uint64_t bulk = 1) {
        outputs.clear();
        error.clear();
        // The path index 7 and the sack index 3 are fixed here so that a test can recognise them
        // on the outputs.
        Traverser t(std::move(v), PathRef{7}, bulk, SackRef{3});
        if (auto s = step.process(ctx, std::move(t), outputs); !s) error = s.error()->message();
    }
    // A failure comes back as a single text that starts with an exclamation mark, and outputs
    // produced before the failure are left out. An empty list therefore means success with no
    // values, which is different from a refusal.
    std::vector<std::string> read(const GraphStepFlatMap& step, TraverserValue v) {
        apply(step, std::move(v));
        if (!error.empty()) return {"!" + error};
        return texts(outputs);
    }
    static StepValues keys(std::vector<std::string> k) { return StepValues(std::move(k)); }
    TraverserValue marko() { return TraverserValue::vertex(vertex("1")); }
};

// The list is compared in order, so this also pins the order in which the start step visits the
// vertices.
TEST_F(ValuesTest, NamesOfPeopleFromTheGraph) {
    std::vector<GraphStep> steps;
    steps.push_back(start_v());
    steps.push_back(has_label("person"));
    steps.push_back(values({"name"}));
    EXPECT_EQ(query(std::move(steps)),
              (std::vector<std::string>{"\"marko\"", "\"vadas\"", "\"josh\"", "\"peter\""}));
}

// For a vertex each requested key is looked up on its own: a repeated key yields its value twice,
// and a key that the vertex lacks adds nothing and is no error.
TEST_F(ValuesTest, KeysAreReadInArgumentOrder) {
    EXPECT_EQ(read(keys({"name", "age"}), marko()), (std::vector<std::string>{"\"marko\"", "29"}));
    EXPECT_EQ(read(keys({"age", "name"}), marko()), (std::vector<std::string>{"29", "\"marko\""}));
    EXPECT_EQ(read(keys({"name", "name"}), marko()), (std::vector<std::string>{"\"marko\"", "\"marko\""}));
    EXPECT_EQ(read(keys({"lang", "missing"}), marko()), std::vector<std::string>{});
}

TEST_F(ValuesTest, ElementsGiveValueReferencesNotCopies) {
    // A bulk of 3 is not split up: two keys give two outputs, and each of them carries the full
    // bulk of 3 along with the path and sack of the input.
    apply(keys({"name", "age"}), marko(), 3);
    ASSERT_TRUE(error.empty());
    ASSERT_EQ(outputs.size(), 2u);
    for (const auto& t : outputs) {
        const auto* p = t.value.as<tv::VertexProperty>();
        ASSERT_NE(p, nullptr);
        // The output names its owner and key and is marked lazy, so the value is still to be read
        // from the graph.
        EXPECT_TRUE(p->lazy_value);
        EXPECT_EQ(p->owner, vertex("1"));
        EXPECT_EQ(t.bulk, 3u);
        EXPECT_EQ(t.path.index, 7u);
        EXPECT_EQ(t.sack.index, 3u);
    }
    // This run clears outputs, so pointers taken from the earlier outputs must not be used from
    // here on.
    apply(StepValues(), TraverserValue::edge(edge("0")));
    ASSERT_EQ(outputs.size(), 1u);
    const auto* p = outputs[0].value.as<tv::EdgeProperty>();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->lazy_value);
    EXPECT_EQ(p->key.view(), "weight");
}

TEST_F(ValuesTest, WithoutKeysEveryPropertyInStoredOrder) {
    EXPECT_EQ(read(StepValues(), marko()), (std::vector<std::string>{"\"marko\"", "29"}));
    EXPECT_EQ(read(StepValues(), TraverserValue::vertex(vertex("3"))), (std::vector<std::string>{"\"lop\"", "\"java\""}));
    // A vertex with no properties at all succeeds with nothing, unlike an edge that was added
    // without properties.
    const auto bare = *g.add_vertex("bare", {"thing"}, {});
    EXPECT_EQ(read(StepValues(), TraverserValue::vertex(bare)), std::vector<std::string>{});
}

// A stored null counts as present and gives one output, shown as (), whereas a missing key gives
// none.
TEST_F(ValuesTest, StoredNullYieldsANullValue) {
    ASSERT_TRUE(g.set_vertex_property(vertex("1"), "nick", ElementProperty::null()).has_value());
    EXPECT_EQ(read(keys({"nick"}), marko()), std::vector<std::string>{"()"});
}

TEST_F(ValuesTest, CountsOutputsOrTheirBulks) {
    const StepValues step(std::vector<std::string>{"name", "age"});
    auto n = step.count_traverser(ctx, with_bulk(marko(), 3));
    ASSERT_TRUE(n.has_value());
    // With bulked not yet set, the two outputs count as 2 and the input's bulk of 3 is ignored.
    EXPECT_EQ(*n, 2u);
    ctx.bulked = true;
    n = step.count_traverser(ctx, with_bulk(marko(), 3));
    ASSERT_TRUE(n.has_value());
    // With bulked set, each output counts with its bulk: 2 outputs times 3 is 6.
    EXPECT_EQ(*n, 6u);
}

// Two states that look alike are kept apart: an edge that never received properties is refused,
// while an edge whose last property was dropped still has a map, now empty, and yields nothing.
TEST_F(ValuesTest, EdgeWithoutPropertyMapFailsButEmptiedEdgeYieldsNothing) {
    const auto plain = *g.add_edge("plain", std::string("knows"), vertex("2"), vertex("4"), {});
    EXPECT_EQ(read(StepValues(), TraverserValue::edge(plain)),
              std::vector<std::string>{"!Property 'properties' not found on element type 'edge'"});
    // Naming a key does not soften the refusal, because the missing map is reported before any key
    // matters.
    EXPECT_EQ(read(keys({"weight"}), TraverserValue::edge(plain)),
              std::vector<std::string>{"!Property 'properties' not found on element type 'edge'"});
    ASSERT_TRUE(g.drop_edge_property(edge("0"), "weight").has_value());
    EXPECT_EQ(read(StepValues(), TraverserValue::edge(edge("0"))), std::vector<std::string>{});
}

TEST_F(ValuesTest, RemovedElementsYieldNothing) {
    // The handles are taken while the elements still exist, so after the drops the step receives
    // handles that no longer lead anywhere.
    const auto gone = vertex("2");
    const auto gone_edge = edge("5");
    ASSERT_TRUE(g.drop_vertex(gone).has_value());
    ASSERT_TRUE(g.drop_edge(gone_edge).has_value());
    EXPECT_EQ(read(StepValues(), TraverserValue::vertex(gone)), std::vector<std::string>{});
    EXPECT_EQ(read(StepValues(), TraverserValue::edge(gone_edge)), std::vector<std::string>{});
    // A reference to a property counts as gone together with its owner.
    EXPECT_EQ(read(StepValues(), TraverserValue::vertex_property(value::SmallString("name"), gone, true)),
              std::vector<std::string>{});
}

TEST_F(ValuesTest, ReferencesReadTheStoredValueOneLevelDeep) {
    value::PropertyMap address{{"city", ElementProperty::string("rome")}, {"zip", ElementProperty::integer(100)}};
    ASSERT_TRUE(g.set_vertex_property(vertex("1"), "address", ElementProperty::property_map(address)).has_value());
    // Whether the reference stands for the property or for its value makes no difference to what
    // the step reads.
    for (bool as_value : {true, false}) {
        const auto ref = TraverserValue::vertex_property(value::SmallString("address"), vertex("1"), as_value);
        EXPECT_EQ(read(keys({"city"}), ref), std::vector<std::string>{"\"rome\""});
        EXPECT_EQ(read(StepValues(), ref), (std::vector<std::string>{"\"rome\"", "100"}));
        // Keys into a stored map are taken once each, at their first position: zip, city, zip
        // gives 100 and then rome. On a vertex the repeat would yield again.
        EXPECT_EQ(read(keys({"zip", "city", "zip"}), ref), (std::vector<std::string>{"100", "\"rome\""}));
    }
    const auto name = TraverserValue::vertex_property(value::SmallString("name"), vertex("1"), true);
    // A referenced scalar has no entries to list, so without keys the step yields the scalar
    // itself; with keys it needs an object and fails, naming the scalar's type.
    EXPECT_EQ(read(StepValues(), name), std::vector<std::string>{"\"marko\""});
    EXPECT_EQ(read(keys({"x"}), name),
              std::vector<std::string>{"!Cast exception: expected type [object], got type 'string'"});
    const auto weight = TraverserValue::edge_property(value::SmallString("weight"), edge("0"), true);
    EXPECT_EQ(read(StepValues(), weight), std::vector<std::string>{"0.5"});
    EXPECT_EQ(read(keys({"x"}), weight),
              std::vector<std::string>{"!Cast exception: expected type [object], got type 'float64'"});
    // A reference to a property that the vertex does not have is no error either.
    EXPECT_EQ(read(StepValues(), TraverserValue::vertex_property(value::SmallString("none"), vertex("1"), true)),
              std::vector<std::string>{});
}

TEST_F(ValuesTest, CompressedTextIsReadAsPlainText) {
    const std::string long_text(400, 'a');
    auto packed = value::CompressedText::compress(long_text);
    ASSERT_TRUE(packed.has_value());
    ASSERT_TRUE(g.set_vertex_property(vertex("1"), "bio", ElementProperty::compressed(std::move(*packed))).has_value());
    apply(StepValues(), TraverserValue::vertex_property(value::SmallString("bio"), vertex("1"), true));
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_EQ(outputs.size(), 1u);
    // The compressed text arrives as a computed plain string, not as a lazy reference like the
    // outputs for a vertex.
    const auto* c = outputs[0].value.as<tv::Computed>();
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(c->value.is_string());
    EXPECT_EQ(c->value.str().view(), long_text);
}

TEST_F(ValuesTest, MapsYieldEachNamedEntryOnceAndRecordsEachNamedField) {
    value::StreamMap map;
    map.insert(TraverserValue::computed_string("name"), TraverserValue::computed_string("n"));
    map.insert(TraverserValue::computed_string("age"), TraverserValue::computed(ElementProperty::integer(3)));
    const auto object = TraverserValue::object(map);
    EXPECT_EQ(read(StepValues(), object), (std::vector<std::string>{"\"n\"", "3"}));
    // A repeated key yields its entry once and an absent key is skipped, so four requested keys
    // give two values.
    EXPECT_EQ(read(keys({"age", "name", "age", "gone"}), object), (std::vector<std::string>{"3", "\"n\""}));

    // The field name occurs twice on purpose of the checks below: a record may repeat a name,
    // which a map lookup could not show.
    auto names = std::make_shared<const std::vector<value::SmallString>>(
        std::vector<value::SmallString>{value::SmallString("name"), value::SmallString("age"), value::SmallString("name")});
    const auto record = TraverserValue::record(
        names, {TraverserValue::computed_string("first"), TraverserValue::computed(ElementProperty::integer(4)),
                TraverserValue::computed_string("second")});
    EXPECT_EQ(read(StepValues(), record), (std::vector<std::string>{"\"first\"", "4", "\"second\""}));
    // By name only the first matching field is found, so "second" is never returned, but each
    // request counts: asking twice yields "first" twice.
    EXPECT_EQ(read(keys({"name", "name", "gone"}), record), (std::vector<std::string>{"\"first\"", "\"first\""}));
}

TEST_F(ValuesTest, RefusedKindsNameTheirKindWord) {
    const struct {
        TraverserValue value;
        std::string word;
    } cases[] = {
        {TraverserValue::computed(ElementProperty::integer(1)), "computed"},
        {TraverserValue::computed(ElementProperty::property_map(value::PropertyMap{{"a", ElementProperty::integer(1)}})),
         "computed"},
        {TraverserValue::array({TraverserValue::computed_string("x")}), "array"},
        {TraverserValue::entry(TraverserValue::computed_string("k"), TraverserValue::computed_string("v")), "entry"},
        {TraverserValue::path(value::TraverserPath{}), "path"},
        {TraverserValue::path_property(value::SmallString("k"), ElementProperty::integer(1)), "pathProperty"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(StepValues(), c.value), std::vector<std::string>{"!" + kCastPrefix + "'" + c.word + "'"})
            << c.word;
    }
}

TEST_F(ValuesTest, DisplayText) {
    EXPECT_EQ(StepValues().text(), "values()");
    EXPECT_EQ(keys({"name", "age"}).text(), "values(\"name\", \"age\")");
    std::vector<std::string> many;
    std::string expected = "values(";
    for (int i = 0; i < 20; ++i) {
        many.push_back("k" + std::to_string(i));
        // Only the first 16 keys are spelled out; the remaining four of the 20 show up just in the
        // total.
        if (i < 16) expected += (i ? ", \"k" : "\"k") + std::to_string(i) + "\"";
    }
    // The first closing bracket ends the item count and the second ends the argument list.
    expected += ", \u2026 (20 items))";
    EXPECT_EQ(keys(many).text(), expected);
    EXPECT_EQ(values({"name"}).name(), "values");
    // name gives the bare step word, while get_name gives the same form as the display text,
    // brackets included.
    EXPECT_EQ(values().get_name(), "values()");
}

// Building the traversal with by succeeds; the refusal appears only when query runs it, as a
// single text that mentions by().
TEST_F(ValuesTest, ByAfterValuesIsRefusedWhenTheTraversalRuns) {
    AnonymousTraversal level;
    level.push_step(start_v());
    level.push_step(values({"name"}));
    level = std::move(level).by("name");
    const auto out = query(std::move(level.steps));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_NE(out[0].find("by()"), std::string::npos) << out[0];
}

TEST_F(ValuesTest, CountFollowingValuesCountsTheValues) {
    std::vector<GraphStep> steps;
    steps.push_back(start_v());
    steps.push_back(values({"age"}));
    steps.push_back(count());
    // Vertices without an age add nothing to the count, so the result is the number of ages found,
    // not the number of vertices visited.
    EXPECT_EQ(query(std::move(steps)), std::vector<std::string>{"4"});
}

}  // namespace
