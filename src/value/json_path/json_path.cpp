/*
 * Turns JSONPath text into a flat list of name and index segments and writes such lists back as
 * text. A cursor-driven parser reads one segment per step and stops at the first error, whose
 * message carries a position; from_str wraps that message together with the input into a
 * ValueError. Each accepted path addresses exactly one value, so wildcards, slices, unions,
 * filters and recursive descent get their own error messages. The writer picks dot or bracket form
 * per name and escapes what the quoted form needs, so a written name can be parsed again.
 */
#include "value/json_path/json_path.hpp"

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/json_text.hpp"
#include "base/utf8.hpp"

namespace marrowvine::value::json_path {

namespace utf8 = base::utf8;

namespace {

using Failure = std::unexpected<std::string>;

using base::ascii::is_digit;
using base::ascii::is_json_space;

// Single-use parser: parse() moves segments_ out on success, so each text needs a fresh object.
// The segment methods share pos_; each starts on the character that selected it and either appends
// one segment and leaves pos_ after it, or returns an error that ends the parse.
class Parser {
public:
    explicit Parser(std::string_view text) : t_(text) {}

    std::expected<std::vector<JsonPathSegment>, std::string> parse() {
        // The leading '$' is optional and needs no '.' after it: "$.a", "$a" and "a" all give the
        // single name "a".
        if (!t_.empty() && t_[0] == '$') pos_ = 1;
        while (true) {
            if (pos_ >= t_.size()) {
                // Both "" and "$" end here, so the root alone cannot be written as a path.
                if (segments_.empty()) return Failure("empty JSONPath");
                return std::move(segments_);
            }
            char c = t_[pos_];
            std::expected<void, std::string> r;
            if (c == '.') {
                r = dot_segment();
            } else if (c == '[') {
                r = bracket_segment();
            } else if (segments_.empty()) {
                // Only the first segment may be a bare name. dot_name stops only at '.', '[' or
                // the end, so the error below arises after a closing bracket, as in "a[0]b".
                r = dot_name();
            } else {
                return Failure(fmt::format("unexpected '{}' at position {}; expected '.' or '['", char_at(pos_), pos_));
            }
            if (!r) return Failure(std::move(r.error()));
            // Checked after each segment, so an overlong path stops at the first one too many
            // instead of being read to its end.
            if (segments_.size() > MAX_SEGMENTS)
                return Failure(fmt::format(
                    "too many segments: a path has at most {} (the segment ending at position {} is number {})",
                    MAX_SEGMENTS, pos_, MAX_SEGMENTS + 1));
        }
    }

private:
    // Yields the whole UTF-8 character at a position, so an error message does not quote half of
    // one. The position must be inside the text.
    std::string_view char_at(std::size_t at) const { return t_.substr(at, utf8::decode(t_, at).size); }

    std::expected<void, std::string> dot_segment() {
        std::size_t dot = pos_++;
        if (pos_ >= t_.size()) return Failure(fmt::format("empty segment: path ends with '.' (at position {})", dot));
        if (t_[pos_] == '.')
            return Failure(fmt::format(
                "recursive descent ('..') is not supported (at position {}); use a literal path like \"$.a.b\"", dot));
        if (t_[pos_] == '[')
            return Failure(fmt::format(
                "unexpected '[' after '.' at position {}; write \"a[0]\" or \"a['b']\", not \"a.[0]\"", pos_));
        return dot_name();
    }

    // Callers have ruled out the end, '.' and '[' at the start, so the name is never empty. Digits
    // get no special meaning here: "a.0" gives the name "0", while "a[0]" gives an index.
    std::expected<void, std::string> dot_name() {
        std::size_t start = pos_;
        while (pos_ < t_.size() && t_[pos_] != '.' && t_[pos_] != '[') {
            char c = t_[pos_];
            switch (c) {
                case '\t': case '\n': case '\r': case ' ': case '"': case '\'': case ']':
                    return Failure(fmt::format(
                        "unexpected '{}' in a dot-notation name at position {}; use bracket notation ['...'] for "
                        "unusual keys",
                        c, pos_));
                case '*':
                    return Failure(fmt::format(
                        "wildcards ('*') are not supported (at position {}); name each key explicitly, or quote a key "
                        "that contains '*' as ['a*b']",
                        pos_));
                case '?':
                    return Failure(fmt::format(
                        "filter expressions ('?') are not supported (at position {}); quote a key that contains '?' as "
                        "['a?b']",
                        pos_));
                default: pos_ += utf8::decode(t_, pos_).size;
            }
        }
        segments_.push_back(JsonPathSegment::make_name(t_.substr(start, pos_ - start)));
        return {};
    }

    void skip_blanks() {
        while (pos_ < t_.size() && is_json_space(t_[pos_])) ++pos_;
    }

    std::expected<void, std::string> bracket_segment() {
        // The bracket's position is kept because most errors below point at where the bracket
        // began, not at where reading stopped.
        const std::size_t open = pos_++;
        // Blanks are accepted just inside the brackets, as in "[ 0 ]", but not before them: in "a
        // [0]" dot_name rejects the space.
        skip_blanks();
        if (pos_ >= t_.size()) return Failure(fmt::format("unterminated '[' at position {}", open));
        char c = t_[pos_];
        std::expected<void, std::string> r;
        if (c == '"' || c == '\'') {
            r = quoted_name(open);
        } else if (c == '-' || is_digit(c)) {
            r = index();
        } else if (c == '*') {
            return Failure(fmt::format(
                "wildcards ('[*]') are not supported (at position {}); name each key explicitly", open));
        } else if (c == ':') {
            return Failure(fmt::format("slices ('[a:b]') are not supported (at position {})", open));
        } else if (c == '?') {
            return Failure(fmt::format("filter expressions ('[?...]') are not supported (at position {})", open));
        } else {
            return Failure(fmt::format(
                "unexpected '{}' in brackets at position {}; expected an integer index or a quoted name", char_at(pos_),
                pos_));
        }
        if (!r) return r;
        skip_blanks();
        if (pos_ >= t_.size()) return Failure(fmt::format("unterminated '[' at position {}", open));
        c = t_[pos_];
        if (c == ']') {
            ++pos_;
            return {};
        }
        // Reached when a bound comes first, as in "[1:3]", where index() has already consumed the
        // 1; "[:3]" is caught before any segment is read. The segment already appended does no
        // harm, since an error discards the whole list.
        if (c == ':') return Failure(fmt::format("slices ('[a:b]') are not supported (at position {})", open));
        if (c == ',')
            return Failure(fmt::format(
                "unions ('[a,b]') are not supported (at position {}); a path addresses exactly one value", open));
        return Failure(fmt::format("unexpected '{}' at position {}; expected ']'", char_at(pos_), pos_));
    }

    // Four hex digits at `at`, or nothing.
    std::optional<std::uint32_t> hex4(std::size_t at) const {
        if (at + 4 > t_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (std::size_t i = at; i < at + 4; ++i) {
            const int d = base::json_text::hex_digit(t_[i]);
            if (d < 0) return std::nullopt;
            // Each digit shifts the earlier ones up by four bits: "00e9" becomes 0xE9.
            v = (v << 4) | static_cast<std::uint32_t>(d);
        }
        return v;
    }

    std::expected<void, std::string> quoted_name(std::size_t open) {
        // The opening quote decides which one closes the name; the other kind is then an ordinary
        // character, as in "['a\"b']".
        const char quote = t_[pos_++];
        std::string name;
        auto unterminated = [&] { return Failure(fmt::format("unterminated quoted name starting at position {}", open)); };
        while (true) {
            if (pos_ >= t_.size()) return unterminated();
            char c = t_[pos_];
            if (c == quote) {
                ++pos_;
                break;
            }
            if (c == '\\') {
                const std::size_t backslash = pos_;
                if (pos_ + 1 >= t_.size()) return unterminated();
                char e = t_[pos_ + 1];
                // Either quote may be escaped in a quoted name, beside JSON's one-letter escapes.
                if (const char plain = e == '\'' ? e : base::json_text::simple_escape(e)) {
                    // A zero result means no one-letter escape matched and falls through to the
                    // switch, which handles 'u' and rejects the rest.
                    name.push_back(plain);
                    pos_ += 2;
                    continue;
                }
                switch (e) {
                    case 'u': {
                        const std::size_t u = pos_ + 1;
                        auto unit = hex4(pos_ + 2);
                        if (!unit)
                            return Failure(fmt::format("invalid '\\u' escape at position {}: expected 4 hex digits", u));
                        // Steps over the backslash, the 'u' and four digits, so that pos_ is where
                        // the second half of a surrogate pair must begin.
                        pos_ += 6;
                        char32_t code = *unit;
                        if (*unit >= 0xD800 && *unit <= 0xDBFF) {
                            if (pos_ + 1 >= t_.size() || t_[pos_] != '\\' || t_[pos_ + 1] != 'u')
                                return Failure(fmt::format("lone surrogate in '\\u' escape at position {}", u));
                            auto low = hex4(pos_ + 2);
                            if (!low)
                                return Failure(
                                    fmt::format("invalid '\\u' escape at position {}: expected 4 hex digits", u));
                            if (*low < 0xDC00 || *low > 0xDFFF)
                                return Failure(fmt::format("invalid surrogate pair in '\\u' escape at position {}", u));
                            code = 0x10000 + (*unit - 0xD800) * 0x400 + (*low - 0xDC00);
                            pos_ += 6;
                        } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
                            return Failure(fmt::format("invalid unicode escape at position {}: lone surrogate", u));
                        }
                        utf8::append(name, code);
                        continue;
                    }
                    default:
                        return Failure(fmt::format("invalid escape '\\{}' at position {}", char_at(pos_ + 1), backslash));
                }
            }
            if (static_cast<unsigned char>(c) < 0x20)
                return Failure(fmt::format("unescaped control character in quoted name at position {}", pos_));
            name.push_back(c);
            ++pos_;
        }
        // The name may be empty: "['']" addresses the empty key.
        segments_.push_back(JsonPathSegment::make_name(name));
        return {};
    }

    std::expected<void, std::string> index() {
        const std::size_t start = pos_;
        bool negative = t_[pos_] == '-';
        if (negative) ++pos_;
        std::size_t digits_start = pos_;
        while (pos_ < t_.size() && is_digit(t_[pos_])) ++pos_;
        std::string_view text = t_.substr(start, pos_ - start);
        std::string_view digits = t_.substr(digits_start, pos_ - digits_start);
        if (digits.empty())
            return Failure(fmt::format("invalid array index '{}' at position {}: expected digits after '-'", text, start));
        if (text == "-0")
            return Failure(fmt::format("invalid array index '-0' at position {}: negative zero is not allowed", start));
        // "0" passes, while "01" and "-01" fail, so an index has one spelling.
        if (digits.size() > 1 && digits[0] == '0')
            return Failure(fmt::format("invalid array index '{}' at position {}: leading zeros are not allowed", text,
                                       start));
        std::int64_t magnitude = 0;
        // Sixteen digits stay below 10^16, which fits in 64 bits, so the sum cannot overflow
        // before it is compared with MAX_INDEX. The limit applies to the magnitude and is the same
        // for both signs.
        bool in_range = digits.size() <= 16;
        if (in_range) {
            for (char d : digits) magnitude = magnitude * 10 + (d - '0');
            in_range = magnitude <= MAX_INDEX;
        }
        if (!in_range)
            return Failure(fmt::format("array index '{}' at position {} is out of range (at most +/-{})", text, start,
                                       MAX_INDEX));
        segments_.push_back(JsonPathSegment::make_index(negative ? -magnitude : magnitude));
        return {};
    }

    // A view, not a copy: the text must outlive the parser.
    std::string_view t_;
    // Byte offset, also used as the position in messages: in "é." the dot is at position 2.
    std::size_t pos_ = 0;
    std::vector<JsonPathSegment> segments_;
};

// Decides whether a name is written after a dot. This is stricter than dot_name: "a-b" parses in
// dot form but is written as ['a-b']. Bytes from 0x80 up count as letters, so non-ASCII names keep
// the dot form.
bool is_identifier(std::string_view name) {
    if (name.empty()) return false;
    auto ok = [](unsigned char c, bool first) {
        if (c >= 0x80) return true;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
        return !first && c >= '0' && c <= '9';
    };
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!ok(static_cast<unsigned char>(name[i]), i == 0)) return false;
    return true;
}

// Escapes the delimiter, the backslash and control characters, which quoted_name would otherwise
// misread or reject. A double quote needs no escape inside single quotes.
void write_quoted_name(std::string& out, std::string_view name) {
    out += "['";
    for (char c : name) {
        switch (c) {
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            case '\'': out += "\\'"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.push_back(c);
                }
        }
    }
    out += "']";
}

}  // namespace

std::expected<std::vector<JsonPathSegment>, std::string> parse_json_path(std::string_view text) {
    return Parser(text).parse();
}

// With hide_indexes, paths that differ only in their indexes give the same text, such as
// "$.a[*].b". That form is for display: the parser rejects '*'. An empty list gives "$".
void write_segments(std::string& out, std::span<const JsonPathSegment> segments, bool hide_indexes) {
    out.push_back('$');
    for (const auto& s : segments) {
        if (s.is_index()) {
            if (hide_indexes) {
                out += "[*]";
            } else {
                out += fmt::format("[{}]", s.index);
            }
        } else if (s.name.empty()) {
            out += "['']";
        } else if (is_identifier(s.name.view())) {
            out.push_back('.');
            out += s.name.view();
        } else {
            write_quoted_name(out, s.name.view());
        }
    }
}

std::string prefix_text(std::span<const JsonPathSegment> segments, std::size_t n) {
    std::string out;
    // The clamp is required because span::first is undefined for a count beyond the size.
    write_segments(out, segments.first(std::min(n, segments.size())), false);
    return out;
}

std::expected<JsonPath, error::ValueError> JsonPath::from_str(std::string_view text) {
    auto segments = parse_json_path(text);
    if (!segments)
        return std::unexpected(
            error::ValueError(error::ValueError::InvalidJsonPath{std::string(text), std::move(segments.error())}));
    return from_segments(std::move(*segments));
}

// Takes the list as given; the checks for an empty path and for MAX_SEGMENTS are made in
// Parser::parse.
JsonPath JsonPath::from_segments(std::vector<JsonPathSegment> segments) {
    return JsonPath(std::make_shared<const std::vector<JsonPathSegment>>(std::move(segments)));
}

// Gives a normalised spelling rather than the parsed text: "a['b'][ 0 ]" comes back as "$.a.b[0]".
std::string JsonPath::to_string() const {
    std::string out;
    write_segments(out, *segments_, false);
    return out;
}

}  // namespace marrowvine::value::json_path
