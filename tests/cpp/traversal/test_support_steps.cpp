/*
 * Runs path windows, simplicity filters, local-scope helpers and order clauses straight against a
 * small in-memory graph, without an executor. The fixture turns lists of values and labels into
 * chained path nodes, and the tests hand the resulting refs to the code under test or materialize
 * them first. Most expectations are compact strings, such as joined digits, vertex ids, a verdict
 * word or a full error message, so one comparison covers both success and failure. Refused
 * modulators are pinned by their exact text, including the number that names the offending clause.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "traversal/graph_run.hpp"
#include "traversal/step/filter/path_filters.hpp"
#include "traversal/step/support/local_scope.hpp"
#include "traversal/step/support/order_clauses.hpp"
#include "traversal/step/support/path_window.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using namespace marrowvine::traversal::step::support;
using value::ElementProperty;

namespace {

// Flattens three layers into one word: the error's message, "none" for a success without a
// verdict, then the verdict itself. The tests must stay in this order, since `*r` needs a result
// and `**r` needs a verdict inside it.
std::string verdict(const TResult<std::optional<bool>>& r) {
    if (!r) return r.error()->message();
    if (!*r) return "none";
    return **r ? "simple" : "repeat";
}

// Each member is an argument of the next one's initialiser, and members are built in declaration
// order, so these three declarations must not be reordered.
class SupportTest : public ::testing::Test {
 protected:
    graph::TraversalGraph g;
    TraversalGraphRun run{g};
    TraverserContext ctx{run};

    // A path of values, each with its labels; the newest node's ref.
    PathRef path(std::vector<std::pair<TraverserValue, std::vector<std::string>>> nodes) {
        // Starts from the empty path, which is also what an empty `nodes` returns. Each push takes
        // the ref so far as the parent and yields the ref of the new node.
        PathRef ref = PathRef::none();
        for (auto& [v, labels] : nodes) {
            value::SharedLabels l;
            // An unlabelled position keeps the default, null label pointer instead of an allocated
            // empty list.
            if (!labels.empty()) {
                auto list = std::make_shared<std::vector<value::SmallString>>();
                for (auto& s : labels) list->emplace_back(s);
                l = list;
            }
            // The value is moved out of `nodes`, which was passed by value, so a caller's own
            // lvalue list is left intact. A failed push is not reported here: the result is
            // dereferenced at once.
            ref = *ctx.paths.push(ref, std::move(v), l);
        }
        return ref;
    }
    static TraverserValue num(std::int64_t i) { return TraverserValue::computed(ElementProperty::integer(i)); }
    // What `f` says of the path of `values`, none of them labelled.
    std::string simplicity(SimplicityFilter& f, std::vector<TraverserValue> values) {
        std::vector<std::pair<TraverserValue, std::vector<std::string>>> nodes;
        for (auto& v : values) nodes.push_back({std::move(v), {}});
        return verdict(f.is_simple("simple_path", ctx, path(std::move(nodes))));
    }
};

// Entries go in as listed, which lets a test build two maps with the same content in different
// insertion order.
ElementProperty map_of(std::initializer_list<std::pair<std::string_view, ElementProperty>> entries) {
    return ElementProperty::property_map(value::PropertyMap(entries));
}

}  // namespace

TEST_F(SupportTest, WindowCutsBetweenTheLatestLabelledPositions) {
    // Builds the path anew for each call, because slice() cuts the materialized path in place.
    // Positions 0 to 4 hold the values 0 to 4; "a" labels positions 1 and 3, "b" labels position
    // 4.
    const auto p = [&] {
        return ctx.paths.materialize(path({{num(0), {}}, {num(1), {"a"}}, {num(2), {}}, {num(3), {"a"}}, {num(4), {"b"}}}));
    };
    // An absent side is not pushed at all, which differs from pushing an empty label list. The
    // kept values come back as joined digits, so "34" means that positions 3 and 4 survived.
    const auto cut = [&](std::optional<std::string> from, std::optional<std::string> to) -> std::string {
        PathWindow w;
        if (from) w.push({*from}, EndpointSide::From);
        if (to) w.push({*to}, EndpointSide::To);
        auto path = p();
        if (auto s = w.slice(path); !s) return s.error()->message();
        std::string out;
        // The cast yields a pointer that is dereferenced unchecked; that holds because the path
        // consists of computed integers.
        for (const auto& step : path.steps) out += std::to_string(step.value().as<value::tv::Computed>()->value.number().as_int());
        return out;
    };
    // "a" stands at 1 and 3 and the later one counts, so the window runs from 3 to 4 with both
    // ends kept. With position 1 it would have been "1234".
    EXPECT_EQ(cut("a", "b"), "34");
    // Both sides resolve to position 3, and the inclusive window keeps that single position.
    EXPECT_EQ(cut("a", "a"), "3");
    // Without from() the window opens at the first position; without to(), as in the next case, it
    // runs to the last.
    EXPECT_EQ(cut(std::nullopt, "b"), "01234");
    EXPECT_EQ(cut("a", std::nullopt), "34");
    // Labels are matched by exact case, and a label found nowhere on the path is an error, not an
    // empty window.
    EXPECT_EQ(cut("A", std::nullopt), "Property 'A' not found on element type 'path'");
    // "b" resolves to position 4 and "a" to 3. An end before the start is refused, not answered
    // with an empty path.
    EXPECT_EQ(cut("b", "a"),
              "Query execution error: the path position labelled 'b' comes after the one labelled 'a', so from() and "
              "to() select no sub-path; swap them or label the positions in path order with as()");

    // The first push carries two labels and the last none, so both break the one-label rule.
    // check() reports the earliest, #1, and render() shows just the valid to(): a refused push
    // neither appears nor displaces an accepted one.
    PathWindow w;
    w.push({"a", "b"}, EndpointSide::From);
    w.push({"b"}, EndpointSide::To);
    w.push({}, EndpointSide::To);
    ASSERT_TRUE(w.check("path").has_value());
    EXPECT_EQ((*w.check("path"))->message(),
              "`path()` cannot use its from()/to() #1: from()/to() of a path step takes exactly one step label");
    EXPECT_EQ(w.render(), ".to(\"b\")");
    // Pushed as to() then from(), yet rendered from() first: the text follows a fixed order, not
    // the order of the calls.
    PathWindow both;
    both.push({"b"}, EndpointSide::To);
    both.push({"a"}, EndpointSide::From);
    EXPECT_EQ(both.render(), ".from(\"a\").to(\"b\")");
}

TEST_F(SupportTest, SimplicityHashAgreesWithEquality) {
    // The name value equals the label text "person" on purpose, so a stored property, a label and
    // a computed string can be compared with one another below.
    auto a = *g.add_vertex("a", {"person"}, value::PropertyMap{{"name", ElementProperty::string("person")}});
    auto b = *g.add_vertex("b", {"person"}, {});
    // One filter serves all the calls, so a verdict must not depend on a path judged earlier.
    SimplicityFilter f;
    const auto test = [&](std::vector<TraverserValue> values) { return simplicity(f, std::move(values)); };
    const auto V = [](graph::VertexHandle h) { return TraverserValue::vertex(h); };
    const auto C = [](ElementProperty p) { return TraverserValue::computed(std::move(p)); };
    EXPECT_EQ(test({V(a)}), "simple");
    // The empty path has nothing to repeat and therefore counts as simple.
    EXPECT_EQ(verdict(f.is_simple("simple_path", ctx, PathRef::none())), "simple");
    EXPECT_EQ(test({V(a), V(b), V(a)}), "repeat");
    EXPECT_EQ(test({V(a), V(b)}), "simple");
    // Two NaNs count as the same object here, although `==` on doubles says otherwise.
    EXPECT_EQ(test({C(ElementProperty::floating(std::nan(""))), C(ElementProperty::floating(std::nan("")))}), "repeat");
    // Zero and negative zero are equal but differ in their bits, so a hash taken from the raw bits
    // would disagree with equality.
    EXPECT_EQ(test({C(ElementProperty::floating(0.0)), C(ElementProperty::floating(-0.0))}), "repeat");
    // Integer 1 and floating 1.0 stay distinct: the numeric type is part of the identity.
    EXPECT_EQ(test({C(ElementProperty::integer(1)), C(ElementProperty::floating(1.0))}), "simple");
    // Equal maps must hash alike whatever their insertion order; here x, y meets y, x.
    EXPECT_EQ(test({C(map_of({{"x", ElementProperty::integer(1)}, {"y", ElementProperty::integer(2)}})),
                    C(map_of({{"y", ElementProperty::integer(2)}, {"x", ElementProperty::integer(1)}}))}),
              "repeat");
    // A stored string, a label text and a computed string are one object.
    EXPECT_EQ(test({TraverserValue::vertex_property(value::SmallString("name"), a, false),
                    C(ElementProperty::string("person"))}),
              "repeat");
    EXPECT_EQ(test({TraverserValue::vertex_property(value::SmallString("label"), b, false),
                    C(ElementProperty::string("person"))}),
              "repeat");
    // A vertex whose id is "a" is not the string "a": an element never matches the text that names
    // it.
    EXPECT_EQ(test({V(a), C(ElementProperty::string("a"))}), "simple");
    // Many positions take the sorted road.
    std::vector<TraverserValue> long_path;
    // 0 to 39 are all distinct. The 17 pushed afterwards lands at position 40 and repeats position
    // 17. `test` takes its vector by value, so `long_path` is copied and can still be extended.
    for (int i = 0; i < 40; ++i) long_path.push_back(C(ElementProperty::integer(i)));
    EXPECT_EQ(test(long_path), "simple");
    long_path.push_back(C(ElementProperty::integer(17)));
    EXPECT_EQ(test(long_path), "repeat");
}

// Short paths are compared position by position, longer ones through sorted hashes: both
// roads give the same verdicts, on either side of the length where they part.
TEST_F(SupportTest, SimplicityOfShortAndLongPaths) {
    auto a = *g.add_vertex("a", {"person"}, value::PropertyMap{{"name", ElementProperty::string("person")}});
    auto b = *g.add_vertex("b", {"person"}, {});
    auto e = *g.add_edge("e", std::string("knows"), a, b, {});
    // Precondition of the cases below: with equal slot numbers, a comparison by index alone would
    // take the edge for the vertex and report a repeat in V(a), E(e), V(b).
    ASSERT_EQ(e.index, a.index);  // an edge and a vertex in slots of the same number
    SimplicityFilter f;
    const auto test = [&](std::vector<TraverserValue> values) { return simplicity(f, std::move(values)); };
    const auto V = [](graph::VertexHandle h) { return TraverserValue::vertex(h); };
    const auto E = [](graph::EdgeHandle h) { return TraverserValue::edge(h); };
    EXPECT_EQ(test({V(a), E(e), V(b)}), "simple");
    EXPECT_EQ(test({V(a), E(e), V(a)}), "repeat");
    EXPECT_EQ(test({E(e), V(b), E(e)}), "repeat");
    // Same slot, next generation: a reused slot holds another vertex, so the generation has to
    // enter the comparison.
    EXPECT_EQ(test({V(a), V(graph::VertexHandle{a.index, a.generation + 1})}), "simple");
    // Elements beside other values: a label text meets an equal string.
    EXPECT_EQ(test({V(a), TraverserValue::vertex_property(value::SmallString("label"), b, false), V(b),
                    TraverserValue::computed(ElementProperty::string("person"))}),
              "repeat");
    // Counterpart of the case above with one letter more, so the repeat there comes from the equal
    // text and not from mixing kinds.
    EXPECT_EQ(test({V(a), TraverserValue::vertex_property(value::SmallString("label"), b, false), V(b),
                    TraverserValue::computed(ElementProperty::string("persons"))}),
              "simple");
    // Paths of distinct positions with the repeat, when there is one, first and last.
    for (std::size_t length : {15u, 16u, 17u, 40u}) {
        for (bool elements : {true, false}) {
            SCOPED_TRACE(testing::Message() << length << (elements ? " elements" : " values"));
            std::vector<TraverserValue> values;
            for (std::size_t i = 0; i < length; ++i) {
                // The element variant keeps one slot and varies the generation from 1 to `length`.
                // A hash or comparison that left the generation out would find a repeat in the
                // first verdict.
                values.push_back(elements ? V(graph::VertexHandle{a.index, static_cast<std::uint32_t>(i + 1)})
                                          : num(static_cast<std::int64_t>(i)));
            }
            EXPECT_EQ(test(values), "simple");
            // Puts the equal pair at the two ends, as far apart as the length allows, so comparing
            // neighbours would miss it.
            values.back() = values.front();
            EXPECT_EQ(test(values), "repeat");
        }
    }
}

TEST_F(SupportTest, ProjectionsAndRefusedModulators) {
    auto a = *g.add_vertex("a", {"p"}, value::PropertyMap{{"name", ElementProperty::string("x")}});
    auto b = *g.add_vertex("b", {"p"}, value::PropertyMap{{"name", ElementProperty::string("x")}});
    auto c = *g.add_vertex("c", {"p"}, {});
    step::filter::StepSimplePath simple;
    simple.push_modulator_by(By(By::Property{"name"}), "by");
    // Calls the filter's process() directly, without plan_check() before it. The traverser stands
    // on the last vertex of its own path, so `vs` must not be empty.
    const auto run_on = [&](const GraphStepFilter& f, std::vector<graph::VertexHandle> vs) -> std::string {
        std::vector<std::pair<TraverserValue, std::vector<std::string>>> nodes;
        for (auto h : vs) nodes.push_back({TraverserValue::vertex(h), {}});
        auto r = f.process(ctx, Traverser(TraverserValue::vertex(vs.back()), path(std::move(nodes)), 1, SackRef::none()));
        return r ? (*r ? "keep" : "drop") : r.error()->message();
    };
    EXPECT_EQ(run_on(simple, {a, b}), "drop");  // equal names repeat
    // `c` has no "name", so by("name") yields nothing for that position and the traverser is
    // dropped without an error.
    EXPECT_EQ(run_on(simple, {a, c}), "drop");  // no name: no value
    EXPECT_EQ(simple.get_name(), "simple_path().by(\"name\")");

    // The modulators arrive as by, from, by, by, but the name prints from() ahead of the by()
    // clauses, which keep their own order.
    step::filter::StepCyclicPath cyclic;
    cyclic.push_modulator_by(By(By::Property{"name"}), "by");
    cyclic.push_modulator_args({"a"}, EndpointSide::From);
    cyclic.push_modulator_by(By(By::ColumnBy{value::Column::keys}), "by");
    cyclic.push_modulator_by(By(By::Count{}), "by");
    EXPECT_EQ(cyclic.get_name(), "cyclic_path().from(\"a\").by(\"name\").by(Column.keys).by(By.Count)");
    // The from() does not count towards the number: by("name") is #1 and the Column is #2.
    // By.Count comes later and goes unmentioned, as the first refusal is the one reported.
    auto e = cyclic.plan_check();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ((*e)->message(),
              "`cyclic_path()` cannot use its by() #2: a Column (keys/values) is a sort key only order() takes");
    // Running the step without the plan check gives the same refusal. The path here carries no
    // label "a" either, yet the modulator error is what comes back.
    EXPECT_EQ(run_on(cyclic, {a, b}), (*e)->message());
}

TEST_F(SupportTest, LocalScopeHelpers) {
    const auto ints = [](std::vector<std::int64_t> xs) {
        value::PropertyArray out;
        for (auto x : xs) out.push_back(ElementProperty::integer(x));
        return out;
    };
    // `start` is inclusive and `end` exclusive, counted from zero: 1..3 keeps the items at 1 and
    // 2, which are the values 2 and 3.
    struct Case {
        std::uint64_t start, end;
        std::vector<std::int64_t> kept;
    };
    // Covers an end past the size (1..10 stops at the fourth item), a reversed range, a start past
    // the size, an empty range and the whole list. Bounds are unsigned, so `end - start` for 3..1
    // would wrap around.
    for (const auto& k : std::vector<Case>{{1, 3, {2, 3}}, {1, 10, {2, 3, 4}}, {3, 1, {}}, {7, 9, {}}, {0, 0, {}},
                                           {0, 4, {1, 2, 3, 4}}}) {
        auto items = ints({1, 2, 3, 4});
        local_scope::keep_vec(items, k.start, k.end);
        EXPECT_EQ(items, ints(k.kept)) << k.start << ".." << k.end;
    }
    value::PropertyMap m{{"a", ElementProperty::integer(1)}, {"b", ElementProperty::integer(2)},
                         {"c", ElementProperty::integer(3)}};
    // Maps are cut by entry position with the same half-open range: 1..2 keeps just the second
    // entry, "b".
    local_scope::keep_map(m, 1, 2);
    EXPECT_EQ(m.size(), 1u);
    EXPECT_TRUE(m.contains("b"));
    EXPECT_FALSE(m.contains("a"));

    // The limit is inclusive: five bytes pass a limit of 5, six do not.
    EXPECT_TRUE(local_scope::bounded_string(5, ElementProperty::string("abcde")).has_value());
    auto over = local_scope::bounded_string(5, ElementProperty::string("abcdef"));
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error()->message(),
              "Resource limit 'traversal.max_string_bytes' exceeded (limit 5, reached 6)");
    // The bound concerns strings alone, so a six-digit integer passes a limit of 5.
    EXPECT_TRUE(local_scope::bounded_string(5, ElementProperty::integer(123456)).has_value());

    // Three keys meet two values. The pairs stop at the shorter side, so "z" gets no entry and two
    // pairs remain.
    auto shape = local_scope::classify(
        run.reader(), TraverserValue::record(std::make_shared<std::vector<value::SmallString>>(
                                                 std::vector<value::SmallString>{value::SmallString("x"),
                                                                                 value::SmallString("y"),
                                                                                 value::SmallString("z")}),
                                             {TraverserValue::computed(ElementProperty::integer(1)),
                                              TraverserValue::computed(ElementProperty::integer(2))}));
    ASSERT_TRUE(shape.has_value());
    ASSERT_TRUE(std::holds_alternative<local_scope::Entries>(*shape));
    EXPECT_EQ(std::get<local_scope::Entries>(*shape).pairs.size(), 2u);

    // toUpper-like operation over a list with a number: the element error.
    const local_scope::TextOp upper = [](std::string_view t) -> TResult<ElementProperty> {
        return ElementProperty::string(std::string(t) + "!");
    };
    // The null at element 1 is accepted, so the error names element 2, counted from zero.
    auto list = TraverserValue::computed(ElementProperty::array(
        {ElementProperty::string("a"), ElementProperty::null(), ElementProperty::integer(7)}));
    auto r = local_scope::map_local_strings(ctx, list, "toUpper", upper);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error()->message(),
              "Cast exception: The toUpper(local) step can only take string or list of strings, but element 2 of the "
              "list has type 'int64'");
    // A null keeps its place in the output list and is not handed to the operation.
    auto fine = local_scope::map_local_strings(
        ctx, TraverserValue::computed(ElementProperty::array({ElementProperty::string("a"), ElementProperty::null()})),
        "toUpper", upper);
    ASSERT_TRUE(fine.has_value() && fine->has_value());
    EXPECT_EQ(**fine, ElementProperty::array({ElementProperty::string("a!"), ElementProperty::null()}));
    // A lone string is not a list: the call succeeds but holds no value, which is different from
    // an error.
    auto scalar = local_scope::map_local_strings(ctx, TraverserValue::computed_string("s"), "toUpper", upper);
    ASSERT_TRUE(scalar.has_value());
    EXPECT_FALSE(scalar->has_value());
}

TEST_F(SupportTest, OrderClausesSortAndRefuseCount) {
    auto v1 = *g.add_vertex("1", {"p"}, value::PropertyMap{{"age", ElementProperty::integer(30)},
                                                             {"name", ElementProperty::string("b")}});
    auto v2 = *g.add_vertex("2", {"p"}, value::PropertyMap{{"age", ElementProperty::integer(20)},
                                                             {"name", ElementProperty::string("a")}});
    auto v3 = *g.add_vertex("3", {"p"}, value::PropertyMap{{"name", ElementProperty::string("c")}});
    const auto items = [&] {
        std::vector<TraverserValue> out;
        for (auto h : {v1, v2, v3}) out.push_back(TraverserValue::vertex(h));
        return out;
    };
    const auto ids = [&](const std::vector<TraverserValue>& vs) {
        std::string s;
        for (const auto& v : vs) s += *g.vertex_id(v.as<value::tv::Vertex>()->handle);
        return s;
    };
    // The sort keys come from the items themselves; the carrier brings nothing but an empty array
    // and no path.
    const Traverser carrier(TraverserValue::array({}), PathRef::none(), 1, SackRef::none());
    // The bare direction joins the by() pushed before it, as the rendered single clause shows.
    // Descending age puts 30 (id 1) before 20 (id 2).
    OrderClauses by_age;
    by_age.push_by(By(By::Property{"age"}));
    by_age.push_by(By(By::OrderBy{Order::Desc}));
    EXPECT_EQ(ids(*by_age.sort_values(items(), carrier, ctx)), "12");  // no age: dropped
    std::string text;
    by_age.fmt_clauses(text);
    EXPECT_EQ(text, ".by(\"age\", Order.desc)");

    // Without a direction the sort ascends: a, b, c belong to the ids 2, 1, 3.
    OrderClauses by_name;
    by_name.push_by(By(By::Property{"name"}));
    EXPECT_EQ(ids(*by_name.sort_values(items(), carrier, ctx)), "213");

    // A count key would drop every item without a word: refused instead.
    OrderClauses counted;
    // The valid property clause comes first, so the refused count is reported as #2. The check
    // takes the step's name from the caller, for use in the message.
    counted.push_by(By(By::Property{"name"}));
    counted.push_by(By(By::Count{}));
    auto e = counted.by_check.check("order");
    ASSERT_TRUE(e.has_value());
    EXPECT_NE((*e)->message().find("`order()` cannot use its by() #2: By.Count is not a sort key"), std::string::npos)
        << (*e)->message();
}
