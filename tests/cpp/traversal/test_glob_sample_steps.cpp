// glob_path() over small directory trees, diamonds and cycles, with its argument
// errors and rendering; sample(Scope.local) over lists, maps, records, paths and scalars.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "traversal/graph_run.hpp"
#include "traversal/step/by.hpp"
#include "traversal/step/flatmap_steps/step_glob_path.hpp"
#include "traversal/step/map_steps/step_sample_local.hpp"
#include "traversal/traverser_context.hpp"
#include "value/literal/literal.hpp"
#include "value/property_map.hpp"
#include "value/stream_map.hpp"

namespace {

namespace mv = marrowvine;
using mv::traversal::By;
using mv::traversal::Traverser;
using mv::traversal::TraverserContext;
using mv::traversal::flatmap_steps::StepGlobPath;
using mv::traversal::map_steps::StepSampleLocal;
using mv::value::ElementProperty;
using mv::value::PathRef;
using mv::value::SackRef;
using mv::value::TraverserValue;
using mv::graph::VertexHandle;

// Each test gets a fresh graph. Member order matters: run is built from g and ctx from run, so g
// must be declared first and is destroyed last.
class GlobPathTest : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};
    // Keyed by the name given to add(), not by the stored property, so a vertex can be renamed in
    // the graph and still be found here under its old key.
    std::map<std::string, VertexHandle> v;

    // Stores the map key as the "name" property too, so a test can write its expected output with
    // the same names it built the tree from.
    VertexHandle add(const std::string& name, std::vector<std::string> labels = {"dir"}) {
        auto h = g.add_vertex(std::nullopt, std::move(labels),
                              mv::value::PropertyMap{{"name", ElementProperty::string(name)}});
        EXPECT_TRUE(h.has_value());
        v[name] = *h;
        return *h;
    }
    // Edges in the order given; the walk reads the newest first.
    void edges(const std::vector<std::pair<std::string, std::string>>& pairs) {
        // Vertices come into being on first mention and are reused afterwards, so a second call to
        // edges() extends the same graph instead of building a new one.
        for (const auto& [a, b] : pairs) {
            if (!v.contains(a)) add(a);
            if (!v.contains(b)) add(b);
            ASSERT_TRUE(g.add_edge(std::nullopt, std::string("has"), v[a], v[b], {}).has_value());
        }
    }
    // Gives each unusual case its own marker: "?" for a value that is no vertex, "<unnamed>" for a
    // missing name and "<not text>" for a name of another type. Expected strings can then tell
    // them apart.
    std::string name_of(const TraverserValue& t) {
        const auto* x = t.as<mv::value::tv::Vertex>();
        if (!x) return "?";
        const auto* p = g.vertex_properties(x->handle);
        if (!p || !p->get("name")) return "<unnamed>";
        const auto s = p->get("name")->as_str();
        return s ? std::string(*s) : "<not text>";
    }

    // The order of bys decides which one the step reports as by() #1, #2 and so on. max_depth is
    // signed so that zero and negative limits can be handed over and refused by the step itself.
    static StepGlobPath step(std::string pattern, std::vector<By> bys = {},
                             std::optional<std::int64_t> max_depth = std::nullopt) {
        StepGlobPath s(std::move(pattern), max_depth, std::nullopt);
        for (auto& b : bys) s.push_modulator_by(std::move(b), "by");
        return s;
    }
    static std::vector<By> by_name() { return {By(By::Property{"name"})}; }

    // The emitted names joined by ",", or the error's message.
    std::string walk(const StepGlobPath& s, TraverserValue start, std::uint64_t bulk = 1) {
        // Path 4 and sack 6 are there to be compared below: each output has to carry the path,
        // sack and bulk of the traverser that went in.
        std::vector<Traverser> out;
        auto r = s.process(ctx, Traverser(std::move(start), PathRef{4}, bulk, SackRef{6}), out);
        // Returning the message in place of the names lets one string comparison cover both
        // success and failure. A walk that emits nothing gives "".
        if (!r) return r.error()->message();
        std::string text;
        for (const auto& t : out) {
            EXPECT_EQ(t.bulk, bulk);
            EXPECT_EQ(t.path, PathRef{4});
            EXPECT_EQ(t.sack, SackRef{6});
            if (!text.empty()) text += ',';
            text += name_of(t.value);
        }
        return text;
    }
    // Goes through count_traverser() instead of process(), so tests can hold the two against each
    // other. The result is decimal text or the error's message, in the same form as walk().
    std::string count(const StepGlobPath& s, TraverserValue start, std::uint64_t bulk = 1) {
        auto r = s.count_traverser(ctx, Traverser(std::move(start), PathRef{4}, bulk, SackRef{6}));
        return r ? std::to_string(*r) : r.error()->message();
    }
    // Uses at() because v[name] would quietly insert a default handle for a misspelt name, while
    // at() throws.
    TraverserValue at(const std::string& name) { return TraverserValue::vertex(v.at(name)); }
};

TEST_F(GlobPathTest, WalksTreesNewestEdgeFirst) {
    // Children are emitted when their parent is expanded, and the child emitted last is expanded
    // first. For "**", root gives c2,c1; then c1 gives g1, g1 gives x, and only then c2 gives its
    // own x and g2.
    edges({{"root", "c1"}, {"root", "c2"}, {"c1", "g1"}, {"c2", "g2"}, {"g1", "x"}, {"c2", "x2"}});
    // Two different vertices now share the name "x", one below g1 and one below c2. Both have to
    // appear, which shows that repeats are dropped by vertex and not by name.
    g.set_vertex_property(v["x2"], "name", ElementProperty::string("x")).value();
    struct Row {
        std::string pattern;
        std::string out;
    };
    const std::vector<Row> rows = {
        {"*", "c2,c1"},
        {"**", "c2,c1,g1,x,x,g2"},
        {"c1/**", "g1,x"},
        {"**/x", "x,x"},
        {"*/g?", "g1,g2"},
        {"{c1,c2}/*", "g1,x,g2"},
        {"c3", ""},
        {"*/*/*/*", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.pattern);
        EXPECT_EQ(walk(step(row.pattern, by_name()), at("root")), row.out);
    }
}

TEST_F(GlobPathTest, DiamondsAndCyclesEmitEachVertexOnce) {
    // d can be reached through a and through b. Expanding a emits it first, and the later arrival
    // through b adds nothing.
    edges({{"root", "a"}, {"root", "b"}, {"a", "d"}, {"b", "d"}});
    EXPECT_EQ(walk(step("**", by_name()), at("root")), "b,a,d");
    EXPECT_EQ(walk(step("*/*", by_name()), at("root")), "d");
    // Outputs and counts agree, bulk included once bulks are merged.
    ctx.bulked = true;
    EXPECT_EQ(count(step("**", by_name()), at("root"), 3), "9");
    EXPECT_EQ(count(step("*/*", by_name()), at("root"), 3), "3");
    // process() does not repeat an output for its bulk: there are still three traversers, each
    // with bulk 3, as walk() checks.
    EXPECT_EQ(walk(step("**", by_name()), at("root"), 3), "b,a,d");
    // A bulk of 2^63 is already one above the largest signed 64-bit number, so even a single match
    // could not be counted.
    EXPECT_EQ(count(step("**", by_name()), at("root"), std::uint64_t{1} << 63),
              "The number of traversers at step 'glob_path' is too large to count (more than 2^63 - 1)");

    // A cycle back to the start, and one below it.
    edges({{"a", "root"}, {"d", "e"}, {"e", "d"}});
    // The edge from a back to root does not make the start vertex an output, and the loop between
    // d and e ends after each has been emitted once.
    EXPECT_EQ(walk(step("**", by_name()), at("root")), "b,a,d,e");
    EXPECT_EQ(count(step("**", by_name()), at("root")), "4");
}

TEST_F(GlobPathTest, DepthLimitReopensShorterWays) {
    // With a limit of 3, d is first met at depth 3 through a and c, where the walk must stop. It
    // is met again at depth 2 through b, and only that shorter way leaves room for e at depth 3.
    // Marking d as finished on the first visit would lose e; d is still emitted just once.
    edges({{"root", "a"}, {"root", "b"}, {"a", "c"}, {"c", "d"}, {"b", "d"}, {"d", "e"}});
    EXPECT_EQ(walk(step("**", by_name(), 3), at("root")), "b,a,c,d,e");
    EXPECT_EQ(walk(step("**", by_name(), 1), at("root")), "b,a");
    // This is the largest limit accepted; one more is refused in ArgumentErrorsInOrder.
    EXPECT_EQ(walk(step("**", by_name(), 4294967295), at("root")), "b,a,c,d,e");
    // Within two edges lie b, a, c and d. The nearest way to e takes three.
    EXPECT_EQ(count(step("**", by_name(), 2), at("root")), "4");
}

TEST_F(GlobPathTest, PruneWithAGlobWalkOfItsOwn) {
    // src holds main.rs and sub holds x.rs, so the walk stops at both, and lib, util.rs and the
    // .rs files never appear. docs has no direct .rs child and is entered, which yields sub and
    // guide.md.
    edges({{"root", "src"}, {"root", "docs"}, {"src", "main.rs"}, {"src", "lib"}, {"lib", "util.rs"},
           {"docs", "guide.md"}, {"docs", "sub"}, {"sub", "x.rs"}});
    // Directories that hold a .rs file directly are emitted but not descended into.
    auto inner = std::make_unique<StepGlobPath>("*.rs", std::nullopt, std::nullopt);
    // The inner walk needs its own match key; it does not take over the by() of the outer step,
    // and without one it would fail with an argument error.
    inner->push_modulator_by(By(By::Property{"name"}), "by");
    mv::traversal::AnonymousTraversal prune;
    prune.push_step(mv::traversal::GraphStep("glob_path", std::move(inner)));
    StepGlobPath outer("**", std::nullopt, std::move(prune));
    outer.push_modulator_by(By(By::Property{"name"}), "by");
    // The prune is rendered as an anonymous traversal, inner by() included, within the option map.
    EXPECT_EQ(outer.text(), "glob_path(\"**\", {prune: __.glob_path(\"*.rs\").by(\"name\")}).by(\"name\")");
    EXPECT_EQ(walk(outer, at("root")), "docs,src,sub,guide.md");
    EXPECT_EQ(count(outer, at("root")), "4");
    // With a depth limit the prune is never asked about the vertices at the limit.
    StepGlobPath limited("**", 1, outer.child_traversals_mut()[0]->clone());
    limited.push_modulator_by(By(By::Property{"name"}), "by");
    EXPECT_EQ(walk(limited, at("root")), "docs,src");
}

TEST_F(GlobPathTest, MatchKeysAndLabelFilter) {
    const auto root = add("root");
    const auto file = add("readme.md", {"file"});
    const auto tagged = add("t", {"x", "y"});
    // These two bypass add(), which would give them a text name. They are therefore absent from v
    // and are used through their handles.
    const auto nameless = g.add_vertex(std::nullopt, {"dir"}, mv::value::PropertyMap{{"size", ElementProperty::integer(5)}});
    const auto number = g.add_vertex(std::string("n5"), {"dir"}, mv::value::PropertyMap{{"name", ElementProperty::integer(5)}});
    ASSERT_TRUE(nameless && number);
    // Linked in this order, the children come out reversed: number, nameless, t, readme.md.
    for (auto c : {file, tagged, *nameless, *number}) ASSERT_TRUE(g.add_edge(std::nullopt, std::string("has"), root, c, {}).has_value());

    // A name that is missing or no text fits '*' but no literal segment.
    EXPECT_EQ(walk(step("*", by_name()), at("root")), "<not text>,<unnamed>,t,readme.md");
    EXPECT_EQ(walk(step("*.md", by_name()), at("root")), "readme.md");
    // The stored integer 5 is not turned into the text "5" for matching.
    EXPECT_EQ(walk(step("5", by_name()), at("root")), "");
    EXPECT_EQ(count(step("*", by_name()), at("root")), "4");
    // The vertex has the labels x and y, so a match on T.label does not depend on the label listed
    // first.
    EXPECT_EQ(walk(step("y", {By(By::Label{})}), at("root")), "t");
    // The id "n5" is what matches here. The output reads "<not text>" because name_of() prints the
    // name property, which is an integer.
    EXPECT_EQ(walk(step("n5", {By(By::Id{})}), at("root")), "<not text>");
    EXPECT_EQ(walk(step("*", {By(By::Property{"name"}), By(By::VertexLabels{{"file"}})}), at("root")), "readme.md");
    // The start vertex needs no label.
    EXPECT_EQ(walk(step("*", {By(By::Property{"name"}), By(By::VertexLabels{{"x", "file"}})}), at("root")), "t,readme.md");
    // A vertex property starts at its owner.
    EXPECT_EQ(walk(step("t", by_name()), TraverserValue::vertex_property(mv::value::SmallString("name"), root, true)), "t");
}

// Where a row has two mistakes, its message shows which check comes first: the pattern, then the
// by() modulators from left to right, then the depth.
TEST_F(GlobPathTest, ArgumentErrorsInOrder) {
    add("root");
    struct Row {
        std::string name;
        StepGlobPath s;
        TraverserValue in;
        std::string message;
    };
    const std::string by1 = "`glob_path()` cannot use its by() #1: ";
    const std::string by2 = "`glob_path()` cannot use its by() #2: ";
    std::vector<Row> rows;
    rows.push_back({"no by", step("**"), at("root"), by1 + "glob_path() needs a first by() naming the match key"});
    rows.push_back({"labels first", step("**", {By(By::VertexLabels{{"a"}})}), at("root"),
                    by1 + "the first by() is the match key; the vertex-label list goes into the second by()"});
    rows.push_back({"json path first", step("**", {By(By::JsonPath{"$.a"})}), at("root"),
                    by1 + "the match key must be a plain property name, not a jpath(..) path; glob_path() matches the "
                          "stored value of one property, use by(\"name\") instead"});
    rows.push_back({"order first", step("**", {By(By::OrderBy{mv::traversal::Order::Asc})}), at("root"),
                    by1 + "the match key must be a property key, T.id or T.label"});
    // The wrong second by() is reported before the surplus third one. In the row "three" the first
    // two are valid, so the third is named.
    rows.push_back({"two keys", step("**", {By(By::Property{"a"}), By(By::Property{"b"}), By(By::Id{})}), at("root"),
                    by2 + "the second by() must be a list of vertex labels"});
    rows.push_back({"empty labels", step("**", {By(By::Property{"a"}), By(By::VertexLabels{{}})}), at("root"),
                    by2 + "the vertex-label list is empty"});
    rows.push_back({"three", step("**", {By(By::Property{"a"}), By(By::VertexLabels{{"x"}}), By(By::Id{})}), at("root"),
                    "`glob_path()` cannot use its by() #3: glob_path() takes at most two by() modulators"});
    rows.push_back({"depth 0", step("**", by_name(), 0), at("root"),
                    "Invalid value for option 'glob_path.max_depth': must be at least 1, got 0"});
    rows.push_back({"depth -5", step("**", by_name(), -5), at("root"),
                    "Invalid value for option 'glob_path.max_depth': must be at least 1, got -5"});
    // One above the limit, and a value that would become 0 if it were cut to 32 bits, so it has to
    // be checked at full width.
    rows.push_back({"depth too big", step("**", by_name(), 4294967296), at("root"),
                    "Invalid value for option 'glob_path.max_depth': must be at most 4294967295, got 4294967296"});
    rows.push_back({"bad pattern before missing by", step("/a"), at("root"),
                    "Invalid glob pattern '/a' at position 0: a pattern cannot start with '/'"});
    rows.push_back({"bad by before bad depth", step("**", {}, 0), at("root"),
                    by1 + "glob_path() needs a first by() naming the match key"});
    // Everything about this step is valid, which leaves the type of the incoming value as the only
    // cause of the error.
    rows.push_back({"not a vertex", step("**", by_name()), TraverserValue::computed(ElementProperty::string("x")),
                    "Cast exception: expected type [vertex or vertexProperty or computed (linked to vertex)], got type "
                    "'computed'"});
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(walk(row.s, row.in), row.message);
        // Counting must refuse the same input with the same words as walking.
        EXPECT_EQ(count(row.s, row.in), row.message);
    }
}

TEST_F(GlobPathTest, RendersAsScriptText) {
    EXPECT_EQ(step("**/{a,b}", {By(By::Property{"name"}), By(By::VertexLabels{{"directory", "file"}})}).text(),
              "glob_path(\"**/{a,b}\").by(\"name\").by([\"directory\",\"file\"])");
    EXPECT_EQ(step("**", {By(By::Id{})}, 3).text(), "glob_path(\"**\", {max_depth: 3}).by(T.id)");
    // Rendering does not validate: a second by() that is no label list is refused when the step
    // runs, but it still has a text form.
    EXPECT_EQ(step("*", {By(By::Label{}), By(By::Count{})}).text(), "glob_path(\"*\").by(T.label).by(Count)");
}

// ---- sample(Scope.local)

class SampleLocalTest : public ::testing::Test {
 protected:
    mv::graph::TraversalGraph g;
    mv::traversal::TraversalGraphRun run{g};
    TraverserContext ctx{run};

    static TraverserValue ints(std::vector<std::int64_t> xs) {
        std::vector<TraverserValue> items;
        for (auto x : xs) items.push_back(TraverserValue::computed(ElementProperty::integer(x)));
        return TraverserValue::array(std::move(items));
    }
    // Insertion order a, b, c matters: the swap-removal test rebuilds the sample from a pool
    // listed in this order.
    static TraverserValue abc_map() {
        auto m = mv::value::StreamMap::with_capacity(3);
        m.insert(TraverserValue::computed_string("a"), TraverserValue::computed(ElementProperty::integer(1)));
        m.insert(TraverserValue::computed_string("b"), TraverserValue::computed(ElementProperty::integer(2)));
        m.insert(TraverserValue::computed_string("c"), TraverserValue::computed(ElementProperty::integer(3)));
        return TraverserValue::object(std::move(m));
    }
    // Compares values by their literal text: lists as [..], maps as #{..} and null as (). Order is
    // part of that text, so a reordered result fails.
    std::string text_of(const TraverserValue& v) {
        auto p = v.into_node_property(ctx.reader());
        if (!p) return "unreadable";
        std::string out;
        mv::value::literal::write_literal(out, *p);
        return out;
    }
    // Expects an output for every input, even an empty list or null: the step runs through
    // process_filter() but must not drop the traverser. Bulk 7 and path 5 have to come through
    // unchanged.
    TraverserValue sample(std::uint64_t n, TraverserValue in) {
        StepSampleLocal s(n);
        auto r = s.process_filter(ctx, Traverser(std::move(in), PathRef{5}, 7, SackRef{9}));
        EXPECT_TRUE(r.has_value() && r->has_value());
        EXPECT_EQ((*r)->bulk, 7u);
        EXPECT_EQ((*r)->path, PathRef{5});
        return std::move((*r)->value);
    }
};

TEST_F(SampleLocalTest, WholeCollectionsAndScalarsPassWithoutDrawing) {
    ctx.options.random_seed = 3;
    struct Row {
        std::string name;
        std::uint64_t n;
        TraverserValue in;
        std::string out;
    };
    // When n reaches the size, the collection keeps its order, and n = 0 gives an empty collection
    // of the same kind. A string counts as one value and is not sampled by character.
    const std::vector<Row> rows = {
        {"n equals size", 5, ints({1, 2, 3, 4, 5}), "[1, 2, 3, 4, 5]"},
        {"n beyond size", 9, ints({1, 2, 3, 4, 5}), "[1, 2, 3, 4, 5]"},
        {"zero of a list", 0, ints({1, 2}), "[]"},
        {"zero of a map", 0, abc_map(), "#{}"},
        {"empty list", 3, ints({}), "[]"},
        {"whole map", 3, abc_map(), "#{a: 1, b: 2, c: 3}"},
        {"string", 1, TraverserValue::computed_string("abc"), "\"abc\""},
        {"null", 1, TraverserValue::computed(ElementProperty::null()), "()"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(text_of(sample(row.n, row.in)), row.out);
    }
    // Nothing above touched the generator.
    EXPECT_FALSE(ctx.rng_slot.has_value());
    // A record comes out as a map, in its field order.
    auto rec = TraverserValue::record(
        std::make_shared<const std::vector<mv::value::SmallString>>(
            std::vector<mv::value::SmallString>{mv::value::SmallString("y"), mv::value::SmallString("x")}),
        {TraverserValue::computed(ElementProperty::integer(1)), TraverserValue::computed(ElementProperty::integer(2))});
    // 5 is more than the two fields, so both are kept, with y still before x.
    auto out = sample(5, std::move(rec));
    EXPECT_NE(out.as<mv::value::tv::Object>(), nullptr);
    EXPECT_EQ(text_of(out), "#{y: 1, x: 2}");
}

TEST_F(SampleLocalTest, DrawsDistinctItemsBySwapRemoval) {
    std::set<std::pair<std::string, std::string>> pairs;
    for (std::uint64_t seed = 0; seed < 200; ++seed) {
        // A generator left in the slot would carry on from the previous round, and the new seed
        // would have no effect.
        ctx.rng_slot.reset();
        ctx.options.random_seed = seed;
        auto out = sample(2, ints({1, 2, 3, 4, 5}));
        const auto* a = out.as<mv::value::tv::Array>();
        ASSERT_NE(a, nullptr);
        ASSERT_EQ(a->items.size(), 2u);
        const auto x = text_of(a->items[0]);
        const auto y = text_of(a->items[1]);
        // The five integers differ, so different texts mean that two different positions were
        // drawn.
        EXPECT_NE(x, y);
        pairs.insert({x, y});
    }
    // Five first items times four remaining second items make 20. Unordered pairs would give only
    // 10, so both orders must turn up. The seeds are fixed, so the outcome does not vary between
    // runs.
    EXPECT_EQ(pairs.size(), 20u);  // every ordered pair of distinct items

    // The same seed repeats the sample; the draws follow the swap removal.
    ctx.rng_slot.reset();
    ctx.options.random_seed = 11;
    const std::string first = text_of(sample(2, abc_map()));
    ctx.rng_slot.reset();
    // Replays the step's draws from the same seed. Bounds and order must match its own: first
    // below 3, then below 2 once an item is gone. Separate statements keep that order fixed.
    const auto j1 = mv::traversal::map_steps::step_sample_local::draw_below(ctx.rng(), 3);
    const auto j2 = mv::traversal::map_steps::step_sample_local::draw_below(ctx.rng(), 2);
    std::vector<std::string> pool = {"a: 1", "b: 2", "c: 3"};
    std::string want = "#{" + pool[j1];
    // The last entry fills the gap. If j1 is 0, the pool becomes c, b, and j2 = 0 then picks c,
    // giving "#{a: 1, c: 3}". Erasing and shifting would leave b, c and pick b instead.
    pool[j1] = pool.back();
    pool.pop_back();
    want += ", " + pool[j2] + "}";
    EXPECT_EQ(first, want);
}

TEST_F(SampleLocalTest, Renders) {
    EXPECT_EQ(StepSampleLocal(2).text(), "sample(Scope.local, 2)");
    // Zero is a valid size and is written out, not left off as a default.
    EXPECT_EQ(StepSampleLocal(0).text(), "sample(Scope.local, 0)");
}

}  // namespace
