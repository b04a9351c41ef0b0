// Evaluations end to end: globals and parameters, limits, error mapping,
// result checks and imports under an authorizer.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/alloc_tracking.hpp"
#include "graph/shared/graph.hpp"
#include "lang/value.hpp"
#include "traversal/cancel.hpp"
#include "graph/authorization/authorizer.hpp"
#include "script/engine_build.hpp"
#include "script/eval/checks.hpp"
#include "script/eval/errors.hpp"
#include "script/eval/eval.hpp"
#include "script/eval/scope.hpp"
#include "script/registry.hpp"
#include "script/traversal_value.hpp"
#include "value/element_property.hpp"

namespace marrowvine::script {
namespace {

using lang::ScriptValue;

// Evaluates a script with no graph (the null first argument), so a test sees only language, limit,
// parameter and import behaviour. The defaults let each test spell out just what it varies. Tests
// that need a graph, or the stricter rules for a script run as one unit, call the eval functions
// themselves.
eval::EvalResult run(std::string_view script, eval::NamedParams params = {}, ScriptLimits limits = {},
                     std::shared_ptr<const Authorizer> authorizer = nullptr) {
    return eval::eval_value_with_limits(nullptr, script, std::move(params), limits, std::move(authorizer));
}

TEST(EvalScope, GlobalsAndEmptyParams) {
    lang::EngineScope scope = eval::scope_with_access(source::ScriptGraphTraversalSource{}, ScriptAccess::shared_default());
    ASSERT_TRUE(eval::push_named_params(scope, {}, 128));
    // The count pins the complete set of globals, so adding or removing one means changing this
    // number. It includes `params`, which is the last entry even though no parameters were passed.
    EXPECT_EQ(scope.size(), 32u);
    EXPECT_EQ(scope.entries().back().name, "params");
}

TEST(EvalScope, RefusedParameterNames) {
    struct Case {
        std::vector<std::string> names;
        std::string expected;
    };
    // The last case holds two bad names at once. The report names `a-1` although `b-1` is inserted
    // first, so which name gets reported does not depend on insertion order. The non-ASCII name
    // shows that an accented letter does not count as part of an identifier.
    const Case cases[] = {
        {{"params"}, "Invalid script parameter 'params': 'params' is reserved by the script scope for the Gremlin DSL"},
        {{"keys"}, "Invalid script parameter 'keys': 'keys' is reserved"},
        {{"1x"}, "Invalid script parameter '1x': a named parameter must be an identifier"},
        {{""}, "Invalid script parameter '': a named parameter must be an identifier"},
        {{"caf\xc3\xa9"}, "a named parameter must be an identifier"},
        {{"b-1", "a-1"}, "Invalid script parameter 'a-1'"},
    };
    for (const auto& c : cases) {
        eval::NamedParams params;
        for (const auto& n : c.names) params.emplace(n, value::ElementProperty::integer(1));
        // The script `1` cannot fail by itself, so an error here can only come from the parameter
        // names.
        auto v = run("1", std::move(params));
        ASSERT_FALSE(v) << c.expected;
        EXPECT_NE(v.error().text().find(c.expected), std::string::npos) << v.error().text();
        // The refusal concerns the call's input and not a place in the script, so it carries no
        // position.
        EXPECT_TRUE(v.error().position().is_none());
    }
}

TEST(EvalLimits, OperationsLimitNamesItsKeyAtTheOutermostCall) {
    ScriptLimits limits;
    limits.max_operations = 1000;
    auto v = run("fn spin() { loop { } }\nspin()", {}, limits);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().kind(), lang::ErrorKind::Runtime);
    EXPECT_NE(v.error().text().find("Resource limit 'script.max_operations' exceeded (limit 1000)"), std::string::npos)
        << v.error().text();
    EXPECT_EQ(v.error().position().line, 2);
}

TEST(EvalLimits, EachLimitMapsToItsKey) {
    struct Case {
        std::string script;
        ScriptLimits limits;
        std::string expected;
    };
    ScriptLimits calls;
    // The recursion has no base case, so a call-depth limit has to end it. The expected text has a
    // newline right after `exceeded`, which means this message carries no `(limit N)` part, unlike
    // the one for operations.
    calls.max_call_levels = 0;
    const Case cases[] = {
        {"fn r(n) { r(n + 1) } r(0)", calls, "Resource limit 'script.max_call_levels' exceeded\n"},
    };
    for (const auto& c : cases) {
        auto v = run(c.script, {}, c.limits);
        ASSERT_FALSE(v) << c.script;
        EXPECT_NE(v.error().text().find(c.expected), std::string::npos) << v.error().text();
    }
}

TEST(ResultChecks, ClosureLocations) {
    struct Case {
        std::string script;
        std::string location;
    };
    // Map keys are searched in key order and not as written, so `#{b: || 1, a: || 2}` reports
    // `result.a`. In the last case the path goes to outer index 1, inner index 1, key `k`, then
    // index 1, past the plain 0. A closure that is itself the result gets the caller's phrase
    // instead of a path.
    const Case cases[] = {
        {"|x| x + 1", "the result"},
        {"[1, |x| x]", "result[1]"},
        {"#{a: #{b: || 1}}", "result.a.b"},
        {"#{b: || 1, a: || 2}", "result.a"},
        {"[[1, 2], [3, #{k: [0, |x| x]}]]", "result[1][1].k[1]"},
    };
    for (const auto& c : cases) {
        // A plain run hands closures back without complaint; the same script is refused only when
        // it runs as one unit.
        auto plain = run(c.script);
        ASSERT_TRUE(plain) << plain.error().text();
        EXPECT_EQ(eval::returned_closure(*plain, "the result"), c.location) << c.script;
        auto unit = eval::eval_in_unit(nullptr, c.script, {}, ScriptLimits{}, nullptr);
        ASSERT_FALSE(unit);
        EXPECT_NE(unit.error().text().find(
                      "A script run as one unit cannot return a closure or function pointer (" + c.location + ")"),
                  std::string::npos)
            << unit.error().text();
    }
    // A closure inside a shared cell must be found as well, and the cell adds no step of its own
    // to the path: element 0 of the array is still `result[0]`.
    ScriptValue cell = ScriptValue::shared_cell(run("|| 1").value());
    EXPECT_EQ(eval::returned_closure(ScriptValue::array(std::vector<ScriptValue>{cell}), "the result"), "result[0]");
}

TEST(ResultChecks, DepthIsCheckedBeforeAnything) {
    ScriptLimits limits;
    limits.max_value_depth = 0;
    // The range leaves out its end, so `a` is wrapped 129 times, one level more than the 128 that
    // applies when the setting is 0. The error must name 128 and not the 0 that was set.
    auto deep = eval::eval_in_unit(nullptr, "let a = 1; for i in 0..129 { a = [a]; } a", {}, limits, nullptr);
    ASSERT_FALSE(deep);
    EXPECT_NE(deep.error().text().find("Resource limit 'script.max_value_depth' exceeded (limit 128)"),
              std::string::npos);
    // The plain run returns the same deep value. The depth is refused only once
    // `materialize_traversals` walks it, again with 0 passed as the limit.
    auto v = run("let a = 1; for i in 0..129 { a = [a]; } a", {}, limits);
    ASSERT_TRUE(v);
    auto m = eval::materialize_traversals(*v, 0);
    ASSERT_FALSE(m);
    EXPECT_NE(m.error().text().find("script.max_value_depth"), std::string::npos);
    EXPECT_NE(eval::body_ran_twice().text().find("Feature not implemented yet: a whole-script unit whose body runs twice"),
              std::string::npos);
}

TEST(Limits, NonLimitErrorsGiveNoAnswer) {
    EXPECT_FALSE(limits::resource_limit_from_engine_error(lang::ScriptEvalError::runtime(std::string("x")), {}));
    // The limit error sits one level down, wrapped in a function-call error, and must still be
    // recognised. Passing unlimited limits shows that recognition goes by the kind of error and
    // not by whether a limit was set.
    auto wrapped = lang::ScriptEvalError::in_function_call("f", "", lang::ScriptEvalError::too_many_operations());
    auto limit = limits::resource_limit_from_engine_error(wrapped, ScriptLimits::unlimited());
    ASSERT_TRUE(limit);
}

TEST(EngineBuild, StepNamesAreSortedPlainAndUnique) {
    auto names = engine::registered_step_names();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // `adjacent_find` sees only neighbours, so it proves there are no duplicates just because the
    // list is sorted. The binary search below relies on the same order.
    EXPECT_EQ(std::adjacent_find(names.begin(), names.end()), names.end());
    for (const auto& n : names) {
        EXPECT_EQ(n.find('$'), std::string::npos) << n;
        EXPECT_EQ(n.find("::"), std::string::npos) << n;
    }
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "jpath"));
    for (const char* n : {"has_label", "hasLabel", "v", "V", "in", "in_", "as", "as_", "is", "is_"})
        EXPECT_EQ(std::count(names.begin(), names.end(), n), 1) << n;
}

TEST(EngineBuild, RegistrationsAreSharedPerThread) {
    const registry::SharedRegistrations* first = registry::shared();
    EXPECT_EQ(first, registry::shared());
    const registry::SharedRegistrations* other = nullptr;
    // The join comes before `other` is read, so there is no race. `other` is only compared and
    // never followed, since the thread it came from has ended. `first` belongs to the running
    // thread and is still alive, so the two addresses cannot match by reuse.
    std::thread([&] { other = registry::shared(); }).join();
    EXPECT_NE(other, nullptr);
    EXPECT_NE(other, first);
}

// A file root: every path is resolved below `root`.
class RootedAuthorizer final : public Authorizer {
public:
    explicit RootedAuthorizer(std::string root) : root_(std::move(root)) {}
    // Approves each request, so a refusal from this class can come only from `resolve_file`.
    std::expected<void, std::string> authorize(const graph::authorization::AccessRequest&) const override { return {}; }
    std::expected<std::string, std::string> resolve_file(std::string_view path) const override {
        // Looks for two dots anywhere in the path, so a name such as `a..b` is refused too. With
        // root `/r`, the path `lib.tdl` resolves to `/r/lib.tdl`.
        if (path.find("..") != std::string_view::npos) return std::unexpected(std::string("outside the file root"));
        return root_ + "/" + std::string(path);
    }

private:
    std::string root_;
};

// Refuses at the authorize step with a text of its own, which tests look for in the script error
// to show that the refusal came from here.
class DenyAll final : public Authorizer {
public:
    std::expected<void, std::string> authorize(const graph::authorization::AccessRequest&) const override {
        return std::unexpected(std::string("denied by test"));
    }
};

TEST(Imports, ModuleIsLoadedFromTheApprovedPath) {
    const auto dir = std::filesystem::temp_directory_path() / "mv_scripteval_imports";
    std::filesystem::create_directories(dir / "sub");
    // Two modules share a name but give different answers, so 42 proves that the file under `sub`
    // was loaded and 1 would mean the one above it. Each stream is a temporary that closes at the
    // end of its statement, so the text is on disk before the script runs.
    std::ofstream(dir / "sub" / "lib.tdl") << "fn answer() { 42 }";
    std::ofstream(dir / "lib.tdl") << "fn answer() { 1 }";
    auto authorizer = std::make_shared<RootedAuthorizer>((dir / "sub").string());
    auto v = run("import \"lib\" as m; m::answer()", {}, {}, authorizer);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->as_int(), 42);
    // The file one level up does exist, so this failure has to come from the authorizer and not
    // from a missing file.
    auto outside = run("import \"../lib\" as m; m::answer()", {}, {}, authorizer);
    ASSERT_FALSE(outside);
    EXPECT_NE(outside.error().text().find("outside the file root"), std::string::npos) << outside.error().text();
    std::filesystem::remove_all(dir);
}

TEST(Imports, RefusalAndNonUtf8Paths) {
    auto refused = run("\n  import \"x\" as m;", {}, {}, std::make_shared<DenyAll>());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("denied by test"), std::string::npos) << refused.error().text();
    EXPECT_EQ(refused.error().position().line, 2);
    // The byte 0xff cannot occur in UTF-8. The path goes straight to the check, without a script
    // or an authorizer around it.
    auto bad = access::authorize_file(nullptr, "import", error::ActionKind::Execute, "a\xff.tdl");
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().text().find("not valid UTF-8"), std::string::npos);
}

TEST(Access, TagWithoutContextGivesDefaults) {
    EXPECT_EQ(access::value_depth_of(ScriptValue::unit()), 128u);
    ScriptAccess zero = ScriptAccess::default_();
    ScriptValue tag = ScriptValue::custom(EngineAccess{std::make_shared<const ScriptAccess>(zero)});
    EXPECT_EQ(access::value_depth_of(tag), 128u);
    ScriptAccess five = ScriptAccess::default_();
    five.max_value_depth = 5;
    // The tag is wrapped in a shared cell here, and the lookup has to see through the cell to find
    // 5 instead of falling back to 128.
    ScriptValue cell = ScriptValue::shared_cell(ScriptValue::custom(EngineAccess{std::make_shared<const ScriptAccess>(five)}));
    EXPECT_EQ(access::value_depth_of(cell), 5u);
}

// A thread keeps its engine and its scratch graphs between runs: what one run set or changed must
// not reach the next.
TEST(RunReuse, ACancelledRunLeavesNoCancellationBehind) {
    const char* loop = "let n = 0; for i in 0..200000 { n += 1; } n";
    traversal::CancelToken token;
    token.cancel();
    // The run is not handed the token; it finds it as the current one of this thread. It was
    // cancelled beforehand, so the outcome does not depend on timing.
    traversal::CancelToken::set_current(token);
    auto stopped = run(loop);
    // Cleared before the first assertion, because a failing ASSERT returns at once and would leave
    // a cancelled token in place for later tests on this thread.
    traversal::CancelToken::set_current(std::nullopt);
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().text().find("Traversal cancelled"), std::string::npos) << stopped.error().text();
    for (int i = 0; i < 2; ++i) {
        auto done = run(loop);
        ASSERT_TRUE(done) << done.error().text();
        EXPECT_EQ(done->as_int(), 200000);
    }
}

TEST(RunReuse, ALeaseNestedInAnotherGetsAnEngineOfItsOwn) {
    for (int round = 0; round < 2; ++round) {
        engine::EngineLease outer(ScriptLimits{}, nullptr);
        // Taken while `outer` is still held, so the thread's kept engine is already in use. The
        // second round repeats this after both leases have ended, when kept engines can come back
        // into use.
        engine::EngineLease inner(ScriptLimits{}, nullptr);
        EXPECT_NE(&*outer, &*inner);
        lang::EngineScope scope;
        for (lang::ScriptEngine* e : {&*outer, &*inner}) {
            auto v = e->eval_text(scope, "40 + 2");
            ASSERT_TRUE(v) << v.error().text();
            EXPECT_EQ(v->as_int(), 42);
        }
    }
}

TEST(RunReuse, AKeptScratchGraphIsChargedAsANewOneAndOnlyAnUntouchedOneIsKept) {
    using base::alloc_tracking::thread_live_bytes;
    // Measures what building one graph costs on this thread. That figure is the yardstick for the
    // charges taken further down.
    const std::int64_t fresh_before = thread_live_bytes();
    auto fresh = std::make_shared<graph::shared::Graph>();
    const std::int64_t fresh_bytes = thread_live_bytes() - fresh_before;
    (void)fresh->read();  // whatever a first lock on this thread keeps, kept before the count
    fresh.reset();
    { eval::ScratchGraphs fill; (void)fill.take(); (void)fill.take(); }  // two kept from here on
    // Checks are read into locals first: a failure report allocates on this thread.
    const std::int64_t before = thread_live_bytes();
    const graph::shared::Graph* untouched = nullptr;
    std::int64_t charged_a = 0;
    std::int64_t charged_both = 0;
    {
        eval::ScratchGraphs lease;
        auto a = lease.take();
        // Taking a kept graph must raise the thread's live byte count as if the graph had just
        // been built, even though it already existed.
        charged_a = thread_live_bytes() - before;
        auto b = lease.take();
        charged_both = thread_live_bytes() - before;
        EXPECT_TRUE(a->never_locked() && b->never_locked());
        (void)b->read();
        // Kept as a bare address for a later comparison; it does not hold the graph alive.
        untouched = a.get();
    }
    // b is really released, a kept: a charge other than b's own size would be left over here.
    const std::int64_t after_first = thread_live_bytes();
    // `a` goes back to being kept and `b` is freed, yet the count returns to the baseline. The
    // charge made on taking a graph is therefore undone in both cases.
    EXPECT_EQ(after_first, before);
    // What building a graph costs. The allocator may serve the same requests from blocks a few
    // bytes apart (16 for a block whose remainder is too small to split), so no exact size.
    EXPECT_NEAR(charged_a, fresh_bytes, fresh_bytes / 16);
    EXPECT_NEAR(charged_both - charged_a, fresh_bytes, fresh_bytes / 16);
    std::shared_ptr<graph::shared::Graph> held;
    {
        eval::ScratchGraphs lease;
        auto again = lease.take();
        // Same address as the first `a`: a graph that was never locked is handed out again.
        EXPECT_EQ(again.get(), untouched);
        // The locked one was let go (a new graph may well take its address).
        EXPECT_TRUE(lease.take()->never_locked());
        held = again;  // still held after the lease: not kept
    }
    {
        eval::ScratchGraphs lease;
        auto next = lease.take();
        // `held` is still alive, so its address cannot be reused. A match would mean that a graph
        // somebody still owns had been handed out twice.
        EXPECT_NE(next.get(), held.get());
        EXPECT_TRUE(next->never_locked());
    }
    // The once kept one was charged at its own size: released for real, it leaves nothing behind.
    held.reset();
    const std::int64_t after_all = thread_live_bytes();
    EXPECT_EQ(after_all, before);
}

TEST(RunReuse, EachRunImportsUnderItsOwnAuthorizer) {
    const auto dir = std::filesystem::temp_directory_path() / "marrowvine_run_reuse_imports";
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "lib.tdl") << "fn answer() { 7 }";
    auto rooted = std::make_shared<RootedAuthorizer>(dir.string());
    const char* script = "import \"lib\" as m; m::answer()";
    // Approval and refusal alternate on one thread with the same script text. In the second round
    // a module or authorizer remembered from an earlier run would show up as a wrong success or a
    // wrong refusal.
    for (int round = 0; round < 2; ++round) {
        auto v = run(script, {}, {}, rooted);
        ASSERT_TRUE(v) << v.error().text();
        EXPECT_EQ(v->as_int(), 7);
        auto refused = run(script, {}, {}, std::make_shared<DenyAll>());
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text().find("denied by test"), std::string::npos) << refused.error().text();
    }
    std::filesystem::remove_all(dir);
}

TEST(RunReuse, NothingTheThreadKeepsHoldsTheRunsGraph) {
    auto graph = source::make_shared_graph(graph::TraversalGraph{});
    // The first script changes the graph and the second stores another handle to it in a variable,
    // so both the built-in `g` and a script's own copy are covered.
    for (const char* script : {"g.add_v(\"a\").iterate(); g.v().count().next()", "let h = g; h.v().count().next()"}) {
        auto v = eval::eval_value_with_limits(graph, script, {{"n", value::ElementProperty::integer(1)}}, {}, nullptr);
        ASSERT_TRUE(v) << v.error().text();
        // A count of 1 means that only this test's pointer is left. The result `v` is still alive
        // here, but it is a plain count and holds no graph.
        EXPECT_EQ(graph.use_count(), 1) << script;
    }
}

// The same for runs that call a saved query again and again, one of them failing after calls that
// ran: the `g` a query's scope keeps from one call to the next of a run goes when the run ends.
TEST(RunReuse, NoSavedQueryScopeKeptHoldsTheRunsGraph) {
    auto graph = source::make_shared_graph(graph::TraversalGraph{});
    // Saves a query with a declared string parameter and adds the vertex it looks up. The vertex
    // has no edges, so each call counts 0. The script ends in 0 so that its own result is a plain
    // number.
    const char* define =
        "g.define_query(#{name: \"deg\", body: \"fn deg(id) { g.v(id).out().count().next() }\", params: #{id: \"string\"}}); "
        "g.add_v(\"a\").property(T.id, \"1\").iterate(); 0";
    ASSERT_TRUE(eval::eval_value_with_limits(graph, define, {}, {}, nullptr));
    // The flag says whether the run should succeed. The second script reaches the query through a
    // source configured by `with`. The third passes the integer 1 where a string is declared, so
    // it fails after three calls that worked.
    const std::pair<const char*, bool> scripts[] = {
        {"let t = 0; for i in 0..3 { t += g.query(\"deg\", #{id: \"1\"}); } t", true},
        {"let t = 0; for i in 0..3 { t += g.with(\"evaluationTimeout\", 60000).query(\"deg\", #{id: \"1\"}); } t", true},
        {"let t = 0; for i in 0..3 { t += g.query(\"deg\", #{id: \"1\"}); } t + g.query(\"deg\", #{id: 1})", false},
    };
    for (const auto& [script, succeeds] : scripts) {
        auto v = eval::eval_value_with_limits(graph, script, {}, {}, nullptr);
        EXPECT_EQ(v.has_value(), succeeds) << script;
        EXPECT_EQ(graph.use_count(), 1) << script;
    }
}

}  // namespace
}  // namespace marrowvine::script
