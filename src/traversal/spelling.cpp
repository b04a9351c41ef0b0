#include "traversal/spelling.hpp"

#include <mutex>

#include <absl/container/flat_hash_set.h>

namespace marrowvine::traversal::spelling {
namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word(char c) { return is_alpha(c) || is_digit(c) || c == '_'; }

bool ascii_ieq(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool qualifies(std::string_view name) {
    if (name.empty() || !is_lower(name.front()) || name.back() == '_') return false;
    bool underscore = false;
    for (char c : name) {
        if (!is_word(c)) return false;
        underscore |= c == '_';
    }
    return underscore;
}

std::mutex& provider_mutex() {
    static std::mutex m;
    return m;
}
NameProvider& provider_slot() {
    static NameProvider p;
    return p;
}

}  // namespace

std::optional<Spelling> parse(std::string_view text) {
    if (ascii_ieq(text, "snake")) return Spelling::Snake;
    if (ascii_ieq(text, "camel")) return Spelling::Camel;
    return std::nullopt;
}

const char* debug_name(Spelling s) { return s == Spelling::Camel ? "Camel" : "Snake"; }

std::string camel_case(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    bool after_underscore = false;
    for (char c : name) {
        if (c == '_') {
            after_underscore = true;
            continue;
        }
        if (after_underscore && is_lower(c)) c = char(c - 'a' + 'A');
        out.push_back(c);
        after_underscore = false;
    }
    return out;
}

void set_registered_names_provider(NameProvider provider) {
    std::lock_guard lock(provider_mutex());
    provider_slot() = std::move(provider);
}

const RegisteredPairs& registered_pairs() {
    static const RegisteredPairs table = [] {
        RegisteredPairs pairs;
        std::vector<std::string> names;
        {
            std::lock_guard lock(provider_mutex());
            if (provider_slot()) names = provider_slot()();
        }
        absl::flat_hash_set<std::string> set(names.begin(), names.end());
        for (const auto& name : set) {
            if (!qualifies(name)) continue;
            std::string camel = camel_case(name);
            if (set.contains(camel)) pairs.emplace(name, std::move(camel));
        }
        return pairs;
    }();
    return table;
}

Respelled camel_name(std::string_view name) {
    if (!qualifies(name)) return Respelled(name);
    const auto& pairs = registered_pairs();
    if (auto it = pairs.find(std::string(name)); it != pairs.end()) return Respelled(it->second);
    return Respelled(camel_case(name));
}

Respelled respell(std::string_view text, bool camel) {
    if (!camel || text.find('_') == std::string_view::npos) return Respelled(text);
    std::string out;
    out.reserve(text.size());
    bool in_literal = false;
    bool escaped = false;
    std::optional<char> prev;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (in_literal) {
            out.push_back(c);
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_literal = false;
            }
            prev = c;
            ++i;
            continue;
        }
        if (c == '"') {
            out.push_back(c);
            in_literal = true;
            prev = c;
            ++i;
            continue;
        }
        if ((is_alpha(c) || c == '_') && (!prev || !is_word(*prev))) {
            std::size_t end = i;
            while (end < text.size() && is_word(text[end])) ++end;
            const std::string_view word = text.substr(i, end - i);
            if (end < text.size() && text[end] == '(') {
                out += camel_name(word).view();
            } else {
                out += word;
            }
            prev = word.back();
            i = end;
            continue;
        }
        out.push_back(c);
        prev = c;
        ++i;
    }
    return Respelled(std::move(out));
}

}  // namespace marrowvine::traversal::spelling
