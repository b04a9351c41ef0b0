// A sack() read by the reduction right after it folds each sack where it lies, and
// sack(Operator) changes its traversers in place. Each case runs with the shortcuts on and
// off, and the answer or error text must be the same: a fold that fails or meets a limit gives
// way to the plain run, which then meets it where it would have.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace sack_fold_cases {

struct SeedVertex {
    const char* label;
    const char* id;
    const char* properties;  // property() calls after the id's
};
struct SeedEdge {
    const char* from;
    const char* to;
};

// A script adding the vertices and "e" edges, then reading a "w" column twice, which makes the key's
// column.
std::string seed_script(std::initializer_list<SeedVertex> vertices, std::initializer_list<SeedEdge> edges) {
    std::string out = "\n";
    for (const SeedVertex& v : vertices)
        out += fmt::format("g.add_v(\"{}\").property(T.id, \"{}\"){}.iterate();\n", v.label, v.id, v.properties);
    for (const SeedEdge& e : edges) out += fmt::format("g.add_e(\"e\").from(\"{}\").to(\"{}\").iterate();\n", e.from, e.to);
    for (int read = 0; read < 2; ++read) out += "g.v().has(\"w\", P.gt(-100)).count().next();\n";
    return out;
}

// Parallel edges, a self loop, a float, a text, a vertex without "w" and integers near the
// int64 end.
const std::string kSeed = seed_script(
    {
        {"a", "a1", R"(.property("w", 3))"},
        {"a", "a2", R"(.property("w", -4))"},
        {"c", "c1", R"(.property("w", 2.5))"},
        {"d", "d1", ""},
        {"t", "t1", R"(.property("w", "x"))"},
        {"b", "big", R"(.property("w", 9223372036854775000))"},
    },
    {{"a1", "a2"}, {"a1", "a2"}, {"a1", "a1"}, {"a1", "c1"}, {"a2", "a1"}, {"a2", "d1"}, {"c1", "a2"}, {"d1", "a1"}});

const terminal_result_testing::ShortcutCase kCases[] = {
    {R"(g.with_sack(0).v("a1", "a2", "c1", "d1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().sum().next())",
     "24"},
    {R"(g.with_sack(0).v("a1", "a2", "c1", "d1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().max().next())",
     "6"},
    {R"(g.with_sack(2).with("bulk.merge", true).v("a1", "a2", "c1", "d1").out().out().barrier().sack().sum().next())", "40"},
    {R"(g.with_sack(4611686018427387904).with("bulk.merge", true).v("a1", "a1").barrier().sack().sum().next())",
     "overflowed"},
    {R"(g.with_sack(0).v("big", "big").sack(Operator.sum).by("w").sack().sum().next())", "overflowed"},
    {R"(g.with_sack("s").v("a1", "a2").sack().sum().next())", "Cast exception"},
    {R"(g.with_sack("s").v("a1", "a2").sack().min().next())", "s"},
    {R"(g.with_sack(0).v("a1", "t1").sack(Operator.assign).by("w").sack().max().next())", "cannot order"},
    {R"(g.with_sack([1]).v("a1").sack().max().next())", "cannot order"},
    {R"(g.v("a1", "a2").sack().sum().to_list())", "[]"},
    {R"(g.with_sack(0).v("d1", "a1", "d1", "c1", "a2", "d1").sack(Operator.sum).by("w").sack().to_list())",
     "[3, 2.5, -4]"},
    {R"(g.with_sack(0).v("a1", "t1").sack(Operator.sum).by("w").sack().sum().next())", "cannot combine"},
    {R"(g.with("traversal.max_traversers", 4).with_sack(0).v("a1", "a2").out().sack(Operator.sum).by("w").sack().sum().next())",
     "exceeded (limit 4, reached 6)"},
    {R"(g.with_sack(1).v("a1").out().sack(Operator.sum).by("w").sack().sum().out().to_list())", "Step #5"},
};

TEST(SackFolds, AnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kSeed), kCases);
}

// Integers along every walk but from "fs" (to a float) and "ss" (to a text), a vertex without "w",
// parallel edges and a self-loop: the walk fold sums the sacks of walks from the others.
const std::string kIntegerSeed = seed_script(
    {
        {"p", "p1", R"(.property("w", 1).property("u", 2))"},
        {"p", "p2", R"(.property("w", 10))"},
        {"p", "p3", R"(.property("w", 100))"},
        {"p", "p4", ""},
        {"p", "q1", R"(.property("w", 0))"},
        {"p", "fs", R"(.property("w", 0))"},
        {"p", "f1", R"(.property("w", 0.5))"},
        {"p", "ss", R"(.property("w", 0))"},
        {"p", "s1", R"(.property("w", "x"))"},
    },
    {{"p1", "p2"},
     {"p1", "p2"},
     {"p1", "p1"},
     {"p1", "p4"},
     {"p2", "p3"},
     {"p2", "p1"},
     {"p4", "p1"},
     {"q1", "p2"},
     {"fs", "f1"},
     {"ss", "s1"}});

// p1's walks of two hops: p2 (10) then p3 (100) or p1 (1), twice over the parallel edges; p1 (1)
// then p2, p2, p1 or p4 (dropped, no "w"); p4 dropped at the first hop.
const terminal_result_testing::ShortcutCase kWalkCases[] = {
    {R"(g.with_sack(0).v("p1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().sum().next())",
     "266"},
    {R"(g.with_sack(0).v("p1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().min().next())",
     "2"},
    {R"(g.with_sack(0).v("p1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().max().next())",
     "110"},
    {R"(g.with_sack(0).v("p1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().mean().next())",
     "38.0"},
    {R"(g.with_sack(0).v("p1", "p1", "q1").out().sack(Operator.sum).by("w").sack(Operator.sum).by("u").sack().sum().next())",
     "6"},
    {R"(g.with_sack(0).v("p1", "fs").out().sack(Operator.sum).by("w").sack().sum().next())", "21.5"},
    {R"(g.with_sack(0).v("p1", "ss").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().sum().next())",
     "cannot combine"},
    {R"(g.with_sack(9223372036854775797).v("q1").out().sack(Operator.sum).by("w").sack().sum().next())",
     "9223372036854775807"},
    {R"(g.with_sack(9223372036854775798).v("q1").out().sack(Operator.sum).by("w").sack().sum().next())", "overflowed"},
    {R"(g.with_sack(4611686018427387894).v("q1", "q1").out().sack(Operator.sum).by("w").sack().sum().next())",
     "overflowed"},
    {R"(g.with("traversal.max_traversers", 7).with_sack(0).v("p1").out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().sum().next())",
     "exceeded (limit 7"},
    {R"(g.with_sack(0).v().out().sack(Operator.sum).by("w").sack().sum().next())", "cannot combine"},
    {R"(g.with_sack(1).v("p1", "p2").local(__.out().sack(Operator.sum).by("w").out().sack(Operator.sum).by("w").sack().sum()).to_list())",
     "["},
};

TEST(SackFolds, WalkSumsAnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kIntegerSeed),
                                                         kWalkCases);
}

// Floats that lose bits against each other (1e16 and 2.5), so that each order of adding gives
// its own total; an integer zero, an infinity, a vertex without "w". Sacks merged by mult, minus
// and div steps go to the reduction one walk at a time, in walk order.
const std::string kFloatSeed = seed_script(
    {
        {"v", "s1", R"(.property("w", 1))"},
        {"v", "s2", R"(.property("w", 2))"},
        {"v", "m1", R"(.property("w", 3))"},
        {"v", "m2", R"(.property("w", 4))"},
        {"v", "h1", R"(.property("w", 1e16))"},
        {"v", "h2", R"(.property("w", 2.5))"},
        {"v", "h3", R"(.property("w", 1.0))"},
        {"v", "i1", R"(.property("w", 1.0 / 0.0))"},
        {"v", "z1", R"(.property("w", 0))"},
        {"v", "n1", R"(.property("w", -1e16))"},
        {"v", "k1", ""},
    },
    {{"s1", "m1"},
     {"s2", "m2"},
     {"m1", "h2"},
     {"m1", "h1"},
     {"m2", "h3"},
     {"m2", "k1"},
     {"s1", "i1"},
     {"s2", "z1"},
     {"i1", "z1"},
     {"z1", "n1"},
     {"k1", "h3"}});

const terminal_result_testing::ShortcutCase kMergedCases[] = {
    {R"(g.with_sack(1.0).v("s1", "s2").out().out().sack(Operator.mult).by("w").sack().sum().next())", "3.0"},
    {R"(g.with_sack(1.0).v("s2", "s1").out().out().sack(Operator.mult).by("w").sack().sum().next())", "2.5"},
    {R"(g.with_sack(1.0).v("s1", "s2", "s1").out().out().sack(Operator.mult).by("w").sack().sum().next())", "1"},
    {R"(g.with_sack(1.0).v("s1", "s2").out().out().sack(Operator.mult).by("w").sack().mean().next())", "0.6"},
    {R"(g.with_sack(2).v("s2").out().sack(Operator.minus).by("w").out().sack(Operator.mult).by("w").sack().max().next())",
     "-2"},
    {R"(g.with_sack(3).v("s2", "s2").out().sack(Operator.mult).by("w").sack().sum().next())", "24"},
    {R"(g.with_sack(1.0).v("s1", "s2").out().sack(Operator.mult).by("w").out().sack(Operator.mult).by("w").sack().sum().next())",
     "NaN"},
    {R"(g.with_sack(4).v("s2").out().sack(Operator.div).by("w").sack().sum().next())", "division by zero"},
    {R"(g.with("traversal.max_traversers", 4).with_sack(1.0).v("s1", "s2").out().out().sack(Operator.mult).by("w").sack().sum().next())",
     "exceeded (limit 4"},
};

TEST(SackFolds, MergedWalkSacksAnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kFloatSeed),
                                                         kMergedCases);
}

}  // namespace sack_fold_cases
}  // namespace marrowvine::script
