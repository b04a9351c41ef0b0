// A level of a vertex scan, filters, limits and one values(key), value_map() or
// element_map() read straight into a receiver must hand it what the plain run
// yields, in order. On a
// failure (a filter's error, a cancelled run) the receiver is left empty and
// the level answers what the plain run answers; limits the plain run could fail
// leave the level to it.
#include "executor_fixture.hpp"

#include "traversal/cancel.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "traversal/executor_support.hpp"
#include "traversal/step/filter/labels_ids_keys.hpp"
#include "traversal/step/flatbarrier_steps/step_slicing.hpp"
#include "traversal/step/flatmap_steps/step_values.hpp"
#include "traversal/step/map_steps/step_id_label.hpp"
#include "traversal/step/map_steps/step_value_map.hpp"
#include "traversal/step/navigation/navigation.hpp"

namespace value_read_testing {

using namespace executor_testing;
namespace direct_run = marrowvine::traversal::direct_run;
namespace filter = marrowvine::traversal::step::filter;
using marrowvine::value::PropertyMap;

// Counts below derive from this: one vertex in four has no "w", which leaves 3000 - 750 = 2250
// values. It also serves as a traverser limit that a scan just meets.
constexpr int kVertices = 3000;

// Keeps every element; at the vertex of slot `at` it fails, or cancels `token`.
class StepProbe final : public GraphStepFilter {
 public:
    StepProbe(std::uint32_t at, std::optional<CancelToken> token = std::nullopt) : at_(at), token_(std::move(token)) {}
    void fmt(std::string& out) const override { out += "probe()"; }
    TResult<bool> process(TraverserContext&, const Traverser& t) const override {
        const auto* v = t.value.as<tv::Vertex>();
        // Values that are not vertices, and vertices in other slots, are kept without further
        // effect.
        if (!v || v->handle.index != at_) return true;
        if (!token_) return fail(boom("probe"));
        // Cancelling still keeps the element, so the filter itself reports nothing; the run has to
        // notice the cancelled token on its own.
        token_->cancel();
        return true;
    }
    bool streams_on_store() const override { return true; }
    std::unique_ptr<StepBase> clone_box() const override { return std::make_unique<StepProbe>(*this); }

 private:
    std::uint32_t at_;
    // Held by value, so copies must share one cancelled state: the tests give another copy to the
    // deadline and expect the run to stop through it.
    std::optional<CancelToken> token_;
};

// Collects what the read delivers in arrival order, so it can be compared directly with the plain
// run's results.
class Received final : public direct_run::ValueReceiver {
 public:
    void reserve(std::size_t) override {}
    void take(std::span<const ElementProperty* const> stored) override {
        // Copies the pointed-to value, so the collected results do not depend on the graph's
        // storage afterwards.
        for (const ElementProperty* v : stored) values.push_back(*v);
    }
    // Each map as the property map the plain step's record stands for.
    bool take_maps(const marrowvine::value::GraphReader& g, const marrowvine::traversal::map_steps::StoredMapShape& shape,
                   std::span<const marrowvine::graph::VertexHandle> vertices) override {
        for (const auto h : vertices) {
            // Fresh for each vertex, so entries of one map cannot leak into the next.
            direct_run::StoredMapEntries entries;
            // Giving up here can leave maps of earlier vertices in `values`; they go when clear()
            // is called.
            if (!direct_run::stored_map_entries(g, h, shape, entries)) return false;
            PropertyMap map;
            for (const auto& e : entries) {
                // An entry either points at a stored value or, with a null pointer, carries plain
                // text.
                ElementProperty v = e.stored ? e.stored->to_logical() : ElementProperty::string(e.text);
                // In the listed shape a stored value is wrapped in a one-element array, so a "w"
                // of 5 becomes [5]. Text entries stay bare.
                if (shape.listed && e.stored) {
                    marrowvine::value::PropertyArray one;
                    one.push_back(std::move(v));
                    v = ElementProperty::array(std::move(one));
                }
                map.insert(e.key, std::move(v));
            }
            values.push_back(ElementProperty::property_map(std::move(map)));
        }
        // The refusal comes after the maps were appended, so a test that sets `fail_maps` also
        // proves that clear() empties a receiver that is already filled.
        return !fail_maps;
    }
    void take_ids(std::span<const std::string_view> ids) override {
        for (const std::string_view id : ids) values.push_back(ElementProperty::string(id));
    }
    // No run here makes rows: the operator that would is left to decline.
    bool take_row(const marrowvine::value::GraphReader&, const marrowvine::value::SharedLabels&,
                  std::span<const marrowvine::traversal::direct_run::RowCell>) override {
        return false;
    }
    void clear() override {
        values.clear();
        // Distinguishes a read that started and gave up from one that was never tried; both end
        // with no values.
        cleared = true;
    }
    bool fail_maps = false;
    std::vector<ElementProperty> values;
    bool cleared = false;
};

// `cleared` matters when `taken` is false: it tells whether the receiver had been in use before
// the level was handed back.
struct Outcome {
    TResult<std::vector<Traverser>> result;
    bool taken = false;
    std::vector<ElementProperty> received;
    bool cleared = false;
};

class ValueReadTest : public ExecutorTest {
 protected:
    void SetUp() override {
        for (int i = 0; i < kVertices; ++i) {
            PropertyMap props;
            // v0, v4, v8 and so on carry no "w", so reads must skip vertices without the key. The
            // others hold their own number, which makes a wrong order visible.
            if (i % 4 != 0) props.insert("w", ElementProperty::integer(i));
            vertex("v" + std::to_string(i), {i % 3 == 0 ? "a" : "b"}, std::move(props));
        }
        // Edges for the walks: one "x" each, a self-loop "y" on every fifth vertex, a parallel
        // "x" on every seventh, and a vertex removed with its edges, which no walk then meets.
        const auto id = [](int i) { return "v" + std::to_string(i % kVertices); };
        // Targets wrap around through `id`: v0 leads to v1, and v429 to 3004 % 3000, which is v4.
        // The "p" edges have the same ends and label as the "x" edge of their vertex, so a walk
        // meets that target twice.
        for (int i = 0; i < kVertices; ++i) {
            edge("x" + std::to_string(i), "x", id(i), id(i * 7 + 1));
            if (i % 5 == 0) edge("y" + std::to_string(i), "y", id(i), id(i));
            if (i % 7 == 0) edge("p" + std::to_string(i), "x", id(i), id(i * 7 + 1));
        }
        // Added last, so removing it leaves the slots of the numbered vertices as they were. The
        // edges to and from it touch v1 and v2, whose edge lists must then no longer lead to it.
        vertex("gone", {"a"});
        edge("g1", "x", "v1", "gone");
        edge("g2", "y", "gone", "v2");
        ASSERT_TRUE(graph.drop_vertex(*graph.find_vertex("gone")));
    }
    static GraphStep out(std::optional<LabelList> labels = std::nullopt) {
        return make<marrowvine::traversal::step::navigation::StepOut>("out", std::move(labels));
    }
    static GraphStep in() { return make<marrowvine::traversal::step::navigation::StepIn>("in"); }
    static GraphStep both(LabelList labels) {
        return make<marrowvine::traversal::step::navigation::StepBoth>("both", std::move(labels));
    }
    static GraphStep id() { return make<marrowvine::traversal::map_steps::StepId>("id"); }
    static GraphStep v() { return make<StepV>("v"); }
    static GraphStep values() {
        return make<marrowvine::traversal::step_values::StepValues>("values", std::vector<std::string>{"w"});
    }
    static GraphStep value_map(std::optional<std::vector<std::string>> keys = std::nullopt,
                               std::uint8_t tokens = 0) {
        return make<marrowvine::traversal::map_steps::StepValueMap>("value_map", std::move(keys), std::nullopt, tokens);
    }
    static GraphStep element_map() {
        return make<marrowvine::traversal::map_steps::StepElementMap>("element_map",
                                                                       marrowvine::value::PropKeys::all());
    }
    static GraphStep limit(std::uint64_t n) {
        return make<marrowvine::traversal::step_slicing::StepLimit>("limit", n);
    }
    static GraphStep has_label(std::string l) {
        return make<filter::StepHasLabel>("has_label", LabelList{std::move(l)});
    }

    // Runs `steps` once with an offer in place, with shortcuts on or off. The offer is made for
    // this very list, so the same object has to go to exec().
    Outcome read(std::vector<GraphStep>& steps, bool on) {
        ctx->options.shortcuts = on;
        Received r;
        direct_run::ValueReadOffer offer(steps, r);
        ctx->value_offer = &offer;
        // Braced initialisers are evaluated left to right, so exec() finishes before the offer and
        // the receiver are read. Reordering the fields of Outcome would break that.
        Outcome o{exec(steps), offer.taken(), r.values, r.cleared};
        // The offer and the receiver are locals, so the context must not keep the pointer after
        // this call.
        ctx->value_offer = nullptr;
        return o;
    }
    // The stored values the plain run's results stand for.
    std::vector<ElementProperty> stored(const std::vector<Traverser>& results) {
        std::vector<ElementProperty> out;
        for (const auto& t : results) out.push_back(*t.value.into_node_property(graph));
        return out;
    }
};

// The fold appends from left to right, so the arguments are in step order. Steps are moved in,
// whereas a vector's initialiser list would copy them.
template <class... S>
std::vector<GraphStep> level(S... s) {
    std::vector<GraphStep> v;
    (v.push_back(std::move(s)), ...);
    return v;
}

TEST_F(ValueReadTest, GivesWhatThePlainRunYields) {
    // `steps` is a factory because each shape runs twice and each run gets a list of its own.
    // `wanted` is the number of results the caller will read, with UINT64_MAX for no bound.
    struct Shape {
        const char* name;
        std::function<std::vector<GraphStep>()> steps;
        std::uint64_t wanted;
    };
    const Shape shapes[] = {
        {"every value", [] { return level(v(), values()); }, UINT64_MAX},
        {"limit first", [] { return level(v(), limit(10), values()); }, UINT64_MAX},
        {"limit last", [] { return level(v(), values(), limit(10)); }, UINT64_MAX},
        {"label test", [] { return level(v(), has_label("a"), values(), limit(7)); }, UINT64_MAX},
        {"filter, limits", [] { return level(v(), make<StepProbe>("probe", 1u << 30), limit(50), values(), limit(9)); },
         UINT64_MAX},
        {"next()", [] { return level(v(), has_label("b"), values()); }, 1},
        {"limit 0", [] { return level(v(), limit(0), values()); }, UINT64_MAX},
        {"value maps", [] { return level(v(), has_label("b"), value_map(), limit(40)); }, UINT64_MAX},
        {"value maps of keys, with tokens",
         [] {
             using marrowvine::traversal::map_steps::StepValueMap;
             // "none" is a key that no vertex has, so it must leave no entry behind. The token
             // flags combine as bits.
             return level(v(), limit(30), value_map(std::vector<std::string>{"w", "none"},
                                                    StepValueMap::kIds | StepValueMap::kLabels));
         },
         UINT64_MAX},
        {"value maps with the id alone",
         [] { return level(v(), value_map(std::nullopt, marrowvine::traversal::map_steps::StepValueMap::kIds), limit(5)); },
         UINT64_MAX},
        {"element maps", [] { return level(v(), element_map()); }, UINT64_MAX},
        {"element maps, next()", [] { return level(v(), has_label("a"), element_map()); }, 1},
        {"ids", [] { return level(v(), id()); }, UINT64_MAX},
        {"ids, limits, next()", [] { return level(v(), has_label("b"), limit(40), id(), limit(9)); }, 1},
        {"ids over a walk (parallel edges, self-loops)", [] { return level(v(), out(), id()); }, UINT64_MAX},
        {"ids over a labelled walk after a limit",
         [] { return level(v(), has_label("a"), limit(400), both(LabelList{"y", "z"}), id()); }, UINT64_MAX},
        {"ids over a walk with no such label", [] { return level(v(), out(LabelList{"z"}), id()); }, UINT64_MAX},
        {"values over a walk", [] { return level(v(), limit(300), in(), values()); }, UINT64_MAX},
        {"maps over a walk", [] { return level(v(), has_label("a"), limit(60), out(), element_map()); }, UINT64_MAX},
    };
    for (const Shape& s : shapes) {
        auto steps = s.steps();
        ctx->results_wanted = s.wanted;
        Outcome direct = read(steps, true);
        ASSERT_TRUE(direct.result) << s.name;
        EXPECT_TRUE(direct.taken) << s.name;
        // A taken offer leaves the ordinary result empty, since the values went to the receiver;
        // finding them in both places would mean a double delivery.
        EXPECT_TRUE(direct.result->empty()) << s.name;

        auto plain_steps = s.steps();
        // Set again so that the plain run starts from the same wanted count as the direct one.
        ctx->results_wanted = s.wanted;
        Outcome plain = read(plain_steps, false);
        ASSERT_TRUE(plain.result) << s.name;
        EXPECT_FALSE(plain.taken) << s.name;
        std::vector<ElementProperty> expected = stored(*plain.result);
        // The caller of next() reads no further than the first result.
        if (expected.size() > s.wanted) expected.resize(s.wanted);
        EXPECT_EQ(direct.received, expected) << s.name;
    }
    // The limit ends the scan: the deadline's work counter shows how little was read.
    ctx->results_wanted = UINT64_MAX;
    // An hour is far beyond the run's length, so this deadline is there for its counter and not to
    // stop anything.
    ctx->deadline = Deadline::start(std::chrono::hours(1), std::nullopt);
    auto steps = level(v(), limit(2), values());
    // The limit admits v0 and v1; v0 has no "w", which leaves one value. Staying under 100 ticks
    // shows that the scan did not go through the 3000 vertices.
    Outcome two = read(steps, true);
    ASSERT_TRUE(two.taken);
    EXPECT_EQ(two.received.size(), 1u);  // slot 0 holds no value
    EXPECT_LT(ctx->deadline->ticks(), 100u);
}

// A walk's read is left to the plain run wherever that run decides alone what
// it gives: a caller reading the leading results, a walk whose batch passes the
// limit on traversers (the plain run's error, though no scan passes it).
TEST_F(ValueReadTest, WalksThePlainRunDecidesAreLeftToIt) {
    auto steps = level(v(), out(), id());
    // Asking for a single result is what makes the walk decline the offer here; the same steps
    // without that bound are taken in the shapes above.
    ctx->results_wanted = 1;
    Outcome first = read(steps, true);
    ctx->results_wanted = UINT64_MAX;
    ASSERT_TRUE(first.result);
    EXPECT_FALSE(first.taken);
    // The first edge added at v0 leads to 0 * 7 + 1, so "v1" comes first.
    EXPECT_EQ(stored(*first.result).front(), ElementProperty::string("v1"));

    // The scan's 3000 vertices just fit. The walk yields 3000 "x" edges, 600 self-loops and 429
    // parallel edges, 4029 in total, and passes the limit.
    ctx->options.max_traversers = kVertices;
    auto walked = level(v(), out(), id());
    Outcome direct = read(walked, true);
    auto plain_steps = level(v(), out(), id());
    Outcome plain = read(plain_steps, false);
    EXPECT_FALSE(direct.taken);
    // The excess shows up after the read has begun, so the receiver is cleared before the plain
    // run supplies the error.
    EXPECT_TRUE(direct.cleared);
    ASSERT_FALSE(direct.result);
    ASSERT_FALSE(plain.result);
    EXPECT_EQ(direct.result.error()->message(), plain.result.error()->message());
}

// A receiver that cannot make the maps leaves the level to the plain run, whose results it then has.
TEST_F(ValueReadTest, MapsTheReceiverRefusesAreLeftToThePlainRun) {
    // Sets up the offer by hand, because read() creates its own receiver and `fail_maps` has to be
    // set before the run.
    ctx->options.shortcuts = true;
    auto steps = level(v(), limit(600), element_map());
    Received r;
    r.fail_maps = true;
    direct_run::ValueReadOffer offer(steps, r);
    ctx->value_offer = &offer;
    auto result = exec(steps);
    ctx->value_offer = nullptr;
    ASSERT_TRUE(result);
    // A single exec() call covers both the refused read and the plain run after it, so the caller
    // gets its 600 results without trying again.
    EXPECT_FALSE(offer.taken());
    EXPECT_TRUE(r.cleared);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(result->size(), 600u);
}

TEST_F(ValueReadTest, AFailingFilterGivesThePlainRunsError) {
    // Slots 0 to 4 already fill the limit, yet the plain run fails at slot 2000, because the
    // filter precedes the limit. The direct read must meet the same error and not stop early with
    // five elements.
    auto steps = level(v(), make<StepProbe>("probe", 2000u), limit(5), values());
    Outcome direct = read(steps, true);
    auto plain_steps = level(v(), make<StepProbe>("probe", 2000u), limit(5), values());
    Outcome plain = read(plain_steps, false);
    ASSERT_FALSE(direct.result);
    ASSERT_FALSE(plain.result);
    EXPECT_FALSE(direct.taken);
    EXPECT_TRUE(direct.cleared);
    EXPECT_TRUE(direct.received.empty());
    EXPECT_EQ(direct.result.error()->message(), plain.result.error()->message());
    // Index 1 is the probe's place in the list, after the scan at 0; the direct read has to
    // attribute the failure to that step.
    EXPECT_EQ(direct.result.error()->as<TraverserError::StepFailed>()->step_index, 1u);
}

TEST_F(ValueReadTest, ACancelledRunStops) {
    for (bool on : {true, false}) {
        // Token and deadline are made anew in each pass, as the first pass leaves its token
        // cancelled.
        CancelToken token;
        // No time limit is given, so the token is the one thing that can end this run.
        ctx->deadline = Deadline::start(std::nullopt, token);
        auto steps = level(v(), make<StepProbe>("probe", 100u, token), values());
        Outcome o = read(steps, on);
        ASSERT_FALSE(o.result) << on;
        EXPECT_FALSE(o.taken);
        // With shortcuts off the receiver is never touched, hence the comparison with `on`.
        EXPECT_EQ(o.cleared, on) << "the read starts and gives up";
        EXPECT_TRUE(o.received.empty());
        // The cause is wrapped in the failing step's error, so the message is looked up on the
        // inner one.
        EXPECT_NE(inner(o.result.error()).message().find("cancel"), std::string::npos)
            << inner(o.result.error()).message();
    }
}

TEST_F(ValueReadTest, LimitsThePlainRunCouldFailAreLeftToIt) {
    // One below the vertex count: a full scan passes the limit by one. The plain run fails even
    // though limit(3) would keep three elements, so a direct read that stopped early would hide
    // that error.
    ctx->options.max_traversers = kVertices - 1;
    auto steps = level(v(), limit(3), values());
    Outcome direct = read(steps, true);
    auto plain_steps = level(v(), limit(3), values());
    Outcome plain = read(plain_steps, false);
    EXPECT_FALSE(direct.taken);
    ASSERT_FALSE(direct.result);
    ASSERT_FALSE(plain.result);
    EXPECT_EQ(direct.result.error()->message(), plain.result.error()->message());

    // An offer made for another step list is not taken.
    ctx->options.max_traversers = 10'000'000;
    // The two lists hold the same steps, so the offer is matched to the list object and not to its
    // content.
    auto other = level(v(), values());
    auto ran = level(v(), values());
    Received r;
    direct_run::ValueReadOffer offer(other, r);
    ctx->value_offer = &offer;
    auto result = exec(ran);
    ctx->value_offer = nullptr;
    ASSERT_TRUE(result);
    EXPECT_FALSE(offer.taken());
    // 3000 - 750 = 2250: the plain run answers with the vertices that have a "w".
    EXPECT_EQ(result->size(), std::size_t(kVertices - kVertices / 4));
}

// A caller that gives up on any failure may hand the vertex visit a call naming
// no level: a deadline met during the scan comes back as its error.
TEST_F(ValueReadTest, AVisitedScanMeetingTheDeadlineFails) {
    CancelToken token;
    // Cancelled before the scan starts, so the error does not depend on timing.
    token.cancel();
    ctx->deadline = Deadline::start(std::nullopt, token);
    auto steps = level(v());
    const marrowvine::traversal::executor::StepCall call{steps, 0, 0, nullptr, nullptr, nullptr, false, false};
    std::uint64_t seen = 0;
    const auto each = [&](marrowvine::graph::VertexHandle) { ++seen; };
    const marrowvine::traversal::executor::VertexVisit visit = each;
    auto r = marrowvine::traversal::executor::visit_scanned_vertices(*ctx, call, visit);
    ASSERT_FALSE(r);
    EXPECT_NE(inner(r.error()).message().find("cancel"), std::string::npos) << inner(r.error()).message();
    // The bound leaves room for some vertices seen before the deadline is first checked; what
    // counts is that the scan ends early.
    EXPECT_LT(seen, std::uint64_t(kVertices));
}

}  // namespace value_read_testing
