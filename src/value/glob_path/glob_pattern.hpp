#pragma once
// Slash-separated glob patterns (docs/**/*.md, src/{lib,bin}/[a-m]*), compiled once
// and matched one path segment at a time with a 64-bit set of pattern positions.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/value_error.hpp"

namespace marrowvine::value::glob_path {

inline constexpr std::size_t MAX_SEGMENTS = 63;
inline constexpr std::size_t MAX_ALTERNATIVES = 256;

struct ClassItem {
    char32_t first;
    char32_t last;  // equal to first for a single character
};

struct Part {
    enum class Kind : std::uint8_t { Char, AnyChar, AnyRun, Class, Alternatives };
    Kind kind;
    std::size_t position = 0;  // character index of the part in the pattern
    char32_t ch = 0;
    bool negated = false;
    std::vector<ClassItem> items;
    std::vector<std::vector<Part>> choices;
};

struct Token {
    enum class Kind : std::uint8_t { Char, AnyChar, AnyRun, Class };
    Kind kind;
    char32_t ch = 0;
    bool negated = false;
    std::vector<ClassItem> items;

    bool accepts(char32_t c) const;
};

struct AltMatcher {
    enum class Kind : std::uint8_t { Literal, Glob };
    Kind kind;
    std::string text;           // Literal
    std::vector<Token> tokens;  // Glob

    bool matches(std::string_view text) const;
};

struct Segment {
    enum class Kind : std::uint8_t { Literal, Any, Glob, Alternatives, Globstar };
    Kind kind;
    std::string text;               // Literal
    std::vector<Token> tokens;      // Glob
    std::vector<AltMatcher> alternatives;
    bool trailing = false;          // Globstar: the last segment of the pattern
};

// Whether the whole text matches the tokens; one resume point, no recursion.
bool glob_match(const std::vector<Token>& tokens, std::string_view text);

// One list of parts without alternatives as a literal or a glob matcher.
AltMatcher compile_alternative(const std::vector<Part>& parts);

class GlobPattern {
public:
    static std::expected<GlobPattern, error::ValueError> compile(std::string_view pattern);

    // The state after one more segment; nullopt stands for a child without text.
    std::uint64_t step(std::uint64_t state, std::optional<std::string_view> text) const;

    bool accepts(std::uint64_t state) const { return (state >> segments_.size()) != 0; }
    // Whether any live position reads the text.
    bool needs_text(std::uint64_t state) const { return (state & text_mask_) != 0; }

    const std::string& source() const { return source_; }
    const std::vector<Segment>& segments() const { return segments_; }
    std::uint64_t start() const { return start_; }
    std::uint64_t text_mask() const { return text_mask_; }

    // Finishes a pattern from compiled segments: marks a final "**" trailing and
    // computes the start state and the text mask.
    static GlobPattern from_segments(std::string source, std::vector<Segment> segments);

private:
    std::uint64_t closure(std::uint64_t state) const;

    std::string source_;
    std::vector<Segment> segments_;
    std::uint64_t start_ = 0;
    std::uint64_t text_mask_ = 0;
};

}  // namespace marrowvine::value::glob_path
