// parse_json: one JSON value into script values.
#include <charconv>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_text.hpp"
#include "lang/map.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang::stdlib {

namespace {

// Reads one JSON text into script values by recursive descent. document starts the walk, value
// picks a reader from the next character, and array and object call value again for what they
// hold, all moving the shared position p_ forward over the same text. Errors are thrown from any
// depth, as JsonFail for bad text and as ScriptEvalError for a broken size limit, and
// register_json turns both into error results. Arrays made only of plain strings take a faster
// path, tried first.
constexpr int kMaxJsonDepth = 128;

// Thrown by fail and caught in register_json; offset is the byte position of the reader at that
// moment.
struct JsonFail {
    std::string reason;
    size_t offset;
};

// JSON text read into script values, within the engine's size limits.
class ScriptJsonReader {
public:
    // The text is viewed and the limits are held by reference, so both must outlive the reader.
    ScriptJsonReader(std::string_view text, const SizeLimits& limits) : s_(text), limits_(limits) {}

    // The text must hold exactly one value, with blanks allowed around it. "1 2" reads 1, skips
    // the blank and fails at byte 2.
    ScriptValue document() {
        skip();
        ScriptValue v = value(0);
        skip();
        if (p_ != s_.size()) fail("unexpected trailing characters");
        return v;
    }

private:
    // Reports the current p_, so callers leave it at the offending place before calling. Being
    // noreturn, it may stand as the last statement of a function that returns a value.
    [[noreturn]] void fail(std::string reason) { throw JsonFail{std::move(reason), p_}; }
    void skip() {
        while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
    }
    // Moves p_ only on success. It compares a prefix, so "truest" matches true and leaves "st" for
    // the caller to refuse.
    bool match(std::string_view word) {
        if (s_.substr(p_).starts_with(word)) {
            p_ += word.size();
            return true;
        }
        return false;
    }
    // Limit errors are thrown as they are, so they keep their own kind and get no byte offset.
    void check(std::optional<ScriptEvalError> e) {
        if (e) throw std::move(*e);
    }

    // Expects p_ on the first character of the value, so callers skip blanks beforehand. depth is
    // the number of arrays and objects already open around it.
    ScriptValue value(int depth) {
        if (p_ >= s_.size()) fail("unexpected end of input");
        char c = s_[p_];
        if (c == '{' || c == '[') {
            // Bounds the recursion, and so the use of the call stack. The outermost bracket is met
            // at depth 0 and the 128th at depth 127; the 129th is refused.
            if (depth >= kMaxJsonDepth) fail("nesting deeper than 128 levels");
            return c == '{' ? object(depth + 1) : array(depth + 1);
        }
        if (c == '"') return ScriptValue::string(string());
        if (match("true")) return ScriptValue::boolean(true);
        if (match("false")) return ScriptValue::boolean(false);
        if (match("null")) return ScriptValue();
        if (match("NaN")) return ScriptValue::floating(NAN);
        if (match("Infinity")) return ScriptValue::floating(INFINITY);
        // Must come before the number test, since a minus sign would otherwise lead to number(),
        // which fails on the letter. NaN and the infinities are accepted in addition to standard
        // JSON.
        if (match("-Infinity")) return ScriptValue::floating(-INFINITY);
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        fail("unexpected character");
    }

    // Walks the JSON number grammar by hand to find where the number ends; the conversion then
    // sees only that stretch.
    ScriptValue number() {
        size_t start = p_;
        bool is_float = false;
        if (s_[p_] == '-') ++p_;
        if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) fail("invalid number");
        // A leading zero stands alone: "012" yields 0 here, and the "12" left behind is refused by
        // the caller.
        if (s_[p_] == '0') ++p_;
        else
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        if (p_ < s_.size() && s_[p_] == '.') {
            is_float = true;
            ++p_;
            if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) fail("invalid number");
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        }
        if (p_ < s_.size() && (s_[p_] == 'e' || s_[p_] == 'E')) {
            is_float = true;
            ++p_;
            if (p_ < s_.size() && (s_[p_] == '+' || s_[p_] == '-')) ++p_;
            if (p_ >= s_.size() || !(s_[p_] >= '0' && s_[p_] <= '9')) fail("invalid number");
            while (p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9') ++p_;
        }
        std::string_view text = s_.substr(start, p_ - start);
        // Only a number without fraction or exponent can become an integer, so 1.0 stays a float.
        // One too large for int64_t, such as 9223372036854775808, falls through and becomes a
        // float.
        if (!is_float) {
            int64_t v = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), v);
            if (r.ec == std::errc() && r.ptr == text.data() + text.size()) return ScriptValue::integer(v);
        }
        // strtod needs a terminated string, which a view into the text is not, hence the copy.
        return ScriptValue::floating(std::strtod(std::string(text).c_str(), nullptr));
    }

    // Reads four hex digits and leaves p_ after them. "00e9" builds up 0, 0, 14 and then 14 * 16 +
    // 9 = 233.
    uint32_t hex4() {
        if (p_ + 4 > s_.size()) fail("invalid unicode escape");
        uint32_t v = 0;
        for (int k = 0; k < 4; ++k) {
            char h = s_[p_++];
            int d = base::json_text::hex_digit(h);
            if (d < 0) fail("invalid unicode escape");
            v = v * 16 + d;
        }
        return v;
    }

    // Starts on the opening quote, which the caller has seen, and ends past the closing one.
    // Object keys come through here too, so they obey the same size limit as string values.
    std::string string() {
        ++p_;
        std::string out;
        for (;;) {
            if (p_ >= s_.size()) fail("unterminated string");
            char c = s_[p_];
            if (c == '"') {
                ++p_;
                break;
            }
            // The cast matters because char may be signed: bytes of 0x80 and above in UTF-8 text
            // would be negative and pass for control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
            if (c != '\\') {
                out.push_back(c);
                ++p_;
                continue;
            }
            ++p_;
            if (p_ >= s_.size()) fail("unterminated string");
            char e = s_[p_++];
            if (char plain = base::json_text::simple_escape(e)) {
                out.push_back(plain);
                continue;
            }
            switch (e) {
                case 'u': {
                    uint32_t cp = hex4();
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(p_).starts_with("\\u")) {
                        p_ += 2;
                        uint32_t lo = hex4();
                        if (lo >= 0xDC00 && lo <= 0xDFFF) cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
                        else cp = 0xFFFD;
                    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
                        // A surrogate without its partner has no valid UTF-8 form, so the
                        // replacement character takes its place.
                        cp = 0xFFFD;
                    }
                    append_utf8(out, cp);
                    break;
                }
                // p_ is already past the letter; stepping back makes the reported offset point at
                // it.
                default: --p_; fail("invalid escape");
            }
        }
        // Measures the decoded text, not the escaped source.
        check(check_string_size(limits_, out.size()));
        return out;
    }

    // An array whose items are all strings without escapes (a list of ids or names, the common
    // case of a parameter list) made at once as one block of pieces, with the limits checked in
    // the order the item-by-item read meets them; none, reading nothing, for any other array,
    // whose read then meets and reports what this one left.
    std::optional<ScriptValue> plain_strings() {
        // Offsets in ranges count from this opening bracket, because the block handed over below
        // starts there. For ["ab","c"] the ranges are (2, 2) and (7, 1).
        const size_t start = p_;
        size_t q = p_ + 1;
        const auto blank = [&] {
            while (q < s_.size() && (s_[q] == ' ' || s_[q] == '\t' || s_[q] == '\n' || s_[q] == '\r')) ++q;
        };
        std::vector<std::pair<size_t, size_t>> ranges;
        for (;;) {
            blank();
            // An empty array and a trailing comma also end here, as neither has a quote next; the
            // item-by-item read then deals with them.
            if (q >= s_.size() || s_[q] != '"') return std::nullopt;
            const size_t first = ++q;
            while (q < s_.size()) {
                const auto c = static_cast<unsigned char>(s_[q]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++q;
            }
            if (q >= s_.size() || s_[q] != '"') return std::nullopt;
            ranges.emplace_back(first - start, q - first);
            ++q;
            blank();
            if (q < s_.size() && s_[q] == ',') {
                ++q;
                continue;
            }
            if (q < s_.size() && s_[q] == ']') break;
            return std::nullopt;
        }
        ++q;
        for (size_t k = 0; k < ranges.size(); ++k) {
            check(check_string_size(limits_, ranges[k].second));
            check(check_array_size(limits_, k + 1));
        }
        // p_ moves only now, after the whole array has been scanned and the limits have held.
        // Every early return above leaves it on the bracket, as array() needs.
        p_ = q;
        return ScriptValue::string_pieces(s_.substr(start, q - start), ranges);
    }

    ScriptValue array(int depth) {
        if (auto strings = plain_strings()) return std::move(*strings);
        ++p_;
        std::vector<ScriptValue> items;
        skip();
        if (p_ < s_.size() && s_[p_] == ']') {
            ++p_;
            return ScriptValue::array(std::move(items));
        }
        for (;;) {
            skip();
            // After a trailing comma, value meets the closing bracket and fails, so [1,] is
            // refused.
            items.push_back(value(depth));
            // Checked as each item arrives, so an array over the limit stops the read early.
            check(check_array_size(limits_, items.size()));
            skip();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == ']') {
                ++p_;
                return ScriptValue::array(std::move(items));
            }
            fail("expected ',' or ']'");
        }
    }

    ScriptValue object(int depth) {
        ++p_;
        MapEntries entries;
        skip();
        if (p_ < s_.size() && s_[p_] == '}') {
            ++p_;
            return ScriptValue::from_heap(new MapObj(std::move(entries)));
        }
        for (;;) {
            skip();
            // Also refuses a trailing comma, since a closing brace is not a quote.
            if (p_ >= s_.size() || s_[p_] != '"') fail("expected a string key");
            std::string key = string();
            skip();
            if (p_ >= s_.size() || s_[p_] != ':') fail("expected ':'");
            ++p_;
            skip();
            // For a repeated key the last value wins: {"a":1,"a":2} ends with one entry, a = 2,
            // and counts once toward the limit.
            entries.insert_or_assign(std::move(key), value(depth));
            check(check_map_size(limits_, entries.size()));
            skip();
            if (p_ < s_.size() && s_[p_] == ',') {
                ++p_;
                continue;
            }
            if (p_ < s_.size() && s_[p_] == '}') {
                ++p_;
                return ScriptValue::from_heap(new MapObj(std::move(entries)));
            }
            fail("expected ',' or '}'");
        }
    }

    std::string_view s_;
    // Index of the next unread byte.
    size_t p_ = 0;
    const SizeLimits& limits_;
};

}  // namespace

void register_json(ScriptModule& m) {
    add(m, "parse_json", {t_string()}, "Dynamic", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        // The reader throws, but a native function reports through its result, so both exception
        // types are converted here.
        try {
            return ScriptJsonReader(a[0].as_string(), ctx.size_limits()).document();
        } catch (JsonFail& f) {
            return std::unexpected(ScriptEvalError::runtime(fmt::format("parse_json: {} at byte {}", f.reason, f.offset)));
        } catch (ScriptEvalError& e) {
            return std::unexpected(std::move(e));
        }
    });
}

}  // namespace marrowvine::lang::stdlib
