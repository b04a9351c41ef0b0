#include "script/eval/eval.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "error/diagnostic.hpp"
#include "graph/shared/graph.hpp"
#include "graph/traversal_graph.hpp"
#include "lang/operators.hpp"
#include "traversal/memory_budget.hpp"
#include "traversal/physical/operators.hpp"
#include "error/script_error.hpp"
#include "error/traverser_error.hpp"
#include "script/dynamic/text.hpp"
#include "script/dynamic/to_graph.hpp"
#include "script/engine_build.hpp"
#include "script/eval/checks.hpp"
#include "script/eval/errors.hpp"
#include "script/register/insert_chains.hpp"
#include "script/register/read_chains.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::eval {

std::optional<std::uint64_t> script_memory_limit(const std::shared_ptr<graph::AnyGraph>& graph) {
    if (!graph) return std::nullopt;
    auto read = graph->read();
    if (!read) return std::nullopt;
    // Read in place: a copy of the policy (its maps) for every run costs more than the read.
    return traversal::memory_budget::unit_limit(read->graph().policy(), nullptr);
}

namespace {

lang::ScriptEvalError script_memory_error(uint64_t limit, uint64_t observed) {
    return dynamic::script_error(traversal::memory_budget::memory_limit_error(limit, observed));
}

// The values a script builds are charged against the graph's "memory.limit":
// the engine watches the live heap from here on.
void watch_memory(lang::ScriptEngine& engine, const std::shared_ptr<graph::AnyGraph>& graph) {
    auto limit = script_memory_limit(graph);
    if (!limit) return;
    auto watch = std::make_shared<lang::MemoryWatch>();
    watch->baseline = traversal::memory_budget::live_bytes();
    watch->limit = *limit;
    watch->error = &script_memory_error;
    lang::EngineLimits engine_limits = engine.limits();
    engine_limits.memory = std::move(watch);
    engine.set_limits(engine_limits);
}

// This thread's parsed scripts by text: a script run again (a caller's loop
// of execute calls, a loader's chunks) is not parsed again. A parsed unit is
// never changed by its runs, so one serves every run.
constexpr std::size_t kCachedScripts = 64;
constexpr std::size_t kCachedScriptBytes = 64 * 1024;

std::expected<lang::CompiledScript, lang::ScriptEvalError> compile_cached(const lang::ScriptEngine& engine,
                                                                          const lang::EngineScope& scope,
                                                                          std::string_view script) {
    if (script.size() > kCachedScriptBytes) return engine.compile(scope, script);
    // Looked up by the text itself: a hit copies no script.
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };
    thread_local std::unordered_map<std::string, lang::CompiledScript, TextHash, std::equal_to<>> parsed;
    if (auto it = parsed.find(script); it != parsed.end()) return it->second;
    auto compiled = engine.compile(scope, script);
    if (!compiled) return compiled;
    if (parsed.size() >= kCachedScripts) parsed.clear();
    parsed.emplace(std::string(script), *compiled);
    return compiled;
}

// What a run of a script left for the next run of the same text on the same graph, by this
// thread: the parsed script, the plans its read call sites kept (and which sites they are),
// and the access context they were made under. It holds the graph weakly, so it never keeps
// a dropped graph alive, and it serves only a run whose every input to those plans is the
// same: the text, the graph, the authorizer (held, so that its address stays its own; another
// that answers every request as it does serves too, as a host's policy made anew for each call
// does, and the run then asks the one held), the limits and shortcut switches (the whole context
// is made of them) and this thread's registrations (the natives the sites resolved to). Plans
// read nothing of the graph's contents; the options a run parses (its policies among them) are
// checked against a kept plan at each run, as within one script.
struct KeptRun {
    std::weak_ptr<graph::AnyGraph> graph;
    std::string text;
    std::shared_ptr<const Authorizer> authorizer;
    ScriptLimits limits;
    const void* registrations = nullptr;
    std::shared_ptr<const ScriptAccess> access;
    std::optional<lang::CompiledScript> compiled;
    // The engine's default tag, made by the first run, and the `params` map of the last run.
    lang::ScriptValue tag;
    lang::ScriptValue params;
    lang::ChainSiteMemory sites;
    register_::LastingReadChains chains;
    register_::LastingInsertChains inserts;

    bool serves(const std::shared_ptr<graph::AnyGraph>& g, std::string_view script, const Authorizer* a,
                const ScriptLimits& l, const void* regs) const {
        return text == script && (authorizer.get() == a || (a != nullptr && authorizer->answers_as(*a))) &&
               limits == l && registrations == regs && !graph.owner_before(g) && !g.owner_before(graph);
    }
};

// This thread's kept runs, the most recent last. Taken out while a run uses one: a run nested
// in it (a native running the same text) makes its own.
constexpr std::size_t kKeptRuns = 16;
std::vector<std::unique_ptr<KeptRun>>& kept_runs() {
    thread_local std::vector<std::unique_ptr<KeptRun>> runs;
    return runs;
}

std::unique_ptr<KeptRun> take_kept_run(const std::shared_ptr<graph::AnyGraph>& graph, std::string_view script,
                                       const std::shared_ptr<const Authorizer>& authorizer, const ScriptLimits& limits) {
    const void* regs = registry::shared();
    std::vector<std::unique_ptr<KeptRun>>& runs = kept_runs();
    // The runs of graphs gone are dropped on the way.
    std::erase_if(runs, [](const std::unique_ptr<KeptRun>& r) { return r->graph.expired(); });
    for (auto it = runs.begin(); it != runs.end(); ++it) {
        if (!(*it)->serves(graph, script, authorizer.get(), limits, regs)) continue;
        std::unique_ptr<KeptRun> run = std::move(*it);
        runs.erase(it);
        return run;
    }
    auto run = std::make_unique<KeptRun>();
    run->graph = graph;
    run->text.assign(script);
    run->authorizer = authorizer;
    run->limits = limits;
    run->registrations = regs;
    return run;
}

void give_back_kept_run(std::unique_ptr<KeptRun> run) {
    run->chains.park();
    std::vector<std::unique_ptr<KeptRun>>& runs = kept_runs();
    if (runs.size() >= kKeptRuns) runs.erase(runs.begin());
    runs.push_back(std::move(run));
}

// `in_unit`: the run is one unit, undone whole on any failure.
EvalResult evaluate(std::shared_ptr<graph::AnyGraph> graph, std::string_view script, NamedParams params,
                    const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer, bool in_unit) {
    if (!authorizer) authorizer = AllowAll::shared();
    using traversal::physical::Operator;
    const bool keeps_plans = traversal::physical::switched_on(limits.shortcuts, Operator::KeptPlan);
    // A unit's graph is made for that unit alone: nothing of its run would serve another.
    std::unique_ptr<KeptRun> kept = keeps_plans && graph && !in_unit && script.size() <= kCachedScriptBytes
                                        ? take_kept_run(graph, script, authorizer, limits)
                                        : nullptr;
    // One run asks one authorizer: the kept run's, which answers as the one given.
    if (kept) authorizer = kept->authorizer;
    engine::EngineLease engine(limits, authorizer, kept ? &kept->tag : nullptr);
    {
        std::unique_ptr<lang::ChainRunner> inserts, reads;
        if (traversal::physical::switched_on(limits.shortcuts, Operator::InsertRowLane))
            inserts = kept ? kept->inserts.lend(in_unit) : register_::insert_chains(in_unit);
        // A kept run's runners are lent from rooms it keeps: gone with the engine's run state,
        // before the kept run.
        if (kept) {
            engine->set_chain_runner(kept->chains.lend(*graph, std::move(inserts)));
        } else {
            if (keeps_plans) reads = register_::read_chains();
            if (auto runner = register_::either_chains(std::move(inserts), std::move(reads)))
                engine->set_chain_runner(std::move(runner));
        }
    }
    watch_memory(*engine, graph);
    std::shared_ptr<const ScriptAccess> access = kept ? kept->access : nullptr;
    if (!access) {
        ScriptAccess context = ScriptAccess::new_(authorizer, {});
        context.max_value_depth = limits.value_depth();
        context.shortcuts = limits.shortcuts;
        context.lane_rows = limits.lane_rows;
        access = std::make_shared<const ScriptAccess>(std::move(context));
        if (kept) kept->access = access;
    }
    source::ScriptGraphTraversalSource g = source::ScriptGraphSource::graph(std::move(graph)).with_access(access, false);
    ScratchGraphs scratch;  // outlives the scope and its values
    // Ended before a kept run is given back: the kept `params` map is then held by it alone.
    std::optional<ScopeLease> scope_lease(std::in_place, std::move(g), access, &scratch);
    lang::EngineScope& scope = **scope_lease;
    if (auto ok = push_named_params(scope, std::move(params), limits.value_depth(), kept ? &kept->params : nullptr); !ok) {
        scope_lease->finished();
        return std::unexpected(std::move(ok.error()));
    }
    std::expected<lang::CompiledScript, lang::ScriptEvalError> compiled =
        kept && kept->compiled ? std::expected<lang::CompiledScript, lang::ScriptEvalError>(*kept->compiled)
                               : compile_cached(*engine, scope, script);
    if (!compiled) {
        scope_lease->finished();
        return std::unexpected(map_eval_error(std::move(compiled.error()), limits));
    }
    if (kept && !kept->compiled) kept->compiled = *compiled;
    auto value = engine->eval(scope, *compiled, kept ? &kept->sites : nullptr);
    scope_lease->finished();
    if (!value) return std::unexpected(map_eval_error(std::move(value.error()), limits));
    // Kept for the next run once this one has let go of the runner it lent and of its scope.
    if (kept) {
        engine->set_chain_runner(nullptr);
        scope_lease.reset();
        release_kept_params(kept->params);
        give_back_kept_run(std::move(kept));
    }
    return std::move(*value);
}

}  // namespace

EvalResult eval_value_with_limits(std::shared_ptr<graph::AnyGraph> graph, std::string_view script,
                                  NamedParams params, const ScriptLimits& limits,
                                  std::shared_ptr<const Authorizer> authorizer) {
    return evaluate(std::move(graph), script, std::move(params), limits, std::move(authorizer), false);
}

EvalResult eval_in_unit(std::shared_ptr<graph::AnyGraph> unit_graph, std::string_view script, NamedParams params,
                        const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer) {
    auto value = evaluate(std::move(unit_graph), script, std::move(params), limits, std::move(authorizer), true);
    if (!value) return value;
    const uint64_t bound = limits.value_depth();
    if (dynamic::dynamic_exceeds_depth(*value, bound)) {
        error::TraverserError e(error::TraverserError::ResourceLimitExceeded{"script.max_value_depth", bound, std::nullopt});
        return std::unexpected(dynamic::script_error(e));
    }
    if (auto location = returned_closure(*value, "the result")) {
        error::ScriptError e(error::ScriptError::ReturnedClosure{std::move(*location)});
        return std::unexpected(lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(e))));
    }
    return value;
}

namespace {

// Runs the script as the body of one unit of `graph`. The parameters and the
// authorizer are taken once; a body run a second time fails.
struct UnitRun {
    std::optional<EvalResult> result;
    std::expected<std::optional<graph::ChangeSet>, graph::shared::UnitFailure> unit;
};

UnitRun run_in_unit(const std::shared_ptr<graph::AnyGraph>& graph, bool dry_run, std::string_view script,
                    NamedParams params, const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
                    const std::function<EvalResult(lang::ScriptValue, const graph::shared::AnyGraphRef&)>& finish) {
    std::optional<NamedParams> params_slot(std::move(params));
    std::optional<std::shared_ptr<const Authorizer>> authorizer_slot(std::move(authorizer));
    UnitRun run{std::nullopt, std::optional<graph::ChangeSet>{}};
    graph::shared::UnitBody body = [&](const graph::shared::AnyGraphRef& unit_graph) -> std::expected<void, std::string> {
        if (!params_slot || !authorizer_slot) {
            run.result = std::unexpected(body_ran_twice());
            return std::unexpected(run.result->error().text());
        }
        NamedParams p = std::move(*params_slot);
        params_slot.reset();
        std::shared_ptr<const Authorizer> a = std::move(*authorizer_slot);
        authorizer_slot.reset();
        EvalResult v = eval_in_unit(unit_graph, script, std::move(p), limits, std::move(a));
        if (v) v = finish(std::move(*v), unit_graph);
        run.result = std::move(v);
        if (!*run.result) return std::unexpected(run.result->error().text());
        return {};
    };
    run.unit = graph->run_unit(dry_run, body);
    return run;
}

// The unit's own failure (begin, commit or discard) as the script error callers see.
lang::ScriptEvalError unit_error(graph::shared::UnitFailure failure) {
    if (failure.commit_error) return dynamic::script_error(error::TraverserError(std::move(*failure.commit_error)));
    return lang::ScriptEvalError::runtime(std::string("the unit failed without an error of its own"));
}

}  // namespace

EvalResult eval_value_atomic(std::shared_ptr<graph::AnyGraph> graph, std::string_view script, NamedParams params,
                             const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer) {
    if (!graph) return eval_in_unit(nullptr, script, std::move(params), limits, std::move(authorizer));
    const std::shared_ptr<graph::AnyGraph> outer = graph;
    UnitRun run = run_in_unit(graph, false, script, std::move(params), limits, std::move(authorizer),
                              [&](lang::ScriptValue v, const graph::shared::AnyGraphRef& unit_graph) -> EvalResult {
                                  return retarget_graph(std::move(v), unit_graph, outer);
                              });
    if (run.result && !*run.result) return std::move(*run.result);
    if (!run.unit) return std::unexpected(unit_error(std::move(run.unit.error())));
    if (!run.result) return std::unexpected(unit_error(graph::shared::UnitFailure{}));
    return std::move(*run.result);
}

EvalResult eval_value_atomic_materialized(std::shared_ptr<graph::AnyGraph> graph, std::string_view script,
                                          NamedParams params, const ScriptLimits& limits,
                                          std::shared_ptr<const Authorizer> authorizer,
                                          const ResultCheck& check) {
    auto finish = [&](lang::ScriptValue v) -> EvalResult {
        auto done = materialize_traversals(std::move(v), limits.max_value_depth);
        if (!done || !check) return done;
        if (auto ok = check(*done); !ok) return std::unexpected(std::move(ok.error()));
        return done;
    };
    if (!graph) {
        auto value = eval_in_unit(nullptr, script, std::move(params), limits, std::move(authorizer));
        if (!value) return value;
        return finish(std::move(*value));
    }
    UnitRun run = run_in_unit(graph, false, script, std::move(params), limits, std::move(authorizer),
                              [&](lang::ScriptValue v, const graph::shared::AnyGraphRef&) -> EvalResult {
                                  return finish(std::move(v));
                              });
    if (run.result && !*run.result) return std::move(*run.result);
    if (!run.unit) return std::unexpected(unit_error(std::move(run.unit.error())));
    if (!run.result) return std::unexpected(unit_error(graph::shared::UnitFailure{}));
    return std::move(*run.result);
}

std::expected<std::pair<lang::ScriptValue, graph::ChangeSet>, lang::ScriptEvalError> eval_value_dry_run(
    std::shared_ptr<graph::AnyGraph> graph, std::string_view script, NamedParams params, const ScriptLimits& limits,
    std::shared_ptr<const Authorizer> authorizer) {
    if (!graph) {
        error::TraverserError e(error::TraverserError::NotImplemented{"a dry run without its change set"});
        return std::unexpected(dynamic::script_error(e));
    }
    UnitRun run = run_in_unit(graph, true, script, std::move(params), limits, std::move(authorizer),
                              [&](lang::ScriptValue v, const graph::shared::AnyGraphRef&) -> EvalResult {
                                  return materialize_traversals(std::move(v), limits.max_value_depth);
                              });
    if (run.result && !*run.result) return std::unexpected(std::move(run.result->error()));
    if (!run.unit) return std::unexpected(unit_error(std::move(run.unit.error())));
    if (!run.result || !*run.unit) {
        error::TraverserError e(error::TraverserError::NotImplemented{"a dry run without its change set"});
        return std::unexpected(dynamic::script_error(e));
    }
    return std::make_pair(std::move(**run.result), std::move(**run.unit));
}

}  // namespace marrowvine::script::eval
