/*
 * Runs scripts and connects them with the host: it compiles text to a unit, evaluates it against a
 * scope, calls single functions and loads files as modules. eval builds an Evaluator and publishes
 * it as active_evaluator, so a module loaded during the run works inside the same evaluator. Calls
 * and module loads borrow an evaluator by swapping its scope and frame and putting them back
 * afterwards. Evaluation failures travel as EvalAbort and become std::expected errors here. Script
 * instances are reused when nothing else holds them, and changes to the registered modules drop
 * the lookup caches.
 */
#include "lang/engine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "base/short_text.hpp"
#include "base/thread_owned.hpp"
#include "lang/evaluator.hpp"
#include "lang/parser.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang {

namespace {

// Why a script file gives no source, or none when it was read whole.
enum class FileFailure { None, CannotOpen, NotRegular };

// Reads the regular file named exactly `path`. A name holding a NUL byte is
// refused (the kernel would open the shorter name before it), and so is
// anything but a regular file: it is opened without waiting (a FIFO would
// block the open) and checked before a byte is read (a device may never end).
FileFailure read_regular_file(std::string_view path, std::string& out) {
    if (path.find('\0') != std::string_view::npos) return FileFailure::CannotOpen;
    const std::string name(path);
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FileFailure::CannotOpen;
    // Closes the descriptor on every return below, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info;
    if (::fstat(fd, &info) != 0) return FileFailure::CannotOpen;
    if (!S_ISREG(info.st_mode)) return FileFailure::NotRegular;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n == 0) return FileFailure::None;
        if (n < 0) {
            // A signal that interrupts the read is no failure; the same read is tried again.
            if (errno == EINTR) continue;
            // Bytes from earlier reads may already be in out, so its content counts only when the
            // result is None.
            return FileFailure::CannotOpen;
        }
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

namespace {

// The instance a call_fn runs its function in: a saved query called in a loop makes one per call.
// One that nothing else holds and that is as new but for its unit serves the thread's next call.
constinit thread_local std::shared_ptr<ScriptInstance>* t_spare_instance = nullptr;

// Moving out of the slot leaves it empty, so a call nested in this one finds no spare and makes
// its own instance.
std::shared_ptr<ScriptInstance> take_call_instance() {
    std::shared_ptr<ScriptInstance>* spare = t_spare_instance;
    if (spare != nullptr && *spare) return std::move(*spare);
    return std::make_shared<ScriptInstance>();
}

void give_back_call_instance(std::shared_ptr<ScriptInstance> inst) {
    // A count above one means something from the call, such as a closure, still holds the
    // instance; reusing it would change the unit under that holder.
    if (inst.use_count() != 1 || !inst->consts.empty() || !inst->imports.empty()) return;
    // The spare must not keep the script's unit alive while it waits.
    inst->unit.reset();
    std::shared_ptr<ScriptInstance>& spare = base::thread_owned(t_spare_instance);
    // When a nested call has already filled the slot, this instance is simply freed on return.
    if (!spare) spare = std::move(inst);
}

}  // namespace

// ---- EngineScope -------------------------------------------------------------

void EngineScope::changed() {
    // One counter serves every scope in the process, so two scopes do not get the same version
    // from here. Relaxed order is enough because only the distinct numbers matter, not the order
    // of other memory.
    static std::atomic<uint64_t> next{1};
    version_ = next.fetch_add(1, std::memory_order_relaxed);
}

int64_t EngineScope::find_index(std::string_view name) const {
    // Goes from the newest entry to the oldest, so a later entry hides an earlier one of the same
    // name. The decrement inside the test also covers an empty scope.
    for (size_t i = entries_.size(); i-- > 0;)
        if (base::same_short_text(entries_[i].name, name)) return static_cast<int64_t>(i);
    return -1;
}

// The result points at the entry itself, not at a copy; null means there is no such name.
EngineScope::Entry* EngineScope::find(std::string_view name) {
    const int64_t i = find_index(name);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)];
}
const EngineScope::Entry* EngineScope::find(std::string_view name) const {
    const int64_t i = find_index(name);
    return i < 0 ? nullptr : &entries_[static_cast<size_t>(i)];
}
std::optional<ScriptValue> EngineScope::get_value(std::string_view name) const {
    const Entry* e = find(name);
    if (!e) return std::nullopt;
    return e->value.flatten();
}
void EngineScope::set_value(std::string_view name, ScriptValue value) {
    if (Entry* e = find(name)) {
        // try_write gets the first attempt, and only when it refuses is the entry's value replaced
        // outright. An unknown name becomes a new entry.
        if (!e->value.try_write(value)) e->value = std::move(value);
        return;
    }
    push(std::string(name), std::move(value));
}

// ---- CompiledScript ----------------------------------------------------------

bool CompiledScript::has_statements() const { return unit_ && unit_->has_statements; }

std::vector<ScriptFnInfo> CompiledScript::functions() const {
    std::vector<ScriptFnInfo> out;
    if (!unit_) return out;
    for (const auto& f : unit_->fns)
        out.push_back({f->name, f->params, f->docs, f->body_open, f->body_close, false});
    return out;
}

std::optional<std::string_view> CompiledScript::source_name() const {
    if (!unit_ || !unit_->has_source_name) return std::nullopt;
    // The view points into the unit, so it is good only as long as the unit lives.
    return std::string_view(unit_->source_name);
}

// ---- ScriptCallContext -------------------------------------------------------

ScriptValue& ScriptCallContext::tag() { return ev_.tag; }
std::optional<std::string_view> ScriptCallContext::unit_source() const {
    if (unit_ && unit_->has_source_name) return std::string_view(unit_->source_name);
    return std::nullopt;
}
ScriptEngine& ScriptCallContext::engine() { return ev_.engine; }
bool ScriptCallContext::value_consumed() const {
    // The position alone does not identify a call, since two units can have calls at equal
    // positions; the unit must match as well.
    return from_unit_ && !pos_.is_none() && pos_ == ev_.consumed_call && unit_ == ev_.consumed_unit;
}
const std::vector<std::string>* ScriptCallContext::consumed_members() const {
    // What the evaluator holds may belong to a different call, so it is given out only when this
    // call is the consumed one.
    return value_consumed() ? ev_.consumed_members : nullptr;
}
const SizeLimits& ScriptCallContext::size_limits() const { return ev_.size; }
NativeResult ScriptCallContext::call_ptr(const ScriptValue& fn_ptr, std::span<ScriptValue> args) {
    return ev_.call_ptr_checked(fn_ptr, args, pos_);
}
std::string ScriptCallContext::display(const ScriptValue& v) { return ev_.display(v); }
std::string ScriptCallContext::debug(const ScriptValue& v) { return ev_.debug(v); }
std::string ScriptCallContext::type_display_name(const ScriptValue& v) { return ev_.engine.display_type_name(v); }

// ---- resolver ----------------------------------------------------------------

std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> FileModuleResolver::resolve(
    ScriptEngine& engine, std::optional<std::string_view>, std::string_view path, ScriptPosition pos) {
    std::string file(path);
    size_t slash = file.find_last_of('/');
    size_t dot = file.find_last_of('.');
    // Strips an extension only from the last path part: "lib/util.x" becomes "lib/util", while the
    // dot in "a.b/c" stays. A leading dot is no extension, so "lib/.rc" is kept. Without a slash,
    // npos + 1 wraps to 0, which gives ".rc" the same treatment.
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && dot != slash + 1)
        file.erase(dot);
    file += ".tdl";
    return engine.load_file_module(file, pos);
}

// ---- ScriptEngine ------------------------------------------------------------

ScriptEngine::ScriptEngine() : own_(std::make_shared<ScriptModule>()) { globals_.push_back(own_); }
ScriptEngine::~ScriptEngine() = default;

// Undoes the settings and leftovers of runs; the registered modules in globals_ and statics_ stay.
void ScriptEngine::clear_run_state() {
    // In the order the destructor drops them: the closures last.
    chain_runner_.reset();
    limits_ = EngineLimits{};
    resolver_.reset();
    default_tag_ = ScriptValue();
    interrupt_ = nullptr;
    closures_.release_all();
}

ScriptModule& ScriptEngine::global_namespace() {
    // The caller gets a module it can change, so cached lookups are dropped beforehand. Ask for
    // the namespace again for each round of changes, because only this call drops the caches.
    op_natives_.reset();
    resolved_.reset();
    return *own_;
}

void ScriptEngine::publish_global_module(std::shared_ptr<const ScriptModule> module) {
    op_natives_.reset();
    resolved_.reset();
    // Index 0 is the engine's own module, put there by the constructor. A new module goes right
    // after it, so searches in order see the engine's own entries first, then the latest published
    // module.
    globals_.insert(globals_.begin() + 1, std::move(module));
}

void ScriptEngine::register_static_module(std::string name, std::shared_ptr<const ScriptModule> module) {
    op_natives_.reset();
    resolved_.reset();
    statics_.emplace_back(std::move(name), std::move(module));
}

std::shared_ptr<ResolvedNatives> ScriptEngine::resolved_natives() const {
    // Sites of scripts no longer run stay behind (their entries are checked before use, so a
    // site's address taken again answers rightly); past this many the map starts afresh.
    constexpr std::size_t kMostSites = 4096;
    // The old map is let go, not cleared: whoever still holds its shared_ptr keeps a whole map
    // while later callers get the new one.
    if (!resolved_ || resolved_->by_site.size() > kMostSites) resolved_ = std::make_shared<ResolvedNatives>();
    return resolved_;
}

ScriptModuleResolver* ScriptEngine::resolver() {
    // Made on first use, so an engine with no resolver set, or one after clear_run_state, loads
    // modules from files.
    if (!resolver_) resolver_ = std::make_shared<FileModuleResolver>();
    return resolver_.get();
}

std::expected<CompiledScript, ScriptEvalError> ScriptEngine::compile(const EngineScope&, std::string_view text,
                                                                     std::optional<std::string_view> source_name) const {
    // Only parses; the scope is not used and nothing runs. Whether a name was given is passed
    // separately from its text, and source_name() relies on that.
    auto unit = parse_script(text, source_name.value_or(""), source_name.has_value());
    if (!unit) return std::unexpected(std::move(unit.error()));
    return CompiledScript(std::move(*unit));
}

std::expected<ScriptValue, ScriptEvalError> ScriptEngine::eval(EngineScope& scope, const CompiledScript& script) {
    return eval(scope, script, nullptr);
}

std::expected<ScriptValue, ScriptEvalError> ScriptEngine::eval(EngineScope& scope, const CompiledScript& script,
                                                               ChainSiteMemory* memory) {
    if (!script.unit()) return ScriptValue();
    // Kept so that a nested run can hand back the outer evaluator; null marks the outermost run,
    // the one that collects closures at the end.
    Evaluator* saved = active_evaluator;
    std::expected<ScriptValue, ScriptEvalError> result;
    // A run nested in another finds the spare taken, and makes its own.
    std::shared_ptr<ScriptInstance> inst =
        spare_instance_ ? std::move(spare_instance_) : std::make_shared<ScriptInstance>();
    {
        // Lives only in this block, so whatever it holds is released before the collection. A
        // reference left here would count as coming from outside and keep a cycle alive.
        Evaluator ev(*this, scope, default_tag_);
        const ScriptUnit* unit = script.unit().get();
        if (memory) ev.adopt_chain_sites(*memory, unit);
        active_evaluator = &ev;
        inst->unit = script.unit();
        bool failed = false;
        try {
            result = ev.run_top(script.unit(), inst);
        } catch (EvalAbort& a) {
            failed = true;
            // Termination ends the run with a value, so the caller sees a result and not an error.
            // It still counts as failed for the site memory, because the run stopped part way.
            if (a.error.kind() == ErrorKind::Termination) result = a.error.value();
            else result = std::unexpected(std::move(a.error));
        }
        active_evaluator = saved;
        if (memory) {
            // A run left part way may have left a site half staged: the next run starts afresh.
            if (failed || !result) {
                memory->sites.reset();
                memory->unit = nullptr;
            } else {
                ev.leave_chain_sites(*memory, unit);
            }
        }
        // Held by nothing else (no closure of the run holds it): emptied, it serves the next run.
        // Either way it is let go here, before the collection below.
        if (inst.use_count() == 1) {
            inst->unit.reset();
            inst->consts.clear();
            inst->imports.clear();
            spare_instance_ = std::move(inst);
        }
        inst.reset();
    }
    // The script's frame and instance are gone: what only cycles still hold is garbage.
    if (!saved) closures_.collect();
    return result;
}

std::expected<ScriptValue, ScriptEvalError> ScriptEngine::eval_text(EngineScope& scope, std::string_view text) {
    // A parse error returns before the scope is touched.
    auto compiled = compile(scope, text);
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    return eval(scope, *compiled);
}

std::expected<ScriptValue, ScriptEvalError> ScriptEngine::call_fn(ScriptCallContext& ctx, EngineScope& scope,
                                                                  const CompiledScript& script, std::string_view name,
                                                                  std::span<ScriptValue> args) {
    return call_fn(ctx, scope, script, name, fn_index(script, name, args.size()), args);
}

// Functions are told apart by name and argument count; -1 means no match or no unit. A caller can
// keep the index and skip the lookup on later calls, but only with the same script.
int32_t ScriptEngine::fn_index(const CompiledScript& script, std::string_view name, size_t arity) {
    const auto& unit = script.unit();
    return unit ? unit->find_fn(name, arity) : -1;
}

// Runs one function inside the evaluator of the calling context, with its own scope and instance.
// Only a negative idx is checked, so any other must come from fn_index for this same script.
std::expected<ScriptValue, ScriptEvalError> ScriptEngine::call_fn(ScriptCallContext& ctx, EngineScope& scope,
                                                                  const CompiledScript& script, std::string_view name,
                                                                  int32_t idx, std::span<ScriptValue> args) {
    const auto& unit = script.unit();
    if (idx < 0) {
        // The message lists the argument types: calling add with values of types T and U gives
        // "add (T, U)".
        std::string sig = fmt::format("{} (", name);
        for (size_t i = 0; i < args.size(); ++i) sig += (i ? ", " : "") + display_type_name(args[i].flatten());
        return std::unexpected(ScriptEvalError::function_not_found(sig + ")", ctx.position()));
    }
    Evaluator& ev = ctx.evaluator();
    // The call below works with a raw pointer into unit->fns, so the unit is handed to the
    // evaluator first.
    ev.hold(unit);
    std::shared_ptr<ScriptInstance> inst = take_call_instance();
    inst->unit = unit;
    EngineScope* saved_scope = ev.scope;
    Frame* saved_frame = ev.frame;
    ev.scope = &scope;
    std::expected<ScriptValue, ScriptEvalError> result;
    try {
        result = ev.call_script_fn(unit->fns[idx].get(), &inst, nullptr, args, ctx.position());
    } catch (EvalAbort& a) {
        // Unlike in eval, Termination is not turned into a value here; it goes back as an error,
        // so the code that made the call can tell that the script asked to stop.
        result = std::unexpected(std::move(a.error));
    }
    // Reached after success and after an abort alike. The frame is put back too, because an
    // aborted call may have left it pointing at an inner one.
    ev.scope = saved_scope;
    ev.frame = saved_frame;
    give_back_call_instance(std::move(inst));
    return result;
}

std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> ScriptEngine::load_file_module(std::string_view path,
                                                                                                   ScriptPosition pos) {
    std::string source;
    if (FileFailure failure = read_regular_file(path, source); failure != FileFailure::None) {
        std::string text = failure == FileFailure::NotRegular
                               ? fmt::format("Cannot open script file: {}: not a regular file", path)
                               : fmt::format("Cannot open script file: {}", path);
        return std::unexpected(
            ScriptEvalError::in_module(std::string(path), ScriptEvalError::runtime(std::move(text)), pos));
    }
    // Inside a run the module shares the active evaluator; with none active, load_module_source
    // gets null and makes its own.
    auto m = load_module_source(active_evaluator, path, source);
    // An error that already has a position keeps it; otherwise it gets the place of the import.
    // Termination is passed on untouched.
    if (!m && m.error().position().is_none() && m.error().kind() != ErrorKind::Termination) m.error().set_position(pos);
    return m;
}

// Builds a module by running the script's top level once, then exporting its functions and
// top-level variables. A parse error, a depth overflow or a failed run is wrapped with the path.
std::expected<std::shared_ptr<const ScriptModule>, ScriptEvalError> ScriptEngine::load_module_source(
    Evaluator* ev, std::string_view path, std::string_view source) {
    auto unit = parse_script(source, path, true);
    if (!unit) return std::unexpected(ScriptEvalError::in_module(std::string(path), std::move(unit.error())));
    std::shared_ptr<const ScriptUnit> u = std::move(*unit);
    EngineScope fresh;
    // Declared outside the if, so an evaluator made here lives until the function returns and ev
    // stays valid.
    std::optional<Evaluator> own;
    if (!ev) {
        own.emplace(*this, fresh, default_tag_);
        ev = &*own;
    }
    // Each nested load adds one to depth, so modules that import each other in a circle end here
    // as a stack overflow. Nothing has been swapped yet, so this return has nothing to restore.
    if (ev->depth >= ev->max_depth)
        return std::unexpected(ScriptEvalError::in_module(std::string(path), ScriptEvalError::stack_overflow()));
    ev->hold(u);
    auto inst = std::make_shared<ScriptInstance>();
    inst->unit = u;
    EngineScope* saved_scope = ev->scope;
    Frame* saved_frame = ev->frame;
    // The module starts with the engine's default tag, and whatever it does to the tag is
    // discarded when the importer's is moved back.
    ScriptValue saved_tag = std::move(ev->tag);
    ev->scope = &fresh;
    ev->tag = default_tag_;
    ++ev->depth;
    std::vector<ScriptValue> locals;
    std::optional<ScriptEvalError> failure;
    try {
        ev->run_top(u, inst, &locals);
    } catch (EvalAbort& a) {
        failure = std::move(a.error);
    }
    // The evaluator is restored before the failure is looked at, so the error returns leave it as
    // it was found.
    --ev->depth;
    ev->scope = saved_scope;
    ev->frame = saved_frame;
    ev->tag = std::move(saved_tag);
    if (failure) {
        // Passed on without the module wrapper, so that a caller testing for
        // ErrorKind::Termination, such as load_file_module, still recognises it.
        if (failure->kind() == ErrorKind::Termination) return std::unexpected(std::move(*failure));
        return std::unexpected(ScriptEvalError::in_module(std::string(path), std::move(*failure)));
    }
    auto m = std::make_shared<ScriptModule>();
    // The same instance goes with each function, so they share the constants and imports of this
    // one run.
    for (const auto& f : u->fns) m->set_script_fn(u, f.get(), inst);
    for (const auto& [name, slot] : u->top_vars) {
        // slot is the variable's place in the locals that run_top filled; flatten is applied
        // before the value is exported.
        ScriptValue v = locals[slot].flatten();
        // A constant is known either from the instance, where the run stored it, or from the
        // unit's static list; checking just one could export it as a variable.
        bool is_const = inst->consts.contains(name) || u->static_consts.contains(name);
        if (is_const) m->set_constant(name, std::move(v));
        else m->set_variable(name, std::move(v));
    }
    m->set_id(std::string(path));
    // Comes last, after the functions, values and id have been set.
    m->freeze();
    return m;
}

std::vector<std::string> ScriptEngine::list_signatures() const {
    std::vector<std::string> out;
    for (const auto& m : globals_)
        for (const auto& f : m->functions()) out.push_back(f.signature());
    // Functions of static modules carry their namespace: "area(x)" in geo is listed as
    // "geo::area(x)". Those of global modules come first, without a prefix.
    for (const auto& [ns, m] : statics_)
        for (const auto& f : m->functions()) out.push_back(ns + "::" + f.signature());
    return out;
}

std::string ScriptEngine::map_type_name(std::string_view name) const {
    for (const auto& m : globals_)
        if (const std::string* d = m->custom_type_name(name)) return *d;
    return std::string(name);
}

std::string ScriptEngine::display_type_name(const ScriptValue& v0) const {
    // A shared value is named after its content, looking through one cell.
    const ScriptValue& v = v0.is_shared() ? v0.cell()->value : v0;
    if (v.is_custom()) return map_type_name(v.custom_type()->impl_name);
    return std::string(v.type_name());
}

// Gives a custom value's text through a registered native to_debug or to_string. nullopt means no
// text was found, and the caller falls back; without an evaluator there is no context to call a
// native in.
std::optional<std::string> ScriptEngine::custom_text(const ScriptValue& v, bool debug, Evaluator* ev) {
    if (!ev) return std::nullopt;
    ev->settle_pending();
    std::string_view name = debug ? "to_debug" : "to_string";
    const FnEntry* best = nullptr;
    for (const auto& m : globals_) {
        if (const auto* idx = m->find(name))
            for (uint32_t i : *idx) {
                const FnEntry& f = m->functions()[i];
                // Only a native function with exactly one parameter, of a custom type that fits
                // the value, qualifies. The first match in module order wins and ends both loops.
                if (!f.is_script() && f.params.size() == 1 && f.params[0].kind == ParamType::Kind::Custom &&
                    f.params[0].fits(v)) {
                    best = &f;
                    break;
                }
            }
        if (best) break;
    }
    if (!best) return std::nullopt;
    ScriptValue args[1] = {v};
    // No source position is given, so value_consumed() is false in this context.
    ScriptCallContext ctx(*ev, best->name, ScriptPosition::none(), std::nullopt);
    NativeResult r = (*best->fn)(ctx, args);
    // A failing text function is not reported; the value is treated as if it had none.
    if (!r) return std::nullopt;
    if (r->is_string()) return std::string(r->as_string());
    // Uses default options, so a custom result shows its type name and does not lead back into
    // this function.
    return display_text(*r);
}

}  // namespace marrowvine::lang
