// The one-value map steps (id, label, labels, key, value, constant, identity,
// sack, loops, map) and sack(Operator), run one traverser at a time on a small graph.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "traversal/bulk.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/literal_values.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_key_value.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/map_steps/step_sack.hpp"
#include "traversal/traverser_context.hpp"
#include "value/property_map.hpp"

namespace {

namespace mv = marrowvine;
namespace scalar_maps = marrowvine::traversal::map_steps;
using mv::traversal::By;
using mv::traversal::GraphStepMap;
using mv::traversal::Traverser;
using mv::traversal::TraverserContext;
using mv::value::ElementProperty;
using mv::value::PathRef;
using mv::value::SackRef;
using mv::value::TraverserValue;
using SackValueStep = mv::traversal::step_sack_value::StepSackValue;
using mv::value::Operator;

ElementProperty sm_str(std::string_view s) { return ElementProperty::string(s); }

// A value as the tests compare it: references by kind, key and flag, computed
// values as script literals, errors as their message.
std::string sm_describe(const TraverserValue& v) {
    namespace tv = mv::value::tv;
    // The flag is part of the text, so a lazy value reference, "vp(id, value)", never compares
    // equal to a property element, "vp(name, property)".
    if (const auto* p = v.as<tv::VertexProperty>()) {
        return "vp(" + p->key.str() + (p->lazy_value ? ", value)" : ", property)");
    }
    if (const auto* p = v.as<tv::EdgeProperty>()) {
        return "ep(" + p->key.str() + (p->lazy_value ? ", value)" : ", property)");
    }
    // Script literals keep types apart: the string 1 is written with quotes, the integer 1
    // without, and null as "()".
    if (const auto* c = v.as<tv::Computed>()) {
        std::string out;
        mv::traversal::literal::write_literal(out, c->value);
        return out;
    }
    return v.debug();
}

// A small graph with live, unlabelled and removed elements, plus the context that steps run in.
// Members are initialised in declaration order and run is built from g, ctx from run, so these
// three must stay in this order.
class ScalarMapStepsTest : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};
    // Handles filled by SetUp. gone and dropped stay usable as inputs after their elements are
    // removed, which is how the tests reach the errors for removed elements.
    mv::graph::VertexHandle person, soft, gone;
    mv::graph::EdgeHandle knows, bare, dropped;

    void SetUp() override {
        person = *g.add_vertex("1", {"person", "employee"},
                               mv::value::PropertyMap{{"name", sm_str("ann")}, {"age", ElementProperty::integer(30)}});
        soft = *g.add_vertex("2", {"software"}, mv::value::PropertyMap{{"name", sm_str("lop")}});
        gone = *g.add_vertex("3", {"person"}, {});
        knows = *g.add_edge("7", std::string("knows"), person, soft,
                            mv::value::PropertyMap{{"weight", ElementProperty::floating(0.5)}});
        // The edge without a label or properties; it shows what label reads give when there is
        // nothing to read.
        bare = *g.add_edge("8", std::nullopt, soft, person, {});
        dropped = *g.add_edge("9", std::string("knows"), person, person, {});
        // Removal comes last, since the handles are only obtained by adding the elements first.
        // The dropped edge runs from person to person, so removing gone does not involve it.
        EXPECT_TRUE(g.drop_edge(dropped).has_value());
        EXPECT_TRUE(g.drop_vertex(gone).has_value());
    }

    // Path 5 and sack 9 are mere markers that nothing in the context has to back. Tests compare
    // them afterwards to see that a step handed them on untouched.
    Traverser at(TraverserValue v, std::uint64_t bulk = 1) {
        return Traverser(std::move(v), PathRef{5}, bulk, SackRef{9});
    }
    // Folds success and failure into one string, so that a table row can expect either a described
    // value or an error message in the same column.
    std::string map_outcome(const GraphStepMap& step, TraverserValue v) {
        auto r = step.process(ctx, at(std::move(v)));
        if (!r) return r.error()->message();
        return sm_describe(*r);
    }
    // What a value reference reads as where its value is needed.
    std::string read(const TraverserValue& v) {
        // Steps may return a reference that has not been looked up yet. This resolves it against
        // the graph through the run's reader, so a removed element can still fail here after the
        // step itself succeeded.
        auto p = v.into_node_property(run.reader());
        if (!p) return p.error()->message();
        std::string out;
        mv::traversal::literal::write_literal(out, *p);
        return out;
    }
    TraverserValue vertex(mv::graph::VertexHandle h) { return TraverserValue::vertex(h); }
    TraverserValue edge(mv::graph::EdgeHandle h) { return TraverserValue::edge(h); }
};

const std::string kRemovedVertex =
    "The vertex was removed earlier in this query; its id, label and value are no longer available";
const std::string kRemovedEdge =
    "The edge was removed earlier in this query; its id, label and value are no longer available";

// Covers what each step accepts before any value is read. id() and label() notice a removed
// element at once, while labels() still returns a reference for it.
TEST_F(ScalarMapStepsTest, IdLabelAndLabelsByInputKind) {
    scalar_maps::StepId id;
    scalar_maps::StepLabel label;
    scalar_maps::StepLabels labels;
    // The flag chooses between the property as an element (false) and a reference to its value
    // (true). The steps treat the two differently: label() answers "name" for the first and
    // refuses the second.
    const auto vp = [&](bool as_value) { return TraverserValue::vertex_property(mv::value::SmallString("name"), person, as_value); };
    const auto ep = TraverserValue::edge_property(mv::value::SmallString("weight"), knows, false);
    const auto pp = TraverserValue::path_property(mv::value::SmallString("k"), ElementProperty::integer(1));
    const auto num = TraverserValue::computed(ElementProperty::integer(3));
    const auto path = TraverserValue::path({});
    // One input with the expected outcome of id(), label() and labels(), in that order.
    struct Row {
        TraverserValue in;
        std::string id, label, labels;
    };
    // Expected from id() for both vertex and path properties, which are recognised but have no id.
    // Other unsuitable kinds get a cast error instead.
    const std::string no_id = "Query execution error: property elements have no id in Marrowvine: a vertex property "
                              "is identified by its vertex id and key";
    const auto cast = [](std::string_view expected, std::string_view got) {
        return "Cast exception: expected type [" + std::string(expected) + "], got type '" + std::string(got) + "'";
    };
    // id() and labels() take the same kinds and share one message. label() takes more, since for a
    // property element it answers with the key.
    const std::string ids = "vertex or edge", labelled = "vertex or edge or vertex property";
    const std::vector<Row> rows = {
        {vertex(person), "vp(id, value)", "vp(label, value)", "vp(labels, value)"},
        {edge(knows), "ep(id, value)", "ep(label, value)", "ep(labels, value)"},
        {vertex(gone), kRemovedVertex, kRemovedVertex, "vp(labels, value)"},
        {edge(dropped), kRemovedEdge, kRemovedEdge, "ep(labels, value)"},
        {vp(false), no_id, "\"name\"", cast(ids, "vertexProperty")},
        {vp(true), cast(ids, "vertexProperty"), cast(labelled, "vertexProperty"), cast(ids, "vertexProperty")},
        {ep, cast(ids, "edgeProperty"), cast(labelled, "edgeProperty"), cast(ids, "edgeProperty")},
        {pp, no_id, "\"k\"", cast(ids, "pathProperty")},
        {num, cast(ids, "computed"), cast(labelled, "computed"), cast(ids, "computed")},
        {path, cast(ids, "path"), cast(labelled, "path"), cast(ids, "path")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in.debug());
        // map_outcome takes its value by copy, so the same row input can be run through all three
        // steps.
        EXPECT_EQ(map_outcome(id, row.in), row.id);
        EXPECT_EQ(map_outcome(label, row.in), row.label);
        EXPECT_EQ(map_outcome(labels, row.in), row.labels);
    }
    EXPECT_EQ(id.text(), "id()");
    EXPECT_EQ(label.text(), "label()");
    EXPECT_EQ(labels.text(), "labels()");
}

// The steps themselves return lazy references; the text compared here is what those references
// resolve to in the graph.
TEST_F(ScalarMapStepsTest, AttributeReferencesReadFromTheGraphWhenNeeded) {
    scalar_maps::StepId id;
    scalar_maps::StepLabel label;
    scalar_maps::StepLabels labels;
    EXPECT_EQ(read(*id.process(ctx, at(vertex(person)))), "\"1\"");
    EXPECT_EQ(read(*label.process(ctx, at(vertex(person)))), "\"person\"");
    EXPECT_EQ(read(*labels.process(ctx, at(vertex(person)))), "[\"person\", \"employee\"]");
    // An edge with no label reads as null from label() but as an empty list from labels(). With a
    // label, labels() gives a list of one.
    EXPECT_EQ(read(*label.process(ctx, at(edge(bare)))), "()");
    EXPECT_EQ(read(*labels.process(ctx, at(edge(bare)))), "[]");
    EXPECT_EQ(read(*labels.process(ctx, at(edge(knows)))), "[\"knows\"]");
    // labels() checks nothing; the removed element fails where its value is read.
    EXPECT_EQ(read(*labels.process(ctx, at(vertex(gone)))), kRemovedVertex);
}

// key() needs only the reference, so it answers "name" even for the removed vertex. value() has to
// read the graph and fails there.
TEST_F(ScalarMapStepsTest, KeyAndValueTakeAPropertyApart) {
    scalar_maps::StepKey key;
    scalar_maps::StepValue value;
    // With as_value true the key names an attribute of the element, such as id or labels. With the
    // default false it names a stored property.
    const auto vref = [&](std::string_view k, mv::graph::VertexHandle h, bool as_value = false) {
        return TraverserValue::vertex_property(mv::value::SmallString(k), h, as_value);
    };
    const auto eref = [&](std::string_view k, mv::graph::EdgeHandle h, bool as_value = false) {
        return TraverserValue::edge_property(mv::value::SmallString(k), h, as_value);
    };
    // Both steps accept the same kinds, so their cast errors differ only in the kind that was
    // passed, which each row appends.
    const std::string cast = "Cast exception: expected type [vertexProperty or edgeProperty or pathProperty], got type ";
    struct Row {
        TraverserValue in;
        std::string key, value;
    };
    // A property the element lacks is no error: "missing" on person and "weight" on bare both give
    // null, written "()". Only a removed element or an unsuitable input kind produces a message.
    const std::vector<Row> rows = {
        {vref("name", person), "\"name\"", "\"ann\""},
        {vref("missing", person), "\"missing\"", "()"},
        {vref("id", person, true), "\"id\"", "\"1\""},
        {vref("labels", person, true), "\"labels\"", "[\"person\", \"employee\"]"},
        {eref("label", bare, true), "\"label\"", "()"},
        {eref("weight", knows), "\"weight\"", "0.5"},
        {eref("weight", bare), "\"weight\"", "()"},
        {vref("name", gone), "\"name\"", kRemovedVertex},
        {TraverserValue::path_property(mv::value::SmallString("k"), sm_str("v")), "\"k\"", "\"v\""},
        {TraverserValue::entry(TraverserValue::computed(sm_str("a")), TraverserValue::computed(sm_str("b"))),
         cast + "'entry'", cast + "'entry'"},
        {vertex(person), cast + "'vertex'", cast + "'vertex'"},
        {TraverserValue::computed(ElementProperty::integer(1)), cast + "'computed'", cast + "'computed'"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.in.debug());
        EXPECT_EQ(map_outcome(key, row.in), row.key);
        EXPECT_EQ(map_outcome(value, row.in), row.value);
    }
    EXPECT_EQ(key.text(), "key()");
    EXPECT_EQ(value.text(), "value()");
}

TEST_F(ScalarMapStepsTest, ValueReadsCompressedTextPlain) {
    auto compressed = mv::value::CompressedText::compress("a long enough text to compress, a long enough text");
    // Compression can fail, and the result is dereferenced on the next line, so the test has to
    // stop here if it did.
    ASSERT_TRUE(compressed.has_value());
    auto h = *g.add_vertex("10", {"doc"}, mv::value::PropertyMap{{"body", ElementProperty::compressed(*compressed)}});
    scalar_maps::StepValue value;
    auto out = value.process(ctx, at(TraverserValue::vertex_property(mv::value::SmallString("body"), h, false)));
    ASSERT_TRUE(out.has_value());
    // The property was stored compressed, but what comes out is an ordinary string value that
    // later steps can use directly.
    EXPECT_TRUE(out->as<mv::value::tv::Computed>()->value.is_string());
}

TEST_F(ScalarMapStepsTest, ConstantBuildsAFreshValueAndIdentityPassesThrough) {
    mv::value::PropertyMap m{{"a", ElementProperty::integer(1)}};
    // A map constant comes out as an object value, not as a computed one, which is why the kind is
    // checked before object_map() is used.
    scalar_maps::StepConstant map_constant(ElementProperty::property_map(m));
    auto first = map_constant.process(ctx, at(vertex(person)));
    auto second = map_constant.process(ctx, at(vertex(soft)));
    ASSERT_TRUE(first && second);
    ASSERT_EQ(first->kind(), mv::value::TvKind::Object);
    EXPECT_EQ(first->object_map().size(), 1u);
    // Each traverser gets its own map.
    EXPECT_NE(&first->object_map(), &second->object_map());

    // Each text is both the expected step text and, with its wrapper cut off, the expected value.
    const std::vector<std::pair<ElementProperty, std::string>> texts = {
        {ElementProperty::integer(5), "constant(5)"},
        {ElementProperty::null(), "constant(())"},
        {sm_str("x"), "constant(\"x\")"},
    };
    for (const auto& [v, text] : texts) {
        scalar_maps::StepConstant c(v);
        EXPECT_EQ(c.text(), text);
        EXPECT_TRUE(c.extends_path());
        // Cuts the 9 characters of "constant(" and the closing parenthesis. "constant(5)" has 11
        // characters, so substr(9, 1) gives "5"; "constant(())" has 12, so substr(9, 2) gives
        // "()".
        EXPECT_EQ(map_outcome(c, vertex(person)), text.substr(9, text.size() - 10));
    }

    scalar_maps::StepIdentity identity;
    EXPECT_EQ(identity.text(), "identity()");
    EXPECT_FALSE(identity.extends_path());
    // The outer result tells whether the step failed, the inner optional whether the traverser was
    // kept, so both are checked before the traverser is read.
    auto kept = identity.process_filter(ctx, at(vertex(person), 4));
    ASSERT_TRUE(kept && kept->has_value());
    // Bulk, path and sack must all equal the markers set by at(); a step that rebuilt the
    // traverser would lose one of them.
    EXPECT_EQ((*kept)->bulk, 4u);
    EXPECT_EQ((*kept)->path, PathRef{5});
    EXPECT_EQ((*kept)->sack, SackRef{9});
    EXPECT_EQ((*kept)->value, vertex(person));
}

TEST_F(ScalarMapStepsTest, SackReadsTheStoredValueOrNull) {
    scalar_maps::StepSack sack;
    EXPECT_EQ(sack.text(), "sack()");
    // SackRef 9 names nothing in an empty arena.
    EXPECT_EQ(map_outcome(sack, vertex(person)), "()");
    // Interned only now, because the check above relies on the arena still being empty.
    auto list = ctx.sacks.intern(ElementProperty::array({ElementProperty::integer(1), ElementProperty::integer(2)}));
    ASSERT_TRUE(list.has_value());
    auto out = sack.process(ctx, Traverser(vertex(person), PathRef::none(), 3, *list));
    ASSERT_TRUE(out.has_value());
    // A list sack stays one computed value.
    EXPECT_EQ(sm_describe(*out), "[1, 2]");
    // Reading a sack stores nothing: the arena still holds just the list interned above.
    EXPECT_EQ(ctx.sacks.size(), 1u);
}

TEST_F(ScalarMapStepsTest, LoopsReadsTheInnermostOrTheNamedFrame) {
    // The step holds its name as a shared pointer to a constant string; a step built without one
    // asks for the innermost loop.
    const auto named = [](std::string n) { return std::make_shared<const std::string>(std::move(n)); };
    scalar_maps::StepLoops any;
    scalar_maps::StepLoops a(named("a")), upper(named("A")), x(named("x"));
    EXPECT_EQ(any.text(), "loops()");
    EXPECT_EQ(a.text(), "loops(\"a\")");
    // Outside any repeat(), loops() without a name answers 0, whereas a named one fails because
    // there is no frame it could mean.
    EXPECT_EQ(map_outcome(any, vertex(person)), "0");
    EXPECT_EQ(map_outcome(x, vertex(person)), "loops(\"x\") names no enclosing repeat()");

    // Frames are pushed from the outermost loop to the innermost, so the last one is the current
    // loop. The counts 4, 3, 2 and 1 all differ, so each result shows which frame was read.
    ctx.loop_frames.push_back({std::string("b"), 4, {}});
    ctx.loop_frames.push_back({std::nullopt, 3, {}});
    ctx.loop_frames.push_back({std::string("a"), 2, {}});
    ctx.loop_frames.push_back({std::string("a"), 1, {}});
    EXPECT_EQ(map_outcome(any, vertex(person)), "1");
    // The inner of two loops with one name wins; names compare byte for byte.
    EXPECT_EQ(map_outcome(a, vertex(person)), "1");
    // The message lists the active names from the inside out and leaves out the unnamed frame,
    // hence a, a, b for four frames.
    EXPECT_EQ(map_outcome(upper, vertex(person)), "loops(\"A\") names no enclosing repeat() (active loops: a, a, b)");
    // The search passes the two inner "a" frames and the unnamed one before it finds "b" with its
    // count of 4.
    EXPECT_EQ(map_outcome(scalar_maps::StepLoops(named("b")), vertex(person)), "4");
    auto out = any.process(ctx, at(vertex(person)));
    // The counter must be an integer, which the literal text compared above does not check by
    // itself.
    EXPECT_TRUE(out->as<mv::value::tv::Computed>()->value.number().is_int());
}

TEST_F(ScalarMapStepsTest, MapTakesTheChildsFirstResult) {
    mv::traversal::AnonymousTraversal child;
    // The child is values("name"): one result for person, and none for the knows edge, which only
    // has a weight.
    child.push_step(mv::traversal::step_values::values_step(mv::value::PropKeys::many({mv::value::PropKey::name(mv::value::SmallString("name"))})));
    scalar_maps::StepMap map(child);
    EXPECT_EQ(map.text(), "map(__.values(\"name\"))");
    // A child without results drops the traverser, so the step has to announce that it may filter.
    EXPECT_TRUE(map.may_filter());
    EXPECT_EQ(map.child_traversals_mut().size(), 1u);
    auto kept = map.process_filter(ctx, at(vertex(person), 4));
    ASSERT_TRUE(kept && kept->has_value());
    EXPECT_EQ(read((*kept)->value), "\"ann\"");
    // Only the value comes from the child. Bulk 4 and sack 9 are those of the incoming traverser.
    EXPECT_EQ((*kept)->bulk, 4u);
    EXPECT_EQ((*kept)->sack, SackRef{9});
    // No result: process_filter drops, process fails.
    auto none = map.process_filter(ctx, at(edge(knows)));
    // A drop is a success that holds an empty optional, so the outer result is set and the inner
    // one is not.
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(map_outcome(map, edge(knows)), "Query execution error: map() found no result for a traverser");
    // A failing child fails the step.
    auto failed = map.process_filter(ctx, at(edge(bare)));
    // Here the outer result itself is unset, which sets an error apart from the drop above.
    ASSERT_FALSE(failed.has_value());
    // A child with no steps is written as identity(), so the text still names a traversal.
    EXPECT_EQ(scalar_maps::StepMap(mv::traversal::AnonymousTraversal{}).text(), "map(__.identity())");
}

// ---- sack(Operator) ----

class SackValueStepTest : public ScalarMapStepsTest {
 protected:
    // Stores a value in the context's arena and returns its reference. The result is dereferenced
    // unchecked, so the value must be one that can be interned.
    SackRef sack_of(const ElementProperty& v) { return *ctx.sacks.intern(v); }
    // The traversers the step emits, or the error message.
    std::vector<Traverser> out;
    // Clears out first, so each call shows only its own traversers. An empty string means no
    // error, not that something was emitted: a dropped traverser also gives "", so tests check out
    // as well.
    std::string step_through(const SackValueStep& step, Traverser t) {
        out.clear();
        auto s = step.process(ctx, std::move(t), out);
        return s ? "" : s.error()->message();
    }
    std::string sack_text(const Traverser& t) {
        std::string text;
        // Resolves the reference through the arena, so the text shows the stored value and not the
        // index.
        mv::traversal::literal::write_literal(text, ctx.sacks.get(t.sack));
        return text;
    }
};

TEST_F(SackValueStepTest, OperandIsTheByValueOrTheTraverserItself) {
    SackValueStep sum(Operator::sum);
    EXPECT_EQ(sum.text(), "sack(Operator.sum)");
    EXPECT_FALSE(sum.extends_path());
    for (std::int64_t v : {1, 2}) {
        // The sack starts at 0 in each round, so the sums are 0 + 1 = 1 and 0 + 2 = 2. If bulk 3
        // counted, they would be 3 and 6.
        Traverser t(TraverserValue::computed(ElementProperty::integer(v)), PathRef{5}, 3, sack_of(ElementProperty::integer(0)));
        ASSERT_EQ(step_through(sum, t), "");
        // out is only indexed after its size is confirmed, since a dropped traverser would leave
        // it empty.
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(sack_text(out[0]), std::to_string(v));
        // Bulk and path stay; the sack is updated once whatever the bulk.
        EXPECT_EQ(out[0].bulk, 3u);
        EXPECT_EQ(out[0].path, PathRef{5});
    }

    // The sack is the left operand.
    SackValueStep minus(Operator::minus);
    minus.push_modulator_by(By(By::Property{"age"}), "by");
    EXPECT_EQ(minus.text(), "sack(Operator.minus).by(\"age\")");
    ASSERT_EQ(step_through(minus, Traverser(vertex(person), PathRef::none(), 1, sack_of(ElementProperty::integer(100)))), "");
    // 100 in the sack minus ann's age of 30 gives 70. With the operands swapped it would be -70.
    EXPECT_EQ(sack_text(out[0]), "70");
    // A by() that finds nothing drops the traverser silently.
    ASSERT_EQ(step_through(minus, Traverser(vertex(soft), PathRef::none(), 1, SackRef::none())), "");
    // Vertex soft has only a name, so by("age") finds no operand. The call reports no error and
    // the only sign of the drop is the empty output.
    EXPECT_TRUE(out.empty());
}

TEST_F(SackValueStepTest, NullSacksAndTheOperatorsOwnRules) {
    // Without an initial sack, arithmetic keeps the null left operand; the null is still stored.
    SackValueStep sum(Operator::sum);
    // at() carries sack 9, which names nothing in the empty arena and so reads as null. Null plus
    // 4 stays null.
    ASSERT_EQ(step_through(sum, at(TraverserValue::computed(ElementProperty::integer(4)))), "");
    EXPECT_EQ(sack_text(out[0]), "()");
    // The result no longer carries the dangling 9: its reference points at an entry that really
    // exists in the arena.
    EXPECT_LT(out[0].sack.index, ctx.sacks.size());

    SackValueStep add_all(Operator::addAll);
    Traverser listed(TraverserValue::computed(ElementProperty::integer(2)), PathRef::none(), 1,
                     sack_of(ElementProperty::array({ElementProperty::integer(1)})));
    // The operand 2 is not a list, yet addAll appends it as a single element, turning [1] into [1,
    // 2].
    ASSERT_EQ(step_through(add_all, listed), "");
    EXPECT_EQ(sack_text(out[0]), "[1, 2]");

    Traverser texty(TraverserValue::computed(sm_str("x")), PathRef::none(), 1, sack_of(ElementProperty::integer(0)));
    EXPECT_EQ(step_through(sum, texty),
              "Operator 'sum' cannot combine 0 (int64) with \"x\" (string): expected number");
    // An operator failure emits nothing, so the traverser does not pass on with its old sack.
    EXPECT_TRUE(out.empty());
}

TEST_F(SackValueStepTest, ElementsAreRefusedAsSacksUnlessProjected) {
    SackValueStep assign(Operator::assign);
    // Without a by() the operand is the vertex itself, and a sack holds only scalars, arrays or
    // objects.
    EXPECT_EQ(step_through(assign, at(vertex(person))),
              "Cast exception: expected type [scalar, array or object], got type 'vertex'");
    // Added to the same step that just failed: the by() turns the vertex into its id, a string,
    // which a sack can hold.
    assign.push_modulator_by(By(By::Id{}), "by");
    ASSERT_EQ(step_through(assign, at(vertex(person))), "");
    EXPECT_EQ(sack_text(out[0]), "\"1\"");
}

TEST_F(SackValueStepTest, EqualScalarSacksShareAnEntryAndContainersDoNot) {
    SackValueStep assign(Operator::assign);
    assign.push_modulator_by(By(By::Property{"age"}), "by");
    ASSERT_EQ(step_through(assign, at(vertex(person))), "");
    // Copied out because the next step_through() clears the vector that holds it.
    const SackRef first = out[0].sack;
    ASSERT_EQ(step_through(assign, at(vertex(person))), "");
    // Both runs store ann's age, 30, and equal scalars are interned to one entry, so the
    // references match.
    EXPECT_EQ(out[0].sack, first);

    SackValueStep lists(Operator::assign);
    const auto list = TraverserValue::computed(ElementProperty::array({ElementProperty::integer(1)}));
    ASSERT_EQ(step_through(lists, at(list)), "");
    const SackRef a = out[0].sack;
    ASSERT_EQ(step_through(lists, at(list)), "");
    // The two lists are equal in content but get separate entries, so equal references cannot be
    // used to compare container sacks by value.
    EXPECT_FALSE(out[0].sack == a);
}

TEST_F(SackValueStepTest, RefusedByModulatorsFailAtTheFirstTraverser) {
    // The modulators in the order they are attached, and the one message that processing must
    // give.
    struct Row {
        std::vector<By> bys;
        std::string error;
    };
    // In the second row the third by() would be refused on its own account too, but the message is
    // still about #2: the first refusal is the one that is kept. Numbers in the messages count
    // from 1.
    const std::vector<Row> rows = {
        {{By(By::Property{"age"}), By(By::Property{"name"})},
         "`sack()` cannot use its by() #2: Sack step can only have one by modulator"},
        {{By(By::Property{"age"}), By(By::Property{"name"}), By(By::VertexLabels{{"x"}})},
         "`sack()` cannot use its by() #2: Sack step can only have one by modulator"},
        {{By(By::ColumnBy{mv::value::Column::keys})},
         "`sack()` cannot use its by() #1: a Column (keys/values) is a sort key only order() takes"},
        {{By(By::VertexLabels{{"x"}})},
         "`sack()` cannot use its by() #1: a vertex-label list is not a projection this step can use"},
    };
    for (const auto& row : rows) {
        SackValueStep step(Operator::sum);
        // The returned value is false for acceptable and refused modulators alike, so it does not
        // reveal the refusal. That appears only when a traverser is processed.
        for (const auto& by : row.bys) EXPECT_FALSE(step.push_modulator_by(by, "by"));
        EXPECT_EQ(step_through(step, at(vertex(person))), row.error);
        // A copy keeps the refusal.
        auto copy = step.clone_box();
        // The cast relies on clone_box() returning the same concrete type. A clone that lost the
        // refusal would run with a by() the original rejects.
        EXPECT_EQ(step_through(static_cast<const SackValueStep&>(*copy), at(vertex(person))), row.error);
    }
    // The step holds the last by().
    SackValueStep three(Operator::sum);
    three.push_modulator_by(By(By::Property{"a"}), "by");
    three.push_modulator_by(By(By::Property{"b"}), "by");
    three.push_modulator_by(By(By::Property{"c"}), "by");
    EXPECT_EQ(three.text(), "sack(Operator.sum).by(\"c\")");

    // An order or Count is taken but gives no operand: nothing comes out.
    SackValueStep ordered(Operator::sum);
    ordered.push_modulator_by(By(By::Count{}), "by");
    // Unlike the refused modulators above, Count raises no error, so the traverser is dropped just
    // as by a by() that finds nothing.
    ASSERT_EQ(step_through(ordered, at(vertex(person))), "");
    EXPECT_TRUE(out.empty());
}

TEST_F(SackValueStepTest, ByTraversalIsTheStepsChild) {
    mv::traversal::AnonymousTraversal child;
    child.push_step(mv::traversal::step_values::values_step(
        mv::value::PropKeys::many({mv::value::PropKey::name(mv::value::SmallString("age"))})));
    SackValueStep step(Operator::sum);
    // The operand traversal is the step's only child, so there is none until a by() brings one.
    EXPECT_TRUE(step.child_traversals_mut().empty());
    step.push_modulator_by(By(By::Traversal{child}), "by");
    ASSERT_EQ(step.child_traversals_mut().size(), 1u);
    ASSERT_EQ(step_through(step, Traverser(vertex(person), PathRef::none(), 1, sack_of(ElementProperty::integer(1)))), "");
    // The child reads ann's age: 1 in the sack plus 30 gives 31.
    EXPECT_EQ(sack_text(out[0]), "31");
}

// Merging traversers combines their sacks with the run's sack operator.
TEST_F(SackValueStepTest, MergedSacksUseTheRealOperator) {
    // Merging has to be switched on in the context, and the operator set with it, as the merge
    // combines sacks with the context's operator.
    ctx.merge_enabled = true;
    ctx.sack_operator = Operator::addAll;
    // Both traversers stand on the same vertex without a path, so they differ only in bulk and
    // sack and can become one. The bulks add up to 1 + 2 = 3.
    Traverser a(vertex(person), PathRef::none(), 1, sack_of(ElementProperty::array({ElementProperty::integer(1)})));
    Traverser b(vertex(person), PathRef::none(), 2, sack_of(ElementProperty::array({ElementProperty::integer(2)})));
    auto merged = mv::traversal::bulk::merge_dispatch(ctx, {a, b}, "barrier", false);
    ASSERT_TRUE(merged.has_value());
    ASSERT_EQ(merged->traversers.size(), 1u);
    EXPECT_EQ(merged->traversers[0].bulk, 3u);
    EXPECT_EQ(sack_text(merged->traversers[0]), "[1, 2]");

    // A null sack on either side: the operator's own null rule.
    ctx.sack_operator = Operator::sum;
    Traverser n(vertex(person), PathRef::none(), 1, SackRef::none());
    Traverser five(vertex(person), PathRef::none(), 1, sack_of(ElementProperty::integer(5)));
    // five is listed first and so is the left operand; the null on its right leaves 5 unchanged.
    // For a null on the left, sum keeps the null, as the sack(Operator) tests show, so the order
    // of the input matters.
    auto nulls = mv::traversal::bulk::merge_dispatch(ctx, {five, n}, "barrier", false);
    ASSERT_TRUE(nulls.has_value());
    EXPECT_EQ(sack_text(nulls->traversers[0]), "5");

    // A failure is a value error (kind 0), not a query error.
    Traverser text(vertex(person), PathRef::none(), 1, sack_of(sm_str("x")));
    // The message names 5 before "x", which again follows the order in which the traversers are
    // given.
    auto bad = mv::traversal::bulk::merge_dispatch(ctx, {five, text}, "barrier", false);
    ASSERT_FALSE(bad.has_value());
    EXPECT_NE(bad.error()->as<mv::traversal::TraverserError::ValueError>(), nullptr);
    EXPECT_EQ(bad.error()->message(), "Operator 'sum' cannot combine 5 (int64) with \"x\" (string): expected number");
}

}  // namespace
