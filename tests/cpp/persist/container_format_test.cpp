/*
 * Pins the byte layout of the single-file store and the answers its decoders give to malformed
 * input. Some tests let a Container write a file and read the fields back at fixed offsets with
 * le. Others build bytes by hand with raw_record, name_payload and put_uvars and pass them to
 * read_head or Tree::decode, which allows records and tables with a chosen defect. Hand-made
 * records carry matching checksums, so a rejection comes from the rule under test. The last test
 * drives the container's internals directly, which takes its mutex and a refresh first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32c.hpp"
#include "dir/scratch.hpp"
#include "persist/codec.hpp"
#include "persist/dir/container.hpp"
#include "persist/dir/container_format.hpp"
#include "persist/dir/single_file_dir.hpp"

namespace container_format_test {

using namespace marrowvine::persist::single_file;
using marrowvine::persist::dir_test::get_file;
using marrowvine::persist::dir_test::put_file;
using marrowvine::persist::dir_test::Scratch;

// Reads width bytes, at most 8, lowest byte first, by shifting them in from the top down: 2E 00 00
// 00 gives 46. All of them must lie within b.
std::uint64_t le(const std::string& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// Opens without O_CREAT, so the file must have been written with put_file beforehand.
std::shared_ptr<SharedFile> open_shared(const std::string& path) {
    auto fd = open_file(marrowvine::persist::dir::FsOps::real(), path, O_RDWR, 0);
    EXPECT_TRUE(fd.has_value());
    return fd->share();
}

TEST(ContainerFormat, FreshContainerLayout) {
    Scratch dir;
    Container c(dir / "s.mstore", marrowvine::persist::dir::FsOps::real());
    ASSERT_TRUE(c.create_file());
    std::string b = get_file(dir / "s.mstore");
    // Three blocks of 4096 bytes come first, for the file header and the two slots. The table
    // record follows with 44 bytes of fixed fields and checksums and 2 bytes of data.
    ASSERT_EQ(b.size(), 12288u + 46u);
    EXPECT_EQ(b.substr(0, 8), "MRVNFILE");
    EXPECT_EQ(le(b, 8, 8), 1u);
    EXPECT_EQ(b.substr(16, 4096 - 16), std::string(4096 - 16, '\0'));
    // The first slot stays empty because generation 1 goes to the second one, at 8192.
    EXPECT_EQ(b.substr(4096, 64), std::string(64, '\0'));
    EXPECT_EQ(b.substr(8192, 8), "MRVNHEAD");
    EXPECT_EQ(le(b, 8200, 8), 1u);      // generation
    EXPECT_EQ(le(b, 8208, 8), 12288u);  // table offset
    EXPECT_EQ(le(b, 8216, 8), 46u);     // table length
    EXPECT_EQ(le(b, 8224, 8), 1u);      // table sequence number
    // The checksum covers the 60 slot bytes before it and fills the last four of the 64.
    EXPECT_EQ(le(b, 8252, 4), marrowvine::base::crc32c::value(b.data() + 8192, 60));
    EXPECT_EQ(b.substr(12288, 4), "MSFR");
    EXPECT_EQ(b[12292], 8);               // table
    // A table keeps the tree in its data part, so the payload is empty and the data starts 44
    // bytes into the record.
    EXPECT_EQ(le(b, 12288 + 24, 4), 0u);  // payload length
    EXPECT_EQ(le(b, 12288 + 28, 8), 2u);  // data length
    // An empty tree is two zero counts, one for directories and one for files.
    EXPECT_EQ(b.substr(12288 + 44, 2), std::string(2, '\0'));
    // No temporary file stays behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(ContainerFormat, HeaderSlotReasons) {
    auto good = Header::encode(3, 12288, 46, 7);
    std::string reason;
    auto h = Header::decode(good, reason);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->generation, 3u);
    EXPECT_EQ(h->table_seq, 7u);
    struct Case {
        std::size_t byte;
        const char* reason;
    } cases[] = {{0, "bad magic"}, {9, "checksum mismatch"}, {61, "checksum mismatch"}};
    // Each case flips one bit in a fresh copy. Byte 0 breaks the checksum too, yet the magic is
    // what gets reported, so it is checked first. Byte 61 lies in the checksum field itself.
    for (auto& c : cases) {
        auto b = good;
        b[c.byte] ^= 1;
        EXPECT_FALSE(Header::decode(b, reason));
        EXPECT_EQ(reason, c.reason) << c.byte;
    }
    // Reserved bytes with a matching checksum.
    auto b = good;
    b[45] = 1;
    // Computed again after the change; otherwise the slot would fail on its checksum and the rule
    // for reserved bytes would not be reached.
    std::uint32_t crc = marrowvine::base::crc32c::value(b.data(), 60);
    std::memcpy(b.data() + 60, &crc, 4);
    EXPECT_FALSE(Header::decode(b, reason));
    EXPECT_EQ(reason, "reserved bytes are not zero");
    // An all-zero slot counts as empty, which tells a slot not yet written from a damaged one.
    EXPECT_TRUE(Header::is_empty(std::array<std::uint8_t, 64>{}));
}

// A record written by hand: fixed fields, a payload, both checksums.
std::string raw_record(std::uint8_t kind, std::uint64_t seq, std::uint64_t durable, const std::string& payload,
                       std::uint64_t data_len, const std::string& data) {
    // The fixed fields take 36 bytes: magic 4, kind 1, zeros 3, sequence 8, durable mark 8,
    // payload length 4 and data length 8. With two checksums of 4 that makes the 44 bytes of a
    // record without payload or data.
    std::string out = "MSFR";
    out += static_cast<char>(kind);
    out += std::string(3, '\0');
    marrowvine::persist::codec::put_u64(out, seq);
    marrowvine::persist::codec::put_u64(out, durable);
    marrowvine::persist::codec::put_u32(out, static_cast<std::uint32_t>(payload.size()));
    marrowvine::persist::codec::put_u64(out, data_len);
    out += payload;
    // Covers everything so far, payload included, so it must be computed at this point. The data
    // has its own checksum, and data_len is a separate argument so that a case can claim more data
    // than it supplies.
    marrowvine::persist::codec::put_u32(out, marrowvine::base::crc32c::value(out));
    marrowvine::persist::codec::put_u32(out, marrowvine::base::crc32c::value(data));
    return out + data;
}

std::string name_payload(const std::string& name) {
    std::string p;
    marrowvine::persist::codec::put_str(p, name);
    return p;
}

TEST(ContainerFormat, RecordHeadChecks) {
    Scratch dir;
    struct Case {
        const char* what;
        std::string record;
        std::uint64_t at;
        HeadStatus status;
    };
    std::string big_payload = name_payload("a");
    big_payload.resize(16384, 'x');  // not a valid create payload, but the length passes
    // One byte over the largest payload length that is accepted.
    std::string too_big(16385, 'x');
    std::string create = name_payload("GRAPH");
    Case cases[] = {
        {"a valid create", raw_record(2, 1, 0, create, 0, ""), 12288, HeadStatus::Ok},
        {"payload length 16385", raw_record(2, 1, 0, too_big, 0, ""), 12288, HeadStatus::NotRecord},
        {"payload of 16384 with trailing bytes", raw_record(2, 1, 0, big_payload, 0, ""), 12288, HeadStatus::NotRecord},
        {"a create with one data byte", raw_record(2, 1, 0, create, 1, "x"), 12288, HeadStatus::NotRecord},
        {"a byte after the arguments", raw_record(2, 1, 0, create + "z", 0, ""), 12288, HeadStatus::NotRecord},
        {"durable mark above its offset", raw_record(2, 1, 12289, create, 0, ""), 12288, HeadStatus::NotRecord},
        {"durable mark at its offset", raw_record(2, 1, 12288, create, 0, ""), 12288, HeadStatus::Ok},
        {"a name that is not a store name", raw_record(2, 1, 0, name_payload("a//b"), 0, ""), 12288,
         HeadStatus::NotRecord},
        {"kind 9", raw_record(9, 1, 0, "", 0, ""), 12288, HeadStatus::NotRecord},
        {"data past the end", raw_record(3, 1, 0, create, 10, "").substr(0), 12288, HeadStatus::BeyondEnd},
    };
    for (auto& c : cases) {
        std::string path = dir / "r";
        // Zeros fill the file up to the record's offset, because the durable mark is judged
        // against that offset: at 12288 a mark of 12288 passes and 12289 does not.
        put_file(path, std::string(c.at, '\0') + c.record);
        auto f = open_shared(path);
        auto h = read_head(*f, c.at, c.at + c.record.size());
        // Bytes that are no record still give a result, with the reason in status, so an error
        // here would mean that the read itself failed.
        ASSERT_TRUE(h) << c.what;
        EXPECT_EQ(h->status, c.status) << c.what;
    }
    // A payload of exactly 16384 bytes holding a valid name is accepted.
    std::string long_name(16384 - 2, 'n');
    // The name has 16382 characters and its length prefix takes two bytes, which puts the payload
    // exactly on the limit.
    std::string payload = name_payload(long_name);
    ASSERT_EQ(payload.size(), 16384u);
    std::string rec = raw_record(2, 1, 0, payload, 0, "");
    put_file(dir / "r", std::string(12288, '\0') + rec);
    auto h = read_head(*open_shared(dir / "r"), 12288, 12288 + rec.size());
    ASSERT_TRUE(h);
    EXPECT_EQ(h->status, HeadStatus::Ok);
    // Fewer than 44 bytes: short.
    h = read_head(*open_shared(dir / "r"), 12288, 12288 + 43);
    // The file still holds the whole record; only the end passed in allows 43 bytes, so that
    // argument sets the limit and not the file size.
    EXPECT_EQ(h->status, HeadStatus::Short);
}

TEST(ContainerFormat, OperationTexts) {
    EXPECT_EQ(op_text(Op::append("wal/a", 7)), "append to wal/a at 7");
    EXPECT_EQ(op_text(Op::create("a")), "create a");
    EXPECT_EQ(op_text(Op::replace("a")), "replace a");
    EXPECT_EQ(op_text(Op::truncate("a", 3)), "truncate a to 3");
    EXPECT_EQ(op_text(Op::directory("d")), "directory d");
    EXPECT_EQ(op_text(Op::rename("a", "b")), "rename a to b");
    EXPECT_EQ(op_text(Op::remove("a")), "remove a");
    EXPECT_EQ(op_text(Op::table()), "table");
    // The texts show the kind and its arguments, so equal texts mean that the round trip through
    // payload and decode kept both.
    for (const Op& op : {Op::append("x/y", 300), Op::rename("a", "b/c"), Op::truncate("t", 0)}) {
        std::string p = op.payload();
        auto back = Op::decode(static_cast<std::uint8_t>(op.kind),
                               std::span(reinterpret_cast<const std::uint8_t*>(p.data()), p.size()));
        ASSERT_TRUE(back);
        EXPECT_EQ(op_text(*back), op_text(op));
    }
}

std::string put_uvars(std::initializer_list<std::uint64_t> values) {
    std::string out;
    for (auto v : values) marrowvine::persist::codec::put_uvar(out, v);
    return out;
}

// A table is a directory count and names, then a file count and, per file, its name, length,
// extent count and pairs of position and length. In {10, 1, 0, 10} a 10-byte file has one extent
// at position 0, which marks a hole.
TEST(ContainerFormat, TableDecoding) {
    using marrowvine::persist::codec::put_str;
    auto str = [](const std::string& s) {
        std::string out;
        put_str(out, s);
        return out;
    };
    // Extents that are not holes must lie between 12288 and this limit. Five bytes at 19995 end
    // exactly at 20000 and pass; at 19996 they would end at 20001 and are refused.
    const std::uint64_t limit = 20000;
    struct Case {
        const char* what;
        std::string bytes;
        const char* error;  // nullptr: valid
    } cases[] = {
        {"empty tree", put_uvars({0, 0}), nullptr},
        {"a directory and a file of the same name",
         put_uvars({1}) + str("a") + put_uvars({1}) + str("a") + put_uvars({0, 0}),
         "a file name \"a\" that is not a store name"},
        {"an empty file", put_uvars({0, 1}) + str("f") + put_uvars({0, 0}), nullptr},
        {"a file that is one hole", put_uvars({0, 1}) + str("f") + put_uvars({10, 1, 0, 10}), nullptr},
        {"a hole of length 0", put_uvars({0, 1}) + str("f") + put_uvars({0, 1, 0, 0}),
         "f: an extent outside the container's data"},
        {"an extent below the records", put_uvars({0, 1}) + str("f") + put_uvars({5, 1, 12287, 5}),
         "f: an extent outside the container's data"},
        {"an extent ending at the limit", put_uvars({0, 1}) + str("f") + put_uvars({5, 1, limit - 5, 5}), nullptr},
        {"an extent one byte past the limit", put_uvars({0, 1}) + str("f") + put_uvars({5, 1, limit - 4, 5}),
         "f: an extent outside the container's data"},
        {"lengths that do not add up", put_uvars({0, 1}) + str("f") + put_uvars({6, 1, 12288, 5}),
         "f: the extents do not add up to its length"},
        {"a file listed twice", put_uvars({0, 2}) + str("f") + put_uvars({0, 0}) + str("f") + put_uvars({0, 0}),
         "f is listed twice"},
        {"a directory count too large", put_uvars({5}), "count 5 exceeds what the remaining bytes can hold"},
        {"a bad directory name", put_uvars({1}) + str("/a") + put_uvars({0}),
         "a directory name \"/a\" that is not a store name"},
        {"bytes after the table", put_uvars({0, 0, 0}), "bytes after the table"},
    };
    for (auto& c : cases) {
        auto t = Tree::decode(std::span(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), limit);
        if (c.error == nullptr) {
            EXPECT_TRUE(t) << c.what << ": " << (t ? "" : t.error());
        } else {
            // Must be an ASSERT, since error() may be called only when there is no value.
            ASSERT_FALSE(t) << c.what;
            EXPECT_EQ(t.error(), c.error) << c.what;
        }
    }
}

TEST(ContainerFormat, TableGenerationsAlternateSlots) {
    Scratch dir;
    std::string path = dir / "s.mstore";
    Container c(path, marrowvine::persist::dir::FsOps::real());
    ASSERT_TRUE(c.create_file());
    // Held to the end of the test, because the loop works on c.open directly.
    std::lock_guard lock(c.mutex);
    ASSERT_TRUE(c.refresh());
    // Starts at 2 because create_file has already written generation 1. Even generations go to the
    // slot at 4096 and odd ones to 8192, so the previous table's slot is left alone while a new
    // one is written.
    for (int gen = 2; gen <= 4; ++gen) {
        ASSERT_TRUE(c.write_sequence([&](Open& o) { return o.log(Op::create("f" + std::to_string(gen)), {}); }, true));
        ASSERT_TRUE(c.open->write_table());
        std::string b = get_file(path);
        const std::size_t slot = gen % 2 == 0 ? 4096 : 8192;
        EXPECT_EQ(le(b, slot + 8, 8), static_cast<std::uint64_t>(gen)) << gen;
        // The slot on disk must name the same table position that the open container holds in
        // memory.
        EXPECT_EQ(le(b, slot + 16, 8), c.open->table_pos);
    }
}

}  // namespace container_format_test
