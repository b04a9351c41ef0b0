// The small text forms the rollback, the attic and their completions share:
// INTENT parameters, flat JSON objects of text members (the ATTIC file),
// hexadecimal byte strings, directory sizes and the marks a repair or fork
// leaves behind.
#include <fmt/format.h>

#include "base/saturating.hpp"
#include "persist/store/core/store_error.hpp"
#include "persist/store/rollback/rollback.hpp"
#include "persist/store/verify/damage_report.hpp"
#include "value/json_reader.hpp"
#include "value/physical.hpp"

namespace marrowvine::persist::store::rollback {

namespace rollback_parsing {

// Parameter errors concern what a value means and have no byte position, so they are reported at
// offset 0 of the intent file.
PersistError intent_corrupt(std::string reason) { return PersistError::corrupt(kIntentFile, 0, std::move(reason)); }

// Returns -1 for a character that is no hexadecimal digit, which callers test before shifting the
// digit in.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace rollback_parsing

// Accepts decimal digits after at most one plus sign. Empty text, a lone plus, spaces and values
// beyond 64 bits give no value.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum cannot wrap. At 1844674407370955161 a further digit
        // 5 still fits and gives UINT64_MAX, whereas a 6 lowers the bound to 1844674407370955160
        // and is refused.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Collects the digits as an unsigned magnitude and applies the sign at the end, which lets the
// lowest negative value be read.
std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    // Negative numbers reach one further than positive ones: 9223372036854775808 is accepted
    // behind a minus and refused without it.
    const std::uint64_t bound = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (magnitude > (bound - digit) / 10) return std::nullopt;
        magnitude = magnitude * 10 + digit;
    }
    // The lowest value is returned directly, because its magnitude has no positive signed
    // counterpart that could be negated.
    if (negative)
        return magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                      : -static_cast<std::int64_t>(magnitude);
    return static_cast<std::int64_t>(magnitude);
}

// The length is tested before a leading plus is dropped, so plain text must have exactly 32
// digits, the form id_hex writes.
std::optional<value::Uuid> parse_id(std::string_view text) {
    if (text.size() != 32) return std::nullopt;
    if (text.front() == '+') text.remove_prefix(1);
    unsigned __int128 v = 0;
    for (char c : text) {
        const int d = rollback_parsing::hex_digit(c);
        if (d < 0) return std::nullopt;
        // Each digit shifts in four bits; 32 digits fill the 128 bits exactly, so none is pushed
        // out.
        v = (v << 4) | static_cast<unsigned>(d);
    }
    return value::Uuid{static_cast<std::uint64_t>(v >> 64), static_cast<std::uint64_t>(v)};
}

// Both halves are padded to 16 digits, otherwise parse_id would refuse the text. A high half of 1
// and a low half of 255 end in 1 and ff, each after leading zeros.
std::string id_hex(value::Uuid id) { return fmt::format("{:016x}{:016x}", id.hi, id.lo); }

// Turns an absent parameter into a corruption error naming the operation, so the typed readers
// below need to tell just missing from malformed.
Result<std::string> param(const Intent& intent, std::string_view name) {
    if (auto v = Intent::param(intent, name)) return std::move(*v);
    return std::unexpected(
        rollback_parsing::intent_corrupt(fmt::format("the {} intent has no \"{}\"", intent.op, name)));
}

Result<std::uint64_t> param_u64(const Intent& intent, std::string_view name) {
    auto text = param(intent, name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto v = parse_u64(*text)) return *v;
    return std::unexpected(rollback_parsing::intent_corrupt(fmt::format("\"{}\" is not a number", name)));
}

Result<value::Uuid> param_id(const Intent& intent, std::string_view name) {
    auto text = param(intent, name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto v = parse_id(*text)) return *v;
    return std::unexpected(rollback_parsing::intent_corrupt(fmt::format("\"{}\" is not a lineage id", name)));
}

// The path comes from a file, so it is resolved under the root by safe_relative alone; text it
// rejects is reported as corruption and never joined to the root here.
Result<DirPath> param_path(const DirPath& root, const Intent& intent, std::string_view name) {
    auto text = param(intent, name);
    if (!text) return std::unexpected(std::move(text.error()));
    if (auto p = safe_relative(root, *text)) return std::move(*p);
    return std::unexpected(rollback_parsing::intent_corrupt(fmt::format("unsafe path {}", dir::quoted(*text))));
}

// Reads a list joined with newlines. An absent parameter and an empty one both give an empty list,
// and if a name occurs twice the first pair is used.
std::vector<std::string> param_lines(const Pairs& params, std::string_view name) {
    std::string_view text;
    for (const auto& [key, val] : params)
        if (key == name) {
            text = val;
            break;
        }
    std::vector<std::string> lines;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        // Without a further newline the position is npos and the rest of the text is taken. Blank
        // lines are dropped, so "a", a blank line and "b" give two entries.
        const std::string_view line = text.substr(0, nl);
        if (!line.empty()) lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return lines;
}

std::optional<std::string> get(const Pairs& pairs, std::string_view key) {
    for (const auto& [k, v] : pairs)
        if (k == key) return v;
    return std::nullopt;
}

// Failure is reported as empty text, which cannot be confused with success, since even no pairs
// give "{}". The pairs a=1, b=2, a=3 become a with 3, then b with 2.
std::string flat_json(const Pairs& pairs) {
    // A repeated key keeps its first place and takes its last value.
    Pairs unique;
    for (const auto& [k, v] : pairs) {
        bool found = false;
        for (auto& [uk, uv] : unique)
            if (uk == k) {
                uv = v;
                found = true;
                break;
            }
        if (!found) unique.emplace_back(k, v);
    }
    std::string out = "{";
    for (std::size_t i = 0; i < unique.size(); ++i) {
        if (i) out += ',';
        if (!value::physical::write_json_string(out, unique[i].first)) return {};
        out += ':';
        if (!value::physical::write_json_string(out, unique[i].second)) return {};
    }
    out += '}';
    return out;
}

// Returns just the members whose value is text; others are left out without an error. Text that is
// not one JSON object gives a message.
std::expected<Pairs, std::string> read_flat_json(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size() && rollback_parsing::is_ws(text[start])) ++start;
    // The reader sees the text without its leading white space, so start is added back to
    // positions in messages to count from the caller's first byte.
    value::JsonReader reader(text.substr(start), 64);
    auto v = reader.value(0);
    if (!v) return std::unexpected(fmt::format("{} at byte {}", v.error().message, v.error().offset + start));
    std::size_t at = start + reader.position();
    while (at < text.size() && rollback_parsing::is_ws(text[at])) ++at;
    if (at < text.size()) return std::unexpected(fmt::format("unexpected text after the JSON value at byte {}", at));
    if (v->kind != value::PhysicalValue::Kind::Object) return std::unexpected(std::string("not a JSON object"));
    // A repeated key counts once: its last value at the place of its first.
    std::vector<std::pair<std::string, const value::PhysicalValue*>> members;
    // The list holds pointers into the parsed value, which stays alive until the function returns.
    for (const auto& entry : v->object) {
        std::string key(entry.key.view());
        bool found = false;
        for (auto& [k, p] : members)
            if (k == key) {
                p = &entry.value;
                found = true;
                break;
            }
        if (!found) members.emplace_back(std::move(key), &entry.value);
    }
    Pairs out;
    // The kind is tested after repeats are resolved: a key that was text first and a number last
    // is left out altogether.
    for (auto& [k, p] : members)
        if (p->kind == value::PhysicalValue::Kind::Str) out.emplace_back(std::move(k), std::string(p->str.view()));
    return out;
}

std::string hex_bytes(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    // Taken as unsigned, because a negative char would shift to a negative index into the digits.
    // Byte 0xAF gives "af".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 0xF];
    }
    return out;
}

// The inverse of hex_bytes, also accepting capitals. An odd length or a foreign character gives no
// value, while empty text gives empty bytes.
std::optional<std::string> parse_hex_bytes(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = rollback_parsing::hex_digit(text[i]);
        const int lo = rollback_parsing::hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// An estimate that never fails: a file or directory that cannot be read counts as 0, so the result
// can be lower than the true size.
std::uint64_t tree_bytes(const DirPath& path) {
    const auto& d = path.dir();
    auto kind = d.entry_kind(path.rel());
    if (kind && *kind == dir::EntryKind::File) {
        auto len = d.file_len(path.rel());
        return len ? *len : 0;
    }
    auto entries = d.list(path.rel());
    if (!entries) return 0;
    std::uint64_t total = 0;
    for (const auto& e : *entries) {
        const DirPath child = path.join(e.name);
        std::uint64_t add = 0;
        if (e.kind == dir::EntryKind::Dir) {
            add = tree_bytes(child);
        } else {
            auto len = d.file_len(child.rel());
            add = len ? *len : 0;
        }
        // Saturates, so a huge total stays at the maximum and does not wrap to a small number.
        total = base::sat_add(total, add);
    }
    return total;
}

// The result is the stream's state after the write, so it is also false if the sink had already
// failed before.
bool write_marks_not_carried(std::ostream& sink, const std::vector<graph::Mark>& marks) {
    sink << damage::marks_not_carried_lines(marks);
    return static_cast<bool>(sink);
}

}  // namespace marrowvine::persist::store::rollback
