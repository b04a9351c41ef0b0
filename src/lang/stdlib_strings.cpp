// String functions. Indices and lengths count characters (Unicode scalar values).
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <absl/container/inlined_vector.h>
#include <fmt/format.h>

#include "lang/byte_scan.hpp"
#include "lang/split_text.hpp"
#include "lang/stdlib.hpp"
#include "lang/display_text.hpp"

namespace marrowvine::lang::stdlib {

namespace {

std::string char_string(char32_t c) {
    std::string s;
    append_utf8(s, c);
    return s;
}

// The text of a string or character argument.
std::string needle(const ScriptValue& v) { return v.is_char() ? char_string(v.as_char()) : std::string(v.as_string()); }

size_t byte_offset(std::string_view s, int64_t chars) {
    size_t p = 0;
    for (int64_t k = 0; k < chars && p < s.size(); ++k) decode_utf8(s, p);
    return p;
}

int64_t char_index_of_byte(std::string_view s, size_t byte) {
    return static_cast<int64_t>(utf8_length(s.substr(0, byte)));
}

std::optional<std::string> case_map(std::string_view s, bool upper) {
    UErrorCode err = U_ZERO_ERROR;
    int32_t len16 = 0;
    u_strFromUTF8WithSub(nullptr, 0, &len16, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    err = U_ZERO_ERROR;
    std::u16string src(static_cast<size_t>(len16), u'\0');
    u_strFromUTF8WithSub(src.data(), len16, nullptr, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    if (U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    int32_t out_len = upper ? u_strToUpper(nullptr, 0, src.data(), len16, "", &err)
                            : u_strToLower(nullptr, 0, src.data(), len16, "", &err);
    err = U_ZERO_ERROR;
    std::u16string out(static_cast<size_t>(out_len), u'\0');
    if (upper) u_strToUpper(out.data(), out_len, src.data(), len16, "", &err);
    else u_strToLower(out.data(), out_len, src.data(), len16, "", &err);
    if (U_FAILURE(err)) return std::nullopt;
    err = U_ZERO_ERROR;
    int32_t len8 = 0;
    u_strToUTF8(nullptr, 0, &len8, out.data(), out_len, &err);
    err = U_ZERO_ERROR;
    std::string result(static_cast<size_t>(len8), '\0');
    u_strToUTF8(result.data(), len8, nullptr, out.data(), out_len, &err);
    if (U_FAILURE(err)) return std::nullopt;
    return result;
}

// The ranges before each byte of `s` equal to `c`, written to `out` in order
// (one per such byte), and in `rest` where the rest begins: eight bytes are
// looked at at a time, and the last partial word is read as the text's last
// eight bytes.
size_t byte_ranges(std::string_view s, char c, std::pair<size_t, size_t>* out, size_t& rest) {
    const char* p = s.data();
    const size_t len = s.size();
    size_t n = 0, i = 0;
    size_t start = 0;  // a local, given back in `rest`: kept in a register while emitting
    auto emit_at = [&](size_t at) {
        new (out + n++) std::pair<size_t, size_t>(start, at - start);
        start = at + 1;
    };
    if constexpr (std::endian::native == std::endian::little) {
        constexpr uint64_t kOnes = 0x0101010101010101ull;
        constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
        const uint64_t pattern = kOnes * static_cast<unsigned char>(c);
        // The top bit of each byte of `w` equal to `c`, exactly (no borrow between bytes).
        auto matches = [&](uint64_t w) {
            const uint64_t x = w ^ pattern;
            return ~(((x & kLow7) + kLow7) | x | kLow7);
        };
        auto emit = [&](uint64_t found, size_t base) {
            for (; found != 0; found &= found - 1) emit_at(base + (static_cast<size_t>(std::countr_zero(found)) >> 3));
        };
        for (; i + 8 <= len; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            emit(matches(w), i);
        }
        if (i < len && len >= 8) {
            uint64_t w;
            std::memcpy(&w, p + len - 8, 8);
            // The bytes before `i` were looked at already.
            emit(matches(w) >> ((8 - (len - i)) * 8), i);
            rest = start;
            return n;
        }
    }
    // Texts shorter than a word, and other byte orders: byte by byte.
    for (; i < len; ++i)
        if (p[i] == c) emit_at(i);
    rest = start;
    return n;
}

NativeResult checked_string(ScriptCallContext& ctx, std::string s) {
    if (auto e = too_long_string(ctx, s.size())) return std::unexpected(std::move(*e));
    return ScriptValue::string(std::move(s));
}

NativeResult sub_string(ScriptCallContext& ctx, std::string_view s, int64_t start, std::optional<int64_t> len) {
    int64_t n = static_cast<int64_t>(utf8_length(s));
    if (start < 0) start = std::max<int64_t>(0, n + start);
    if (start >= n) return ScriptValue::string("");
    int64_t count = len ? std::max<int64_t>(0, std::min(*len, n - start)) : n - start;
    size_t b = byte_offset(s, start);
    size_t e = b + byte_offset(s.substr(b), count);
    return checked_string(ctx, std::string(s.substr(b, e - b)));
}

}  // namespace

void register_strings(ScriptModule& m) {
    add(m, "len", {t_string()}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::integer(static_cast<int64_t>(utf8_length(a[0].as_string())));
    });
    add(m, "is_empty", {t_string()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_string().empty());
    });
    for (ParamType needle_type : {t_string(), t_char()}) {
        add(m, "contains", {t_string(), needle_type}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            return ScriptValue::boolean(a[0].as_string().find(needle(a[1])) != std::string_view::npos);
        });
        add(m, "index_of", {t_string(), needle_type}, "i64", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
            size_t at = a[0].as_string().find(needle(a[1]));
            return ScriptValue::integer(at == std::string_view::npos ? -1 : char_index_of_byte(a[0].as_string(), at));
        });
        add(m, "split", {t_string(), needle_type}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            std::string_view s = a[0].as_string();
            // A row split at one byte (the common case), its pieces made straight from the
            // separators found. Where even one piece per byte is within the size limit and no
            // memory is watched, the checks below cannot fail: the count is not needed first.
            if (s.size() <= ScriptValue::kSplitBytes) {
                const std::string_view one = a[1].is_string() ? a[1].as_string() : std::string_view();
                const bool ascii = a[1].is_char() && a[1].as_char() < 0x80;
                if (one.size() == 1 || ascii) {
                    const SizeLimits& limits = ctx.size_limits();
                    if (limits.memory == nullptr && (limits.max_array == 0 || s.size() + 1 <= limits.max_array))
                        return ScriptValue::split_pieces(s, ascii ? static_cast<char>(a[1].as_char()) : one[0]);
                }
            }
            const std::string sep_char = a[1].is_char() ? char_string(a[1].as_char()) : std::string();
            const std::string_view sep = a[1].is_char() ? std::string_view(sep_char) : a[1].as_string();
            // The pieces are found first and made in one block, so the size
            // check sees the final count before anything is built; it looks
            // again once they are (the block counts against the memory watch).
            // With `owner`, the string object `chars` lies in: the pieces of a long
            // text (a chunk of lines) point into it.
            auto make = [&](std::string_view chars, std::span<const std::pair<size_t, size_t>> ranges,
                            HeapObj* owner = nullptr) -> NativeResult {
                if (auto e = too_long_array(ctx, ranges.size())) return std::unexpected(std::move(*e));
                auto parts = owner ? ScriptValue::string_pieces(chars, ranges, owner)
                                   : ScriptValue::string_pieces(chars, ranges);
                if (auto e = too_long_array(ctx, ranges.size())) return std::unexpected(std::move(*e));
                return parts;
            };
            constexpr size_t kInlineRanges = 16;
            if (!sep.empty() && s.size() < kInlineRanges * sep.size()) {
                // Short lines (the common case): at most 16 pieces, listed on
                // the stack in one pass, as nothing is allocated before the check.
                // Left unset: only the ranges found are written and read.
                union Few {
                    Few() {}
                    std::pair<size_t, size_t> at[kInlineRanges];
                } few_room;
                std::pair<size_t, size_t>* const few = few_room.at;
                size_t n = 0, start = 0;
                if (sep.size() == 1) {
                    n = byte_ranges(s, sep[0], few, start);
                } else {
                    for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
                        new (few + n++) std::pair<size_t, size_t>(start, at - start);
                        start = at + sep.size();
                    }
                }
                new (few + n++) std::pair<size_t, size_t>(start, s.size() - start);
                return make(s, std::span<const std::pair<size_t, size_t>>(few, n));
            }
            absl::InlinedVector<std::pair<size_t, size_t>, kInlineRanges> ranges;
            if (sep.empty()) {
                std::string chars;
                size_t p = 0;
                while (p < s.size()) {
                    const size_t at = chars.size();
                    append_utf8(chars, decode_utf8(s, p));
                    ranges.emplace_back(at, chars.size() - at);
                }
                return make(chars, ranges);
            }
            size_t count = 1;
            if (sep.size() == 1) {
                count += count_byte(s, sep[0]);
                // Its pieces are made as the separators are found again, without a list of ranges.
                if (auto e = too_long_array(ctx, count)) return std::unexpected(std::move(*e));
                // A long text (a list of ids, a chunk of lines) with no memory watched, which a later
                // check would have to see the pieces for: they are made when the array is first read,
                // and a reader of their texts alone (the ids of a start step) reads the text.
                if (s.size() > ScriptValue::kSplitBytes && ctx.size_limits().memory == nullptr)
                    return deferred_split(a[0], sep[0], count);
                ScriptValue parts = ScriptValue::split_pieces(s, sep[0], count, a[0].heap());
                if (auto e = too_long_array(ctx, count)) return std::unexpected(std::move(*e));
                return parts;
            }
            for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, at + sep.size())) ++count;
            if (auto e = too_long_array(ctx, count)) return std::unexpected(std::move(*e));
            // The count is exact: the ranges are written in place, one per separator and the rest.
            ranges.resize(count);
            size_t start = 0;
            for (size_t k = 0; k + 1 < count; ++k) {
                const size_t at = s.find(sep, start);
                ranges[k] = {start, at - start};
                start = at + sep.size();
            }
            ranges[count - 1] = {start, s.size() - start};
            return make(s, ranges, a[0].heap());
        });
        for (ParamType with_type : {t_string(), t_char()}) {
            add(m, "replace", {t_string(), needle_type, with_type}, "string",
                [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                    std::string_view s = a[0].as_string();
                    std::string find = needle(a[1]), with = needle(a[2]);
                    if (find.empty()) return a[0];
                    std::string out;
                    size_t start = 0;
                    for (;;) {
                        size_t at = s.find(find, start);
                        out += s.substr(start, at - start);
                        if (at == std::string_view::npos) break;
                        out += with;
                        start = at + find.size();
                        if (auto e = too_long_string(ctx, out.size())) return std::unexpected(std::move(*e));
                    }
                    return checked_string(ctx, std::move(out));
                });
        }
    }
    add(m, "starts_with", {t_string(), t_string()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_string().starts_with(a[1].as_string()));
    });
    add(m, "ends_with", {t_string(), t_string()}, "bool", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        return ScriptValue::boolean(a[0].as_string().ends_with(a[1].as_string()));
    });
    add(m, "sub_string", {t_string(), t_int()}, "string", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
        return sub_string(ctx, a[0].as_string(), a[1].as_int(), std::nullopt);
    });
    add(m, "sub_string", {t_string(), t_int(), t_int()}, "string",
        [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            return sub_string(ctx, a[0].as_string(), a[1].as_int(), a[2].as_int());
        });
    add(m, "trim", {t_string()}, "string", [](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
        std::string_view s = a[0].as_string();
        size_t start = 0, end = s.size();
        while (start < end) {
            size_t p = start;
            char32_t c = decode_utf8(s, p);
            if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
            start = p;
        }
        while (end > start) {
            size_t p = end - 1;
            while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
            size_t q = p;
            char32_t c = decode_utf8(s, q);
            if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) break;
            end = p;
        }
        return ScriptValue::string(std::string(s.substr(start, end - start)));
    });
    for (bool upper : {true, false}) {
        add(m, upper ? "to_upper" : "to_lower", {t_string()}, "string",
            [upper](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
                auto r = case_map(a[0].as_string(), upper);
                if (!r) return a[0];
                return checked_string(ctx, std::move(*r));
            });
        add(m, upper ? "to_upper" : "to_lower", {t_char()}, "char",
            [upper](ScriptCallContext&, std::span<ScriptValue> a) -> NativeResult {
                UChar32 c = static_cast<UChar32>(a[0].as_char());
                return ScriptValue::character(static_cast<char32_t>(upper ? u_toupper(c) : u_tolower(c)));
            });
    }
    for (const char* name : {"chars", "to_array"}) {
        add(m, name, {t_string()}, "array", [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            std::string_view s = a[0].as_string();
            if (auto e = too_long_array(ctx, utf8_length(s))) return std::unexpected(std::move(*e));
            std::vector<ScriptValue> out;
            size_t p = 0;
            while (p < s.size()) out.push_back(ScriptValue::character(decode_utf8(s, p)));
            return ScriptValue::array(std::move(out));
        });
    }
    add(m, "pad", {t_string(), t_int(), t_char()}, "string",
        [](ScriptCallContext& ctx, std::span<ScriptValue> a) -> NativeResult {
            std::string out(a[0].as_string());
            int64_t have = static_cast<int64_t>(utf8_length(out));
            int64_t want = a[1].as_int();
            if (want <= have) return a[0];
            std::string ch = char_string(a[2].as_char());
            if (want - have > (int64_t{1} << 31)) return std::unexpected(ScriptEvalError::data_too_large("Length of string"));
            if (auto e = too_long_string(ctx, out.size() + static_cast<size_t>(want - have) * ch.size()))
                return std::unexpected(std::move(*e));
            for (int64_t k = have; k < want; ++k) out += ch;
            return ScriptValue::string(std::move(out));
        });
}

}  // namespace marrowvine::lang::stdlib
