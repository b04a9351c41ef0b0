// The one-value map steps and sack(Operator) inside the executor: which of them
// add a path position, and what a following count() sees.
#include "executor_fixture.hpp"

#include "traversal/step/flatmap_steps/step_sack_value.hpp"
#include "traversal/step/map_steps/step_constant.hpp"
#include "traversal/step/map_steps/step_math.hpp"
#include "traversal/step/map_steps/step_sack.hpp"

using namespace executor_testing;

namespace {

namespace scalar_exec = marrowvine::traversal::map_steps;
using ScalarExecSackValue = marrowvine::traversal::step_sack_value::StepSackValue;

// Builds one full-path requirement per step. Callers pass steps.size(), so the list lines up with
// the steps and the executor tracks the whole path.
std::vector<PathRequirement> scalar_exec_full(std::size_t n) { return std::vector<PathRequirement>(n, PathRequirement::full()); }

// The input 0 becomes 1 at constant(1), identity() hands it on, assign stores that 1 as the sack,
// and sack() reads it back. The final 1 therefore shows that the update ran although it left no
// path position.
TEST_F(ExecutorTest, IdentityAndSackUpdatesAddNoPathPosition) {
    std::vector<GraphStep> steps;
    steps.push_back(make<scalar_exec::StepConstant>("constant", ElementProperty::integer(1)));
    steps.push_back(make<scalar_exec::StepIdentity>("identity"));
    // With no by(), the operand is the traverser's own value, here the 1 from constant().
    steps.push_back(make<ScalarExecSackValue>("sack", marrowvine::value::Operator::assign));
    steps.push_back(make<scalar_exec::StepSack>("sack"));
    auto out = exec(steps, {num(0)}, scalar_exec_full(steps.size()));
    ASSERT_TRUE(out) << out.error()->message();
    ASSERT_EQ(out->size(), 1u);
    const auto path = ctx->paths.materialize((*out)[0].path).steps;
    // constant(1) and the sack read add a position each; identity() and the update do not.
    ASSERT_EQ(path.size(), 2u);
    EXPECT_EQ(int_of((*out)[0]), 1);
}

TEST_F(ExecutorTest, SackUpdatesBeforeCountStillRunAndFail) {
    std::vector<GraphStep> steps;
    // The step is built in a local first because the modulator has to be attached before the step
    // is moved into the list.
    auto sum = make<ScalarExecSackValue>("sack", marrowvine::value::Operator::sum);
    sum.flat_map().push_modulator_by(By(By::Property{"weight"}), "by");
    steps.push_back(std::move(sum));
    steps.push_back(make<StepCount>("count"));
    // A value without the property is dropped and counts nothing.
    auto counted = exec(steps, {num(1), num(2)});
    ASSERT_TRUE(counted);
    // count() still emits one traverser when nothing reaches it. Both inputs were dropped by the
    // missing "weight", so it holds 0 rather than the output being empty.
    EXPECT_EQ(int_of((*counted)[0]), 0);

    std::vector<GraphStep> bad;
    auto twice = make<ScalarExecSackValue>("sack", marrowvine::value::Operator::sum);
    // The first by() is acceptable and the second is one too many. Neither call is checked here,
    // because the refusal surfaces only when the step processes a traverser.
    twice.flat_map().push_modulator_by(By(By::Identity{}), "by");
    twice.flat_map().push_modulator_by(By(By::Identity{}), "by");
    bad.push_back(std::move(twice));
    bad.push_back(make<StepCount>("count"));
    auto refused = exec(bad, {num(1)});
    ASSERT_FALSE(refused);
    EXPECT_NE(inner(refused.error()).as<TraverserError::InvalidModulator>(), nullptr);
    // No traverser reaches the step: nothing is raised.
    EXPECT_TRUE(exec(bad, {}));
}

// Vertex 1 has age 4, so "_ * 2" gives 8.0, a float although the property is an integer. Vertex 2
// has no age, so its by() yields nothing and only one of the two inputs comes out.
TEST_F(ExecutorTest, MathWithADroppingByFiltersInTheBatch) {
    std::vector<GraphStep> steps;
    auto math = make<marrowvine::traversal::step_math::StepMath>("math", std::string("_ * 2"));
    math.map().push_modulator_by(By(By::Property{"age"}), "by");
    steps.push_back(std::move(math));
    vertex("1", {"person"}, marrowvine::value::PropertyMap{{"age", ElementProperty::integer(4)}});
    vertex("2", {"person"}, {});
    std::vector<Traverser> in;
    in.push_back(Traverser::fresh(TraverserValue::vertex(*graph.find_vertex("1")), SackRef::none()));
    in.push_back(Traverser::fresh(TraverserValue::vertex(*graph.find_vertex("2")), SackRef::none()));
    auto out = exec(steps, std::move(in));
    ASSERT_TRUE(out) << out.error()->message();
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ((*out)[0].value.as<tv::Computed>()->value.number().as_float(), 8.0);
}

}  // namespace
