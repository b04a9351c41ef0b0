// Postfix chains (properties, indexing, method calls) and assignment to
// variables, properties and elements in place.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "lang/evaluator.hpp"
#include "lang/map.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang {

namespace {

// Normalises a possibly negative index; -1 when out of range.
int64_t normalise(int64_t i, size_t len) {
    int64_t n = static_cast<int64_t>(len);
    if (i < 0) i += n;
    return (i < 0 || i >= n) ? -1 : i;
}

size_t char_offset(std::string_view s, int64_t index) {
    size_t p = 0;
    for (int64_t k = 0; k < index; ++k) decode_utf8(s, p);
    return p;
}

struct CellUnlock {
    CellObj*& cell;
    ~CellUnlock() {
        if (cell) cell->borrow = 0;
    }
};

}  // namespace

ScriptValue Evaluator::local_member(const ScriptValue& map, const PostfixOp& op) {
    const MapEntries& entries = map.as_map();
    auto it = entries.find(op.name);
    return it == entries.end() ? ScriptValue() : it->second;
}

ScriptValue Evaluator::get_property(ScriptValue obj, const PostfixOp& op) {
    const ScriptValue& o = obj.is_shared() ? obj.cell()->value : obj;
    if (o.is_map()) return local_member(o, op);
    ScriptValue args[1] = {std::move(obj)};
    if (const FnEntry* f = resolve_native(&op, op.getter, args)) return call_entry(*f, args, op.pos);
    raise(ScriptEvalError::property_not_found(op.name, op.pos));
}

ScriptValue Evaluator::get_index(ScriptValue obj, ScriptValue idx0, ScriptPosition pos) {
    const ScriptValue& o = obj.is_shared() ? obj.cell()->value : obj;
    const ScriptValue& idx = idx0.is_shared() ? idx0.cell()->value : idx0;
    switch (o.kind()) {
        case ValueKind::Array: {
            if (!idx.is_int()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "i64", pos));
            const auto& arr = o.as_array();
            int64_t i = normalise(idx.as_int(), arr.size());
            if (i < 0)
                raise(ScriptEvalError::array_index_out_of_bounds(idx.as_int(), static_cast<int64_t>(arr.size()), pos));
            return arr[static_cast<size_t>(i)];
        }
        case ValueKind::String: {
            if (!idx.is_int()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "i64", pos));
            std::string_view s = o.as_string();
            size_t len = utf8_length(s);
            int64_t i = normalise(idx.as_int(), len);
            if (i < 0) raise(ScriptEvalError::string_index_out_of_bounds(idx.as_int(), static_cast<int64_t>(len), pos));
            size_t p = char_offset(s, i);
            return ScriptValue::character(decode_utf8(s, p));
        }
        case ValueKind::Map: {
            if (!idx.is_string())
                raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "string", pos));
            auto it = o.as_map().find(key_of(idx.as_string()));
            return it == o.as_map().end() ? ScriptValue() : it->second;
        }
        case ValueKind::Custom: {
            ScriptValue args[2] = {std::move(obj), std::move(idx0)};
            if (const FnEntry* f = resolve_native(&o, "index$get$", args)) return call_entry(*f, args, pos);
            raise(ScriptEvalError::indexing_type(engine.display_type_name(args[0]), pos));
        }
        default: raise(ScriptEvalError::indexing_type(engine.display_type_name(o), pos));
    }
}

ScriptValue* Evaluator::resolve_place(const Expr* e, size_t count_ops, std::span<const ScriptValue> indices,
                                      bool& is_const, CellObj*& locked, std::string& name,
                                      std::vector<ScriptValue>&) {
    const Expr* base = e->a;
    ScriptValue* p = nullptr;
    is_const = false;
    name = base->name;
    switch (base->kind) {
        case ExprKind::Local:
            p = &frame->locals[base->slot];
            is_const = base->decl && base->decl->is_const;
            break;
        case ExprKind::Upvalue: p = &frame->closure->captures[base->slot]; break;
        case ExprKind::Global:
            p = find_global(base, is_const);
            if (!p) raise(ScriptEvalError::variable_not_found(base->name, base->pos));
            break;
        default: return nullptr;
    }
    if (is_const) return p;
    if (p->is_shared()) {
        CellObj* c = p->cell();
        if (c->borrow != 0) raise(ScriptEvalError::variable_in_use(name, base->pos));
        c->borrow = -1;
        locked = c;
        p = &c->value;
    }
    size_t next_index = 0;
    for (size_t k = 0; k < count_ops; ++k) {
        const PostfixOp& op = e->post[k];
        if (op.kind == PostKind::Prop) {
            if (!p->is_map()) return nullptr;
            auto& m = p->as_map_mut();
            auto it = m.find(op.name);
            if (it == m.end()) return nullptr;
            p = &it->second;
        } else if (op.kind == PostKind::Index) {
            const ScriptValue& idx = indices[next_index++];
            if (p->is_array() && idx.is_int()) {
                int64_t i = normalise(idx.as_int(), p->as_array().size());
                if (i < 0) return nullptr;
                p = &p->as_array_mut()[static_cast<size_t>(i)];
            } else if (p->is_map() && idx.is_string()) {
                auto& m = p->as_map_mut();
                auto it = m.find(key_of(idx.as_string()));
                if (it == m.end()) return nullptr;
                p = &it->second;
            } else {
                return nullptr;
            }
        } else {
            return nullptr;
        }
    }
    return p;
}

ScriptValue Evaluator::call_method(const Expr* e, size_t k, ScriptValue& recv, std::span<const ScriptValue> indices,
                                   bool place_path) {
    const PostfixOp& op = e->post[k];
    // The arguments live on the slot stack: no vector to build and tear down per call.
    CallSlots arg_slots(slots, static_cast<uint32_t>(op.args.size() + 1));
    std::span<ScriptValue> args(arg_slots.base, arg_slots.n);
    args[0] = std::move(recv);
    for (size_t i = 0; i < op.args.size(); ++i) args[i + 1] = eval_arg(op.args[i]);
    return dispatch_method(e, k, args, indices, place_path);
}

inline ScriptValue Evaluator::dispatch_method(const Expr* e, size_t k, std::span<ScriptValue> args,
                                              std::span<const ScriptValue> indices, bool place_path,
                                              EngineScope::Entry* receiver_entry) {
    const PostfixOp& op = e->post[k];
    const ScriptValue& r = args[0].is_shared() ? args[0].cell()->value : args[0];
    if (op.named_call && r.is_fn_ptr()) {
        ScriptValue fn = r;
        return call_fn_ptr(fn, args.subspan(1), op.pos, "call");
    }
    if (op.script_fn >= 0)
        return call_script_fn(frame->unit->fns[op.script_fn].get(), frame->owner, nullptr, args, op.pos);
    const FnEntry* f = resolve_native(&op, op.name, args);
    if (!f) not_found(op.name, args, op.pos);
    if (f->is_script()) return call_entry(*f, args, op.pos);
    if (!f->params.empty() && f->params[0].by_ref) {
        const bool on_place = place_path && (e->a->kind == ExprKind::Local || e->a->kind == ExprKind::Upvalue ||
                                             e->a->kind == ExprKind::Global);
        if (on_place && receiver_entry && k == 0) {
            // What call_on_place does with a global receiver, without looking it up again.
            if (receiver_entry->is_const || frame->in_function) {
                if (!f->pure) raise(ScriptEvalError::assignment_to_constant(e->a->name, op.pos));
                return call_native(*f, args, op.pos);
            }
            if (!receiver_entry->value.is_shared()) return call_lent(receiver_entry->value, *f, args, op.pos);
        }
        if (on_place) return call_on_place(e, k, *f, args, indices);
    }
    // The receiver is the evaluator's own here (a temporary or a copy), never a
    // variable lent to the call.
    return invoke_native(*f, args, op.pos, true);
}

// A by-reference native on a receiver read from a variable (or an element or
// entry of one): the call works on the variable's value in place.
ScriptValue Evaluator::call_on_place(const Expr* e, size_t k, const FnEntry& fe, std::span<ScriptValue> args,
                                     std::span<const ScriptValue> indices) {
    const PostfixOp& op = e->post[k];
    const FnEntry* f = &fe;
    {
        bool is_const = false;
        CellObj* locked = nullptr;
        CellUnlock unlock{locked};
        std::string name;
        std::vector<ScriptValue> unused;
        ScriptValue* place = resolve_place(e, k, indices, is_const, locked, name, unused);
        if (is_const) {
            if (!f->pure) raise(ScriptEvalError::assignment_to_constant(name, op.pos));
            return call_native(*f, args, op.pos);
        }
        if (place) return call_lent(*place, *f, args, op.pos);
    }
    // The receiver is the evaluator's own here (a temporary or a copy), never a
    // variable lent to the call.
    return call_native(*f, args, op.pos, true);
}


// The scope entry a global read resolves to when it is read directly from
// the scope (no closure, no cell), else null.
inline EngineScope::Entry* Evaluator::scope_global_entry(const Expr* var) {
    if (var->kind != ExprKind::Global || frame->closure) return nullptr;
    EngineScope::Entry* entry = cached_scope_entry(var);
    if (!entry || entry->value.is_shared()) return nullptr;
    return entry;
}

// scope_entry for the few names a loop asks for again and again (a chain's
// receiver, a global an argument reads): the last two answers stand while the
// scope is unchanged.
EngineScope::Entry* Evaluator::cache_scope_entry(const Expr* var) {
    const uint64_t version = scope->version();
    EngineScope::Entry* entry = scope_entry(var);
    if (entry) {
        recent_globals_[1] = recent_globals_[0];
        recent_globals_[0] = {var, scope, version, entry};
    }
    return entry;
}

// `g.f(args)` on a global read from the scope (outside closures): read and
// counted as eval_arg reads it, then called as call_method calls it. While the
// scope is unchanged (no entry added or removed) the entry is the one a second
// lookup would find, so dispatch_method is handed it instead.
ScriptValue Evaluator::call_global_method(const Expr* e, EngineScope::Entry& entry) {
    const PostfixOp& op = e->post[0];
    count(e->a->pos);
    EngineScope* const looked_in = scope;
    const uint64_t version = scope->version();
    CallSlots arg_slots(slots, static_cast<uint32_t>(op.args.size() + 1));
    std::span<ScriptValue> args(arg_slots.base, arg_slots.n);
    args[0] = entry.value;
    for (size_t i = 0; i < op.args.size(); ++i) args[i + 1] = eval_arg(op.args[i]);
    return dispatch_method(e, 0, args, {}, true, scope == looked_in && scope->version() == version ? &entry : nullptr);
}

// The receiver is bound in place: our copy is dropped so the value is unique,
// and the value is put back after the call.
ScriptValue Evaluator::call_lent(ScriptValue& place, const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos) {
    args[0] = ScriptValue();
    args[0] = std::move(place);
    struct PutBack {
        ScriptValue& place;
        ScriptValue& value;
        ~PutBack() { place = std::move(value); }
    } put_back{place, args[0]};
    return invoke_native(f, args, pos, false);
}

// `x.f(args)` on a plain local variable: the receiver is lent to the call
// instead of copied, so a by-reference native finds it unique.
ScriptValue Evaluator::call_local_method(const Expr* e) {
    const PostfixOp& op = e->post[0];
    const Expr* base = e->a;
    {
        // Literal arguments to a native that reads its arguments in place (`line.split(",")`):
        // the receiver and the literals are lent to it where they lie, without slots or
        // copies. The native is resolved first (resolving changes nothing a script sees), then
        // the receiver and the arguments are counted as below, in the same order.
        constexpr size_t kLent = 4;
        const ScriptValue& place = frame->locals[base->slot];
        bool literals = op.args.size() < kLent && op.script_fn < 0 && !place.is_shared() &&
                        !(op.named_call && place.is_fn_ptr());
        for (size_t i = 0; literals && i < op.args.size(); ++i) literals = op.args[i]->kind == ExprKind::Literal;
        if (literals) {
            alignas(ScriptValue) unsigned char raw[sizeof(ScriptValue) * kLent];
            auto* lent = reinterpret_cast<ScriptValue*>(raw);
            std::memcpy(static_cast<void*>(lent), static_cast<const void*>(&place), sizeof(ScriptValue));
            for (size_t i = 0; i < op.args.size(); ++i)
                std::memcpy(static_cast<void*>(lent + i + 1), static_cast<const void*>(&op.args[i]->value),
                            sizeof(ScriptValue));
            const std::span<ScriptValue> args(lent, op.args.size() + 1);
            if (const FnEntry* f = resolve_native(&op, op.name, args); f && f->reads_arguments) {
                count(base->pos);
                for (const Expr* x : op.args) count(x->pos);
                return invoke_native(*f, args, op.pos, false);
            }
        }
    }
    count(base->pos);
    CallSlots arg_slots(slots, static_cast<uint32_t>(op.args.size() + 1));
    std::span<ScriptValue> args(arg_slots.base, arg_slots.n);
    // Literal arguments are lent from the script, which holds them throughout, to a
    // native that reads its arguments in place; any other call gets them counted
    // (own()). A lent slot is forgotten, not released, however the call ends.
    struct LentLiterals {
        std::span<ScriptValue> args;
        uint32_t bits = 0;
        void own() {
            for (; bits != 0; bits &= bits - 1) retain(args[static_cast<size_t>(std::countr_zero(bits))].heap());
        }
        ~LentLiterals() {
            for (; bits != 0; bits &= bits - 1) new (&args[static_cast<size_t>(std::countr_zero(bits))]) ScriptValue();
        }
    } lent{args};
    for (size_t i = 0; i < op.args.size(); ++i) {
        const Expr* x = op.args[i];
        if (x->kind == ExprKind::Literal && x->value.is_heap() && i + 1 < 32) {
            count(x->pos);  // as eval_arg counts it
            // The slot holds () (slots are cleared when given back): nothing to release.
            std::memcpy(static_cast<void*>(&args[i + 1]), static_cast<const void*>(&x->value), sizeof(ScriptValue));
            lent.bits |= 1u << (i + 1);
        } else {
            args[i + 1] = eval_arg(x);
        }
    }
    ScriptValue& place = frame->locals[base->slot];
    if (place.is_shared()) {
        lent.own();
        args[0] = place;
        return dispatch_method(e, 0, args, {}, true);
    }
    args[0] = std::move(place);
    struct PutBack {
        ScriptValue& place;
        ScriptValue& value;
        bool armed = true;
        ~PutBack() {
            if (armed) place = std::move(value);
        }
    } put_back{place, args[0]};
    const ScriptValue& r = args[0];
    if ((op.named_call && r.is_fn_ptr()) || op.script_fn >= 0) {
        lent.own();
        place = args[0];
        put_back.armed = false;
        return dispatch_method(e, 0, args, {}, true);
    }
    const FnEntry* f = resolve_native(&op, op.name, args);
    bool is_const = base->decl && base->decl->is_const;
    if (f && f->reads_arguments) {
        // The variable keeps its value, lent uncounted to the call, which only reads it
        // there; the slot is forgotten, not released, however the call ends.
        place = std::move(args[0]);
        put_back.armed = false;
        std::memcpy(static_cast<void*>(&args[0]), static_cast<const void*>(&place), sizeof(ScriptValue));
        struct Forget {
            ScriptValue& slot;
            ~Forget() { new (&slot) ScriptValue(); }
        } forget{args[0]};
        return invoke_native(*f, args, op.pos, false);
    }
    lent.own();
    if (!f || f->is_script() || !f->params[0].by_ref || is_const) {
        // The call works on a copy.
        place = args[0];
        put_back.armed = false;
        if (!f) not_found(op.name, args, op.pos);
        if (f->is_script()) return call_entry(*f, args, op.pos);
        if (is_const && f->params[0].by_ref && !f->pure)
            raise(ScriptEvalError::assignment_to_constant(base->name, op.pos));
        // The common method call on a local (`line.split(",")`): called in place.
        return invoke_native(*f, args, op.pos, false);
    }
    return call_native(*f, args, op.pos);
}

// `a[i]` on a plain local array (eval_postfix's test): the element is read in
// place, without taking a copy of the array first. The index reads nothing it
// could change, so the array it indexes is the one it would have copied.
ScriptValue Evaluator::index_local_array(const Expr* e) {
    const PostfixOp& op = e->post[0];
    count(e->a->pos);
    count(op.pos);
    const Expr* ix = op.index;
    if (ix->kind == ExprKind::Literal && ix->value.is_int()) {
        // A literal index: counted as its evaluation would count it.
        count(ix->pos);
        const ScriptValue& base = frame->locals[e->a->slot];
        const auto& arr = base.as_array();
        int64_t i = normalise(ix->value.as_int(), arr.size());
        if (i >= 0) return arr[static_cast<size_t>(i)];
        return get_index(base, ix->value, op.pos);
    }
    return index_local(e);
}

// `a[i].f(..)` on a plain local array (eval_postfix's test): the element is
// read in place and handed to the call, counted as the general path counts
// them; the index is the one a by-reference method on the element needs.
ScriptValue Evaluator::index_then_method(const Expr* e) {
    auto [cur, idx] = local_element(e);
    count(e->post[1].pos);
    return call_method(e, 1, cur, std::span<const ScriptValue>(&idx, 1), true);
}

// `a[i]` opening a longer chain on a plain local array: the element, read in
// place, and the index value, counted as the general path counts them.
std::pair<ScriptValue, ScriptValue> Evaluator::local_element(const Expr* e) {
    const PostfixOp& first = e->post[0];
    count(e->a->pos);
    count(first.pos);
    const Expr* ix = first.index;
    ScriptValue idx;
    if (ix->kind == ExprKind::Literal) {
        count(ix->pos);
        idx = ix->value;
    } else {
        idx = eval(ix);
    }
    const ScriptValue& base = frame->locals[e->a->slot];
    const int64_t i = idx.is_int() ? normalise(idx.as_int(), base.as_array().size()) : -1;
    ScriptValue cur = i >= 0 ? base.as_array()[static_cast<size_t>(i)] : get_index(base, idx, first.pos);
    return {std::move(cur), std::move(idx)};
}

// The rest of a local array index: the index evaluated, then read.
ScriptValue Evaluator::index_local(const Expr* e) {
    const PostfixOp& op = e->post[0];
    ScriptValue idx = eval(op.index);
    const ScriptValue& base = frame->locals[e->a->slot];
    if (idx.is_int() && base.is_array()) {
        const auto& arr = base.as_array();
        int64_t i = normalise(idx.as_int(), arr.size());
        if (i >= 0) return arr[static_cast<size_t>(i)];
    }
    return get_index(base, std::move(idx), op.pos);
}

namespace {

// The index values of a chain's place path (the indexing before its first
// method call), kept for a by-reference method called on the place they lead to.
class ChainIndices {
public:
    [[gnu::always_inline]] void push(const ScriptValue& v) {
        if (n_ < kInline) [[likely]] inline_[n_++] = v;
        else push_more(v);
    }
    std::span<const ScriptValue> view() const {
        return more_ ? std::span<const ScriptValue>(*more_) : std::span<const ScriptValue>(inline_, n_);
    }

private:
    [[gnu::noinline]] void push_more(const ScriptValue& v) {
        if (!more_) more_ = std::make_unique<std::vector<ScriptValue>>(inline_, inline_ + kInline);
        more_->push_back(v);
    }
    static constexpr size_t kInline = 2;
    ScriptValue inline_[kInline];
    size_t n_ = 0;
    std::unique_ptr<std::vector<ScriptValue>> more_;  // past the inline room: all of them
};

}  // namespace

ScriptValue Evaluator::eval_global_chain(const Expr* e) {
    // As eval_postfix_chain would ask the runner, first thing, for such a chain.
    if (EngineScope::Entry* g = scope_global_entry(e->a)) {
        if (ChainRunner* runner = engine.chain_runner()) {
            if (std::optional<ScriptValue> done = run_chain(e, *g, *runner)) return std::move(*done);
            return eval_postfix_chain(e, true);
        }
    }
    return eval_postfix_chain(e);
}

ScriptValue Evaluator::eval_postfix_chain(const Expr* e, bool runner_asked) {
    ChainIndices indices;
    bool place_path = true;  // no method called yet: indices still name a place
    ScriptValue cur;
    size_t start = 0;
    const PostfixOp& first = e->post[0];
    if (first.kind == PostKind::Method && e->a->kind == ExprKind::Local && !frame->locals[e->a->slot].is_shared() &&
        std::all_of(first.args.begin(), first.args.end(), without_effects)) {
        cur = call_local_method(e);
        start = 1;
        place_path = false;
    } else if (first.kind == PostKind::Index && e->a->kind == ExprKind::Local && frame->locals[e->a->slot].is_array() &&
               without_effects(first.index)) {
        // `a[i]...` on a plain local array: the element is read in place (as
        // in eval_postfix).
        auto [element, idx] = local_element(e);
        cur = std::move(element);
        indices.push(idx);
        start = 1;
    } else if (EngineScope::Entry* g = first.kind == PostKind::Method ? scope_global_entry(e->a) : nullptr) {
        if (ChainRunner* runner = runner_asked ? nullptr : engine.chain_runner()) {
            if (std::optional<ScriptValue> done = run_chain(e, *g, *runner)) return std::move(*done);
        }
        cur = call_global_method(e, *g);
        start = 1;
        place_path = false;
    } else if (first.kind == PostKind::Method && e->a->kind != ExprKind::Literal) {
        // Method on the base: the receiver is read (as a cell if it is one) without an extra evaluation.
        cur = eval_arg(e->a);
        cur = call_method(e, 0, cur, {}, true);
        start = 1;
        place_path = false;
    } else {
        cur = eval(e->a);
    }
    for (size_t k = start; k < e->post.size(); ++k) {
        const PostfixOp& op = e->post[k];
        count(op.pos);
        switch (op.kind) {
            case PostKind::Prop: cur = get_property(std::move(cur), op); break;
            case PostKind::Index: {
                ScriptValue idx = eval(op.index);
                if (place_path) indices.push(idx);
                cur = get_index(std::move(cur), std::move(idx), op.pos);
                break;
            }
            case PostKind::Method:
                cur = call_method(e, k, cur, place_path ? indices.view() : std::span<const ScriptValue>(), place_path);
                place_path = false;
                break;
        }
    }
    return cur;
}

namespace {

// `a[k]` of a local `a` and a whole-number literal `k`: reading it changes no variable.
bool local_literal_index(const Expr* x) {
    return x->kind == ExprKind::Postfix && x->post.size() == 1 && x->post[0].kind == PostKind::Index &&
           x->a->kind == ExprKind::Local && x->post[0].index->kind == ExprKind::Literal &&
           x->post[0].index->value.is_int();
}

bool lendable(const Expr* x) {
    return x->kind == ExprKind::Literal || x->kind == ExprKind::Local || local_literal_index(x);
}

// `a op b` of literals and locals: an operator over two plain values, which reads and
// changes no variable and, where no native takes the operator over, calls nothing.
bool leaf_operator(const Expr* x) {
    const auto leaf = [](const Expr* o) { return o->kind == ExprKind::Literal || o->kind == ExprKind::Local; };
    return x->kind == ExprKind::Binary && leaf(x->a) && leaf(x->b);
}

// `name(a, b)` of a global function on lendable arguments, `N.p` of a free name, or an
// operator over literals and locals: what a chain may evaluate in place where it resolves
// to a host-free native (an operator: where no native takes it over).
bool evaluated_in_place(const Expr* x) {
    if (leaf_operator(x)) return true;
    if (x->kind == ExprKind::Call) {
        if (x->script_fn >= 0 || x->list.size() > 2) return false;
        return std::all_of(x->list.begin(), x->list.end(), lendable);
    }
    return x->kind == ExprKind::Postfix && x->post.size() == 1 && x->post[0].kind == PostKind::Prop &&
           x->a->kind == ExprKind::Global;
}

// Where a lendable argument lies, and the operations reading it counts.
uint32_t lent_source(const Expr* x, Evaluator::ChainSite::LentSource& a) {
    if (x->kind == ExprKind::Literal) {
        a.literal = &x->value;
        return 1;
    }
    if (x->kind == ExprKind::Local) {
        a.slot = x->slot;
        return 1;
    }
    a.slot = x->a->slot;
    a.indexed = true;
    a.index = x->post[0].index->value.as_int();
    return 4;
}

}  // namespace

struct ChainSiteMemory::Sites {
    absl::node_hash_map<const Expr*, Evaluator::ChainSite> map;
};

ChainSiteMemory::ChainSiteMemory() = default;
ChainSiteMemory::~ChainSiteMemory() = default;

void Evaluator::adopt_chain_sites(ChainSiteMemory& memory, const ScriptUnit* unit) {
    if (!memory.sites || memory.unit != unit) return;
    // The box stays, empty, for leave_chain_sites() to fill again.
    chain_sites_ = std::move(memory.sites->map);
    memory.sites->map.clear();
    memory.unit = nullptr;
    forget_last_chain_sites();
}

void Evaluator::leave_chain_sites(ChainSiteMemory& memory, const ScriptUnit* unit) {
    // Sites of no unit: the box, if any, holds none until filled below.
    memory.unit = nullptr;
    if (memory.sites) memory.sites->map.clear();
    ChainRunner* runner = engine.chain_runner();
    if (!runner) return;
    forget_last_chain_sites();
    // Another unit's code may be gone by the next run, and another runner's chains with this run.
    absl::erase_if(chain_sites_, [&](const auto& entry) {
        const ChainSite& site = entry.second;
        return site.unit != unit || !site.asked || !site.taken || !runner->keep(site.chain);
    });
    if (chain_sites_.empty()) return;
    if (!memory.sites) memory.sites = std::make_unique<ChainSiteMemory::Sites>();
    memory.sites->map = std::move(chain_sites_);
    memory.unit = unit;
    chain_sites_.clear();
}

void Evaluator::hold_new(const std::shared_ptr<const ScriptUnit>& unit) {
    if (!unit) return;
    held_.try_emplace(unit.get(), unit);
    last_held_ = unit.get();
}

Evaluator::ChainSite& Evaluator::new_chain_site(const Expr* e) {
    auto [it, made] = chain_sites_.try_emplace(e);
    ChainSite& site = it->second;
    if (made) {
        site.unit = frame ? frame->unit : nullptr;
        bool shape = e->post.size() <= kChainCalls;
        size_t args = 0;
        bool lends = true;
        for (const PostfixOp& op : e->post) {
            shape = shape && op.kind == PostKind::Method && op.script_fn < 0 && !op.named_call;
            args += op.args.size();
            for (const Expr* x : op.args)
                lends = lends && (x->kind == ExprKind::Literal || x->kind == ExprKind::Local || local_literal_index(x));
        }
        site.shape = shape && args <= kChainArgs;
        site.lends = lends;
        bool evaluating = !lends;
        for (const PostfixOp& op : e->post)
            for (const Expr* x : op.args) evaluating = evaluating && (lendable(x) || evaluated_in_place(x));
        site.lends_evaluating = site.shape && evaluating;
        if (site.shape && (site.lends || site.lends_evaluating)) {
            // As run_chain counts them: a literal or a local one each, a literal index four,
            // and each call after the first one.
            uint32_t ops = static_cast<uint32_t>(e->post.size()) - 1;
            size_t i = 0;
            for (size_t k = 0; k < e->post.size(); ++k) {
                const PostfixOp& op = e->post[k];
                site.call_args[k] = static_cast<uint8_t>(op.args.size());
                for (const Expr* x : op.args) {
                    ChainSite::LentArg& a = site.lent_args[i++];
                    if (lendable(x)) {
                        ops += lent_source(x, a);
                    } else if (leaf_operator(x)) {
                        // The node and its two operands.
                        a.evaluated = x;
                        a.operator_ = true;
                        a.inner_count = 2;
                        ops += 1 + lent_source(x->a, a.inner[0]) + lent_source(x->b, a.inner[1]);
                    } else if (x->kind == ExprKind::Call) {
                        // The call's node, then its arguments.
                        a.evaluated = x;
                        a.inner_count = static_cast<uint8_t>(x->list.size());
                        ops += 1;
                        for (size_t j = 0; j < x->list.size(); ++j) ops += lent_source(x->list[j], a.inner[j]);
                    } else {
                        // The node, the free name and the property.
                        a.evaluated = x;
                        a.getter = true;
                        ops += 3;
                    }
                }
            }
            site.lent_count = static_cast<uint32_t>(i);
            site.lent_ops = ops;
        }
    }
    last_chain_expr_[1] = last_chain_expr_[0];
    last_chain_site_[1] = last_chain_site_[0];
    last_chain_expr_[0] = e;
    last_chain_site_[0] = &site;
    return site;
}

// The chain's natives, resolved as the calls one by one would resolve them:
// each later method with the chain's receiver standing for the value before it
// (the runner takes only natives that return that type). False when one is not
// a native.
bool Evaluator::resolve_chain(const Expr* e, const ScriptValue& receiver, std::span<const ScriptValue> args,
                              const FnEntry** fns) {
    ScriptValue call[kChainArgs + 1];
    size_t next = 0;
    for (size_t k = 0; k < e->post.size(); ++k) {
        const PostfixOp& op = e->post[k];
        const size_t m = op.args.size();
        call[0] = receiver;
        for (size_t i = 0; i < m; ++i) call[i + 1] = args[next + i];
        next += m;
        fns[k] = resolve_native(&op, op.name, std::span<ScriptValue>(call, m + 1));
        if (!fns[k] || fns[k]->is_script()) return false;
    }
    return true;
}

// Asks the runner whether it stands in for the site's chain, as it has just
// run on `receiver` with `args`, and keeps the types it was asked for.
void Evaluator::ask_chain_runner(const Expr* e, ChainSite& site, ChainRunner& runner, const ScriptValue& receiver,
                                 std::span<const ScriptValue> args) {
    site.asked = true;
    site.taken = false;
    const size_t n = e->post.size();
    const FnEntry* fns[kChainCalls];
    if (!resolve_chain(e, receiver, args, fns)) return;
    ChainCall calls[kChainCalls];
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
        const size_t m = e->post[k].args.size();
        calls[k] = ChainCall{fns[k], args.subspan(next, m)};
        next += m;
    }
    site.receiver_type = type_key(receiver);
    for (size_t i = 0; i < args.size(); ++i) site.arg_types[i] = type_key(args[i]);
    const PostfixOp& last = e->post[n - 1];
    ScriptCallContext ctx(*this, last.name, last.pos, frame ? frame->unit : nullptr);
    Frame* saved = frame;
    const std::optional<uint32_t> chain = runner.takes(ctx, receiver, std::span<const ChainCall>(calls, n));
    frame = saved;
    site.taken = chain.has_value();
    site.chain = chain.value_or(0);
}

// `g.a(..).b(..)..` on a scope value. The chain is evaluated as the calls one
// by one evaluate it (call_global_method, then the chain loop): the receiver,
// then each call's arguments in turn, with their counts. While the site's
// runner takes the chain and the types are those it was asked about, each
// call is staged instead of calling its native, and the runner then stands in
// for the whole chain. A staged native is sure to succeed, so nothing between
// two staged calls can tell it was not called. Wherever the runner does not
// stand in, the natives are called in turn on the arguments already
// evaluated, and the rest of the chain runs as the loop runs it. None, having
// done nothing, when the site is not one the runner may take.
std::optional<ScriptValue> Evaluator::run_chain(const Expr* e, EngineScope::Entry& entry, ChainRunner& runner) {
    ChainSite& site = chain_site(e);
    // Under a memory watch a native may check the live bytes, which the calls in turn would have raised.
    // A chain in an argument of a chain being staged runs as the calls in turn: the runner stages one at a time.
    if (!site.shape || (site.asked && !site.taken) || memory || staging_chain_ || !entry.value.is_custom())
        return std::nullopt;
    const size_t n = e->post.size();
    count(e->a->pos);
    EngineScope* const looked_in = scope;
    const uint64_t version = scope->version();
    // Lent while the runner stages: the scope entry holds it, and nothing evaluated before
    // the runner is done can change the entry. A copy is taken where the calls run in turn.
    // A site evaluating some arguments in place lends it only where they are read so.
    bool receiver_lent = site.lends || site.lends_evaluating;
    ScriptValue receiver_copy = receiver_lent ? ScriptValue() : entry.value;
    const ScriptValue* receiver = receiver_lent ? &entry.value : &receiver_copy;
    // Only the arguments evaluated are made.
    struct Args {
        alignas(ScriptValue) unsigned char raw[sizeof(ScriptValue) * kChainArgs];
        size_t n = 0;
        uint32_t lent = 0;  // the arguments read in place, one bit each: not counted, not released
        ScriptValue& operator[](size_t i) { return reinterpret_cast<ScriptValue*>(raw)[i]; }
        // Made in place from the argument's evaluation: no temporary to move and drop.
        void push(const Expr* x, Evaluator& ev) {
            new (raw + sizeof(ScriptValue) * n) ScriptValue(ev.eval_arg(x));
            ++n;
        }
        // A literal index of a plain local array in range, counted as eval_arg counts it,
        // is read in place: the array holds the element for as long as the argument is lent.
        void push_lent(const Expr* x, Evaluator& ev) {
            if (x->kind == ExprKind::Postfix && ev.ops + 4 <= ev.next_check) {
                const ScriptValue& base = ev.frame->locals[x->a->slot];
                if (base.is_array()) {
                    const auto& items = base.as_array();
                    int64_t i = x->post[0].index->value.as_int();
                    const auto size = static_cast<int64_t>(items.size());
                    if (i < 0) i += size;
                    if (i >= 0 && i < size) [[likely]] {
                        ev.ops += 4;
                        std::memcpy(static_cast<void*>(raw + sizeof(ScriptValue) * n),
                                    static_cast<const void*>(&items[static_cast<size_t>(i)]), sizeof(ScriptValue));
                        lent |= 1u << n;
                        ++n;
                        return;
                    }
                }
            }
            push(x, ev);
        }
        // Every argument of the site read in place, as push_lent reads them, when each is
        // a plain value in range of the type the runner was asked about; false, with
        // nothing read, when one is not (the arguments are then evaluated one by one).
        bool read_all_lent(const ChainSite& site, Evaluator& ev) {
            // The array last indexed, looked up once for the arguments that index it in a row
            // (a split row's fields).
            uint32_t items_slot = UINT32_MAX;
            const ScriptValue* items = nullptr;
            int64_t size = 0;
            for (uint32_t j = 0; j < site.lent_count; ++j) {
                const ChainSite::LentArg& a = site.lent_args[j];
                const ScriptValue* v = a.literal;
                if (v == nullptr) {
                    if (!a.indexed) {
                        const ScriptValue& local = ev.frame->locals[a.slot];
                        if (local.is_shared()) return false;
                        v = &local;
                    } else {
                        if (a.slot != items_slot) {
                            const ScriptValue& local = ev.frame->locals[a.slot];
                            if (!local.is_array()) return false;
                            const auto& array = local.as_array();
                            items = array.data();
                            size = static_cast<int64_t>(array.size());
                            items_slot = a.slot;
                        }
                        int64_t i = a.index;
                        if (i < 0) i += size;
                        if (i < 0 || i >= size) return false;
                        v = items + i;
                    }
                }
                if (type_key(*v) != site.arg_types[j]) return false;
                std::memcpy(static_cast<void*>(raw + sizeof(ScriptValue) * j), static_cast<const void*>(v),
                            sizeof(ScriptValue));
            }
            n = site.lent_count;
            lent = n == 32 ? ~0u : (1u << n) - 1;
            return true;
        }
        // read_all_lent's reading where some arguments are host-free calls or a free name's
        // property, each evaluated in place as eval_arg evaluates it, with the same counts
        // in the same order, and the same errors. 0, with nothing read or counted, when an
        // argument does not read so or a call does not resolve to a host-free native; 1
        // when every argument is read with the types the runner was asked about; 2 when an
        // evaluated one has another type (all are read and counted even so).
        int read_evaluating(const ChainSite& site, size_t calls, Evaluator& ev) {
            const ScriptValue* at[kChainArgs];
            const ScriptValue* inner_at[kChainArgs][2];
            const FnEntry* fns[kChainArgs];
            auto source = [&](const ChainSite::LentSource& a) -> const ScriptValue* {
                if (a.literal) return a.literal;
                const ScriptValue& local = ev.frame->locals[a.slot];
                if (!a.indexed) return local.is_shared() ? nullptr : &local;
                if (!local.is_array()) return nullptr;
                const auto& items = local.as_array();
                int64_t i = a.index;
                const auto size = static_cast<int64_t>(items.size());
                if (i < 0) i += size;
                return i >= 0 && i < size ? &items[static_cast<size_t>(i)] : nullptr;
            };
            auto host_free = [](const FnEntry* f) { return f && !f->is_script() && f->host_free; };
            for (uint32_t j = 0; j < site.lent_count; ++j) {
                const ChainSite::LentArg& a = site.lent_args[j];
                if (!a.evaluated) {
                    at[j] = source(a);
                    if (!at[j] || type_key(*at[j]) != site.arg_types[j]) return 0;
                    continue;
                }
                // Resolved as the call would resolve it: only the types are read.
                alignas(ScriptValue) unsigned char look[sizeof(ScriptValue) * 2];
                auto* probe = reinterpret_cast<ScriptValue*>(look);
                const Expr* x = a.evaluated;
                if (a.operator_) {
                    // Evaluated as eval_arg evaluates it: only where both operands are numbers,
                    // texts or booleans (not shared cells) that no native takes the operator over for.
                    for (uint32_t i = 0; i < 2; ++i) {
                        const ScriptValue* v = inner_at[j][i] = source(a.inner[i]);
                        if (!v || !(v->is_int() || v->is_float() || v->is_string() || v->is_bool())) return 0;
                    }
                    if (op_dispatchable(x->op) && ev.op_may_dispatch(x->op, *inner_at[j][0], *inner_at[j][1])) return 0;
                    fns[j] = nullptr;
                    continue;
                }
                if (a.getter) {
                    // As read_global finds the name.
                    const ScriptValue* base = nullptr;
                    if (!ev.frame->closure)
                        if (EngineScope::Entry* entry = ev.cached_scope_entry(x->a)) base = &entry->value;
                    if (!base) {
                        bool is_const = false;
                        base = ev.find_global(x->a, is_const);
                    }
                    if (!base || base->is_shared() || base->is_map()) return 0;
                    inner_at[j][0] = base;
                    std::memcpy(static_cast<void*>(probe), static_cast<const void*>(base), sizeof(ScriptValue));
                    fns[j] = ev.resolve_native(&x->post[0], x->post[0].getter, std::span<ScriptValue>(probe, 1));
                } else {
                    for (uint32_t i = 0; i < a.inner_count; ++i) {
                        inner_at[j][i] = source(a.inner[i]);
                        if (!inner_at[j][i]) return 0;
                        std::memcpy(static_cast<void*>(probe + i), static_cast<const void*>(inner_at[j][i]),
                                    sizeof(ScriptValue));
                    }
                    fns[j] = ev.resolve_native(x, x->name, std::span<ScriptValue>(probe, a.inner_count));
                }
                if (!host_free(fns[j])) return 0;
            }
            // The counts of the arguments read in place are kept back until an evaluated one
            // is counted: no checkpoint falls among them (the caller saw to it).
            uint32_t held = 0;
            uint32_t j = 0;
            bool same = true;
            for (size_t k = 0; k < calls; ++k) {
                if (k != 0) held += 1;
                for (uint32_t c = 0; c < site.call_args[k]; ++c, ++j) {
                    const ChainSite::LentArg& a = site.lent_args[j];
                    if (!a.evaluated) {
                        std::memcpy(static_cast<void*>(raw + sizeof(ScriptValue) * j), static_cast<const void*>(at[j]),
                                    sizeof(ScriptValue));
                        lent |= 1u << j;
                        ++n;
                        held += a.indexed ? 4 : 1;
                        continue;
                    }
                    const Expr* x = a.evaluated;
                    if (a.operator_) {
                        // Its own counts are eval's, made as it evaluates: those held go first.
                        ev.ops += held;
                        held = 0;
                        new (raw + sizeof(ScriptValue) * j) ScriptValue(ev.eval_arg(x));
                        ++n;
                        same = same && type_key((*this)[j]) == site.arg_types[j];
                        continue;
                    }
                    ScriptValue call[2];
                    uint32_t m = 1;
                    uint32_t own_ops = 3;
                    if (a.getter) {
                        call[0] = *inner_at[j][0];
                    } else {
                        m = a.inner_count;
                        own_ops = 1;
                        for (uint32_t i = 0; i < m; ++i) {
                            call[i] = *inner_at[j][i];
                            own_ops += a.inner[i].indexed ? 4 : 1;
                        }
                    }
                    ev.ops += held + own_ops;
                    held = 0;
                    const ScriptPosition pos = a.getter ? x->post[0].pos : x->pos;
                    new (raw + sizeof(ScriptValue) * j)
                        ScriptValue(ev.invoke_native(*fns[j], std::span<ScriptValue>(call, m), pos, false));
                    ++n;
                    same = same && type_key((*this)[j]) == site.arg_types[j];
                }
            }
            ev.ops += held;
            return same ? 1 : 2;
        }
        // The lent arguments become counted ones, for calls that may keep them.
        void own() {
            for (; lent != 0; lent &= lent - 1) {
                const ScriptValue& v = (*this)[static_cast<size_t>(std::countr_zero(lent))];
                if (v.is_heap()) retain(v.heap());
            }
        }
        ~Args() {
            // Only the counted ones: none when every argument was lent.
            const uint32_t all = n >= 32 ? ~0u : (1u << n) - 1;
            for (uint32_t owned = all & ~lent; owned != 0; owned &= owned - 1)
                std::destroy_at(&(*this)[static_cast<size_t>(std::countr_zero(owned))]);
        }
    } args;
    static_assert(kChainArgs <= 32, "one bit of Args::lent per argument");
    bool staging = site.taken && site.receiver_type == type_key(*receiver);
    bool same_types = staging;
    size_t evaluated = 0;  // the calls whose arguments are evaluated
    size_t next = 0;
    struct Staging {
        bool& on;
        ~Staging() { on = false; }
    } in_staging{staging_chain_};
    staging_chain_ = staging;
    if (staging && site.lends && ops + site.lent_ops <= next_check && args.read_all_lent(site, *this)) {
        // No checkpoint falls among the counts, and reading the arguments changes
        // nothing, so they are read and counted before the calls are staged.
        ops += site.lent_ops;
        evaluated = n;
        next = args.n;
        staging = runner.stage_all(site.chain, std::span<const ScriptValue>(&args[0], args.n),
                                   std::span<const uint8_t>(site.call_args, n));
    } else if (staging && site.lends_evaluating && ops + site.lent_ops <= next_check) {
        if (const int read = args.read_evaluating(site, n, *this)) {
            evaluated = n;
            next = args.n;
            same_types = read == 1;
            staging = same_types && runner.stage_all(site.chain, std::span<const ScriptValue>(&args[0], args.n),
                                                     std::span<const uint8_t>(site.call_args, n));
        }
    }
    if (receiver_lent && !site.lends && evaluated == 0) {
        // The arguments are evaluated one by one, and may change the entry.
        receiver_copy = entry.value;
        receiver = &receiver_copy;
        receiver_lent = false;
    }
    while (evaluated < n) {
        const PostfixOp& op = e->post[evaluated];
        if (evaluated != 0) count(op.pos);
        const size_t first = next;
        for (const Expr* x : op.args) {
            if (site.lends) {
                args.push_lent(x, *this);
            } else {
                args.push(x, *this);
            }
            same_types = same_types && type_key(args[next]) == site.arg_types[next];
            ++next;
        }
        ++evaluated;
        staging = same_types &&
                  runner.stage(site.chain, evaluated - 1, std::span<const ScriptValue>(&args[first], next - first));
        if (!staging) break;
    }
    staging_chain_ = false;
    if (staging) {
        const PostfixOp& last = e->post[n - 1];
        ScriptCallContext ctx(*this, last.name, last.pos, frame ? frame->unit : nullptr);
        Frame* saved = frame;
        std::optional<NativeResult> r = runner.run(ctx, *receiver, depth == 0 && !memory);
        frame = saved;
        pending_ = runner.pending();
        if (r) {
            if (!*r) [[unlikely]] native_failed(r->error(), last.pos);
            return std::move(**r);
        }
    }
    // The calls in turn may keep their arguments and receiver: they are counted from here on.
    args.own();
    ScriptValue owned_receiver = receiver_lent ? entry.value : std::move(receiver_copy);
    // A site seen for the first time, or with other types, is asked about once it has run.
    const bool ask = !site.asked || !same_types;
    ScriptValue kept = ask ? owned_receiver : ScriptValue();
    ScriptValue cur;
    next = 0;
    for (size_t k = 0; k < n; ++k) {
        const PostfixOp& op = e->post[k];
        const size_t m = op.args.size();
        if (k >= evaluated) {
            count(op.pos);
            for (size_t i = 0; i < m; ++i) args.push(op.args[i], *this);
        }
        CallSlots arg_slots(slots, static_cast<uint32_t>(m + 1));
        std::span<ScriptValue> call(arg_slots.base, arg_slots.n);
        call[0] = k == 0 ? std::move(owned_receiver) : std::move(cur);
        for (size_t i = 0; i < m; ++i) call[i + 1] = ask ? args[next + i] : std::move(args[next + i]);
        next += m;
        cur = k == 0 ? dispatch_method(e, 0, call, {}, true,
                                       scope == looked_in && scope->version() == version ? &entry : nullptr)
                     : dispatch_method(e, k, call, {}, false);
    }
    if (ask) ask_chain_runner(e, site, runner, kept, std::span<const ScriptValue>(&args[0], next));
    return cur;
}

void Evaluator::write_var(const Expr* t, ScriptValue v) {
    ScriptValue* p = nullptr;
    switch (t->kind) {
        case ExprKind::Local:
            if (t->decl && t->decl->is_const) raise(ScriptEvalError::assignment_to_constant(t->name, t->pos));
            p = &frame->locals[t->slot];
            break;
        case ExprKind::Upvalue: p = &frame->closure->captures[t->slot]; break;
        default: {
            bool is_const = false;
            p = find_global(t, is_const);
            if (!p) raise(ScriptEvalError::variable_not_found(t->name, t->pos));
            if (is_const) raise(ScriptEvalError::assignment_to_constant(t->name, t->pos));
        }
    }
    if (p->is_shared()) {
        CellObj* c = p->cell();
        if (c->borrow != 0) raise(ScriptEvalError::variable_in_use(t->name, t->pos));
        c->value = std::move(v);
    } else {
        *p = std::move(v);
    }
}

void Evaluator::assign(const Expr* e) {
    if (assign_numbers(e)) return;
    ScriptValue value = eval(e->b);
    const Expr* t = e->a;
    if (t->kind == ExprKind::Postfix) {
        assign_postfix(t, e->op, std::move(value), e->pos);
        return;
    }
    if (t->kind == ExprKind::Local && !(t->decl && t->decl->is_const)) {
        ScriptValue& slot = frame->locals[t->slot];
        if (!slot.is_shared()) {
            if (e->op == Op::Assign) {
                slot = std::move(value);
            } else if (slot.is_int() && value.is_int() && !op_builtin_native_[static_cast<int>(e->op)] &&
                       int_fast(e->op, slot.as_int(), value.as_int(), slot)) {
            } else {
                ScriptValue cur = slot;
                slot = binary(e, e->op, cur, value, e->pos);
            }
            return;
        }
    }
    if (e->op != Op::Assign) {
        ScriptValue cur = eval(t);
        value = binary(e, e->op, cur, value, e->pos);
    }
    write_var(t, std::move(value));
}

void Evaluator::assign_postfix(const Expr* t, Op op, ScriptValue value, ScriptPosition pos) {
    for (const auto& p : t->post)
        if (p.kind == PostKind::Method) {
            eval(t);  // not a place: evaluated for its effects only
            return;
        }
    absl::InlinedVector<ScriptValue, 4> indices;
    for (const auto& p : t->post)
        if (p.kind == PostKind::Index) indices.push_back(eval(p.index));
    const PostfixOp& last = t->post.back();
    ScriptValue idx = last.kind == PostKind::Index ? indices.back() : ScriptValue();
    if (op != Op::Assign) {
        ScriptValue cur = eval(t);
        value = binary(&last, op, cur, value, pos);
    }
    bool is_const = false;
    CellObj* locked = nullptr;
    CellUnlock unlock{locked};
    std::string name;
    std::vector<ScriptValue> unused;
    ScriptValue* p = resolve_place(t, t->post.size() - 1, indices, is_const, locked, name, unused);
    if (is_const) raise(ScriptEvalError::assignment_to_constant(name, pos));
    if (!p) raise(ScriptEvalError::property_not_found(last.kind == PostKind::Prop ? last.name : "[]", last.pos));
    if (last.kind == PostKind::Prop) {
        if (p->is_map()) {
            auto& m = p->as_map_mut();
            m.insert_or_assign(last.name, std::move(value));
            if (auto err = check_map_size(size, m.size())) {
                err->set_position(pos);
                raise(std::move(*err));
            }
            return;
        }
        std::string setter = "set$" + last.name;
        ScriptValue probe[2] = {*p, value};
        const FnEntry* f = resolve_native(&last, setter, probe);
        if (!f) raise(ScriptEvalError::property_not_found(last.name, last.pos));
        probe[0] = ScriptValue();
        probe[0] = std::move(*p);
        ScriptValue* place = p;
        struct PutBack {
            ScriptValue* place;
            ScriptValue& value;
            ~PutBack() { *place = std::move(value); }
        } put_back{place, probe[0]};
        call_native(*f, probe, last.pos);
        return;
    }
    switch (p->kind()) {
        case ValueKind::Array: {
            if (!idx.is_int()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "i64", last.pos));
            auto& arr = p->as_array_mut();
            int64_t i = normalise(idx.as_int(), arr.size());
            if (i < 0)
                raise(ScriptEvalError::array_index_out_of_bounds(idx.as_int(), static_cast<int64_t>(arr.size()), last.pos));
            arr[static_cast<size_t>(i)] = std::move(value);
            return;
        }
        case ValueKind::Map: {
            if (!idx.is_string())
                raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "string", last.pos));
            auto& m = p->as_map_mut();
            m.insert_or_assign(std::string(idx.as_string()), std::move(value));
            if (auto err = check_map_size(size, m.size())) {
                err->set_position(pos);
                raise(std::move(*err));
            }
            return;
        }
        case ValueKind::String: {
            if (!idx.is_int()) raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(idx), "i64", last.pos));
            if (!value.is_char())
                raise(ScriptEvalError::data_type_mismatch(engine.display_type_name(value), "char", last.pos));
            std::string_view s = p->as_string();
            size_t len = utf8_length(s);
            int64_t i = normalise(idx.as_int(), len);
            if (i < 0)
                raise(ScriptEvalError::string_index_out_of_bounds(idx.as_int(), static_cast<int64_t>(len), last.pos));
            size_t start = char_offset(s, i), end = start;
            decode_utf8(s, end);
            std::string out(s.substr(0, start));
            append_utf8(out, value.as_char());
            out += s.substr(end);
            *p = ScriptValue::string(std::move(out));
            return;
        }
        case ValueKind::Custom: {
            ScriptValue args[3] = {*p, idx, std::move(value)};
            const FnEntry* f = resolve_native(&last.index, "index$set$", args);
            if (!f) raise(ScriptEvalError::indexing_type(engine.display_type_name(*p), last.pos));
            args[0] = ScriptValue();
            args[0] = std::move(*p);
            struct PutBack {
                ScriptValue* place;
                ScriptValue& value;
                ~PutBack() { *place = std::move(value); }
            } put_back{p, args[0]};
            call_native(*f, args, last.pos);
            return;
        }
        default: raise(ScriptEvalError::indexing_type(engine.display_type_name(*p), last.pos));
    }
}

}  // namespace marrowvine::lang
