// Helpers of the terminal result tests: scripts evaluated against the modern
// sample graph or without a graph.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "lang/value.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "script/traversal_value.hpp"

namespace marrowvine::script::terminal_result_testing {

inline std::shared_ptr<graph::AnyGraph> modern_graph() {
    return source::make_shared_graph(graph::TraversalGraph::tinkerpop_modern());
}

// The walks several case tables run over, after the caller's vertices a1, a2, b1, c1 and a
// first a1 -> a2 edge of its own: parallel edges, a self loop, a two-cycle and a cycle
// through all four.
inline constexpr std::string_view kLoopEdges = R"(
g.add_e("e").from("a1").to("a2").iterate();
g.add_e("e").from("a2").to("a1").iterate();
g.add_e("e").from("a2").to("a2").iterate();
g.add_e("f").from("a2").to("b1").iterate();
g.add_e("e").from("b1").to("a1").iterate();
g.add_e("f").from("b1").to("c1").iterate();
g.add_e("f").from("c1").to("a1").iterate();
)";

// A new shared graph after `seed` ran on it; fails the test when the seed fails.
inline std::shared_ptr<graph::shared::Graph> seeded_graph(std::string_view seed) {
    auto g = graph::shared::Graph::new_(graph::TraversalGraph());
    auto done = eval::eval_value_with_limits(g, seed, {}, ScriptLimits{}, nullptr);
    if (!done) ADD_FAILURE() << done.error().text();
    return g;
}

inline eval::EvalResult eval_on(std::shared_ptr<graph::AnyGraph> graph, std::string_view script) {
    return eval::eval_value_with_limits(std::move(graph), script, {}, ScriptLimits{}, nullptr);
}

// A value of a script evaluated without a graph; fails the test on an error.
inline lang::ScriptValue value_of(std::string_view script) {
    auto v = eval_on(nullptr, script);
    EXPECT_TRUE(v) << script << ": " << (v ? std::string() : v.error().text());
    return v ? *v : lang::ScriptValue();
}

// The string a script on the modern graph returns, or "error: " and the error text.
inline std::string text_on_modern(std::string_view script) {
    auto v = eval_on(modern_graph(), script);
    if (!v) return "error: " + v.error().text();
    if (!v->is_string()) return "not a string: " + std::string(v->type_name());
    return std::string(v->as_string());
}

// The answer's text of `script` on `g`, or "error: " and the error's; `shortcuts` false runs
// every step on the general executor.
inline std::string answer_text(const std::shared_ptr<graph::shared::Graph>& g, std::string_view script, bool shortcuts) {
    ScriptLimits limits;
    limits.shortcuts = shortcuts;
    auto v = eval::eval_value_with_limits(g, script, {}, limits, nullptr);
    return v ? dynamic::dynamic_text(*v) : "error: " + v.error().text();
}

struct ShortcutCase {
    const char* script;
    const char* expected;  // the answer's text, or a part of the error's
};

// Each case answers with shortcuts on as with them off, and the answer holds its `expected`.
inline void expect_answers_as_plain_run(const std::shared_ptr<graph::shared::Graph>& g,
                                        std::span<const ShortcutCase> cases) {
    for (const ShortcutCase& c : cases) {
        const std::string shortcut = answer_text(g, c.script, true);
        EXPECT_EQ(shortcut, answer_text(g, c.script, false)) << c.script;
        EXPECT_NE(shortcut.find(c.expected), std::string::npos) << c.script << "\n" << shortcut;
    }
}

}  // namespace marrowvine::script::terminal_result_testing
