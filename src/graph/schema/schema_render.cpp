/*
 * Turns a GraphSchema into text: a tree, Markdown tables, pretty JSON, a JSON Schema document, or
 * Mermaid and PlantUML diagrams, with visualize choosing among them. The tabular, tree and diagram
 * forms read a node through children, which lists its properties and array items; flatten turns
 * that list into dotted paths, and small text functions word the type, limits and notes. The JSON
 * forms build a value and print it through pretty_json. The schema is only read, so
 * to_json_schema, which needs changed nodes, works on copies.
 */
#include "graph/schema/render.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <fmt/format.h>

#include "base/utf8.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"

namespace marrowvine::graph::schema::visualize {

namespace {

using value::ElementProperty;
using value::PhysicalValue;
using value::PropertyMap;

// The compact JSON text of a value; empty when it has none.
std::string compact(const ElementProperty& v) {
    auto text = value::physical::to_json_text(v);
    return text ? std::move(*text) : std::string();
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// One pass that does not rescan what it inserts, so the replacement may itself contain the
// replaced character, as when a pipe becomes a backslash and a pipe.
std::string replace_all(std::string_view text, char from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == from) out += to;
        else out += c;
    }
    return out;
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// Looks at the node and one level into any_of, but not into items. mermaid_entity asks again for
// the items node, because an array of objects is drawn with a different relation than a plain
// object.
bool has_properties_somewhere(const PropertySchema& node) {
    if (!node.properties.empty()) return true;
    if (node.any_of)
        for (const auto& m : *node.any_of)
            if (!m.properties.empty()) return true;
    return false;
}

std::string label_text(std::string_view name, const PropertySchema& root) {
    if (!root.additional_properties) return std::string(name);
    return fmt::format("{} (additional: {})", name, *root.additional_properties ? "true" : "false");
}

std::string connection_list(const EdgeSchema& edge) {
    std::vector<std::string> parts;
    for (const auto& c : edge.connections) parts.push_back(fmt::format("{} -> {}", c.from, c.to));
    return join(parts, ", ");
}

std::string connections_text(const EdgeSchema& edge) {
    return edge.connections.empty() ? std::string("any") : connection_list(edge);
}

// At least one bound must be set, since the last return reads hi untested; constraint_text calls
// this only then. With the word length, 2 and 5 give "length 2..5" and 2 alone gives "length >=
// 2".
std::string range_text(std::string_view word, const std::optional<std::uint64_t>& lo,
                       const std::optional<std::uint64_t>& hi) {
    std::string prefix = word.empty() ? std::string() : std::string(word) + " ";
    if (lo && hi) return fmt::format("{}{}..{}", prefix, *lo, *hi);
    if (lo) return fmt::format("{}>= {}", prefix, *lo);
    return fmt::format("{}<= {}", prefix, *hi);
}

// Writes a value at the current position, with no leading indent and no final line break, so the
// parent can put a key before it and a comma after it. Members are indented one level deeper, two
// spaces per level. Empty arrays and objects skip the multi-line form and go to write_json with
// the scalars.
void write_physical(const PhysicalValue& v, unsigned level, std::string& out) {
    auto indent = [&](unsigned n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
    if (v.kind == PhysicalValue::Kind::Array && !v.array.empty()) {
        out += "[\n";
        for (std::size_t i = 0; i < v.array.size(); ++i) {
            indent(level + 1);
            write_physical(v.array[i], level + 1, out);
            if (i + 1 < v.array.size()) out += ',';
            out += '\n';
        }
        indent(level);
        out += ']';
        return;
    }
    if (v.kind == PhysicalValue::Kind::Object && !v.object.empty()) {
        out += "{\n";
        for (std::size_t i = 0; i < v.object.size(); ++i) {
            indent(level + 1);
            std::string key;
            if (!value::physical::write_json_string(key, v.object[i].key.view())) key = "\"\"";
            out += key;
            out += ": ";
            write_physical(v.object[i].value, level + 1, out);
            if (i + 1 < v.object.size()) out += ',';
            out += '\n';
        }
        indent(level);
        out += '}';
        return;
    }
    // A value that write_json refuses becomes null, because nothing at all after a colon or
    // between commas would break the document.
    std::string scalar;
    if (value::physical::write_json(v, scalar)) out += scalar;
    else out += "null";
}

}  // namespace

// ---- Node text functions -------------------------------------------------------------------------

std::string number_text(const value::Number& n) {
    // Integers take their own path: a double cannot hold every 64-bit value exactly, so going
    // through one could alter large limits.
    if (n.is_int()) return std::to_string(n.as_int());
    const double f = n.as_float();
    if (std::isnan(f)) return "NaN";
    if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
    // The shortest round-trip digits, then written out without exponent
    // (1e21 is 1000000000000000000000, 5e-324 is 0.000...5).
    char buf[64];
    // The sign is taken off here and put back from signbit below, so digits holds digits alone.
    // Negative zero therefore prints as -0.
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
    if (r.ec != std::errc()) return fmt::format("{}", f);
    const std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    const std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    int exponent = std::stoi(std::string(sci.substr(e + 1)));
    std::string out = std::signbit(f) ? "-" : "";
    // Three cases by where the point falls. 0.05 is 5e-02: digits "5", point -1, so one zero
    // follows "0.". 100 is 1e+02: digits "1", point 3, so two zeros are added. 12.5 is 1.25e+01:
    // digits "125", point 2, split into 12 and 5. Whole numbers get no decimal point.
    const int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0');
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

std::string non_null_type_name(const PropertySchema& node) { return node.non_null_type_name(); }

bool admits_null(const PropertySchema& node) { return node.admits_kind(JsonType::Null); }

// Lists named properties, then an entry called [] for array items, then the children of each
// any_of member as if they were the node's own. A merged property is required if the member
// declaring it says so, and a name declared by two members appears twice. Entries point into the
// node, which must outlive the list.
std::vector<ChildEntry> children(const PropertySchema& node) {
    std::vector<ChildEntry> out;
    for (const auto& [name, child] : node.properties) out.push_back({name, &child, node.requires_key(name), false});
    // Items are listed only when there is structure beneath them. An array of plain strings gets
    // no entry, as its type name array<string> already tells the element type.
    if (node.items && (!node.items->properties.empty() || node.items->items || node.items->any_of))
        out.push_back({"[]", node.items.get(), true, true});
    if (node.any_of)
        for (const auto& member : *node.any_of)
            for (auto& c : children(member)) out.push_back(std::move(c));
    return out;
}

// Appends a row for each named property, parents before children. An items entry adds no row but
// extends the prefix: an array of objects named orders with a sku gives "orders" and
// "orders[].sku". An empty prefix marks the root and leaves out the leading dot.
void flatten(const PropertySchema& node, std::string_view prefix, std::vector<FlatEntry>& out) {
    for (const auto& child : children(node)) {
        if (child.items) {
            flatten(*child.node, std::string(prefix) + "[]", out);
            continue;
        }
        std::string path = prefix.empty() ? child.name : fmt::format("{}.{}", prefix, child.name);
        out.push_back({path, child.node, child.required});
        flatten(*child.node, path, out);
    }
}

// Line breaks in the description become spaces because the text goes into one table cell or tree
// line. The result is empty when there is nothing to say, and callers test for that.
std::string note_text(const std::optional<Annotations>& annotations) {
    if (!annotations) return {};
    std::vector<std::string> parts;
    if (annotations->title) parts.push_back(*annotations->title);
    if (annotations->description) parts.push_back(replace_all(*annotations->description, '\n', " "));
    if (annotations->default_value)
        parts.push_back(fmt::format("default {} (annotation)", compact(*annotations->default_value)));
    return join(parts, "; ");
}

std::string constraint_text(const PropertySchema& node) {
    std::vector<std::string> parts;
    if (const Constraints* c = node.constraints ? &*node.constraints : nullptr) {
        // Two inclusive bounds fold into one range, while exclusive ones stay apart because the
        // dots would read as inclusive. A minimum of 0 with an exclusive maximum of 1 gives ">= 0,
        // < 1".
        if (c->minimum && c->maximum) parts.push_back(number_text(*c->minimum) + ".." + number_text(*c->maximum));
        else if (c->minimum) parts.push_back(">= " + number_text(*c->minimum));
        else if (c->maximum) parts.push_back("<= " + number_text(*c->maximum));
        if (c->exclusive_minimum) parts.push_back("> " + number_text(*c->exclusive_minimum));
        if (c->exclusive_maximum) parts.push_back("< " + number_text(*c->exclusive_maximum));
        if (c->min_length || c->max_length) parts.push_back(range_text("length", c->min_length, c->max_length));
        if (c->pattern) parts.push_back("pattern " + c->pattern->source());
        if (c->min_items || c->max_items) parts.push_back(range_text("items", c->min_items, c->max_items));
        if (c->enum_values) parts.push_back("one of " + compact(ElementProperty::array(*c->enum_values)));
        if (c->const_value) parts.push_back("= " + compact(*c->const_value));
    }
    if (node.additional_properties)
        parts.push_back(fmt::format("additional: {}", *node.additional_properties ? "true" : "false"));
    if (node.annotations && node.annotations->deprecated.value_or(false)) parts.emplace_back("deprecated");
    return join(parts, ", ");
}

// The type comes first, so the text has content even for a node without limits. A required integer
// that may be null and is at least 0 reads "int64, required, nullable, >= 0".
std::string condensed_text(const PropertySchema& node, bool required) {
    std::vector<std::string> parts{non_null_type_name(node)};
    if (required) parts.emplace_back("required");
    if (admits_null(node)) parts.emplace_back("nullable");
    if (std::string c = constraint_text(node); !c.empty()) parts.push_back(std::move(c));
    return join(parts, ", ");
}

// Mirrors a node as a value for the JSON part of to_plantuml. A leaf becomes a string; a property
// with children becomes an object and carries its text in the key, as in "address (object,
// required)", since the object has no other place for it. Items become an array holding one sample
// element.
ElementProperty condensed_object(const PropertySchema& node) {
    PropertyMap map;
    for (const auto& child : children(node)) {
        if (child.items) {
            map.insert(value::SmallString("[]"), ElementProperty::array({condensed_object(*child.node)}));
        } else if (children(*child.node).empty()) {
            map.insert(value::SmallString(child.name),
                       ElementProperty::string(condensed_text(*child.node, child.required)));
        } else {
            map.insert(value::SmallString(fmt::format("{} ({})", child.name, condensed_text(*child.node, child.required))),
                       condensed_object(*child.node));
        }
    }
    return ElementProperty::property_map(std::move(map));
}

// Writes the flag into object-typed nodes that have none of their own and descends through
// properties, items and any_of. A flag set in the schema is kept, and a node without a type list
// is left alone. An empty flag changes nothing, which is how to_json_schema treats a mode that is
// neither open nor closed.
void explicit_additional::fill(PropertySchema& node, std::optional<bool> flag) {
    if (!node.additional_properties && node.types) {
        for (JsonType t : *node.types)
            if (t == JsonType::Object) {
                node.additional_properties = flag;
                break;
            }
    }
    for (auto& entry : node.properties) fill(entry.second, flag);
    // Copying a node copies only the shared pointer to its items, so the items node is cloned
    // before it is filled. Writing through the old pointer would change the schema being rendered.
    if (node.items) {
        auto items = std::make_shared<PropertySchema>(*node.items);
        fill(*items, flag);
        node.items = std::move(items);
    }
    if (node.any_of)
        for (auto& m : *node.any_of) fill(m, flag);
}

void pretty_json::write(const ElementProperty& v, unsigned level, std::string& out) {
    write_physical(value::physical::lower(v), level, out);
}

// ---- Renderings -----------------------------------------------------------------------------------

std::string heading(const GraphSchema& schema) {
    std::string out = fmt::format("Schema (mode: {})", display(schema.mode()));
    if (schema.meta()) out += " meta: " + compact(*schema.meta());
    return out;
}

std::vector<SchemaRow> property_rows(const GraphSchema& schema) {
    std::vector<SchemaRow> rows;
    auto label_rows = [&](std::string_view name, const PropertySchema& root, std::string connections, ElementKind kind) {
        const std::string label = label_text(name, root);
        const std::string root_note = note_text(root.annotations);
        std::vector<FlatEntry> flat;
        flatten(root, "", flat);
        // The dash row stands for the label itself. It keeps a label without properties in the
        // table and gives the root's note a row to sit in.
        if (flat.empty() || !root_note.empty())
            rows.push_back({label, connections, "-", "-", "-", "-", "-", root_note, kind});
        for (const auto& e : flat) {
            std::string constraints = constraint_text(*e.node);
            rows.push_back({label, connections, e.path, non_null_type_name(*e.node), yes_no(e.required),
                            yes_no(admits_null(*e.node)), constraints.empty() ? "-" : constraints,
                            note_text(e.node->annotations), kind});
        }
    };
    for (const auto& [name, v] : schema.vertices()) label_rows(name, v.schema, "", ElementKind::Vertex);
    for (const auto& [name, e] : schema.edges()) label_rows(name, e.schema, connections_text(e), ElementKind::Edge);
    return rows;
}

std::string to_markdown(const GraphSchema& schema) {
    // A pipe would end the cell and a line break the row, so both are rewritten in text taken from
    // the schema. The required and nullable cells hold only yes, no or a dash and go in unescaped.
    auto escape = [](std::string_view text) { return replace_all(replace_all(text, '|', "\\|"), '\n', " "); };
    const auto rows = property_rows(schema);
    std::string out = "**" + escape(heading(schema)) + "**\n\n";
    // Two passes over the same rows give one section per kind. The header waits for the first
    // matching row, so a kind without labels gets a short remark instead of an empty table.
    for (ElementKind kind : {ElementKind::Vertex, ElementKind::Edge}) {
        const bool edges = kind == ElementKind::Edge;
        out += edges ? "### Edges\n\n" : "### Vertices\n\n";
        bool any = false;
        for (const auto& row : rows) {
            if (row.kind != kind) continue;
            if (!any) {
                if (edges) {
                    out += "| Label | Connections | Property | Type | Required | Nullable | Constraints | Notes |\n";
                    out += "| --- | --- | --- | --- | --- | --- | --- | --- |\n";
                } else {
                    out += "| Label | Property | Type | Required | Nullable | Constraints | Notes |\n";
                    out += "| --- | --- | --- | --- | --- | --- | --- |\n";
                }
                any = true;
            }
            std::vector<std::string> cells{escape(row.label)};
            if (edges) cells.push_back(escape(row.connections));
            cells.push_back(escape(row.property));
            cells.push_back(escape(row.type_name));
            cells.push_back(row.required);
            cells.push_back(row.nullable);
            cells.push_back(escape(row.constraints));
            cells.push_back(escape(row.notes));
            out += "| " + join(cells, " | ") + " |\n";
        }
        if (any) out += "\n";
        else out += fmt::format("*(no {} labels)*\n\n", display(kind));
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
        out.pop_back();
    return out;
}

std::string to_json_schema(const GraphSchema& schema) {
    std::optional<bool> flag;
    if (schema.mode() == SchemaMode::Open) flag = true;
    if (schema.mode() == SchemaMode::Closed) flag = false;
    PropertyMap defs;
    auto add = [&](std::string key, const PropertySchema& root) {
        PropertySchema copy = root;
        explicit_additional::fill(copy, flag);
        defs.insert(value::SmallString(key), copy.to_value());
    };
    // The prefixes keep a vertex label and an edge label of the same name apart inside the single
    // $defs object.
    for (const auto& [name, v] : schema.vertices()) add("vertex:" + name, v.schema);
    for (const auto& [name, e] : schema.edges()) add("edge:" + name, e.schema);
    PropertyMap doc;
    doc.insert(value::SmallString("$schema"), ElementProperty::string("https://json-schema.org/draft/2020-12/schema"));
    doc.insert(value::SmallString("$defs"), ElementProperty::property_map(std::move(defs)));
    std::string out;
    pretty_json::write(ElementProperty::property_map(std::move(doc)), 0, out);
    return out;
}

namespace {

// All four pieces are four columns wide, so deeper lines align whichever piece stands above them.
constexpr std::string_view kTee = "\u251c\u2500\u2500 ";
constexpr std::string_view kLast = "\u2514\u2500\u2500 ";
constexpr std::string_view kBar = "\u2502   ";
constexpr std::string_view kSpace = "    ";

// Writes the lines below a node depth first. The prefix holds the columns settled by the
// ancestors: a bar where an ancestor has siblings still to come, blanks where it was the last.
void walk(const PropertySchema& node, const std::string& prefix, std::vector<std::string>& lines) {
    const auto kids = children(node);
    for (std::size_t i = 0; i < kids.size(); ++i) {
        const bool last = i + 1 == kids.size();
        const ChildEntry& c = kids[i];
        std::string text;
        if (c.items) {
            text = "[] items: " + non_null_type_name(*c.node);
        } else {
            text = c.name + ": " + non_null_type_name(*c.node);
            std::vector<std::string> extra;
            if (c.required) extra.emplace_back("required");
            if (admits_null(*c.node)) extra.emplace_back("nullable");
            if (auto ct = constraint_text(*c.node); !ct.empty()) extra.push_back(std::move(ct));
            if (auto nt = note_text(c.node->annotations); !nt.empty()) extra.push_back(std::move(nt));
            if (!extra.empty()) text += " (" + join(extra, ", ") + ")";
        }
        lines.push_back(prefix + std::string(last ? kLast : kTee) + text);
        walk(*c.node, prefix + std::string(last ? kSpace : kBar), lines);
    }
}

}  // namespace

std::string to_tree(const GraphSchema& schema) {
    std::vector<std::string> lines{heading(schema)};
    struct Entry {
        std::string title;
        const PropertySchema* root;
    };
    std::vector<Entry> entries;
    for (const auto& [name, v] : schema.vertices()) entries.push_back({"vertex " + label_text(name, v.schema), &v.schema});
    for (const auto& [name, e] : schema.edges()) {
        std::string title = "edge " + label_text(name, e.schema);
        if (!e.connections.empty()) title += " [" + connection_list(e) + "]";
        entries.push_back({std::move(title), &e.schema});
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const bool last = i + 1 == entries.size();
        lines.push_back(std::string(last ? kLast : kTee) + entries[i].title);
        walk(*entries[i].root, std::string(last ? kSpace : kBar), lines);
    }
    return join(lines, "\n");
}

std::string to_json_pretty(const GraphSchema& schema) {
    std::string out;
    pretty_json::write(schema.to_value(), 0, out);
    return out;
}

// ---- Diagrams -------------------------------------------------------------------------------------

std::string sanitize_identifier(std::string_view text) {
    if (text.empty()) return "Entity";
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        const auto d = base::utf8::decode(text, at);
        const auto c = static_cast<UChar32>(d.code);
        const auto category = u_charType(c);
        const bool numeric = category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
        // UTF-8 needs two or more bytes from 0x80 up, so a one-byte result with such a code counts
        // as a bad byte and becomes an underscore.
        const bool well_formed = d.size > 1 || d.code < 0x80;
        // Letters and digits of any script stay, and anything else turns into an underscore: "has
        // name-2" gives "has_name_2".
        if (well_formed && (u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || numeric)) out.append(text.substr(at, d.size));
        else out += '_';
        at += d.size;
    }
    return out;
}

// Quotes are dropped because to_plantuml sets the label between quotes. A colon becomes an
// underscore because Mermaid uses one to introduce the label.
std::string sanitize_label(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '"') continue;
        out += c == ':' ? '_' : c;
    }
    return out;
}

namespace {

// A child that needs its own entity, held back until the parent's block is closed. The node is a
// copy, while relation is a view and must be given text that outlives it, such as the literals
// used below.
struct Nested {
    std::string identifier;
    PropertySchema node;
    std::string attribute;
    std::string_view relation;
};

// Appends one entity block, then recurses into the nested ones, so blocks do not end up inside
// each other. Relations go to their own list because to_mermaid places them after the blocks.
// Names follow the path: address under Person becomes Person_address.
void mermaid_entity(const std::string& identifier, const PropertySchema& node, std::vector<std::string>& entities,
                    std::vector<std::string>& relations) {
    std::vector<std::string> attributes;
    std::vector<Nested> nested;
    for (const auto& child : children(node)) {
        // The [] entry is skipped because the array property that owns it is handled by the items
        // test below, as a one-to-many relation.
        if (child.items) continue;
        const std::string attribute = sanitize_identifier(child.name);
        std::vector<std::string> details;
        if (child.required) details.emplace_back("required");
        if (admits_null(*child.node)) details.emplace_back("nullable");
        if (auto ct = constraint_text(*child.node); !ct.empty()) details.push_back(std::move(ct));
        // Double quotes delimit the comment, so those inside it, such as the ones in an enum's
        // JSON, become single quotes.
        std::string comment = details.empty() ? std::string() : " \"" + replace_all(join(details, ", "), '"', "'") + "\"";
        std::string type = non_null_type_name(*child.node);
        // Mermaid writes generic types with tildes, so array<int64> becomes array~int64~. A union
        // shrinks to the bare word, which keeps the pipes of its member list out of the attribute
        // line.
        if (type.starts_with("union<")) type = "union";
        else type = replace_all(replace_all(type, '<', "~"), '>', "~");
        attributes.push_back(fmt::format("    {} {}{}", type, attribute, comment));
        if (has_properties_somewhere(*child.node))
            nested.push_back({identifier + "_" + attribute, *child.node, attribute, "||--||"});
        else if (child.node->items && has_properties_somewhere(*child.node->items))
            nested.push_back({identifier + "_" + attribute, *child.node->items, attribute, "||--o{"});
    }
    entities.push_back(fmt::format("  {} {{", identifier));
    for (auto& a : attributes) entities.push_back(std::move(a));
    entities.emplace_back("  }");
    for (const auto& n : nested) {
        relations.push_back(fmt::format("  {} {} {} : {}", identifier, n.relation, n.identifier, n.attribute));
        mermaid_entity(n.identifier, n.node, entities, relations);
    }
}

}  // namespace

std::string to_mermaid(const GraphSchema& schema) {
    std::vector<std::string> entities{"erDiagram"};
    std::vector<std::string> relations;
    for (const auto& [name, v] : schema.vertices()) mermaid_entity(sanitize_identifier(name), v.schema, entities, relations);
    // An edge gets a block only if it has properties, and the edge_ prefix sets it apart from a
    // vertex of the same name. Its connections are drawn below in either case.
    for (const auto& [name, e] : schema.edges())
        if (!e.schema.properties.empty())
            mermaid_entity(sanitize_identifier("edge_" + name), e.schema, entities, relations);
    for (auto& r : relations) entities.push_back(std::move(r));
    for (const auto& [name, e] : schema.edges())
        for (const auto& c : e.connections)
            entities.push_back(fmt::format("  {} ||--o{{ {} : {}", sanitize_identifier(c.from), sanitize_identifier(c.to),
                                           sanitize_label(name)));
    return join(entities, "\n");
}

std::string to_plantuml(const GraphSchema& schema) {
    // smetana is the layout engine built into PlantUML, so the diagram does not depend on a
    // Graphviz installation.
    std::vector<std::string> lines{"@startuml", "!pragma layout smetana"};
    for (const auto& [name, v] : schema.vertices()) {
        lines.push_back(fmt::format("entity \"{}\" as {} << (V,#ADD8E6) >> {{", name, sanitize_identifier(name)));
        if (v.schema.annotations && v.schema.annotations->description)
            lines.push_back(fmt::format("  -- {} --", replace_all(*v.schema.annotations->description, '\n', " ")));
        std::vector<FlatEntry> flat;
        flatten(v.schema, "", flat);
        // A star marks a required property and a question mark a nullable type: "* age : int64?"
        // is both.
        for (const auto& e : flat) {
            std::string ct = constraint_text(*e.node);
            lines.push_back(fmt::format("  {} {} : {}{}{}", e.required ? "*" : " ", e.path, non_null_type_name(*e.node),
                                        admits_null(*e.node) ? "?" : "", ct.empty() ? std::string() : " [" + ct + "]"));
        }
        lines.emplace_back("}");
    }
    for (const auto& [name, e] : schema.edges())
        for (const auto& c : e.connections)
            lines.push_back(fmt::format("{} --> {} : \"{}\"", sanitize_identifier(c.from), sanitize_identifier(c.to),
                                        sanitize_label(name)));
    lines.emplace_back("@enduml");
    lines.emplace_back("");
    // The first diagram shows edges only as arrows, so a second one carries the schema as JSON,
    // edge properties included.
    lines.emplace_back("@startjson");
    PropertyMap vertices;
    for (const auto& [name, v] : schema.vertices()) vertices.insert(value::SmallString(name), condensed_object(v.schema));
    PropertyMap edges;
    for (const auto& [name, e] : schema.edges()) {
        std::string key = e.connections.empty() ? name : fmt::format("{} ({})", name, connection_list(e));
        edges.insert(value::SmallString(key), condensed_object(e.schema));
    }
    PropertyMap doc;
    doc.insert(value::SmallString("mode"), ElementProperty::string(display(schema.mode())));
    doc.insert(value::SmallString("vertices"), ElementProperty::property_map(std::move(vertices)));
    doc.insert(value::SmallString("edges"), ElementProperty::property_map(std::move(edges)));
    std::string json;
    pretty_json::write(ElementProperty::property_map(std::move(doc)), 0, json);
    lines.push_back(std::move(json));
    lines.emplace_back("@endjson");
    return join(lines, "\n");
}

std::string visualize(const GraphSchema& schema, VisualizeFormat format) {
    // Table is answered with a message instead of a rendering, while Auto and Tree leave the
    // switch and share the tree below.
    switch (format) {
        case VisualizeFormat::Table: return "Table display requires the 'display' feature flag";
        case VisualizeFormat::Markdown: return to_markdown(schema);
        case VisualizeFormat::Json: return to_json_pretty(schema);
        case VisualizeFormat::JsonSchema: return to_json_schema(schema);
        case VisualizeFormat::Mermaid: return to_mermaid(schema);
        case VisualizeFormat::PlantUML: return to_plantuml(schema);
        case VisualizeFormat::Auto:
        case VisualizeFormat::Tree: break;
    }
    return to_tree(schema);
}

}  // namespace marrowvine::graph::schema::visualize
