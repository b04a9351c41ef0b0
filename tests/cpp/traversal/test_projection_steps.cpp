// select, project, path, value_map and element_map run one traverser at a
// time on the modern graph, with paths built by hand in the run's arena.
#include <gtest/gtest.h>

#include "access_slicing_support.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/map_steps/step_project.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"
#include "value/stream_map.hpp"

using namespace access_slicing_testing;
namespace ms = marrowvine::traversal::map_steps;
namespace tv = marrowvine::value::tv;
using marrowvine::value::Column;
using marrowvine::value::Pop;

namespace {

// Wraps a property name as the by(key) form, so a test can hand it straight to push_modulator_by.
By proj_by_key(std::string key) { return By(By::Property{std::move(key)}); }

// Builds an immutable, shared label list in the given order, with duplicates kept. The tests use
// the same form for the labels of a path position and for the keys of a record.
value::SharedLabels proj_labels(std::vector<std::string> names) {
    std::vector<value::SmallString> out;
    for (auto& n : names) out.emplace_back(n);
    return std::make_shared<const std::vector<value::SmallString>>(std::move(out));
}

// Calls steps directly on single traversers, so a failure shows the step's own error without any
// wrapping by a run. Paths built here live in ctx.paths, and a PathRef is only meaningful together
// with that same ctx.
class ProjectionStepsTest : public ModernGraphTest {
 protected:
    TraverserValue v(std::string_view id) { return TraverserValue::vertex(vertex(id)); }
    static TraverserValue num(std::int64_t n) { return TraverserValue::computed(ElementProperty::integer(n)); }

    // A path of the given positions, each with its labels; the reference of its last node.
    PathRef path_of(std::vector<std::pair<TraverserValue, std::vector<std::string>>> positions) {
        // Each push takes the previous node as its parent and returns the new last node, so
        // positions must be listed in path order. An empty list leaves PathRef::none(). The list
        // is taken by value, which is why its values and labels can be moved out in the loop.
        PathRef at = PathRef::none();
        for (auto& [value, labels] : positions) {
            // A position without labels is pushed with a null label pointer, not with an empty
            // list.
            at = *ctx.paths.push(at, std::move(value), labels.empty() ? nullptr : proj_labels(std::move(labels)));
        }
        return at;
    }

    // The step's output for one traverser as script text: "-" for a drop, "!" and the message for an error.
    std::string map_one(const GraphStepMap& step, TraverserValue value, PathRef path = PathRef::none()) {
        auto r = step.process_filter(ctx, Traverser(std::move(value), path, 1, SackRef::none()));
        // The result has two layers: the outer one tells an error from success, the inner optional
        // tells a drop from an output. The error has to be tested first, because the optional
        // exists only on success.
        if (!r) return "!" + message(r.error());
        if (!*r) return "-";
        return text((*r)->value);
    }
    // Uses process, which must yield a value, where map_one uses process_filter, which may drop. A
    // step that would drop therefore reports an error here, as the select() failure test shows,
    // and "-" is never returned.
    std::string map_plain(const GraphStepMap& step, TraverserValue value, PathRef path = PathRef::none()) {
        auto r = step.process(ctx, Traverser(std::move(value), path, 1, SackRef::none()));
        if (!r) return "!" + message(r.error());
        return text(*r);
    }
};

// The incoming value is num(0), which is not a map, and no side effect is set, so each key has to
// be found among the path labels.
TEST_F(ProjectionStepsTest, SelectReadsPathLabelsAsPopSays) {
    // Positions 1 and 3 carry the label a, position 2 carries b.
    const PathRef p = path_of({{v("1"), {"a"}}, {v("2"), {"b"}}, {v("4"), {"a", "a"}}});
    struct Case {
        Pop pop;
        std::vector<std::string> keys;
        std::string want;
    };
    // Position 3 carries a twice but counts as one match, so Pop::all yields two entries and not
    // three. Pop::mixed gives the bare value for a single match and a list for several, while
    // Pop::all gives a list even for one. A key with no match drops the traverser, also under
    // Pop::all, and one missing key among several drops the whole record.
    const std::vector<Case> cases = {
        {Pop::last, {"a"}, text(v("4"))},
        {Pop::first, {"a"}, text(v("1"))},
        {Pop::all, {"a"}, "[" + text(v("1")) + ", " + text(v("4")) + "]"},
        {Pop::mixed, {"a"}, "[" + text(v("1")) + ", " + text(v("4")) + "]"},
        {Pop::all, {"b"}, "[" + text(v("2")) + "]"},
        {Pop::mixed, {"b"}, text(v("2"))},
        {Pop::last, {"c"}, "-"},
        {Pop::all, {"c"}, "-"},
        {Pop::last, {"a", "b"}, "#{a: " + text(v("4")) + ", b: " + text(v("2")) + "}"},
        {Pop::last, {"a", "c"}, "-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(value::pop::display(c.pop)) + " " + c.keys.front());
        ms::StepSelect step(c.keys, c.pop);
        EXPECT_EQ(map_one(step, num(0), p), c.want);
    }
}

// Pop::mixed folds the matches in path order, and only the earliest one decides the shape. If it
// is a list, later matches are appended to it: [1, 2] then 3 gives [1, 2, 3]. If it is a scalar, a
// list is started around it and a later list goes in as one element: 3 then [1, 2] gives [3, [1,
// 2]].
TEST_F(ProjectionStepsTest, SelectMixedExtendsAnEarliestList) {
    auto list12 = TraverserValue::computed(ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)}));
    ms::StepSelect mixed(std::vector<std::string>{"x"}, Pop::mixed);
    EXPECT_EQ(map_one(mixed, num(0), path_of({{list12, {"x"}}, {num(3), {"x"}}})), "[1, 2, 3]");
    EXPECT_EQ(map_one(mixed, num(0), path_of({{num(3), {"x"}}, {list12, {"x"}}})), "[3, [1, 2]]");
}

// The key a gets a different value in each place it can be found, 1 in the map, 2 in the side
// effects and 3 on the path, so the output tells which place answered.
TEST_F(ProjectionStepsTest, SelectLooksInTheMapThenSideEffectsThenLabels) {
    value::StreamMap m;
    m.insert(TraverserValue::computed_string("a"), num(1));
    const auto object = TraverserValue::object(std::move(m));
    const PathRef p = path_of({{num(3), {"a"}}});
    ms::StepSelect step(std::vector<std::string>{"a"}, Pop::last);
    EXPECT_EQ(map_one(step, object, p), "1");
    ctx.side_effects.emplace("a", SideEffectValue(SideEffectValue::SingleValue{num(2)}));
    // The map still wins once the side effect exists. The next check sends num(9), which has no
    // entries to search, so the side effect answers ahead of the path label.
    EXPECT_EQ(map_one(step, object, p), "1");
    EXPECT_EQ(map_one(step, num(9), p), "2");
    // With the side effects gone, the path label is the last place left, which gives 3.
    ctx.side_effects.clear();
    EXPECT_EQ(map_one(step, num(9), p), "3");
}

// Selecting replaces only the value of the traverser. Bulk 5, the path index and sack 3 must come
// out as they went in, or counts and later path reads would change.
TEST_F(ProjectionStepsTest, SelectKeepsBulkPathAndSackAndSharesRecordKeys) {
    const PathRef p = path_of({{v("1"), {"a"}}, {v("2"), {"b"}}});
    // b is asked for twice. The record holds it once, at its first place, while required_labels()
    // and text() keep the keys exactly as written.
    ms::StepSelect step(std::vector<std::string>{"b", "a", "b"}, Pop::last);
    auto one = step.process_filter(ctx, Traverser(num(0), p, 5, SackRef{3}));
    auto two = step.process_filter(ctx, Traverser(num(0), p, 1, SackRef::none()));
    ASSERT_TRUE(one && *one && two && *two);
    EXPECT_EQ((*one)->bulk, 5u);
    EXPECT_EQ((*one)->path.index, p.index);
    EXPECT_EQ((*one)->sack.index, 3u);
    const auto* r1 = (*one)->value.as<tv::Record>();
    const auto* r2 = (*two)->value.as<tv::Record>();
    ASSERT_TRUE(r1 && r2);
    // Compares pointers, not contents: two traversers through the same step must share one key
    // list instead of each getting an equal copy.
    EXPECT_EQ(r1->keys.get(), r2->keys.get());
    EXPECT_EQ(text((*one)->value), "#{b: " + text(v("2")) + ", a: " + text(v("1")) + "}");
    EXPECT_EQ(step.required_labels(), (LabelList{"b", "a", "b"}));
    EXPECT_EQ(step.text(), "select(\"b\", \"a\", \"b\")");
}

// With several keys the modulators are dealt out in turn: a takes by 0 (name), b takes by 1 (age),
// c wraps round to by 0 again. That gives marko, 27 and josh.
TEST_F(ProjectionStepsTest, SelectByModulatorsCycleOverTheKeys) {
    const PathRef p = path_of({{v("1"), {"a"}}, {v("2"), {"b"}}, {v("4"), {"c"}}});
    ms::StepSelect three(std::vector<std::string>{"a", "b", "c"}, Pop::last);
    three.push_modulator_by(proj_by_key("name"), "by");
    three.push_modulator_by(proj_by_key("age"), "by");
    EXPECT_EQ(map_one(three, num(0), p), "#{a: \"marko\", b: 27, c: \"josh\"}");
    // A single key does not follow the round robin. With two modulators the last one applies, so
    // vertex 1 yields its age, 29, and not its name. The text still shows both, and names
    // Pop.first, whereas Pop.last is left out of the text.
    ms::StepSelect one(std::vector<std::string>{"a"}, Pop::first);
    one.push_modulator_by(proj_by_key("name"), "by");
    one.push_modulator_by(proj_by_key("age"), "by");
    EXPECT_EQ(map_one(one, num(0), p), "29");
    EXPECT_EQ(one.text(), "select(Pop.first, \"a\").by(\"name\").by(\"age\")");
    // A by(key) that finds nothing on a vertex drops; on a scalar it fails.
    ms::StepSelect lang(std::vector<std::string>{"a"}, Pop::last);
    lang.push_modulator_by(proj_by_key("lang"), "by");
    EXPECT_EQ(map_one(lang, num(0), p), "-");
    EXPECT_EQ(map_one(lang, num(0), path_of({{num(7), {"a"}}})),
              "!Property 'lang' not found on element type 'scalar value'");
}

TEST_F(ProjectionStepsTest, SelectFailuresAndRefusals) {
    // A select() without keys can be built and printed. It fails only when a traverser reaches it,
    // and since it fails instead of dropping, may_filter() is false.
    ms::StepSelect none(std::nullopt, Pop::first);
    EXPECT_FALSE(none.may_filter());
    EXPECT_EQ(none.text(), "select(Pop.first)");
    EXPECT_EQ(map_one(none, num(0)), "!Property 'label' not found on element type 'select'");
    // The label a is nowhere to be found, which would be a drop under process_filter. process has
    // no way to express a drop, so it turns into an error.
    ms::StepSelect step(std::vector<std::string>{"a"}, Pop::last);
    EXPECT_EQ(map_plain(step, num(0)),
              "!Query execution error: select() dropped a traverser without a by() modulator");
    // Both the second and the third modulator are unfit for select(), and the first unfit one is
    // reported, numbered from 1. The label a is missing as well, so getting this error and not "-"
    // shows that refused modulators are checked before the lookup.
    ms::StepSelect refused(std::vector<std::string>{"a"}, Pop::last);
    refused.push_modulator_by(proj_by_key("name"), "by");
    refused.push_modulator_by(By(By::ColumnBy{Column::keys}), "by");
    refused.push_modulator_by(By(By::OrderBy{Order::Desc}), "by");
    EXPECT_EQ(map_one(refused, num(0)),
              "!`select()` cannot use its by() #2: a Column (keys/values) is a sort key only order() takes");
}

// Maps and records yield a list of their keys or of their values, in entry order. A single entry
// yields its bare key or value, and an empty map yields an empty list, not an error.
TEST_F(ProjectionStepsTest, SelectColumnPicksKeysOrValues) {
    value::StreamMap m;
    m.insert(TraverserValue::computed_string("x"), num(1));
    m.insert(TraverserValue::computed_string("y"), num(2));
    const auto object = TraverserValue::object(std::move(m));
    auto record = TraverserValue::record(proj_labels({"a", "b"}), {num(1), num(2)});
    struct Case {
        TraverserValue value;
        std::string keys;
        std::string values;
    };
    // The failing cases pin the type name used in the message: a computed integer is reported as
    // int64, and a reference to a property the vertex lacks is reported as null.
    const std::vector<Case> cases = {
        {object, "[\"x\", \"y\"]", "[1, 2]"},
        {record, "[\"a\", \"b\"]", "[1, 2]"},
        {TraverserValue::entry(TraverserValue::computed_string("k"), num(4)), "\"k\"", "4"},
        {TraverserValue::object(value::StreamMap()), "[]", "[]"},
        {v("1"), "!Cast exception: expected type [map or entry], got type 'vertex'",
         "!Cast exception: expected type [map or entry], got type 'vertex'"},
        {num(3), "!Cast exception: expected type [map or entry], got type 'int64'",
         "!Cast exception: expected type [map or entry], got type 'int64'"},
        {TraverserValue::array({}), "!Cast exception: expected type [map or entry], got type 'array'",
         "!Cast exception: expected type [map or entry], got type 'array'"},
        {TraverserValue::vertex_property(value::SmallString("missing"), vertex("1"), true),
         "!Cast exception: expected type [map or entry], got type 'null'",
         "!Cast exception: expected type [map or entry], got type 'null'"},
    };
    // Built through the free function, which returns a whole GraphStep, so the map step inside is
    // reached with map(). The Pop passed here does not appear in the name.
    const auto keys = ms::select_step(Column::keys, Pop::last);
    const auto values = ms::select_step(Column::values, Pop::last);
    EXPECT_EQ(keys.get_name(), "select(Column.keys)");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        EXPECT_EQ(map_plain(keys.map(), c.value), c.keys);
        EXPECT_EQ(map_plain(values.map(), c.value), c.values);
    }
    // A path: its labels per position, or its objects.
    auto path = ctx.paths.materialize(path_of({{num(1), {"a", "b"}}, {num(2), {}}}));
    // The position without labels contributes an empty list instead of being skipped, so the label
    // lists line up by index with the objects of the same path.
    EXPECT_EQ(map_plain(keys.map(), TraverserValue::path(path)), "[[\"a\", \"b\"], []]");
    EXPECT_EQ(map_plain(values.map(), TraverserValue::path(path)), "[1, 2]");
}

// Field i takes modulator i modulo 2, so a and c read name and b reads lang. Vertex 1 has no lang,
// and only field b is left out; project() does not drop the traverser the way select() does.
TEST_F(ProjectionStepsTest, ProjectAssignsByRoundRobinAndLeavesOutMissingFields) {
    ms::StepProject step({"a", "b", "c"});
    step.push_modulator_by(proj_by_key("name"), "by");
    step.push_modulator_by(proj_by_key("lang"), "by");
    EXPECT_EQ(map_plain(step, v("1")), "#{a: \"marko\", c: \"marko\"}");
    EXPECT_EQ(map_plain(step, v("3")), "#{a: \"lop\", b: \"java\", c: \"lop\"}");
    EXPECT_EQ(step.text(), "project(\"a\", \"b\", \"c\").by(\"name\").by(\"lang\")");
    // Vertex 3 has both name and lang, so no field is missing and the record can point at the
    // step's own key list. The pointer comparison would fail for an equal copy.
    auto full = step.process(ctx, Traverser(v("3"), PathRef::none(), 4, SackRef::none()));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->as<tv::Record>()->keys.get(), step.record_keys().get());

    // Without modulators each field receives the incoming value itself.
    ms::StepProject bare({"a", "b"});
    EXPECT_EQ(map_plain(bare, num(7)), "#{a: 7, b: 7}");
    // An empty project() can be built and printed; the error comes only when it is applied.
    ms::StepProject empty({});
    EXPECT_EQ(map_plain(empty, num(7)), "!Property 'keys' not found on element type 'project'");
    EXPECT_EQ(empty.text(), "project()");
    ms::StepProject refused({"a"});
    refused.push_modulator_by(proj_by_key("name"), "by");
    refused.push_modulator_by(By(By::Count{}), "by");
    EXPECT_EQ(map_plain(refused, v("1")),
              "!`project()` cannot use its by() #2: an order or Count is not a projection; this step applies "
              "each by() to a value");
}

// Labels a, b and c mark positions 1 to 3, so the windows below can be read off by label.
TEST_F(ProjectionStepsTest, PathCutsToItsWindowAndProjects) {
    const PathRef p = path_of({{v("1"), {"a"}}, {v("2"), {"b"}}, {v("4"), {"c"}}});
    ms::StepPath whole;
    EXPECT_EQ(map_plain(whole, num(0), p), "[" + text(v("1")) + ", " + text(v("2")) + ", " + text(v("4")) + "]");
    EXPECT_EQ(map_plain(whole, num(0)), "[]");

    // The window includes both ends: from b to c keeps vertices 2 and 4. The by() was pushed
    // first, yet the text prints from() and to() ahead of it.
    ms::StepPath window;
    window.push_modulator_by(proj_by_key("name"), "by");
    window.push_modulator_args({"b"}, EndpointSide::From);
    window.push_modulator_args({"c"}, EndpointSide::To);
    EXPECT_EQ(window.text(), "path().from(\"b\").to(\"c\").by(\"name\")");
    EXPECT_EQ(map_one(window, num(0), p), "[\"vadas\", \"josh\"]");

    // The modulators alternate over the path positions: name, age, then name again.
    ms::StepPath round;
    round.push_modulator_by(proj_by_key("name"), "by");
    round.push_modulator_by(proj_by_key("age"), "by");
    EXPECT_EQ(map_one(round, num(0), p), "[\"marko\", 27, \"josh\"]");
    // None of the three people has a lang. path() then drops the traverser, unlike project(),
    // which leaves the field out.
    ms::StepPath dropped;
    dropped.push_modulator_by(proj_by_key("lang"), "by");
    EXPECT_EQ(map_one(dropped, num(0), p), "-");

    // c sits at position 3 and a at position 1, so the window would run backwards. That is an
    // error and not an empty path.
    ms::StepPath inverted;
    inverted.push_modulator_args({"c"}, EndpointSide::From);
    inverted.push_modulator_args({"a"}, EndpointSide::To);
    EXPECT_EQ(map_plain(inverted, num(0), p),
              "!Query execution error: the path position labelled 'c' comes after the one labelled 'a', so from() "
              "and to() select no sub-path; swap them or label the positions in path order with as()");
    // An unknown from() label is an error too, where an unknown select() key would drop.
    ms::StepPath missing;
    missing.push_modulator_args({"z"}, EndpointSide::From);
    EXPECT_EQ(map_plain(missing, num(0), p), "!Property 'z' not found on element type 'path'");
    // The push accepts two labels without complaint; the refusal is stored and comes out when the
    // step is applied.
    ms::StepPath two_labels;
    two_labels.push_modulator_args({"a", "b"}, EndpointSide::To);
    EXPECT_EQ(map_plain(two_labels, num(0), p),
              "!`path()` cannot use its from()/to() #1: from()/to() of a path step takes exactly one step label");
}

// Property values are wrapped in lists, while the id and label tokens are bare. Asking for age
// before name still gives name first, because properties come out in stored order.
TEST_F(ProjectionStepsTest, ValueMapListsPropertiesWithTokensOnRequest) {
    ms::StepValueMap all(std::nullopt, std::nullopt, 0);
    EXPECT_EQ(map_plain(all, v("1")), "#{name: [\"marko\"], age: [29]}");
    EXPECT_EQ(all.text(), "value_map()");
    // The third argument holds token flags: 3 adds both id and label, and 1, reached through
    // with() below, adds the id alone. Flags given here print as true in the text, whereas with()
    // prints as its own call.
    ms::StepValueMap tokens(std::vector<std::string>{"age", "name"}, std::nullopt, 3);
    EXPECT_EQ(map_plain(tokens, v("1")), "#{id: \"1\", label: \"person\", name: [\"marko\"], age: [29]}");
    EXPECT_EQ(tokens.text(), "value_map(true, \"age\", \"name\")");
    // The edge has neither age nor name, so only the tokens remain. Absent properties are left out
    // without an error.
    EXPECT_EQ(map_plain(tokens, TraverserValue::edge(edge("0"))), "#{id: \"0\", label: \"knows\"}");
    EXPECT_EQ(map_plain(all, num(1)), "!Cast exception: expected type [vertex or edge], got type 'computed'");

    ms::StepValueMap with(std::vector<std::string>{"name", "age"}, std::nullopt, 0);
    EXPECT_EQ(with.push_with_option({0, 2}), std::nullopt);  // tokens, ids
    EXPECT_EQ(map_plain(with, v("1")), "#{id: \"1\", name: [\"marko\"], age: [29]}");
    EXPECT_EQ(with.text(), "value_map(\"name\", \"age\").with(WithOptions.tokens, WithOptions.ids)");
    // Vertex 1 has both requested properties, and its record must use the step's shared key list
    // itself, as the pointer comparison demands.
    auto shared = with.process(ctx, Traverser(v("1"), PathRef::none(), 1, SackRef::none()));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->as<tv::Record>()->keys.get(), with.shared_keys().get());
    // push_with_option returns a message on refusal and nullopt on success. A refused option
    // leaves the earlier setting alone, which is why tokens() is still 1 after this refusal and
    // the next.
    EXPECT_EQ(with.push_with_option({2, 255}), "WithOptions.ids is not an option of value_map(), which takes WithOptions.tokens");
    EXPECT_EQ(with.push_with_option({0, 8}), "WithOptions.list is not a value of WithOptions.tokens (ids, labels, all, none)");
    EXPECT_EQ(with.tokens(), 1);
    EXPECT_EQ(with.push_with_option({0, 4}), std::nullopt);  // tokens, keys: none
    EXPECT_EQ(with.tokens(), 0);
}

TEST_F(ProjectionStepsTest, ValueMapTakesOneTraversalByAndRefusesTheRest) {
    struct Case {
        std::vector<By> bys;
        std::string want;
    };
    std::vector<Case> cases;
    // An empty want stands for a step that is only built, with no output to compare.
    cases.push_back({{}, ""});
    {
        std::vector<By> b;
        b.push_back(proj_by_key("name"));
        cases.push_back({std::move(b), "!`value_map()` cannot use its by() #1: value_map() applies by() to each "
                                       "property's value list; only a traversal can take it"});
    }
    {
        std::vector<By> b;
        b.push_back(By(By::Traversal{AnonymousTraversal()}));
        b.push_back(By(By::Traversal{AnonymousTraversal()}));
        b.push_back(By(By::ColumnBy{Column::keys}));
        // The first traversal is accepted, so the second is reported as one too many. The third
        // would be unfit as well, but the first refusal is the one kept.
        cases.push_back({std::move(b), "!`value_map()` cannot use its by() #2: value_map() takes a single by()"});
    }
    for (auto& c : cases) {
        ms::StepValueMap step(std::nullopt, std::nullopt, 0);
        // The modulators are moved out of the case, so the loop needs mutable cases and can use
        // each one once.
        for (auto& b : c.bys) step.push_modulator_by(std::move(b), "by");
        if (c.want.empty()) continue;
        EXPECT_EQ(map_plain(step, v("1")), c.want);
    }
}

// Values are bare here, not wrapped in lists as in value_map(). As there, the order is the stored
// one: asking for age, name and nickname gives name, then age, and the absent nickname is left
// out.
TEST_F(ProjectionStepsTest, ElementMapGivesIdLabelAndPropertiesInStoredOrder) {
    ms::StepElementMap all(value::PropKeys::all());
    EXPECT_EQ(map_plain(all, v("1")), "#{id: \"1\", label: \"person\", name: \"marko\", age: 29}");
    EXPECT_EQ(map_plain(all, TraverserValue::edge(edge("0"))), "#{id: \"0\", label: \"knows\", weight: 0.5}");
    std::vector<value::PropKey> keys{value::PropKey::name(value::SmallString("age")),
                                     value::PropKey::name(value::SmallString("name")),
                                     value::PropKey::name(value::SmallString("nickname"))};
    ms::StepElementMap named(value::PropKeys::many(keys));
    EXPECT_EQ(map_plain(named, v("1")), "#{id: \"1\", label: \"person\", name: \"marko\", age: 29}");
    EXPECT_EQ(named.text(), "element_map(\"age\", \"name\", \"nickname\")");
    // A record is accepted in place of an element. Its id field is kept although only y was
    // requested, while x is filtered out.
    auto record = TraverserValue::record(proj_labels({"id", "x", "y"}), {num(1), num(2), num(3)});
    std::vector<value::PropKey> y{value::PropKey::name(value::SmallString("y"))};
    ms::StepElementMap only_y(value::PropKeys::many(y));
    EXPECT_EQ(map_plain(only_y, record), "#{id: 1, y: 3}");
    EXPECT_EQ(map_plain(all, record), "#{id: 1, x: 2, y: 3}");
    EXPECT_EQ(map_plain(all, TraverserValue::path(value::TraverserPath{})),
              "!Cast exception: expected type [vertex or edge or object], got type 'path'");
    EXPECT_EQ(map_plain(all, num(1)), "!Cast exception: expected type [vertex or edge or object], got type 'computed'");
}

}  // namespace
