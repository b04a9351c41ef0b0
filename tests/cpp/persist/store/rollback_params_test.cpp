// The text forms the rollback and its completion share: INTENT parameters,
// flat JSON objects, hexadecimal bytes, tree sizes, and the refusals of an
// INTENT "rollback" that cannot be carried out.
#include <gtest/gtest.h>

#include <sstream>

#include "../crash/crash_engine.hpp"
#include "../dir/scratch.hpp"
#include "rollback_support.hpp"

namespace rollback_params_test {

using namespace rollback_support;
namespace rb = ps::rollback;
using marrowvine::persist::PersistError;
using marrowvine::persist::dir_test::Scratch;

// Sets only the operation and the parameters; the other fields keep their defaults, which the
// readers under test do not need.
ps::Intent intent_with(std::vector<std::pair<std::string, std::string>> params) {
    ps::Intent i;
    i.op = "rollback";
    i.params = std::move(params);
    return i;
}

TEST(RollbackParams, NumbersAndIdsAreReadStrictly) {
    struct Row {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // A row without a value must be refused. A leading plus is accepted, but a minus, a lone plus
    // or trailing text is not. The largest 64-bit number still fits, and one more is an error and
    // does not wrap to 0.
    const Row numbers[] = {{"+7", 7},
                           {"7", 7},
                           {"-7", {}},
                           {"+", {}},
                           {"", {}},
                           {"18446744073709551615", UINT64_MAX},
                           {"18446744073709551616", {}},
                           {"1x", {}}};
    for (const auto& r : numbers) {
        auto got = rb::param_u64(intent_with({{"target", r.text}}), "target");
        if (r.value) {
            ASSERT_TRUE(got) << r.text;
            EXPECT_EQ(*got, *r.value);
        } else {
            ASSERT_FALSE(got) << r.text;
            EXPECT_EQ(got.error().display(), "Corrupt INTENT at byte 0: \"target\" is not a number");
        }
    }
    // An id is 32 hexadecimal digits, read as two 64-bit halves: 31 zeros and a 1 give {0, 1}.
    const std::string ones = std::string(31, '0') + "1";
    auto one = rb::param_id(intent_with({{"new_graph_id", ones}}), "new_graph_id");
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (marrowvine::value::Uuid{0, 1}));
    EXPECT_TRUE(rb::param_id(intent_with({{"g", std::string(32, 'F')}}), "g"));
    // The plus counts towards the 32 characters, so only 31 digits may follow it. Upper-case
    // digits are accepted as well.
    EXPECT_TRUE(rb::param_id(intent_with({{"g", "+" + std::string(31, 'a')}}), "g"));
    // One character too short, one too long, and the right length with a character that is not
    // hexadecimal.
    for (const std::string& bad : {std::string(31, 'a'), std::string(33, 'a'), std::string(31, 'a') + "g"}) {
        auto got = rb::param_id(intent_with({{"g", bad}}), "g");
        ASSERT_FALSE(got) << bad;
        EXPECT_EQ(got.error().reason, "\"g\" is not a lineage id");
    }
    auto missing = rb::param(intent_with({}), "target");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().reason, "the rollback intent has no \"target\"");
    // The directory need not exist, since the path is refused for its ".." part.
    auto unsafe = rb::param_path(fs_root("/nowhere"), intent_with({{"attic", "../x"}}), "attic");
    ASSERT_FALSE(unsafe);
    EXPECT_EQ(unsafe.error().reason, "unsafe path \"../x\"");
}

TEST(RollbackParams, LinesFlatJsonAndHex) {
    // Blank lines are dropped and a missing key gives an empty list, whereas param reports a
    // missing key as an error.
    EXPECT_EQ(rb::param_lines({{"copies", "a\n\nb\n"}}, "copies"), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(rb::param_lines({}, "copies").empty());

    // The number under "b" is skipped without an error, because only string members are returned.
    // White space around the object is allowed.
    auto pairs = rb::read_flat_json(" \n{\"a\":\"x\",\"b\":5}\n ");
    ASSERT_TRUE(pairs) << pairs.error();
    EXPECT_EQ(*pairs, (rb::Pairs{{"a", "x"}}));
    EXPECT_EQ(rb::read_flat_json("[]").error(), "not a JSON object");
    // The offset counts from 0: the braces are bytes 0 and 1, the blank is 2 and the stray x is 3.
    EXPECT_EQ(rb::read_flat_json("{} x").error(), "unexpected text after the JSON value at byte 3");
    EXPECT_FALSE(rb::read_flat_json("{\"a\":").has_value());
    // A repeated key: its last value at its first place.
    EXPECT_EQ(*rb::read_flat_json("{\"a\":\"1\",\"b\":\"2\",\"a\":\"3\"}"), (rb::Pairs{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(rb::flat_json({{"a", "1"}, {"b", "2"}}), "{\"a\":\"1\",\"b\":\"2\"}");
    EXPECT_EQ(rb::flat_json({{"q", "\"\n"}}), "{\"q\":\"\\\"\\n\"}");
    // Quotes and line breaks must survive writing and reading back, since the parameters travel in
    // this form.
    EXPECT_EQ(*rb::read_flat_json(rb::flat_json({{"q", "\"\n"}})), (rb::Pairs{{"q", "\"\n"}}));
    // A lookup in a list with a repeated key returns the first match. Lists from read_flat_json
    // have no repeats, as the last value has already taken the first one's place.
    EXPECT_EQ(rb::get({{"a", "1"}, {"a", "2"}}, "a"), "1");
    EXPECT_EQ(rb::get({{"a", "1"}}, "b"), std::nullopt);

    // The explicit length is needed because the first byte is zero; without it the string would
    // end there and be empty.
    EXPECT_EQ(rb::hex_bytes(std::string("\x00\xab", 2)), "00ab");
    EXPECT_EQ(rb::parse_hex_bytes("00AB"), std::string("\x00\xab", 2));
    // An odd number of digits is refused rather than padded, and so is a character that is not
    // hexadecimal.
    EXPECT_EQ(rb::parse_hex_bytes("abc"), std::nullopt);
    EXPECT_EQ(rb::parse_hex_bytes("zz"), std::nullopt);
    EXPECT_EQ(rb::parse_hex_bytes(""), std::string());

    std::ostringstream out;
    EXPECT_TRUE(rb::write_marks_not_carried(out, {{"a", 3, 0}, {"b", 9, 0}}));
    EXPECT_EQ(out.str(), "  mark not carried: a @ commit 3\n  mark not carried: b @ commit 9\n");
}

TEST(RollbackParams, TreeBytesCountsEveryFileBelow) {
    Scratch scratch;
    std::filesystem::create_directories(scratch / "d/e");
    marrowvine::persist::dir_test::put_file(scratch / "d/one", "12345");
    marrowvine::persist::dir_test::put_file(scratch / "d/e/two", "12");
    const auto root = fs_root(scratch.path());
    // A missing path counts as 0 bytes and is not an error, and a plain file counts as its own
    // size. For the directory both levels are added: 5 + 2 = 7.
    EXPECT_EQ(rb::tree_bytes(root.join("missing")), 0u);
    EXPECT_EQ(rb::tree_bytes(root.join("d/one")), 5u);
    EXPECT_EQ(rb::tree_bytes(root.join("d")), 7u);
}

// An INTENT "rollback" whose content cannot be carried out is refused before it changes
// anything, and stays for a later attempt.
TEST(RollbackParams, AnUnusableRollbackIntentChangesNothing) {
    Scratch scratch;
    const std::string path = scratch / "s";
    build_history(path, 3, {}, {});
    // The tree as it was before the first attempt; each row is compared with it, so a change made
    // by any refused attempt is caught at that row.
    const auto before = marrowvine::persist::crash::CrashEngine::scan(path);
    const std::string id(32, 'a'), other(32, 'b');
    // A complete set of parameters. Each row below spoils one of them, so that the expected reason
    // can only come from that one.
    const rb::Pairs good{{"target", "1"}, {"old_graph_id", id}, {"new_graph_id", other},
                         {"time", "x"},   {"mode", "delete"},   {"attic", "attic/e"}};
    struct Row {
        const char* what;
        rb::Pairs params;
        std::string reason;
    };
    auto with = [&](const std::string& key, const std::string& value) {
        rb::Pairs p = good;
        for (auto& [k, v] : p)
            if (k == key) v = value;
        // "copies" and "drop" are not in the complete set, so for them the pair is added and not
        // replaced.
        if (!rb::get(p, key)) p.emplace_back(key, value);
        return p;
    };
    auto without = [&](const std::string& key) {
        rb::Pairs p = good;
        std::erase_if(p, [&](const auto& kv) { return kv.first == key; });
        return p;
    };
    // A copy is written as source and destination with a blank between them. "wal/x" lacks the
    // blank, and "snapshots/y" is a destination outside the attic; a drop must lie in the attic
    // too.
    const Row rows[] = {
        {"no target", without("target"), "the rollback intent has no \"target\""},
        {"bad lineage", with("new_graph_id", "xyz"), "\"new_graph_id\" is not a lineage id"},
        {"no attic", without("attic"), "the rollback intent has no \"attic\""},
        {"unsafe attic", with("attic", "/abs"), "unsafe path \"/abs\""},
        {"copy without a blank", with("copies", "wal/x"), "unsafe copy \"wal/x\""},
        {"copy outside the attic", with("copies", "wal/x snapshots/y"), "unsafe copy \"wal/x snapshots/y\""},
        {"drop outside the attic", with("drop", "snapshots/00000000000000000001"),
         "unsafe path \"snapshots/00000000000000000001\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ps::Intent intent;
        intent.op = "rollback";
        intent.params = r.params;
        // The rows share one store, which works because each attempt has to leave it as it was.
        auto applied = rb::apply_rollback(fs_root(path), intent);
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error().kind, PersistError::Kind::Corrupt);
        EXPECT_EQ(applied.error().what, "INTENT");
        EXPECT_EQ(applied.error().reason, r.reason);
        EXPECT_EQ(marrowvine::persist::crash::CrashEngine::scan(path).entries, before.entries);
    }
}

}  // namespace rollback_params_test
