// A sack() read by the reduction right after it folds each sack where it lies, and
// sack(Operator) changes its traversers in place. Each case runs with the shortcuts on and
// off, and the answer or error text must be the same: a fold that fails or meets a limit gives
// way to the plain run, which then meets it where it would have.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace sack_fold_cases {

// Parallel edges, a self loop, a float, a text, a vertex without "w" and integers near the
// int64 end; the key's column made by the two reads at the end.
constexpr const char* kSeed = R"(
g.add_v("a").property(T.id, "a1").property("w", 3).iterate();
g.add_v("a").property(T.id, "a2").property("w", -4).iterate();
g.add_v("c").property(T.id, "c1").property("w", 2.5).iterate();
g.add_v("d").property(T.id, "d1").iterate();
g.add_v("t").property(T.id, "t1").property("w", "x").iterate();
g.add_v("b").property(T.id, "big").property("w", 9223372036854775000).iterate();
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("e").from("a1").to("a1").iterate();
g.add_e("e").from("a1").to("c1").iterate();
g.add_e("e").from("a2").to("a1").iterate();
g.add_e("e").from("a2").to("d1").iterate();
g.add_e("e").from("c1").to("a2").iterate();
g.add_e("e").from("d1").to("a1").iterate();
g.v().has("w", P.gt(-100)).count().next();
g.v().has("w", P.gt(-100)).count().next();
)";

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
constexpr const char* kIntegerSeed = R"(
g.add_v("p").property(T.id, "p1").property("w", 1).property("u", 2).iterate();
g.add_v("p").property(T.id, "p2").property("w", 10).iterate();
g.add_v("p").property(T.id, "p3").property("w", 100).iterate();
g.add_v("p").property(T.id, "p4").iterate();
g.add_v("p").property(T.id, "q1").property("w", 0).iterate();
g.add_v("p").property(T.id, "fs").property("w", 0).iterate();
g.add_v("p").property(T.id, "f1").property("w", 0.5).iterate();
g.add_v("p").property(T.id, "ss").property("w", 0).iterate();
g.add_v("p").property(T.id, "s1").property("w", "x").iterate();
g.add_e("e").from("p1").to("p2").iterate();
g.add_e("e").from("p1").to("p2").iterate();
g.add_e("e").from("p1").to("p1").iterate();
g.add_e("e").from("p1").to("p4").iterate();
g.add_e("e").from("p2").to("p3").iterate();
g.add_e("e").from("p2").to("p1").iterate();
g.add_e("e").from("p4").to("p1").iterate();
g.add_e("e").from("q1").to("p2").iterate();
g.add_e("e").from("fs").to("f1").iterate();
g.add_e("e").from("ss").to("s1").iterate();
g.v().has("w", P.gt(-100)).count().next();
g.v().has("w", P.gt(-100)).count().next();
)";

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

}  // namespace sack_fold_cases
}  // namespace marrowvine::script
