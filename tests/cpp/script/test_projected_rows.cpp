// A path(), select() or project() of by() projections ending a script's traversal hands each
// traverser's projections to the script's result rows, no path value or record made. Each case
// runs with the shortcuts on and off, and the answer or error text must be the same; the cases
// the operator must leave to the plain step (a value no row holds, a by() that fails, two keys
// that are one, a caller reading the first results only, a by() child of another kind, a
// window) say so.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/alloc_tracking.hpp"
#include "test_terminal_result_support.hpp"
#include "traversal/physical/projected_rows.hpp"

namespace marrowvine::script {
namespace projected_rows_cases {

namespace physical = traversal::physical;

// Numbers, a float, texts, a boolean and a list under "w" (two vertices without it); parallel
// edges (one with "w"), a self loop, a two-cycle, an edge whose "w" is a text.
const std::string kSeed = std::string(R"(
g.add_v("a").property(T.id, "a1").property("w", 1).property("s", "one").iterate();
g.add_v("a").property(T.id, "a2").property("w", 7).property("s", "two").iterate();
g.add_v("b").property(T.id, "b1").property("w", 9.5).property("s", "x").iterate();
g.add_v("c").property(T.id, "c1").property("s", "c").iterate();
g.add_v("a").property(T.id, "iso").property("w", [1, 2]).iterate();
g.add_v("b").property(T.id, "b2").property("w", true).property("s", "y").iterate();
g.add_v("c").property(T.id, "c2").iterate();
g.add_e("e").from("a1").to("a2").property("w", 3).iterate();
)") + std::string(terminal_result_testing::kLoopEdges) + R"(
g.add_e("f").from("b2").to("iso").iterate();
g.add_e("f").from("b2").to("b1").property("w", "heavy").iterate();
)";

struct Case {
    const char* script;
    const char* expected;  // the answer's text, or a part of the error's
    bool rows;             // whether the operator hands the results on
};

const Case kCases[] = {
    {R"(g.v().out().out().path().by("w").to_list())", "[1, 7, 9.5], [1, 7, 7], [1, 7, 1]", true},
    {R"(g.v().out().out().path().by("s").by(T.id).to_list())", "[\"two\", \"b1\", \"c\"]", true},
    {R"(g.v("a1", "a1", "a2").out().path().by(T.label).to_list())", "[\"a\", \"b\"]", true},
    {R"(g.v().out_e().in_v().path().by("w").to_list())", "[true, \"heavy\", 9.5]", true},
    {R"(g.v().out_e().path().by(T.id).by("w").to_list())", "[[\"a1\", 3], [\"b2\", \"heavy\"]]", true},
    // A position without the key drops the path, the shared ones included.
    {R"(g.v("a2", "b1").out().path().by("s").by("w").to_list())", "[[\"two\", 9.5], [\"two\", 7], [\"two\", 1], [\"x\", 1]]", true},
    {R"(g.v().path().by("missing").to_list())", "[]", true},
    {R"(g.v("c2").out().path().by("w").to_list())", "[]", true},
    {R"(g.v("a1").repeat(__.out()).emit().times(2).path().by(T.id).to_list())", "[\"a1\", \"a2\", \"b1\"]", true},
    {R"(g.v().out().barrier().out().path().by("s").to_list())", "[\"y\", \"x\", \"one\"]", true},
    {R"(let p = g.v().out().out().path().by("s").to_list(); [p.len(), p[0], p[p.len() - 1]])",
     "[20, [\"one\", \"two\", \"x\"], [\"y\", \"x\", \"one\"]]", true},
    // Paths longer than eight and sixteen positions: each keeps its own projections while more are added.
    {R"(g.v("a1").repeat(__.out("e").limit(1)).times(17).path().by("s").by(T.id).to_list())",
     "[[\"one\", \"a2\", \"two\", \"a2\", \"two\", \"a2\", \"two\", \"a2\", \"two\", \"a2\", \"two\", \"a2\", "
     "\"two\", \"a2\", \"two\", \"a2\", \"two\", \"a2\"]]",
     true},
    {R"(g.v("a2").repeat(__.out("e").limit(2)).times(10).path().by("w").by("s").to_list())",
     "[[7, \"two\", 7, \"two\", 7, \"two\", 7, \"two\", 7, \"two\", 7], [7, \"two\", 7, \"two\", 7, \"two\", 7, "
     "\"two\", 7, \"two\", 1]]",
     true},
    // A list value is no row's: the plain step and the general conversion answer.
    {R"(g.v().out().path().by("w").to_list())", "[true, [1, 2]]", false},
    {R"(g.v().values("w").path().by(T.id).to_list())", "T.id can only be read", false},
    {R"(g.v().out().path().by(__.values("s")).to_list())", "[\"y\", \"x\"]", false},
    {R"(g.v().out().path().by("w").from("x").to_list())", "Property 'x' not found", false},
    {R"(g.v().out().path().by("s").next())", "[\"one\", \"two\"]", false},
    {R"(g.v().out().path().by("s").limit(2).to_list())", "[[\"one\", \"two\"], [\"one\", \"two\"]]", false},
    {R"(g.with("traversal.max_traversers", 5).v().out().path().by(T.id).to_list())", "exceeded (limit 5", false},
    // A budget charges the plain run's buffers, which the rows would not make; a deadline is kept.
    {R"(g.with("memory.limit", 100000000).v("b2").out().path().by("s").to_list())", "[[\"y\", \"x\"]]", false},
    {R"(g.with("evaluationTimeout", 100000).v("b2").out().path().by("s").to_list())", "[[\"y\", \"x\"]]", true},
    {R"(g.v().out().path().by("s").by("w").to_list())", "[\"y\", 9.5], [\"y\", [1, 2]]", false},
    {R"(g.v().union(__.out().path().by("s"), __.values("s")).to_list())", "[\"one\", \"two\"], \"one\"", false},
    // select() of the last objects labelled so, by keys; a missing label or key drops the traverser.
    {R"(g.v("a1", "a2", "b1").as("a").out().as("b").select("a", "b").by("s").to_list())",
     "[#{a: \"one\", b: \"two\"}, #{a: \"one\", b: \"two\"}, #{a: \"two\", b: \"x\"}", true},
    {R"(g.v().as("a").out().as("b").select("b", "a").by(T.id).by("w").to_list())", "#{a: true, b: \"iso\"}", true},
    {R"(g.v().as("a").out().as("b").out().as("a").select("a", "b").by(T.label).to_list())", "#{a: \"a\", b: \"b\"}", true},
    {R"(g.v("a2", "b1").as("a").out().choose(__.has_label("b"), __.as("x"), __.identity()).select("a", "x").by(T.id).to_list())",
     "[#{a: \"a2\", x: \"b1\"}]", true},
    {R"(g.v().as("a").out().as("b").select("a", "b").by("w").to_list())", "#{a: true, b: [1, 2]}", false},
    {R"(g.v("a1").aggregate("x").as("a").out().as("b").select("x", "b").by(T.id).to_list())", "T.id can only", false},
    {R"(g.v().as("a").out().as("b").select(Pop.all, "a", "b").by("s").to_list())", "Property 's' not found on element type 'list'", false},
    {R"(g.v().as("a").out().as("b").select("a", "b").to_list())", "#{a: #{id: \"a1\", label: \"a\", s: \"one\", w: 1}", false},
    // project() by keys and counted children; a key whose by() yields nothing is left out.
    {R"(g.v("a1", "a2", "b1", "c1").project("w", "d").by("w").by(__.out().count()).to_list())",
     "[#{d: 2, w: 1}, #{d: 3, w: 7}, #{d: 2, w: 9.5}, #{d: 1}]", true},
    {R"(g.e().project("l", "w").by(T.label).by("w").to_list())", "#{l: \"e\", w: 3}, #{l: \"e\"}", true},
    {R"(g.v("c2", "c1").project("x", "y", "z").by("s").by(T.id).to_list())",
     "[#{y: \"c2\"}, #{x: \"c\", y: \"c1\", z: \"c\"}]", true},
    {R"(g.v().project("w", "d").by("w").by(__.out().count()).to_list())", "#{d: 0, w: [1, 2]}", false},
    {R"(g.v().project("a", "a").by("w").by(T.id).to_list())", "#{a: \"a1\"}", false},
    {R"(g.v("a1").project("w").by(__.out().values("w").fold()).to_list())", "[#{w: [7, 7]}]", false},
    {R"(g.v().values("w").project("a", "b").by(T.id).by("w").to_list())", "T.id can only", false},
    {R"(g.v().project("a").by(__.out().count()).next())", "#{a: 2}", false},
};

TEST(ProjectedRows, AnswerAsThePlainRun) {
    auto g = terminal_result_testing::seeded_graph(kSeed);
    for (const Case& c : kCases) {
        const std::uint64_t before = physical::projected_rows_made();
        const std::string shortcut = terminal_result_testing::answer_text(g, c.script, true);
        const bool rows = physical::projected_rows_made() != before;
        EXPECT_EQ(shortcut, terminal_result_testing::answer_text(g, c.script, false)) << c.script;
        EXPECT_NE(shortcut.find(c.expected), std::string::npos) << c.script << "\n" << shortcut;
        // Where allocations are not counted (sanitizer builds) a memory limit may charge no
        // buffers, and then the rows are taken: only the answer is compared there.
        const bool budgeted = std::string_view(c.script).find("memory.limit") != std::string_view::npos;
        if (MV_COUNTS_OPERATOR_NEW || !budgeted) {
            EXPECT_EQ(rows, c.rows) << c.script;
        }
        // The shortcuts off, no operator runs.
        EXPECT_EQ(physical::projected_rows_made(), before + (rows ? 1 : 0)) << c.script;
    }
}

// Enough walks of two edges for a run to read a key's column (a few thousand reads first): small
// integers, floats, texts and vertices without the key, two edges out of each vertex.
const std::string kColumnSeed = R"(
for i in 0..1200 {
    let v = g.add_v(if i % 2 == 0 { "a" } else { "b" }).property(T.id, "v" + i);
    let r = i % 10;
    if r == 3 { v = v.property("w", i * 0.5); } else if r == 7 { v = v.property("w", "t" + (i % 3)); } else if r != 9 { v = v.property("w", i % 7); }
    v.iterate();
}
for i in 0..1200 {
    g.add_e("e").from("v" + i).to("v" + ((i * 7) % 1200)).iterate();
    g.add_e("e").from("v" + i).to("v" + ((i * 3 + 1) % 1200)).iterate();
}
)";

// Rows whose values are read from the key's column: taken as the column holds them, they are the
// plain run's, the first run (which asks for the column part way) and the next (which reads it
// from the start) alike; a label selected twice keeps its last read, column or not.
TEST(ProjectedRows, ColumnValuesAsThePlainRun) {
    auto g = terminal_result_testing::seeded_graph(kColumnSeed);
    const char* const scripts[] = {
        R"(g.v().out().out().path().by("w").to_list())",
        R"(g.v().out().out().path().by("w").by(T.id).to_list())",
        R"(g.v().both().project("w", "d").by("w").by(__.out().count()).to_list())",
        R"(g.v().as("a").out().out().as("b").select("a", "b", "a").by("w").by("w").by(T.id).to_list())",
        R"(g.v().as("a").out().out().as("b").select("a", "b", "a").by(T.id).by(T.label).by("w").to_list())",
    };
    for (const char* script : scripts) {
        const std::string plain = terminal_result_testing::answer_text(g, script, false);
        for (int run = 0; run < 2; ++run) {
            const std::uint64_t before = physical::projected_rows_made();
            EXPECT_EQ(terminal_result_testing::answer_text(g, script, true), plain) << script << " run " << run;
            EXPECT_EQ(physical::projected_rows_made(), before + 1) << script;
        }
    }
}

// Counted children of project() read from the degrees the store keeps (made on the second ask):
// each direction, a child with labels (counted the general way) beside them, and the counts after
// a write, which the degrees made before it no longer hold.
TEST(ProjectedRows, DegreeCountsAsThePlainRun) {
    auto g = terminal_result_testing::seeded_graph(kColumnSeed);
    const char* const scripts[] = {
        R"(g.v().project("o", "i", "b").by(__.out().count()).by(__.in_().count()).by(__.both().count()).to_list())",
        R"(g.v().out().project("w", "e", "l").by("w").by(__.in_e().count()).by(__.out("e").count()).to_list())",
        R"(g.v().both().project("d").by(__.in_().count()).to_list())",
    };
    const auto same = [&](const char* when) {
        for (const char* script : scripts) {
            const std::string plain = terminal_result_testing::answer_text(g, script, false);
            for (int run = 0; run < 3; ++run) {
                const std::uint64_t before = physical::projected_rows_made();
                EXPECT_EQ(terminal_result_testing::answer_text(g, script, true), plain) << script << " " << when;
                EXPECT_EQ(physical::projected_rows_made(), before + 1) << script;
            }
        }
    };
    same("before the write");
    terminal_result_testing::answer_text(
        g, R"(for i in 0..40 { g.add_e("f").from("v" + i).to("v" + (i * 2)).iterate(); } g.v("v5").drop().iterate();)",
        true);
    same("after the write");
}

}  // namespace projected_rows_cases
}  // namespace marrowvine::script
