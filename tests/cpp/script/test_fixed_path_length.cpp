// A top level whose every path has one length when its path() reads them runs
// with no path kept, its lengths folded as that length times its count. Each
// case runs with the shortcuts on and off, and the answer or error text must be
// the same: a run that fails or meets a limit with no path kept gives way to
// the plain run, which then meets it where it would have.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval/eval.hpp"
#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace fixed_length_cases {

// Parallel edges, a self loop, a two-cycle, a vertex without edges and one without "w".
const std::string kSeed = std::string(R"(
g.add_v("a").property(T.id, "a1").property("w", 1).iterate();
g.add_v("a").property(T.id, "a2").property("w", 7).iterate();
g.add_v("b").property(T.id, "b1").property("w", 9).iterate();
g.add_v("c").property(T.id, "c1").iterate();
g.add_v("a").property(T.id, "iso").iterate();
g.add_e("e").from("a1").to("a2").iterate();
)") + std::string(terminal_result_testing::kLoopEdges);

std::shared_ptr<graph::shared::Graph> seeded() { return terminal_result_testing::seeded_graph(kSeed); }

const terminal_result_testing::ShortcutCase kCases[] = {
    {"g.v().out().out().path().count(Scope.local).sum().next()", "54"},
    {"g.v(\"a1\", \"a1\", \"a2\").out().out().path().count(Scope.local).sum().next()", "57"},
    {"g.v().both().both().path().count(Scope.local).mean().next()", "3.0"},
    {"g.v().out_e().both_v().path().count(Scope.local).sum().next()", "48"},
    {"g.e().in_v().out().path().count(Scope.local).max().next()", "3"},
    {"g.v().as(\"x\").out().values(\"w\").path().count(Scope.local).sum().next()", "21"},
    {"g.v(\"iso\").out().path().count(Scope.local).min().to_list()", "[]"},
    // Paths of several lengths, and a read of the labels, are the plain run's.
    {"g.v().union(__.out(), __.out().out()).path().count(Scope.local).sum().next()", "70"},
    {"g.v().as(\"a\").out().select(\"a\").out().path().count(Scope.local).sum().next()", "72"},
    // A failure and a limit met on the hops.
    {"g.v().constant(1).out().path().count(Scope.local).sum().next()", "Cast exception"},
    {"g.with(\"traversal.max_traversers\", 17).v().out().out().path().count(Scope.local).sum().next()",
     "exceeded (limit 17, reached 18)"},
    {"g.with(\"traversal.max_traversers\", 18).v().out().out().path().count(Scope.local).sum().next()", "54"},
};

TEST(FixedPathLength, AnswersAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(seeded(), kCases);
}

}  // namespace fixed_length_cases
}  // namespace marrowvine::script
