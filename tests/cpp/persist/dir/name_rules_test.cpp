/*
 * Table-driven checks pin which store names are accepted and the exact text of each refusal, which
 * contains the name in quoted form. The quoting is also tested alone, for bytes that cannot be
 * printed. The last test covers how errors built from an errno or from a message are classified
 * and displayed.
 */
#include <gtest/gtest.h>

#include "persist/dir/store_dir.hpp"

namespace marrowvine::persist::dir {
namespace name_rules_test {

struct NameCase {
    // A std::string, so that the row with an embedded zero byte keeps its full length.
    std::string name;
    const char* message;  // nullptr: accepted
};

TEST(StoreNameRules, AcceptsAndRefusesWithTheQuotedName) {
    using namespace std::string_literals;
    // The empty name is accepted and means the root. Otherwise no part between slashes may be
    // empty, "." or "..", while "..." and "a..b" are ordinary. Backslash, colon and zero byte are
    // refused wherever they stand. A tab alone is accepted, so the rows for control characters end
    // in a colon to force a refusal that shows their escapes.
    const NameCase cases[] = {
        {"", nullptr},
        {"GRAPH", nullptr},
        {"wal/00000000000000000001.wal", nullptr},
        {"snapshots/00000000000000000007/manifest", nullptr},
        {"a..b", nullptr},
        {".hidden", nullptr},
        {"GRAPH.tmp", nullptr},
        {"dir/...", nullptr},
        {"naïve/名前", nullptr},
        {"/GRAPH", R"(not a store name: "/GRAPH")"},
        {"/", R"(not a store name: "/")"},
        {"a//b", R"(not a store name: "a//b")"},
        {"wal/", R"(not a store name: "wal/")"},
        {".", R"(not a store name: ".")"},
        {"..", R"(not a store name: "..")"},
        {"a/./b", R"(not a store name: "a/./b")"},
        {"a/../b", R"(not a store name: "a/../b")"},
        {"../outside", R"(not a store name: "../outside")"},
        {"a/..", R"(not a store name: "a/..")"},
        {"a\\b", R"(not a store name: "a\\b")"},
        {"c:", R"(not a store name: "c:")"},
        {"a\0b"s, R"(not a store name: "a\0b")"},
        {"tab\there", nullptr},
        {"tab\there:", R"(not a store name: "tab\there:")"},
        {"line\nfeed:", R"(not a store name: "line\nfeed:")"},
        {"cr\r:", R"(not a store name: "cr\r:")"},
        {"esc\x1b:", R"(not a store name: "esc\u{1b}:")"},
        {"del\x7f:", R"(not a store name: "del\u{7f}:")"},
        {"c1\xc2\x85:", R"(not a store name: "c1\u{85}:")"},
        {"say \"hi\":", R"(not a store name: "say \"hi\":")"},
        {"é:", R"(not a store name: "é:")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(quoted(c.name));
        auto r = check_name(c.name);
        if (c.message == nullptr) {
            EXPECT_TRUE(r.has_value()) << r.error().display();
            continue;
        }
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind, IoKind::InvalidInput);
        EXPECT_EQ(r.error().display(), c.message);
    }
}

TEST(StoreNameRules, QuotedEscapesControlCharacters) {
    EXPECT_EQ(quoted("a\tb"), R"("a\tb")");
    EXPECT_EQ(quoted("\x01"), R"("\u{1}")");
    EXPECT_EQ(quoted("\xff"), R"("\xff")");
}

TEST(StoreNameRules, OsErrorsShowTheSystemTextAndNumber) {
    auto e = IoError::from_errno(ENOENT);
    EXPECT_EQ(e.kind, IoKind::NotFound);
    EXPECT_EQ(e.display(), "No such file or directory (os error 2)");
    EXPECT_EQ(e.display_short(), "No such file or directory");
    const auto own = IoError::with_message(IoKind::Other, "the store is closed");
    // A message without an errno has no number to append, so both forms are the same.
    EXPECT_EQ(own.display(), "the store is closed");
    EXPECT_EQ(own.display_short(), "the store is closed");
    EXPECT_EQ(IoError::from_errno(EXDEV).kind, IoKind::CrossesDevices);
    EXPECT_EQ(IoError::from_errno(EEXIST).kind, IoKind::AlreadyExists);
    EXPECT_EQ(IoError::from_errno(EWOULDBLOCK).kind, IoKind::WouldBlock);
    EXPECT_EQ(IoError::from_errno(EIO).kind, IoKind::Other);
}

}  // namespace name_rules_test
}  // namespace marrowvine::persist::dir
