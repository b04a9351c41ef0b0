// Closures caught in reference cycles are freed: a probe value captured by the
// closures counts the live copies, so a leak shows as a count above zero (and
// the sanitizer build reports it too).
#include <optional>

#include "lang_fixture.hpp"

namespace marrowvine::lang::testing {
namespace {

struct Probe {
    static inline int live = 0;
    Probe() { ++live; }
    Probe(const Probe&) { ++live; }
    ~Probe() { --live; }
};

void add_probe(ScriptEngine& engine) {
    auto m = std::make_shared<ScriptModule>();
    NativeFnSpec s;
    s.name = "probe";
    s.fn = [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::custom(Probe{}); };
    m->set_native_fn(std::move(s));
    // How many probes are alive, read while the script runs.
    NativeFnSpec live;
    live.name = "live";
    live.fn = [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::integer(Probe::live); };
    m->set_native_fn(std::move(live));
    m->freeze();
    engine.publish_global_module(m);
}

class CycleTest : public LangTest {
protected:
    CycleTest() {
        Probe::live = 0;
        add_probe(engine);
    }
};

TEST_F(CycleTest, CyclesEndingWithTheScriptAreFreed) {
    const std::vector<Case> cases = {
        // A closure in the variable it captures.
        {"let p = probe(); let f = || { p; f }; ()", "()"},
        // The same, made and dropped inside a function.
        {"fn make() { let p = probe(); let f = || { p; f }; f } make(); ()", "()"},
        // Two closures that name each other.
        {"let p = probe(); let a = 0; let b = || { p; a }; a = || b; ()", "()"},
        // Through an array held in a captured variable.
        {"let p = probe(); let xs = [p]; let f = || xs.len(); xs.push(f); xs.len()", "2"},
        // A closure kept in a constant of its own script.
        {"let p = probe(); const F = || p; ()", "()"},
        // A self-calling closure still works, also when collections run while it is in use.
        {"let p = probe(); let g = 0; g = |n| if n == 0 { 0 } else { p; g(n - 1) + 1 }; let s = 0; "
         "for i in 0..1000 { let h = |x| x + i; s += h(1); } s + g(5)",
         "500505"},
    };
    for (const auto& c : cases) {
        scope.clear();
        EXPECT_EQ(run(c.script), c.expected) << c.script;
        EXPECT_EQ(Probe::live, 0) << c.script;
    }
}

// A map given up lets go of each value it held last, at once, whatever the value holds (text,
// custom values, lists and maps of them, in any order), and of nothing another holder still has.
TEST_F(CycleTest, MapsLetGoOfTheValuesTheyHeldLast) {
    const std::vector<Case> cases = {
        {"let m = #{a: probe(), b: 2}; m = 0; live()", "0"},
        // A container before leaves, and containers after it.
        {"let m = #{a: [probe(), probe()], b: probe(), c: #{d: probe()}, e: \"x\" + \"y\"}; m = 0; live()", "0"},
        {"let m = #{a: 1, b: \"x\" + \"y\", c: [[probe()]], d: probe()}; m = 0; live()", "0"},
        // Values still held elsewhere stay, whole.
        {"let p = probe(); let xs = [probe()]; let m = #{a: p, b: xs, c: probe()}; m = 0; live()", "2"},
        {"let xs = [probe()]; let m = #{a: xs, b: [xs, probe()]}; m = 0; xs.len() * 10 + live()", "11"},
        // A literal's map, built and given up at each turn (it serves the next turn's literal).
        {"let t = 0; for i in 0..100 { let m = #{id: probe()}; t += live(); } t", "100"},
        {"let t = 0; for i in 0..50 { let m = #{a: [probe()], b: probe(), c: i}; t += live() + m.c; } t", "1325"},
        {"let keep = []; for i in 0..10 { let m = #{id: probe()}; keep.push(m.id); } keep.len() * 10 + live()", "110"},
    };
    for (const auto& c : cases) {
        scope.clear();
        EXPECT_EQ(run(c.script), c.expected) << c.script;
        scope.clear();
        EXPECT_EQ(run("live()"), "0") << c.script;
    }
}

TEST_F(CycleTest, CyclesStillReachableStayAndGoWhenReleased) {
    std::optional<ScriptValue> kept;
    {
        ScriptEngine own;
        own.publish_global_module(standard_library());
        add_probe(own);
        EngineScope sc;
        sc.push("h", ScriptValue());
        auto r = own.eval_text(sc, "let p = probe(); h = || { p; h }; let f = || { p; f }; f");
        ASSERT_TRUE(r.has_value()) << r.error().text();
        kept = std::move(*r);
        // Held by the result and by the host's variable: nothing is freed.
        EXPECT_EQ(Probe::live, 1);
        {
            auto again = own.eval_text(sc, "h().call()");
            ASSERT_TRUE(again.has_value()) << again.error().text();
            EXPECT_TRUE(again->is_fn_ptr());
            EXPECT_EQ(Probe::live, 1);
        }
        // Once the host lets go, the engine's next collection frees them.
        kept.reset();
        sc.clear();
        ASSERT_TRUE(own.eval_text(sc, "1").has_value());
        EXPECT_EQ(Probe::live, 0);
    }
    EXPECT_EQ(Probe::live, 0);
}

TEST_F(CycleTest, EngineTeardownCollects) {
    {
        ScriptEngine own;
        add_probe(own);
        EngineScope sc;
        sc.push("h", ScriptValue());
        ASSERT_TRUE(own.eval_text(sc, "let p = probe(); h = || { p; h }; ()").has_value());
        sc.clear();
        EXPECT_EQ(Probe::live, 1);  // no evaluation has run since the host let go
    }
    EXPECT_EQ(Probe::live, 0);
}

}  // namespace
}  // namespace marrowvine::lang::testing
