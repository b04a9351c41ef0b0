// Function calls: script-defined functions, closures, natives chosen by
// argument types, namespaced calls and imports.
#include <algorithm>

#include <fmt/format.h>

#include "base/alloc_tracking.hpp"
#include "lang/evaluator.hpp"

namespace marrowvine::lang {

// Carries out the calls of a script: chooses the function, places the arguments in slots and
// evaluates the body. eval_call runs a script-defined function resolved while parsing directly;
// otherwise it evaluates the arguments, looks for a native by their types, and last tries a
// variable holding a function pointer. Script bodies go through run_body, which changes frame,
// depth and flow_ and has to put them back whether the body ends or raises. The slot stack grows
// by chunks whose slots do not move, so the pointers of outer frames hold while inner calls push
// more.
ScriptValue* SlotStack::push_slow(uint32_t n) {
    // Most scripts need a few dozen slots; a small first chunk keeps a short
    // script from making and clearing thousands of them on every run.
    constexpr uint32_t kFirstChunk = 64;
    constexpr uint32_t kChunk = 4096;
    if (top_ != nullptr) ++chunk_;  // the rest of the current chunk stays unused
    if (chunk_ == chunks_.size()) chunks_.push_back({nullptr, 0});
    Chunk& c = chunks_[chunk_];
    // This chunk lies past the one in use, so it may be replaced by a larger one. A request for
    // 100 slots makes a first chunk of 100 or a later one of 4096; a request for 5000 gets 5000.
    if (c.size < n) {
        c.size = std::max(n, chunk_ == 0 ? kFirstChunk : kChunk);
        c.data = std::make_unique<ScriptValue[]>(c.size);
    }
    top_ = c.data.get() + n;
    limit_ = c.data.get() + c.size;
    return c.data.get();
}

// Back to an earlier chunk, or to the start of the first one.
void SlotStack::pop_slow(Mark m) noexcept {
    chunk_ = m.chunk;
    if (chunk_ >= chunks_.size()) {
        top_ = limit_ = nullptr;
        return;
    }
    Chunk& c = chunks_[chunk_];
    // A mark with no top was taken before the first chunk existed and means that chunk's start.
    // Later chunks stay allocated for the next push.
    top_ = m.top ? m.top : c.data.get();
    limit_ = c.data.get() + c.size;
}

// The parameters take the first slots in order, so args must match their number before this is
// called. Unshared arguments are moved out and are spent afterwards.
ScriptValue Evaluator::call_script_fn(const FnDef* def, const std::shared_ptr<ScriptInstance>* owner, FnObj* closure,
                                      std::span<ScriptValue> args, ScriptPosition pos) {
    if (depth >= max_depth) raise(ScriptEvalError::stack_overflow(pos));
    CallSlots call(slots, def->num_slots);
    ScriptValue* locals = call.base;
    for (size_t i = 0; i < args.size(); ++i) {
        ScriptValue& a = args[i];
        if (a.is_shared()) {
            // A shared argument is copied out of its cell, so assigning the parameter does not
            // replace the caller's variable. A negative borrow means the variable is in use and is
            // refused.
            if (a.cell()->borrow < 0) raise(ScriptEvalError::variable_in_use(def->params[i], pos));
            locals[i] = a.cell()->value;
        } else {
            locals[i] = std::move(a);
        }
    }
    return run_body(def, owner, closure, locals, pos);
}

ScriptValue Evaluator::run_body(const FnDef* def, const std::shared_ptr<ScriptInstance>* owner, FnObj* closure,
                                ScriptValue* locals, ScriptPosition pos) {
    // An error in the body must not be the one of a chain before the call.
    settle_pending();
    // Captured parameters move into cells before the body runs, so that the closures made there
    // and the body itself see one variable.
    if (def->captures_params)
        for (size_t i = 0; i < def->param_decls.size(); ++i)
            if (def->param_decls[i]->captured) locals[i] = ScriptValue::shared_cell(std::move(locals[i]));
    ScriptInstance* inst = owner->get();
    Frame f{locals, closure, owner, inst, inst->unit.get(), true};
    Frame* saved = frame;
    frame = &f;
    ++depth;
    ScriptValue v;
    try {
        v = eval(def->body);
    } catch (EvalAbort& a) {
        // frame points at a local of this call, so it has to be restored before the exception
        // leaves.
        frame = saved;
        --depth;
        flow_ = Flow::Normal;
        // An error in a named function is wrapped with its name, once per level: if f calls g and
        // g fails, the error of f holds that of g. Closure errors and terminations pass unwrapped.
        if (def->is_closure || a.error.kind() == ErrorKind::Termination) throw;
        const ScriptUnit* u = inst->unit.get();
        raise(ScriptEvalError::in_function_call(def->name, u->has_source_name ? u->source_name : "", std::move(a.error),
                                                pos));
    }
    frame = saved;
    --depth;
    // A return statement leaves its value in flow_value_. The flag must go back to Normal, or the
    // caller would take itself as returning too. Without a return, the value of the body is the
    // result.
    if (flow_ == Flow::Return) {
        v = std::move(flow_value_);
        flow_ = Flow::Normal;
    }
    return v;
}

ScriptValue Evaluator::call_fn_ptr(const ScriptValue& fn0, std::span<ScriptValue> args, ScriptPosition pos,
                                   std::string_view name) {
    // The copy keeps the function object while the body runs, even if the body assigns to the
    // variable it came from. fn0 must hold a function pointer, as the cast below does not check.
    ScriptValue keep = fn0.is_shared() ? fn0.cell()->value : fn0;
    auto* obj = static_cast<FnObj*>(keep.heap());
    if (obj->def->params.size() != args.size()) not_found(name, args, pos);
    return call_script_fn(obj->def, &obj->instance, obj, args, pos);
}

// Gives script errors back as values instead of raising them. The depth needs no reset here, since
// run_body undoes its own count before the error leaves it.
NativeResult Evaluator::call_ptr_checked(const ScriptValue& fn, std::span<ScriptValue> args, ScriptPosition pos) {
    const ScriptValue& f = fn.is_shared() ? fn.cell()->value : fn;
    if (!f.is_fn_ptr()) return std::unexpected(ScriptEvalError::data_type_mismatch(engine.display_type_name(f), "Fn", pos));
    Frame* saved = frame;
    try {
        return call_fn_ptr(f, args, pos, "anonymous");
    } catch (EvalAbort& a) {
        frame = saved;
        flow_ = Flow::Normal;
        return std::unexpected(std::move(a.error));
    }
}

// Raises in every case, so callers need no return after it. The signature lists the argument
// types, reading through shared cells: f (A, B), or f () with none.
void Evaluator::not_found(std::string_view name, std::span<ScriptValue> args, ScriptPosition pos) {
    std::string sig(name);
    sig += " (";
    for (size_t i = 0; i < args.size(); ++i) {
        if (i) sig += ", ";
        sig += engine.display_type_name(args[i].is_shared() ? args[i].cell()->value : args[i]);
    }
    sig += ")";
    raise(ScriptEvalError::function_not_found(std::move(sig), pos));
}

std::unique_ptr<Evaluator::SiteSlot[]>& Evaluator::SiteSlots::spare() {
    // While kept the array counts as released memory, and as a fresh allocation when a run
    // takes it, as the array a run makes would.
    struct Spare {
        std::unique_ptr<SiteSlot[]> slots;
        Spare() = default;
        Spare(const Spare&) = delete;
        Spare& operator=(const Spare&) = delete;
        // The kept array was already counted as released; counting it as taken again balances its
        // release when the thread ends.
        ~Spare() {
            if (slots) base::alloc_tracking::count_reused(sizeof(SiteSlot) * kSiteSlots);
        }
    };
    thread_local Spare t_spare;
    return t_spare.slots;
}

void Evaluator::SiteSlots::make() {
    std::unique_ptr<SiteSlot[]>& kept = spare();
    if (!kept) {
        slots_ = std::make_unique<SiteSlot[]>(kSiteSlots);
        return;
    }
    slots_ = std::move(kept);
    base::alloc_tracking::count_reused(sizeof(SiteSlot) * kSiteSlots);
    // Nothing of the last run's sites is carried over: its texts may have gone, their
    // addresses taken by others.
    std::fill_n(slots_.get(), kSiteSlots, SiteSlot{});
}

Evaluator::SiteSlots::~SiteSlots() {
    std::unique_ptr<SiteSlot[]>& kept = spare();
    // A run nested in another has its own array: the first one back is kept.
    if (!slots_ || kept) return;
    base::alloc_tracking::count_kept(sizeof(SiteSlot) * kSiteSlots);
    kept = std::move(slots_);
}

// Looks in the site's two slots, then in by_site, then through the candidate functions. A cached
// hit needs the same site, count, name and argument types, because one site may see other types on
// its next run. Null means no native fits, and that is not remembered.
const FnEntry* Evaluator::resolve_native_slow(const void* site, std::string_view name, std::span<ScriptValue> args) {
    size_t n = args.size();
    auto same_types = [&](const CacheEntry& c) {
        for (size_t i = 0; i < n; ++i)
            if (c.types[i] != type_key(args[i])) return false;
        return true;
    };
    SiteSlot* slot = nullptr;
    // Only calls of up to four arguments are cached; a longer one is searched for each time.
    if (n <= 4) {
        if (!site_slots_) site_slots_.make();
        SiteSlot* set = &site_slots_[site_slot(site)];
        // The site's own slot, else a free one, else the first way, whose
        // entry moves to the second (the older one is dropped).
        if (set[0].site == site || set[0].site == nullptr) {
            slot = &set[0];
        } else if (set[1].site == site || set[1].site == nullptr) {
            slot = &set[1];
        } else {
            set[1] = set[0];
            set[0] = SiteSlot{};
            slot = &set[0];
        }
        if (slot->site == site && slot->entry.n == n && slot->entry.fn->name == name && same_types(slot->entry))
            return slot->entry.fn;
        // The map still knows a site whose slot was taken by another, so the entry is copied back
        // without a new search.
        auto it = resolved_->by_site.find(site);
        if (it != resolved_->by_site.end() && it->second.n == n && it->second.fn->name == name && same_types(it->second)) {
            slot->site = site;
            slot->name = name.data();
            slot->name_size = name.size();
            slot->entry = it->second;
            return it->second.fn;
        }
    }
    const FnEntry* best = nullptr;
    uint32_t best_mask = UINT32_MAX;
    auto consider = [&](const FnEntry& f) {
        if (f.is_script() || f.params.size() != n) return;
        uint32_t mask = 0;
        for (size_t i = 0; i < n; ++i) {
            const ParamType& p = f.params[i];
            // Each Dynamic parameter sets a bit, the first parameter the highest, and the smallest
            // mask wins. For two arguments (Dynamic, int) scores 2, (int, Dynamic) 1 and (int,
            // int) 0, so exact types win and the leftmost counts most. On a tie the function met
            // first stays.
            if (p.kind == ParamType::Kind::Dynamic) mask |= 1u << (n - 1 - i);
            else if (!p.fits(args[i])) return;
        }
        if (mask < best_mask) {
            best = &f;
            best_mask = mask;
        }
    };
    for (const auto& m : engine.global_modules())
        if (const auto* idx = m->find(name))
            for (uint32_t i : *idx) consider(m->functions()[i]);
    for (const auto& [ns, m] : engine.static_modules())
        if (const auto* idx = m->find(name))
            for (uint32_t i : *idx)
                if (m->functions()[i].global) consider(m->functions()[i]);
    if (best && n <= 4) {
        CacheEntry c{};
        c.n = static_cast<uint8_t>(n);
        c.fn = best;
        for (size_t i = 0; i < n; ++i) c.types[i] = type_key(args[i]);
        resolved_->by_site[site] = c;
        slot->site = site;
        slot->name = name.data();
        slot->name_size = name.size();
        slot->entry = c;
    }
    return best;
}

ScriptValue Evaluator::call_native(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos,
                                   bool owns_receiver) {
    return invoke_native(f, args, pos, owns_receiver);
}

void Evaluator::read_cell_args(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos) {
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i].is_shared() && f.params[i].kind != ParamType::Kind::Dynamic) {
            CellObj* c = args[i].cell();
            if (c->borrow < 0) raise(ScriptEvalError::variable_in_use(f.name, pos));
            // The content is copied to a temporary first, since the assignment may drop the last
            // hold on the cell it came from. Dynamic parameters are passed the cell itself.
            args[i] = ScriptValue(c->value);
        }
    }
}

void Evaluator::native_failed(ScriptEvalError& e, ScriptPosition pos) {
    ScriptEvalError err = std::move(e);
    // A position the native set itself is kept, and a termination is raised without adding one.
    if (err.kind() != ErrorKind::Termination && err.position().is_none()) err.set_position(pos);
    raise(std::move(err));
}

ScriptValue Evaluator::call_entry(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos) {
    if (f.is_script()) return call_script_fn(f.def, &f.instance, nullptr, args, pos);
    return call_native(f, args, pos);
}

ScriptValue Evaluator::eval_call(const Expr* e) {
    if (e->script_fn >= 0) {
        // Arguments go straight into the callee's frame.
        const FnDef* def = e->fn;
        // Checked before the arguments are evaluated, so at the limit none of their effects
        // happen.
        if (depth >= max_depth) raise(ScriptEvalError::stack_overflow(e->pos));
        CallSlots call(slots, def->num_slots);
        for (size_t i = 0; i < e->list.size(); ++i) call.base[i] = eval(e->list[i]);
        return run_body(def, frame->owner, nullptr, call.base, e->pos);
    }
    // The arguments live on the slot stack: no vector to build and tear down per call.
    CallSlots arg_slots(slots, static_cast<uint32_t>(e->list.size()));
    std::span<ScriptValue> args(arg_slots.base, arg_slots.n);
    for (size_t i = 0; i < e->list.size(); ++i) args[i] = eval_arg(e->list[i]);
    // Natives come before variables, so a variable holding a function pointer is called only when
    // no native fits the argument types.
    if (const FnEntry* f = resolve_native(e, e->name, args)) return call_entry(*f, args, e->pos);
    // A variable holding a function pointer.
    const ScriptValue* fv = nullptr;
    if (e->a->kind == ExprKind::Local) fv = &frame->locals[e->a->slot];
    else if (e->a->kind == ExprKind::Upvalue) fv = &frame->closure->captures[e->a->slot];
    else {
        bool is_const;
        fv = find_global(e->a, is_const);
    }
    if (fv) {
        const ScriptValue& content = fv->is_shared() ? fv->cell()->value : *fv;
        if (content.is_fn_ptr()) {
            ScriptValue keep = content;
            return call_fn_ptr(keep, args, e->pos, e->name);
        }
    }
    not_found(e->name, args, e->pos);
}

namespace {
// Searched from the newest import back, so a later import under the same name hides an earlier
// one, and imports hide static modules.
const ScriptModule* find_namespace(Evaluator& ev, const Frame* frame, std::string_view ns) {
    if (frame && frame->instance)
        for (auto it = frame->instance->imports.rbegin(); it != frame->instance->imports.rend(); ++it)
            if (it->first == ns) return it->second.get();
    const auto& statics = ev.engine.static_modules();
    for (auto it = statics.rbegin(); it != statics.rend(); ++it)
        if (it->first == ns) return it->second.get();
    return nullptr;
}
}  // namespace

ScriptValue Evaluator::eval_path_call(const Expr* e) {
    ArgVec args;
    // Evaluated before the namespace is looked up, so their effects and errors come first.
    for (const Expr* x : e->list) args.push_back(eval_arg(x));
    const ScriptModule* m = find_namespace(*this, frame, e->ns);
    std::string full = e->ns + "::" + e->name;
    if (!m) not_found(full, args, e->pos);
    const FnEntry* best = nullptr;
    uint32_t best_mask = UINT32_MAX;
    size_t n = args.size();
    if (const auto* idx = m->find(e->name))
        for (uint32_t i : *idx) {
            const FnEntry& f = m->functions()[i];
            if (f.arity() != n) continue;
            uint32_t mask = 0;
            bool fits = true;
            // Script functions are not checked for types and score 0, like an exact native match;
            // the first of equals wins.
            if (!f.is_script())
                for (size_t k = 0; k < n && fits; ++k) {
                    if (f.params[k].kind == ParamType::Kind::Dynamic) mask |= 1u << (n - 1 - k);
                    else fits = f.params[k].fits(args[k]);
                }
            if (fits && mask < best_mask) {
                best = &f;
                best_mask = mask;
            }
        }
    if (!best) not_found(full, args, e->pos);
    return call_entry(*best, args, e->pos);
}

ScriptValue Evaluator::eval_path_ref(const Expr* e) {
    const ScriptModule* m = find_namespace(*this, frame, e->ns);
    if (m)
        if (const ScriptValue* v = m->find_variable(e->name)) return *v;
    raise(ScriptEvalError::variable_not_found(e->ns + "::" + e->name, e->pos));
}

ScriptValue Evaluator::eval_import(const Expr* e) {
    settle_pending();
    ScriptValue path = eval(e->a);
    if (!path.is_string()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(path), "string", e->a->pos));
    ScriptModuleResolver* resolver = engine.resolver();
    Evaluator* saved_active = engine.active_evaluator;
    // Makes this evaluator the engine's active one while the module resolves. The former one and
    // the frame are put back before the result is examined, so a failed import restores them too.
    engine.active_evaluator = this;
    Frame* saved = frame;
    auto module = resolver->resolve(engine, source_name(), path.as_string(), e->pos);
    frame = saved;
    engine.active_evaluator = saved_active;
    if (!module) {
        ScriptEvalError err = std::move(module.error());
        if (err.kind() != ErrorKind::Termination && err.position().is_none()) err.set_position(e->pos);
        raise(std::move(err));
    }
    // An import without a name still resolves the module but binds no namespace. A named one goes
    // to the end, where find_namespace looks first.
    if (!e->name.empty()) frame->instance->imports.emplace_back(e->name, std::move(*module));
    return ScriptValue();
}

}  // namespace marrowvine::lang
