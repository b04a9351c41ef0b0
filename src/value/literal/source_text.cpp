/*
 * Formats numbers, strings, map keys and shortened lists as script source. The write_ functions
 * append to the caller's buffer, and the script_ functions return a new string. Quoting and the
 * count note are delegated to base/quoting.hpp, while the list helpers share LIST_CUT so that
 * lists stop at the same length.
 */
#include "value/literal/source_text.hpp"

#include <cmath>

#include "base/quoting.hpp"

namespace marrowvine::value::literal {

void write_float(std::string& out, double x) {
    if (std::isnan(x)) {
        out += "NaN";
        return;
    }
    if (std::isinf(x)) {
        out += x > 0 ? "inf" : "-inf";
        return;
    }
    auto d = floattext::shortest(x);
    double a = std::fabs(x);
    if (d.negative) out.push_back('-');
    // Zero is tested apart because it lies below 1e-6 and would otherwise take the exponent form.
    if (a == 0.0 || (a >= 1e-6 && a < 1e16)) {
        if (d.exp10 >= 0) {
            // exp10 is the power of ten of the first digit. 1234.5 has digits 12345 and exp10 3,
            // so four digits precede the point; 1500 has digits 15, is padded to 1500 and gets
            // ".0".
            int int_len = d.exp10 + 1;
            for (int i = 0; i < int_len; ++i) out.push_back(i < d.count ? d.digits[i] : '0');
            if (d.count > int_len) {
                out.push_back('.');
                out.append(d.digits + int_len, d.count - int_len);
            } else {
                out += ".0";
            }
        } else {
            out += "0.";
            // For 0.0025 the digits are 25 and exp10 is -3, so two zeros follow the point before
            // them.
            out.append(static_cast<std::size_t>(-d.exp10 - 1), '0');
            out.append(d.digits, d.count);
        }
        return;
    }
    // A single digit gets no point: 1e16 stays "1e16", while 1.5e20 has digits 15 and gives
    // "1.5e20".
    out.push_back(d.digits[0]);
    if (d.count > 1) {
        out.push_back('.');
        out.append(d.digits + 1, d.count - 1);
    }
    out.push_back('e');
    out += std::to_string(d.exp10);
}

void write_number(std::string& out, const Number& number) {
    if (number.is_int()) {
        out += std::to_string(number.as_int());
    } else {
        write_float(out, number.as_float());
    }
}

std::string script_number(const Number& number) {
    std::string out;
    write_number(out, number);
    return out;
}

void cut_note(std::string& out, std::size_t count, std::string_view word) {
    base::quoting::cut_note(out, count, word);
}

void write_string(std::string& out, std::string_view text) { base::quoting::write_script_string(out, text); }

std::string script_string(std::string_view text) { return base::quoting::script_string(text); }

namespace {
// Compares ASCII ranges directly, so any byte of a non-ASCII character forces quotes. a1 is bare;
// 1a and the empty key are not.
bool is_bare_key(std::string_view key) {
    if (key.empty()) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(key[0])) return false;
    for (char c : key.substr(1))
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}
}  // namespace

void write_key(std::string& out, std::string_view key) {
    if (is_bare_key(key)) {
        out += key;
    } else {
        write_string(out, key);
    }
}

std::string script_key(std::string_view key) {
    std::string out;
    write_key(out, key);
    return out;
}

void close_cut(std::string& out, char closing, std::size_t total) {
    if (total <= LIST_CUT) {
        out.push_back(closing);
        return;
    }
    out += ", ";
    out += ELLIPSIS;
    out.push_back(closing);
    cut_note(out, total, "items");
}

// total is separate from items.size() so that a caller may render only the entries shown and still
// have the note count them all.
std::string join_cut(std::span<const std::string> items, std::size_t total) {
    std::string out;
    std::size_t n = std::min(items.size(), LIST_CUT);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    if (total > LIST_CUT) {
        out += ", ";
        out += ELLIPSIS;
        cut_note(out, total, "items");
    }
    return out;
}

namespace {
template <class Name>
std::string quoted_and_cut(std::span<const Name> names) {
    std::vector<std::string> items;
    // Names past the cut are never quoted; join_cut learns the real count from names.size().
    std::size_t n = std::min(names.size(), LIST_CUT);
    items.reserve(n);
    for (std::size_t i = 0; i < n; ++i) items.push_back(script_string(names[i]));
    return join_cut(items, names.size());
}
}  // namespace

std::string script_strings(std::span<const std::string_view> names) { return quoted_and_cut(names); }
std::string script_strings(std::span<const std::string> names) { return quoted_and_cut(names); }

// The note lands inside the brackets here, whereas close_cut puts it after the closing character.
std::string script_string_array(std::span<const std::string_view> names) {
    return "[" + script_strings(names) + "]";
}

}  // namespace marrowvine::value::literal
