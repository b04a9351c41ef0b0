// Start steps: scans by ids, labels and property filters, seeding by incoming
// traversers, and the answers from label statistics.
#include "executor_fixture.hpp"

#include "value/stream_map.hpp"

using namespace executor_testing;
using marrowvine::value::PropertyMap;

namespace {

// Fixed graph for the start-step tests: vertices a(x), b(x, y), c(y), d(B) and edges e1 knows a-b,
// e2 without a label b-c, e3 likes a-c. The tests build a step with v() or e(), pass it through
// run1() and read the result with ids_of() or map_of(). Expected ids and counts below depend on
// this graph, so adding an element here changes many of them.
class StartTest : public ExecutorTest {
 protected:
    void SetUp() override {
        vertex("a", {"x"}, PropertyMap{{"age", ElementProperty::integer(30)}, {"name", ElementProperty::string("ann")}});
        // b carries two labels on purpose: it shows whether a scan or count over both x and y
        // takes an element once or twice.
        vertex("b", {"x", "y"}, PropertyMap{{"age", ElementProperty::integer(30)}});
        vertex("c", {"y"});
        vertex("d", {"B"});
        edge("e1", "knows", "a", "b", PropertyMap{{"w", ElementProperty::integer(1)}});
        // The edge without a label must appear in plain scans and counts, but not under a label
        // filter or as a group.
        edge("e2", std::nullopt, "b", "c");
        edge("e3", "likes", "a", "c");
    }

    // An absent list puts no restriction on the scan, while a list that is present but empty
    // matches nothing. The defaults {} mean absent; LabelList{} has to be written out to get the
    // empty one.
    static GraphStep v(std::optional<LabelList> ids = {}, std::optional<LabelList> labels = {}) {
        auto s = GraphStep::make<StepV>("v", std::move(ids));
        s.init().set_labels(std::move(labels));
        return s;
    }
    static GraphStep e(std::optional<LabelList> ids = {}, std::optional<LabelList> labels = {}) {
        auto s = GraphStep::make<StepE>("e", std::move(ids));
        s.init().set_labels(std::move(labels));
        return s;
    }

    // Keeps the output order and repeats. Values that are neither vertex nor edge add nothing, and
    // an edge without an id shows as "?".
    std::vector<std::string> ids_of(const std::vector<Traverser>& out) {
        std::vector<std::string> r;
        for (const auto& t : out) {
            if (const auto* x = t.value.as<tv::Vertex>()) r.emplace_back(*graph.vertex_id(x->handle));
            if (const auto* x = t.value.as<tv::Edge>()) r.emplace_back(graph.edge(x->handle)->id.value_or("?"));
        }
        return r;
    }

    // Runs one step, with a count step behind it if asked, and gives the same path requirement to
    // each step. The single step stands first, so with an empty input it starts the traversal
    // itself, and with a filled one it is seeded by those traversers.
    TResult<std::vector<Traverser>> run1(GraphStep step, std::vector<Traverser> in = {}, bool count = false,
                                         PathRequirement req = PathRequirement::none()) {
        steps_.clear();
        steps_.push_back(std::move(step));
        if (count) steps_.push_back(make<StepCount>("count"));
        return exec(steps_, std::move(in), std::vector<PathRequirement>(steps_.size(), req));
    }

    // Flattens an object result into pairs in the map's own iteration order, so comparisons also
    // check key order. Keys must be computed strings and values computed integers, since both are
    // dereferenced without a check; a value that is no object gives an empty list.
    std::vector<std::pair<std::string, std::int64_t>> map_of(const Traverser& t) {
        std::vector<std::pair<std::string, std::int64_t>> r;
        const auto* obj = t.value.as<tv::Object>();
        if (!obj) return r;
        for (const auto& entry : *obj->map) {
            r.emplace_back(std::string(*entry.key.as<tv::Computed>()->value.as_str()),
                           entry.value.as<tv::Computed>()->value.number().as_int());
        }
        return r;
    }

    // Steps of the latest run1() call; each call clears them first, so one test can call it
    // repeatedly.
    std::vector<GraphStep> steps_;
};

using Ids = std::vector<std::string>;

// One scan and the ids it must yield, in order. The name becomes the suffix of the generated test
// name, so it has to be unique and made of identifier characters.
struct ScanCase {
    const char* name;
    bool edges;
    std::optional<LabelList> ids;
    std::optional<LabelList> labels;
    Ids expected;
};

class Scans : public StartTest, public ::testing::WithParamInterface<ScanCase> {};

TEST_P(Scans, YieldTheListedElementsInOrder) {
    const auto& c = GetParam();
    auto out = run1(c.edges ? e(c.ids, c.labels) : v(c.ids, c.labels));
    ASSERT_TRUE(out) << out.error()->message();
    EXPECT_EQ(ids_of(*out), c.expected);
    for (const auto& t : *out) {
        // Scanned elements are not merged: a repeated id gives two traversers of bulk 1, not one
        // of bulk 2. run1() asks for no paths by default, hence none are kept.
        EXPECT_EQ(t.bulk, 1u);
        EXPECT_TRUE(t.path.is_none());
    }
}

// "x" is a label here but no vertex id, so as an id it is dropped without an error. With ids a, c,
// d and labels y, B, vertex a falls out because it has only x. Id lists keep repeats, whereas b,
// which matches both x and y, comes once.
INSTANTIATE_TEST_SUITE_P(
    Cases, Scans,
    ::testing::Values(ScanCase{"all_vertices", false, {}, {}, {"a", "b", "c", "d"}},
                      ScanCase{"all_edges_unlabelled_too", true, {}, {}, {"e1", "e2", "e3"}},
                      ScanCase{"repeated_and_unknown_ids", false, LabelList{"x", "a", "a"}, {}, {"a", "a"}},
                      ScanCase{"empty_id_list", false, LabelList{}, {}, {}},
                      ScanCase{"empty_label_list", false, {}, LabelList{}, {}},
                      ScanCase{"ids_with_labels", false, LabelList{"a", "c", "d"}, LabelList{"y", "B"}, {"c", "d"}},
                      ScanCase{"edge_ids_with_labels_skip_unlabelled", true, LabelList{"e2", "e3"},
                               LabelList{"likes", "knows"}, {"e3"}},
                      ScanCase{"two_labels_once_each", false, {}, LabelList{"x", "y"}, {"a", "b", "c"}},
                      ScanCase{"repeated_single_label", false, {}, LabelList{"y", "y"}, {"b", "c"}},
                      ScanCase{"edge_label", true, {}, LabelList{"likes"}, {"e3"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, PropertyFiltersMustAllHold) {
    auto step = v();
    step.init().push_property_filter(PropertyFilter{"age", ElementProperty::integer(30)});
    // A copy is run, so that the original step is still there to take the second filter.
    auto out = run1(GraphStep(step));
    ASSERT_TRUE(out);
    EXPECT_EQ(ids_of(*out), (Ids{"a", "b"}));
    step.init().push_property_filter(PropertyFilter{"name", ElementProperty::string("ann")});
    // Age 30 alone matches a and b; the added name leaves a. Vertices c and d have no properties
    // and fail the first filter already.
    EXPECT_EQ(ids_of(*run1(GraphStep(step))), (Ids{"a"}));
    auto edges = e();
    edges.init().push_property_filter(PropertyFilter{"w", ElementProperty::integer(1)});
    EXPECT_EQ(ids_of(*run1(std::move(edges))), (Ids{"e1"}));
}

TEST_F(StartTest, FullPathGivesEachScannedElementItself) {
    auto out = run1(v(), {}, false, PathRequirement::full());
    ASSERT_TRUE(out);
    // Nothing comes in, so the path starts at the scanned element and has one node.
    for (const auto& t : *out) EXPECT_EQ(ctx->paths.materialize(t.path).steps.size(), 1u);
}

TEST_F(StartTest, LaterStartStepWithEmptyBatchYieldsNothing) {
    std::vector<GraphStep> steps;
    // The barrier in front makes the scan the second step. There an empty batch means no
    // traversers to seed from, whereas the same v() in first position would yield all four
    // vertices.
    steps.push_back(make<StepKeep>("barrier"));
    steps.push_back(v());
    auto out = exec(steps, {});
    ASSERT_TRUE(out);
    EXPECT_TRUE(out->empty());
}

// Each incoming traverser yields the whole scan before the next one starts: 3 traversers x 2
// matches (b, c) = 6 outputs. Index 2 is therefore the first output of the second traverser and
// carries its bulk 3 and sack 5.
TEST_F(StartTest, SeededScanRepeatsElementsPerIncomingTraverser) {
    std::vector<Traverser> in{num(1, 2), num(2, 3), num(3, 1)};
    in[1].sack = SackRef{5};
    auto out = run1(v(std::nullopt, LabelList{"y"}), in);
    ASSERT_TRUE(out);
    EXPECT_EQ(ids_of(*out), (Ids{"b", "c", "b", "c", "b", "c"}));
    EXPECT_EQ((*out)[2].bulk, 3u);
    EXPECT_EQ((*out)[2].sack, SackRef{5});
}

// Same seed, three requirements: a full path grows from the root to two nodes, a requirement for
// label q alone leaves the path at the root because this step adds nothing under q, and no
// requirement drops the path.
TEST_F(StartTest, SeededPathsFollowTheRequirement) {
    auto root = ctx->paths.push(PathRef::none(), TraverserValue::computed(ElementProperty::integer(1)), nullptr);
    Traverser in = num(1);
    in.path = *root;
    auto full = run1(v(LabelList{"a"}), {in}, false, PathRequirement::full());
    ASSERT_EQ(ctx->paths.materialize((*full)[0].path).steps.size(), 2u);
    auto labels = run1(v(LabelList{"a"}), {in}, false,
                       PathRequirement::with_labels(SmallLabelSet::make({"q"})));
    EXPECT_EQ((*labels)[0].path, *root);
    auto none = run1(v(LabelList{"a"}), {in});
    EXPECT_TRUE((*none)[0].path.is_none());
}

TEST_F(StartTest, SeedingBeyondTheTraverserLimitFailsBeforeMakingIt) {
    ctx->options.max_traversers = 10;
    std::vector<Traverser> in(3, num(1));
    auto out = run1(v(), in);  // 3 x 4 = 12
    ASSERT_FALSE(out);
    // The reached value is the whole product 12, not 11, which shows that the total is worked out
    // before the outputs are made. The limit error sits inside the step's error, so inner() takes
    // it out.
    EXPECT_EQ(inner(out.error()).message(), "Resource limit 'traversal.max_traversers' exceeded (limit 10, reached 12)");
    EXPECT_EQ(ctx->paths.size(), 0u);
    // The 1000 incoming traversers fit the limit of 1000, but the 4000 outputs would not. The
    // count still succeeds because it is worked out as 1000 x 4.
    std::vector<Traverser> huge(1000, num(1));
    ctx->options.max_traversers = 1000;
    auto counted = run1(v(), std::move(huge), true);  // a fused count makes no traversers at all
    ASSERT_TRUE(counted);
    EXPECT_EQ(int_of((*counted)[0]), 4000);
}

// With bulked set, the bulks weigh in: (2 + 3) x 4 vertices = 20. With it off, traversers are
// counted: 2 x 4 = 8. Without input, the count is just the number of matches, a and b for label x.
TEST_F(StartTest, FusedCountOfSeededScanWeighsIncomingBulks) {
    ctx->bulked = true;
    auto merged = run1(v(), {num(1, 2), num(2, 3)}, true);
    ASSERT_TRUE(merged);
    EXPECT_EQ(int_of((*merged)[0]), 20);
    ctx->bulked = false;
    auto plain = run1(v(), {num(1), num(2)}, true);
    EXPECT_EQ(int_of((*plain)[0]), 8);
    auto unseeded = run1(v(std::nullopt, LabelList{"x"}), {}, true);
    EXPECT_EQ(int_of((*unseeded)[0]), 2);
}

// ---- answers from label statistics ----

GraphStep marked(GraphStep s, bool group) {
    // Turns a scan into an answer: one traverser holding either a map from label to count or a
    // single number. The step is taken by value, so a caller who still needs the plain scan passes
    // a copy.
    if (group) {
        s.init().set_group_count_by_label(true);
    } else {
        s.init().set_count_only(true);
    }
    return s;
}

// A start step and the number it must answer when marked count-only; absent and empty lists differ
// as in ScanCase.
struct CountAnswer {
    const char* name;
    bool edges;
    std::optional<LabelList> ids;
    std::optional<LabelList> labels;
    std::int64_t count;
};

class CountAnswers : public StartTest, public ::testing::WithParamInterface<CountAnswer> {};

TEST_P(CountAnswers, MatchTheScan) {
    const auto& c = GetParam();
    auto s = c.edges ? e(c.ids, c.labels) : v(c.ids, c.labels);
    // The plain scan runs on a copy, because the step itself is moved into marked() afterwards.
    auto scanned = run1(GraphStep(s));
    ASSERT_TRUE(scanned);
    auto out = run1(marked(std::move(s), false));
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 1u);
    EXPECT_EQ(int_of((*out)[0]), c.count);
    // The size of the scan is compared only for cases with an id list that does not name "x", the
    // unknown id; the others are held to the written count alone.
    if (c.ids && std::find(c.ids->begin(), c.ids->end(), "x") == c.ids->end()) {
        EXPECT_EQ(std::int64_t(scanned->size()), c.count);
    }
}

// Counts follow the scan's rules: ids a, a, x give 2, as the repeat counts and the unknown id does
// not. Labels x and y give 3 rather than the 4 that adding both label totals would give, since b
// has both. e2 counts when asked for by id, but not once a label list is added.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountAnswers,
    ::testing::Values(CountAnswer{"all_vertices", false, {}, {}, 4}, CountAnswer{"all_edges", true, {}, {}, 3},
                      CountAnswer{"repeated_id", false, LabelList{"a", "a", "x"}, {}, 2},
                      CountAnswer{"empty_ids", false, LabelList{}, {}, 0},
                      CountAnswer{"empty_labels", true, {}, LabelList{}, 0},
                      CountAnswer{"unknown_label", false, {}, LabelList{"nope"}, 0},
                      CountAnswer{"two_labels_once", false, {}, LabelList{"x", "y"}, 3},
                      CountAnswer{"edge_labels", true, {}, LabelList{"knows", "likes"}, 2},
                      CountAnswer{"edge_ids_no_labels_counts_unlabelled", true, LabelList{"e2", "e3"}, {}, 2},
                      CountAnswer{"edge_ids_with_labels", true, LabelList{"e2", "e3"}, LabelList{"likes"}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StartTest, GroupCountAnswers) {
    auto vertices = run1(marked(v(), true));
    ASSERT_TRUE(vertices);
    using M = std::vector<std::pair<std::string, std::int64_t>>;
    // Each vertex counts in one group, so the values add up to the four vertices: a and b under x,
    // c under y, d under B. Keys come in byte order, which puts upper-case B before x.
    EXPECT_EQ(map_of((*vertices)[0]), (M{{"B", 1}, {"x", 2}, {"y", 1}}));
    // e2 has no label and so forms no group; the two groups cover two of the three edges.
    EXPECT_EQ(map_of((*run1(marked(e(), true)))[0]), (M{{"knows", 1}, {"likes", 1}}));
    // b carries (x, y): reached through y it still counts under x, once.
    EXPECT_EQ(map_of((*run1(marked(v(std::nullopt, LabelList{"y"}), true)))[0]), (M{{"x", 1}, {"y", 1}}));
    EXPECT_EQ(map_of((*run1(marked(v(std::nullopt, LabelList{"x", "y"}), true)))[0]), (M{{"x", 2}, {"y", 1}}));
    // Repeated ids count again here as well: b twice under x, although the filter that let it
    // through was y, and c once under y.
    EXPECT_EQ(map_of((*run1(marked(v(LabelList{"b", "c", "b"}, LabelList{"y"}), true)))[0]),
              (M{{"x", 2}, {"y", 1}}));
    EXPECT_EQ(map_of((*run1(marked(e(LabelList{"e2", "e1"}), true)))[0]), (M{{"knows", 1}}));
    // An empty label list still gives one traverser, and the map in it is empty.
    EXPECT_TRUE(map_of((*run1(marked(v(std::nullopt, LabelList{}), true)))[0]).empty());
}

// An answer is multiplied by the batch: bulks 2 + 1 + 4 = 7, times 4 vertices, is 28 when bulked,
// and 3 traversers x 4 = 12 when not.
TEST_F(StartTest, AnswersScaleByTheIncomingBatch) {
    ctx->bulked = true;
    std::vector<Traverser> in{num(1, 2), num(2, 1), num(3, 4)};
    std::vector<GraphStep> steps;
    steps.push_back(make<StepKeep>("barrier"));
    steps.push_back(marked(v(), false));
    EXPECT_EQ(int_of((*exec(steps, in))[0]), 28);
    ctx->bulked = false;
    EXPECT_EQ(int_of((*exec(steps, in))[0]), 12);
    // The barrier makes this a later step, so an empty batch scales the answer to 0. One traverser
    // still comes out, unlike a plain scan in this place, which yields none.
    auto empty = exec(steps, {});
    EXPECT_EQ(int_of((*empty)[0]), 0);
    steps[1] = marked(v(), true);
    EXPECT_TRUE(map_of((*exec(steps, {}))[0]).empty());
}

// The answer is one traverser, so a count after it gives 1, neither the four vertices nor the
// three groups. For the same reason a full path has one node.
TEST_F(StartTest, AnswerBeforeCountIsOneAndFullPathIsOneNode) {
    auto counted = run1(marked(v(), true), {}, true);
    ASSERT_TRUE(counted);
    EXPECT_EQ(int_of((*counted)[0]), 1);
    auto full = run1(marked(v(), false), {}, false, PathRequirement::full());
    EXPECT_EQ(ctx->paths.materialize((*full)[0].path).steps.size(), 1u);
}

TEST_F(StartTest, ScaledAnswerPastSignedRangeFailsUnwrapped) {
    ctx->bulked = true;
    std::vector<GraphStep> steps;
    steps.push_back(make<StepKeep>("barrier"));
    steps.push_back(marked(v(), false));
    // 2^63 is one more than a signed 64-bit integer can hold. The overflow error is read directly,
    // without inner(), and names "count" although no count step was added.
    auto out = exec(steps, {num(1, 1ull << 61)});  // 4 x 2^61 = 2^63
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error()->as<TraverserError::BulkOverflow>()->step, "count");
}

TEST_F(StartTest, AnswersFollowAnOpenUnitAndItsUndo) {
    // Both lambdas run a new step each time they are called, so they read the label statistics as
    // they stand at that moment, inside the unit and after it.
    const auto count_y = [&] { return int_of((*run1(marked(v(std::nullopt, LabelList{"y"}), false)))[0]); };
    const auto groups = [&] { return map_of((*run1(marked(e(), true)))[0]).size(); };
    const std::uint64_t unit = graph.begin_undo_unit();
    vertex("n", {"y"});
    edge("e9", "new", "a", "n");
    // Inside the open unit n joins b and c under y, and "new" joins knows and likes as a third
    // group.
    EXPECT_EQ(count_y(), 3);
    EXPECT_EQ(groups(), 3u);
    EXPECT_EQ(int_of((*run1(marked(v(), false)))[0]), 5);
    // Undoing the unit must take back the statistics along with the elements: y returns to 2, the
    // groups to 2, the vertices to 4, and e9 can no longer be found by its id.
    graph.rollback_undo_unit(unit, marrowvine::graph::RollbackReason::failed("test"));
    EXPECT_EQ(count_y(), 2);
    EXPECT_EQ(groups(), 2u);
    EXPECT_EQ(int_of((*run1(marked(v(), false)))[0]), 4);
    EXPECT_EQ(int_of((*run1(marked(e(LabelList{"e9"}), false)))[0]), 0);
}

}  // namespace

// A start step's id list views its texts: moved or copied, and with texts it made itself among
// texts another holder keeps alive, it reads the same ids in the same order.
TEST(StartIdList, ViewsStayGoodWhenMovedOrCopied) {
    using marrowvine::traversal::IdList;
    auto kept = std::make_shared<const std::vector<std::string>>(
        std::vector<std::string>{"a-long-id-that-is-not-short", "b"});
    const std::vector<std::string> made{"3", "an-id-made-for-the-list-from-a-value"};
    // Each pair is a position in the list and an index into made: "3" goes to position 1 and the
    // long text to position 3. The list passed below leaves empty views in those two places.
    const std::pair<std::size_t, std::size_t> made_at[] = {{1, 0}, {3, 1}};
    IdList list({(*kept)[0], {}, (*kept)[1], {}}, made, made_at, kept);
    // From here on only the list keeps the strings alive; without its share of the owner, the
    // views at positions 0 and 2 would dangle.
    kept.reset();  // the list holds the owner
    const Ids want{"a-long-id-that-is-not-short", "3", "b", "an-id-made-for-the-list-from-a-value"};
    EXPECT_EQ(list.texts(), want);
    IdList moved(std::move(list));
    EXPECT_EQ(moved.texts(), want);
    IdList copy(moved);
    // Overwriting the source shows that the copy does not lean on the storage of the list it was
    // copied from.
    moved = IdList(Ids{"x"});
    EXPECT_EQ(copy.texts(), want);
    EXPECT_EQ(moved.texts(), Ids{"x"});
    // Short texts held in place (inside each string) survive the move of the list that owns them.
    IdList owned(Ids{"1", "22", "333"});
    IdList taken(std::move(owned));
    EXPECT_EQ(std::vector<std::string_view>(taken.begin(), taken.end()),
              (std::vector<std::string_view>{"1", "22", "333"}));
}

// A kept plan sets its start step's list anew for each run of a script loop: each id, longer or
// shorter than the last, in a list that held one id or many, or views of texts another keeps.
TEST(StartIdList, OneIdSetAgainReadsEachId) {
    using marrowvine::traversal::IdList;
    IdList list;
    // The lengths go up and down on purpose, so that a text first outgrows the room left by the
    // last one and then fills only part of it.
    for (const std::string& id : {std::string("7"), std::string("an-id-too-long-for-the-room-it-had"),
                                  std::string("42"), std::string(""), std::string("x")}) {
        list.assign_one(id);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0], id);
        EXPECT_EQ(list.texts(), Ids{id});
    }
    IdList many(Ids{"1", "22", "333"});
    many.assign_one("9");
    EXPECT_EQ(many.texts(), Ids{"9"});
    auto kept = std::make_shared<const std::vector<std::string>>(std::vector<std::string>{"a", "b"});
    IdList viewing({(*kept)[0], (*kept)[1]}, {}, {}, kept);
    // Once the single id is set, the list must read its own text; the owner of the old views is
    // released just after.
    viewing.assign_one("c");
    kept.reset();
    EXPECT_EQ(viewing.texts(), Ids{"c"});
    // The list's own text given back to it.
    IdList self(Ids{"same"});
    // self[0] refers to text inside the list, so assign_one has to cope with an argument that
    // lives in the storage it is about to overwrite.
    self.assign_one(self[0]);
    EXPECT_EQ(self.texts(), Ids{"same"});
}
