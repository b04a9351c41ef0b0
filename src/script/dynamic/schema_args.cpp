#include "script/dynamic/schema_args.hpp"

#include <fmt/format.h>

#include "error/schema_error.hpp"
#include "error/traverser_error.hpp"
#include "lang/map.hpp"
#include "lang/text.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/cells.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/cardinality.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::dynamic {

namespace {

// The schema mode of its exact lower-case name; anything else is the schema error at "/mode".
std::expected<graph::schema::SchemaMode, error::SchemaError> parse_mode(std::string_view text) {
    if (text == "none") return graph::schema::SchemaMode::None;
    if (text == "open") return graph::schema::SchemaMode::Open;
    if (text == "closed") return graph::schema::SchemaMode::Closed;
    return std::unexpected(
        error::SchemaError(error::schema_error::InvalidSchema{"/mode", fmt::format("unknown mode '{}'", text), ""}));
}

constexpr std::string_view kOptionKeys = "max_depth, prune";

}  // namespace

Converted<graph::schema::SchemaMode> schema_mode_arg(lang::ScriptValue value) {
    if (const auto* m = readable_as<graph::schema::SchemaMode>(value)) return *m;
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) {
        auto mode = parse_mode(r->as_string());
        if (!mode) return std::unexpected(script_error(error::TraverserError(std::move(mode.error()))));
        return *mode;
    }
    return std::unexpected(
        type_mismatch("a schema mode (SchemaMode.none/open/closed or \"none\"/\"open\"/\"closed\")", value));
}

Converted<GlobPathOptions> glob_path_options(lang::ScriptObjectMap options) {
    GlobPathOptions out;
    for (const auto& [key, item] : options.entries()) {
        if (key == "max_depth") {
            const lang::ScriptValue* r = readable(item);
            if (!r || !r->is_int())
                return std::unexpected(glob_path_mismatch("max_depth as an integer, for example #{max_depth: 3}",
                                                          glob_path_found(item)));
            out.max_depth = r->as_int();
        } else if (key == "prune") {
            const auto* t = readable_as<source::ScriptGraphTraversalSource>(item);
            if (!t)
                return std::unexpected(glob_path_mismatch(
                    "prune as an anonymous traversal, for example #{prune: __.has(\"name\", \"target\")}",
                    glob_path_found(item)));
            out.prune = source::clone(*t);
        } else if (key == "path" || key == "edges" || key == "case_insensitive") {
            return std::unexpected(
                glob_path_mismatch(fmt::format("an options map with the keys {}", kOptionKeys),
                                   fmt::format("the reserved key `{}`, which is not implemented yet", key)));
        } else {
            return std::unexpected(glob_path_mismatch(fmt::format("an options map with the keys {}", kOptionKeys),
                                                      fmt::format("the unknown key `{}`", key)));
        }
    }
    return out;
}

std::string token_placeholder(const tokens::cardinality::CardinalityValue& value) {
    return fmt::format("Cardinality.{}({})", value::cardinality::display(value.cardinality),
                       lang::display_text(value.value));
}

}  // namespace marrowvine::script::dynamic
