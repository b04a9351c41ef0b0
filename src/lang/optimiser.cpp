#include "lang/optimiser.hpp"

#include <algorithm>

#include "lang/operators.hpp"

namespace marrowvine::lang {

namespace {
bool foldable(const ScriptValue& v) { return v.is_int() || v.is_float() || v.is_bool() || v.is_char(); }
}  // namespace

std::optional<ScriptValue> fold_binary(Op op, const ScriptValue& a, const ScriptValue& b) {
    // Only scalar literals: folding strings or building ranges here would make
    // values the size limits never see.
    if (!foldable(a) || !foldable(b)) return std::nullopt;
    if (op == Op::In || op == Op::Range || op == Op::RangeInclusive || op == Op::And || op == Op::Or) return std::nullopt;
    OpResult r = builtin_binary(op, a, b, SizeLimits{}, TextOptions{});
    if (r.status != OpStatus::Ok) return std::nullopt;
    return std::move(r.value);
}

std::optional<ScriptValue> fold_unary(Op op, const ScriptValue& a) {
    if (!foldable(a)) return std::nullopt;
    OpResult r = builtin_unary(op, a);
    if (r.status != OpStatus::Ok) return std::nullopt;
    return std::move(r.value);
}

bool reads_only_members(const Expr* e, uint32_t slot, std::vector<std::string>& names) {
    if (e == nullptr) return true;
    if (e->kind == ExprKind::Local && e->slot == slot) return false;
    // A closure's body runs in a frame of its own; it reaches this frame's locals only
    // through captures (which a caller rules out by the declaration's `captured`).
    if (e->kind == ExprKind::Closure) return true;
    const Expr* base = e->a;
    if (e->kind == ExprKind::Postfix && base != nullptr && base->kind == ExprKind::Local && base->slot == slot &&
        !e->post.empty() && e->post[0].kind == PostKind::Prop) {
        if (std::find(names.begin(), names.end(), e->post[0].name) == names.end()) names.push_back(e->post[0].name);
        base = nullptr;
    }
    if (!reads_only_members(base, slot, names) || !reads_only_members(e->b, slot, names) ||
        !reads_only_members(e->c, slot, names))
        return false;
    for (const Expr* x : e->list)
        if (!reads_only_members(x, slot, names)) return false;
    for (const PostfixOp& op : e->post) {
        if (!reads_only_members(op.index, slot, names)) return false;
        for (const Expr* x : op.args)
            if (!reads_only_members(x, slot, names)) return false;
    }
    for (const ChainOp& op : e->chain)
        if (!reads_only_members(op.operand, slot, names)) return false;
    return true;
}

}  // namespace marrowvine::lang
