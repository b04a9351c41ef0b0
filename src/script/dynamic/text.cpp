/*
 * Renders script values as text and reads the text arguments of steps. dynamic_text and
 * write_dynamic_literal call each other: the first hands containers to the second, which recurses
 * through the items and hands non-string leaves back. Strings are quoted only by the literal
 * writer, so the same string appears bare on its own and quoted within an array. The argument
 * readers take strings directly and either fall back to dynamic_text or refuse with a mismatch.
 */
#include "script/dynamic/text.hpp"

#include <fmt/format.h>

#include "error/diagnostic.hpp"
#include "lang/map.hpp"
#include "lang/display_text.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/registry.hpp"
#include "script/tokens/uuid.hpp"
#include "value/json_path/json_path.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::script::dynamic {

namespace {
// Container levels that dynamic_text writes before shortening; this also limits how deep the
// writer recurses.
constexpr uint64_t kTextBudget = 128;
}

void write_dynamic_literal(std::string& out, const lang::ScriptValue& value, uint64_t budget) {
    const lang::ScriptValue* r = readable(value);
    const lang::ScriptValue& v = r ? *r : value;
    if (v.is_array()) {
        // The test precedes the opening bracket, so a spent budget shortens even an empty array.
        // With budget 1, [1, [2]] is written as [1, […]], because the inner array is reached with
        // budget 0.
        if (budget == 0) {
            out += "[\u2026]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : v.as_array()) {
            if (!first) out += ", ";
            first = false;
            write_dynamic_literal(out, item, budget - 1);
        }
        out += ']';
    } else if (v.is_map()) {
        if (budget == 0) {
            out += "#{\u2026}";
            return;
        }
        out += "#{";
        bool first = true;
        for (const auto& [k, item] : v.as_map()) {
            if (!first) out += ", ";
            first = false;
            value::literal::write_key(out, k);
            out += ": ";
            write_dynamic_literal(out, item, budget - 1);
        }
        out += '}';
    } else if (v.is_string()) {
        value::literal::write_string(out, v.as_string());
    } else {
        out += dynamic_text(v);
    }
}

std::string dynamic_text(const lang::ScriptValue& value) {
    const lang::ScriptValue* r = readable(value);
    const lang::ScriptValue& v = r ? *r : value;
    if (v.is_array() || v.is_map()) {
        std::string out;
        write_dynamic_literal(out, v, kTextBudget);
        return out;
    }
    if (v.is_custom()) return registry::display_type_name(v.type_name());
    // A value that is still shared after readable shows its type name, without its content.
    if (v.is_shared()) return registry::display_type_name(v.type_name());
    return lang::display_text(v);
}

std::string dynamic_to_string(lang::ScriptValue value) {
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) return std::string(r->as_string());
    // A UUID needs its own test because it is a custom value, for which dynamic_text would give
    // only the type name.
    if (const auto* u = readable_as<tokens::uuid::ScriptUuid>(value)) return u->canonical();
    return dynamic_text(value);
}

value::SmallString dynamic_to_compact_string(lang::ScriptValue value) {
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) return value::SmallString(r->as_string());
    return value::SmallString(dynamic_to_string(std::move(value)));
}

std::vector<value::SmallString> vec_dynamic_to_compact_string(std::vector<lang::ScriptValue> values) {
    std::vector<value::SmallString> out;
    out.reserve(values.size());
    for (auto& v : values) out.push_back(dynamic_to_compact_string(std::move(v)));
    return out;
}

Converted<std::optional<value::SmallString>> nullable_string(std::string_view step, lang::ScriptValue value) {
    const lang::ScriptValue* r = readable(value);
    // The success value is itself an optional: () succeeds with an empty one, which is distinct
    // from the error.
    if (r && r->is_unit()) return std::optional<value::SmallString>{};
    if (r && r->is_string()) return std::optional<value::SmallString>{value::SmallString(r->as_string())};
    return std::unexpected(argument_mismatch(std::string(step), "a string or ()", registry::found_type_text(value)));
}

Converted<std::pair<std::vector<value::PropKey>, bool>> value_map_keys(std::string_view step,
                                                                      std::vector<lang::ScriptValue> args) {
    std::vector<value::PropKey> keys;
    bool flag = false;
    // The index matters because a boolean counts as the flag only at position 0: (true, "name")
    // gives the key name and true, while ("name", true) is refused.
    for (size_t pos = 0; pos < args.size(); ++pos) {
        const lang::ScriptValue& arg = args[pos];
        const lang::ScriptValue* r = readable(arg);
        if (r && r->is_string()) {
            keys.push_back(value::PropKey::name(value::SmallString(r->as_string())));
            continue;
        }
        if (const auto* path = readable_as<value::json_path::JsonPath>(arg)) {
            keys.push_back(value::PropKey::path(*path));
            continue;
        }
        // Unit adds no key but still takes up a position, so ((), true) is refused.
        if (r && r->is_unit()) continue;
        if (r && r->is_bool() && pos == 0) {
            flag = r->as_bool();
            continue;
        }
        std::string found;
        if (r && r->is_bool()) {
            found = fmt::format("a boolean (`{}`) that is not the first argument", r->as_bool() ? "true" : "false");
        } else if (const auto* u = readable_as<tokens::uuid::ScriptUuid>(arg)) {
            found = fmt::format("a UUID (`{}`)", u->canonical());
        } else {
            found = fmt::format("a value of type {} (`{}`)", registry::found_type_text(arg), dynamic_text(arg));
        }
        return std::unexpected(argument_mismatch(std::string(step),
                                                 "property keys as strings, optionally preceded by a boolean",
                                                 std::move(found)));
    }
    return std::make_pair(std::move(keys), flag);
}

lang::ScriptEvalError script_error(const error::TraverserError& error) {
    return lang::ScriptEvalError::runtime(lang::ScriptValue::string(error::format_diagnostic(error)));
}

// Uses the overload above, so both forms give the same text; the box must hold an error, since it
// is dereferenced without a test.
lang::ScriptEvalError script_error(const error::BoxedTraverserError& error) { return script_error(*error); }

}  // namespace marrowvine::script::dynamic
