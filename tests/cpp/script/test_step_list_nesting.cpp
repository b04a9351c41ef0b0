// Recorded step lists shared between derived traversal values, and the bound
// on how deeply traversal values nest.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/builder/step.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/eval/eval.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script {
namespace {

source::StepPtr step_list_step(source::RecordedStep step) {
    return std::make_shared<const source::RecordedStep>(std::move(step));
}

TEST(StepList, DerivedValuesKeepTheirOwnSteps) {
    source::StepList base;
    base.push_back(step_list_step(source::step::Count{}));
    source::StepList a = base;
    source::StepList b = base;
    a.push_back(step_list_step(source::step::Label{}));  // extends the shared buffer
    b.push_back(step_list_step(source::step::Id{}));     // must copy: the slot is taken
    a.push_back(step_list_step(source::step::Fold{}));
    ASSERT_EQ(base.size(), 1u);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(a[0], base[0]);
    EXPECT_EQ(b[0], base[0]);
    EXPECT_EQ(a[1]->kind(), source::RecordedKind::Label);
    EXPECT_EQ(b[1]->kind(), source::RecordedKind::Id);
    EXPECT_EQ(a[2]->kind(), source::RecordedKind::Fold);
    // A value that was cut back to the base extends it apart from the others.
    source::StepList c = base;
    c.push_back(step_list_step(source::step::Max{}));
    EXPECT_EQ(c[1]->kind(), source::RecordedKind::Max);
    EXPECT_EQ(a[1]->kind(), source::RecordedKind::Label);
    source::StepList empty;
    empty.push_back(step_list_step(source::step::Min{}));
    EXPECT_EQ(empty.size(), 1u);
    EXPECT_EQ(std::vector<source::StepPtr>(a).size(), 3u);
}

TEST(TraversalNesting, DeeperThanTheValueDepthBoundIsRefused) {
    struct Case {
        const char* script;
        bool refused;
    };
    const Case cases[] = {
        {"let t = __.out(); for i in 0..127 { t = __.not(t); } 1", false},
        {"let t = __.out(); for i in 0..128 { t = __.not(t); } 1", false},
        {"let t = __.out(); for i in 0..129 { t = __.not(t); } 1", true},
        {"let t = __.out(); for i in 0..1000 { t = __.union(__.in(), t); } 1", true},
        {"let t = __.out(); for i in 0..1000 { t = __.union([__.in(), t]); } 1", true},
        {"let t = __.out(); for i in 0..1000 { t = __.order().by(t); } 1", true},
        {"let t = __.out(); for i in 0..1000 { t = __.local(t).out().in(); } 1", true},
        // A long chain is one level, however many steps it has.
        {"let t = __.out(); for i in 0..1000 { t = t.local(__.out()); } 1", false},
    };
    for (const auto& c : cases) {
        auto v = eval::eval_value_with_limits(nullptr, c.script, {}, ScriptLimits{}, nullptr);
        if (!c.refused) {
            EXPECT_TRUE(v) << c.script << ": " << v.error().text();
            continue;
        }
        ASSERT_FALSE(v) << c.script;
        EXPECT_NE(v.error().text().find("Resource limit 'script.max_value_depth' exceeded (limit 128)"),
                  std::string::npos)
            << v.error().text();
    }
}

}  // namespace
}  // namespace marrowvine::script
