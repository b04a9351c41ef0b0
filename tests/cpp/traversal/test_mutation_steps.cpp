// The element-creating and property-writing steps run over a real graph:
// add_v, add_e with its endpoints, property() in its forms and the token
// properties, with their renderings, errors and the run's rollback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/mutation/step_add_e.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/mutation/step_property.hpp"
#include "traversal/step/mutation/step_property_map.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using namespace marrowvine::traversal::step::mutation;
using graph::EdgeHandle;
using graph::VertexHandle;
using value::Cardinality;
using value::ElementProperty;

namespace {

// Hands every traverser on with the given bulk.
class StepBulk final : public GraphStepFlatMap {
 public:
    // Tests pass a count such as 3 here to make one traverser stand for three, without building a
    // graph that would merge three equal ones.
    explicit StepBulk(std::uint64_t bulk) : bulk_(bulk) {}
    void fmt(std::string& out) const override { out += "bulk()"; }
    // The stored count replaces the incoming bulk instead of multiplying it, so the tests know the
    // exact bulk the next step receives. Exactly one traverser is pushed for each call, with its
    // value untouched.
    Status process(TraverserContext&, Traverser t, std::vector<Traverser>& out) const override {
        t.bulk = bulk_;
        out.push_back(std::move(t));
        return {};
    }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepBulk>(*this); }

 private:
    std::uint64_t bulk_;
};

using Labels = std::optional<std::vector<std::string>>;

// An empty list becomes nullopt, which means no id filter, so v() yields both fixture vertices
// while v({"1"}) yields one. A filter that matches nothing therefore has to name an unknown id, as
// v({"nope"}) does.
GraphStep v(std::vector<std::string> ids = {}) {
    return GraphStep::make<StepV>("v",
                                  ids.empty() ? std::nullopt : std::optional<LabelList>(std::move(ids)));
}
GraphStep e(std::vector<std::string> ids) { return GraphStep::make<StepE>("e", LabelList(std::move(ids))); }
// Gives the following step a plain integer instead of a graph element, which is how the tests
// reach the cast errors that report type 'computed'.
GraphStep inject(std::int64_t n) {
    return GraphStep::make<StepInject>("inject", std::vector<ElementProperty>{ElementProperty::integer(n)});
}
GraphStep as(std::string label) { return GraphStep::make<StepAs>("as", std::move(label)); }
GraphStep out() { return GraphStep::make<step::navigation::StepOut>("out"); }
GraphStep values_of(std::string key) {
    return step_values::values_step(value::PropKeys::many({value::PropKey::name(value::SmallString(key))}));
}
// Placed between v() and a creating step, this sets how many elements that step must make for the
// one vertex it receives.
GraphStep bulk_of(std::uint64_t n) { return GraphStep::make<StepBulk>("bulk", n); }
GraphStep add_v(Labels labels = std::nullopt) {
    return GraphStep::make<StepAddV>("add_v", std::move(labels));
}
// Takes the full label variant, so tests can pass a missing label (AddLabel{}), a child traversal
// or the invalid form. The string overload below wraps its text as the fixed form.
GraphStep add_e(AddLabel label) { return GraphStep::make<StepAddE>("add_e", std::move(label)); }
GraphStep add_e(std::string label) { return add_e(AddLabel{AddLabel::Fixed{std::move(label)}}); }
// The endpoint modulators have two optional slots, names and a child traversal. This helper and
// to() fill the names and leave the traversal empty, while to_t() does the reverse.
GraphStep from(std::vector<std::string> names) {
    return GraphStep::make<StepFrom>("from", LabelList(std::move(names)), std::nullopt);
}
GraphStep to(std::vector<std::string> names) {
    return GraphStep::make<StepTo>("to", LabelList(std::move(names)), std::nullopt);
}
GraphStep to_t(std::vector<GraphStep> steps) {
    return GraphStep::make<StepTo>("to", std::nullopt, AnonymousTraversal(std::move(steps)));
}
// The value may be a constant or an anonymous traversal that is run for the incoming element. The
// nullopt after it is the slot for a computed key, so the key used here is the fixed name.
GraphStep property(std::string key, StepProperty::Value value, std::optional<Cardinality> c = std::nullopt) {
    return GraphStep::make<StepProperty>("property", std::move(value), std::nullopt,
                                         value::PropKey::name(value::SmallString(key)), c);
}
// Parses the path text first, so a typo in a test's path is reported together with the path
// itself. The step then holds a path key instead of a name, which makes it write inside a nested
// map.
GraphStep property_path(std::string path, ElementProperty value, std::optional<Cardinality> c = std::nullopt) {
    auto parsed = value::json_path::JsonPath::from_str(path);
    EXPECT_TRUE(parsed.has_value()) << path;
    return GraphStep::make<StepProperty>("property", std::move(value), std::nullopt,
                                         value::PropKey::path(*parsed), c);
}
// With a key traversal present, the name passed after it is just a placeholder: the property is
// written under the string the traversal returns, for example "ann" when it reads the name of
// vertex 1.
GraphStep property_by_key(std::vector<GraphStep> key, ElementProperty value) {
    return GraphStep::make<StepProperty>("property", std::move(value),
                                         AnonymousTraversal(std::move(key)), value::PropKey::name({}), std::nullopt);
}
// Entries go through from_entries, which merges repeated keys before the step exists. The
// cardinality given here applies to the map as a whole, while entry() can set one for a single
// key.
GraphStep property_map(std::vector<step_property_map::PropertyEntry> entries, std::optional<Cardinality> c = {}) {
    return GraphStep("property",
                     std::make_unique<StepPropertyMap>(StepPropertyMap::from_entries(std::move(entries), c)));
}
// Takes the key first so that calls read like a map literal. The aggregate itself is ordered
// value, key, cardinality, so the return expression has to keep that order.
step_property_map::PropertyEntry entry(std::string key, ElementProperty value, std::optional<Cardinality> c = {}) {
    return {std::move(value), value::SmallString(key), c};
}
ElementProperty S(std::string_view s) { return ElementProperty::string(s); }
ElementProperty I(std::int64_t i) { return ElementProperty::integer(i); }

// Each test gets a fresh fixture, so element counts start from two vertices and one edge. The
// graph has to be declared before the run, because members are initialised in declaration order
// and the run is built from the graph.
class MutationSteps : public ::testing::Test {
 protected:
    graph::TraversalGraph g;
    TraversalGraphRun run{g};
    VertexHandle one, two;

    // Builds vertex 1, vertex 2 and edge 7 from 1 to 2. The properties of vertex 1 are chosen for
    // later cases: "to" holds the integer 2 and resolves to vertex 2 as an endpoint, while "f"
    // holds 2.0 and must be refused as one.
    void SetUp() override {
        one = *g.add_vertex("1", {"person"}, value::PropertyMap{{"name", S("ann")}, {"age", I(30)}, {"to", I(2)},
                                                                 {"f", ElementProperty::floating(2.0)}});
        two = *g.add_vertex("2", {"software"}, {});
        ASSERT_TRUE(g.add_edge("7", std::string("knows"), one, two, value::PropertyMap{{"w", I(1)}}).has_value());
    }

    // Builds a level with the attachment rules of the lowering.
    static std::vector<GraphStep> level(std::vector<GraphStep> steps) {
        // Pushing one step at a time lets a modulator attach to the step already in the list. For
        // add_e, from and to the result is one add_e step carrying both endpoints, so indices into
        // a built level differ from those of the input list.
        std::vector<GraphStep> out;
        for (auto& s : steps) push_step_into(out, std::move(s), "g");
        return out;
    }
    // Runs on the fixture's writable graph unless another run is passed. The steps are consumed,
    // so a test that wants to check a rendering must do so before this call or work on a copy. A
    // side effect is registered before the run starts, so steps can look it up by key.
    RunOutput execute(std::vector<GraphStep> steps, RunGraph* on = nullptr,
                      std::optional<std::pair<std::string, SideEffectValue>> side_effect = {}) {
        GraphTraversalSource s(on ? *on : run);
        if (side_effect) s.side_effects.insert_or_assign(side_effect->first, side_effect->second);
        s.steps = level(std::move(steps));
        return s.run();
    }
    // The error text of a run that must fail.
    std::string error_of(std::vector<GraphStep> steps) {
        // A successful run returns the text "no error" instead of failing here, so tables can mix
        // accepted and refused inputs and compare one string. The innermost error is used because
        // it carries the step's own message without any context wrapped around it.
        auto r = execute(std::move(steps));
        if (r.result) return "no error";
        return r.result.error()->innermost().message();
    }
    std::string id_of(VertexHandle h) { return std::string(*g.vertex_id(h)); }
    std::string id_of(EdgeHandle h) { return std::string(*g.edge_id(h)); }
    // "from->to:label" of an edge.
    std::string edge_text(const Traverser& t) {
        // The traverser must hold an edge, since the cast result is dereferenced without a check.
        // An edge without a label is shown as "-", so a self-loop on vertex 1 with no label reads
        // "1->1:-".
        const auto h = t.value.as<value::tv::Edge>()->handle;
        const auto ends = *g.edge_endpoints(h);
        const auto label = g.edge_label(h);
        return id_of(ends.first) + "->" + id_of(ends.second) + ":" + (label ? std::string(*label) : "-");
    }
    // Requires a vertex traverser. An unlabelled vertex gives an empty vector, not a vector
    // holding an empty string.
    std::vector<std::string> labels_of(const Traverser& t) {
        return g.vertex_labels(t.value.as<value::tv::Vertex>()->handle)->to_vec();
    }
    // A missing key gives nullptr, while a property written as null gives a pointer to a null
    // value. The tests rely on that difference to tell "not written" from "written as null".
    const ElementProperty* prop(VertexHandle h, std::string_view key) { return g.vertex_properties(h)->get(key); }
};

}  // namespace

TEST_F(MutationSteps, AddVAsStartCreatesOneVertexWithAnAutomaticId) {
    // With no step before it, add_v runs once on the executor's start call. That makes one vertex
    // with bulk 1, and its generated id must be non-empty and differ from the ids "1" and "2"
    // already in the graph.
    auto r = execute([] {
        std::vector<GraphStep> s;
        s.push_back(add_v(Labels{{"person"}}));
        return s;
    }());
    ASSERT_TRUE(r.result) << r.result.error()->message();
    ASSERT_EQ(r.result->size(), 1u);
    const Traverser& t = r.result->front();
    EXPECT_EQ(t.bulk, 1u);
    EXPECT_EQ(labels_of(t), std::vector<std::string>{"person"});
    const std::string id = id_of(t.value.as<value::tv::Vertex>()->handle);
    EXPECT_FALSE(id.empty());
    EXPECT_NE(id, "1");
    EXPECT_NE(id, "2");
    EXPECT_EQ(g.vertex_count(), 3u);
}

TEST_F(MutationSteps, AddVLabelsIdAndFoldedProperties) {
    std::vector<GraphStep> s;
    s.push_back(add_v(Labels{{"a", "a", "b"}}));
    // The pointer refers to state inside s[0], so the id and property changes below must be made
    // before the vector is moved into execute().
    auto* add = s[0].side_effect_mut().as_add_element_mut();
    ASSERT_NE(add, nullptr);
    add->set_id("p0");
    add->set_id("p1");
    add->fold_property("name", S("x"));
    add->fold_property("age", I(1));
    add->fold_property("name", S("y"));
    // Repeated labels are rendered as given but stored once, so a, a, b becomes a, b on the
    // vertex. The second set_id replaces "p0" with "p1". The second "name" keeps its place in the
    // key list but overwrites the value, so "y" is stored.
    EXPECT_EQ(s[0].get_name(), "add_v(\"a\", \"a\", \"b\", properties: [\"name\", \"age\"]).property(T.id, \"p1\")");
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    const auto h = r.result->front().value.as<value::tv::Vertex>()->handle;
    EXPECT_EQ(id_of(h), "p1");
    EXPECT_EQ(labels_of(r.result->front()), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*prop(h, "name"), S("y"));
    EXPECT_EQ(*prop(h, "age"), I(1));
}

TEST_F(MutationSteps, AddVRenderings) {
    struct Case {
        GraphStep step;
        std::string text;
    };
    std::vector<Case> cases;
    cases.push_back({add_v(), "add_v()"});
    cases.push_back({add_v(Labels{{"person"}}), "add_v(\"person\")"});
    GraphStep folded = add_v();
    folded.side_effect_mut().as_add_element_mut()->fold_property("k", I(1));
    cases.push_back({std::move(folded), "add_v(properties: [\"k\"])"});
    GraphStep relabelled = add_v(Labels{{"a", "b"}});
    // For a vertex, take_label reports success and replaces the whole label list: a and b are
    // dropped and just c remains. An edge refuses the same call, as the add_e rendering test
    // shows.
    EXPECT_TRUE(relabelled.side_effect_mut().as_add_element_mut()->take_label("c"));
    cases.push_back({std::move(relabelled), "add_v(\"c\")"});
    std::vector<GraphStep> child;
    child.push_back(values_of("name"));
    // When the label is computed, the child traversal is rendered in the label's place with the
    // anonymous "__." prefix. Ids set on the step still follow as a property(T.id, ..) suffix.
    GraphStep by = GraphStep::make<StepAddVBy>("add_v", AnonymousTraversal(std::move(child)));
    by.side_effect_mut().as_add_element_mut()->set_id("7");
    cases.push_back({std::move(by), "add_v(__.values(\"name\")).property(T.id, \"7\")"});
    for (const auto& c : cases) EXPECT_EQ(c.step.get_name(), c.text);
}

TEST_F(MutationSteps, AddVWithoutLabelCreatesAnUnlabelledVertex) {
    std::vector<GraphStep> s;
    s.push_back(add_v());
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_TRUE(labels_of(r.result->front()).empty());
}

TEST_F(MutationSteps, EveryBulkUnitCreatesOneVertex) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    // One traverser of bulk 3 must lead to three separate vertices, each emitted with bulk 1. The
    // graph then holds 2 + 3 = 5 vertices. A single vertex with bulk 3 would fail both the size
    // check and the count.
    s.push_back(bulk_of(3));
    s.push_back(add_v(Labels{{"x"}}));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    ASSERT_EQ(r.result->size(), 3u);
    for (const auto& t : *r.result) EXPECT_EQ(t.bulk, 1u);
    EXPECT_EQ(g.vertex_count(), 5u);
}

TEST_F(MutationSteps, AFixedIdWrittenTwiceFailsAndTheRunWritesNothing) {
    std::vector<GraphStep> s;
    // v() delivers two vertices, so add_v runs twice with the same fixed id. The first call
    // creates "z" and the second collides with it. The count of 2 and the failed lookup show that
    // the first vertex was undone as well.
    s.push_back(v());
    s.push_back(add_v(Labels{{"x"}}));
    s.back().side_effect_mut().as_add_element_mut()->set_id("z");
    EXPECT_EQ(error_of(std::move(s)), "Vertex with ID 'z' already exists in the graph");
    EXPECT_EQ(g.vertex_count(), 2u);
    EXPECT_FALSE(g.find_vertex("z").has_value());

    // Here the id clashes with a fixture vertex that existed before the run, so the very first
    // creation fails.
    std::vector<GraphStep> taken;
    taken.push_back(add_v());
    taken.back().side_effect_mut().as_add_element_mut()->set_id("1");
    EXPECT_EQ(error_of(std::move(taken)), "Vertex with ID '1' already exists in the graph");
    EXPECT_EQ(g.vertex_count(), 2u);
}

TEST_F(MutationSteps, AddVByTraversalTakesTheFirstStringResult) {
    const auto by = [](std::string key) {
        std::vector<GraphStep> child;
        child.push_back(values_of(std::move(key)));
        std::vector<GraphStep> s;
        s.push_back(v({"1"}));
        s.push_back(GraphStep::make<StepAddVBy>("add_v", AnonymousTraversal(std::move(child))));
        return s;
    };
    // The label is read from the incoming vertex, giving "ann". No result is reported as 'null'
    // and an integer is not turned into text, so both of those runs fail. The final count of 3 is
    // the two fixture vertices plus the one from this successful run.
    auto r = execute(by("name"));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(labels_of(r.result->front()), std::vector<std::string>{"ann"});
    EXPECT_EQ(error_of(by("missing")), "Cast exception: expected type [string], got type 'null'");
    EXPECT_EQ(error_of(by("age")), "Cast exception: expected type [string], got type 'int64'");
    EXPECT_EQ(g.vertex_count(), 3u);
}

TEST_F(MutationSteps, AReadOnlyGraphRefusesTheWrite) {
    // Binding the same graph through a const reference gives a run that may read but not write.
    // Since it is not a copy, the vertex count of g at the end also proves that nothing was
    // written through it.
    const graph::TraversalGraph& frozen = g;
    TraversalGraphRun shared(frozen);
    std::vector<GraphStep> s;
    s.push_back(add_v(Labels{{"x"}}));
    auto r = execute(std::move(s), &shared);
    ASSERT_FALSE(r.result);
    EXPECT_EQ(r.result.error()->innermost().message(), "Invalid element state: Cannot mutate immutable graph reference");
    std::vector<GraphStep> p;
    // property() writes only when a traverser reaches it, so this case needs v() in front. Reading
    // through the frozen graph works, and the refusal comes from the write.
    p.push_back(v({"1"}));
    p.push_back(property("k", I(1)));
    auto w = execute(std::move(p), &shared);
    ASSERT_FALSE(w.result);
    EXPECT_EQ(w.result.error()->innermost().message(), "Invalid element state: Cannot mutate immutable graph reference");
    EXPECT_EQ(g.vertex_count(), 2u);
}

// ---- add_e ----

TEST_F(MutationSteps, AddEAsStartNeedsBothEndpoints) {
    std::vector<GraphStep> both;
    both.push_back(add_e("knows"));
    both.push_back(from({"1"}));
    both.push_back(to({"2"}));
    // The steps are copied because level() moves its input and the same list is executed
    // afterwards. Both modulators have folded into element 0, so its name shows the edge label and
    // the two endpoints together.
    EXPECT_EQ(level([&] {
                  std::vector<GraphStep> c;
                  for (const auto& s : both) c.push_back(s);
                  return c;
              }())[0].get_name(),
              "add_e(\"knows\").from(\"1\").to(\"2\")");
    auto r = execute(std::move(both));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    ASSERT_EQ(r.result->size(), 1u);
    EXPECT_EQ(edge_text(r.result->front()), "1->2:knows");
    EXPECT_EQ(r.result->front().bulk, 1u);

    // The message names the side that is missing. When both are absent, from() is reported first,
    // so the "neither" case has the same text as the one with just to(). The final edge count of 2
    // is edge 7 plus the one successful run.
    const std::string start = "Query execution error: add_e() as a start step has no incoming vertex, so it needs ";
    std::vector<GraphStep> only_to;
    only_to.push_back(add_e("knows"));
    only_to.push_back(to({"2"}));
    EXPECT_EQ(error_of(std::move(only_to)), start + "from() (and to())");
    std::vector<GraphStep> only_from;
    only_from.push_back(add_e("knows"));
    only_from.push_back(from({"2"}));
    EXPECT_EQ(error_of(std::move(only_from)), start + "to() (and from())");
    std::vector<GraphStep> neither;
    neither.push_back(add_e("knows"));
    EXPECT_EQ(error_of(std::move(neither)), start + "from() (and to())");
    EXPECT_EQ(g.edge_count(), 2u);
}

// The start call stands on no traverser: a child traversal of its label or
// endpoints starts from a null value, and plain names need nothing to start from.
TEST_F(MutationSteps, AddEAsStartRunsItsChildTraversalsFromANullValue) {
    // The steps are taken by value and moved in one by one. The comma fold runs left to right, so
    // the vector keeps the order of the arguments, which matters because from() and to() must
    // follow their add_e.
    const auto make = [](auto... steps) {
        std::vector<GraphStep> out;
        (out.push_back(std::move(steps)), ...);
        return out;
    };
    const auto from_t = [](std::vector<GraphStep> steps) {
        return GraphStep::make<StepFrom>("from", std::nullopt, AnonymousTraversal(std::move(steps)));
    };
    const auto label_by = [](std::vector<GraphStep> steps) {
        return add_e(AddLabel{AddLabel::Traversal{AnonymousTraversal(std::move(steps))}});
    };
    struct Case {
        std::string name;
        std::vector<GraphStep> steps;
        std::string outcome;
    };
    std::vector<Case> cases;
    cases.push_back({"names", make(add_e("l"), from({"2"}), to({"1"})), "2->1:l"});
    // values() is applied to the null start value, which is no element, so the cast fails. The
    // next case begins its child with v({"1"}) and so reaches a real vertex whose name, "ann",
    // becomes the label.
    cases.push_back({"label from the start value", make(label_by(make(values_of("name"))), from({"1"}), to({"2"})),
                     "Cast exception: expected type [vertex or edge or object], got type 'computed'"});
    cases.push_back({"label from a vertex", make(label_by(make(v({"1"}), values_of("name"))), from({"1"}), to({"2"})),
                     "1->2:ann"});
    cases.push_back({"endpoint traversal", make(add_e("l"), from_t(make(v({"2"}))), to({"1"})), "2->1:l"});
    cases.push_back({"endpoint traversal without result", make(add_e("l"), from_t(make(v({"nope"}))), to({"1"})),
                     "Cast exception: expected type [vertex or vertex id], got type 'null'"});
    for (auto& c : cases) {
        auto r = execute(std::move(c.steps));
        // Folds each run into one string: the edge text for a single result, "several" for any
        // other result count, or the innermost error. An unexpected success or failure then shows
        // up as a plain text mismatch.
        const std::string outcome = r.result ? (r.result->size() == 1 ? edge_text(r.result->front()) : "several")
                                             : r.result.error()->innermost().message();
        EXPECT_EQ(outcome, c.outcome) << c.name;
    }
}

TEST_F(MutationSteps, AddEMissingSidesUseTheIncomingVertex) {
    struct Case {
        std::vector<std::string> from, to;
        bool has_from, has_to;
        std::string edge;
    };
    // The flags say whether a modulator is added at all, which an empty name list alone would not.
    // With vertex 1 incoming, a missing side falls back to 1: no modulators give the self-loop
    // 1->1, just to("2") gives 1->2, and just from("2") gives 2->1.
    const std::vector<Case> cases = {
        {{}, {}, false, false, "1->1:l"},
        {{}, {"2"}, false, true, "1->2:l"},
        {{"2"}, {}, true, false, "2->1:l"},
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> s;
        s.push_back(v({"1"}));
        s.push_back(add_e("l"));
        if (c.has_from) s.push_back(from(c.from));
        if (c.has_to) s.push_back(to(c.to));
        auto r = execute(std::move(s));
        ASSERT_TRUE(r.result) << r.result.error()->message();
        ASSERT_EQ(r.result->size(), 1u);
        EXPECT_EQ(edge_text(r.result->front()), c.edge);
    }
}

TEST_F(MutationSteps, AddEMakesOneEdgePerEndpointPairInOrder) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    s.push_back(add_e("l"));
    // The from list is the outer loop and the to list the inner one, so 2 x 3 names make six edges
    // in that order. The repeated "2" is not merged, which is why 1->2 and 2->2 each appear twice.
    s.push_back(from({"1", "2"}));
    s.push_back(to({"2", "1", "2"}));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    std::vector<std::string> made;
    for (const auto& t : *r.result) made.push_back(edge_text(t));
    EXPECT_EQ(made, (std::vector<std::string>{"1->2:l", "1->1:l", "1->2:l", "2->2:l", "2->1:l", "2->2:l"}));
}

TEST_F(MutationSteps, AddEBulkAndDuplicateIds) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    // Bulk counts for edges as it does for vertices: three units make three edges, so the graph
    // goes from 1 edge to 4.
    s.push_back(bulk_of(3));
    s.push_back(add_e("l"));
    s.push_back(to({"2"}));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(r.result->size(), 3u);
    EXPECT_EQ(g.edge_count(), 4u);

    std::vector<GraphStep> twice;
    twice.push_back(v({"1"}));
    twice.push_back(add_e("l"));
    twice.push_back(to({"2", "1"}));
    // The id is set before to() is folded in, and it survives the folding. Two target names mean
    // two edges with the id "e9", so the second one collides. The count stays at 4 because the
    // first is rolled back too.
    twice[1].side_effect_mut().as_add_element_mut()->set_id("e9");
    EXPECT_EQ(error_of(std::move(twice)), "Edge with ID 'e9' already exists in the graph");
    EXPECT_EQ(g.edge_count(), 4u);
    EXPECT_FALSE(g.find_edge("e9").has_value());
}

TEST_F(MutationSteps, AddEEndpointErrors) {
    // Two different checks produce these errors. This text comes from resolving an endpoint given
    // by to(), while the one below comes from using the incoming traverser as the missing from
    // side, which accepts a different set of types.
    const std::string cast = "Cast exception: expected type [vertex or vertex id], got type ";
    const std::string incoming =
        "Cast exception: expected type [vertex or vertexProperty (linked) or computed (linked)], got type ";
    struct Case {
        std::string name;
        std::vector<GraphStep> steps;
        std::string error;
    };
    std::vector<Case> cases;
    const auto make = [](auto... steps) {
        std::vector<GraphStep> out;
        (out.push_back(std::move(steps)), ...);
        return out;
    };
    cases.push_back({"unknown id", make(v({"1"}), add_e("l"), to({"nope"})), cast + "'null'"});
    cases.push_back({"edge traverser", make(e({"7"}), add_e("l"), to({"2"})), incoming + "'edge'"});
    cases.push_back({"plain value", make(inject(1), add_e("l"), to({"2"})), incoming + "'computed'"});
    // The property holds 2.0, and a vertex with id "2" exists, but a floating value is not
    // converted to an id. The integer 2 would be accepted, as the next test shows.
    cases.push_back({"float id", make(v({"1"}), add_e("l"), to_t(make(values_of("f")))), cast + "'number'"});
    cases.push_back({"no result", make(v({"1"}), add_e("l"), to_t(make(values_of("none")))), cast + "'null'"});
    cases.push_back({"edge result", make(v({"1"}), add_e("l"), to_t(make(GraphStep::make<step::navigation::StepOutE>(
                                                                      "out_e")))),
                     cast + "'edge'"});
    for (auto& c : cases) EXPECT_EQ(error_of(std::move(c.steps)), c.error) << c.name;
    EXPECT_EQ(g.edge_count(), 1u);
}

TEST_F(MutationSteps, AddEEndpointTraversalsAndLabels) {
    // An integer result names the vertex whose id is its decimal text.
    std::vector<GraphStep> by_int;
    by_int.push_back(v({"1"}));
    by_int.push_back(add_e("l"));
    std::vector<GraphStep> child;
    // The property "to" of vertex 1 is the integer 2, so the endpoint becomes the vertex with id
    // "2".
    child.push_back(values_of("to"));
    by_int.push_back(to_t(std::move(child)));
    auto r = execute(std::move(by_int));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(edge_text(r.result->front()), "1->2:l");

    // A path label wins over a vertex id of the same text.
    ASSERT_TRUE(g.add_vertex("a", {"other"}, {}).has_value());
    // The path label "a" was put on vertex 1 before out() moved to vertex 2, so the new edge runs
    // 2->1. Had the vertex with id "a" been chosen, the edge text would be 2->a.
    std::vector<GraphStep> labelled;
    labelled.push_back(v({"1"}));
    labelled.push_back(as("a"));
    labelled.push_back(out());
    labelled.push_back(add_e("l"));
    labelled.push_back(to({"a"}));
    auto p = execute(std::move(labelled));
    ASSERT_TRUE(p.result) << p.result.error()->message();
    EXPECT_EQ(edge_text(p.result->front()), "2->1:l");

    // A side-effect key wins over a vertex id; a value list names no vertex.
    std::vector<GraphStep> keyed;
    // There is no as("a") here, so the side effect is what hides the vertex with that id. Falling
    // through to the vertex would succeed with 1->a, and the 'array' error shows that the lookup
    // stops at the first match even when it is unusable.
    keyed.push_back(v({"1"}));
    keyed.push_back(add_e("l"));
    keyed.push_back(to({"a"}));
    auto k = execute(std::move(keyed), nullptr,
                     std::pair<std::string, SideEffectValue>{"a", SideEffectValue::List{}});
    ASSERT_FALSE(k.result);
    EXPECT_EQ(k.result.error()->innermost().message(), "Cast exception: expected type [vertex or vertex id], got type 'array'");

    // No label; a computed label.
    std::vector<GraphStep> bare;
    bare.push_back(v({"1"}));
    // A default AddLabel means no label at all, and the edge is still created. Neither endpoint is
    // given, so the incoming vertex serves as both.
    bare.push_back(add_e(AddLabel{}));
    EXPECT_EQ(bare[1].get_name(), "add_e()");
    auto b = execute(std::move(bare));
    ASSERT_TRUE(b.result) << b.result.error()->message();
    EXPECT_EQ(edge_text(b.result->front()), "1->1:-");
    const auto computed = [](std::string key) {
        std::vector<GraphStep> child;
        child.push_back(values_of(std::move(key)));
        std::vector<GraphStep> s;
        s.push_back(v({"1"}));
        s.push_back(add_e(AddLabel{AddLabel::Traversal{AnonymousTraversal(std::move(child))}}));
        return s;
    };
    auto c = execute(computed("name"));
    ASSERT_TRUE(c.result) << c.result.error()->message();
    EXPECT_EQ(edge_text(c.result->front()), "1->1:ann");
    EXPECT_EQ(error_of(computed("age")), "Cast exception: expected type [string], got type 'int64'");
    EXPECT_EQ(error_of(computed("none")), "Cast exception: expected type [string], got type 'null'");
}

TEST_F(MutationSteps, AddERenderingAndModulators) {
    std::vector<GraphStep> s;
    s.push_back(add_e("knows"));
    s.push_back(from({"x"}));
    // A repeated modulator replaces the earlier one, so the rendering shows from("a") and no trace
    // of "x".
    s.push_back(from({"a"}));
    std::vector<GraphStep> child;
    child.push_back(out());
    s.push_back(to_t(std::move(child)));
    // The modulators have to be folded before the id and properties are added, because built[0] is
    // the step whose full rendering is compared. Properties are listed inside the add_e call and
    // the id follows after the endpoints.
    auto built = level(std::move(s));
    auto* add = built[0].side_effect_mut().as_add_element_mut();
    add->fold_property("weight", I(1));
    add->fold_property("since", I(2));
    add->set_id("e1");
    EXPECT_FALSE(add->take_label("other"));  // an edge's label comes from add_e(label)
    EXPECT_EQ(built[0].get_name(),
              "add_e(\"knows\", properties: [\"weight\", \"since\"]).from(\"a\").to(__.out()).property(T.id, \"e1\")");
    EXPECT_EQ(add_e(AddLabel{AddLabel::Invalid{}}).get_name(), "add_e(<invalid>)");
    GraphStep folded = add_e(AddLabel{});
    folded.side_effect_mut().as_add_element_mut()->fold_property("k", I(1));
    EXPECT_EQ(folded.get_name(), "add_e(properties: [\"k\"])");

    // An invalid label fails before the endpoints are looked at.
    std::vector<GraphStep> invalid;
    invalid.push_back(add_e(AddLabel{AddLabel::Invalid{}}));
    invalid.push_back(to({"nope"}));
    EXPECT_EQ(error_of(std::move(invalid)),
              "Query execution error: an array is not allowed as the 'label' argument for add_e(); pass a single "
              "string");
}

TEST_F(MutationSteps, AFailingLaterStepUndoesTheCreatedElements) {
    // The first two creating steps are valid: a vertex x and an edge from it to vertex 1. The last
    // add_e has a target that names nothing, which fails the run, and the counts of 2 and 1 show
    // that neither earlier element remains.
    std::vector<GraphStep> s;
    s.push_back(add_v(Labels{{"x"}}));
    s.push_back(add_e("l"));
    s.push_back(to({"1"}));
    s.push_back(add_e("m"));
    s.push_back(from({"1"}));
    s.push_back(to({"missing"}));
    EXPECT_EQ(error_of(std::move(s)), "Cast exception: expected type [vertex or vertex id], got type 'null'");
    EXPECT_EQ(g.vertex_count(), 2u);
    EXPECT_EQ(g.edge_count(), 1u);
}

// ---- property ----

TEST_F(MutationSteps, PropertyWritesOnVerticesAndEdges) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    s.push_back(property("age", I(31)));
    // A null value is stored under the key; it neither deletes nor skips the property. Single
    // cardinality is accepted on a vertex, since one value per key is what the graph stores.
    s.push_back(property("nick", ElementProperty::null(), Cardinality::single));
    // Given as a plain string key, "T.label" is an ordinary property name and the vertex labels
    // are not involved. property(map) treats the same text differently and refuses it.
    s.push_back(property("T.label", S("plain")));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    ASSERT_EQ(r.result->size(), 1u);
    EXPECT_EQ(r.result->front().value.as<value::tv::Vertex>()->handle, one);
    EXPECT_EQ(*prop(one, "age"), I(31));
    EXPECT_TRUE(prop(one, "nick")->is_null());
    EXPECT_EQ(*prop(one, "T.label"), S("plain"));

    std::vector<GraphStep> edge;
    edge.push_back(e({"7"}));
    edge.push_back(property("w", I(5)));
    ASSERT_TRUE(execute(std::move(edge)).result);
    // Edge properties are looked up by the index inside the handle, so the edge is found by id
    // first.
    EXPECT_EQ(*g.edge_properties_at(g.find_edge("7")->index)->get("w"), I(5));
}

TEST_F(MutationSteps, PropertyCardinalityAndTargetErrors) {
    const auto make = [](GraphStep start, GraphStep step) {
        std::vector<GraphStep> s;
        s.push_back(std::move(start));
        s.push_back(std::move(step));
        return s;
    };
    struct Case {
        std::string name;
        std::vector<GraphStep> steps;
        std::string error;
    };
    // The cases share one graph and run in turn. The checks after the loop, age still 30 and no
    // "k", therefore cover the vertex writes of the whole table.
    std::vector<Case> cases;
    cases.push_back({"list on a vertex", make(v({"1"}), property("age", I(1), Cardinality::list)),
                     "Cardinality.list is not supported: Marrowvine stores one value per property key (property() "
                     "would write a second value)"});
    // On an edge even single is refused, although it asks for nothing the edge could not store.
    // Edge writes have to leave the cardinality out.
    cases.push_back({"single on an edge", make(e({"7"}), property("w", I(1), Cardinality::single)),
                     "Property cardinality can only be set for a Vertex: property(Cardinality.single, ..) was "
                     "applied to an edge"});
    cases.push_back({"plain value", make(inject(1), property("k", I(1))),
                     "Cast exception: expected type [vertex or edge], got type 'computed'"});
    cases.push_back({"path with cardinality", make(v({"1"}), property_path("$.meta.k", I(1), Cardinality::single)),
                     "Cannot write property path '$.meta.k': property(Cardinality, jpath(..), value) is not supported"});
    cases.push_back({"reference value", make(v({"1"}), property("k", ElementProperty::vertex_ref({}))),
                     "Property 'k' cannot hold a vertex: vertices and edges are not property values"});
    for (auto& c : cases) EXPECT_EQ(error_of(std::move(c.steps)), c.error) << c.name;
    EXPECT_EQ(*prop(one, "age"), I(30));
    EXPECT_EQ(prop(one, "k"), nullptr);
}

TEST_F(MutationSteps, PropertyComputedKeysValuesAndPaths) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    std::vector<GraphStep> key;
    key.push_back(values_of("name"));
    // The name of vertex 1 is the key here, so the value 1 ends up in a property called "ann".
    s.push_back(property_by_key(std::move(key), I(1)));
    std::vector<GraphStep> none;
    none.push_back(values_of("none"));
    // A value traversal without a result writes nothing, whatever the cardinality.
    s.push_back(property("skipped", AnonymousTraversal(std::move(none)), Cardinality::list));
    std::vector<GraphStep> first;
    first.push_back(values_of("age"));
    s.push_back(property("copy", AnonymousTraversal(std::move(first))));
    s.push_back(property_path("$.meta.k", S("v")));
    // The copy is needed because level() consumes its input and s is run below. None of the
    // property steps folds into v(), so the path step keeps index 4: v, computed key, skipped,
    // copy, path.
    EXPECT_EQ(level([&] {
                  std::vector<GraphStep> c;
                  for (const auto& x : s) c.push_back(x);
                  return c;
              }())[4].get_name(),
              "property(jpath(\"$.meta.k\"), \"v\")");
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(*prop(one, "ann"), I(1));
    EXPECT_EQ(prop(one, "skipped"), nullptr);
    EXPECT_EQ(*prop(one, "copy"), I(30));
    // Vertex 1 had no "meta" before, so writing $.meta.k has to create the map and then set k
    // inside it.
    const ElementProperty* meta = prop(one, "meta");
    ASSERT_NE(meta, nullptr);
    ASSERT_NE(meta->map_if(), nullptr);
    EXPECT_EQ(*meta->map().get("k"), S("v"));

    // A computed key must be a string. The integer 30 is refused, unlike an integer endpoint of
    // add_e, which is converted to its decimal text.
    std::vector<GraphStep> int_key;
    int_key.push_back(v({"1"}));
    std::vector<GraphStep> k2;
    k2.push_back(values_of("age"));
    int_key.push_back(property_by_key(std::move(k2), I(1)));
    EXPECT_EQ(error_of(std::move(int_key)), "Cast exception: expected type [string], got type 'int64'");
}

TEST_F(MutationSteps, PropertyPassesEveryBulkUnitAndWritesNothingWithoutATraverser) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    s.push_back(bulk_of(3));
    s.push_back(property("k", I(1)));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    // The bulk of 3 comes out as three results, so property() keeps the count it received even
    // though the write concerns a single vertex.
    EXPECT_EQ(r.result->size(), 3u);
    // Without a traverser (as the first step) nothing is written or emitted.
    std::vector<GraphStep> alone;
    // The value 2 differs from the 1 written above on purpose: reading back 1 proves that this run
    // did not touch the vertex.
    alone.push_back(property("k", I(2)));
    auto a = execute(std::move(alone));
    ASSERT_TRUE(a.result) << a.result.error()->message();
    EXPECT_TRUE(a.result->empty());
    EXPECT_EQ(*prop(one, "k"), I(1));
}

TEST_F(MutationSteps, PropertyRenderingsAndConstantPairs) {
    std::vector<GraphStep> key;
    key.push_back(out());
    const GraphStep computed = GraphStep::make<StepProperty>("property", I(1),
                                                             AnonymousTraversal(std::move(key)),
                                                             value::PropKey::name({}), std::nullopt);
    EXPECT_EQ(computed.get_name(), "property(__.out(), 1)");
    // A constant pair is offered for a fixed key and value without cardinality. A computed key has
    // no fixed pair to offer, and the last case shows that an explicit single also withholds it.
    EXPECT_FALSE(computed.side_effect_mut().constant_property().has_value());
    const GraphStep plain = property("age", I(30));
    EXPECT_EQ(plain.get_name(), "property(\"age\", 30)");
    auto pair = plain.side_effect_mut().constant_property();
    ASSERT_TRUE(pair.has_value());
    EXPECT_EQ(pair->key, "age");
    EXPECT_EQ(pair->value, I(30));
    const GraphStep single = property("age", I(30), Cardinality::single);
    EXPECT_EQ(single.get_name(), "property(Cardinality.single, \"age\", 30)");
    EXPECT_FALSE(single.side_effect_mut().constant_property().has_value());
}

TEST_F(MutationSteps, PropertyMapWritesEntriesAfterCheckingAll) {
    std::vector<GraphStep> s;
    s.push_back(v({"1"}));
    // The key "a" occurs twice and the later value wins, so the map has two entries, a: 3 and b:
    // 2. The merge is already visible in the rendering, before the step runs.
    s.push_back(property_map({entry("a", I(1)), entry("b", I(2)), entry("a", I(3))}, Cardinality::single));
    EXPECT_EQ(s[1].get_name(), "property(Cardinality.single, #{a: 3, b: 2})");
    ASSERT_TRUE(execute(std::move(s)).result);
    EXPECT_EQ(*prop(one, "a"), I(3));
    EXPECT_EQ(*prop(one, "b"), I(2));

    const auto one_step = [](GraphStep start, GraphStep step) {
        std::vector<GraphStep> s;
        s.push_back(std::move(start));
        s.push_back(std::move(step));
        return s;
    };
    // Entry "c" is fine on its own, but "d" asks for list cardinality. One bad entry refuses the
    // whole map, so "c" must not be there afterwards.
    EXPECT_EQ(error_of(one_step(v({"1"}), property_map({entry("c", I(1)), entry("d", I(1), Cardinality::list)}))),
              "Cardinality.list is not supported: Marrowvine stores one value per property key (property() would "
              "write a second value)");
    EXPECT_EQ(prop(one, "c"), nullptr);
    EXPECT_EQ(error_of(one_step(e({"7"}), property_map({entry("c", I(1))}, Cardinality::single))),
              "Property cardinality can only be set for a Vertex: property(Cardinality.single, ..) was applied to an "
              "edge");
    // The same map on the same edge succeeds once the cardinality is left out, so it was the
    // cardinality and not the map form that was refused above.
    ASSERT_TRUE(execute(one_step(e({"7"}), property_map({entry("c", I(1))}))).result);
    EXPECT_EQ(*g.edge_properties_at(g.find_edge("7")->index)->get("c"), I(1));

    struct Reserved {
        std::vector<std::string> keys;
        std::string error;
    };
    const std::string token = "Query execution error: map key \"";
    const std::string rest =
        "\" is reserved for a token and cannot be written by property(map); use property(T.id, v) / "
        "property(T.label, v) right after add_v() instead";
    // Keys are checked in order and the first refused one decides the message: row one stops at
    // "T.label" before reaching "~id", and row two stops at "~id" before "Direction.OUT". Row
    // three is accepted, because a bare "T" or "Direction", a lower-case "t." and a longer word
    // are not token names.
    const std::vector<Reserved> reserved = {
        {{"x", "T.label", "~id"}, token + "T.label" + rest},
        {{"~id", "Direction.OUT"}, "Query execution error: Property key can not be a hidden key: ~id"},
        {{"T", "Direction", "t.x", "DirectionX"}, ""},
    };
    for (const auto& c : reserved) {
        std::vector<step_property_map::PropertyEntry> entries;
        for (const auto& k : c.keys) entries.push_back(entry(k, I(1)));
        // An empty expected text in the table means success, which error_of() reports as "no
        // error". Vertex 2 is used because it starts without properties.
        const std::string got = error_of(one_step(v({"2"}), property_map(std::move(entries))));
        EXPECT_EQ(got, c.error.empty() ? "no error" : c.error);
    }
    // A refused key fails nothing while no traverser arrives.
    std::vector<GraphStep> idle;
    idle.push_back(v({"nope"}));
    idle.push_back(property_map({entry("T.id", I(1))}));
    EXPECT_TRUE(execute(std::move(idle)).result);
}

// ---- token properties ----

TEST_F(MutationSteps, TokenPropertiesAttachToThePrecedingAddStep) {
    using step_property::Token;
    using step_property::attach_token;
    std::vector<GraphStep> s;
    s.push_back(add_v(Labels{{"person"}}));
    s.push_back(property("k", I(1)));
    s.push_back(as("a"));
    // The id passes back over the as() and property() steps to reach add_v, so the list still has
    // three steps. The integer 5 becomes the id text "5", and the label token replaces "person"
    // instead of adding a second label.
    attach_token(s, Token::Id, I(5));
    attach_token(s, Token::Label, S("robot"));
    ASSERT_EQ(s.size(), 3u);
    EXPECT_EQ(s[0].get_name(), "add_v(\"robot\").property(T.id, \"5\")");
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_TRUE(g.find_vertex("5").has_value());
    EXPECT_EQ(labels_of(r.result->front()), std::vector<std::string>{"robot"});

    std::vector<GraphStep> edge;
    edge.push_back(v({"1"}));
    edge.push_back(add_e("l"));
    attach_token(edge, Token::Id, S("e5"));
    // An edge does not take a label this way, so the token becomes a step of its own and the list
    // grows from two to three. The id attached just before stays on add_e, but the run fails at
    // the new step and no edge "e5" is left.
    attach_token(edge, Token::Label, S("x"));
    ASSERT_EQ(edge.size(), 3u);
    EXPECT_EQ(edge[1].get_name(), "add_e(\"l\").property(T.id, \"e5\")");
    EXPECT_EQ(edge[2].get_name(), "property(T.label, \"x\")");
    EXPECT_EQ(error_of(std::move(edge)),
              "property(T.label, ..) can only set the label of a vertex add_v() is creating (an edge's label comes "
              "from add_e(label))");
    EXPECT_FALSE(g.find_edge("e5").has_value());
}

TEST_F(MutationSteps, RefusedTokenPropertiesFailWhenReached) {
    using step_property::Token;
    using step_property::attach_token;
    struct Case {
        bool after_add;
        Token token;
        ElementProperty value;
        std::string error;
    };
    const std::string id_cast = "Cast exception: expected type [string or integer], got type ";
    const std::string label_cast = "Cast exception: expected type [non-empty string], got type ";
    // The first flag chooses between add_v and a plain v() as the preceding step. The boolean row
    // has a bad value and also no element being created, and it reports the value's type, so that
    // check comes first.
    const std::vector<Case> cases = {
        {true, Token::Id, ElementProperty::floating(1.5), id_cast + "'float64'"},
        {true, Token::Id, S(""), id_cast + "'string'"},
        {true, Token::Label, I(5), label_cast + "'int64'"},
        {true, Token::Label, S(""), label_cast + "'string'"},
        {false, Token::Id, ElementProperty::boolean(true), id_cast + "'boolean'"},
        {false, Token::Id, S("x"), "property(T.id, ..) can only set the id of an element add_v()/add_e() is creating"},
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> s;
        s.push_back(c.after_add ? add_v(Labels{{"p"}}) : v({"1"}));
        attach_token(s, c.token, c.value);
        // Attaching a refused token does not fail by itself. It adds a second step that carries
        // the error, and the error appears when the run gets there.
        ASSERT_EQ(s.size(), 2u);
        EXPECT_EQ(error_of(std::move(s)), c.error);
    }
    // A placeholder fails on the executor's start call too, and renders as its call.
    std::vector<GraphStep> alone;
    attach_token(alone, Token::Id, S("x"));
    EXPECT_EQ(alone[0].get_name(), "property(T.id, \"x\")");
    EXPECT_EQ(error_of(std::move(alone)),
              "property(T.id, ..) can only set the id of an element add_v()/add_e() is creating");
    // Reached by no traverser, it fails nothing.
    std::vector<GraphStep> idle;
    idle.push_back(v({"nope"}));
    attach_token(idle, Token::Id, S("x"));
    EXPECT_TRUE(execute(std::move(idle)).result);
    EXPECT_EQ(g.vertex_count(), 2u);
}

TEST_F(MutationSteps, PropertyValuesAreBoundByTheValueDepthLimit) {
    // `levels` nested arrays around an integer: a value `levels` containers deep.
    const auto nested = [](std::size_t levels) {
        ElementProperty v = I(1);
        for (std::size_t i = 0; i < levels; ++i) {
            value::PropertyArray items;
            items.push_back(std::move(v));
            v = ElementProperty::array(std::move(items));
        }
        return v;
    };
    const auto write = [&](GraphStep step) {
        std::vector<GraphStep> s;
        s.push_back(v({"1"}));
        s.push_back(std::move(step));
        return error_of(std::move(s));
    };
    // The limit is inclusive: 128 nested containers are accepted and 129 are refused. The message
    // is searched for the setting's name instead of being compared in full, and the refused
    // property must not exist.
    EXPECT_EQ(write(property("deep", nested(128))), "no error");
    EXPECT_NE(write(property("deeper", nested(129))).find("traversal.max_value_depth"), std::string::npos);
    EXPECT_EQ(prop(one, "deeper"), nullptr);
    // Below a three-segment path the allowance is two levels smaller.
    EXPECT_EQ(write(property_path("$.m.a.b", nested(126))), "no error");
    EXPECT_NE(write(property_path("$.n.a.b", nested(127))).find("traversal.max_value_depth"), std::string::npos);
    EXPECT_EQ(prop(one, "n"), nullptr);
}
