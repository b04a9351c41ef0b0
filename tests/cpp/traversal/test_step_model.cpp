/*
 * Builds step records and chains by hand to check how they render, how modulators find their step
 * and who owns the step object. push_step() relates a modulator such as by(), from() or with() to
 * the step before it. One that does not fit raises nothing there: it stays in `steps` as a stored
 * rejection, which modulator().check() reports later and text() leaves out. The last tests cover
 * copying and replacing records, and what a step says about its accesses.
 */
#include <gtest/gtest.h>

#include "traversal/step/anonymous_traversal.hpp"
#include "traversal/step/as_step.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/modulator_steps.hpp"
#include "traversal/step/start_steps.hpp"
#include "traversal/step/filter/ending.hpp"
#include "traversal/step/mutation/step_add_v.hpp"
#include "traversal/step/navigation/navigation.hpp"

using namespace marrowvine::traversal;
using marrowvine::value::ElementProperty;

namespace {

// No list and an empty list are different requests: the first renders as "v()", the second as
// "v([])".
GraphStep v_step(std::optional<LabelList> ids = std::nullopt) {
    return GraphStep::make<StepV>("v", std::move(ids));
}
GraphStep by_step(By by) { return GraphStep::make<StepBy>("by", std::move(by)); }
GraphStep from_step(LabelList labels) {
    return GraphStep::make<StepFrom>("from", std::move(labels), std::nullopt);
}
GraphStep inject_step(std::vector<ElementProperty> values) {
    return GraphStep::make<StepInject>("inject", std::move(values));
}

// An empty string means the check passed.
std::string check_message(const GraphStep& step) {
    auto s = step.modulator().check();
    return s ? std::string() : s.error()->message();
}

}  // namespace

TEST(StartSteps, RenderSource) {
    EXPECT_EQ(v_step().get_name(), "v()");
    EXPECT_EQ(GraphStep::make<StepE>("e").get_name(), "e()");
    EXPECT_EQ(v_step(LabelList{}).get_name(), "v([])");
    EXPECT_EQ(v_step(LabelList{"1", "2"}).get_name(), "v(\"1\", \"2\")");
    LabelList many;
    // Seventeen ids are enough to shorten the list, which then ends with the full item count.
    for (int i = 0; i < 17; ++i) many.push_back(std::to_string(i));
    EXPECT_EQ(v_step(many).get_name().substr(0, 8), "v(\"0\", \"");
    EXPECT_NE(v_step(many).get_name().find(", \u2026 (17 items))"), std::string::npos);

    auto step = v_step();
    step.init().set_labels(LabelList{"software"});
    // A property filter held inside the start step renders as if it were a has() step written
    // after it, although the chain has only one record.
    step.init().push_property_filter(PropertyFilter{"lang", ElementProperty::string("java")});
    EXPECT_EQ(step.get_name(), "v(labels: [\"software\"]).has(\"lang\", \"java\")");
    auto counted = v_step();
    counted.init().set_labels(LabelList{"person"});
    counted.init().set_count_only(true);
    // Both flags are set, yet only the count shows in the text.
    counted.init().set_group_count_by_label(true);
    EXPECT_EQ(counted.get_name(), "v(labels: [\"person\"]).count()");
}

TEST(StartSteps, CopiesAreIndependent) {
    AnonymousTraversal level;
    level.push_step(v_step());
    AnonymousTraversal copy = level.clone();
    // Changing the start step of the copy must not reach the original, so clone() has to copy the
    // step objects and not share them.
    copy.steps[0].init().set_labels(LabelList{"x"});
    EXPECT_FALSE(level.steps[0].init().labels().has_value());
}

TEST(ModulatorAttachment, TargetlessModulatorsAreStoredRejections) {
    AnonymousTraversal level;
    level.push_step(by_step(By::Property{"name"}));
    ASSERT_EQ(level.steps.size(), 1u);
    EXPECT_EQ(check_message(level.steps[0]),
              "`__()` cannot use its by() #1: by() modulates the step before it, and there is none");
    // The stored rejection keeps the traversal's name apart from its reason: renaming the root
    // turns `__()` into `g()` and leaves the rest of the message as it was.
    level.steps[0].modulator().rename_root("g");
    EXPECT_EQ(check_message(level.steps[0]),
              "`g()` cannot use its by() #1: by() modulates the step before it, and there is none");
    EXPECT_EQ(level.text(), "__.identity()");

    AnonymousTraversal w;
    w.push_step(GraphStep::make<StepWith>("with", marrowvine::value::WithOptions::tokens,
                                          std::nullopt));
    EXPECT_NE(check_message(w.steps[0]).find("with() configures the step before it, and there is none"),
              std::string::npos);
    // A by() without an argument passes the check even with no step before it.
    AnonymousTraversal empty;
    empty.push_step(GraphStep::make<StepBy>("by"));
    EXPECT_EQ(check_message(empty.steps[0]), "");
}

// The number after "#" counts the modulators given to one step, starting at 1. It is not the index
// in `steps`, and a refused modulator still counts: the second by() is #2 although the first was
// turned down.
TEST(ModulatorAttachment, RefusalsNameTheStepAndPosition) {
    AnonymousTraversal level;
    level.push_step(inject_step({}));
    level.push_step(by_step(By::Label{}));
    level.push_step(by_step(By::Id{}));
    EXPECT_EQ(check_message(level.steps[1]), "`inject()` cannot use its by() #1: inject() does not take by() modulators");
    EXPECT_EQ(check_message(level.steps[2]), "`inject()` cannot use its by() #2: inject() does not take by() modulators");

    AnonymousTraversal f;
    f.push_step(v_step());
    f.push_step(from_step({"a"}));
    EXPECT_EQ(check_message(f.steps[1]),
              "`v()` cannot use its from()/to() #1: v() does not take from()/to() modulators");
    // The name is cut at the parenthesis and loses suffixes such as "_t" and "_p", so messages
    // show "where" and "has". Other underscores stay, as in "has_label".
    EXPECT_EQ(user_step_name("where_t(__.out())"), "where");
    EXPECT_EQ(user_step_name("has_p(\"x\")"), "has");
    EXPECT_EQ(user_step_name("has_label(\"a\")"), "has_label");
}

// as() is passed over when looking for the step to modulate, so the refusal names inject(). The
// rejected by() is the third record, but the text shows just the first two.
TEST(ModulatorAttachment, ByOnLevelEndingInAsGoesToTheStepBefore) {
    AnonymousTraversal level;
    level.push_step(inject_step({ElementProperty::integer(1)}));
    level.push_step(GraphStep::make<StepAs>("as", std::string("a")));
    level = std::move(level).by("label");
    ASSERT_EQ(level.steps.size(), 3u);
    EXPECT_NE(check_message(level.steps[2]).find("inject() does not take by()"), std::string::npos);
    EXPECT_EQ(level.text(), "__.inject(1).as(\"a\")");
}

TEST(By, TextForms) {
    EXPECT_EQ(By(By::Property{"name"}).text(), "\"name\"");
    EXPECT_EQ(By(By::OrderBy{Order::Shuffle}).text(), "Order.shuffle");
    EXPECT_EQ(By(By::Count{}).text(), "By.Count");
    EXPECT_EQ(By(By::Traversal{AnonymousTraversal{}}).text(), "__.identity()");
    EXPECT_EQ(By(By::ColumnBy{marrowvine::value::Column::keys}).text(), "Column.keys");
    LabelList twenty;
    for (int i = 0; i < 20; ++i) twenty.push_back("l");
    const auto text = By(By::VertexLabels{twenty}).text();
    EXPECT_EQ(text.front(), '[');
    EXPECT_NE(text.find(", \u2026 (20 items)]"), std::string::npos);
    StepBy step(By(By::Id{}));
    EXPECT_EQ(step.text(), "by(T.id)");
    // get_by() takes the modulator out of the step, so the text changes from "by(T.id)" to "by()"
    // and a second call finds nothing. The order of these lines matters.
    EXPECT_TRUE(step.get_by().has_value());
    EXPECT_EQ(step.text(), "by()");
    EXPECT_FALSE(step.get_by().has_value());
}

// Several labels render differently by direction: to() lists them as arguments, from() puts them
// in brackets. A single label has no brackets in from().
TEST(Modulators, EndpointAndWithTexts) {
    EXPECT_EQ(StepTo(LabelList{"a", "b"}, std::nullopt).text(), "to(\"a\", \"b\")");
    EXPECT_EQ(StepFrom(LabelList{"a", "b"}, std::nullopt).text(), "from([\"a\", \"b\"])");
    EXPECT_EQ(StepFrom(LabelList{"a"}, std::nullopt).text(), "from(\"a\")");
    EXPECT_EQ(StepTo(std::nullopt, std::nullopt).text(), "to()");
    StepWith with(marrowvine::value::WithOptions::tokens, std::nullopt);
    EXPECT_EQ(with.text(), "with(WithOptions.tokens)");
    // Called for its effect alone: it takes the option out, which leaves "with()".
    with.get_with_option();
    EXPECT_EQ(with.text(), "with()");
}

// A record of a shared step object never frees it, however records are
// copied, moved, overwritten or replaced; a copy owns its own object.
TEST(StepRecord, SharedObjectOutlivesEveryRecord) {
    // Declared outside the block so that it outlives the records in it. It is a local object, so a
    // record that deleted it would corrupt memory.
    StepFrom shared(LabelList{"a"}, std::nullopt);
    {
        std::vector<GraphStep> steps;
        steps.push_back(GraphStep::shared("from", shared));
        steps.push_back(from_step(LabelList{"b"}));
        steps.push_back(GraphStep::shared("from", shared));
        GraphStep copy = steps[0];
        EXPECT_NE(&copy.object(), &shared);
        // Empties the copy's arguments; the shared step keeps its text because the copy works on
        // its own object.
        copy.modulator().get_args();
        EXPECT_EQ(shared.text(), "from(\"a\")");
        steps.erase(steps.begin());  // an owned record moves over a shared one and back
        // After the erase the vector is {owned b, shared}. An owned record now overwrites the
        // shared one, then a shared one the owned, and replace_object() puts an owned object where
        // the shared one was. Each direction needs its own cleanup: owned objects are freed, the
        // shared one is only let go.
        steps[1] = from_step(LabelList{"c"});
        steps[0] = GraphStep::shared("from", shared);
        steps[0].replace_object(std::make_unique<StepFrom>(LabelList{"d"}, std::nullopt));
        EXPECT_EQ(steps[0].get_name(), "from(\"d\")");
        steps[1] = GraphStep::shared("from", shared);
        EXPECT_EQ(&steps[1].object(), &shared);
        // Copy assignment must make its own object just as copy construction does.
        copy = steps[1];
        EXPECT_NE(&copy.object(), &shared);
    }
    // Read after all the records are destroyed, to show that none of them changed it.
    EXPECT_EQ(shared.text(), "from(\"a\")");
}

// Whether a step mutates is told without listing its accesses: it must agree
// with the accesses it lists.
TEST(StepRecord, MutatesAgreesWithTheAccessesListed) {
    std::vector<GraphStep> steps;
    steps.push_back(v_step());
    steps.push_back(GraphStep::make<StepE>("e"));
    steps.push_back(GraphStep::make<step::navigation::StepOut>("out"));
    steps.push_back(inject_step({ElementProperty::integer(1)}));
    steps.push_back(from_step({"a"}));
    steps.push_back(GraphStep::make<step::filter::StepDrop>("drop"));
    steps.push_back(GraphStep::make<step::mutation::StepAddV>("add_v",
                                                              std::vector<std::string>{"a"}));
    // An add_v without labels is included so that the agreement does not depend on labels being
    // given.
    steps.push_back(GraphStep::make<step::mutation::StepAddV>("add_v", std::nullopt));
    for (const auto& step : steps) {
        bool writes = false;
        step.for_each_access([&](const StepAccess& a) {
            // Once true the flag stays true, so a read listed after a write does not hide it.
            writes = writes || a.action != marrowvine::error::ActionKind::Read;
            return false;
        });
        EXPECT_EQ(step.mutates(), writes) << step.get_name();
    }
    // Agreement alone would also hold if both sides called everything a read, so drop and add_v
    // are pinned as mutating.
    EXPECT_TRUE(steps[5].mutates());
    EXPECT_TRUE(steps[6].mutates());
}

TEST(StepRecord, AccessesEffectsAndBarriers) {
    std::vector<StepAccess> seen;
    auto v = v_step();
    v.for_each_access([&](const StepAccess& a) {
        seen.push_back(a);
        return false;
    });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].to_buf().display(), "Read Data(vertex)");
    EXPECT_FALSE(v.mutates());
    EXPECT_EQ(v.own_effects(), std::make_pair(false, false));
    EXPECT_FALSE(AnonymousTraversal::has_barrier({}));
    EXPECT_FALSE(AnonymousTraversal::has_barrier({v_step()}));
    // A count-only start step has to act as a barrier although no count step is in the chain,
    // while a plain v() does not.
    auto counted = v_step();
    counted.init().set_count_only(true);
    EXPECT_TRUE(AnonymousTraversal::has_barrier({counted}));
}
