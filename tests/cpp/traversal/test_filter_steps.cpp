/*
 * Checks the filter steps mostly one traverser at a time, against a small graph that is rebuilt
 * for every test and holds live elements as well as handles to removed ones. Most cases wrap a
 * value in a traverser, ask the step how much of its bulk survives, and compare the answer, folded
 * into one string, with "keep", "drop" or an exact error text. The coin and drop tests call their
 * steps directly, because a coin may keep part of a bulk and a drop changes the graph, for which
 * that test builds its own. Rendered step names and plan-time refusals are checked too, and the
 * last test runs filters in a whole traversal.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/filter/has.hpp"
#include "traversal/step/filter/has_path.hpp"
#include "traversal/step/filter/has_value.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/filter/token_p.hpp"
#include "traversal/step/filter/value_predicates.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine;
using namespace marrowvine::traversal;
using namespace marrowvine::traversal::step::filter;
using graph::EdgeHandle;
using graph::VertexHandle;
using value::ElementProperty;
using value::PValue;

namespace {

ElementProperty map_of(std::initializer_list<std::pair<std::string_view, ElementProperty>> entries) {
    return ElementProperty::property_map(value::PropertyMap(entries));
}

// The members depend on their order: the run is built on the graph and the context on the run, so
// each must be declared after the one it takes.
class FilterTest : public ::testing::Test {
 protected:
    graph::TraversalGraph g;
    TraversalGraphRun run{g};
    TraverserContext ctx{run};
    // After SetUp, gone is a handle to a vertex that no longer exists. Many cases use it to pin
    // down how a step treats a stale vertex, which often differs from its treatment of the stale
    // edge, removed.
    VertexHandle person, other, gone;
    EdgeHandle knows, bare, removed;

    // The values are chosen in contrasting pairs. The age is the integer 30 on one vertex and the
    // float 30.0 on the other, so exact and cross-kind comparison give different answers. The key
    // nick is stored with a null, which is not the same as a key that is absent.
    void SetUp() override {
        person = *g.add_vertex("1", {"person", "employee"},
                               value::PropertyMap{{"name", ElementProperty::string("ann")},
                                                  {"age", ElementProperty::integer(30)},
                                                  {"nick", ElementProperty::null()},
                                                  {"address", map_of({{"city", ElementProperty::string("x")}})}});
        other = *g.add_vertex("2", {"software"}, value::PropertyMap{{"age", ElementProperty::floating(30.0)}});
        gone = *g.add_vertex("3", {"person"}, {});
        knows = *g.add_edge("7", std::string("knows"), person, other,
                            value::PropertyMap{{"weight", ElementProperty::integer(1)}});
        // This edge has neither label nor properties, so it is the live element on which label and
        // key lookups find nothing.
        bare = *g.add_edge("8", std::nullopt, other, person, {});
        removed = *g.add_edge("9", std::string("knows"), person, person, {});
        // The drops come after every add, so nothing added later in SetUp can take the place of a
        // removed element. The dropped vertex has no edges, so its removal leaves the three edges
        // alone.
        EXPECT_TRUE(g.drop_vertex(gone).has_value());
        EXPECT_TRUE(g.drop_edge(removed).has_value());
    }

    // "keep", "drop" or the error text.
    std::string test(const GraphStepFilter& f, TraverserValue v, std::uint64_t bulk = 1) {
        Traverser t(std::move(v), PathRef::none(), bulk, SackRef::none());
        // An error is returned as its message, so one expected string can stand for all three
        // outcomes.
        auto r = f.surviving_bulk(ctx, t);
        if (!r) return r.error()->message();
        // A filter tested here must keep the whole bulk or none of it: with a bulk of 3, an answer
        // of 2 fails the test even though it would read as "keep". Steps that keep a share cannot
        // be tested through this helper.
        if (*r != 0) {
            EXPECT_EQ(*r, bulk);
        }
        return *r ? "keep" : "drop";
    }
    TraverserValue V(VertexHandle h) { return TraverserValue::vertex(h); }
    TraverserValue E(EdgeHandle h) { return TraverserValue::edge(h); }
    // The owner is always person, so cases about a property of the removed vertex build their
    // value themselves. The value_ref flag matters to some steps: has_label() accepts a property
    // without it and refuses one with it.
    TraverserValue prop(std::string_view key, bool value_ref = false) {
        return TraverserValue::vertex_property(value::SmallString(key), person, value_ref);
    }
};

// Only the found type differs between the cases that use this prefix, so each appends it with its
// quotes, as in 'path'.
const std::string kCast5 =
    "Cast exception: expected type [computed or vertexProperty or edgeProperty or vertex or edge], got type ";

}  // namespace

TEST_F(FilterTest, HasComparesStoredValuesExactly) {
    struct Case {
        std::string key;
        ElementProperty want;
        TraverserValue value;
        std::string expect;
    };
    // Three rules stand out. A stored null equals null, but a missing key does not. A removed
    // vertex is dropped quietly, while a removed edge is an error. A property traverser is
    // searched inside its value, so city is found in the address map, while the string under name
    // is refused because it is not an object.
    const std::vector<Case> cases = {
        {"age", ElementProperty::integer(30), V(person), "keep"},
        {"age", ElementProperty::integer(30), V(other), "drop"},  // 30.0 is a float
        {"nick", ElementProperty::null(), V(person), "keep"},
        {"missing", ElementProperty::null(), V(person), "drop"},
        {"age", ElementProperty::integer(30), V(gone), "drop"},
        {"weight", ElementProperty::integer(1), E(knows), "keep"},
        {"weight", ElementProperty::integer(1), E(bare), "drop"},
        {"weight", ElementProperty::integer(1), E(removed), "Cast exception: expected type [edge], got type 'null'"},
        {"city", ElementProperty::string("x"), prop("address"), "keep"},
        {"first", ElementProperty::string("x"), prop("name"), "Cast exception: expected type [object], got type 'string'"},
        {"first", ElementProperty::string("x"), TraverserValue::vertex_property(value::SmallString("name"), gone, false),
         "Property 'name' not found on element type 'vertex'"},
        {"a", ElementProperty::integer(1), TraverserValue::array({}), kCast5 + "'array'"},
    };
    for (const auto& c : cases) {
        // The bulk of 3 also checks that a kept traverser keeps its full bulk; with 1 a step that
        // answered a constant 1 would pass.
        EXPECT_EQ(test(StepHas(c.key, c.want), c.value, 3), c.expect) << c.key;
    }
    EXPECT_EQ(StepHas("age", ElementProperty::integer(30)).get_name(), "has(\"age\", 30)");
    ASSERT_TRUE(StepHas("age", ElementProperty::integer(30)).property_equality().has_value());
}

TEST_F(FilterTest, HasPredicateAndPresence) {
    // Both ages pass: the integer 30 and the float 30.0 are greater than 29. The equality filter
    // has("age", 30) keeps the first and drops the second.
    const StepHasP older(value::P::gt(PValue::integer(29)), "age");
    EXPECT_EQ(test(older, V(person)), "keep");
    EXPECT_EQ(test(older, V(other)), "keep");  // predicates compare numbers across kinds
    EXPECT_EQ(test(older, V(gone)), "drop");
    EXPECT_EQ(test(older, E(removed)), "Cast exception: expected type [edge], got type 'null'");
    EXPECT_EQ(test(StepHasP(value::P::eq(PValue::string("x")), "city"), prop("address", true)), "keep");
    // A plain number cannot have keys, so looking up age on it is an error and not a drop.
    EXPECT_EQ(test(older, TraverserValue::computed(ElementProperty::integer(3))),
              "Cast exception: expected type [object], got type 'int64'");
    EXPECT_EQ(older.get_name(), "has(\"age\", P.gt(29))");
    // Stored numbers on edges compare across kinds like those on vertices.
    const std::vector<std::pair<value::P, std::string>> on_weight = {
        {value::P::gt(PValue::floating(0.5)), "keep"},
        {value::P::lt(PValue::integer(1)), "drop"},
        {value::P::eq(PValue::floating(1.0)), "keep"},
        {value::P::between(PValue::integer(0), PValue::integer(2)), "keep"},
        {value::P::not_(value::P::gte(PValue::integer(1))), "drop"},
    };
    for (const auto& [p, expect] : on_weight) {
        EXPECT_EQ(test(StepHasP(p, "weight"), E(knows)), expect) << value::predicate::render_predicate(p);
        // The edge without a weight is dropped by each predicate, the negated one included:
        // not(gte(1)) does not turn a missing property into a match.
        EXPECT_EQ(test(StepHasP(p, "weight"), E(bare)), "drop");
    }
    EXPECT_TRUE(StepHasP(value::P::eq(PValue::string("a")), "k").path_requirement().kind ==
                PathRequirement::Kind::Labels);

    // Presence is about the key and not its value, so the null under nick counts as present. A
    // removed vertex has no keys, so has() drops it and has_not() keeps it. The opposite answers
    // do not extend to a removed edge or a path value, which has_not() refuses with an error.
    const StepHasProperty has("nick");
    const StepHasNot has_not("nick");
    EXPECT_EQ(test(has, V(person)), "keep");
    EXPECT_EQ(test(has_not, V(person)), "drop");
    EXPECT_EQ(test(has, V(gone)), "drop");
    EXPECT_EQ(test(has_not, V(gone)), "keep");
    EXPECT_EQ(test(has_not, E(bare)), "keep");
    EXPECT_EQ(test(has_not, E(removed)), "Cast exception: expected type [edge], got type 'null'");
    EXPECT_EQ(test(has_not, TraverserValue::path({})), kCast5 + "'path'");
    EXPECT_EQ(has_not.get_name(), "has_not(\"nick\")");
}

TEST_F(FilterTest, LabelsIdsAndKeys) {
    const StepHasLabel any;
    const StepHasLabel listed(LabelList{"employee"});
    // An empty list allows no label and so drops even a labelled vertex, whereas a step built
    // without a list accepts whatever label there is. The edge without a label fails both.
    const StepHasLabel none(LabelList{});
    EXPECT_EQ(test(listed, V(person)), "keep");
    // Labels are compared with case: "Person" does not match "person".
    EXPECT_EQ(test(StepHasLabel(LabelList{"Person"}), V(person)), "drop");
    EXPECT_EQ(test(any, E(bare)), "drop");
    EXPECT_EQ(test(any, E(knows)), "keep");
    EXPECT_EQ(test(none, V(person)), "drop");
    EXPECT_EQ(test(any, V(gone)), "drop");
    // For a property traverser the key plays the part of the label.
    EXPECT_EQ(test(StepHasLabel(LabelList{"name"}), prop("name")), "keep");
    EXPECT_EQ(test(any, prop("name", true)),
              "Cast exception: expected type [vertex or edge or vertex property], got type 'vertexProperty'");
    // No list and an empty list mean different things, and read differently.
    EXPECT_EQ(any.get_name(), "has_label()");
    EXPECT_EQ(none.get_name(), "has_label([])");
    EXPECT_EQ(StepHasLabel(LabelList{"a", "b"}).get_name(), "has_label(\"a\", \"b\")");
    // Callers can tell the two forms apart by the pointer: null means no list was given, non-null
    // with no entries means nothing can match.
    EXPECT_EQ(any.labels(), nullptr);
    ASSERT_NE(none.labels(), nullptr);

    // Ids are compared as text, so "01" does not match the id "1"; the first case passes through
    // its second entry.
    EXPECT_EQ(test(StepHasId(LabelList{"01", "1"}), V(person)), "keep");
    EXPECT_EQ(test(StepHasId(LabelList{"01"}), V(person)), "drop");
    EXPECT_EQ(test(StepHasId(LabelList{"7"}), E(knows)), "keep");
    // The removed vertex was added with the id "3", yet its stale handle no longer matches it.
    EXPECT_EQ(test(StepHasId(LabelList{"3"}), V(gone)), "drop");
    EXPECT_EQ(test(StepHasId(LabelList{"1"}), prop("name")),
              "Cast exception: expected type [vertex or edge], got type 'vertexProperty'");

    const StepHasKey name_key(LabelList{"nick"});
    EXPECT_EQ(test(name_key, V(person)), "keep");
    EXPECT_EQ(test(StepHasKey(LabelList{"Nick"}), V(person)), "drop");
    // The key comes from the traverser itself, so it is kept although its vertex is gone. StepHas
    // on the same value has to read the stored property and fails.
    EXPECT_EQ(test(StepHasKey(LabelList{"name"}), TraverserValue::vertex_property(value::SmallString("name"), gone, false)),
              "keep");
    EXPECT_EQ(test(StepHasKey(LabelList{"weight"}), E(bare)), "drop");
    EXPECT_EQ(test(StepHasKey(LabelList{}), V(person)), "drop");
    EXPECT_EQ(test(name_key, TraverserValue::computed(ElementProperty::string("x"))),
              "Cast exception: expected type [vertex or vertexProperty or edge or edgeProperty or object], got type "
              "'computed'");
}

TEST_F(FilterTest, HasKeyReadsEveryStringKeyOfAGroupedMap) {
    value::StreamMap m;
    m.insert(TraverserValue::computed_string("a"), TraverserValue::computed(ElementProperty::integer(1)));
    // The integer key sits between the two string keys on purpose: a search that stopped at the
    // first key that is not a string would miss "b".
    m.insert(TraverserValue::computed(ElementProperty::integer(5)), TraverserValue::computed(ElementProperty::integer(2)));
    m.insert(TraverserValue::computed_string("b"), TraverserValue::computed(ElementProperty::integer(3)));
    const auto map = TraverserValue::object(std::move(m));
    EXPECT_EQ(test(StepHasKey(LabelList{"a"}), map), "keep");
    EXPECT_EQ(test(StepHasKey(LabelList{"b"}), map), "keep");  // not only the first string key
    EXPECT_EQ(test(StepHasKey(LabelList{"c"}), map), "drop");
    EXPECT_EQ(test(StepHasProperty("b"), map), "keep");
    EXPECT_EQ(test(StepHasTokenP(value::P::eq(PValue::string("b")), Token::Key), map), "keep");
    // A map with no entries is a plain drop, not an error.
    EXPECT_EQ(test(StepHasKey(LabelList{"a"}), TraverserValue::object(value::StreamMap())), "drop");
}

TEST_F(FilterTest, TokenPredicates) {
    // The integer 1 matches the id "1", but the float 1.0 on the next line does not.
    EXPECT_EQ(test(StepHasTokenP(value::P::eq(PValue::integer(1)), Token::Id), V(person)), "keep");
    EXPECT_EQ(test(StepHasTokenP(value::P::eq(PValue::floating(1.0)), Token::Id), V(person)), "drop");
    // On the removed vertex neq gives different answers by token: with Id it is dropped, with
    // Label it is kept.
    EXPECT_EQ(test(StepHasTokenP(value::P::neq(PValue::string("x")), Token::Id), V(gone)), "drop");
    EXPECT_EQ(test(StepHasTokenP(value::P::neq(PValue::string("x")), Token::Label), V(gone)), "keep");
    // The vertex carries both person and employee. One equal label is enough for eq to keep it,
    // and one equal label is also enough for neq to drop it, even though employee differs from
    // person.
    EXPECT_EQ(test(StepHasTokenP(value::P::neq(PValue::string("person")), Token::Label), V(person)), "drop");
    EXPECT_EQ(test(StepHasTokenP(value::P::eq(PValue::string("employee")), Token::Label), V(person)), "keep");
    const StepHasTokenP refused(value::P::gt(PValue::integer(3)), Token::Id);
    EXPECT_EQ(refused.get_name(), "has_id(P.gt(3))");
    // The refusal comes from the plan check, before any traverser is seen. It needs both an id
    // token and a number to order by: the same predicate on labels passes, and so does gt("3") on
    // ids.
    auto check = refused.plan_check();
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ((*check)->message(), "has_id(P.gt(3)) compares element ids with a number, but element ids are strings");
    EXPECT_FALSE(StepHasTokenP(value::P::gt(PValue::integer(3)), Token::Label).plan_check().has_value());
    EXPECT_FALSE(StepHasTokenP(value::P::gt(PValue::string("3")), Token::Id).plan_check().has_value());
    // The negation does not hide the ordering: lt(3) is still found inside not().
    EXPECT_TRUE(orders_by_number(value::P::not_(value::P::lt(PValue::integer(3)))));
}

TEST_F(FilterTest, HasValueForms) {
    const auto computed = [](ElementProperty p) { return TraverserValue::computed(std::move(p)); };
    // No key is named, so one property holding the value is enough; here that is the age. The
    // match is exact, so the float 30.0 on the other vertex fails.
    EXPECT_EQ(test(StepHasValue(ElementProperty::integer(30)), V(person)), "keep");
    EXPECT_EQ(test(StepHasValue(ElementProperty::integer(30)), V(other)), "drop");
    EXPECT_EQ(test(StepHasValue(ElementProperty::string("x")), prop("address")), "keep");
    // A null does not match a stored null here, unlike has("nick", null), which keeps the vertex.
    EXPECT_EQ(test(StepHasValue(ElementProperty::null()), prop("nick")), "drop");
    // Maps are searched for the value but arrays are not: "x" is found in the address map and
    // missed in a one-element list. The predicate form below draws the same line.
    EXPECT_EQ(test(StepHasValue(ElementProperty::string("x")),
                   computed(ElementProperty::array({ElementProperty::string("x")}))),
              "drop");
    EXPECT_EQ(test(StepHasValue(ElementProperty::integer(1)), E(removed)),
              "Cast exception: expected type [edge], got type 'null'");
    EXPECT_EQ(test(StepHasValue(ElementProperty::integer(1)), E(bare)), "drop");
    EXPECT_EQ(test(StepHasValueAny({ElementProperty::string("a"), ElementProperty::string("ann")}), prop("name")),
              "keep");
    // With no values to choose from, nothing can match.
    EXPECT_EQ(test(StepHasValueAny({}), prop("name")), "drop");
    EXPECT_EQ(StepHasValueAny({ElementProperty::string("a"), ElementProperty::string("b")}).get_name(),
              "has_value(\"a\", \"b\")");
    EXPECT_EQ(StepHasValueAny({}).get_name(), "has_value()");
    const StepHasValueP p(value::P::gt(PValue::integer(29)));
    EXPECT_EQ(test(p, V(person)), "keep");
    // The search goes down through nested maps: 31 lies two levels deep, under a and then b.
    EXPECT_EQ(test(p, computed(map_of({{"a", map_of({{"b", ElementProperty::integer(31)}})}}))), "keep");
    EXPECT_EQ(test(p, computed(ElementProperty::array({ElementProperty::integer(31)}))), "drop");
    EXPECT_EQ(test(p, TraverserValue::vertex_property(value::SmallString("x"), gone, false)),
              "Property 'x' not found on element type 'vertex'");
    EXPECT_EQ(p.get_name(), "has_value(P.gt(29))");
}

TEST_F(FilterTest, NestedPathFilters) {
    auto path = value::json_path::JsonPath::from_str("address.city");
    // The path is dereferenced throughout the test, so a failed parse has to end it here.
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(test(StepHasPath(*path, ElementProperty::string("x")), V(person)), "keep");
    // A removed vertex has nothing at the path, so asking for existence drops it and asking for
    // absence keeps it.
    EXPECT_EQ(test(StepHasPathExists(*path, true), V(gone)), "drop");
    EXPECT_EQ(test(StepHasPathExists(*path, false), V(gone)), "keep");
    EXPECT_EQ(test(StepHasPathP(*path, value::P::eq(PValue::string("x"))), V(person)), "keep");
    auto inner = value::json_path::JsonPath::from_str("city");
    // On a property traverser the path starts inside the property's value, so it is "city" here
    // and not "address.city".
    EXPECT_EQ(test(StepHasPathExists(*inner, true), prop("address")), "keep");
    // Asking for absence does not make an unsupported value pass; a path value is still an error.
    EXPECT_EQ(test(StepHasPathExists(*inner, false), TraverserValue::path({})),
              "Cast exception: expected type [vertex or edge or object], got type 'path'");
    // The name shows the path with a leading "$." although it was parsed without one.
    EXPECT_EQ(StepHasPath(*path, ElementProperty::string("x")).get_name(), "has(jpath(\"$.address.city\"), \"x\")");
}

TEST_F(FilterTest, ValuePredicatesOverLists) {
    const auto list = [](std::vector<std::int64_t> xs) {
        value::PropertyArray items;
        for (auto x : xs) items.push_back(ElementProperty::integer(x));
        return TraverserValue::computed(ElementProperty::array(std::move(items)));
    };
    const auto gt3 = value::P::gt(PValue::integer(3));
    struct Case {
        TraverserValue value;
        std::string all, any, none;
    };
    // With gt(3), the list 4, 2 passes any() alone, since 4 matches and 2 does not. The empty list
    // passes all() and none(), as no item breaks either rule. A lone 4 or a vertex is not a list
    // and is dropped by all three, so none() is not simply the opposite of any().
    const std::vector<Case> cases = {
        {list({4, 5}), "keep", "keep", "drop"},
        {list({4, 2}), "drop", "keep", "drop"},
        {list({1, 2}), "drop", "drop", "keep"},
        {list({}), "keep", "drop", "keep"},
        {TraverserValue::computed(ElementProperty::integer(4)), "drop", "drop", "drop"},
        {V(person), "drop", "drop", "drop"},
        {TraverserValue::array({TraverserValue::computed(ElementProperty::integer(9))}), "keep", "keep", "drop"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(test(StepAll(gt3), c.value), c.all);
        EXPECT_EQ(test(StepAny(gt3), c.value), c.any);
        EXPECT_EQ(test(StepNone(gt3), c.value), c.none);
    }
    EXPECT_EQ(test(StepIs(value::P::gt(PValue::integer(29))), prop("age", true)), "keep");
    // A vertex is not comparable with a number, and is() answers that with a drop where
    // has_value() and others may raise an error.
    EXPECT_EQ(test(StepIs(value::P::gt(PValue::integer(29))), V(person)), "drop");
    EXPECT_EQ(StepNone(gt3).get_name(), "none(P.gt(3))");
    EXPECT_EQ(is_step_name(value::P::gt(PValue::integer(1))), "is");
}

TEST_F(FilterTest, CoinDrawsPerUnitThenTakesAShare) {
    EXPECT_EQ(float32_text(1.0f), "1");
    EXPECT_EQ(float32_text(0.5f), "0.5");
    EXPECT_EQ(float32_text(0.1f), "0.1");
    // Small numbers are written out in full and not with an exponent, so the rendered coin() name
    // stays in plain decimals.
    EXPECT_EQ(float32_text(0.0000001f), "0.0000001");
    EXPECT_EQ(float32_text(-0.0f), "-0");
    EXPECT_EQ(float32_text(std::nanf("")), "NaN");
    EXPECT_EQ(StepCoin(1.0f).get_name(), "coin(1)");
    // The step is asked directly because test() rejects a bulk that is only partly kept.
    const auto bulk_after = [&](float p, std::uint64_t bulk) {
        return *StepCoin(p).surviving_bulk(ctx, Traverser(V(person), PathRef::none(), bulk, SackRef::none()));
    };
    // Large bulks take a computed share, so exact figures can be expected: 100 × 0.5 is 50, and
    // 101 × 0.5 is 50.5, which becomes 51.
    EXPECT_EQ(bulk_after(0.5f, 100), 50u);
    EXPECT_EQ(bulk_after(0.5f, 101), 51u);
    EXPECT_EQ(bulk_after(0.3f, 1000), 300u);
    EXPECT_EQ(bulk_after(1.0f, 1'000'000), 1'000'000u);
    // A probability above 1 keeps the whole bulk and never more than it, and NaN keeps nothing.
    EXPECT_EQ(bulk_after(2.0f, 40), 40u);
    EXPECT_EQ(bulk_after(0.0f, 40), 0u);
    EXPECT_EQ(bulk_after(std::nanf(""), 400), 0u);
    // A bulk of 99 is decided by random draws, so only its upper bound can be checked.
    EXPECT_LE(bulk_after(0.5f, 99), 99u);
}

TEST_F(FilterTest, DropRemovesWhatTheTraverserCarries) {
    // The const reference makes this a run that may not change the graph, so the drop is refused
    // with an error and person stays.
    TraversalGraphRun read_only(std::as_const(g));
    TraverserContext rctx(read_only);
    auto refused = StepDrop().process(rctx, Traverser(V(person), PathRef::none(), 1, SackRef::none()));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error()->message(), "Invalid element state: Cannot mutate immutable graph reference");
    // The removals work on a separate graph, and their order matters: the property has to go while
    // its vertex still exists, since the same call after the vertex is dropped is an error.
    graph::TraversalGraph w;
    auto a = *w.add_vertex("a", {"x"}, value::PropertyMap{{"k", ElementProperty::integer(1)}});
    auto b = *w.add_vertex("b", {"x"}, {});
    auto ab = *w.add_edge("e", std::string("l"), a, b, {});
    TraversalGraphRun writable(w);
    TraverserContext wctx(writable);
    const auto drop = [&](TraverserValue v) {
        auto r = StepDrop().process(wctx, Traverser(std::move(v), PathRef::none(), 5, SackRef::none()));
        return r ? std::string(*r ? "keep" : "drop") : r.error()->message();
    };
    EXPECT_EQ(drop(TraverserValue::vertex_property(value::SmallString("k"), a, false)), "drop");
    EXPECT_FALSE(w.vertex_properties(a)->contains("k"));
    EXPECT_EQ(drop(TraverserValue::computed(ElementProperty::string("s"))),
              "Cast exception: expected type [vertex or vertexProperty or edge or edgeProperty], got type 'string'");
    // Dropping the vertex also takes the edge that starts at it, which the edge case below relies
    // on.
    EXPECT_EQ(drop(TraverserValue::vertex(a)), "drop");
    EXPECT_EQ(w.vertex_count(), 1u);
    EXPECT_EQ(drop(TraverserValue::edge(ab)), "drop");  // gone with its vertex: no error
    // Dropping a vertex twice is no error either; a property of that vertex is, as the next case
    // shows.
    EXPECT_EQ(drop(TraverserValue::vertex(a)), "drop");
    EXPECT_EQ(drop(TraverserValue::vertex_property(value::SmallString("k"), a, false)),
              "The vertex was removed earlier in this query; its id, label and value are no longer available");
    // Discarding takes a batch and hands on an empty one.
    auto empty = StepDiscard().process(wctx, {Traverser(V(b), PathRef::none(), 1, SackRef::none())});
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->empty());
}

TEST_F(FilterTest, SourceStepInChildFailsItsPlanCheck) {
    const StepSourceInChild s("with_sack");
    EXPECT_EQ(s.get_name(), "with_sack()");
    auto e = s.plan_check();
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ((*e)->message(),
              "`with_sack()` configures the traversal source g and cannot be used inside a child traversal");
    // If the step is run despite the failed plan check, it gives the same message as an error.
    EXPECT_EQ(test(s, V(person)), (*e)->message());
}

TEST_F(FilterTest, FiltersRunInATraversal) {
    GraphTraversalSource s(run);
    s.steps.push_back(GraphStep::make<StepV>("v"));
    // The scan gives the two live vertices and this filter leaves one. It is the step that decides
    // the result: the age of 30.0 on the software vertex would pass gte(30) as well.
    s.steps.push_back(GraphStep::make<StepHasLabel>("has_label", LabelList{"person"}));
    s.steps.push_back(GraphStep::make<StepHasP>("has_p", value::P::gte(PValue::integer(30)),
                                                std::string("age")));
    auto out = s.run();
    ASSERT_TRUE(out.result.has_value());
    ASSERT_EQ(out.result->size(), 1u);
    EXPECT_EQ(out.result->front().value.as<value::tv::Vertex>()->handle, person);
}
