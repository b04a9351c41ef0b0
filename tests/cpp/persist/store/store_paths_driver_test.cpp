// Store paths (join, parent, file name, relative names, display, the queries
// that read failure as absence) and the damage policy's parsing.
#include <gtest/gtest.h>

#include <filesystem>

#include "../dir/scratch.hpp"
#include "persist/dir/fs_dir.hpp"
#include "persist/store/core/dir_path.hpp"
#include "persist/store/core/identity.hpp"

namespace store_paths_driver_test {

namespace pd = marrowvine::persist::dir;
namespace ps = marrowvine::persist::store;
using marrowvine::persist::dir_test::Scratch;

// A directory whose every query fails.
class FailingDir final : public pd::StoreDir {
 public:
    std::string debug() const override { return "FailingDir"; }
    std::string location() const override { return "/nowhere"; }
    // With no local path to offer, a caller has only the interface methods to go through, and
    // those that reach for storage fail.
    std::optional<std::string> local_path() const override { return std::nullopt; }
    pd::IoResult<std::optional<pd::EntryKind>> entry_kind(std::string_view) const override { return fail(); }
    pd::IoResult<std::vector<pd::DirEntry>> list(std::string_view) const override { return fail(); }
    pd::IoResult<std::uint64_t> file_len(std::string_view) const override { return fail(); }
    pd::IoResult<std::string> read(std::string_view, std::uint64_t) const override { return fail(); }
    pd::IoResult<std::string> read_range(std::string_view, std::uint64_t, std::uint64_t) const override {
        return fail();
    }
    pd::IoResult<std::unique_ptr<pd::StoreReader>> open_read(std::string_view) const override { return fail(); }
    pd::IoResult<void> create_dir_all(std::string_view) const override { return fail(); }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> create(std::string_view, bool) const override { return fail(); }
    pd::IoResult<std::unique_ptr<pd::StoreFile>> open_write(std::string_view, std::uint64_t) const override {
        return fail();
    }
    pd::IoResult<void> append(std::string_view, std::string_view) const override { return fail(); }
    pd::IoResult<void> write_atomic(std::string_view, std::string_view) const override { return fail(); }
    pd::IoResult<void> rename(std::string_view, std::string_view) const override { return fail(); }
    pd::IoResult<void> truncate(std::string_view, std::uint64_t) const override { return fail(); }
    pd::IoResult<void> remove_file(std::string_view) const override { return fail(); }
    pd::IoResult<void> remove_tree(std::string_view) const override { return fail(); }
    pd::IoResult<void> sync_dir(std::string_view) const override { return fail(); }
    pd::IoResult<std::unique_ptr<pd::LockToken>> lock(pd::LockKind) const override { return fail(); }
    // This one does not go through fail(): it returns a value-initialised CheckResult, so a test
    // over this directory meets EIO from the storage calls and not from check().
    pd::CheckResult check() const override { return {}; }

 private:
    // Returning a bare std::unexpected lets one helper serve all the result types above, since it
    // converts to an IoResult of whatever value type the caller declares.
    static std::unexpected<pd::IoError> fail() { return std::unexpected(pd::IoError::from_errno(EIO)); }
};

// Backed by a directory that only gives errors, so the names checked here must come from string
// work on the path and not from a lookup.
TEST(StorePaths, JoinParentFileName) {
    auto root = ps::DirPath::root(std::make_shared<FailingDir>());
    EXPECT_EQ(root.join("wal").name(), "wal");
    EXPECT_EQ(root.join("wal").join("00000000000000000001.wal").name(), "wal/00000000000000000001.wal");
    // Joining an empty name adds neither a component nor a trailing slash; "snapshots/" would be a
    // different name to the exact comparisons made elsewhere.
    EXPECT_EQ(root.join("snapshots").join("").name(), "snapshots");
    EXPECT_EQ(root.join(std::string("GRAPH")).name(), "GRAPH");
    // One join may bring several components, but parent() takes off only the last: the three-part
    // name goes back to two parts.
    const auto manifest = root.join("snapshots/00000000000000000007/manifest");
    EXPECT_EQ(manifest.parent()->name(), "snapshots/00000000000000000007");
    // A name without a slash has the root as its parent, with an empty name. The root itself has
    // no parent, so a walk upwards ends with nullopt instead of looping on the root.
    EXPECT_EQ(root.join("GRAPH").parent()->name(), "");
    EXPECT_TRUE(root.join("GRAPH").parent()->is_root());
    EXPECT_FALSE(root.parent().has_value());
    EXPECT_EQ(manifest.file_name(), "manifest");
    EXPECT_EQ(root.join("GRAPH").file_name(), "GRAPH");
    EXPECT_EQ(root.file_name(), "");
    // Compared by address: a joined path refers to the same directory object as the root it came
    // from, not to a copy.
    EXPECT_EQ(&manifest.dir(), &root.dir());
}

TEST(StorePaths, RelativeTo) {
    auto root = ps::DirPath::root(std::make_shared<FailingDir>());
    EXPECT_EQ(root.join("snapshots/00000000000000000007/schema.json").relative_to("snapshots/00000000000000000007"),
              "schema.json");
    // The prefix has to end at a component boundary. "snapshots" matches the first nine characters
    // of "snapshotsX/a", yet the name comes back whole because the next character is not a slash.
    EXPECT_EQ(root.join("snapshotsX/a").relative_to("snapshots"), "snapshotsX/a");
    // A name equal to the prefix is also returned whole, so the result is not an empty string
    // here.
    EXPECT_EQ(root.join("snapshots").relative_to("snapshots"), "snapshots");
    EXPECT_EQ(root.join("a/b").relative_to(""), "a/b");
}

TEST(StorePaths, DisplayAndQueriesThatFail) {
    auto root = ps::DirPath::root(std::make_shared<FailingDir>());
    // The root shows the bare location with no slash after it; a named path gets the location, a
    // slash and its name.
    EXPECT_EQ(root.display(), "/nowhere");
    EXPECT_EQ(root.join("wal").display(), "/nowhere/wal");
    // The three queries return a plain bool, so the EIO from entry_kind comes out as false. A
    // caller that must tell a failed read from an absent entry can't use them for it.
    EXPECT_FALSE(root.join("GRAPH").exists());
    EXPECT_FALSE(root.join("GRAPH").is_file());
    EXPECT_FALSE(root.join("wal").is_dir());
    // create() has a result to carry the error in, so here the failure is reported and not folded
    // into a false.
    EXPECT_FALSE(root.join("GRAPH").create(true).has_value());
}

// The same queries over a real directory, where false now means a different kind of entry or none
// at all.
TEST(StorePaths, QueriesOfAPlainDirectory) {
    Scratch scratch;
    std::filesystem::create_directories(scratch / "s/wal");
    marrowvine::persist::dir_test::put_file(scratch / "s/GRAPH", "g");
    auto root = ps::DirPath::root(std::make_shared<pd::FsDir>(scratch / "s"));
    EXPECT_TRUE(root.join("GRAPH").exists());
    EXPECT_TRUE(root.join("GRAPH").is_file());
    EXPECT_FALSE(root.join("GRAPH").is_dir());
    EXPECT_TRUE(root.join("wal").is_dir());
    EXPECT_FALSE(root.join("marks").exists());
    // The argument true asks for exclusive creation: the first call makes the file, and the second
    // must refuse it instead of opening or emptying it.
    auto made = root.join("wal/x").create(true);
    ASSERT_TRUE(made);
    // Destroys the open file first, so the refusal below is due to the name existing and not to a
    // handle still being held.
    made->reset();
    auto again = root.join("wal/x").create(true);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, pd::IoKind::AlreadyExists);
}

TEST(StorePaths, DamagePolicyParse) {
    struct Case {
        const char* given;
        std::optional<ps::DamagePolicy> want;
    };
    // Case and surrounding white space are ignored, but the whole remaining text must match:
    // "continue now" is not cut down to its first word. An empty text is refused too, not read as
    // the default policy.
    const Case cases[] = {
        {"maintenance", ps::DamagePolicy::maintenance()},
        {" Continue ", ps::DamagePolicy::keep_going()},
        {"\tMAINTENANCE\n", ps::DamagePolicy::maintenance()},
        {"never", std::nullopt},
        {"", std::nullopt},
        {"continue now", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = ps::DamagePolicy::parse(c.given);
        if (c.want) {
            // Stops the test before the dereference on the next line if a text that should parse
            // was refused.
            ASSERT_TRUE(got) << c.given;
            EXPECT_EQ(*got, *c.want) << c.given;
        } else {
            EXPECT_FALSE(got) << c.given;
        }
    }
    // The message quotes the text after trimming and lower-casing, so " NeVer " appears as
    // "never".
    EXPECT_EQ(ps::DamagePolicy::parse(" NeVer ").error(),
              "unknown damage policy \"never\": expected \"maintenance\" (the default) or \"continue\"");
    // keep_going() displays as "continue", the word parse() accepts, so a displayed policy can be
    // parsed back.
    EXPECT_EQ(ps::DamagePolicy::keep_going().display(), "continue");
    EXPECT_EQ(ps::DamagePolicy().display(), "maintenance");
}

}  // namespace store_paths_driver_test
