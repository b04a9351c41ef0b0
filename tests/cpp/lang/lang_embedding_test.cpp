// The embedding API: natives, custom types, modules, scopes, hooks, call_fn,
// imports and signatures.
#include <cstdio>
#include <fstream>

#include "lang_fixture.hpp"

namespace marrowvine::lang::testing {
namespace {

// Host code is plugged into the script engine and watched from both sides: scripts see the
// natives, types, modules and variables, and the tests check both the script's answer and what
// reached the host. The usual path is to fill a module with native specs, publish it, run a text
// against the scope, and compare the displayed value or error. Engine and scope come from the
// fixture and keep their state between runs within a test, so the order of runs matters in several
// of them. Later tests install a chain runner, which may stand in for a row of chained native
// calls, and check how call sites pick natives when types, modules or engines change.
struct Counter {
    int64_t n = 0;
};

struct Order {
    int rank = 0;
};

// Fills in what the tests vary and leaves the other fields at their defaults; a caller that needs
// a native marked as impure or not global changes the returned spec before registering it. The
// result text is what signatures print, with "Dynamic" when none is given.
NativeFnSpec fn_def(std::string name, std::vector<ParamType> params, NativeCallable fn, std::string result = "Dynamic") {
    NativeFnSpec s;
    s.name = std::move(name);
    s.params = std::move(params);
    s.fn = std::move(fn);
    s.result_type = std::move(result);
    return s;
}

class EmbeddingTest : public LangTest {
protected:
    // Two modules are set up for the tests of this class: one published globally, whose natives
    // are called by bare name, and one registered under NS, whose members are reached with that
    // prefix.
    EmbeddingTest() {
        auto m = std::make_shared<ScriptModule>();
        // This name is what type_of answers and what error messages print for the argument type,
        // as in "step (Counter, f64)".
        m->set_custom_type_name<Counter>("Counter");
        m->set_native_fn(fn_def("counter", {}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
            return ScriptValue::custom(Counter{});
        }));
        // The first parameter is by reference, so c.add(5) changes the variable c. Called as
        // add(c, 5) the native works on a copy, and c.n stays 0.
        m->set_native_fn(fn_def("add", {ParamType::of_type<Counter>().by_reference(), t_int()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  // The cast result is used without a null check because a native
                                  // is chosen by its parameter types first, so a[0] holds a
                                  // Counter by the time this runs.
                                  a[0].try_cast_mut<Counter>()->n += a[1].as_int();
                                  return ScriptValue();
                              }));
        NativeFnSpec bump = fn_def("bump", {ParamType::of_type<Counter>().by_reference()},
                                 [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                     a[0].try_cast_mut<Counter>()->n += 1;
                                     return ScriptValue();
                                 });
        // Marking it impure makes the engine refuse the call on a constant. The add native keeps
        // the default, so on a constant it is allowed but works on a copy: C.n is still 0
        // afterwards.
        bump.pure = false;
        m->set_native_fn(std::move(bump));
        // A name of the form get$ plus a property is what c.n resolves to, and the set$ twin below
        // serves c.n = 9. Reading a property with no getter gives the "Property not found" error.
        m->set_native_fn(fn_def("get$n", {ParamType::of_type<Counter>()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  return ScriptValue::integer(a[0].try_cast<Counter>()->n);
                              }));
        m->set_native_fn(fn_def("set$n", {ParamType::of_type<Counter>().by_reference(), t_int()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  a[0].try_cast_mut<Counter>()->n = a[1].as_int();
                                  return ScriptValue();
                              }));
        // Serves c[4]: with n at 3 the answer is 3 * 4 = 12, so the test can tell that both the
        // receiver and the index arrived.
        m->set_native_fn(fn_def("index$get$", {ParamType::of_type<Counter>(), t_int()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  return ScriptValue::integer(a[0].try_cast<Counter>()->n * a[1].as_int());
                              }));
        // Used when a script calls to_string and also when a Counter is joined to a string with +,
        // so both give "Counter(2)".
        m->set_native_fn(fn_def("to_string", {ParamType::of_type<Counter>()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  return ScriptValue::string("Counter(" + std::to_string(a[0].try_cast<Counter>()->n) + ")");
                              }));
        // A for loop over a Counter walks the list built here. With n at 3 it yields 0, 1 and 2,
        // which sum to 3; with n at 0 the list is empty and the body does not run.
        m->register_iterable<Counter>([](Counter c) {
            std::vector<ScriptValue> out;
            for (int64_t i = 0; i < c.n; ++i) out.push_back(ScriptValue::integer(i));
            return out;
        });
        // Operator overloads and mask order.
        m->set_native_fn(fn_def("==", {ParamType::of_type<Counter>(), ParamType::of_type<Counter>()},
                              [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                  return ScriptValue::boolean(a[0].try_cast<Counter>()->n == a[1].try_cast<Counter>()->n);
                              }));
        // Two overloads cover a Counter on the left and on the right. With a Counter on both sides
        // both fit, and this one wins because its exact type stands in the earlier position.
        m->set_native_fn(fn_def("|", {ParamType::of_type<Counter>(), t_dynamic()},
                              [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string("C|any"); }));
        m->set_native_fn(fn_def("|", {t_dynamic(), ParamType::of_type<Counter>()},
                              [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string("any|C"); }));
        // No overload takes two integers, so pick(1, 2) has to choose between "id" and "di". The
        // exact match in the first position decides, giving "id"; two strings match neither
        // integer slot and fall to "dd".
        m->set_native_fn(fn_def("pick", {t_dynamic(), t_dynamic()},
                              [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string("dd"); }));
        m->set_native_fn(fn_def("pick", {t_int(), t_dynamic()},
                              [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string("id"); }));
        m->set_native_fn(fn_def("pick", {t_dynamic(), t_int()},
                              [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string("di"); }));
        // A variable captured by a closure lives in a shared cell, and a dynamic parameter
        // receives that cell as it is. The table therefore expects true for a captured x and false
        // for one that no closure uses.
        m->set_native_fn(fn_def("is_cell", {t_dynamic()}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            return ScriptValue::boolean(a[0].is_shared());
        }));
        m->set_native_fn(fn_def("tag_value", {}, [](ScriptCallContext& ctx, std::span<ScriptValue>) -> NativeResult {
            return ctx.tag();
        }));
        // The error is returned as a value, not thrown, and its text comes out in the script's
        // error unchanged.
        m->set_native_fn(fn_def("fail_with", {t_string()}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            return std::unexpected(ScriptEvalError::runtime(std::string(a[0].as_string())));
        }));
        // Calls back into the script from a native. The arguments sit in a local array that lives
        // until call_ptr returns, and captured variables work too: with k at 2, the closure turns
        // 5 into 10.
        m->set_native_fn(fn_def("apply", {t_fn_ptr(), t_int()}, [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            ScriptValue args[1] = {a[1]};
            return ctx.call_ptr(a[0], args);
        }));
        // Freezing comes after the last registration and before the module is handed to the
        // engine.
        m->freeze();
        engine.publish_global_module(m);

        auto ns = std::make_shared<ScriptModule>();
        ns->set_native_fn(fn_def("twice", {t_int()}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            return ScriptValue::integer(a[0].as_int() * 2);
        }, "i64"));
        NativeFnSpec g = fn_def("everywhere", {}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
            return ScriptValue::string("global");
        }, "string");
        ns->set_native_fn(std::move(g));
        NativeFnSpec local = fn_def("hidden", {}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
            return ScriptValue::string("hidden");
        }, "string");
        // With this flag off, the native answers to NS::hidden() but not to hidden(), whereas
        // everywhere() is found without the prefix.
        local.global = false;
        ns->set_native_fn(std::move(local));
        ns->set_constant("ANSWER", ScriptValue::integer(42));
        ns->freeze();
        engine.register_static_module("NS", ns);
    }
};

TEST_F(EmbeddingTest, CustomTypes) {
    // Positions in the errors count from 1 and point at the name that failed: in the c.missing row
    // that is column 22, just after the dot, and for NS::twice it is column 5, after the prefix.
    // Copies are independent, so adding to d leaves c at 0, while a closure that calls c.add works
    // on the very same variable and gets it to 2.
    check_table({
        {"let c = counter(); c.add(5); c.add(2); c.n", "7"},
        {"let c = counter(); add(c, 5); c.n", "0"},
        {"let c = counter(); let d = c; d.add(1); [c.n, d.n]", "[0, 1]"},
        {"let c = counter(); c.n = 9; c.n", "9"},
        {"let c = counter(); c.n = 3; c[4]", "12"},
        {"let c = counter(); c.n = 3; let s = 0; for i in c { s += i; } s", "3"},
        {"let c = counter(); c.add(2); to_string(c) + \" \" + c", "\"Counter(2) Counter(2)\""},
        {"type_of(counter())", "\"Counter\""},
        {"let c = counter(); c.missing", "error: Property not found: missing (line 1, position 22)"},
        {"counter() == counter()", "true"},
        {"counter() | 1", "\"C|any\""},
        {"1 | counter()", "\"any|C\""},
        {"counter() | counter()", "\"C|any\""},
        {"1 | 2", "3"},
        {"pick(1, 2)", "\"id\""},
        {"pick(\"a\", 2)", "\"di\""},
        {"pick(1, \"a\")", "\"id\""},
        {"pick(\"a\", \"b\")", "\"dd\""},
        {"const C = counter(); C.add(1); C.n", "0"},
        {"const C = counter(); C.bump();", "error: Cannot modify constant C (line 1, position 24)"},
        {"let m = #{c: counter()}; m.c.add(3); m.c.n", "3"},
        {"let a = [counter()]; a[0].add(4); a[0].n", "4"},
        {"let c = counter(); let f = || c.add(1); f(); f(); c.n", "2"},
        {"let x = 1; let f = || x; is_cell(x)", "true"},
        {"let x = 1; is_cell(x)", "false"},
        {"apply(|x| x * 3, 5)", "15"},
        {"let k = 2; apply(|x| x * k, 5)", "10"},
        {"fail_with(\"bad\")", "error: bad"},
        {"NS::twice(4)", "8"},
        {"NS::ANSWER", "42"},
        {"everywhere()", "\"global\""},
        {"NS::hidden()", "\"hidden\""},
        {"hidden()", "error: Function not found: hidden () (line 1, position 1)"},
        {"NS::twice(\"a\")", "error: Function not found: NS::twice (string) (line 1, position 5)"},
    });
}

// A native registered for an operator with built-in parameter types takes that operator
// wherever it appears, inside runs of numbers too; the others keep their built-in meanings.
TEST_F(LangTest, OperatorNativesOnNumbersTakeRunsOfNumbers) {
    auto m = std::make_shared<ScriptModule>();
    // The extra factor of 10 makes this version easy to tell from built-in multiplication.
    m->set_native_fn(fn_def("*", {t_int(), t_int()}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(a[0].as_int() * a[1].as_int() * 10);
    }));
    // Subtraction of floats is replaced by addition, while integer subtraction has no native here
    // and must keep its meaning.
    m->set_native_fn(fn_def("-", {t_float(), t_float()}, [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::floating(a[0].as_float() + a[1].as_float());
    }));
    m->freeze();
    const std::string loop = "let t = 0; for w in [1, 2] { t += w * 2 + 1; } let f = 0.5; "
                             "for x in [1.5, 2.5] { f -= x - 0.5 + 1.0; } let y = 3; [t, f, y - 1 + y * 2]";
    // Built-in meaning first: t is 3 + 5 = 8, f goes 0.5, -1.5, -4.5, and the last item is 2 + 6 =
    // 8.
    EXPECT_EQ(run(loop), "[8, -4.5, 8]");
    engine.publish_global_module(m);
    // With the natives in place, t is 21 + 41 = 62. For f, each minus adds, the one inside -=
    // included: 0.5 + 3.0 = 3.5, then + 4.0 = 7.5. The last item mixes both kinds: y - 1 stays 2
    // and y * 2 becomes 60.
    EXPECT_EQ(run(loop), "[62, 7.5, 62]");
}

TEST_F(EmbeddingTest, ByReferenceReceiverInSharedCellIsLocked) {
    auto m = std::make_shared<ScriptModule>();
    m->set_native_fn(fn_def("poke", {t_array().by_reference(), t_fn_ptr()},
                          [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                              // The change is made before the callback runs, so the second script
                              // can confirm that it lasts.
                              a[0].as_array_mut().push_back(ScriptValue::integer(1));
                              return ctx.call_ptr(a[1], {});
                          }));
    engine.publish_global_module(m);
    // Because f captures a, the variable is a shared cell, and the call holds it as its receiver
    // while f tries to read it. That read is refused with an error at the a inside the closure,
    // column 24.
    EXPECT_EQ(run("let a = []; let f = || a.len(); a.poke(f)"),
              "error: Variable 'a' is in use by a running call (line 1, position 24)");
    // A callback that leaves a alone goes through, and the element pushed by the native stays.
    EXPECT_EQ(run("let a = []; let f = || a.len(); a.poke(|| 0); a"), "[1]");
}

TEST_F(EmbeddingTest, ScopeEntries) {
    scope.push("g", ScriptValue::integer(1));
    scope.push_constant("K", ScriptValue::integer(10));
    // Assigning to a host variable writes through to the scope entry, which the next line reads
    // from the C++ side: 1 + 10 = 11.
    EXPECT_EQ(run("g = g + K; g"), "11");
    EXPECT_EQ(scope.get_value("g")->as_int(), 11);
    EXPECT_EQ(run("K = 1;"), "error: Cannot modify constant K (line 1, position 1)");
    EXPECT_EQ(run("fn f() { g } f()"), "11");
    // A script function may read g but not assign to it; it is treated as a constant there. The
    // error carries two positions, the assignment inside f and then the call. The closure in the
    // next script has no such limit and raises g to 12.
    EXPECT_EQ(run("fn f() { g = 2; } f()"),
              "error: Error in call to function 'f': Cannot modify constant g (line 1, position 10) (line 1, position 19)");
    EXPECT_EQ(run("let h = || { g += 1; }; h(); g"), "12");
    EXPECT_EQ(scope.get_value("g")->as_int(), 12);
    // A script's own variables never enter the scope.
    EXPECT_EQ(run("let zz = 1; zz"), "1");
    // An empty result here means the name is unknown to the scope, so the let in the run above
    // left nothing behind for the host.
    EXPECT_FALSE(scope.get_value("zz"));
}

// A method with a by-reference receiver on a host variable works on the entry
// the name finds once the arguments are evaluated, also when an argument
// replaced the value or added an entry of the same name.
TEST_F(EmbeddingTest, ByReferenceMethodOnHostVariable) {
    auto m = std::make_shared<ScriptModule>();
    // The native reaches the fixture's scope through this and pushes a second entry named a while
    // the argument list of a method on a is still being evaluated.
    m->set_native_fn(fn_def("shadow", {}, [this](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        scope.push("a", ScriptValue::array(std::vector<ScriptValue>{}));
        return ScriptValue::integer(9);
    }));
    // This one keeps the entry but swaps its value for [5], so a receiver looked up too early
    // would be the old array.
    m->set_native_fn(fn_def("replace", {}, [this](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        scope.set_value("a", ScriptValue::array(std::vector<ScriptValue>{ScriptValue::integer(5)}));
        return ScriptValue::integer(6);
    }));
    engine.publish_global_module(m);
    scope.push("a", ScriptValue::array(std::vector<ScriptValue>{}));
    scope.push_constant("K", ScriptValue::array(std::vector<ScriptValue>{}));
    EXPECT_EQ(run("a.push(1); a.push(2); a"), "[1, 2]");
    // The argument reads a before the push takes hold of it: the length 2 is computed first, then
    // appended.
    EXPECT_EQ(run("a.push(a.len()); a"), "[1, 2, 2]");
    // The argument sets a to [5] and returns 6, and the push lands on the new value: [5, 6].
    EXPECT_EQ(run("a.push(replace()); a"), "[5, 6]");
    // The push goes to the entry that shadow has just added, giving [9]. The older entry is still
    // there underneath with its two elements, as the next check shows.
    EXPECT_EQ(run("a.push(shadow()); a"), "[9]");
    EXPECT_EQ(scope.entries()[0].value.as_array().size(), 2u);
    // Methods that don't modify are allowed on a constant: 1 + 0 = 1. The push on K that follows
    // is refused.
    EXPECT_EQ(run("a.len() + K.len()"), "1");
    EXPECT_EQ(run("K.push(1)"), "error: Cannot modify constant K (line 1, position 3)");
    EXPECT_EQ(run("fn f() { a.push(1) } f()"),
              "error: Error in call to function 'f': Cannot modify constant a (line 1, position 12) (line 1, position 22)");
    EXPECT_EQ(run("let h = || a.push(3); h(); a"), "[9, 3]");
}

// A runner that takes every chain of natives and answers with what it was
// handed: each call's parameter types as registered, then its arguments' types
// as the evaluator evaluated them. It declines a call given the text "no".
class EchoChains final : public ChainRunner {
public:
    // Called with the natives resolved for a chain's types. It stores one text per call and
    // returns the position in chains_ as the chain's number, which stage later gets back. It
    // accepts whatever it is given.
    std::optional<uint32_t> takes(ScriptCallContext&, const ScriptValue&, std::span<const ChainCall> calls) override {
        std::vector<std::string> natives;
        for (const ChainCall& c : calls) {
            std::string n = c.fn->name + "(";
            // The loop starts at 1 because parameter 0 is the receiver, which is left out of the
            // text; a call with no further parameters gives just "done(|".
            for (size_t i = 1; i < c.fn->params.size(); ++i) n += c.fn->params[i].type_name() + " ";
            natives.push_back(n + "|");
        }
        chains_.push_back(std::move(natives));
        return static_cast<uint32_t>(chains_.size() - 1);
    }
    // Runs once per call of the chain, in order, with that call's evaluated arguments. Returning
    // false hands the row back to the ordinary calls; the partial text left in out_ is harmless,
    // since the next row clears it at k equal to 0.
    bool stage(uint32_t chain, size_t k, std::span<const ScriptValue> args) override {
        if (k == 0) out_.clear();
        out_ += chains_[chain][k];
        for (const ScriptValue& a : args) {
            if (a.is_string() && a.as_string() == "no") return false;
            out_ += " " + std::string(a.type_name());
        }
        out_ += ") ";
        return true;
    }
    // Answers with the text gathered by the stages, so a script that prints the chain's result
    // shows whether the runner or the calls produced it.
    std::optional<NativeResult> run(ScriptCallContext&, const ScriptValue&, bool) override {
        return ScriptValue::string(out_);
    }
    // The answer is complete when run returns, so there is no error to deliver later and nothing
    // left pending.
    std::optional<ScriptEvalError> settle() override { return std::nullopt; }
    bool pending() const override { return false; }

private:
    // Entries are appended and not removed, so a number returned by takes stays valid for the life
    // of the runner.
    std::vector<std::vector<std::string>> chains_;
    // One buffer serves all chains, so its content belongs to the chain whose first stage ran
    // last.
    std::string out_;
};

// The runner stands in for a chain once its site has run with the same types:
// the first row, and a row whose types differ, are the calls in turn, and the
// runner is then asked about that row's natives.
TEST_F(EmbeddingTest, ChainRowsResolveForTheirOwnTypes) {
    auto m = std::make_shared<ScriptModule>();
    // The two overloads of step make the argument's type decide which native a row needs, so a
    // change from text to integer is also a change of native.
    for (ParamType p : {t_string(), t_int()})
        m->set_native_fn(fn_def("step", {ParamType::of_type<Counter>(), p},
                                [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return a[0]; }));
    m->set_native_fn(fn_def("pair", {ParamType::of_type<Counter>(), t_int(), t_dynamic()},
                            [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return a[0]; }));
    // Returning the unit value marks rows that ran as ordinary calls: they show () in the output,
    // and rows taken by the runner show a string.
    m->set_native_fn(fn_def("done", {ParamType::of_type<Counter>()},
                            [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue(); }));
    engine.publish_global_module(m);
    engine.set_chain_runner(std::make_unique<EchoChains>());
    scope.push("c", ScriptValue::custom(Counter{}));
    // Row by row: "a" is the first, 1 changes the type, 2 repeats it and goes to the runner, "b"
    // changes back, "no" is declined by stage, and "c" matches the text row again.
    EXPECT_EQ(run("let out = []; for x in [\"a\", 1, 2, \"b\", \"no\", \"c\"] { out.push(c.step(x).done()); } out"),
              "[(), (), \"step(i64 | i64) done(|) \", (), (), \"step(string | string) done(|) \"]");
    // Here the change of type is in an argument of pair whose parameter is dynamic. The native
    // stays the same, yet the third row, where text gives way to an integer, still runs as calls
    // before the runner takes the fourth.
    EXPECT_EQ(run("let out = []; for r in [[1, \"a\"], [2, \"b\"], [3, 4], [5, 6]] {"
                  " out.push(c.pair(1, r[1]).step(r[0]).done()); } out"),
              "[(), \"pair(i64 Dynamic | i64 string) step(i64 | i64) done(|) \", (), "
              "\"pair(i64 Dynamic | i64 i64) step(i64 | i64) done(|) \"]");
    // A row none of whose natives fit leaves the chain to the calls one by one, and their error.
    EXPECT_EQ(run("for x in [\"a\", \"b\", 1.5] { c.step(x).done(); }"),
              "error: Function not found: step (Counter, f64) (line 1, position 30)");
}

// The evaluator evaluates a chain's arguments itself, in their turn, whatever
// their form: with the runner standing in or not, a script gives the same
// errors where the calls in turn give them, and the same operations are
// counted, so a limit trips at the same one.
TEST_F(EmbeddingTest, ChainArgumentsAreTheEvaluatorsOwn) {
    auto m = std::make_shared<ScriptModule>();
    m->set_native_fn(fn_def("step", {ParamType::of_type<Counter>(), t_dynamic()},
                            [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult { return a[0]; }));
    m->set_native_fn(fn_def("done", {ParamType::of_type<Counter>()},
                            [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue(); }));
    engine.publish_global_module(m);
    // The scripts end in 1 or in an error and discard the chain's own result, because that result
    // differs between the runner and the calls and would hide what is compared here.
    const char* scripts[] = {
        "let r = [\"a\", 2]; for i in 0..3 { c.step(r[-1]).step(r[-2]).done(); } 1",
        "fn h(v) { c.step(v).step(\"w\").done() } for i in 0..3 { h(i); } 1",
        "let r = [\"a\"]; for i in 0..3 { c.step(r[i]).done(); } 1",              // out of range on the second row
        "let r = \"ab\"; for i in 0..3 { c.step(r[0]).done(); } 1",               // not an array
        "let x = 1; let g = || x; for i in 0..3 { c.step(x).step(g.call()).done(); } 1",  // a cell, a closure
        "for f in [[\"12\", 1], [\"3\", 2], [\"x\", 3]] { c.step(parse_int(f[0])).step(f[1] + 1).done(); } 1",
        "for i in 0..3 { c.step(if i == 2 { throw \"in an argument\" } else { i }).done(); } 1",
        "for i in 0..3 { c.step(i).step(nowhere).done(); } 1",                    // no such variable
        "for i in 0..3 { c.step(i).step([1, 2][i]).done(); } 1",
    };
    // The script on a fresh scope, with the runner or with the calls in turn.
    const auto run_fresh = [&](const std::string& script, bool with_runner) {
        // Clearing the scope and installing a new runner, or none, keeps a run from seeing
        // variables or chain numbers left by the one before.
        scope.clear();
        scope.push("c", ScriptValue::custom(Counter{}));
        engine.set_chain_runner(with_runner ? std::make_unique<EchoChains>() : nullptr);
        return run(script);
    };
    // An argument that runs many other chain sites, made while the row's own site is in use.
    std::string many = "fn w(i) { ";
    // Builds a function with 64 separate chain sites, called as the first argument of the outer
    // chain, so the engine's record of the outer site must survive many others being added.
    for (int k = 0; k < 64; ++k) many += "c.step(" + std::to_string(k) + ").done(); ";
    many += "i } for i in 0..3 { c.step(w(i)).step(i).done(); } 1";
    std::vector<std::string> all(std::begin(scripts), std::end(scripts));
    all.push_back(many);
    for (const std::string& script : all) {
        EXPECT_EQ(run_fresh(script, true), run_fresh(script, false)) << script;
        // Limits from 1 to 79 move the stopping point through the script one operation at a time.
        // If the runner's path counted one operation more or less, the two outcomes would part at
        // some limit.
        for (uint64_t limit = 1; limit < 80; ++limit) {
            engine.set_max_operations(limit);
            EXPECT_EQ(run_fresh(script, true), run_fresh(script, false)) << limit << ": " << script;
        }
        // Zero lifts the limit, so the next script is first compared without one.
        engine.set_max_operations(0);
    }
    // Under a memory watch the runner never stands in: a native may check the
    // live bytes, which the calls in turn would have raised.
    EngineLimits watched = engine.limits();
    auto watch = std::make_shared<MemoryWatch>();
    // The limit is far beyond what the script uses, so it is the presence of the watch, not a
    // trip, that is tested.
    watch->limit = std::uint64_t(1) << 40;
    watched.memory = watch;
    engine.set_limits(watched);
    const std::string script = "let out = []; for i in 0..3 { out.push(c.step(i).done()); } out";
    // The results are collected this time, and a row served by the runner would show its echo
    // text. Three unit values prove that the calls ran even with a runner installed.
    EXPECT_EQ(run_fresh(script, true), "[(), (), ()]");
    watched.memory = nullptr;
    engine.set_limits(watched);
}

// A chain's arguments read in place while the runner stages are counted once the calls
// in turn take over and may keep them: a row the runner declines part way hands its
// split fields to natives that keep them past the row, while the next rows' splits
// reuse the room of the rows before.
TEST_F(EmbeddingTest, ChainArgumentsReadInPlaceAreCountedWhenCallsKeepThem) {
    // Shared between the native and the test, so the kept values can be inspected after the
    // scripts have finished.
    auto kept = std::make_shared<std::vector<ScriptValue>>();
    auto m = std::make_shared<ScriptModule>();
    m->set_native_fn(fn_def("keep", {ParamType::of_type<Counter>(), t_dynamic()},
                            [kept](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                                // Keeps the argument beyond the row, which requires the engine to
                                // hand over a properly counted value, not a borrowed view of its
                                // slot.
                                kept->push_back(a[1]);
                                return a[0];
                            }));
    m->set_native_fn(fn_def("done", {ParamType::of_type<Counter>()},
                            [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue(); }));
    engine.publish_global_module(m);
    engine.set_chain_runner(std::make_unique<EchoChains>());
    scope.push("c", ScriptValue::custom(Counter{}));
    // The first row runs the calls in turn; "no" makes the runner decline at the second keep().
    EXPECT_EQ(run("for line in [\"a0,x\", \"a1,no\", \"a2,x\", \"a3,no\", \"a4,x\", \"a5,x\"] {"
                  " let f = line.split(\",\"); c.keep(f[0]).keep(f[1]).done(); } 1"),
              "1");
    // Calls of a later script reuse the argument slots of the first.
    EXPECT_EQ(run("for line in [\"b0,x\", \"b1,x\"] { let f = line.split(\",\"); [f[0], f[1]].len(); } 1"), "1");
    std::vector<std::string> texts;
    for (const ScriptValue& v : *kept) {
        texts.emplace_back(v.as_string());
        // A count of 1 means kept is the sole owner: a higher figure would show a slot still
        // holding the string, a lower one that the copy was not counted.
        EXPECT_EQ(v.heap()->rc.load(), 1u) << texts.back();
    }
    // These are the rows that ran as calls: the first one, and the two declined at "no". Rows a2,
    // a4 and a5 went to the runner, so keep did not run for them.
    EXPECT_EQ(texts, (std::vector<std::string>{"a0", "x", "a1", "no", "a3", "no"}));
    // The receiver the runner was handed in place is the scope's, still counted once.
    EXPECT_EQ(scope.entries()[0].value.heap()->rc.load(), 1u);
}

// Host names are resolved once per scope: a nested call against another scope,
// and entries added between evaluations, are still seen.
TEST_F(EmbeddingTest, HostNamesFollowTheRunningScope) {
    // Compiled before g exists in the scope, which works because host names are looked up when the
    // script runs.
    auto compiled = engine.compile(scope, "fn get() { g } let a = get(); let b = other(); g = g + 1; [a, b, g, get()]");
    ASSERT_TRUE(compiled);
    EngineScope other;
    other.push("g", ScriptValue::integer(100));
    auto m = std::make_shared<ScriptModule>();
    // The native captures its own copy of the compiled script, while the other scope is captured
    // by reference and lives until the test ends.
    CompiledScript script = *compiled;
    m->set_native_fn(fn_def("other", {}, [&other, script](ScriptCallContext& ctx, std::span<ScriptValue>) -> NativeResult {
        return ctx.engine().call_fn(ctx, other, script, "get", {});
    }));
    engine.publish_global_module(m);
    scope.push("g", ScriptValue::integer(1));
    // get() reads 1 here, the nested call reads 100 from the other scope, and g = g + 1 must still
    // reach this scope afterwards: g and the second get() are both 2.
    EXPECT_EQ(outcome(engine.eval(scope, *compiled)), "[1, 100, 2, 2]");
    scope.push("g", ScriptValue::integer(5));  // shadows the first entry
    EXPECT_EQ(outcome(engine.eval(scope, *compiled)), "[5, 100, 6, 6]");
    // The run above raised the newer entry from 5 to 6; the first keeps the 2 from the earlier
    // run.
    EXPECT_EQ(scope.entries()[0].value.as_int(), 2);
    scope.clear();
    // With the scope emptied, an entry remembered from earlier runs may not be used: the lookup
    // fails at the g inside get, and the error adds the place of the call.
    EXPECT_EQ(outcome(engine.eval(scope, *compiled)), "error: Error in call to function 'get': Variable not found: g (line 1, position 12) (line 1, position 24)");
}

TEST_F(EmbeddingTest, TagHooksAndSignatures) {
    engine.set_default_tag(ScriptValue::string("tagged"));
    EXPECT_EQ(run("tag_value()"), "\"tagged\"");
    std::vector<std::string> debug_lines;
    // The hook receives the value already in display form, with quotes around "x", while print
    // passes plain text for the string "hi".
    engine.set_debug_hook([&](std::string_view t, std::optional<std::string_view> src, std::optional<ScriptPosition> pos) {
        debug_lines.push_back(std::string(t) + "|" + std::string(src.value_or("-")) + "|" + (pos ? pos->to_string() : "-"));
    });
    auto compiled = engine.compile(scope, "print(\"hi\"); print([1, \"a\"]); debug(\"x\");", "src.tdl");
    ASSERT_TRUE(compiled);
    ASSERT_TRUE(engine.eval(scope, *compiled));
    EXPECT_EQ(printed, (std::vector<std::string>{"hi", "[1, \"a\"]"}));
    EXPECT_EQ(debug_lines, (std::vector<std::string>{"\"x\"|src.tdl|line 1, position 31"}));
    auto sigs = engine.list_signatures();
    // Signatures are compared as whole strings, so the &mut for a by-reference parameter and the
    // result type are checked along with the name.
    auto has = [&](std::string_view s) { return std::find(sigs.begin(), sigs.end(), s) != sigs.end(); };
    EXPECT_TRUE(has("NS::twice(_: i64) -> i64"));
    EXPECT_TRUE(has("push(_: &mut array, _: Dynamic) -> ()"));
    EXPECT_TRUE(has("add(_: &mut marrowvine::lang::testing::(anonymous namespace)::Counter, _: i64) -> Dynamic"));
    // Signatures carry the C++ type name; this mapping turns it into the registered one, and a
    // name such as i64 comes back as it is.
    EXPECT_EQ(engine.map_type_name(custom_type_of<Counter>()->impl_name), "Counter");
    EXPECT_EQ(engine.map_type_name("i64"), "i64");
}

TEST_F(EmbeddingTest, CompiledScriptInfoAndCallFn) {
    auto c = engine.compile(scope, "/// one\n/// two\n// plain\nfn a(x, y) { x + y }\n/** block */\nfn b() {\n  1\n}\n");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->has_statements());
    auto fns = c->functions();
    ASSERT_EQ(fns.size(), 2u);
    EXPECT_EQ(fns[0].name, "a");
    EXPECT_EQ(fns[0].params, (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(fns[0].doc_comments.empty());
    EXPECT_EQ(fns[1].doc_comments, (std::vector<std::string>{"/** block */"}));
    EXPECT_EQ(fns[1].body_open, ScriptPosition::at(6, 8));
    EXPECT_EQ(fns[1].body_close, ScriptPosition::at(8, 1));
    // A lone semicolon after the function does not count as a statement.
    auto d = engine.compile(scope, "/// doc\nfn a() {} ;");
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->has_statements());
    EXPECT_EQ(d->functions()[0].doc_comments, (std::vector<std::string>{"/// doc"}));

    // call_fn from inside a native: same operation counter, one level deeper.
    auto lib = engine.compile(scope, "fn double(x) { x * 2 } fn boom() { throw \"b\"; } fn quit() { exit(9); }");
    ASSERT_TRUE(lib);
    auto m = std::make_shared<ScriptModule>();
    CompiledScript lib_script = *lib;
    m->set_native_fn(fn_def("run_lib", {t_string(), t_dynamic()},
                          [this, lib_script](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                              std::vector<ScriptValue> args;
                              // Unit stands for "no argument", so one native can call both double
                              // with a value and boom or quit without one.
                              if (!a[1].is_unit()) args.push_back(a[1]);
                              return ctx.engine().call_fn(ctx, scope, lib_script, a[0].as_string(), args);
                          }));
    engine.publish_global_module(m);
    EXPECT_EQ(run("run_lib(\"double\", 21)"), "42");
    // The position is that of run_lib in the outer script, not that of the throw inside the
    // library text.
    EXPECT_EQ(run("run_lib(\"boom\", ())"), "error: Error in call to function 'boom': b (line 1, position 1)");
    // exit inside the called function passes through the native and ends the outer script too, so
    // the result is 9 and not 1.
    EXPECT_EQ(run("run_lib(\"quit\", ()); 1"), "9");
}

TEST_F(EmbeddingTest, ModulesAndImports) {
    std::string path = ::testing::TempDir() + "lang_mod_test.tdl";
    {
        std::ofstream out(path);
        out << "const LIMIT = 3;\nlet counter = 40 + 2;\nfn triple(x) { x * LIMIT }\nfn helper() { triple(2) }\n";
    }
    std::string bad = ::testing::TempDir() + "lang_mod_bad.tdl";
    {
        std::ofstream out(bad);
        out << "let x = ;";
    }
    std::string cyc = ::testing::TempDir() + "lang_mod_cycle.tdl";
    {
        std::ofstream out(cyc);
        out << "import \"" << cyc << "\" as again;";
    }
    std::string base = path.substr(0, path.size() - 4);
    EXPECT_EQ(run("import \"" + base + ".json\" as m; [m::triple(2), m::helper(), m::LIMIT, m::counter]"), "[6, 6, 3, 42]");
    EXPECT_EQ(run("import \"" + base + "\" as NS; NS::helper()"), "6");
    std::string r = run("import \"" + bad + "\" as b;");
    EXPECT_EQ(r.substr(0, 24 + bad.size()), "error: Error in module '" + bad);
    EXPECT_NE(r.find("Syntax error"), std::string::npos);
    std::string c = run("import \"" + cyc + "\" as c;");
    EXPECT_NE(c.find("Stack overflow"), std::string::npos);
    EXPECT_EQ(run("import \"/nonexistent/x\" as m;").substr(0, 30), "error: Error in module '/nonex");
    std::remove(path.c_str());
    std::remove(bad.c_str());
    std::remove(cyc.c_str());
}

TEST_F(EmbeddingTest, ModuleMergeReplaceAndRefusals) {
    ScriptModule a;
    a.set_doc("A");
    EXPECT_TRUE(a.set_native_fn(fn_def("f", {t_int()}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue::integer(1);
    })));
    EXPECT_TRUE(a.set_native_fn(fn_def("f", {t_int()}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue::integer(2);
    })));
    EXPECT_EQ(a.functions().size(), 1u);
    EXPECT_FALSE(a.set_native_fn(fn_def("index$get$", {t_array(), t_int()},
                                      [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue(); })));
    std::vector<ParamType> twelve(12, t_int());
    EXPECT_FALSE(a.set_native_fn(fn_def("many", twelve, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue();
    })));
    ScriptModule b;
    b.set_doc("B");
    b.set_constant("X", ScriptValue::integer(3));
    a.merge(b);
    EXPECT_EQ(a.doc(), "A\nB");
    EXPECT_EQ(a.find_variable("X")->as_int(), 3);
    NativeFnSpec setter = fn_def("set$v", {t_int(), t_int()}, [](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
        return ScriptValue();
    });
    a.set_native_fn(std::move(setter));
    EXPECT_FALSE(a.functions()[a.find("set$v")->front()].pure);
    engine.publish_global_module(std::make_shared<ScriptModule>(a));
    EXPECT_EQ(run("f(0)"), "2");
}

TEST(EngineBuild, SharesFrozenModules) {
    auto lib = standard_library();
    EXPECT_EQ(lib, standard_library());
    EXPECT_TRUE(lib->is_frozen());
    ScriptEngine e;
    e.publish_global_module(lib);
    EngineScope s;
    auto r = e.eval_text(s, "[1, 3, 2].len()");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->as_int(), 3);
}

// A call site's native is kept from one run of a script to the next: each run still gets the
// native its arguments' types fit, and a module published or registered between runs is seen
// by the next run.
TEST(EngineRuns, CallSitesResolveAfreshWhereTypesOrModulesChange) {
    ScriptEngine engine;
    engine.publish_global_module(standard_library());
    const auto answer = [](const char* text) {
        return [text](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult { return ScriptValue::string(text); };
    };
    auto first = std::make_shared<ScriptModule>();
    first->set_native_fn(fn_def("pick", {t_dynamic()}, answer("any")));
    first->set_native_fn(fn_def("pick", {t_int()}, answer("int")));
    engine.publish_global_module(first);
    EngineScope scope;
    scope.push("x", ScriptValue::integer(0));
    const auto compiled = engine.compile(scope, "let r = [pick(x)]; for v in [1, \"a\", 2] { r.push(pick(v)); } r");
    ASSERT_TRUE(compiled);
    const auto run_with = [&](ScriptValue x) {
        scope.set_value("x", std::move(x));
        return outcome(engine.eval(scope, *compiled));
    };
    const struct {
        ScriptValue x;
        const char* expected;
    } before[] = {
        {ScriptValue::integer(1), "[\"int\", \"int\", \"any\", \"int\"]"},
        {ScriptValue::integer(2), "[\"int\", \"int\", \"any\", \"int\"]"},
        {ScriptValue::string("s"), "[\"any\", \"int\", \"any\", \"int\"]"},
    };
    for (const auto& c : before) EXPECT_EQ(run_with(c.x), c.expected);
    // An exact fit for text, published after those runs (the last of them called both sites with
    // text), wins over the any-value one.
    auto texts = std::make_shared<ScriptModule>();
    texts->set_native_fn(fn_def("pick", {t_string()}, answer("text")));
    engine.publish_global_module(texts);
    EXPECT_EQ(run_with(ScriptValue::string("s")), "[\"text\", \"int\", \"text\", \"int\"]");
    // So does a global function of a static module registered later.
    EXPECT_EQ(run_with(ScriptValue::floating(1.5)), "[\"any\", \"int\", \"text\", \"int\"]");
    auto floats = std::make_shared<ScriptModule>();
    floats->set_native_fn(fn_def("pick", {t_float()}, answer("float")));
    engine.register_static_module("F", floats);
    EXPECT_EQ(run_with(ScriptValue::floating(1.5)), "[\"float\", \"int\", \"text\", \"int\"]");
}

// Runs on one thread hand their call-site slots on to each other: a run starts with none of the
// last run's answers, even for the very same sites (one compiled script run by two engines, whose
// modules answer the same call with different natives).
TEST(EngineRuns, CallSitesOfAnEarlierRunOnTheThreadAreNotReused) {
    const auto engine_answering = [](const char* text) {
        auto engine = std::make_unique<ScriptEngine>();
        engine->publish_global_module(standard_library());
        auto module = std::make_shared<ScriptModule>();
        module->set_native_fn(fn_def("pick", {t_int()}, [text](ScriptCallContext&, std::span<ScriptValue>) -> NativeResult {
            return ScriptValue::string(text);
        }));
        engine->publish_global_module(module);
        return engine;
    };
    const auto first = engine_answering("first");
    const auto second = engine_answering("second");
    EngineScope scope;
    const auto compiled = first->compile(scope, "[pick(1), pick(2)]");
    ASSERT_TRUE(compiled);
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(outcome(first->eval(scope, *compiled)), "[\"first\", \"first\"]");
        EXPECT_EQ(outcome(second->eval(scope, *compiled)), "[\"second\", \"second\"]");
    }
}

}  // namespace
}  // namespace marrowvine::lang::testing
