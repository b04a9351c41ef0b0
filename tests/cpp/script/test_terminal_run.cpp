// Terminal runs end to end: the common run path and its graph choice, the
// run plan (source options, lock modes, the refusal of a lock the thread
// already holds), the terminal kinds, execute's options, and script units.
// The terminals' results and failures through scripts on a graph are cases in
// tests/cases/terminal_run.test.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "graph/execution_policy.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "lang/value.hpp"
#include "script/eval_access.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "script/terminal/execute.hpp"
#include "script/terminal/methods.hpp"
#include "script/terminal/run.hpp"
#include "traversal/graph_run.hpp"
#include "traversal/graph_source.hpp"
#include "traversal/side_effect.hpp"

namespace marrowvine::script {
namespace {

using lang::ScriptValue;
using source::ScriptGraphTraversalSource;

// Runs traversals through the terminals, both by direct calls and from scripts, and checks their
// results, their locking and what a failure leaves behind. The helpers split the work: run
// evaluates a script, while traversal_value takes out the traversal it evaluates to, so that a
// test can change its access or its private flag before a terminal runs it. Tests that change data
// start from a new modern graph of six vertices, two of them labelled software, so dropping those
// leaves 4 and a refused drop leaves 6.
std::shared_ptr<graph::shared::Graph> modern() { return traversal::GraphSource::tinkerpop_modern(); }

// Errors stay in the result and do not fail the test, because many callers expect one.
eval::EvalResult run(std::shared_ptr<graph::AnyGraph> graph, std::string_view script) {
    return eval::eval_value_with_limits(std::move(graph), script, {}, ScriptLimits{}, nullptr);
}

// The traversal value a script evaluates to.
ScriptGraphTraversalSource traversal_value(std::shared_ptr<graph::AnyGraph> graph, std::string_view script) {
    auto v = run(std::move(graph), script);
    if (!v) ADD_FAILURE() << script << ": " << v.error().text();
    const ScriptGraphTraversalSource* t = v ? source::traversal_of(*v) : nullptr;
    if (!t) {
        ADD_FAILURE() << script << " is not a traversal value";
        // ADD_FAILURE does not stop the test, so an empty source is returned for the caller to go
        // on with.
        return ScriptGraphTraversalSource{};
    }
    // The pointer leads into v, which ends with this function, so the source is copied out.
    return *t;
}

std::uint64_t vertex_count(const std::shared_ptr<graph::shared::Graph>& g) {
    auto read = g->read();
    // A read that fails gives the largest count, which no test expects, so it shows up as a
    // mismatch. The read guard is released on return.
    return read ? read->graph().vertex_count() : ~0ull;
}

TEST(TerminalRun, WithoutAGraphReadingRunsOnTheSharedEmptyGraph) {
    // Neither traversal has a graph: g.v() finds nothing, while inject brings its own values and
    // yields both.
    auto v = run(nullptr, "[g.v().to_list().len(), __.inject(1, 2).to_list()]");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(dynamic::dynamic_text(*v), "[0, [1, 2]]");
    // A mutating run without a graph gets a fresh graph of its own.
    const ScriptGraphTraversalSource drop = traversal_value(nullptr, "g.v().drop()");
    EXPECT_TRUE(terminal::decide_mutates(drop));
    EXPECT_TRUE(terminal::iterate(drop)) << "a graph-less mutating run";

    std::shared_ptr<graph::shared::Graph> a, b;
    std::thread t1([&] { a = terminal::scratch_graph::scratch_graph(); });
    std::thread t2([&] { b = terminal::scratch_graph::scratch_graph(); });
    // The threads write a and b, so both must be joined before the pointers are compared. Two
    // first requests at the same time must still end in one graph.
    t1.join();
    t2.join();
    EXPECT_EQ(a.get(), b.get());
    EXPECT_EQ(a.get(), terminal::scratch_graph::scratch_graph().get());
    EXPECT_EQ(vertex_count(a), 0u);
}

// to_list() and next() read stored scalars straight into script values; every
// result must equal what the general materialisation (fold()) gives.
TEST(TerminalRun, ListsAgreeWithTheGeneralMaterialisation) {
    auto graph = modern();
    const char* traversals[] = {
        "g.v().values(\"name\", \"age\")", "g.e().values(\"weight\")", "g.v().properties(\"age\").value()",
        "g.v().id()",  "g.v().label()", "g.v().value_map(\"name\")", "g.v().out_e()",
        "g.inject(1, \"s\", 2.5, false)", "g.v().values(\"none\")",
    };
    for (const char* t : traversals) {
        auto listed = run(graph, std::string(t) + ".to_list()");
        auto folded = run(graph, std::string(t) + ".fold().next()");
        // Checked before both results are dereferenced below.
        ASSERT_TRUE(listed && folded) << t;
        EXPECT_EQ(dynamic::dynamic_text(*listed), dynamic::dynamic_text(*folded)) << t;
        auto first = run(graph, std::string(t) + ".next()");
        ASSERT_TRUE(first) << t;
        const auto& items = listed->as_array();
        // next() on a traversal without results gives the unit value, whose text is "()";
        // values("none") is the case that reaches this.
        EXPECT_EQ(dynamic::dynamic_text(*first), items.empty() ? "()" : dynamic::dynamic_text(items[0])) << t;
    }
    // A graph-valued result becomes a traversal value over that graph.
    auto sub = run(graph, "g.e().has_label(\"knows\").subgraph(\"s\").cap(\"s\").to_list()[0].e().count().next()");
    ASSERT_TRUE(sub) << sub.error().text();
    // The modern graph has two knows edges among its six, so 2 shows that the count ran on the
    // subgraph and not on the graph it came from.
    EXPECT_EQ(dynamic::dynamic_text(*sub), "2");
}

TEST(TerminalRun, MutationDecision) {
    auto g = modern();
    EXPECT_FALSE(terminal::decide_mutates(traversal_value(g, "g.v().out()")));
    EXPECT_TRUE(terminal::decide_mutates(traversal_value(g, "g.v().drop()")));
    // Under a read-only access context a value that is not private asks for the shared lock.
    ScriptGraphTraversalSource t = traversal_value(g, "g.v().drop()");
    // The access object is shared and constant, so it is copied, changed and put back as a new
    // one. Other holders of the old one see no change.
    ScriptAccess read_only = *t.access;
    read_only.saved_query = true;
    t.access = std::make_shared<const ScriptAccess>(read_only);
    EXPECT_FALSE(terminal::decide_mutates(t));
    // The decision above was false although the traversal drops vertices, so the run gets only an
    // immutable graph and the drop is refused during the run.
    auto refused = terminal::iterate(t);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("Cannot mutate immutable graph reference"), std::string::npos)
        << refused.error().text();
    EXPECT_EQ(vertex_count(g), 6u);
    // Only this flag changes. With the same steps and the same read-only access the decision turns
    // to true, so a private graph outweighs the saved-query restriction.
    t.private_graph = true;
    EXPECT_TRUE(terminal::decide_mutates(t));
}

TEST(TerminalRun, ToGraphGivesAPrivateValue) {
    auto g = modern();
    auto built = terminal::to_graph(traversal_value(g, "g.e()"));
    ASSERT_TRUE(built) << built.error().text();
    EXPECT_TRUE(built->private_graph);
    ASSERT_TRUE(built->graph);
    // The addresses are compared through the common base type, since the built value holds its
    // graph as AnyGraph. A different address shows that the result is not the source graph under
    // another handle.
    EXPECT_NE(built->graph.get(), static_cast<graph::AnyGraph*>(g.get()));
    // A value that is already private must be accepted as the source of another to_graph run.
    auto again = terminal::to_graph(*built);
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_TRUE(again->private_graph);
}

TEST(TerminalRun, SourceOptionsSeedTheRunnableSource) {
    auto g = modern();
    struct Case {
        std::string script;
        std::string key;
        std::string kind;
        // Compared only when the side effect is a list; for a single value the 1 in the table is
        // not looked at.
        std::size_t size;
    };
    const Case cases[] = {
        {"g.with_side_effect(\"x\", [1, 2])", "x", "list", 2},
        {"g.with_side_effect(\"x\", 5).with_side_effect(\"x\", 6)", "x", "single value", 1},
        {"g.v().with_side_effect(\"s\", 5)", "s", "single value", 1},
    };
    for (const auto& c : cases) {
        // The guard, the run over its graph and the source over that run are built on one another,
        // so they must be declared in this order. They are destroyed in reverse, and the read lock
        // goes last.
        auto read = g->read();
        ASSERT_TRUE(read);
        traversal::TraversalGraphRun run_graph(read->graph());
        traversal::GraphTraversalSource target(run_graph);
        // Options come from both the source and the steps: g.v().with_side_effect(..) has to
        // arrive just as g.with_side_effect(..) does. Setting x to 5 and then to 6 leaves the
        // single value 6, not a list of both.
        terminal::apply_source_options(traversal_value(g, c.script), target);
        auto it = target.side_effects.find(c.key);
        ASSERT_NE(it, target.side_effects.end()) << c.script;
        EXPECT_EQ(it->second.kind_name(), c.kind) << c.script;
        if (const auto* list = std::get_if<traversal::SideEffectValue::List>(&it->second.kind)) {
            EXPECT_EQ(list->values.size(), c.size);
        }
        if (const auto* single = std::get_if<traversal::SideEffectValue::SingleValue>(&it->second.kind)) {
            // The expected number is taken from the script's own text: 6 where the script contains
            // a 6, otherwise 5.
            EXPECT_TRUE(single->value.eq(value::TraverserValue::from(value::ElementProperty::integer(c.script.find('6') != std::string::npos ? 6 : 5))));
        }
    }
    // The sack is given once on the source and once after a step, and either way must reach the
    // target. No merge operator is named, so none may be set.
    for (const char* script : {"g.with_sack(1).v()", "g.v().with_sack(1)"}) {
        auto read = g->read();
        traversal::TraversalGraphRun run_graph(read->graph());
        traversal::GraphTraversalSource target(run_graph);
        terminal::apply_source_options(traversal_value(g, script), target);
        ASSERT_TRUE(target.sack.has_value()) << script;
        EXPECT_TRUE(target.sack->eq(value::ElementProperty::integer(1))) << script;
        EXPECT_FALSE(target.sack_operator.has_value());
    }
}

TEST(TerminalRun, ASourceOptionOverridesAPresetForThatRunOnly) {
    auto g = modern();
    // The preset is text where the option needs a number, so a run that uses it must fail and name
    // the key. That makes it visible which of the two values a run took.
    auto access = std::make_shared<const ScriptAccess>(ScriptAccess::new_(
        AllowAll::shared(), {{"bulk.max_expansion", value::ElementProperty::string("many")}}));
    ScriptGraphTraversalSource preset_only = traversal_value(g, "g.v()");
    preset_only.access = access;
    auto refused = terminal::to_list(preset_only);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().text().find("bulk.max_expansion"), std::string::npos) << refused.error().text();

    // The 100 from the query takes the place of the unusable preset, and all six vertices are
    // listed under the same access object.
    ScriptGraphTraversalSource overridden = traversal_value(g, "g.with(\"bulk.max_expansion\", 100).v()");
    overridden.access = access;
    auto listed = terminal::to_list(overridden);
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_EQ(listed->as_array().size(), 6u);
    // Run again after the override: it still fails, so the query's value was not written into the
    // shared access.
    EXPECT_FALSE(terminal::to_list(preset_only));
}

TEST(TerminalRun, RenderRunsAskForOneRowMoreThanShown) {
    auto g = modern();
    terminal::TerminalKind::Render render;
    // Two rows are shown out of six vertices. Marko comes first in the modern graph and peter
    // last, so the text must hold one and not the other.
    render.options.max_rows = 2;
    render.read_only = true;
    render.format = terminal::VisualizeFormat::Json;
    const ScriptGraphTraversalSource t = traversal_value(g, "g.v()");
    terminal::OutputKind out = terminal::run(t, terminal::Terminal{render});
    // The output is a variant, and the alternative held tells which kind of terminal was run.
    // Asking for Rendered checks this before the result inside is read.
    auto* rendered = std::get_if<terminal::OutputKind::Rendered>(&out.output);
    ASSERT_NE(rendered, nullptr);
    ASSERT_TRUE(rendered->result) << rendered->result.error()->message();
    EXPECT_NE(rendered->result->find("marko"), std::string::npos) << *rendered->result;
    EXPECT_EQ(rendered->result->find("peter"), std::string::npos) << *rendered->result;

    // A failing run answers the output of the kind that was asked for.
    terminal::OutputKind failed = terminal::run(traversal_value(g, "g.by(\"name\")"), terminal::Terminal{render});
    auto* failed_render = std::get_if<terminal::OutputKind::Rendered>(&failed.output);
    ASSERT_NE(failed_render, nullptr);
    // by() has no step before it to modulate, so the run fails; the error sits inside the Rendered
    // output and the alternative does not change.
    EXPECT_FALSE(failed_render->result);
}

// An atomic run holds the graph's write lock for the whole script; a terminal
// that reaches that same graph must fail, not wait for itself.
TEST(TerminalRun, AUnitBodyReachingItsOwnGraphFailsInsteadOfDeadlocking) {
    auto g = modern();
    std::string refusal;
    std::uint64_t seen_through_unit = 0;
    graph::shared::UnitBody body = [&](const graph::shared::AnyGraphRef& unit_graph) -> std::expected<void, std::string> {
        // Through the handle passed to the body the graph can be read as usual, although the unit
        // holds its lock.
        auto own = terminal::to_list(traversal_value(unit_graph, "g.v()"));
        if (own) seen_through_unit = own->as_array().size();
        // The same graph is reached here through the outer handle, which would have to take the
        // lock this thread already holds.
        auto outer = terminal::to_list(traversal_value(g, "g.v()"));
        // If the outer run worked, the body would report success and the check on the unit below
        // would fail. The error is passed on so that the unit fails with it.
        if (outer) return {};
        refusal = outer.error().text();
        return std::unexpected(refusal);
    };
    // A read-only and a mutating plan on the locked graph are both refused.
    auto unit = g->run_unit(false, body);
    ASSERT_FALSE(unit);
    // Shows that the failure came from the body and not from starting or committing the unit.
    EXPECT_TRUE(unit.error().body_failed);
    EXPECT_EQ(seen_through_unit, 6u);
    EXPECT_NE(refusal.find("already holds"), std::string::npos) << refusal;

    graph::shared::UnitBody drop_outer = [&](const graph::shared::AnyGraphRef&) -> std::expected<void, std::string> {
        // The mutating counterpart of the run above: it needs the write lock on the outer handle
        // and must be refused in the same way, with all six vertices still there.
        auto dropped = terminal::iterate(traversal_value(g, "g.v().drop()"));
        if (dropped) return {};
        return std::unexpected(dropped.error().text());
    };
    auto second = g->run_unit(true, drop_outer);
    ASSERT_FALSE(second);
    EXPECT_EQ(vertex_count(g), 6u);
    // The graph is usable afterwards.
    auto after = terminal::to_list(traversal_value(g, "g.v()"));
    ASSERT_TRUE(after) << after.error().text();
    EXPECT_EQ(after->as_array().size(), 6u);
}

TEST(TerminalRun, AtomicFailureAndDryRunLeaveTheGraphUnchanged) {
    auto g = modern();
    // Taken before the first run, so that the comparison further down covers both the failed
    // script and the dry run.
    const std::uint64_t seq = *g->last_commit_seq();
    // The drop is complete when the throw comes. All six vertices must be back afterwards, so the
    // script is undone as a whole and not statement by statement.
    auto failed = eval::eval_value_atomic(g, "g.v().drop().iterate(); throw \"boom\"", {}, ScriptLimits{}, nullptr);
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().text().find("boom"), std::string::npos) << failed.error().text();
    EXPECT_EQ(vertex_count(g), 6u);

    auto dry = eval::eval_value_dry_run(g, "g.v().has_label(\"software\").drop().iterate(); 1", {}, ScriptLimits{},
                                        nullptr);
    ASSERT_TRUE(dry) << dry.error().text();
    // A dry run returns a pair: the script's own value first, then the report of what it would
    // have changed. The entry in mutations proves that the drop was really carried out before
    // being discarded.
    EXPECT_EQ(dry->first.as_int(), 1);
    EXPECT_FALSE(dry->second.mutations.empty());
    EXPECT_EQ(vertex_count(g), 6u);
    // An unchanged commit number rules out a commit that was later reversed, which the vertex
    // count alone could not show.
    EXPECT_EQ(*g->last_commit_seq(), seq);

    auto committed = eval::eval_value_atomic(g, "g.v().has_label(\"software\").drop().iterate(); g.v().to_list().len()",
                                             {}, ScriptLimits{}, nullptr);
    ASSERT_TRUE(committed) << committed.error().text();
    // The script counts after its own drop inside the same unit and sees 6 - 2 = 4, the count the
    // graph keeps after the commit.
    EXPECT_EQ(committed->as_int(), 4);
    EXPECT_EQ(vertex_count(g), 4u);
}

TEST(TerminalRun, ExecuteOptions) {
    struct Case {
        // Evaluated as a script without a graph, so a row can hold tokens and values of the wrong
        // type. Type names are case-sensitive: "Memory" is accepted and "MEMORY" is not.
        std::string options;
        // Compared as the whole message, not a part of it. With two bad entries, as in #{profile:
        // 5, zeta: 1}, the one expected is the complaint about profile.
        std::string error;  // empty: the run happens
        bool profiled = false;
    };
    const Case cases[] = {
        {"#{}", "", false},
        {"#{profile: true}", "", true},
        {"#{profile_types: []}", "", true},
        {"#{profile_types: [\"Memory\"]}", "", true},
        {"#{profile_types: [ProfileType.Memory], profile: true}", "", true},
        {"#{profile: false}", "", false},
        {"\"x\"", "Invalid value for option 'execute.options': expected a map such as #{profile: true}, got string"},
        {"#{profile: 5, zeta: 1}", "Invalid value for option 'execute.profile': expected true or false, got int64"},
        {"#{zeta: 1}", "Invalid value for option 'execute.zeta': unknown option; execute() accepts profile, profile_types"},
        {"#{profile_types: 5}",
         "Invalid value for option 'execute.profile_types': expected a list such as [ProfileType.Memory], got int64"},
        {"#{profile_types: [\"MEMORY\"]}",
         "Invalid value for option 'execute.profile_types': unknown profile type \"MEMORY\"; known: ProfileType.Memory "
         "(\"memory\")"},
        {"#{profile: false, profile_types: []}",
         "Invalid value for option 'execute.profile_types': profile types need profiling: drop `profile: false` or the "
         "types"},
    };
    auto g = modern();
    const ScriptGraphTraversalSource t = traversal_value(g, "g.v().has_label(\"software\")");
    for (const auto& c : cases) {
        auto options = run(nullptr, c.options);
        ASSERT_TRUE(options) << c.options << ": " << options.error().text();
        // Bad options do not raise here; the failure is carried in the execution object, which is
        // why each row can be checked the same way.
        terminal::ScriptExecution e = terminal::execute_dynamic(t, *options);
        if (c.error.empty()) {
            // The streamed text is evaluated only when the check fails, so the error is not read
            // on a successful run.
            EXPECT_TRUE(e.is_ok()) << c.options << ": " << e.error->message;
            EXPECT_EQ(e.results.size(), 2u) << c.options;
            // Naming profile_types turns profiling on by itself, even with an empty list, while
            // #{} and profile: false give no profile.
            EXPECT_EQ(e.profile.has_value(), c.profiled) << c.options;
        } else {
            ASSERT_FALSE(e.is_ok()) << c.options;
            EXPECT_EQ(e.error->message, c.error);
            // Options are refused before anything counts as run: there are no results and no
            // change is reported.
            EXPECT_TRUE(e.results.empty());
            EXPECT_FALSE(e.mutated);
        }
    }
}

TEST(TerminalRun, ExecuteReportsFailuresAndChanges) {
    auto g = modern();
    terminal::ScriptExecution read = terminal::execute_with_options(traversal_value(g, "g.v()"), false, {});
    EXPECT_TRUE(read.is_ok());
    EXPECT_EQ(read.results.size(), 6u);
    // The flags are joined, so a plain read that reports any kind of change fails here.
    EXPECT_FALSE(read.mutated || read.changes.data || read.changes.schema || read.changes.definitions);

    // The traversal fails with profiling on, and the error still comes back in the execution with
    // empty results.
    terminal::ScriptExecution failed = terminal::execute_with_options(traversal_value(g, "g.by(\"name\")"), true, {});
    EXPECT_FALSE(failed.is_ok());
    EXPECT_TRUE(failed.results.empty());
    EXPECT_FALSE(failed.mutated);

    terminal::ScriptExecution dropped =
        terminal::execute_with_options(traversal_value(g, "g.v().has_label(\"software\").drop()"), false, {});
    EXPECT_TRUE(dropped.is_ok()) << dropped.error->message;
    EXPECT_TRUE(dropped.mutated);
    // Dropping vertices changes data only. The schema flag must stay false, as a caller could
    // otherwise not tell the two kinds of change apart.
    EXPECT_TRUE(dropped.changes.data);
    EXPECT_FALSE(dropped.changes.schema);
    EXPECT_EQ(vertex_count(g), 4u);
}

TEST(TerminalRun, ProfileGivesMetricsOrRaises) {
    auto g = modern();
    // Unlike execute, this gives either the metrics or an error, so a failing traversal has no
    // partial object to look into.
    auto metrics = terminal::profile_with(traversal_value(g, "g.v().out()"), {});
    ASSERT_TRUE(metrics) << metrics.error().text();
    EXPECT_FALSE(metrics->metrics.empty());
    auto failed = terminal::profile_with(traversal_value(g, "g.by(\"name\")"), {});
    EXPECT_FALSE(failed);
    for (const char* script : {"g.v().profile()", "g.v().profile(ProfileType.Memory)",
                               "g.v().profile_with(ProfileType.Memory)", "g.v().execute()",
                               "g.v().execute(#{profile: true})", "g.v().execute(\"bad\")"}) {
        auto v = run(g, script);
        // Evaluation succeeds even for execute("bad"), because the complaint about the options is
        // held in the returned execution. Only the script's own result is checked here.
        EXPECT_TRUE(v) << script << ": " << v.error().text();
    }
    auto results = run(g, "g.v().has_label(\"software\").execute().results.len()");
    ASSERT_TRUE(results) << results.error().text();
    EXPECT_EQ(results->as_int(), 2);
    // The same broken traversal is used twice: execute answers with is_ok false, while profile()
    // below raises and ends the script.
    auto not_raised = run(g, "g.by(\"name\").execute().is_ok");
    ASSERT_TRUE(not_raised) << not_raised.error().text();
    EXPECT_FALSE(not_raised->as_bool());
    auto raised = run(g, "g.by(\"name\").profile()");
    EXPECT_FALSE(raised);
    // profile() does not take a string, whereas the profile_types list of execute accepts names as
    // strings.
    auto by_string = run(g, "g.v().profile(\"memory\")");
    EXPECT_FALSE(by_string);
}

// A limit the host locks stays the host's: a script that sets it with g.with(..)
// fails instead of lifting it, and the same query without it runs. So it does right after the
// same query ran on a graph of the same default that leaves the key free, and again after it.
TEST(TerminalRun, AScriptCannotLiftALimitTheHostLocked) {
    // Asks for 2000000 traversers, twice the default of 1000000 that both graphs have, so the two
    // graphs differ only in the lock.
    const char* const lifting = "g.with(\"traversal.max_traversers\", 2000000).v().to_list()";
    graph::ExecutionPolicy policy;
    policy.set_default("traversal.max_traversers", value::ElementProperty::integer(1000000));
    auto free = std::make_shared<graph::shared::Graph>(
        graph::TraversalGraph::tinkerpop_modern().with_execution_policy(policy));
    // Must come before the run on the locked graph: it puts a successful run of the very same text
    // first, and the locked graph must not profit from it.
    ASSERT_TRUE(run(free, lifting));
    // Set after the first graph was given the policy, so only the second graph has the lock. The
    // first one still accepts the option further down.
    policy.lock("traversal.max_traversers");
    auto g = std::make_shared<graph::shared::Graph>(
        graph::TraversalGraph::tinkerpop_modern().with_execution_policy(std::move(policy)));
    auto lifted = run(g, lifting);
    ASSERT_FALSE(lifted);
    EXPECT_NE(lifted.error().text().find("Option 'traversal.max_traversers' is locked by this instance's execution "
                                         "policy and cannot be set by a query"),
              std::string::npos)
        << lifted.error().text();
    auto plain = run(g, "g.v().to_list().len()");
    ASSERT_TRUE(plain) << plain.error().text();
    EXPECT_EQ(dynamic::dynamic_text(*plain), "6");
    // Both graphs are tried again in turn, so neither the refusal nor the success carries over to
    // the other graph.
    EXPECT_TRUE(run(free, lifting));
    EXPECT_FALSE(run(g, lifting));
}

// What a run gives, for comparing two runs: the value's text or the error's.
std::string outcome(const eval::EvalResult& r) {
    // The leading word keeps a script that returns a string equal to an error's text from
    // comparing equal to that error.
    return r ? "value " + dynamic::dynamic_text(*r) : "error " + r.error().text();
}

// A script run again on one graph answers as the same script on a graph that was made as that
// one is now, after each change between the runs: its read sites' plans, kept from the runs
// before, must serve only where they still hold. And the graph is let go with its last holder.
TEST(TerminalRun, AScriptRunAgainAnswersAsOnAFreshGraphAfterEachChange) {
    const auto with_policy = [](graph::shared::Graph& g, const char* key, std::int64_t value) {
        // The write guard lives until the lambda ends. It has to be gone before the next script
        // runs, since a thread that holds the lock is refused a second one on the same graph.
        auto w = g.write();
        ASSERT_TRUE(w);
        graph::ExecutionPolicy policy = w->graph().execution_policy();
        policy.set_default(key, value::ElementProperty::integer(value));
        // The graph is moved out, given the changed policy and assigned back in place, so the
        // shared graph object stays the same while its policy differs.
        w->graph() = std::move(w->graph()).with_execution_policy(std::move(policy));
    };
    const auto script = [](const char* text) {
        // The pointer has a deleter that does nothing: it borrows the caller's graph for this one
        // run and owns nothing. An owning pointer made here would delete a graph that others still
        // hold.
        return [text](graph::shared::Graph& g) { ASSERT_TRUE(run(std::shared_ptr<graph::AnyGraph>(&g, [](auto*) {}), text)); };
    };
    struct Case {
        const char* name;
        std::function<void(graph::shared::Graph&)> change;
    };
    const Case cases[] = {
        {"a lower traverser limit", [&](graph::shared::Graph& g) { with_policy(g, "traversal.max_traversers", 3); }},
        {"a shorter timeout", [&](graph::shared::Graph& g) { with_policy(g, "evaluationTimeout", 0); }},
        {"an edge added", script("g.add_e(\"knows\").from(\"6\").to(\"2\").iterate()")},
        {"a vertex dropped", script("g.v(\"4\").drop().iterate()")},
        {"a value changed", script("g.v(\"3\").property(\"name\", \"zed\").iterate()")},
    };
    const char* const texts[] = {
        "g.v().out().out().limit(1).values(\"name\").to_list()",
        "g.with(\"traversal.max_traversers\", 1000000).v().out().values(\"name\").to_list()",
        "let r = []; for id in [\"1\", \"4\", \"6\"] { r.push(g.v(id).out().values(\"name\").to_list()); } r",
        "let r = []; for i in 0..3 { r.push(g.v().out().count().next()); } r",
    };
    for (const Case& c : cases) {
        for (const char* text : texts) {
            // Made anew for each pair of change and script, so that no change or kept plan from
            // another case is present.
            std::shared_ptr<graph::shared::Graph> kept = modern();
            // Several runs before the change, so that whatever is kept between runs has been both
            // made and used by the time the graph changes.
            for (int i = 0; i < 3; ++i) ASSERT_TRUE(run(kept, text)) << text;
            c.change(*kept);
            // Goes through the same change but has not run the script before, so it gives the
            // answer without any kept plan.
            std::shared_ptr<graph::shared::Graph> fresh = modern();
            c.change(*fresh);
            // Taken as an outcome because a change may make the script fail: three traversers or a
            // timeout of 0 can end a run, and then the error texts must agree.
            const std::string expected = outcome(run(fresh, text));
            // Run twice, since the first run after the change may itself leave something behind
            // that the second one uses.
            for (int i = 0; i < 2; ++i) EXPECT_EQ(outcome(run(kept, text)), expected) << c.name << ": " << text;
            std::weak_ptr<graph::shared::Graph> held = kept;
            kept.reset();
            // The weak pointer expires only if kept was the last owner. A plan that held the graph
            // by an owning pointer would keep it alive and fail here.
            EXPECT_TRUE(held.expired()) << c.name << ": " << text;
        }
    }
}

}  // namespace
}  // namespace marrowvine::script
