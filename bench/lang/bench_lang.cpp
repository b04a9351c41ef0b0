// Tendril interpreter benchmarks. bench/lang_vs_python.py runs the same
// workloads on CPython and prints the ratios.
#include <benchmark/benchmark.h>

#include "lang/engine.hpp"
#include "lang/stdlib.hpp"

namespace {

using namespace marrowvine::lang;

// The state behind the script's `c`; `add` changes it in place and the `n` getter reads it back.
struct Counter {
    int64_t n = 0;
};

// Builds the functions behind `counter()`, `c.add(i)` and `c.n` in the native-call script. The
// module is filled first and frozen last, then handed out as a pointer to const.
std::shared_ptr<const ScriptModule> counter_module() {
    auto m = std::make_shared<ScriptModule>();
    m->set_custom_type_name<Counter>("Counter");
    NativeFnSpec make;
    make.name = "counter";
    make.fn = [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::custom(Counter{}); };
    m->set_native_fn(std::move(make));
    NativeFnSpec add;
    add.name = "add";
    // By reference, so that the addition lands in the script's own Counter and not in a temporary.
    // The function body casts a[0] and reads a[1] without a check, so it depends on these declared
    // types.
    add.params = {ParamType::of_type<Counter>().by_reference(), t_int()};
    add.fn = [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        a[0].try_cast_mut<Counter>()->n += a[1].as_int();
        return ScriptValue();
    };
    m->set_native_fn(std::move(add));
    NativeFnSpec get;
    get.name = "get$n";
    get.params = {ParamType::of_type<Counter>()};
    get.fn = [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(a[0].try_cast<Counter>()->n);
    };
    m->set_native_fn(std::move(get));
    m->freeze();
    return m;
}

// A module of 3,000 registered functions, like the graph layer's vocabulary.
std::shared_ptr<const ScriptModule> big_module() {
    auto m = std::make_shared<ScriptModule>();
    for (int i = 0; i < 3000; ++i) {
        NativeFnSpec s;
        // The 3,000 functions share 1,000 names with three arities each: i = 2345 registers
        // step_345 with two dynamic parameters, while i = 345 registers the same name with none.
        s.name = "step_" + std::to_string(i % 1000);
        s.params = std::vector<ParamType>(static_cast<size_t>(i / 1000), t_dynamic());
        s.doc = {"/// A registered step."};
        s.fn = [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue(); };
        m->set_native_fn(std::move(s));
    }
    m->freeze();
    return m;
}

// Compiles the text once, outside the timed loop, so that an iteration measures evaluation alone.
// A compile failure or a result other than `expected` marks the benchmark as failed instead of
// reporting a time.
void run_script(benchmark::State& state, const char* text, int64_t expected) {
    ScriptEngine engine;
    engine.publish_global_module(standard_library());
    engine.publish_global_module(counter_module());
    EngineScope scope;
    auto compiled = engine.compile(scope, text);
    if (!compiled) {
        state.SkipWithError(compiled.error().text().c_str());
        return;
    }
    for (auto _ : state) {
        auto r = engine.eval(scope, *compiled);
        // The order matters: the value may be read only once the result is known to hold one, and
        // as_int only once it is known to be an integer.
        if (!r || !r->is_int() || r->as_int() != expected) {
            state.SkipWithError(r ? "unexpected result" : r.error().text().c_str());
            return;
        }
    }
}

void BM_ArithmeticLoop(benchmark::State& state) {
    // A full cycle of i % 7 adds 3 * 21 - 7 = 56. The range holds 1,428,571 cycles, giving
    // 79,999,976, and the last three values add -1 + 2 + 5 = 6.
    run_script(state, "let s = 0; for i in 0..10000000 { s += i % 7 * 3 - 1; } s", 79999982);
}
BENCHMARK(BM_ArithmeticLoop)->Unit(benchmark::kMillisecond);

void BM_RecursiveFib27(benchmark::State& state) {
    run_script(state, "fn fib(n) { if n < 2 { n } else { fib(n - 1) + fib(n - 2) } } fib(27)", 196418);
}
BENCHMARK(BM_RecursiveFib27)->Unit(benchmark::kMillisecond);

void BM_BuildAndSortMillion(benchmark::State& state) {
    // x stays below 2^31, so the product stays under 2.4e18 and fits a signed 64-bit integer. The
    // check covers the length, not the order.
    run_script(state,
               "let a = []; let x = 12345; for i in 0..1000000 { x = (x * 1103515245 + 12345) % 2147483648; a.push(x); } "
               "a.sort(); a.len()",
               1000000);
}
BENCHMARK(BM_BuildAndSortMillion)->Unit(benchmark::kMillisecond);

void BM_NativeCallsOnCustomValue(benchmark::State& state) {
    // The sum of 0 to 999,999 is 999,999 * 1,000,000 / 2.
    run_script(state, "let c = counter(); for i in 0..1000000 { c.add(i); } c.n", 499999500000);
}
BENCHMARK(BM_NativeCallsOnCustomValue)->Unit(benchmark::kMillisecond);

void BM_EngineBuild3000Functions(benchmark::State& state) {
    // The modules are built once and shared by pointer, so the loop times setting up and
    // destroying an engine, not registering the functions.
    auto std_lib = standard_library();
    auto big = big_module();
    auto counters = counter_module();
    for (auto _ : state) {
        ScriptEngine engine;
        engine.publish_global_module(std_lib);
        engine.publish_global_module(counters);
        engine.publish_global_module(big);
        engine.register_static_module("Counters", counters);
        engine.set_print_hook([](std::string_view) {});
        engine.set_default_tag(ScriptValue::integer(1));
        engine.set_max_operations(10000000);
        benchmark::DoNotOptimize(engine);
    }
}
BENCHMARK(BM_EngineBuild3000Functions)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
