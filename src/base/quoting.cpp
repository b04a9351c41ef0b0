/*
 * Renders text in double quotes by two separate paths. The script form decodes UTF-8 and counts
 * characters, so its cut never splits a sequence, while the debug and name forms share one
 * bytewise escaper that keeps the full text. The writers append to the caller's string and leave
 * its earlier contents alone.
 */
#include "base/quoting.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace marrowvine::base::quoting {

void cut_note(std::string& out, std::size_t count, std::string_view word) {
    out += fmt::format(" ({} {})", count, word);
}

void write_script_string(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t chars = 0;
    std::size_t i = 0;
    for (; i < text.size() && chars < STRING_CUT; ++chars) {
        auto d = utf8::decode(text, i);
        char32_t c = d.code;
        switch (c) {
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out.append(text.substr(i, d.size));
                }
        }
        i += d.size;
    }
    // The test is on bytes left, not on the count: a text of exactly 64 characters ends here
    // uncut.
    if (i >= text.size()) {
        out.push_back('"');
        return;
    }
    // Counts on from the cut, so the note gives the full length: 65 characters show 64, the
    // ellipsis, the closing quote and then (65 chars).
    std::size_t total = chars + utf8::count_chars(text.substr(i));
    out += ELLIPSIS;
    out.push_back('"');
    cut_note(out, total, "chars");
}

std::string script_string(std::string_view text) {
    std::string out;
    write_script_string(out, text);
    return out;
}

namespace {

// The escaping both quoted forms share; they differ only in how a NUL is shown.
void write_escaped(std::string& out, std::string_view text, bool nul_as_zero) {
    out.push_back('"');
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out.append("\\\""); break;
            case '\\': out.append("\\\\"); break;
            case '\n': out.append("\\n"); break;
            case '\r': out.append("\\r"); break;
            case '\t': out.append("\\t"); break;
            default:
                if (c == 0 && nul_as_zero) {
                    out.append("\\0");
                } else if (c < 0x20 || c == 0x7F) {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "\\u{%x}", c);
                    out.append(buf);
                } else {
                    out.push_back(ch);
                }
        }
    }
    out.push_back('"');
}

}  // namespace

void write_debug_string(std::string& out, std::string_view text) { write_escaped(out, text, true); }

std::string quoted_name(std::string_view text) {
    std::string out;
    write_escaped(out, text, false);
    return out;
}

}  // namespace marrowvine::base::quoting
