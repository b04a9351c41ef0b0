/*
 * Tests the store's identity file: its byte layout, the refusals of its decoder, and how a reader
 * chooses between GRAPH and GRAPH.copy. The decoder tests change single bytes of a valid encoding
 * and repair the checksums where a later check is meant to be reached. The Copies tests put
 * hand-made files in a scratch directory and read them back through read_graph_file. The crash
 * tests rewrite the file through a CrashEngine and require that one complete version, old or new,
 * can still be read.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "../crash/crash_engine.hpp"
#include "../crash/recording_fs.hpp"
#include "../dir/scratch.hpp"
#include "base/crc32c.hpp"
#include "store_support.hpp"

namespace store_test {
namespace {

using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;
namespace crash = marrowvine::persist::crash;

// Bytes 0 to 251 are covered by the CRC stored at 252. Call this last, after editing the fixed
// part, or decoding stops at the checksum and never reaches the field under test.
void fix_fixed_crc(std::string& b) { set32(b, 252, marrowvine::base::crc32c::value(b.data(), 252)); }

ps::GraphFile rich_file() {
    ps::GraphFile f = new_graph_file(test_id(1));
    // The new file already has an entry for id 1. Id 2 goes behind it and id 3 in front, so the
    // order is 3, 1, 2.
    f.lineage.push_back({test_id(2), 40, 5});
    f.lineage.insert(f.lineage.begin(), {test_id(3), 77, 9});
    // Must match the id of the first lineage entry, or decode refuses the file.
    f.graph_id = test_id(3);
    f.closed_cleanly = false;
    f.chunk_bytes = 4096;
    // Bits 0 and 6, both outside bits 1 to 5, which encode derives from the fields, so the value
    // survives a round trip unchanged.
    f.other_flags = 0x41;
    f.wal_cut = ps::WalCut{12, 345};
    f.backup_marker = ps::BackupMarker{90, -3};
    f.wal_head = 12;
    f.clean_close_commit = 88;
    f.damage_policy = ps::DamagePolicy::keep_going();
    return f;
}

TEST(GraphFile, EncodeDecodeKeepsEveryField) {
    const auto f = rich_file();
    const std::string bytes = f.encode();
    // A fixed part of 256 bytes, three entries of 32 and a closing CRC of 4 make 356.
    EXPECT_EQ(bytes.size(), 256u + 32 * 3 + 4);
    auto d = ps::GraphFile::decode(bytes);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, f);
    EXPECT_EQ(d->encode(), bytes);
    // Bits 1 to 5 follow the fields whatever other_flags says.
    auto g = f;
    // Sets bits 1 to 5 as well, while wal_cut is cleared. Encoding must ignore those bits: the cut
    // stays absent, and the mask 0x3E leaves 0xFFFFFFC1.
    g.other_flags = 0xFFFFFFFF;
    g.wal_cut.reset();
    auto dg = ps::GraphFile::decode(g.encode());
    ASSERT_TRUE(dg);
    EXPECT_FALSE(dg->wal_cut);
    EXPECT_EQ(dg->other_flags, 0xFFFFFFFFu & ~0x3Eu);
}

TEST(GraphFile, DecodeRefusals) {
    // One lineage entry gives 256 + 32 + 4 = 292 bytes, the size the offsets below rely on.
    const std::string good = new_graph_file(test_id(1)).encode();
    struct Case {
        std::string name;
        std::function<void(std::string&)> change;
        std::string reason;
    };
    std::vector<Case> cases = {
        {"259 bytes", [](std::string& b) { b.resize(259); }, "shorter than its fixed part"},
        {"magic", [](std::string& b) { b[0] = 'X'; }, "not a GRAPH file (bad magic)"},
        {"fixed byte", [](std::string& b) { b[200] ^= 1; }, "checksum mismatch of the fixed part"},
        {"version 0",
         [](std::string& b) {
             set32(b, 8, 0);
             fix_fixed_crc(b);
         },
         "unknown format version 0"},
        {"version 1",
         [](std::string& b) {
             set32(b, 8, 1);
             fix_fixed_crc(b);
         },
         "older format version 1"},
        {"count",
         [](std::string& b) {
             // Two entries would need 256 + 64 + 4 = 324 bytes, but the file has 292.
             set32(b, 40, 2);
             fix_fixed_crc(b);
         },
         "2 lineage entries do not match the file size of 292 bytes"},
        {"entry byte", [](std::string& b) { b[260] ^= 1; }, "checksum mismatch of the lineage entries"},
        {"last byte", [](std::string& b) { b.back() ^= 1; }, "checksum mismatch of the lineage entries"},
        {"state",
         [](std::string& b) {
             set32(b, 12, 2);
             fix_fixed_crc(b);
         },
         "unknown state 2"},
        {"first entry",
         [](std::string& b) {
             b[256] ^= 1;
             // The entry's checksum is made right again, so only the comparison with the graph's
             // own lineage id can fail.
             set32(b, 288, marrowvine::base::crc32c::value(b.data() + 256, 32));
         },
         "the first lineage entry is not the graph's lineage"},
        {"store id",
         [](std::string& b) {
             std::memset(b.data() + 100, 0, 16);
             fix_fixed_crc(b);
         },
         "no store id (offset 100 is zero)"},
    };
    for (const auto& c : cases) {
        // Each case edits its own copy, so changes don't add up.
        std::string b = good;
        c.change(b);
        auto d = ps::GraphFile::decode(b);
        ASSERT_FALSE(d) << c.name;
        EXPECT_EQ(d.error(), c.reason) << c.name;
    }
    // n = 0 in a file of exactly 260 bytes.
    std::string empty = good.substr(0, 256);
    // Size and count agree here, 256 + 0 + 4, so the missing first entry is what gets refused.
    set32(empty, 40, 0);
    fix_fixed_crc(empty);
    // The CRC32C of no bytes is 0, so four zero bytes are the right checksum. The explicit length
    // is needed, because a literal read as a C string would end at its first zero.
    empty += std::string("\0\0\0\0", 4);
    auto d = ps::GraphFile::decode(empty);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), "the first lineage entry is not the graph's lineage");
}

TEST(GraphFile, ChainBoundsOlderLineagesByTheirBranchPoint) {
    const auto f = rich_file();
    auto chain = f.chain();
    ASSERT_EQ(chain.size(), 3u);
    // The current lineage has no upper bound. Each older one is bounded by the branch point of the
    // entry in front of it: id 1 gets 77 from entry 3, and id 2 gets 0 from entry 1 rather than
    // its own 40.
    EXPECT_EQ(chain[0], std::make_pair(test_id(3), UINT64_MAX));
    EXPECT_EQ(chain[1], std::make_pair(test_id(1), std::uint64_t{77}));
    EXPECT_EQ(chain[2], std::make_pair(test_id(2), std::uint64_t{0}));
    EXPECT_EQ(new_graph_file(test_id(1)).chain().size(), 1u);
}

TEST(DamagePolicy, Parse) {
    // Surrounding white space and letter case don't matter. The error below quotes the word after
    // that cleaning, so " Stop " is reported as "stop".
    EXPECT_EQ(ps::DamagePolicy::parse("  Continue\n")->display(), "continue");
    EXPECT_EQ(ps::DamagePolicy::parse("MAINTENANCE")->display(), "maintenance");
    auto bad = ps::DamagePolicy::parse(" Stop ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "unknown damage policy \"stop\": expected \"maintenance\" (the default) or \"continue\"");
}

// No store is created here; each test writes the two files itself, so it can set up pairs that
// differ or are broken.
class Copies : public ::testing::Test {
 protected:
    Scratch scratch;
    ps::DirPath root = fs_root(scratch.path());
    std::string graph_path() { return scratch / "GRAPH"; }
    std::string copy_path() { return scratch / "GRAPH.copy"; }
};

TEST_F(Copies, SelectionAndNotes) {
    auto a = new_graph_file(test_id(1));
    auto b = a;
    b.closed_cleanly = false;
    // Equal copies.
    put_file(graph_path(), a.encode());
    put_file(copy_path(), a.encode());
    auto r = ps::read_graph_file(root);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->note);
    // Different, equal lineage counts: the copy wins.
    put_file(copy_path(), b.encode());
    r = ps::read_graph_file(root);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, b);
    EXPECT_EQ(*r->note, "GRAPH and GRAPH.copy differ (an interrupted rewrite); GRAPH.copy is used");
    // More lineage entries win.
    auto longer = a;
    longer.lineage.push_back({test_id(5), 1, 1});
    // Two entries against one: the longer lineage decides before the preference for the copy
    // applies.
    put_file(graph_path(), longer.encode());
    r = ps::read_graph_file(root);
    EXPECT_EQ(r->file, longer);
    EXPECT_EQ(*r->note, "GRAPH and GRAPH.copy differ (an interrupted rewrite); GRAPH is used");
    // One copy unusable.
    put_file(copy_path(), "junk");
    r = ps::read_graph_file(root);
    EXPECT_EQ(*r->note, "GRAPH.copy is not usable (shorter than its fixed part); GRAPH is used");
    // A missing file is handled like an unreadable one: the other is used, and the note says why.
    std::filesystem::remove(graph_path());
    put_file(copy_path(), a.encode());
    r = ps::read_graph_file(root);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->file, a);
    EXPECT_TRUE(r->note->starts_with("GRAPH is not usable (")) << *r->note;
    // Both unusable.
    std::filesystem::remove(copy_path());
    r = ps::read_graph_file(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PersistError::Kind::NotAStore);
    EXPECT_TRUE(r.error().display().starts_with(scratch.path() + " is not a Marrowvine store: no valid GRAPH file ("));
}

TEST_F(Copies, NewerVersionRefusesEvenBesideAGoodCopy) {
    auto a = new_graph_file(test_id(1));
    std::string v3 = a.encode();
    // A version above the supported one refuses the store even though the copy is readable.
    // Falling back would open a store that a newer program has already rewritten.
    set32(v3, 8, 3);
    fix_fixed_crc(v3);
    put_file(graph_path(), v3);
    put_file(copy_path(), a.encode());
    auto r = ps::read_graph_file(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PersistError::Kind::UnsupportedVersion);
    EXPECT_EQ(r.error().display(), "Unsupported format version 3 of the store " + scratch.path() +
                                       " (store format version): written by a newer Marrowvine (this build reads up "
                                       "to version 2)");
}

TEST_F(Copies, OlderVersion) {
    auto a = new_graph_file(test_id(1));
    std::string v1 = a.encode();
    // An older version, unlike a newer one, only makes that file unusable, so a good copy still
    // opens.
    set32(v1, 8, 1);
    fix_fixed_crc(v1);
    put_file(graph_path(), v1);
    put_file(copy_path(), a.encode());
    auto r = ps::read_graph_file(root);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r->note, "GRAPH is not usable (older format version 1); GRAPH.copy is used");
    // With both files at version 1 there is nothing to fall back on, and the error names the old
    // version instead of saying that this is not a store.
    put_file(copy_path(), v1);
    r = ps::read_graph_file(root);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "The store " + scratch.path() +
                                       " has the older format version 1; this build reads and writes only version 2");
}

TEST_F(Copies, GuardVersion) {
    EXPECT_TRUE(ps::guard_version(root, 2));
    auto g = ps::guard_version(root, 3);
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().what, "store " + scratch.path());
}

// A rewrite of the identity file, cut by a power cut anywhere, leaves one of
// the two contents readable; a failing call leaves GRAPH as it was when the
// copy failed, and a readable pair otherwise.
TEST(GraphFileCrash, EveryStateReadsTheOldOrTheNewFile) {
    Scratch scratch;
    const std::string dir = scratch / "store";
    std::filesystem::create_directories(dir);
    auto old_file = new_graph_file(test_id(1));
    // Written without the engine, so the old content is complete before recording begins.
    ASSERT_TRUE(ps::write_graph_file(fs_root(dir), old_file));
    auto new_file = old_file;
    new_file.closed_cleanly = false;
    new_file.wal_head = 9;
    crash::CrashEngine engine(dir);
    auto root = root_of(crash::crash_dir(dir, engine));
    ASSERT_TRUE(ps::write_graph_file(root, new_file));
    std::size_t states = 0;
    ASSERT_EQ(crash::for_each_crash_state(engine, scratch.path(),
                                          [&](const std::string& d, const crash::DiskState& state) {
                                              ++states;
                                              auto r = ps::read_graph_file(fs_root(d));
                                              ASSERT_TRUE(r) << state.description;
                                              // Whole files are compared, and two fields differ
                                              // between them, so a mixture of old and new would
                                              // match neither.
                                              EXPECT_TRUE(r->file == old_file || r->file == new_file)
                                                  << state.description;
                                          }),
              std::nullopt);
    EXPECT_GT(states, 2u);
}

TEST(GraphFileCrash, EachFailingCallIsReturned) {
    for (auto kind : {crash::OpKind::Write, crash::OpKind::Sync, crash::OpKind::Rename, crash::OpKind::SyncDir,
                      crash::OpKind::Open}) {
        const std::size_t faults = crash::fault_series([&](std::uint64_t n) {
            Scratch scratch;
            const std::string dir = scratch / "store";
            std::filesystem::create_directories(dir);
            auto old_file = new_graph_file(test_id(1));
            EXPECT_TRUE(ps::write_graph_file(fs_root(dir), old_file));
            auto new_file = old_file;
            new_file.wal_head = 3;
            crash::CrashEngine engine(dir);
            auto root = root_of(crash::crash_dir(dir, engine));
            // Armed just before the rewrite, so n counts only the calls of write_graph_file.
            engine.inject(kind, n, EIO);
            auto w = ps::write_graph_file(root, new_file);
            if (engine.fault_fired()) {
                EXPECT_FALSE(w) << crash::op_kind_name(kind) << " " << n;
                if (!w) {
                    EXPECT_EQ(w.error().kind, PersistError::Kind::Io);
                    EXPECT_EQ(w.error().what, "writing a store file");
                }
            } else {
                EXPECT_TRUE(w);
            }
            // Read through the plain file system, so the injected fault can't affect the check.
            auto r = ps::read_graph_file(fs_root(dir));
            EXPECT_TRUE(r) << crash::op_kind_name(kind) << " " << n;
            if (r) {
                EXPECT_TRUE(r->file == old_file || r->file == new_file);
            }
            // False means that the rewrite finished before reaching call n, which ends the series
            // for this kind.
            return engine.fault_fired();
        });
        EXPECT_GT(faults, 0u) << crash::op_kind_name(kind);
    }
}

}  // namespace
}  // namespace store_test
