/*
 * Turns a script's tokens into a ScriptUnit of expression nodes in one recursive-descent pass,
 * then links calls to script functions. parse_script tokenizes the source, runs a Parser over the
 * tokens and converts a thrown ParseFail into the returned error. Control goes from statements to
 * parse_expr, which flattens runs of binary operators, then down through unary, postfix and
 * primary; blocks, brackets and closures lead back up. Names are bound as they are read, through
 * the FnScope in `cur_` and its parents: to a frame slot, an upvalue or a per-unit global index.
 * The unit owns nodes, declarations and definitions, so the pointers among them are raw. fix_calls
 * has to run last, because a call may precede the function it names.
 */
#include "lang/parser.hpp"

#include <fmt/format.h>

#include "lang/lexer.hpp"
#include "lang/optimiser.hpp"

namespace marrowvine::lang {

namespace {

// Thrown from any depth and caught in parse_script alone, so the parse methods return plain nodes
// and have no error path of their own. The parser is discarded after a throw, so nothing needs to
// restore `cur_` or the depth counters on that path.
struct ParseFail {
    ScriptEvalError error;
};

// What is known about one frame while its code is being parsed: the top script, a named function
// or a closure. It lives on the C++ stack of the method parsing that code, and `cur_` points at
// the innermost one.
struct FnScope {
    // Set for closures only. A named function has none, so the top script's variables are not
    // visible to it as locals and its free names become globals.
    FnScope* parent = nullptr;
    bool is_top = false;
    bool is_closure = false;
    // One list per open block, innermost last. The order inside a list is declaration order, which
    // find_local reads backwards.
    std::vector<std::vector<VarDecl*>> blocks;
    // Grows with each declaration and never shrinks when a block closes, so two variables of one
    // frame never share a slot. Its final value is the frame size.
    uint32_t num_slots = 0;
    std::vector<UpvalueDesc> upvalues;
    std::vector<std::string> globals;
    // Loops whose body is being parsed in this frame. A closure starts again from 0, so a `break`
    // inside it cannot leave a loop that surrounds the closure.
    int loop_depth = 0;
};

// Runs with up to this many operators in the source become a tree; a seventh operator makes the
// run a Chain. Operators that were folded away still count.
constexpr size_t kMaxTreeOperators = 6;

// Higher binds tighter. 0 means "not a binary operator" and is what ends the loop in parse_expr,
// so a real operator must never be given 0.
int precedence(Tok t) {
    switch (t) {
        case Tok::OrOr: return 1;
        case Tok::AndAnd: return 2;
        case Tok::Pipe: return 3;
        case Tok::Caret: return 4;
        case Tok::Amp: return 5;
        case Tok::EqEq: case Tok::NotEq: return 6;
        case Tok::Lt: case Tok::Le: case Tok::Gt: case Tok::Ge: return 7;
        case Tok::In: return 8;
        case Tok::DotDot: case Tok::DotDotEq: return 9;
        case Tok::Plus: case Tok::Minus: return 10;
        case Tok::Star: case Tok::Slash: case Tok::Percent: return 11;
        default: return 0;
    }
}

// Call it only with a token that has a nonzero precedence: `%` has no case of its own, and any
// other token would come back as Rem too.
Op binary_op(Tok t) {
    switch (t) {
        case Tok::OrOr: return Op::Or;
        case Tok::AndAnd: return Op::And;
        case Tok::Pipe: return Op::BitOr;
        case Tok::Caret: return Op::BitXor;
        case Tok::Amp: return Op::BitAnd;
        case Tok::EqEq: return Op::Eq;
        case Tok::NotEq: return Op::Ne;
        case Tok::Lt: return Op::Lt;
        case Tok::Le: return Op::Le;
        case Tok::Gt: return Op::Gt;
        case Tok::Ge: return Op::Ge;
        case Tok::In: return Op::In;
        case Tok::DotDot: return Op::Range;
        case Tok::DotDotEq: return Op::RangeInclusive;
        case Tok::Plus: return Op::Add;
        case Tok::Minus: return Op::Sub;
        case Tok::Star: return Op::Mul;
        case Tok::Slash: return Op::Div;
        default: return Op::Rem;
    }
}

// Plain `=` gives Op::Assign, while a compound form gives the operator to apply, such as Add for
// `+=`. `op` is left untouched when the result is false.
bool assign_op(Tok t, Op& op) {
    switch (t) {
        case Tok::Assign: op = Op::Assign; return true;
        case Tok::PlusEq: op = Op::Add; return true;
        case Tok::MinusEq: op = Op::Sub; return true;
        case Tok::StarEq: op = Op::Mul; return true;
        case Tok::SlashEq: op = Op::Div; return true;
        case Tok::PercentEq: op = Op::Rem; return true;
        case Tok::AmpEq: op = Op::BitAnd; return true;
        case Tok::PipeEq: op = Op::BitOr; return true;
        case Tok::CaretEq: op = Op::BitXor; return true;
        default: return false;
    }
}

class Parser {
public:
    // `toks` must hold at least one token, as peek and next fall back on the last one.
    Parser(std::vector<Token> toks, ScriptUnit& unit) : toks_(std::move(toks)), u_(unit) {}

    void run() {
        FnScope top;
        top.is_top = true;
        top.blocks.emplace_back();
        cur_ = &top;
        // The position is that of the first token, before anything is consumed.
        Expr* body = node(ExprKind::Block, peek().pos);
        parse_statements(body, Tok::End, true);
        u_.body = body;
        u_.num_slots = top.num_slots;
        fix_calls();
    }

private:
    const Token& peek(size_t ahead = 0) const {
        size_t k = i_ + ahead;
        return k < toks_.size() ? toks_[k] : toks_.back();
    }
    Tok kind() const { return peek().kind; }
    // Stays on the last token once there, so repeated calls at the end keep seeing it instead of
    // running off the vector. The returned reference remains valid because the tokens are not
    // changed during parsing.
    const Token& next() {
        const Token& t = toks_[i_];
        if (i_ + 1 < toks_.size()) ++i_;
        return t;
    }
    bool accept(Tok k) {
        if (kind() != k) return false;
        next();
        return true;
    }

    [[noreturn]] void fail(std::string detail, ScriptPosition pos) { throw ParseFail{ScriptEvalError::parse(std::move(detail), pos)}; }
    // Reports the current token without consuming it. The end of the script and reserved words get
    // messages of their own.
    [[noreturn]] void unexpected(std::string_view expecting) {
        const Token& t = peek();
        if (t.kind == Tok::End) fail(fmt::format("Unexpected end of script (expecting {})", expecting), t.pos);
        if (t.kind == Tok::Reserved) fail(fmt::format("'{}' is a reserved keyword", t.text), t.pos);
        fail(fmt::format("Unexpected '{}' (expecting {})", token_text(t), expecting), t.pos);
    }
    std::string token_text(const Token& t) const {
        size_t end = (&t + 1 <= &toks_.back()) ? (&t + 1)->offset : t.offset + 1;
        (void)end;
        switch (t.kind) {
            case Tok::String: return "string literal";
            case Tok::Int: return std::to_string(t.int_value);
            case Tok::Float: return "number";
            case Tok::Char: return "character literal";
            default: break;
        }
        if (!t.text.empty()) return t.text;
        // Indexed by the distance from Tok::LParen, so the entries must stay in the enum's order.
        // A kind outside the table is shown as "token".
        static const char* names[] = {"(", ")", "[", "]", "{", "}", "#{", ",", ";", ":", "::", ".", "..", "..=",
                                      "=", "==", "!=", "<", "<=", ">", ">=", "+", "-", "*", "/", "%", "!", "&&",
                                      "||", "&", "|", "^", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        int idx = static_cast<int>(t.kind) - static_cast<int>(Tok::LParen);
        if (idx >= 0 && idx < static_cast<int>(sizeof names / sizeof names[0])) return names[idx];
        return "token";
    }
    void expect(Tok k, std::string_view what) {
        if (!accept(k)) unexpected(what);
    }

    // The unit holds each node through a unique_ptr, so the returned pointer stays good while
    // `nodes` grows. Nodes that folding or block collapsing leaves unlinked stay owned by the unit
    // as well.
    Expr* node(ExprKind k, ScriptPosition pos) {
        u_.nodes.push_back(std::make_unique<Expr>());
        Expr* e = u_.nodes.back().get();
        e->kind = k;
        e->pos = pos;
        return e;
    }
    Expr* literal(ScriptValue v, ScriptPosition pos) {
        Expr* e = node(ExprKind::Literal, pos);
        e->value = std::move(v);
        return e;
    }

    // Counts the constructs open at the same time for as long as the guard lives. In `f(a[0])` the
    // argument list, the postfix run and the index each add one, so the count reaches 3 at the
    // `0`.
    struct Level {
        Parser& p;
        explicit Level(Parser& parser) : p(parser) {
            if (++p.depth_ > p.max_depth_) p.fail("Expression exceeds maximum complexity", p.peek().pos);
        }
        ~Level() { --p.depth_; }
    };

    // ---- names -------------------------------------------------------------
    std::string ident(std::string_view what) {
        const Token& t = peek();
        if (t.kind == Tok::Reserved) fail(fmt::format("'{}' is a reserved keyword", t.text), t.pos);
        if (t.kind != Tok::Ident) unexpected(what);
        return next().text;
    }

    // Adds to the innermost block without looking for an earlier variable of the same name: a
    // second `let x` gets a new slot and hides the first, while code already parsed keeps the old
    // slot.
    VarDecl* declare(const std::string& name, bool is_const) {
        u_.decls.push_back(std::make_unique<VarDecl>());
        VarDecl* d = u_.decls.back().get();
        d->name = name;
        d->is_const = is_const;
        d->slot = cur_->num_slots++;
        cur_->blocks.back().push_back(d);
        return d;
    }

    // Searches from the newest declaration of the innermost block outwards, which is what makes
    // shadowing work. Closed blocks are already popped, so their names are not found.
    static VarDecl* find_local(FnScope* fs, std::string_view name) {
        for (auto b = fs->blocks.rbegin(); b != fs->blocks.rend(); ++b)
            for (auto d = b->rbegin(); d != b->rend(); ++d)
                if ((*d)->name == name) return *d;
        return nullptr;
    }

    // Returns the position in `upvalues`, reusing the entry if the same variable was captured
    // before. Both fields have to match: index 0 with `from_local` is the parent's slot 0, without
    // it the parent's own upvalue 0.
    static int add_upvalue(FnScope* fs, bool from_local, uint32_t index, std::string_view name) {
        for (size_t k = 0; k < fs->upvalues.size(); ++k)
            if (fs->upvalues[k].from_local == from_local && fs->upvalues[k].index == index) return static_cast<int>(k);
        fs->upvalues.push_back({from_local, index, std::string(name)});
        return static_cast<int>(fs->upvalues.size() - 1);
    }

    // Finds `name` outside `fs` and threads it through each closure in between. In `|a| |b| a +
    // n`, with `n` a local around both, the inner closure takes `a` from its parent's slot; `n` is
    // first added to the outer closure as a local capture, then to the inner one as a capture of
    // that upvalue. Returns -1 when no enclosing frame has the name.
    static int resolve_upvalue(FnScope* fs, std::string_view name) {
        FnScope* parent = fs->parent;
        if (!parent) return -1;
        if (VarDecl* d = find_local(parent, name)) {
            // Marks the declaration itself, so fix_calls can later tell which functions have
            // captured parameters.
            d->captured = true;
            return add_upvalue(fs, true, d->slot, name);
        }
        // Frames above the parent can be reached only if the parent is a closure; a named function
        // or the top script ends the search.
        if (parent->is_closure) {
            int idx = resolve_upvalue(parent, name);
            if (idx >= 0) return add_upvalue(fs, false, static_cast<uint32_t>(idx), name);
        }
        return -1;
    }

    // Local or captured variable only; nullptr when the name resolves at run time.
    Expr* resolve_visible(const std::string& name, ScriptPosition pos) {
        if (VarDecl* d = find_local(cur_, name)) {
            Expr* e = node(ExprKind::Local, pos);
            e->slot = d->slot;
            e->decl = d;
            e->name = name;
            return e;
        }
        if (cur_->is_closure) {
            int idx = resolve_upvalue(cur_, name);
            if (idx >= 0) {
                Expr* e = node(ExprKind::Upvalue, pos);
                e->slot = static_cast<uint32_t>(idx);
                e->name = name;
                return e;
            }
        }
        return nullptr;
    }

    Expr* resolve_var(const std::string& name, ScriptPosition pos) {
        if (Expr* e = resolve_visible(name, pos)) return e;
        // A free name is noted once in every closure around it, not just the innermost, so an
        // outer closure's `globals` also lists what the closures inside it need.
        for (FnScope* fs = cur_; fs && fs->is_closure; fs = fs->parent) {
            bool known = false;
            for (const auto& g : fs->globals) known = known || g == name;
            if (!known) fs->globals.push_back(name);
        }
        Expr* e = node(ExprKind::Global, pos);
        e->name = name;
        e->slot = global_slot(name);
        return e;
    }

    // Free names get a per-unit index; the evaluator resolves each against the
    // host's scope once, not at every access.
    uint32_t global_slot(const std::string& name) {
        // The current size is the index a new name is about to take, which keeps `global_index_`
        // and `global_names` in step. Names seen in the order print, x, print get 0, 1, 0.
        auto [it, fresh] = global_index_.try_emplace(name, static_cast<uint32_t>(u_.global_names.size()));
        if (fresh) u_.global_names.push_back(name);
        return it->second;
    }

    // ---- statements --------------------------------------------------------
    void parse_statements(Expr* block, Tok end, bool top) {
        bool last_yields = false;
        while (kind() != end) {
            if (accept(Tok::Semi)) {
                last_yields = false;
                continue;
            }
            bool is_expression = false;
            Expr* stmt = parse_statement(top, is_expression);
            if (!stmt) {  // a fn definition
                last_yields = false;
                continue;
            }
            if (top) u_.has_statements = true;
            block->list.push_back(stmt);
            if (accept(Tok::Semi)) {
                last_yields = false;
            } else if (kind() == end) {
                last_yields = is_expression;
            } else if (toks_[i_ - 1].kind == Tok::RBrace) {
                last_yields = false;
            } else {
                unexpected("';'");
            }
        }
        // Tells whether the block's value is that of its last statement: `1; 2` yields 2, while
        // `1; 2;` yields nothing because the semicolon clears the flag. A `let` or an assignment
        // at the end does not set it either.
        block->flag = last_yields;
    }

    // Returns nullptr for a function definition, which goes to the unit and leaves no statement
    // behind. `is_expression` is set only when the statement can supply the block's value. `top`
    // is true only for the outermost statements of the script.
    Expr* parse_statement(bool top, bool& is_expression) {
        const Token& t = peek();
        ScriptPosition pos = t.pos;
        switch (t.kind) {
            case Tok::Let:
            case Tok::Const: {
                bool is_const = next().kind == Tok::Const;
                std::string name = ident("a variable name");
                Expr* init = nullptr;
                // The initialiser is parsed before the name is declared, so `let x = x + 1` reads
                // an earlier `x`, and a closure assigned to `f` does not see that `f` as a local.
                if (accept(Tok::Assign)) init = parse_expr();
                Expr* e = node(ExprKind::Let, pos);
                e->a = init;
                e->flag = is_const;
                e->name = name;
                e->decl = declare(name, is_const);
                e->slot = e->decl->slot;
                // Only variables of the script's outermost block are published. One declared
                // inside a nested `{ }` or a loop is not.
                if (cur_->is_top && cur_->blocks.size() == 1) {
                    u_.top_vars.emplace_back(name, e->slot);
                    if (is_const) {
                        e->slot2 = 1;  // published as a script constant for functions
                        // Only a literal has a value at this point, folded ones included: `const N
                        // = 60 * 60` is recorded as 3600. A later const of the same name with any
                        // other initialiser removes the entry, so the old value is not left
                        // behind.
                        if (init && init->kind == ExprKind::Literal) u_.static_consts[name] = init->value;
                        else u_.static_consts.erase(name);
                    }
                }
                return e;
            }
            case Tok::Fn:
                if (!top) fail("Functions can only be defined at the top level", pos);
                parse_fn();
                return nullptr;
            case Tok::Import: {
                if (!top) fail("Imports can only appear at the top level", pos);
                next();
                Expr* e = node(ExprKind::Import, pos);
                e->a = parse_expr();
                if (accept(Tok::As)) e->name = ident("a module alias");
                return e;
            }
            case Tok::Return:
            case Tok::Throw: {
                bool is_return = next().kind == Tok::Return;
                Expr* e = node(is_return ? ExprKind::Return : ExprKind::Throw, pos);
                // The value is optional, and these three tokens are the ones that mark it as
                // absent.
                if (kind() != Tok::Semi && kind() != Tok::RBrace && kind() != Tok::End) e->a = parse_expr();
                return e;
            }
            case Tok::Break:
            case Tok::Continue: {
                bool is_break = next().kind == Tok::Break;
                if (cur_->loop_depth == 0) fail(is_break ? "'break' outside a loop" : "'continue' outside a loop", pos);
                Expr* e = node(is_break ? ExprKind::Break : ExprKind::Continue, pos);
                if (is_break && kind() != Tok::Semi && kind() != Tok::RBrace && kind() != Tok::End) e->a = parse_expr();
                return e;
            }
            case Tok::For:
            case Tok::While:
                // A for or while statement ends with its block: what follows starts the next
                // statement, as after any statement that ends with a block (`for x in xs { .. } [a, b]`).
                // Their value is (), which no index, member or operator could go on from; a loop's
                // value is its break's, and an expression starting with one goes on as ever.
                is_expression = true;
                return parse_primary();
            default: break;
        }
        Expr* lhs = parse_expr();
        // Assignment is handled here and not in parse_expr, so it is a statement without a value.
        // In `a = b = c` the right side stops at the second `=`, which is then reported as
        // unexpected.
        Op op;
        if (assign_op(kind(), op)) {
            ScriptPosition apos = peek().pos;
            next();
            check_assignable(lhs, apos);
            Expr* e = node(ExprKind::Assign, apos);
            e->op = op;
            e->a = lhs;
            e->b = parse_expr();
            return e;
        }
        is_expression = true;
        return lhs;
    }

    // `a.b = 1` and `f()[0] = 1` pass, `a.b() = 1` does not: only the last step of a postfix run
    // decides. `post` is never empty, since parse_postfix makes a node only once it has seen a `.`
    // or `[`.
    void check_assignable(Expr* lhs, ScriptPosition pos) {
        if (lhs->kind == ExprKind::Local || lhs->kind == ExprKind::Upvalue || lhs->kind == ExprKind::Global) return;
        if (lhs->kind == ExprKind::Postfix && lhs->post.back().kind != PostKind::Method) return;
        fail("Left side of an assignment must be a variable, a property or an index", pos);
    }

    // Parameter names up to `close` (not consumed), declared in the current scope.
    void parse_params(FnDef& def, Tok close) {
        while (kind() != close) {
            ScriptPosition ppos = peek().pos;
            std::string p = ident("a parameter name");
            for (const auto& q : def.params)
                if (q == p) fail(fmt::format("Duplicated parameter '{}'", p), ppos);
            def.params.push_back(p);
            def.param_decls.push_back(declare(p, false));
            if (!accept(Tok::Comma)) break;
        }
    }

    void parse_fn() {
        ScriptPosition pos = peek().pos;
        // Doc comments hang on the `fn` token, so they are copied before it is consumed.
        std::vector<std::string> docs = peek().docs;
        next();
        std::string name = ident("a function name");
        if (kind() == Tok::Dot) fail("Functions cannot be defined as methods", peek().pos);
        auto def = std::make_unique<FnDef>();
        def->name = name;
        def->pos = pos;
        def->docs = std::move(docs);
        FnScope fs;
        fs.blocks.emplace_back();
        FnScope* saved = cur_;
        cur_ = &fs;
        // The body is measured against kMaxFnExprDepth from a count of zero, and closures inside
        // it share that budget. Both values are put back for the script code that follows.
        int saved_depth = depth_, saved_max = max_depth_;
        depth_ = 0;
        max_depth_ = kMaxFnExprDepth;
        expect(Tok::LParen, "'('");
        parse_params(*def, Tok::RParen);
        expect(Tok::RParen, "')'");
        if (kind() != Tok::LBrace) unexpected("'{'");
        def->body_open = peek().pos;
        def->body = parse_block();
        // parse_block has just consumed the `}`, so it is the previous token.
        def->body_close = toks_[i_ - 1].pos;
        def->num_slots = fs.num_slots;
        cur_ = saved;
        depth_ = saved_depth;
        max_depth_ = saved_max;
        // Functions are looked up by name and parameter count. A first `f(a, b)` resizes the list
        // to 3 and fills entry 2, leaving -1 at 0 and 1. Defining the same name and count again
        // redirects the entry to the later function.
        auto& slots = u_.fn_index[name];
        if (slots.size() <= def->params.size()) slots.resize(def->params.size() + 1, -1);
        slots[def->params.size()] = static_cast<int32_t>(u_.fns.size());
        u_.fns.push_back(std::move(def));
    }

    Expr* parse_block() {
        Level lv(*this);
        ScriptPosition pos = peek().pos;
        expect(Tok::LBrace, "'{'");
        Expr* b = node(ExprKind::Block, pos);
        cur_->blocks.emplace_back();
        parse_statements(b, Tok::RBrace, false);
        // Must be read before the scope is popped. A block that declares something is kept as a
        // Block node even if it holds a single statement.
        bool declares = !cur_->blocks.back().empty();
        cur_->blocks.pop_back();
        expect(Tok::RBrace, "'}'");
        // `{ expr }` without declarations is just its expression.
        if (!declares && b->flag && b->list.size() == 1) return b->list[0];
        return b;
    }

    // ---- expressions -------------------------------------------------------
    Expr* parse_expr() {
        // A run of binary operators, flattened to postfix code (shunting-yard).
        Expr* first = parse_unary();
        if (precedence(kind()) == 0) return first;
        std::vector<ChainOp> code;
        struct Pending {
            Op op;
            int prec;
            ScriptPosition pos;
            // Index in `code` of the jump emitted for `&&` or `||`; unused for other operators.
            size_t jump = SIZE_MAX;
        };
        std::vector<Pending> ops;
        code.push_back({ChainKind::Operand, Op::Add, first->pos, first, 0});
        // Appends an operator whose operands are already in `code`.
        auto emit = [&](const Pending& p) {
            if (p.op == Op::And || p.op == Op::Or) {
                code.push_back({ChainKind::CheckBool, p.op, p.pos, nullptr, 0});
                // The jump lands just past the CheckBool. For `a && b` the code is a, AndJump, b,
                // CheckBool, and the jump at 1 gets target 4.
                code[p.jump].target = static_cast<uint32_t>(code.size());
                return;
            }
            size_t n = code.size();
            // Two literals in a row at the end are exactly this operator's operands. `1 + 2 + x`
            // becomes `3 + x`, but `x + 1 + 2` stays as written, because its second `+` follows a
            // Binary entry. Folding shortens only the tail after the last jump or operator, so
            // stored jump indexes and targets stay right.
            if (n >= 2 && code[n - 1].kind == ChainKind::Operand && code[n - 2].kind == ChainKind::Operand &&
                code[n - 1].operand->kind == ExprKind::Literal && code[n - 2].operand->kind == ExprKind::Literal) {
                if (auto v = fold_binary(p.op, code[n - 2].operand->value, code[n - 1].operand->value)) {
                    Expr* lit = literal(std::move(*v), code[n - 2].operand->pos);
                    code.pop_back();
                    code.back().operand = lit;
                    return;
                }
            }
            code.push_back({ChainKind::Binary, p.op, p.pos, nullptr, 0});
        };
        size_t operators = 0;
        bool has_jumps = false;
        while (int prec = precedence(kind())) {
            Pending p{binary_op(kind()), prec, peek().pos};
            next();
            // `>=` makes equal precedence group to the left: `a - b - c` emits the first minus
            // before the second is pushed. In `a + b * c` the `+` (10) stays pending below `*`
            // (11), giving a b c * +.
            while (!ops.empty() && ops.back().prec >= prec) {
                emit(ops.back());
                ops.pop_back();
            }
            if (p.op == Op::And || p.op == Op::Or) {
                has_jumps = true;
                // The jump goes between the two operands, so the right one can be skipped. Its
                // target is unknown until emit reaches the operator.
                p.jump = code.size();
                code.push_back({p.op == Op::And ? ChainKind::AndJump : ChainKind::OrJump, p.op, p.pos, nullptr, 0});
            }
            ops.push_back(p);
            Expr* rhs = parse_unary();
            code.push_back({ChainKind::Operand, Op::Add, rhs->pos, rhs, 0});
            ++operators;
        }
        while (!ops.empty()) {
            emit(ops.back());
            ops.pop_back();
        }
        // Everything folded into one literal.
        if (code.size() == 1) return code[0].operand;
        // Has to come before `code` is moved into a Chain node below.
        std::vector<NumberOp> numbers = number_code(code);
        uint32_t number_ops = 0;
        for (const NumberOp& n : numbers) number_ops += n.counted();
        // Short runs become a small tree (bounded depth, cheaper to evaluate);
        // long runs stay postfix code evaluated without recursion.
        if (operators <= kMaxTreeOperators) {
            // Replays the postfix code on a stack of nodes. Jump entries are skipped, since a
            // Binary node for And or Or has both sides at hand. The right operand was pushed last,
            // so it is popped first.
            std::vector<Expr*> stack;
            for (const ChainOp& op : code) {
                if (op.kind == ChainKind::Operand) {
                    stack.push_back(op.operand);
                } else if (op.kind == ChainKind::Binary || op.kind == ChainKind::CheckBool) {
                    Expr* e = node(ExprKind::Binary, op.pos);
                    e->op = op.op;
                    e->b = stack.back();
                    stack.pop_back();
                    e->a = stack.back();
                    stack.back() = e;
                }
            }
            // Goes on the root only and covers the whole run; the nodes below it keep theirs
            // empty.
            stack.back()->numbers = std::move(numbers);
            stack.back()->number_ops = number_ops;
            return stack.back();
        }
        (void)has_jumps;
        Expr* e = node(ExprKind::Chain, first->pos);
        e->chain = std::move(code);
        e->numbers = std::move(numbers);
        e->number_ops = number_ops;
        return e;
    }

    // A run's code as NumberOps, when it has two or more operators (one where an operand reads
    // an item), all dispatchable, over number literals, locals and items of locals at literal
    // indexes alone, and needs no deeper stack than the evaluator's; else nothing.
    static std::vector<NumberOp> number_code(const std::vector<ChainOp>& code) {
        // An empty result means the run has no number code. Entries hold copied slots and
        // constants, not pointers to nodes.
        std::vector<NumberOp> out;
        size_t depth = 0, max_depth = 0, operators = 0;
        bool reads_items = false;
        for (const ChainOp& op : code) {
            NumberOp n{};
            if (op.kind == ChainKind::Operand) {
                const Expr* x = op.operand;
                const bool on_local = x->kind == ExprKind::Postfix && x->post.size() == 1 &&
                                      x->a->kind == ExprKind::Local;
                if (x->kind == ExprKind::Local) {
                    n.kind = NumberOp::Local;
                    n.slot = x->slot;
                } else if (on_local && x->post[0].kind == PostKind::Index && x->post[0].index->kind == ExprKind::Literal &&
                           x->post[0].index->value.is_int()) {
                    n.kind = NumberOp::LocalIndex;
                    n.slot = x->a->slot;
                    n.i = x->post[0].index->value.as_int();
                    reads_items = true;
                } else if (x->kind == ExprKind::Literal && x->value.is_int()) {
                    n.kind = NumberOp::Int;
                    n.i = x->value.as_int();
                } else if (x->kind == ExprKind::Literal && x->value.is_float()) {
                    n.kind = NumberOp::Float;
                    n.f = x->value.as_float();
                } else {
                    // One unsuitable operand rules out the whole run. A parenthesised part that
                    // did not fold counts as one, as `(a + b) * c` has a Binary node for its left
                    // operand.
                    return {};
                }
                // Tracks the stack height: an operand adds one, an operator takes two and leaves
                // one. `a * b + c` peaks at 2, `a + b * c` at 3.
                max_depth = std::max(max_depth, ++depth);
            } else if (op.kind == ChainKind::Binary && op_dispatchable(op.op)) {
                n.kind = NumberOp::Operator;
                n.op = op.op;
                --depth;
                ++operators;
            } else {
                // Jumps and CheckBool end up here too, so runs with `&&` or `||` never get number
                // code.
                return {};
            }
            out.push_back(n);
        }
        // `x + 1` is turned down with its single operator, while `x[0] + 1` is accepted because it
        // reads an item.
        if (operators < (reads_items ? 1 : 2) || max_depth > kMaxNumberDepth) return {};
        return out;
    }

    // A prefix operator applies to a whole postfix run, so `-a.b` negates `a.b`, and it binds
    // tighter than any binary operator.
    Expr* parse_unary() {
        Tok k = kind();
        if (k == Tok::Minus || k == Tok::Plus || k == Tok::Bang) {
            ScriptPosition pos = peek().pos;
            next();
            Level lv(*this);
            // The magnitude of INT64_MIN is one more than the largest int64, so it can't be read
            // as a positive literal and then negated. The minus and the token are taken together
            // here; parse_primary rejects the token anywhere else.
            if (k == Tok::Minus && kind() == Tok::IntMinMagnitude) {
                next();
                return literal(ScriptValue::integer(INT64_MIN), pos);
            }
            Expr* operand = parse_unary();
            Op op = k == Tok::Minus ? Op::Neg : k == Tok::Plus ? Op::Plus : Op::Not;
            if (operand->kind == ExprKind::Literal)
                if (auto v = fold_unary(op, operand->value)) return literal(std::move(*v), pos);
            Expr* e = node(ExprKind::Unary, pos);
            e->op = op;
            e->a = operand;
            return e;
        }
        return parse_postfix();
    }

    // Used for calls, method calls and path calls. `()` gives an empty list, and a trailing comma
    // is allowed.
    std::vector<Expr*> parse_args() {
        Level lv(*this);
        expect(Tok::LParen, "'('");
        std::vector<Expr*> args;
        while (kind() != Tok::RParen) {
            args.push_back(parse_expr());
            if (!accept(Tok::Comma)) break;
        }
        expect(Tok::RParen, "')'");
        return args;
    }

    // Collects all of `.name`, `.name(..)` and `[..]` after a primary into one flat node, in
    // source order. A primary with nothing after it is returned as it is, without using up a
    // level.
    Expr* parse_postfix() {
        Expr* base = parse_primary();
        if (kind() != Tok::Dot && kind() != Tok::LBracket) return base;
        Level lv(*this);
        Expr* e = node(ExprKind::Postfix, base->pos);
        e->a = base;
        while (kind() == Tok::Dot || kind() == Tok::LBracket) {
            if (accept(Tok::Dot)) {
                ScriptPosition pos = peek().pos;
                if (kind() != Tok::Ident) unexpected("a property or method name");
                std::string name = next().text;
                if (kind() == Tok::LParen) {
                    // Read before `name` is moved into the op.
                    bool named_call = name == "call";
                    PostfixOp op{PostKind::Method, pos, std::move(name), nullptr, {}, -1, named_call, {}};
                    op.args = parse_args();
                    e->post.push_back(std::move(op));
                } else {
                    // Also built before `name` is moved away in the next statement.
                    std::string getter = "get$" + name;
                    e->post.push_back(
                        PostfixOp{PostKind::Prop, pos, std::move(name), nullptr, {}, -1, false, std::move(getter)});
                }
            } else {
                ScriptPosition pos = peek().pos;
                next();
                Level inner(*this);
                PostfixOp op{PostKind::Index, pos, {}, nullptr, {}, -1, false, {}};
                op.index = parse_expr();
                expect(Tok::RBracket, "']'");
                e->post.push_back(std::move(op));
            }
        }
        postfix_nodes_.push_back(e);
        return e;
    }

    Expr* parse_primary() {
        const Token& t = peek();
        ScriptPosition pos = t.pos;
        switch (t.kind) {
            case Tok::Int: return literal(ScriptValue::integer(next().int_value), pos);
            case Tok::Float: return literal(ScriptValue::floating(next().float_value), pos);
            case Tok::String: return literal(ScriptValue::string(next().text), pos);
            case Tok::Char: return literal(ScriptValue::character(next().char_value), pos);
            case Tok::True: next(); return literal(ScriptValue::boolean(true), pos);
            case Tok::False: next(); return literal(ScriptValue::boolean(false), pos);
            case Tok::IntMinMagnitude: fail("Integer literal out of range: " + t.text, pos);
            case Tok::LParen: {
                next();
                // `()` is the default ScriptValue.
                if (accept(Tok::RParen)) return literal(ScriptValue(), pos);
                Level lv(*this);
                // Parentheses leave no node of their own: the inner expression becomes one operand
                // of the outer run. That is how `(1 + 2) * 3` still folds to 9.
                Expr* e = parse_expr();
                expect(Tok::RParen, "')'");
                return e;
            }
            case Tok::LBracket: {
                next();
                Level lv(*this);
                Expr* e = node(ExprKind::ArrayLit, pos);
                while (kind() != Tok::RBracket) {
                    e->list.push_back(parse_expr());
                    if (!accept(Tok::Comma)) break;
                }
                expect(Tok::RBracket, "']'");
                return e;
            }
            case Tok::MapStart: {
                next();
                Level lv(*this);
                Expr* e = node(ExprKind::MapLit, pos);
                while (kind() != Tok::RBrace) {
                    const Token& k = peek();
                    // Keys may be reserved words and keywords as well as identifiers, unlike names
                    // after a `.`. The range test needs the keyword kinds from Let to False to
                    // stay contiguous in the enum.
                    bool word = k.kind == Tok::Ident || k.kind == Tok::Reserved ||
                                (k.kind >= Tok::Let && k.kind <= Tok::False);
                    if (!word && k.kind != Tok::String) unexpected("a property name");
                    std::string key = k.text;
                    for (const auto& existing : e->keys)
                        if (existing == key) fail(fmt::format("Duplicated property '{}' in object map literal", key), k.pos);
                    next();
                    expect(Tok::Colon, "':'");
                    // `keys` and `list` are filled in parallel: the value of `keys[i]` is
                    // `list[i]`.
                    e->keys.push_back(std::move(key));
                    e->list.push_back(parse_expr());
                    if (!accept(Tok::Comma)) break;
                }
                expect(Tok::RBrace, "'}'");
                return e;
            }
            case Tok::LBrace: return parse_block();
            case Tok::If: return parse_if();
            case Tok::While: {
                next();
                Expr* e = node(ExprKind::While, pos);
                // Parsed before the loop depth goes up, so a `break` in the condition refers to an
                // outer loop, if there is one.
                e->a = parse_expr();
                ++cur_->loop_depth;
                e->b = parse_block();
                --cur_->loop_depth;
                return e;
            }
            case Tok::Loop: {
                next();
                Expr* e = node(ExprKind::Loop, pos);
                ++cur_->loop_depth;
                e->b = parse_block();
                --cur_->loop_depth;
                return e;
            }
            case Tok::Do: {
                next();
                Expr* e = node(ExprKind::DoWhile, pos);
                ++cur_->loop_depth;
                e->b = parse_block();
                --cur_->loop_depth;
                // `flag` set means the loop runs until the condition holds, clear means while it
                // holds.
                if (accept(Tok::Until)) e->flag = true;
                else expect(Tok::While, "'while' or 'until'");
                e->a = parse_expr();
                return e;
            }
            case Tok::For: return parse_for();
            case Tok::Pipe:
            case Tok::OrOr: return parse_closure();
            case Tok::Ident: return parse_name();
            case Tok::Reserved: fail(fmt::format("'{}' is a reserved keyword", t.text), pos);
            default: unexpected("an expression");
        }
    }

    Expr* parse_if() {
        // else-if chains are parsed and linked iteratively.
        Expr* root = nullptr;
        // The last If so far; the next one is hung on its `c`. Looping this way keeps a long
        // else-if chain from nesting calls, and only the blocks themselves take a level.
        Expr* tail = nullptr;
        for (;;) {
            ScriptPosition pos = peek().pos;
            expect(Tok::If, "'if'");
            Expr* e = node(ExprKind::If, pos);
            e->a = parse_expr();
            e->b = parse_block();
            if (!root) root = e;
            else tail->c = e;
            tail = e;
            if (!accept(Tok::Else)) break;
            if (kind() == Tok::If) continue;
            e->c = parse_block();
            break;
        }
        return root;
    }

    Expr* parse_for() {
        ScriptPosition pos = peek().pos;
        next();
        std::string var, counter;
        if (accept(Tok::LParen)) {
            var = ident("a variable name");
            expect(Tok::Comma, "','");
            counter = ident("a counter name");
            expect(Tok::RParen, "')'");
        } else {
            var = ident("a variable name");
        }
        expect(Tok::In, "'in'");
        Expr* e = node(ExprKind::For, pos);
        // The iterated expression comes before the loop variables are declared, so in `for x in x`
        // the second `x` is an outer one.
        e->a = parse_expr();
        // The loop variables get a block of their own around the body's, so they are gone after
        // the loop and a `let` in the body may shadow them.
        cur_->blocks.emplace_back();
        e->decl = declare(var, false);
        e->slot = e->decl->slot;
        if (!counter.empty()) {
            e->decl2 = declare(counter, false);
            e->slot2 = e->decl2->slot;
        }
        ++cur_->loop_depth;
        e->b = parse_block();
        --cur_->loop_depth;
        cur_->blocks.pop_back();
        return e;
    }

    // The body is a full expression, so `|x| x + 1` takes in the whole sum.
    Expr* parse_closure() {
        ScriptPosition pos = peek().pos;
        Level lv(*this);
        auto def = std::make_unique<FnDef>();
        def->is_closure = true;
        def->name = "anonymous";
        def->pos = pos;
        FnScope fs;
        fs.parent = cur_;
        fs.is_closure = true;
        fs.blocks.emplace_back();
        FnScope* saved = cur_;
        cur_ = &fs;
        // An empty `||` arrives as a single token and so skips the parameter list.
        if (!accept(Tok::OrOr)) {
            expect(Tok::Pipe, "'|'");
            parse_params(*def, Tok::Pipe);
            expect(Tok::Pipe, "'|'");
        }
        def->body = parse_expr();
        def->num_slots = fs.num_slots;
        // Complete only after the body is parsed, since captures and free names are added as the
        // body mentions them.
        def->upvalues = std::move(fs.upvalues);
        def->globals = std::move(fs.globals);
        cur_ = saved;
        Expr* e = node(ExprKind::Closure, pos);
        // The index of this closure's definition in the unit. Closures nested in the body were
        // added while it was parsed, so they have lower indexes.
        e->slot = static_cast<uint32_t>(u_.closures.size());
        u_.closures.push_back(std::move(def));
        return e;
    }

    Expr* parse_name() {
        ScriptPosition pos = peek().pos;
        std::string name = next().text;
        if (accept(Tok::PathSep)) {
            ScriptPosition ipos = peek().pos;
            if (kind() != Tok::Ident) unexpected("a name after '::'");
            std::string item = next().text;
            if (kind() == Tok::LParen) {
                // Placed at the item's name, while a PathRef takes the position of the namespace.
                Expr* e = node(ExprKind::PathCall, ipos);
                e->ns = std::move(name);
                e->name = std::move(item);
                e->list = parse_args();
                return e;
            }
            if (kind() == Tok::PathSep) fail("Nested namespaces are not supported", peek().pos);
            Expr* e = node(ExprKind::PathRef, pos);
            e->ns = std::move(name);
            e->name = std::move(item);
            return e;
        }
        if (kind() == Tok::LParen) {
            Expr* e = node(ExprKind::Call, pos);
            e->name = name;
            // The callee as a variable: a local or captured one if visible, else a global. Any
            // script function of that name is bound separately, in fix_calls.
            e->a = resolve_visible(name, pos);
            if (!e->a) {
                e->a = node(ExprKind::Global, pos);
                e->a->name = name;
                e->a->slot = global_slot(name);
            }
            e->list = parse_args();
            call_nodes_.push_back(e);
            return e;
        }
        return resolve_var(name, pos);
    }

    // Runs after the whole script is read, when every function and its parameter count are known,
    // so functions can call each other whatever their order.
    void fix_calls() {
        for (Expr* e : call_nodes_) {
            e->script_fn = u_.find_fn(e->name, e->list.size());
            if (e->script_fn >= 0) e->fn = u_.fns[e->script_fn].get();
        }
        for (Expr* e : postfix_nodes_)
            for (auto& op : e->post)
                if (op.kind == PostKind::Method) op.script_fn = u_.find_fn(op.name, op.args.size() + 1);
        for (auto* defs : {&u_.fns, &u_.closures})
            for (auto& def : *defs)
                for (const VarDecl* d : def->param_decls) def->captures_params = def->captures_params || d->captured;
    }

    std::vector<Token> toks_;
    // Never goes beyond the last token. Code reading `toks_[i_ - 1]` relies on at least one token
    // having been consumed.
    size_t i_ = 0;
    ScriptUnit& u_;
    FnScope* cur_ = nullptr;
    // Levels now open in the current function or top script, changed by Level and swapped out by
    // parse_fn.
    int depth_ = 0;
    int max_depth_ = kMaxExprDepth;
    // Calls and postfix runs in the order they were completed, kept so that fix_calls need not
    // walk the tree.
    std::vector<Expr*> call_nodes_;
    std::vector<Expr*> postfix_nodes_;
    absl::flat_hash_map<std::string, uint32_t> global_index_;
};

}  // namespace

std::expected<std::shared_ptr<ScriptUnit>, ScriptEvalError> parse_script(std::string_view source,
                                                                          std::string_view source_name,
                                                                          bool has_source_name) {
    auto toks = tokenize(source);
    if (!toks) return std::unexpected(std::move(toks.error()));
    auto unit = std::make_shared<ScriptUnit>();
    unit->source_name = std::string(source_name);
    unit->has_source_name = has_source_name;
    // Only ParseFail is turned into a result; anything else, such as a failed allocation, goes on
    // to the caller. On an error the partly filled unit is dropped with its shared_ptr.
    try {
        Parser(std::move(*toks), *unit).run();
    } catch (ParseFail& f) {
        return std::unexpected(std::move(f.error));
    }
    return unit;
}

}  // namespace marrowvine::lang
