/*
 * Checks that a store holding a file of a newer format version is refused, with an error naming
 * that file, and that the refusal leaves the disk as it was. The fixture creates a valid store for
 * each test, which then plants files with a chosen magic, version and checksum and calls
 * refuse_other_version. Where unchanged contents matter, a scan of the directory taken after
 * planting is compared with one taken after the refusal. The last test uses a single container
 * file in place of a directory.
 */
#include <gtest/gtest.h>

#include "../crash/crash_engine.hpp"
#include "../dir/scratch.hpp"
#include "base/crc32c.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;
namespace fs = std::filesystem;

// A 64-byte header with the magic, the version and a right (or wrong) checksum.
std::string header(std::string_view magic, std::uint32_t version, bool good_crc = true) {
    // The eight-byte magic fills bytes 0 to 7, the version starts at 8, and the checksum at 60
    // covers the 60 bytes before it. The version must therefore be written before the checksum is
    // computed.
    std::string h(64, '\0');
    std::copy(magic.begin(), magic.end(), h.begin());
    set32(h, 8, version);
    // XOR with 1 flips one bit of the right checksum, so the bad variant can never match by
    // chance.
    set32(h, 60, marrowvine::base::crc32c::value(h.data(), 60) ^ (good_crc ? 0u : 1u));
    return h;
}

class Refusal : public ::testing::Test {
 protected:
    // Members are initialised in the order of their declaration, and dir needs scratch as root
    // needs dir, so this order must stay.
    Scratch scratch;
    std::string dir = scratch / "store";
    ps::DirPath root = fs_root(dir);
    void SetUp() override { create_store(root); }
    // Every file and its bytes, to show that a refusal changed nothing.
    crash::DiskState tree() { return crash::CrashEngine::scan(dir); }
};

// This is the baseline: without a planted file nothing is refused, so the refusals below come from
// what the tests add.
TEST_F(Refusal, ANewStorePasses) { EXPECT_TRUE(ps::refuse_other_version(root)); }

TEST_F(Refusal, NewerFilesAreRefusedAndNothingChanges) {
    struct Case {
        std::string file;
        std::string bytes;
        std::string kind;
    };
    // The cases cover a header followed by more data, a version several steps ahead, and a file
    // six directories down, the deepest place these tests expect to be examined.
    std::vector<Case> cases = {
        {"wal/00000000000000000001.wal", header("MRVNWALS", 2) + "records", "WAL segment"},
        {"snapshots/00000000000000000000/v-000009.seg", header("MRVNSEGM", 5), "snapshot segment"},
        {"a/b/c/d/e/f/x.seg", header("MRVNSEGM", 2), "snapshot segment"},
    };
    for (const auto& c : cases) {
        fs::create_directories(fs::path(dir + "/" + c.file).parent_path());
        put_file(dir + "/" + c.file, c.bytes);
        // The scan comes after planting, so a difference can only come from the check or the open.
        const auto before = tree();
        auto r = ps::refuse_other_version(root);
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().kind, PersistError::Kind::UnsupportedVersion);
        EXPECT_EQ(r.error().what, c.kind + " " + c.file + " of the store " + dir + " (file format version)");
        EXPECT_EQ(tree().entries, before.entries);
        // The open refuses before it takes the lock or writes anything.
        auto opened = open_store(root);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().kind, PersistError::Kind::UnsupportedVersion);
        EXPECT_EQ(tree().entries, before.entries);
        // The planted file has to go, or the next case could be refused because of this one.
        fs::remove(dir + "/" + c.file);
    }
}

TEST_F(Refusal, ItemsNotExamined) {
    // A broken header checksum, a 63-byte file, a file seven levels down.
    put_file(dir + "/wal/00000000000000000001.wal", header("MRVNWALS", 2, false));
    // The checksum was right for 64 bytes, but with one byte cut off there is no whole header to
    // judge.
    put_file(dir + "/short.seg", header("MRVNSEGM", 2).substr(0, 63));
    fs::create_directories(dir + "/a/b/c/d/e/f/g");
    put_file(dir + "/a/b/c/d/e/f/g/x.seg", header("MRVNSEGM", 2));
    // The magic and 4087 zero bytes make 4095, one short of a 4096-byte fixed copy.
    std::string small_manifest = "MRVNMANI" + std::string(4087, '\0');
    put_file(dir + "/m4095", small_manifest);
    EXPECT_TRUE(ps::refuse_other_version(root));
}

TEST_F(Refusal, AManifestWithANewerTailCopy) {
    std::string m(8192, '\0');
    // A fixed copy keeps its checksum in its last four bytes, at 4092, covering everything before
    // them.
    std::string fixed(4096, '\0');
    std::copy_n("MRVNMANI", 8, fixed.begin());
    set32(fixed, 8, 2);
    set32(fixed, 4092, marrowvine::base::crc32c::value(fixed.data(), 4092));
    std::copy_n("MRVNMANI", 8, m.begin());  // a damaged head copy
    // The tail copy is the last 4096 bytes of the file, which here begin at 8192 - 4096 = 4096.
    // With the head damaged, version 2 can only be learned from this copy.
    std::copy(fixed.begin(), fixed.end(), m.begin() + 4096);
    put_file(dir + "/snapshots/00000000000000000000/manifest.other", m);
    auto r = ps::refuse_other_version(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().found, 2u);
    EXPECT_TRUE(r.error().what.starts_with("manifest snapshots/00000000000000000000/manifest.other")) << r.error().what;
}

TEST_F(Refusal, IdentityCopies) {
    auto file = new_graph_file(test_id(1));
    std::string v3 = file.encode();
    set32(v3, 8, 3);
    // The changed version invalidates the encoded checksum, so it is computed again over the first
    // 252 bytes. GRAPH.copy is left alone, which shows that one newer copy is enough for a
    // refusal.
    set32(v3, 252, marrowvine::base::crc32c::value(v3.data(), 252));
    put_file(dir + "/GRAPH", v3);
    const auto before = tree();
    auto r = ps::refuse_other_version(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what, "store " + dir + " (store format version)");
    auto opened = open_store(root);
    ASSERT_FALSE(opened);
    EXPECT_EQ(tree().entries, before.entries);
    // Two damaged version-2 copies pass here; the read of GRAPH refuses them later.
    put_file(dir + "/GRAPH", "junk");
    put_file(dir + "/GRAPH.copy", "junk");
    EXPECT_TRUE(ps::refuse_other_version(root));
}

TEST(RefusalContainer, ANewerContainerIsRefusedFirst) {
    Scratch scratch;
    const std::string file = scratch / "one.mstore";
    std::string head = "MRVNFILE";
    // The explicit length is needed because a string built from the bare literal would stop at its
    // first zero byte.
    head += std::string("\x02\0\0\0", 4);
    head += std::string(100, '\0');
    put_file(file, head);
    auto root = fs_root(file);
    auto r = ps::refuse_other_version(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what, "single-file store " + file + " (container version)");
}

}  // namespace
}  // namespace store_test
