/*
 * Maps schema modes to their script names, with the prefixed token text built on the bare name.
 */
#include "script/tokens/texts.hpp"

namespace marrowvine::script::tokens {

std::string_view schema_mode_name(graph::schema::SchemaMode mode) {
    switch (mode) {
        case graph::schema::SchemaMode::None: return "none";
        case graph::schema::SchemaMode::Open: return "open";
        case graph::schema::SchemaMode::Closed: return "closed";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "none";
}

std::string schema_mode_text(graph::schema::SchemaMode mode) { return "SchemaMode." + std::string(schema_mode_name(mode)); }

}  // namespace marrowvine::script::tokens
