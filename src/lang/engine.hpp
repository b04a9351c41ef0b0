// ScriptEngine and the rest of the embedding API: scopes, compiled scripts,
// native call contexts, module resolvers, hooks and limits. The host's view of
// the interpreter: the syntax tree and the operators stay in their own headers.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lang/cycles.hpp"
#include "lang/error.hpp"
#include "lang/script_module.hpp"
#include "lang/value.hpp"

namespace marrowvine::lang {

class ScriptEngine;
struct ResolvedNatives;
class Evaluator;
struct ScriptUnit;
struct SizeLimits;
struct MemoryWatch;

// Ordered (name, constant or variable, value) entries put in by the host; the
// most recent entry of a name wins.
class EngineScope {
public:
    struct Entry {
        std::string name;
        bool is_const;
        ScriptValue value;
    };
    void push(std::string name, ScriptValue value) {
        entries_.push_back({std::move(name), false, std::move(value)});
        changed();
    }
    void push_constant(std::string name, ScriptValue value) {
        entries_.push_back({std::move(name), true, std::move(value)});
        changed();
    }
    Entry* find(std::string_view name);
    // Position of the entry `find` returns, or -1.
    int64_t find_index(std::string_view name) const;
    Entry& at(size_t index) { return entries_[index]; }
    // Changes whenever entries are added or removed (never reused by another
    // scope), so a name resolved to a position stays valid while it is unchanged.
    uint64_t version() const { return version_; }
    const Entry* find(std::string_view name) const;
    std::optional<ScriptValue> get_value(std::string_view name) const;
    // Replaces the most recent entry of that name, or adds a variable.
    void set_value(std::string_view name, ScriptValue value);
    size_t size() const { return entries_.size(); }
    void reserve(size_t n) { entries_.reserve(n); }
    bool empty() const { return entries_.empty(); }
    const std::vector<Entry>& entries() const { return entries_; }
    void clear() {
        entries_.clear();
        changed();
    }
    // Drops the entries after the first `n`. The version changes only when some go: it vouches for
    // the entries' positions, and the caches keyed by it read the values where they stand.
    void keep_first(size_t n) {
        if (n >= entries_.size()) return;
        entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(n), entries_.end());
        changed();
    }
    size_t capacity() const { return entries_.capacity(); }

private:
    void changed();
    std::vector<Entry> entries_;
    uint64_t version_ = 0;
};

struct ScriptFnInfo {
    std::string name;
    std::vector<std::string> params;
    std::vector<std::string> doc_comments;
    ScriptPosition body_open, body_close;
    bool is_method = false;
};

class CompiledScript {
public:
    CompiledScript() = default;
    explicit CompiledScript(std::shared_ptr<const ScriptUnit> unit) : unit_(std::move(unit)) {}
    bool has_statements() const;
    std::vector<ScriptFnInfo> functions() const;
    std::optional<std::string_view> source_name() const;
    const std::shared_ptr<const ScriptUnit>& unit() const { return unit_; }

private:
    std::shared_ptr<const ScriptUnit> unit_;
};

// What a native sees of the call that runs it.
class ScriptCallContext {
public:
    ScriptCallContext(Evaluator& ev, std::string_view fn_name, ScriptPosition pos, std::optional<std::string_view> source)
        : ev_(ev), fn_name_(fn_name), pos_(pos), source_(source) {}
    // The source is that of the unit making the call, read from it only when asked.
    ScriptCallContext(Evaluator& ev, std::string_view fn_name, ScriptPosition pos, const ScriptUnit* unit)
        : ev_(ev), fn_name_(fn_name), pos_(pos), unit_(unit), from_unit_(true) {}
    ScriptValue& tag();
    std::string_view fn_name() const { return fn_name_; }
    ScriptPosition position() const { return pos_; }
    std::optional<std::string_view> source() const { return from_unit_ ? unit_source() : source_; }
    ScriptEngine& engine();
    const SizeLimits& size_limits() const;
    // Calls a function pointer (closure) with the arguments; counts one call level.
    NativeResult call_ptr(const ScriptValue& fn_ptr, std::span<ScriptValue> args);
    // Display and debug text with the engine's custom-type renderers.
    std::string display(const ScriptValue& v);
    std::string debug(const ScriptValue& v);
    std::string type_display_name(const ScriptValue& v);
    Evaluator& evaluator() { return ev_; }
    // True when the receiver (the first argument) is a temporary of the
    // evaluator's, not lent from a variable: a native may then reuse it when
    // nothing else holds it.
    bool owns_receiver() const { return owns_receiver_; }
    void set_owns_receiver(bool owns) { owns_receiver_ = owns; }
    // True when the call is the last of the chain a for loop iterates (`for x in a.b().c()`):
    // its value is read by that loop alone and reaches neither the script's result nor the host.
    bool value_consumed() const;
    // With value_consumed(): the members the loop reads of each item of the list, when its body
    // reads nothing of an item but those members (`x.name`); null otherwise. An item's other
    // entries are then never seen.
    const std::vector<std::string>* consumed_members() const;

private:
    Evaluator& ev_;
    std::string_view fn_name_;
    ScriptPosition pos_;
    std::optional<std::string_view> unit_source() const;
    std::optional<std::string_view> source_;
    const ScriptUnit* unit_ = nullptr;
    bool from_unit_ = false;
    bool owns_receiver_ = false;
};

class ScriptModuleResolver {
public:
    virtual ~ScriptModuleResolver() = default;
    virtual std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> resolve(
        ScriptEngine& engine, std::optional<std::string_view> source_path, std::string_view path,
        ScriptPosition pos) = 0;
};

// The default resolver: replaces any extension by ".tdl" and loads the file
// with the engine's file-module loader.
class FileModuleResolver : public ScriptModuleResolver {
public:
    std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> resolve(ScriptEngine& engine,
                                                                                 std::optional<std::string_view>,
                                                                                 std::string_view path,
                                                                                 ScriptPosition pos) override;
};

// Which operators some registered native may take over (first array), and
// which of those a native without custom-typed parameters takes (second), by
// operator number up to the last comparison.
struct OpNatives {
    bool native[14] = {};
    bool builtin[14] = {};
};

struct EngineLimits {
    uint64_t max_operations = 0;
    uint32_t max_call_levels = 32;
    uint64_t max_string_size = 0;
    uint64_t max_array_size = 0;
    uint64_t max_map_size = 0;
    // None: what the script holds is not watched.
    std::shared_ptr<const MemoryWatch> memory;
};

using PrintHook = std::function<void(std::string_view)>;
// Asked every few thousand operations while a script runs: an error ends the
// evaluation with that error (a host's way to cancel a run from another
// thread, which the operation limit alone cannot do when it is lifted).
using InterruptCheck = std::function<std::optional<ScriptEvalError>()>;
using DebugHook =
    std::function<void(std::string_view, std::optional<std::string_view>, std::optional<ScriptPosition>)>;

// One method of a chain handed to a ChainRunner: the native it resolves to and
// its arguments (the receiver left out).
struct ChainCall {
    const FnEntry* fn;
    std::span<const ScriptValue> args;
};

// A host's way to run a whole method chain `x.a(..).b(..)..` on a scope value in
// one call, standing in for the calls of natives it knows. The evaluator
// evaluates the chain's arguments itself, in their turn, so their operation
// counts, checkpoints and errors are its own; the runner only stands in for the
// natives, whose result and errors must be those of calling them in turn.
class ChainRunner {
public:
    virtual ~ChainRunner() = default;
    // Whether the runner stands in for a chain of these natives, in this order,
    // on this receiver (each call's arguments are those of one chain that ran):
    // the runner's number for such chains, or none. Asked once per call site
    // and resolution.
    virtual std::optional<uint32_t> takes(ScriptCallContext& ctx, const ScriptValue& receiver,
                                          std::span<const ChainCall> calls) = 0;
    // Call k of a chain of that number, its arguments evaluated: whether its
    // native is sure to succeed on them, the runner keeping what it needs of
    // them. The calls of a chain come in order from 0; false leaves the chain
    // to the natives in turn.
    virtual bool stage(uint32_t chain, size_t k, std::span<const ScriptValue> args) = 0;
    // Every call of such a chain at once, in order, `args` holding the calls'
    // arguments one after another and `counts` how many each call takes: what
    // stage() answers of them in turn, stopping at the first it refuses.
    virtual bool stage_all(uint32_t chain, std::span<const ScriptValue> args, std::span<const uint8_t> counts) {
        size_t first = 0;
        for (size_t k = 0; k < counts.size(); ++k) {
            if (!stage(chain, k, args.subspan(first, counts[k]))) return false;
            first += counts[k];
        }
        return true;
    }
    // The value of the chain whose calls are all staged, or nothing (having
    // done nothing) when the natives must be called in turn after all. With
    // `defer`, the work may be left pending until settle(): the evaluator
    // settles before anything that could see it (every native but the
    // host-free ones, script functions, imports, custom text and iteration, its
    // checkpoints, any error) and at the end of the run.
    virtual std::optional<NativeResult> run(ScriptCallContext& ctx, const ScriptValue& receiver, bool defer) = 0;
    // Does the pending work in order. An error is that of the chain it arose
    // in, its position set; what was pending after it is dropped.
    virtual std::optional<ScriptEvalError> settle() = 0;
    // At a checkpoint: the pending work may be started and go on while the run
    // does host-free work, pending() staying true until a settle() ends it. An
    // error answered here is one of work started before (as settle() gives it).
    virtual std::optional<ScriptEvalError> start() { return settle(); }
    virtual bool pending() const = 0;
    // At the end of a run, for each site a ChainSiteMemory would remember: whether the chain
    // of that number stays the same chain for a later run of the same compiled script given
    // this runner's chains again. A runner may let go of the chains it was not asked to keep.
    virtual bool keep(uint32_t) { return false; }
};

// What one run of a compiled script learnt of its chain sites, for a later run of the same
// script whose host gives the runner the same chains again: such a run stages a site's first
// chain where a run without it would call the natives in turn and ask the runner. Only the
// sites of the script's own unit whose chain the runner keeps are remembered; a run that fails
// leaves nothing. One run at a time.
class ChainSiteMemory {
public:
    ChainSiteMemory();
    ~ChainSiteMemory();
    ChainSiteMemory(const ChainSiteMemory&) = delete;
    ChainSiteMemory& operator=(const ChainSiteMemory&) = delete;
    struct Sites;
    std::unique_ptr<Sites> sites;
    const ScriptUnit* unit = nullptr;  // the unit the sites belong to
};

class ScriptEngine {
public:
    ScriptEngine();
    ~ScriptEngine();
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // The engine's own namespace: searched first among the global modules.
    ScriptModule& global_namespace();
    // Inserted directly after the engine's own namespace.
    void publish_global_module(std::shared_ptr<const ScriptModule> module);
    void register_static_module(std::string name, std::shared_ptr<const ScriptModule> module);

    void set_print_hook(PrintHook hook) { print_ = std::move(hook); }
    void set_debug_hook(DebugHook hook) { debug_ = std::move(hook); }
    void set_default_tag(ScriptValue tag) { default_tag_ = std::move(tag); }
    void set_interrupt_check(InterruptCheck check) { interrupt_ = std::move(check); }
    const InterruptCheck& interrupt_check() const { return interrupt_; }
    void set_module_resolver(std::shared_ptr<ScriptModuleResolver> resolver) { resolver_ = std::move(resolver); }
    void set_chain_runner(std::unique_ptr<ChainRunner> runner) { chain_runner_ = std::move(runner); }
    ChainRunner* chain_runner() const { return chain_runner_.get(); }
    void set_limits(const EngineLimits& limits) { limits_ = limits; }
    // Drops everything a host sets for one run (default tag, interrupt check, module resolver,
    // chain runner, limits) and lets go of the closures the runs made, as destroying the engine
    // would; the published modules and the hooks stay. Not while a run is active.
    void clear_run_state();
    const EngineLimits& limits() const { return limits_; }
    void set_max_operations(uint64_t n) { limits_.max_operations = n; }
    void set_max_call_levels(uint32_t n) { limits_.max_call_levels = n; }
    void set_max_string_size(uint64_t n) { limits_.max_string_size = n; }
    void set_max_array_size(uint64_t n) { limits_.max_array_size = n; }
    void set_max_map_size(uint64_t n) { limits_.max_map_size = n; }

    std::expected<CompiledScript, ScriptEvalError> compile(const EngineScope& scope, std::string_view text,
                                                           std::optional<std::string_view> source_name = {}) const;
    std::expected<ScriptValue, ScriptEvalError> eval(EngineScope& scope, const CompiledScript& script);
    // The same, the chain sites taken from `memory` and left there (see ChainSiteMemory).
    std::expected<ScriptValue, ScriptEvalError> eval(EngineScope& scope, const CompiledScript& script,
                                                     ChainSiteMemory* memory);
    // Compiles and evaluates in one step.
    std::expected<ScriptValue, ScriptEvalError> eval_text(EngineScope& scope, std::string_view text);
    // Runs the script-defined function `name` of `script` on the evaluation
    // state of `ctx` (same operation count and tag, one call level deeper).
    // The function takes its arguments' values out of `args`.
    std::expected<ScriptValue, ScriptEvalError> call_fn(ScriptCallContext& ctx, EngineScope& scope,
                                                        const CompiledScript& script, std::string_view name,
                                                        std::span<ScriptValue> args);
    // The same with the function found before: `index` is what fn_index() gave for `name` and
    // the number of arguments (a caller that calls one function many times finds it once).
    std::expected<ScriptValue, ScriptEvalError> call_fn(ScriptCallContext& ctx, EngineScope& scope,
                                                        const CompiledScript& script, std::string_view name,
                                                        int32_t index, std::span<ScriptValue> args);
    // Where call_fn() finds the function `name` of `arity` arguments in `script`; -1 for none.
    static int32_t fn_index(const CompiledScript& script, std::string_view name, size_t arity);

    // The engine's file-module loader: opens exactly `path`, compiles it and runs
    // it in a fresh scope with the default tag.
    std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> load_file_module(std::string_view path,
                                                                                         ScriptPosition pos);
    // Same, run on the evaluation state of a running script.
    std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> load_module_source(
        Evaluator* ev, std::string_view path, std::string_view source);

    std::vector<std::string> list_signatures() const;
    // The operator natives of the published modules, scanned once per engine:
    // or given by a host that publishes the same frozen modules to many engines.
    const OpNatives& op_natives() const;
    void set_op_natives(std::shared_ptr<const OpNatives> natives) { op_natives_ = std::move(natives); }
    // The natives the call sites of this engine's runs resolved to, kept from run to run while
    // the published and static modules stay as they are (a change starts it afresh).
    std::shared_ptr<ResolvedNatives> resolved_natives() const;
    // Display name of an engine type name.
    std::string map_type_name(std::string_view name) const;
    std::string display_type_name(const ScriptValue& v) const;

    // Internals shared with the evaluator.
    const std::vector<std::shared_ptr<const ScriptModule>>& global_modules() const { return globals_; }
    const std::vector<std::pair<std::string, std::shared_ptr<const ScriptModule>>>& static_modules() const {
        return statics_;
    }
    const PrintHook& print_hook() const { return print_; }
    const DebugHook& debug_hook() const { return debug_; }
    ScriptModuleResolver* resolver();
    std::optional<std::string> custom_text(const ScriptValue& v, bool debug, Evaluator* ev);
    // The evaluation running on this engine, if any (imports run on it).
    Evaluator* active_evaluator = nullptr;
    // Every closure this engine made, for the cycle collection.
    ClosureTracker& closure_tracker() { return closures_; }

private:
    // First member, so the last destroyed: its final collection runs after the
    // modules have let go of their closures.
    ClosureTracker closures_;
    std::shared_ptr<ScriptModule> own_;
    std::vector<std::shared_ptr<const ScriptModule>> globals_;
    std::vector<std::pair<std::string, std::shared_ptr<const ScriptModule>>> statics_;
    PrintHook print_;
    DebugHook debug_;
    InterruptCheck interrupt_;
    ScriptValue default_tag_;
    std::shared_ptr<ScriptModuleResolver> resolver_;
    EngineLimits limits_;
    mutable std::shared_ptr<const OpNatives> op_natives_;
    mutable std::shared_ptr<ResolvedNatives> resolved_;
    std::unique_ptr<ChainRunner> chain_runner_;
    // The instance of the last top-level run, empty, when nothing else held it at the run's end.
    std::shared_ptr<ScriptInstance> spare_instance_;
};

}  // namespace marrowvine::lang
