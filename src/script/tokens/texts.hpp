// Token texts that the value side does not provide itself.
#pragma once

#include <string>
#include <string_view>

#include "graph/schema/schema.hpp"

namespace marrowvine::script::tokens {

// "none", "open", "closed".
std::string_view schema_mode_name(graph::schema::SchemaMode mode);
// "SchemaMode.none".
std::string schema_mode_text(graph::schema::SchemaMode mode);

}  // namespace marrowvine::script::tokens
