/*
 * Splits math() text into tokens in one pass from left to right. Each turn of tokenize skips white
 * space, notes in spaced whether there was any, and picks the kind of token from the next byte;
 * digit runs go through well_formed_number and then convert_number. Token text is a view into the
 * expression, which must therefore outlive the tokens. The pass stops at the first failure, and
 * describe supplies the phrase for a token in the parser's messages.
 */
#include "value/math_expr/math_lexer.hpp"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cstdlib>
#include <locale.h>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/utf8.hpp"
#include "value/math_expr/math_expr.hpp"

namespace marrowvine::value::math_expr::lexer {

namespace utf8 = base::utf8;

std::string describe(const Token& token) {
    switch (token.kind) {
        case TokenKind::Number: return fmt::format("number '{}'", token.text);
        case TokenKind::Name: return fmt::format("name '{}'", token.text);
        case TokenKind::Str: return fmt::format("string {}", token.text);
        case TokenKind::End: return "end of expression";
        default: return fmt::format("'{}'", token.text);
    }
}

namespace {

using base::ascii::is_digit;
using base::ascii::is_ident_char;
using base::ascii::is_ident_start;

// digits [. digits?] | . digits, then an optional exponent.
bool well_formed_number(std::string_view t) {
    std::size_t i = 0;
    std::size_t int_digits = 0;
    while (i < t.size() && is_digit(t[i])) { ++i; ++int_digits; }
    std::size_t frac_digits = 0;
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && is_digit(t[i])) { ++i; ++frac_digits; }
    }
    // One digit on either side of the dot is enough, so '1.' and '.5' pass and a lone '.' fails.
    if (int_digits + frac_digits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < t.size() && is_digit(t[i])) { ++i; ++exp_digits; }
        if (exp_digits == 0) return false;
    }
    // Leftover characters make the run malformed: in '1.2.3' the scan stops at the second dot,
    // with i at 3 of 5.
    return i == t.size();
}

// Expects a run that well_formed_number has accepted. from_chars leaves value unchanged when the
// number is out of range, so that case goes to strtod_l, where '1e999' becomes infinity instead of
// an error.
double convert_number(std::string_view t) {
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec == std::errc() && ptr == t.data() + t.size()) return value;
    // Out of range: let the C library round to infinity or a subnormal/zero,
    // independent of the process locale.
    static locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
    std::string copy(t);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

// The column is not set here; MathExpr::parse derives it from the byte offset.
MathParseError fail(MathParseErrorKind::Kind kind, std::size_t offset, std::string subject = {}) {
    MathParseError e;
    e.kind.kind = kind;
    e.kind.subject = std::move(subject);
    e.offset = offset;
    return e;
}

}  // namespace

// Appends to tokens without clearing it. On false, tokens keeps what was read before the failure
// and gets no End token.
bool tokenize(std::string_view text, std::vector<Token>& tokens, MathParseError& error) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (true) {
        bool spaced = false;
        while (i < n) {
            auto d = utf8::decode(text, i);
            if (!utf8::is_white_space(d.code)) break;
            spaced = true;
            i += d.size;
        }
        Token tok;
        tok.offset = i;
        tok.spaced = spaced;
        if (i >= n) {
            tok.kind = TokenKind::End;
            tok.text = text.substr(n, 0);
            tokens.push_back(std::move(tok));
            return true;
        }
        char c = text[i];
        std::size_t start = i;
        // A dot starts a number only when a digit follows; otherwise it becomes a Dot token for
        // access paths. So 'a.5' gives the name 'a' and the number '.5', which parse_path refuses.
        if (is_digit(c) || (c == '.' && i + 1 < n && is_digit(text[i + 1]))) {
            std::size_t j = i;
            while (j < n) {
                char d = text[j];
                if (is_digit(d) || d == '.' || d == 'e' || d == 'E') { ++j; continue; }
                // A sign joins the number only right after an e, so '1e-2' is one token and '1-2'
                // is three. Reading j - 1 stays inside the run, because its first character is a
                // digit or a dot.
                if ((d == '+' || d == '-') && (text[j - 1] == 'e' || text[j - 1] == 'E')) { ++j; continue; }
                break;
            }
            // A trailing e is given back so that it can start a name: '2exp(1)' gives '2' and then
            // 'exp'. Only one is dropped, so '2ee' leaves '2e' and fails as an invalid number.
            if (text[j - 1] == 'e' || text[j - 1] == 'E') --j;
            std::string_view run = text.substr(i, j - i);
            if (!well_formed_number(run)) {
                error = fail(MathParseErrorKind::Kind::InvalidNumber, start, std::string(run));
                return false;
            }
            tok.kind = TokenKind::Number;
            tok.number = convert_number(run);
            tok.text = run;
            i = j;
        } else if (is_ident_start(c)) {
            std::size_t j = i + 1;
            while (j < n && is_ident_char(text[j])) ++j;
            tok.kind = TokenKind::Name;
            tok.text = text.substr(i, j - i);
            i = j;
        } else if (c == '"' || c == '\'') {
            std::size_t j = i + 1;
            std::string content;
            bool closed = false;
            while (j < n) {
                char d = text[j];
                if (d == c) { closed = true; ++j; break; }
                if (d == '\\') {
                    // A backslash as the last character leaves closed false, so it is reported as
                    // an unterminated string.
                    if (j + 1 >= n) break;
                    char e = text[j + 1];
                    if (e == '\\' || e == '"' || e == '\'') {
                        content.push_back(e);
                        j += 2;
                        continue;
                    }
                    // The whole character after the backslash is decoded, so a multi-byte one is
                    // not cut in the message. The offset is that of the backslash.
                    auto dec = utf8::decode(text, j + 1);
                    error = fail(MathParseErrorKind::Kind::InvalidEscape, j, std::string(text.substr(j + 1, dec.size)));
                    return false;
                }
                content.push_back(d);
                ++j;
            }
            if (!closed) {
                error = fail(MathParseErrorKind::Kind::UnterminatedString, start);
                return false;
            }
            tok.kind = TokenKind::Str;
            tok.content = std::move(content);
            tok.text = text.substr(i, j - i);
            i = j;
        } else {
            auto d = utf8::decode(text, i);
            tok.text = text.substr(i, d.size);
            switch (c) {
                case '%': case '*': case '+': case '-': case '/': case '^':
                    tok.kind = TokenKind::Op; tok.symbol = c; break;
                case '(': case '[': case '{':
                    tok.kind = TokenKind::Open; tok.symbol = c; break;
                case ')': case ']': case '}':
                    tok.kind = TokenKind::Close; tok.symbol = c; break;
                case ',': tok.kind = TokenKind::Comma; break;
                case '.': tok.kind = TokenKind::Dot; break;
                default:
                    // Each of these two Greek letters is a complete name by itself, so a letter
                    // directly after one starts a new token.
                    if (d.code == 0x03C0 || d.code == 0x03C6) {
                        tok.kind = TokenKind::Name;
                        break;
                    }
                    error = fail(MathParseErrorKind::Kind::UnexpectedChar, start, std::string(tok.text));
                    return false;
            }
            i += d.size;
        }
        tokens.push_back(std::move(tok));
    }
}

}  // namespace marrowvine::value::math_expr::lexer
