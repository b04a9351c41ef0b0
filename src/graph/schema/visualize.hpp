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

// Trimmed, lower-cased option value back to a format.
inline std::optional<VisualizeFormat> from_name(std::string_view name) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!name.empty() && is_space(name.front())) name.remove_prefix(1);
    while (!name.empty() && is_space(name.back())) name.remove_suffix(1);
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lower == "auto") return VisualizeFormat::Auto;
    if (lower == "table") return VisualizeFormat::Table;
    if (lower == "markdown") return VisualizeFormat::Markdown;
    if (lower == "json") return VisualizeFormat::Json;
    if (lower == "jsonschema" || lower == "json_schema") return VisualizeFormat::JsonSchema;
    if (lower == "mermaid") return VisualizeFormat::Mermaid;
    if (lower == "plantuml") return VisualizeFormat::PlantUML;
    if (lower == "tree") return VisualizeFormat::Tree;
    return std::nullopt;
}

}  // namespace marrowvine::graph::schema::visualize

namespace marrowvine::graph::schema {
using visualize::VisualizeFormat;
}
