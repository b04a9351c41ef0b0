// A path() of by() projections read by the unfold() after it hands its projections on as the
// unfold's traversers (folded straight into a reduction after them), and a project() read by
// the select() of one of its keys reads that key's by() alone. Each case runs with the
// shortcuts on and off, and the answer or error text must be the same: a run that fails or
// meets a limit gives way to the plain run, which then meets it where it would have.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace path_projection_cases {

// Parallel edges (one with "w"), a self loop, a two-cycle, a vertex without edges, two
// without "w", one with "s".
const std::string kSeed = std::string(R"(
g.add_v("a").property(T.id, "a1").property("w", 1).iterate();
g.add_v("a").property(T.id, "a2").property("w", 7).iterate();
g.add_v("b").property(T.id, "b1").property("w", 9).property("s", "x").iterate();
g.add_v("c").property(T.id, "c1").iterate();
g.add_v("a").property(T.id, "iso").iterate();
g.add_e("e").from("a1").to("a2").property("w", 3).iterate();
)") + std::string(terminal_result_testing::kLoopEdges);

const terminal_result_testing::ShortcutCase kCases[] = {
    {R"(g.v().out().out().path().by("w").unfold().sum().next())", "222"},
    {R"(g.v().out().barrier().out().path().by("w").unfold().sum().next())", "222"},
    {R"(g.v().out().out().path().by("w").by(T.id).unfold().count().next())", "45"},
    {R"(g.v("a1", "a1", "a2").out().path().by(T.id).unfold().count().next())", "14"},
    {R"(g.v().out().path().by(__.out().count()).unfold().sum().next())", "36"},
    {R"(g.v().out().out().path().by("w").unfold().mean().next())", "5.28"},
    {R"(g.v("iso").out().path().by("w").unfold().sum().to_list())", "[]"},
    {R"(g.v().out().path().by(T.id).unfold().sum().next())", "Cast exception"},
    {R"(g.inject(9223372036854775807, 1).path().by().unfold().sum().next())", "overflowed"},
    {R"(g.with("traversal.max_traversers", 11).v().out().path().by("w").unfold().sum().next())",
     "exceeded (limit 11, reached 12)"},
    {R"(g.with("traversal.max_traversers", 12).v().out().path().by("w").unfold().sum().next())", "64"},
    {R"(g.v().out().project("w", "d").by("w").by(__.out().count()).select("d").sum().next())", "18"},
    {R"(g.v().out().barrier().project("a", "b").by("w").by(__.out().count()).select("b").sum().next())", "18"},
    {R"(g.e().project("a", "b").by("w").by(T.label).select("b").count().next())", "8"},
    {R"(g.v().project("a", "b").by("s").by("w").select("b").sum().next())", "17"},
    {R"(g.v().aggregate("b").project("a", "b").by("s").by("w").select("b").count().next())", "5"},
    {R"(g.inject(1, 2).project("a", "b").by("w").by(__.math("_ * 2")).select("b").sum().next())", "6.0"},
    {R"(g.v().project("a", "b").by(__.math("_ + 1")).by("w").select("b").to_list())", "math"},
    // Walks whose paths are summed from the key columns, and selected walk counts from the arrays.
    {R"(g.v("a1", "a1", "a2").both().out().path().by("w").unfold().sum().next())", "493"},
    {R"(g.v().map(__.out().out().path().by("w").unfold().sum()).to_list())", "106"},
    {R"(g.with("bulk.merge", true).v("a1", "a2", "a1").barrier().out().out().path().by("w").unfold().sum().next())",
     "270"},
    {R"(g.v().out().out().path().by("w").by("s").unfold().sum().next())", "Cast exception"},
    {R"(g.with("traversal.max_traversers", 41).v().out().out().path().by("w").unfold().sum().next())",
     "exceeded (limit 41, reached 42)"},
    {R"(g.v().out().project("d").by(__.both_e("f").count()).select("d").sum().next())", "10"},
    {R"(g.v().out().out().project("d", "w", "e").by(__.in_().count()).by("w").select("e").sum().next())", "46"},
    {R"(g.with("bulk.merge", true).v("a1", "a2", "a1").out().barrier().project("d").by(__.in_().count()).select("d").mean().next())",
     "2.71"},
};

TEST(PathProjections, AnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kSeed), kCases);
}

}  // namespace path_projection_cases
}  // namespace marrowvine::script
