/*
 * Builds the script function vocabulary once per thread and hands it out read-only. Registration
 * tables call the Registry, which turns a NativeFn or a getter into an engine spec and stores it
 * in the main module; whole modules go to the engine and into lists. make_shared_registrations
 * runs all tables, then freezes the registry and moves its modules into SharedRegistrations, and
 * shared() caches that result in a thread-local slot. Type names have to be set before the
 * functions that mention them, because display texts are worked out at registration.
 */
#include "script/registry.hpp"

#include "script/nesting.hpp"

#include "lang/stdlib.hpp"
#include "script/register_all.hpp"
#include "traversal/spelling.hpp"

namespace marrowvine::script::registry {

Registry::Registry() : engine_(std::make_unique<lang::ScriptEngine>()), main_(std::make_shared<lang::ScriptModule>()) {}

// Strips the reference prefix, maps the bare name and puts the prefix back. If the engine leaves
// the bare name as it is, the input comes back unchanged, so "&mut X" stays "&mut X" when X has no
// display name.
std::string Registry::param_type(std::string_view type_name) const {
    if (type_name.starts_with(kMutRef)) {
        std::string_view rest = type_name.substr(kMutRef.size());
        std::string shown = param_type(rest);
        if (shown == rest) return std::string(type_name);
        return std::string(kMutRef) + shown;
    }
    return engine_->map_type_name(type_name);
}

std::vector<std::string> Registry::param_info(const std::vector<lang::ParamType>& params,
                                              std::string_view result_type) const {
    std::vector<std::string> info;
    info.reserve(params.size() + 1);
    for (const auto& p : params) info.push_back("_: " + param_type(p.type_name()));
    info.push_back(param_type(result_type));
    return info;
}

// The first parameter picks the documentation section, so a function without parameters is looked
// up under "global".
std::vector<std::string> Registry::comments(std::string_view name, const std::vector<lang::ParamType>& params) {
    std::string section =
        params.empty() ? std::string("global") : docs::receiver_of(std::string_view(params.front().type_name()));
    return docs_.get(section, name);
}

lang::NativeFnSpec Registry::spec_of(NativeFn fn) {
    lang::NativeFnSpec native_def;
    // Display texts and docs are read from fn before its name, params and result type are moved
    // out below; the other order would look up emptied strings.
    native_def.param_info = param_info(fn.params, fn.result_type);
    native_def.doc = comments(fn.name, fn.params);
    native_def.name = std::move(fn.name);
    native_def.params = std::move(fn.params);
    native_def.result_type = std::move(fn.result_type);
    // Unless the callable keeps the nesting of its result itself, it is wrapped here.
    native_def.fn = fn.keeps_nesting ? std::move(fn.call) : nesting::bounded(std::move(fn.call));
    native_def.pure = fn.pure;
    return native_def;
}

Registry& Registry::register_fn(NativeFn fn) {
    main_->set_native_fn(spec_of(std::move(fn)));
    return *this;
}

Registry& Registry::register_fn(std::string name, std::vector<lang::ParamType> params, std::string result_type,
                                lang::NativeCallable call) {
    return register_fn(NativeFn{std::move(name), std::move(params), std::move(result_type), std::move(call), {}, false});
}

Registry& Registry::register_get(std::string_view property, lang::ParamType receiver, std::string result_type,
                                 lang::NativeCallable call, bool host_free) {
    lang::NativeFnSpec native_def;
    native_def.name = "get$" + std::string(property);
    native_def.host_free = host_free;
    native_def.param_info = {"_: " + param_type(receiver.type_name()), param_type(result_type)};
    // The lookup uses the full name, so property "x" is searched as "get$x", and the name must
    // already be set.
    native_def.doc = docs_.get(docs::receiver_of(std::string_view(receiver.type_name())), native_def.name);
    native_def.params = {receiver};
    native_def.result_type = std::move(result_type);
    // A host-free getter's value holds no traversal, so it has no nesting to keep.
    native_def.fn = host_free ? std::move(call) : nesting::bounded(std::move(call));
    main_->set_native_fn(std::move(native_def));
    return *this;
}

Registry& Registry::register_type_with_name(const lang::CustomType* type, std::string display_name) {
    // The name goes to both the main module and the engine's global namespace; the first call
    // copies it because the second one moves it away.
    main_->set_custom_type_name(type->impl_name, display_name);
    engine_->global_namespace().set_custom_type_name(type->impl_name, std::move(display_name));
    return *this;
}

Registry& Registry::register_global_module(std::shared_ptr<lang::ScriptModule> module) {
    module->freeze();
    std::shared_ptr<const lang::ScriptModule> shared = std::move(module);
    engine_->publish_global_module(shared);
    // globals_ keeps the order of registration, oldest first.
    globals_.push_back(std::move(shared));
    return *this;
}

Registry& Registry::register_static_module(std::string name, std::shared_ptr<lang::ScriptModule> module) {
    // A module still held elsewhere is copied, so later changes there do not reach the published one.
    std::shared_ptr<lang::ScriptModule> own =
        module.use_count() > 1 ? std::make_shared<lang::ScriptModule>(*module) : std::move(module);
    // A module that already has an id keeps it, even if it is published under another name.
    if (own->id().empty() && !name.empty()) own->set_id(name);
    own->freeze();
    std::shared_ptr<const lang::ScriptModule> shared = std::move(own);
    engine_->register_static_module(name, shared);
    statics_.emplace_back(std::move(name), std::move(shared));
    return *this;
}

// Leaves the registry without its main module, so nothing can be registered afterwards.
Registry::Published Registry::freeze() && {
    main_->freeze();
    return Published{std::move(globals_), std::move(statics_), std::move(main_)};
}

// ---- per-thread shared registrations -------------------------------------------

namespace {

// Trivially destructible, so it can still be read while the thread's destructors run.
thread_local bool t_gone = false;

struct Slot {
    std::unique_ptr<SharedRegistrations> regs;
    // Runs before regs is destroyed, so a call to shared() during that destruction already gets
    // null.
    ~Slot() { t_gone = true; }
};
thread_local Slot t_slot;

std::unique_ptr<SharedRegistrations> make_shared_registrations() {
    Registry reg;
    // The flag covers just the run of the tables and is off again before the modules are frozen.
    detail::set_building(true);
    register_::register_all(reg);
    detail::set_building(false);
    auto out = std::make_unique<SharedRegistrations>();
    out->standard_library = lang::standard_library();
    Registry::Published pub = std::move(reg).freeze();
    out->global_modules = std::move(pub.globals);
    out->static_modules = std::move(pub.statics);
    out->main_module = std::move(pub.main);
    return out;
}

}  // namespace

void install_registered_names() {
    // The provider calls shared() when it runs, not at installation, so it lists the names of the
    // thread that asks. Overloads repeat a name, and static modules are not listed.
    traversal::spelling::set_registered_names_provider([] {
        std::vector<std::string> names;
        const SharedRegistrations* regs = shared();
        if (regs == nullptr) return names;
        const auto add = [&](const lang::ScriptModule& m) {
            for (const auto& f : m.functions()) names.push_back(f.name);
        };
        if (regs->main_module) add(*regs->main_module);
        for (const auto& m : regs->global_modules)
            if (m) add(*m);
        return names;
    });
}

const SharedRegistrations* shared() {
    if (t_gone) return nullptr;
    // The slot is filled only after the build returns, so code run by the tables must not call
    // shared(): it would start another build.
    if (!t_slot.regs) t_slot.regs = make_shared_registrations();
    return t_slot.regs.get();
}

}  // namespace marrowvine::script::registry
