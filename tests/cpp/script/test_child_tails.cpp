// Children of local(), union(), coalesce() and optional() whose walks end in limit(), range() or
// an order().by(key) and a slice, counted per start by the walk fold where a count() follows and
// read by values() after. Each case runs with the shortcuts on and off, and the answer or error
// text must be the same.
#include <gtest/gtest.h>

#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace child_tail_cases {

// Parallel edges (a1 -> a2 twice), two loops on a1, a vertex with no edge (z), one without "w"
// (d1) and one whose "w" is a list (l1); both reads at the end make the kept degrees.
constexpr const char* kSeed = R"(
g.add_v("a").property(T.id, "a1").property("w", 3).iterate();
g.add_v("a").property(T.id, "a2").property("w", 1).iterate();
g.add_v("b").property(T.id, "b1").property("w", 2).iterate();
g.add_v("b").property(T.id, "d1").iterate();
g.add_v("b").property(T.id, "l1").property("w", [1, 2]).iterate();
g.add_v("b").property(T.id, "z").property("w", 5).iterate();
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("f").from("a1").to("a1").iterate();
g.add_e("e").from("a1").to("a1").iterate();
g.add_e("f").from("a1").to("b1").iterate();
g.add_e("e").from("a1").to("d1").iterate();
g.add_e("f").from("a2").to("a1").iterate();
g.add_e("e").from("b1").to("a2").iterate();
g.add_e("e").from("d1").to("l1").iterate();
g.v().local(__.both().limit(1)).count().next();
g.v().local(__.both().limit(1)).count().next();
)";

const terminal_result_testing::ShortcutCase kCases[] = {
    // a1 has six out-entries (two loops), a2 one, b1 one, d1 one: limit(2) keeps 2 + 1 + 1 + 1.
    {R"(g.v().local(__.out().limit(2)).count().next())", "5"},
    {R"(g.v().local(__.both().limit(9)).count().next())", "18"},
    {R"(g.v().local(__.both().range(1, 3)).count().next())", "6"},
    {R"(g.v().local(__.out("e").range(2, -1)).count().next())", "2"},
    {R"(g.v().local(__.in_().range(4, 6)).count().next())", "0"},
    {R"(g.v("a1", "a1", "z").local(__.out().limit(3)).count().next())", "6"},
    {R"(g.v().union(__.out("f"), __.in_("e")).count().next())", "9"},
    {R"(g.v().coalesce(__.out("zzz"), __.in_("f").limit(1), __.out().limit(1)).count().next())", "4"},
    {R"(g.v().optional(__.out("f").range(1, 2)).count().next())", "6"},
    {R"(g.v().out().out().local(__.in_().limit(1)).count().next())", "23"},
    // d1 holds no "w" and is dropped by the order(); l1's list is sorted by the plain run.
    {R"(g.v().local(__.out().order().by("w").limit(1)).count().next())", "4"},
    {R"(g.v().local(__.out().order().by("w", Order.desc).range(1, 4)).count().next())", "3"},
    {R"(g.v().local(__.both().order().by("w").limit(1)).count().next())", "4"},
    {R"(g.v().local(__.out().range(1, 3)).values("w").sum().next())", "5"},
    {R"(g.v().local(__.out().range(3, 1)).count().next())", "high must be at least low"},
    {R"(g.with("traversal.max_traversers", 5).v("a1").local(__.out().limit(1)).count().next())",
     "exceeded (limit 5, reached 6)"},
};

TEST(ChildTails, CountsAnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kSeed), kCases);
}

}  // namespace child_tail_cases
}  // namespace marrowvine::script
