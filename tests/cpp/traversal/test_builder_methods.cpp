// The level builder methods: each appends one step with its family and name,
// hands the level back, and attaches by() to the step before it.
#include <gtest/gtest.h>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/filter/path_filters.hpp"
#include "traversal/step/start_steps.hpp"

using namespace marrowvine::traversal;
using marrowvine::value::ElementProperty;

namespace {

// A level holding simple_path(), a step that takes every kind of by().
AnonymousTraversal simple_path_level() {
    // The step is pushed by hand, which leaves the builder's by() as the one method under test in
    // the callers.
    AnonymousTraversal level;
    level.push_step(GraphStep::make<step::filter::StepSimplePath>("simple_path"));
    return level;
}

}  // namespace

TEST(BuilderBy, OnlyTheExactKeysIdAndLabelBecomeTokens) {
    struct Case {
        std::string_view key;
        std::string_view text;
    };
    // The comparison is exact and case-sensitive: "id" becomes T.id, while "ID", "labels" and the
    // empty string remain ordinary property keys.
    const Case cases[] = {
        {"id", "by(T.id)"},           {"label", "by(T.label)"},    {"ID", "by(\"ID\")"},
        {"labels", "by(\"labels\")"}, {"name", "by(\"name\")"},   {"", "by(\"\")"},
    };
    for (const Case& c : cases) {
        AnonymousTraversal level = simple_path_level().by(c.key);
        ASSERT_EQ(level.steps.size(), 2u) << c.key;
        EXPECT_EQ(level.steps[1].kind(), StepKind::Modulator);
        EXPECT_EQ(level.steps[1].name(), "by");
        // The step before took the argument; the emptied by() stays and shows nothing.
        EXPECT_EQ(level.text(), "__.simple_path()." + std::string(c.text)) << c.key;
        // An accepted argument leaves no stored rejection behind, so the check on the emptied step
        // succeeds.
        EXPECT_TRUE(level.steps[1].modulator().check().has_value()) << c.key;
    }
}

TEST(BuilderBy, WithNothingBeforeItIsAStoredRejection) {
    AnonymousTraversal level = AnonymousTraversal().by("name");
    ASSERT_EQ(level.steps.size(), 1u);
    // The step is still added although it has nothing to modulate, so the builder chain does not
    // fail at the call and the error waits in the step until check() is asked.
    EXPECT_EQ(level.steps[0].object().text(), "by()");
    auto check = level.steps[0].modulator().check();
    ASSERT_FALSE(check.has_value());
    EXPECT_NE(check.error()->message().find("by() modulates the step before it, and there is none"),
              std::string::npos)
        << check.error()->message();
}

TEST(BuilderBy, OrderAndLevelForms) {
    EXPECT_EQ(simple_path_level().by(Order::Desc).text(), "__.simple_path().by(Order.desc)");
    // The child is a named variable and has to be moved into by(), which takes over the level.
    AnonymousTraversal child = AnonymousTraversal().limit(2);
    EXPECT_EQ(simple_path_level().by(std::move(child)).text(), "__.simple_path().by(__.limit(2))");
}

TEST(BuilderBy, AnAsStepInBetweenIsSkipped) {
    AnonymousTraversal level = simple_path_level();
    level.push_step(GraphStep::make<StepAs>("as", std::string("a")));
    // The call consumes the level it is made on and returns it, so the result must be assigned
    // back before the variable is used again.
    level = std::move(level).by("id");
    // The text places by() directly after the step that took its argument, although as("a") was
    // added before by() was called.
    EXPECT_EQ(level.text(), "__.simple_path().by(T.id).as(\"a\")");
}

TEST(BuilderSlicing, ChainsAppendFlatBarriers) {
    AnonymousTraversal level = AnonymousTraversal().limit(3).range(1, 4).skip(2).tail(1);
    ASSERT_EQ(level.steps.size(), 4u);
    // The names are compared by position, so this list must follow the order of the calls in the
    // chain.
    const std::string_view names[] = {"limit", "range", "skip", "tail"};
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(level.steps[i].kind(), StepKind::FlatBarrier);
        EXPECT_EQ(level.steps[i].name(), names[i]);
    }
    EXPECT_EQ(level.text(), "__.limit(3).range(1, 4).skip(2).tail(1)");
}

TEST(BuilderBy, AStepThatRefusesByKeepsTheRejectionAtItsPosition) {
    AnonymousTraversal level = AnonymousTraversal().limit(1).by("name");
    // The refused by() keeps its own place as the second step, so the error can be found where the
    // call was made.
    ASSERT_EQ(level.steps.size(), 2u);
    auto check = level.steps[1].modulator().check();
    ASSERT_FALSE(check.has_value());
    EXPECT_NE(check.error()->message().find("limit() does not take by()"), std::string::npos)
        << check.error()->message();
    // The refused by() does not appear in the text even though the level holds two steps, so the
    // rendering alone does not reveal the rejection.
    EXPECT_EQ(level.text(), "__.limit(1)");
}
