#pragma once
// Tokens of math() expressions.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace marrowvine::value::math_expr {
struct MathParseError;
}

namespace marrowvine::value::math_expr::lexer {

enum class TokenKind : std::uint8_t { Number, Name, Str, Op, Open, Close, Comma, Dot, End };

struct Token {
    TokenKind kind;
    char symbol = 0;       // Op, Open, Close: the character
    double number = 0.0;   // Number: the value
    std::string content;   // Str: the unescaped content
    std::string_view text; // the slice of the expression (quotes included for Str)
    std::size_t offset = 0;
    bool spaced = false;
};

// The phrase naming a token in messages: "number '1'", "name 'x'", "end of expression" ...
std::string describe(const Token& token);

// Splits the expression into tokens ending with exactly one End token.
// `error` receives the first lexical failure.
bool tokenize(std::string_view text, std::vector<Token>& tokens, MathParseError& error);

}  // namespace marrowvine::value::math_expr::lexer
