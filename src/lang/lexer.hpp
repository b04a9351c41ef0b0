// Lexer: Tendril source text to tokens with positions and doc comments.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lang/error.hpp"

namespace marrowvine::lang {

enum class Tok : uint8_t {
    End, Ident, Int, IntMinMagnitude, Float, String, Char,
    // keywords
    Let, Const, If, Else, Do, While, Until, Loop, For, In, Break, Continue, Return, Throw, Fn, Import, As, True, False,
    Reserved,
    // punctuation
    LParen, RParen, LBracket, RBracket, LBrace, RBrace, MapStart, Comma, Semi, Colon, PathSep, Dot, DotDot, DotDotEq,
    Assign, EqEq, NotEq, Lt, Le, Gt, Ge, Plus, Minus, Star, Slash, Percent, Bang, AndAnd, OrOr, Amp, Pipe, Caret,
    PlusEq, MinusEq, StarEq, SlashEq, PercentEq, AmpEq, PipeEq, CaretEq,
};

struct Token {
    Tok kind = Tok::End;
    ScriptPosition pos;
    uint32_t offset = 0;  // byte offset of the token start
    std::string text;     // identifier / string content / reserved word
    int64_t int_value = 0;
    double float_value = 0;
    char32_t char_value = 0;
    std::vector<std::string> docs;  // doc comments directly before this token
};

std::expected<std::vector<Token>, ScriptEvalError> tokenize(std::string_view source);

}  // namespace marrowvine::lang
