/*
 * Works out the display limits and layout options of a rendering from two sources.
 * render_options_from lays the session options of a source over a base, and
 * dynamic_to_render_options lays the argument of one call over the limits it receives. Limits must
 * be integers above 0 in both, and the first bad one ends the parse with an option error that
 * names the key. No state is kept between calls: options come in by value or const reference and a
 * new set is returned.
 */
#include "script/terminal/display.hpp"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "lang/map.hpp"
#include "script/cells.hpp"
#include "script/dynamic/text.hpp"
#include "script/registry.hpp"
#include "value/physical.hpp"

namespace marrowvine::script::render {

namespace {

using lang::ScriptValue;

constexpr std::string_view kRenderMaxRows = "render.max_rows";
constexpr std::string_view kRenderMaxItems = "render.max_items";

// Wraps the option error so that it can be returned from a function with any RenderResult type.
std::unexpected<error::BoxedTraverserError> refuse(std::string_view key, std::string_view reason) {
    return std::unexpected(invalid_render_option(key, reason));
}

std::string expected_positive(std::string_view shown) {
    return fmt::format("expected a positive integer, got {}", shown);
}

// The argument must already be known to be an array. Elements that are not strings are turned into
// text, not refused, so a number can name a column.
std::vector<std::string> column_texts(const ScriptValue& array) {
    std::vector<std::string> out;
    out.reserve(array.as_array().size());
    for (const ScriptValue& item : array.as_array()) out.push_back(dynamic::dynamic_to_string(item));
    return out;
}

// A non-negative integer, directly or in a readable cell; none for anything else.
std::optional<std::int64_t> non_negative(const ScriptValue& v) {
    const ScriptValue* r = readable(v);
    if (!r || !r->is_int() || r->as_int() < 0) return std::nullopt;
    return r->as_int();
}

// Only a true boolean counts, directly or in a readable cell; a number such as 1 gives none.
std::optional<bool> boolean_of(const ScriptValue& v) {
    const ScriptValue* r = readable(v);
    if (!r || !r->is_bool()) return std::nullopt;
    return r->as_bool();
}

}  // namespace

error::BoxedTraverserError invalid_render_option(std::string_view key, std::string_view reason) {
    return std::make_unique<error::TraverserError>(
        error::TraverserError::InvalidOption{std::string(key), std::string(reason)});
}

// Numbers such as 0, -3 or 2.5 are refused and shown as written. Any other value is shown as JSON
// text, or as empty text if it has no JSON form.
RenderResult<std::int64_t> positive_render_option(std::string_view key, const value::ElementProperty& value) {
    if (const value::Number* n = value.number_if()) {
        if (n->is_int() && n->as_int() > 0) return n->as_int();
        return refuse(key, expected_positive(n->to_string()));
    }
    auto json = value::physical::to_json_text(value);
    return refuse(key, expected_positive(json ? *json : std::string()));
}

// Each key is optional, and an absent one leaves the base limit alone. The cast to unsigned loses
// nothing, because the check has already ruled out zero and negative values.
RenderResult<RenderOptions> render_options_from(const traversal::OptionMap& source_options, RenderOptions base) {
    if (source_options.empty()) return base;
    if (auto it = source_options.find(kRenderMaxRows); it != source_options.end()) {
        auto rows = positive_render_option(kRenderMaxRows, it->second);
        if (!rows) return std::unexpected(std::move(rows.error()));
        base.max_rows = static_cast<std::uint64_t>(*rows);
    }
    if (auto it = source_options.find(kRenderMaxItems); it != source_options.end()) {
        auto items = positive_render_option(kRenderMaxItems, it->second);
        if (!items) return std::unexpected(std::move(items.error()));
        base.max_items = static_cast<std::uint64_t>(*items);
    }
    return base;
}

// The noun in the message follows the key: "max_rows" with 0 gives "0 is not a positive number of
// rows", while a key without "row" speaks of items. A value that is not an integer is reported by
// its type instead.
RenderResult<std::int64_t> call_limit(std::string_view key, const ScriptValue& value) {
    const ScriptValue* r = readable(value);
    if (r && r->is_int()) {
        if (r->as_int() > 0) return r->as_int();
        std::string_view unit = key.find("row") != std::string_view::npos ? "rows" : "items";
        return refuse(key, fmt::format("{} is not a positive number of {}", r->as_int(), unit));
    }
    return refuse(key, expected_positive(registry::found_type_text(value)));
}

RenderResult<RenderOptions> dynamic_to_render_options(const ScriptValue& options, const RenderOptions& base) {
    // Only the two limits are inherited. Columns, row numbers, width and truncation start from
    // their defaults, even if the base has them set.
    RenderOptions out;
    out.max_rows = base.max_rows;
    out.max_items = base.max_items;
    const ScriptValue* r = readable(options);
    if (r && r->is_array()) {
        out.columns = column_texts(*r);
        return out;
    }
    if (!r || !r->is_map()) {
        return refuse("options", fmt::format("expected an array of columns or an options map, got {}",
                                             registry::found_type_text(options)));
    }
    // Limits are collected first and applied after the loop, since no_limit can only be checked
    // against them once every key has been seen.
    std::optional<std::int64_t> rows, items;
    bool no_limit = false;
    // The engine's object map holds its keys in byte order; a later spelling of
    // the same option overwrites an earlier one.
    for (const auto& [key, value] : r->as_map()) {
        // With both spellings present, "maxRows" comes first because "R" sorts before "_", so the
        // value of "max_rows" wins. Both are still checked, and a bad one is refused even if it
        // would be overwritten.
        if (key == "max_rows" || key == "maxRows") {
            auto n = call_limit("max_rows", value);
            if (!n) return std::unexpected(std::move(n.error()));
            rows = *n;
        } else if (key == "max_items" || key == "maxItems") {
            auto n = call_limit("max_items", value);
            if (!n) return std::unexpected(std::move(n.error()));
            items = *n;
        } else if (key == "no_limit" || key == "noLimit") {
            auto b = boolean_of(value);
            if (!b)
                return refuse("no_limit",
                              fmt::format("expected true or false, got {}", registry::found_type_text(value)));
            no_limit = *b;
        } else if (key == "columns") {
            // The layout options from here on are lenient: a value of the wrong kind leaves the
            // default, where a bad limit or no_limit is an error. Keys that match no branch are
            // passed over.
            const ScriptValue* c = readable(value);
            if (c && c->is_array()) out.columns = column_texts(*c);
        } else if (key == "row_numbers" || key == "rowNumbers") {
            if (auto b = boolean_of(value)) out.row_numbers = *b;
        } else if (key == "max_width" || key == "maxWidth") {
            if (auto n = non_negative(value)) out.max_width = static_cast<std::uint64_t>(*n);
        } else if (key == "truncate") {
            if (auto n = non_negative(value)) out.truncate = static_cast<std::uint64_t>(*n);
        }
    }
    // Conflicts only with limits given in the same call; limits from the base are simply cleared.
    // With no_limit false and max_rows 5 the limit of 5 applies as usual.
    if (no_limit) {
        if (rows || items)
            return refuse("no_limit",
                          "no_limit: true removes every display limit and cannot be combined with max_rows or "
                          "max_items");
        out.max_rows.reset();
        out.max_items.reset();
        return out;
    }
    if (rows) out.max_rows = static_cast<std::uint64_t>(*rows);
    if (items) out.max_items = static_cast<std::uint64_t>(*items);
    return out;
}

}  // namespace marrowvine::script::render
