// Lowering of the one-value map steps and sack(Operator): the engine record
// each becomes, its family and name, and the modulators handed to it.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lang/engine.hpp"
#include "script/lower/lower.hpp"
#include "script/register/steps.hpp"
#include "script/register/tokens.hpp"
#include "script/register_values.hpp"
#include "script/registry.hpp"
#include "script/tokens/namespaces.hpp"
#include "script/traversal_value.hpp"
#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/map_steps/step_loops.hpp"
#include "traversal/step/map_steps/step_math.hpp"

#include "engine_fixture.hpp"

namespace marrowvine::script::testing {
namespace {

using traversal::AnonymousTraversal;
using traversal::StepKind;

// Runs short scripts through a fully registered engine, lowers the traversal they return and
// checks the records for kind, name, rendered text and attached modulators. The constructor fills
// a registry, publishes it to the engine and prepares the scope; lowered then evaluates a script
// against both. Two kinds of check recur: modulator().check() tells whether a by() was accepted,
// and plan_check() reports a step that cannot run.
class ScalarMapLowering : public ::testing::Test {
protected:
    ScalarMapLowering() {
        registry::Registry reg;
        register_::tokens::register_all(reg);
        register_::register_values(reg);
        register_::register_terminals(reg);
        register_::steps::register_all(reg);
        // The registry is moved into the engine here, so every registration has to come before
        // this call.
        publish(engine_, std::move(reg));
        push_token_namespaces(scope_);
        push_sources(scope_);
    }

    AnonymousTraversal lowered(const std::string& s) {
        // The first letter picks the form: "g.v()" is lowered as a main traversal, "__.id()" as an
        // anonymous one.
        return script_traversal(engine_, scope_, s).lower(s.starts_with("g"));
    }

    lang::ScriptEngine engine_;
    lang::EngineScope scope_;
};

TEST_F(ScalarMapLowering, EachStepBecomesOneRecordOfItsFamily) {
    struct Row {
        std::string script;
        StepKind kind;
        // name leaves out the arguments and text renders them: loops("a") has the name loops and
        // the text loops("a").
        std::string name, text;
    };
    // sack() and sack(Operator.sum) share a name but not a kind: the first is a Map, the second a
    // FlatMap.
    const std::vector<Row> rows = {
        {"__.id()", StepKind::Map, "id", "id()"},
        {"__.label()", StepKind::Map, "label", "label()"},
        {"__.labels()", StepKind::Map, "labels", "labels()"},
        {"__.key()", StepKind::Map, "key", "key()"},
        {"__.value()", StepKind::Map, "value", "value()"},
        {"__.identity()", StepKind::Map, "identity", "identity()"},
        {"__.sack()", StepKind::Map, "sack", "sack()"},
        {"__.constant(\"x\")", StepKind::Map, "constant", "constant(\"x\")"},
        {"__.math(\"a + b\")", StepKind::Map, "math", "math(\"a + b\")"},
        {"__.loops()", StepKind::Map, "loops", "loops()"},
        {"__.loops(\"a\")", StepKind::Map, "loops", "loops(\"a\")"},
        {"__.map(__.out())", StepKind::Map, "map", "map(__.out())"},
        {"__.sack(Operator.sum)", StepKind::FlatMap, "sack", "sack(Operator.sum)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.script);
        const auto level = lowered(row.script);
        ASSERT_EQ(level.steps.size(), 1u);
        EXPECT_TRUE(level.steps[0].is(row.kind));
        EXPECT_EQ(level.steps[0].name(), row.name);
        EXPECT_EQ(level.steps[0].get_name(), row.text);
    }
    const auto named = lowered("__.loops(\"a\")");
    const auto& loops = static_cast<const traversal::map_steps::StepLoops&>(named.steps[0].object());
    // This name() is the label passed to loops(), not the step name. It is a pointer, so null is
    // ruled out before it is read.
    ASSERT_NE(loops.name(), nullptr);
    EXPECT_EQ(*loops.name(), "a");
}

TEST_F(ScalarMapLowering, ModulatorsAttachToTheStepBeforeThem) {
    // The by() lands in the math step, one after another.
    const auto math = lowered("__.math(\"a + b\").by(\"age\").by(T.id)");
    ASSERT_FALSE(math.steps.empty());
    EXPECT_EQ(math.steps[0].get_name(), "math(\"a + b\").by(\"age\").by(T.id)");
    // Records left behind the math step must be accepted modulators; with a single step the loop
    // does nothing.
    for (std::size_t i = 1; i < math.steps.size(); ++i) EXPECT_TRUE(math.steps[i].modulator().check().has_value());

    const auto sack = lowered("g.with_sack(0).v().sack(Operator.sum).by(\"age\")");
    // with_sack(0) adds no step of its own ahead of v, so the sack step sits at index 1.
    ASSERT_GE(sack.steps.size(), 2u);
    EXPECT_EQ(sack.steps[0].name(), "v");
    EXPECT_EQ(sack.steps[1].get_name(), "sack(Operator.sum).by(\"age\")");
    const auto& step = static_cast<const traversal::step_sack_value::StepSackValue&>(sack.steps[1].object());
    EXPECT_EQ(step.op(), value::Operator::sum);

    // A step that takes no by() leaves a refusal in its place.
    const auto refused = lowered("__.sack().by(\"age\")");
    ASSERT_EQ(refused.steps.size(), 2u);
    // No value here means refusal: the by() stays as a second record that carries the error.
    EXPECT_FALSE(refused.steps[1].modulator().check().has_value());
}

TEST_F(ScalarMapLowering, AnExpressionThatDoesNotParseLowersAndFailsItsPlanCheck) {
    const auto level = lowered("__.math(\"\")");
    ASSERT_EQ(level.steps.size(), 1u);
    auto check = level.steps[0].map().plan_check();
    // plan_check() reads the other way round from modulator().check(): a value is the error found,
    // and none means the step may run.
    ASSERT_TRUE(check.has_value());
    // as<> gives null for any other error kind, so this pins the failure to the math expression.
    EXPECT_NE((*check)->as<traversal::TraverserError::MathExpression>(), nullptr);
    EXPECT_FALSE(lowered("__.math(\"_ + 1\")").steps[0].map().plan_check().has_value());
}

}  // namespace
}  // namespace marrowvine::script::testing
