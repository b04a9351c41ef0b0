// The syntax tree of a compiled script. Variables are resolved to frame slots,
// closure captures or run-time names while parsing; runs of binary operators
// are flattened into postfix code so they evaluate without recursion.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "lang/error.hpp"
#include "lang/value.hpp"

namespace marrowvine::lang {

class ScriptModule;

enum class Op : uint8_t {
    Add, Sub, Mul, Div, Rem, BitOr, BitAnd, BitXor, Eq, Ne, Lt, Le, Gt, Ge,  // dispatchable
    And, Or, In, Range, RangeInclusive,
    Neg, Plus, Not,
    Assign,
};
const char* op_name(Op op);
inline bool op_dispatchable(Op op) { return op <= Op::Ge; }

enum class ExprKind : uint8_t {
    Literal, Local, Upvalue, Global, Unary, Binary, Chain, ArrayLit, MapLit, Block, If, While, Loop, DoWhile, For,
    Break, Continue, Return, Throw, Let, Assign, Call, PathCall, PathRef, Postfix, Closure, Import, Nop,
    ConstError,
};

struct VarDecl {
    std::string name;
    uint32_t slot = 0;
    bool is_const = false;
    bool captured = false;  // held in a shared cell because a closure names it
};

struct Expr;

enum class PostKind : uint8_t { Prop, Index, Method };
struct PostfixOp {
    PostKind kind;
    ScriptPosition pos;
    std::string name;
    Expr* index = nullptr;
    std::vector<Expr*> args;
    int32_t script_fn = -1;  // a script-defined function of the same name and arity
    bool named_call = false; // `.call(..)`: calls a function pointer receiver
    std::string getter;      // Prop: "get$" + name, the native a custom value's property reads through
};

enum class ChainKind : uint8_t { Operand, Binary, AndJump, OrJump, CheckBool };
struct ChainOp {
    ChainKind kind;
    Op op = Op::Add;
    ScriptPosition pos;
    Expr* operand = nullptr;
    uint32_t target = 0;
};

// One entry of a run of operators over number literals, local variables and the items of
// local arrays at literal indexes, in postfix order: what the evaluator may run without its
// node dispatch (see Expr::numbers).
struct NumberOp {
    // LocalIndex: `a[i]`, the literal index `i` into the local array in `slot`.
    enum Kind : uint8_t { Int, Float, Local, Operator, LocalIndex };
    Kind kind;
    Op op = Op::Add;
    uint32_t slot = 0;  // Local, LocalIndex
    int64_t i = 0;      // Int, LocalIndex
    double f = 0;       // Float

    // The operations the general path counts for the entry: the node, and for an item also the
    // variable, the bracket and the index.
    uint32_t counted() const { return kind == LocalIndex ? 4 : 1; }
};
// Runs of at most this many operands have NumberOp code (the evaluator's stack for it is fixed).
inline constexpr size_t kMaxNumberDepth = 16;

struct Expr {
    ExprKind kind;
    ScriptPosition pos;
    Op op = Op::Add;
    bool flag = false;      // Let: const; Block: yields its last value; DoWhile: until; Range: inclusive
    uint32_t slot = 0;      // Local slot, Upvalue index, Global name index, For loop slot, Closure FnDef index
    uint32_t slot2 = UINT32_MAX;  // For: counter slot
    int32_t script_fn = -1;       // Call: resolved script-defined function
    const FnDef* fn = nullptr;        // Call: the resolved script-defined function
    VarDecl* decl = nullptr;      // Let/For/Local: the declaration
    VarDecl* decl2 = nullptr;     // For: the counter's declaration
    std::string name;             // variable / function / property name; PathCall/PathRef: the item
    std::string ns;               // PathCall/PathRef: the namespace
    ScriptValue value;            // Literal
    Expr* a = nullptr;
    Expr* b = nullptr;
    Expr* c = nullptr;
    std::vector<Expr*> list;
    std::vector<std::string> keys;
    std::vector<PostfixOp> post;
    std::vector<ChainOp> chain;
    // Binary (the root of a run's tree) or Chain, when the run has two or more operators, all
    // of them dispatchable, over number literals and locals: the run as postfix code.
    std::vector<NumberOp> numbers;
    // The operations `numbers` stands for: the sum of its entries' counted().
    uint32_t number_ops = 0;
};

struct UpvalueDesc {
    bool from_local;  // from the enclosing frame's slot, else from its own captures
    uint32_t index;
    std::string name;
};

struct FnDef {
    std::string name;
    std::vector<std::string> params;
    std::vector<VarDecl*> param_decls;
    std::vector<std::string> docs;
    ScriptPosition pos, body_open, body_close;
    uint32_t num_slots = 0;
    Expr* body = nullptr;
    bool is_closure = false;
    bool captures_params = false;  // some parameter lives in a shared cell
    std::vector<UpvalueDesc> upvalues;
    std::vector<std::string> globals;  // closures: free names resolved at run time
};

struct ScriptUnit {
    std::string source_name;
    bool has_source_name = false;
    std::vector<std::unique_ptr<Expr>> nodes;
    std::vector<std::unique_ptr<VarDecl>> decls;
    std::vector<std::unique_ptr<FnDef>> fns;       // script-defined functions, source order
    std::vector<std::unique_ptr<FnDef>> closures;  // closure bodies
    absl::flat_hash_map<std::string, std::vector<int32_t>> fn_index;  // name -> index by arity (last wins)
    Expr* body = nullptr;
    uint32_t num_slots = 0;
    bool has_statements = false;
    // Top-level let and const variables (name, slot), exported by a module.
    std::vector<std::pair<std::string, uint32_t>> top_vars;
    // The free names (host variables, script constants), by Global slot.
    std::vector<std::string> global_names;
    // Top-level consts whose value is known at compile time.
    absl::flat_hash_map<std::string, ScriptValue> static_consts;

    int32_t find_fn(std::string_view name, size_t arity) const {
        auto it = fn_index.find(key_of(name));
        if (it == fn_index.end() || arity >= it->second.size()) return -1;
        return it->second[arity];
    }
};

// The run-time state of one script or module: consts set so far and imports.
struct ScriptInstance {
    std::shared_ptr<const ScriptUnit> unit;
    absl::flat_hash_map<std::string, ScriptValue> consts;
    std::vector<std::pair<std::string, std::shared_ptr<const ScriptModule>>> imports;
};

}  // namespace marrowvine::lang
