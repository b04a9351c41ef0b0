/*
 * Finds the table entries whose names resemble a mistyped one, by edit distance over code points
 * or by one name being a prefix of the other. Results keep table order, so a caller wanting the
 * nearest first must sort them.
 */
#include "base/math_functions.hpp"

#include <algorithm>
#include <string>

#include "base/utf8.hpp"

namespace marrowvine::base::math_functions {

namespace {

std::u32string to_chars32(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode(text, i);
        out.push_back(d.code);
        i += d.size;
    }
    return out;
}

std::size_t levenshtein(const std::u32string& a, const std::u32string& b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // One row serves the whole table: before its update row[j] still belongs to the previous
        // character of `a`, and diag holds the old row[j - 1].
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t up = row[j];
            std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
            diag = up;
        }
    }
    return row[b.size()];
}

}  // namespace

std::vector<std::pair<std::size_t, const Entry*>> close_entries(std::string_view name) {
    std::vector<std::pair<std::size_t, const Entry*>> out;
    auto typed = to_chars32(name);
    for (const auto& f : ENTRIES) {
        std::size_t d = levenshtein(typed, to_chars32(f.name));
        // Lets "fl" find "floor" at distance 3, while the two-byte minimum keeps "s" from bringing
        // in "signum".
        bool prefix = name.size() >= 2 && (f.name.starts_with(name) || name.starts_with(f.name));
        if (d <= 2 || prefix) out.emplace_back(d, &f);
    }
    return out;
}

}  // namespace marrowvine::base::math_functions
