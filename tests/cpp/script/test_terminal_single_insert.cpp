// iterate() of a lone add_v / add_e chain writes straight to the store. Each
// case runs twice on equal graphs, with that path on and off, and everything
// observable must match: the script's answer or error text, the graph's
// elements (ids, labels, properties, edge order per vertex), its statistics,
// the next auto ids, the commit sequence, the commit hooks' calls and a dry
// run's change set. Cases the path must leave to the general run say so.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "graph/change.hpp"
#include "graph/authorization/authorizer.hpp"
#include "graph/execution_policy.hpp"
#include "graph/hooks.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "script/eval_access.hpp"
#include "script/dynamic/text.hpp"
#include "script/eval/eval.hpp"
#include "script/terminal/single_insert.hpp"
#include "traversal/cancel.hpp"
#include "traversal/trace.hpp"

namespace marrowvine::script {
namespace {

using Log = std::shared_ptr<std::vector<std::string>>;

// Refuses every request with one fixed text, whatever is asked, so the error a denied script gets
// can be compared word for word between the two runs. Cases that use it expect no direct insert at
// all.
class DenyEveryAccess final : public Authorizer {
public:
    std::expected<void, std::string> authorize(const graph::authorization::AccessRequest&) const override {
        return std::unexpected(std::string("denied by test"));
    }
};

// The error a refusing hook returns from before_commit. Its message is constant, so a refused
// commit gives the same text in both runs.
class RefusedCommit final : public error::DynError {
public:
    std::string message() const override { return "refused by test"; }
};

// Records every hook call; refuses commits once `refusing` is set.
class RecordingHook final : public graph::CommitHook {
public:
    // Both arguments are shared with build(): the store takes ownership of the hook, so the shared
    // log and the shared flag are what the test still holds to read the calls and to turn refusal
    // on later.
    RecordingHook(Log log, std::shared_ptr<bool> refusing) : log_(std::move(log)), refusing_(std::move(refusing)) {}
    std::string name() const override { return "recorder"; }
    error::BoxedDynError before_commit(const graph::ChangeSet& changes) override {
        // Logged before the refusal check, so a refused commit still leaves its line. The mutation
        // count makes a commit that carries a different number of changes show up as a different
        // log.
        log_->push_back("before " + std::to_string(changes.mutations.size()));
        // A non-null error refuses the commit and null lets it go on. The flag is read at each
        // call, not at construction, which is what lets build() seed the graph through the same
        // hook first.
        if (*refusing_) return std::make_unique<RefusedCommit>();
        return nullptr;
    }
    void after_commit(const graph::ChangeSet& changes) override {
        // Records the sequence number and leaves out the commit time, which would differ between
        // two runs that are otherwise equal.
        log_->push_back("commit " + std::to_string(changes.commit_seq));
    }
    // The reason's text is logged too, so both runs must roll back for the same reason and not
    // merely the same number of times.
    void after_rollback(const graph::RollbackReason& reason) override { log_->push_back("rollback " + reason.text()); }

private:
    Log log_;
    std::shared_ptr<bool> refusing_;
};

// Keeps the messages of every event.
class RecordingSink final : public traversal::trace::Sink {
public:
    explicit RecordingSink(Log log) : log_(std::move(log)) {}
    // Accepts every level and target, so no event is filtered out before emit() and the log holds
    // whatever the run reports.
    bool enabled(traversal::trace::Level, std::string_view) const override { return true; }
    // Keeps just the message. The prefix tells these lines from those of RecordingHook, since both
    // classes write to the same kind of log and observe() prints it under one heading.
    void emit(const traversal::trace::Event& event) override { log_->push_back("trace " + event.message); }

private:
    Log log_;
};

// Chooses the entry point in run_case(): eval_value_with_limits, eval_value_atomic or
// eval_value_dry_run. The last also returns a change set, which joins the compared text.
enum class Mode { Plain, Atomic, DryRun };
// How the graph or its surroundings differ from the seeded default. build() acts on all of these
// except Traced, for which run_case() installs a sink once the graph is ready.
enum class Setup { Plain, Schema, MemoryPolicy, TraverserPolicy, Hooks, RefusingHooks, Traced };

// One script with the conditions it runs under and the number of rows the direct path should make.
// A case says nothing about the script's result: that is checked by comparing the two runs, so a
// new case needs just a script and a count.
struct Case {
    const char* name;
    // A borrowed pointer, not a copy. The text must outlive the Case, which matters where a test
    // builds a script in a std::string and points a Case at it.
    const char* script;
    // Inserts the direct path is expected to make when it is on.
    std::uint64_t direct;
    Mode mode;
    Setup setup;
    // True runs the script under DenyEveryAccess; false passes a null authorizer.
    bool deny;
    // Three states: empty leaves the slot as it is, false installs a live token that is not
    // cancelled, and true installs one cancelled before the script starts. Testing this member as
    // a bool asks whether there is a token, not whether it is cancelled.
    std::optional<bool> cancel;  // a cancel token in the thread's slot, cancelled or not
    // Not a constructor parameter: a test that needs another limit assigns it afterwards. The
    // default repeats that of ScriptLimits, so copying it into the run's limits changes nothing
    // for ordinary cases.
    std::uint64_t max_operations = ScriptLimits{}.max_operations;

    // The defaults carry meaning: a row of the table that gives just a name and a script asserts
    // that the direct path makes no insert, in plain mode on the plain graph.
    Case(const char* name, const char* script, std::uint64_t direct = 0, Mode mode = Mode::Plain,
         Setup setup = Setup::Plain, bool deny = false, std::optional<bool> cancel = std::nullopt)
        : name(name), script(script), direct(direct), mode(mode), setup(setup), deny(deny), cancel(cancel) {}
};

// Gives three vertices, "a" and "b" labelled p and "7" labelled q, and one edge k from "a" to "b".
// Expected figures elsewhere count on these: four more edges make five, and four more vertices
// make seven. The id "7" is there so that an endpoint can also be given as the number 7.
constexpr const char* kSeed =
    "g.add_v(\"p\").property(T.id, \"a\").property(\"w\", 1).iterate();"
    "g.add_v(\"p\").property(T.id, \"b\").iterate();"
    "g.add_v(\"q\").property(T.id, \"7\").iterate();"
    "g.add_e(\"k\").from(\"a\").to(\"b\").iterate();";

// The seed fits this schema, so it can be set on the seeded graph. Edges k may join p to p only,
// and "7" is a q: of the four looped edge rows the first, "a" to "b", is allowed and the second,
// "b" to "7", is refused, hence a count of 1 for that case.
constexpr const char* kSchema =
    "g.set_schema(#{mode: \"closed\","
    " vertices: #{p: #{schema: #{type: \"object\", properties: #{w: #{type: \"integer\"}}}},"
    "             q: #{schema: #{type: \"object\"}}},"
    " edges: #{k: #{connections: [#{from: \"p\", to: \"p\"}]}}})";

// The run's settings with the insert lane on or off, counting the rows it makes in `rows`.
ScriptLimits lane(bool on, std::atomic<std::uint64_t>* rows = nullptr) {
    // Starts from the default limits, so the two runs differ in the switch below and in nothing
    // else.
    ScriptLimits limits;
    limits.shortcuts = on;
    // Stored as a pointer, so the counter has to live until the run is over. Null, the default, is
    // for runs whose rows nobody counts.
    limits.lane_rows = rows;
    return limits;
}

// A run of the general path alone.
eval::EvalResult plain(const std::shared_ptr<graph::AnyGraph>& g, std::string_view script) {
    // Used for setting up and for reading back. With the lane off, the observation does not depend
    // on the path under test, and with no authorizer it can read the graph even after a case that
    // was denied.
    return eval::eval_value_with_limits(g, script, {}, lane(false), nullptr);
}

// The live heap a memory error reports differs from run to run, and so does the time a
// cancelled run took before it saw the token (on a busy machine, a few ms).
std::string without_varying_figures(std::string text) {
    // Compiled once, on first use, as this function runs for each error in many thousands of runs.
    static const std::regex figure("reached [0-9]+");
    static const std::regex elapsed("cancelled after [0-9]+ ms");
    // For example "cancelled after 3 ms" becomes "cancelled after N ms", and "reached 5120"
    // becomes "reached N". The words around the figure stay, so a different kind of error still
    // compares as different.
    return std::regex_replace(std::regex_replace(text, figure, "reached N"), elapsed, "cancelled after N ms");
}

// An error with where it was raised.
std::string answer(const eval::EvalResult& v) {
    // Turns a success into the value's text and a failure into a line that starts with "error at",
    // so one string comparison covers both outcomes.
    if (v) return dynamic::dynamic_text(*v);
    // The position is part of the answer on purpose: a row that waits and fails later must still
    // be reported at the place in the script where it was written.
    return "error at " + v.error().position().to_string() + ": " + without_varying_figures(v.error().text());
}

// The graph with the log that its hook, if there is one, writes to. run_case() hands the same log
// to the trace sink, so hook calls and trace messages are read from one place.
struct Built {
    std::shared_ptr<graph::shared::Graph> graph;
    Log log = std::make_shared<std::vector<std::string>>();
};

// Makes a fresh graph on each call, so both runs of a case start from equal states and nothing
// carries over between cases. The order matters: policy and hook go onto the store before the
// shared graph takes it over, and refusal is switched on after seeding.
Built build(Setup setup) {
    graph::TraversalGraph store;
    graph::ExecutionPolicy policy;
    if (setup == Setup::MemoryPolicy) {
        // The limit is 2 to the power 40. The cast comes before the shift because a 32-bit int
        // cannot be shifted by 40. The case that uses it expects no direct insert: having a limit
        // set is enough to leave the row to the general run.
        policy.set_default("memory.limit", value::ElementProperty::integer(std::int64_t(1) << 40));
    }
    // The smallest useful limit. Seeding runs under it as well, while observe() asks for a larger
    // one for its own query.
    if (setup == Setup::TraverserPolicy)
        policy.set_default("traversal.max_traversers", value::ElementProperty::integer(1));
    // with_execution_policy consumes the store and returns a new one, hence the move out and back.
    // Setups that set no default skip this and keep the store as constructed.
    if (!policy.defaults.empty()) store = std::move(store).with_execution_policy(std::move(policy));
    Built out;
    // False while the seed is committed; otherwise the refusing setup would refuse its own seed.
    auto refusing = std::make_shared<bool>(false);
    if (setup == Setup::Hooks || setup == Setup::RefusingHooks) {
        store.register_commit_hook(std::make_unique<RecordingHook>(out.log, refusing));
    }
    out.graph = graph::shared::Graph::new_(std::move(store));
    // Seeded with the lane off in both runs, so the starting graph comes from the general path and
    // a difference seen later can only stem from the case's script.
    auto seeded = eval::eval_value_atomic(out.graph, kSeed, {}, lane(false), nullptr);
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // result that holds a value.
    EXPECT_TRUE(seeded) << seeded.error().text();
    if (setup == Setup::Schema) {
        // Set after seeding and as a script of its own, through the general path.
        auto set = plain(out.graph, kSchema);
        EXPECT_TRUE(set) << set.error().text();
    }
    *refusing = setup == Setup::RefusingHooks;
    // Drops what seeding caused, so the log begins with the case's script. The vector is emptied
    // and not replaced, because the hook holds a pointer to this same vector.
    out.log->clear();
    return out;
}

// Everything a later reader can tell about the graph, read with the general path.
std::string observe(const Built& built) {
    // Reads vertices, edges, then the ids of each vertex's outgoing and incoming edges. The last
    // two lists keep the order in which a vertex holds its edges, which the element maps do not
    // show. The explicit traverser limit gives the query room on graphs whose default is 1.
    std::string out = answer(plain(built.graph,
                                   "let r = g.with(\"traversal.max_traversers\", 1000000);"
                                   "[r.v().element_map().to_list(), r.e().element_map().to_list(),"
                                   " r.v().local(__.out_e().id().fold()).to_list(),"
                                   " r.v().local(__.in_e().id().fold()).to_list()]"));
    // The statistics are read apart from the elements, because a write that stores a row but
    // misses a counter would leave the queries above equal. If none are available the section is
    // left out, so having them in one run only also shows as a difference.
    auto stats = built.graph->statistics();
    if (stats) {
        out += "\nstats " + std::to_string(stats->vertex_count) + " " + std::to_string(stats->edge_count);
        for (const auto& [label, n] : stats->primary_vertex_label_counts())
            out += " v:" + label + "=" + std::to_string(n);
        for (const auto& [label, n] : stats->edge_label_counts()) out += " e:" + label + "=" + std::to_string(n);
    }
    // Catches a run that makes the same changes in a different number of commits. A sequence that
    // cannot be read is shown as "?".
    auto seq = built.graph->last_commit_seq();
    out += "\nseq " + (seq ? std::to_string(*seq) : std::string("?"));
    out += "\nhooks";
    // Printed before the dry run below, so nothing that run might add to the log gets into the
    // text.
    for (const auto& line : *built.log) out += " [" + line + "]";
    // The next auto ids tell whether the id sequences moved alike.
    auto next = eval::eval_value_dry_run(
        built.graph, "[g.add_v(\"p\").id().next(), g.add_e(\"k\").from(\"a\").to(\"a\").id().next()]", {},
        lane(false), nullptr);
    // Covers a case the elements cannot show: a failed insert that uses up an id in one run and
    // not in the other. The probe asks for a vertex id and an edge id, and joins "a" to itself
    // because p to p is a connection the test schema allows.
    out += "\nnext " + (next ? dynamic::dynamic_text(next->first) : "error: " + next.error().text());
    return out;
}

// Runs the case once and returns the script's answer followed by the state of the graph. The
// number of rows the lane made goes to `made` and stays out of the text, since it is meant to
// differ between the two runs.
std::string run_case(const Case& c, bool direct, std::uint64_t& made) {
    // Built before the token and the sink are installed, so a cancelled token cannot stop the
    // seeding and no seeding event is traced.
    Built built = build(c.setup);
    std::shared_ptr<const Authorizer> authorizer;
    if (c.deny) authorizer = std::make_shared<DenyEveryAccess>();
    if (c.cancel) {
        traversal::CancelToken token;
        // Cancelled before the script starts, so both runs meet a token that is already cancelled
        // and the outcome does not depend on timing.
        if (*c.cancel) token.cancel();
        traversal::CancelToken::set_current(token);
    }
    if (c.setup == Setup::Traced) traversal::trace::set_sink(std::make_shared<RecordingSink>(built.log));
    std::atomic<std::uint64_t> rows{0};
    // `rows` is declared before this and outlives every evaluation below, as the limits keep a
    // pointer to it.
    ScriptLimits limits = lane(direct, &rows);
    limits.max_operations = c.max_operations;
    std::string out;
    switch (c.mode) {
        case Mode::Plain:
            out = answer(eval::eval_value_with_limits(built.graph, c.script, {}, limits, authorizer));
            break;
        case Mode::Atomic:
            out = answer(eval::eval_value_atomic(built.graph, c.script, {}, limits, authorizer));
            break;
        case Mode::DryRun: {
            // Gives a pair on success: the script's value and the change set it would have
            // committed. Both go into the answer, while the graph itself is examined by observe()
            // as in the other modes.
            auto r = eval::eval_value_dry_run(built.graph, c.script, {}, limits, authorizer);
            if (!r) {
                out = "error: " + r.error().text();
                break;
            }
            out = dynamic::dynamic_text(r->first);
            graph::ChangeSet& changes = r->second;
            // The commit time is the clock's and would differ between the runs, so it is fixed
            // before the set is turned into text.
            changes.committed_at = 0;
            std::string json;
            EXPECT_TRUE(changes.serialize(json));
            out += "\nchanges " + json;
            break;
        }
    }
    // Taken before observe(), whose own runs have the lane off and are given no counter.
    made = rows.load();
    // The token and the sink outlast this call unless they are cleared. Clearing them here, before
    // observe(), keeps the reading from being cancelled or traced and leaves the next case a clean
    // start.
    traversal::CancelToken::set_current(std::nullopt);
    traversal::trace::set_sink(nullptr);
    return out + "\n" + observe(built);
}

// Four rows of texts split in the loop, then the script's own last lines.
#define ROWS                                                                       \
    "for line in \"a,b\\nb,7\\n7,a\\na,a\".split(\"\\n\") { let f = line.split(\",\");" \
    " g.add_e(\"k\").from(f[0]).to(f[1]).iterate(); } "
// Two rows, one naming a missing vertex, and one more.
#define FAILING_ROWS                                                                           \
    "for line in [\"a,b\", \"b,a\", \"a,nope\", \"7,a\"] { let f = line.split(\",\");"         \
    " g.add_e(\"k\").from(f[0]).to(f[1]).iterate(); } "

// Four vertex rows, each with an id and a weight parsed from the row.
#define VERTEX_ROWS                                                                                 \
    "for line in \"c1,p,1\\nc2,q,2\\nc3,p,30\\nc4,p,-4\".split(\"\\n\") { let f = line.split(\",\");" \
    " g.add_v(f[1]).property(T.id, f[0]).property(\"w\", parse_int(f[2])).iterate(); } "

// The counts are rows the direct path made, not rows left in the graph. A failing row is not
// counted, but earlier ones are, even when an atomic run then rolls them back: "a,b", "b,a",
// "a,nope" gives 2. A row whose commit is refused counts as made, so refused commits give 1. Rows
// made while computing another row's argument count too: three edges, each calling a function that
// adds a vertex, give 6. A count of 0 says the row must go to the general run or fail before it is
// made.
const Case kCases[] = {
    {"edges",
     "g.add_e(\"k\").from(\"a\").to(\"b\").iterate(); g.add_e(\"j\").to(\"a\").from(\"7\").iterate();"
     " g.add_e(\"k\").from(\"b\").to(\"b\").iterate(); g.add_e().from(\"b\").to(\"a\").iterate(); 1",
     4},
    {"numeric endpoints", "g.add_e(\"k\").from(7).to(\"a\").iterate(); g.add_e(\"k\").from(\"a\").to(7).iterate()", 2},
    // A vertex value names no vertex by its text: the general run reports that.
    {"vertex value endpoint", "let v = g.v(\"a\").next(); g.add_e(\"k\").from(v).to(\"b\").iterate()"},
    {"vertices",
     "g.add_v(\"p\").property(T.id, \"c\").property(\"w\", 2).property(\"s\", \"x\").iterate();"
     " g.add_v().iterate(); g.add_v(\"q\").property(\"w\", 1.5).property(\"z\", false).property(\"w\", true).iterate();"
     " g.add_v(\"p\").property(T.id, 42).iterate();"
     " g.add_v(\"p\").property(T.id, \"x1\").property(T.id, \"x2\").iterate();"
     " g.add_v(\"p\").property(T.id, \"900\").iterate(); g.add_e(\"k\").from(42).to(\"x2\").iterate()",
     7},
    {"edge properties and ids",
     "g.add_e(\"k\").from(\"a\").to(\"b\").property(\"w\", 1).property(\"s\", \"x\").property(\"w\", 3).iterate();"
     " g.add_e(\"k\").property(T.id, \"e9\").from(\"b\").property(\"w\", 2).to(\"a\").iterate();"
     " g.add_e(\"k\").from(\"a\").to(\"b\").property(T.id, 77).iterate()",
     3},
    {"duplicate edge id", "g.add_e(\"k\").from(\"a\").to(\"b\").property(T.id, \"1\").iterate()"},
    {"edge label token", "g.add_e(\"k\").from(\"a\").to(\"b\").property(T.label, \"z\").iterate()"},
    {"missing endpoint",
     "g.add_e(\"k\").from(\"a\").to(\"b\").iterate(); g.add_e(\"k\").from(\"a\").to(\"nope\").iterate()", 1},
    {"atomic failure rolls back every row",
     "g.add_v(\"p\").property(T.id, \"c\").iterate(); g.add_e(\"k\").from(\"c\").to(\"a\").iterate();"
     " g.add_e(\"k\").from(\"nope\").to(\"a\").iterate()",
     2, Mode::Atomic},
    {"atomic duplicate id rolls back every row",
     "g.add_v(\"p\").property(T.id, \"c\").iterate(); g.add_e(\"k\").from(\"c\").to(\"a\").iterate();"
     " g.add_v(\"q\").property(T.id, \"a\").iterate()",
     2, Mode::Atomic},
    {"atomic success",
     "g.add_v(\"p\").property(T.id, \"c\").iterate(); g.add_e(\"k\").from(\"c\").to(\"a\").iterate(); 2", 2,
     Mode::Atomic},
    {"duplicate id", "g.add_v(\"p\").property(T.id, \"a\").iterate()"},
    {"empty id", "g.add_v(\"p\").property(T.id, \"\").iterate()"},
    {"fractional id", "g.add_v(\"p\").property(T.id, 1.5).iterate()"},
    {"label token", "g.add_v(\"p\").property(T.label, \"z\").iterate()"},
    {"empty edge label", "g.add_e(\"\").from(\"a\").to(\"b\").iterate()", 1},
    {"empty vertex label", "g.add_v(\"\").iterate()", 1},
    {"several labels", "g.add_v([\"p\", \"q\"]).iterate()", 1},
    {"dry run", "g.add_v(\"p\").property(T.id, \"d\").iterate(); g.add_e(\"k\").from(\"d\").to(\"a\").iterate(); 3", 2,
     Mode::DryRun},
    {"dry run failing",
     "g.add_v(\"p\").property(T.id, \"d\").iterate(); g.add_e(\"k\").from(\"d\").to(\"x\").iterate()", 1, Mode::DryRun},
    {"denying authorizer", "g.add_v(\"p\").iterate()", 0, Mode::Plain, Setup::Plain, true},
    {"denying authorizer on an edge", "g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 0, Mode::Plain, Setup::Plain,
     true},
    {"schema allows", "g.add_v(\"p\").property(T.id, \"c\").iterate(); g.add_e(\"k\").from(\"c\").to(\"a\").iterate()",
     2, Mode::Plain, Setup::Schema},
    {"schema refuses a vertex", "g.add_v(\"r\").iterate()", 0, Mode::Plain, Setup::Schema},
    {"schema refuses a property", "g.add_v(\"p\").property(\"w\", \"text\").iterate()", 0, Mode::Plain, Setup::Schema},
    {"schema refuses an edge property", "g.add_e(\"k\").from(\"a\").to(\"b\").property(\"w\", 1).iterate()", 0,
     Mode::Plain, Setup::Schema},
    {"schema refuses an edge", "g.add_e(\"k\").from(\"7\").to(\"a\").iterate()", 0, Mode::Plain, Setup::Schema},
    {"memory budget", "g.add_v(\"p\").iterate()", 0, Mode::Plain, Setup::MemoryPolicy},
    {"traverser limit", "g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 0, Mode::Plain, Setup::TraverserPolicy},
    {"commit hooks", "g.add_v(\"p\").iterate(); g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 2, Mode::Plain,
     Setup::Hooks},
    {"commit hooks, atomic", "g.add_v(\"p\").iterate(); g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 2,
     Mode::Atomic, Setup::Hooks},
    {"commit hooks, atomic failing", "g.add_v(\"p\").iterate(); g.add_e(\"k\").from(\"a\").to(\"x\").iterate()", 1,
     Mode::Atomic, Setup::Hooks},
    {"a refused commit", "g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 1, Mode::Plain, Setup::RefusingHooks},
    {"a refused vertex commit", "g.add_v(\"p\").property(T.id, \"c\").iterate()", 1, Mode::Plain, Setup::RefusingHooks},
    {"traced", "g.add_v(\"p\").iterate(); g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 0, Mode::Plain,
     Setup::Traced},
    {"cancelled", "g.add_v(\"p\").iterate()", 0, Mode::Plain, Setup::Plain, false, true},
    {"cancellable", "g.add_v(\"p\").iterate(); g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 2, Mode::Plain,
     Setup::Plain, false, false},
    // Left to the general run.
    {"traverser limit option", "g.with(\"traversal.max_traversers\", 1).add_e(\"k\").from(\"a\").to(\"b\").iterate()"},
    {"timeout option", "g.with(\"evaluationTimeout\", 100000).add_v(\"p\").iterate()"},
    {"optimizer off", "g.with(\"optimizer.disabled\", [\"all\"]).add_v(\"p\").property(\"w\", 5).iterate()"},
    {"memory limit option", "g.with(\"memory.limit\", 1).add_v(\"p\").iterate()"},
    {"child traversal endpoint", "g.add_e(\"k\").from(__.v(\"a\")).to(\"b\").iterate()"},
    {"child traversal value", "g.add_v(\"p\").property(\"w\", __.constant(1)).iterate()"},
    {"child traversal label", "g.add_e(__.constant(\"k\")).from(\"a\").to(\"b\").iterate()"},
    {"as step", "g.add_v(\"p\").property(\"w\", 1).as(\"x\").iterate()"},
    {"step after add_v", "g.add_v(\"p\").out().iterate()"},
    {"step before add_e", "g.v(\"a\").add_e(\"k\").to(\"b\").iterate()"},
    {"list value", "g.add_v(\"p\").property(\"w\", [1, 2]).iterate()"},
    {"repeated endpoint", "g.add_e(\"k\").from(\"a\").from(\"b\").to(\"b\").iterate()"},
    {"missing to", "g.add_e(\"k\").from(\"a\").iterate()"},
    {"side effect names an endpoint", "g.with_side_effect(\"a\", \"7\").add_e(\"k\").from(\"a\").to(\"b\").iterate()"},
    {"other terminals", "[g.add_v(\"p\").next(), g.add_e(\"k\").from(\"a\").to(\"b\").to_list().len()]"},
    {"profile", "g.add_v(\"p\").profile(); 1"},
    // One chain per row in a loop, as loaders write it: in a run that is one unit
    // the rows may wait and go in together; what the script sees, the errors it
    // gets and where, and what is left in the graph must not change.
    {"rows", ROWS "g.e().count().next()", 4},
    {"rows, atomic", ROWS "g.e().count().next()", 4, Mode::Atomic},
    {"rows, dry run", ROWS "g.e().count().next()", 4, Mode::DryRun},
    // More rows than are looked up ahead, no two alike.
    {"rows of many endpoints",
     "for line in [\"a,b\", \"b,7\", \"7,a\", \"a,a\", \"b,b\", \"7,7\", \"b,a\", \"a,7\", \"7,b\"] {"
     " let f = line.split(\",\"); g.add_e(\"k\").from(f[0]).to(f[1]).iterate(); } 1",
     9, Mode::Atomic},
    {"rows read back at once", ROWS "g.v(\"a\").out_e(\"k\").in_v().id().to_list()", 4, Mode::Atomic},
    {"a failing row", FAILING_ROWS "1", 2},
    {"a failing row, atomic", FAILING_ROWS "1", 2, Mode::Atomic},
    {"a failing row, dry run", FAILING_ROWS "1", 2, Mode::DryRun},
    {"a failing row before a script error", FAILING_ROWS "[1][5]", 2, Mode::Atomic},
    {"a failing row before a throw", FAILING_ROWS "throw \"later\"", 2, Mode::Atomic},
    {"a failing row before a function", "fn f() { throw \"in f\" } " FAILING_ROWS "f()", 2, Mode::Atomic},
    {"a failing row before a closure", "let c = || [1][5]; " FAILING_ROWS "c.call()", 2, Mode::Atomic},
    {"a failing row before a print", FAILING_ROWS "print(\"\"); 1", 2, Mode::Atomic},
    {"a failing row before a step", FAILING_ROWS "g.v().count().next()", 2, Mode::Atomic},
    {"a failing row before a failing conversion", FAILING_ROWS "parse_int(\"x\")", 2, Mode::Atomic},
    {"rows with conversions",
     "for line in [\"a,b,1\", \"b,7,2\", \"7,a,x\"] { let f = line.split(\",\"); let n = parse_int(f[2]);"
     " g.add_e(\"k\").from(f[0]).to(f[1]).property(\"n\", n).iterate(); }",
     2, Mode::Atomic},
    {"a failing row before a traversal's text", FAILING_ROWS "\"x\" + g.v()", 2, Mode::Atomic},
    {"a failing row before iterating a traversal", FAILING_ROWS "for v in g.v() { } 1", 2, Mode::Atomic},
    {"rows then a traversal's text", ROWS "\"x\" + g.v().count()", 4, Mode::Atomic},
    {"a failing row before the end", FAILING_ROWS "", 2, Mode::Atomic},
    {"a failing row before exit", FAILING_ROWS "exit(3)", 2, Mode::Atomic},
    {"a failing row before return", FAILING_ROWS "return 3;", 2, Mode::Atomic},
    {"a refused row", ROWS "1", 1, Mode::Atomic, Setup::Schema},
    {"rows with refused commits", ROWS "1", 1, Mode::Plain, Setup::RefusingHooks},
    {"rows with commit hooks", ROWS "1", 4, Mode::Atomic, Setup::Hooks},
    {"many rows across checkpoints",
     "for i in 0..300 { g.add_e(\"k\").from(\"a\").to(\"b\").property(\"i\", i).property(\"s\", \"x\").iterate(); }"
     " g.e().values(\"i\").sum().next()",
     300, Mode::Atomic, Setup::Plain, false, false},
    {"many rows, the last failing",
     "for i in 0..150 { g.add_e(\"k\").from(\"a\").to(if i == 149 { \"x\" } else { \"b\" }).iterate(); }", 149,
     Mode::Atomic},
    {"literal, local and element arguments",
     "let t = \"b\"; let r = [\"7\", \"a\"]; g.add_e(\"k\").from(r[-1]).to(t).iterate();"
     " g.add_e(\"k\").from(r[0]).to(\"a\").property(\"w\", r[1]).iterate(); g.e().count().next()",
     2, Mode::Atomic},
    {"an element out of range", "let r = [\"a\"]; g.add_e(\"k\").from(r[0]).to(r[1]).iterate()", 0, Mode::Atomic},
    {"a captured variable", "let t = \"b\"; let c = || t; g.add_e(\"k\").from(\"a\").to(t).iterate(); c.call()", 1,
     Mode::Atomic},
    {"a float property", "g.add_e(\"k\").from(\"a\").to(\"b\").property(\"w\", 1.5).iterate()", 1, Mode::Atomic},
    {"a script function named like a step", "fn to(t, x) { 5 } g.add_e(\"k\").from(\"a\").to(\"b\").iterate()", 0,
     Mode::Atomic},
    // A chain resolved once for its argument and receiver types is resolved
    // again when they change from one row to the next.
    {"an argument changing type between rows",
     "let t = \"b\"; for i in 0..4 { g.add_e(\"k\").from(\"a\").to(t).iterate(); t = if i == 0 { 7 } else { \"b\" }; }"
     " g.e().count().next()",
     4, Mode::Atomic},
    {"an element changing type between rows",
     "for r in [[\"a\", \"b\"], [7, \"b\"], [\"b\", \"a\"]] { g.add_e(\"k\").from(r[0]).to(r[1]).iterate(); }"
     " g.e().count().next()",
     3, Mode::Atomic},
    {"the receiver changing between rows",
     "for i in 0..3 { if i == 2 { g = \"x\"; } g.add_e(\"k\").from(\"a\").to(\"b\").iterate(); }", 2,
     Mode::Atomic},
    // A row's argument that runs rows of its own, and one that fails after the row's first calls.
    {"rows in a row's argument",
     "fn w(i) { g.add_v(\"p\").property(T.id, \"n\" + i).iterate(); i }"
     " for i in 0..3 { g.add_e(\"k\").from(\"a\").to(\"b\").property(\"w\", w(i)).iterate(); }"
     " g.e().values(\"w\").to_list()",
     6, Mode::Atomic},
    {"a row's argument failing",
     "for i in 0..3 { g.add_e(\"k\").from(\"a\").to(\"b\").property(\"w\", [1, 2][i]).iterate(); }", 2,
     Mode::Atomic},
    {"rows inside a function", "fn add(x) { g.add_e(\"k\").from(x).to(\"b\").iterate(); } add(\"a\"); add(\"x\")",
     1, Mode::Atomic},
    // Vertex rows, with arguments computed by conversions and token reads.
    {"vertex rows", VERTEX_ROWS "g.v().count().next()", 4},
    {"vertex rows, atomic", VERTEX_ROWS "g.v().values(\"w\").sum().next()", 4, Mode::Atomic},
    {"vertex rows, dry run", VERTEX_ROWS "g.v().count().next()", 4, Mode::DryRun},
    {"vertex rows read back at once", VERTEX_ROWS "g.v(\"c1\").values(\"w\").to_list()", 4, Mode::Atomic},
    {"vertex rows then edge rows",
     VERTEX_ROWS "for line in [\"c1,c2\", \"c2,c3\", \"c3,a\"] { let f = line.split(\",\");"
     " g.add_e(\"k\").from(f[0]).to(f[1]).iterate(); } g.e().count().next()",
     7, Mode::Atomic},
    {"vertex and edge rows interleaved",
     "for i in 0..4 { let id = \"n\" + i; g.add_v(\"p\").property(T.id, id).iterate();"
     " g.add_e(\"k\").from(id).to(\"a\").property(\"i\", i).iterate(); } g.v(\"a\").in_e().count().next()",
     8, Mode::Atomic},
    // Keys that repeat from row to row, change, repeat within a row (first place, last value)
    // or are too long to be numbered.
    {"vertex rows with changing keys",
     "let long = \"a-key-longer-than-the-key-table-numbers-a-key-longer-than-the-table\";"
     " for r in [[\"w\", \"w\"], [\"w\", \"v\"], [\"v\", \"w\"], [long, \"w\"], [long, long], [\"v\", \"v\"]] {"
     " g.add_v(\"p\").property(r[0], 1).property(r[1], 2).property(\"w\", 3).iterate(); }"
     " g.v().order().by(T.id).value_map().to_list()",
     6, Mode::Atomic},
    // Decimal ids in slot order: endpoints found by their slot, then one in another form.
    {"edge rows between numbered vertices",
     "for i in 100..120 { g.add_v(\"p\").property(T.id, \"\" + i).iterate(); }"
     " for line in [\"100,101\", \"119,103\", \"105,105\", \"104,100\", \"0101,100\"] { let f = line.split(\",\");"
     " g.add_e(\"k\").from(f[0]).to(f[1]).iterate(); } g.e().count().next()",
     24, Mode::Atomic},
    {"a failing conversion in a row",
     "for line in [\"c1,p,1\", \"c2,p,x\", \"c3,p,3\"] { let f = line.split(\",\");"
     " g.add_v(f[1]).property(T.id, f[0]).property(\"w\", parse_int(f[2])).iterate(); }",
     1, Mode::Atomic},
    {"a duplicate id among vertex rows",
     "for id in [\"c1\", \"c2\", \"a\", \"c3\"] { g.add_v(\"p\").property(T.id, id).iterate(); }", 2,
     Mode::Atomic},
    {"a duplicate id among vertex rows, not atomic",
     "for id in [\"c1\", \"c2\", \"a\", \"c3\"] { g.add_v(\"p\").property(T.id, id).iterate(); }", 2},
    {"vertex rows refused by the schema",
     "for l in [\"p\", \"q\", \"r\", \"p\"] { g.add_v(l).property(\"w\", 1).iterate(); }", 1, Mode::Atomic,
     Setup::Schema},
    {"vertex rows with refused commits", "for i in 0..3 { g.add_v(\"p\").property(T.id, \"c\" + i).iterate(); }", 1,
     Mode::Plain, Setup::RefusingHooks},
    {"vertex rows with commit hooks", "for i in 0..3 { g.add_v().property(\"i\", i).iterate(); }", 3, Mode::Atomic,
     Setup::Hooks},
    {"vertex rows with ids of every kind",
     "for v in [\"c1\", 12, \"\", 1.5, true, -3] { g.add_v(\"p\").property(T.id, v).iterate(); }", 2,
     Mode::Atomic},
    {"vertex rows with label tokens", "for l in [\"x\", \"y\"] { g.add_v(\"p\").property(T.label, l).iterate(); }", 0,
     Mode::Atomic},
    {"vertex rows with several ids", "for i in 0..2 { g.add_v(\"p\").property(T.id, i).property(T.id, \"d\" + i).iterate(); }",
     2, Mode::Atomic},
    // Rows of one chain mostly give the same keys: the fold of one row is reused for
    // the next ones only while their keys, repeated ones and their order included, match.
    {"rows whose keys change",
     "for k in [\"w\", \"w\", \"s\", \"w\", \"t\"] { g.add_e(\"k\").from(\"a\").to(\"b\").property(k, 1)"
     ".property(\"t\", k).property(k, 2.5).iterate(); } g.e().value_map().to_list()",
     5, Mode::Atomic},
    {"vertex rows with three keys", "for i in 0..3 { g.add_v(\"p\").property(\"x\", i).property(\"y\", \"t\" + i)"
     ".property(\"z\", i > 0).iterate(); } g.v().value_map().to_list()",
     3, Mode::Atomic},
    {"vertex rows with a value the schema refuses",
     "for w in [1, 2, \"x\", 4] { g.add_v(\"p\").property(\"w\", w).iterate(); }", 2, Mode::Atomic,
     Setup::Schema},
    // Texts longer than a row keeps in place, in turn with short ones.
    {"rows with long texts",
     "let l = \"a-vertex-id-longer-than-thirty-two-bytes\"; g.add_v(\"p\").property(T.id, l).iterate();"
     " for t in [l, \"b\", l] { g.add_e(\"a-label-longer-than-thirty-two-bytes-too\").from(t).to(\"a\").iterate();"
     " g.add_e(\"k\").from(\"b\").to(t).iterate(); } g.e().project(\"l\", \"o\").by(T.label).by(__.out_v().id()).to_list()",
     7, Mode::Atomic},
    {"unlabelled vertex rows with ids and values of every kind",
     "for v in [1, \"s\", true, 2.5, [1], 3] { g.add_v().property(T.id, \"u\" + v).property(\"v\", v).iterate(); }"
     " g.v().element_map().to_list()",
     5, Mode::Atomic},
    {"vertex rows with the id and label tokens in turn",
     "let ts = [T.id, T.label, T.id, T.label]; for i in 0..4 { g.add_v(\"p\").property(ts[i], \"t\" + i).iterate(); }"
     " g.v().element_map().to_list()",
     2, Mode::Atomic},
    {"vertex rows with several ids, one refused",
     "for i in [\"c1\", \"a\", \"c2\"] { g.add_v(\"p\").property(T.id, 12).property(T.id, i).iterate(); }", 1,
     Mode::Atomic},
    {"edge rows with ids",
     "for id in [\"e1\", 5, \"e1\"] { g.add_e(\"k\").from(\"a\").to(\"b\").property(T.id, id).iterate(); }", 2,
     Mode::Atomic},
    // A computed argument the runner must not compute ahead: a native that
    // is not host-free, a script function, a function value, a global map.
    {"a host call among the arguments",
     "for i in 0..2 { g.add_v(\"p\").property(\"w\", g.v().count().next()).iterate(); } g.v().values(\"w\").to_list()",
     2, Mode::Atomic},
    {"a script function among the arguments",
     "fn w(x) { x * 2 } for i in 0..2 { g.add_v(\"p\").property(\"w\", w(i)).iterate(); } g.v().values(\"w\").to_list()",
     2, Mode::Atomic},
    {"a conversion of a captured variable",
     "let t = \"5\"; let c = || t; for i in 0..2 { g.add_v(\"p\").property(\"w\", parse_int(t)).iterate(); } c.call()",
     2, Mode::Atomic},
    {"a conversion of an element out of range",
     "let r = [\"1\"]; g.add_v(\"p\").property(\"w\", parse_int(r[3])).iterate()", 0, Mode::Atomic},
    {"a missing token", "g.add_v(\"p\").property(T.nothing, 1).iterate()", 0, Mode::Atomic},
    {"a missing global", "g.add_v(\"p\").property(Nowhere.id, 1).iterate()", 0, Mode::Atomic},
};


// Equal text alone would also hold if the lane were never taken, so the counts are checked as
// well: they show that the first run used the lane as often as expected and that the second did
// not use it.
TEST(SingleInsert, MatchesTheGeneralRun) {
    for (const Case& c : kCases) {
        std::uint64_t made_on = 0, made_off = 0;
        const std::string on = run_case(c, true, made_on);
        const std::string off = run_case(c, false, made_off);
        // EXPECT rather than ASSERT, so one failing case does not hide the ones after it; the name
        // tells which case it was.
        EXPECT_EQ(on, off) << c.name;
        // Prints the whole text of the run with the lane on, since a wrong count is usually
        // explained by the script's error or by the rows that are missing.
        EXPECT_EQ(made_on, c.direct) << c.name << "\n" << on;
        EXPECT_EQ(made_off, 0u) << c.name;
    }
}

// The loop rows above all go in through the lane, in a run that is one unit or not.
TEST(SingleInsert, LoopRowsGoThroughTheLane) {
    // The expected answers include the seed: 1 edge and 4 rows make "5", 3 vertices and 4 rows
    // make "7". They are fixed here, not taken from a second run, so both paths being wrong in the
    // same way would be noticed.
    const std::pair<const char*, const char*> scripts[] = {{ROWS "g.e().count().next()", "5"},
                                                           {VERTEX_ROWS "g.v().count().next()", "7"}};
    for (const auto& [script, expected] : scripts) {
        for (const Mode mode : {Mode::Plain, Mode::Atomic}) {
            Built built = build(Setup::Plain);
            // A new counter for each run, so the count of 4 belongs to one script in one mode.
            std::atomic<std::uint64_t> rows{0};
            auto r = mode == Mode::Atomic ? eval::eval_value_atomic(built.graph, script, {}, lane(true, &rows), nullptr)
                                          : eval::eval_value_with_limits(built.graph, script, {}, lane(true, &rows), nullptr);
            EXPECT_EQ(answer(r), expected);
            EXPECT_EQ(rows.load(), 4u) << script;
        }
    }
}

// The operation limit falls on the same operation, whether it falls among a
// chain's arguments (read or computed), between rows or after rows that wait to go in.
TEST(SingleInsert, OperationLimitAmongRows) {
    // Both scripts also contain a failing row of their own: the first names a missing vertex at i
    // == 6, after six good rows, and the second fails to parse "x" in its fifth round, after four.
    // A limit near those points must still produce the same one of the two errors.
    const char* scripts[] = {
        "for i in 0..8 { g.add_e(\"k\").from(\"a\").to(if i == 6 { \"x\" } else { \"b\" }).iterate(); } 1",
        "for s in [\"1\", \"2\", \"3\", \"4\", \"x\", \"6\"] { let f = [\"c\" + s, s];"
        " g.add_v(\"p\").property(T.id, f[0]).property(\"w\", parse_int(f[1])).iterate(); } 1",
    };
    for (const char* script : scripts) {
        for (const Mode mode : {Mode::Plain, Mode::Atomic}) {
            // Raising the limit one operation at a time moves the cut through the arguments, the
            // calls and the gaps between rows. With two scripts and two modes this makes 880
            // comparisons, each on two fresh graphs.
            for (std::uint64_t n = 1; n <= 220; ++n) {
                // The expected count of 0 is a placeholder that this test does not check, because
                // the number of rows made before the limit varies with n. Only the texts are
                // compared.
                Case c{"operation limit", script, 0, mode};
                c.max_operations = n;
                std::uint64_t made_on = 0, made_off = 0;
                // The answer includes the error's position, so stopping at a neighbouring
                // operation in another part of the script makes the texts differ. The message
                // gives n, with which the failure can be repeated.
                EXPECT_EQ(run_case(c, true, made_on), run_case(c, false, made_off)) << n << " " << script;
            }
        }
    }
}

#undef ROWS
#undef FAILING_ROWS
#undef VERTEX_ROWS

// The direct path writes what the optimized run writes; without the optimizer
// property() runs as a step of its own, and the graph must come out the same.
TEST(SingleInsert, MatchesTheRunWithoutTheOptimizer) {
    std::size_t compared = 0;
    for (const Case& c : kCases) {
        // Keeps the cases that use the direct path under ordinary conditions; denied cases drop
        // out because their count is 0. The last test asks whether a token is present, so the case
        // with a token that is not cancelled is skipped too.
        if (c.direct == 0 || c.mode != Mode::Plain || c.setup != Setup::Plain || c.cancel) continue;
        ++compared;
        std::string unoptimized = c.script;
        // Rewrites each insert in the script, loops and functions included: g.add_v("p") becomes
        // g.with("optimizer.disabled", ["all"]).add_v("p"). The text goes in after "g.", which
        // splits the match, so the same place is not found again and the loop comes to an end.
        for (std::size_t at = 0; (at = unoptimized.find("g.add_", at)) != std::string::npos;) {
            unoptimized.insert(at + 2, "with(\"optimizer.disabled\", [\"all\"]).");
            at += 2;
        }
        std::uint64_t made = 0;
        Case off = c;
        // `off` points into `unoptimized`, which must not be changed or destroyed while `off` is
        // in use. Both last for one round of the loop.
        off.script = unoptimized.c_str();
        // The longer script puts its errors further along the line.
        static const std::regex position("^error at [^:]*:");
        // Cuts the position out of an error, so "error at P: text" becomes "error: text" and the
        // comparison rests on the message and the graph. An answer that is not an error passes
        // through unchanged.
        const std::string direct = std::regex_replace(run_case(c, true, made), position, "error:");
        // The lane is switched on here as well; it is the option in the script that sends the
        // inserts to the general run. This call overwrites `made`, so the check below is about
        // this run and not about the direct one.
        const std::string general = std::regex_replace(run_case(off, true, made), position, "error:");
        EXPECT_EQ(made, 0u) << c.name;
        EXPECT_EQ(direct, general) << c.name;
    }
    // Guards the filter above: if edits to the table left it almost nothing to select, the loop
    // would pass without comparing much.
    EXPECT_GE(compared, 5u);
}

}  // namespace
}  // namespace marrowvine::script
