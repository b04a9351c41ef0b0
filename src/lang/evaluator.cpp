#include "lang/evaluator.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/alloc_tracking.hpp"
#include "lang/map.hpp"
#include "lang/display_text.hpp"
#include "lang/optimiser.hpp"

namespace marrowvine::lang {

namespace {
// Operations between two looks at the memory watch: each operation allocates at
// most one value, and the values that can grow large are looked at as they grow.
constexpr uint64_t kMemoryCheckEvery = 64;
}  // namespace

void Evaluator::checkpoint(ScriptPosition pos) {
    // The limits and checks see the state the calls so far have made: pending work is
    // started, and a check that fails settles it (raise), so that its error comes first.
    if (pending_) [[unlikely]] start_now();
    if (ops > max_ops) raise(ScriptEvalError::too_many_operations(pos));
    if (memory && ops > next_memory_check_) {
        if (auto e = check_memory(size)) raise(std::move(*e));
        next_memory_check_ = ops + kMemoryCheckEvery;
    }
    const InterruptCheck& interrupt = engine.interrupt_check();
    if (interrupt && ops > next_interrupt_check_) {
        if (std::optional<ScriptEvalError> stop = interrupt()) raise(std::move(*stop));
        next_interrupt_check_ = ops + interrupt_interval;
    }
    plan_next_check();
}

void Evaluator::settle_now() {
    pending_ = false;
    if (std::optional<ScriptEvalError> failed = engine.chain_runner()->settle()) raise(std::move(*failed));
}

void Evaluator::start_now() {
    ChainRunner& runner = *engine.chain_runner();
    std::optional<ScriptEvalError> failed = runner.start();
    pending_ = runner.pending();
    if (failed) {
        pending_ = false;
        raise(std::move(*failed));
    }
}

ScriptEvalError Evaluator::settled_error(ScriptEvalError e) {
    pending_ = false;
    // What was pending came before the error: a failure there is the script's first.
    if (std::optional<ScriptEvalError> failed = engine.chain_runner()->settle()) return std::move(*failed);
    return e;
}

void Evaluator::plan_next_check() {
    next_check = max_ops;
    if (memory) next_check = std::min(next_check, next_memory_check_);
    if (engine.interrupt_check()) next_check = std::min(next_check, next_interrupt_check_);
}


Evaluator::Evaluator(ScriptEngine& eng, EngineScope& sc, ScriptValue t)
    : engine(eng), scope(&sc), tag(std::move(t)), resolved_(eng.resolved_natives()) {
    const EngineLimits& l = eng.limits();
    memory = l.memory;
    size = {l.max_string_size, l.max_array_size, l.max_map_size, memory.get()};
    max_ops = l.max_operations ? l.max_operations : UINT64_MAX;
    max_depth = l.max_call_levels ? l.max_call_levels : 32;
    next_interrupt_check_ = interrupt_interval;
    plan_next_check();
    const OpNatives& natives = eng.op_natives();
    std::copy(std::begin(natives.native), std::end(natives.native), op_native_);
    std::copy(std::begin(natives.builtin), std::end(natives.builtin), op_builtin_native_);
}

const OpNatives& ScriptEngine::op_natives() const {
    if (op_natives_) return *op_natives_;
    auto found = std::make_shared<OpNatives>();
    for (int k = 0; k <= static_cast<int>(Op::Ge); ++k) {
        std::string_view name = op_name(static_cast<Op>(k));
        auto scan = [&](const ScriptModule& m, bool need_global) {
            if (const auto* idx = m.find(name))
                for (uint32_t i : *idx) {
                    const FnEntry& f = m.functions()[i];
                    if (need_global && !f.global) continue;
                    found->native[k] = true;
                    bool custom = false;
                    for (const auto& p : f.params) custom = custom || p.kind == ParamType::Kind::Custom;
                    if (!custom) found->builtin[k] = true;
                }
        };
        for (const auto& m : globals_) scan(*m, false);
        for (const auto& [n, m] : statics_) scan(*m, true);
    }
    op_natives_ = std::move(found);
    return *op_natives_;
}



std::string Evaluator::display(const ScriptValue& v) {
    CustomTextFn custom = [this](const ScriptValue& x, bool dbg) { return engine.custom_text(x, dbg, this); };
    TypeNameFn names = [this](const ScriptValue& x) { return engine.display_type_name(x); };
    return display_text(v, TextOptions{&custom, &names});
}

std::string Evaluator::debug(const ScriptValue& v) {
    CustomTextFn custom = [this](const ScriptValue& x, bool dbg) { return engine.custom_text(x, dbg, this); };
    TypeNameFn names = [this](const ScriptValue& x) { return engine.display_type_name(x); };
    return debug_text(v, TextOptions{&custom, &names});
}

bool Evaluator::truth(const ScriptValue& v0, ScriptPosition pos) {
    const ScriptValue& v = v0.is_shared() ? v0.cell()->value : v0;
    if (!v.is_bool()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(v), "bool", pos));
    return v.as_bool();
}

ScriptValue Evaluator::read_cell(const ScriptValue& cell, const std::string& name, ScriptPosition pos) {
    CellObj* c = cell.cell();
    if (c->borrow < 0) raise(ScriptEvalError::variable_in_use(name, pos));
    return c->value;
}

EngineScope::Entry* Evaluator::scope_entry(const Expr* var) {
    const ScriptUnit* u = frame->unit;
    if (!u || var->slot >= u->global_names.size()) return scope->find(var->name);
    GlobalSlots* g = nullptr;
    if (last_globals_ < global_slots_.size() && global_slots_[last_globals_].unit == u) {
        g = &global_slots_[last_globals_];
    } else {
        for (size_t i = 0; i < global_slots_.size() && !g; ++i)
            if (global_slots_[i].unit == u) {
                g = &global_slots_[i];
                last_globals_ = i;
            }
        if (!g) {
            last_globals_ = global_slots_.size();
            g = &global_slots_.emplace_back();
            g->unit = u;
        }
    }
    if (g->scope != scope || g->version != scope->version() || g->index.size() != u->global_names.size()) {
        g->scope = scope;
        g->version = scope->version();
        g->index.assign(u->global_names.size(), kUnresolved);
    }
    int64_t& k = g->index[var->slot];
    if (k == kUnresolved) k = scope->find_index(var->name);
    return k < 0 ? nullptr : &scope->at(static_cast<size_t>(k));
}

ScriptValue* Evaluator::find_global(const Expr* var, bool& is_const) {
    const std::string& name = var->name;
    if (frame->closure)
        for (auto& [n, cell] : frame->closure->host_captures)
            if (n == name) {
                is_const = false;
                return &cell;
            }
    if (auto* entry = scope_entry(var)) {
        is_const = entry->is_const || frame->in_function;
        return &entry->value;
    }
    is_const = true;
    if (frame->instance) {
        auto it = frame->instance->consts.find(name);
        if (it != frame->instance->consts.end()) return &it->second;
    }
    if (frame->unit) {
        auto it = frame->unit->static_consts.find(name);
        if (it != frame->unit->static_consts.end()) return const_cast<ScriptValue*>(&it->second);
    }
    return nullptr;
}

ScriptValue Evaluator::read_global(const Expr* e) {
    // Outside closures the scope's entry comes first (as find_global looks): a
    // loop's few globals (`T` in `T.id`, say) are answered from the recent ones.
    if (!frame->closure)
        if (EngineScope::Entry* entry = cached_scope_entry(e)) {
            if (entry->value.is_shared()) return read_cell(entry->value, e->name, e->pos);
            return entry->value;
        }
    bool is_const = false;
    ScriptValue* v = find_global(e, is_const);
    if (!v) raise(ScriptEvalError::variable_not_found(e->name, e->pos));
    if (v->is_shared()) return read_cell(*v, e->name, e->pos);
    return *v;
}

ScriptValue Evaluator::unary(Op op, const ScriptValue& a, ScriptPosition pos) {
    OpResult r = builtin_unary(op, a);
    if (r.status == OpStatus::Ok) return std::move(r.value);
    if (r.status == OpStatus::Error) {
        r.error->set_position(pos);
        raise(std::move(*r.error));
    }
    raise(ScriptEvalError::function_not_found(fmt::format("{} ({})", op_name(op), engine.display_type_name(a)), pos));
}

bool Evaluator::op_may_dispatch(Op op, const ScriptValue& a, const ScriptValue& b) const {
    int k = static_cast<int>(op);
    if (!op_native_[k]) return false;
    if (op_builtin_native_[k]) return true;
    return type_key(a) > 64 || type_key(b) > 64;
}

ScriptValue Evaluator::binary(const void* site, Op op, ScriptValue& a, ScriptValue& b, ScriptPosition pos) {
    bool dispatchable = op_dispatchable(op);
    // Numbers first: no native can take these over unless one is registered
    // with built-in parameter types.
    if (!(dispatchable && op_builtin_native_[static_cast<int>(op)])) {
        if (a.is_int() && b.is_int()) {
            int64_t x = a.as_int(), y = b.as_int(), r;
            switch (op) {
                case Op::Add: if (!__builtin_add_overflow(x, y, &r)) return ScriptValue::integer(r); break;
                case Op::Sub: if (!__builtin_sub_overflow(x, y, &r)) return ScriptValue::integer(r); break;
                case Op::Mul: if (!__builtin_mul_overflow(x, y, &r)) return ScriptValue::integer(r); break;
                case Op::Div: if (y != 0 && !(x == INT64_MIN && y == -1)) return ScriptValue::integer(x / y); break;
                case Op::Rem: if (y != 0) return ScriptValue::integer(y == -1 ? 0 : x % y); break;
                case Op::BitAnd: return ScriptValue::integer(x & y);
                case Op::BitOr: return ScriptValue::integer(x | y);
                case Op::BitXor: return ScriptValue::integer(x ^ y);
                case Op::Lt: return ScriptValue::boolean(x < y);
                case Op::Le: return ScriptValue::boolean(x <= y);
                case Op::Gt: return ScriptValue::boolean(x > y);
                case Op::Ge: return ScriptValue::boolean(x >= y);
                case Op::Eq: return ScriptValue::boolean(x == y);
                case Op::Ne: return ScriptValue::boolean(x != y);
                default: break;
            }
        } else if ((a.is_float() || a.is_int()) && (b.is_float() || b.is_int())) {
            // At least one float: an integer beside it counts as the float it converts to, as the
            // built-in arithmetic and ordering take it; == and != of an integer and a float compare
            // exactly, which the built-in operators do.
            const bool mixed = a.kind() != b.kind();
            const double x = a.is_int() ? static_cast<double>(a.as_int()) : a.as_float();
            const double y = b.is_int() ? static_cast<double>(b.as_int()) : b.as_float();
            switch (op) {
                case Op::Add: return ScriptValue::floating(x + y);
                case Op::Sub: return ScriptValue::floating(x - y);
                case Op::Mul: return ScriptValue::floating(x * y);
                case Op::Div: return ScriptValue::floating(x / y);
                case Op::Lt: return ScriptValue::boolean(x < y);
                case Op::Le: return ScriptValue::boolean(x <= y);
                case Op::Gt: return ScriptValue::boolean(x > y);
                case Op::Ge: return ScriptValue::boolean(x >= y);
                case Op::Eq: if (!mixed) return ScriptValue::boolean(x == y); break;
                case Op::Ne: if (!mixed) return ScriptValue::boolean(x != y); break;
                default: break;
            }
        }
    }
    if (dispatchable && op_may_dispatch(op, a, b)) {
        ScriptValue args[2] = {std::move(a), std::move(b)};
        if (const FnEntry* f = resolve_native(site, op_name(op), args)) return call_entry(*f, args, pos);
        a = std::move(args[0]);
        b = std::move(args[1]);
    }
    OpResult r;
    if (op == Op::Add) {
        CustomTextFn custom = [this](const ScriptValue& x, bool dbg) { return engine.custom_text(x, dbg, this); };
        TypeNameFn names = [this](const ScriptValue& x) { return engine.display_type_name(x); };
        r = builtin_binary(op, a, b, size, TextOptions{&custom, &names});
    } else {
        r = builtin_binary(op, a, b, size, TextOptions{});
    }
    if (r.status == OpStatus::Ok) return std::move(r.value);
    if (r.status == OpStatus::Error) {
        r.error->set_position(pos);
        raise(std::move(*r.error));
    }
    raise(ScriptEvalError::function_not_found(
        fmt::format("{} ({}, {})", op_name(op), engine.display_type_name(a), engine.display_type_name(b)), pos));
}

namespace {

// A value of a run of NumberOps.
struct Number {
    enum class Kind : uint8_t { Int, Float, Bool } kind;
    union {
        int64_t i;
        double f;
        bool b;
    };
};

// `x op y` into `out` as a boolean, for a comparison; false for any other operator.
template <class T>
[[gnu::always_inline]] inline bool compare(Op op, T x, T y, Number& out) {
    bool r;
    switch (op) {
        case Op::Lt: r = x < y; break;
        case Op::Le: r = x <= y; break;
        case Op::Gt: r = x > y; break;
        case Op::Ge: r = x >= y; break;
        case Op::Eq: r = x == y; break;
        case Op::Ne: r = x != y; break;
        default: return false;
    }
    out.kind = Number::Kind::Bool;
    out.b = r;
    return true;
}

// What int_op did: `a op b` is in `a`; the built-in meaning fails (an overflow, a division by
// zero); or the operator makes no integer of two.
enum class IntOp : uint8_t { Done, Failed, NotInteger };

// `a op b` into `a` by the built-in meaning on two integers, as binary() takes them.
[[gnu::always_inline]] inline IntOp int_op(Op op, int64_t& a, int64_t b) {
    const int64_t x = a;
    bool ok = true;
    switch (op) {
        case Op::Add: ok = !__builtin_add_overflow(x, b, &a); break;
        case Op::Sub: ok = !__builtin_sub_overflow(x, b, &a); break;
        case Op::Mul: ok = !__builtin_mul_overflow(x, b, &a); break;
        case Op::Div:
            ok = b != 0 && !(x == INT64_MIN && b == -1);
            if (ok) a = x / b;
            break;
        case Op::Rem:
            ok = b != 0;
            if (ok) a = b == -1 ? 0 : x % b;
            break;
        case Op::BitAnd: a = x & b; break;
        case Op::BitOr: a = x | b; break;
        case Op::BitXor: a = x ^ b; break;
        default: return IntOp::NotInteger;
    }
    return ok ? IntOp::Done : IntOp::Failed;
}

// `a op b` into `a` by the built-in meaning on two integers or two floats, as binary() takes
// them before any native; false where that meaning fails or is not one of these.
[[gnu::always_inline]] inline bool number_op(Op op, Number& a, const Number& b) {
    using Kind = Number::Kind;
    if (a.kind == Kind::Int && b.kind == Kind::Int) {
        const int64_t x = a.i;
        if (const IntOp r = int_op(op, a.i, b.i); r != IntOp::NotInteger) return r == IntOp::Done;
        return compare(op, x, b.i, a);
    }
    if (a.kind == Kind::Float && b.kind == Kind::Float) {
        const double x = a.f, y = b.f;
        switch (op) {
            case Op::Add: a.f = x + y; return true;
            case Op::Sub: a.f = x - y; return true;
            case Op::Mul: a.f = x * y; return true;
            case Op::Div: a.f = x / y; return true;
            default: break;
        }
        return compare(op, x, y, a);
    }
    return false;
}

[[gnu::always_inline]] inline bool read_number(const ScriptValue& v, Number& out) {
    if (v.is_int()) {
        out.kind = Number::Kind::Int;
        out.i = v.as_int();
        return true;
    }
    if (v.is_float()) {
        out.kind = Number::Kind::Float;
        out.f = v.as_float();
        return true;
    }
    return false;
}

ScriptValue number_value(const Number& r) {
    return r.kind == Number::Kind::Int     ? ScriptValue::integer(r.i)
           : r.kind == Number::Kind::Float ? ScriptValue::floating(r.f)
                                           : ScriptValue::boolean(r.b);
}

}  // namespace

bool Evaluator::run_numbers(const std::vector<NumberOp>& code, ScriptValue& out) const { return numbers_of(code, out); }

// The item a LocalIndex entry reads of `base`, as index_local_array reads it; none where the
// general path would do anything else (a cell, anything but an array, an index out of range) or
// where the array's items are not made yet.
[[gnu::always_inline]] inline const ScriptValue* item_of(const ScriptValue& base, const NumberOp& c) {
    const std::vector<ScriptValue>* items = base.made_items();
    if (items == nullptr) return nullptr;
    const auto size = static_cast<int64_t>(items->size());
    const int64_t i = c.i < 0 ? c.i + size : c.i;
    return i >= 0 && i < size ? items->data() + i : nullptr;
}

inline bool Evaluator::numbers_of(const std::vector<NumberOp>& code, ScriptValue& out) const {
    // Integers alone (the common run), then floats alone (a float key's values read back), each on
    // a stack of plain numbers of its kind; at the first value or operator that makes anything
    // else the run starts again on numbers of every kind. A failed built-in meaning fails the run.
    enum class Plain : uint8_t { Done, Failed, Other };
    const ScriptValue* const locals = frame->locals;
    auto plain_run = [&]<typename T>(NumberOp::Kind literal, auto is_kind, auto as_kind, auto op) -> Plain {
        T stack[kMaxNumberDepth];
        size_t n = 0;
        for (const NumberOp& c : code) {
            if (c.kind == literal) {
                if constexpr (std::is_same_v<T, int64_t>) stack[n++] = c.i;
                else stack[n++] = c.f;
                continue;
            }
            if (c.kind == NumberOp::Local && is_kind(locals[c.slot])) {
                stack[n++] = as_kind(locals[c.slot]);
                continue;
            }
            if (c.kind == NumberOp::LocalIndex) {
                const ScriptValue* v = item_of(locals[c.slot], c);
                if (v != nullptr && is_kind(*v)) {
                    stack[n++] = as_kind(*v);
                    continue;
                }
            }
            if (c.kind != NumberOp::Operator) return Plain::Other;
            if (op_builtin_native_[static_cast<int>(c.op)]) return Plain::Failed;
            const IntOp r = op(c.op, stack[n - 2], stack[n - 1]);
            if (r == IntOp::Failed) return Plain::Failed;
            if (r == IntOp::NotInteger) return Plain::Other;
            --n;
        }
        if constexpr (std::is_same_v<T, int64_t>) out = ScriptValue::integer(stack[0]);
        else out = ScriptValue::floating(stack[0]);
        return Plain::Done;
    };
    const Plain ints = plain_run.template operator()<int64_t>(
        NumberOp::Int, [](const ScriptValue& v) { return v.is_int(); },
        [](const ScriptValue& v) { return v.as_int(); },
        [](Op op, int64_t& a, int64_t b) { return int_op(op, a, b); });
    if (ints != Plain::Other) return ints == Plain::Done;
    // The four operators whose built-in meaning on two floats gives a float.
    const Plain floats = plain_run.template operator()<double>(
        NumberOp::Float, [](const ScriptValue& v) { return v.is_float(); },
        [](const ScriptValue& v) { return v.as_float(); }, [](Op op, double& x, double y) {
            switch (op) {
                case Op::Add: x = x + y; return IntOp::Done;
                case Op::Sub: x = x - y; return IntOp::Done;
                case Op::Mul: x = x * y; return IntOp::Done;
                case Op::Div: x = x / y; return IntOp::Done;
                default: return IntOp::NotInteger;
            }
        });
    if (floats != Plain::Other) return floats == Plain::Done;
    Number stack[kMaxNumberDepth];
    size_t n = 0;
    for (const NumberOp& c : code) {
        switch (c.kind) {
            case NumberOp::Int: stack[n].kind = Number::Kind::Int; stack[n++].i = c.i; continue;
            case NumberOp::Float: stack[n].kind = Number::Kind::Float; stack[n++].f = c.f; continue;
            case NumberOp::Local:
                if (!read_number(frame->locals[c.slot], stack[n++])) return false;
                continue;
            case NumberOp::LocalIndex: {
                const ScriptValue* v = item_of(frame->locals[c.slot], c);
                if (v == nullptr || !read_number(*v, stack[n++])) return false;
                continue;
            }
            case NumberOp::Operator: break;
        }
        // As binary() decides: a native registered with built-in parameter types takes it.
        if (op_builtin_native_[static_cast<int>(c.op)] || !number_op(c.op, stack[n - 2], stack[n - 1])) return false;
        --n;
    }
    out = number_value(stack[0]);
    return true;
}

bool Evaluator::assign_numbers(const Expr* e) {
    const Expr* t = e->a;
    const Expr* v = e->b;
    if (v->numbers.empty() || t->kind != ExprKind::Local || (t->decl && t->decl->is_const)) return false;
    ScriptValue& slot = frame->locals[t->slot];
    if (slot.is_shared()) return false;
    // eval counts the value's node, then the run counts the rest: a tree's other nodes, or a
    // chain's every entry.
    const size_t more = v->kind == ExprKind::Chain ? v->number_ops + 1 : v->number_ops;
    if (ops + more > next_check) return false;
    ScriptValue r;
    if (!numbers_of(v->numbers, r)) return false;
    if (e->op != Op::Assign) {
        // As assign() combines them; binary() on anything else.
        Number a, b;
        if (op_builtin_native_[static_cast<int>(e->op)] || !read_number(slot, a) || !read_number(r, b) ||
            !number_op(e->op, a, b))
            return false;
        r = number_value(a);
    }
    ops += more;
    slot = std::move(r);
    return true;
}

ScriptValue Evaluator::eval_chain(const Expr* e) {
    if (!e->numbers.empty()) {
        // The node was counted; each of the code's entries counts one.
        ScriptValue r;
        if (numbers_at_once(e, e->number_ops, r)) return r;
    }
    absl::InlinedVector<ScriptValue, 16> stack;
    const auto& code = e->chain;
    for (size_t pc = 0; pc < code.size();) {
        const ChainOp& op = code[pc];
        switch (op.kind) {
            case ChainKind::Operand: stack.push_back(eval(op.operand)); ++pc; break;
            case ChainKind::Binary: {
                count(op.pos);
                ScriptValue b = std::move(stack.back());
                stack.pop_back();
                ScriptValue a = std::move(stack.back());
                stack.back() = binary(&op, op.op, a, b, op.pos);
                ++pc;
                break;
            }
            case ChainKind::AndJump:
            case ChainKind::OrJump: {
                bool t = truth(stack.back(), op.pos);
                stack.back() = ScriptValue::boolean(t);
                if (t == (op.kind == ChainKind::OrJump)) {
                    pc = op.target;
                } else {
                    stack.pop_back();
                    ++pc;
                }
                break;
            }
            case ChainKind::CheckBool: {
                bool t = truth(stack.back(), op.pos);
                stack.back() = ScriptValue::boolean(t);
                ++pc;
                break;
            }
        }
    }
    return std::move(stack.back());
}

// A loop body, whose value is dropped: a block's statements run without
// building its value.
void Evaluator::loop_body(const Expr* b) {
    if (b->kind != ExprKind::Block) {
        eval(b);
        return;
    }
    count(b->pos);
    for (const Expr* s : b->list) {
        if (s->kind == ExprKind::Let) {
            // As eval runs these, without building a value to drop.
            count(s->pos);
            eval_let(s);
        } else if (s->kind == ExprKind::Postfix) {
            count(s->pos);
            eval_postfix(s);
        } else if (s->kind == ExprKind::Assign) {
            count(s->pos);
            assign(s);
        } else {
            eval(s);
        }
        if (flow_ != Flow::Normal) return;
    }
}

ScriptValue Evaluator::eval_block(const Expr* e) {
    ScriptValue last;
    for (const Expr* s : e->list) {
        last = eval(s);
        if (flow_ != Flow::Normal) return ScriptValue();
    }
    return e->flag ? std::move(last) : ScriptValue();
}

// A condition: comparisons of integers are decided without building a value.
bool Evaluator::cond(const Expr* c) {
    if (c->kind == ExprKind::Binary && c->op >= Op::Eq && c->op <= Op::Ge && !op_builtin_native_[static_cast<int>(c->op)]) {
        count(c->pos);
        ScriptValue r;
        if (!c->numbers.empty() && numbers_at_once(c, c->number_ops - 1, r)) return r.as_bool();
        ScriptValue a = operand(c->a);
        ScriptValue b = operand(c->b);
        if (a.is_int() && b.is_int()) {
            int64_t x = a.as_int(), y = b.as_int();
            switch (c->op) {
                case Op::Lt: return x < y;
                case Op::Le: return x <= y;
                case Op::Gt: return x > y;
                case Op::Ge: return x >= y;
                case Op::Eq: return x == y;
                default: return x != y;
            }
        }
        return truth(binary(c, c->op, a, b, c->pos), c->pos);
    }
    return truth(eval(c), c->pos);
}

// The dispatch of every node: kept small, so that the common nodes pay for
// no more registers than they use; the bigger kinds have functions of their own.
ScriptValue Evaluator::eval(const Expr* e) {
    count(e->pos);
    switch (e->kind) {
        case ExprKind::Literal: return e->value;
        case ExprKind::Local: {
            const ScriptValue& v = frame->locals[e->slot];
            if (v.is_shared()) return read_cell(v, e->name, e->pos);
            return v;
        }
        case ExprKind::Binary: return eval_binary(e);
        case ExprKind::If: return eval_if(e);
        case ExprKind::Block: return eval_block(e);
        case ExprKind::Call: return eval_call(e);
        case ExprKind::Postfix: return eval_postfix(e);
        case ExprKind::Assign: assign(e); return ScriptValue();
        case ExprKind::Let: return eval_let(e);
        default: return eval_other(e);
    }
}

ScriptValue Evaluator::eval_binary(const Expr* e) {
    if (!e->numbers.empty()) {
        // The root was counted: each other node of the tree (an entry of the code) counts one.
        ScriptValue r;
        if (numbers_at_once(e, e->number_ops - 1, r)) return r;
    }
    if (e->op == Op::And || e->op == Op::Or) return eval_logic(e);
    ScriptValue a = operand(e->a);
    ScriptValue b = operand(e->b);
    if (a.is_int() && b.is_int() && op_dispatchable(e->op) && !op_builtin_native_[static_cast<int>(e->op)]) {
        ScriptValue r;
        if (int_fast(e->op, a.as_int(), b.as_int(), r)) return r;
    }
    return binary(e, e->op, a, b, e->pos);
}

ScriptValue Evaluator::eval_if(const Expr* e) {
    for (const Expr* node = e;;) {
        if (cond(node->a)) return eval(node->b);
        if (!node->c) return ScriptValue();
        if (node->c->kind != ExprKind::If) return eval(node->c);
        node = node->c;
        count(node->pos);
    }
}

ScriptValue Evaluator::eval_let(const Expr* e) {
    const Expr* x = e->a;
    if (x && x->kind == ExprKind::Postfix && e->slot2 != 1 && !e->decl->captured) {
        // `let v = a[k]`, a literal index into a plain local array: the element
        // read in place and the four operations eval and index_local_array
        // count (the node, the variable, the bracket, the index) counted at
        // once when no checkpoint falls among them.
        if (x->post.size() == 1 && x->a->kind == ExprKind::Local && x->post[0].kind == PostKind::Index &&
            x->post[0].index->kind == ExprKind::Literal && x->post[0].index->value.is_int() && ops + 4 <= next_check) {
            const ScriptValue& base = frame->locals[x->a->slot];
            if (base.is_array()) {
                const auto& arr = base.as_array();
                const int64_t n = static_cast<int64_t>(arr.size());
                int64_t i = x->post[0].index->value.as_int();
                if (i < 0) i += n;
                if (i >= 0 && i < n) {
                    ops += 4;
                    ScriptValue v = arr[static_cast<size_t>(i)];
                    frame->locals[e->slot] = std::move(v);
                    return ScriptValue();
                }
            }
        }
        if (x->post.size() == 1 && x->a->kind == ExprKind::Local && x->post[0].kind == PostKind::Method &&
            x->post[0].args.size() == 1 && x->post[0].args[0]->kind == ExprKind::Literal && split_into(e))
            return ScriptValue();
        // Any other chain: what eval does with it, without its dispatch.
        count(x->pos);
        ScriptValue v = eval_postfix(x);
        frame->locals[e->slot] = std::move(v);
        return ScriptValue();
    }
    ScriptValue v = x ? eval(x) : ScriptValue();
    if (e->slot2 == 1 && frame->instance) frame->instance->consts[e->name] = v;
    frame->locals[e->slot] = e->decl->captured ? ScriptValue::shared_cell(std::move(v)) : std::move(v);
    return ScriptValue();
}

// `let f = line.split(",")`, a row split at one byte: the pieces are made as the standard split
// makes them (ScriptValue::split_pieces), and where the variable holds the last row's pieces,
// which nothing else refers to, they are made again in their block. Counted, resolved and
// settled as eval_let, call_local_method and invoke_native would count, resolve and settle the
// call; the native would only have made the same pieces, without an error or a side effect.
bool Evaluator::split_into(const Expr* e) {
    const Expr* x = e->a;
    const PostfixOp& op = x->post[0];
    if (op.script_fn >= 0 || op.named_call) return false;
    const ScriptValue& place = frame->locals[x->a->slot];
    if (!place.is_string()) return false;
    const std::string_view s = place.as_string();
    if (s.size() > ScriptValue::kSplitBytes) return false;
    const ScriptValue& needle = op.args[0]->value;
    char sep;
    if (needle.is_string() && needle.as_string().size() == 1) {
        sep = needle.as_string()[0];
    } else if (needle.is_char() && needle.as_char() < 0x80) {
        sep = static_cast<char>(needle.as_char());
    } else {
        return false;
    }
    // Where the native would check a size or watch its memory, it is called.
    if (size.memory != nullptr || (size.max_array != 0 && s.size() + 1 > size.max_array)) return false;
    alignas(ScriptValue) unsigned char raw[sizeof(ScriptValue) * 2];
    auto* lent = reinterpret_cast<ScriptValue*>(raw);
    std::memcpy(static_cast<void*>(lent), static_cast<const void*>(&place), sizeof(ScriptValue));
    std::memcpy(static_cast<void*>(lent + 1), static_cast<const void*>(&needle), sizeof(ScriptValue));
    const FnEntry* f = resolve_native(&op, op.name, std::span<ScriptValue>(lent, 2));
    if (f == nullptr || !f->splits_text || !f->reads_arguments) return false;
    count(x->pos);
    count(x->a->pos);
    count(op.args[0]->pos);
    // Both arguments are plain texts: only a native that is not host-free needs the pending work done.
    if (pending_ && !f->host_free) settle_now();
    ScriptValue& target = frame->locals[e->slot];
    if (!target.split_again(s, sep)) target = ScriptValue::split_pieces(s, sep);
    return true;
}

ScriptValue Evaluator::eval_logic(const Expr* e) {
    bool l = truth(eval(e->a), e->pos);
    if (l == (e->op == Op::Or)) return ScriptValue::boolean(l);
    return ScriptValue::boolean(truth(eval(e->b), e->pos));
}

// Every other kind of node (already counted by eval).
ScriptValue Evaluator::eval_other(const Expr* e) {
    switch (e->kind) {
        case ExprKind::Upvalue: return read_cell(frame->closure->captures[e->slot], e->name, e->pos);
        case ExprKind::Global: return read_global(e);
        case ExprKind::Unary: {
            ScriptValue a = eval(e->a);
            if (e->op == Op::Neg && a.is_int() && a.as_int() != INT64_MIN) return ScriptValue::integer(-a.as_int());
            if (e->op == Op::Not && a.is_bool()) return ScriptValue::boolean(!a.as_bool());
            return unary(e->op, a, e->pos);
        }
        case ExprKind::Chain: return eval_chain(e);
        case ExprKind::ArrayLit: {
            if (auto err = check_array_size(size, e->list.size())) {
                err->set_position(e->pos);
                raise(std::move(*err));
            }
            std::vector<ScriptValue> items;
            items.reserve(e->list.size());
            for (const Expr* x : e->list) items.push_back(eval(x));
            return ScriptValue::array(std::move(items));
        }
        case ExprKind::MapLit: {
            if (auto err = check_map_size(size, e->list.size())) {
                err->set_position(e->pos);
                raise(std::move(*err));
            }
            const size_t n = e->list.size();
            // A literal of a few keys in ascending order: a map of those keys given up before
            // serves it, else the one built here may serve a later one.
            bool ascending = n != 0 && n <= kLiteralMapKeys;
            for (size_t k = 1; ascending && k < n; ++k) ascending = e->keys[k - 1] < e->keys[k];
            if (!ascending) {
                MapEntries entries;
                for (size_t k = 0; k < n; ++k) entries.insert_or_assign(e->keys[k], eval(e->list[k]));
                return ScriptValue::from_heap(new MapObj(std::move(entries)));
            }
            if (MapObj* spare = take_literal_map(e->keys)) {
                // Held at once: a value that fails gives the map up again.
                ScriptValue made = ScriptValue::from_heap(spare);
                auto it = spare->entries.begin();
                for (size_t k = 0; k < n; ++k, ++it) it->second = eval(e->list[k]);
                return made;
            }
            // What the map's own blocks cost, measured around the steps that make them (each
            // value is made before its entry, as in the loop above).
            MapEntries entries;
            std::int64_t own = 0;
            for (size_t k = 0; k < n; ++k) {
                ScriptValue v = eval(e->list[k]);
                const std::int64_t before = base::alloc_tracking::thread_live_bytes();
                entries.insert_or_assign(e->keys[k], std::move(v));
                own += base::alloc_tracking::thread_live_bytes() - before;
            }
            const std::int64_t before = base::alloc_tracking::thread_live_bytes();
            auto* m = new MapObj(std::move(entries));
            own += base::alloc_tracking::thread_live_bytes() - before;
            // Where the counts see no allocation (a sanitizer build) nothing is kept.
            if (own > 0 && own <= std::numeric_limits<uint32_t>::max()) m->literal_bytes = static_cast<uint32_t>(own);
            return ScriptValue::from_heap(m);
        }
        case ExprKind::While:
        case ExprKind::Loop:
        case ExprKind::DoWhile: {
            bool first = true;
            for (;;) {
                count(e->pos);
                if (e->kind == ExprKind::While && !cond(e->a)) return ScriptValue();
                if (e->kind == ExprKind::DoWhile && !first) {
                    bool c = cond(e->a);
                    if (c == e->flag) return ScriptValue();
                }
                first = false;
                loop_body(e->b);
                if (flow_ == Flow::Break) {
                    flow_ = Flow::Normal;
                    return std::move(flow_value_);
                }
                if (flow_ == Flow::Continue) flow_ = Flow::Normal;
                else if (flow_ == Flow::Return) return ScriptValue();
            }
        }
        case ExprKind::For: return eval_for(e);
        case ExprKind::Break:
            flow_value_ = e->a ? eval(e->a) : ScriptValue();
            flow_ = Flow::Break;
            return ScriptValue();
        case ExprKind::Continue: flow_ = Flow::Continue; return ScriptValue();
        case ExprKind::Return:
            flow_value_ = e->a ? eval(e->a) : ScriptValue();
            flow_ = Flow::Return;
            return ScriptValue();
        case ExprKind::Throw: {
            ScriptValue v = e->a ? eval(e->a) : ScriptValue();
            raise(ScriptEvalError::runtime(std::move(v), e->pos));
        }
        case ExprKind::PathCall: return eval_path_call(e);
        case ExprKind::PathRef: return eval_path_ref(e);
        case ExprKind::Closure: return eval_closure(e);
        case ExprKind::Import: return eval_import(e);
        case ExprKind::Nop: return ScriptValue();
        case ExprKind::ConstError: raise(ScriptEvalError::assignment_to_constant(e->name, e->pos));
        case ExprKind::Literal:
        case ExprKind::Local:
        case ExprKind::Binary:
        case ExprKind::If:
        case ExprKind::Block:
        case ExprKind::Call:
        case ExprKind::Postfix:
        case ExprKind::Assign:
        case ExprKind::Let: break;
    }
    return ScriptValue();
}

ScriptValue Evaluator::iterate_items(const ScriptValue& v0, std::vector<ScriptValue>& out, ScriptPosition pos) {
    const ScriptValue& v = v0.is_shared() ? v0.cell()->value : v0;
    switch (v.kind()) {
        case ValueKind::Array: return v;  // iterated in place over this copy
        case ValueKind::String: {
            std::string_view s = v.as_string();
            size_t p = 0;
            while (p < s.size()) out.push_back(ScriptValue::character(decode_utf8(s, p)));
            return ScriptValue();
        }
        case ValueKind::Map:
            for (const auto& [k, x] : v.as_map()) out.push_back(ScriptValue::string(k));
            return ScriptValue();
        case ValueKind::Custom: {
            settle_pending();
            for (const auto& m : engine.global_modules())
                if (const IterableFn* fn = m->find_iterable(v.custom_type())) {
                    out = (*fn)(v);
                    return ScriptValue();
                }
            for (const auto& [n, m] : engine.static_modules())
                if (const IterableFn* fn = m->find_iterable(v.custom_type())) {
                    out = (*fn)(v);
                    return ScriptValue();
                }
            break;
        }
        default: break;
    }
    raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(v), "array, range, string, map or iterable", pos));
}

ScriptValue Evaluator::eval_for(const Expr* e) {
    ScriptValue source;
    // The members the body reads of the variable, once asked (see for_deferred_rows).
    std::vector<std::string> members;
    std::optional<bool> only_members;
    if (e->a->kind == ExprKind::Postfix && e->a->post.back().kind == PostKind::Method) {
        // A body that reads only members of a variable no closure captures, bound to each item
        // in turn: the call may make just those members of its items.
        only_members = !e->decl->captured && !e->decl2 && reads_only_members(e->b, e->slot, members);
        const ScriptPosition outer_call = std::exchange(consumed_call, e->a->post.back().pos);
        const ScriptUnit* const outer_unit = std::exchange(consumed_unit, frame ? frame->unit : nullptr);
        const std::vector<std::string>* const outer_members =
            std::exchange(consumed_members, *only_members ? &members : nullptr);
        struct Restore {
            Evaluator& ev;
            ScriptPosition call;
            const ScriptUnit* unit;
            const std::vector<std::string>* members;
            ~Restore() {
                ev.consumed_call = call;
                ev.consumed_unit = unit;
                ev.consumed_members = members;
            }
        } restore{*this, outer_call, outer_unit, outer_members};
        source = eval(e->a);
    } else {
        source = eval(e->a);
    }
    const ScriptValue& src = source.is_shared() ? source.cell()->value : source;
    bool captured = e->decl->captured;
    bool counter_captured = e->decl2 && e->decl2->captured;
    int64_t index = 0;
    auto step = [&](ScriptValue item) __attribute__((always_inline)) -> bool {
        count(e->pos);
        frame->locals[e->slot] = captured ? ScriptValue::shared_cell(std::move(item)) : std::move(item);
        if (e->decl2) {
            ScriptValue c = ScriptValue::integer(index);
            frame->locals[e->slot2] = counter_captured ? ScriptValue::shared_cell(std::move(c)) : std::move(c);
        }
        ++index;
        loop_body(e->b);
        if (flow_ == Flow::Break) {
            flow_ = Flow::Normal;
            flow_value_ = ScriptValue();
            return false;
        }
        if (flow_ == Flow::Continue) flow_ = Flow::Normal;
        return flow_ == Flow::Normal;
    };
    if (src.is_range()) {
        int64_t a = src.range_start(), b = src.range_end();
        bool inc = src.range_inclusive();
        for (int64_t i = a; inc ? i <= b : i < b; ++i) {
            if (!step(ScriptValue::integer(i))) break;
            if (i == INT64_MAX) break;
        }
        return ScriptValue();
    }
    // A result list only this loop holds, its items still in their maker's form: they are made a
    // batch at a time as the loop reaches them, each batch let go before the next.
    if (!captured && !e->decl2 && source.is_array() && source.heap()->rc.load(std::memory_order_acquire) == 1)
        if (const DeferredItems* rows = source.deferred_items(); rows) {
            if (!only_members) only_members = reads_only_members(e->b, e->slot, members);
            if (for_deferred_rows(e, *rows, *only_members ? &members : nullptr)) return ScriptValue();
        }
    std::vector<ScriptValue> items;
    ScriptValue array = iterate_items(src, items, e->a->pos);
    if (array.is_array() && !captured && !e->decl2) {
        // The common loop over an array: the element copied straight into the
        // loop variable's slot (slots never move, and the frame is this one
        // again once each body has run), then the body, as step runs them.
        const auto& arr = array.as_array();
        ScriptValue* const slot = &frame->locals[e->slot];
        // When this loop's own values hold the only references to the array (a split
        // made for the loop), nothing else can reach it: each element is moved to the
        // variable rather than counted twice.
        const uint32_t holders = source.is_heap() && source.heap() == array.heap() ? 2 : 1;
        ScriptValue* const own = array.heap()->rc.load(std::memory_order_acquire) == holders
                                     ? const_cast<ScriptValue*>(arr.data())
                                     : nullptr;
        // The rows of a split, each let go at the next: their block's count is changed once.
        ForgottenPieces forgotten;
        for (size_t i = 0; i < arr.size(); ++i) {
            count(e->pos);
            if (own != nullptr) {
                if (i != 0) (void)forgotten.forget(*slot);
                *slot = std::move(own[i]);
            } else {
                *slot = arr[i];
            }
            loop_body(e->b);
            if (flow_ != Flow::Normal) [[unlikely]] {
                if (flow_ == Flow::Break) {
                    flow_ = Flow::Normal;
                    flow_value_ = ScriptValue();
                    break;
                }
                if (flow_ != Flow::Continue) break;
                flow_ = Flow::Normal;
            }
        }
    } else if (array.is_array()) {
        const auto& arr = array.as_array();
        for (size_t i = 0; i < arr.size(); ++i)
            if (!step(arr[i])) break;
    } else {
        for (auto& item : items)
            if (!step(std::move(item))) break;
    }
    return ScriptValue();
}

// The loop of eval_for over deferred rows, out of line so that the array loop's code stays as it
// was (its placement moves the plain loop's speed by a few per cent). False, with nothing run,
// when the first batch cannot be made.
[[gnu::noinline]] bool Evaluator::for_deferred_rows(const Expr* e, const DeferredItems& rows,
                                                   const std::vector<std::string>* only) {
    constexpr size_t kBatch = 64;
    ScriptValue batch[kBatch];
    const size_t n = rows.size();
    // A body that only reads members of the variable (`only`) sees of each row's map just those entries.
    if (n != 0 && !rows.fill_range(0, std::min(kBatch, n), batch, only)) return false;
    ScriptValue* const slot = &frame->locals[e->slot];
    // The batch holds the items from `made` on, up to `made_end`. Where the last item is held by the
    // variable alone, the next one is made in its place (its array's items or map's values written
    // over) rather than taken from the batch: no value made and let go for each.
    // Items of texts are not made so: after a few tries that all fail, no more are made.
    size_t made = 0;
    size_t made_end = std::min(kBatch, n);
    size_t refills = 0, misses = 0;
    for (size_t i = 0; i < n; ++i) {
        count(e->pos);
        const bool again = i != 0 && (refills != 0 || misses < 8) && rows.refill(i, *slot, only);
        if (again) {
            ++refills;
        } else {
            ++misses;
            if (i >= made_end) {
                made = i;
                made_end = std::min(i + kBatch, n);
                rows.fill_range(made, made_end - made, batch, only);
            }
            *slot = std::move(batch[i - made]);
        }
        loop_body(e->b);
        if (flow_ != Flow::Normal) [[unlikely]] {
            if (flow_ == Flow::Continue) {
                flow_ = Flow::Normal;
                continue;
            }
            if (flow_ == Flow::Break) {
                flow_ = Flow::Normal;
                flow_value_ = ScriptValue();
            }
            return true;
        }
    }
    return true;
}

ScriptValue Evaluator::eval_closure(const Expr* e) {
    const FnDef* def = frame->unit->closures[e->slot].get();
    auto* fn = new FnObj();
    ScriptValue result = ScriptValue::from_heap(fn);
    fn->def = def;
    fn->instance = *frame->owner;
    fn->unit = fn->instance->unit;
    for (const auto& up : def->upvalues) {
        if (up.from_local) {
            ScriptValue& slot = frame->locals[up.index];
            if (!slot.is_shared()) slot = ScriptValue::shared_cell(std::move(slot));
            fn->captures.push_back(slot);
        } else {
            fn->captures.push_back(frame->closure->captures[up.index]);
        }
    }
    // Host variables named by the closure are captured as shared cells, at top level.
    for (const auto& name : def->globals) {
        if (frame->closure) {
            bool found = false;
            for (auto& [n, cell] : frame->closure->host_captures)
                if (n == name) {
                    fn->host_captures.emplace_back(n, cell);
                    found = true;
                    break;
                }
            if (found) continue;
        }
        if (frame->in_function) continue;
        if (auto* entry = scope->find(name); entry && !entry->is_const) {
            if (!entry->value.is_shared()) entry->value = ScriptValue::shared_cell(std::move(entry->value));
            fn->host_captures.emplace_back(name, entry->value);
        }
    }
    engine.closure_tracker().track(result);
    return result;
}

ScriptValue Evaluator::run_top(const std::shared_ptr<const ScriptUnit>& unit, const std::shared_ptr<ScriptInstance>& inst,
                               std::vector<ScriptValue>* locals_out) {
    std::vector<ScriptValue> locals(unit->num_slots);
    Frame f{locals.data(), nullptr, &inst, inst.get(), unit.get(), false};
    Frame* saved = frame;
    frame = &f;
    struct Restore {
        Evaluator& ev;
        Frame* saved;
        ~Restore() { ev.frame = saved; }
    } restore{*this, saved};
    ScriptValue v = eval(unit->body);
    if (depth == 0) settle_pending();
    if (flow_ == Flow::Return) v = std::move(flow_value_);
    flow_ = Flow::Normal;
    flow_value_ = ScriptValue();
    if (locals_out) *locals_out = std::move(locals);
    return v;
}

}  // namespace marrowvine::lang
