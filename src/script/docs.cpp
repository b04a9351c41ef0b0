/*
 * Finds the documentation row for a script function and renders it as "///" comment lines.
 * receiver_of maps a receiver's type name to a section name of the kind DocIndex::get expects, and
 * get walks the sections that receiver may use, comparing names by their normalized key. Results,
 * including misses, are kept in cache_ under section and key.
 */
#include "script/docs.hpp"

#include <array>

#include <fmt/format.h>

namespace marrowvine::script::docs {

// Drops underscores and lowers ASCII letters, so "out_e" and "outE" both become "oute". Other
// bytes pass unchanged, whatever the locale.
std::string key(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '_') continue;
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

// The result views the caller's memory and must not outlive it. Text made only of blanks gives an
// empty view.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

namespace {

struct SectionOf {
    std::string_view segment;
    std::string_view section;
};
// Matching is case-sensitive, and it has to be: "Map" and "map" are separate sections. A type
// without an entry here is treated as "global".
constexpr std::array kSections{
    SectionOf{"P", "P"},
    SectionOf{"ScriptP", "P"},
    SectionOf{"V", "V"},
    SectionOf{"ScriptV", "V"},
    SectionOf{"By", "By"},
    SectionOf{"ScriptBy", "By"},
    SectionOf{"Map", "Map"},
    SectionOf{"ScriptMap", "Map"},
    SectionOf{"map", "map"},
    SectionOf{"ScriptObjectMap", "map"},
    SectionOf{"TextP", "TextP"},
    SectionOf{"ScriptTextP", "TextP"},
    SectionOf{"SetTokens", "Set"},
    SectionOf{"ScriptSetTokens", "Set"},
    SectionOf{"Execution", "Execution"},
    SectionOf{"ScriptExecution", "Execution"},
    SectionOf{"Predicate", "Predicate"},
    SectionOf{"ArgP", "Predicate"},
    SectionOf{"UUIDTokens", "UUID"},
    SectionOf{"ScriptUuidTokens", "UUID"},
    SectionOf{"Uuid", "Uuid"},
    SectionOf{"ScriptUuid", "Uuid"},
    SectionOf{"CastPolicy", "CastPolicy"},
    SectionOf{"ScriptCastPolicy", "CastPolicy"},
    SectionOf{"GraphSource", "GraphSource"},
    SectionOf{"ScriptGraphSource", "GraphSource"},
    SectionOf{"ScriptCardinality", "Cardinality"},
    SectionOf{"CardinalityTokens", "Cardinality"},
    SectionOf{"TraversalMetrics", "TraversalMetrics"},
    SectionOf{"GraphTraversalSource", "traversal"},
    SectionOf{"ScriptGraphTraversalSource", "traversal"},
    SectionOf{"Fake", "Fake"},
    SectionOf{"ScriptFake", "Fake"},
};

// Which table sections a receiver section searches, in order.
std::span<const std::string_view> sections_searched(std::string_view section) {
    // The arrays are static because the returned span points into them after the function has
    // returned.
    static constexpr std::array<std::string_view, 2> kP{"P", "TextP"};
    static constexpr std::array<std::string_view, 2> kTextP{"TextP", "P"};
    static constexpr std::array<std::string_view, 5> kGlobal{"global", "P", "TextP", "GraphSource", "By"};
    static constexpr std::array<std::string_view, 15> kAlone{
        "traversal", "V",    "By",        "Set",       "Map",         "map",         "UUID",           "Uuid",
        "Fake",      "Execution", "Predicate", "CastPolicy", "GraphSource", "Cardinality", "TraversalMetrics"};
    if (section == "P") return kP;
    if (section == "TextP") return kTextP;
    if (section == "global") return kGlobal;
    // The one-element span refers to the entry in kAlone, not to the argument, so it stays valid.
    // An unknown section yields an empty span, and the lookup then finds nothing.
    for (const auto& s : kAlone)
        if (s == section) return {&s, 1};
    return {};
}

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string receiver_of(std::optional<std::string_view> type_name) {
    if (!type_name) return "global";
    std::string_view t = trim(*type_name);
    for (;;) {
        // Tested before the bare "&", which would otherwise leave "mut " in front of the name. The
        // loop peels nested references such as "& &mut V" down to "V".
        if (t.starts_with("&mut ")) {
            t = trim(t.substr(5));
        } else if (t.starts_with("&")) {
            t = trim(t.substr(1));
        } else {
            break;
        }
    }
    // Type arguments go first, since they may contain "::" themselves: "a::ScriptP<b::T>" becomes
    // "a::ScriptP", then "ScriptP", which maps to "P". The other order would leave "T>".
    if (size_t lt = t.find('<'); lt != std::string_view::npos) t = t.substr(0, lt);
    if (size_t at = t.rfind("::"); at != std::string_view::npos) t = t.substr(at + 2);
    for (const auto& s : kSections)
        if (s.segment == t) return std::string(s.section);
    return "global";
}

std::vector<std::string> DocIndex::get(std::string_view section, std::string_view name) {
    // Names with no documentation of their own, such as accessors and operators, return before the
    // cache is touched. The empty test must precede front().
    if (name.empty() || name == "to_string" || name == "to_debug" || name.starts_with("get$") ||
        name.starts_with("set$") || name.starts_with("index$") || !is_ascii_letter(name.front()))
        return {};
    std::string k = key(name);
    auto cache_key = std::make_pair(std::string(section), k);
    if (auto it = cache_.find(cache_key); it != cache_.end()) return it->second;
    const DocRow* match = nullptr;
    // Section order outranks table order: for "global", a row in "P" is used only when no "global"
    // row has the key.
    for (std::string_view searched : sections_searched(section)) {
        for (const DocRow& row : table()) {
            if (row.section == searched && key(row.name) == k) {
                match = &row;
                break;
            }
        }
        if (match) break;
    }
    std::vector<std::string> lines;
    if (match) {
        lines.push_back(fmt::format("/// {}", match->summary));
        lines.push_back("///");
        std::string example = fmt::format("/// Example: `{}`", match->example);
        // Skips the 7 characters of "error: ", so "error: bad" reads "fails with `bad`". An empty
        // result or kNotRun leaves the example without an outcome.
        if (match->result.starts_with("error: "))
            example += fmt::format(" fails with `{}`", match->result.substr(7));
        else if (!match->result.empty() && match->result != kNotRun)
            example += fmt::format(" returns `{}`", match->result);
        lines.push_back(std::move(example));
    }
    // A miss is stored as an empty list, which spares the next lookup the table scan.
    cache_.emplace(std::move(cache_key), lines);
    return lines;
}

}  // namespace marrowvine::script::docs
