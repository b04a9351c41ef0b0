/*
 * Converts schema documents, patches, modes and the glob_path options from script values to typed
 * arguments. Schemas and patches accept two forms: text goes straight to from_json, while a map is
 * first converted to a property value under the evaluation's depth bound. Failures come back as
 * one of three errors: a library error rendered by script_error, a too-deep error, or a mismatch
 * that names what was expected.
 */
#include "script/dynamic/schema_args.hpp"

#include <fmt/format.h>

#include "error/schema_error.hpp"
#include "error/traverser_error.hpp"
#include "lang/map.hpp"
#include "lang/display_text.hpp"
#include "script/builder/traversal_ops.hpp"
#include "script/eval_access.hpp"
#include "script/cells.hpp"
#include "script/dynamic/to_graph.hpp"
#include "value/physical.hpp"
#include "script/dynamic/mismatch.hpp"
#include "script/dynamic/text.hpp"
#include "script/tokens/cardinality.hpp"
#include "value/tokens/tokens.hpp"

namespace marrowvine::script::dynamic {

namespace {

constexpr std::string_view kOptionKeys = "max_depth, prune";

}  // namespace

Converted<graph::schema::SchemaMode> schema_mode_arg(lang::ScriptValue value) {
    // A mode value is taken as it is; only text goes through parse_mode, and bad text reports that
    // parser's error instead of the general mismatch below.
    if (const auto* m = readable_as<graph::schema::SchemaMode>(value)) return *m;
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) {
        auto mode = graph::schema::parse_mode(r->as_string());
        if (!mode) return std::unexpected(script_error(error::TraverserError(std::move(mode.error()))));
        return *mode;
    }
    return std::unexpected(
        type_mismatch("a schema mode (SchemaMode.none/open/closed or \"none\"/\"open\"/\"closed\")", value));
}

Converted<graph::schema::GraphSchema> schema_arg(lang::ScriptCallContext& ctx, lang::ScriptValue value) {
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) {
        auto schema = graph::schema::GraphSchema::from_json(r->as_string());
        if (!schema) return std::unexpected(script_error(error::TraverserError(std::move(schema.error()))));
        return std::move(*schema);
    }
    if (r && r->is_map()) {
        // The bound is read once and used for both the conversion and the error, so the message
        // reports the limit that was applied. An empty conversion result has that single meaning,
        // too many nested levels.
        const uint64_t bound = access::value_depth_of(ctx);
        auto converted = convert_bounded(*r, bound);
        if (!converted) return std::unexpected(value_too_deep_error(bound));
        // Fitting the depth bound does not make the map a schema: from_physical works on the
        // lowered form and can still refuse it.
        auto schema = graph::schema::GraphSchema::from_physical(value::physical::lower(*converted));
        if (!schema) return std::unexpected(script_error(error::TraverserError(std::move(schema.error()))));
        return std::move(*schema);
    }
    return std::unexpected(type_mismatch("a schema (a map or JSON text)", value));
}

Converted<graph::schema::SchemaPatch> patch_arg(lang::ScriptCallContext& ctx, lang::ScriptValue value) {
    const lang::ScriptValue* r = readable(value);
    if (r && r->is_string()) {
        auto patch = graph::schema::SchemaPatch::from_json(r->as_string());
        if (!patch) return std::unexpected(script_error(error::TraverserError(std::move(patch.error()))));
        return std::move(*patch);
    }
    if (r && r->is_map()) {
        const uint64_t bound = access::value_depth_of(ctx);
        auto converted = convert_bounded(*r, bound);
        if (!converted) return std::unexpected(value_too_deep_error(bound));
        // Unlike in schema_arg, the converted map is wrapped as it is; nothing here tests whether
        // its content fits a schema.
        return graph::schema::SchemaPatch{std::move(*converted)};
    }
    return std::unexpected(type_mismatch("a schema patch (a map or JSON text)", value));
}

Converted<GlobPathOptions> glob_path_options(lang::ScriptObjectMap options) {
    GlobPathOptions out;
    // The first bad entry ends the loop with an error, so options are returned only when every key
    // is accepted; absent keys leave their optional empty.
    for (const auto& [key, item] : options.entries()) {
        if (key == "max_depth") {
            const lang::ScriptValue* r = readable(item);
            // Only an integer passes: 3 is stored, while 3.0 or "3" is refused with its type and
            // text.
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
            // These names are refused like unknown keys but with their own text, so this test must
            // come before the final else.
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

}  // namespace marrowvine::script::dynamic
