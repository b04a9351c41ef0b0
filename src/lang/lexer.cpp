#include "lang/lexer.hpp"

#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang {

namespace {

using base::ascii::is_digit;
using base::ascii::is_ident_start;

struct Word {
    std::string_view text;
    Tok tok;
};

constexpr std::array kKeywords = {
    Word{"let", Tok::Let},       Word{"const", Tok::Const},   Word{"if", Tok::If},
    Word{"else", Tok::Else},     Word{"do", Tok::Do},         Word{"while", Tok::While},
    Word{"until", Tok::Until},   Word{"loop", Tok::Loop},     Word{"for", Tok::For},
    Word{"in", Tok::In},         Word{"break", Tok::Break},   Word{"continue", Tok::Continue},
    Word{"return", Tok::Return}, Word{"throw", Tok::Throw},   Word{"fn", Tok::Fn},
    Word{"import", Tok::Import}, Word{"as", Tok::As},         Word{"true", Tok::True},
    Word{"false", Tok::False},
};

constexpr std::array<std::string_view, 26> kReserved = {
    "switch", "match", "case",   "try",       "catch", "this",   "export",  "private", "var",
    "static", "shared", "goto",  "public",    "protected", "new", "use",    "module",  "package",
    "super",  "spawn",  "async", "await",     "yield", "void",   "null",    "pub_unused_never"};

bool is_reserved(std::string_view w) {
    for (size_t i = 0; i + 1 < kReserved.size(); ++i)
        if (kReserved[i] == w) return true;
    return false;
}

class Lexer {
public:
    explicit Lexer(std::string_view src) : src_(src) {}

    std::expected<std::vector<Token>, ScriptEvalError> run() {
        std::vector<Token> out;
        for (;;) {
            if (auto err = skip_space_and_comments(); !err) return std::unexpected(std::move(err.error()));
            Token t;
            t.pos = ScriptPosition::at(line_, col_);
            t.offset = static_cast<uint32_t>(pos_);
            t.docs = std::move(pending_docs_);
            pending_docs_.clear();
            if (pos_ >= src_.size()) {
                t.kind = Tok::End;
                out.push_back(std::move(t));
                return out;
            }
            if (auto r = lex_one(t); !r) return std::unexpected(std::move(r.error()));
            // Member names: after '.' or '::' every word reads as an identifier.
            if (after_member_ && (t.kind == Tok::Reserved || (t.kind >= Tok::Let && t.kind <= Tok::False)))
                t.kind = Tok::Ident;
            after_member_ = t.kind == Tok::Dot || t.kind == Tok::PathSep;
            out.push_back(std::move(t));
        }
    }

private:
    char peek(size_t ahead = 0) const { return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0'; }

    void advance() {
        char c = src_[pos_++];
        if (c == '\n') {
            ++line_;
            col_ = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++col_;
        }
    }

    ScriptEvalError error_here(std::string detail) const {
        return ScriptEvalError::parse(std::move(detail), ScriptPosition::at(line_, col_));
    }

    std::expected<void, ScriptEvalError> skip_space_and_comments() {
        for (;;) {
            char c = peek();
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                advance();
            } else if (c == '/' && peek(1) == '/') {
                size_t start = pos_;
                bool doc = peek(2) == '/' && peek(3) != '/';
                while (pos_ < src_.size() && peek() != '\n') advance();
                if (doc) {
                    std::string_view text = src_.substr(start, pos_ - start);
                    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
                    pending_docs_.emplace_back(text);
                } else {
                    pending_docs_.clear();
                }
            } else if (c == '/' && peek(1) == '*') {
                size_t start = pos_;
                auto start_pos = ScriptPosition::at(line_, col_);
                bool doc = peek(2) == '*' && peek(3) != '*' && peek(3) != '/';
                advance();
                advance();
                int depth = 1;
                while (depth > 0) {
                    if (pos_ >= src_.size())
                        return std::unexpected(ScriptEvalError::parse("Unterminated comment", start_pos));
                    if (peek() == '/' && peek(1) == '*') {
                        advance();
                        advance();
                        ++depth;
                    } else if (peek() == '*' && peek(1) == '/') {
                        advance();
                        advance();
                        --depth;
                    } else {
                        advance();
                    }
                }
                if (doc) pending_docs_.emplace_back(src_.substr(start, pos_ - start));
                else pending_docs_.clear();
            } else {
                return {};
            }
        }
    }

    std::expected<void, ScriptEvalError> lex_one(Token& t) {
        char c = peek();
        if (is_ident_start(c)) {
            size_t start = pos_;
            while (is_ident_start(peek()) || is_digit(peek())) advance();
            t.text = std::string(src_.substr(start, pos_ - start));
            t.kind = Tok::Ident;
            for (const auto& w : kKeywords)
                if (w.text == t.text) t.kind = w.tok;
            if (t.kind == Tok::Ident && is_reserved(t.text)) t.kind = Tok::Reserved;
            return {};
        }
        if (is_digit(c)) return lex_number(t);
        if (c == '"') return lex_string(t);
        if (c == '\'') return lex_char(t);
        return lex_punct(t);
    }

    std::expected<void, ScriptEvalError> lex_number(Token& t) {
        auto start_pos = t.pos;
        int base = 10;
        if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'o' || peek(1) == 'b')) {
            base = peek(1) == 'x' ? 16 : peek(1) == 'o' ? 8 : 2;
            advance();
            advance();
        }
        auto digit_value = [&](char ch) -> int {
            int d = -1;
            if (ch >= '0' && ch <= '9') d = ch - '0';
            else if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
            else if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
            return d < base ? d : -1;
        };
        std::string digits;
        while (digit_value(peek()) >= 0 || peek() == '_') {
            if (peek() != '_') digits.push_back(peek());
            advance();
        }
        bool is_float = false;
        if (base == 10) {
            if (peek() == '.' && is_digit(peek(1))) {
                is_float = true;
                digits.push_back('.');
                advance();
                while (is_digit(peek()) || peek() == '_') {
                    if (peek() != '_') digits.push_back(peek());
                    advance();
                }
            }
            if ((peek() == 'e' || peek() == 'E') &&
                (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
                is_float = true;
                digits.push_back('e');
                advance();
                if (peek() == '+' || peek() == '-') {
                    digits.push_back(peek());
                    advance();
                }
                while (is_digit(peek())) {
                    digits.push_back(peek());
                    advance();
                }
            }
        }
        if (is_ident_start(peek()) && !(peek() == 'e' || peek() == 'E'))
            return std::unexpected(ScriptEvalError::parse("Invalid number literal", start_pos));
        if (digits.empty()) return std::unexpected(ScriptEvalError::parse("Invalid number literal", start_pos));
        if (is_float) {
            t.kind = Tok::Float;
            t.float_value = std::strtod(digits.c_str(), nullptr);
            return {};
        }
        unsigned __int128 value = 0;
        for (char ch : digits) {
            value = value * base + digit_value(ch);
            if (value > (static_cast<unsigned __int128>(1) << 63))
                return std::unexpected(ScriptEvalError::parse("Integer literal out of range: " + digits, start_pos));
        }
        if (value == (static_cast<unsigned __int128>(1) << 63)) {
            t.kind = Tok::IntMinMagnitude;
            t.text = digits;
            return {};
        }
        t.kind = Tok::Int;
        t.int_value = static_cast<int64_t>(value);
        return {};
    }

    std::expected<char32_t, ScriptEvalError> lex_escape(char quote) {
        auto esc_pos = ScriptPosition::at(line_, col_);
        advance();  // the backslash
        char e = peek();
        if (pos_ >= src_.size()) return std::unexpected(ScriptEvalError::parse("Unterminated literal", esc_pos));
        advance();
        auto hex = [&](int max_digits, bool braced) -> std::expected<char32_t, ScriptEvalError> {
            uint32_t v = 0;
            int n = 0;
            while (n < max_digits) {
                char h = peek();
                int d = (h >= '0' && h <= '9') ? h - '0' : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                                                       : (h >= 'A' && h <= 'F') ? h - 'A' + 10 : -1;
                if (d < 0) break;
                v = v * 16 + d;
                ++n;
                advance();
            }
            if (n == 0 || (!braced && n != max_digits))
                return std::unexpected(ScriptEvalError::parse("Invalid escape sequence", esc_pos));
            if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
                return std::unexpected(ScriptEvalError::parse("Invalid Unicode escape", esc_pos));
            return static_cast<char32_t>(v);
        };
        switch (e) {
            case '"': return U'"';
            case '\\': return U'\\';
            case '\'': return U'\'';
            case 'n': return U'\n';
            case 't': return U'\t';
            case 'r': return U'\r';
            case '0': return U'\0';
            case 'x': {
                auto v = hex(2, false);
                if (v && *v > 0x7F) return std::unexpected(ScriptEvalError::parse("Invalid escape sequence", esc_pos));
                return v;
            }
            case 'u':
                if (peek() == '{') {
                    advance();
                    auto v = hex(6, true);
                    if (!v) return v;
                    if (peek() != '}') return std::unexpected(ScriptEvalError::parse("Invalid escape sequence", esc_pos));
                    advance();
                    return v;
                }
                return hex(4, false);
            case 'U': return hex(8, false);
            default: (void)quote; return std::unexpected(ScriptEvalError::parse("Invalid escape sequence", esc_pos));
        }
    }

    std::expected<void, ScriptEvalError> lex_string(Token& t) {
        advance();
        std::string out;
        for (;;) {
            if (pos_ >= src_.size()) return std::unexpected(ScriptEvalError::parse("Unterminated string", t.pos));
            char c = peek();
            if (c == '"') {
                advance();
                break;
            }
            if (c == '\\') {
                // A backslash at the end of a line continues the string on the next one.
                size_t k = pos_ + 1;
                if (k < src_.size() && src_[k] == '\r') ++k;
                if (k < src_.size() && src_[k] == '\n') {
                    while (pos_ <= k) advance();
                    continue;
                }
                auto ch = lex_escape('"');
                if (!ch) return std::unexpected(std::move(ch.error()));
                append_utf8(out, *ch);
                continue;
            }
            if (c == '\n') return std::unexpected(ScriptEvalError::parse("Unterminated string", t.pos));
            out.push_back(c);
            advance();
        }
        t.kind = Tok::String;
        t.text = std::move(out);
        return {};
    }

    std::expected<void, ScriptEvalError> lex_char(Token& t) {
        advance();
        char32_t value;
        if (peek() == '\\') {
            auto ch = lex_escape('\'');
            if (!ch) return std::unexpected(std::move(ch.error()));
            value = *ch;
        } else {
            if (pos_ >= src_.size() || peek() == '\'' || peek() == '\n')
                return std::unexpected(ScriptEvalError::parse("Invalid character literal", t.pos));
            size_t p = pos_;
            value = decode_utf8(src_, p);
            while (pos_ < p) advance();
        }
        if (peek() != '\'') return std::unexpected(ScriptEvalError::parse("Invalid character literal", t.pos));
        advance();
        t.kind = Tok::Char;
        t.char_value = value;
        return {};
    }

    std::expected<void, ScriptEvalError> lex_punct(Token& t) {
        struct P {
            std::string_view text;
            Tok tok;
        };
        static constexpr P table[] = {
            {"..=", Tok::DotDotEq}, {"..", Tok::DotDot}, {"::", Tok::PathSep}, {"#{", Tok::MapStart},
            {"==", Tok::EqEq},      {"!=", Tok::NotEq},  {"<=", Tok::Le},      {">=", Tok::Ge},
            {"&&", Tok::AndAnd},    {"||", Tok::OrOr},   {"+=", Tok::PlusEq},  {"-=", Tok::MinusEq},
            {"*=", Tok::StarEq},    {"/=", Tok::SlashEq}, {"%=", Tok::PercentEq}, {"&=", Tok::AmpEq},
            {"|=", Tok::PipeEq},    {"^=", Tok::CaretEq}, {"(", Tok::LParen},  {")", Tok::RParen},
            {"[", Tok::LBracket},   {"]", Tok::RBracket}, {"{", Tok::LBrace},  {"}", Tok::RBrace},
            {",", Tok::Comma},      {";", Tok::Semi},    {":", Tok::Colon},    {".", Tok::Dot},
            {"=", Tok::Assign},     {"<", Tok::Lt},      {">", Tok::Gt},       {"+", Tok::Plus},
            {"-", Tok::Minus},      {"*", Tok::Star},    {"/", Tok::Slash},    {"%", Tok::Percent},
            {"!", Tok::Bang},       {"&", Tok::Amp},     {"|", Tok::Pipe},     {"^", Tok::Caret},
        };
        std::string_view rest = src_.substr(pos_);
        for (const auto& p : table) {
            if (rest.starts_with(p.text)) {
                for (size_t i = 0; i < p.text.size(); ++i) advance();
                t.kind = p.tok;
                return {};
            }
        }
        size_t p = pos_;
        char32_t bad = decode_utf8(src_, p);
        std::string shown;
        append_utf8(shown, bad);
        return std::unexpected(ScriptEvalError::parse(fmt::format("Unknown character '{}'", shown), t.pos));
    }

    std::string_view src_;
    size_t pos_ = 0;
    uint32_t line_ = 1, col_ = 1;
    bool after_member_ = false;
    std::vector<std::string> pending_docs_;
};

}  // namespace

std::expected<std::vector<Token>, ScriptEvalError> tokenize(std::string_view source) { return Lexer(source).run(); }

}  // namespace marrowvine::lang
