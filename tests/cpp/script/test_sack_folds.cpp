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

}  // namespace sack_fold_cases
}  // namespace marrowvine::script
