/*
 * Turns a list of result values into JSON, tree or line text, with an optional limit on the
 * entries shown per container. render_elements picks the form and creates one CutLimit, which is
 * passed by reference through the recursive helpers. shown_count raises its flag whenever entries
 * are left out, and nothing lowers it again, so it is read only after the text is complete. JSON
 * and lines shorten copies of the values before writing them, while tree and cell text shorten as
 * they write and draw an ellipsis.
 */
#include "script/terminal/elements.hpp"

#include <algorithm>
#include <cmath>

#include "error/io_error.hpp"
#include "value/physical.hpp"
#include "value/property_map.hpp"
#include "value/uuid.hpp"
#include "value/value_map.hpp"

namespace marrowvine::script::terminal {

namespace {

using value::ElementProperty;
using value::PropertyKind;

constexpr std::string_view kMarker = "\u2026";
// The four prefixes are all three columns wide, which keeps nested levels aligned. Their byte
// lengths differ, so size() says nothing about the width on screen.
constexpr std::string_view kBranch = "\u251c\u2500 ";
constexpr std::string_view kLastBranch = "\u2514\u2500 ";
constexpr std::string_view kContinue = "\u2502  ";
constexpr std::string_view kBlank = "   ";

// How many of `count` entries are shown; sets the flag when some are left out.
std::size_t shown_count(std::size_t count, CutLimit& limit) {
    // With a limit of 3, five entries give 3 and raise the flag; three entries give 3 and leave it
    // alone. The cast cannot lose digits, because the limit is below a size_t here.
    if (limit.max_items && *limit.max_items < count) {
        limit.truncated = true;
        return static_cast<std::size_t>(*limit.max_items);
    }
    return count;
}

// Keys of a value map can be values of any kind, so they need a text form. The copy is needed
// because the view belongs to a temporary.
std::string display_key(const ElementProperty& key) {
    return std::string(value::physical::to_display_text(key).view());
}

std::string nonfinite_text(double v) {
    // NaN has to be tested first: it compares false with 0 and would otherwise come out as "inf".
    if (std::isnan(v)) return "NaN";
    return v < 0 ? "-inf" : "inf";
}

// A missing key gives the same dash that format_cell writes for null, so the two look alike in the
// text.
std::string cell_or_dash(const value::PropertyMap& map, std::string_view key, CutLimit& limit) {
    const ElementProperty* v = map.get(key);
    return v ? table::format_cell(*v, limit) : std::string("-");
}

}  // namespace

namespace cut {

// Builds a shortened copy and applies the limit afresh at each level: with a limit of 2,
// [[1,2,3],4,5] becomes [[1,2],4]. The copy holds no marker for what was dropped, so the flag in
// the limit is the only sign of it.
ElementProperty cut_nested(const ElementProperty& v, CutLimit& limit) {
    switch (v.kind()) {
        case PropertyKind::Compressed: {
            // Compressed text becomes an ordinary string in the copy. If the text cannot be
            // obtained, the string is empty and no error is raised.
            auto text = v.text();
            return ElementProperty::string(text ? text->view() : std::string_view());
        }
        case PropertyKind::Array: {
            const auto& items = v.items();
            std::size_t n = shown_count(items.size(), limit);
            value::PropertyArray out;
            out.reserve(n);
            for (std::size_t i = 0; i < n; ++i) out.push_back(cut_nested(items[i], limit));
            return ElementProperty::array(std::move(out));
        }
        case PropertyKind::PropertyMap:
        case PropertyKind::VertexRef:
        case PropertyKind::EdgeRef: {
            const auto& map = v.map();
            // Element references are shown whole; only their values are cut.
            std::size_t n = v.kind() == PropertyKind::PropertyMap ? shown_count(map.size(), limit) : map.size();
            // For a reference n is the full size, so even with a limit of 1 it keeps its
            // identifying keys. Below, the copy is wrapped in its original kind again so that a
            // reference does not turn into a plain map.
            value::PropertyMap out = value::PropertyMap::with_capacity(n);
            for (std::size_t i = 0; i < n; ++i) out.insert(map.at(i).key, cut_nested(map.at(i).value, limit));
            if (v.kind() == PropertyKind::VertexRef) return ElementProperty::vertex_ref(std::move(out));
            if (v.kind() == PropertyKind::EdgeRef) return ElementProperty::edge_ref(std::move(out));
            return ElementProperty::property_map(std::move(out));
        }
        case PropertyKind::ValueMap: {
            const auto& map = v.vmap();
            std::size_t n = shown_count(map.size(), limit);
            value::ValueMap out = value::ValueMap::with_capacity(n);
            for (std::size_t i = 0; i < n; ++i) out.insert(map.at(i).key, cut_nested(map.at(i).value, limit));
            return ElementProperty::value_map(std::move(out));
        }
        // Values without entries have nothing to cut and are returned as they are.
        default: return v;
    }
}

}  // namespace cut

namespace table {

// Writes a value as compact text for people, not as JSON: strings appear without quotes or
// escapes, and null is a dash. A string that contains a line break therefore breaks the line.
std::string format_cell(const ElementProperty& v, CutLimit& limit) {
    switch (v.kind()) {
        case PropertyKind::Null: return "-";
        case PropertyKind::String: return std::string(v.str().view());
        case PropertyKind::Compressed: {
            auto text = v.text();
            return text ? std::string(text->view()) : std::string();
        }
        case PropertyKind::Number: return v.number().to_string();
        case PropertyKind::Boolean: return v.boolean_value() ? "true" : "false";
        case PropertyKind::Uuid: return std::string(value::uuid::format_canonical(v.uuid_value()).view());
        case PropertyKind::Array: {
            const auto& items = v.items();
            std::size_t n = shown_count(items.size(), limit);
            std::string out = "[";
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                out += format_cell(items[i], limit);
            }
            // The ellipsis stands for all left-out entries together. [1,2,3] with a limit of 2
            // gives "[1, 2, …]"; the separator is dropped when nothing was shown, so a limit of 0
            // gives "[…]".
            if (n < items.size()) out += n > 0 ? ", \u2026" : "\u2026";
            out += "]";
            return out;
        }
        case PropertyKind::PropertyMap: {
            const auto& map = v.map();
            std::size_t n = shown_count(map.size(), limit);
            std::string out = "{";
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                out += map.at(i).key.view();
                out += ": ";
                out += format_cell(map.at(i).value, limit);
            }
            if (n < map.size()) out += n > 0 ? ", \u2026" : "\u2026";
            out += "}";
            return out;
        }
        case PropertyKind::ValueMap: {
            const auto& map = v.vmap();
            std::size_t n = shown_count(map.size(), limit);
            std::string out = "{";
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                out += display_key(map.at(i).key);
                out += ": ";
                out += format_cell(map.at(i).value, limit);
            }
            if (n < map.size()) out += n > 0 ? ", \u2026" : "\u2026";
            out += "}";
            return out;
        }
        // An id of 7 gives "v[7]", and a reference without an id gives "v[-]".
        case PropertyKind::VertexRef: return "v[" + cell_or_dash(v.map(), "id", limit) + "]";
        case PropertyKind::EdgeRef: {
            const auto& map = v.map();
            // An edge 9 from 1 to 2 with the label knows reads "e[9][1-knows->2]". Each missing
            // part becomes a dash, so the shape stays the same.
            std::string out = "e[" + cell_or_dash(map, "id", limit) + "][";
            out += cell_or_dash(map, "_from", limit);
            out += "-";
            out += cell_or_dash(map, "label", limit);
            out += "->";
            out += cell_or_dash(map, "_to", limit);
            out += "]";
            return out;
        }
    }
    // Reached only by a kind that has no case above; such a value shows as empty text.
    return std::string();
}

std::string format_elements_as_lines(const std::vector<ElementProperty>& results, CutLimit& limit) {
    std::string out;
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i > 0) out += "\n";
        // Without a limit the value is written directly, which avoids a copy of every result.
        auto line = limit.max_items ? value::physical::to_json_text(cut::cut_nested(results[i], limit))
                                    : value::physical::to_json_text(results[i]);
        if (line) {
            // A value that has no JSON form does not stop the rest. Its whole line becomes the
            // text of the non-finite number, or the error's own text for other failures.
            out += *line;
        } else if (line.error().kind == value::PhysicalError::Kind::NonFiniteFloat) {
            out += nonfinite_text(line.error().value);
        } else {
            out += line.error().to_string();
        }
    }
    return out;
}

}  // namespace table

namespace tree_render {

namespace {

// Only these two kinds open a level in the tree. Arrays and element references stay on one line as
// cells, even when they contain maps.
bool is_tree_map(const ElementProperty& v) {
    return v.kind() == PropertyKind::PropertyMap || v.kind() == PropertyKind::ValueMap;
}

}  // namespace

// Writes the line above a map's children: its label, or the map as a cell if it has none.
// render_tree leaves out the label only for values that are not filled maps, so among maps this
// fallback serves the empty one and prints "{}".
void push_header(const std::optional<std::string_view>& label, const ElementProperty& value, std::string_view prefix,
                 CutLimit& limit, std::string& out) {
    out += prefix;
    if (label) out += *label;
    else out += table::format_cell(value, limit);
    out += "\n";
}

// Maps nest one level per drawn child; the depth follows the value, which the
// caller owns and which every other conversion has already walked recursively.
void render_node(const std::optional<std::string_view>& label, const ElementProperty& value,
                 std::string_view line_prefix, std::string_view child_prefix, CutLimit& limit, std::string& out) {
    // A value that is not a map ends the recursion with one line, such as "age: 30", or just the
    // value when there is no label.
    if (!is_tree_map(value)) {
        out += line_prefix;
        if (label) {
            out += *label;
            out += ": ";
        }
        out += table::format_cell(value, limit);
        out += "\n";
        return;
    }
    push_header(label, value, line_prefix, limit, out);
    const bool vmap = value.kind() == PropertyKind::ValueMap;
    const std::size_t count = vmap ? value.vmap().size() : value.map().size();
    // A labelled empty map is only its header line, with no branch below it.
    if (count == 0) return;
    const std::size_t n = shown_count(count, limit);
    const bool left_out = n < count;
    for (std::size_t i = 0; i < n; ++i) {
        // When entries are left out, the marker line takes the closing branch, so no shown child
        // may count as last. With a limit of 2 over a, b and c, both a and b get the open branch
        // and the ellipsis gets the closing one.
        const bool last = !left_out && i + 1 == n;
        std::string line = std::string(child_prefix) + std::string(last ? kLastBranch : kBranch);
        // Everything below this child is indented by three more columns: with a bar while siblings
        // or the marker follow, and with blanks after the last child.
        std::string below = std::string(child_prefix) + std::string(last ? kBlank : kContinue);
        if (vmap) {
            const auto& e = value.vmap().at(i);
            // The label is passed as a view, so this string must live until the nested call
            // returns.
            std::string key = display_key(e.key);
            render_node(std::string_view(key), e.value, line, below, limit, out);
        } else {
            const auto& e = value.map().at(i);
            render_node(e.key.view(), e.value, line, below, limit, out);
        }
    }
    if (left_out) {
        out += child_prefix;
        out += kLastBranch;
        out += kMarker;
        out += "\n";
    }
}

std::string render_tree(const std::vector<ElementProperty>& results, CutLimit& limit) {
    std::string out;
    if (results.empty()) return out;
    const ElementProperty& first = results.front();
    // A single map is unwrapped: its entries become the roots and no index line is drawn. An empty
    // value map therefore gives empty text, while an empty property map falls through to the last
    // branch and prints "{}".
    if (results.size() == 1 && first.kind() == PropertyKind::ValueMap) {
        const auto& map = first.vmap();
        std::size_t n = shown_count(map.size(), limit);
        for (std::size_t i = 0; i < n; ++i) {
            std::string key = display_key(map.at(i).key);
            render_node(std::string_view(key), map.at(i).value, "", "", limit, out);
        }
        if (n < map.size()) {
            // At the root there is no branch to hang the marker on, so it stands alone on its
            // line.
            out += kMarker;
            out += "\n";
        }
    } else if (results.size() == 1 && first.kind() == PropertyKind::PropertyMap && !first.map().empty()) {
        const auto& map = first.map();
        std::size_t n = shown_count(map.size(), limit);
        for (std::size_t i = 0; i < n; ++i) render_node(map.at(i).key.view(), map.at(i).value, "", "", limit, out);
        if (n < map.size()) {
            out += kMarker;
            out += "\n";
        }
    } else {
        for (std::size_t i = 0; i < results.size(); ++i) {
            const ElementProperty& r = results[i];
            const bool labelled = r.kind() == PropertyKind::ValueMap ||
                                  (r.kind() == PropertyKind::PropertyMap && !r.map().empty());
            if (labelled) {
                // The index is the position in the whole result list, counting values that get no
                // index themselves. A number followed by a filled map gives the number's line and
                // then "[1]" above the map's entries.
                std::string index = "[" + std::to_string(i) + "]";
                render_node(std::string_view(index), r, "", "", limit, out);
            } else {
                render_node(std::nullopt, r, "", "", limit, out);
            }
        }
    }
    // Each node ends with a line break, and the last one is removed here. Blanks and tabs at the
    // end of the last value's text go with it.
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ' || out.back() == '\t' || out.back() == '\r'))
        out.pop_back();
    return out;
}

}  // namespace tree_render

std::expected<RenderedElements, error::BoxedTraverserError> render_elements(
    const std::vector<ElementProperty>& results, graph::schema::visualize::VisualizeFormat format,
    const RenderOptions& options, std::uint64_t rows, bool rows_truncated) {
    using graph::schema::visualize::VisualizeFormat;
    // The flag starts out false for each rendering, so a cut in one call cannot show up in the
    // next. The limit applies to entries inside values; the number of results was settled by the
    // caller and arrives as rows.
    CutLimit limit{options.max_items, false};
    RenderedElements out;
    switch (format) {
        case VisualizeFormat::Json: {
            // The JSON form borrows the texts of the values it is made from, so
            // the cut copies must outlive it.
            std::vector<ElementProperty> cut_copies;
            if (limit.max_items) {
                cut_copies.reserve(results.size());
                for (const auto& r : results) cut_copies.push_back(cut::cut_nested(r, limit));
            }
            // A reference avoids copying the results when no limit is set.
            const std::vector<ElementProperty>& shown = limit.max_items ? cut_copies : results;
            std::vector<value::PhysicalValue> items;
            items.reserve(shown.size());
            for (const auto& r : shown) items.push_back(value::physical::lower(r));
            auto written = value::physical::serialize_pretty(value::PhysicalValue::make_array(std::move(items)),
                                                             out.text, "  ");
            // One value that cannot be written fails the whole JSON rendering with an error,
            // unlike the lines form, which puts the problem in that value's line.
            if (!written) {
                error::JsonParseError parse{written.error().message, 0, 0};
                return std::unexpected(std::make_unique<error::TraverserError>(
                    error::IOError(error::IOError::JsonParse{std::move(parse)})));
            }
            break;
        }
        case VisualizeFormat::Tree: out.text = tree_render::render_tree(results, limit); break;
        default: out.text = table::format_elements_as_lines(results, limit); break;
    }
    // The item limit is reported only if it really cut something. With rows cut and a limit of 10
    // that no container exceeded, the record has no item limit and only the row flag is true.
    if (rows_truncated) {
        out.truncation = RenderTruncation{limit.truncated ? options.max_items : std::nullopt, rows, true,
                                          limit.truncated};
    } else if (limit.truncated) {
        out.truncation = RenderTruncation{options.max_items, rows, false, true};
    }
    return out;
}

}  // namespace marrowvine::script::terminal
