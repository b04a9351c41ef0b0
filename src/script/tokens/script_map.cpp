/*
 * Renders maps with non-string keys as text for scripts and turns script errors into runtime
 * errors. Each value goes through the general debug renderer, which may come back here for a map
 * inside a map, so a counter per thread bounds that recursion. The caller's item limit is handed
 * on by reference, and its cut flag records that entries were left out.
 */
#include "script/tokens/script_map.hpp"

#include <cstdint>
#include <string_view>

#include "error/diagnostic.hpp"
#include "script/dynamic/from_graph.hpp"
#include "script/terminal/message_text.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::script::tokens::map {

namespace {

constexpr std::uint64_t kValueDepth = 128;
constexpr std::string_view kEllipsis = "\u2026";

// Script maps nested in the values of a script map restart the value depth,
// so their own nesting is bounded here.
thread_local std::size_t map_text_nesting = 0;
constexpr std::size_t kMaxMapTextNesting = 128;

// Ties the counter to scope, so it also falls when rendering throws. A copy would decrement
// without having incremented, hence the deleted copies.
struct NestingGuard {
    NestingGuard() { ++map_text_nesting; }
    ~NestingGuard() { --map_text_nesting; }
    NestingGuard(const NestingGuard&) = delete;
    NestingGuard& operator=(const NestingGuard&) = delete;
};

}  // namespace

std::string map_key_text(const value::ElementProperty& key) {
    if (key.is_string()) {
        // A string without a JSON form falls through to the display text.
        if (auto json = value::physical::to_json_text(key)) return *json;
    }
    return std::string(value::physical::to_display_text(key).view());
}

std::string script_map_text(const ScriptMap& m, ItemLimit& limit) {
    const std::size_t n = m.map.size();
    std::size_t shown = n;
    // With a limit of 2 and three entries, two are written and the text ends in ", …}"; a limit of
    // 0 gives "{…}".
    if (limit.limit && *limit.limit < n) {
        shown = *limit.limit;
        limit.cut = true;
    }
    // Tested before the guard is made, so this early return leaves the counter alone.
    if (map_text_nesting >= kMaxMapTextNesting) return "{" + std::string(kEllipsis) + "}";
    const NestingGuard guard;
    std::string out = "{";
    std::size_t i = 0;
    for (const auto& e : m.map) {
        if (i == shown) break;
        if (i > 0) out += ", ";
        out += map_key_text(e.key);
        out += ": ";
        out += render::debug_at_depth(dynamic::element_property_to_dynamic(e.value), limit, kValueDepth);
        ++i;
    }
    if (shown < n) {
        if (shown > 0) out += ", ";
        out += kEllipsis;
    }
    out += "}";
    return out;
}

lang::ScriptEvalError script_error_from_script(error::ScriptError error) {
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(error)));
}

}  // namespace marrowvine::script::tokens::map
