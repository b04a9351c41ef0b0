/*
 * Turns property values into script source by appending to a string the caller owns. write_literal
 * picks a rendering by kind and calls itself for array items, map entries and non-string element
 * ids, so one buffer collects the whole tree. Number, string and key texts and the tail of a cut
 * list come from source_text.hpp. The functions that return a string wrap this walk.
 */
#include "value/literal/literal.hpp"

#include <vector>

#include "base/utf8.hpp"

namespace marrowvine::value::literal {

void write_uuid(std::string& out, Uuid uuid) {
    out += "UUID.from_string(";
    write_string(out, uuid::format_canonical(uuid).view());
    out.push_back(')');
}

// A string id is appended raw, with neither quotes nor the string cut, so the id a-1 gives v[a-1].
// A reference without a map, or whose map has no id entry, gives v[].
void write_element(std::string& out, char letter, const ElementProperty& reference) {
    out.push_back(letter);
    out.push_back('[');
    if (const PropertyMap* map = reference.map_if()) {
        if (const ElementProperty* id = map->get("id")) {
            if (id->is_string()) {
                out += id->str().view();
            } else {
                write_literal(out, *id);
            }
        }
    }
    out.push_back(']');
}

void write_literal(std::string& out, const ElementProperty& value) {
    switch (value.kind()) {
        case PropertyKind::Null: out += "()"; return;
        case PropertyKind::String: write_string(out, value.str().view()); return;
        case PropertyKind::Compressed:
            // The text is written inside the callback that receives it, in the same form as a
            // plain string.
            value.compressed_text().with_text([&](std::string_view text) { write_string(out, text); });
            return;
        case PropertyKind::Number: write_number(out, value.number()); return;
        case PropertyKind::Boolean: out += value.boolean_value() ? "true" : "false"; return;
        case PropertyKind::Uuid: write_uuid(out, value.uuid_value()); return;
        case PropertyKind::Array: {
            const auto& items = value.items();
            out.push_back('[');
            std::size_t n = std::min(items.size(), LIST_CUT);
            for (std::size_t i = 0; i < n; ++i) {
                if (i > 0) out += ", ";
                write_literal(out, items[i]);
            }
            // The full size goes in, not n, because close_cut decides from it whether anything was
            // left out: 20 items write 16 and end in ", …] (20 items)".
            close_cut(out, ']', items.size());
            return;
        }
        case PropertyKind::PropertyMap: {
            const auto& map = value.map();
            out += "#{";
            std::size_t i = 0;
            for (const auto& entry : map) {
                // Tested before the entry is written, so a 17th entry stops the loop while a map
                // of exactly 16 runs to its end.
                if (i == LIST_CUT) break;
                if (i++ > 0) out += ", ";
                write_key(out, entry.key.view());
                out += ": ";
                write_literal(out, entry.value);
            }
            close_cut(out, '}', map.size());
            return;
        }
        case PropertyKind::ValueMap: {
            const auto& map = value.vmap();
            out += "#{";
            std::size_t i = 0;
            for (const auto& entry : map) {
                if (i == LIST_CUT) break;
                if (i++ > 0) out += ", ";
                // String keys take the property-map form, bare where possible; write_literal would
                // quote them all.
                if (entry.key.is_string()) {
                    write_key(out, entry.key.str().view());
                } else {
                    write_literal(out, entry.key);
                }
                out += ": ";
                write_literal(out, entry.value);
            }
            close_cut(out, '}', map.size());
            return;
        }
        case PropertyKind::VertexRef: write_element(out, 'v', value); return;
        case PropertyKind::EdgeRef: write_element(out, 'e', value); return;
    }
}

std::string script_literal(const ElementProperty& value) {
    std::string out;
    write_literal(out, value);
    return out;
}

std::string literal_preview(const ElementProperty& value, std::size_t max_chars) {
    std::string text;
    write_literal(text, value);
    std::size_t at = 0, chars = 0;
    while (at < text.size() && chars < max_chars) {
        at += base::utf8::decode(text, at).size;
        ++chars;
    }
    // The loop steps over whole characters, so the cut cannot split a UTF-8 sequence. Reaching the
    // end means nothing was left out: "true" with a limit of 4 comes back as is, with 3 it becomes
    // "tru…", one character over the limit.
    if (at >= text.size()) return text;
    text.resize(at);
    text += "\u2026";
    return text;
}

std::string script_literals(std::span<const ElementProperty> values) {
    std::string out;
    std::size_t n = std::min(values.size(), LIST_CUT);
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) out += ", ";
        write_literal(out, values[i]);
    }
    // There is no closing bracket to pass to close_cut, so the tail is written here.
    if (values.size() > LIST_CUT) {
        out += ", ";
        out += ELLIPSIS;
        cut_note(out, values.size(), "items");
    }
    return out;
}

}  // namespace marrowvine::value::literal
