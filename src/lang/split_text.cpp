#include "lang/split_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

namespace marrowvine::lang {

namespace {

// The split's own form until it is read: the text (held) and the separator.
class SplitItems final : public DeferredItems {
public:
    SplitItems(ScriptValue text, char sep, std::size_t n) : text_(std::move(text)), sep_(sep), n_(n) {}
    void fill(std::vector<ScriptValue>& items) const override {
        ScriptValue made = ScriptValue::split_pieces(text_.as_string(), sep_, n_, text_.heap());
        // The pieces move out of their block's own array, which goes; they keep the block.
        items.swap(made.as_array_mut());
    }
    std::size_t size() const override { return n_; }
    SplitText text() const { return {text_.as_string(), sep_, n_}; }

private:
    ScriptValue text_;
    char sep_;
    std::size_t n_;
};

}  // namespace

ScriptValue deferred_split(const ScriptValue& text, char sep, std::size_t n) {
    ScriptValue array = ScriptValue::deferred_array(std::make_unique<SplitItems>(text, sep, n));
    // Only strings inside, one level.
    array.set_plain_depth(1);
    return array;
}

std::optional<SplitText> split_text_of(const ScriptValue& array) {
    if (!array.has_deferred_items()) return std::nullopt;
    const DeferredItemsRead read(array);
    const auto* split = dynamic_cast<const SplitItems*>(read.items());
    if (split == nullptr) return std::nullopt;
    // The text stays while the array does, whether or not its pieces are made meanwhile
    // (they hold the text).
    return split->text();
}

void split_views(std::string_view text, char sep, std::vector<std::string_view>& out) {
    // The separators found eight bytes at a time, as split_pieces finds them; the views written in
    // place, room for one more made whenever the room runs out (a caller that counted them has
    // made it already).
    const char* const p = text.data();
    const std::size_t len = text.size();
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
    const std::uint64_t pattern = kOnes * static_cast<unsigned char>(sep);
    const std::size_t before = out.size();
    out.resize(out.capacity() > before ? out.capacity() : before + 1);
    std::string_view* next = out.data() + before;
    std::string_view* room_end = out.data() + out.size();
    const auto put = [&](std::size_t from, std::size_t to) __attribute__((always_inline)) {
        if (next == room_end) [[unlikely]] {
            const std::size_t held = out.size();
            out.resize(2 * held);
            next = out.data() + held;
            room_end = out.data() + out.size();
        }
        *next++ = std::string_view(p + from, to - from);
    };
    std::size_t start = 0;
    std::size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        std::uint64_t w;
        std::memcpy(&w, p + i, 8);
        if constexpr (std::endian::native != std::endian::little) w = __builtin_bswap64(w);
        const std::uint64_t x = w ^ pattern;
        for (std::uint64_t found = ~(((x & kLow7) + kLow7) | x | kLow7); found != 0; found &= found - 1) {
            const std::size_t at = i + (static_cast<std::size_t>(std::countr_zero(found)) >> 3);
            put(start, at);
            start = at + 1;
        }
    }
    for (; i < len; ++i) {
        if (p[i] != sep) continue;
        put(start, i);
        start = i + 1;
    }
    put(start, len);
    out.resize(static_cast<std::size_t>(next - out.data()));
}

}  // namespace marrowvine::lang
