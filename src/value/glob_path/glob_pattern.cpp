/*
 * Compiles a glob pattern into segments separated by '/' and matches a path one element at a time.
 * The parser turns the text into parts, expands {..} groups into separate part lists, and reduces
 * each list to literal text or a token list. Matching keeps a set of positions in a 64-bit word:
 * bit k means segment k is the next to match, and with n segments bit n means the whole pattern
 * has matched. from_segments prepares the starting set, and step maps one set to the next, using
 * closure to let "**" match nothing.
 */
#include "value/glob_path/glob_pattern.hpp"

#include "base/utf8.hpp"

namespace marrowvine::value::glob_path {

namespace utf8 = base::utf8;

// Class ranges include both ends, and the last comparison flips the result for a negated class:
// with [!a-c], 'b' is in the range and refused, 'x' is outside and accepted.
bool Token::accepts(char32_t c) const {
    switch (kind) {
        case Kind::Char: return c == ch;
        case Kind::AnyChar: return true;
        case Kind::AnyRun: return true;
        case Kind::Class: {
            bool in = false;
            for (const auto& item : items)
                if (c >= item.first && c <= item.last) {
                    in = true;
                    break;
                }
            return in != negated;
        }
    }
    return false;
}

// Backtracks to the latest '*' only, which is enough because that run can absorb whatever an
// earlier one might have taken. For a*b against "acbcb", the first 'b' matches at 2 but text is
// left over, so the run grows until 'b' matches at 4 and both ends are reached. An empty token
// list matches just the empty text.
bool glob_match(const std::vector<Token>& tokens, std::string_view text) {
    constexpr std::size_t none = static_cast<std::size_t>(-1);
    std::size_t ti = 0;
    std::size_t pos = 0;
    std::size_t resume_token = none;
    std::size_t resume_pos = 0;
    while (true) {
        if (ti < tokens.size() && tokens[ti].kind == Token::Kind::AnyRun) {
            resume_token = ti + 1;
            resume_pos = pos;
            ++ti;
            continue;
        }
        if (pos == text.size() && ti == tokens.size()) return true;
        if (pos < text.size() && ti < tokens.size()) {
            auto d = utf8::decode(text, pos);
            if (tokens[ti].accepts(d.code)) {
                ++ti;
                pos += d.size;
                continue;
            }
        }
        // Fails when there is no '*' to return to or its run already covers the rest of the text.
        // Otherwise the run grows by one whole code point, so decoding stays on character
        // boundaries.
        if (resume_token == none || resume_pos >= text.size()) return false;
        resume_pos += utf8::decode(text, resume_pos).size;
        pos = resume_pos;
        ti = resume_token;
    }
}

bool AltMatcher::matches(std::string_view t) const {
    return kind == Kind::Literal ? t == text : glob_match(tokens, t);
}

// An empty part list becomes a literal with empty text, which is how the empty choice in {a,} ends
// up.
AltMatcher compile_alternative(const std::vector<Part>& parts) {
    bool all_chars = true;
    for (const auto& p : parts)
        if (p.kind != Part::Kind::Char) all_chars = false;
    AltMatcher m;
    if (all_chars) {
        m.kind = AltMatcher::Kind::Literal;
        for (const auto& p : parts) utf8::append(m.text, p.ch);
        return m;
    }
    m.kind = AltMatcher::Kind::Glob;
    for (const auto& p : parts) {
        Token t;
        switch (p.kind) {
            case Part::Kind::Char: t.kind = Token::Kind::Char; t.ch = p.ch; break;
            case Part::Kind::AnyChar: t.kind = Token::Kind::AnyChar; break;
            case Part::Kind::AnyRun:
                // Expansion can put two runs side by side: *{*,b} yields the list "*", "*". One
                // token matches the same texts, and the continue skips the push_back below.
                if (!m.tokens.empty() && m.tokens.back().kind == Token::Kind::AnyRun) continue;
                t.kind = Token::Kind::AnyRun;
                break;
            case Part::Kind::Class:
                t.kind = Token::Kind::Class;
                t.negated = p.negated;
                t.items = p.items;
                break;
            case Part::Kind::Alternatives: continue;  // never passed here
        }
        m.tokens.push_back(std::move(t));
    }
    return m;
}

namespace {

// The pattern is decoded to code points up front, so error positions count characters, not bytes.
// text_ is a view, so the pattern must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view pattern) : text_(pattern) {
        for (std::size_t i = 0; i < pattern.size();) {
            auto d = utf8::decode(pattern, i);
            chars_.push_back(d.code);
            i += d.size;
        }
    }

    std::unexpected<error::ValueError> error(std::size_t position, std::string_view reason) const {
        return std::unexpected(error::ValueError(
            error::ValueError::InvalidGlobPattern{std::string(text_), position, std::string(reason)}));
    }

    std::expected<Part, error::ValueError> parse_part(bool in_alternatives);
    std::expected<GlobPattern, error::ValueError> compile();

    std::vector<char32_t> chars_;
    std::size_t pos_ = 0;
    std::string_view text_;

private:
    std::expected<Part, error::ValueError> parse_class();
    std::expected<Part, error::ValueError> parse_alternatives();
};

// Needs pos_ to be inside the pattern, and moves past at least one character on success. Outside
// their own constructs ']', '}' and ',' are ordinary characters.
std::expected<Part, error::ValueError> Parser::parse_part(bool in_alternatives) {
    Part part;
    part.position = pos_;
    char32_t c = chars_[pos_];
    switch (c) {
        case '*': part.kind = Part::Kind::AnyRun; ++pos_; return part;
        case '?': part.kind = Part::Kind::AnyChar; ++pos_; return part;
        case '\\':
            if (pos_ + 1 >= chars_.size()) return error(pos_, "a trailing '\\' escapes nothing");
            part.kind = Part::Kind::Char;
            part.ch = chars_[pos_ + 1];
            pos_ += 2;
            return part;
        case '[': return parse_class();
        case '{':
            if (in_alternatives) return error(pos_, "alternatives '{..}' cannot be nested");
            return parse_alternatives();
        default: part.kind = Part::Kind::Char; part.ch = c; ++pos_; return part;
    }
}

std::expected<Part, error::ValueError> Parser::parse_class() {
    Part part;
    part.kind = Part::Kind::Class;
    const std::size_t open = pos_;
    part.position = open;
    ++pos_;
    if (pos_ < chars_.size() && chars_[pos_] == '!') {
        part.negated = true;
        ++pos_;
    }
    bool first_item = true;
    bool first_is_bracket = false;
    while (true) {
        // A ']' in first place is an ordinary member, so []a] holds ']' and 'a'. That makes "[]"
        // run off the end with the bracket as its single item, and it is then reported as empty
        // rather than unclosed.
        if (pos_ >= chars_.size() || chars_[pos_] == '/') {
            if (part.items.size() == 1 && first_is_bracket) return error(open, "empty character class");
            return error(open, "unclosed character class '['");
        }
        if (chars_[pos_] == ']' && !first_item) {
            ++pos_;
            return part;
        }
        const std::size_t item_pos = pos_;
        auto read_char = [&](char32_t& out) -> std::expected<void, error::ValueError> {
            if (chars_[pos_] == '\\') {
                if (pos_ + 1 >= chars_.size()) return error(pos_, "a trailing '\\' escapes nothing");
                out = chars_[pos_ + 1];
                pos_ += 2;
            } else {
                out = chars_[pos_];
                ++pos_;
            }
            return {};
        };
        bool plain_bracket = chars_[pos_] == ']';
        char32_t lo = 0;
        if (auto r = read_char(lo); !r) return std::unexpected(std::move(r.error()));
        char32_t hi = lo;
        // A '-' right before the closing ']' is an ordinary member: [a-] holds 'a' and '-'. The
        // length test also ensures that read_char has a character to read for the upper end.
        if (pos_ + 1 < chars_.size() && chars_[pos_] == '-' && chars_[pos_ + 1] != ']' && chars_[pos_ + 1] != '/') {
            ++pos_;
            if (auto r = read_char(hi); !r) return std::unexpected(std::move(r.error()));
            if (hi < lo) return error(item_pos, "inverted character range");
            plain_bracket = false;
        }
        part.items.push_back({lo, hi});
        if (first_item && plain_bracket) first_is_bracket = true;
        first_item = false;
    }
}

// One empty choice exists from the start and each comma adds another, so {a,,b} has three, the
// middle one empty. Commas inside a class are consumed by parse_class and don't split choices.
std::expected<Part, error::ValueError> Parser::parse_alternatives() {
    Part part;
    part.kind = Part::Kind::Alternatives;
    const std::size_t brace = pos_;
    part.position = brace;
    ++pos_;
    part.choices.emplace_back();
    while (true) {
        if (pos_ >= chars_.size()) return error(brace, "unclosed alternatives '{'");
        char32_t c = chars_[pos_];
        if (c == ',') {
            part.choices.emplace_back();
            ++pos_;
        } else if (c == '}') {
            ++pos_;
            return part;
        } else if (c == '/') {
            return error(pos_, "alternatives '{..}' cannot contain '/'");
        } else {
            auto inner = parse_part(true);
            if (!inner) return inner;
            auto& choice = part.choices.back();
            if (inner->kind == Part::Kind::AnyRun && !choice.empty() && choice.back().kind == Part::Kind::AnyRun)
                return error(choice.back().position, "'**' must be a whole segment");
            choice.push_back(std::move(*inner));
        }
    }
}

// A lone '*' gets a kind of its own because step lets it match an element without text, which a
// Glob segment refuses.
Segment segment_of(AltMatcher m) {
    Segment s;
    if (m.kind == AltMatcher::Kind::Literal) {
        s.kind = Segment::Kind::Literal;
        s.text = std::move(m.text);
    } else if (m.tokens.size() == 1 && m.tokens[0].kind == Token::Kind::AnyRun) {
        s.kind = Segment::Kind::Any;
    } else {
        s.kind = Segment::Kind::Glob;
        s.tokens = std::move(m.tokens);
    }
    return s;
}

std::expected<GlobPattern, error::ValueError> Parser::compile() {
    if (chars_.empty()) return error(0, "the pattern is empty");
    if (chars_[0] == '/') return error(0, "a pattern cannot start with '/'");
    std::vector<Segment> segments;
    while (true) {
        const std::size_t start = pos_;
        if (chars_[pos_] == '/') return error(pos_, "empty segment between two '/'");
        std::vector<Part> parts;
        bool has_globstar_pair = false;
        std::size_t pair_pos = 0;
        bool has_alternatives = false;
        while (pos_ < chars_.size() && chars_[pos_] != '/') {
            auto part = parse_part(false);
            if (!part) return std::unexpected(std::move(part.error()));
            // The pair is only noted here, since "**" is valid when it is the whole segment, and
            // that is known once the segment ends. In a** the reported position is 1, the first
            // star.
            if (part->kind == Part::Kind::AnyRun && !parts.empty() && parts.back().kind == Part::Kind::AnyRun &&
                !has_globstar_pair) {
                has_globstar_pair = true;
                pair_pos = parts.back().position;
            }
            if (part->kind == Part::Kind::Alternatives) has_alternatives = true;
            parts.push_back(std::move(*part));
        }
        const std::size_t end = pos_;
        // Compares the source characters, not the parsed parts, so *{*} is not taken for a
        // globstar.
        auto raw_is = [&](std::u32string_view s) {
            return end - start == s.size() && std::equal(s.begin(), s.end(), chars_.begin() + start);
        };
        Segment seg;
        if (raw_is(U"**")) {
            seg.kind = Segment::Kind::Globstar;
        } else if (has_globstar_pair) {
            return error(pair_pos, "'**' must be a whole segment");
        } else if (raw_is(U".") || raw_is(U"..")) {
            return error(start, "'.' and '..' are reserved as whole segments");
        } else if (!has_alternatives) {
            seg = segment_of(compile_alternative(parts));
        } else {
            // Builds every combination, starting from one empty list: a{b,c}d{e,f} grows from 1 to
            // 2 to 4 lists, abde, abdf, acde and acdf.
            std::vector<std::vector<Part>> combos(1);
            for (const auto& part : parts) {
                if (part.kind != Part::Kind::Alternatives) {
                    for (auto& c : combos) c.push_back(part);
                    continue;
                }
                std::size_t m = part.choices.size();
                // Checked before the lists are built, so the product can't grow past the limit
                // first: 16 lists times 17 choices is 272 and is refused.
                if (combos.size() * m > MAX_ALTERNATIVES)
                    return error(part.position, "a segment expands to more than 256 alternatives");
                std::vector<std::vector<Part>> next;
                next.reserve(combos.size() * m);
                for (const auto& c : combos)
                    for (const auto& choice : part.choices) {
                        auto combined = c;
                        combined.insert(combined.end(), choice.begin(), choice.end());
                        next.push_back(std::move(combined));
                    }
                combos = std::move(next);
            }
            if (combos.size() == 1) {
                seg = segment_of(compile_alternative(combos[0]));
            } else {
                seg.kind = Segment::Kind::Alternatives;
                for (const auto& c : combos) seg.alternatives.push_back(compile_alternative(c));
            }
        }
        bool merged = seg.kind == Segment::Kind::Globstar && !segments.empty() &&
                      segments.back().kind == Segment::Kind::Globstar;
        if (!merged) {
            // A state needs one bit more than there are segments; with 63 the final bit is bit 63,
            // the last one in the word.
            if (segments.size() >= MAX_SEGMENTS) return error(start, "the pattern has more than 63 segments");
            segments.push_back(std::move(seg));
        }
        if (pos_ >= chars_.size()) break;
        ++pos_;  // the '/'
        if (pos_ >= chars_.size()) return error(pos_ - 1, "a pattern cannot end with '/'");
    }
    return GlobPattern::from_segments(std::string(text_), std::move(segments));
}

}  // namespace

GlobPattern GlobPattern::from_segments(std::string source, std::vector<Segment> segments) {
    GlobPattern g;
    g.source_ = std::move(source);
    g.segments_ = std::move(segments);
    if (!g.segments_.empty() && g.segments_.back().kind == Segment::Kind::Globstar) g.segments_.back().trailing = true;
    for (std::size_t k = 0; k < g.segments_.size(); ++k) {
        auto kind = g.segments_[k].kind;
        if (kind == Segment::Kind::Literal || kind == Segment::Kind::Glob || kind == Segment::Kind::Alternatives)
            g.text_mask_ |= std::uint64_t{1} << k;
    }
    g.start_ = g.closure(1);
    return g;
}

std::expected<GlobPattern, error::ValueError> GlobPattern::compile(std::string_view pattern) {
    Parser p(pattern);
    return p.compile();
}

std::uint64_t GlobPattern::closure(std::uint64_t state) const {
    for (std::size_t k = 0; k < segments_.size(); ++k) {
        const auto& seg = segments_[k];
        if ((state >> k & 1) && seg.kind == Segment::Kind::Globstar && !seg.trailing) state |= std::uint64_t{1} << (k + 1);
    }
    return state;
}

std::uint64_t GlobPattern::step(std::uint64_t state, std::optional<std::string_view> text) const {
    const std::size_t n = segments_.size();
    state &= (std::uint64_t{1} << n) - 1;
    std::uint64_t next = 0;
    for (std::size_t k = 0; k < n; ++k) {
        if (!(state >> k & 1)) continue;
        const auto& seg = segments_[k];
        const std::uint64_t here = std::uint64_t{1} << k;
        const std::uint64_t after = std::uint64_t{1} << (k + 1);
        switch (seg.kind) {
            case Segment::Kind::Literal:
                if (text && *text == seg.text) next |= after;
                break;
            case Segment::Kind::Any: next |= after; break;
            case Segment::Kind::Glob:
                if (text && glob_match(seg.tokens, *text)) next |= after;
                break;
            case Segment::Kind::Alternatives:
                if (text)
                    for (const auto& m : seg.alternatives)
                        if (m.matches(*text)) {
                            next |= after;
                            break;
                        }
                break;
            case Segment::Kind::Globstar:
                next |= here;
                if (seg.trailing) next |= after;
                break;
        }
    }
    return closure(next);
}

}  // namespace marrowvine::value::glob_path
