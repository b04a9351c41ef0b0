/*
 * Turns expression text into a MathExpr that run_rows can execute. MathExpr::parse tokenizes the
 * text and hands the tokens to a Parser, whose parse_expr climbs operator precedence and emits
 * each operator after its operands, so program_ comes out in postfix order. finish then calls
 * fuse, which folds operand pushes into the operators that follow them and checks the resulting
 * steps once. Failures travel back as MathParseError values with a byte offset, to which parse
 * adds the column. A Parser serves one expression, since finish moves expr_ out of it.
 */
#include "value/math_expr/math_parser.hpp"

#include <charconv>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace marrowvine::value::math_expr {

using lexer::Token;
using lexer::TokenKind;
using Kind = MathParseErrorKind::Kind;

namespace {

// What subject and detail mean depends on the kind, as to_string reads them: for Unexpected,
// detail is what would have been accepted; for Mismatch, subject is the opener and detail the
// closer.
std::unexpected<MathParseError> fail(Kind kind, std::size_t offset, std::string subject = {},
                                     std::string detail = {}) {
    MathParseError e;
    e.kind.kind = kind;
    e.kind.subject = std::move(subject);
    e.kind.detail = std::move(detail);
    e.offset = offset;
    return std::unexpected(std::move(e));
}

// For the kinds that report a limit, count is the maximum allowed. WrongArity, built in
// parse_call, uses the same field for the number of arguments given.
std::unexpected<MathParseError> fail_count(Kind kind, std::size_t offset, std::size_t count) {
    MathParseError e;
    e.kind.kind = kind;
    e.kind.count = count;
    e.offset = offset;
    return std::unexpected(std::move(e));
}

std::string function_list() {
    std::string out;
    for (const auto& f : registry::FUNCTIONS) {
        if (!out.empty()) out += ", ";
        out += f.name;
    }
    return out;
}

}  // namespace

// Each case reads the fields that the code raising that kind has filled in. A kind without a case
// here would yield an empty message.
std::string MathParseErrorKind::to_string() const {
    switch (kind) {
        case Kind::Empty: return "the expression is empty";
        case Kind::UnexpectedChar: return fmt::format("unexpected character '{}'", subject);
        case Kind::InvalidNumber: return fmt::format("invalid number '{}'", subject);
        case Kind::Unexpected: return fmt::format("unexpected {}; expected {}", subject, detail);
        case Kind::MissingOperator:
            return fmt::format(
                "missing operator before {}; implicit multiplication is not supported, write '*' explicitly", subject);
        case Kind::UnknownFunction: return fmt::format("unknown function '{}'; available functions: {}", subject, detail);
        case Kind::WrongArity: return fmt::format("function '{}' takes {}, got {}", subject, arity.to_string(), count);
        case Kind::SignedArgument:
            return fmt::format("'{}' without parentheses cannot take a signed argument; write {}(-...)", subject, subject);
        case Kind::NeedsParentheses:
            return fmt::format("function '{}' takes {} and needs parentheses: {}(a, b)", subject, arity.to_string(),
                               subject);
        case Kind::Unclosed: return fmt::format("unclosed '{}'", subject);
        case Kind::Mismatch: return fmt::format("'{}' does not match '{}'", subject, detail);
        case Kind::Unmatched: return fmt::format("unmatched '{}'", subject);
        case Kind::InvalidPath: return fmt::format("invalid access path: {}", subject);
        case Kind::InvalidIndex: return fmt::format("invalid index '{}'; an index is an integer such as [0]", subject);
        case Kind::UnterminatedString: return "unterminated string";
        case Kind::InvalidEscape: return fmt::format("invalid escape '\\{}'; supported: \\\\, \\\", \\'", subject);
        case Kind::TooDeep: return fmt::format("the expression is nested deeper than {} levels", count);
        case Kind::TooManyVariables: return fmt::format("too many distinct variables (at most {})", count);
        case Kind::TooManyArguments: return fmt::format("too many function arguments (at most {})", count);
    }
    return {};
}

// Accepts ASCII only, so the Greek constant names, which the lexer also delivers as Name tokens,
// are refused as keys after a dot.
bool is_ascii_identifier(std::string_view text) {
    if (text.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(text[0])) return false;
    for (char c : text.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::expected<MathExpr, MathParseError> MathExpr::parse(std::string_view text) {
    // Lexer and parser report byte offsets only; the column is added here, in one place for all
    // failures, and counts characters from 1.
    auto with_column = [&](MathParseError e) {
        e.column = base::utf8::count_chars(text, e.offset) + 1;
        return std::unexpected(std::move(e));
    };
    // Without this scan a blank text would reach the parser as a lone End token and be reported as
    // unexpected instead of empty.
    bool blank = true;
    for (std::size_t i = 0; i < text.size();) {
        auto d = base::utf8::decode(text, i);
        if (!base::utf8::is_white_space(d.code)) {
            blank = false;
            break;
        }
        i += d.size;
    }
    if (blank) {
        MathParseError e;
        e.kind.kind = Kind::Empty;
        return with_column(std::move(e));
    }
    std::vector<Token> tokens;
    MathParseError lex_error;
    if (!lexer::tokenize(text, tokens, lex_error)) return with_column(std::move(lex_error));
    parser::Parser p(std::move(tokens));
    auto result = p.finish();
    if (!result) return with_column(std::move(result.error()));
    return result;
}

namespace {

// The position of a basic operator in + - * / ^, or -1.
int basic_position(char symbol) {
    // The positions must follow the order of the codes within each family, because shifted adds
    // them to the family's first code: '*' is 2, and AddConst + 2 is MulConst. Other symbols, such
    // as '%', get -1 and run as BinaryFn.
    switch (symbol) {
        case '+': return 0;
        case '-': return 1;
        case '*': return 2;
        case '/': return 3;
        case '^': return 4;
        default: return -1;
    }
}

FusedOp::Code shifted(FusedOp::Code base, int position) {
    return static_cast<FusedOp::Code>(static_cast<int>(base) + position);
}

}  // namespace

// Rebuilds fused_ from program_, then simulates its stack use to set well_formed_, without which
// run_rows refuses to run. For x * 2 + y the program is x, 2, *, y, +. The * absorbs both pushes
// and becomes VarMulConst, the + absorbs y and becomes AddVar, and two steps remain of five. This
// works because in postfix order the step just before an operator is the last one of its right
// operand.
void MathExpr::fuse() {
    using C = FusedOp::Code;
    fused_.clear();
    fused_.reserve(program_.size());
    for (std::size_t i = 0; i < program_.size(); ++i) {
        const Instr& in = program_[i];
        FusedOp op;
        // Fused steps no longer line up with program_, so each keeps the index of the instruction
        // it came from; in x * 2 + y these are 2 and 4.
        op.at = static_cast<std::uint32_t>(i);
        switch (in.op) {
            case Instr::Op::Const:
                op.code = C::PushConst;
                op.value = in.value;
                break;
            case Instr::Op::Var:
                op.code = C::PushVar;
                op.var = in.index;
                break;
            case Instr::Op::Unary:
                if (in.symbol != '-') continue;  // unary plus leaves the value as it is
                op.code = C::Neg;
                break;
            case Instr::Op::Binary: {
                const int position = basic_position(in.symbol);
                if (position < 0) {
                    op.code = C::BinaryFn;
                    op.binary = in.binary;
                    break;
                }
                // An operand pushed just before the operator becomes part of it.
                if (!fused_.empty() && fused_.back().code == C::PushConst) {
                    op.code = shifted(C::AddConst, position);
                    op.value = fused_.back().value;
                    fused_.pop_back();
                } else if (!fused_.empty() && fused_.back().code == C::PushVar) {
                    op.code = shifted(C::AddVar, position);
                    op.var = fused_.back().var;
                    fused_.pop_back();
                } else {
                    // The right operand is itself computed, as in a - (b + c), so both operands
                    // stay on the stack and the left one is not examined.
                    op.code = shifted(C::Add, position);
                    break;
                }
                // ... and a variable pushed just before that becomes its left operand.
                if (!fused_.empty() && fused_.back().code == C::PushVar) {
                    // With the right operand's single push gone, the last step belongs to the left
                    // operand; if that is a variable push, it is the whole operand. A constant on
                    // the left is not absorbed: 2 * x stays PushConst 2 and MulVar x.
                    const std::uint32_t left = fused_.back().var;
                    fused_.pop_back();
                    // Tells the *Var family from the *Const family, which needs AddVar to be
                    // declared after all *Const codes. The right variable must move to var2 before
                    // var takes the left one.
                    if (op.code >= C::AddVar) {
                        op.code = shifted(C::VarAddVar, position);
                        op.var2 = op.var;
                    } else {
                        op.code = shifted(C::VarAddConst, position);
                    }
                    op.var = left;
                }
                break;
            }
            case Instr::Op::Call:
                op.code = C::Call;
                op.argc = in.argc;
                op.function = in.function;
                break;
        }
        fused_.push_back(op);
    }
    // Check every step's stack use once: underflow, the depth bound, variable indexes, the result.
    std::size_t h = 0;
    // Cleared first, so that each early return below leaves the program marked as unfit.
    well_formed_ = false;
    for (const FusedOp& op : fused_) {
        std::size_t pops = 0;
        std::size_t pushes = 0;
        switch (op.code) {
            case C::PushConst: pushes = 1; break;
            case C::PushVar: pushes = 1; break;
            case C::Neg: pops = 1; pushes = 1; break;
            case C::Call: pops = op.argc; pushes = 1; break;
            case C::BinaryFn:
            case C::Add:
            case C::Sub:
            case C::Mul:
            case C::Div:
            case C::Pow: pops = 2; pushes = 1; break;
            case C::VarAddConst:
            case C::VarSubConst:
            case C::VarMulConst:
            case C::VarDivConst:
            case C::VarPowConst:
            case C::VarAddVar:
            case C::VarSubVar:
            case C::VarMulVar:
            case C::VarDivVar:
            case C::VarPowVar: pushes = 1; break;
            default: pops = 1; pushes = 1; break;  // the *Const and *Var forms
        }
        // Depends on the declaration order of the codes: those from AddVar on read var, and those
        // from VarAddVar on read var2 as well.
        const bool reads_var = op.code == C::PushVar || op.code >= C::AddVar;
        if (reads_var && op.var >= vars_.size()) return;
        if (op.code >= C::VarAddVar && op.var2 >= vars_.size()) return;
        if (op.code == C::BinaryFn && op.binary == nullptr) return;
        if (op.code == C::Call && op.function == nullptr) return;
        if (h < pops) return;
        h = h - pops + pushes;
        // emit measured max_depth_ on the unfused program. Fusing only takes pushes away, so the
        // bound still holds, and a stack sized by it is large enough.
        if (h > max_depth_) return;
    }
    // Exactly one value must remain, since run_rows copies level 0 as the result. An empty program
    // ends at 0 and is refused.
    well_formed_ = h == 1;
}

namespace parser {

std::expected<MathExpr, MathParseError> Parser::finish() {
    if (auto s = parse_expr(0); !s) return std::unexpected(std::move(s.error()));
    const Token& t = current();
    switch (t.kind) {
        case TokenKind::End: break;
        case TokenKind::Close: return fail(Kind::Unmatched, t.offset, std::string(1, t.symbol));
        // A value or an opener right after a complete expression, as in 2 x or 2 (3), looks like
        // implicit multiplication and gets its own message.
        case TokenKind::Number:
        case TokenKind::Name:
        case TokenKind::Str:
        case TokenKind::Open: return fail(Kind::MissingOperator, t.offset, lexer::describe(t));
        default:
            return fail(Kind::Unexpected, t.offset, lexer::describe(t), "an operator or the end of the expression");
    }
    // fuse reads program_, vars_ and max_depth_, so it has to wait until the last instruction has
    // been emitted.
    expr_.fuse();
    return std::move(expr_);
}

// Appends an instruction and tracks the stack height it leaves: its operands go and one result
// comes. For 1 + (2 * 3) the height runs 1, 2, 3, 2, 1, so max_depth_ becomes 3. Operands must be
// emitted before their operator for this count to hold.
void Parser::emit(Instr instr) {
    std::size_t removed = instr.removed();
    depth_ = (depth_ >= removed ? depth_ - removed : 0) + 1;
    if (depth_ > expr_.max_depth_) expr_.max_depth_ = depth_;
    expr_.program_.push_back(instr);
}

// Parses one operand, then takes binary operators for as long as their precedence is at least
// min_strength, parsing each right side by recursion. On success the current token is the first
// one that does not belong to the expression, and the caller decides whether it may stand there.
Status Parser::parse_expr(std::uint16_t min_strength) {
    ++nesting_;
    // Bounds the recursion and so the use of the call stack. Brackets, arguments, signs and right
    // operands each add a level: a + b reaches 2, and a longer chain of equal left-associative
    // operators stays there. Error returns skip the decrement at the end, which does not matter
    // because they abandon the parse.
    if (nesting_ > MAX_NESTING) return fail_count(Kind::TooDeep, current().offset, MAX_NESTING);
    const Token& t = current();
    switch (t.kind) {
        case TokenKind::Number: {
            Instr in{Instr::Op::Const};
            in.value = t.number;
            advance();
            emit(in);
            break;
        }
        case TokenKind::Op:
            if (t.symbol == '-' || t.symbol == '+') {
                const UnaryOp* op = registry::find_unary(t.symbol);
                advance();
                // The operand takes only operators at least as strong as the sign. Weaker ones are
                // left to the loop below and apply to the signed value.
                if (auto s = parse_expr(op->precedence); !s) return s;
                Instr in{Instr::Op::Unary};
                in.unary = op;
                in.symbol = op->symbol;
                emit(in);
                break;
            }
            return fail(Kind::Unexpected, t.offset, lexer::describe(t), "a number, a variable, a function or '('");
        case TokenKind::Open: {
            char open = t.symbol;
            std::size_t offset = t.offset;
            advance();
            // Brackets emit no instruction of their own; the grouping survives only in the order
            // of the program.
            if (auto s = parse_expr(0); !s) return s;
            if (auto s = expect_close(open, offset); !s) return s;
            break;
        }
        case TokenKind::Name: {
            const Token& name = t;
            advance();
            if (auto s = parse_name(name); !s) return s;
            break;
        }
        default:
            return fail(Kind::Unexpected, t.offset, lexer::describe(t), "a number, a variable, a function or '('");
    }
    while (true) {
        const Token& op_tok = current();
        if (op_tok.kind != TokenKind::Op) break;
        const BinaryOp* op = registry::find_binary(op_tok.symbol);
        if (op == nullptr || op->precedence < min_strength) break;
        std::size_t offset = op_tok.offset;
        advance();
        // A left-associative operator admits only stronger ones on its right. If its precedence
        // were 10, the b in a - b - c would be parsed with bound 11, so the second minus returns
        // to this loop and gives (a - b) - c. A right-associative one passes 10 and gives a ^ (b ^
        // c). The cap keeps 65535 + 1 from wrapping to 0, which would admit every operator.
        std::uint16_t next = op->right_associative
                                 ? op->precedence
                                 : static_cast<std::uint16_t>(op->precedence == 65535 ? 65535 : op->precedence + 1);
        if (auto s = parse_expr(next); !s) return s;
        Instr in{Instr::Op::Binary};
        in.offset = offset;
        in.binary = op;
        in.symbol = op->symbol;
        emit(in);
    }
    --nesting_;
    return {};
}

// Resolves a name in a fixed order: function, Greek constant, variable. A function's name
// therefore cannot serve as a variable, and the two Greek letters are constants even if a variable
// has that name.
Status Parser::parse_name(const Token& name) {
    if (const FunctionDef* f = registry::find_function(name.text)) return parse_call(*f, name.offset);
    if (name.text == "\u03c0" || name.text == "\u03c6") {
        Instr in{Instr::Op::Const};
        in.value = registry::find_constant(name.text)->value;
        emit(in);
        return {};
    }
    VarRef ref;
    // Unlike the Greek letters, e and pi still take a slot as variables; the constant's value only
    // travels along in the reference.
    if (name.text == "e" || name.text == "pi") ref.constant = registry::find_constant(name.text)->value;
    std::string key(name.text);
    // A slot belongs to a distinct name, while vars_ gets one entry per mention: a.x + a.y uses
    // one slot and two references. The limit therefore counts names and is tested only when a new
    // one appears.
    auto it = slots_.find(key);
    std::uint32_t slot;
    if (it == slots_.end()) {
        slot = static_cast<std::uint32_t>(expr_.names_.size());
        if (slot >= MAX_VARIABLES) return fail_count(Kind::TooManyVariables, name.offset, MAX_VARIABLES);
        slots_.emplace(key, slot);
        expr_.names_.push_back(std::move(key));
    } else {
        slot = it->second;
    }
    if (auto s = parse_path(ref.path); !s) return s;
    // parse_path has already consumed an attached '[', so one seen here follows white space.
    // Another bracket makes the name look like a call, as in foo(1) with no such function. After a
    // path, as in a.b(1), the bracket is left to the caller.
    if (ref.path.empty()) {
        const Token& t = current();
        if (t.kind == TokenKind::Open) {
            if (t.symbol == '[' && t.spaced)
                return fail(Kind::InvalidPath, t.offset, "no whitespace is allowed before '[' in an access path");
            if (t.symbol != '[') return fail(Kind::UnknownFunction, name.offset, std::string(name.text), function_list());
        }
    }
    ref.offset = name.offset;
    ref.slot = static_cast<std::uint16_t>(slot);
    Instr in{Instr::Op::Var};
    in.index = static_cast<std::uint32_t>(expr_.vars_.size());
    expr_.vars_.push_back(std::move(ref));
    emit(in);
    return {};
}

namespace {

// An index written as ASCII digits, with the sign applied before the range check.
std::optional<std::int64_t> parse_index(std::string_view digits, bool negative) {
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
    constexpr std::uint64_t max_pos = static_cast<std::uint64_t>(INT64_MAX);
    if (!negative) {
        if (magnitude > max_pos) return std::nullopt;
        return static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max_pos + 1) return std::nullopt;
    // A magnitude of 9223372036854775808 exists only as a negative index. It is returned as
    // INT64_MIN directly, since it does not fit in int64_t before the negation.
    return magnitude == max_pos + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
}

}  // namespace

// Reads .key, [n] and ["key"] segments as long as each is attached to what precedes it; white
// space ends the path without an error. Inside the brackets spacing is not checked, so a[ 0 ] is
// accepted. a.b[-1] gives the key b and the index -1.
Status Parser::parse_path(std::vector<PathSeg>& path) {
    while (true) {
        const Token& t = current();
        if (t.spaced) return {};
        if (t.kind == TokenKind::Dot) {
            advance();
            const Token& key = current();
            if (key.kind != TokenKind::Name || key.spaced || !is_ascii_identifier(key.text))
                return fail(Kind::InvalidPath, key.offset, "expected a key name after '.'");
            path.push_back(PathSeg::make_key(std::string(key.text)));
            advance();
        } else if (t.kind == TokenKind::Open && t.symbol == '[') {
            std::size_t open_offset = t.offset;
            advance();
            const Token& inner = current();
            if (inner.kind == TokenKind::Number) {
                auto idx = parse_index(inner.text, false);
                if (!idx) return fail(Kind::InvalidIndex, inner.offset, std::string(inner.text));
                path.push_back(PathSeg::make_index(*idx));
                advance();
            } else if (inner.kind == TokenKind::Op && inner.symbol == '-' && position_ + 1 < tokens_.size() &&
                       tokens_[position_ + 1].kind == TokenKind::Number) {
                advance();
                const Token& num = current();
                auto idx = parse_index(num.text, true);
                if (!idx) return fail(Kind::InvalidIndex, num.offset, std::string(num.text));
                path.push_back(PathSeg::make_index(*idx));
                advance();
            } else if (inner.kind == TokenKind::Str) {
                path.push_back(PathSeg::make_key(inner.content));
                advance();
            } else {
                return fail(Kind::InvalidPath, inner.offset, "expected an integer index or a quoted key inside [...]");
            }
            const Token& close = current();
            if (close.kind == TokenKind::Close && close.symbol == ']') {
                advance();
            } else if (close.kind == TokenKind::End) {
                return fail(Kind::Unclosed, open_offset, "[");
            } else {
                return fail(Kind::InvalidPath, close.offset, "expected ']'");
            }
        } else if (t.kind == TokenKind::Number && t.text.starts_with('.')) {
            // The lexer has joined the dot and the digits of a.5 into one number token, so this
            // case never shows up as a Dot.
            return fail(Kind::InvalidPath, t.offset, "a key after '.' must be a name; write [n] for a list index");
        } else {
            return {};
        }
    }
}

// Arguments are emitted before the call, which puts them on the topmost stack levels in the order
// written. Any of the three openers may enclose them, with or without white space before it.
// Without an opener, only a function of exactly one argument is accepted.
Status Parser::parse_call(const FunctionDef& f, std::size_t name_offset) {
    const Token& t = current();
    if (t.kind == TokenKind::Open) {
        char open = t.symbol;
        std::size_t open_offset = t.offset;
        advance();
        std::size_t n = 0;
        if (current().kind != TokenKind::Close) {
            if (auto s = parse_expr(0); !s) return s;
            n = 1;
            while (current().kind == TokenKind::Comma) {
                advance();
                if (auto s = parse_expr(0); !s) return s;
                ++n;
            }
        }
        if (auto s = expect_close(open, open_offset); !s) return s;
        // Tested before n is narrowed to the 8-bit argc; the same limit sizes the argument array
        // in run_rows.
        if (n > MAX_ARGUMENTS) return fail_count(Kind::TooManyArguments, name_offset, MAX_ARGUMENTS);
        if (!f.arity.accepts(static_cast<std::uint32_t>(n))) {
            MathParseError e;
            e.kind.kind = Kind::WrongArity;
            e.kind.subject = std::string(f.name);
            e.kind.arity = f.arity;
            e.kind.count = n;
            e.offset = name_offset;
            return std::unexpected(std::move(e));
        }
        Instr in{Instr::Op::Call};
        in.argc = static_cast<std::uint8_t>(n);
        in.offset = name_offset;
        in.function = &f;
        emit(in);
        return {};
    }
    if (!(f.arity.kind == Arity::Kind::Exact && f.arity.count == 1)) {
        MathParseError e;
        e.kind.kind = Kind::NeedsParentheses;
        e.kind.subject = std::string(f.name);
        e.kind.arity = f.arity;
        e.offset = name_offset;
        return std::unexpected(std::move(e));
    }
    // parse_expr would accept a sign as the start of an operand, so it has to be refused before
    // that call.
    if (t.kind == TokenKind::Op && (t.symbol == '+' || t.symbol == '-'))
        return fail(Kind::SignedArgument, t.offset, std::string(f.name));
    if (auto s = parse_expr(0); !s) return s;
    Instr in{Instr::Op::Call};
    in.argc = 1;
    in.offset = name_offset;
    in.function = &f;
    emit(in);
    return {};
}

// Consumes the closer that pairs with open. If the text ends first, the error points back to the
// opener at open_offset; the other failures point to the token found in its place.
Status Parser::expect_close(char open, std::size_t open_offset) {
    char expected = open == '[' ? ']' : (open == '{' ? '}' : ')');
    const Token& t = current();
    switch (t.kind) {
        case TokenKind::Close:
            if (t.symbol == expected) {
                advance();
                return {};
            }
            return fail(Kind::Mismatch, t.offset, std::string(1, open), std::string(1, t.symbol));
        case TokenKind::End: return fail(Kind::Unclosed, open_offset, std::string(1, open));
        case TokenKind::Number:
        case TokenKind::Name:
        case TokenKind::Str:
        case TokenKind::Open: return fail(Kind::MissingOperator, t.offset, lexer::describe(t));
        default: return fail(Kind::Unexpected, t.offset, lexer::describe(t), "an operator or a closing bracket");
    }
}

}  // namespace parser
}  // namespace marrowvine::value::math_expr
