// Property key numbers: every key text of a property map is numbered once for the life of the
// process, so maps find a key by comparing 32-bit numbers and a filter resolves its key once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marrowvine::value {

using KeyId = std::uint32_t;
// The number of a text that has none: longer than the table takes, or first met after it filled.
// A text's number never changes, so such a text never gets one later either.
inline constexpr KeyId kNoKeyId = 0xFFFFFFFFu;

namespace key_table {

// The table is bounded so that keys made from data cannot grow it without end.
inline constexpr std::size_t kMaxKeys = std::size_t{1} << 16;
inline constexpr std::size_t kMaxKeyBytes = 64;

// The text's number, numbering it now if it has none yet and the table takes it.
KeyId intern(std::string_view text);
// The same, with the table's own copy of the text in `stored` when it has a number: that copy is
// never moved nor freed, so a record may keep a view of it for as long as the process runs.
KeyId intern(std::string_view text, std::string_view& stored);
// The text's number when it has one; never numbers it.
KeyId find(std::string_view text);
// How many texts have numbers. A text without one keeps having none while this stays the same.
std::uint32_t numbered();
// Whether no property map holds `text` as a key: it has no number, and every map that took it
// would have numbered it (it is short enough, and the table has never been full).
bool never_held(std::string_view text);

}  // namespace key_table
}  // namespace marrowvine::value
