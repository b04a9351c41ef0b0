/*
 * Turns the type names the engine uses into the ones a script author reads, for one name, for
 * names inside a message, or for the type of a value. The message and value forms both hand single
 * names to display_type_name, which tries a fixed table, then the custom type names of the shared
 * registrations, and last cuts the name down itself. A thread-local flag turns the registration
 * lookup off while this thread builds them.
 */
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "script/cells.hpp"
#include "script/docs.hpp"
#include "script/registry.hpp"

namespace marrowvine::script::registry {

namespace {

struct Fixed {
    std::string_view impl;
    std::string_view shown;
};
// The engine's and the platform's names of the standard types.
constexpr std::array kFixed{
    Fixed{"()", "()"},
    Fixed{"i64", "int64"},
    Fixed{"i32", "int64"},
    Fixed{"u64", "int64"},
    Fixed{"usize", "int64"},
    Fixed{"int64_t", "int64"},
    Fixed{"std::int64_t", "int64"},
    Fixed{"int32_t", "int64"},
    Fixed{"uint64_t", "int64"},
    Fixed{"size_t", "int64"},
    Fixed{"std::size_t", "int64"},
    Fixed{"f64", "float64"},
    Fixed{"f32", "float64"},
    Fixed{"double", "float64"},
    Fixed{"float", "float64"},
    Fixed{"bool", "boolean"},
    Fixed{"string", "string"},
    Fixed{"std::string_view", "string"},
    Fixed{"std::string", "string"},
    Fixed{"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >", "string"},
    Fixed{"marrowvine::value::SmallString", "string"},
    Fixed{"array", "array"},
    Fixed{"Array", "array"},
    Fixed{"marrowvine::lang::ScriptArray", "array"},
    Fixed{"map", "map"},
    Fixed{"Map", "map"},
    Fixed{"marrowvine::lang::ScriptObjectMap", "map"},
    Fixed{"marrowvine::script::tokens::uuid::ScriptUuid", "uuid"},
};

// The engine's union of its string forms, as it reads once its parts are rewritten.
constexpr std::string_view kStringUnion = "string | string | string";

// Set while the registrations of this thread are being built: nothing is registered yet.
thread_local bool t_building = false;

}  // namespace

// The first match wins, so a name in the fixed table cannot be renamed by a registration.
std::string display_type_name(std::string_view name) {
    name = docs::trim(name);
    while (name.starts_with(kMutRef)) name = docs::trim(name.substr(kMutRef.size()));
    for (const auto& f : kFixed)
        if (f.impl == name) return std::string(f.shown);
    // The flag is tested before shared() is called, so code that asks for a name while this thread
    // builds the registrations does not reach for them.
    if (!t_building) {
        if (const SharedRegistrations* regs = shared(); regs && regs->main_module)
            if (const std::string* shown = regs->main_module->custom_type_name(name)) return *shown;
    }
    // Without a registered name, "a::b::ScriptFoo" becomes "Foo". A name with no "::" is returned
    // whole, "Script" prefix included.
    if (size_t at = name.rfind("::"); at != std::string_view::npos) {
        std::string_view last = name.substr(at + 2);
        if (last.starts_with("Script")) last.remove_prefix(6);
        return std::string(last);
    }
    return std::string(name);
}

// Splits the message into words and rewrites those that look like type names: "expected i64, got
// string" becomes "expected int64, got string".
std::string display_type_names_in(std::string_view message) {
    std::string out;
    out.reserve(message.size());
    std::string word;
    auto flush = [&] {
        if (word.empty()) return;
        // Only qualified words and these four bare ones are translated, so other table entries
        // that may stand in ordinary text, such as "float", stay as written.
        if (word.find("::") != std::string::npos || word == "string" || word == "bool" || word == "i64" ||
            word == "f64")
            out += display_type_name(word);
        else
            out += word;
        word.clear();
    };
    const auto* s = reinterpret_cast<const uint8_t*>(message.data());
    int32_t len = static_cast<int32_t>(message.size());
    int32_t i = 0;
    while (i < len) {
        int32_t start = i;
        UChar32 c;
        // U8_NEXT moves i past one character and gives a negative c for malformed bytes. Those
        // count as separators and are copied through unchanged. The split at 0x80 keeps
        // std::isalnum to the values it accepts.
        U8_NEXT(s, i, len, c);
        bool word_char = c >= 0 && (c < 0x80 ? (std::isalnum(c) || c == '_' || c == ':') : u_isalnum(c));
        if (word_char) {
            word.append(message.substr(start, i - start));
        } else {
            flush();
            out.append(message.substr(start, i - start));
        }
    }
    flush();
    for (size_t at = out.find(kStringUnion); at != std::string::npos; at = out.find(kStringUnion, at)) {
        out.replace(at, kStringUnion.size(), "string");
        // Steps over the "string" just written, so the search resumes after it.
        at += 6;
    }
    return out;
}

// When readable() gives nothing, the value's own type name is shown instead.
std::string found_type_text(const lang::ScriptValue& value) {
    const lang::ScriptValue* r = readable(value);
    return display_type_name((r ? *r : value).type_name());
}

namespace detail {
void set_building(bool on) { t_building = on; }
}  // namespace detail

}  // namespace marrowvine::script::registry
