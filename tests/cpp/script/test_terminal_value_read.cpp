// to_list() and next() of a vertex scan, filters, limits and one values(key)
// take the stored values straight from the store. Each case runs with that
// read on and off (every shortcut off), and with the optimizer off, and the script's answer or error
// text must be the same every time; the cases the read must leave to the plain
// run say so.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "test_terminal_result_support.hpp"
#include "traversal/physical/stored_value_read.hpp"
#include "value/key_table.hpp"

namespace marrowvine::script {
namespace value_read_cases {

namespace direct_run = traversal::direct_run;

// Mixed values under one key (numbers, text, booleans, lists, maps), vertices
// without it, a stored "id" property, two removed vertices leaving free slots, and edges
// between them: one each, self-loops and parallel edges.
constexpr const char* kSeed = R"(
for i in 0..40 {
  let v = g.add_v(if i % 3 == 0 { "a" } else { "b" }).property(T.id, "v" + i);
  if i % 5 != 0 { v = v.property("w", if i % 7 == 0 { "s" + i } else if i % 11 == 0 { i * 1.5 } else { i }); }
  if i % 13 == 0 { v = v.property("w", [i, i + 1]); }
  if i % 17 == 0 { v = v.property("w", #{k: i}); }
  if i % 19 == 0 { v = v.property("w", true); }
  if i % 23 == 0 { v = v.property("id", "own" + i); }
  v.iterate();
}
for i in 0..40 {
  g.add_e("x").from("v" + i).to("v" + (i * 7 + 3) % 40).iterate();
  if i % 5 == 0 { g.add_e("y").from("v" + i).to("v" + i).iterate(); }
  if i % 6 == 0 { g.add_e("x").from("v" + i).to("v" + (i * 7 + 3) % 40).iterate(); }
}
g.v("v4").drop().iterate();
g.v("v8").drop().iterate();
)";

std::shared_ptr<graph::shared::Graph> seeded() { return terminal_result_testing::seeded_graph(kSeed); }

// The live heap a memory error reports differs from run to run.
std::string without_heap_figures(std::string text) {
    static const std::regex figure("reached [0-9]+");
    return std::regex_replace(text, figure, "reached N");
}

// `shortcuts` false runs every step on the general executor.
std::string answer(const std::shared_ptr<graph::shared::Graph>& g, const std::string& script, bool shortcuts = true) {
    ScriptLimits limits;
    limits.shortcuts = shortcuts;
    auto v = eval::eval_value_with_limits(g, script, {}, limits, nullptr);
    return v ? dynamic::dynamic_text(*v) : "error: " + without_heap_figures(v.error().text());
}

struct Case {
    const char* script;
    bool direct;  // whether the read takes it
};

const Case kCases[] = {
    {"g.v().values(\"w\").to_list()", true},
    {"g.v().values(\"w\").next()", true},
    {"g.v().values(\"absent\").to_list()", true},
    {"g.v().values(\"absent\").next()", true},
    {"g.v().limit(6).values(\"w\").to_list()", true},
    {"g.v().limit(0).values(\"w\").to_list()", true},
    {"g.v().values(\"w\").limit(6).to_list()", true},
    {"g.v().limit(20).values(\"w\").limit(3).to_list()", true},
    {"g.v().has_label(\"a\").values(\"w\").to_list()", true},
    {"g.v().has_label(\"a\", \"b\").limit(9).values(\"w\").to_list()", true},
    {"g.v().has_label(\"a\").has_label(\"a\", \"b\").values(\"w\").next()", true},
    {"g.v(\"v3\", \"v1\", \"v3\", \"v4\", \"nobody\").values(\"w\").to_list()", true},
    {"g.v(\"v3\", \"v1\", \"v3\").limit(2).values(\"w\").to_list()", true},
    {"g.v().has(\"w\", P.gt(10)).values(\"w\").to_list()", true},
    {"g.v().has(\"w\", P.gt(10)).limit(3).values(\"w\").to_list()", true},
    {"g.v().has(\"w\", \"s14\").values(\"w\").to_list()", true},
    {"g.v().has(\"w\").limit(4).values(\"w\").next()", true},
    {"g.v().has(\"w\", P.gt(\"x\")).values(\"w\").to_list()", true},
    {"g.v().has_id(\"v13\", \"v17\").values(\"w\").to_list()", true},
    {"let t = g.v().values(\"w\"); [t.to_list(), t.limit(2).to_list(), t.next()]", true},
    {"g.v().id().to_list()", true},
    {"g.v().has_label(\"a\").limit(5).id().to_list()", true},
    {"g.v().out().values(\"w\").to_list()", true},
    {"g.v().out().id().to_list()", true},
    {"g.v(\"v3\", \"v1\", \"v3\").both().id().to_list()", true},
    {"g.v().limit(7).in_().id().to_list()", true},
    // The last walk of a longer level, read from the batch the steps before it made where
    // each of its traversers is a vertex alone (bulk 1, no path).
    {"g.v(\"v1\", \"v2\").out().out().values(\"w\").to_list()", true},
    {"g.v(\"v1\", \"v2\").out().out().id().to_list()", true},
    {"g.v(\"v1\", \"v2\").out().out().value_map().to_list()", true},
    {"g.v(\"v1\", \"v2\").out().out().element_map().to_list()", true},
    {"g.v(\"v1\", \"v2\").out().out().values(\"absent\").to_list()", true},
    {"g.v().out().dedup().out().values(\"w\").to_list()", true},
    {"g.v().out().dedup().in_().values(\"w\").to_list()", true},
    {"g.v().out().dedup().both(\"y\").id().to_list()", true},
    {"g.v().has_label(\"a\").out().dedup().out(\"x\").values(\"w\").to_list()", true},
    {"g.v().out().dedup().has(\"w\", P.gt(10)).out().values(\"w\").to_list()", true},
    {"g.v().out().dedup().limit(5).out().values(\"w\").to_list()", true},
    {"g.v().out().dedup().out().dedup().out().values(\"w\").to_list()", true},
    {"g.with_sack(1).v().out().dedup().out().values(\"w\").to_list()", true},
    {"g.with(\"traversal.max_traversers\", 200).v().out().dedup().both().values(\"w\").to_list()", true},
    {"g.with(\"evaluationTimeout\", 100000).v().out().dedup().out().values(\"w\").to_list()", true},
    // A fold() ending such a level: its one list holds what the results would be, read whole.
    {"g.v().values(\"w\").fold().next()", true},
    {"g.v().values(\"w\").fold().to_list()", true},
    {"g.v().limit(6).values(\"w\").fold().next()", true},
    {"g.v().values(\"absent\").fold().next()", true},
    {"g.v().out().values(\"w\").fold().next()", true},
    {"g.v(\"v3\", \"v1\", \"v3\").both().id().fold().next()", true},
    {"g.v().out().dedup().out().values(\"w\").fold().next()", true},
    {"g.v(\"v1\", \"v2\").out().out().element_map().fold().next()", true},
    {"g.v().values(\"w\").fold().unfold().to_list()", false},
    {"g.v().values(\"w\").fold(0, Operator.sum).next()", false},
    {"g.v().out().out().values(\"w\").fold().next()", false},
    // Merged between the walks (a vertex met twice), in a path, read in part, or past a limit:
    // the plain run's.
    {"g.v().out().out().values(\"w\").to_list()", false},
    {"g.v(\"v3\", \"v3\").out().out().values(\"w\").to_list()", false},
    {"g.v().out().dedup().out().values(\"w\").next()", false},
    {"g.v().out().dedup().out().values(\"w\").limit(3).to_list()", false},
    {"g.v().out().dedup().out().path().to_list()", false},
    {"g.v().as(\"s\").out().dedup().out().where(P.neq(\"s\")).values(\"w\").to_list()", false},
    {"g.v().out().dedup().out_e().values(\"w\").to_list()", false},
    {"g.with(\"traversal.max_traversers\", 60).v().out().dedup().both().values(\"w\").to_list()", false},
    {"g.with(\"traversal.max_traversers\", 40).v().out().dedup().out().values(\"w\").to_list()", false},
    {"g.with(\"memory.limit\", 1).v().out().dedup().out().values(\"w\").to_list()", false},
    // Left to the plain run.
    {"g.v().values(\"id\").to_list()", false},
    {"g.v().values(\"label\").to_list()", false},
    {"g.v().values(\"w\", \"id\").to_list()", false},
    {"g.v().values().to_list()", false},
    {"g.e().values(\"w\").to_list()", false},
    {"g.v().out().values(\"w\").next()", false},
    {"g.v().out().out().id().to_list()", false},
    {"g.v().out().limit(2).id().to_list()", false},
    {"g.v().out().has_label(\"a\").id().to_list()", false},
    {"g.v().out_e().id().to_list()", false},
    {"g.v().out().id().limit(3).to_list()", false},
    {"g.with(\"traversal.max_traversers\", 40).v().out().id().to_list()", false},
    {"g.v().as(\"x\").values(\"w\").to_list()", false},
    {"g.v().values(\"w\").dedup().to_list()", false},
    {"g.v().values(\"w\").is(P.gt(3)).to_list()", false},
    {"g.v().values(\"w\").range(1, 3).to_list()", false},
    {"g.v().values(\"w\").execute().results", false},
    {"g.v().values(\"w\").count().next()", false},
    {"g.with(\"traversal.max_traversers\", 5).v().limit(2).values(\"w\").to_list()", false},
    {"g.with(\"traversal.max_traversers\", 5).v().values(\"w\").next()", false},
    {"g.with(\"traversal.max_traversers\", 37).v(\"v1\", \"v2\").values(\"w\").to_list()", true},
    {"g.with(\"memory.limit\", 1).v().values(\"w\").to_list()", false},
    {"g.with(\"evaluationTimeout\", 100000).v().values(\"w\").to_list()", true},
    {"g.with_sack(1).v().values(\"w\").to_list()", true},
    {"g.v().simple_path().values(\"w\").to_list()", false},
};

const char* kNoOptimizer = "with(\"optimizer.disabled\", [\"all\"]).";

// The script with every traversal started from g. run without the optimizer.
std::string unoptimized(std::string script) {
    for (std::size_t at = 0; (at = script.find("g.", at)) != std::string::npos; at += 2) {
        if (at > 0 && (std::isalnum(static_cast<unsigned char>(script[at - 1])) || script[at - 1] == '_')) continue;
        script.insert(at + 2, kNoOptimizer);
    }
    return script;
}

TEST(TerminalValueRead, AnswersAsThePlainRun) {
    auto g = seeded();
    for (const Case& c : kCases) {
        const std::uint64_t before = direct_run::value_reads_made();
        const std::string direct = answer(g, c.script);
        const std::uint64_t made = direct_run::value_reads_made() - before;
        const std::string plain = answer(g, c.script, false);
        EXPECT_EQ(direct, plain) << c.script;
        EXPECT_EQ(made > 0, c.direct) << c.script << "\n" << direct;
        EXPECT_EQ(direct_run::value_reads_made() - before, made) << c.script;

        // Without the optimizer a label test stays a filter, which keeps the scan's
        // slot order where the optimized label scan lists each label in turn.
        const std::string unopt = unoptimized(c.script);
        const std::string unopt_plain = answer(g, unopt, false);
        EXPECT_EQ(answer(g, unopt), unopt_plain) << unopt;
    }
}

// The answers themselves, so that the comparison above compares something.
TEST(TerminalValueRead, ReadsStoredValuesInScanOrder) {
    auto g = seeded();
    // v4 and v8 are gone; v5 and v10 hold no value.
    EXPECT_EQ(answer(g, "g.v().limit(9).values(\"w\").to_list()"), "[true, 1, 2, 3, 6, \"s7\", 9]");
    EXPECT_EQ(answer(g, "g.v(\"v13\", \"v17\", \"v13\").values(\"w\").to_list()"), "[[13, 14], #{k: 17}, [13, 14]]");
    EXPECT_EQ(answer(g, "g.v().values(\"absent\").next()"), "()");
    EXPECT_EQ(answer(g, "g.v().has_label(\"a\").values(\"w\").limit(3).to_list()"), "[true, 3, 6]");
}

// A level the read takes inside a larger script value: a list left in the result.
TEST(TerminalValueRead, ResultListsLeftInTheScriptValue) {
    auto g = seeded();
    const std::string script = "[g.v().limit(3).values(\"w\"), #{x: g.v(\"v2\").values(\"w\")}]";
    const std::string plain = answer(g, "let r = " + script + "; [r[0].to_list(), r[1].x.to_list()]", false);
    EXPECT_EQ(answer(g, "let r = " + script + "; [r[0].to_list(), r[1].x.to_list()]"), plain);
    EXPECT_EQ(plain, "[[true, 1, 2], [2]]");
}

// Ids met by a walk, of every form a vertex's id key tells apart: numbers (the largest that a
// key holds among them), numbers too wide for one, texts that read as no number ("007", "-1"),
// and vertices met twice, through parallel edges and a self-loop, with a removed vertex's slot
// taken again by one of another id.
constexpr const char* kNumberedSeed = R"(
let ids = ["0", "7", "42", "007", "-1", "x", "4294967292", "4294967293", "4294967294", "4294967295",
           "99999999999999999999", "18446744073709551615", "1e3", "12a"];
for id in ids { g.add_v("n").property(T.id, id).iterate(); }
g.add_v("h").property(T.id, "hub").iterate();
g.add_v("h").property(T.id, "9").iterate();
for id in ids { g.add_e("e").from("hub").to(id).iterate(); g.add_e("e").from(id).to("9").iterate(); }
g.add_e("e").from("hub").to("7").iterate();
g.add_e("e").from("hub").to("hub").iterate();
g.v("42").drop().iterate();
g.add_v("n").property(T.id, "43").iterate();
g.add_e("e").from("hub").to("43").iterate();
)";

TEST(TerminalValueRead, IdsAfterAWalkAreTheStoredIds) {
    auto g = terminal_result_testing::seeded_graph(kNumberedSeed);
    const char* const scripts[] = {
        "g.v(\"hub\").out().id().to_list()",
        "g.v(\"hub\", \"9\", \"hub\").both().id().to_list()",
        "g.v(\"9\").in_().id().to_list()",
        "g.v().out().id().to_list()",
    };
    for (const char* script : scripts) {
        const std::uint64_t before = direct_run::value_reads_made();
        const std::string direct = answer(g, script);
        EXPECT_GT(direct_run::value_reads_made(), before) << script;
        EXPECT_EQ(direct, answer(g, script, false)) << script;
    }
    // Newest edge first.
    EXPECT_EQ(answer(g, "g.v(\"hub\").out().id().to_list()"),
              "[\"43\", \"hub\", \"7\", \"12a\", \"1e3\", \"18446744073709551615\", \"99999999999999999999\", "
              "\"4294967295\", \"4294967294\", \"4294967293\", \"4294967292\", \"x\", \"-1\", \"007\", \"7\", "
              "\"0\"]");
}

// Values read from the key's column at a walk's ends, of every form a column holds them in:
// bytes ("b"), integers too wide for a byte ("n"), floats alone with vertices lacking the key
// ("f"), and integers, floats, texts and other values under one key ("m").
constexpr const char* kColumnSeed = R"(
for i in 0..60 {
  let v = g.add_v(if i % 2 == 0 { "a" } else { "b" }).property(T.id, "c" + i).property("b", i % 9);
  if i % 5 != 0 { v = v.property("n", if i == 7 { 100000 } else { i - 30 }); }
  if i % 4 != 0 { v = v.property("f", i * 0.25); }
  v = v.property("m", if i % 3 == 0 { i * 0.5 } else if i % 7 == 0 { "t" + i } else if i % 11 == 0 { true } else { i });
  v.iterate();
}
for i in 0..60 {
  g.add_e("x").from("c" + i).to("c" + (i * 7 + 3) % 60).iterate();
  g.add_e("y").from("c" + i).to("c" + (i + 1) % 60).iterate();
  if i % 10 == 0 { g.add_e("x").from("c" + i).to("c" + i).iterate(); }
}
)";

TEST(TerminalValueRead, WalkEndsReadFromEveryFormOfColumn) {
    auto g = terminal_result_testing::seeded_graph(kColumnSeed);
    const char* const walks[] = {
        "g.v(\"c1\", \"c2\", \"c3\").out().out().values",
        "g.v(\"c1\", \"c2\", \"c10\").both(\"y\").out(\"x\").values",
        "g.v().out().dedup().in_(\"x\").values",
        "g.v().has_label(\"a\").both().values",
    };
    for (const char* key : {"b", "n", "f", "m"}) {
        for (const char* walk : walks) {
            const std::string script = std::string(walk) + "(\"" + key + "\").to_list()";
            const std::string plain = answer(g, script, false);
            // The column is made on the second ask: the later runs read from it.
            for (int run = 0; run < 3; ++run) {
                const std::uint64_t before = direct_run::value_reads_made();
                EXPECT_EQ(answer(g, script), plain) << script << " run " << run;
                EXPECT_GT(direct_run::value_reads_made(), before) << script;
            }
        }
        auto read = g->read();
        ASSERT_TRUE(read);
        EXPECT_NE(read->graph().kept_vertex_column(value::key_table::find(key)), nullptr) << key;
    }
    // The answers themselves (newest edge first): c1 -x-> c10 -x-> {c10, c13}, c2 -x-> c17 -x-> c2;
    // c10 -> {c10, c11, c13}, c11 -> {c12, c20}, c13 -> {c14, c34}.
    EXPECT_EQ(answer(g, "g.v(\"c1\", \"c2\").out(\"x\").out(\"x\").values(\"f\").to_list()"), "[2.5, 3.25, 0.5]");
    EXPECT_EQ(answer(g, "g.v(\"c10\").out().out().values(\"m\").to_list()"), "[10, true, 13, 6.0, 20, \"t14\", 34]");
    EXPECT_EQ(answer(g, "g.v(\"c10\").out().out().values(\"n\").to_list()"), "[-19, -17, -18, -16, 4]");
}

}  // namespace value_read_cases
}  // namespace marrowvine::script
