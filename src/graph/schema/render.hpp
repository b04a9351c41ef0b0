// The text renderings of a graph schema: markdown tables, a standalone JSON
// Schema document, a box-drawing tree, and the Mermaid and PlantUML diagrams,
// with the text functions they share. Renderings only read the schema and
// never fail.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "graph/schema/schema.hpp"
#include "graph/schema/visualize.hpp"
#include "value/element_property.hpp"

namespace marrowvine::graph::schema::visualize {

// One row of the tabular rendering.
struct SchemaRow {
    std::string label;
    std::string connections;  // edge rows only
    std::string property;     // the path, or "-"
    std::string type_name;
    std::string required;     // "yes", "no" or "-"
    std::string nullable;     // "yes", "no" or "-"
    std::string constraints;  // "-" when there are none
    std::string notes;        // may be empty
    ElementKind kind = ElementKind::Vertex;
};

// A child of a node: a property, or the one "[]" entry that stands for `items`.
struct ChildEntry {
    std::string name;
    const PropertySchema* node = nullptr;
    bool required = false;
    bool items = false;
};

struct FlatEntry {
    std::string path;
    const PropertySchema* node = nullptr;
    bool required = false;
};

std::vector<ChildEntry> children(const PropertySchema& node);
// Depth first, each parent before its children: address.city, tags[].key, grid[][].x.
void flatten(const PropertySchema& node, std::string_view prefix, std::vector<FlatEntry>& out);
std::string note_text(const std::optional<Annotations>& annotations);
std::string constraint_text(const PropertySchema& node);
std::string condensed_text(const PropertySchema& node, bool required);
value::ElementProperty condensed_object(const PropertySchema& node);

namespace explicit_additional {
// Gives every object node without its own "additionalProperties" the value `flag`
// (nothing for none), nested nodes included.
void fill(PropertySchema& node, std::optional<bool> flag);
}  // namespace explicit_additional

// The declared type words without the null that a node merely allows beside other types.
std::string non_null_type_name(const PropertySchema& node);
// Whether the node admits the JSON kind null.
bool admits_null(const PropertySchema& node);
// An integer in decimal; a float in its shortest round-trip form without exponent.
std::string number_text(const value::Number& n);

namespace pretty_json {
// Indented JSON, two spaces per level; a value with no JSON form is written null.
void write(const value::ElementProperty& value, unsigned level, std::string& out);
}  // namespace pretty_json

std::string heading(const GraphSchema& schema);
std::vector<SchemaRow> property_rows(const GraphSchema& schema);
std::string to_markdown(const GraphSchema& schema);
std::string to_json_schema(const GraphSchema& schema);
std::string to_tree(const GraphSchema& schema);
std::string to_json_pretty(const GraphSchema& schema);
std::string to_mermaid(const GraphSchema& schema);
std::string to_plantuml(const GraphSchema& schema);
std::string visualize(const GraphSchema& schema, VisualizeFormat format);

// Letters and digits of any script stay, everything else becomes "_"; "" gives "Entity".
std::string sanitize_identifier(std::string_view text);
// Double quotes removed, each ":" made "_".
std::string sanitize_label(std::string_view text);

}  // namespace marrowvine::graph::schema::visualize
