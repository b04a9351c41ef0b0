// The tree-walking evaluator: one per evaluation (or per engine call), holding
// the operation counter, the call depth, the tag and the native-call cache.
#pragma once

#include <memory>
#include <span>

#include <absl/container/flat_hash_map.h>
#include <absl/container/inlined_vector.h>

#include "lang/engine.hpp"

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
    [[noreturn]] void raise(ScriptEvalError e) { throw EvalAbort{std::move(e)}; }

    ScriptEngine& engine;
    EngineScope* scope;
    ScriptValue tag;
    SizeLimits size;
    uint64_t ops = 0;
    uint64_t max_ops;
    uint32_t depth = 0;
    uint32_t max_depth;
    Frame* frame = nullptr;

private:
    friend class ScriptCallContext;
    ScriptValue eval(const Expr* e);
    void count(ScriptPosition pos) {
        if (++ops > max_ops) raise(ScriptEvalError::too_many_operations(pos));
    }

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
    ScriptValue* find_global(const std::string& name, bool& is_const);
    ScriptValue read_global(const Expr* e);
    ScriptValue eval_arg(const Expr* e);
    void assign(const Expr* e);
    void write_var(const Expr* target, ScriptValue v);

    // operators
    ScriptValue binary(const void* site, Op op, ScriptValue& a, ScriptValue& b, ScriptPosition pos);
    ScriptValue unary(Op op, const ScriptValue& a, ScriptPosition pos);
    ScriptValue eval_chain(const Expr* e);
    bool truth(const ScriptValue& v, ScriptPosition pos);

    // statements
    ScriptValue eval_block(const Expr* e);
    ScriptValue eval_for(const Expr* e);
    ScriptValue eval_closure(const Expr* e);
    ScriptValue eval_import(const Expr* e);

    // calls
    ScriptValue eval_call(const Expr* e);
    ScriptValue eval_path_call(const Expr* e);
    ScriptValue eval_path_ref(const Expr* e);
    const FnEntry* resolve_native(const void* site, std::string_view name, std::span<ScriptValue> args);
    ScriptValue call_native(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos);
    ScriptValue call_entry(const FnEntry& f, std::span<ScriptValue> args, ScriptPosition pos);
    [[noreturn]] void not_found(std::string_view name, std::span<ScriptValue> args, ScriptPosition pos);
    bool op_may_dispatch(Op op, const ScriptValue& a, const ScriptValue& b) const;

    // postfix chains and places
    ScriptValue eval_postfix(const Expr* e);
    ScriptValue get_property(ScriptValue obj, const PostfixOp& op);
    ScriptValue get_index(ScriptValue obj, ScriptValue idx, ScriptPosition pos);
    ScriptValue call_method(const Expr* e, size_t k, ScriptValue recv, std::span<const ScriptValue> indices);
    ScriptValue* resolve_place(const Expr* e, size_t count, std::span<const ScriptValue> indices, bool& is_const,
                               CellObj*& locked, std::string& name, std::vector<ScriptValue>& setters_back);
    void assign_postfix(const Expr* target, Op op, ScriptValue value, ScriptPosition pos);

    ScriptValue iterate_items(const ScriptValue& v, std::vector<ScriptValue>& out, ScriptPosition pos);
    std::optional<std::string_view> source_name() const;

    Flow flow_ = Flow::Normal;
    ScriptValue flow_value_;
    struct CacheEntry {
        uintptr_t types[4];
        uint8_t n;
        const FnEntry* fn;
    };
    absl::flat_hash_map<const void*, CacheEntry> cache_;
    const void* last_site_ = nullptr;  // one-entry front of cache_ for tight loops
    CacheEntry last_entry_{};
    bool op_native_[14] = {};
    bool op_builtin_native_[14] = {};
};

uintptr_t type_key(const ScriptValue& v);

}  // namespace marrowvine::lang
