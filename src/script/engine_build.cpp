#include "script/engine_build.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <set>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "script/dynamic/text.hpp"
#include "script/registry.hpp"
#include "traversal/cancel.hpp"

namespace marrowvine::script::engine {

namespace {

void write_stdout(const std::string& line) {
    // Failures to write are of no concern to the script.
    (void)std::fwrite(line.data(), 1, line.size(), stdout);
    (void)std::fflush(stdout);
}

// The part of an engine every run of this thread shares: the hooks and the published modules.
std::unique_ptr<lang::ScriptEngine> engine_of_registrations(const registry::SharedRegistrations* regs) {
    auto engine = std::make_unique<lang::ScriptEngine>();
    engine->set_print_hook([](std::string_view text) { write_stdout(fmt::format("{}\n", text)); });
    engine->set_debug_hook([](std::string_view text, std::optional<std::string_view> source,
                              std::optional<lang::ScriptPosition> pos) {
        bool known = pos && !pos->is_none();
        if (source && known)
            write_stdout(fmt::format("{} @ {} | {}\n", *source, pos->to_string(), text));
        else if (source)
            write_stdout(fmt::format("{} | {}\n", *source, text));
        else if (known)
            write_stdout(fmt::format("{} | {}\n", pos->to_string(), text));
        else
            write_stdout(fmt::format("{}\n", text));
    });
    if (regs) {
        engine->publish_global_module(regs->standard_library);
        for (const auto& m : regs->global_modules) engine->publish_global_module(m);
        engine->publish_global_module(regs->main_module);
        for (const auto& [name, m] : regs->static_modules) engine->register_static_module(name, m);
        // Every engine of this thread publishes the same frozen modules: their
        // operator natives are scanned once.
        thread_local const registry::SharedRegistrations* natives_of = nullptr;
        thread_local std::shared_ptr<const lang::OpNatives> natives;
        if (natives_of != regs || !natives) {
            natives = std::make_shared<const lang::OpNatives>(engine->op_natives());
            natives_of = regs;
        }
        engine->set_op_natives(natives);
    }
    return engine;
}

// The imports of a run. They hold nothing but the authorizer: the one of a run with no policy
// serves every such run of this thread, made once.
std::shared_ptr<FileImports> imports_for(std::shared_ptr<const Authorizer> authorizer) {
    if (authorizer != AllowAll::shared()) return std::make_shared<FileImports>(std::move(authorizer));
    thread_local const std::shared_ptr<FileImports> allow_all = std::make_shared<FileImports>(std::move(authorizer));
    return allow_all;
}

}  // namespace

std::optional<lang::ScriptEvalError> RunCancel::check() const {
    if (!token.is_cancelled()) return std::nullopt;
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    const auto ms = static_cast<std::uint64_t>(std::max<std::int64_t>(elapsed.count(), 0));
    return dynamic::script_error(error::TraverserError(error::TraverserError::Cancelled{ms}));
}

namespace {

// The part set for one run: the access context, the imports, the limits and the cancellation.
// `kept_tag`, when given, holds the default tag made for an earlier run of the same authorizer
// and limits (none yet: it takes the one made now). `cancel`, when given, holds the run's token
// for the engine's check, which then holds only its address; it must outlive the run.
void prepare_run(lang::ScriptEngine* engine, const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
                 std::vector<std::pair<std::string, value::ElementProperty>> options,
                 lang::ScriptValue* kept_tag = nullptr, std::optional<RunCancel>* cancel = nullptr) {
    if (!authorizer) authorizer = AllowAll::shared();
    if (kept_tag && kept_tag->is_custom()) {
        engine->set_default_tag(*kept_tag);
    } else {
        ScriptAccess context = ScriptAccess::new_(authorizer, std::move(options));
        context.max_value_depth = limits.value_depth();
        context.shortcuts = limits.shortcuts;
        lang::ScriptValue tag =
            lang::ScriptValue::custom(EngineAccess{std::make_shared<const ScriptAccess>(std::move(context))});
        if (kept_tag) *kept_tag = tag;
        engine->set_default_tag(std::move(tag));
    }
    engine->set_module_resolver(imports_for(std::move(authorizer)));
    lang::EngineLimits engine_limits;
    engine_limits.max_operations = limits.max_operations;
    engine_limits.max_call_levels =
        limits.max_call_levels == 0 ? 32 : static_cast<uint32_t>(std::min<uint64_t>(limits.max_call_levels, UINT32_MAX));
    engine_limits.max_string_size = limits.max_string_size;
    engine_limits.max_array_size = limits.max_array_size;
    engine_limits.max_map_size = limits.max_map_size;
    engine->set_limits(engine_limits);
    // A run made cancellable by its host stops in the script's own loops too,
    // not only in its traversals, with the same error a traversal gives.
    if (std::optional<traversal::CancelToken> token = traversal::CancelToken::current()) {
        RunCancel run{std::move(*token), std::chrono::steady_clock::now()};
        if (cancel) {
            // The address alone fits in the check's own room: nothing is allocated for it.
            const RunCancel* held = &cancel->emplace(std::move(run));
            engine->set_interrupt_check([held] { return held->check(); });
        } else {
            engine->set_interrupt_check([run = std::move(run)] { return run.check(); });
        }
    }
}

// This thread's engine between runs: built once per registrations, cleared after each run.
struct SpareEngine {
    std::unique_ptr<lang::ScriptEngine> engine;
    const registry::SharedRegistrations* regs = nullptr;
};
thread_local SpareEngine t_spare;

}  // namespace

std::unique_ptr<lang::ScriptEngine> engine_with_options(
    const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
    std::vector<std::pair<std::string, value::ElementProperty>> options) {
    auto engine = engine_of_registrations(registry::shared());
    prepare_run(engine.get(), limits, std::move(authorizer), std::move(options));
    return engine;
}

std::unique_ptr<lang::ScriptEngine> engine_with_limits(const ScriptLimits& limits,
                                                       std::shared_ptr<const Authorizer> authorizer) {
    return engine_with_options(limits, std::move(authorizer), {});
}

EngineLease::EngineLease(const ScriptLimits& limits, std::shared_ptr<const Authorizer> authorizer,
                         lang::ScriptValue* kept_tag)
    : exceptions_(std::uncaught_exceptions()) {
    const registry::SharedRegistrations* regs = registry::shared();
    if (regs && t_spare.engine && t_spare.regs == regs) {
        engine_ = std::move(t_spare.engine);
        regs_ = regs;
    } else {
        if (t_spare.regs != regs) t_spare = SpareEngine{};  // built for registrations now gone
        engine_ = engine_of_registrations(regs);
        regs_ = regs;
    }
    prepare_run(engine_.get(), limits, std::move(authorizer), {}, kept_tag, &cancel_);
}

EngineLease::~EngineLease() {
    // A run left by an exception gives up its engine, whatever state that is in.
    if (!engine_ || std::uncaught_exceptions() > exceptions_ || !regs_ || regs_ != registry::shared()) return;
    try {
        engine_->clear_run_state();
    } catch (...) {
        return;
    }
    // A run nested in another (a script run from a native) built an engine of its own: the
    // first one back is kept, the other destroyed.
    if (!t_spare.engine) {
        t_spare.engine = std::move(engine_);
        t_spare.regs = static_cast<const registry::SharedRegistrations*>(regs_);
    }
}

namespace {

bool is_plain_name(std::string_view name) {
    if (name.empty()) return false;
    const auto* s = reinterpret_cast<const uint8_t*>(name.data());
    int32_t len = static_cast<int32_t>(name.size());
    int32_t i = 0;
    while (i < len) {
        UChar32 c;
        U8_NEXT(s, i, len, c);
        if (c < 0 || !(c == '_' || u_isalnum(c))) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> registered_step_names() {
    auto engine = engine_with_options(ScriptLimits{}, AllowAll::shared(), {});
    std::set<std::string> names;
    for (const std::string& sig : engine->list_signatures()) {
        size_t open = sig.find('(');
        if (open == std::string::npos) continue;
        std::string_view name(sig.data(), open);
        while (!name.empty() && (name.front() == ' ' || name.front() == '\t')) name.remove_prefix(1);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
        if (!is_plain_name(name)) continue;
        names.emplace(name);
    }
    return {names.begin(), names.end()};
}

}  // namespace marrowvine::script::engine
