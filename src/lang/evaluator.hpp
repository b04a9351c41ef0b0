// The tree-walking evaluator: one per evaluation (or per engine call), holding
// the operation counter, the call depth, the tag and the native-call cache.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <utility>

#include <absl/container/flat_hash_map.h>
#include <absl/container/node_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "base/short_text.hpp"
#include "lang/ast.hpp"
#include "lang/engine.hpp"
#include "lang/operators.hpp"

namespace marrowvine::lang {

// Unwinds the evaluator's own C++ frames; caught at every API boundary.
struct EvalAbort {
    ScriptEvalError error;
};

enum class Flow : uint8_t { Normal, Break, Continue, Return };

struct Frame {
    ScriptValue* locals = nullptr;
    FnObj* closure = nullptr;
    const std::shared_ptr<ScriptInstance>* owner = nullptr;  // keeps `instance` alive
    ScriptInstance* instance = nullptr;
    const ScriptUnit* unit = nullptr;
    bool in_function = false;
};

using ArgVec = absl::InlinedVector<ScriptValue, 8>;

// The local slots of running calls, taken and given back in call order. Chunks
// never move, so a frame keeps a plain pointer to its slots; free slots hold ().
// The current chunk's free room is two pointers, so taking and giving back
// slots is a comparison and a store.
class SlotStack {
public:
    struct Mark {
        uint32_t chunk;
        ScriptValue* top;
    };
    Mark mark() const { return {chunk_, top_}; }
    ScriptValue* push(uint32_t n) {
        if (static_cast<size_t>(limit_ - top_) >= n) [[likely]] {
            ScriptValue* p = top_;
            top_ += n;
            return p;
        }
        return push_slow(n);
    }
    void pop(Mark m, ScriptValue* base, uint32_t n) noexcept {
        for (uint32_t i = 0; i < n; ++i) base[i] = ScriptValue();
        if (m.chunk != chunk_ || m.top == nullptr) [[unlikely]] {
            pop_slow(m);
            return;
        }
        top_ = m.top;
    }

private:
    struct Chunk {
        std::unique_ptr<ScriptValue[]> data;
        uint32_t size;
    };
    ScriptValue* push_slow(uint32_t n);
    void pop_slow(Mark m) noexcept;
    std::vector<Chunk> chunks_;
    uint32_t chunk_ = 0;
    ScriptValue* top_ = nullptr;    // null until the first chunk is made
    ScriptValue* limit_ = nullptr;  // the current chunk's end
};

// Slots taken for one call (its frame or its arguments), given back and
// cleared when the call ends, however it ends.
struct CallSlots {
    SlotStack& stack;
    SlotStack::Mark mark;
    uint32_t n;
    ScriptValue* base;
    CallSlots(SlotStack& s, uint32_t count) : stack(s), mark(s.mark()), n(count), base(s.push(count)) {}
    ~CallSlots() { stack.pop(mark, base, n); }
    CallSlots(const CallSlots&) = delete;
    CallSlots& operator=(const CallSlots&) = delete;
};

// The built-in meaning of an operator on two integers, for the common cases;
// false when it is not one of them or fails (overflow, division by zero).
[[gnu::always_inline]] inline bool int_fast(Op op, int64_t x, int64_t y, ScriptValue& out) {
    int64_t r;
    switch (op) {
        case Op::Add: if (__builtin_add_overflow(x, y, &r)) return false; out = ScriptValue::integer(r); return true;
        case Op::Sub: if (__builtin_sub_overflow(x, y, &r)) return false; out = ScriptValue::integer(r); return true;
        case Op::Mul: if (__builtin_mul_overflow(x, y, &r)) return false; out = ScriptValue::integer(r); return true;
        case Op::Div: if (y == 0 || (x == INT64_MIN && y == -1)) return false; out = ScriptValue::integer(x / y); return true;
        case Op::Rem: if (y == 0) return false; out = ScriptValue::integer(y == -1 ? 0 : x % y); return true;
        case Op::Lt: out = ScriptValue::boolean(x < y); return true;
        case Op::Le: out = ScriptValue::boolean(x <= y); return true;
        case Op::Gt: out = ScriptValue::boolean(x > y); return true;
        case Op::Ge: out = ScriptValue::boolean(x >= y); return true;
        case Op::Eq: out = ScriptValue::boolean(x == y); return true;
        case Op::Ne: out = ScriptValue::boolean(x != y); return true;
        default: return false;
    }
}

// What native dispatch looks at: the kind, or the custom type.
inline uintptr_t type_key(const ScriptValue& v0) {
    const ScriptValue& v = v0.is_shared() ? static_cast<const CellObj*>(v0.heap())->value : v0;
    if (v.is_custom()) return reinterpret_cast<uintptr_t>(static_cast<const CustomObj*>(v.heap())->type);
    return static_cast<uintptr_t>(v.kind());
}

// Reading these cannot change a variable, so a receiver read after them is the
// value it had before them.
[[gnu::always_inline]] inline bool without_effects(const Expr* x) {
    auto leaf = [](const Expr* y) {
        return y->kind == ExprKind::Literal || y->kind == ExprKind::Local || y->kind == ExprKind::Upvalue ||
               y->kind == ExprKind::Global;
    };
    if (leaf(x)) return true;
    if (x->kind == ExprKind::Unary) return leaf(x->a);
    if (x->kind == ExprKind::Binary) return leaf(x->a) && leaf(x->b);
    return false;
}

// Function names are short: compared in place, eight bytes at a time.
[[gnu::always_inline]] inline bool same_name(std::string_view a, std::string_view b) {
    return base::same_short_text(a, b);
}

// A call site's native for the argument types it was last called with. The choice depends
// only on the name, those types and the engine's modules, so it holds for every run while
// the modules stay as they are.
struct ResolvedNative {
    uintptr_t types[4];
    uint8_t n;
    const FnEntry* fn;
};
struct ResolvedNatives {
    absl::flat_hash_map<const void*, ResolvedNative> by_site;
};

class Evaluator {
public:
    Evaluator(ScriptEngine& engine, EngineScope& scope, ScriptValue tag);

    // Runs a unit's top level; returns its value (a top-level return included).
    ScriptValue run_top(const std::shared_ptr<const ScriptUnit>& unit, const std::shared_ptr<ScriptInstance>& inst,
                        std::vector<ScriptValue>* locals_out = nullptr);
    ScriptValue call_script_fn(const FnDef* def, const std::shared_ptr<ScriptInstance>* owner, FnObj* closure,
                               std::span<ScriptValue> args, ScriptPosition pos);
    // Runs a body whose parameters are already in `locals` (the callee's frame).
    ScriptValue run_body(const FnDef* def, const std::shared_ptr<ScriptInstance>* owner, FnObj* closure,
                         ScriptValue* locals, ScriptPosition pos);
    ScriptValue call_fn_ptr(const ScriptValue& fn, std::span<ScriptValue> args, ScriptPosition pos,
                            std::string_view name);
    NativeResult call_ptr_checked(const ScriptValue& fn, std::span<ScriptValue> args, ScriptPosition pos);

    std::string display(const ScriptValue& v);
    std::string debug(const ScriptValue& v);
    // Work the chain runner left pending goes first: its error is the one raised.
    [[noreturn]] void raise(ScriptEvalError e) {
        if (pending_) [[unlikely]] e = settled_error(std::move(e));
        throw EvalAbort{std::move(e)};
    }
    // Does what the chain runner left pending, raising its error.
    void settle_pending() {
        if (pending_) [[unlikely]] settle_now();
    }

    ScriptEngine& engine;
    EngineScope* scope;
    ScriptValue tag;
    SizeLimits size;
    uint64_t ops = 0;
    uint64_t max_ops;
    uint64_t next_check;  // the operation count at which count() next leaves its fast path
    std::shared_ptr<const MemoryWatch> memory;
    uint32_t depth = 0;
    uint32_t max_depth;
    Frame* frame = nullptr;
    SlotStack slots;
    // The method call whose value a for loop takes as its items, while the loop's source is
    // evaluated: that value reaches nothing but the loop (see ScriptCallContext::value_consumed).
    ScriptPosition consumed_call;
    const ScriptUnit* consumed_unit = nullptr;
    // With that call: the members the loop's body reads of each item, when it reads nothing else
    // of them (see ScriptCallContext::consumed_members); null when it may read more.
    const std::vector<std::string>* consumed_members = nullptr;

    // Keeps `unit` until this run ends. The run's caches (chain sites, native slots, name
    // positions) are keyed by the addresses of a unit's code: a unit freed during the run (a
    // saved query's, once the compile caches let it go) could leave its address to another
    // unit, which would then find the first one's entries.
    void hold(const std::shared_ptr<const ScriptUnit>& unit) {
        if (unit.get() != last_held_) [[unlikely]] hold_new(unit);
    }

private:
    friend class ScriptCallContext;
    ScriptValue eval(const Expr* e);
    [[gnu::noinline]] ScriptValue eval_other(const Expr* e);
    ScriptValue eval_logic(const Expr* e);
    [[gnu::noinline]] ScriptValue eval_binary(const Expr* e);
    [[gnu::noinline]] ScriptValue eval_if(const Expr* e);
    [[gnu::noinline]] ScriptValue eval_let(const Expr* e);
    // `let v = x.split(sep)`, x a plain local text: see eval_let. False, having done nothing,
    // where the call is not the standard split of a short text at one byte.
    bool split_into(const Expr* e);
    bool cond(const Expr* c);
    // One operation. The common case is one comparison: the slow path checks
    // the limit and, when due, the memory watch and the host's interrupt.
    [[gnu::always_inline]] void count(ScriptPosition pos) {
        if (++ops > next_check) [[unlikely]] checkpoint(pos);
    }
    [[gnu::noinline]] void checkpoint(ScriptPosition pos);

    // Literals and plain locals without a full dispatch.
    ScriptValue operand(const Expr* x) {
        if (x->kind == ExprKind::Literal) {
            count(x->pos);
            return x->value;
        }
        if (x->kind == ExprKind::Local) {
            const ScriptValue& v = frame->locals[x->slot];
            if (!v.is_shared()) {
                count(x->pos);
                return v;
            }
        }
        return eval(x);
    }

    // variables
    ScriptValue read_cell(const ScriptValue& cell, const std::string& name, ScriptPosition pos);
    // A free name (a Global node): the closure's host captures, the scope's
    // entries, then the script's constants.
    ScriptValue* find_global(const Expr* var, bool& is_const);
    EngineScope::Entry* scope_entry(const Expr* var);
    ScriptValue read_global(const Expr* e);
    // An argument: a variable held in a shared cell is passed as the cell itself.
    [[gnu::always_inline]] ScriptValue eval_arg(const Expr* e) {
        switch (e->kind) {
            case ExprKind::Literal: count(e->pos); return e->value;  // as eval reads it
            case ExprKind::Local: {
                const ScriptValue& v = frame->locals[e->slot];
                count(e->pos);
                if (v.is_shared() && v.cell()->borrow < 0) raise(ScriptEvalError::variable_in_use(e->name, e->pos));
                return v;
            }
            case ExprKind::Upvalue: {
                count(e->pos);
                const ScriptValue& v = frame->closure->captures[e->slot];
                if (v.cell()->borrow < 0) raise(ScriptEvalError::variable_in_use(e->name, e->pos));
                return v;
            }
            case ExprKind::Postfix:
                // `a[i]` on a plain local array, as eval and eval_postfix reach it.
                if (e->post.size() == 1 && e->a->kind == ExprKind::Local && e->post[0].kind == PostKind::Index &&
                    frame->locals[e->a->slot].is_array()) {
                    // A literal index in range, read here: the node, the variable, the
                    // bracket and the index counted at once when no checkpoint falls among them.
                    const Expr* ix = e->post[0].index;
                    if (ix->kind == ExprKind::Literal && ix->value.is_int() && ops + 4 <= next_check) [[likely]] {
                        const auto& items = frame->locals[e->a->slot].as_array();
                        int64_t i = ix->value.as_int();
                        const auto n = static_cast<int64_t>(items.size());
                        if (i < 0) i += n;
                        if (i >= 0 && i < n) [[likely]] {
                            ops += 4;
                            return items[static_cast<size_t>(i)];
                        }
                    }
                    if (without_effects(ix)) {
                        count(e->pos);
                        return index_local_array(e);
                    }
                }
                break;
            default: break;
        }
        return eval(e);
    }
    void assign(const Expr* e);
    void write_var(const Expr* target, ScriptValue v);

    // operators
    ScriptValue binary(const void* site, Op op, ScriptValue& a, ScriptValue& b, ScriptPosition pos);
    ScriptValue unary(Op op, const ScriptValue& a, ScriptPosition pos);
    ScriptValue eval_chain(const Expr* e);
    // A run's NumberOp code over integers alone or floats alone (each operator's operands one
    // or the other) where the built-in meanings apply without error and no native takes the
    // operator: its value in `out`. It reads locals and counts nothing, so where it gives up
    // the general path runs as though it had not been tried.
    bool run_numbers(const std::vector<NumberOp>& code, ScriptValue& out) const;
    // run_numbers' work, inlined where a statement runs it (evaluator.cpp alone).
    [[gnu::always_inline]] inline bool numbers_of(const std::vector<NumberOp>& code, ScriptValue& out) const;
    // `x = <run>` or `x op= <run>` on a plain local, where run_numbers gives the run's value and
    // the operator's built-in meaning on two integers or two floats applies: what assign does,
    // the run's operations counted at once when no checkpoint falls among them.
    bool assign_numbers(const Expr* e);
    // The run's value by run_numbers, its `more` operations after the one already counted
    // counted at once, when no checkpoint falls among them.
    [[gnu::always_inline]] bool numbers_at_once(const Expr* e, size_t more, ScriptValue& out) {
        if (ops + more > next_check || !run_numbers(e->numbers, out)) return false;
        ops += more;
        return true;
    }
    bool truth(const ScriptValue& v, ScriptPosition pos);

    // statements
    ScriptValue eval_block(const Expr* e);
    void loop_body(const Expr* b);
    ScriptValue eval_for(const Expr* e);
    bool for_deferred_rows(const Expr* e, const DeferredItems& rows, const std::vector<std::string>* only);
    ScriptValue eval_closure(const Expr* e);
    ScriptValue eval_import(const Expr* e);

    // calls
    ScriptValue eval_call(const Expr* e);
    ScriptValue eval_path_call(const Expr* e);
    ScriptValue eval_path_ref(const Expr* e);
    // The native a call resolves to. A call site repeating its last argument
    // types is answered from its slot, inline; anything else takes the full lookup.
    [[gnu::always_inline]] const FnEntry* resolve_native(const void* site, std::string_view name,
                                                         std::span<ScriptValue> args) {
        const size_t n = args.size();
        if (n <= 4 && site_slots_) [[likely]] {
            const SiteSlot* s = &site_slots_[site_slot(site)];
            if (s->site != site) ++s;  // the other way of the set
            // A site asks by the same text every time: its address and length
            // decide without comparing characters.
            if (s->site == site && s->entry.n == n &&
                ((s->name == name.data() && s->name_size == name.size()) || same_name(s->entry.fn->name, name))) {
                size_t i = 0;
                while (i < n && s->entry.types[i] == type_key(args[i])) ++i;
                if (i == n) return s->entry.fn;
            }
        }
        return resolve_native_slow(site, name, args);
    }
    [[gnu::noinline]] const FnEntry* resolve_native_slow(const void* site, std::string_view name,
                                                        std::span<ScriptValue> args);
    ScriptValue call_native(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos,
                            bool owns_receiver = false);
    // call_native's body, inlined on the method-call path.
    [[gnu::always_inline]] ScriptValue invoke_native(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos,
                                                     bool owns_receiver) {
        if (pending_) [[unlikely]] {
            // A host-free native cannot see what is pending on plain values, nor on
            // a custom value of the type its parameter names: only its own code reads that.
            bool plain = f.host_free;
            for (size_t i = 0; i < args.size() && plain; ++i) {
                const ScriptValue& a = args[i];
                plain = !a.is_shared() &&
                        (!a.is_custom() || (i < f.params.size() && f.params[i].kind == ParamType::Kind::Custom));
            }
            if (!plain) settle_now();
        }
        for (const ScriptValue& a : args)
            if (a.is_shared()) [[unlikely]] {
                read_cell_args(f, args, pos);
                break;
            }
        ScriptCallContext ctx(*this, f.name, pos, frame ? frame->unit : nullptr);
        ctx.set_owns_receiver(owns_receiver && !args.empty() && !args[0].is_shared());
        Frame* saved = frame;
        NativeResult r = (*f.fn)(ctx, args);
        frame = saved;
        if (!r) [[unlikely]] native_failed(r.error(), pos);
        return std::move(*r);
    }
    // A by-value parameter given a variable's cell gets the cell's content.
    [[gnu::noinline]] void read_cell_args(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos);
    [[noreturn, gnu::noinline]] void native_failed(ScriptEvalError& err, ScriptPosition pos);
    ScriptValue call_entry(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos);
    [[noreturn]] void not_found(std::string_view name, std::span<ScriptValue> args, ScriptPosition pos);
    bool op_may_dispatch(Op op, const ScriptValue& a, const ScriptValue& b) const;

    // postfix chains and places
    // The common short chains on a plain local go straight to their own paths:
    // `a[i]` and `a[i].f(..)` on an array, `x.f(..)` on any value.
    [[gnu::always_inline]] ScriptValue eval_postfix(const Expr* e) {
        const size_t n = e->post.size();
        if (n <= 2 && e->a->kind == ExprKind::Local) {
            const PostfixOp& first = e->post[0];
            const ScriptValue& base = frame->locals[e->a->slot];
            if (first.kind == PostKind::Index && base.is_array() && without_effects(first.index)) {
                if (n == 1) return index_local_array(e);
                if (e->post[1].kind == PostKind::Method) return index_then_method(e);
            } else if (n == 1 && first.kind == PostKind::Method && !base.is_shared()) {
                bool plain_args = true;
                for (const Expr* x : first.args) plain_args = plain_args && without_effects(x);
                if (plain_args) return call_local_method(e);
            }
        }
        // `x.p` (a token's property, say): what the chain loop does for it, without its set-up.
        if (n == 1 && e->post[0].kind == PostKind::Prop) {
            // Of a map in a plain local (a row a loop reads): the entry read in place, the map
            // neither counted nor let go, the operations counted as the general way counts them.
            if (e->a->kind == ExprKind::Local && frame->locals[e->a->slot].is_map()) {
                count(e->a->pos);
                count(e->post[0].pos);
                return local_member(frame->locals[e->a->slot], e->post[0]);
            }
            ScriptValue base = eval(e->a);
            count(e->post[0].pos);
            return get_property(std::move(base), e->post[0]);
        }
        // `g.a(..).b(..)`: the chain runner is asked first, without the chain loop's set-up.
        if (e->a->kind == ExprKind::Global && e->post[0].kind == PostKind::Method) return eval_global_chain(e);
        return eval_postfix_chain(e);
    }
    [[gnu::noinline]] ScriptValue eval_global_chain(const Expr* e);
    // The entry `op` names of the map `map` (get_property's reading of a map).
    ScriptValue local_member(const ScriptValue& map, const PostfixOp& op);
    [[gnu::noinline]] ScriptValue index_then_method(const Expr* e);
    std::pair<ScriptValue, ScriptValue> local_element(const Expr* e);
    [[gnu::noinline]] ScriptValue index_local_array(const Expr* e);
    [[gnu::noinline]] ScriptValue index_local(const Expr* e);
    // `runner_asked`: the chain runner was asked about this chain and declined.
    [[gnu::noinline]] ScriptValue eval_postfix_chain(const Expr* e, bool runner_asked = false);
    ScriptValue get_property(ScriptValue obj, const PostfixOp& op);
    ScriptValue get_index(ScriptValue obj, ScriptValue idx, ScriptPosition pos);
    // `place_path`: no method was called before op k, so the receiver is a
    // variable or an element or entry of one (when the chain's base is a variable).
    ScriptValue call_method(const Expr* e, size_t k, ScriptValue& recv, std::span<const ScriptValue> indices,
                            bool place_path);
    [[gnu::always_inline]] ScriptValue dispatch_method(const Expr* e, size_t k, std::span<ScriptValue> args,
                                                       std::span<const ScriptValue> indices, bool place_path,
                                                       EngineScope::Entry* receiver_entry = nullptr);
    ScriptValue call_local_method(const Expr* e);
    [[gnu::always_inline]] inline EngineScope::Entry* scope_global_entry(const Expr* var);
    [[gnu::always_inline]] EngineScope::Entry* cached_scope_entry(const Expr* var) {
        const uint64_t version = scope->version();
        for (const LastGlobal& c : recent_globals_)
            if (c.var == var && c.scope == scope && c.version == version) return c.entry;
        return cache_scope_entry(var);
    }
    [[gnu::noinline]] EngineScope::Entry* cache_scope_entry(const Expr* var);
    [[gnu::noinline]] ScriptValue call_global_method(const Expr* e, EngineScope::Entry& entry);
    ScriptValue call_lent(ScriptValue& place, const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos);
    [[gnu::noinline]] ScriptValue call_on_place(const Expr* e, size_t k, const FnEntry& f, std::span<ScriptValue> args,
                                                std::span<const ScriptValue> indices);
    ScriptValue* resolve_place(const Expr* e, size_t count, std::span<const ScriptValue> indices, bool& is_const,
                               CellObj*& locked, std::string& name, std::vector<ScriptValue>& setters_back);
    void assign_postfix(const Expr* target, Op op, ScriptValue value, ScriptPosition pos);

    ScriptValue iterate_items(const ScriptValue& v, std::vector<ScriptValue>& out, ScriptPosition pos);

public:
    // Chains run by the engine's ChainRunner (see engine.hpp).
    static constexpr size_t kChainCalls = 8;
    static constexpr size_t kChainArgs = 12;
    struct ChainSite {
        bool shape = false;  // every postfix is a method a native may answer, within the bounds above
        bool asked = false;  // the runner was asked about the site's natives
        bool taken = false;
        // Every argument is a literal, a local or a literal index into a local: evaluating
        // them changes no variable, so the receiver and the elements read stay where they
        // are until the runner is done, and are lent rather than counted.
        bool lends = false;
        // Every argument is one of those, a call of a global function on such arguments,
        // a property of a free name (`T.id`) or an operator over literals and locals (`i * 2`):
        // while each call resolves to a host-free native and no native takes an operator over,
        // nothing the arguments evaluate can change a variable either, and a row
        // whose arguments all read so is read in one pass (see Args::read_evaluating).
        bool lends_evaluating = false;
        uint32_t chain = 0;  // the runner's number for the chain, when taken
        // The receiver's and the arguments' types the runner was asked about: a
        // chain repeating them resolves to the same natives.
        uintptr_t receiver_type = 0;
        uintptr_t arg_types[kChainArgs] = {};
        // Where a lending site reads each argument, in order, and the operations the
        // arguments and the calls after the first count: a row whose arguments all
        // read as lent, with those types, is read in one pass and counted at once.
        struct LentSource {
            const ScriptValue* literal = nullptr;  // a literal's value, else the local `slot`
            uint32_t slot = 0;
            bool indexed = false;  // `slot[index]`
            int64_t index = 0;
        };
        struct LentArg : LentSource {
            // A call (`name(inner..)`), a free name's property or an operator, evaluated in place; else
            // the value the source reads.
            const Expr* evaluated = nullptr;
            bool getter = false;
            bool operator_ = false;  // `a op b`, its operands in `inner`
            uint8_t inner_count = 0;
            LentSource inner[2];
        };
        LentArg lent_args[kChainArgs];
        uint32_t lent_count = 0;  // the arguments
        uint8_t call_args[kChainCalls] = {};  // how many each call takes
        uint32_t lent_ops = 0;
        const ScriptUnit* unit = nullptr;  // the unit whose code the site is
    };
    // The sites a run of `unit` left in `memory`, taken for this run.
    void adopt_chain_sites(ChainSiteMemory& memory, const ScriptUnit* unit);
    // This run's sites of `unit` that the runner keeps, left in `memory` for a later run.
    void leave_chain_sites(ChainSiteMemory& memory, const ScriptUnit* unit);

private:
    [[gnu::always_inline]] ChainSite& chain_site(const Expr* e) {
        if (e == last_chain_expr_[0]) [[likely]] return *last_chain_site_[0];
        if (e == last_chain_expr_[1]) return *last_chain_site_[1];
        return new_chain_site(e);
    }
    [[gnu::noinline]] ChainSite& new_chain_site(const Expr* e);
    bool resolve_chain(const Expr* e, const ScriptValue& receiver, std::span<const ScriptValue> args,
                       const FnEntry** fns);
    [[gnu::noinline]] void ask_chain_runner(const Expr* e, ChainSite& site, ChainRunner& runner,
                                            const ScriptValue& receiver, std::span<const ScriptValue> args);
    [[gnu::noinline]] std::optional<ScriptValue> run_chain(const Expr* e, EngineScope::Entry& entry,
                                                           ChainRunner& runner);
    [[gnu::noinline]] void settle_now();
    [[gnu::noinline]] void start_now();
    [[gnu::noinline]] ScriptEvalError settled_error(ScriptEvalError e);
    bool pending_ = false;
    bool staging_chain_ = false;  // a chain's calls are being staged with the runner
    // Node-based: a site stays where it is while its chain's arguments run other chains.
    absl::node_hash_map<const Expr*, ChainSite> chain_sites_;
    // The last two sites asked for: a loop whose body calls a saved query alternates between two.
    const Expr* last_chain_expr_[2] = {};
    ChainSite* last_chain_site_[2] = {};
    void forget_last_chain_sites() {
        last_chain_expr_[0] = last_chain_expr_[1] = nullptr;
        last_chain_site_[0] = last_chain_site_[1] = nullptr;
    }
    [[gnu::always_inline]] std::optional<std::string_view> source_name() const {
        if (frame && frame->unit && frame->unit->has_source_name) return std::string_view(frame->unit->source_name);
        return std::nullopt;
    }

    Flow flow_ = Flow::Normal;
    ScriptValue flow_value_;
    using CacheEntry = ResolvedNative;
    // The engine's, shared with its earlier runs.
    std::shared_ptr<ResolvedNatives> resolved_;
    static constexpr uint64_t interrupt_interval = 4096;
    // The operation counts at which the memory watch and the interrupt are next due.
    uint64_t next_memory_check_ = 0;
    uint64_t next_interrupt_check_ = 0;
    void plan_next_check();
    // A two-way set-associative front of cache_: a loop body's few call sites
    // each keep their slot, so a repeated call finds its native without hashing.
    struct SiteSlot {
        const void* site = nullptr;
        const char* name = nullptr;  // the text the site last asked by
        size_t name_size = 0;
        CacheEntry entry{};
    };
    static constexpr size_t kSiteSlots = 64;
    // The first slot of the site's set (the second is the next one).
    static size_t site_slot(const void* site) {
        auto x = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(site)) >> 3;
        return static_cast<size_t>((x * 0x9E3779B97F4A7C15ull) >> (64 - std::countr_zero(kSiteSlots / 2))) * 2;
    }
    // The run's slots, made at its first call. At this size an array is past the allocator's
    // small-block caches, so one made for every run took its slow path each time: a finished
    // run hands its array to the thread's next one, cleared.
    class SiteSlots {
    public:
        SiteSlots() = default;
        ~SiteSlots();
        SiteSlots(const SiteSlots&) = delete;
        SiteSlots& operator=(const SiteSlots&) = delete;
        explicit operator bool() const { return slots_ != nullptr; }
        SiteSlot& operator[](size_t i) const { return slots_[i]; }
        // The thread's spare array, every slot empty, or a new one.
        void make();

    private:
        static std::unique_ptr<SiteSlot[]>& spare();
        std::unique_ptr<SiteSlot[]> slots_;
    };
    SiteSlots site_slots_;
    // Scope positions of a unit's free names, valid for one scope version.
    static constexpr int64_t kUnresolved = -2;
    // Held inline: a run of one short script (a host's call) then allocates none of them.
    struct GlobalSlots {
        const ScriptUnit* unit = nullptr;
        const EngineScope* scope = nullptr;
        uint64_t version = 0;
        absl::InlinedVector<int64_t, 8> index;
    };
    absl::InlinedVector<GlobalSlots, 1> global_slots_;
    // cached_scope_entry's last answers and the scope states they hold for.
    struct LastGlobal {
        const Expr* var = nullptr;
        const EngineScope* scope = nullptr;
        uint64_t version = 0;
        EngineScope::Entry* entry = nullptr;
    };
    LastGlobal recent_globals_[2];
    size_t last_globals_ = 0;
    bool op_native_[14] = {};
    bool op_builtin_native_[14] = {};
    // What hold() keeps, and the unit it was last given.
    [[gnu::noinline]] void hold_new(const std::shared_ptr<const ScriptUnit>& unit);
    const ScriptUnit* last_held_ = nullptr;
    absl::flat_hash_map<const ScriptUnit*, std::shared_ptr<const ScriptUnit>> held_;
};



}  // namespace marrowvine::lang
