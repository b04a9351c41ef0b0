// Display and debug text of values, float text, and the small UTF-8 helpers
// the language needs.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lang/value.hpp"

namespace marrowvine::lang {

// Renders a custom value (debug = true for debug text); nullopt falls back to
// the type's display name.
using CustomTextFn = std::function<std::optional<std::string>(const ScriptValue&, bool debug)>;
using TypeNameFn = std::function<std::string(const ScriptValue&)>;

struct TextOptions {
    const CustomTextFn* custom = nullptr;
    const TypeNameFn* type_name = nullptr;
};

std::string display_text(const ScriptValue& v, const TextOptions& opts = {});
std::string debug_text(const ScriptValue& v, const TextOptions& opts = {});
void append_display(std::string& out, const ScriptValue& v, const TextOptions& opts = {});

// Shortest text that reads back: positional for 0 and 1e-6 <= |x| < 1e16,
// else exponent form; ".0" added when neither "." nor "e" appears.
std::string float_text(double x);

void append_utf8(std::string& out, char32_t c);
// Decodes one scalar value at `pos`, advancing it; invalid bytes give U+FFFD.
char32_t decode_utf8(std::string_view s, size_t& pos);
size_t utf8_length(std::string_view s);

}  // namespace marrowvine::lang
