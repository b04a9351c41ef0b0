// VisualizeFormat: the display formats in which results are rendered.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace marrowvine::graph::schema::visualize {

enum class VisualizeFormat : std::uint8_t {
    Auto = 0,
    Table = 1,
    Markdown = 2,
    Json = 3,
    JsonSchema = 4,
    Mermaid = 5,
    PlantUML = 6,
    Tree = 7,
};

inline constexpr std::string_view kVisualizeFormatNames[] = {"Auto",       "Table",   "Markdown", "Json",
                                                             "JsonSchema", "Mermaid", "PlantUML", "Tree"};

// "Auto" ... "Tree".
inline std::string_view member_name(VisualizeFormat f) {
    auto i = static_cast<std::size_t>(f);
    return i < 8 ? kVisualizeFormatNames[i] : kVisualizeFormatNames[0];
}

// "V.Json".
inline std::string token_literal(VisualizeFormat f) { return "V." + std::string(member_name(f)); }

// A format from its name: Unicode white space cut from both ends, then Unicode lower-cased;
// "jsonschema" and "json_schema" both name JsonSchema.
std::optional<VisualizeFormat> from_name(std::string_view name);

}  // namespace marrowvine::graph::schema::visualize

namespace marrowvine::graph::schema {
using visualize::VisualizeFormat;
}
