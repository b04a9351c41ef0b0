#include "lang/split_text.hpp"

#include "lang/byte_scan.hpp"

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
    // The views written in place, room for one more made whenever the room runs out (a caller
    // that counted them has made it already).
    const char* const p = text.data();
    const std::size_t before = out.size();
    out.resize(out.capacity() > before ? out.capacity() : before + 1);
    std::string_view* next = out.data() + before;
    std::string_view* room_end = out.data() + out.size();
    std::size_t start = 0;
    const auto put = [&](std::size_t at) __attribute__((always_inline)) {
        if (next == room_end) [[unlikely]] {
            const std::size_t held = out.size();
            out.resize(2 * held);
            next = out.data() + held;
            room_end = out.data() + out.size();
        }
        *next++ = std::string_view(p + start, at - start);
        start = at + 1;
    };
    for_each_byte(text, sep, put);
    put(text.size());
    out.resize(static_cast<std::size_t>(next - out.data()));
}

}  // namespace marrowvine::lang
