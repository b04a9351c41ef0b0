// A plan kept by one run of a level serves the later runs of that level from other start
// ids, each answering as a run planned afresh; a run whose planning would read other
// options plans afresh and keeps that plan; a level whose plan reads its start ids keeps none.
#include "executor_fixture.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "graph/authorization/authorizer.hpp"
#include "traversal/kept_plan.hpp"
#include "traversal/optimizer/restrictions.hpp"
#include "traversal/step/barrier_steps/step_count.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/navigation/navigation.hpp"

using namespace executor_testing;
namespace nav = marrowvine::traversal::step::navigation;
namespace mvt = marrowvine::traversal;
using marrowvine::value::ElementProperty;

namespace {

class KeptPlanTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kVertices; ++i) vertex("v" + std::to_string(i), {i % 3 == 0 ? "a" : "b"});
        for (int i = 0; i < kVertices; ++i) {
            for (int k = 1; k <= i % 4; ++k) {
                edge("x" + std::to_string(i) + "_" + std::to_string(k), "link", "v" + std::to_string(i),
                     "v" + std::to_string((i * 7 + k) % kVertices));
            }
        }
    }
    static constexpr int kVertices = 40;

 public:
    static GraphStep v(std::string id) { return make<StepV>("v", std::optional<LabelList>(LabelList{std::move(id)})); }
    static GraphStep out() { return make<nav::StepOut>("out"); }
    static GraphStep has_label(std::string l) {
        return make<mvt::step::filter::StepHasLabel>("has_label", LabelList{std::move(l)});
    }
    static GraphStep has_id(std::string id) {
        return make<mvt::step::filter::StepHasId>("has_id", LabelList{std::move(id)});
    }
    static GraphStep count() { return make<StepCount>("count"); }

 protected:
    // The results of one run, as text; with `kept`, the run may keep or take its plan,
    // given only the ids when a plan is kept.
    std::vector<std::string> run(std::vector<GraphStep> (*level)(std::string), const std::string& id,
                                 mvt::KeptPlan* kept, bool optimizer = true,
                                 std::shared_ptr<const mvt::Authorizer> authorizer = nullptr) {
        GraphTraversalSource src(*run_graph);
        if (!optimizer) {
            src.options.insert_or_assign("optimizer.disabled", ElementProperty::array({ElementProperty::string("all")}));
        }
        if (kept) {
            kept->set_id(id);
            src.kept_plan = kept;
        }
        if (!kept || !kept->kept()) src.steps = level(id);
        if (authorizer) {
            mvt::Restrictions r;
            r.authorizer = std::move(authorizer);
            src = std::move(src).restricted(std::move(r));
        }
        RunOutput out = src.run();
        std::vector<std::string> texts;
        if (!out.result) {
            texts.push_back("error " + out.result.error()->message());
            return texts;
        }
        for (const auto& t : *out.result) texts.push_back(t.value.debug() + " x" + std::to_string(t.bulk));
        return texts;
    }
};

std::vector<GraphStep> counted_walks(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::out());
    s.push_back(KeptPlanTest::out());
    s.push_back(KeptPlanTest::count());
    return s;
}
std::vector<GraphStep> labelled_ends(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::out());
    s.push_back(KeptPlanTest::has_label("a"));
    return s;
}
// The has_id() right after v() goes into the start step's ids: that plan reads them.
std::vector<GraphStep> narrowed_start(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::has_id("v4"));
    s.push_back(KeptPlanTest::out());
    return s;
}

}  // namespace

TEST_F(KeptPlanTest, EachRunFromAKeptPlanAnswersAsAFreshPlan) {
    struct Case {
        const char* name;
        std::vector<GraphStep> (*level)(std::string);
        bool keeps;
    };
    const Case cases[] = {
        {"two walks counted", counted_walks, true},
        {"a walk and a label test", labelled_ends, true},
        {"a start narrowed by has_id", narrowed_start, false},
    };
    // Ids of other lengths in turn: the kept list is set again in place, a long text after a short one.
    const std::vector<std::string> ids = {"v1", "v4", "nowhere", "v7", "v4", "", "v39",
                                          "an id longer than any text kept within its string", "v1"};
    for (const Case& c : cases) {
        mvt::KeptPlan kept;
        for (const std::string& id : ids) {
            EXPECT_EQ(run(c.level, id, &kept), run(c.level, id, nullptr)) << c.name << " from " << id;
            EXPECT_EQ(kept.kept(), c.keeps) << c.name << " from " << id;
        }
    }
}

TEST_F(KeptPlanTest, ARunWithOtherPlanningOptionsPlansAfreshAndKeepsThatPlan) {
    mvt::KeptPlan kept;
    const auto fresh = [&](const std::string& id, bool optimizer) { return run(counted_walks, id, nullptr, optimizer); };
    EXPECT_EQ(run(counted_walks, "v1", &kept), fresh("v1", true));
    ASSERT_TRUE(kept.kept());
    const mvt::RuleNames none;
    EXPECT_TRUE(kept.fits(TraverserContext::kPlanFlag, none, true));
    EXPECT_EQ(run(counted_walks, "v5", &kept, false), fresh("v5", false));
    EXPECT_FALSE(kept.fits(TraverserContext::kPlanFlag, none, true));
    EXPECT_EQ(run(counted_walks, "v6", &kept, false), fresh("v6", false));
    EXPECT_EQ(run(counted_walks, "v6", &kept, true), fresh("v6", true));
    EXPECT_TRUE(kept.fits(TraverserContext::kPlanFlag, none, true));
}

TEST(RuleNamesTest, TwoParsesOfTheSameNamesAreOneToAKeptPlan) {
    const mvt::RuleNames one({"count_pushdown", "lazy_barrier"});
    const mvt::RuleNames same({"lazy_barrier", "count_pushdown"});
    const mvt::RuleNames other({"count_pushdown"});
    EXPECT_TRUE(one == same);
    EXPECT_TRUE(one == mvt::RuleNames(one));
    EXPECT_FALSE(one == other);
    EXPECT_FALSE(other == mvt::RuleNames());
    EXPECT_TRUE(mvt::RuleNames(mvt::RuleNameSet{}) == mvt::RuleNames());
}

TEST_F(KeptPlanTest, StepsOfAnEarlierRunKeepTheirIdWhenTheNextIsSet) {
    mvt::KeptPlan kept;
    run(counted_walks, "v1", &kept);
    ASSERT_TRUE(kept.kept());
    const auto start_ids = [](const std::vector<GraphStep>& steps) { return steps.front().init().ids()->texts(); };
    kept.set_id("v4");
    const std::vector<GraphStep> held = kept.planned();
    // Still held by `held`: a new list, the old one as it was.
    kept.set_id("v7");
    EXPECT_EQ(start_ids(held), std::vector<std::string>{"v4"});
    EXPECT_EQ(start_ids(kept.planned()), std::vector<std::string>{"v7"});
    EXPECT_EQ(start_ids(kept.lowered()), std::vector<std::string>{"v7"});
    // Once nothing holds it, set again in place.
    kept.set_id("v9");
    EXPECT_EQ(start_ids(kept.planned()), std::vector<std::string>{"v9"});
    EXPECT_EQ(run(counted_walks, "v9", &kept), run(counted_walks, "v9", nullptr));
    EXPECT_EQ(start_ids(held), std::vector<std::string>{"v4"});
}

namespace {

// Refuses data reads while `refusing` is set.
struct RefuseDataWhenSet final : mvt::Authorizer {
    explicit RefuseDataWhenSet(const bool& refusing) : refusing(refusing) {}
    std::expected<void, std::string> authorize(const marrowvine::graph::authorization::AccessRequest& r) const override {
        if (refusing && marrowvine::graph::authorization::kind_of(r.resource) == marrowvine::error::ResourceKind::Data)
            return std::unexpected(std::string("no reads now"));
        return {};
    }
    const bool& refusing;
};

}  // namespace

TEST_F(KeptPlanTest, ARestrictedRunFromAKeptPlanIsCheckedAndRefusedAsAFreshOne) {
    bool refusing = false;
    const auto authorizer = std::make_shared<const RefuseDataWhenSet>(refusing);
    mvt::KeptPlan kept;
    struct Step {
        const char* id;
        bool refuse;
    };
    const Step steps[] = {{"v1", false}, {"v4", false}, {"v7", true}, {"v9", true}, {"v5", false}, {"nowhere", true}};
    for (const Step& s : steps) {
        refusing = s.refuse;
        const std::vector<std::string> fresh = run(counted_walks, s.id, nullptr, true, authorizer);
        EXPECT_EQ(run(counted_walks, s.id, &kept, true, authorizer), fresh) << s.id;
        EXPECT_EQ(fresh.size() == 1 && fresh[0].starts_with("error "), s.refuse) << s.id << ": " << fresh[0];
        EXPECT_TRUE(kept.kept()) << s.id;
    }
}

namespace {

// Allows or refuses data reads for its whole life, and says so.
struct FixedDataAnswer final : mvt::Authorizer {
    explicit FixedDataAnswer(bool refuses) : refuses(refuses) {}
    std::expected<void, std::string> authorize(const marrowvine::graph::authorization::AccessRequest& r) const override {
        if (refuses && marrowvine::graph::authorization::kind_of(r.resource) == marrowvine::error::ResourceKind::Data)
            return std::unexpected(std::string("never reads"));
        return {};
    }
    bool answers_fixed() const noexcept override { return true; }
    const bool refuses;
};

}  // namespace

// A check passed under one fixed authorizer stands for that authorizer alone: runs under
// another, refusing or not, are checked and refused as fresh runs are, in any order.
TEST_F(KeptPlanTest, AKeptPlanPassedUnderAFixedAuthorizerIsStillCheckedUnderAnother) {
    const auto allows = std::make_shared<const FixedDataAnswer>(false);
    const auto also_allows = std::make_shared<const FixedDataAnswer>(false);
    const auto refuses = std::make_shared<const FixedDataAnswer>(true);
    const auto policy = std::make_shared<const marrowvine::graph::authorization::AccessPolicy>(std::nullopt, 0);
    mvt::KeptPlan kept;
    struct Step {
        const char* id;
        std::shared_ptr<const mvt::Authorizer> authorizer;
        bool refused;
    };
    const Step steps[] = {{"v1", allows, false},  {"v4", allows, false},      {"v7", refuses, true},
                          {"v9", allows, false},  {"v5", refuses, true},      {"v2", also_allows, false},
                          {"v3", policy, true},   {"v8", allows, false},      {"nowhere", policy, true},
                          {"v6", refuses, true},  {"nowhere", allows, false}};
    for (const Step& s : steps) {
        const std::vector<std::string> fresh = run(counted_walks, s.id, nullptr, true, s.authorizer);
        EXPECT_EQ(run(counted_walks, s.id, &kept, true, s.authorizer), fresh) << s.id;
        EXPECT_EQ(fresh.size() == 1 && fresh[0].starts_with("error "), s.refused) << s.id << ": " << fresh[0];
        EXPECT_TRUE(kept.kept()) << s.id;
    }
}

namespace {

// Counted by the engine's own count() step.
std::vector<GraphStep> walks_counted(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::out());
    s.push_back(KeptPlanTest::out());
    s.push_back(mvt::step_count::count_step());
    return s;
}
std::vector<GraphStep> walked_values(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::out());
    s.push_back(make<mvt::step_values::StepValues>("values", std::optional<std::vector<std::string>>({"w"})));
    return s;
}
std::vector<GraphStep> summed_values(std::string id) {
    std::vector<GraphStep> s = walked_values(std::move(id));
    s.push_back(mvt::step_reduce::reduce_step(mvt::step_reduce::Reduction::Sum));
    return s;
}
std::vector<GraphStep> walked_ids(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(KeptPlanTest::out());
    s.push_back(make<mvt::map_steps::StepId>("id"));
    return s;
}
std::vector<GraphStep> labelled_walks(std::string id) {
    std::vector<GraphStep> s;
    s.push_back(KeptPlanTest::v(std::move(id)));
    s.push_back(make<nav::StepOut>("out", std::optional<LabelList>(LabelList{"hop", "link"})));
    s.push_back(make<nav::StepIn>("in", std::optional<LabelList>(LabelList{"hop"})));
    s.push_back(mvt::step_count::count_step());
    return s;
}

}  // namespace

// A level whose steps keep nothing of a run runs the kept plan's own steps, not copies: each
// run still answers as a fresh one while the graph changes between runs (labels the walks
// name appear, edges come and go, values are set), and a list of start ids held elsewhere
// keeps its id.
TEST_F(KeptPlanTest, AKeptPlanRunInPlaceAnswersAsAFreshPlanWhileTheGraphChanges) {
    const auto start_ids = [](const std::vector<GraphStep>& steps) { return steps.front().init().ids()->texts(); };
    struct Level {
        const char* name;
        std::vector<GraphStep> (*level)(std::string);
        bool in_place;
    };
    const Level levels[] = {
        {"two walks counted", walks_counted, true},
        {"labelled walks counted", labelled_walks, true},
        {"a walk and a label test", labelled_ends, true},
        {"a walk and its values", walked_values, true},
        {"a walk's values summed", summed_values, true},
        {"the ids of a walk's ends", walked_ids, true},
        // The test's own count step says nothing of its state: copied for each run.
        {"two walks counted by a step of the test", counted_walks, false},
    };
    int added = 0;
    for (const Level& l : levels) {
        mvt::KeptPlan kept;
        const auto change = [&](int turn) {
            // A key values() names, set on more vertices; a label the walks name, made only now,
            // then more edges of it, and some gone.
            ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("v" + std::to_string((turn * 7 + 1) % kVertices)),
                                                  "w", ElementProperty::integer(turn)));
            const std::string from = "v" + std::to_string(turn % 5);
            const std::string to = "v" + std::to_string((turn * 3) % 7);
            edge("h" + std::to_string(added++), "hop", from, to);
            edge("h" + std::to_string(added++), "hop", to, from);
            if (const auto gone = graph.find_edge("x" + std::to_string(4 * turn + 3) + "_1")) {
                ASSERT_TRUE(graph.drop_edge(*gone));
            }
        };
        const std::vector<std::string> ids = {"v1", "v4", "v2", "nowhere", "v3", "v1", "v10", "v4"};
        std::optional<std::vector<GraphStep>> held;
        for (std::size_t turn = 0; turn < ids.size(); ++turn) {
            EXPECT_EQ(run(l.level, ids[turn], &kept), run(l.level, ids[turn], nullptr)) << l.name << " turn " << turn;
            ASSERT_TRUE(kept.kept()) << l.name;
            EXPECT_EQ(!kept.lent_in_place().empty(), l.in_place) << l.name;
            // A copy taken now holds this run's id through the next runs.
            if (turn == 2) held = kept.planned();
            if (held) {
                EXPECT_EQ(start_ids(*held), std::vector<std::string>{ids[2]}) << l.name << " turn " << turn;
            }
            change(int(turn));
        }
    }
}
