// Lowering recorded script traversals into engine levels: the rendered level
// of each lowered kind, connective folding, rejected modulators, the family
// each lowered step belongs to and the accesses it implies, and independence
// of repeated lowerings.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"
#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/lower/lower.hpp"
#include "script/register/steps.hpp"
#include "script/register/tokens.hpp"
#include "script/register_values.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/traversal_value.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/source.hpp"
#include "traversal/step/modulator_steps.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

using source::ScriptGraphTraversalSource;
using source::RecordedStep;
using source::RecordedKind;
using source::StepPtr;
using traversal::AnonymousTraversal;
namespace step = source::step;

// Fixture for tests that need a real script engine. GoogleTest builds a fresh fixture per test, so
// engine, scope and graph carry nothing from one test to the next. Scripts go through traversal()
// to a recorded traversal, lowered() turns that into a level, and text(), names() and run() each
// look at a level of their own.
class Lowering : public ::testing::Test {
protected:
    // The order matters: the registry has to be filled before publish(), because it is moved into
    // the engine there and reg is not usable afterwards. The scope is then given the token
    // namespaces and the traversal sources, which is what lets a test script write T.id,
    // Scope.local, g or __.
    Lowering() {
        registry::Registry reg;
        register_::tokens::register_all(reg);
        register_::register_values(reg);
        register_::register_terminals(reg);
        register_::steps::register_all(reg);
        publish(engine_, std::move(reg));
        push_token_namespaces(scope_);
        push_sources(scope_);
    }

    // Hands back the recorded form, not yet lowered, so a test can look at its steps, fold its
    // connectives or lower it more than once.
    ScriptGraphTraversalSource traversal(const std::string& s) { return script_traversal(engine_, scope_, s); }
    // A traversal is lowered as the main one when the script starts with g.
    AnonymousTraversal lowered(const std::string& s) { return traversal(s).lower(s.starts_with("g")); }
    // Lowers the script again on every call, so text() and names() of one script describe two
    // separate levels.
    std::string text(const std::string& s) { return lowered(s).text(); }
    // The static names of every step of the level, modulators included.
    std::vector<std::string> names(const std::string& s) {
        // The names are copied into strings because the level they come from is gone when the
        // function returns.
        std::vector<std::string> out;
        // The range is a member of the temporary level, and binding it keeps the whole level alive
        // for the loop. Reading the steps through a function that returns a reference would not
        // give that guarantee before C++23.
        for (const auto& st : lowered(s).steps) out.emplace_back(st.name());
        return out;
    }
    // Runs a lowered main traversal on an empty graph: the results' count or the error message.
    std::string run(const std::string& s) { return run_level(lowered(s)); }
    // Takes the level by value because its steps are moved into the source. A failure and a
    // success both come back as one string, so a table can hold either as its expected outcome.
    std::string run_level(AnonymousTraversal level) {
        // Lowering leaves the root written as "__". The rename has to come before the steps are
        // moved out below, so that a rejected modulator reports `g()` when the run fails.
        for (auto& st : level.steps) {
            if (st.is(traversal::StepKind::Modulator)) st.modulator().rename_root("g");
        }
        // Declared before the source that is built on it, so it is destroyed after it.
        traversal::TraversalGraphRun graph_run(graph_);
        traversal::GraphTraversalSource src(graph_run);
        src.steps = std::move(level.steps);
        auto out = src.run();
        if (!out.result) return out.result.error()->diagnostic_body();
        // The wording has no singular: one result reads "1 results", and the expected strings
        // below rely on that.
        return std::to_string(out.result->size()) + " results";
    }

    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
    // No test here puts anything into this graph, so scripts that are run for results start from
    // inject() and not from v().
    graph::TraversalGraph graph_;
};

// The recorded kinds of a step list, and/or operands shown in brackets.
std::string shape(const std::vector<StepPtr>& steps) {
    // The string is local to each call, so the space put between steps never leads inside a
    // bracket. An empty operand adds nothing between its separators: operands {}, {HasProperty}
    // give "Or[ | HasProperty]", and an empty one in the middle shows as two spaces between bars.
    std::string out;
    for (const auto& s : steps) {
        if (!out.empty()) out += ' ';
        out += source::kind_name(s->kind());
        // Stays null for kinds other than And and Or, which are then shown by name alone. A Not
        // with a child is therefore just "Not", and an unfolded marker shows as "AndInfix" or
        // "OrInfix".
        const source::TraversalList* children = nullptr;
        if (const auto* a = s->as<step::And>()) children = &a->children;
        if (const auto* o = s->as<step::Or>()) children = &o->children;
        if (!children) continue;
        out += '[';
        for (std::size_t i = 0; i < children->size(); ++i) {
            if (i) out += " | ";
            // Recursion shows connectives nested inside an operand with brackets of their own.
            out += shape((*children)[i].steps);
        }
        out += ']';
    }
    return out;
}

// One script with its expected rendering and step names. An empty text means the rendering is not
// compared, while the names are compared for every case, modulators included and in level order.
struct TextCase {
    std::string script;
    std::string text;
    std::vector<std::string> names;
};

TEST_F(Lowering, EachBuiltKindRendersAsItsEngineStep) {
    // The rendering starts with "__" even for scripts that start with g, since lowering does not
    // name the root. A level without steps renders as "__.identity()" and has no names. Ids turn
    // into texts, so v(1, "2") renders as v("1", "2"), while inject(1, "a") keeps its number.
    const std::vector<TextCase> cases = {
        {"__", "__.identity()", {}},
        {"g.v()", "__.v()", {"v"}},
        {"g.v(1, \"2\")", "__.v(\"1\", \"2\")", {"v"}},
        {"g.e()", "__.e()", {"e"}},
        {"g.inject(1, \"a\")", "__.inject(1, \"a\")", {"inject"}},
        {"__.out()", "__.out()", {"out"}},
        {"__.out(\"knows\")", "__.out(\"knows\")", {"out"}},
        {"__.in(\"a\", \"b\")", "__.in(\"a\", \"b\")", {"in"}},
        {"__.both()", "__.both()", {"both"}},
        {"__.out_e(\"x\")", "__.out_e(\"x\")", {"out_e"}},
        {"__.in_e()", "__.in_e()", {"in_e"}},
        {"__.both_e()", "__.both_e()", {"both_e"}},
        {"__.out_v().in_v().both_v().other_v()", "__.out_v().in_v().both_v().other_v()",
         {"out_v", "in_v", "both_v", "other_v"}},
        {"__.to_v(Direction.IN)", "__.in_v()", {"in_v"}},
        {"__.to(Direction.OUT, \"knows\")", "__.out(\"knows\")", {"out"}},
        {"__.to_e(Direction.BOTH, \"knows\")", "__.both_e(\"knows\")", {"both_e"}},
        {"__.has_label()", "__.has_label()", {"has_label"}},
        {"__.has_label(\"person\")", "__.has_label(\"person\")", {"has_label"}},
        {"__.has_id(1)", "__.has_id(\"1\")", {"has_id"}},
        {"__.has_key(\"a\")", "__.has_key(\"a\")", {"has_key"}},
        // Equality and membership were recorded as plain values; other predicates keep the _p form.
        {"__.has_id(P.within(1, 2))", "__.has_id(\"1\", \"2\")", {"has_id"}},
        {"__.has_id(P.gt(1))", "", {"has_id_p"}},
        {"__.has_label(P.neq(\"a\"))", "", {"has_label_p"}},
        {"__.has_key(P.neq(\"a\"))", "__.has_key(P.neq(\"a\"))", {"has_key_p"}},
        {"__.has(\"age\", P.gt(30))", "__.has(\"age\", P.gt(30))", {"has_p"}},
        {"__.has(jpath(\"a.b\"), P.gt(30))", "__.has(jpath(\"$.a.b\"), P.gt(30))", {"has_p"}},
        {"__.has(\"name\", \"ann\")", "__.has(\"name\", \"ann\")", {"has"}},
        {"__.has(jpath(\"a.b\"), 1)", "__.has(jpath(\"$.a.b\"), 1)", {"has"}},
        {"__.has(\"name\")", "__.has(\"name\")", {"has_property"}},
        {"__.has(jpath(\"a\"))", "__.has(jpath(\"$.a\"))", {"has_property"}},
        {"__.has_not(\"name\")", "__.has_not(\"name\")", {"has_not"}},
        {"__.has_not(jpath(\"a\"))", "__.has_not(jpath(\"$.a\"))", {"has_not"}},
        {"__.has_value(1)", "__.has_value(1)", {"has_value"}},
        {"__.has_value(P.gt(1))", "__.has_value(P.gt(1))", {"has_value"}},
        {"__.is(3)", "__.is(P.eq(3))", {"is"}},
        {"__.is(P.typeOf(GType.STRING))", "", {"is_type_of"}},
        {"__.all(P.gt(1)).any(P.gt(2)).none(P.gt(3))", "__.all(P.gt(1)).any(P.gt(2)).none(P.gt(3))",
         {"all", "any", "none"}},
        {"__.coin(0.5)", "__.coin(0.5)", {"coin"}},
        {"__.discard()", "__.discard()", {"discard"}},
        {"__.drop()", "__.drop()", {"drop"}},
        {"__.simple_path().cyclic_path()", "__.simple_path().cyclic_path()", {"simple_path", "cyclic_path"}},
        {"__.as(\"a\")", "__.as(\"a\")", {"as"}},
        {"__.out().as(\"a\")", "__.out().as(\"a\")", {"out", "as"}},
        // from()/to() hand their labels to the path window and stay as emptied modulators.
        {"__.simple_path().from(\"a\").to(\"b\")", "", {"simple_path", "from", "to"}},
        {"__.simple_path().by(\"name\").by(T.id)", "", {"simple_path", "by", "by"}},
        // A source option adds nothing at the root and fails inside a child.
        {"g.with_sack(1).v()", "__.v()", {"v"}},
        {"g.v().with_sack(1)", "__.v()", {"v"}},
        {"__.with_path().out()", "__.with_path().out()", {"with_path", "out"}},
        {"__.with_side_effect(\"a\", 1)", "__.with_side_effect()", {"with_side_effect"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        if (!c.text.empty()) {
            EXPECT_EQ(text(c.script), c.text);
        }
        EXPECT_EQ(names(c.script), c.names);
    }
}

// A traversal of the given recorded steps, as a child.
template <class... S>
ScriptGraphTraversalSource recorded(S... steps) {
    // Builds the traversal without running a script, which lets a test set exact field values such
    // as an empty label list. The steps are stored in argument order. Whether it is lowered as a
    // child or as the main traversal is still chosen by the flag passed to lower().
    ScriptGraphTraversalSource t;
    t.anonymous = true;
    (t.steps.push_back(std::make_shared<const RecordedStep>(std::move(steps))), ...);
    return t;
}

// Checks two things that are easy to lose when lists are converted: order with duplicates, and the
// difference between a list that is absent and one that is present but empty.
TEST(LowerRecorded, ListsAreCopiedInOrderAndEmptyListsKeepTheirMeaning) {
    using value::ElementProperty;
    using value::SmallString;
    // Out of order and with a repeat on purpose: sorting would give 1, 2, 2 and removing
    // duplicates would give 2, 1, so either change would break the comparison.
    const source::Texts two = {SmallString("2"), SmallString("1"), SmallString("2")};
    EXPECT_EQ(recorded(step::HasId{two}).lower(false).text(), "__.has_id(\"2\", \"1\", \"2\")");
    EXPECT_EQ(recorded(step::As{{SmallString("a"), SmallString("b")}}).lower(false).text(), "__.as(\"a\", \"b\")");
    // A number and a string in one list show that each value keeps its type: the first renders as
    // 1 without quotes, the second as "x".
    EXPECT_EQ(recorded(step::HasValueAny{{ElementProperty::integer(1), ElementProperty::string("x")}})
                  .lower(false)
                  .text(),
              "__.has_value(1, \"x\")");
    // No ids: every vertex; ids kept as texts in the given order.
    auto all = recorded(step::StartV{}).lower(true);
    ASSERT_EQ(all.steps.size(), 1u);
    // An absent list means no restriction. This must not be confused with the present but empty
    // list checked further down, which selects nothing.
    EXPECT_FALSE(all.steps[0].init().ids().has_value());
    auto some = recorded(step::StartE{std::make_shared<const std::optional<traversal::IdList>>(
                                          traversal::IdList(std::vector<std::string>{"2", "1", "2"})),
                                      true})
                    .lower(true);
    ASSERT_TRUE(some.steps[0].init().ids().has_value());
    EXPECT_EQ(some.steps[0].init().ids()->texts(), (std::vector<std::string>{"2", "1", "2"}));
    // A given but empty id list stays present: it starts from nothing.
    auto none = recorded(step::StartV{{}, true}).lower(true);
    // Unlike StartV{} above, this step yields a list that is there but holds no ids. Merging the
    // two cases would turn a start from nothing into a scan of every vertex.
    ASSERT_TRUE(none.steps[0].init().ids().has_value());
    EXPECT_TRUE(none.steps[0].init().ids()->empty());
    // has_label() keeps every labelled element; a recorded empty list keeps none.
    EXPECT_EQ(recorded(step::HasAnyLabel{}).lower(false).steps[0].filter().labels(), nullptr);
    auto empty = recorded(step::HasLabel{}).lower(false);
    // labels() returns a pointer: null for has_label() without arguments, a list otherwise. The
    // check has to stop the test here, because the next line dereferences it.
    ASSERT_NE(empty.steps[0].filter().labels(), nullptr);
    EXPECT_TRUE(empty.steps[0].filter().labels()->empty());
    // Infix markers that reach the step loop add nothing; a lone one folds into two empty operands.
    AnonymousTraversal level;
    // Calls the step loop's function directly and so bypasses the folding that lower() does first.
    // The marker alone leaves the level empty, whereas the lone AndInfix below goes through
    // lower() and becomes an and() with two empty operands, each rendered as "__.identity()".
    lower::lower_step(RecordedStep(step::OrInfix{}), level, false);
    EXPECT_TRUE(level.steps.empty());
    EXPECT_EQ(recorded(step::AndInfix{}).lower(false).text(), "__.and(__.identity(), __.identity())");
}

TEST_F(Lowering, ModulatorsAttachToTheStepBeforeThem) {
    // The path window took both labels: the step shows them and the run checks them.
    const auto level = lowered("__.simple_path().from(\"a\").to(\"b\")");
    // Both modulators stay in the level after handing over their labels, so the count is the path
    // step plus two.
    ASSERT_EQ(level.steps.size(), 3u);
    // get_name() includes what the modulators added to the step, while name() gives the static
    // name. Only the former can show that the label arrived.
    EXPECT_NE(level.steps[0].get_name().find("from"), std::string::npos) << level.steps[0].get_name();
    // check() holds a value when the modulator was accepted and an error when it was refused.
    EXPECT_TRUE(level.steps[1].modulator().check().has_value());
    EXPECT_TRUE(level.steps[2].modulator().check().has_value());
    // with() is taken only by a map step: after a filter it is rejected.
    const auto rejected = lowered("__.has_label().with(WithOptions.tokens)");
    ASSERT_EQ(rejected.steps.size(), 2u);
    // The refusal is kept in the level as a modulator with an error. Lowering itself goes through,
    // and the step stays at its place.
    EXPECT_FALSE(rejected.steps[1].modulator().check().has_value());
}

TEST_F(Lowering, EndpointLabelsReachAddELikeAnyModulator) {
    // from()/to() of labels after add_e() give the level the same modulators
    // pushed onto the lowered prefix would: texts, names and path needs.
    struct Push {
        // True builds a StepFrom and false a StepTo when the expected level is put together.
        bool from;
        std::vector<std::string> labels;
    };
    // The prefix is lowered twice, once with the tail written in the script and once alone, with
    // the pushes then applied by hand. The pushes must list the tail's modulators in written
    // order, so .to(["a", "b"]).from(["c"]) is {false, {"a", "b"}} followed by {true, {"c"}}.
    struct Case {
        std::string prefix;
        std::string tail;
        std::vector<Push> pushes;
    };
    // Besides the plain add_e() the cases cover steps standing between it and its labels, the same
    // modulator given twice, and prefixes without add_e(), where the outcome still has to match
    // the hand-made push.
    const std::vector<Case> cases = {
        {"__.add_e(\"k\")", ".from(\"a\").to(\"b\")", {{true, {"a"}}, {false, {"b"}}}},
        {"__.add_e(\"k\")", ".to([\"a\", \"b\"]).from([\"c\"])", {{false, {"a", "b"}}, {true, {"c"}}}},
        {"__.add_e(\"k\").as(\"x\").property(\"w\", 1)", ".from(\"a\").from(\"b\")", {{true, {"a"}}, {true, {"b"}}}},
        {"__.property(\"w\", 1)", ".from(\"a\")", {{true, {"a"}}}},
        {"__.out()", ".to(\"a\")", {{false, {"a"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.prefix + c.tail);
        const auto level = lowered(c.prefix + c.tail);
        auto expected = lowered(c.prefix);
        for (const auto& p : c.pushes) {
            auto step = p.from ? traversal::GraphStep::make<traversal::StepFrom>("from",
                                                                                 p.labels, std::nullopt)
                               : traversal::GraphStep::make<traversal::StepTo>("to",
                                                                               p.labels, std::nullopt);
            // Goes through the same attaching logic as a modulator pushed onto a finished level.
            // The root is "__" because that is what lowered levels carry until a caller renames
            // it.
            traversal::push_step_into(expected.steps, std::move(step), "__");
        }
        // Stops the test on a mismatch, since the loop indexes both lists with one counter.
        ASSERT_EQ(level.steps.size(), expected.steps.size());
        EXPECT_EQ(level.text(), expected.text());
        for (std::size_t i = 0; i < level.steps.size(); ++i) {
            EXPECT_EQ(level.steps[i].name(), expected.steps[i].name());
            EXPECT_EQ(level.steps[i].get_name(), expected.steps[i].get_name());
            // Compares the path needs as well as the names, because a label endpoint can render
            // correctly while the step fails to ask for the path it reads from.
            EXPECT_EQ(level.steps[i].path_requirement().display(), expected.steps[i].path_requirement().display());
            // modulator() is meant for steps of this kind, so the others are skipped. Acceptance
            // is compared, not the error's wording.
            if (level.steps[i].is(traversal::StepKind::Modulator)) {
                EXPECT_EQ(level.steps[i].modulator().check().has_value(),
                          expected.steps[i].modulator().check().has_value());
            }
        }
    }
}

TEST_F(Lowering, RejectedModulatorsNameTheirRoot) {
    struct Case {
        std::string script;
        std::string message;
    };
    // In the last case as("x") does stand before by(), yet the message still says there is none:
    // as() does not count as a step that by() can modulate.
    const std::vector<Case> cases = {
        {"__.by(\"name\")", "by() modulates the step before it, and there is none"},
        {"__.from(\"a\")", "from()/to() modulates the step before it, and there is none"},
        {"__.to(__.out())", "from()/to() modulates the step before it, and there is none"},
        {"__.with(WithOptions.tokens)", "with() configures the step before it, and there is none"},
        {"__.as(\"x\").by(\"name\")", "by() modulates the step before it, and there is none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto level = lowered(c.script);
        ASSERT_FALSE(level.steps.empty());
        // The rejected modulator is the last step of each script, even where as() comes first. The
        // cast gives null for any other step type, so the assertion below also proves that the
        // modulator was refused.
        const auto* r = dynamic_cast<const traversal::StepModulatorRejected*>(&level.steps.back().object());
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->message(), c.message);
        EXPECT_EQ(r->step_text(), "__");
    }
    // A main traversal is renamed to g by the caller; the run names it.
    EXPECT_NE(run("g.by(\"name\")").find("`g()`"), std::string::npos) << run("g.by(\"name\")");
    // A by() from a parent never reaches into a child: the child's own by() is rejected there.
    auto level = lowered("__.where(__.by(\"x\"))");
    ASSERT_EQ(level.steps.size(), 1u);
    // Needs a level that is not const, since it hands out the children for modification.
    auto children = level.steps[0].child_traversals_mut();
    ASSERT_EQ(children.size(), 1u);
    ASSERT_FALSE(children[0]->steps.empty());
    const auto* r = dynamic_cast<const traversal::StepModulatorRejected*>(&children[0]->steps[0].object());
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->step_text(), "__");
}

// Pins how infix and() and or() markers split a recorded step list into operands, before any
// lowering happens.
TEST_F(Lowering, ConnectiveFolding) {
    struct Case {
        std::string script;
        std::string folded;
    };
    // or() splits first, so it binds more loosely than and(). In out().and().in().or().both() the
    // operands are "Out AndInfix In" and "Both", and the and() marker is left for the operand's
    // own folding. Leading source, start and as() steps stay in front of the connective, but only
    // until another step appears: has("a").as("p") keeps its As inside the operand. A marker with
    // nothing on one side gives an empty operand.
    const std::vector<Case> cases = {
        {"g.v().has(\"a\").or().has(\"b\")", "StartV Or[HasProperty | HasProperty]"},
        {"g.with_sack(0).v().as(\"x\").out().and().in().or().both()", "Source StartV As Or[Out AndInfix In | Both]"},
        {"__.as(\"p\").has(\"a\").and().has(\"b\")", "As And[HasProperty | HasProperty]"},
        {"__.has(\"a\").as(\"p\").or().has(\"b\")", "Or[HasProperty As | HasProperty]"},
        {"g.v().or()", "StartV Or[ | ]"},
        {"g.v().has(\"a\").and()", "StartV And[HasProperty | ]"},
        {"g.v().as(\"a\").or().has(\"x\")", "StartV As Or[ | HasProperty]"},
        {"g.with_sack(1).with_path().or().has(\"x\")", "Source Source Or[ | HasProperty]"},
        {"__.has(\"a\").or().or().has(\"b\")", "Or[HasProperty |  | HasProperty]"},
        {"__.has(\"a\").and().has(\"b\").or().has(\"c\").and().has(\"d\")",
         "Or[HasProperty AndInfix HasProperty | HasProperty AndInfix HasProperty]"},
        {"__.has(\"a\").or().has(\"b\").and().has(\"c\")", "Or[HasProperty | HasProperty AndInfix HasProperty]"},
        {"__.not(__.out()).or().has(\"x\")", "Or[Not | HasProperty]"},
        // In a child, a leading start step is folded into the first operand.
        {"__.v().has(\"a\").or().has(\"b\")", "Or[StartV HasProperty | HasProperty]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        const auto t = traversal(c.script);
        // The flag says whether this is the main traversal, and it changes the result: StartV
        // stays outside the connective for g.v().has("a").or().has("b"), but belongs to the first
        // operand for the same chain on "__".
        const auto folded = t.fold_connectives(c.script.starts_with("g"));
        ASSERT_TRUE(folded.has_value());
        EXPECT_EQ(shape(*folded), c.folded);
    }
    // No marker: nothing is copied and the recorded list is used as it is.
    EXPECT_FALSE(traversal("__.out().and(__.in())").fold_connectives(false).has_value());
}

// Compares the infix form with the nested prefix form it stands for. Folding handles one
// connective per level, so these cases also show that an and() left inside an or() operand is
// folded when that operand is lowered.
TEST_F(Lowering, FoldedConnectivesLowerLikeTheirPrefixForms) {
    // The prefix forms, recorded as the variadic calls record them.
    const auto t = [this](const char* s) { return traversal(s); };
    const auto or_of = [](source::TraversalList l) { return recorded(step::Or{std::move(l)}); };
    const auto and_of = [](source::TraversalList l) { return recorded(step::And{std::move(l)}); };
    // The nesting spells out the precedence: a.or().b.and().c must equal or(a, and(b, c)) and not
    // and(or(a, b), c).
    const std::vector<std::pair<std::string, ScriptGraphTraversalSource>> cases = {
        {"__.has(\"a\").or().has(\"b\")", or_of({t("__.has(\"a\")"), t("__.has(\"b\")")})},
        {"__.out_e(\"knows\").and().out_e(\"created\")",
         and_of({t("__.out_e(\"knows\")"), t("__.out_e(\"created\")")})},
        {"__.has(\"a\").and().has(\"b\").or().has(\"c\").and().has(\"d\")",
         or_of({and_of({t("__.has(\"a\")"), t("__.has(\"b\")")}), and_of({t("__.has(\"c\")"), t("__.has(\"d\")")})})},
        {"__.has(\"a\").or().has(\"b\").and().has(\"c\")",
         or_of({t("__.has(\"a\")"), and_of({t("__.has(\"b\")"), t("__.has(\"c\")")})})},
    };
    for (const auto& [infix, prefix] : cases) {
        SCOPED_TRACE(infix);
        EXPECT_EQ(text(infix), prefix.lower(false).text());
    }
    // Fixes the text itself. The comparisons above would still pass if both forms changed in the
    // same way.
    EXPECT_EQ(text("__.has(\"a\").or().has(\"b\")"), "__.or(__.has(\"a\"), __.has(\"b\"))");
}

// Operands are new traversals made during folding, so the fields that bind them to their parent's
// graph and access have to be carried over explicitly.
TEST_F(Lowering, FoldedOperandsCopyTheParentContext) {
    auto t = traversal("g.v().has(\"a\").or().has(\"b\")");
    const auto folded = t.fold_connectives(true);
    ASSERT_TRUE(folded.has_value());
    // The connective is the last folded step, with StartV in front of it.
    const auto* o = folded->back()->as<step::Or>();
    ASSERT_NE(o, nullptr);
    ASSERT_EQ(o->children.size(), 2u);
    // Every operand is checked, since the ones after the first marker could be built differently
    // from the first.
    for (const auto& child : o->children) {
        EXPECT_EQ(child.access, t.access);
        EXPECT_EQ(child.graph, t.graph);
        EXPECT_EQ(child.anonymous, t.anonymous);
        EXPECT_EQ(child.private_graph, t.private_graph);
    }
    // The recorded value keeps its markers.
    EXPECT_EQ(shape(t.steps), "StartV HasProperty OrInfix HasProperty");
}

TEST_F(Lowering, CollectionStepsRunWhereverTheySit) {
    struct Case {
        std::string script;
        std::string outcome;
    };
    // The counts are of traversers, not of list elements: deduplicating [1, 1] locally still
    // leaves one list, hence "1 results". The same holds inside where(): limit(Scope.local, 0)
    // empties the list but passes it on, so both inputs are kept, whereas limit(0) passes nothing
    // and the input is dropped.
    const std::vector<Case> cases = {
        {"g.inject([1]).combine([2])", "1 results"},
        {"g.inject([1]).index()", "1 results"},
        {"g.inject([1]).sum(Scope.local)", "1 results"},
        {"g.inject([]).sum(Scope.local)", "0 results"},
        {"g.inject(1).json_path(\"$.a\")", "0 results"},
        {"g.inject([1]).count(Scope.local)", "1 results"},
        {"g.inject(1).union(__.index())", "1 results"},
        {"g.inject([1, 1]).dedup(Scope.local)", "1 results"},
        {"g.inject(1, 2).where(__.constant([1]).limit(Scope.local, 0))", "2 results"},
        {"g.inject([1, 2]).sample(Scope.local, 1)", "1 results"},
        {"g.inject(1).where(__.limit(0).glob_path(\"a/*\"))", "0 results"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        // A step that failed would put its error text here in place of a count, so the comparison
        // also catches failures.
        EXPECT_EQ(run(c.script), c.outcome);
    }
}

TEST_F(Lowering, StepsTakeTheFamilyAndModulatorsOfTheirStep) {
    const auto level = lowered("__.group().by(\"a\").by(__.count())");
    ASSERT_EQ(level.steps.size(), 3u);
    // The family is that of group() itself; the two by() modulators after it are steps of their
    // own and do not change it.
    EXPECT_TRUE(level.steps[0].is(traversal::StepKind::Barrier));
    EXPECT_TRUE(level.steps[1].modulator().check().has_value());
    EXPECT_TRUE(level.steps[2].modulator().check().has_value());
    // The real sample(Scope.local) refuses with() options.
    const auto refused = lowered("__.sample(Scope.local, 2).with(WithOptions.map)").steps[1].modulator().check();
    // Must stop the test if the options were accepted, as there would be no error to read below.
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error()->message().find("this step does not take with(WithOptions..) options"), std::string::npos)
        << refused.error()->message();
    EXPECT_TRUE(lowered("__.id()").steps[0].is(traversal::StepKind::Map));
    EXPECT_TRUE(lowered("__.union(__.out())").steps[0].is(traversal::StepKind::FlatMap));
    EXPECT_TRUE(lowered("__.add_v()").steps[0].is(traversal::StepKind::SideEffectMut));
    EXPECT_TRUE(lowered("__.aggregate(\"x\")").steps[0].is(traversal::StepKind::SideEffect));
    EXPECT_TRUE(lowered("__.not(__.out())").steps[0].is(traversal::StepKind::Filter));
    EXPECT_TRUE(lowered("__.tree()").steps[0].is(traversal::StepKind::Barrier));
    // A step's family can depend on its arguments and not just on its script name: tree() is a
    // Barrier and tree("t") a FlatBarrier, as sample(Scope.local, 2) is a Map and sample(2) a
    // FlatBarrier.
    EXPECT_TRUE(lowered("__.tree(\"t\")").steps[0].is(traversal::StepKind::FlatBarrier));
    EXPECT_TRUE(lowered("__.sample(Scope.local, 2)").steps[0].is(traversal::StepKind::Map));
    EXPECT_TRUE(lowered("__.sample(2)").steps[0].is(traversal::StepKind::FlatBarrier));
    // Children are lowered as levels of their own, in the order the step holds them.
    EXPECT_EQ(text("__.choose(__.out(), __.in(), __.both())"), "__.choose(__.out(), __.in(), __.both())");
    // The marker sits in the child, so it is folded there and optional() receives a single or() as
    // its body.
    EXPECT_EQ(text("__.optional(__.out(\"a\").or().in())"), "__.optional(__.or(__.out(\"a\"), __.in()))");
    EXPECT_EQ(text("__.combine(__.out())"), "__.combine(__.out())");
}

// What the access checks see of a step is told by the step itself.
TEST_F(Lowering, StepsTellTheAccessesTheyImply) {
    // The accesses are listed in the order the step reports them. Rows that leave out the last
    // field expect a step that does not mutate.
    struct Case {
        std::string script;
        std::vector<std::string> accesses;
        bool mutates = false;
    };
    // out() reads both edges and the vertices behind them, while both_e() stops at the edges and
    // reports those alone. id() reports nothing.
    const std::vector<Case> cases = {
        {"g.v()", {"Read Data(vertex)"}},
        {"g.e()", {"Read Data(edge)"}},
        {"__.out()", {"Read Data(edge)", "Read Data(vertex)"}},
        {"__.both_e(\"knows\")", {"Read Data(edge)"}},
        {"__.other_v()", {"Read Data(vertex)"}},
        {"__.add_v(\"person\")", {"Create Data(vertex \"person\")"}, true},
        {"__.add_e(\"knows\")", {"Create Data(edge \"knows\")"}, true},
        {"__.add_label(\"x\")", {"Update Data(vertex)"}, true},
        {"__.set_label(\"x\")", {"Update Data(edge)"}, true},
        {"__.property(\"k\", 1)", {"Update Data"}, true},
        {"__.drop()", {"Delete Data"}, true},
        {"__.subgraph(\"s\")", {"Read Data(vertex)"}},
        {"__.id()", {}},
    };
    for (const auto& c : cases) {
        const auto level = lowered(c.script);
        std::vector<std::string> seen;
        // Returning false lets the visit go on to the next access, which out() needs to report its
        // edge and then its vertex read.
        level.steps.front().for_each_access([&](const traversal::StepAccess& a) {
            seen.push_back(a.to_buf().display());
            return false;
        });
        EXPECT_EQ(seen, c.accesses) << c.script;
        EXPECT_EQ(level.steps.front().mutates(), c.mutates) << c.script;
    }
}

TEST_F(Lowering, LoweringTwiceGivesEqualIndependentLevels) {
    // Everything after the or() marker belongs to the second operand, so the modulated path step
    // ends up inside a child and the level itself ends with the or() step.
    const auto t = traversal("g.v().has(\"a\").or().has(\"b\").out(\"x\").simple_path().by(\"name\")");
    // Taken before the first lowering, to show at the end that lowering leaves the recorded list
    // at its length.
    const std::size_t recorded = t.steps.size();
    auto a = t.lower(true);
    auto b = t.lower(true);
    EXPECT_EQ(a.text(), b.text());
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (std::size_t i = 0; i < a.steps.size(); ++i) {
        EXPECT_EQ(a.steps[i].name(), b.steps[i].name());
        // Equal names are not enough: a shared step object would let a change to one level show up
        // in the other.
        EXPECT_NE(&a.steps[i].object(), &b.steps[i].object());
    }
    // Changes one level by replacing its final or() with a by(). The other must still render like
    // a fresh lowering, which proves that neither it nor the recorded traversal was touched.
    a.steps.pop_back();
    a.push_step(traversal::GraphStep::make<traversal::StepBy>("by",
                                                              traversal::By(traversal::By::Label{})));
    EXPECT_EQ(b.text(), t.lower(true).text());
    EXPECT_EQ(t.steps.size(), recorded);
}

TEST(LowerConvert, StringsGivesNoneForAnEmptyList) {
    // Callers get an absent value, not an empty vector, when there was nothing to convert.
    EXPECT_FALSE(convert::strings({}).has_value());
    // The repeated "b" and the unsorted order must survive the conversion.
    const auto list = convert::strings({value::SmallString("b"), value::SmallString("a"), value::SmallString("b")});
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(*list, (std::vector<std::string>{"b", "a", "b"}));
}

// The script name cannot always be derived from the kind's spelling: MergeE becomes "merge_e", but
// PathTree is "tree".
TEST(LowerNames, ScriptStepNamesFollowTheKinds) {
    EXPECT_EQ(lower::script_step_name(RecordedKind::PathTree), "tree");
    EXPECT_EQ(lower::script_step_name(RecordedKind::MergeE), "merge_e");
    EXPECT_EQ(lower::script_step_name(RecordedKind::WhereT), "where_t");
}

}  // namespace
}  // namespace marrowvine::script::testing
