/*
 * Turns snake_case step names and texts into camelCase, returning a view of the caller's input
 * where nothing has to change. Names pass one shared test before conversion, and a table holds the
 * registered names that exist in both forms. That table is filled once, on first use, from the
 * installed provider, so a provider set later has no effect on it.
 */
#include "traversal/spelling.hpp"

#include <mutex>

#include <absl/container/flat_hash_set.h>

#include "base/ascii.hpp"
#include "traversal/option_words.hpp"

namespace marrowvine::traversal::spelling {
namespace {

using base::ascii::is_ident_char;
using base::ascii::is_lower;

// Requires an underscore inside the name: add_e passes, while count and x_ do not.
bool qualifies(std::string_view name) {
    if (name.empty() || !is_lower(name.front()) || name.back() == '_') return false;
    bool underscore = false;
    for (char c : name) {
        if (!is_ident_char(c)) return false;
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

std::string camel_case(std::string_view name) { return error::spelling::camel_case(name); }

void set_registered_names_provider(NameProvider provider) {
    std::lock_guard lock(provider_mutex());
    provider_slot() = std::move(provider);
}

const RegisteredPairs& registered_pairs() {
    static const RegisteredPairs table = [] {
        RegisteredPairs pairs;
        std::vector<std::string> names;
        {
            // The provider runs under this lock and while the table is still being initialised, so
            // it must neither set a provider nor call registered_pairs().
            std::lock_guard lock(provider_mutex());
            if (provider_slot()) names = provider_slot()();
        }
        // A set makes duplicates harmless and lets the loop check that the camelCase twin is
        // registered too; a name without its twin gets no entry.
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

// A name that does not qualify comes back as a view, so the caller's text must outlive the result.
Respelled camel_name(std::string_view name) {
    if (!qualifies(name)) return Respelled(name);
    const auto& pairs = registered_pairs();
    if (auto it = pairs.find(std::string(name)); it != pairs.end()) return Respelled(it->second);
    return Respelled(camel_case(name));
}

// Registered camelCase names always equal the mechanical conversion, so the
// error area's rewriting gives the same text as a table-driven one would.
Respelled respell(std::string_view text, bool camel) {
    if (!camel || text.find('_') == std::string_view::npos) return Respelled(text);
    return Respelled(error::spelling::respell(text, Spelling::Camel));
}

}  // namespace marrowvine::traversal::spelling
