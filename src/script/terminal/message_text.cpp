/*
 * Turns script values into short text by trying the specific forms first and falling back to the
 * engine's debug text. Arrays and maps recurse with one level less, while the same ItemLimit goes
 * down by reference, so a cut at a nested level is seen by the outermost caller. String content
 * and map keys share one escaping routine.
 */
#include "script/terminal/message_text.hpp"

#include <cstdio>

#include "lang/map.hpp"
#include "lang/display_text.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/terminal/render_terminals.hpp"
#include "script/tokens/token_text.hpp"
#include "script/tokens/uuid.hpp"
#include "script/traversal_value.hpp"
#include "value/json_path/json_path.hpp"

namespace marrowvine::script::render {

namespace {

using lang::ScriptValue;

// Stands for left-out content, whether depth or the item limit cut it.
constexpr std::string_view kMarker = "\u2026";

// A value made by the script value bridge to carry one step built from a
// predicate or token argument: anonymous, private, without a graph.
bool built_from_one_step(const source::ScriptGraphTraversalSource& t) {
    // Exactly one step is required; a traversal with two steps, or with a graph, is not taken for
    // a token.
    return t.anonymous && t.private_graph && !t.graph && t.steps.size() == 1;
}

// decode_utf8 moves pos forward, so the loop has no step of its own.
void append_escaped(std::string& out, std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t c = lang::decode_utf8(text, pos);
        switch (c) {
            case U'"': out += "\\\""; break;
            case U'\\': out += "\\\\"; break;
            case U'\t': out += "\\t"; break;
            case U'\r': out += "\\r"; break;
            case U'\n': out += "\\n"; break;
            default:
                if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0)) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
                    out += buf;
                } else {
                    lang::append_utf8(out, c);
                }
        }
    }
}

}  // namespace

std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    append_escaped(out, text);
    out += "\"";
    return out;
}

// The value is tried as given first, then through its readable form, where a one-step carrier
// traversal is recognised.
std::optional<std::string> token_literal(const ScriptValue& value) {
    if (auto text = tokens::token_literal(value)) return text;
    const ScriptValue* r = readable(value);
    if (!r) return std::nullopt;
    if (const auto* t = r->try_cast<source::ScriptGraphTraversalSource>()) {
        if (built_from_one_step(*t)) return source::token_literal(*t);
    }
    return std::nullopt;
}

// Token texts are tried before the array and map branches. With depth 1, [[1]] prints as [[…]]:
// the inner array is reached with depth 0. A depth cut does not set limit.cut; only an item cut
// does.
std::string debug_at_depth(const ScriptValue& value, ItemLimit& limit, std::uint64_t depth,
                           lang::ScriptCallContext* ctx) {
    const ScriptValue* r = readable(value);
    // Without a readable form there is nothing to inspect, so the original value goes to the debug
    // text.
    if (!r) return ctx ? ctx->debug(value) : lang::debug_text(value);
    if (const auto* u = r->try_cast<tokens::uuid::ScriptUuid>()) return u->canonical();
    if (const auto* p = r->try_cast<value::json_path::JsonPath>()) return p->to_string();
    if (const auto* m = r->try_cast<tokens::map::ScriptMap>()) return tokens::map::script_map_text(*m, limit);
    if (auto literal = token_literal(*r)) return *literal;
    if (r->is_array()) {
        if (depth == 0) return "[" + std::string(kMarker) + "]";
        const auto& items = r->as_array();
        std::size_t n = items.size();
        // A limit of 2 prints [1, 2, 3] as [1, 2, …], a limit of 0 as […], and a limit of 3 cuts
        // nothing. The mark is set here but not cleared.
        if (limit.limit && *limit.limit < n) {
            limit.cut = true;
            n = *limit.limit;
        }
        std::string out = "[";
        for (std::size_t i = 0; i < n; ++i) {
            if (i > 0) out += ", ";
            // depth is unsigned; the return for 0 above keeps this subtraction from wrapping.
            out += debug_at_depth(items[i], limit, depth - 1, ctx);
        }
        if (n < items.size()) out += n > 0 ? ", \u2026" : "\u2026";
        out += "]";
        return out;
    }
    if (r->is_map()) {
        if (depth == 0) return "#{" + std::string(kMarker) + "}";
        const auto& entries = r->as_map();
        std::size_t n = entries.size();
        if (limit.limit && *limit.limit < n) {
            limit.cut = true;
            n = *limit.limit;
        }
        std::string out = "#{";
        std::size_t i = 0;
        for (const auto& [key, item] : entries) {
            // The map is walked by iterator, so a separate counter stops it after n entries.
            if (i == n) break;
            if (i > 0) out += ", ";
            out += quoted_text(key);
            out += ": ";
            out += debug_at_depth(item, limit, depth - 1, ctx);
            ++i;
        }
        if (n < entries.size()) out += n > 0 ? ", \u2026" : "\u2026";
        out += "}";
        return out;
    }
    // Rendered text prints as a quoted string, not through the engine's debug text.
    if (const auto* t = r->try_cast<terminal::RenderedText>()) return quoted_text(t->str());
    return ctx ? ctx->debug(*r) : lang::debug_text(*r);
}

}  // namespace marrowvine::script::render
