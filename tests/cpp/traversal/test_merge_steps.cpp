// merge_v and merge_e over a real graph: the map rules, matching, creation,
// the onCreate/onMatch options, ends found through Merge.outV/Merge.inV, the
// errors and the rollback of a run that fails half-way; and the steps that
// write without creating: property_json, remove_property and the label steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph/traversal_graph.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/mutation/merge_map.hpp"
#include "traversal/step/mutation/step_label.hpp"
#include "traversal/step/mutation/step_merge_e.hpp"
#include "traversal/step/mutation/step_merge_v.hpp"
#include "traversal/step/mutation/step_property_json.hpp"
#include "traversal/step/mutation/step_remove_property.hpp"
#include "traversal/step/start_steps.hpp"

namespace {

namespace mv = marrowvine;
namespace tr = marrowvine::traversal;
namespace mm = marrowvine::traversal::merge_map;
namespace mut = marrowvine::traversal::step::mutation;
using mv::graph::EdgeHandle;
using mv::graph::VertexHandle;
using mv::value::ElementProperty;
using mv::value::PropertyMap;
using tr::GraphStep;
using tr::StepKind;

ElementProperty mg_s(std::string_view s) { return ElementProperty::string(s); }
ElementProperty mg_i(std::int64_t i) { return ElementProperty::integer(i); }
ElementProperty mg_map(PropertyMap m) { return ElementProperty::property_map(std::move(m)); }

// A merge argument comes in two forms: a fixed map, as here, or a child traversal that has to
// produce the map or the end while the query runs, as in mg_in_t.
mm::MergeInput mg_in(PropertyMap m) { return mm::MergeInput{mm::MergeInput::Map{mg_map(std::move(m))}}; }
mm::MergeInput mg_in_t(std::vector<GraphStep> steps) {
    return mm::MergeInput{mm::MergeInput::Traversal{tr::AnonymousTraversal(std::move(steps))}};
}

// No ids becomes an empty optional and not an empty list, so the step can tell "no ids given" from
// "a list with nothing in it".
GraphStep mg_v(std::vector<std::string> ids = {}) {
    return GraphStep::make<tr::StepV>("v",
                                      ids.empty() ? std::nullopt : std::optional<tr::LabelList>(std::move(ids)));
}
GraphStep mg_inject(std::vector<ElementProperty> values) {
    return GraphStep::make<tr::StepInject>("inject", std::move(values));
}
GraphStep mg_values(std::string key) {
    return tr::step_values::values_step(
        mv::value::PropKeys::many({mv::value::PropKey::name(mv::value::SmallString(key))}));
}
// The builder returns a temporary traversal, and its first step is moved out before the temporary
// goes away. start is true where the merge opens the traversal and false where it follows another
// step.
GraphStep mg_merge_v(mm::MergeInput in, bool start = false) {
    return std::move(tr::AnonymousTraversal().merge_v_lowered(std::move(in), start).steps.front());
}
GraphStep mg_merge_e(mm::MergeInput in, bool start = false) {
    return std::move(tr::AnonymousTraversal().merge_e_lowered(std::move(in), start).steps.front());
}
// The option goes to the last step in the list, so call this right after pushing the merge it
// belongs to. If the last step is no merge, the option becomes a step of its own.
void mg_option(std::vector<GraphStep>& steps, mm::Merge token, mm::MergeInput in,
               std::optional<mm::Cardinality> c = std::nullopt) {
    mm::attach_merge_option(steps, token, std::move(in), c);
}

// A parse gives either a map or a problem. Turning both into text lets one table hold the accepted
// and the refused maps.
std::string mg_reason(const mm::Parsed& p) {
    if (const auto* problem = std::get_if<mm::MergeProblem>(&p)) return problem->into_error()->message();
    return "ok";
}

// Each test starts from three vertices and one edge; the counts checked at the end of the tests
// are measured against that. run refers to g, so g must be declared first.
class MergeSteps : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    tr::TraversalGraphRun run{g};
    VertexHandle one, two, three;

    void SetUp() override {
        // ann and bob share the label and the age, so a map can be made to match exactly two
        // vertices. lop has no age and no edge, which makes it the one to use where nothing may
        // match.
        one = *g.add_vertex("1", {"person"}, PropertyMap{{"name", mg_s("ann")}, {"age", mg_i(30)}});
        two = *g.add_vertex("2", {"person"}, PropertyMap{{"name", mg_s("bob")}, {"age", mg_i(30)}});
        three = *g.add_vertex("3", {"software"}, PropertyMap{{"name", mg_s("lop")}});
        // A fatal assertion, because the merge_e tests have nothing to match if e1 is missing.
        ASSERT_TRUE(g.add_edge("e1", std::string("knows"), one, two, PropertyMap{{"w", mg_i(1)}}).has_value());
    }

    // Each call builds a new traversal over the same run and graph, so what a successful call
    // writes is still there for the next call in the same test.
    tr::RunOutput execute(std::vector<GraphStep> steps) {
        tr::GraphTraversalSource s(run);
        for (auto& step : steps) tr::push_step_into(s.steps, std::move(step), "g");
        return s.run();
    }
    std::string error_of(std::vector<GraphStep> steps) {
        auto r = execute(std::move(steps));
        if (r.result) return "no error";
        // Takes the message of the innermost error, so tests compare the cause itself and not
        // whatever outer errors wrap around it.
        return r.result.error()->innermost().message();
    }
    // Needs a successful run, since the result is read without a check. Order and repeats are
    // kept, so a vertex reached three times is listed three times; values that are neither vertex
    // nor edge are skipped.
    std::vector<std::string> ids_of(const tr::RunOutput& r) {
        std::vector<std::string> out;
        for (const auto& t : *r.result) {
            if (const auto* v = t.value.as<mv::value::tv::Vertex>()) out.emplace_back(*g.vertex_id(v->handle));
            if (const auto* e = t.value.as<mv::value::tv::Edge>()) out.emplace_back(*g.edge_id(e->handle));
        }
        return out;
    }
    // The vertex must exist, and callers read through the returned pointer directly, so the key
    // must exist too.
    const ElementProperty* prop(std::string_view id, std::string_view key) {
        return g.vertex_properties(*g.find_vertex(id))->get(key);
    }
};

// ---- Map rules ----

TEST(MergeMapRules, ParseReasons) {
    // kind and role are part of the input because they decide what a key may do. T.id is fine in a
    // merge() map but refused under onMatch, and Direction.IN is fine for an edge but refused in
    // an endpoint lookup. They also choose the ending of the message.
    struct Case {
        PropertyMap map;
        mm::MergeKind kind;
        mm::MapRole role;
        std::string reason;
    };
    using K = mm::MergeKind;
    using R = mm::MapRole;
    // Apart from the last row, each row has a single entry, so only one rule can be the cause. The
    // last row shows the limits of those rules: "Merge.outV" used as a key, the empty string and
    // "Directionx" are all ordinary property names.
    const std::vector<Case> cases = {
        {{{"T.id", ElementProperty::floating(1.5)}}, K::Vertex, R::Merge,
         "T.id must be a string or an integer, got float64 (in the merge() map of merge_v())"},
        {{{"T.label", mg_s("")}}, K::Vertex, R::Merge,
         "T.label must be a non-empty string, got string (in the merge() map of merge_v())"},
        {{{"T.label", mg_s("~x")}}, K::Vertex, R::Merge, "Label can not be a hidden key: ~x (in the merge() map of merge_v())"},
        {{{"T.label", mg_i(3)}}, K::Vertex, R::Merge,
         "T.label must be a non-empty string, got int64 (in the merge() map of merge_v())"},
        {{{"~id", mg_i(1)}}, K::Vertex, R::Merge,
         "Property key can not be a hidden key: ~id (in the merge() map of merge_v())"},
        {{{"T.key", mg_i(1)}}, K::Vertex, R::Merge,
         "unsupported token key \"T.key\": a merge map takes only the token keys \"T.id\", \"T.label\", "
         "\"Direction.OUT\" and \"Direction.IN\" (in the merge() map of merge_v())"},
        {{{"Direction.OUT", mg_s("1")}}, K::Vertex, R::Merge,
         "merge_v() does not accept Direction keys (Direction.OUT); they name the vertices of an edge in merge_e() "
         "(in the merge() map of merge_v())"},
        {{{"Direction.OUT", mg_s("Merge.inV")}}, K::Edge, R::Merge,
         "Direction.OUT cannot take the placeholder Merge.inV; use Merge.outV (in the merge() map of merge_e())"},
        {{{"Direction.IN", ElementProperty::boolean(true)}}, K::Edge, R::Merge,
         "Direction.IN must be a vertex, a vertex id or Merge.inV, got boolean (in the merge() map of merge_e())"},
        {{{"Direction.IN", mg_s("1")}}, K::Edge, R::EndpointLookup,
         "a vertex lookup map does not accept Direction keys (Direction.IN) (in the option(outV/inV) map of merge_e())"},
        {{{"T.id", mg_s("1")}}, K::Edge, R::OnMatch,
         "option(onMatch) cannot change T.id, T.label or the edge's vertices of an existing element (in the "
         "option(onMatch) map of merge_e())"},
        {{{"Merge.outV", mg_i(1)}, {"", mg_i(2)}, {"Directionx", mg_i(3)}}, K::Vertex, R::Merge, "ok"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(mg_reason(mm::parse(mg_map(c.map), c.kind, c.role)), c.reason) << c.reason;
    }
    // Something that is no map at all is refused before any key is looked at.
    EXPECT_EQ(mg_reason(mm::parse(mg_s("x"), mm::MergeKind::Vertex, mm::MapRole::Merge)),
              "merge_v() expects a map, got string (in the merge() map of merge_v())");
    // This entry point takes a cardinality with each entry. An edge refuses it outright, and the
    // message does not name the map it came from.
    EXPECT_EQ(mg_reason(mm::parse_entries({{mg_i(1), mv::value::SmallString("w"), mm::Cardinality::list}},
                                          mm::MergeKind::Edge, mm::MapRole::Merge)),
              "Property cardinality can only be set for a Vertex: merge_e(Cardinality.list, ..) was applied to an edge");
}

TEST(MergeMapRules, TokenValuesAndRendering) {
    // Ids are held as text whatever type they arrive in, so -7 becomes "-7" and the end 2 becomes
    // "2". Property values keep their type, as the 1 under "weight key" does.
    auto p = mm::parse(mg_map({{"T.id", mg_i(-7)}, {"T.label", mg_s("knows")}, {"Direction.OUT", mg_s("Merge.outV")},
                               {"Direction.IN", mg_i(2)}, {"weight key", mg_i(1)}}),
                       mm::MergeKind::Edge, mm::MapRole::Merge);
    const auto& m = std::get<mm::ParsedMap>(p);
    EXPECT_EQ(*m.id, "-7");
    // A placeholder prints without quotes, which tells it apart from an id with the same letters.
    // "weight key" is quoted because of its space.
    EXPECT_EQ(m.text(), "#{\"T.id\": \"-7\", \"T.label\": \"knows\", \"Direction.OUT\": Merge.outV, \"Direction.IN\": "
                        "\"2\", \"weight key\": 1}");
    // The same map gives different lookups. It has both an id and an out end: for an edge the out
    // end decides, and for a vertex the id does.
    EXPECT_EQ(m.lookup(mm::MergeKind::Edge), mm::Lookup::OutEdges);
    EXPECT_EQ(m.lookup(mm::MergeKind::Vertex), mm::Lookup::Id);
    // Null counts as an empty map, unlike the string above, which is an error.
    EXPECT_EQ(std::get<mm::ParsedMap>(mm::parse(ElementProperty::null(), mm::MergeKind::Vertex, mm::MapRole::Merge)).text(),
              "#{}");
    // A vertex reference names its end by its id.
    auto ref = mm::parse(mg_map({{"Direction.IN", ElementProperty::vertex_ref(PropertyMap{{"id", mg_i(4)}})}}),
                         mm::MergeKind::Edge, mm::MapRole::Merge);
    EXPECT_EQ(*std::get<mm::ParsedMap>(ref).in_v->id(), "4");
}

TEST(MergeMapRules, OverrideAndInherit) {
    const auto parse = [](PropertyMap m) {
        // std::get throws if the parse gave a problem, so a mistake in one of these maps stops the
        // test instead of passing unseen.
        return std::get<mm::ParsedMap>(mm::parse(mg_map(std::move(m)), mm::MergeKind::Edge, mm::MapRole::Merge));
    };
    const auto text = [](std::optional<mm::MergeProblem> p) { return p ? p->into_error()->message() : "none"; };
    const auto merge = parse({{"T.id", mg_s("1")}, {"name", mg_s("a")}, {"Direction.OUT", mg_s("Merge.outV")}});
    // The three checks cover an id, an end and a property. Values are compared as given.
    EXPECT_EQ(text(mm::check_override(mm::MergeKind::Edge, merge, parse({{"T.id", mg_s("2")}}))),
              "option(onCreate) cannot override values from merge() argument: T.id is \"1\" in merge_e() but \"2\" in "
              "option(onCreate)");
    // A placeholder counts as a value of its own. It conflicts with the id 1 without being
    // resolved first, even if it might turn out to name that vertex.
    EXPECT_EQ(text(mm::check_override(mm::MergeKind::Edge, merge, parse({{"Direction.OUT", mg_i(1)}}))),
              "option(onCreate) cannot override values from merge() argument: Direction.OUT is Merge.outV in merge_e() "
              "but \"1\" in option(onCreate)");
    EXPECT_EQ(text(mm::check_override(mm::MergeKind::Edge, merge, parse({{"name", mg_s("b")}}))),
              "option(onCreate) cannot override values from merge() argument: name is \"a\" in merge_e() but \"b\" in "
              "option(onCreate)");
    // name repeats the value from merge(), which is allowed because nothing changes; T.label and
    // age are new.
    const auto on_create = parse({{"T.label", mg_s("l")}, {"name", mg_s("a")}, {"age", mg_i(3)}});
    EXPECT_EQ(text(mm::check_override(mm::MergeKind::Edge, merge, on_create)), "none");
    // The values of merge() stay and onCreate fills in what is absent. name appears once, and the
    // inherited label takes its place among the tokens, ahead of the properties.
    EXPECT_EQ(merge.inherit(on_create).text(),
              "#{\"T.id\": \"1\", \"T.label\": \"l\", \"Direction.OUT\": Merge.outV, name: \"a\", age: 3}");
}

// ---- merge_v ----

TEST_F(MergeSteps, MergeVMatchesOrCreates) {
    // An empty ids list stands for a run that must fail.
    struct Case {
        PropertyMap map;
        std::vector<std::string> ids;  // "new" for a created vertex
    };
    // The rows run one after the other on one graph, so the vertex made by the fourth row is
    // present for the fifth. A map with several entries matches only where all of them hold, which
    // is why the second row does not find vertex 1 despite its id.
    const std::vector<Case> cases = {
        {{{"T.id", mg_s("1")}}, {"1"}},
        {{{"T.id", mg_s("1")}, {"T.label", mg_s("software")}}, {}},  // the id is taken: creating fails
        {{{"T.label", mg_s("person")}, {"age", mg_i(30)}}, {"1", "2"}},
        {{{"age", ElementProperty::floating(30.0)}}, {"new"}},  // an integer never equals a float
        {{{"name", mg_s("lop")}}, {"3"}},
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_v(mg_in(c.map), true));
        auto r = execute(std::move(s));
        if (c.ids.empty()) {
            ASSERT_FALSE(r.result);
            EXPECT_EQ(r.result.error()->innermost().message(), "Vertex with ID '1' already exists in the graph");
            continue;
        }
        ASSERT_TRUE(r.result) << r.result.error()->message();
        auto ids = ids_of(r);
        if (c.ids == std::vector<std::string>{"new"}) {
            ASSERT_EQ(ids.size(), 1u);
            // The graph picks the id itself, so the test only requires that it is none of the
            // existing ones.
            EXPECT_TRUE(ids[0] != "1" && ids[0] != "2" && ids[0] != "3");
        } else {
            EXPECT_EQ(ids, c.ids);
        }
    }
    // Three vertices from the fixture plus the one created. The failed creation added nothing.
    EXPECT_EQ(g.vertex_count(), 4u);
}

TEST_F(MergeSteps, MergeVOptionsAndBulk) {
    // onMatch writes onto every match; onCreate completes what is created.
    std::vector<GraphStep> s;
    s.push_back(mg_merge_v(mg_in({{"T.label", mg_s("person")}}), true));
    mg_option(s, mm::Merge::onMatch, mg_in({{"seen", ElementProperty::boolean(true)}}));
    mg_option(s, mm::Merge::onCreate, mg_in({{"fresh", mg_i(1)}}));
    // The name lists onCreate before onMatch although they were attached the other way round, so
    // it does not depend on the order of the calls. The suffix tells how candidates are found.
    EXPECT_EQ(s.back().get_name(), "merge_v(#{\"T.label\": \"person\"}).option(Merge.onCreate, #{fresh: 1})"
                                   ".option(Merge.onMatch, #{seen: true}) [lookup: label]");
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(ids_of(r), (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(*prop("2", "seen"), ElementProperty::boolean(true));

    // Three units of one traverser: the first creates, the others find it.
    std::vector<GraphStep> b;
    b.push_back(mg_inject({mg_i(1), mg_i(1), mg_i(1)}));
    b.push_back(mg_merge_v(mg_in({{"T.label", mg_s("tag")}, {"name", mg_s("x")}})));
    // The merge() map has no T.id, so the later units find the vertex by label and name. The id
    // comes from onCreate alone; creating again instead of matching would run into t1 being taken.
    mg_option(b, mm::Merge::onCreate, mg_in({{"T.id", mg_s("t1")}, {"n", mg_i(0)}}));
    auto rb = execute(std::move(b));
    ASSERT_TRUE(rb.result) << rb.result.error()->message();
    EXPECT_EQ(ids_of(rb), (std::vector<std::string>{"t1", "t1", "t1"}));
    // The new vertex carries the properties of both maps: n from onCreate and name from merge().
    EXPECT_EQ(*prop("t1", "n"), mg_i(0));
    EXPECT_EQ(*prop("t1", "name"), mg_s("x"));

    // An onMatch traversal starts at the matched vertex; no result writes nothing.
    std::vector<GraphStep> t;
    t.push_back(mg_merge_v(mg_in({{"T.id", mg_s("3")}}), true));
    std::vector<GraphStep> child;
    // lop has no property with this name, so the child yields nothing. For an option that means
    // there is nothing to write, and the matched vertex still comes out.
    child.push_back(mg_values("nope"));
    mg_option(t, mm::Merge::onMatch, mg_in_t(std::move(child)));
    auto rt = execute(std::move(t));
    ASSERT_TRUE(rt.result) << rt.result.error()->message();
    EXPECT_EQ(ids_of(rt), std::vector<std::string>{"3"});
}

TEST_F(MergeSteps, MergeVRefusals) {
    // GraphStep lists are moved into the cases, so each case can be run only once.
    struct Case {
        std::string name;
        std::vector<GraphStep> steps;
        std::string error;
    };
    std::vector<Case> cases;
    {
        std::vector<GraphStep> s;
        // ann exists, so this merge would match and create nothing. The conflict in onCreate is
        // refused all the same, which shows that the check does not wait for a creation.
        s.push_back(mg_merge_v(mg_in({{"name", mg_s("ann")}}), true));
        mg_option(s, mm::Merge::onCreate, mg_in({{"name", mg_s("bob")}}));
        cases.push_back({"override", std::move(s),
                         "option(onCreate) cannot override values from merge() argument: name is \"ann\" in merge_v() "
                         "but \"bob\" in option(onCreate)"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_v(mg_in({{"T.id", mg_s("1")}}), true));
        mg_option(s, mm::Merge::outV, mg_in({}));
        cases.push_back({"outV", std::move(s),
                         "merge_v() takes only option(Merge.onCreate, ..) and option(Merge.onMatch, ..); "
                         "option(Merge.outV, ..) resolves an edge vertex of merge_e() (in option(outV) of merge_v())"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_v(mg_in({{"T.id", mg_s("1")}}), true));
        // Vertex 1 has an age already, and a list would need to keep both. With one value per key
        // the request is refused, not turned into an overwrite.
        mg_option(s, mm::Merge::onMatch, mg_in({{"age", mg_i(1)}}), mm::Cardinality::list);
        cases.push_back({"onMatch list", std::move(s),
                         "Cardinality.list is not supported: Marrowvine stores one value per property key (merge_v() "
                         "would write a second value)"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_v({"1"}));
        std::vector<GraphStep> child;
        // The same empty child that is harmless under onMatch is an error here, because without
        // the merge() map there is nothing to look for.
        child.push_back(mg_values("nope"));
        s.push_back(mg_merge_v(mg_in_t(std::move(child))));
        cases.push_back({"no map", std::move(s),
                         "merge_v() traversal produced no map (in the merge() map of merge_v())"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_v({"1"}));
        std::vector<GraphStep> child;
        // A child that ends at a vertex is not read as a map of that vertex's properties; it has
        // to produce a map.
        child.push_back(mg_v({"2"}));
        s.push_back(mg_merge_v(mg_in_t(std::move(child))));
        cases.push_back({"vertex as map", std::move(s),
                         "merge_v() expects a map, got vertex (in the merge() map of merge_v())"});
    }
    for (auto& c : cases) EXPECT_EQ(error_of(std::move(c.steps)), c.error) << c.name;
    // None of the refusals may leave a vertex behind.
    EXPECT_EQ(g.vertex_count(), 3u);
}

TEST_F(MergeSteps, AStrayOptionFailsOnlyWhenReached) {
    // No vertex has this id, so no traverser arrives at the option. Building the query succeeds,
    // and the misplaced option costs nothing until something reaches it.
    std::vector<GraphStep> s;
    s.push_back(mg_v({"missing"}));
    mg_option(s, mm::Merge::onCreate, mg_in({{"age", mg_i(29)}}));
    EXPECT_EQ(s.back().get_name(), "option(Merge.onCreate, #{age: 29})");
    EXPECT_EQ(error_of(std::move(s)), "no error");
    std::vector<GraphStep> reached;
    reached.push_back(mg_v({"1"}));
    mg_option(reached, mm::Merge::onCreate, mg_in({{"age", mg_i(29)}}));
    // rfind with position 0 gives 0 only if the message starts with this text, so the rest of the
    // wording is left open.
    EXPECT_EQ(error_of(std::move(reached)).rfind("option(Merge.onCreate, #{age: 29}) modulates", 0), 0u);
}

// ---- merge_e ----

TEST_F(MergeSteps, MergeEMatchesByEndsIdOrLabel) {
    struct Case {
        PropertyMap map;
        std::vector<std::string> ids;
    };
    // Ends are compared by the text of their id, so the integer 1 and the string "1" name the same
    // vertex. A map may give both ends, one end, or none and rely on T.id or T.label.
    const std::vector<Case> cases = {
        {{{"Direction.OUT", mg_s("1")}, {"Direction.IN", mg_s("2")}}, {"e1"}},
        {{{"Direction.OUT", mg_i(1)}, {"T.label", mg_s("knows")}, {"w", mg_i(1)}}, {"e1"}},
        {{{"T.id", mg_s("e1")}}, {"e1"}},
        {{{"T.label", mg_s("knows")}}, {"e1"}},
        {{{"Direction.IN", mg_s("1")}, {"T.id", mg_s("e1")}}, {}},  // wrong end: nothing matches, and creating needs an out end
    };
    for (const auto& c : cases) {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_e(mg_in(c.map), true));
        auto r = execute(std::move(s));
        if (c.ids.empty()) {
            ASSERT_FALSE(r.result);
            EXPECT_EQ(r.result.error()->innermost().message(), "Out Vertex not specified");
            continue;
        }
        ASSERT_TRUE(r.result) << r.result.error()->message();
        EXPECT_EQ(ids_of(r), c.ids);
    }
    // Four matches and one refusal, so the graph still has only e1.
    EXPECT_EQ(g.edge_count(), 1u);
}

TEST_F(MergeSteps, MergeECreatesWithEndsFromOptions) {
    std::vector<GraphStep> s;
    // Both ends are placeholders, so no edge can be looked up or made until the two options have
    // named their vertices. The other end rules are checked in MergeEEndRefusals.
    s.push_back(mg_merge_e(mg_in({{"T.label", mg_s("uses")},
                                  {"Direction.OUT", mg_s("Merge.outV")},
                                  {"Direction.IN", mg_s("Merge.inV")}}),
                           true));
    // A map in this option is a vertex lookup: it finds bob, vertex 2, by name.
    mg_option(s, mm::Merge::outV, mg_in({{"name", mg_s("bob")}}));
    // Set before the traversal runs, because the child of the inV option reads it.
    ASSERT_TRUE(g.set_vertex_property(one, "ref", mg_i(3)).has_value());
    std::vector<GraphStep> in;
    in.push_back(mg_v({"1"}));
    in.push_back(mg_values("ref"));  // the integer 3 names the vertex "3"
    mg_option(s, mm::Merge::inV, mg_in_t(std::move(in)));
    mg_option(s, mm::Merge::onCreate, mg_in({{"T.id", mg_s("u1")}, {"since", mg_i(2020)}}));
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    EXPECT_EQ(ids_of(r), std::vector<std::string>{"u1"});
    const auto e = *g.find_edge("u1");
    // The pair is out first and in second: bob from the lookup by name, lop from the integer 3.
    EXPECT_EQ(*g.edge_endpoints(e), std::make_pair(two, three));
    EXPECT_EQ(*g.edge_label(e), "uses");
    // Reads the properties by the index inside the handle, not by the handle itself. since comes
    // from onCreate, so this shows that the option was applied to the new edge.
    EXPECT_EQ(*g.edge_properties_at(e.index)->get("since"), mg_i(2020));
}

TEST_F(MergeSteps, MergeEEndRefusals) {
    ASSERT_TRUE(g.set_vertex_property(one, "f", ElementProperty::floating(7.0)).has_value());
    // The in end is fixed to an existing vertex, so only what the outV option yields can make
    // these cases fail.
    const auto with_out = [](mm::MergeInput option) {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("Merge.outV")}, {"Direction.IN", mg_s("2")}}), true));
        mg_option(s, mm::Merge::outV, std::move(option));
        return s;
    };
    struct Case {
        std::vector<GraphStep> steps;
        std::string error;
    };
    std::vector<Case> cases;
    // ann and bob are both 30. Two candidates are refused instead of one being picked, and with 99
    // below there is no candidate; only exactly one will do.
    cases.push_back({with_out(mg_in({{"age", mg_i(30)}})),
                     "option(Merge.outV, #{age: 30}) matched 2 vertices; it must identify exactly one vertex"});
    cases.push_back({with_out(mg_in({{"age", mg_i(99)}})),
                     "Vertex id could not be resolved from mergeE: option(Merge.outV, #{age: 99}) matched no vertex"});
    {
        // The property holds 7.0. A float is not accepted as an id even when it is whole, so it is
        // not turned into vertex 7.
        std::vector<GraphStep> t;
        t.push_back(mg_v({"1"}));
        t.push_back(mg_values("f"));
        cases.push_back({with_out(mg_in_t(std::move(t))),
                         "option(Merge.outV, ..) must yield a vertex or a vertex id, got float64"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("Merge.outV")}}), true));
        cases.push_back({std::move(s),
                         "Out Vertex not specified: the map names Merge.outV but there is no option(Merge.outV, ..)"});
    }
    {
        std::vector<GraphStep> s;
        // An id written straight into the map gets the same "could not be resolved" wording as a
        // lookup that finds nothing, followed by the id.
        s.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("7")}, {"Direction.IN", mg_s("2")}}), true));
        cases.push_back({std::move(s), "Vertex id could not be resolved from mergeE: 7"});
    }
    {
        std::vector<GraphStep> s;
        s.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("3")}}), true));  // 3 has no edges to match
        cases.push_back({std::move(s), "In Vertex not specified"});
    }
    {
        // There is no edge from 1 to 3, so this merge would create one and onCreate would apply.
        // Even the cardinality single is refused on an edge.
        std::vector<GraphStep> s;
        s.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("1")}, {"Direction.IN", mg_s("3")}}), true));
        mg_option(s, mm::Merge::onCreate, mg_in({{"w", mg_i(1)}}), mm::Cardinality::single);
        cases.push_back({std::move(s),
                         "Property cardinality can only be set for a Vertex: merge_e(Cardinality.single, ..) was applied "
                         "to an edge"});
    }
    for (auto& c : cases) EXPECT_EQ(error_of(std::move(c.steps)), c.error);
    EXPECT_EQ(g.edge_count(), 1u);
}

// ---- All or nothing ----

TEST_F(MergeSteps, AMergeThatFailsHalfWayLeavesTheGraphAsItWas) {
    // onMatch writes onto two vertices, a create succeeds, then a create hits a taken id.
    std::vector<GraphStep> s;
    s.push_back(mg_v({"1", "2"}));
    // Both incoming traversers match ann and bob, so by the time the last step fails each age may
    // have been written more than once. The rollback has to end at the first value, 30, and not at
    // an intermediate 99.
    s.push_back(mg_merge_v(mg_in({{"T.label", mg_s("person")}})));
    mg_option(s, mm::Merge::onMatch, mg_in({{"age", mg_i(99)}}));
    s.push_back(mg_merge_v(mg_in({{"T.id", mg_s("new")}, {"T.label", mg_s("x")}})));
    // The id exists, but under the label software. The map therefore matches nothing, and the
    // attempt to create is what fails.
    s.push_back(mg_merge_v(mg_in({{"T.id", mg_s("3")}, {"T.label", mg_s("x")}})));  // taken by lop: fails
    EXPECT_EQ(error_of(std::move(s)), "Vertex with ID '3' already exists in the graph");
    EXPECT_EQ(*prop("1", "age"), mg_i(30));
    EXPECT_EQ(*prop("2", "age"), mg_i(30));
    // The created vertex is taken back as well as the changed properties, and the count confirms
    // that lop is still there.
    EXPECT_FALSE(g.find_vertex("new").has_value());
    EXPECT_EQ(g.vertex_count(), 3u);

    // An edge created before a refused cardinality goes too.
    std::vector<GraphStep> e;
    e.push_back(mg_merge_e(mg_in({{"Direction.OUT", mg_s("1")}, {"Direction.IN", mg_s("3")}, {"T.id", mg_s("n1")}}), true));
    e.push_back(mg_merge_v(mg_in({{"T.id", mg_s("1")}})));
    // Vertex 1 matches, so the option is applied and its cardinality refused. By then the first
    // step has already made n1.
    mg_option(e, mm::Merge::onMatch, mg_in({{"k", mg_i(1)}}), mm::Cardinality::set);
    EXPECT_EQ(error_of(std::move(e)).rfind("Cardinality.set is not supported", 0), 0u);
    EXPECT_FALSE(g.find_edge("n1").has_value());
    EXPECT_EQ(g.edge_count(), 1u);
    // After the failure the log holds no entries and no unit is open, so nothing of the failed run
    // is left for the next one to undo.
    EXPECT_TRUE(g.undo_log().entries.empty());
    EXPECT_FALSE(g.undo_log().unit_open());
}

// ---- property_json, remove_property, labels ----

TEST_F(MergeSteps, PropertyJsonWritesMembersInNameOrder) {
    using PV = mv::value::PhysicalValue;
    // zeta is given before alpha on purpose, so that the order checked below cannot come from the
    // input.
    std::vector<mv::value::PhysicalEntry> members;
    members.push_back({mv::value::PhysText::owned("zeta"), PV::floating(-0.0)});
    members.push_back({mv::value::PhysText::owned("alpha"), PV::integer(3)});
    std::vector<GraphStep> s;
    s.push_back(mg_v({"3"}));
    s.push_back(GraphStep::make<mut::StepPropertyJson>("property_json",
                                                       PV::make_object(std::move(members))));
    // Only the start of the name is compared, which leaves open how the float is written. alpha
    // already comes first here, before the step has run.
    EXPECT_EQ(s.back().get_name().rfind("property_json(\"{\\\"alpha\\\":3,\\\"zeta\\\":", 0), 0u);
    auto r = execute(std::move(s));
    ASSERT_TRUE(r.result) << r.result.error()->message();
    const auto* props = g.vertex_properties(three);
    std::vector<std::string> keys;
    for (const auto& e : *props) keys.push_back(e.key.str());
    // New members are added after the properties that were there, so name stays in front.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "alpha", "zeta"}));
    EXPECT_EQ(*props->get("alpha"), mg_i(3));
    // The member was given as -0.0. The two zeros compare equal, so the sign bit has to be read to
    // see that a positive zero was stored.
    EXPECT_FALSE(std::signbit(props->get("zeta")->number().as_float()));

    std::vector<GraphStep> bad;
    bad.push_back(mg_v({"3"}));
    // A bare number has no member names to use as property keys, so only an object is accepted.
    bad.push_back(GraphStep::make<mut::StepPropertyJson>("property_json", PV::integer(5)));
    EXPECT_EQ(error_of(std::move(bad)), "Cast exception: expected type [object], got type 'number'");
    std::vector<GraphStep> start;
    // The object itself is fine. The step opens the traversal, so it has no element to write to,
    // and the value it gets is null.
    start.push_back(GraphStep::make<mut::StepPropertyJson>("property_json", PV::make_object({})));
    EXPECT_EQ(error_of(std::move(start)), "Cast exception: expected type [vertex or edge], got type 'null'");
}

TEST_F(MergeSteps, RemovePropertyForms) {
    using mv::value::PropKey;
    using mv::value::PropKeys;
    const auto name = [](std::string k) { return PropKey::name(mv::value::SmallString(k)); };
    // A nested value, so that a path can remove something inside a property without removing the
    // property.
    ASSERT_TRUE(g.set_vertex_property(one, "meta",
                                      mg_map({{"tags", ElementProperty::array({mg_s("a"), mg_s("b"), mg_s("c")})},
                                              {"k", mg_i(1)}}))
                    .has_value());
    struct Case {
        PropKeys keys;
        std::string text;
        std::vector<std::string> left;
    };
    // The cases run in turn on the same vertex and each starts from what the last one left: first
    // age goes, then one element inside meta, then everything.
    std::vector<Case> cases;
    // A key named twice and a key that does not exist are both accepted; removing what is not
    // there is no error.
    cases.push_back({PropKeys::many({name("age"), name("age"), name("nope")}),
                     "remove_property([\"age\", \"age\", \"nope\"])", {"name", "meta"}});
    // The path takes out the first tag. The list closes up, leaving b and c, and both meta and its
    // other member stay.
    cases.push_back({PropKeys::many({PropKey::path(*mv::value::json_path::JsonPath::from_str("meta.tags[0]"))}), "",
                     {"name", "meta"}});
    cases.push_back({PropKeys::all(), "remove_property()", {}});
    for (auto& c : cases) {
        std::vector<GraphStep> s;
        s.push_back(mg_v({"1"}));
        s.push_back(tr::step_remove_property::remove_property_step(std::move(c.keys)));
        if (!c.text.empty()) {
            EXPECT_EQ(s.back().get_name(), c.text);
        }
        auto r = execute(std::move(s));
        ASSERT_TRUE(r.result) << r.result.error()->message();
        std::vector<std::string> keys;
        for (const auto& e : *g.vertex_properties(one)) keys.push_back(e.key.str());
        EXPECT_EQ(keys, c.left);
        // The empty text marks the path case: its step name is not compared, and the inside of
        // meta is checked instead, since the list of keys alone would not show the change.
        if (c.text.empty()) {
            EXPECT_EQ(*g.vertex_properties(one)->get("meta"),
                      mg_map({{"tags", ElementProperty::array({mg_s("b"), mg_s("c")})}, {"k", mg_i(1)}}))
                << "after " << c.text;
        }
    }
    // An empty list of keys is not the same as all(). It prints with brackets, while all() prints
    // as remove_property() and clears the vertex.
    EXPECT_EQ(tr::step_remove_property::remove_property_step(PropKeys::many({})).get_name(), "remove_property([])");
}

TEST_F(MergeSteps, LabelSteps) {
    // Any kind other than the first two gives a set_label step.
    const auto label_step = [](std::string kind, std::string label) {
        if (kind == "add_label") return GraphStep::make<mut::StepAddLabel>("add_label", label);
        if (kind == "drop_label") return GraphStep::make<mut::StepDropLabel>("drop_label", label);
        return GraphStep::make<mut::StepSetLabel>("set_label", label);
    };
    // An id that starts with "e" is taken as an edge and anything else as a vertex, so ids passed
    // in here have to follow that.
    const auto on = [&](std::string id, std::string kind, std::string label) {
        std::vector<GraphStep> s;
        s.push_back(id.starts_with("e") ? GraphStep::make<tr::StepE>("e", tr::LabelList{id}) : mg_v({id}));
        s.push_back(label_step(kind, label));
        return error_of(std::move(s));
    };
    // The calls build on each other: person is dropped once a is there, then added again, and each
    // check sees the labels left by the calls before it.
    EXPECT_EQ(on("1", "add_label", "a"), "no error");
    EXPECT_EQ(on("1", "drop_label", "person"), "no error");
    EXPECT_EQ(g.vertex_labels(one)->to_vec(), std::vector<std::string>{"a"});
    EXPECT_EQ(on("1", "add_label", "person"), "no error");
    EXPECT_EQ(g.vertex_labels(one)->to_vec(), (std::vector<std::string>{"a", "person"}));
    EXPECT_EQ(on("3", "drop_label", "software"), "no error");  // a vertex may be left without labels
    EXPECT_TRUE(g.vertex_labels(three)->empty());
    EXPECT_EQ(on("e1", "set_label", "met"), "no error");
    EXPECT_EQ(*g.edge_label(*g.find_edge("e1")), "met");
    // Adding a label is for vertices and setting one is for edges. The wrong kind of element is an
    // error that names the type, not a step that quietly does nothing.
    EXPECT_EQ(on("e1", "add_label", "x"), "The add_label() step takes a vertex, but got a value of type 'edge'");
    EXPECT_EQ(on("1", "set_label", "x"), "The set_label() step takes an edge, but got a value of type 'vertex'");
    // The label text is checked when the step runs, and vertex 2 would otherwise be a valid
    // target.
    EXPECT_EQ(on("2", "add_label", "a::b").rfind("Vertex label 'a::b' is invalid", 0), 0u);
    // Quotes inside a label are escaped in the step's name. This step is only built and printed,
    // never run.
    EXPECT_EQ(label_step("add_label", "say \"hi\"").get_name(), "add_label(\"say \\\"hi\\\"\")");
}

}  // namespace
