// Writes of one key over a batch: a side_effect() of one constant property(), and a property()
// whose value a child gives each traverser, written through one run of the store. Each case
// writes, reads back and drops again (so the shortcut-off run meets the same graph), and the
// answer or error text must be the same with the shortcuts on and off.
#include <gtest/gtest.h>

#include "test_terminal_result_support.hpp"

namespace marrowvine::script {
namespace side_effect_write_cases {

// a1 reaches a2 twice (parallel edges) and itself (a loop); z has no edge; d1 holds no "w".
constexpr const char* kSeed = R"(
g.add_v("a").property(T.id, "a1").property("w", 3).iterate();
g.add_v("a").property(T.id, "a2").property("w", 1).iterate();
g.add_v("b").property(T.id, "b1").property("w", 2).iterate();
g.add_v("b").property(T.id, "d1").iterate();
g.add_v("b").property(T.id, "z").property("w", 5).iterate();
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("e").from("a1").to("a2").property("k", 7).iterate();
g.add_e("f").from("a1").to("a1").iterate();
g.add_e("f").from("a1").to("b1").iterate();
g.add_e("e").from("b1").to("d1").iterate();
)";

const terminal_result_testing::ShortcutCase kCases[] = {
    {R"c(let n = g.v().out().side_effect(__.property("q", "a text longer than any kept in place")).count().next(); let s = g.v().values("q").count().next(); g.v().properties("q").drop().iterate(); [n, s])c",
     "[5, 4]"},
    {R"c(let n = g.v().out_e().side_effect(__.property("q", 2)).count().next(); let s = g.e().has("q").values("q").sum().next(); g.v().out_e().properties("q").drop().iterate(); [n, s])c",
     "[5, 10]"},
    {R"c(let n = g.v().out().property("q", __.values("w").math("_ * 2")).count().next(); let s = g.v().values("q").sum().next(); g.v().properties("q").drop().iterate(); [n, s])c",
     "[5, 12.0]"},
    {R"c(let n = g.v().out().property("q", __.coalesce(__.values("q").math("_ + 1"), __.constant(0))).count().next(); let s = g.v().values("q").fold().next(); g.v().properties("q").drop().iterate(); [n, s])c",
     "[5, [0, 1.0, 0, 0]]"},
    {R"c(g.v().out().side_effect(__.property("q", 1)).union(__.identity(), __.constant(1)).side_effect(__.property("r", 1)).iterate())c",
     "expected type [vertex or edge]"},
    {R"c(g.v().out().property("q", __.values("w").math("6 / (_ - 2)")).iterate())c", "Division by zero"},
    {R"c([g.v().has("q").count().next(), g.v().has("r").count().next()])c", "[0, 0]"},
};

TEST(SideEffectWrites, BatchWritesAnswerAsThePlainRun) {
    terminal_result_testing::expect_answers_as_plain_run(terminal_result_testing::seeded_graph(kSeed), kCases);
}

}  // namespace side_effect_write_cases
}  // namespace marrowvine::script
