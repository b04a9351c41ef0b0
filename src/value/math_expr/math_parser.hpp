/*
 * Holds the working state of a single parse: a token list with a cursor, the expression under
 * construction, a map from strings to numbers and two counters.
 */
#pragma once
// The precedence-climbing parser of math() expressions.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <absl/container/flat_hash_map.h>

#include "value/math_expr/math_lexer.hpp"
#include "value/math_expr/math_expr.hpp"

namespace marrowvine::value::math_expr::parser {

using Status = std::expected<void, MathParseError>;

class Parser {
public:
    explicit Parser(std::vector<lexer::Token> tokens) : tokens_(std::move(tokens)) {}

    Status parse_expr(std::uint16_t min_strength);
    Status parse_call(const FunctionDef& f, std::size_t name_offset);
    Status expect_close(char open, std::size_t open_offset);
    void emit(Instr instr);

    // Parses the whole token list; the parser is used up.
    std::expected<MathExpr, MathParseError> finish();

private:
    const lexer::Token& current() const {
        // Past the end this repeats the last token, so lookahead needs no bounds check; the list
        // must hold at least one token, since back() on an empty vector is undefined.
        return position_ < tokens_.size() ? tokens_[position_] : tokens_.back();
    }
    // Stops at tokens_.size(), so extra calls at the end change nothing.
    void advance() {
        if (position_ < tokens_.size()) ++position_;
    }
    Status parse_name(const lexer::Token& name);
    Status parse_path(std::vector<PathSeg>& path);

    std::vector<lexer::Token> tokens_;
    std::size_t position_ = 0;
    MathExpr expr_;
    absl::flat_hash_map<std::string, std::uint32_t> slots_;
    std::size_t nesting_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace marrowvine::value::math_expr::parser
