// A vertex scan run straight into order().limit() by integer values or into a
// folding group(): the answers are those of the whole sort and of the per-key
// runs, with ties in scan order, vertices of several labels keyed by their
// first, values of another kind sorting the general way, and the traverser
// limit and a cancelled run failing at the scan as the step-by-step run does;
// the same answers and failures from the store's vertex column.
#include "executor_fixture.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "traversal/executor_support.hpp"
#include "traversal/physical/plan.hpp"
#include "traversal/step/barrier_steps/step_group.hpp"
#include "traversal/step/barrier_steps/step_reduce.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_map.hpp"
#include "traversal/step/navigation/navigation.hpp"
#include "value/key_table.hpp"
#include "value/literal/literal.hpp"

using namespace executor_testing;
namespace nav = marrowvine::traversal::step::navigation;
namespace value = marrowvine::value;
using marrowvine::traversal::step_reduce::Reduction;

namespace {

// More vertices than the scan fetches ahead, and many equal in-degrees.
constexpr int kSinkVertices = 300;

class SinkTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kSinkVertices; ++i) {
            std::vector<std::string> labels{i % 3 == 0 ? "a" : "b"};
            if (i % 10 == 0) labels.push_back("c");
            value::PropertyMap props;
            if (i % 11 != 0) props = value::PropertyMap{{"w", ElementProperty::integer(i % 7)}};
            vertex("v" + std::to_string(i), std::move(labels), std::move(props));
        }
        for (int i = 0; i < kSinkVertices; ++i) {
            const std::string from = "v" + std::to_string(i);
            edge("x" + std::to_string(i), "e", from, "v" + std::to_string((i * i) % 97));
            if (i % 2 == 0) edge("y" + std::to_string(i), "f", from, "v" + std::to_string((i * 13 + 5) % kSinkVertices));
        }
    }

    static AnonymousTraversal level(std::vector<GraphStep> steps) {
        AnonymousTraversal t(std::move(steps));
        t.path_requirements.assign(t.steps.size(), PathRequirement::none());
        t.entry_requirement = PathRequirement::none();
        marrowvine::traversal::physical::plan_child(t);
        return t;
    }
    static GraphStep v() { return make<StepV>("v"); }
    static GraphStep count() { return make<StepCount>("count"); }
    static GraphStep in_count_map() {
        std::vector<GraphStep> child;
        child.push_back(make<nav::StepIn>("in"));
        child.push_back(count());
        return make<marrowvine::traversal::map_steps::StepMap>("map", level(std::move(child)));
    }
    static GraphStep values_w() {
        return marrowvine::traversal::step_values::values_step(value::PropKeys::one(value::PropKey::name(value::SmallString("w"))));
    }

    // v().<middle>.order().by(desc?).limit(n), as a list of integers (none on a failure).
    std::optional<std::vector<std::int64_t>> leaders(GraphStep middle, bool desc, std::uint64_t n) {
        AnonymousTraversal t;
        t.push_step(v());
        t.push_step(std::move(middle));
        t = std::move(t).order();
        if (desc) t = std::move(t).by(Order::Desc);
        t = std::move(t).limit(n);
        auto r = exec(t.steps);
        if (!r) return std::nullopt;
        std::vector<std::int64_t> out;
        // Counts are plain integers; values() results are read from the graph.
        for (const auto& x : *r) out.push_back(x.value.into_node_property(ctx->reader())->number().as_int());
        return out;
    }

    std::vector<std::int64_t> in_degrees() const {
        std::vector<std::int64_t> d;
        graph.for_each_vertex([&](marrowvine::graph::VertexHandle h) {
            d.push_back(std::int64_t(graph.slots().in_list(h.index).size()));
        });
        return d;
    }

    // v().group().by(T.label).by(__.values("w").<r>()) as "label=value;...".
    TResult<std::string> group_w(Reduction r) {
        std::vector<GraphStep> value_steps;
        value_steps.push_back(values_w());
        value_steps.push_back(marrowvine::traversal::step_reduce::reduce_step(r));
        AnonymousTraversal t;
        t.push_step(v());
        t.push_step(marrowvine::traversal::step_group::group_step(false));
        t = std::move(t).by("label").by(level(std::move(value_steps)));
        auto out = exec(t.steps);
        if (!out) return std::unexpected(std::move(out.error()));
        if (out->size() != 1) return "?";
        auto p = out->front().value.into_node_property(ctx->reader());
        if (!p) return "!";
        std::string text;
        value::literal::write_literal(text, *p);
        return text;
    }
};

TEST_F(SinkTest, LeadersAreTheHeadOfTheWholeSort) {
    auto d = in_degrees();
    std::vector<std::int64_t> desc = d;
    std::stable_sort(desc.begin(), desc.end(), std::greater<>());
    std::vector<std::int64_t> asc = d;
    std::stable_sort(asc.begin(), asc.end());
    const auto head = [](const std::vector<std::int64_t>& s, std::size_t n) {
        return std::vector<std::int64_t>(s.begin(), s.begin() + std::ptrdiff_t(std::min(n, s.size())));
    };
    for (const std::uint64_t n : {0u, 1u, 7u, 40u, 299u, 300u, 1000u}) {
        EXPECT_EQ(leaders(in_count_map(), true, n), head(desc, n)) << n;
        EXPECT_EQ(leaders(in_count_map(), false, n), head(asc, n)) << n;
    }
}

TEST_F(SinkTest, LeadersOfMappedValuesAndOfMixedKinds) {
    // map(__.values("w")) drops the vertices without "w" and yields property references,
    // which order() reads from the graph.
    std::vector<std::int64_t> w;
    for (int i = 0; i < kSinkVertices; ++i) {
        if (i % 11 != 0) w.push_back(i % 7);
    }
    std::stable_sort(w.begin(), w.end(), std::greater<>());
    const auto map_w = [&] { return make<marrowvine::traversal::map_steps::StepMap>("map", level([&] {
                                 std::vector<GraphStep> s;
                                 s.push_back(values_w());
                                 return s;
                             }())); };
    EXPECT_EQ(leaders(map_w(), true, 12), std::vector<std::int64_t>(w.begin(), w.begin() + 12));

    // A float among the integers: the whole sort's answer, by the general comparison.
    ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("v3"), "w", ElementProperty::floating(6.5)).has_value());
    AnonymousTraversal t;
    t.push_step(v());
    t.push_step(map_w());
    t = std::move(t).order().by(Order::Desc).limit(3);
    auto r = exec(t.steps);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(r->front().value.into_node_property(ctx->reader())->number().as_float(), 6.5);
    EXPECT_EQ((*r)[1].value.into_node_property(ctx->reader())->number().as_int(), 6);
}

TEST_F(SinkTest, GroupFoldsEveryVertexByItsFirstLabel) {
    std::map<std::string, std::int64_t> sum, max;
    for (int i = 0; i < kSinkVertices; ++i) {
        if (i % 11 == 0) continue;
        const std::string l = i % 3 == 0 ? "a" : "b";
        sum[l] += i % 7;
        max[l] = std::max<std::int64_t>(max[l], i % 7);
    }
    EXPECT_EQ(group_w(Reduction::Sum).value(),
              "#{a: " + std::to_string(sum["a"]) + ", b: " + std::to_string(sum["b"]) + "}");
    EXPECT_EQ(group_w(Reduction::Max).value(),
              "#{a: " + std::to_string(max["a"]) + ", b: " + std::to_string(max["b"]) + "}");
    // A text value fails the sum as the per-key run fails it.
    ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("v200"), "w", ElementProperty::string("x")).has_value());
    auto failed = group_w(Reduction::Sum);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error()->message().find("sum"), std::string::npos) << failed.error()->message();
    EXPECT_EQ(inner(failed.error()).message(), "Cast exception: expected type [number], got type 'string'");
}

// The sink folds vertices as the scan finds them: the plan takes a scan of edges into
// the same group the plain way. A scan of every vertex is planned to read the store's
// slot array; one of given ids or of a label, the scan's own visits. Each gives the
// general executor's answer.
TEST_F(SinkTest, TheScanASinkTakesIsPlanned) {
    namespace physical = marrowvine::traversal::physical;
    struct Case {
        const char* name;
        std::function<GraphStep()> scan;
        bool sink;
        bool slots;
    };
    const Case cases[] = {
        {"every vertex", [] { return v(); }, true, true},
        {"edges", [] { return make<StepE>("e"); }, false, false},
        {"given ids", [] { return make<StepV>("v", LabelList{"v3", "v1", "v3", "v200"}); }, true, false},
        {"one label",
         [] {
             GraphStep s = v();
             static_cast<StepV&>(s.object()).set_labels(LabelList{"c"});
             return s;
         },
         true, false},
    };
    const auto grouped = [&](const Case& c) {
        std::vector<GraphStep> value_steps;
        value_steps.push_back(values_w());
        value_steps.push_back(marrowvine::traversal::step_reduce::reduce_step(Reduction::Sum));
        AnonymousTraversal t;
        t.push_step(c.scan());
        t.push_step(marrowvine::traversal::step_group::group_step(false));
        return std::move(t).by("label").by(level(std::move(value_steps)));
    };
    const auto answer = [&](const Case& c, bool shortcuts) -> std::string {
        ctx = std::make_unique<TraverserContext>(*run_graph);
        ctx->options.shortcuts = shortcuts;
        AnonymousTraversal t = grouped(c);
        auto r = exec(t.steps);
        if (!r) return "error: " + r.error()->message();
        std::string got;
        for (const auto& x : *r) got += x.value.debug() + "; ";
        return got;
    };
    for (const Case& c : cases) {
        AnonymousTraversal t = grouped(c);
        const std::vector<PathRequirement> none(t.steps.size(), PathRequirement::none());
        physical::plan_level(t.steps, none);
        EXPECT_EQ(marrowvine::traversal::executor::scan_sink_at(t.steps, none) != 0, c.sink) << c.name;
        EXPECT_EQ((t.steps[0].loop_starts() & physical::kScanSinkAt) != 0, c.sink) << c.name;
        EXPECT_EQ((t.steps[0].loop_starts() & physical::kSlotScanAt) != 0, c.slots) << c.name;
        EXPECT_EQ(answer(c, true), answer(c, false)) << c.name;
    }
}

TEST_F(SinkTest, LimitsAndCancellationFailAtTheScan) {
    ctx->options.max_traversers = kSinkVertices - 1;
    EXPECT_FALSE(leaders(in_count_map(), true, 3));
    auto over = group_w(Reduction::Sum);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error()->as<TraverserError::StepFailed>()->step_index, 0u);
    EXPECT_EQ(inner(over.error()).message(),
              "Resource limit 'traversal.max_traversers' exceeded (limit 299, reached 300)");
    ctx->options.max_traversers = UINT64_MAX;
    CancelToken token;
    ctx->deadline = Deadline::start(std::nullopt, token);
    EXPECT_TRUE(leaders(in_count_map(), true, 3));
    token.cancel();
    EXPECT_FALSE(leaders(in_count_map(), true, 3));
    EXPECT_FALSE(group_w(Reduction::Sum));
}

// More vertices than one pass of the column fold takes at once, with values the
// column does not hold among them: every reduction answers from the column as it
// answers from the slots, before and after writes, and the limits still hold.
TEST_F(SinkTest, GroupFoldsFromTheVertexColumnAsFromTheSlots) {
    for (int i = 0; i < 2600; ++i) {
        std::vector<std::string> labels{i % 5 == 0 ? "d" : (i % 2 == 0 ? "a" : "e")};
        if (i % 7 == 0) labels.push_back("b");
        value::PropertyMap props;
        if (i % 29 == 0) {
            props = value::PropertyMap{{"w", ElementProperty::floating(i + 0.25)}};
        } else if (i % 31 == 0) {
            props = value::PropertyMap{{"w", ElementProperty::integer((std::int64_t{1} << 40) + i)}};
        } else if (i % 13 != 0) {
            props = value::PropertyMap{{"w", ElementProperty::integer(i % 2 == 0 ? i : -i * 1000)}};
        }
        vertex("z" + std::to_string(i), std::move(labels), std::move(props));
    }
    // Removed vertices leave vacant slots among the others.
    for (int i = 0; i < 2600; i += 97) ASSERT_TRUE(graph.drop_vertex(*graph.find_vertex("z" + std::to_string(i))));
    const auto w = value::key_table::find("w");
    const std::vector<Reduction> reductions{Reduction::Sum, Reduction::Mean, Reduction::Min, Reduction::Max};
    const auto answers = [&] {
        std::vector<std::string> out;
        for (const Reduction r : reductions) out.push_back(group_w(r).value());
        return out;
    };
    // The first scan in a state reads the slots; from the second on the column is kept.
    // A write of another key before each answer makes it the first.
    int touches = 0;
    const auto from_slots_only = [&] {
        std::vector<std::string> out;
        for (const Reduction r : reductions) {
            EXPECT_TRUE(graph.set_vertex_property(*graph.find_vertex("z1"), "x", ElementProperty::integer(++touches)));
            out.push_back(group_w(r).value());
        }
        return out;
    };
    const auto from_slots = from_slots_only();
    EXPECT_EQ(answers(), from_slots);
    ASSERT_NE(graph.vertex_column(w), nullptr);
    EXPECT_EQ(answers(), from_slots);
    EXPECT_EQ(answers(), from_slots);

    // Writes of every kind: each first scan after one reads the slots again.
    const std::vector<std::function<void()>> writes = {
        [&] { ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("z1"), "w", ElementProperty::integer(5))); },
        [&] { ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("z2"), "w", ElementProperty::floating(0.5))); },
        [&] { ASSERT_TRUE(graph.drop_vertex_property(*graph.find_vertex("z4"), "w")); },
        [&] { ASSERT_TRUE(graph.add_vertex_label(*graph.find_vertex("z8"), "n")); },
        [&] { ASSERT_TRUE(graph.remove_vertex_label(*graph.find_vertex("z14"), "a")); },
        [&] { vertex("late", {"n"}, value::PropertyMap{{"w", ElementProperty::integer(-3)}}); },
        [&] { ASSERT_TRUE(graph.drop_vertex(*graph.find_vertex("z3"))); },
    };
    for (std::size_t i = 0; i < writes.size(); ++i) {
        writes[i]();
        const auto plain = from_slots_only();
        EXPECT_EQ(answers(), plain) << i;
        EXPECT_EQ(answers(), plain) << i;
    }

    // The limits and the deadline hold as on the slots.
    ASSERT_NE(graph.vertex_column(w), nullptr);
    ctx->options.max_traversers = 1000;
    auto over = group_w(Reduction::Sum);
    ASSERT_FALSE(over);
    EXPECT_NE(inner(over.error()).message().find("traversal.max_traversers"), std::string::npos);
    ctx->options.max_traversers = UINT64_MAX;
    CancelToken token;
    ctx->deadline = Deadline::start(std::nullopt, token);
    EXPECT_EQ(group_w(Reduction::Sum).value(), answers()[0]);
    token.cancel();
    EXPECT_FALSE(group_w(Reduction::Sum));
    ctx->deadline.reset();

    // A sum that overflows, and a value sum() refuses, fail as from the slots.
    vertex("big1", {"o"}, value::PropertyMap{{"w", ElementProperty::integer(INT64_MAX)}});
    vertex("big2", {"o"}, value::PropertyMap{{"w", ElementProperty::integer(1)}});
    const auto overflow = group_w(Reduction::Sum);
    ASSERT_FALSE(overflow);
    const auto again = group_w(Reduction::Sum);
    ASSERT_FALSE(again);
    EXPECT_EQ(inner(again.error()).message(), inner(overflow.error()).message());
    ASSERT_TRUE(graph.set_vertex_property(*graph.find_vertex("big1"), "w", ElementProperty::string("x")));
    const auto text = group_w(Reduction::Sum);
    ASSERT_FALSE(text);
    const auto text_again = group_w(Reduction::Sum);
    ASSERT_FALSE(text_again);
    EXPECT_EQ(inner(text_again.error()).message(), "Cast exception: expected type [number], got type 'string'");
}

}  // namespace
