/*
 * Renders property values as script text, appending to one output string and recursing into maps
 * and arrays. Each container stops after LIST_CUT elements and hands its full size to the closing
 * helper. The functions that take a span render at most that many items too, and leave the joining
 * to the value::literal helper, again with the true count.
 */
#include "traversal/step/literal_values.hpp"

#include "value/literal/literal.hpp"
#include "value/literal/source_text.hpp"

namespace marrowvine::traversal::literal {
namespace lit = value::literal;

void write_literal(std::string& out, const value::ElementProperty& v) {
    using value::PropertyKind;
    switch (v.kind()) {
        case PropertyKind::Null: out += "()"; return;
        case PropertyKind::String: lit::write_string(out, v.str().view()); return;
        case PropertyKind::Compressed: {
            auto t = v.text();
            // If no text can be had from the compressed value, an empty string literal is written
            // and rendering goes on.
            lit::write_string(out, t ? t->view() : std::string_view());
            return;
        }
        case PropertyKind::Number: lit::write_number(out, v.number()); return;
        case PropertyKind::Boolean: out += v.boolean_value() ? "true" : "false"; return;
        case PropertyKind::Uuid: lit::write_uuid(out, v.uuid_value()); return;
        case PropertyKind::VertexRef:
        case PropertyKind::EdgeRef: {
            out += v.kind() == PropertyKind::VertexRef ? "v[" : "e[";
            // A reference whose map has no id renders as v[] or e[]. An id with a text form is
            // written without quotes, any other through write_literal.
            if (const auto* id = v.map().get("id")) {
                if (auto s = id->text()) {
                    out += s->view();
                } else {
                    write_literal(out, *id);
                }
            }
            out += "]";
            return;
        }
        case PropertyKind::PropertyMap: {
            out += "#{";
            std::size_t n = 0;
            for (const auto& e : v.map()) {
                if (n == lit::LIST_CUT) break;
                // Tests the count before raising it, so the first entry gets no separator: three
                // entries see 0, 1 and 2 and produce two commas.
                if (n++) out += ", ";
                lit::write_key(out, e.key.view());
                out += ": ";
                write_literal(out, e.value);
            }
            // Takes the size of the whole map, not `n`, which stops at LIST_CUT and could not tell
            // a cut map from one of exactly that length.
            lit::close_cut(out, '}', v.map().size());
            return;
        }
        case PropertyKind::ValueMap: {
            out += "#{";
            std::size_t n = 0;
            for (const auto& e : v.vmap()) {
                if (n == lit::LIST_CUT) break;
                if (n++) out += ", ";
                // Keys of this map are property values themselves and may be nested, hence the
                // recursion where the other map form writes a plain text key.
                write_literal(out, e.key);
                out += ": ";
                write_literal(out, e.value);
            }
            lit::close_cut(out, '}', v.vmap().size());
            return;
        }
        case PropertyKind::Array: {
            out += "[";
            std::size_t n = 0;
            for (const auto& item : v.items()) {
                if (n == lit::LIST_CUT) break;
                if (n++) out += ", ";
                write_literal(out, item);
            }
            lit::close_cut(out, ']', v.items().size());
            return;
        }
    }
}

std::string script_literals(std::span<const value::ElementProperty> values) {
    std::vector<std::string> rendered;
    // Bounds the work as well as the text: for 1000 values only LIST_CUT strings are made, while
    // the join still learns that there were 1000.
    rendered.reserve(std::min<std::size_t>(values.size(), lit::LIST_CUT));
    for (std::size_t i = 0; i < values.size() && i < lit::LIST_CUT; ++i) {
        std::string s;
        write_literal(s, values[i]);
        rendered.push_back(std::move(s));
    }
    return lit::join_cut(rendered, values.size());
}

// The views point into the caller's strings, which outlive the call, so no text is copied before
// it is quoted.
std::string join_cut(std::span<const std::string> items) {
    const std::vector<std::string_view> views(items.begin(), items.end());
    return join_cut(std::span<const std::string_view>(views));
}

std::string join_cut(std::span<const std::string_view> items) {
    std::vector<std::string> rendered;
    rendered.reserve(std::min<std::size_t>(items.size(), lit::LIST_CUT));
    for (std::size_t i = 0; i < items.size() && i < lit::LIST_CUT; ++i) rendered.push_back(lit::script_string(items[i]));
    return lit::join_cut(rendered, items.size());
}

std::string script_string(std::string_view text) { return lit::script_string(text); }

}  // namespace marrowvine::traversal::literal
