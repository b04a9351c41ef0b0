// A long text split at one byte, kept as the text until its array is first read: a reader that
// wants only the pieces' texts (the ids of a start step) takes them straight from the text, and
// no string value is made for any piece.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "lang/value.hpp"

namespace marrowvine::lang {

// The array of the `n` pieces (as counted) of `text`, a string value longer than
// ScriptValue::kSplitBytes, between the bytes equal to `sep`: the same pieces split_pieces makes,
// made when the array is first read.
ScriptValue deferred_split(const ScriptValue& text, char sep, std::size_t n);

struct SplitText {
    std::string_view text;  // lives as long as the array
    char sep;
    std::size_t pieces;
};
// The text and separator of an array deferred_split made, while its pieces are not made yet;
// none for any other value.
std::optional<SplitText> split_text_of(const ScriptValue& array);

// The pieces of `text` between the bytes equal to `sep`, appended to `out` in order.
void split_views(std::string_view text, char sep, std::vector<std::string_view>& out);

}  // namespace marrowvine::lang
