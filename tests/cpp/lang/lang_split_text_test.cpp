// A long text split at one byte and kept as the text until read: the pieces made on the first read
// and the views read straight from the text are those split_pieces makes, wherever the
// separators fall against the eight-byte words the text is read in.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "lang/split_text.hpp"
#include "lang/value.hpp"

namespace marrowvine::lang {
namespace {

std::vector<std::string> pieces_of(const ScriptValue& array) {
    std::vector<std::string> out;
    for (const ScriptValue& v : array.as_array()) out.emplace_back(v.as_string());
    return out;
}

std::size_t count_of(std::string_view text, char sep) {
    std::size_t n = 1;
    for (const char c : text) n += c == sep;
    return n;
}

// Texts just past the length split_pieces copies, with separators at the ends, side by side, at
// every offset within a word, and none at all.
std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (std::size_t extra = 1; extra <= 17; ++extra) {
        std::string t(ScriptValue::kSplitBytes + extra, 'x');
        for (std::size_t i = extra % 8; i < t.size(); i += 7 + extra % 5) t[i] = ',';
        out.push_back(t);
    }
    std::string ends(ScriptValue::kSplitBytes + 3, '7');
    ends.front() = ',';
    ends.back() = ',';
    out.push_back(ends);
    out.push_back(std::string(ScriptValue::kSplitBytes + 9, ','));
    out.push_back(std::string(ScriptValue::kSplitBytes + 9, 'y'));
    std::string ids;
    while (ids.size() <= ScriptValue::kSplitBytes) ids += std::to_string(ids.size() * 31 % 1000) + ",";
    out.push_back(ids);
    return out;
}

TEST(SplitText, UnreadTextGivesThePiecesTheEagerSplitMakes) {
    for (const std::string& t : texts()) {
        SCOPED_TRACE(t);
        const ScriptValue text = ScriptValue::string(t);
        const std::size_t n = count_of(t, ',');
        const ScriptValue eager = ScriptValue::split_pieces(t, ',', n, text.heap());
        const std::vector<std::string> want = pieces_of(eager);
        ASSERT_EQ(want.size(), n);

        ScriptValue deferred = deferred_split(text, ',', n);
        EXPECT_EQ(deferred.plain_depth(), 1);
        const auto split = split_text_of(deferred);
        ASSERT_TRUE(split.has_value());
        EXPECT_EQ(split->text, t);
        EXPECT_EQ(split->sep, ',');
        EXPECT_EQ(split->pieces, n);
        // Views appended after what a vector holds already, with and without room made first.
        for (const bool reserved : {false, true}) {
            std::vector<std::string_view> views = {"before"};
            if (reserved) views.reserve(1 + n);
            split_views(split->text, split->sep, views);
            ASSERT_EQ(views.size(), n + 1);
            EXPECT_EQ(views[0], "before");
            for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(views[i + 1], want[i]) << i;
        }
        // Read, it is the eager split's array, and its text no longer stands for it.
        const ScriptValue copy = deferred;
        EXPECT_EQ(pieces_of(copy), want);
        EXPECT_FALSE(split_text_of(deferred).has_value());
        EXPECT_EQ(pieces_of(deferred), want);
    }
}

TEST(SplitText, OtherArraysHaveNoText) {
    EXPECT_FALSE(split_text_of(ScriptValue::array(std::vector<ScriptValue>{ScriptValue::string("a")})).has_value());
    EXPECT_FALSE(split_text_of(ScriptValue::string(std::string(600, ','))).has_value());
    EXPECT_FALSE(split_text_of(ScriptValue::integer(3)).has_value());
    const std::string t(ScriptValue::kSplitBytes + 40, ',');
    const ScriptValue text = ScriptValue::string(t);
    EXPECT_FALSE(split_text_of(ScriptValue::split_pieces(t, ',', t.size() + 1, text.heap())).has_value());
    // A split dropped unread lets its text go with it.
    { const ScriptValue unread = deferred_split(text, ',', t.size() + 1); }
    EXPECT_EQ(text.heap()->rc.load(), 1u);
}

}  // namespace
}  // namespace marrowvine::lang
