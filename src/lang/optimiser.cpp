#include "lang/optimiser.hpp"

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

}  // namespace marrowvine::lang
