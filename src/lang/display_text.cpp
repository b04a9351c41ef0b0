/*
 * Turns script values into display or debug text and supplies the UTF-8 and float helpers that
 * work needs. The three public entry points feed one recursive walk, append_value, which writes
 * into a single output string instead of joining pieces. The debug flag adds quotes and escapes,
 * and it is switched on for everything inside an array or map. A custom value is offered to the
 * callbacks in TextOptions first and falls back to a type name. Nothing is kept between calls.
 */
#include "lang/display_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "lang/map.hpp"

namespace marrowvine::lang {

void append_utf8(std::string& out, char32_t c) {
    ::marrowvine::base::utf8::append(out, c);
}

// Needs pos < s.size(), since the first byte is read unchecked. Every path moves pos forward by at
// least one, so a loop that decodes until the end terminates on malformed input too.
char32_t decode_utf8(std::string_view s, size_t& pos) {
    auto b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
        ++pos;
        return b;
    }
    // The high bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
    // 14, so three. A stray continuation byte such as 0x80 matches none and gives 0.
    int len = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || pos + len > s.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The mask drops the length bits: 0x1F for two bytes, 0x0F for three, 0x07 for four. For C3 A9
    // this leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        auto cb = static_cast<unsigned char>(s[pos + i]);
        if ((cb & 0xC0) != 0x80) {
            // Only the lead byte is skipped, so a valid character right after a broken sequence is
            // still decoded: C3 41 gives U+FFFD and then 'A'.
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (cb & 0x3F);
    }
    pos += len;
    return c;
}

size_t utf8_length(std::string_view s) {
    size_t n = 0;
    // Counts the bytes that are not of the form 10xxxxxx, one for each character in valid text,
    // without decoding.
    for (unsigned char b : s) n += (b & 0xC0) != 0x80;
    return n;
}

std::string float_text(double x) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Zero lies below the positional range tested later and would come out as "0e0", so it is
    // answered here with its sign kept.
    if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back to the same double. The
    // rest only lays those digits out anew.
    auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::scientific);
    std::string_view sci(buf, res.ptr - buf);
    // sci: [-]d[.ddd]e[+-]XX
    bool neg = sci[0] == '-';
    if (neg) sci.remove_prefix(1);
    size_t epos = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, epos))
        if (ch != '.') digits.push_back(ch);
    // atoi takes the sign and leading zeros as they come: "+03" gives 3 and "-07" gives -7.
    int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    double ax = std::fabs(x);
    std::string out = neg ? "-" : "";
    if (ax >= 1e-6 && ax < 1e16) {
        int point = exp + 1;  // digits before the decimal point
        if (point <= 0) {
            out += "0.";
            // 0.00012 has digits "12" and exponent -4, so point is -3 and three zeros go in:
            // "0.00012".
            out.append(static_cast<size_t>(-point), '0');
            out += digits;
        } else if (static_cast<size_t>(point) >= digits.size()) {
            out += digits;
            // 1500 has digits "15" and point 4, so two zeros fill the gap before ".0": "1500.0".
            out.append(point - digits.size(), '0');
            out += ".0";
        } else {
            out += digits.substr(0, point);
            out += '.';
            out += digits.substr(point);
        }
        return out;
    }
    // One digit stands before the point and the exponent has no plus sign or padding: 1e16 gives
    // "1e16", 2.5e-7 gives "2.5e-7".
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(exp);
    return out;
}

namespace {

// Works on decoded characters, so invalid bytes come out as U+FFFD. Only the given quote is
// escaped; the other kind passes through unchanged.
void append_escaped(std::string& out, std::string_view s, char quote) {
    size_t pos = 0;
    while (pos < s.size()) {
        char32_t c = decode_utf8(s, pos);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            case '\n': out += "\\n"; break;
            default:
                if (c == static_cast<char32_t>(quote)) {
                    out.push_back('\\');
                    out.push_back(quote);
                } else if (c < 0x20 || c == 0x7F) {
                    out += fmt::format("\\u{{{:x}}}", static_cast<uint32_t>(c));
                } else {
                    append_utf8(out, c);
                }
        }
    }
}

// Bounds the recursion through arrays and maps. The outermost container has depth 0, so 128 levels
// are written out and one nested deeper shows as an ellipsis.
constexpr int kMaxTextDepth = 128;

void append_value(std::string& out, const ScriptValue& v, const TextOptions& opts, bool debug, int depth);

void append_nested(std::string& out, const ScriptValue& v, const TextOptions& opts, int depth) {
    // Strings and characters inside containers always show their debug text.
    append_value(out, v, opts, true, depth);
}

void append_value(std::string& out, const ScriptValue& v, const TextOptions& opts, bool debug, int depth) {
    switch (v.kind()) {
        case ValueKind::Unit: out += "()"; break;
        case ValueKind::Bool: out += v.as_bool() ? "true" : "false"; break;
        case ValueKind::Int: out += std::to_string(v.as_int()); break;
        case ValueKind::Float: out += float_text(v.as_float()); break;
        case ValueKind::Char:
            if (debug) {
                out.push_back('\'');
                std::string tmp;
                append_utf8(tmp, v.as_char());
                append_escaped(out, tmp, '\'');
                out.push_back('\'');
            } else {
                append_utf8(out, v.as_char());
            }
            break;
        case ValueKind::String:
            if (debug) {
                out.push_back('"');
                append_escaped(out, v.as_string(), '"');
                out.push_back('"');
            } else {
                out += v.as_string();
            }
            break;
        case ValueKind::Range:
            out += std::to_string(v.range_start());
            out += v.range_inclusive() ? "..=" : "..";
            out += std::to_string(v.range_end());
            break;
        case ValueKind::FnPtr: out += "Fn"; break;
        case ValueKind::Array: {
            if (depth >= kMaxTextDepth) {
                out += "[…]";
                break;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v.as_array()) {
                if (!first) out += ", ";
                first = false;
                append_nested(out, item, opts, depth + 1);
            }
            out.push_back(']');
            break;
        }
        case ValueKind::Map: {
            if (depth >= kMaxTextDepth) {
                out += "#{…}";
                break;
            }
            out += "#{";
            bool first = true;
            for (const auto& [k, item] : v.as_map()) {
                if (!first) out += ", ";
                first = false;
                out.push_back('"');
                append_escaped(out, k, '"');
                out += "\": ";
                append_nested(out, item, opts, depth + 1);
            }
            out.push_back('}');
            break;
        }
        case ValueKind::Cell: {
            // Shows the content as if the cell were not there: debug and depth pass through
            // unchanged. When no read is granted, a placeholder stands in.
            auto content = v.try_read();
            if (content) append_value(out, *content, opts, debug, depth);
            else out += "<shared>";
            break;
        }
        case ValueKind::Custom: {
            // Both the pointer and the function it points to must be set. Debug text is asked for
            // first, then display text, and the type name is the last resort.
            if (opts.custom && *opts.custom) {
                if (debug) {
                    if (auto t = (*opts.custom)(v, true)) {
                        out += *t;
                        break;
                    }
                }
                if (auto t = (*opts.custom)(v, false)) {
                    out += *t;
                    break;
                }
            }
            if (opts.type_name && *opts.type_name) out += (*opts.type_name)(v);
            else out += v.type_name();
            break;
        }
    }
}

}  // namespace

void append_display(std::string& out, const ScriptValue& v, const TextOptions& opts) {
    append_value(out, v, opts, false, 0);
}

std::string display_text(const ScriptValue& v, const TextOptions& opts) {
    std::string out;
    append_value(out, v, opts, false, 0);
    return out;
}

std::string debug_text(const ScriptValue& v, const TextOptions& opts) {
    std::string out;
    append_value(out, v, opts, true, 0);
    return out;
}

}  // namespace marrowvine::lang
